// The common file dialogs, Open and Save As: a dialog of our own over the folders
// of the root's drives (klwin/commdlg.h says what it shows and checks). The ANSI
// forms convert the record's texts through the ANSI code page and run the same
// dialog.
#include <algorithm>
#include <cstring>

#include "dialog_internal.h"
#include "klcore/codepage.h"
#include "klwin/commdlg.h"
#include "klwin/file.h"
#include "klwin/user.h"

namespace kl::ui {
namespace {

// Each entry point checks the caller's record, turns it into a FileAsk, and has Run show a modal
// dialog that works on a DialogState. Folder, pattern, type and drive changes alter that state and
// call Fill to list again, while OnOk alone accepts a file and writes the answers. Only after
// acceptance are the path, offsets and flags copied back to the record. gError is kept per thread
// and cleared at the start of each request, so a cancelled dialog leaves it 0 and
// CommDlgExtendedError can tell cancelling from failing.
thread_local DWORD gError = 0;

// The id of a label that no code here looks up.
constexpr WORD kLabel = 0xFFFF;

// What a caller asks of the dialog, and what the dialog answers.
struct FileAsk {
  bool save = false;
  HWND owner = nullptr;
  std::u16string title;
  std::vector<std::pair<std::u16string, std::u16string>> types;  // text, patterns
  // Zero-based index into types, whereas the record's nFilterIndex counts from one.
  int type = 0;
  std::u16string folder;  // absolute, without a trailing backslash but for a root
  std::u16string name;    // the initial file name
  std::u16string defExt;
  DWORD flags = 0;
  // Answers.
  std::u16string path;
  bool readOnly = false;
};

// What is being listed at the moment. It lives on Run's stack for as long as the modal loop runs,
// and the dialog reaches it through DWL_USER. Its folder and pattern change as the user moves
// about, while the starting values in ask stay as they were.
struct DialogState {
  FileAsk* ask;
  std::u16string folder, pattern;
};

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDirectory(const std::u16string& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A missing path is neither a file nor a directory, so this is not the opposite of IsDirectory.
bool IsFile(const std::u16string& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// A path made absolute against folder, its "." and ".." steps taken.
std::u16string Resolve(const std::u16string& folder, const std::u16string& in) {
  // The input is split into a drive and the steps below it, which are then walked one by one.
  // Against "C:\a\b", "..\c.txt" becomes the steps a, b, .., c.txt and gives "C:\a\c.txt". The
  // folder has to begin with a drive letter and colon, since its first two characters are taken as
  // the drive.
  std::u16string drive, rest;
  if (in.size() >= 2 && in[1] == u':') {
    drive = in.substr(0, 2);
    rest = in.substr(2);
    if (rest.empty() || !IsSep(rest[0])) {
      // "D:name" is relative to that drive's root here (drives keep no folder of their own).
      rest = u"\\" + rest;
    }
  } else if (!in.empty() && IsSep(in[0])) {
    drive = folder.substr(0, 2);
    rest = in;
  } else {
    drive = folder.substr(0, 2);
    rest = folder.substr(2) + u"\\" + in;
  }
  std::vector<std::u16string> parts;
  std::u16string cur;
  auto flush = [&] {
    if (cur == u"..") {
      // At the root there is nothing left to take away, so further ".." steps are dropped.
      if (!parts.empty()) parts.pop_back();
    } else if (!cur.empty() && cur != u".") {
      parts.push_back(cur);
    }
    cur.clear();
  };
  for (char16_t c : rest) {
    if (IsSep(c)) flush();
    else cur += c;
  }
  // The last step has no separator after it and would be lost without this call.
  flush();
  std::u16string out = drive;
  for (const std::u16string& p : parts) out += u"\\" + p;
  // Only a root ends with a backslash. Join, Fill and Parent rely on this when they take a length
  // of 3 to mean a root.
  if (parts.empty()) out += u"\\";
  return out;
}

std::u16string Parent(const std::u16string& p) {
  size_t k = p.find_last_of(u"\\/");
  if (k == std::u16string::npos) return p;
  // The root's own backslash is kept: "C:\a" gives "C:\", while "C:\a\b" gives "C:\a".
  return k <= 2 ? p.substr(0, 3) : p.substr(0, k);
}

std::u16string NameOf(const std::u16string& p) {
  size_t k = p.find_last_of(u"\\/:");
  return k == std::u16string::npos ? p : p.substr(k + 1);
}

bool HasWildcard(const std::u16string& s) { return s.find_first_of(u"*?") != std::u16string::npos; }

// Separators, colons and wildcards pass, because the field may hold a whole path or a pattern;
// OnOk sorts those out afterwards.
bool ValidName(const std::u16string& s) {
  for (char16_t c : s)
    if (c < 32 || c == u'<' || c == u'>' || c == u'|' || c == u'"') return false;
  return true;
}

std::u16string Join(const std::u16string& folder, const std::u16string& name) {
  return folder.size() == 3 ? folder + name : folder + u"\\" + name;
}

std::u16string Text(HWND h) {
  // A longer text is cut to the buffer, 519 characters and the terminator.
  WCHAR buf[MAX_PATH * 2];
  GetWindowTextW(h, buf, MAX_PATH * 2);
  return buf;
}

// The names of a folder's entries that match one of the patterns ("*.a;*.b").
std::vector<std::u16string> List(const std::u16string& folder, const std::u16string& patterns, bool folders) {
  std::vector<std::u16string> out;
  size_t i = 0;
  // Running up to and including the size handles the piece after the last semicolon. For "*.c;
  // *.h" the pieces start at 0 and 4, and the second loses its leading blank; then i is 9 and the
  // loop ends.
  while (i <= patterns.size()) {
    size_t j = patterns.find(u';', i);
    if (j == std::u16string::npos) j = patterns.size();
    std::u16string pat = patterns.substr(i, j - i);
    // For a piece of blanks only the search finds nothing, the erase takes it all, and it is
    // skipped below.
    pat.erase(0, pat.find_first_not_of(u' '));
    i = j + 1;
    if (pat.empty()) continue;
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW(Join(folder, pat).c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) continue;
    do {
      const std::u16string n = fd.cFileName;
      const bool dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // A name that matches several patterns is listed once, compared without regard to case. The
      // "." and ".." entries are left out, as Fill adds its own "..".
      if (dir == folders && n != u"." && n != u".." &&
          std::find_if(out.begin(), out.end(), [&](const std::u16string& o) { return CompareNoCase(o, n) == 0; }) ==
              out.end())
        out.push_back(n);
    } while (FindNextFileW(f, &fd));
    FindClose(f);
  }
  // The folder list box has no LBS_SORT, so the order made here is the one shown, and ".." can
  // stay on top.
  std::sort(out.begin(), out.end(), [](const std::u16string& a, const std::u16string& b) { return CompareNoCase(a, b) < 0; });
  return out;
}

// Brings the folder label, both lists and the drive box in line with st; it has to follow every
// change of the folder or pattern.
void Fill(HWND dlg, DialogState& st) {
  SetDlgItemTextW(dlg, stc1, st.folder.c_str());
  HWND files = GetDlgItem(dlg, lst1), dirs = GetDlgItem(dlg, lst2);
  SendMessageW(files, LB_RESETCONTENT, 0, 0);
  SendMessageW(dirs, LB_RESETCONTENT, 0, 0);
  for (const std::u16string& n : List(st.folder, st.pattern, false))
    SendMessageW(files, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));
  // A length of 3 is a root, which has no parent to go up to.
  if (st.folder.size() > 3) SendMessageW(dirs, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u".."));
  // Folders are listed in full; the pattern narrows only the files.
  for (const std::u16string& n : List(st.folder, u"*", true))
    SendMessageW(dirs, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));
  HWND drives = GetDlgItem(dlg, cmb2);
  // Lower case, as the drive items are written when the dialog starts.
  const WCHAR letter[] = {static_cast<WCHAR>(LowerW(st.folder[0])), u':', 0};
  SendMessageW(drives, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(letter));
}

int Warn(HWND dlg, const FileAsk& a, const std::u16string& text, UINT type) {
  return MessageBoxW(dlg, text.c_str(), a.title.c_str(), type | MB_ICONWARNING);
}

// OK with the file-name field's text: a folder to go into, a pattern to list by, or
// the file, checked as the flags ask.
void OnOk(HWND dlg, DialogState& st) {
  FileAsk& a = *st.ask;
  std::u16string text = Text(GetDlgItem(dlg, edt1));
  // If the field holds only blanks the search finds nothing and the erase empties the text, which
  // then ends the call.
  text.erase(0, text.find_first_not_of(u' '));
  while (!text.empty() && text.back() == u' ') text.pop_back();
  if (text.empty()) return;
  if (!ValidName(text)) {
    Warn(dlg, a, text + u"\nThe file name is not valid.", MB_OK);
    return;
  }
  if (HasWildcard(text)) {
    const size_t k = text.find_last_of(u"\\/:");
    if (k != std::u16string::npos) {
      // The part up to and including the separator names the folder, so "sub\*.txt" goes into sub
      // and lists "*.txt". For "D:*.txt" the colon stays with the drive, and Resolve makes that
      // the root of D.
      const std::u16string dir = Resolve(st.folder, text.substr(0, k + 1));
      if (!IsDirectory(dir)) {
        Warn(dlg, a, dir + u"\nThe folder does not exist.", MB_OK);
        return;
      }
      st.folder = dir;
    }
    st.pattern = k == std::u16string::npos ? text : text.substr(k + 1);
    SetDlgItemTextW(dlg, edt1, st.pattern.c_str());
    Fill(dlg, st);
    return;
  }
  std::u16string full = Resolve(st.folder, text);
  // Tested before the default extension is added, so a typed folder name or ".." moves there
  // instead of being taken for a file.
  if (IsDirectory(full)) {
    st.folder = full;
    SetDlgItemTextW(dlg, edt1, u"");
    Fill(dlg, st);
    return;
  }
  const std::u16string name = NameOf(full);
  if (name.find(u'.') == std::u16string::npos && !a.defExt.empty()) {
    const std::u16string withExt = full + u"." + a.defExt;
    // When saving, a name without a dot always gets the default extension. When opening, the bare
    // name wins if such a file exists: "report" is taken as it stands, and only otherwise becomes
    // "report.txt".
    if (a.save || !IsFile(full)) full = withExt;
  }
  // The folder has to exist whatever flags the caller gave.
  if (!IsDirectory(Parent(full))) {
    Warn(dlg, a, Parent(full) + u"\nThe folder does not exist.\nCheck the path and try again.", MB_OK);
    return;
  }
  // Looked up after the extension was settled, so both questions below concern the file that will
  // be returned.
  const bool exists = IsFile(full);
  if (!a.save && (a.flags & OFN_FILEMUSTEXIST) && !exists) {
    Warn(dlg, a, full + u"\nThe file does not exist.\nCheck the file name and try again.", MB_OK);
    return;
  }
  // Any answer but Yes leaves the dialog open with the name still in the field.
  if (a.save && exists && (a.flags & OFN_OVERWRITEPROMPT) &&
      Warn(dlg, a, full + u" already exists.\nDo you want to replace it?", MB_YESNO) != IDYES)
    return;
  // The answers are written only here, once all checks have passed.
  a.path = full;
  a.readOnly = IsDlgButtonChecked(dlg, chx1) == BST_CHECKED;
  EndDialog(dlg, IDOK);
}

INT_PTR FileProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    auto* st = reinterpret_cast<DialogState*>(lp);
    // Kept with the window so that later messages, which do not carry the pointer, find the state
    // again.
    SetWindowLongW(dlg, DWL_USER, static_cast<LONG>(lp));
    const FileAsk& a = *st->ask;
    HWND types = GetDlgItem(dlg, cmb1);
    for (const auto& t : a.types) SendMessageW(types, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.first.c_str()));
    SendMessageW(types, CB_SETCURSEL, static_cast<WPARAM>(a.type), 0);
    HWND drives = GetDlgItem(dlg, cmb2);
    for (char c = 'A'; c <= 'Z'; ++c) {
      const char root[] = {c, ':', '\\', 0};
      // Letters whose root is missing or of unknown type are left out, as both of those codes are
      // at or below DRIVE_NO_ROOT_DIR.
      if (GetDriveTypeA(root) <= DRIVE_NO_ROOT_DIR) continue;
      const WCHAR item[] = {static_cast<WCHAR>(c - 'A' + 'a'), u':', 0};
      SendMessageW(drives, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    }
    // A hidden box is never checked here, and Finish then leaves the caller's read-only flag
    // alone.
    if (a.flags & OFN_HIDEREADONLY) ShowWindow(GetDlgItem(dlg, chx1), SW_HIDE);
    else CheckDlgButton(dlg, chx1, (a.flags & OFN_READONLY) ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextW(dlg, edt1, a.name.c_str());
    Fill(dlg, *st);
    return TRUE;
  }
  auto* st = reinterpret_cast<DialogState*>(GetWindowLongW(dlg, DWL_USER));
  // Messages that arrive before WM_INITDIALOG find no state yet and get the default handling.
  if (!st || m != WM_COMMAND) return FALSE;
  const int id = LOWORD(wp), code = HIWORD(wp);
  switch (id) {
    case IDOK:
      OnOk(dlg, *st);
      return TRUE;
    case IDCANCEL:
      EndDialog(dlg, IDCANCEL);
      return TRUE;
    case lst1: {
      HWND files = GetDlgItem(dlg, lst1);
      const LRESULT i = SendMessageW(files, LB_GETCURSEL, 0, 0);
      if (i < 0) return TRUE;
      WCHAR buf[MAX_PATH];
      // The length leaves out the terminator, so a text shorter than MAX_PATH fits the buffer
      // together with it.
      if (SendMessageW(files, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0) >= MAX_PATH) return TRUE;
      SendMessageW(files, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
      // A click puts the name in the field. A double click does so too and then runs OnOk, which
      // reads the field, so the order matters.
      if (code == LBN_SELCHANGE || code == LBN_DBLCLK) SetDlgItemTextW(dlg, edt1, buf);
      if (code == LBN_DBLCLK) OnOk(dlg, *st);
      return TRUE;
    }
    case lst2:
      if (code == LBN_DBLCLK) {
        HWND dirs = GetDlgItem(dlg, lst2);
        const LRESULT i = SendMessageW(dirs, LB_GETCURSEL, 0, 0);
        WCHAR buf[MAX_PATH];
        if (i < 0 || SendMessageW(dirs, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0) >= MAX_PATH) return TRUE;
        SendMessageW(dirs, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
        // The ".." entry needs no case of its own, since Resolve takes the step up.
        st->folder = Resolve(st->folder, buf);
        Fill(dlg, *st);
      }
      return TRUE;
    case cmb1:
      if (code == CBN_SELCHANGE) {
        const LRESULT i = SendDlgItemMessageW(dlg, cmb1, CB_GETCURSEL, 0, 0);
        if (i >= 0 && i < static_cast<LRESULT>(st->ask->types.size())) {
          // Only the listing changes; the name in the field stays.
          st->pattern = st->ask->types[static_cast<size_t>(i)].second;
          Fill(dlg, *st);
        }
      }
      return TRUE;
    case cmb2:
      if (code == CBN_SELCHANGE) {
        WCHAR buf[8] = {};
        HWND drives = GetDlgItem(dlg, cmb2);
        const LRESULT i = SendMessageW(drives, CB_GETCURSEL, 0, 0);
        if (i >= 0 && SendMessageW(drives, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) < 8) {
          SendMessageW(drives, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
          // The backslash makes the item a root, so choosing "d:" lists "d:\" and not a folder
          // visited there earlier.
          st->folder = Resolve(st->folder, std::u16string(buf) + u"\\");
          Fill(dlg, *st);
        }
      }
      return TRUE;
    default:
      return FALSE;
  }
}

DlgTemplate FileTemplate(const FileAsk& a) {
  DlgTemplate t = OwnTemplate(DS_MODALFRAME | DS_3DLOOK | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER, 276, 134, a.title);
  // The order of the items is the Tab order, and a label's access key goes to the next control
  // that takes the focus, so each label has to stay right before its control.
  auto item = [&](const char16_t* cls, const char16_t* text, DWORD id, DWORD style, short x, short y, short cx,
                  short cy) { AddItem(&t, cls, text, id, style, x, y, cx, cy); };
  item(u"Static", u"File &name:", stc3, SS_LEFT, 6, 6, 90, 9);
  item(u"Edit", u"", edt1, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 6, 16, 90, 12);
  item(u"ListBox", u"", lst1, LBS_SORT | LBS_NOTIFY | LBS_HASSTRINGS | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 6, 32, 90,
       68);
  item(u"Static", u"&Folders:", kLabel, SS_LEFT, 110, 6, 92, 9);
  // SS_NOPREFIX shows an ampersand in a folder's name as it is instead of underlining the next
  // letter.
  item(u"Static", u"", stc1, SS_LEFT | SS_NOPREFIX | SS_LEFTNOWORDWRAP, 110, 16, 92, 9);
  item(u"ListBox", u"", lst2, LBS_NOTIFY | LBS_HASSTRINGS | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 110, 32, 92, 68);
  item(u"Static", a.save ? u"Save file as &type:" : u"List files of &type:", stc2, SS_LEFT, 6, 104, 90, 9);
  item(u"ComboBox", u"", cmb1, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 6, 114, 90, 60);
  item(u"Static", u"Dri&ves:", stc4, SS_LEFT, 110, 104, 92, 9);
  item(u"ComboBox", u"", cmb2, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 110, 114, 92, 68);
  // As the default button it also answers Enter, so a typed name reaches OnOk without a click.
  item(u"Button", a.save ? u"&Save" : u"&Open", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 214, 6, 56, 14);
  item(u"Button", u"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 214, 24, 56, 14);
  item(u"Button", u"&Read only", chx1, BS_AUTOCHECKBOX | WS_TABSTOP, 214, 48, 56, 12);
  return t;
}

// The filter's pairs, at most 64 of them.
template <class C, class Conv>
std::vector<std::pair<std::u16string, std::u16string>> Types(const C* f, Conv conv) {
  std::vector<std::pair<std::u16string, std::u16string>> out;
  auto len = [](const C* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
  };
  // The filter is a run of terminated strings, text and pattern by turns, that ends at an empty
  // text: "Text\0*.txt\0\0" gives one pair. A null filter gives none.
  for (int i = 0; f && *f && i < 64; ++i) {
    std::u16string text = conv(f);
    f += len(f) + 1;
    // A text with no pattern after it gets "*.*". The pointer then stays on the closing
    // terminator, which ends the loop.
    std::u16string pat = *f ? conv(f) : std::u16string(u"*.*");
    if (*f) f += len(f) + 1;
    out.emplace_back(text, pat);
  }
  return out;
}

// Runs the dialog: 1 chosen, 0 cancelled, -1 failed (gError set).
int Run(FileAsk& a) {
  // The type index has to be within types; both callers clamp it before they get here.
  DialogState st{&a, a.folder, a.types.empty() ? std::u16string(u"*.*") : a.types[static_cast<size_t>(a.type)].second};
  HWND top = nullptr;
  if (a.owner) {
    // The lock is held only to find the owner's top-level window and is released before the dialog
    // is made and its message loop runs.
    Guard g = Lock();
    top = TopLevelLocked(a.owner);
  }
  HWND dlg = CreateFromTemplate(nullptr, FileTemplate(a), top, FileProc, reinterpret_cast<LPARAM>(&st), true);
  if (!dlg) {
    gError = CDERR_DIALOGFAILURE;
    return -1;
  }
  return RunModalOwned(dlg, top) == IDOK ? 1 : 0;
}

// The folder and name to start from: the initial name's folder, else lpstrInitialDir,
// else the current directory.
void Start(FileAsk& a, const std::u16string& file, const std::u16string& initialDir) {
  WCHAR cwd[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
  // Zero means failure, and MAX_PATH or more means the buffer was too small; in both cases cwd
  // cannot be used and the root of C stands in.
  std::u16string base = n > 0 && n < MAX_PATH ? std::u16string(cwd, n) : u"C:\\";
  if (!initialDir.empty()) {
    std::u16string d = Resolve(base, initialDir);
    // An initial directory that does not exist is passed over without a message.
    if (IsDirectory(d)) base = d;
  }
  a.folder = base;
  a.name = file;
  const size_t k = file.find_last_of(u"\\/:");
  // With base "C:\x", "sub\a.txt" starts in "C:\x\sub" with "a.txt" in the field. If that folder
  // is missing, or the text holds a wildcard, the whole text stays in the field for OnOk to judge.
  if (k != std::u16string::npos && !HasWildcard(file)) {
    std::u16string d = Resolve(base, file.substr(0, k + 1));
    if (IsDirectory(d)) {
      a.folder = d;
      a.name = file.substr(k + 1);
    }
  }
  // A bare drive gets its backslash, so that the length of a root is 3 from the start.
  if (a.folder.size() == 2) a.folder += u"\\";
}

// Where the name and the extension start in a path (the extension's offset is that
// of the terminating character when it has none, 0 when the name ends with a dot).
void Offsets(const std::u16string& path, size_t prefix, WORD* name, WORD* ext) {
  size_t n = path.find_last_of(u"\\/:");
  n = n == std::u16string::npos ? 0 : n + 1;
  // A dot before the name belongs to a folder and does not count: "C:\a.b\c" has no extension and
  // gives 8, its length. "C:\a\b.txt" gives 5 for the name and 7 for the extension.
  size_t dot = path.find_last_of(u'.');
  *name = static_cast<WORD>(prefix + n);
  if (dot == std::u16string::npos || dot < n) *ext = static_cast<WORD>(prefix + path.size());
  else if (dot + 1 == path.size()) *ext = 0;
  else *ext = static_cast<WORD>(prefix + dot + 1);
}

template <class OFN>
bool Valid(const OFN* o) {
  // The size has to match exactly the record form the template was made for, ANSI or wide.
  if (!o || o->lStructSize != sizeof(OFN)) {
    gError = CDERR_STRUCTSIZE;
    return false;
  }
  // The buffer is needed both ways: it holds the initial name and receives the chosen path.
  if (!o->lpstrFile || o->nMaxFile == 0) {
    gError = CDERR_INITIALIZATION;
    return false;
  }
  return true;
}

void Finish(const FileAsk& a, DWORD* flags) {
  // The caller's read-only flag follows the check box only when the box was shown.
  if (!(a.flags & OFN_HIDEREADONLY)) *flags = a.readOnly ? (*flags | OFN_READONLY) : (*flags & ~OFN_READONLY);
  // Unless the caller forbids it, the chosen file's folder becomes the current directory.
  if (!(a.flags & OFN_NOCHANGEDIR)) SetCurrentDirectoryW(Parent(a.path).c_str());
}

BOOL AskW(LPOPENFILENAMEW o, bool save) {
  gError = 0;
  if (!Valid(o)) return FALSE;
  FileAsk a;
  a.save = save;
  a.owner = o->hwndOwner;
  a.title = o->lpstrTitle ? TextOf(o->lpstrTitle) : (save ? u"Save As" : u"Open");
  a.types = Types(o->lpstrFilter, [](const WCHAR* s) { return TextOf(s); });
  // The record counts types from one. With three types, 0 and 1 give the first, 2 the second, and
  // 9 is pulled back to the last.
  a.type = a.types.empty() ? 0 : std::clamp(static_cast<int>(o->nFilterIndex) - 1, 0, static_cast<int>(a.types.size()) - 1);
  a.defExt = o->lpstrDefExt ? TextOf(o->lpstrDefExt) : u"";
  a.flags = o->Flags;
  // The search stops at nMaxFile, so a buffer without a terminator is not read past its end.
  std::u16string file(o->lpstrFile, std::find(o->lpstrFile, o->lpstrFile + o->nMaxFile, u'\0'));
  Start(a, file, o->lpstrInitialDir ? TextOf(o->lpstrInitialDir) : u"");
  const int r = Run(a);
  if (r <= 0) return FALSE;
  if (a.path.size() + 1 > o->nMaxFile) {
    gError = FNERR_BUFFERTOOSMALL;
    // The first character carries the size needed, terminator included and capped at 65535, so the
    // caller can come back with a larger buffer.
    if (o->nMaxFile >= 1) o->lpstrFile[0] = static_cast<WCHAR>(std::min<size_t>(a.path.size() + 1, 0xFFFF));
    return FALSE;
  }
  std::copy(a.path.begin(), a.path.end(), o->lpstrFile);
  o->lpstrFile[a.path.size()] = 0;
  Offsets(a.path, 0, &o->nFileOffset, &o->nFileExtension);
  const std::u16string name = NameOf(a.path);
  // A title that does not fit is left out without failing the call, as the full path has already
  // been delivered.
  if (o->lpstrFileTitle && name.size() < o->nMaxFileTitle) CopyText(name, o->lpstrFileTitle, static_cast<int>(o->nMaxFileTitle));
  Finish(a, &o->Flags);
  return TRUE;
}

BOOL AskA(LPOPENFILENAMEA o, bool save) {
  gError = 0;
  if (!Valid(o)) return FALSE;
  FileAsk a;
  a.save = save;
  a.owner = o->hwndOwner;
  a.title = o->lpstrTitle ? AnsiToWide(o->lpstrTitle) : (save ? u"Save As" : u"Open");
  a.types = Types(o->lpstrFilter, [](const char* s) { return AnsiToWide(s); });
  a.type = a.types.empty() ? 0 : std::clamp(static_cast<int>(o->nFilterIndex) - 1, 0, static_cast<int>(a.types.size()) - 1);
  a.defExt = o->lpstrDefExt ? AnsiToWide(o->lpstrDefExt) : u"";
  a.flags = o->Flags;
  const size_t len = static_cast<size_t>(std::find(o->lpstrFile, o->lpstrFile + o->nMaxFile, '\0') - o->lpstrFile);
  Start(a, AnsiToWide(o->lpstrFile, static_cast<int>(len)), o->lpstrInitialDir ? AnsiToWide(o->lpstrInitialDir) : u"");
  const int r = Run(a);
  if (r <= 0) return FALSE;
  const std::string path = WideToAnsi(a.path.c_str());
  // Measured after the conversion, because the ANSI path may take a different number of bytes than
  // the wide one has characters.
  if (path.size() + 1 > o->nMaxFile) {
    gError = FNERR_BUFFERTOOSMALL;
    // The size needed is a two-byte value here, so a one-byte buffer gets nothing. It is copied by
    // memcpy because a char buffer need not be aligned for a WORD.
    if (o->nMaxFile >= 2) {
      const WORD need = static_cast<WORD>(std::min<size_t>(path.size() + 1, 0xFFFF));
      std::memcpy(o->lpstrFile, &need, sizeof need);
    }
    return FALSE;
  }
  std::memcpy(o->lpstrFile, path.c_str(), path.size() + 1);
  // The offsets count bytes of the ANSI path.
  const std::string name = WideToAnsi(NameOf(a.path).c_str());
  // The name is the tail of the path, so its start is the difference of the lengths: for
  // "C:\a\b.txt", 10 less 5 is 5.
  o->nFileOffset = static_cast<WORD>(path.size() - name.size());
  const size_t dot = name.find_last_of('.');
  // The same three cases as in Offsets, but searched within the name alone, so a dot in a folder
  // cannot interfere: above, 5 + 1 + 1 gives 7.
  o->nFileExtension = static_cast<WORD>(dot == std::string::npos ? path.size()
                                        : dot + 1 == name.size() ? 0
                                                                 : o->nFileOffset + dot + 1);
  if (o->lpstrFileTitle && name.size() < o->nMaxFileTitle) std::memcpy(o->lpstrFileTitle, name.c_str(), name.size() + 1);
  Finish(a, &o->Flags);
  return TRUE;
}

}  // namespace
}  // namespace kl::ui

using namespace kl::ui;

// The four entry points differ only in the record's character form and the save argument. They are
// noexcept, so an exception that got out would end the process; hence the function try blocks.
KLAPI BOOL GetOpenFileNameW(LPOPENFILENAMEW o) noexcept try { return AskW(o, false); } KL_CATCH(FALSE)
KLAPI BOOL GetSaveFileNameW(LPOPENFILENAMEW o) noexcept try { return AskW(o, true); } KL_CATCH(FALSE)
KLAPI BOOL GetOpenFileNameA(LPOPENFILENAMEA o) noexcept try { return AskA(o, false); } KL_CATCH(FALSE)
KLAPI BOOL GetSaveFileNameA(LPOPENFILENAMEA o) noexcept try { return AskA(o, true); } KL_CATCH(FALSE)
KLAPI DWORD CommDlgExtendedError(void) noexcept { return gError; }

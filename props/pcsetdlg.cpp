// The PC settings dialog: the folder where the spooler-side hooks keep their
// temporary files, chosen with a folder browser of its own (the fixed disks, the path
// from the disk's root to the folder shown and that folder's subfolders). The
// browser works on paths alone: the process's current folder is never changed, so
// that nothing the process loads by a bare name afterwards is looked for elsewhere.
// Every path it builds is bounded by the 260 bytes of UiData.tempFolder.
#include <cstring>

#include "klstr.h"
#include "klwin/wingdi.h"
#include "pages.h"

namespace {

constexpr WORD kMarkDrive = 3;
constexpr int kPathMax = MAX_PATH;  // bytes with the terminator
constexpr int kTipKind = 15;
constexpr DWORD kHelpContext = KLDLG_PCSET_OWN;
constexpr char kTempValue[] = "TempFilePath";

LRESULT Item(HWND h, int id, UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return SendDlgItemMessageA(h, id, msg, wp, lp); }

WORD MarkOf(HWND h, int i) { return HIWORD(static_cast<DWORD>(Item(h, IDC_PC_FOLDERS, LB_GETITEMDATA, i))); }

// A path of at most kPathMax bytes with its terminator; a piece that does not fit
// empties it for good, so a path too long is never used cut short. (This module
// raises no C++ exceptions: no allocating strings here.)
struct Path {
  char s[kPathMax] = {};
  size_t n = 0;
  bool bad = false;
  Path& Add(const char* text, size_t len) {
    if (bad || n + len >= static_cast<size_t>(kPathMax)) {
      bad = true, n = 0, s[0] = 0;
      return *this;
    }
    std::memcpy(s + n, text, len);
    n += len;
    s[n] = 0;
    return *this;
  }
  Path& Add(const char* text) { return Add(text, std::strlen(text)); }
  bool Empty() const { return bad || n == 0; }
};

// The text of a list's line ("" when it is missing or too long).
Path LineText(HWND h, int id, int i, bool combo = false) {
  Path p;
  const LRESULT n = Item(h, id, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, static_cast<WPARAM>(i));
  if (n < 0 || n >= kPathMax) return p;
  Item(h, id, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(p.s));
  p.n = std::strlen(p.s);
  return p;
}

bool IsFolder(const char* path) {
  Path probe;
  probe.Add(path);
  if (probe.n == 2 && probe.s[1] == ':') probe.Add("\\");
  if (probe.Empty()) return false;
  const DWORD a = GetFileAttributesA(probe.s);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// "x:\..." in lower case without a trailing backslash ("x:" for a root); empty
// when it is not a drive path or does not fit.
Path Normalised(const char* path) {
  Path p;
  p.Add(path ? path : "");
  for (size_t i = 0; i < p.n; ++i)
    if (p.s[i] >= 'A' && p.s[i] <= 'Z') p.s[i] = static_cast<char>(p.s[i] - 'A' + 'a');
  while (p.n > 2 && p.s[p.n - 1] == '\\') p.s[--p.n] = 0;
  if (p.n < 2 || p.s[1] != ':' || p.s[0] < 'a' || p.s[0] > 'z' || (p.n > 2 && p.s[2] != '\\')) return Path{};
  return p;
}

void AddLine(HWND h, const char* text, WORD mark, WORD level) {
  const LRESULT i = Item(h, IDC_PC_FOLDERS, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  if (i >= 0) Item(h, IDC_PC_FOLDERS, LB_SETITEMDATA, static_cast<WPARAM>(i), MAKELONG(level, mark));
}

// The path of the selected line: it and the path lines above it, joined.
Path SelectedPath(HWND h) {
  Path path;
  const int sel = static_cast<int>(Item(h, IDC_PC_FOLDERS, LB_GETCURSEL));
  if (sel < 0) return path;
  for (int i = 0; i <= sel; ++i) {
    const WORD mark = MarkOf(h, i);
    if (i != sel && mark == KLBMP_FOLDER_SUB) continue;
    const Path part = LineText(h, IDC_PC_FOLDERS, i);
    if (i == 0) {
      path.Add(part.s, part.n < 2 ? part.n : 2);  // the root line is "x:\"
      continue;
    }
    path.Add("\\").Add(part.s, part.n);
  }
  if (path.n == 2) path.Add("\\");  // a bare drive gets its backslash back
  return path;
}

void InitPathText(HWND h, UiData* ui) {
  const Path path = SelectedPath(h);
  if (path.Empty()) return;
  SetDlgItemTextA(h, IDC_PC_PATH, path.s);
  lstrcpynA(ui->tempFolder, path.s, kPathMax);
}

// Fills the folder list from a path; false (the list unchanged) when it is not a
// drive path that fits.
bool DirectoryListInitialize(HWND h, const char* rawPath) {
  const Path path = Normalised(rawPath);
  if (path.Empty()) return false;
  HWND list = GetDlgItem(h, IDC_PC_FOLDERS);
  Item(h, IDC_PC_FOLDERS, LB_RESETCONTENT);
  SetWindowTextA(list, path.s);
  // The path lines: the root, then each folder down to the current one.
  int parts = 0;
  for (size_t at = 3; at < path.n;) {
    const char* end = std::strchr(path.s + at, '\\');
    const size_t stop = end ? static_cast<size_t>(end - path.s) : path.n;
    if (stop > at) ++parts;
    at = stop + 1;
  }
  Path root;
  root.Add(path.s, 2).Add("\\");
  AddLine(h, root.s, parts == 0 ? KLBMP_FOLDER_CUR : KLBMP_FOLDER_OPEN, 0);
  int level = 0;
  for (size_t at = 3; at < path.n;) {
    const char* end = std::strchr(path.s + at, '\\');
    const size_t stop = end ? static_cast<size_t>(end - path.s) : path.n;
    if (stop > at) {
      Path part;
      part.Add(path.s + at, stop - at);
      ++level;
      AddLine(h, part.s, level == parts ? KLBMP_FOLDER_CUR : KLBMP_FOLDER_OPEN, static_cast<WORD>(level));
    }
    at = stop + 1;
  }
  const int current = parts;
  // The subfolders, through the hidden list's raw listing ("[name]" for a folder).
  Item(h, IDC_PC_LISTING, LB_RESETCONTENT);
  Path pattern;
  pattern.Add(path.s, path.n).Add("\\*.*");
  WIN32_FIND_DATAA fd;
  HANDLE f = pattern.Empty() ? INVALID_HANDLE_VALUE : FindFirstFileA(pattern.s, &fd);
  if (f != INVALID_HANDLE_VALUE) {
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
      Path raw;
      raw.Add("[").Add(fd.cFileName).Add("]");
      if (!raw.Empty()) Item(h, IDC_PC_LISTING, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(raw.s));
    } while (FindNextFileA(f, &fd));
    FindClose(f);
  }
  const int n = static_cast<int>(Item(h, IDC_PC_LISTING, LB_GETCOUNT));
  for (int i = 0; i < n; ++i) {
    Path raw = LineText(h, IDC_PC_LISTING, i);
    if (raw.n < 3 || raw.s[1] == '.') continue;
    raw.s[raw.n - 1] = 0;  // the closing bracket
    AddLine(h, raw.s + 1, KLBMP_FOLDER_SUB, static_cast<WORD>(current + 1));
  }
  // The line before the current folder on top when the list scrolls.
  RECT r;
  GetClientRect(list, &r);
  const LRESULT itemHeight = Item(h, IDC_PC_FOLDERS, LB_GETITEMHEIGHT);
  const LRESULT count = Item(h, IDC_PC_FOLDERS, LB_GETCOUNT);
  if (itemHeight > 0 && count * itemHeight > r.bottom)
    Item(h, IDC_PC_FOLDERS, LB_SETTOPINDEX, static_cast<WPARAM>(current >= 2 ? current - 1 : 0));
  Item(h, IDC_PC_FOLDERS, LB_SETCURSEL, static_cast<WPARAM>(current));
  return true;
}

void DriveListInitialize(HWND h, UiData* ui) {
  Item(h, IDC_PC_DRIVES, CB_RESETCONTENT);
  const Path current = Normalised(ui->tempFolder);
  if (current.Empty() || !IsFolder(current.s)) return;  // a folder that is gone: no drives
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    const char root[4] = {letter, ':', '\\', 0};
    if (GetDriveTypeA(root) != DRIVE_FIXED) continue;
    const char text[5] = {letter, ':', ' ', ' ', 0};
    const LRESULT i = Item(h, IDC_PC_DRIVES, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (i < 0) continue;
    Item(h, IDC_PC_DRIVES, CB_SETITEMDATA, static_cast<WPARAM>(i), MAKELONG(letter - 'a', kMarkDrive));
    if (letter == current.s[0]) Item(h, IDC_PC_DRIVES, CB_SETCURSEL, static_cast<WPARAM>(i));
  }
}

void LoadPictures(UiData* ui) {
  for (int i = 0; i < 5; ++i)
    ui->driveBitmaps[i] = LoadBitmapW(ui->uiResModule, MAKEINTRESOURCEW(KLBMP_DRIVE_FIRST + i));
  for (int i = 0; i < 3; ++i)
    ui->folderBitmaps[i] = LoadBitmapW(ui->uiResModule, MAKEINTRESOURCEW(KLBMP_FOLDER_SUB + i));
}

void DeletePictures(UiData* ui) {
  for (KLUIHANDLE& b : ui->driveBitmaps) {
    if (b) DeleteObject(static_cast<HGDIOBJ>(b));
    b = nullptr;
  }
  for (KLUIHANDLE& b : ui->folderBitmaps) {
    if (b) DeleteObject(static_cast<HGDIOBJ>(b));
    b = nullptr;
  }
}

// The picture drawn with its pure blue pixels left out.
void TransparentPicture(HDC dc, HBITMAP bmp, int x, int y) {
  BITMAP bm;
  if (!bmp || !GetObjectW(bmp, sizeof bm, &bm)) return;
  HDC src = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(src, bmp);
  for (int j = 0; j < bm.bmHeight; ++j)
    for (int i = 0; i < bm.bmWidth; ++i) {
      const COLORREF c = GetPixel(src, i, j);
      if (c != RGB(0, 0, 255)) SetPixel(dc, x + i, y + j, c);
    }
  SelectObject(src, old);
  DeleteDC(src);
}

void DriveDirDrawItem(UiData* ui, const DRAWITEMSTRUCT* d) {
  if (d->itemID == static_cast<UINT>(-1)) return;
  if (d->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) {
    const bool selected = (d->itemState & ODS_SELECTED) != 0;
    HDC dc = d->hDC;
    const DWORD data = static_cast<DWORD>(d->itemData);
    HBITMAP pic = nullptr;
    int x = d->rcItem.left + 2;
    if (d->CtlID == IDC_PC_DRIVES) {
      const WORD kind = HIWORD(data);
      pic = static_cast<HBITMAP>(ui->driveBitmaps[kind == 2 ? 0 : kind == 5 ? 3 : kind == 6 ? 4 : 1]);
    } else {
      const WORD mark = HIWORD(data);
      const int k = mark == KLBMP_FOLDER_OPEN ? 1 : mark == KLBMP_FOLDER_CUR ? 2 : 0;
      pic = static_cast<HBITMAP>(ui->folderBitmaps[k]);
      x = d->rcItem.left + 4 * LOWORD(data) + 4;
    }
    HBRUSH back = GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW);
    FillRect(dc, &d->rcItem, back);
    BITMAP bm{};
    if (pic) GetObjectW(pic, sizeof bm, &bm);
    const int height = bm.bmHeight ? bm.bmHeight : d->rcItem.bottom - d->rcItem.top;
    const int top = d->rcItem.top + (d->rcItem.bottom - d->rcItem.top - height) / 2;
    TransparentPicture(dc, pic, x, top);
    char text[kPathMax] = {};
    SendMessageA(d->hwndItem, d->CtlID == IDC_PC_DRIVES ? CB_GETLBTEXT : LB_GETTEXT, d->itemID,
                 reinterpret_cast<LPARAM>(text));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT tr = d->rcItem;
    tr.left = x + bm.bmWidth + 4;
    tr.top = top;
    tr.bottom = top + height;
    DrawTextA(dc, text, -1, &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  if ((d->itemAction & ODA_FOCUS) || (d->itemState & ODS_FOCUS)) DrawFocusRect(d->hDC, &d->rcItem);
}

void OnDriveChosen(HWND h, UiData* ui) {
  const int i = static_cast<int>(Item(h, IDC_PC_DRIVES, CB_GETCURSEL));
  if (i < 0) return;
  const DWORD data = static_cast<DWORD>(Item(h, IDC_PC_DRIVES, CB_GETITEMDATA, static_cast<WPARAM>(i)));
  // The drive's root, from its number: the process's current folder stays as it is.
  const char root[3] = {static_cast<char>('a' + LOWORD(data)), ':', 0};
  if (IsFolder(root) && DirectoryListInitialize(h, root)) {
    Item(h, IDC_PC_FOLDERS, LB_SETTOPINDEX, 0);
    InitPathText(h, ui);
    return;
  }
  // Not reachable: the list and the drive shown stay as they were.
  const Path shown = Normalised(ui->tempFolder);
  const int n = static_cast<int>(Item(h, IDC_PC_DRIVES, CB_GETCOUNT));
  for (int k = 0; k < n && !shown.Empty(); ++k)
    if (LineText(h, IDC_PC_DRIVES, k, true).s[0] == shown.s[0]) Item(h, IDC_PC_DRIVES, CB_SETCURSEL, static_cast<WPARAM>(k));
}

void OnFolderDoubleClick(HWND h, UiData* ui) {
  const int sel = static_cast<int>(Item(h, IDC_PC_FOLDERS, LB_GETCURSEL));
  if (sel < 0) return;
  const WORD mark = MarkOf(h, sel);
  if (mark == KLBMP_FOLDER_CUR) return;
  char own[kPathMax] = {};
  GetWindowTextA(GetDlgItem(h, IDC_PC_FOLDERS), own, kPathMax);
  Path target;
  if (mark == KLBMP_FOLDER_SUB) target = SelectedPath(h);  // into the subfolder
  else if (sel == 0) target.Add(own, std::strlen(own) < 2 ? std::strlen(own) : 2);  // the root
  else target = SelectedPath(h);  // cut after that ancestor
  if (target.Empty() || !IsFolder(target.s) || !DirectoryListInitialize(h, target.s)) return;
  InitPathText(h, ui);
}

const DWORD kPCSetHelpIDs[] = {
    KLDLG_PCSET_OWN,     KLDLG_PCSET_OWN, IDC_PC_DRIVES, IDC_PC_DRIVES, IDC_PC_DRIVE_LABEL, IDC_PC_DRIVES,
    IDC_PC_FOLDERS,      IDC_PC_FOLDERS,  IDC_PC_PATH,   IDC_PC_PATH,   IDC_PC_FOLDER_LABEL, IDC_PC_FOLDERS,
    IDC_PC_HELP,         IDC_PC_HELP,     0,             0,
};

void End(HWND h, UiData* ui, bool ok) {
  DeletePictures(ui);
  if (ok) {
    (void)RestoreDlgData(ui, ui->devmode, sizeof(PrivateDevmode), FALSE);
  } else {
    (void)RestoreDlgData(ui, ui->devmode, sizeof(PrivateDevmode), TRUE);
    ui->tempFolder[0] = '\0';  // nothing is stored; the next opening reads the registry again
  }
  SetTTInstanceIndex(kTipKind);
  EndDialog(h, IDOK);
}

}  // namespace

const DWORD* PCSetHelpIDs = kPCSetHelpIDs;

INT_PTR CALLBACK fnPCSetDlg(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  UiData* ui = KLPageData(h);
  switch (msg) {
    case WM_INITDIALOG: {
      ui = reinterpret_cast<UiData*>(lParam);
      SetWindowLongW(h, GWL_USERDATA, reinterpret_cast<LONG>(ui));
      SetWindowLongW(h, GWL_EXSTYLE, GetWindowLongW(h, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
      LoadPictures(ui);
      DriveListInitialize(h, ui);
      if (!DirectoryListInitialize(h, ui->tempFolder)) SetDlgItemTextA(h, IDC_PC_PATH, ui->tempFolder);
      else InitPathText(h, ui);
      (void)DoCreateDialogTooltip(h, kTipKind);
      (void)BackupDlgData(ui, ui->devmode, sizeof(PrivateDevmode));
      return TRUE;
    }
    case WM_MEASUREITEM: {
      auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      if (!m || !ui) return FALSE;
      HWND c = GetDlgItem(h, static_cast<int>(m->CtlID));
      HFONT font = c ? reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0)) : nullptr;
      HDC dc = GetDC(h);
      HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
      TEXTMETRICW tm{};
      GetTextMetricsW(dc, &tm);
      SelectObject(dc, old);
      ReleaseDC(h, dc);
      UINT height = static_cast<UINT>(tm.tmHeight);
      BITMAP bm{};
      if (m->CtlID == IDC_PC_FOLDERS && ui->folderBitmaps[0] && GetObjectW(static_cast<HGDIOBJ>(ui->folderBitmaps[0]), sizeof bm, &bm) &&
          static_cast<UINT>(bm.bmHeight) > height)
        height = static_cast<UINT>(bm.bmHeight);
      m->itemHeight = height + 2;
      SetWindowLongW(h, DWL_MSGRESULT, TRUE);
      return TRUE;
    }
    case WM_DRAWITEM:
      if (!ui || !lParam) return FALSE;
      DriveDirDrawItem(ui, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      if (reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->CtlID == IDC_PC_FOLDERS) InitPathText(h, ui);
      return TRUE;
    case WM_COMMAND:
      if (!ui) return FALSE;
      switch (LOWORD(wParam)) {
        case IDC_PC_DRIVES:
          if (HIWORD(wParam) == CBN_SELCHANGE) OnDriveChosen(h, ui);
          return TRUE;
        case IDC_PC_FOLDERS:
          if (HIWORD(wParam) == LBN_DBLCLK) OnFolderDoubleClick(h, ui);
          else if (HIWORD(wParam) == LBN_SELCHANGE) InitPathText(h, ui);
          return TRUE;
        case IDC_PC_HELP:
          (void)vShowHelp(h, ui, HELP_CONTEXT, kHelpContext, 0);
          return TRUE;
        case IDOK:
          End(h, ui, true);
          return TRUE;
        case IDCANCEL:
          End(h, ui, false);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return KLPageHelpMessage(h, ui, msg, wParam, lParam, kPCSetHelpIDs);
  }
}

BOOL OnPushPCSettingBtn(HWND hwnd, UiData* ui) {
  if (!ui) return FALSE;
  if (!ui->tempFolder[0]) {
    CHAR key[KL_MODEL_KEY_BYTES];
    KLModelRegistryKey(ui->logPrinter, key);
    HKEY h = nullptr;
    CHAR value[256] = {};
    DWORD size = sizeof value - 1, type = 0;  // a value of 256 bytes or more is not read
    const bool read = RegCreateKeyA(HKEY_LOCAL_MACHINE, key, &h) == ERROR_SUCCESS &&
                      RegQueryValueExA(h, kTempValue, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                          ERROR_SUCCESS &&
                      type == REG_SZ && size >= 2;
    if (h) RegCloseKey(h);
    value[sizeof value - 1] = '\0';
    if (read) lstrcpynA(ui->tempFolder, value, kPathMax);
    else if (GetTempPathA(kPathMax, ui->tempFolder) >= static_cast<DWORD>(kPathMax)) ui->tempFolder[0] = '\0';
  }
  (void)DialogBoxParamW(ui->uiResModule, MAKEINTRESOURCEW(ui->motherLang ? KLDLG_PCSET_OWN : KLDLG_PCSET), hwnd,
                        fnPCSetDlg, reinterpret_cast<LPARAM>(ui));
  return TRUE;
}

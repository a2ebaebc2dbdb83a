// The message box: a modal dialog built in memory with the text, an icon and a
// button per answer of its type, laid out in the dialog font's units. Every box is
// recorded for tests; without a user it answers its default button at once.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "dialog_internal.h"
#include "klwin/codepage.h"

namespace kl::ui {
namespace {

// What the last box showed, kept as UTF-8, and how many boxes there were. Every read or write of
// the fields takes lock, since boxes can come from several threads.
struct LastBox {
  std::mutex lock;
  DWORD count = 0;
  std::string caption, text;
  UINT type = 0;
};
LastBox& Boxes() {
  static LastBox* b = new LastBox;  // outlives every caller
  return *b;
}

// Run calls this before it looks for a user, so a box that is answered at once without being shown
// is counted too.
void Record(const std::u16string& caption, const std::u16string& text, UINT type) {
  LastBox& b = Boxes();
  std::lock_guard<std::mutex> g(b.lock);
  ++b.count;
  b.caption = Utf8FromUtf16(caption.c_str());
  b.text = Utf8FromUtf16(text.c_str());
  b.type = type;
}

// Copies at most cch - 1 bytes and terminates them: with cch 4, "Error" comes out as "Err". The
// zero check has to come first, because cch - 1 would wrap around to the largest DWORD.
void CopyOutUtf8(const std::string& s, char* out, DWORD cch) {
  if (!out || cch == 0) return;
  const size_t n = s.size() < cch - 1 ? s.size() : cch - 1;
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
}

struct Button {
  int id;
  const char16_t* label;
};

// The order matters twice: it is the order on screen from left to right, and the default button is
// chosen by its index here. An unknown type gets a lone OK.
std::vector<Button> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}};
    case MB_YESNO: return {{IDYES, u"&Yes"}, {IDNO, u"&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}};
    case MB_CANCELTRYCONTINUE: return {{IDCANCEL, u"Cancel"}, {IDTRYAGAIN, u"&Try Again"}, {IDCONTINUE, u"&Continue"}};
    default: return {{IDOK, u"OK"}};
  }
}

// A dialog template written in memory (DLGTEMPLATE and its items).
class TemplateWriter {
 public:
  // The fields must follow each other exactly as DLGTEMPLATE lays them out. Point size and face
  // belong there only when style has DS_SETFONT, so callers must pass it, and count must equal the
  // number of Item calls that follow.
  void Header(DWORD style, WORD count, short cx, short cy, const std::u16string& title, WORD points,
              const std::u16string& face) {
    Dword(style);
    Dword(0);
    Word(count);
    Word(0);
    Word(0);
    Word(static_cast<WORD>(cx));
    Word(static_cast<WORD>(cy));
    Word(0);  // no menu
    Word(0);  // the dialog class
    String(title);
    Word(points);
    String(face);
  }
  // Each item must start on a DWORD boundary, hence the padding first. The 0xFFFF before cls says
  // that a predefined class number follows instead of a class name; a titleOrdinal of 0 or more is
  // written the same way in place of the title.
  void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD cls, const std::u16string& title,
            int titleOrdinal = -1) {
    while (bytes_.size() % 4) bytes_.push_back(0);
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    for (short v : {x, y, cx, cy}) Word(static_cast<WORD>(v));
    Word(id);
    Word(0xFFFF);
    Word(cls);
    if (titleOrdinal >= 0) {
      Word(0xFFFF);
      Word(static_cast<WORD>(titleOrdinal));
    } else {
      String(title);
    }
    Word(0);  // no creation data
  }
  // The pointer leads into bytes_, so it holds only until the next write and no longer than the
  // writer lives.
  const DLGTEMPLATE* Data() {
    while (bytes_.size() % 4) bytes_.push_back(0);
    return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data());
  }

 private:
  // Low byte first, as the template is read from memory: 0x1234 is stored as 34 12.
  void Word(WORD w) {
    bytes_.push_back(static_cast<BYTE>(w));
    bytes_.push_back(static_cast<BYTE>(w >> 8));
  }
  void Dword(DWORD d) {
    Word(static_cast<WORD>(d));
    Word(static_cast<WORD>(d >> 16));
  }
  // The closing zero word is written for an empty string too, where it is the whole entry.
  void String(const std::u16string& s) {
    for (char16_t c : s) Word(c);
    Word(0);
  }
  std::vector<BYTE> bytes_;
};

// Lives on Run's stack while BoxProc uses it through a pointer, which works because the modal call
// returns only after the dialog has ended. defIndex must be a valid index into buttons.
struct Box {
  UINT type;
  std::vector<Button> buttons;
  int defIndex;
  HWND owner;
};

bool HasCancel(const Box& b) {
  return std::any_of(b.buttons.begin(), b.buttons.end(), [](const Button& x) { return x.id == IDCANCEL; });
}

INT_PTR BoxProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  auto* box = reinterpret_cast<Box*>(GetWindowLongW(h, GWL_USERDATA));
  switch (m) {
    case WM_INITDIALOG:
      box = reinterpret_cast<Box*>(lp);
      SetWindowLongW(h, GWL_USERDATA, lp);
      if (HWND def = GetDlgItem(h, box->buttons[static_cast<size_t>(box->defIndex)].id)) SetFocus(def);
      // FALSE keeps the focus just set; TRUE would let the dialog manager move it to the first tab
      // stop.
      return FALSE;
    case WM_COMMAND: {
      // Until WM_INITDIALOG has stored the box there are no buttons to compare the command with.
      if (!box) return FALSE;
      const int id = LOWORD(wp);
      // Help leaves the box open. It must be caught before the loop below, which would end the
      // dialog, as Help is among the buttons too.
      if (id == IDHELP) {
        HELPINFO hi{sizeof(HELPINFO), HELPINFO_WINDOW, 0, h, 0, {}};
        if (box->owner) SendMessageW(box->owner, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
        return TRUE;
      }
      // A Yes/No or Abort/Retry/Ignore box swallows the command and stays open.
      if (id == IDCANCEL && !HasCancel(*box)) {
        // Escape and the close button answer OK in a box that has only OK.
        if ((box->type & MB_TYPEMASK) == MB_OK) EndDialog(h, IDOK);
        return TRUE;
      }
      for (const Button& b : box->buttons)
        if (b.id == id) EndDialog(h, id);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Starts with one line, so empty text still gives one; "a\r\nb\n" gives "a", "b" and an empty last
// line.
std::vector<std::u16string> Lines(const std::u16string& text) {
  std::vector<std::u16string> out(1);
  for (char16_t c : text) {
    if (c == u'\n') out.emplace_back();
    else if (c != u'\r') out.back().push_back(c);
  }
  return out;
}

int Run(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) {
  Record(caption, text, type);
  // The default button's number sits in bits 8 and up: MB_YESNO | MB_DEFBUTTON2 gives 0x100 >> 8 =
  // 1, the No button.
  Box box{type, ButtonsOf(type), static_cast<int>((type & MB_DEFMASK) >> 8), nullptr};
  if (type & MB_HELP) box.buttons.push_back({IDHELP, u"Help"});
  // Help already counts here. A plain OK box with MB_DEFBUTTON3 asks for index 2 of one button and
  // falls back to 0.
  if (box.defIndex >= static_cast<int>(box.buttons.size())) box.defIndex = 0;
  bool haveUser;
  {
    Guard g = Lock();
    haveUser = S().user.pfnIdle != nullptr;
    if (owner) box.owner = TopLevelLocked(owner);
  }
  if (!haveUser) return box.buttons[static_cast<size_t>(box.defIndex)].id;

  // Layout in dialog units of the box's font.
  const std::u16string face = u"MS Shell Dlg";
  HFONT font = FontFor(face, 11, 400, false);
  FontMetrics fm;
  Metrics(font, &fm);
  // At least 1, because the widths below are divided by it.
  const int bx = std::max(1, fm.aveWidth);
  const bool icon = (type & MB_ICONMASK) != 0;
  const int textX = icon ? 36 : 8, maxTextW = 240;
  int textW = 0, lineCount = 0;
  for (const std::u16string& line : Lines(text)) {
    // Four horizontal units make one average character width; the division rounds up so that text
    // is not cut. With bx 6, 100 pixels give (400 + 5) / 6 = 67 units.
    const int w = (TextWidth(font, line) * 4 + bx - 1) / bx;
    textW = std::max(textW, std::min(w, maxTextW));
    // Counts the rows a line wraps into: 500 units need (500 + 239) / 240 = 3. An empty line would
    // come to 0, so it is raised to 1.
    lineCount += std::max(1, (w + maxTextW - 1) / maxTextW);
  }
  const int textH = lineCount * 8;
  const int n = static_cast<int>(box.buttons.size());
  const int bw = 50, bh = 14, gap = 4, buttonsW = n * bw + (n - 1) * gap;
  // Three buttons take 3 * 50 + 2 * 4 = 158 units, so with margins the box is at least 174 wide.
  const int width = std::max({textX + textW + 8, buttonsW + 16, 120});
  const int bodyH = std::max(textH, icon ? 20 : 0);
  const int height = 8 + bodyH + 10 + bh + 7;
  // The close button appears only where BoxProc gives an answer to IDCANCEL.
  const bool closes = HasCancel(box) || (type & MB_TYPEMASK) == MB_OK;

  TemplateWriter t;
  t.Header(WS_POPUP | WS_CAPTION | (closes ? WS_SYSMENU : 0) | DS_MODALFRAME | DS_CENTER | DS_SETFONT,
           static_cast<WORD>(n + (icon ? 2 : 1)), static_cast<short>(width), static_cast<short>(height), caption, 8,
           face);
  if (icon) {
    // The system icons' ids: hand, question, exclamation, asterisk.
    static const int kIcons[] = {32513, 32514, 32515, 32516};
    // MB_ICONHAND (0x10) becomes 0 and MB_ICONASTERISK (0x40) becomes 3. The clamp keeps higher
    // icon values inside the table.
    int which = static_cast<int>(((type & MB_ICONMASK) >> 4) - 1);
    t.Item(SS_ICON, 8, 8, 20, 20, 20, 0x82, u"", kIcons[std::clamp(which, 0, 3)]);
  }
  // Text shorter than the icon is centred beside it: one line of 8 in a body of 20 starts at 8 + 6
  // = 14. SS_NOPREFIX shows an ampersand in the text as it is.
  t.Item(SS_LEFT | SS_NOPREFIX, static_cast<short>(textX), static_cast<short>(8 + (bodyH - textH) / 2),
         static_cast<short>(textW + 1), static_cast<short>(textH), KLUI_MSGBOX_TEXT_ID, 0x82, text);
  int x = (width - buttonsW) / 2;
  for (int i = 0; i < n; ++i) {
    // Only the first button opens a group, so the arrow keys move among all the buttons.
    DWORD style = (i == box.defIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP | (i == 0 ? WS_GROUP : 0);
    t.Item(style, static_cast<short>(x), static_cast<short>(height - 7 - bh), bw, bh,
           static_cast<WORD>(box.buttons[static_cast<size_t>(i)].id), 0x80, box.buttons[static_cast<size_t>(i)].label);
    x += bw + gap;
  }
  INT_PTR r = DialogBoxIndirectParamW(nullptr, t.Data(), box.owner, BoxProc, reinterpret_cast<LPARAM>(&box));
  // A dialog that could not be made gives -1, which callers of a message box expect as 0.
  return r == -1 ? 0 : static_cast<int>(r);
}

}  // namespace
}  // namespace kl::ui

using namespace kl::ui;

KLAPI int MessageBoxA(HWND h, LPCSTR text, LPCSTR caption, UINT type) noexcept try {
  return Run(h, text ? kl::AnsiToWide(text) : u"", caption ? kl::AnsiToWide(caption) : u"Error", type);
} KL_CATCH(0)

KLAPI int MessageBoxW(HWND h, LPCWSTR text, LPCWSTR caption, UINT type) noexcept try {
  return Run(h, TextOf(text), caption ? TextOf(caption) : u"Error", type);
} KL_CATCH(0)

KLAPI BOOL KLTestLastMessageBox(DWORD* count, char* caption, DWORD cchCaption, char* text, DWORD cchText,
                                UINT* type) noexcept try {
  // Each output may be null and is then skipped. The lock is held throughout, so count, strings
  // and type belong to the same box.
  LastBox& b = Boxes();
  std::lock_guard<std::mutex> g(b.lock);
  if (count) *count = b.count;
  CopyOutUtf8(b.caption, caption, cchCaption);
  CopyOutUtf8(b.text, text, cchText);
  if (type) *type = b.type;
  return b.count != 0;
} KL_CATCH(FALSE)

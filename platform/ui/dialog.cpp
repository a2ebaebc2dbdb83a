// Dialogs: made from the resource module's RT_DIALOG templates or from memory, the
// dialog font and its base units, the controls, WM_INITDIALOG and its focus; the
// modal loop; the default dialog procedure; and the control helpers.
#include <algorithm>
#include <climits>

#include "dialog_internal.h"
#include "klwin/wingdi.h"
#include "klcore/codepage.h"
#include "klwin/resource.h"

namespace kl::ui {
namespace {

// For these messages the dialog procedure's return value is itself the result. For all others it
// only says handled or not, and DefDlgProcW takes the result from DWL_MSGRESULT.
bool SpecialResult(UINT m) {
  return (m >= WM_CTLCOLORMSGBOX && m <= WM_CTLCOLORSTATIC) || m == WM_COMPAREITEM || m == WM_VKEYTOITEM ||
         m == WM_CHARTOITEM || m == WM_QUERYDRAGICON || m == WM_INITDIALOG;
}

// Reads one of the window's extra bytes slots, so it needs the DLGWINDOWEXTRA bytes that
// CreateFromTemplate makes sure of.
DLGPROC DlgProcOf(HWND h) { return reinterpret_cast<DLGPROC>(GetWindowLongW(h, DWL_DLGPROC)); }

// An integer id in place of a name is not a pointer to text and must not be read; it gives an
// empty string, which NameArg then ignores.
std::u16string WideName(LPCSTR name) {
  return IS_INTRESOURCE(name) ? std::u16string() : AnsiToWide(name);
}

// The result may point into w, so w has to outlive the call that uses it.
LPCWSTR NameArg(LPCSTR name, const std::u16string& w) {
  return IS_INTRESOURCE(name) ? reinterpret_cast<LPCWSTR>(name) : w.c_str();
}

// The owner is replaced by its top-level window, so a control passed as owner still gets its whole
// window disabled. The lock is let go before the dialog is made, because making it sends messages.
// -1 means that no dialog could be made.
INT_PTR Modal(HINSTANCE inst, const DlgTemplate& t, HWND owner, DLGPROC proc, LPARAM param) {
  HWND top = nullptr;
  if (owner) {
    Guard g = Lock();
    top = TopLevelLocked(owner);
  }
  HWND dlg = CreateFromTemplate(inst, t, top, proc, param, true);
  if (!dlg) return -1;
  return RunModalOwned(dlg, top);
}

// Parses a decimal number: blanks, a sign (when allowed), digits, blanks.
bool ParseInt(const std::u16string& s, bool allowSign, long long* out) {
  size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
  bool neg = false;
  // Only a minus counts as a sign: "+3" stops at the plus with no digits and is refused.
  if (allowSign && i < s.size() && s[i] == u'-') {
    neg = true;
    ++i;
  }
  long long v = 0;
  size_t digits = 0;
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
    v = v * 10 + (s[i] - u'0');
    // Checked after each digit, so v cannot overflow however long the text is. The limit is on the
    // magnitude, so with a sign -4294967295 still passes here and GetDlgItemInt narrows the range.
    if (v > 0xFFFFFFFFll) return false;
    ++i;
    ++digits;
  }
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
  // Anything left over refuses the whole text: "12a" stops at index 2 of 3. On failure *out is
  // left unwritten.
  if (!digits || i != s.size()) return false;
  *out = neg ? -v : v;
  return true;
}

std::u16string WindowText(HWND h) {
  int n = GetWindowTextLengthW(h);
  // One more than the length for the terminator; the string is then cut to what was really copied,
  // as the text can change between the two calls.
  std::u16string s(static_cast<size_t>(std::max(0, n)) + 1, u'\0');
  int got = GetWindowTextW(h, s.data(), n + 1);
  s.resize(static_cast<size_t>(std::max(0, got)));
  return s;
}

}  // namespace

// The template of a resource: its bytes and size, or false with the error set.
bool LoadTemplate(HINSTANCE inst, LPCWSTR name, DlgTemplate* t) {
  HRSRC r = FindResourceW(inst, name, MAKEINTRESOURCEW(5));
  if (!r) return false;
  HGLOBAL g = LoadResource(inst, r);
  const void* p = g ? LockResource(g) : nullptr;
  DWORD size = SizeofResource(inst, r);
  if (!p) return false;
  if (!ParseDialogTemplate(static_cast<const BYTE*>(p), size, t)) return Fail<bool>(ERROR_INVALID_DATA, false);
  return true;
}

// A template in memory has no size of its own: it is read as far as its fields reach.
bool MemoryTemplate(LPCDLGTEMPLATEW p, DlgTemplate* t) {
  if (!p) return Fail<bool>(ERROR_INVALID_PARAMETER, false);
  if (!ParseDialogTemplate(reinterpret_cast<const BYTE*>(p), 0x7FFFFFFF, t)) return Fail<bool>(ERROR_INVALID_DATA, false);
  return true;
}

// a * b / c rounded to nearest, with halves away from zero for a positive c: 5 * 6 / 4 is 7.5 and
// gives 8, -5 * 6 / 4 gives -8. The product is taken in 64 bits so it cannot overflow, the result
// is clamped to int, and a zero divisor gives 0.
int MulDivRound(int a, int b, int c) {
  if (c == 0) return 0;
  long long p = static_cast<long long>(a) * b;
  long long q = p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c);
  return static_cast<int>(std::clamp<long long>(q, INT_MIN, INT_MAX));
}

// Null for a dead handle as well as for a window that is no dialog. The shared pointer keeps the
// data alive after the window is destroyed, which RunModal and DefDlgProcW rely on.
std::shared_ptr<DialogData> DialogDataOf(HWND h) {
  Guard g = Lock();
  Window* w = FindLocked(h);
  return w ? w->dialog : nullptr;
}

bool IsDialogLocked(const Window& w) { return w.dialog != nullptr; }

// Any handle without dialog data, null included, gets the units of the system font.
SIZE DialogBaseUnits(HWND h) {
  if (auto d = DialogDataOf(h)) return d->base;
  FontMetrics m;
  Metrics(SystemFont(), &m);
  return SIZE{m.aveWidth, m.height};
}

// Finds the nearest dialog above ctl; ctl itself is not tested, so a top-level dialog gives null.
// The walk ends at the first window that is not a child, after that window has been tested.
HWND DialogOf(HWND ctl) {
  Guard g = Lock();
  Window* w = FindLocked(ctl);
  while (w && (w->style & WS_CHILD)) {
    w = FindLocked(w->parent);
    if (w && w->dialog) return w->h;
  }
  return nullptr;
}

HWND ParentOf(HWND h) {
  Guard g = Lock();
  Window* w = FindLocked(h);
  if (!w) return nullptr;
  return (w->style & WS_CHILD) ? w->parent : w->owner;
}

// ParentOf has released the lock by the time of the Send, so the parent's procedure runs without
// it. A control that is not a child window notifies its owner instead.
void NotifyParent(HWND ctl, WORD code) {
  HWND parent = ParentOf(ctl);
  if (parent) Send(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(ctl), code), reinterpret_cast<LPARAM>(ctl));
}

INT_PTR RunModalOwned(HWND dlg, HWND top, const std::function<bool(MSG*)>& pre, const std::function<void()>& ended) {
  // Only an owner that was enabled is disabled, and only then enabled again; a window already
  // disabled by someone else stays so.
  const bool disable = top && IsWindowEnabled(top);
  if (disable) EnableWindow(top, FALSE);
  INT_PTR r = RunModal(dlg, top, pre);
  if (ended) ended();
  // The owner is enabled and activated while the dialog still exists. If the dialog were destroyed
  // first, the owner would still be disabled and activation could go to another window.
  if (disable) EnableWindow(top, TRUE);
  if (top && GetActiveWindow() == dlg) SetActiveInternal(top, false);
  // The dialog may already have been destroyed by its own procedure while the loop ran.
  if (IsWindow(dlg)) DestroyWindow(dlg);
  return r;
}

// The caller holds the lock. The first result stays: a dialog that has ended is left alone,
// whereas EndDialog overwrites the result. No message is posted here.
void EndModalLocked(HWND dlg, INT_PTR result) {
  Window* w = FindLocked(dlg);
  if (!w || !w->dialog || w->dialog->ended) return;
  w->dialog->ended = true;
  w->dialog->result = result;
}

DlgTemplate OwnTemplate(DWORD style, short cx, short cy, const std::u16string& title) {
  DlgTemplate t;
  t.style = style | DS_SETFONT;
  t.cx = cx;
  t.cy = cy;
  t.title = title;
  t.hasFont = true;
  t.pointSize = 8;
  t.weight = 400;
  t.face = u"MS Shell Dlg";
  return t;
}

// Items are created in the order they are added, and the first default push button among them
// gives the dialog its default id.
void AddItem(DlgTemplate* t, const char16_t* cls, const char16_t* text, DWORD id, DWORD style, short x, short y,
             short cx, short cy) {
  DlgItem it;
  it.cls.name = cls;
  it.title.name = text;
  it.id = id;
  it.style = WS_CHILD | WS_VISIBLE | style;
  it.x = x;
  it.y = y;
  it.cx = cx;
  it.cy = cy;
  t->items.push_back(it);
}

SIZE TemplateBaseUnits(const DlgTemplate& t, HFONT* font) {
  HFONT f = SystemFont();
  if (t.hasFont) {
    // A point size of 0x7FFF is not taken as a size; 8 points are used in its place.
    const int points = t.pointSize == 0x7FFF ? 8 : t.pointSize;
    // Points become pixels at 96 dpi: 8 points are 8 * 96 / 72 = 10.67, so 11 pixels. Weight and
    // italic count only in an extended template; otherwise the font is upright with weight 400.
    f = FontFor(t.face, MulDivRound(points, 96, 72), t.ex && t.weight ? t.weight : 400, t.ex && t.italic);
  }
  FontMetrics m;
  Metrics(f, &m);
  if (font) *font = f;
  // At least 1 each way, or every position and size in the template would shrink to 0.
  return SIZE{std::max(1, m.aveWidth), std::max(1, m.height)};
}

// Makes the window hidden, attaches the dialog data, then sends WM_SETFONT, creates the controls,
// sends WM_INITDIALOG and sets the focus. The messages sent on the way run the dialog's own code,
// which may destroy it, hence the repeated IsWindow checks. A modal dialog is returned still
// hidden: RunModal shows it once the owner is disabled.
HWND CreateFromTemplate(HINSTANCE inst, const DlgTemplate& t, HWND owner, DLGPROC proc, LPARAM param, bool modal) {
  auto data = std::make_shared<DialogData>();
  data->modal = modal;
  data->base = TemplateBaseUnits(t, &data->font);
  const int bx = data->base.cx, by = data->base.cy;

  DWORD style = t.style, ex = t.exStyle;
  if (style & DS_MODALFRAME) ex |= WS_EX_DLGMODALFRAME;
  if (style & DS_CONTEXTHELP) ex |= WS_EX_CONTEXTHELP;
  // A dialog used as a page inside another loses its title bar and is marked so that tabbing
  // passes into its controls.
  if (style & DS_CONTROL) {
    style &= ~(WS_CAPTION | WS_SYSMENU);
    ex |= WS_EX_CONTROLPARENT;
  }
  // The template gives the client area, in quarters of the base width and eighths of the base
  // height. With a base of 6 by 13, 240 by 180 units are 360 by 293 pixels. AdjustWindowRectEx
  // then adds the frame, which moves r.left and r.top to zero or below.
  RECT r{0, 0, MulDivRound(t.cx, bx, 4), MulDivRound(t.cy, by, 8)};
  AdjustWindowRectEx(&r, style, FALSE, ex);
  int x = MulDivRound(t.x, bx, 4), y = MulDivRound(t.y, by, 8);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (style & WS_CHILD) {
    // A child's position counts from its parent's client area, so it can't be placed without one.
    if (!owner) return Fail<HWND>(ERROR_TLW_WITH_WSCHILD, nullptr);
  } else {
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    if (style & DS_CENTER) {
      // x and y are the client area's corner, while the window itself goes to x + r.left. With a
      // 1024 wide screen, w = 366 and r.left = -3, x becomes 332 and the window starts at 329, in
      // the middle.
      x = (sw - w) / 2 - r.left;
      y = (sh - h) / 2 - r.top;
    } else if (owner && !(style & DS_ABSALIGN)) {
      // Without DS_ABSALIGN the template's position counts from the owner's client corner.
      POINT o{0, 0};
      ClientToScreen(owner, &o);
      x += o.x;
      y += o.y;
    }
    // A top-level dialog is kept on the screen.
    x = std::clamp(x + static_cast<int>(r.left), 0, std::max(0, sw - w)) - r.left;
    // The outer edge is what gets clamped. The max with 0 keeps the upper bound from falling below
    // the lower one, so a dialog larger than the screen starts at 0.
    y = std::clamp(y + static_cast<int>(r.top), 0, std::max(0, sh - h)) - r.top;
  }
  std::u16string clsName = t.cls.isId ? u"" : t.cls.name;
  // A class id is passed on as an atom and an empty name means the standard dialog class. clsName
  // is a local of its own because cls may point into it.
  LPCWSTR cls = t.cls.isId ? MAKEINTATOM(t.cls.id) : (clsName.empty() ? WC_DIALOG : clsName.c_str());
  // WS_VISIBLE is held back so that the dialog does not appear before its controls and
  // WM_INITDIALOG are done.
  HWND dlg = CreateInternal(ex, cls, t.title.c_str(), style & ~WS_VISIBLE, x + r.left, y + r.top, w, h, owner,
                            nullptr, inst, nullptr, false);
  if (!dlg) return nullptr;
  {
    Guard g = Lock();
    Window* win = FindLocked(dlg);
    if (!win) return Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    // A class of the program's own may have registered fewer extra bytes than the dialog slots
    // need; this has to come before DWL_DLGPROC is written.
    if (win->extra.size() < DLGWINDOWEXTRA) win->extra.resize(DLGWINDOWEXTRA, 0);
    // Until now DefDlgProcW found no data and passed messages to DefWindowProcW, so the dialog
    // procedure does not see those of the window's creation.
    win->dialog = data;
  }
  // Set before WM_SETFONT goes out, so that the dialog procedure gets that message too.
  SetWindowLongW(dlg, DWL_DLGPROC, reinterpret_cast<LONG>(proc));
  if (t.hasFont) Send(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(data->font), FALSE);
  for (const DlgItem& it : t.items) {
    // Ids of system classes are turned into names; an unknown id goes on as an atom and leaves
    // itemCls empty.
    const char16_t* sys = it.cls.isId ? ClassOfOrdinal(it.cls.id) : nullptr;
    std::u16string itemCls = it.cls.isId ? (sys ? sys : u"") : it.cls.name;
    LPCWSTR clsArg = it.cls.isId && !sys ? MAKEINTATOM(it.cls.id) : itemCls.c_str();
    // A title that is a resource id travels as two characters, U+FFFF and the id: id 101 becomes
    // {0xFFFF, 101}.
    std::u16string title = it.title.isId ? std::u16string{u'\xFFFF', static_cast<char16_t>(it.title.id)} : it.title.name;
    // Controls of a dialog do not tell it of their creation (WM_PARENTNOTIFY).
    HWND c = CreateInternal(it.exStyle | WS_EX_NOPARENTNOTIFY, clsArg, title.c_str(), it.style | WS_CHILD,
                            MulDivRound(it.x, bx, 4),
                            MulDivRound(it.y, by, 8), MulDivRound(it.cx, bx, 4), MulDivRound(it.cy, by, 8), dlg,
                            reinterpret_cast<HMENU>(static_cast<UINT_PTR>(it.id)), inst,
                            it.data.empty() ? nullptr : const_cast<BYTE*>(it.data.data()), false);
    if (!IsWindow(dlg)) return Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    if (!c) {
      if (t.style & DS_NOFAILCREATE) continue;
      // The error is saved first, since DestroyWindow may change it.
      DWORD err = GetLastError();
      DestroyWindow(dlg);
      return Fail<HWND>(err ? err : ERROR_CANNOT_FIND_WND_CLASS, nullptr);
    }
    if (t.hasFont) Send(c, WM_SETFONT, reinterpret_cast<WPARAM>(data->font), FALSE);
    // The button type is a number in the low bits, not a flag: BS_AUTOCHECKBOX is 3 and contains
    // the bit of BS_DEFPUSHBUTTON, 1, so the whole masked value is compared. The first match stays
    // the default.
    if (!data->defId && CompareNoCase(itemCls, u"Button") == 0 && (it.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
      data->defId = static_cast<WORD>(it.id);
  }
  HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
  // A nonzero answer asks for the focus to be set here; zero means the dialog procedure has seen
  // to it itself.
  LRESULT init = Send(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  if (!IsWindow(dlg)) return Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
  if (init) {
    // The dialog may have destroyed, disabled or hidden that control meanwhile.
    if (!IsWindow(first) || !IsWindowEnabled(first) || !IsWindowVisible(first))
      first = GetNextDlgTabItem(dlg, nullptr, FALSE);
    if (first) DialogSetFocus(dlg, first);
  }
  // A modeless dialog is shown only if its template says so, and not if EndDialog was already
  // called during WM_INITDIALOG.
  if ((t.style & WS_VISIBLE) && !modal && !data->ended) ShowWindow(dlg, SW_SHOWNORMAL);
  return dlg;
}

// Runs until the dialog has ended or its window is gone, and returns -1 if it vanished without a
// result. A dialog ended during WM_INITDIALOG is neither shown nor looped, and its result is
// returned at once.
INT_PTR RunModal(HWND dlg, HWND, const std::function<bool(MSG*)>& pre) {
  auto data = DialogDataOf(dlg);
  if (!data) return -1;
  {
    Guard g = Lock();
    MyQueueLocked()->modal.push_back(dlg);
  }
  // Takes the dialog off the thread's modal list on every way out, exceptions included. It is
  // removed by value, so it need not be the last entry.
  struct Pop {
    HWND dlg;
    ~Pop() {
      Guard g = Lock();
      auto& v = MyQueueLocked()->modal;
      v.erase(std::remove(v.begin(), v.end(), dlg), v.end());
    }
  } pop{dlg};
  if (!data->ended && !IsWindowVisible(dlg)) ShowWindow(dlg, SW_SHOWNORMAL);
  while (!data->ended && IsWindow(dlg)) {
    MSG m;
    if (TakeMessage(&m, nullptr, 0, 0, PM_REMOVE, true) == 0) {
      // WM_QUIT ends the dialog and stays for the loop outside.
      PostQuitMessage(static_cast<int>(m.wParam));
      // A result the dialog has already set is kept; only one without a result ends as Cancel.
      if (!data->ended) {
        data->ended = true;
        data->result = IDCANCEL;
      }
      break;
    }
    // The hook sees each message first, and true means it has dealt with it. Next come the dialog
    // keys, and only what IsDialogMessageW leaves is translated and dispatched.
    if (pre && pre(&m)) continue;
    if (!IsDialogMessageW(dlg, &m)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  return data->ended ? data->result : -1;
}

}  // namespace kl::ui

using namespace kl::ui;

KLAPI HWND CreateDialogParamW(HINSTANCE inst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) noexcept try {
  DlgTemplate t;
  if (!LoadTemplate(inst, name, &t)) return nullptr;
  return CreateFromTemplate(inst, t, parent, proc, param, false);
} KL_CATCH(nullptr)

KLAPI HWND CreateDialogParamA(HINSTANCE inst, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) noexcept try {
  std::u16string w = WideName(name);
  // w is a local so that the wide name lives until the call returns.
  return CreateDialogParamW(inst, NameArg(name, w), parent, proc, param);
} KL_CATCH(nullptr)

KLAPI HWND CreateDialogIndirectParamW(HINSTANCE inst, LPCDLGTEMPLATEW p, HWND parent, DLGPROC proc,
                                      LPARAM param) noexcept try {
  DlgTemplate t;
  if (!MemoryTemplate(p, &t)) return nullptr;
  return CreateFromTemplate(inst, t, parent, proc, param, false);
} KL_CATCH(nullptr)

KLAPI INT_PTR DialogBoxParamW(HINSTANCE inst, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) noexcept try {
  DlgTemplate t;
  if (!LoadTemplate(inst, name, &t)) return -1;
  return Modal(inst, t, owner, proc, param);
} KL_CATCH(-1)

KLAPI INT_PTR DialogBoxParamA(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) noexcept try {
  std::u16string w = WideName(name);
  return DialogBoxParamW(inst, NameArg(name, w), owner, proc, param);
} KL_CATCH(-1)

KLAPI INT_PTR DialogBoxIndirectParamW(HINSTANCE inst, LPCDLGTEMPLATEW p, HWND owner, DLGPROC proc,
                                      LPARAM param) noexcept try {
  DlgTemplate t;
  if (!MemoryTemplate(p, &t)) return -1;
  return Modal(inst, t, owner, proc, param);
} KL_CATCH(-1)

KLAPI BOOL EndDialog(HWND h, INT_PTR result) noexcept try {
  Guard g = Lock();
  Window* w = FindLocked(h);
  if (!w || !w->dialog) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  // Only marks the dialog as ended; RunModalOwned destroys the window after the loop. A second
  // call replaces the result.
  w->dialog->ended = true;
  w->dialog->result = result;
  // The modal loop looks at the flag after its next message.
  PostLocked(h, WM_NULL, 0, 0);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI LRESULT DefDlgProcW(HWND h, UINT m, WPARAM wp, LPARAM lp) noexcept try {
  // Holding the data here keeps it valid even if the dialog procedure destroys the window.
  auto data = DialogDataOf(h);
  if (DLGPROC proc = data ? DlgProcOf(h) : nullptr) {
    // Cleared first, so that a procedure which handles the message without setting a result does
    // not return an earlier message's one.
    SetWindowLongW(h, DWL_MSGRESULT, 0);
    INT_PTR r = proc(h, m, wp, lp);
    // The extra bytes went with the window, so DWL_MSGRESULT can't be read any more.
    if (!IsWindow(h)) return r;
    if (r) return SpecialResult(m) ? r : GetWindowLongW(h, DWL_MSGRESULT);
  }
  // A window of the dialog class without dialog data behaves like a plain window.
  if (!data) return DefWindowProcW(h, m, wp, lp);
  switch (m) {
    case WM_INITDIALOG:
      return 0;
    case WM_CLOSE: {
      // Closing acts as a click on Cancel: a disabled Cancel button blocks it, and without such a
      // button the command still goes out with a null handle. The window is not destroyed here.
      HWND cancel = GetDlgItem(h, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) return 0;
      PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_SETFONT:
      // Only the font changes; the base units stay those of the template, so MapDialogRect keeps
      // matching the layout.
      data->font = reinterpret_cast<HFONT>(wp);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(data->font);
    case DM_GETDEFID:
      return data->defId ? MAKELONG(data->defId, DC_HASDEFID) : 0;
    case DM_SETDEFID:
      data->defId = static_cast<WORD>(wp);
      DialogFocusMoved(GetFocus());
      return TRUE;
    case DM_REPOSITION:
      return 0;
    case WM_NEXTDLGCTL: {
      HWND to;
      // With a nonzero low word in lp, wp is the control's handle; otherwise wp is a direction,
      // nonzero for the previous control.
      if (LOWORD(lp)) to = reinterpret_cast<HWND>(wp);
      else to = GetNextDlgTabItem(h, GetFocus(), wp != 0);
      if (to) DialogSetFocus(h, to);
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wp) == WA_INACTIVE) {
        // The focused control is remembered when the dialog is deactivated, to get the focus back
        // later. It may be destroyed or moved elsewhere by then, so it is checked again and the
        // first tab stop takes its place.
        HWND f = GetFocus();
        if (f && IsChild(h, f)) data->focusSave = f;
      } else {
        HWND f = data->focusSave && IsWindow(data->focusSave) && IsChild(h, data->focusSave)
                     ? data->focusSave
                     : GetNextDlgTabItem(h, nullptr, FALSE);
        if (f) DialogSetFocus(h, f);
        else SetFocusInternal(h);
      }
      return 0;
    case WM_SETFOCUS: {
      HWND f = data->focusSave && IsWindow(data->focusSave) && IsChild(h, data->focusSave)
                   ? data->focusSave
                   : GetNextDlgTabItem(h, nullptr, FALSE);
      if (f) DialogSetFocus(h, f);
      return 0;
    }
    case WM_ERASEBKGND: {
      // The dialog's background brush, as the dialog procedure gives it.
      HDC dc = reinterpret_cast<HDC>(wp);
      // Sent to the dialog itself, so its procedure is asked first. WM_CTLCOLORDLG is among the
      // SpecialResult messages, so the brush comes back as the plain return value.
      HBRUSH b = reinterpret_cast<HBRUSH>(SendMessageW(h, WM_CTLCOLORDLG, wp, reinterpret_cast<LPARAM>(h)));
      RECT c;
      GetClientRect(h, &c);
      FillRect(dc, &c, b ? b : GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
} KL_CATCH(0)

KLAPI LRESULT DefDlgProcA(HWND h, UINT m, WPARAM wp, LPARAM lp) noexcept try {
  return CallProc(DefDlgProcW, false, h, m, wp, lp, true);
} KL_CATCH(0)

KLAPI HWND GetDlgItem(HWND dlg, int id) noexcept try {
  Guard g = Lock();
  Window* d = FindLocked(dlg);
  if (!d) return kl::Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
  // Direct children only, and the first one wins if ids repeat. The id is compared as an int, so
  // negative ids such as -1 are found too.
  for (HWND c : d->children)
    if (Window* w = FindLocked(c); w && static_cast<int>(w->id) == id) return c;
  return kl::Fail<HWND>(ERROR_CONTROL_ID_NOT_FOUND, nullptr);
} KL_CATCH(nullptr)

KLAPI LRESULT SendDlgItemMessageW(HWND dlg, int id, UINT m, WPARAM wp, LPARAM lp) noexcept try {
  HWND c = GetDlgItem(dlg, id);
  return c ? Send(c, m, wp, lp) : 0;
} KL_CATCH(0)

KLAPI LRESULT SendDlgItemMessageA(HWND dlg, int id, UINT m, WPARAM wp, LPARAM lp) noexcept try {
  HWND c = GetDlgItem(dlg, id);
  return c ? Send(c, m, wp, lp, true) : 0;
} KL_CATCH(0)

KLAPI BOOL SetDlgItemTextW(HWND dlg, int id, LPCWSTR s) noexcept try {
  HWND c = GetDlgItem(dlg, id);
  return c ? SetWindowTextW(c, s) : FALSE;
} KL_CATCH(FALSE)

KLAPI BOOL SetDlgItemTextA(HWND dlg, int id, LPCSTR s) noexcept try {
  HWND c = GetDlgItem(dlg, id);
  return c ? SetWindowTextA(c, s) : FALSE;
} KL_CATCH(FALSE)

KLAPI UINT GetDlgItemTextW(HWND dlg, int id, LPWSTR s, int n) noexcept try {
  // Emptied first, so that the caller has a terminated string even when the control does not
  // exist.
  if (s && n > 0) s[0] = 0;
  HWND c = GetDlgItem(dlg, id);
  return c ? static_cast<UINT>(GetWindowTextW(c, s, n)) : 0;
} KL_CATCH(0)

KLAPI UINT GetDlgItemTextA(HWND dlg, int id, LPSTR s, int n) noexcept try {
  if (s && n > 0) s[0] = 0;
  HWND c = GetDlgItem(dlg, id);
  return c ? static_cast<UINT>(GetWindowTextA(c, s, n)) : 0;
} KL_CATCH(0)

KLAPI UINT GetDlgItemInt(HWND dlg, int id, BOOL* ok, BOOL isSigned) noexcept try {
  // ok is what tells a real 0 from a failure, as both return 0.
  if (ok) *ok = FALSE;
  HWND c = GetDlgItem(dlg, id);
  if (!c) return 0;
  long long v;
  if (!ParseInt(WindowText(c), isSigned != FALSE, &v)) return 0;
  // "2147483648" is refused as signed but accepted as unsigned, where the limit is 4294967295. A
  // negative value is returned as its 32-bit pattern: -5 as 0xFFFFFFFB.
  if (isSigned ? (v < INT_MIN || v > INT_MAX) : (v < 0 || v > 0xFFFFFFFFll)) return 0;
  if (ok) *ok = TRUE;
  return static_cast<UINT>(v);
} KL_CATCH(0)

KLAPI BOOL SetDlgItemInt(HWND dlg, int id, UINT v, BOOL isSigned) noexcept try {
  // The same bits read two ways: 0xFFFFFFD6 is written as -42 when signed and as 4294967254 when
  // not.
  std::u16string s = isSigned ? Decimal(static_cast<int>(v)) : Decimal(v);
  return SetDlgItemTextW(dlg, id, s.c_str());
} KL_CATCH(FALSE)

KLAPI BOOL CheckDlgButton(HWND dlg, int id, UINT check) noexcept try {
  HWND c = GetDlgItem(dlg, id);
  if (!c) return FALSE;
  Send(c, BM_SETCHECK, check, 0);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL CheckRadioButton(HWND dlg, int first, int last, int check) noexcept try {
  if (first > last) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  for (int id = first; id <= last; ++id) {
    // The lock is taken anew for each id and released before the Send, which runs the button's
    // code. That code may destroy the dialog, so it is looked up again each time. Missing ids are
    // skipped, and a check outside the range clears every button in it.
    Guard g = Lock();
    Window* d = FindLocked(dlg);
    if (!d) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    HWND c = nullptr;
    for (HWND k : d->children)
      if (Window* w = FindLocked(k); w && static_cast<int>(w->id) == id) c = k;
    g.unlock();
    if (c) Send(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return TRUE;
} KL_CATCH(FALSE)

KLAPI UINT IsDlgButtonChecked(HWND dlg, int id) noexcept try {
  HWND c = GetDlgItem(dlg, id);
  return c ? static_cast<UINT>(Send(c, BM_GETCHECK, 0, 0)) : 0;
} KL_CATCH(0)

KLAPI BOOL MapDialogRect(HWND dlg, LPRECT r) noexcept try {
  if (!r) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  auto d = DialogDataOf(dlg);
  if (!d) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  // Each edge is converted and rounded by itself, so a width can differ by a pixel from one
  // converted alone: with a base width of 6, edges 1 and 2 become 2 and 3, one pixel apart, while
  // a width of 1 gives 2. CreateFromTemplate converts positions and sizes separately.
  r->left = MulDivRound(r->left, d->base.cx, 4);
  r->right = MulDivRound(r->right, d->base.cx, 4);
  r->top = MulDivRound(r->top, d->base.cy, 8);
  r->bottom = MulDivRound(r->bottom, d->base.cy, 8);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI LONG GetDialogBaseUnits(void) noexcept try {
  SIZE b = DialogBaseUnits(nullptr);
  return MAKELONG(b.cx, b.cy);
} KL_CATCH(0)

KLAPI BOOL KLTestParseDialogTemplate(const void* p, DWORD size) noexcept try {
  DlgTemplate t;
  // Here the real size bounds the reading, unlike with MemoryTemplate. Success also takes more
  // than parsing: the dialog and its controls must be creatable.
  if (!ParseDialogTemplate(static_cast<const BYTE*>(p), size, &t)) return kl::Fail<BOOL>(ERROR_INVALID_DATA, FALSE);
  t.style &= ~WS_CHILD;  // no parent to put it in
  HWND dlg = CreateFromTemplate(nullptr, t, nullptr,
                                [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0, false);
  if (!dlg) return FALSE;
  DestroyWindow(dlg);
  return TRUE;
} KL_CATCH(FALSE)

// Property sheets: a dialog of our own with a tab control over the page area and
// OK, Cancel, Apply and Help below it. The sheet is sized for its largest page
// (each page's template is read when the sheet opens); a page's window is made the
// first time it is shown, as a child dialog over the tab control's display area.
// The order of the notifications is described in klwin/prsht.h.
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "controls_internal.h"
#include "dialog_internal.h"
#include "klwin/commctrl.h"
#include "klwin/prsht.h"
#include "klwin/resource.h"

// A page made by CreatePropertySheetPageW: the caller's record, dwSize bytes.
struct KLPropSheetPage {
  std::vector<BYTE> record;
  PROPSHEETPAGEW* psp() { return reinterpret_cast<PROPSHEETPAGEW*>(record.data()); }
};

namespace kl::ui {
namespace {

// The largest page record a sheet copies (the record and the caller's data after it).
constexpr DWORD kMaxRecord = 0x10000;
constexpr int kButtonCx = 50, kButtonCy = 14, kGap = 4, kMargin = 7;  // dialog units

std::mutex& PagesMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::set<KLPropSheetPage*>& LivePages() {
  static auto* s = new std::set<KLPropSheetPage*>;
  return *s;
}

HPROPSHEETPAGE NewPage(LPCPROPSHEETPAGEW psp) {
  if (!psp || psp->dwSize < PROPSHEETPAGEW_V1_SIZE || psp->dwSize > kMaxRecord)
    return Fail<HPROPSHEETPAGE>(ERROR_INVALID_PARAMETER, nullptr);
  if (!psp->pszTemplate) return Fail<HPROPSHEETPAGE>(ERROR_INVALID_PARAMETER, nullptr);
  auto page = std::make_unique<KLPropSheetPage>();
  const auto* bytes = reinterpret_cast<const BYTE*>(psp);
  page->record.assign(bytes, bytes + psp->dwSize);
  std::lock_guard<std::mutex> g(PagesMutex());
  LivePages().insert(page.get());
  return page.release();
}

bool TakePage(HPROPSHEETPAGE h) {
  std::lock_guard<std::mutex> g(PagesMutex());
  return LivePages().erase(h) != 0;
}

bool IsPage(HPROPSHEETPAGE h) {
  std::lock_guard<std::mutex> g(PagesMutex());
  return LivePages().count(h) != 0;
}

void FreePage(HPROPSHEETPAGE h) {
  if (TakePage(h)) delete h;
}

// A string argument that may be a resource id of a module.
std::u16string StringArg(HINSTANCE inst, LPCWSTR s) {
  if (!s) return u"";
  if (!IS_INTRESOURCE(s)) return TextOf(s);
  WCHAR buf[256];
  int n = inst ? LoadStringW(inst, static_cast<UINT>(reinterpret_cast<UINT_PTR>(s)), buf, 256) : 0;
  return std::u16string(buf, static_cast<size_t>(std::max(0, n)));
}

struct SheetPage {
  HPROPSHEETPAGE def = nullptr;
  DlgTemplate tmpl;
  SIZE size{};  // the page's pixels
  std::u16string title;
  HWND hwnd = nullptr;
  bool changed = false;
};

struct Sheet {
  DWORD flags = 0;
  HWND owner = nullptr;
  std::u16string caption;
  std::vector<SheetPage> pages;
  int start = 0;
  HWND h = nullptr, tab = nullptr;
  RECT area{};  // the page area in the sheet's client coordinates
  int cur = -1;
  bool ended = false;  // ended through its buttons (or PSM_PRESSBUTTON)
  bool saved = false;  // some apply went through
  INT_PTR restart = 0;
  bool* taken = nullptr;  // set once the window holds the sheet
  ~Sheet() {
    for (SheetPage& p : pages) FreePage(p.def);
  }
};

Sheet* SheetOf(HWND h) { return reinterpret_cast<Sheet*>(GetWindowLongW(h, DWL_USER)); }

BOOL Answer(HWND h, LRESULT v) {
  SetWindowLongW(h, DWL_MSGRESULT, static_cast<LONG>(v));
  return TRUE;
}

LRESULT Notify(Sheet& s, int i, UINT code, LPARAM lp = 0) {
  HWND page = s.pages[i].hwnd;
  if (!page || !IsWindow(page)) return 0;
  PSHNOTIFY nm{{s.h, 0, code}, lp};
  return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
}

bool Made(const Sheet& s, int i) { return s.pages[i].hwnd && IsWindow(s.pages[i].hwnd); }

void UpdateApply(Sheet& s) {
  bool any = false;
  for (const SheetPage& p : s.pages) any = any || p.changed;
  if (HWND b = GetDlgItem(s.h, ID_APPLY_NOW)) EnableWindow(b, any);
}

// Makes page i's window (once): its template as a child dialog of the sheet.
bool MakePage(Sheet& s, int i) {
  SheetPage& p = s.pages[i];
  if (Made(s, i)) return true;
  DlgTemplate t = p.tmpl;
  t.style = (t.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | WS_VISIBLE |
                         WS_DISABLED | DS_CENTER | DS_ABSALIGN)) |
            WS_CHILD | DS_CONTROL | DS_3DLOOK;
  t.x = t.y = 0;
  PROPSHEETPAGEW* psp = p.def->psp();
  HWND page = CreateFromTemplate(psp->hInstance, t, s.h, psp->pfnDlgProc, reinterpret_cast<LPARAM>(psp), false);
  if (!page) return false;
  if (!IsWindow(s.h)) return false;
  p.hwnd = page;
  // Over the tab control, first in the tab order.
  SetWindowPos(page, HWND_TOP, s.area.left, s.area.top, s.area.right - s.area.left, s.area.bottom - s.area.top,
               SWP_NOACTIVATE);
  return true;
}

// Shows page i in place of the current one and tells it; the tab follows.
bool ShowPage(Sheet& s, int i) {
  if (i < 0 || i >= static_cast<int>(s.pages.size())) return false;
  HWND old = s.cur >= 0 && Made(s, s.cur) ? s.pages[s.cur].hwnd : nullptr;
  HWND focus = GetFocus();
  const bool focusInPage = !focus || focus == s.h || (old && (focus == old || IsChild(old, focus)));
  if (!MakePage(s, i)) return false;
  s.cur = i;
  SendMessageW(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(i), 0);
  HWND page = s.pages[i].hwnd;
  if (old && old != page) ShowWindow(old, SW_HIDE);
  ShowWindow(page, SW_SHOW);
  Notify(s, i, PSN_SETACTIVE);
  if (HWND help = GetDlgItem(s.h, IDHELP)) EnableWindow(help, (s.pages[i].def->psp()->dwFlags & PSP_HASHELP) != 0);
  if (focusInPage && IsWindow(page)) {
    if (HWND first = GetNextDlgTabItem(page, nullptr, FALSE)) DialogSetFocus(s.h, first);
    else SetFocus(s.tab);
  }
  return true;
}

// Changes the page the way a person does: the page left may refuse.
bool ChangePage(Sheet& s, int i) {
  if (i < 0 || i >= static_cast<int>(s.pages.size())) return false;
  if (i == s.cur) return true;
  if (s.cur >= 0 && Notify(s, s.cur, PSN_KILLACTIVE)) return false;
  return ShowPage(s, i);
}

void End(Sheet& s, INT_PTR result) {
  s.ended = true;
  if (!(s.flags & PSH_MODELESS)) EndDialog(s.h, result);
}

INT_PTR Result(const Sheet& s) { return s.saved ? (s.restart ? s.restart : 1) : 0; }

// OK (ok) or Apply: the current page checks its changes, then every page made applies.
bool Apply(Sheet& s, bool ok) {
  if (s.cur >= 0 && Notify(s, s.cur, PSN_KILLACTIVE)) return false;
  for (int i = 0; i < static_cast<int>(s.pages.size()); ++i) {
    if (!Made(s, i)) continue;
    const LRESULT r = Notify(s, i, PSN_APPLY, ok ? TRUE : FALSE);
    if (!IsWindow(s.h)) return false;
    if (r == PSNRET_INVALID) {
      ShowPage(s, i);
      return false;
    }
    if (r == PSNRET_INVALID_NOCHANGEPAGE) return false;
  }
  s.saved = true;
  for (SheetPage& p : s.pages) p.changed = false;
  UpdateApply(s);
  return true;
}

void Reset(Sheet& s) {
  for (int i = 0; i < static_cast<int>(s.pages.size()); ++i)
    if (Made(s, i)) Notify(s, i, PSN_RESET);
}

void Cancel(Sheet& s) {
  if (s.cur >= 0 && Notify(s, s.cur, PSN_QUERYCANCEL)) return;
  Reset(s);
  End(s, Result(s));
}

// Ctrl+Tab and Ctrl+PageDown move to the next page, with Shift or PageUp back.
bool PageKey(Sheet& s, const MSG& m) {
  if (m.message != WM_KEYDOWN || GetKeyState(VK_CONTROL) >= 0 || s.pages.empty()) return false;
  int step = 0;
  if (m.wParam == VK_TAB) step = GetKeyState(VK_SHIFT) < 0 ? -1 : 1;
  else if (m.wParam == VK_NEXT) step = 1;
  else if (m.wParam == VK_PRIOR) step = -1;
  if (!step) return false;
  const int n = static_cast<int>(s.pages.size());
  ChangePage(s, ((s.cur + step) % n + n) % n);
  return true;
}

// Places the tab control and the buttons for the largest page and sizes the sheet.
void Layout(Sheet& s) {
  const SIZE b = DialogBaseUnits(s.h);
  const int mx = MulDivRound(kMargin, b.cx, 4), my = MulDivRound(kMargin, b.cy, 8);
  const int bw = MulDivRound(kButtonCx, b.cx, 4), bh = MulDivRound(kButtonCy, b.cy, 8);
  const int gap = MulDivRound(kGap, b.cx, 4);
  SIZE page{0, 0};
  for (const SheetPage& p : s.pages) {
    page.cx = std::max(page.cx, p.size.cx);
    page.cy = std::max(page.cy, p.size.cy);
  }
  RECT tab{0, 0, page.cx, page.cy};
  SendMessageW(s.tab, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&tab));
  OffsetRect(&tab, mx - tab.left, my - tab.top);
  std::vector<HWND> buttons;
  for (int id : {IDOK, IDCANCEL, ID_APPLY_NOW, IDHELP})
    // Its own style, not IsWindowVisible: the sheet itself is not shown yet.
    if (HWND c = GetDlgItem(s.h, id); c && (GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE)) buttons.push_back(c);
  const int row = static_cast<int>(buttons.size()) * (bw + gap) - gap;
  tab.right = std::max<LONG>(tab.right, tab.left + row);
  SetWindowPos(s.tab, HWND_BOTTOM, tab.left, tab.top, tab.right - tab.left, tab.bottom - tab.top, SWP_NOACTIVATE);
  s.area = RECT{0, 0, tab.right - tab.left, tab.bottom - tab.top};
  SendMessageW(s.tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&s.area));
  OffsetRect(&s.area, tab.left, tab.top);
  int x = tab.right - row;
  const int y = tab.bottom + my;
  for (HWND c : buttons) {
    SetWindowPos(c, nullptr, x, y, bw, bh, SWP_NOZORDER | SWP_NOACTIVATE);
    x += bw + gap;
  }
  RECT r{0, 0, tab.right + mx, y + bh + my};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(s.h, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(s.h, GWL_EXSTYLE)));
  const int w = r.right - r.left, h = r.bottom - r.top;
  // Centred on the owner, or on the screen, and kept on it.
  RECT over{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (s.owner) GetWindowRect(s.owner, &over);
  const int sx = std::clamp<int>((over.left + over.right - w) / 2, 0, std::max(0, GetSystemMetrics(SM_CXSCREEN) - w));
  const int sy = std::clamp<int>((over.top + over.bottom - h) / 2, 0, std::max(0, GetSystemMetrics(SM_CYSCREEN) - h));
  SetWindowPos(s.h, nullptr, sx, sy, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Init(Sheet& s) {
  s.tab = GetDlgItem(s.h, IDC_KLSHEET_TAB);
  bool help = (s.flags & PSH_HASHELP) != 0;
  for (size_t i = 0; i < s.pages.size(); ++i) {
    TCITEMW it{};
    it.mask = TCIF_TEXT | TCIF_PARAM;
    it.pszText = s.pages[i].title.data();
    it.lParam = static_cast<LPARAM>(i);
    SendMessageW(s.tab, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&it));
    help = help || (s.pages[i].def->psp()->dwFlags & PSP_HASHELP);
  }
  if (!help) ShowWindow(GetDlgItem(s.h, IDHELP), SW_HIDE);
  if (s.flags & PSH_NOAPPLYNOW) ShowWindow(GetDlgItem(s.h, ID_APPLY_NOW), SW_HIDE);
  Layout(s);
  if (!ShowPage(s, s.start)) {
    // A start page that cannot be made gives way to the first one that can.
    for (int i = 0; i < static_cast<int>(s.pages.size()) && s.cur < 0; ++i)
      if (i != s.start) ShowPage(s, i);
  }
}

INT_PTR SheetProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    auto* s = reinterpret_cast<Sheet*>(lp);
    s->h = h;
    SetWindowLongW(h, DWL_USER, static_cast<LONG>(lp));
    if (s->taken) *s->taken = true;
    Init(*s);
    return FALSE;  // the page has the focus
  }
  Sheet* s = SheetOf(h);
  if (!s) return FALSE;
  switch (m) {
    case WM_COMMAND:
      if (HIWORD(wp) != BN_CLICKED) return FALSE;
      switch (LOWORD(wp)) {
        case IDOK:
          if (IsWindowEnabled(GetDlgItem(h, IDOK)) && Apply(*s, true)) End(*s, Result(*s));
          return TRUE;
        case IDCANCEL:
          if (HWND c = GetDlgItem(h, IDCANCEL); c && !IsWindowEnabled(c)) return TRUE;
          Cancel(*s);
          return TRUE;
        case ID_APPLY_NOW:
          if (IsWindowEnabled(GetDlgItem(h, ID_APPLY_NOW))) Apply(*s, false);
          return TRUE;
        case IDHELP:
          if (s->cur >= 0) Notify(*s, s->cur, PSN_HELP);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<const NMHDR*>(lp);
      if (!nm || nm->hwndFrom != s->tab) return FALSE;
      if (nm->code == TCN_SELCHANGING) return Answer(h, s->cur >= 0 && Notify(*s, s->cur, PSN_KILLACTIVE) ? TRUE : FALSE);
      if (nm->code == TCN_SELCHANGE) {
        const int want = static_cast<int>(SendMessageW(s->tab, TCM_GETCURSEL, 0, 0));
        // A page that cannot be made leaves the tab on the page shown.
        if (!ShowPage(*s, want)) SendMessageW(s->tab, TCM_SETCURSEL, static_cast<WPARAM>(s->cur), 0);
      }
      return TRUE;
    }
    case PSM_SETCURSEL: {
      int i = static_cast<int>(wp);
      if (lp) {
        i = -1;
        for (size_t k = 0; k < s->pages.size(); ++k)
          if (s->pages[k].def == reinterpret_cast<HPROPSHEETPAGE>(lp)) i = static_cast<int>(k);
      }
      return Answer(h, ChangePage(*s, i));
    }
    case PSM_CHANGED:
    case PSM_UNCHANGED:
      for (SheetPage& p : s->pages)
        if (p.hwnd && p.hwnd == reinterpret_cast<HWND>(wp)) p.changed = m == PSM_CHANGED;
      UpdateApply(*s);
      return Answer(h, 0);
    case PSM_APPLY: return Answer(h, Apply(*s, false));
    case PSM_PRESSBUTTON: {
      const int ids[] = {0, 0, 0, IDOK, ID_APPLY_NOW, IDCANCEL, IDHELP};
      if (wp < 7 && ids[wp]) PostMessageW(h, WM_COMMAND, MAKEWPARAM(ids[wp], BN_CLICKED), 0);
      return Answer(h, 0);
    }
    case PSM_QUERYSIBLINGS:
      for (int i = 0; i < static_cast<int>(s->pages.size()); ++i)
        if (Made(*s, i))
          if (LRESULT r = SendMessageW(s->pages[i].hwnd, PSM_QUERYSIBLINGS, wp, lp)) return Answer(h, r);
      return Answer(h, 0);
    case PSM_RESTARTWINDOWS:
      s->restart = std::max<INT_PTR>(s->restart, ID_PSRESTARTWINDOWS);
      return Answer(h, 0);
    case PSM_REBOOTSYSTEM:
      s->restart = ID_PSREBOOTSYSTEM;
      return Answer(h, 0);
    case PSM_CANCELTOCLOSE:
      SetDlgItemTextW(h, IDOK, u"Close");
      EnableWindow(GetDlgItem(h, IDCANCEL), FALSE);
      return Answer(h, 0);
    case PSM_GETTABCONTROL: return Answer(h, reinterpret_cast<LRESULT>(s->tab));
    case PSM_GETCURRENTPAGEHWND:
      return Answer(h, s->ended || s->cur < 0 ? 0 : reinterpret_cast<LRESULT>(s->pages[s->cur].hwnd));
    case PSM_ISDIALOGMESSAGE: {
      auto* msg = reinterpret_cast<MSG*>(lp);
      if (!msg) return Answer(h, FALSE);
      return Answer(h, PageKey(*s, *msg) || IsDialogMessageW(h, msg));
    }
    case PSM_SETTITLEW: {
      std::u16string t = StringArg(s->pages.empty() ? nullptr : s->pages[0].def->psp()->hInstance,
                                   reinterpret_cast<LPCWSTR>(lp));
      if (wp & PSH_PROPTITLE) t += u" Properties";
      SetWindowTextW(h, t.c_str());
      return Answer(h, 0);
    }
    case WM_DESTROY:
      // The pages go first, while their records are still there.
      for (SheetPage& p : s->pages)
        if (p.hwnd && IsWindow(p.hwnd)) DestroyWindow(p.hwnd);
      SetWindowLongW(h, DWL_USER, 0);
      delete s;
      return FALSE;
    default:
      return FALSE;
  }
}

// The sheet's own template: caption, font, tab control and buttons (placed later).
DlgTemplate SheetTemplate(const Sheet& s) {
  DlgTemplate t = OwnTemplate(DS_MODALFRAME | DS_3DLOOK | DS_CONTEXTHELP | WS_POPUP | WS_CAPTION | WS_SYSMENU |
                                  ((s.flags & PSH_MODELESS) ? WS_VISIBLE : 0),
                              200, 150, s.caption);
  auto item = [&](const char16_t* cls, const char16_t* text, DWORD id, DWORD style) {
    AddItem(&t, cls, text, id, style, 0, 0, kButtonCx, kButtonCy);
  };
  item(WC_TABCONTROLW, u"", IDC_KLSHEET_TAB, WS_TABSTOP | WS_CLIPSIBLINGS);
  item(u"Button", u"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP);
  item(u"Button", u"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP);
  item(u"Button", u"&Apply", ID_APPLY_NOW, BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED);
  item(u"Button", u"Help", IDHELP, BS_PUSHBUTTON | WS_TABSTOP);
  return t;
}

// The pages of a header: taken from phpage, or made from the ppsp records.
bool CollectPages(LPCPROPSHEETHEADERW h, std::vector<HPROPSHEETPAGE>* out) {
  const BYTE* at = reinterpret_cast<const BYTE*>(h->ppsp);
  for (UINT i = 0; i < h->nPages; ++i) {
    HPROPSHEETPAGE p = nullptr;
    if (h->dwFlags & PSH_PROPSHEETPAGE) {
      const auto* rec = reinterpret_cast<LPCPROPSHEETPAGEW>(at);
      p = NewPage(rec);
      if (p) at += rec->dwSize;
    } else if (h->phpage && IsPage(h->phpage[i])) {
      p = h->phpage[i];
    } else {
      SetLastError(ERROR_INVALID_HANDLE);
    }
    if (!p) return false;
    out->push_back(p);
  }
  return true;
}

INT_PTR Show(LPCPROPSHEETHEADERW h) {
  if (!h || h->dwSize < PROPSHEETHEADERW_V1_SIZE) return Fail<INT_PTR>(ERROR_INVALID_PARAMETER, -1);
  // The sheet owns the pages it is given from here on, whatever becomes of it.
  std::vector<HPROPSHEETPAGE> defs;
  const bool collected = (h->dwFlags & PSH_PROPSHEETPAGE) ? h->ppsp != nullptr : h->phpage != nullptr;
  bool ok = collected && CollectPages(h, &defs);
  if (!(h->dwFlags & PSH_PROPSHEETPAGE) && h->phpage)
    for (UINT i = 0; i < h->nPages; ++i)
      if (std::find(defs.begin(), defs.end(), h->phpage[i]) == defs.end() && IsPage(h->phpage[i])) defs.push_back(h->phpage[i]);
  auto s = std::make_unique<Sheet>();
  for (HPROPSHEETPAGE d : defs) {
    SheetPage p;
    p.def = d;
    s->pages.push_back(std::move(p));
  }
  if (!ok || s->pages.empty()) return Fail<INT_PTR>(ok ? ERROR_INVALID_PARAMETER : GetLastError(), -1);
  s->flags = h->dwFlags;
  if (h->hwndParent) {
    Guard g = Lock();
    s->owner = TopLevelLocked(h->hwndParent);
  }
  s->caption = StringArg(h->hInstance, h->pszCaption);
  if (h->dwFlags & PSH_PROPTITLE) s->caption += u" Properties";
  for (SheetPage& p : s->pages) {
    PROPSHEETPAGEW* psp = p.def->psp();
    const bool loaded = (psp->dwFlags & PSP_DLGINDIRECT) ? MemoryTemplate(psp->pResource, &p.tmpl)
                                                         : LoadTemplate(psp->hInstance, psp->pszTemplate, &p.tmpl);
    if (!loaded) return -1;
    const SIZE b = TemplateBaseUnits(p.tmpl, nullptr);
    p.size = SIZE{MulDivRound(p.tmpl.cx, b.cx, 4), MulDivRound(p.tmpl.cy, b.cy, 8)};
    p.title = (psp->dwFlags & PSP_USETITLE) ? StringArg(psp->hInstance, psp->pszTitle) : p.tmpl.title;
  }
  const int n = static_cast<int>(s->pages.size());
  if (h->dwFlags & PSH_USEPSTARTPAGE) {
    const std::u16string want = StringArg(h->hInstance, h->pStartPage);
    for (int i = 0; i < n; ++i)
      if (CompareNoCase(s->pages[i].title, want) == 0) s->start = i;
  } else {
    s->start = static_cast<int>(std::min<UINT>(h->nStartPage, static_cast<UINT>(n - 1)));
  }
  const DlgTemplate t = SheetTemplate(*s);
  const bool modeless = (h->dwFlags & PSH_MODELESS) != 0;
  const HWND owner = s->owner;
  bool taken = false;
  s->taken = &taken;
  // Once its WM_INITDIALOG has run, the sheet's window holds the sheet and frees it
  // when it is destroyed.
  Sheet* sheet = s.release();
  HWND dlg = CreateFromTemplate(nullptr, t, owner, SheetProc, reinterpret_cast<LPARAM>(sheet), !modeless);
  if (!taken) {
    delete sheet;
    if (dlg) DestroyWindow(dlg);
    return -1;
  }
  if (!dlg) return -1;  // destroyed on the way, and the sheet with it
  sheet->taken = nullptr;
  if (modeless) return reinterpret_cast<INT_PTR>(dlg);
  INT_PTR result = -1;
  RunModalOwned(
      dlg, owner,
      [dlg](MSG* m) {
        Sheet* now = SheetOf(dlg);
        return now && PageKey(*now, *m);
      },
      [&] {
        Sheet* now = IsWindow(dlg) ? SheetOf(dlg) : nullptr;
        if (!now) return;
        // Ended by the modal loop itself (no user, or one who stopped): a cancel.
        if (!now->ended) Reset(*now);
        result = Result(*now);
      });
  return result;
}

}  // namespace
}  // namespace kl::ui

using namespace kl::ui;

KLAPI HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW psp) noexcept try {
  return NewPage(psp);
} KL_CATCH(nullptr)

KLAPI BOOL DestroyPropertySheetPage(HPROPSHEETPAGE h) noexcept try {
  if (!TakePage(h)) return kl::Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  delete h;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI INT_PTR PropertySheetW(LPCPROPSHEETHEADERW h) noexcept try {
  return Show(h);
} KL_CATCH(-1)

KLAPI DWORD KLTestPropSheetPageCount(void) noexcept {
  std::lock_guard<std::mutex> g(PagesMutex());
  return static_cast<DWORD>(LivePages().size());
}

// Tool tips (tooltips_class32): a small top-level window, owned by the window of
// its tools, that shows a tool's text once the pointer has rested on the tool for
// the initial delay, and hides it after the pop-up delay, when the pointer leaves
// the tool or when a button is pressed. The tool tip sees the pointer only through
// TTM_RELAYEVENT (its owner relays the mouse messages of its tools, from a message
// hook). A tool's text is its own, a string of a module, or asked for with
// TTN_NEEDTEXTW when it is about to show. Its delays run on the platform clock.
#include <algorithm>

#include "controls_internal.h"
#include "draw.h"
#include "klwin/commctrl.h"
#include "klwin/resource.h"

namespace kl::ui {
namespace {

constexpr UINT_PTR kShowTimer = 1, kPopTimer = 2;
constexpr int kDefaultInitial = 500;
constexpr int kMarginX = 4, kMarginY = 2;

struct Tool {
  UINT flags = 0;
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  RECT rect{};
  HINSTANCE hinst = nullptr;
  bool callback = false;
  UINT stringId = 0;  // with hinst: the text is this string of the module
  std::u16string text;
  LPARAM param = 0;
};

struct TipData : ControlData {
  std::vector<Tool> tools;
  bool active = true, shown = false;
  int cur = -1;  // the tool under the pointer
  bool waiting = false;  // the show timer runs
  bool quiet = false;    // a button was pressed on the tool: no tip until another one
  int initial = kDefaultInitial, autopop = 10 * kDefaultInitial, reshow = kDefaultInitial / 5;
  POINT at{};  // the screen point of the last relayed message
  HFONT font = nullptr;
};
using TipPtr = std::shared_ptr<TipData>;

bool Same(const Tool& t, HWND hwnd, UINT_PTR id) { return t.hwnd == hwnd && t.id == id; }

int FindTool(const TipData& d, const TOOLINFOW* ti) {
  if (!ti) return -1;
  for (size_t i = 0; i < d.tools.size(); ++i)
    if (Same(d.tools[i], ti->hwnd, ti->uId)) return static_cast<int>(i);
  return -1;
}

// The tool a mouse message of window w at client point p is over, or -1.
int ToolAt(const TipData& d, HWND w, POINT p) {
  for (size_t i = 0; i < d.tools.size(); ++i) {
    const Tool& t = d.tools[i];
    if ((t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) == w : (t.hwnd == w && PtInRect(&t.rect, p)))
      return static_cast<int>(i);
  }
  return -1;
}

bool ReadTool(const TOOLINFOW* ti, Tool* t) {
  if (!ti || ti->cbSize < TTTOOLINFOW_V1_SIZE) return false;
  t->flags = ti->uFlags;
  t->hwnd = ti->hwnd;
  t->id = ti->uId;
  t->rect = ti->rect;
  t->hinst = ti->hinst;
  t->callback = ti->lpszText == LPSTR_TEXTCALLBACKW;
  t->stringId = 0;
  t->text.clear();
  if (!t->callback && ti->lpszText) {
    if (IS_INTRESOURCE(ti->lpszText)) t->stringId = static_cast<UINT>(reinterpret_cast<UINT_PTR>(ti->lpszText));
    else t->text = TextOf(ti->lpszText);
  }
  t->param = ti->cbSize >= sizeof(TOOLINFOW) ? ti->lParam : 0;
  return true;
}

std::u16string ModuleString(HINSTANCE inst, UINT id) {
  WCHAR buf[512];
  int n = inst ? LoadStringW(inst, id, buf, 512) : 0;
  return std::u16string(buf, static_cast<size_t>(std::max(0, n)));
}

// The text of a tool now, asking its window when it gives it on demand.
std::u16string TextOfTool(HWND tip, const Tool& t) {
  if (!t.callback) return t.stringId ? ModuleString(t.hinst, t.stringId) : t.text;
  NMTTDISPINFOW nm{};
  nm.hdr = NMHDR{tip, t.id, TTN_NEEDTEXTW};
  nm.lpszText = nm.szText;
  nm.uFlags = t.flags;
  nm.lParam = t.param;
  SendMessageW(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&nm));
  nm.szText[79] = 0;
  if (!nm.lpszText || nm.lpszText == LPSTR_TEXTCALLBACKW) return u"";
  if (IS_INTRESOURCE(nm.lpszText))
    return ModuleString(nm.hinst, static_cast<UINT>(reinterpret_cast<UINT_PTR>(nm.lpszText)));
  return TextOf(nm.lpszText);
}

void Tell(HWND tip, const Tool& t, UINT code) {
  NMHDR nm{tip, t.id, code};
  SendMessageW(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&nm));
}

void Pop(HWND h, TipData& d) {
  KillTimer(h, kShowTimer);
  KillTimer(h, kPopTimer);
  d.waiting = false;
  if (!d.shown) return;
  d.shown = false;
  ShowWindow(h, SW_HIDE);
  if (d.cur >= 0 && d.cur < static_cast<int>(d.tools.size())) Tell(h, d.tools[d.cur], TTN_POP);
}

// The tool under the pointer is shown once the pointer rests on it.
void Wait(HWND h, TipData& d, bool again) {
  d.waiting = true;
  SetTimer(h, kShowTimer, static_cast<UINT>(again ? d.reshow : d.initial), nullptr);
}

// Without TTS_ALWAYSTIP a tool tip shows only while its owner is the active window.
bool MayShow(HWND h) {
  if (StyleOf(h) & TTS_ALWAYSTIP) return true;
  HWND owner = GetWindow(h, GW_OWNER);
  return owner && GetActiveWindow() == owner;
}

void Show(HWND h, TipData& d) {
  KillTimer(h, kShowTimer);
  d.waiting = false;
  if (!d.active || d.cur < 0 || d.cur >= static_cast<int>(d.tools.size()) || !MayShow(h)) return;
  const Tool tool = d.tools[d.cur];
  std::u16string text = TextOfTool(h, tool);
  if (!Alive(h) || text.empty()) return;
  SetWindowTextW(h, text.c_str());
  HFONT f = d.font ? d.font : SystemFont();
  const int w = TextWidth(f, text) + 2 * kMarginX + 2, ht = FontHeight(f) + 2 * kMarginY + 2;
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  // Below the pointer, kept on the screen.
  int x = std::clamp(static_cast<int>(d.at.x), 0, std::max(0, sw - w));
  int y = d.at.y + 20 + ht <= sh ? d.at.y + 20 : std::max(0, static_cast<int>(d.at.y) - ht - 4);
  SetWindowPos(h, HWND_TOPMOST, x, y, w, ht, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  d.shown = true;
  Tell(h, tool, TTN_SHOW);
  if (Alive(h)) SetTimer(h, kPopTimer, static_cast<UINT>(d.autopop), nullptr);
}

void Relay(HWND h, TipData& d, const MSG& m) {
  d.at = m.pt;
  POINT p{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
  const int over = ToolAt(d, m.hwnd, p);
  switch (m.message) {
    case WM_MOUSEMOVE:
      if (over == d.cur) {
        if (over >= 0 && !d.shown && !d.waiting && !d.quiet && d.active) Wait(h, d, false);
        return;
      }
      {
        const bool wasShown = d.shown;
        Pop(h, d);
        d.cur = over;
        d.quiet = false;
        if (over >= 0 && d.active) Wait(h, d, wasShown);
      }
      return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      // A press ends the tip; it comes back only when the pointer moves to another tool.
      Pop(h, d);
      d.cur = over;
      d.quiet = true;
      return;
    default:
      return;
  }
}

void Paint(HWND h, const TipData& d, HDC dc) {
  RECT c = ClientOf(h);
  FillBox(dc, c, Shade::InfoBack);
  Frame3d(dc, c, Edge::Etched);
  RECT t = c;
  InflateRect(&t, -kMarginX, -kMarginY);
  WCHAR buf[512];
  GetWindowTextW(h, buf, 512);
  Label(dc, t, buf, d.font ? d.font : SystemFont(), Shade::InfoText, Align::Left);
}

}  // namespace

LRESULT ToolTipProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCREATE) {
    AttachData<TipData>(h);
    // Always a pop-up of its owner, never a framed window of its own.
    Guard g = Lock();
    if (Window* w = FindLocked(h)) {
      w->style = (w->style & ~(WS_CAPTION | WS_CHILD | WS_THICKFRAME | WS_SYSMENU)) | WS_POPUP;
      w->exStyle |= WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
    }
  }
  TipPtr d = DataOf<TipData>(h);
  if (!d) return DefWindowProcW(h, m, wp, lp);
  switch (m) {
    case TTM_ADDTOOLW: {
      Tool t;
      if (!ReadTool(reinterpret_cast<const TOOLINFOW*>(lp), &t)) return FALSE;
      const int at = FindTool(*d, reinterpret_cast<const TOOLINFOW*>(lp));
      if (at >= 0) d->tools[at] = t;
      else d->tools.push_back(t);
      return TRUE;
    }
    case TTM_DELTOOLW: {
      const int at = FindTool(*d, reinterpret_cast<const TOOLINFOW*>(lp));
      if (at < 0) return 0;
      if (at == d->cur) {
        Pop(h, *d);
        d->cur = -1;
      } else if (at < d->cur) {
        --d->cur;
      }
      d->tools.erase(d->tools.begin() + at);
      return 0;
    }
    case TTM_UPDATETIPTEXTW: {
      auto* ti = reinterpret_cast<const TOOLINFOW*>(lp);
      const int at = FindTool(*d, ti);
      if (at < 0) return 0;
      Tool t = d->tools[at];
      t.hinst = ti->hinst;
      t.callback = ti->lpszText == LPSTR_TEXTCALLBACKW;
      t.stringId = 0;
      t.text.clear();
      if (!t.callback && ti->lpszText) {
        if (IS_INTRESOURCE(ti->lpszText)) t.stringId = static_cast<UINT>(reinterpret_cast<UINT_PTR>(ti->lpszText));
        else t.text = TextOf(ti->lpszText);
      }
      d->tools[at] = t;
      return 0;
    }
    case TTM_GETTEXTW: {
      auto* ti = reinterpret_cast<TOOLINFOW*>(lp);
      const int at = FindTool(*d, ti);
      if (at < 0 || !ti->lpszText || IS_INTRESOURCE(ti->lpszText)) return 0;
      const Tool& t = d->tools[at];
      // The buffer is 80 characters unless wParam says how many.
      CopyText(t.callback ? u"" : (t.stringId ? ModuleString(t.hinst, t.stringId) : t.text), ti->lpszText,
               wp ? static_cast<int>(wp) : 80);
      return 0;
    }
    case TTM_GETTOOLCOUNT: return static_cast<LRESULT>(d->tools.size());
    case TTM_GETCURRENTTOOLW: {
      if (!d->shown || d->cur < 0) return FALSE;
      if (auto* ti = reinterpret_cast<TOOLINFOW*>(lp); ti && ti->cbSize >= TTTOOLINFOW_V1_SIZE) {
        const Tool& t = d->tools[d->cur];
        ti->uFlags = t.flags;
        ti->hwnd = t.hwnd;
        ti->uId = t.id;
        ti->rect = t.rect;
        ti->hinst = t.hinst;
        if (ti->cbSize >= sizeof(TOOLINFOW)) ti->lParam = t.param;
      }
      return TRUE;
    }
    case TTM_ACTIVATE:
      d->active = wp != 0;
      if (!d->active) Pop(h, *d);
      return 0;
    case TTM_SETDELAYTIME: {
      const int ms = static_cast<short>(LOWORD(lp));
      const bool reset = ms < 0;
      switch (wp) {
        case TTDT_AUTOMATIC: {
          const int base = reset ? kDefaultInitial : ms;
          d->initial = base;
          d->autopop = 10 * base;
          d->reshow = base / 5;
          break;
        }
        case TTDT_INITIAL: d->initial = reset ? kDefaultInitial : ms; break;
        case TTDT_AUTOPOP: d->autopop = reset ? 10 * kDefaultInitial : ms; break;
        case TTDT_RESHOW: d->reshow = reset ? kDefaultInitial / 5 : ms; break;
        default: break;
      }
      return 0;
    }
    case TTM_GETDELAYTIME:
      switch (wp) {
        case TTDT_INITIAL: return d->initial;
        case TTDT_AUTOPOP: return d->autopop;
        case TTDT_RESHOW: return d->reshow;
        default: return 0;
      }
    case TTM_POP:
      Pop(h, *d);
      return 0;
    case TTM_RELAYEVENT:
      if (lp) Relay(h, *d, *reinterpret_cast<const MSG*>(lp));
      return 0;
    case WM_TIMER:
      if (wp == kShowTimer) Show(h, *d);
      else if (wp == kPopTimer) Pop(h, *d);
      return 0;
    case WM_SETFONT:
      d->font = reinterpret_cast<HFONT>(wp);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(d->font);
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_PAINT:
      PaintControl(h, 0, [&](HDC dc) { Paint(h, *d, dc); });
      return 0;
    case WM_ERASEBKGND: return 1;
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

}  // namespace kl::ui

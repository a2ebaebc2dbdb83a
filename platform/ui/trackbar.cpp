// The track bar: a thumb on a channel over a range. Dragging the thumb gives
// WM_HSCROLL (WM_VSCROLL for TBS_VERT) TB_THUMBTRACK while it moves, then
// TB_THUMBPOSITION and TB_ENDTRACK; a press on the channel pages toward the pointer
// (TB_PAGEUP / TB_PAGEDOWN, then TB_ENDTRACK); keys give TB_LINEUP / TB_LINEDOWN,
// TB_PAGEUP / TB_PAGEDOWN, TB_TOP / TB_BOTTOM and TB_ENDTRACK when released.
#include <algorithm>

#include "controls_internal.h"

namespace kl::ui {
namespace {

// Half the thumb (11 / 2 = 5) is less than the inset, so a thumb centred on either end of the
// channel stays clear of the window's edge.
constexpr int kThumb = 11, kInset = 8;

// The messages that change the range or position keep min <= pos <= max, which std::clamp relies
// on. At most one of dragging and paging is set by a press, and both are cleared on release or
// loss of capture. The selection is stored as given, without being held to the range.
struct TrackData : ControlData {
  int min = 0, max = 100, pos = 0, line = 1, page = 20;
  int selStart = 0, selEnd = 0, freq = 1, thumbLength = 20;
  std::vector<DWORD> tics;
  bool dragging = false, paging = false, keyDown = false;
  int dragOffset = 0;
};
using TrackPtr = std::shared_ptr<TrackData>;

bool Vertical(HWND h) { return (StyleOf(h) & TBS_VERT) != 0; }

// The channel along the long side, in client coordinates.
RECT Channel(HWND h) {
  // The far end is kept at least one pixel past the near one, however small the window, so PosAt
  // doesn't divide by zero. A horizontal bar with a 200 by 30 client area has the channel 8 to 192
  // across and 13 to 17 down.
  RECT c = ClientOf(h);
  if (Vertical(h)) {
    const LONG mid = c.right / 2;
    return RECT{mid - 2, c.top + kInset, mid + 2, std::max(c.top + kInset + 1, c.bottom - kInset)};
  }
  const LONG mid = c.bottom / 2;
  return RECT{c.left + kInset, mid - 2, std::max(c.left + kInset + 1, c.right - kInset), mid + 2};
}

int Along(HWND h, POINT p) { return Vertical(h) ? p.y : p.x; }

// The offset along the channel of a position.
int Place(HWND h, const TrackData& d, int pos) {
  // Adding half the range before dividing rounds to the nearest pixel, and the product is taken in
  // 64 bits so that wide ranges don't overflow it. On a channel from 8 to 192 with range 0 to 100,
  // position 50 gives 8 + (50 * 184 + 50) / 100 = 100.
  RECT ch = Channel(h);
  const int a = Vertical(h) ? ch.top : ch.left, b = Vertical(h) ? ch.bottom : ch.right;
  if (d.max <= d.min) return a;
  return a + static_cast<int>((static_cast<long long>(pos - d.min) * (b - a) + (d.max - d.min) / 2) / (d.max - d.min));
}

// The inverse of Place, rounded to the nearest position: on that same channel, offset 100 gives
// (92 * 100 + 92) / 184 = 50. Offsets beyond the ends are clamped, so a drag can leave the
// channel.
int PosAt(HWND h, const TrackData& d, int along) {
  RECT ch = Channel(h);
  const int a = Vertical(h) ? ch.top : ch.left, b = Vertical(h) ? ch.bottom : ch.right;
  if (b <= a || d.max <= d.min) return d.min;
  long long v = d.min + (static_cast<long long>(along - a) * (d.max - d.min) + (b - a) / 2) / (b - a);
  return static_cast<int>(std::clamp<long long>(v, d.min, d.max));
}

RECT Thumb(HWND h, const TrackData& d) {
  RECT c = ClientOf(h);
  const int at = Place(h, d, d.pos);
  const int len = std::min<int>(d.thumbLength, Vertical(h) ? c.right - 4 : c.bottom - 4);
  if (Vertical(h)) {
    const int mid = c.right / 2;
    // Adding the full len to the near edge, not half of it to the middle, keeps odd lengths exact:
    // 21 runs from mid - 10 to mid + 11.
    return RECT{mid - len / 2, at - kThumb / 2, mid - len / 2 + len, at - kThumb / 2 + kThumb};
  }
  const int mid = c.bottom / 2;
  return RECT{at - kThumb / 2, mid - len / 2, at - kThumb / 2 + kThumb, mid - len / 2 + len};
}

// The message has only 16 bits for the position, so a parent with a larger range has to ask with
// TBM_GETPOS. The send is synchronous and the parent may destroy the control meanwhile, so callers
// check Alive before going on with the window.
void Tell(HWND h, int code, int pos) {
  if (HWND p = ParentOf(h)) {
    const WORD hi = (code == TB_THUMBPOSITION || code == TB_THUMBTRACK) ? static_cast<WORD>(pos) : 0;
    SendMessageW(p, Vertical(h) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, hi), reinterpret_cast<LPARAM>(h));
  }
}

// Moves to pos (clamped) and tells the parent code when it moved.
void MoveBy(HWND h, TrackData& d, int pos, int code) {
  // The new position is stored before the parent is told, so a TBM_GETPOS from its handler already
  // sees it. At the end of the range nothing changes and no message goes out.
  pos = std::clamp(pos, d.min, d.max);
  if (pos == d.pos) return;
  d.pos = pos;
  InvalidateRect(h, nullptr, TRUE);
  Tell(h, code, pos);
}

void Redraw(HWND h, WPARAM redraw) {
  if (redraw) InvalidateRect(h, nullptr, TRUE);
}

}  // namespace

LRESULT TrackBarProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCREATE) AttachData<TrackData>(h);
  // This reference keeps the data alive until the procedure returns, even if a parent told of a
  // change destroys the window.
  TrackPtr d = DataOf<TrackData>(h);
  if (!d) return DefWindowProcW(h, m, wp, lp);
  switch (m) {
    case TBM_GETPOS: return d->pos;
    case TBM_GETRANGEMIN: return d->min;
    case TBM_GETRANGEMAX: return d->max;
    case TBM_SETPOS:
      // A position set by message is not reported to the parent; only mouse and keyboard input is.
      d->pos = std::clamp(static_cast<int>(lp), d->min, d->max);
      Redraw(h, wp);
      return 0;
    case TBM_SETRANGE:
      // The casts to short keep negative limits: 0xFFF6 becomes -10. Limits given in reverse are
      // swapped.
      d->min = static_cast<short>(LOWORD(lp));
      d->max = static_cast<short>(HIWORD(lp));
      if (d->max < d->min) std::swap(d->min, d->max);
      d->pos = std::clamp(d->pos, d->min, d->max);
      Redraw(h, wp);
      return 0;
    case TBM_SETRANGEMIN:
      d->min = static_cast<int>(lp);
      // A minimum above the maximum takes the maximum along: 150 on a range of 0 to 100 gives 150
      // to 150, and the position follows to 150.
      d->max = std::max(d->max, d->min);
      d->pos = std::clamp(d->pos, d->min, d->max);
      Redraw(h, wp);
      return 0;
    case TBM_SETRANGEMAX:
      d->max = static_cast<int>(lp);
      d->min = std::min(d->max, d->min);
      d->pos = std::clamp(d->pos, d->min, d->max);
      Redraw(h, wp);
      return 0;
    case TBM_SETPAGESIZE: {
      int old = d->page;
      d->page = static_cast<int>(lp);
      return old;
    }
    case TBM_GETPAGESIZE: return d->page;
    case TBM_SETLINESIZE: {
      int old = d->line;
      d->line = static_cast<int>(lp);
      return old;
    }
    case TBM_GETLINESIZE: return d->line;
    case TBM_SETTICFREQ:
      d->freq = std::max(1, static_cast<int>(wp));
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case TBM_SETTIC:
      if (static_cast<int>(lp) < d->min || static_cast<int>(lp) > d->max) return FALSE;
      // Sorting makes the index of TBM_GETTIC independent of the order of adding. Duplicates are
      // kept.
      d->tics.push_back(static_cast<DWORD>(lp));
      std::sort(d->tics.begin(), d->tics.end());
      return TRUE;
    case TBM_CLEARTICS:
      d->tics.clear();
      Redraw(h, wp);
      return 0;
    case TBM_GETNUMTICS:
      // The two added are the ticks at the ends of the range, which are not in the list.
      return (StyleOf(h) & TBS_NOTICKS) ? 0 : static_cast<LRESULT>(d->tics.size()) + 2;
    case TBM_GETPTICS:
      // The pointer leads into the vector itself, so it may dangle once a tick is added.
      return d->tics.empty() ? 0 : reinterpret_cast<LRESULT>(d->tics.data());
    case TBM_GETTIC:
      return wp < d->tics.size() ? static_cast<LRESULT>(d->tics[wp]) : -1;
    case TBM_GETTICPOS:
      return wp < d->tics.size() ? Place(h, *d, static_cast<int>(d->tics[wp])) : -1;
    case TBM_SETSEL:
      d->selStart = static_cast<short>(LOWORD(lp));
      d->selEnd = static_cast<short>(HIWORD(lp));
      Redraw(h, wp);
      return 0;
    case TBM_SETSELSTART: d->selStart = static_cast<int>(lp); Redraw(h, wp); return 0;
    case TBM_SETSELEND: d->selEnd = static_cast<int>(lp); Redraw(h, wp); return 0;
    case TBM_GETSELSTART: return d->selStart;
    case TBM_GETSELEND: return d->selEnd;
    case TBM_CLEARSEL: d->selStart = d->selEnd = 0; Redraw(h, wp); return 0;
    case TBM_SETTHUMBLENGTH: d->thumbLength = std::max(1, static_cast<int>(wp)); return 0;
    case TBM_GETTHUMBLENGTH: return d->thumbLength;
    case TBM_GETTHUMBRECT:
      if (lp) *reinterpret_cast<RECT*>(lp) = Thumb(h, *d);
      return 0;
    case TBM_GETCHANNELRECT:
      if (lp) *reinterpret_cast<RECT*>(lp) = Channel(h);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (GetFocus() != h) SetFocus(h);
      // SetFocus sends messages at once, and their handlers may have destroyed the window.
      if (!Alive(h)) return 0;
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      RECT t = Thumb(h, *d);
      SetCapture(h);
      if (PtInRect(&t, pt)) {
        d->dragging = true;
        // Remembers how far from the thumb's centre it was gripped, so that it doesn't jump on the
        // first move. With the centre at 100 and a press at 103 the offset is 3, and a pointer at
        // 140 then places the thumb for 137.
        d->dragOffset = Along(h, pt) - Place(h, *d, d->pos);
      } else {
        d->paging = true;
        const bool before = Along(h, pt) < Place(h, *d, d->pos);
        // One press moves one page, and MoveBy clamps it at the ends.
        MoveBy(h, *d, d->pos + (before ? -d->page : d->page), before ? TB_PAGEUP : TB_PAGEDOWN);
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      if (d->dragging) MoveBy(h, *d, PosAt(h, *d, Along(h, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}) - d->dragOffset),
                              TB_THUMBTRACK);
      return 0;
    case WM_LBUTTONUP:
      if (d->dragging || d->paging) {
        // Saved first because ReleaseCapture brings WM_CAPTURECHANGED, which clears both flags.
        const bool dragged = d->dragging;
        d->dragging = d->paging = false;
        if (GetCapture() == h) ReleaseCapture();
        if (dragged) Tell(h, TB_THUMBPOSITION, d->pos);
        // The parent may have destroyed the control while handling the message before.
        if (Alive(h)) Tell(h, TB_ENDTRACK, d->pos);
      }
      return 0;
    case WM_CAPTURECHANGED:
      d->dragging = d->paging = false;
      return 0;
    case WM_KEYDOWN:
      switch (wp) {
        case VK_RIGHT: case VK_DOWN: MoveBy(h, *d, d->pos + d->line, TB_LINEDOWN); break;
        case VK_LEFT: case VK_UP: MoveBy(h, *d, d->pos - d->line, TB_LINEUP); break;
        case VK_NEXT: MoveBy(h, *d, d->pos + d->page, TB_PAGEDOWN); break;
        case VK_PRIOR: MoveBy(h, *d, d->pos - d->page, TB_PAGEUP); break;
        case VK_HOME: MoveBy(h, *d, d->min, TB_TOP); break;
        case VK_END: MoveBy(h, *d, d->max, TB_BOTTOM); break;
        default: return DefWindowProcW(h, m, wp, lp);
      }
      // Set even when the position was already at its limit, so each handled key still ends with
      // TB_ENDTRACK. Other keys have returned above.
      d->keyDown = true;
      return 0;
    case WM_KEYUP:
      // A release counts only after a press seen here; one whose press went to another window
      // takes the default path.
      if (d->keyDown && (wp == VK_RIGHT || wp == VK_DOWN || wp == VK_LEFT || wp == VK_UP || wp == VK_NEXT ||
                         wp == VK_PRIOR || wp == VK_HOME || wp == VK_END)) {
        d->keyDown = false;
        Tell(h, TB_ENDTRACK, d->pos);
        return 0;
      }
      return DefWindowProcW(h, m, wp, lp);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_PAINT:
      PaintControl(h, WM_CTLCOLORSTATIC);
      return 0;
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

}  // namespace kl::ui

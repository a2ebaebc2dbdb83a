// Painting: the invalid part of each window, WM_PAINT when a queue has nothing
// else, WM_ERASEBKGND from BeginPaint, and the device-context handles of windows.
#include "dc.h"

namespace kl::ui {
namespace {

// Searches depth first, a parent before its children, so that children paint over it. A hidden
// window or one with redrawing off hides its whole subtree from the search. With a filter, only
// that window and its descendants qualify.
HWND PaintIn(HWND h, HWND filter) {
  Window* w = FindLocked(h);
  if (!w || !(w->style & WS_VISIBLE) || w->noRedraw) return nullptr;
  if (w->invalid && (!filter || h == filter || IsDescendantLocked(filter, h))) return h;
  for (HWND c : w->children)
    if (HWND p = PaintIn(c, filter)) return p;
  return nullptr;
}

}  // namespace

// Adds a part to the window's update area, which is a single bounding rectangle: (0,0,10,10) and
// then (50,50,60,60) give (0,0,60,60). A null r means the whole client area and the frame as well.
// The caller holds the lock.
void InvalidateLocked(Window& w, const RECT* r, bool erase) {
  if (!r) w.ncInvalid = true;
  RECT client = ClientRectLocked(w);
  RECT part = client;
  if (r && !IntersectRect(&part, r, &client)) return;
  if (IsRectEmpty(&part)) return;
  if (w.invalid) UnionRect(&w.update, &w.update, &part);
  else w.update = part;
  w.invalid = true;
  // Once asked for, erasing stays due even if later calls do not ask for it.
  w.erase = w.erase || erase;
  // A thread waiting on its queue has to wake to find that there is something to paint.
  if (Queue* q = QueueOfLocked(w.thread)) WakeLocked(*q);
  // A parent that does not clip its children paints over them: they paint again after
  // it, wherever they meet its update rectangle (which grows to hold every part).
  if (!(w.style & WS_CLIPCHILDREN)) {
    for (HWND c : w.children) {
      Window* cw = FindLocked(c);
      if (!cw || !(cw->style & WS_VISIBLE)) continue;
      RECT cr = cw->rect, hit;
      if (!IntersectRect(&hit, &cr, &w.update)) continue;
      const RECT whole = ClientRectLocked(*cw);
      // Nothing could be added to this child, so its subtree is not walked again.
      if (cw->invalid && EqualRect(&cw->update, &whole) && cw->erase) continue;
      InvalidateLocked(*cw, nullptr, true);
    }
  }
}

// Unlike InvalidateLocked alone, this reaches every descendant, even below a parent that clips its
// children.
void InvalidateTreeLocked(HWND h) {
  Window* w = FindLocked(h);
  if (!w) return;
  InvalidateLocked(*w, nullptr, true);
  for (HWND c : w->children) InvalidateTreeLocked(c);
}

// Only reads the state: the same window is found again until something validates it. Windows of
// other threads are passed over at the top level.
HWND PaintCandidateLocked(const Queue& q, HWND filter) {
  for (HWND t : FindLocked(S().desktop)->children) {
    Window* w = FindLocked(t);
    if (!w || w->thread != q.thread) continue;
    if (HWND p = PaintIn(t, filter)) return p;
  }
  return nullptr;
}

}  // namespace kl::ui

using namespace kl::ui;

KLAPI HDC BeginPaint(HWND h, LPPAINTSTRUCT ps) noexcept try {
  if (!ps) return kl::Fail<HDC>(ERROR_INVALID_PARAMETER, nullptr);
  *ps = PAINTSTRUCT{};
  bool erase, frame;
  RECT paint{};
  {
    Guard g = Lock();
    Window* w = FindLocked(h);
    if (!w) return kl::Fail<HDC>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    const RECT f = FrameLocked(w->style, w->exStyle);
    // A style without borders or caption has no frame to draw, so WM_NCPAINT is left out.
    frame = w->ncInvalid && (f.left || f.top || f.right || f.bottom);
    w->ncInvalid = false;
    erase = w->erase;
    // A window with nothing invalid leaves paint empty.
    if (w->invalid) paint = w->update;
    // Cleared before any message goes out, so what the handlers of WM_NCPAINT and WM_ERASEBKGND
    // invalidate counts as new and is painted later.
    w->invalid = false;
    w->erase = false;
  }
  if (frame) Send(h, WM_NCPAINT, 1, 0);
  HDC dc = AcquireDc(h, false);
  if (!dc) return nullptr;
  {
    Guard g = Lock();
    LimitPaintDcLocked(dc, paint);
  }
  ps->hdc = dc;
  ps->rcPaint = paint;
  // Sent after the DC was limited, so erasing stays within the update rectangle. A handler that
  // returns 0 has not erased, and fErase then tells the painter to do it.
  ps->fErase = erase ? !Send(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) : FALSE;
  return dc;
} KL_CATCH(nullptr)

KLAPI BOOL EndPaint(HWND, const PAINTSTRUCT* ps) noexcept try {
  if (!ps) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // Needs the structure as BeginPaint filled it, since the DC is found through ps alone.
  ReleaseDcHandle(ps->hdc);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI HDC GetDC(HWND h) noexcept try { return AcquireDc(h ? h : GetDesktopWindow(), false); } KL_CATCH(nullptr)

KLAPI HDC GetWindowDC(HWND h) noexcept try { return AcquireDc(h ? h : GetDesktopWindow(), true); } KL_CATCH(nullptr)

KLAPI int ReleaseDC(HWND, HDC dc) noexcept try {
  Guard g = Lock();
  if (!FindDcLocked(dc)) return 0;
  // The lock served only to check the handle; ReleaseDcHandle is called without it.
  g.unlock();
  ReleaseDcHandle(dc);
  return 1;
} KL_CATCH(0)

KLAPI BOOL InvalidateRect(HWND h, const RECT* r, BOOL erase) noexcept try {
  Guard g = Lock();
  // Without a window, every top-level window and its descendants become wholly invalid with
  // erasing; r and erase play no part.
  if (!h) {
    for (HWND t : FindLocked(S().desktop)->children) InvalidateTreeLocked(t);
    return TRUE;
  }
  Window* w = FindLocked(h);
  if (!w) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  InvalidateLocked(*w, r, erase != FALSE);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL ValidateRect(HWND h, const RECT* r) noexcept try {
  Guard g = Lock();
  Window* w = FindLocked(h);
  if (!w) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  RECT covered;
  // A rectangle validates the window when it covers the whole invalid part.
  if (!r || (UnionRect(&covered, r, &w->update) && EqualRect(&covered, r))) {
    w->invalid = false;
    w->erase = false;
  }
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL UpdateWindow(HWND h) noexcept try {
  bool paint;
  {
    Guard g = Lock();
    Window* w = FindLocked(h);
    if (!w) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    paint = w->invalid && VisibleLocked(*w) && !w->noRedraw;
  }
  if (paint) {
    // Goes straight to the window procedure, past the queue and without the lock.
    Send(h, WM_PAINT, 0, 0);
    Guard g = Lock();
    // The handler may have destroyed the window, so it is looked up again. The mark goes even if
    // the handler never called BeginPaint.
    if (Window* w = FindLocked(h)) w->invalid = false;
  }
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL RedrawWindow(HWND h, const RECT* r, HRGN, UINT flags) noexcept try {
  std::vector<HWND> tree;
  {
    Guard g = Lock();
    if (!h) h = S().desktop;
    Window* w = FindLocked(h);
    if (!w) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    tree.push_back(h);
    if (flags & RDW_ALLCHILDREN) DescendantsLocked(h, &tree);
    for (HWND t : tree) {
      Window* x = FindLocked(t);
      if (!x) continue;
      // r is in the coordinates of h, so it applies to h alone; descendants are invalidated whole.
      if (flags & RDW_INVALIDATE) InvalidateLocked(*x, t == h ? r : nullptr, (flags & RDW_ERASE) != 0);
      if (flags & RDW_VALIDATE) x->invalid = false;
    }
  }
  // Handlers run here, so the lock is already released. A window destroyed by an earlier handler
  // merely makes its UpdateWindow fail.
  if (flags & RDW_UPDATENOW)
    for (HWND t : tree) UpdateWindow(t);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL GetUpdateRect(HWND h, LPRECT r, BOOL) noexcept try {
  Guard g = Lock();
  Window* w = FindLocked(h);
  if (!w) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  // Only reports: the window stays invalid, and a valid one gives an empty rectangle.
  if (r) *r = w->invalid ? w->update : RECT{0, 0, 0, 0};
  return w->invalid;
} KL_CATCH(FALSE)

// The rectangle functions: right and bottom are exclusive, an empty result is
// (0, 0, 0, 0).
#include "klwin/user.h"

namespace {

// These functions compute and test rectangles by their four edges, with no state kept between
// calls. The emptiness test here decides the outcome in IntersectRect, UnionRect and IsRectEmpty,
// and it counts crossed edges as empty as well as equal ones. Functions that write a result check
// their pointers first and leave the target untouched when they return FALSE for a null.
bool Empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

}  // namespace

KLAPI BOOL IntersectRect(LPRECT d, const RECT* a, const RECT* b) noexcept {
  if (!d || !a || !b) return FALSE;
  // Built in a local before d is written, so d may be a or b. {0,0,10,10} and {10,0,20,10} give
  // left 10, right 10, which is empty: touching edges do not meet.
  RECT r{a->left > b->left ? a->left : b->left, a->top > b->top ? a->top : b->top,
         a->right < b->right ? a->right : b->right, a->bottom < b->bottom ? a->bottom : b->bottom};
  if (Empty(r)) {
    *d = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *d = r;
  return TRUE;
}

KLAPI BOOL UnionRect(LPRECT d, const RECT* a, const RECT* b) noexcept {
  if (!d || !a || !b) return FALSE;
  const bool ea = Empty(*a), eb = Empty(*b);
  if (ea && eb) {
    *d = RECT{0, 0, 0, 0};
    return FALSE;
  }
  // An empty side must not stretch the result: {0,0,0,10} with {1,1,5,5} gives {1,1,5,5}, not a
  // box reaching back to 0.
  if (ea) *d = *b;
  else if (eb) *d = *a;
  else
    *d = RECT{a->left < b->left ? a->left : b->left, a->top < b->top ? a->top : b->top,
              a->right > b->right ? a->right : b->right, a->bottom > b->bottom ? a->bottom : b->bottom};
  return TRUE;
}

KLAPI BOOL InflateRect(LPRECT r, int dx, int dy) noexcept {
  if (!r) return FALSE;
  // Negative amounts shrink, and the edges may cross; the result is not normalised to zeros.
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}

KLAPI BOOL EqualRect(const RECT* a, const RECT* b) noexcept {
  if (!a || !b) return FALSE;
  // Edges are compared as they stand, so two empty rectangles at different places are unequal.
  return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

KLAPI BOOL SetRectEmpty(LPRECT r) noexcept {
  if (!r) return FALSE;
  *r = RECT{0, 0, 0, 0};
  return TRUE;
}

// Null counts as empty, so here it gives TRUE.
KLAPI BOOL IsRectEmpty(const RECT* r) noexcept { return !r || Empty(*r); }

KLAPI BOOL SetRect(LPRECT r, int l, int t, int rt, int b) noexcept {
  if (!r) return FALSE;
  *r = RECT{l, t, rt, b};
  return TRUE;
}

KLAPI BOOL CopyRect(LPRECT d, const RECT* s) noexcept {
  if (!d || !s) return FALSE;
  *d = *s;
  return TRUE;
}

KLAPI BOOL OffsetRect(LPRECT r, int dx, int dy) noexcept {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}

KLAPI BOOL PtInRect(const RECT* r, POINT p) noexcept {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

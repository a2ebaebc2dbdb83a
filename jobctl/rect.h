// Rectangle helpers with the USER semantics the replay relies on: an empty result
// is (0, 0, 0, 0), right and bottom are exclusive.
#pragma once

#include <windows.h>

namespace jc {

inline bool RectEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }
inline void RectSetEmpty(RECT& r) { r = RECT{0, 0, 0, 0}; }
// The intersection; false (and an empty out) when it is empty.
inline bool RectIntersect(RECT& out, const RECT& a, const RECT& b) {
  RECT r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
         a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
  if (RectEmpty(r)) {
    RectSetEmpty(out);
    return false;
  }
  out = r;
  return true;
}
// The union; an empty side does not count.
inline void RectUnion(RECT& out, const RECT& a, const RECT& b) {
  if (RectEmpty(a)) { out = RectEmpty(b) ? RECT{0, 0, 0, 0} : b; return; }
  if (RectEmpty(b)) { out = a; return; }
  out = RECT{a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
             a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
}
// Adds (dx, dy) with the wrap of 32-bit coordinates (the page data is not trusted).
inline LONG AddWrap(LONG v, LONG d) {
  return static_cast<LONG>(static_cast<DWORD>(v) + static_cast<DWORD>(d));
}
inline void RectOffset(RECT& r, LONG dx, LONG dy) {
  r.left = AddWrap(r.left, dx);
  r.right = AddWrap(r.right, dx);
  r.top = AddWrap(r.top, dy);
  r.bottom = AddWrap(r.bottom, dy);
}

}  // namespace jc

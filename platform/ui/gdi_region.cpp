// Regions as lists of disjoint rectangles, and the region functions: CreateRectRgn,
// CombineRgn, OffsetRgn, GetRgnBox, PtInRegion, RectInRegion, EqualRgn, SetRectRgn.
// The regions the system makes are few rectangles (clip rectangles, the visible
// parts of windows), so the operations work rectangle by rectangle.
#include <algorithm>

#include "dc.h"

namespace kl::ui::gdi {
namespace {

// Right and bottom are exclusive, so equal edges already mean that no pixel is covered.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Writes out only when the rectangles share at least a pixel. Rectangles that merely touch, such
// as 0 to 5 and 5 to 10, don't meet.
bool Meet(const RECT& a, const RECT& b, RECT* out) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (Empty(r)) return false;
  *out = r;
  return true;
}

// a less b as up to four rectangles (bands above and below, pieces left and right).
void Subtract(const RECT& a, const RECT& b, Rects* out) {
  RECT m;
  if (!Meet(a, b, &m)) {
    out->push_back(a);
    return;
  }
  // The bands take the full width of a, and the side pieces only the height of the overlap, so no
  // two pieces share a pixel. Taking (3, 3, 6, 6) from (0, 0, 10, 10) leaves (0, 0, 10, 3), (0, 6,
  // 10, 10), (0, 3, 3, 6) and (6, 3, 10, 6). If b covers a, nothing is added.
  if (a.top < m.top) out->push_back(RECT{a.left, a.top, a.right, m.top});
  if (m.bottom < a.bottom) out->push_back(RECT{a.left, m.bottom, a.right, a.bottom});
  if (a.left < m.left) out->push_back(RECT{a.left, m.top, m.left, m.bottom});
  if (m.right < a.right) out->push_back(RECT{m.right, m.top, a.right, m.bottom});
}

}  // namespace

// If both lists are disjoint, so is the result, since each pair of rectangles covers a different
// area.
Rects And(const Rects& a, const Rects& b) {
  Rects out;
  for (const RECT& x : a)
    for (const RECT& y : b) {
      RECT m;
      if (Meet(x, y, &m)) out.push_back(m);
    }
  return out;
}

Rects DiffRect(const Rects& a, const RECT& r) {
  if (Empty(r)) return a;
  Rects out;
  for (const RECT& x : a) Subtract(x, r, &out);
  return out;
}

// Each rectangle of b is cut from what the earlier ones left. The result is empty exactly when b
// covers all of a, which Complexity and EqualRgn build on.
Rects Diff(const Rects& a, const Rects& b) {
  Rects out = a;
  for (const RECT& y : b) out = DiffRect(out, y);
  return out;
}

// Keeps a whole and adds only the parts of b outside it; joining the lists directly could make
// rectangles overlap. Neighbouring pieces are not merged.
Rects Or(const Rects& a, const Rects& b) {
  Rects out = a;
  Rects rest = Diff(b, a);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

Rects Xor(const Rects& a, const Rects& b) {
  Rects out = Diff(a, b);
  Rects rest = Diff(b, a);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

Rects AndRect(const Rects& a, const RECT& r) { return And(a, One(r)); }

RECT Bounds(const Rects& a) {
  if (a.empty()) return RECT{0, 0, 0, 0};
  // Starts from a real rectangle, because starting from zeros would pull the origin into the box.
  RECT b = a[0];
  for (const RECT& r : a) {
    b.left = std::min(b.left, r.left);
    b.top = std::min(b.top, r.top);
    b.right = std::max(b.right, r.right);
    b.bottom = std::max(b.bottom, r.bottom);
  }
  return b;
}

void Offset(Rects* a, LONG dx, LONG dy) {
  for (RECT& r : *a) OffsetRect(&r, dx, dy);
}

bool Contains(const Rects& a, LONG x, LONG y) {
  for (const RECT& r : a)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  return false;
}

// The list must hold no empty rectangles, since a single entry counts as simple without a look at
// its size.
int Complexity(const Rects& a) {
  if (a.empty()) return NULLREGION;
  if (a.size() == 1) return SIMPLEREGION;
  // Pieces that together make one rectangle still are a simple region.
  RECT b = Bounds(a);
  // The pieces fill their bounding box if nothing of the box is left without them: (0, 0, 5, 10)
  // and (5, 0, 10, 10) fill (0, 0, 10, 10), so they are simple although the list keeps two
  // entries.
  return Diff(One(b), a).empty() ? SIMPLEREGION : COMPLEXREGION;
}

}  // namespace kl::ui::gdi

using namespace kl::ui;
using namespace kl::ui::gdi;

namespace {

// Accepts the corners in any order, so (10, 10, 0, 0) becomes (0, 0, 10, 10).
RECT Ordered(int x1, int y1, int x2, int y2) {
  return RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

}  // namespace

KLAPI HRGN CreateRectRgn(int x1, int y1, int x2, int y2) noexcept try {
  auto r = std::make_shared<Region>();
  r->rects = One(Ordered(x1, y1, x2, y2));
  Guard g = Lock();
  return reinterpret_cast<HRGN>(AddLocked(r));
} KL_CATCH(nullptr)

KLAPI HRGN CreateRectRgnIndirect(const RECT* r) noexcept try {
  if (!r) return kl::Fail<HRGN>(ERROR_INVALID_PARAMETER, nullptr);
  return CreateRectRgn(r->left, r->top, r->right, r->bottom);
} KL_CATCH(nullptr)

KLAPI BOOL SetRectRgn(HRGN h, int left, int top, int right, int bottom) noexcept try {
  Guard g = Lock();
  auto r = ObjectAsLocked<Region>(h, OBJ_REGION);
  if (!r) return kl::Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  r->rects = One(Ordered(left, top, right, bottom));
  return TRUE;
} KL_CATCH(FALSE)

KLAPI int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode) noexcept try {
  Guard g = Lock();
  auto d = ObjectAsLocked<Region>(dst, OBJ_REGION);
  auto a = ObjectAsLocked<Region>(src1, OBJ_REGION);
  // RGN_COPY ignores src2, which may then be null; using a in its place lets the test below treat
  // all modes alike.
  auto b = mode == RGN_COPY ? a : ObjectAsLocked<Region>(src2, OBJ_REGION);
  if (!d || !a || !b || mode < RGN_AND || mode > RGN_COPY) return kl::Fail<int>(ERROR_INVALID_PARAMETER, ERROR);
  // The result is built apart from the operands, so dst may be the same region as src1 or src2.
  // dst must already exist, and it is unchanged if a handle or the mode is refused.
  Rects out;
  switch (mode) {
    case RGN_AND: out = And(a->rects, b->rects); break;
    case RGN_OR: out = Or(a->rects, b->rects); break;
    case RGN_XOR: out = Xor(a->rects, b->rects); break;
    case RGN_DIFF: out = Diff(a->rects, b->rects); break;
    default: out = a->rects; break;
  }
  d->rects = std::move(out);
  return Complexity(d->rects);
} KL_CATCH(ERROR)

KLAPI int OffsetRgn(HRGN h, int x, int y) noexcept try {
  Guard g = Lock();
  auto r = ObjectAsLocked<Region>(h, OBJ_REGION);
  if (!r) return kl::Fail<int>(ERROR_INVALID_HANDLE, ERROR);
  Offset(&r->rects, x, y);
  return Complexity(r->rects);
} KL_CATCH(ERROR)

KLAPI int GetRgnBox(HRGN h, LPRECT out) noexcept try {
  Guard g = Lock();
  auto r = ObjectAsLocked<Region>(h, OBJ_REGION);
  if (!r || !out) return kl::Fail<int>(ERROR_INVALID_PARAMETER, ERROR);
  *out = Bounds(r->rects);
  return Complexity(r->rects);
} KL_CATCH(ERROR)

KLAPI BOOL PtInRegion(HRGN h, int x, int y) noexcept try {
  Guard g = Lock();
  auto r = ObjectAsLocked<Region>(h, OBJ_REGION);
  return r && Contains(r->rects, x, y);
} KL_CATCH(FALSE)

KLAPI BOOL RectInRegion(HRGN h, const RECT* rc) noexcept try {
  Guard g = Lock();
  auto r = ObjectAsLocked<Region>(h, OBJ_REGION);
  if (!r || !rc) return FALSE;
  // True only if a pixel is shared; a rectangle that just touches the region's edge gives FALSE.
  return !AndRect(r->rects, Ordered(rc->left, rc->top, rc->right, rc->bottom)).empty();
} KL_CATCH(FALSE)

KLAPI BOOL EqualRgn(HRGN h1, HRGN h2) noexcept try {
  Guard g = Lock();
  auto a = ObjectAsLocked<Region>(h1, OBJ_REGION);
  auto b = ObjectAsLocked<Region>(h2, OBJ_REGION);
  if (!a || !b) return kl::Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  // Compares the area covered and not the lists, so a square held as one rectangle equals the same
  // square held as two halves.
  return Xor(a->rects, b->rects).empty();
} KL_CATCH(FALSE)

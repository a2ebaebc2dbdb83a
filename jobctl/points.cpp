// Object types of the point data: sizes, bounds and moves.
#include "kl/bytes.h"
#include "points.h"

#include <cstring>

#include "rect.h"

namespace jc {

namespace {

// How the points of a type are read. Rect4 takes part in the move with up to four points but gets
// its bounds from the first two. Scan and Region hold x values that are not paired with a y.
enum class Shape { Points, Rect4, Rect2Limited, Rect2, Scan, Region, Point, Figures, None };

Shape ShapeOf(DWORD type) {
  switch (type) {
    case 1: case 18: case 20: case 22: return Shape::Points;
    case 3: case 23: case 39: return Shape::Rect4;
    case 6: case 72: return Shape::Rect2Limited;
    case 7: return Shape::Rect2;
    case 4: return Shape::Scan;
    case 5: return Shape::Region;
    case 256: return Shape::Point;
    case 0x4014: case 0x4016: return Shape::Figures;
    default: return Shape::None;
  }
}

// One point of either width.
struct Pt {
  BYTE* p;
  bool wide;
  LONG x() const {
    if (wide) { LONG v; std::memcpy(&v, p, 4); return v; }
    SHORT v; std::memcpy(&v, p, 2); return v;
  }
  LONG y() const {
    if (wide) { LONG v; std::memcpy(&v, p + 4, 4); return v; }
    SHORT v; std::memcpy(&v, p + 2, 2); return v;
  }
  void set(LONG x, LONG y) const {
    if (wide) { std::memcpy(p, &x, 4); std::memcpy(p + 4, &y, 4); return; }
    // Narrow points keep just the low 16 bits of a moved coordinate.
    const SHORT sx = static_cast<SHORT>(x), sy = static_cast<SHORT>(y);
    std::memcpy(p, &sx, 2);
    std::memcpy(p + 2, &sy, 2);
  }
};

// The const is cast away so that the bounds code and the move can share this view; a caller
// holding const data must not call set().
Pt At(const BYTE* data, bool wide, unsigned long long i) {
  return Pt{const_cast<BYTE*>(data) + i * (wide ? 8 : 4), wide};
}

SHORT Rd16s(const BYTE* p) { SHORT v; std::memcpy(&v, p, 2); return v; }
void Wr16(BYTE* p, DWORD v) { const WORD w = static_cast<WORD>(v); std::memcpy(p, &w, 2); }

struct Extent {
  // Marks whether a point has been seen. Without it the zero start values would pull the bounds to
  // the origin.
  bool any = false;
  LONG l = 0, t = 0, r = 0, b = 0;
  void add(LONG x, LONG y) {
    if (!any) { l = r = x; t = b = y; any = true; return; }
    if (x < l) l = x;
    if (x > r) r = x;
    if (y < t) t = y;
    if (y > b) b = y;
  }
  // Right and bottom are the largest coordinates met, not one past them: points (2,3) and (8,5)
  // give {2,3,8,5}.
  RECT rect() const { return any ? RECT{l, t, r, b} : RECT{0, 0, 0, 0}; }
};

// Pulls back values above the edge and nothing else; a null limit lets v through unchanged.
LONG Limit(LONG v, LONG edge, const RECT* limit) { return limit && v > edge ? edge : v; }

}  // namespace

bool PointDataBytes(DWORD type, bool points32, unsigned long long count, const BYTE* data, unsigned long long avail,
                    unsigned long long* bytes) {
  const unsigned long long pointBytes = points32 ? 8 : 4;
  switch (ShapeOf(type)) {
    case Shape::Region: {
      // n scans: i16 k, i16 top, i16 bottom, k u16 x values, one more i16.
      unsigned long long at = 0;
      // With k = 3 a scan takes 2*3 + 8 = 14 bytes. The shortest takes 8, so a huge count runs out
      // of bytes early instead of looping on.
      for (unsigned long long i = 0; i < count; ++i) {
        if (avail - at < 2) return false;
        const SHORT k = Rd16s(data + at);
        if (k < 0) return false;
        const unsigned long long scan = 2ull * static_cast<unsigned long long>(k) + 8;
        if (avail - at < scan) return false;
        at += scan;
      }
      *bytes = at;
      return true;
    }
    case Shape::Figures: {
      // Figures start with one u32 point count per figure, followed by the points of the figures
      // in one run. Dividing avail, rather than multiplying count, keeps the test free of
      // overflow.
      if (count > avail / 4) return false;
      unsigned long long total = 0;
      for (unsigned long long i = 0; i < count; ++i) total += KLReadU32(data + 4 * i);
      // Figures of 3 and 4 narrow points need 2*4 + 7*4 = 36 bytes.
      if (total > (avail - 4 * count) / pointBytes) return false;
      *bytes = 4 * count + total * pointBytes;
      return true;
    }
    default:
      // Types with no known shape are measured as plain points too, so their data can still be
      // stepped over.
      if (count > avail / pointBytes) return false;
      *bytes = count * pointBytes;
      return true;
  }
}

RECT PointBounds(DWORD type, bool wide, unsigned long long n, const BYTE* data) {
  Extent e;
  switch (ShapeOf(type)) {
    case Shape::Points:
      for (unsigned long long i = 0; i < n; ++i) e.add(At(data, wide, i).x(), At(data, wide, i).y());
      return e.rect();
    case Shape::Rect4:
    case Shape::Rect2Limited:
    case Shape::Rect2:
      if (n < 2) return RECT{0, 0, 0, 0};
      // The two points are taken as corners as they stand; nothing sorts them, so left may exceed
      // right.
      return RECT{At(data, wide, 0).x(), At(data, wide, 0).y(), At(data, wide, 1).x(), At(data, wide, 1).y()};
    case Shape::Scan: {
      if (n == 0) return RECT{0, 0, 0, 0};
      // The first point gives the row in its y. The later points are pairs of x values, which is
      // why both their halves go in as x. (9,40), (10,25), (30,50) give {10,40,50,41}.
      const LONG row = At(data, wide, 0).y();
      Extent xs;
      for (unsigned long long i = 1; i < n; ++i) {
        xs.add(At(data, wide, i).x(), row);
        xs.add(At(data, wide, i).y(), row);
      }
      return RECT{xs.any ? xs.l : 0, row, xs.any ? xs.r : 0, AddWrap(row, 1)};
    }
    case Shape::Region: {
      // Rows and x values are gathered apart, as a scan with k = 0 still has a top and a bottom
      // but adds no x.
      Extent ys, xs;
      const BYTE* p = data;
      for (unsigned long long i = 0; i < n; ++i) {
        const SHORT k = Rd16s(p);
        ys.add(0, Rd16s(p + 2));
        ys.add(0, Rd16s(p + 4));
        for (SHORT j = 0; j < k; ++j) xs.add(KLReadU16(p + 6 + 2 * j), 0);
        p += 2 * static_cast<size_t>(k) + 8;
      }
      if (!ys.any) return RECT{0, 0, 0, 0};
      return RECT{xs.any ? xs.l : 0, ys.t, xs.any ? xs.r : 0, ys.b};
    }
    case Shape::Point:
      if (n < 1) return RECT{0, 0, 0, 0};
      // One unit wide and high, so that a single point does not come out as an empty rectangle.
      return RECT{At(data, wide, 0).x(), At(data, wide, 0).y(), AddWrap(At(data, wide, 0).x(), 1),
                  AddWrap(At(data, wide, 0).y(), 1)};
    case Shape::Figures: {
      unsigned long long total = 0;
      for (unsigned long long i = 0; i < n; ++i) total += KLReadU32(data + 4 * i);
      const BYTE* pts = data + 4 * n;
      for (unsigned long long i = 0; i < total; ++i) e.add(At(pts, wide, i).x(), At(pts, wide, i).y());
      return e.rect();
    }
    case Shape::None:
      break;
  }
  return RECT{0, 0, 0, 0};
}

void MovePoints(DWORD type, bool wide, unsigned long long n, BYTE* data, LONG dx, LONG dy, const RECT* limit) {
  const LONG right = limit ? limit->right : 0, bottom = limit ? limit->bottom : 0;
  auto move = [&](unsigned long long first, unsigned long long count, const BYTE* base, bool limited) {
    for (unsigned long long i = first; i < count; ++i) {
      const Pt p = At(base, wide, i);
      const RECT* l = limited ? limit : nullptr;
      // The limit is applied before the offset, so it is in page coordinates: x = 5200 with right
      // = 5000 and dx = 100 becomes 5100.
      p.set(AddWrap(Limit(p.x(), right, l), dx), AddWrap(Limit(p.y(), bottom, l), dy));
    }
  };
  switch (ShapeOf(type)) {
    case Shape::Points: move(0, n, data, true); return;
    case Shape::Rect4: move(0, n < 4 ? n : 4, data, false); return;
    case Shape::Rect2Limited: move(0, n < 2 ? n : 2, data, true); return;
    case Shape::Rect2: move(0, n < 2 ? n : 2, data, false); return;
    case Shape::Point: move(0, n < 1 ? n : 1, data, true); return;
    case Shape::Scan: {
      if (n == 0) return;
      const Pt first = At(data, wide, 0);
      // The first point carries the row, so its y moves by dy, without a limit, and its x is left
      // as it is.
      first.set(first.x(), AddWrap(first.y(), dy));
      for (unsigned long long i = 1; i < n; ++i) {
        const Pt p = At(data, wide, i);
        // Both halves are x values, hence right and dx for the y half as well.
        p.set(AddWrap(Limit(p.x(), right, limit), dx), AddWrap(Limit(p.y(), right, limit), dx));
      }
      return;
    }
    case Shape::Region: {
      BYTE* p = data;
      for (unsigned long long i = 0; i < n; ++i) {
        const SHORT k = Rd16s(p);
        // Offsets 2 and 4 are the scan's top and bottom. The count k at offset 0 is not touched,
        // since the step to the next scan depends on it.
        for (int f = 2; f <= 4; f += 2) Wr16(p + f, static_cast<DWORD>(AddWrap(Limit(Rd16s(p + f), bottom, limit), dy)));
        for (SHORT j = 0; j < k; ++j)
          Wr16(p + 6 + 2 * j, static_cast<DWORD>(AddWrap(Limit(KLReadU16(p + 6 + 2 * j), right, limit), dx)));
        p += 2 * static_cast<size_t>(k) + 8;
      }
      return;
    }
    case Shape::Figures: {
      unsigned long long total = 0;
      for (unsigned long long i = 0; i < n; ++i) total += KLReadU32(data + 4 * i);
      // The figure counts in front stay as they are; the move starts at the points behind them.
      move(0, total, data + 4 * n, true);
      return;
    }
    case Shape::None:
      return;
  }
}

}  // namespace jc

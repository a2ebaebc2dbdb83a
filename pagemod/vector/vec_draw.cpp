// DsplDrawObject, DsplBeginPath, DsplEndPath and DsplSetClip: journal objects become
// shape, path-piece and clip commands, with their pens, brushes and raster operations.
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <initializer_list>

#include "kl/bytes.h"
#include "vec_internal.h"

namespace vec {

namespace {

// Turns journal objects into vector commands: a complete shape outside a path, a path piece
// between BeginPath and EndPath. DrawObject reads the header, then hands the object to Piece, or
// sets clip, pen, brush, fill rule and raster operation and calls Emit. EndPath ends the collected
// path and draws it, or keeps it as the clip when neither pen nor brush applies. Path depth, the
// pending first move, the last clip and the lost-buffer mark live in the job's VectorContext and
// carry over between calls, so begins and ends must pair.
constexpr DWORD kTransparent = 11;  // the binary operation that leaves the destination
constexpr DWORD kNothing = 0x0B0B;  // both bytes: the object draws nothing

// The header of an object as the slot reads it.
struct Object {
  // The low byte of mix is the foreground operation, the next byte the background one; mix stays 0
  // for a path shape.
  DWORD type, flags, count, mix;
};

Object ReadHeader(const void* header) {
  // A path shape (the controller's own path pieces included) is the shorter header:
  // it carries no mix, and nothing past its last field may be read.
  const auto* b = static_cast<const BYTE*>(header);
  // One copy serves both header kinds, which relies on their common fields lying at the same
  // offsets; the kind read from it then decides whether a mix may be read.
  PathShapeRecord h;
  std::memcpy(&h, b, sizeof h);
  WORD mix = 0;
  if (h.wKind != KLJR_PATHSHAPE) std::memcpy(&mix, b + offsetof(ShapeRecord, wMix), sizeof mix);
  return Object{h.wObjectType, h.wFlags, h.dwPointCount, mix};
}

// Point i of a point array of i32 or i16 pairs.
POINTL Pt(const BYTE* p, bool wide, DWORD i) {
  // Points lie at any offset of a packed record: read them byte-wise.
  if (wide) {
    // Eight bytes a point: point 3 starts at byte 24.
    LONG v[2];
    std::memcpy(v, p + 8 * static_cast<size_t>(i), sizeof v);
    return POINTL{v[0], v[1]};
  }
  // Four bytes a point, so point 3 starts at byte 12; the values are signed and widen to LONG.
  SHORT v[2];
  std::memcpy(v, p + 4 * static_cast<size_t>(i), sizeof v);
  return POINTL{v[0], v[1]};
}

// Parameter lists of one command in both forms, from the module's heap.
class Params {
 public:
  // One block holds both lists: the compact values in its first half, the text values in its
  // second. Capacity 11 makes room for 22 values, the text ones starting at index 11. Callers must
  // check ok(), as mem_ stays null without a block.
  Params(VectorContext* v, unsigned long long capacity) : v_(v) {
    if (capacity < 0x400000) {
      // HEAP_NO_SERIALIZE takes no lock, so one context's heap must not be used by two threads at
      // once.
      mem_ = static_cast<LONG*>(HeapAlloc(v->heap, HEAP_NO_SERIALIZE, static_cast<SIZE_T>(capacity * 2 * sizeof(LONG))));
      if (!mem_) v->lostBuffer = 1;  // a command left out: the call fails
    }
    cap_ = mem_ ? static_cast<DWORD>(capacity) : 0;
  }
  ~Params() {
    if (mem_) HeapFree(v_->heap, HEAP_NO_SERIALIZE, mem_);
  }
  bool ok() const { return mem_ != nullptr; }
  void Both(LONG value) { Put(value, value); }
  void Put(LONG compact, LONG text) {
    // Values beyond the capacity are dropped rather than written past the block, so each caller
    // has to work out a capacity that covers its longest list.
    if (n_ >= cap_) return;
    mem_[n_] = compact;
    mem_[cap_ + n_] = text;
    ++n_;
  }
  // A point: the compact form gets its difference from `prev` when diff is set.
  void Point(POINTL p, const POINTL* prev) {
    // The difference of two 32-bit values may not fit in 32 bits, so it is taken in 64 and
    // saturated. Going from x 100 to x 70 stores -30 in the compact list and 70 in the text list.
    Put(prev ? SaturatedLong(int64_t{p.x} - prev->x) : p.x, p.x);
    Put(prev ? SaturatedLong(int64_t{p.y} - prev->y) : p.y, p.y);
  }
  DWORD Send(JobContext* job, const char* name) {
    // The text list starts at mem_ + cap_, not at mem_ + n_, however few values were put.
    return PathCommand(job, v_, name, static_cast<int>(n_), mem_, mem_ + cap_);
  }
  void Clear() { n_ = 0; }

 private:
  VectorContext* v_;
  LONG* mem_ = nullptr;
  DWORD cap_ = 0, n_ = 0;
};

// A fixed-size command in both forms.
DWORD Fixed(JobContext* job, VectorContext* v, const char* name, std::initializer_list<LONG> values) {
  // Sixteen entries bound the callers' lists; the longest here is efvpG with 11 values.
  LONG buf[16];
  int n = 0;
  for (LONG x : values) buf[n++] = x;
  return PathCommand(job, v, name, n, buf, nullptr);
}

// One scan-line run as "lG": x0, y, x1 - 1, y (compact: the end as a difference).
DWORD Run1(JobContext* job, VectorContext* v, LONG x0, LONG y, LONG x1) {
  const LONG compact[4] = {x0, y, x1 - 1 - x0, 0};
  const LONG text[4] = {x0, y, x1 - 1, y};
  return PathCommand(job, v, "lG", 4, compact, text);
}

bool Text(const VectorContext* v) { return v->formMode == kFormRegistration; }

// Corners of an axis-parallel rectangle given as four points: the right and bottom
// edges are moved inside.
void Normalise(POINTL* q) {
  // The corners must go round the box, starting along either a horizontal or a vertical side;
  // other quadrilaterals stay as they are. (0,0), (10,0), (10,5), (0,5) becomes (0,0), (9,0),
  // (9,4), (0,4).
  bool horizontalFirst = q[0].y == q[1].y && q[1].x == q[2].x && q[2].y == q[3].y && q[3].x == q[0].x;
  bool verticalFirst = q[0].x == q[1].x && q[1].y == q[2].y && q[2].x == q[3].x && q[3].y == q[0].y;
  if (!horizontalFirst && !verticalFirst) return;
  LONG maxX = q[0].x, minX = q[0].x, maxY = q[0].y, minY = q[0].y;
  for (int i = 1; i < 4; ++i) {
    maxX = q[i].x > maxX ? q[i].x : maxX;
    minX = q[i].x < minX ? q[i].x : minX;
    maxY = q[i].y > maxY ? q[i].y : maxY;
    minY = q[i].y < minY ? q[i].y : minY;
  }
  for (int i = 0; i < 4; ++i) {
    // A box without width or height keeps that coordinate; otherwise all four points would count
    // as the far edge and the whole figure would shift.
    if (maxX != minX && q[i].x == maxX) --q[i].x;
    if (maxY != minY && q[i].y == maxY) --q[i].y;
  }
}

bool Same(POINTL a, POINTL b) { return a.x == b.x && a.y == b.y; }

// The centre and radii of a box, and a point's offset from the centre.
struct Box {
  LONG cx, cy, rx, ry;
};
Box BoxOf(POINTL p0, POINTL p1) {
  // Divisions truncate: the box (0,0) to (11,6) has its centre at (5,3) and radii 5 and 3. Corners
  // in reverse order give negative radii.
  return Box{p0.x + (p1.x - p0.x) / 2, p0.y + (p1.y - p0.y) / 2, (p1.x - p0.x) / 2, (p1.y - p0.y) / 2};
}

LONG Abs(LONG x) { return x < 0 ? -x : x; }
LONG Min(LONG a, LONG b) { return a < b ? a : b; }

// A point list of a polygon set: its counts checked before any point is read.
bool SetCounts(const BYTE* p, DWORD polygons, unsigned long long* total) {
  // The sum is kept in 64 bits, so counts that would wrap around in 32 bits cannot pass as a small
  // total.
  unsigned long long sum = 0;
  for (DWORD i = 0; i < polygons; ++i) sum += KLReadU32(p + 4 * static_cast<size_t>(i));
  *total = sum;
  // Only the total is bounded; a single polygon of the set may still have no points.
  return polygons > 0 && sum > 0 && sum < 0x400000;
}

// One object outside a path.
void Emit(JobContext* job, VectorContext* v, const Object& o, const BYTE* pts) {
  bool wide = (o.flags & KLJ_SHAPE_POINTS32) != 0;
  DWORD n = o.count;
  switch (o.type) {
    case 1: {
      if (n == 0) return;
      // At most 2n + 6 values follow: up to four leading ones, the first point, two more values
      // and the remaining n - 1 points.
      Params p(v, 2ull * n + 8);
      if (!p.ok()) return;
      p.Both(1), p.Both(0), p.Both(1);
      if (!wide) p.Both(static_cast<LONG>(n));
      POINTL prev = Pt(pts, wide, 0);
      p.Point(prev, nullptr);
      p.Both(3), p.Both(static_cast<LONG>(n - 1));
      for (DWORD i = 1; i < n; ++i) {
        POINTL q = Pt(pts, wide, i);
        p.Point(q, &prev);
        prev = q;
      }
      (void)p.Send(job, "bG");
      return;
    }
    case 3:
    case 23:
    case 39: {
      if (n < 4) return;
      // The first two points span the ellipse's box, the other two mark start and end, sent as
      // offsets from the centre. A box (0,0) to (100,60) with its start at (100,30) gives centre
      // 50,30, radii 50,30 and start offset 50,0.
      POINTL a = Pt(pts, wide, 0), b = Pt(pts, wide, 1), s = Pt(pts, wide, 2), e = Pt(pts, wide, 3);
      Box x = BoxOf(a, b);
      PiecesBegin(job, v);
      OutputChannel* ch = Channel(job);
      // Types 23 and 39 share one command and differ only in its last value, 0 or 1.
      if (o.type == 3)
        (void)ch->Printf(ch, "%l;%l;%l;%l;%l;%l;%l;%l;%leavG", x.cx, x.cy, x.rx, x.ry, s.x - x.cx, s.y - x.cy,
                         e.x - x.cx, e.y - x.cy, 0L);
      else
        (void)ch->Printf(ch, "%l;%l;%l;%l;%l;%l;%l;%l;%l;%lefvG", x.cx, x.cy, x.rx, x.ry, s.x - x.cx, s.y - x.cy,
                         e.x - x.cx, e.y - x.cy, 0L, o.type == 39 ? 1L : 0L);
      return;
    }
    case 4: {
      if (n < 2) return;
      LONG y = Pt(pts, wide, 0).y;
      for (DWORD i = 1; i < n; ++i) {
        POINTL r = Pt(pts, wide, i);
        (void)Run1(job, v, r.x, y, r.y);
      }
      return;
    }
    case 5: {
      const BYTE* b = pts;
      for (DWORD block = 0; block < n; ++block) {
        // Scan blocks lie at any offset of the packed record: read their words byte-wise.
        DWORD k = KLReadU16(b);
        // A block holds the number of x values, two line limits, then the x values as start and
        // end pairs that are repeated on every line of the block.
        LONG l0 = static_cast<SHORT>(KLReadU16(b + 2)), l1 = static_cast<SHORT>(KLReadU16(b + 4));
        const BYTE* xs = b + 6;
        LONG from = Min(l0, l1), lines = Abs(l1 - l0);
        for (LONG line = 0; line < lines; ++line)
          for (DWORD r = 0; r + 1 < k; r += 2) {
            LONG x0 = static_cast<SHORT>(KLReadU16(xs + 2 * static_cast<size_t>(r)));
            LONG x1 = static_cast<SHORT>(KLReadU16(xs + 2 * static_cast<size_t>(r) + 2));
            (void)Run1(job, v, x0, from + line, x1);
          }
        // Six bytes of header, two for each x value and two more after them: a block with two x
        // values takes 12 bytes.
        b += 2 * static_cast<size_t>(k) + 8;
      }
      return;
    }
    case 6: {
      // Rectangles come as pairs; an odd last point is no rectangle.
      bool inside = !kColour || v->draw.penless;
      // Monochrome moves the right and bottom edges in by one for every rectangle, colour only
      // when the pen's style is 5. The box (0,0) to (10,10) then ends at (9,9).
      LONG d = inside ? 1 : 0;
      for (DWORD i = 0; i + 1 < n; i += 2) {
        POINTL a = Pt(pts, wide, i), b = Pt(pts, wide, i + 1);
        (void)Fixed(job, v, "rG", {a.x, a.y, b.x - d, b.y - d, 0});
      }
      return;
    }
    case 7: {
      if (n < 2) return;
      Box x = BoxOf(Pt(pts, wide, 0), Pt(pts, wide, 1));
      PiecesBegin(job, v);
      OutputChannel* ch = Channel(job);
      (void)ch->Printf(ch, "%l;%l;%l;%l;%leG", x.cx, x.cy, x.rx, x.ry, 0L);
      return;
    }
    case 18: {
      if (n == 0) return;
      Params p(v, 2ull * n);
      if (!p.ok()) return;
      POINTL prev = Pt(pts, wide, 0);
      // Only the first point is absolute in the compact list: (10,10), (15,12) gives 10, 10, 5, 2.
      p.Point(prev, nullptr);
      for (DWORD i = 1; i < n; ++i) {
        POINTL q = Pt(pts, wide, i);
        p.Point(q, &prev);
        prev = q;
      }
      (void)p.Send(job, "lG");
      return;
    }
    case 20:
    case 22: {
      if (n == 0) return;
      // A last point repeating the first is dropped, so a rectangle given as five points is
      // counted as four and reaches the test below.
      DWORD m = n > 1 && Same(Pt(pts, wide, n - 1), Pt(pts, wide, 0)) ? n - 1 : n;
      Params p(v, 2ull * m + 2);
      if (!p.ok()) return;
      p.Both(1), p.Both(static_cast<LONG>(m));
      POINTL quad[4];
      bool normal = m == 4;
      if (normal) {
        for (DWORD i = 0; i < 4; ++i) quad[i] = Pt(pts, wide, i);
        // Possible when a fifth point was dropped and the fourth repeats the first too; such a
        // figure is no rectangle.
        if (Same(quad[3], quad[0])) normal = false;
        if (normal) Normalise(quad);
      }
      POINTL prev{};
      for (DWORD i = 0; i < m; ++i) {
        POINTL q = normal ? quad[i] : Pt(pts, wide, i);
        p.Point(q, i ? &prev : nullptr);
        prev = q;
      }
      (void)p.Send(job, "pG");
      return;
    }
    case 72: {
      if (n < 2) return;
      POINTL a = Pt(pts, wide, 0), b = Pt(pts, wide, 1);
      POINTL c = n >= 3 ? Pt(pts, wide, 2) : POINTL{0, 0};
      // The command takes a single radius: half the smaller corner size, but no more than half the
      // shorter side. Corner size 20 x 30 in a box of 100 x 16 gives the smaller of 10 and 8, so
      // 8. Without a third point the radius is 0.
      LONG r = Min(Min(Abs(c.x), Abs(c.y)) / 2, Min(Abs(b.x - a.x), Abs(b.y - a.y)) / 2);
      LONG d = kColour && v->draw.penless ? 1 : 0;
      (void)Fixed(job, v, "rG", {a.x, a.y, b.x - d, b.y - d, r});
      return;
    }
    case 0x4014:
    case 0x4016: {
      unsigned long long total;
      if (!SetCounts(pts, n, &total)) return;
      auto counts = [pts](DWORD k) { return KLReadU32(pts + 4 * static_cast<size_t>(k)); };
      // The n counts come first and the points of all polygons follow them without gaps.
      const BYTE* all = pts + 4 * static_cast<size_t>(n);
      // One value for the number of polygons, one count for each and two values for each point:
      // two triangles need 12 + 2 + 1 = 15.
      Params p(v, 2 * total + n + 1);
      if (!p.ok()) return;
      p.Both(static_cast<LONG>(n));
      DWORD at = 0;
      POINTL prev{};
      for (DWORD k = 0; k < n; ++k) {
        p.Both(static_cast<LONG>(counts(k)));
        for (DWORD i = 0, c = counts(k); i < c; ++i, ++at) {
          POINTL q = Pt(all, wide, at);
          // Differences run on across polygon borders, so only the very first point of the set is
          // absolute in the compact list.
          p.Point(q, at ? &prev : nullptr);
          prev = q;
        }
      }
      (void)p.Send(job, "pG");
      return;
    }
    default: return;
  }
}

void MoveFirst(JobContext* job, VectorContext* v, POINTL at) {
  // BeginPath sets the flag and the first piece with points uses it up, so later pieces run on
  // from the current point without a move.
  if (!v->draw.moveFirst) return;
  v->draw.moveFirst = 0;
  (void)Fixed(job, v, "mvpG", {0, at.x, at.y});
}

// A run of points after the first as "lnpG" or "bzpG": 0 (text) or 1 (compact), the
// number, the points (compact: differences, the first from the start point).
void Run(JobContext* job, VectorContext* v, const char* name, POINTL start, const POINTL* q, const BYTE* pts,
         bool wide, DWORD from, DWORD n) {
  Params p(v, 2ull * n + 2);
  if (!p.ok()) return;
  p.Put(1, 0);
  p.Both(static_cast<LONG>(n));
  POINTL prev = start;
  for (DWORD i = 0; i < n; ++i) {
    // q replaces the record's points when the caller has adjusted them. It starts at the run's
    // first point, so `from` counts only for pts.
    POINTL c = q ? q[i] : Pt(pts, wide, from + i);
    p.Point(c, &prev);
    prev = c;
  }
  (void)p.Send(job, name);
}

// One object inside a path; 0 for a type paths do not take.
DWORD Piece(JobContext* job, VectorContext* v, const Object& o, const BYTE* pts) {
  bool wide = (o.flags & KLJ_SHAPE_POINTS32) != 0;
  DWORD n = o.count;
  switch (o.type) {
    case 1:
    case 18:
    case 20:
    case 22: {
      if (n == 0) return 1;  // a piece without points writes nothing
      POINTL first = Pt(pts, wide, 0);
      // Without a pending move the first point is not written and is only the base of the compact
      // differences. A piece therefore has to begin where the last one ended for both forms to
      // describe the same line.
      MoveFirst(job, v, first);
      if (n == 1) return 1;
      POINTL quad[4];
      const POINTL* q = nullptr;
      if ((o.type == 20 || o.type == 22) && n - 1 == 4) {
        // The four points after the start are tested as the rectangle; the start itself is not
        // adjusted. For (0,0), (10,0), (10,5), (0,5), (0,0) the run carries (9,0), (9,4), (0,4),
        // (0,0).
        for (DWORD i = 0; i < 4; ++i) quad[i] = Pt(pts, wide, 1 + i);
        if (!Same(quad[0], quad[3])) {
          Normalise(quad);
          q = quad;
        }
      }
      Run(job, v, o.type == 1 ? "bzpG" : "lnpG", first, q, pts, wide, 1, n - 1);
      return 1;
    }
    case 3:
    case 23:
    case 39: {
      if (n < 4) return 1;
      POINTL a = Pt(pts, wide, 0), b = Pt(pts, wide, 1), s = Pt(pts, wide, 2), e = Pt(pts, wide, 3);
      // The pending move goes to the arc's start point, not to a corner of its box.
      MoveFirst(job, v, s);
      Box x = BoxOf(a, b);
      if (o.type == 3)
        (void)Fixed(job, v, "eavpG", {0, x.cx, x.cy, x.rx, x.ry, s.x - x.cx, s.y - x.cy, e.x - x.cx, e.y - x.cy, 0});
      else
        (void)Fixed(job, v, "efvpG", {0, x.cx, x.cy, x.rx, x.ry, s.x - x.cx, s.y - x.cy, e.x - x.cx, e.y - x.cy, 0,
                                      o.type == 39 ? 1 : 0});
      return 1;
    }
    case 6: {
      if (n < 2) return 1;
      MoveFirst(job, v, Pt(pts, wide, 0));
      LONG d = kColour && v->draw.penless ? 1 : 0;
      for (DWORD i = 0; i + 1 < n; i += 2) {
        POINTL a = Pt(pts, wide, i), b = Pt(pts, wide, i + 1);
        (void)Fixed(job, v, "rrpG", {0, a.x, a.y, b.x - d, b.y - d, 0, 0});
      }
      return 1;
    }
    case 7: {
      if (n < 2) return 1;
      Box x = BoxOf(Pt(pts, wide, 0), Pt(pts, wide, 1));
      // The arc starts at its rightmost point: move there, so no chord leads to it.
      v->draw.moveFirst = 1;
      MoveFirst(job, v, POINTL{x.cx + x.rx, x.cy});
      (void)Fixed(job, v, "eavpG", {0, x.cx, x.cy, x.rx, x.ry, x.rx, 0, x.rx, 0, 0});
      return 1;
    }
    case 72: {
      if (n < 2) return 1;
      POINTL a = Pt(pts, wide, 0), b = Pt(pts, wide, 1);
      // Unlike rG, rrpG takes a horizontal and a vertical radius, each half the corner size and
      // not limited by the box.
      POINTL c = n >= 3 ? Pt(pts, wide, 2) : POINTL{0, 0};
      MoveFirst(job, v, a);
      LONG d = kColour && v->draw.penless ? 1 : 0;
      (void)Fixed(job, v, "rrpG", {0, a.x, a.y, b.x - d, b.y - d, c.x / 2, c.y / 2});
      return 1;
    }
    case 0x4014:
    case 0x4016: {
      unsigned long long total;
      // A refused set adds nothing to the path, but the type is known, so the call does not fail
      // for it.
      if (!SetCounts(pts, n, &total)) return 1;
      auto counts = [pts](DWORD k) { return KLReadU32(pts + 4 * static_cast<size_t>(k)); };
      const BYTE* all = pts + 4 * static_cast<size_t>(n);
      DWORD at = 0;
      bool moved = false;
      // The compact points run on from the current point: the polygon's own first
      // point for the first polygon, the start of the polygon just closed for the
      // others, so both forms carry the same points.
      POINTL from{};
      for (DWORD k = 0; k < n; ++k) {
        DWORD c = counts(k);
        // An empty polygon writes neither a move nor a close, and leaves `at` where it is because
        // it has no points to pass over.
        if (c == 0) continue;
        POINTL first = Pt(all, wide, at);
        if (!moved) MoveFirst(job, v, first);
        // Closing the previous polygon here, rather than after each one, leaves the last polygon
        // open for EndPath to close or not.
        if (moved) (void)Fixed(job, v, "clpG", {});
        else from = first;
        moved = true;
        Params p(v, 2ull * c + 2);
        // An allocation failure is reported through lostBuffer, which DrawObject collects, not
        // through this value.
        if (!p.ok()) return 1;
        p.Put(1, 0);
        p.Both(static_cast<LONG>(c));
        // With polygons starting at (10,10) and (60,30), the first compact run begins with 0, 0
        // and the second with 50, 20.
        POINTL prev = from;
        for (DWORD i = 0; i < c; ++i, ++at) {
          POINTL q = Pt(all, wide, at);
          p.Point(q, &prev);
          prev = q;
        }
        from = first;
        (void)p.Send(job, "lnpG");
      }
      return 1;
    }
    case 4:
    case 5:
    case 80:
    case 81: return 1;  // not drawn in a path
    default: return 0;
  }
}

// This list must match the cases of Emit, or DrawObject returns 0 before a new type is emitted.
// Types 80 and 81 write nothing there and are listed because they switch forcedDraw.
bool KnownType(DWORD t) {
  switch (t) {
    case 1: case 3: case 4: case 5: case 6: case 7: case 18: case 20: case 22: case 23: case 39: case 72:
    case 0x4014: case 0x4016: case 80: case 81: return true;
    default: return false;
  }
}

// Clip mode 2 is the path clip, described by the two values EndPath saved last. With it back in
// force, nothing is left to restore.
void SendSavedClip(JobContext* job, VectorContext* v) {
  v->draw.replacedClip = 0;
  SetClipMode(job, v, 2);
  (void)Fixed(job, v, "capG", {v->draw.clipPathKind, v->draw.clipKind});
}

// The clip argument of a drawing slot; `always` restores a path clip unconditionally.
void ApplyClip(JobContext* job, VectorContext* v, const RECT* clip, bool always) {
  // The pointer may carry a small code instead of an address, so this test must come before it is
  // dereferenced.
  if (!KlpmClipIsCode(clip)) {
    // Kept by value because EndPath may need the rectangle after the caller's one is gone.
    v->draw.clipRect = *clip;
    v->draw.haveClipRect = 1;
    SetClipMode(job, v, 1);
    (void)Kpl(job, v, GS "%l;%l;%l;%lcaE", clip->left, clip->top, clip->right, clip->bottom);
    return;
  }
  // Other codes leave the current clip as it is.
  if (reinterpret_cast<uintptr_t>(clip) != KLPM_CLIP_RESTORE) return;
  // The saved clip is sent only when a rectangle or a rebuilt clip has taken its place, which
  // avoids repeating it for each object.
  if (always || v->draw.replacedClip || v->state.clipMode != 2) SendSavedClip(job, v);
}

bool PenStyleSolid(const PenObj* pen) {
  // Only the low four bits are the style; 0 and 6 count as pens without gaps, through which no
  // background could show.
  DWORD s = pen->dwStyle & 0xF;
  return s == 0 || s == 6;
}

// The mix after the background byte is replaced where the object has no background.
DWORD EffectiveMix(VectorContext* v, DWORD mix, const BrushObj* brush, const PenObj* pen) {
  bool replace = v->draw.forcedDraw != 0;
  // A brush decides alone when there is one; the pen's style counts only without it.
  if (brush) replace = replace || brush->wBrushKind == KLJ_BRUSH_SOLID || brush->wBrushKind == KLJ_BRUSH_PATTERN;
  else if (pen) replace = replace || PenStyleSolid(pen);
  // The foreground byte is copied over the background byte: 0x0B0D with a solid brush becomes
  // 0x0D0D.
  return replace ? (mix & 0xFF) | (mix & 0xFF) << 8 : mix;
}

void Rop(JobContext* job, VectorContext* v, DWORD mix) {
  LONG rop = MixToRop3(mix);
  if constexpr (!kColour) SetRop(job, v, 1, rop);
  SetRop(job, v, 2, rop);
}

bool Hollow(const BrushObj* b) { return b && b->wBrushKind == 1; }

// Monochrome draws a hatch over an opaque background in two passes.
bool TwoPasses(const BrushObj* brush, DWORD mix) {
  return !kColour && brush && brush->wBrushKind == KLJ_BRUSH_HATCH && (mix >> 8 & 0xFF) != kTransparent;
}

// The pen, brush and mix of one pass: of two, the first fills with the hatch's
// background colour without a pen, the second draws the hatch over a transparent
// background.
struct Pass {
  const PenObj* pen;
  const BrushObj* brush;
  DWORD mix;
  // Held in the pass itself because brush may point at it; a copied Pass would point into the
  // other object, so copying is deleted.
  BrushObj background{};
  Pass(int pass, bool twoPass, const PenObj* p, const BrushObj* b, DWORD m) : pen(p), brush(b), mix(m) {
    // A single pass runs as number 1 and takes its arguments unchanged. Of two, a mix of 0x0D0D
    // stays as it is for the background fill and becomes 0x0B0D for the hatch.
    if (twoPass && pass == 0) {
      background.wBrushKind = KLJ_BRUSH_SOLID;
      background.dwColor = b->dwBackColor;
      brush = &background;
      pen = nullptr;
    } else if (twoPass) {
      mix = (m & 0xFF) | kTransparent << 8;
    }
  }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;
};

}  // namespace

void ClipArgument(JobContext* job, VectorContext* v, const RECT* clip) { ApplyClip(job, v, clip, false); }

LONG MixToRop3(DWORD mix) {
  static constexpr BYTE kRop[17] = {0xF0, 0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F,
                                    0xA0, 0xA5, 0,    0xAF, 0,    0xF5, 0xFA, 0xFF};
  DWORD fg = mix & 0xFF, bg = mix >> 8 & 0xFF;
  // Operation 13 is settled here in colour; in monochrome it falls through to the background byte,
  // so 0x0B0D gives 0xA0 and 0x0D0D gives 0xF0.
  if (fg == 13 && kColour) return 0xF0;
  // Entries 0, 11 and 13 of the table are never read; foregrounds outside the table also go by the
  // background byte.
  if (fg >= 1 && fg <= 16 && fg != 11 && fg != 13) return kRop[fg];
  return bg == kTransparent ? 0xA0 : 0xF0;
}

namespace {

DWORD DrawObjectCall(JobContext* job, const void* header, const void* points, const void* penArg,
                     const void* brushArg, const RECT* clip) {
  VectorContext* v = job ? Ctx(job) : nullptr;
  if (!v || !header) return 0;
  Object o = ReadHeader(header);
  const auto* pts = static_cast<const BYTE*>(points);
  // Types 80 and 81 use no points, so they may come without an array.
  if (!pts && o.count && o.type != 80 && o.type != 81) return 0;
  // Inside a path the pen, brush and clip arguments are not used; the path gets its own at
  // EndPath.
  if (v->pathDepth > 0) {
    DWORD r = Piece(job, v, o, pts);
    DWORD f = Flush(job);
    return r ? f : 0;
  }
  const auto* pen = static_cast<const PenObj*>(penArg);
  const auto* brush = static_cast<const BrushObj*>(brushArg);
  const bool twoPass = TwoPasses(brush, o.mix);
  ApplyClip(job, v, clip, false);
  // Emit and SelectPen's callers see this for one object only: it is cleared on each way out
  // below, so it cannot affect a later path piece.
  v->draw.penless = pen && (pen->dwStyle & 0xF) == 5;
  for (int pass = twoPass ? 0 : 1; pass < 2; ++pass) {
    Pass use(pass, twoPass, pen, brush, o.mix);
    const PenObj* usePen = use.pen;
    const BrushObj* useBrush = use.brush;
    DWORD mix = use.mix;
    bool havePen = usePen && SelectPen(job, v, usePen, true);
    bool haveBrush = false;
    PenObj dot{};
    const PenObj* ropPen = havePen ? usePen : nullptr;
    if (useBrush) {
      // Scan lines are drawn as lines one unit wide in the brush's colour, so the brush is turned
      // into a pen here and then dropped as a brush.
      if (o.type == 4 || o.type == 5 || o.type == 80 || o.type == 81) {
        if (!Hollow(useBrush)) {
          dot.lWidth = 1;
          dot.dwColor = useBrush->dwColor;
          bool solid = useBrush->wBrushKind == KLJ_BRUSH_SOLID;
          havePen = SelectPen(job, v, &dot, !kColour || solid) != 0;
          if (kColour && !solid) (void)SelectBrush(job, v, useBrush, 2, (mix >> 8 & 0xFF) == kTransparent);
          ropPen = &dot;
        } else {
          havePen = false;
          ropPen = nullptr;
        }
        // Type 80 keeps drawing forced for the objects after it until a type 81 arrives.
        if (o.type == 80) v->draw.forcedDraw = 1;
        if (o.type == 81) v->draw.forcedDraw = 0;
        useBrush = nullptr;
      } else if (!Hollow(useBrush)) {
        haveBrush = kColour ? SelectBrush(job, v, useBrush, 3, (mix >> 8 & 0xFF) == kTransparent) != 0
                            : SelectBrush(job, v, useBrush, 0, 0) != 0;
      }
    } else if (o.type == 81) {
      // Forcing ends even when type 81 comes without a brush.
      v->draw.forcedDraw = 0;
    }
    // A brush that was not selected must not influence the mix or the draw mode.
    if (!haveBrush) useBrush = nullptr;
    // Draw mode 2 is for pen and brush, 1 for brush alone and 0 for pen alone. With neither, the
    // pass is skipped unless drawing is forced, which keeps the mode already set.
    if (havePen && haveBrush)
      SetDrawMode(job, v, 2);
    else if (haveBrush)
      SetDrawMode(job, v, 1);
    else if (havePen)
      SetDrawMode(job, v, 0);
    else if (!v->draw.forcedDraw)
      continue;
    // Types 20 and 22, like 0x4014 and 0x4016, are emitted alike and differ only in this fill
    // rule.
    SetFillRule(job, v, o.type == 20 || o.type == 0x4014 ? 1 : 0);
    mix = EffectiveMix(v, mix, useBrush, ropPen);
    // Tested after EffectiveMix, since replacing the background byte can turn a mix such as 0x0D0B
    // into one that draws nothing.
    if (mix == kNothing) {
      v->draw.penless = 0;
      return 1;
    }
    Rop(job, v, mix);
    if (!KnownType(o.type)) {
      v->draw.penless = 0;
      return 0;
    }
    Emit(job, v, o, pts);
  }
  v->draw.penless = 0;
  // Repeated because a skipped pass leaves the loop without reaching the test inside it.
  if (!KnownType(o.type)) return 0;
  return Flush(job);
}

DWORD EndPathCall(JobContext* job, DWORD action, DWORD mixArg, const void* penArg, const void* brushArg);

}  // namespace

DWORD DrawObject(JobContext* job, const void* header, const void* points, const void* penArg, const void* brushArg,
                 const RECT* clip) {
  // Emit and Piece do not return a failed allocation; the mark Params left in the context is taken
  // up here.
  return TakeLostBuffer(job, DrawObjectCall(job, header, points, penArg, brushArg, clip));
}

DWORD BeginPath(JobContext* job, DWORD kind) {
  VectorContext* v = job ? Ctx(job) : nullptr;
  if (!v) return 0;
  DWORD result = 1;
  // Only the outermost begin writes a command; nested ones just raise the depth that EndPath
  // counts down.
  if (v->pathDepth == 0) {
    v->draw.pathKind = static_cast<LONG>(kind);
    LONG k = static_cast<LONG>(kind);
    DWORD r = PathCommand(job, v, "bgpG", 1, &k, nullptr);
    // The command's result counts only in the text form; in the compact form the call returns 1
    // whatever it was.
    if (Text(v)) result = r;
  }
  ++v->pathDepth;
  v->draw.moveFirst = 1;
  return result;
}

DWORD EndPath(JobContext* job, DWORD action, DWORD mixArg, const void* penArg, const void* brushArg) {
  return TakeLostBuffer(job, EndPathCall(job, action, mixArg, penArg, brushArg));
}

namespace {

DWORD EndPathCall(JobContext* job, DWORD action, DWORD mixArg, const void* penArg, const void* brushArg) {
  VectorContext* v = job ? Ctx(job) : nullptr;
  if (!v) return 0;
  // No open path: nothing to end, and the next shapes stay shapes.
  if (v->pathDepth == 0) return 1;
  --v->pathDepth;
  // The low byte of action asks for closing the figure and the next byte selects e below: 0x0102
  // closes the path and sets e to 1.
  if ((action & 0xFF) == 2) (void)Fixed(job, v, "clpG", {});
  // An inner end leaves the outer path open, so nothing is drawn yet.
  if (v->pathDepth > 0) return Flush(job);
  (void)Fixed(job, v, "enpG", {});
  DWORD mixAll = mixArg & 0xFFFF;
  if (mixAll == kNothing) {
    (void)Flush(job);
    return 1;
  }
  const auto* pen = static_cast<const PenObj*>(penArg);
  const auto* brush = static_cast<const BrushObj*>(brushArg);
  // A hollow brush counts as none, so without a pen the path becomes a clip instead of being
  // filled.
  if (Hollow(brush)) brush = nullptr;
  const bool twoPass = TwoPasses(brush, mixAll);
  LONG e = (action >> 8 & 0xFF) == 1 ? 1 : 0;
  for (int pass = twoPass ? 0 : 1; pass < 2; ++pass) {
    Pass use(pass, twoPass, pen, brush, mixAll);
    const PenObj* usePen = use.pen;
    const BrushObj* useBrush = use.brush;
    const DWORD mix = use.mix;
    bool havePen = usePen && SelectPen(job, v, usePen, true);
    bool haveBrush = useBrush && (kColour ? SelectBrush(job, v, useBrush, 3, (mix >> 8 & 0xFF) == kTransparent)
                                          : SelectBrush(job, v, useBrush, 0, 0)) != 0;
    // Drawing a path switches to clip mode 2, so an active rectangle is first rebuilt as a path
    // clip. In a second pass the mode is already 2 and this is not repeated.
    if ((havePen || haveBrush) && v->state.clipMode != 2 && v->draw.haveClipRect) {
      const RECT& r = v->draw.clipRect;
      (void)Fixed(job, v, "bgpG", {0});
      (void)Fixed(job, v, "mvpG", {0, r.left, r.top});
      (void)Fixed(job, v, "rrpG", {0, r.left, r.top, r.right, r.bottom, 0, 0});
      (void)Fixed(job, v, "clpG", {});
      (void)Fixed(job, v, "enpG", {});
      SetClipMode(job, v, 2);
      (void)Fixed(job, v, "capG", {0, 2});
      // Marks the saved path clip as displaced, so the next restore code sends it again although
      // the mode is still 2.
      v->draw.replacedClip = 1;
    }
    SetClipMode(job, v, 2);
    LONG fill;
    if (havePen && haveBrush)
      fill = 3 + e;
    else if (haveBrush)
      fill = 1 + e;
    else if (havePen)
      fill = 0;
    else {
      // The path is only remembered as the clip here; SendSavedClip writes the command that puts
      // it in force.
      v->draw.clipPathKind = v->draw.pathKind;
      v->draw.clipKind = 1 + e;
      (void)Flush(job);
      return 1;
    }
    if constexpr (kColour)
      Rop(job, v, mix);
    else
      Rop(job, v, EffectiveMix(v, mix, haveBrush ? useBrush : nullptr, havePen ? usePen : nullptr));
    (void)Fixed(job, v, "drpG", {v->draw.pathKind, fill});
  }
  return Flush(job);
}

}  // namespace

DWORD SetClip(JobContext* job, const RECT* clip) {
  VectorContext* v = job ? Ctx(job) : nullptr;
  if (!v) return 0;
  // Restoring has to be unconditional: after EndPath saved a new clip path the mode is already 2
  // and replacedClip may be 0, so the usual test would send nothing.
  ApplyClip(job, v, clip, true);
  return 1;
}

}  // namespace vec

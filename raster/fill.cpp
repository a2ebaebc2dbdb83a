// Fill and clip: the path walk that flattens curves and arcs into edges, the
// clipping of lines to the device range, the fill driver, IMMDFill, IMMDClip,
// IMMDClearClip and IMMDDotPaint; the band-window clip region; the fill's renderer
// set-up and the solid renderers.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "immdapi.h"
#include "rasterint.h"

namespace immd {

namespace {

// The device range holds ±2^25 pixels: sixteenths then stay within ±2^29, so edge
// differences fit 32 bits and the crossing products (and their differences) 64.
constexpr double kDeviceLimit = 33554432.0;
// 2^25 pixels are 2^29 sixteenths; this is one less, and stands for the boundary itself on either
// side.
constexpr LONG kSixteenthsMax = 0x1FFFFFFF;
// 16384 * 65536 = 2^30, so a coordinate at this limit still fits a signed 32-bit 16.16 value.
constexpr float kFixedLimit = 16384.0f;

// Returns 1 when A and B are apart, 2 when A sticks out of B, and 0 when A lies wholly inside.
// Boxes that merely touch are not apart.
LONG BoxRelation(const FloatBox& a, const FloatBox& b) {
  if (a.xmax < b.xmin || a.xmin > b.xmax || a.ymax < b.ymin || a.ymin > b.ymax) return 1;
  if (a.xmin < b.xmin || a.xmax > b.xmax || a.ymin < b.ymin || a.ymax > b.ymax) return 2;
  return 0;
}

// Both limits are included. A NaN fails the comparisons, which sends it to the floating-point
// route.
bool InFixed(float x, float y) { return x >= 0 && x <= kFixedLimit && y >= 0 && y <= kFixedLimit; }
LONG ToFixed(float v) { return static_cast<LONG>(v * 65536.0f); }

// Sixteenths against the device range, with the coordinate's class (0 below, 1
// inside, 2 above).
LONG ToSixteenths(double v, int* cls) {
  if (v < -kDeviceLimit) {
    *cls = 0;
    return -kSixteenthsMax;
  }
  if (v >= kDeviceLimit) {
    *cls = 2;
    return kSixteenthsMax;
  }
  *cls = 1;
  // Cuts towards zero: 1.99 pixels are 31.84 sixteenths and become 31.
  double t = std::trunc(v * 16.0);
  if (t > kSixteenthsMax) return kSixteenthsMax;
  // Reached by v = -33554432 exactly, which counts as inside yet gives -2^29, one beyond the
  // boundary value.
  if (t < -kSixteenthsMax) return -kSixteenthsMax;
  return static_cast<LONG>(t);
}

struct Point16 {
  LONG x, y;
};

// Where the line through P and Q leaves the device range on the side of the
// outside point O (of class cls), in sixteenths.
Point16 BoundaryPoint(double ox, double oy, int cls, double m, double inv) {
  // The class is the x class plus three times the y class, so 4 is inside on both axes and 5 is
  // right of the range at a height within it.
  int xc = cls % 3, yc = cls / 3;
  double bx = xc == 0 ? -kDeviceLimit : kDeviceLimit;
  double by = yc == 0 ? -kDeviceLimit : kDeviceLimit;
  int c;
  if (xc != 1) {
    double y = oy + m * (bx - ox);
    // A point level with the range has no other side to leave by, so this side is taken even if y
    // falls outside, and ToSixteenths pulls it back to the boundary. A point beyond a corner must
    // really cross here, or the horizontal side is tried next.
    if (yc == 1 || (y >= -kDeviceLimit && y < kDeviceLimit)) {
      return {xc == 0 ? -kSixteenthsMax : kSixteenthsMax, ToSixteenths(y, &c)};
    }
  }
  if (yc != 1) {
    double x = ox + inv * (by - oy);
    if (xc == 1 || (x >= -kDeviceLimit && x < kDeviceLimit)) {
      return {ToSixteenths(x, &c), yc == 0 ? -kSixteenthsMax : kSixteenthsMax};
    }
  }
  // The line passes the corner without touching the range, so its edges are led through the
  // corner.
  return {xc == 0 ? -kSixteenthsMax : kSixteenthsMax, yc == 0 ? -kSixteenthsMax : kSixteenthsMax};
}

}  // namespace

// The edges of segment PQ in sixteenths; parts beyond the device range run along
// its boundary, so the winding of every pixel inside it is kept.
IMMDResult AddClippedLine(double px, double py, double qx, double qy, Scan* s) {
  int pcx, pcy, qcx, qcy;
  Point16 p{ToSixteenths(px, &pcx), ToSixteenths(py, &pcy)};
  Point16 q{ToSixteenths(qx, &qcx), ToSixteenths(qy, &qcy)};
  int pc = pcx + 3 * pcy, qc = qcx + 3 * qcy;
  // Covers the cases that need no crossing: both ends inside, or an edge that is level or upright,
  // perhaps after clamping. Two ends left of the range, for example, both become its left
  // boundary. It also keeps the divisions below away from zero.
  if (px == qx || py == qy || p.x == q.x || p.y == q.y || (pc == 4 && qc == 4))
    return AddEdgeSixteenths(p.x, p.y, q.x, q.y, s);
  double m = (qy - py) / (qx - px);
  double inv;
  constexpr double kLimit = 134217728.0;
  // Slopes are held to 2^27. The range is 2^26 pixels across, so on a steeper line x moves by less
  // than half a pixel over its whole height, and inv can be 0. The last branch treats nearly level
  // lines the same way, with m as 0.
  if (std::fabs(m) > kLimit) {
    m = m > 0 ? kLimit : -kLimit;
    inv = 0;
  } else if (std::fabs(1 / m) <= kLimit) {
    inv = 1 / m;
  } else {
    inv = m > 0 ? kLimit : -kLimit;
    m = 0;
  }
  IMMDResult r;
  if (pc == 4 || qc == 4) {
    bool pIn = pc == 4;
    // One end is inside: one piece runs to the crossing, and the other follows the boundary to the
    // clamped outer end.
    Point16 x = pIn ? BoundaryPoint(qx, qy, qc, m, inv) : BoundaryPoint(px, py, pc, m, inv);
    if ((r = AddEdgeSixteenths(p.x, p.y, x.x, x.y, s)) != IMMD_OK) return r;
    return AddEdgeSixteenths(x.x, x.y, q.x, q.y, s);
  }
  Point16 xp = BoundaryPoint(px, py, pc, m, inv);
  Point16 xq = BoundaryPoint(qx, qy, qc, m, inv);
  if ((r = AddEdgeSixteenths(p.x, p.y, xp.x, xp.y, s)) != IMMD_OK) return r;
  // Both ends are outside. The middle piece crosses the range, and is dropped when both crossings
  // are the same point, as when the line passes a corner.
  if ((xp.x != xq.x || xp.y != xq.y) && (r = AddEdgeSixteenths(xp.x, xp.y, xq.x, xq.y, s)) != IMMD_OK) return r;
  return AddEdgeSixteenths(xq.x, xq.y, q.x, q.y, s);
}

namespace {

// Curves in 16.16 with integer halving; sums in 64 bits, so points at the end of
// the range do not wrap.
IMMDResult SubdivideFixed(const int64_t* p, bool depth, int64_t flat, Scan* s) {
  // The points are x, y pairs, with the start in p[0], p[1] and the end in p[6], p[7]. The first
  // call passes false to force one split, because the measure can be zero on a curve that bends:
  // heights 0, 3, -3, 0 give 0 + 0 - 3 + 3 = 0. The flatness must be above 0, or no piece would
  // ever pass.
  if (depth) {
    int64_t ex = p[0] + p[6] - p[2] - p[4], ey = p[1] + p[7] - p[3] - p[5];
    if ((std::llabs(ex) + std::llabs(ey)) / 2 < flat)
      return AddEdgeFixed(static_cast<LONG>(p[0]), static_cast<LONG>(p[1]), static_cast<LONG>(p[6]),
                          static_cast<LONG>(p[7]), s);
  }
  int64_t l[8], r[8];
  SplitCubic(p, l, r);
  // The left half goes first, so the edges are added in path order.
  IMMDResult res = SubdivideFixed(l, true, flat, s);
  if (res != IMMD_OK) return res;
  return SubdivideFixed(r, true, flat, s);
}

// The same in floating point; the depth is bounded so that points far beyond the
// device range cannot recurse without end.
IMMDResult SubdivideFloat(const double* p, int depth, double flat, Scan* s) {
  if (depth > 0) {
    double ex = p[0] + p[6] - p[2] - p[4], ey = p[1] + p[7] - p[3] - p[5];
    // A NaN never compares as flat, so without the finite test such a curve would split all the
    // way to depth 40, in up to 2^40 pieces.
    if ((std::fabs(ex) + std::fabs(ey)) * 0.5 < flat || depth >= 40 || !std::isfinite(ex + ey))
      return AddClippedLine(p[0], p[1], p[6], p[7], s);
  }
  double l[8], r[8];
  SplitCubic(p, l, r);
  IMMDResult res = SubdivideFloat(l, depth + 1, flat, s);
  if (res != IMMD_OK) return res;
  return SubdivideFloat(r, depth + 1, flat, s);
}

// Each row gives a segment count and the smallest flatness-to-radius ratio, in 16.16, for which it
// will do. The thresholds must keep falling, as the binary search in ArcSteps depends on it.
constexpr struct {
  LONG segments, threshold;
} kArcStepTable[20] = {{2, 7055}, {4, 1781}, {6, 793}, {8, 446},  {10, 286}, {12, 198}, {14, 146},
                       {16, 112}, {18, 88},  {20, 71}, {22, 59},  {24, 50},  {26, 42},  {28, 36},
                       {30, 32},  {32, 28},  {34, 25}, {36, 22},  {38, 20},  {40, 18}};

}  // namespace

// Gives the number of line segments for an arc of radius r and flatness f. With r = 100 and f = 1
// the ratio is 655, which lies below 793 but not below 446, so a quarter circle takes 8.
LONG ArcSteps(LONG r, LONG sweep, LONG f) {
  int64_t q = r == 0 ? -1 : static_cast<int64_t>(static_cast<double>(f) / r * 65536.0);
  LONG count;
  if (q >= 7055) {
    count = 2;
  } else if (q < 18) {
    // A zero radius, or a ratio below the table's last threshold, has no count here. ArcTo answers
    // -1 by drawing the arc as a curve.
    return -1;
  } else {
    int lo = 0, hi = 19;  // the first row whose threshold is <= q
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (kArcStepTable[mid].threshold <= q) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    count = kArcStepTable[lo].segments;
  }
  // The counts are for 90 degrees, 0x5A0000 in 16.16. Below 80 degrees they shrink in proportion,
  // so 8 segments at 45 degrees become 4. The result can fall to 0 or 1, which ArcTo draws as a
  // line.
  if (sweep < 0x500000) count = static_cast<LONG>(int64_t{count} * sweep / 0x5A0000);
  return count;
}

namespace {

// State of one walk. The scan and graphics state are borrowed; each segment function starts at the
// current point and leaves it at its own end.
struct Walk {
  Scan* s;
  const GState* gs;
  float cx, cy;  // current point
};

IMMDResult LineTo(Walk* w, float x, float y) {
  IMMDResult r = IMMD_OK;
  if (x == w->cx && y == w->cy) return IMMD_OK;
  // The cheap 16.16 route needs both ends in its range. Anything else is clipped in floating
  // point.
  if (InFixed(w->cx, w->cy) && InFixed(x, y)) {
    r = AddEdgeFixed(ToFixed(w->cx), ToFixed(w->cy), ToFixed(x), ToFixed(y), w->s);
  } else {
    r = AddClippedLine(w->cx, w->cy, x, y, w->s);
  }
  w->cx = x;
  w->cy = y;
  return r;
}

IMMDResult CurveTo(Walk* w, const float* c) {
  IMMDResult r;
  // All four points must be in range, not just the ends, since the control points are converted to
  // 16.16 as well.
  if (InFixed(w->cx, w->cy) && InFixed(c[0], c[1]) && InFixed(c[2], c[3]) && InFixed(c[4], c[5])) {
    int64_t p[8] = {ToFixed(w->cx), ToFixed(w->cy), ToFixed(c[0]), ToFixed(c[1]),
                    ToFixed(c[2]),  ToFixed(c[3]),  ToFixed(c[4]), ToFixed(c[5])};
    r = SubdivideFixed(p, false, w->gs->flatnessFixed, w->s);
  } else {
    double p[8] = {w->cx, w->cy, c[0], c[1], c[2], c[3], c[4], c[5]};
    r = SubdivideFloat(p, 0, w->gs->flatness, w->s);
  }
  w->cx = c[4];
  w->cy = c[5];
  return r;
}

IMMDResult ArcTo(Walk* w, const Segment* seg) {
  // The segment holds cubic coefficients relative to the current point: P(t) = P0 + c*t + b*t^2 +
  // a*t^3. At t = 1 that is their plain sum, the arc's end.
  float ax = seg->p[0], ay = seg->p[1], bx = seg->p[2], by = seg->p[3], cx = seg->p[4], cy = seg->p[5];
  float ex = w->cx + ax + bx + cx, ey = w->cy + ay + by + cy;
  bool fixed = w->gs->matrix.unitScale && InFixed(w->cx, w->cy) && InFixed(ex, ey);
  LONG n = fixed ? ArcSteps(seg->radius, seg->sweep, w->gs->flatnessFixed) : -1;
  if (n == -1) {
    // Turns the coefficients into control points: P0 + c/3, then P0 + 2c/3 + b/3, then the end.
    float c[6] = {w->cx + cx * 0.33333334f, w->cy + cy * 0.33333334f,
                  w->cx + cx * 0.6666667f + bx * 0.33333334f, w->cy + cy * 0.6666667f + by * 0.33333334f, ex, ey};
    return CurveTo(w, c);
  }
  if (n <= 1) return LineTo(w, ex, ey);
  // Forward differences in 16.16.
  int64_t px = ToFixed(w->cx), py = ToFixed(w->cy);
  int64_t exf = ToFixed(ex), eyf = ToFixed(ey);
  // A step of 1/n divides a by n^3, b by n^2 and c by n. The first difference then starts at a + b
  // + c, the second at 6a + 2b, and the third stays at 6a, so each point costs additions alone.
  int64_t n2 = int64_t{n} * n, n3 = n2 * n;
  int64_t a1x = ToFixed(ax) / n3, a1y = ToFixed(ay) / n3;
  int64_t b1x = ToFixed(bx) / n2, b1y = ToFixed(by) / n2;
  int64_t c1x = ToFixed(cx) / n, c1y = ToFixed(cy) / n;
  int64_t d1x = a1x + b1x + c1x, d1y = a1y + b1y + c1y;
  int64_t d2x = 6 * a1x + 2 * b1x, d2y = 6 * a1y + 2 * b1y;
  int64_t d3x = 6 * a1x, d3y = 6 * a1y;
  for (LONG i = 0; i < n - 1; ++i) {
    int64_t qx = px + d1x, qy = py + d1y;
    IMMDResult r = AddEdgeFixed(static_cast<LONG>(px), static_cast<LONG>(py), static_cast<LONG>(qx),
                                static_cast<LONG>(qy), w->s);
    if (r != IMMD_OK) return r;
    px = qx;
    py = qy;
    d1x += d2x;
    d1y += d2y;
    d2x += d3x;
    d2y += d3y;
  }
  // The divisions drop remainders: a length of 65536 in 6 steps of 10922 reaches 65532. The last
  // edge therefore goes to the true end instead of the summed one.
  IMMDResult r = AddEdgeFixed(static_cast<LONG>(px), static_cast<LONG>(py), static_cast<LONG>(exf),
                              static_cast<LONG>(eyf), w->s);
  // Taken back from the 16.16 end, so the next segment starts exactly where this edge stopped and
  // the outline has no gap.
  w->cx = static_cast<float>(exf) / 65536.0f;
  w->cy = static_cast<float>(eyf) / 65536.0f;
  return r;
}

}  // namespace

// Adds the edges of the state's path that can show within box B.
IMMDResult WalkPath(const FloatBox& b, const GState* gs, Scan* s) {
  const Path& path = gs->path;
  // An empty path, or one apart from the box, is a success that adds no edges.
  if (!path.last || BoxRelation(path.box, b) == 1) return IMMD_OK;
  Walk w{s, gs, 0, 0};
  for (const Subpath* sp = path.firstWalk ? path.firstWalk : path.firstOwn; sp; sp = sp->next) {
    // Skips subpaths without segments, and those whose segment list is also the next subpath's, so
    // that shared list is walked once.
    if (!sp->firstWalk || (sp->next && sp->next->firstWalk == sp->firstWalk)) continue;
    if (BoxRelation(sp->box, b) == 1) continue;
    w.cx = sp->sx;
    w.cy = sp->sy;
    IMMDResult r = IMMD_OK;
    for (const Segment* seg = sp->firstWalk; seg && r == IMMD_OK; seg = seg->next) {
      switch (seg->kind) {
        case IMMD_SEG_LINE: r = LineTo(&w, seg->p[0], seg->p[1]); break;
        case IMMD_SEG_CURVE: r = CurveTo(&w, seg->p); break;
        case IMMD_SEG_ARC: r = ArcTo(&w, seg); break;
        default: break;
      }
    }
    // Closes the figure whether or not the path did. If the current point is already at the start,
    // LineTo adds nothing.
    if (r == IMMD_OK) r = LineTo(&w, sp->sx, sp->sy);
    // Leaves the figure unfinished in the scan, so the caller must reset the scan on an error.
    if (r != IMMD_OK) return r;
    CloseFigure(s);
  }
  return IMMD_OK;
}

// ---- renderer set-up -------------------------------------------------------------

DWORD ReduceRop(DWORD rop, bool noSource, LONG kind) {
  DWORD r = rop & 0xFF;
  // Each of the eight bits is the result for one mix of pattern, source and destination. Without a
  // source, the bits for source 0 are kept and copied over those for source 1: 0xB8 becomes 0x30 *
  // 5 = 0xF0.
  if (noSource) r = ((r & 0x33) * 5) & 0xFF;
  // Kind 0 keeps the half for pattern bits of 0 and kind 1 the half for 1, doubled into both
  // halves. 0xF0 becomes 0x00 for kind 0 and 0xFF for kind 1.
  if (kind == 0) r = ((r & 0x0F) * 17) & 0xFF;
  if (kind == 1) r = ((r >> 4) * 17) & 0xFF;
  return r;
}

namespace {

// Compares the data pointer, not the tile's contents, and skips even that when the bits are 0.
// Returns 0xFFFF when no entry matches.
DWORD PatternIdOf(const GState* gs, Page* page) {
  for (IMMDPatternEntry* e = page->instance->pagePatterns; e; e = e->link)
    if (e->bits == gs->patternBits && (gs->patternBits == 0 || e->data == gs->patternData)) return e->id;
  return 0xFFFF;
}

// The byte is written even when the colour is not grey, so it means something only if the result
// is true.
bool Grey(DWORD c, BYTE* b) {
  BYTE r = c & 0xFF, g = (c >> 8) & 0xFF, bl = (c >> 16) & 0xFF;
  *b = r;
  return r == g && g == bl;
}

}  // namespace

void SetupColours(const GState* gs, Page* page) {
  RenderSetup& st = page->setup;
  st.patternTransparency = gs->patternTransparency;
  if (gs->patternBits == 1) {
    st.foreground = gs->foreground;
    st.background = gs->background;
    BYTE f, b;
    // Kind 2 means no reduction. Kinds 0 and 1 need both colours equal and pure black or pure
    // white, because then each pattern pixel gives ReduceRop the same known bits.
    st.colourKind = 2;
    if (gs->patternTransparency != 0 && Grey(gs->foreground, &f) && Grey(gs->background, &b) &&
        gs->foreground == gs->background && (f == 0x00 || f == 0xFF))
      st.colourKind = f == 0 ? 0 : 1;
  } else if (gs->patternBits == 24) {
    // The set-up's foreground and background are left as they were, since a colour pattern brings
    // its own.
    st.colourKind = gs->patternColourKind;
  } else {
    st.foreground = gs->foreground;
    st.colourKind = 2;
  }
  st.patternId = PatternIdOf(gs, page);
  st.patternHeight = gs->patternHeight;
}

void SetupFill(GState* gs, Page* page) {
  // Must come before ReduceRop, which needs the colour kind set here.
  SetupColours(gs, page);
  page->setup.requestedRop = gs->rop;
  page->setup.rop = ReduceRop(gs->rop, true, page->setup.colourKind);
  InstallRenderer(Renderer::Solid, page);
}

// ---- solid renderers ---------------------------------------------------------------

IMMDResult RenderSpanRow(LONG x0, LONG x1, LONG y, void* p) { return SpanOut(x0, x1, y, static_cast<Page*>(p)); }

IMMDResult RenderSolidBlock(LONG x0, LONG x1, LONG y0, LONG y1, void* p) {
  auto* page = static_cast<Page*>(p);
  // Both ends of each range are included. The bottom row is checked in the loop, by running out of
  // band slots.
  if (y0 < 0 || y1 < y0 || x0 < 0 || x1 < x0 || x1 >= page->keptWidth) return IMMD_ERR_PARAM;
  LONG bh = page->bandHeight;
  LONG band = y0 / bh;
  LONG row = y0 % bh;
  LONG left = y1 - y0 + 1;
  while (left > 0) {
    if (band >= page->slotCount) return IMMD_ERR_PARAM;
    // With 16-row bands, rows 10 to 40 are 31 rows: 6 in band 0, 16 in band 1 and 9 in band 2.
    // After the first band, each piece starts at row 0.
    LONG rows = bh - row < left ? bh - row : left;
    BandSlot* slot = &page->slots[band];
    IMMDResult r = EnsureBandList(slot, band, page);
    // State records must come before the rectangle they apply to. The band's top row is passed
    // along because the pattern phase depends on it.
    if (r == IMMD_OK) r = PrepareState(slot, band * bh, page);
    if (r == IMMD_OK) r = DlRect(slot->list, row, x0, x1 - x0 + 1, rows, page->out);
    if (r != IMMD_OK) return r;
    left -= rows;
    row = 0;
    ++band;
  }
  return IMMD_OK;
}

// ---- clip regions ----------------------------------------------------------------------

void FreeClipRegion(GState* state) { DropClipRegion(&state->clip); }

void FreeWindowRegion(Page* page) {
  DropClipRegion(&page->window);
  FreeScan(&page->scan);
}

namespace {

// For these types the band window is ignored and the whole page is used.
bool SingleSheet(LONG type) { return type == 0 || type == 3 || type == 5 || type == 7 || type == 9; }

IMMDResult BuildWindowRegion(Page* page) {
  LONG w = page->keptWidth, h = page->keptHeight, o = page->roundingOrientation;
  bool late = o == 2 || o == 3;
  LONG top = 0, bottom = h - 1;
  if (!SingleSheet(page->type) && page->windowFirst != kEmpty) {
    top = page->windowFirst * page->bandHeight;
    // For orientations 2 and 3 the window moves up a row. With 16-row bands and a window of bands
    // 1 to 2, top and bottom are 16 and 48, or 15 and 47 when moved. Row 0 stays put.
    if (late && top > 0) --top;
    if (page->windowLast < page->bandCount - 1) {
      bottom = (page->windowLast + 1) * page->bandHeight;
      if (late) --bottom;
    }
  }
  // The rectangle is the region's box: the page's last column and the row below
  // it (which the page keeps room for) are inside, as for the rectangle clip.
  Trapezoid* t = RectangleRegion(0, w, top, bottom + 1, o);
  if (!t) return IMMD_ERR_MEMORY;
  // Clip regions made against the old window may point at its edges: it is kept
  // until the page ends.
  if (page->window.owned && DeferRelease(page->window.owned, &page->pageChain) != IMMD_OK) {
    // The old region stays in force, so the new one is released here.
    Free(t);
    return IMMD_ERR_MEMORY;
  }
  ClipRegionData& r = page->window;
  r.owned = r.current = t;
  r.edges = nullptr;
  // The box is in sixteenths and fbox in pixels, both ordered xmin, xmax, ymin, ymax. IMMDFill
  // uses fbox to decide which subpaths to walk.
  r.box[0] = 0;
  r.box[1] = w * 16;
  r.box[2] = top * 16;
  r.box[3] = (bottom + 1) * 16;
  r.fbox[0] = 0;
  r.fbox[1] = static_cast<float>(page->type == 3 ? w - 1 : w);
  r.fbox[2] = static_cast<float>(top);
  r.fbox[3] = static_cast<float>(page->type == 3 ? bottom : bottom + 1);
  r.simple = 1;
  return IMMD_OK;
}

IMMDResult ClipPath(WORD rule, GState* st, Page* page) {
  Scan* s = &page->scan;
  s->orientation = page->roundingOrientation;
  FloatBox b{0, static_cast<float>(page->keptWidth), 0, static_cast<float>(page->keptHeight)};
  IMMDResult r = WalkPath(b, st, s);
  if (r != IMMD_OK) {
    ResetScan(s);
    return r;
  }
  // Cuts the path against the page's window, not the state's present clip, so a new clip replaces
  // the old one rather than narrowing it.
  r = FillEdges(rule, &page->window, 2, s);
  if (r != IMMD_OK) {
    FreeTrapezoidList(s->collected);
    s->collected = nullptr;
    ResetScan(s);
    return r;
  }
  ClipRegionData fresh{};
  TakeClipCollection(&fresh, s);
  if (!fresh.current) {
    // Nothing was collected, so the clip is empty: its minimum lies above its maximum, and the
    // null current makes fills and dots draw nothing.
    fresh.box[0] = fresh.box[2] = 1;
    fresh.box[1] = fresh.box[3] = 0;
    for (float& f : fresh.fbox) f = 0;
  }
  // The old clip is dropped once the new one is complete, so any failure above leaves it in place.
  DropClipRegion(&st->clip);
  st->clip = fresh;
  return IMMD_OK;
}

// The clip of the state becomes the band window's rectangle, made as a clip path.
// IMMDClearClip discards the current path; the resets the page makes itself (the
// orientation fixed, the band window moved) keep a path under construction: the
// rectangle is built above it in the path pool and released back to it.
IMMDResult ResetClip(GState* st, Page* page, bool keepPath) {
  LONG w = page->keptWidth, h = page->keptHeight;
  LONG b = 0, a = h;
  if (!SingleSheet(page->type) && page->windowFirst != kEmpty) {
    // The rectangle reaches one row beyond the window at both ends: bands 1 to 2 of 16 rows give
    // 15 to 49.
    b = page->windowFirst == 0 ? 0 : page->windowFirst * page->bandHeight - 1;
    if (page->windowLast < page->bandCount - 1) a = (page->windowLast + 1) * page->bandHeight + 1;
  }
  Matrix kept = st->matrix;
  // The corners are device positions, so the user's matrix must not move them.
  IdentityMatrix(&st->matrix);
  Path saved = st->path;
  if (keepPath) st->path = Path{};
  IMMDHandle hd = page->instance;
  IMMDResult r = IMMDNewPath(hd);
  if (r == IMMD_OK) r = IMMDMoveTo(0, b, hd);
  // Three points are enough, as WalkPath closes the fourth side.
  IMMDPoint pts[3] = {{w, b}, {w, a}, {0, a}};
  if (r == IMMD_OK) r = IMMDLinesTo(pts, 3, hd);
  if (r == IMMD_OK) r = ClipPath(0, st, page);
  // Must come before the saved path is put back, or the caller's path would be discarded instead
  // of the rectangle. Path and matrix are restored on failure too.
  DiscardPath(&st->path, page);
  if (keepPath) st->path = saved;
  st->matrix = kept;
  return r;
}

}  // namespace

IMMDResult ResetClipToWindow(Page* page) {
  // Without an orientation no region can be built yet; OrientationFixed runs this again later.
  if (page->roundingOrientation == -1) return IMMD_OK;
  // The window comes first, because ClipPath cuts the new clip against it.
  IMMDResult r = BuildWindowRegion(page);
  if (r != IMMD_OK) return r;
  GState* st = page->instance->page ? page->instance->page->top : nullptr;
  return st ? ResetClip(st, page, true) : IMMD_OK;
}

IMMDResult OrientationFixed(GState*, Page* page) { return ResetClipToWindow(page); }

}  // namespace immd

using namespace immd;

IMMDResult IMMDFill(WORD rule, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st) return IMMD_ERR_PARAM;
  // Tested before the rule, so an empty path succeeds even with an invalid rule.
  if (!st->path.last) return IMMD_OK;
  if (rule > 1) return IMMD_ERR_PARAM;
  Scan* s = &page->scan;
  s->orientation = page->roundingOrientation;
  FloatBox b{st->clip.fbox[0], st->clip.fbox[1], st->clip.fbox[2], st->clip.fbox[3]};
  IMMDResult r = WalkPath(b, st, s);
  if (r != IMMD_OK) {
    ResetScan(s);
    DiscardPath(&st->path, page);
    return r;
  }
  SetupFill(st, page);
  // 0xAA leaves the destination unchanged, so the edges are thrown away without filling. The path
  // is still used up below.
  if (page->setup.rop == 0xAA || page->roundingOrientation == -1 || !st->clip.current) {
    ResetScan(s);
  } else {
    r = FillEdges(rule, &st->clip, 0, s);
    if (r != IMMD_OK) {
      DiscardPath(&st->path, page);
      // Spans made before the failure are still sent, but the caller gets the fill's error.
      FlushSpans(page);
      return r;
    }
  }
  FinishPathUse(st, page, IMMD_OK);
  return FlushSpans(page);
}

IMMDResult IMMDClip(WORD rule, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st) return IMMD_ERR_PARAM;
  if (!st->path.last) return IMMD_OK;
  if (rule > 1) return IMMD_ERR_PARAM;
  IMMDResult r = IMMD_OK;
  // Until the orientation is fixed no clip is made, though the path is consumed all the same.
  if (page->roundingOrientation != -1) r = ClipPath(rule, st, page);
  FinishPathUse(st, page, r);
  return r;
}

IMMDResult IMMDClearClip(IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st) return IMMD_ERR_PARAM;
  if (page->roundingOrientation == -1) {
    DiscardPath(&st->path, page);
    return IMMD_OK;
  }
  return ResetClip(st, page, false);
}

IMMDResult IMMDDotPaint(LONG x, LONG y, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st) return IMMD_ERR_PARAM;
  FPoint in{static_cast<float>(x), static_cast<float>(y)}, out;
  st->matrix.point(&in, &out, &st->matrix);
  int c;
  LONG px = ToSixteenths(out.x, &c), py = ToSixteenths(out.y, &c);
  LONG box[4] = {px, px, py, py};
  if (page->roundingOrientation == -1 || !st->clip.current) return IMMD_OK;
  // The bare point is tested first, so a dot that starts outside the clip leaves the renderer
  // set-up alone.
  LONG rel = TrapezoidBoxRelation(box, st->clip.box, st->clip.simple);
  if (rel == 1) return IMMD_OK;
  SetupFill(st, page);
  page->scan.orientation = page->roundingOrientation;
  // The dot spans two pixels from the point: the relation is taken on its own box.
  LONG dot[4] = {px, px + 32, page->roundingOrientation < 2 ? py : py - 32, page->roundingOrientation < 2 ? py + 32 : py};
  rel = TrapezoidBoxRelation(dot, st->clip.box, st->clip.simple);
  IMMDResult r = DotTrapezoid(box, &st->clip, rel, 0, &page->scan);
  // Flushed even when the dot failed; the dot's own error takes precedence.
  IMMDResult f = FlushSpans(page);
  return r != IMMD_OK ? r : f;
}

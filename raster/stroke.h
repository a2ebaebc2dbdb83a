// What the stroker's files share: the segment record and the stroke state, round
// pens and their profile slices, the span union, joins, caps, thin line ends and the
// integer vector length.
#pragma once

#include <cstdint>

#include "rasterint.h"
#include "scan.h"

namespace immd {

// ---- round pens ------------------------------------------------------------------
// A filled circle in sixteenths: n entries (half width, height), heights running
// from +R down to -R one sixteenth apart. Entries are 32-bit: a half width of up to
// 0x0FFFFFFF (16.16) gives more than 2^15 entries.
struct PenEntry {
  LONG x, y;
};
struct RoundPen {
  RoundPen* link;  // the page's pen list
  LONG halfWidth;  // 16.16
  LONG capacity;   // entries
  LONG W, R;       // widest half width and radius
  LONG n;
  PenEntry entries[1];
};
constexpr LONG kMaxPenHalfWidth = 0x0FFFFFFF;

// The entry capacity for a radius r in 16.16: 32 per started pixel, plus 16.
inline LONG PenCapacity(LONG r) { return static_cast<LONG>((((int64_t{r} + 0xFFFF) >> 16) << 5) | 16); }
// Builds the table of radius R (sixteenths) into pen; pen->capacity must hold 2R + 1.
void FillPenTable(LONG R, RoundPen* pen);

// Paints the slices of a pen's outline centred at (cx, cy) in sixteenths.
IMMDResult PenProfileTrapezoids(LONG cx, LONG cy, const RoundPen* pen, Scan* s);
IMMDResult PenProfileTrapezoidsClipped(LONG cx, LONG cy, const RoundPen* pen, const ClipRegionData* region, Scan* s);

// ---- span union -------------------------------------------------------------------
struct UnionRow {
  LONG count;
  LONG capacity;
  WORD iv[1][2];  // first, last; sorted, disjoint, not touching
};
struct SpanUnionData {
  UnionRow** rows;  // one slot per page row, made on the first span
  LONG rowCount;
  LONG first, last;  // rows touched, or first > last
};

IMMDResult SpanUnion(LONG x0, LONG x1, LONG y, void* page);
IMMDResult RectUnion(LONG x0, LONG x1, LONG y0, LONG y1, void* page);
// Writes the union band by band as span records of at most 64 spans and empties it;
// the first failure is the result.
IMMDResult EmitSpanUnion(Page* page);
void FreeSpanUnion(Page* page);
// Merges [a, b] into the row's intervals; the row may move (it grows).
IMMDResult MergeInterval(UnionRow** row, WORD a, WORD b);

// True for the raster operations under which painting a pixel twice differs from
// painting it once.
bool UnionRop(DWORD rop);
// The stroke's renderer set-up: colours and raster operation as for a fill, and the
// span union as the callbacks when the reduced operation needs it.
void SetupStroke(GState* state, Page* page);

// ---- segments -----------------------------------------------------------------------
// A straight piece of the stroke. Fixed records hold values on the 16.16 grid (the
// doubles are exact); float records hold any value.
struct StrokeSegment {
  WORD fixed;
  WORD thin;  // 0 wide; 1 down, 2 right, 3 up, 4 left
  double q[8];  // Q1 = P0 + n, Q2 = P1 + n, Q3 = P1 - n, Q4 = P0 - n
  double p0x, p0y, p1x, p1y;
  double nx, ny;
};

struct StrokeState {
  GState* gs;
  Page* page;
  bool wide;
  bool fixedAll;   // every subpath in the fixed handlers
  bool fixedForms;  // every 16.16 form exists
  bool fixedMode;  // handlers of the current subpath
  bool dashed;
  bool onAtStart;
  bool joining;
  bool closing;
  bool first;
  bool closedSubpath;
  bool pendingEndCap;  // a dash ended exactly at the previous segment's end
  bool lastPieceOn;    // the subpath's last piece was drawn
  FloatBox penBox;     // device offsets
  // Dash state.
  LONG dashIndex;
  bool dashOn;
  double dashRemaining;
  LONG dashCount;
  const float* dashes;
  RoundPen* pen;
  double cx, cy;  // current point
  LONG segCount;
  StrokeSegment firstSeg, prevSeg;
  StrokeSegment prevPiece;  // the last dash piece drawn
};

// Strokes the state's path into the page (the renderer set up); the first failure.
IMMDResult StrokePath(GState* state, Page* page);

// Joins, caps and thin ends.
LONG VectorLength(LONG a, LONG b);
int TurnSide(double p0x, double p0y, double jx, double jy, double p2x, double p2y, SHORT sign);
// The miter of a join is drawn when its tip lies within hw x miter limit: the one
// test of both number forms.
bool MiterWithinLimit(double tipLength, double hwMiter);
IMMDResult DrawJoin(const StrokeSegment& a, const StrokeSegment& b, StrokeState* ss);
IMMDResult DrawCap(const StrokeSegment& seg, int end, StrokeState* ss);
IMMDResult ThinEnd(double x, double y, int thinClass, StrokeState* ss);
IMMDResult RoundPenDot(const StrokeSegment& seg, int end, StrokeState* ss);
void PrepareRoundPen(StrokeState* ss);

// Fills a convex polygon of up to four points (pixels) against the state's clip
// region: in 16.16 when every point lies in the fixed range, else in float.
IMMDResult FillConvex(const double* xy, int n, bool fixed, StrokeState* ss);
// Fills the parallelogram of a segment quad or a square cap: from its corners in
// 16.16 inside the fixed range, else through the edge list.
IMMDResult FillQuad(const double* q, bool fixed, StrokeState* ss);

// The fixed range of the stroker and the fill: 0..16384 pixels on both axes.
constexpr double kFixedRange = 16384.0;
inline bool InFixedRange(double x, double y) { return x >= 0 && x <= kFixedRange && y >= 0 && y <= kFixedRange; }
// Truncation onto the 16.16 grid.
inline double ToFixedGrid(double v) { return static_cast<double>(static_cast<int64_t>(v * 65536.0)) / 65536.0; }

}  // namespace immd

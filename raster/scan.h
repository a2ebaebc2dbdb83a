// Scan conversion: straight edges and their per-row steppers, the edge, event and
// mark pools, the sweep that cuts a shape into trapezoids under the even-odd or the
// winding rule, trapezoid stepping into spans and rectangles, and clipping of
// trapezoids against a clip region.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>

#include "kl/immd.h"

namespace immd {

struct Edge {
  Edge* next;   // pending or horizontal list
  Edge* above;  // order just above the sweep y
  Edge* below;  // order just below the sweep y (the active list)
  LONG x0, y0, x1, y1;  // sixteenths, upper end first
  LONG direction;
  LONG slope;  // 16.16, -1 for a horizontal edge
  DWORD sweepIndex;  // the sweep's number for the edge (in what was padding)
  alignas(8) int64_t xAtY;  // wide x: sixteenths << 28
  int64_t stripX;
  LONG stripY;
  WORD vertexFlag, crossingFlag;
  int64_t error;
  LONG fraction, dy, step, column, firstRow, lastRow;
};
static_assert(sizeof(Edge) == 96 && offsetof(Edge, xAtY) == 40 && offsetof(Edge, error) == 64 &&
              offsetof(Edge, lastRow) == 92);

struct SweepEvent {
  SweepEvent* next;
  alignas(8) int64_t x;  // wide x
  LONG y;
  Edge* edge1;
  Edge* edge2;
  LONG kind;  // 0 vertex, 1 crossing
};
static_assert(sizeof(SweepEvent) == 32 && offsetof(SweepEvent, x) == 8 && offsetof(SweepEvent, kind) == 28);

struct CoverMark {
  CoverMark* next;
  LONG x;
  SHORT count;
};
static_assert(sizeof(CoverMark) == 12);

template <typename T, int N>
struct PoolBlock {
  T* free;
  WORD count;
  PoolBlock* older;
  T records[N];
};
using EdgeBlock = PoolBlock<Edge, 20>;
using EventBlock = PoolBlock<SweepEvent, 20>;
using MarkBlock = PoolBlock<CoverMark, 40>;
static_assert(sizeof(EdgeBlock) == 1936 && sizeof(EventBlock) == 656 && sizeof(MarkBlock) == 492);

// A parallelogram's side with its stepper, end points in device 16.16 (upper first);
// the stepper fields are those of an Edge on the end points in sixteenths.
struct QuadEdge {
  QuadEdge* next;
  LONG x0, y0, x1, y1;
  LONG side;  // 0 left, 1 right
  alignas(8) int64_t error;
  LONG fraction, dy, step, column, firstRow, lastRow;
};
static_assert(sizeof(QuadEdge) == 56 && offsetof(QuadEdge, error) == 24 && offsetof(QuadEdge, lastRow) == 52);
// The page's work area for the four sides of a parallelogram.
constexpr DWORD kQuadAreaBytes = 256;
static_assert(4 * sizeof(QuadEdge) <= kQuadAreaBytes);

struct Trapezoid {
  Trapezoid* next;
  LONG top, bottom;
  LONG leftTopX, leftBottomX;
  LONG rightTopX, rightBottomX;
  Edge* left;
  Edge* right;
};
static_assert(sizeof(Trapezoid) == 36);

struct ClipRegionData {
  Trapezoid* owned;
  Trapezoid* current;
  EdgeBlock* edges;
  LONG box[4];  // xmin, xmax, ymin, ymax in sixteenths
  float fbox[4];
  WORD simple;
};

// Callbacks the renderer setup installs: inclusive page columns and rows.
typedef IMMDResult (*SpanProc)(LONG x0, LONG x1, LONG y, void* user);
typedef IMMDResult (*BlockProc)(LONG x0, LONG x1, LONG y0, LONG y1, void* user);

struct Scan {
  EdgeBlock* edges;
  EventBlock* events;
  MarkBlock* marks;
  Edge* pending;  // kept in reverse order of adding until the sweep sorts it
  bool pendingSorted;
  Edge* figureFirst;
  bool haveBox;
  LONG box[4];  // xmin, xmax, ymin, ymax
  SweepEvent* firstEvent;
  SweepEvent* lastEvent;
  SweepEvent* prevVertex;
  LONG orientation;
  // The crossing search has added its events: only then do edges keep their order
  // from one event to the next, which a sweep by groups of figures relies on.
  bool crossingsFound;
  // Edges in the pending list, and those of them that are not horizontal.
  DWORD edgeCount, slopedCount;
  // Trapezoids collected for a new clip region, and their box.
  Trapezoid* collected;
  Trapezoid* collectedLast;  // the sweep emits mostly in order: appended in O(1)
  Trapezoid** collectedRun;  // the link to the last run of equal top and bottom
  LONG collectBox[4];
  SpanProc span;
  BlockProc block;
  void* user;
  QuadEdge* quads;  // the parallelogram work area, taken on first use
  bool clipAlways;  // a simple region clips even the trapezoids inside its box
};

// Clamps a double to the int64 range (the conversion is not left to the processor).
int64_t ClampToInt64(double v);

// The order of two edges' exact x on row y (sixteenths): -1, 0 or 1.
int CompareAtRow(const Edge* a, const Edge* b, int64_t y);

void InitScan(Scan* s, LONG orientation);
void FreeScan(Scan* s);  // every block of every pool

IMMDResult AddEdgeFixed(LONG x0, LONG y0, LONG x1, LONG y1, Scan* s);
IMMDResult AddEdgeSixteenths(LONG x0, LONG y0, LONG x1, LONG y1, Scan* s);
void InitEdgeSixteenths(LONG x0, LONG y0, LONG x1, LONG y1, Edge* e, LONG orientation);
void SetupEdgeStepper(Edge* e, LONG orientation);
void CloseFigure(Scan* s);
Edge* TakeHorizontalEdges(Scan* s);
IMMDResult FindCrossings(Edge** horizontal, Scan* s);
// relation: 0 draw directly, 2 clip every trapezoid against region.
IMMDResult FillHorizontalOverlaps(Edge* horizontal, LONG relation, const ClipRegionData* region, LONG mode,
                                  Scan* s);
IMMDResult SweepEvenOdd(LONG relation, const ClipRegionData* region, LONG mode, Scan* s);
IMMDResult SweepWinding(LONG relation, const ClipRegionData* region, LONG mode, Scan* s);
void ResetScan(Scan* s);
void ResetScanKeepEdges(Scan* s);  // the edge pool goes to a clip region
void ResetMarks(Scan* s);

// Trapezoids.
IMMDResult DrawTrapezoid(const Trapezoid* t, LONG mode, Scan* s);
IMMDResult CollectTrapezoid(const Trapezoid* t, Scan* s);
void FreeTrapezoidList(Trapezoid* head);
IMMDResult FillEdgesEvenOdd(const ClipRegionData* region, LONG mode, Scan* s);
// The region's relation: 1 disjoint, 0 inside a simple region, 2 otherwise.
LONG TrapezoidBoxRelation(const LONG a[4], const LONG b[4], WORD simple);
IMMDResult ClipTrapezoid(const Trapezoid* t, const ClipRegionData* region, LONG mode, Scan* s);
// Hands the collection over to a region (the scan's edge pool with it).
void TakeClipCollection(ClipRegionData* region, Scan* s);
void DropClipRegion(ClipRegionData* region);
WORD IsSimpleRegion(const Trapezoid* first);
// One block holding the trapezoid and its two vertical edges.
Trapezoid* RectangleRegion(LONG x0, LONG x1, LONG y0, LONG y1, LONG orientation);
IMMDResult DotTrapezoid(const LONG box[4], const ClipRegionData* region, LONG relation, LONG mode, Scan* s);

// A parallelogram's corners (device 16.16, any order) filled directly when it lies
// inside a simple region and is drawn, else as up to three trapezoids.
void SetupQuadEdgeStepper(QuadEdge* q, LONG orientation);
IMMDResult FillParallelogram(const POINT corners[4], LONG mode, const ClipRegionData* region, Scan* s);
// An edge from the scan's pool (zeroed), for trapezoids that must outlive the call.
Edge* TakeEdge(Scan* s);

// The fill driver: draws (mode 0) or collects (mode 2) the scan's edges.
IMMDResult FillEdges(WORD rule, const ClipRegionData* region, LONG mode, Scan* s);

}  // namespace immd

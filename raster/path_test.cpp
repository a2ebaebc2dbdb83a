// Paths: the mark-release pool, subpaths and segments from the path calls, their
// argument checks, sharing a path with a pushed state, sealed paths, and calls that
// run out of memory midway.
#include <cstring>

#include "rastertest.h"

namespace {

using rastertest::RasterTest;
using namespace immd;

class Paths : public RasterTest {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    Open(1000, 1000, 16, 0);
  }
  Path& path() { return state()->path; }
  // Starts at firstWalk, so for a copied subpath the count includes the segments it shares with
  // the state below.
  static int Segments(const Subpath* s) {
    int n = 0;
    for (const Segment* g = s->firstWalk; g; g = g->next) ++n;
    return n;
  }
  static int Subpaths(const Path& p) {
    int n = 0;
    for (const Subpath* s = p.firstWalk; s; s = s->next) ++n;
    return n;
  }
};

TEST_F(Paths, PoolCarvesBlocksAndReleasesBackToARecord) {
  EXPECT_EQ(PathPoolAlloc(549, page()), nullptr);  // more than any block holds
  EXPECT_EQ(page()->poolFirst, nullptr);
  // Leaves 48 of the block's 548 bytes, too few for the 100 asked for next.
  void* a = PathPoolAlloc(500, page());
  ASSERT_NE(a, nullptr);
  PathPoolBlock* first = page()->poolFirst;
  void* b = PathPoolAlloc(100, page());  // does not fit: a second block
  ASSERT_NE(page()->poolCurrent, first);
  EXPECT_EQ(b, page()->poolCurrent->area);
  void* c = PathPoolAlloc(548, page());  // a whole third block
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(page()->poolCurrent->used, 548u);
  // Starts from the third block, which does not hold b and is freed whole, so c is gone as well.
  // Then b is found at offset 0 of the second block.
  PathPoolRelease(b, page());  // first in its block, older blocks exist: that block goes
  EXPECT_EQ(page()->poolCurrent, first);
  EXPECT_EQ(first->used, 500u);
  void* d = PathPoolAlloc(8, page());
  EXPECT_EQ(d, first->area + 500);
  PathPoolRelease(d, page());
  EXPECT_EQ(first->used, 500u);
  // The first block is only emptied, not freed, even though a is its first record.
  PathPoolRelease(a, page());
  EXPECT_EQ(first->used, 0u);
  EXPECT_EQ(page()->poolCurrent, first);
}

TEST_F(Paths, MovesLinesAndCurvesBuildSubpathsInDevicePixels) {
  // This matrix takes (x, y) to (100 - y, 200 + x), a quarter turn and a shift, so swapped axes or
  // signs would show in the values below.
  LONG m[6] = {0, 1, -1, 0, 100, 200};
  ASSERT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
  ASSERT_EQ(IMMDMoveTo(10, 20, h_), IMMD_OK);
  EXPECT_EQ(path().last->sx, 80.0f);
  EXPECT_EQ(path().last->sy, 210.0f);
  IMMDPoint pts[2] = {{0, 0}, {10, 0}};
  ASSERT_EQ(IMMDLinesTo(pts, 2, h_), IMMD_OK);
  IMMDPoint16 curve[3] = {{1, 1}, {2, 2}, {3, -50}};
  ASSERT_EQ(IMMDBezier3To16(curve, h_), IMMD_OK);
  const Subpath* s = path().last;
  EXPECT_EQ(Segments(s), 3);
  EXPECT_EQ(s->last->kind, IMMD_SEG_CURVE);
  EXPECT_EQ(s->last->p[4], 150.0f);  // (3, -50) -> (100 + 50, 200 + 3)
  EXPECT_EQ(s->last->p[5], 203.0f);
  EXPECT_EQ(path().cx, 150.0f);
  // The left side comes from the start point (80, 210), since the lines end at x 100 and the
  // curve's points lie at 99, 98 and 150. The box must therefore include the start.
  EXPECT_EQ(s->box.xmin, 80.0f);
  EXPECT_EQ(s->box.xmax, 150.0f);
  EXPECT_EQ(s->box.ymax, 210.0f);
  EXPECT_EQ(path().box.xmax, 150.0f);
}

TEST_F(Paths, LinesAfterCloseStartAtTheClosedSubpathsStart) {
  ASSERT_EQ(IMMDMoveTo(5, 6, h_), IMMD_OK);
  IMMDPoint p[2] = {{50, 6}, {50, 60}};
  ASSERT_EQ(IMMDLinesTo(p, 2, h_), IMMD_OK);
  ASSERT_EQ(IMMDClosePath(h_), IMMD_OK);
  // Closing takes the current point from (50, 60) back to the start at (5, 6).
  EXPECT_EQ(path().cx, 5.0f);
  IMMDPoint q[1] = {{70, 70}};
  ASSERT_EQ(IMMDLinesTo(q, 1, h_), IMMD_OK);
  // The line could not go into the closed subpath, so a second one was started at the current
  // point.
  EXPECT_EQ(Subpaths(path()), 2);
  EXPECT_EQ(path().last->sx, 5.0f);
  EXPECT_EQ(path().last->sy, 6.0f);
  EXPECT_EQ(path().last->closed, 0);
  EXPECT_EQ(path().firstWalk->closed, 1);
}

TEST_F(Paths, ArgumentChecksComeFirstAndInOrder) {
  IMMDPoint p[1] = {{1, 1}};
  EXPECT_EQ(IMMDLinesTo(p, 0, h_), IMMD_ERR_PARAM);  // even with no current point
  EXPECT_EQ(IMMDLinesTo(nullptr, 1, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDLinesTo(p, 1, h_), IMMD_ERR_NOPOINT);
  // With no current point and null points, the curve call reports the missing point, where the
  // line call above reports the parameter.
  EXPECT_EQ(IMMDBezier3To(nullptr, h_), IMMD_ERR_NOPOINT);
  IMMDPoint c[3] = {};
  EXPECT_EQ(IMMDBezier3To(c, h_), IMMD_ERR_NOPOINT);
  EXPECT_EQ(IMMDScanLines(p, 0, 0, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDScanLines16(nullptr, 0, 1, h_), IMMD_ERR_PARAM);
  // Closing and clearing an empty path are not errors.
  EXPECT_EQ(IMMDClosePath(h_), IMMD_OK);
  EXPECT_EQ(IMMDNewPath(h_), IMMD_OK);
  EXPECT_EQ(page()->poolFirst, nullptr);  // nothing was carved
}

TEST_F(Paths, TwoMovesLeaveASubpathWithOnlyItsStart) {
  ASSERT_EQ(IMMDMoveTo(1, 1, h_), IMMD_OK);
  ASSERT_EQ(IMMDMoveTo16(2, 2, h_), IMMD_OK);
  EXPECT_EQ(Subpaths(path()), 2);
  // The first move keeps its subpath although no segment follows. Its start still counts in the
  // path's box, which is why xmin is 1.
  EXPECT_EQ(path().firstWalk->firstWalk, nullptr);
  EXPECT_EQ(path().box.xmin, 1.0f);
  EXPECT_EQ(path().box.xmax, 2.0f);
}

TEST_F(Paths, ScanLinesLeaveTheCurrentPointAtTheLeftEnd) {
  IMMDPoint16 pairs[3] = {{1, 9}, {20, 30}, {40, 45}};
  ASSERT_EQ(IMMDScanLines16(pairs, 7, 3, h_), IMMD_OK);
  EXPECT_EQ(Subpaths(path()), 3);
  // The last pair runs from 40 to 45. The current point is its left end, while the segment itself
  // ends at 45.
  EXPECT_EQ(path().cx, 40.0f);
  EXPECT_EQ(path().cy, 7.0f);
  EXPECT_EQ(path().last->closed, 0);
  EXPECT_EQ(path().last->last->p[0], 45.0f);
  IMMDPoint wide[1] = {{100, 200}};
  ASSERT_EQ(IMMDScanLines(wide, 8, 1, h_), IMMD_OK);  // the 32-bit form gives the same records
  EXPECT_EQ(path().cx, 100.0f);
  EXPECT_EQ(path().last->last->p[0], 200.0f);
}

TEST_F(Paths, APushedStateExtendsTheOpenSubpathAndPopPutsItBack) {
  ASSERT_EQ(IMMDMoveTo(0, 0, h_), IMMD_OK);
  IMMDPoint p[1] = {{10, 0}};
  ASSERT_EQ(IMMDLinesTo(p, 1, h_), IMMD_OK);
  Subpath* open = path().last;
  Segment* lastSeg = open->last;
  // Taken before the push, so the comparison after the pop shows that the copied record and both
  // added segments were given back.
  DWORD used = page()->poolCurrent->used;
  ASSERT_EQ(IMMDPushGState(h_), IMMD_OK);
  Subpath* copy = path().last;
  ASSERT_NE(copy, open);
  EXPECT_EQ(open->next, copy);
  // The copy walks from the shared first segment but owns none until a line is added.
  EXPECT_EQ(copy->firstOwn, nullptr);
  EXPECT_EQ(copy->firstWalk, open->firstWalk);
  IMMDPoint q[2] = {{10, 10}, {0, 10}};
  ASSERT_EQ(IMMDLinesTo(q, 2, h_), IMMD_OK);
  // One shared segment and the two added after the push.
  EXPECT_EQ(Segments(copy), 3);  // the walk of the copy goes through the enclosing segment
  EXPECT_EQ(lastSeg->next, copy->firstOwn);
  ASSERT_EQ(IMMDPopGState(h_), IMMD_OK);
  EXPECT_EQ(path().last, open);
  EXPECT_EQ(open->next, nullptr);
  // The pushed state had linked its first segment here. Left in place, the link would lead the
  // enclosing state's walk into released records.
  EXPECT_EQ(lastSeg->next, nullptr);
  EXPECT_EQ(Segments(open), 1);
  EXPECT_EQ(page()->poolCurrent->used, used);
  ASSERT_EQ(IMMDLinesTo(q, 1, h_), IMMD_OK);  // the enclosing state goes on where it was
  EXPECT_EQ(Segments(open), 2);
}

TEST_F(Paths, APushedStateWithAClosedSubpathAddsItsOwn) {
  ASSERT_EQ(IMMDMoveTo(0, 0, h_), IMMD_OK);
  IMMDPoint p[1] = {{10, 0}};
  ASSERT_EQ(IMMDLinesTo(p, 1, h_), IMMD_OK);
  ASSERT_EQ(IMMDClosePath(h_), IMMD_OK);
  Subpath* closed = path().last;
  ASSERT_EQ(IMMDPushGState(h_), IMMD_OK);
  // A closed subpath takes no more segments, so the push shares it as it is instead of copying it.
  EXPECT_EQ(path().last, closed);
  ASSERT_EQ(IMMDMoveTo(5, 5, h_), IMMD_OK);
  EXPECT_EQ(Subpaths(path()), 2);
  ASSERT_EQ(IMMDNewPath(h_), IMMD_OK);  // discards only the pushed state's records
  EXPECT_EQ(closed->next, nullptr);
  // The pushed state's path is now empty although the state below still has one, so the line that
  // follows finds no current point.
  EXPECT_EQ(path().last, nullptr);
  IMMDPoint q[1] = {{1, 1}};
  EXPECT_EQ(IMMDLinesTo(q, 1, h_), IMMD_ERR_NOPOINT);
  ASSERT_EQ(IMMDPopGState(h_), IMMD_OK);
  EXPECT_EQ(path().last, closed);
}

TEST_F(Paths, ASealedPathSurvivesOneUse) {
  ASSERT_EQ(IMMDMoveTo(0, 0, h_), IMMD_OK);
  ASSERT_EQ(IMMDSealedPath(h_), IMMD_OK);
  FinishPathUse(state(), page(), IMMD_OK);
  // The first use spends the seal and keeps the path; the second finds no seal and discards it.
  EXPECT_NE(path().last, nullptr);
  EXPECT_EQ(path().sealed, 0);
  FinishPathUse(state(), page(), IMMD_OK);
  EXPECT_EQ(path().last, nullptr);

  ASSERT_EQ(IMMDMoveTo(0, 0, h_), IMMD_OK);
  ASSERT_EQ(IMMDSealedPath(h_), IMMD_OK);
  FinishPathUse(state(), page(), IMMD_ERR_MEMORY);  // a failed use discards it; the seal stays
  EXPECT_EQ(path().last, nullptr);
  EXPECT_EQ(path().sealed, 1);
}

TEST_F(Paths, RunningOutOfPoolMidwayTakesBackWhatTheCallAdded) {
  ASSERT_EQ(IMMDMoveTo(0, 0, h_), IMMD_OK);
  IMMDPoint p[1] = {{1, 1}};
  // Fill the first block so that the next segments need a new one.
  while (kPoolArea - page()->poolCurrent->used >= kLineBytes) ASSERT_EQ(IMMDLinesTo(p, 1, h_), IMMD_OK);
  Subpath* s = path().last;
  Segment* last = s->last;
  FloatBox box = path().box;
  PathPoolBlock* block = page()->poolCurrent;
  DWORD used = block->used;
  // Two points fit the local float buffer, so the first allocation this call asks for is the
  // pool's new block, and it fails before any segment is added.
  IMMDPoint more[2] = {{500, 600}, {700, 800}};
  KLTestFailAllocation(1);
  EXPECT_EQ(IMMDLinesTo(more, 2, h_), IMMD_ERR_MEMORY);
  KLTestFailAllocation(0);
  EXPECT_EQ(s->last, last);
  EXPECT_EQ(last->next, nullptr);
  // The points at 500 and 700 would have widened the box. It and the current point are unchanged
  // because Finish was not reached.
  EXPECT_EQ(path().box.xmax, box.xmax);
  EXPECT_EQ(path().cx, 1.0f);
  EXPECT_EQ(page()->poolCurrent, block);
  EXPECT_EQ(block->used, used);

  // A new block for the first point, then a failure at a third: both taken back.
  ASSERT_EQ(IMMDClosePath(h_), IMMD_OK);
  // Forty points make 80 floats, more than the 64 held locally, so the call also needs a temporary
  // block for them, taken before anything is carved.
  IMMDPoint many[40] = {};
  for (int i = 0; i < 40; ++i) many[i] = {i, i};
  KLTestFailAllocation(2);
  EXPECT_EQ(IMMDLinesTo(many, 40, h_), IMMD_ERR_MEMORY);
  KLTestFailAllocation(0);
  // The lines would have begun a new subpath after the closed one. It is linked only on success,
  // so the path still has one.
  EXPECT_EQ(Subpaths(path()), 1);
  EXPECT_EQ(page()->poolCurrent, block);
  EXPECT_EQ(block->used, used);
}

}  // namespace

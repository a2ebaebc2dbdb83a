// Shapes: the pieces an arc, ellipse, pie, chord, rectangle and rounded rectangle
// add to the path, where they start and end, boxes at the end of the 32-bit range,
// argument checks, filled shapes against their analytic outline, and taking back
// what a shape added when memory runs out.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "immdapi.h"
#include "rastertest.h"
#include "scantest.h"

using namespace immd;

namespace {

class ShapeTest : public rastertest::RasterTest {
 protected:
  static constexpr LONG kW = 200, kH = 160;
  void SetUp() override {
    RasterTest::SetUp();
    Open(kW, kH, 40, 0);
    LONG m[6] = {1, 0, 0, 1, 0, 0};
    ASSERT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
  }
  std::vector<LONG> Kinds(const Subpath* sp) {
    std::vector<LONG> k;
    for (const Segment* s = sp->firstWalk; s; s = s->next) k.push_back(s->kind);
    return k;
  }
  std::vector<FPoint> Ends(const Subpath* sp) {
    std::vector<FPoint> out;
    FPoint c{sp->sx, sp->sy};
    for (const Segment* s = sp->firstWalk; s; s = s->next) {
      if (s->kind == IMMD_SEG_LINE) {
        c = {s->p[0], s->p[1]};
      } else if (s->kind == IMMD_SEG_CURVE) {
        c = {s->p[4], s->p[5]};
      } else {
        c = {c.x + s->p[0] + s->p[2] + s->p[4], c.y + s->p[1] + s->p[3] + s->p[5]};
      }
      out.push_back(c);
    }
    return out;
  }
  size_t Subpaths() {
    size_t n = 0;
    for (const Subpath* s = state()->path.firstOwn; s; s = s->next) ++n;
    return n;
  }
};

TEST_F(ShapeTest, CircleIsFourArcPiecesUnderUnitScaleAndCurvesAfterScaling) {
  LONG box[4] = {20, 20, 80, 80};
  ASSERT_EQ(IMMDEllipsePath(box, h_), IMMD_OK);
  const Subpath* sp = state()->path.last;
  EXPECT_EQ(Kinds(sp), (std::vector<LONG>{2, 2, 2, 2}));
  EXPECT_TRUE(sp->closed);
  EXPECT_EQ(sp->sx, 80);
  EXPECT_EQ(sp->sy, 50);
  for (const Segment* s = sp->firstWalk; s; s = s->next) {
    EXPECT_EQ(s->radius, 30 << 16);
    EXPECT_EQ(s->sweep, 0x5A0000);
  }
  // The quarters end at the four axis points and close exactly.
  auto e = Ends(sp);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_NEAR(e[0].x, 50, 1e-3);
  EXPECT_NEAR(e[0].y, 80, 1e-3);
  EXPECT_NEAR(e[3].x, 80, 1e-3);
  EXPECT_NEAR(e[3].y, 50, 1e-3);
  ASSERT_EQ(IMMDSetScale(2.0f, h_), IMMD_OK);
  ASSERT_EQ(IMMDEllipsePath(box, h_), IMMD_OK);
  EXPECT_EQ(Kinds(state()->path.last), (std::vector<LONG>{1, 1, 1, 1}));
}

TEST_F(ShapeTest, MirroredBoxStartsAtItsFirstSide) {
  LONG box[4] = {100, 20, 40, 80};  // right < left: rx = -30
  ASSERT_EQ(IMMDEllipsePath(box, h_), IMMD_OK);
  EXPECT_EQ(state()->path.last->sx, 40);
  EXPECT_EQ(state()->path.last->sy, 50);
}

TEST_F(ShapeTest, ArcWithEqualDirectionsAddsOnlyTheLineToItsStart) {
  ASSERT_EQ(IMMDMoveTo(10, 10, h_), IMMD_OK);
  IMMDArc arc{20, 20, 80, 80, 90, 50, 90, 50};  // both along +x: angle 0
  ASSERT_EQ(IMMDArcTo(&arc, h_), IMMD_OK);
  const Subpath* sp = state()->path.last;
  EXPECT_EQ(Kinds(sp), (std::vector<LONG>{0}));
  EXPECT_EQ(state()->path.cx, 80);
  EXPECT_EQ(state()->path.cy, 50);
}

TEST_F(ShapeTest, EllipticArcEndsWhereTheRayMeetsTheEllipse) {
  // From angle 0 towards smaller angles to the ray through (20, 10): under the box
  // (0, 0, 200, 100) the end point lies on the ellipse and on that ray.
  ASSERT_EQ(IMMDMoveTo(200, 50, h_), IMMD_OK);
  IMMDArc arc{0, 0, 200, 100, 200, 50, 20, 10};
  ASSERT_EQ(IMMDArcTo(&arc, h_), IMMD_OK);
  double x = state()->path.cx - 100.0, y = state()->path.cy - 50.0;
  EXPECT_NEAR((x / 100) * (x / 100) + (y / 50) * (y / 50), 1.0, 1e-3);
  double rx = 20 - 100.0, ry = 10 - 50.0;
  EXPECT_NEAR(x * ry - y * rx, 0.0, 0.05 * std::hypot(x, y));  // collinear with the ray
  EXPECT_GT(x * rx + y * ry, 0);
  // The last curve piece ends there too.
  auto e = Ends(state()->path.last);
  EXPECT_NEAR(e.back().x, state()->path.cx, 1e-3);
  EXPECT_NEAR(e.back().y, state()->path.cy, 1e-3);
}

TEST_F(ShapeTest, ArcContinuesAnOpenSubpathAndStartsANewOneAfterAClosedOne) {
  ASSERT_EQ(IMMDMoveTo(10, 10, h_), IMMD_OK);
  IMMDArc arc{20, 20, 80, 80, 80, 50, 50, 20};
  ASSERT_EQ(IMMDArcTo(&arc, h_), IMMD_OK);
  EXPECT_EQ(Subpaths(), 1u);
  ASSERT_EQ(IMMDClosePath(h_), IMMD_OK);
  ASSERT_EQ(IMMDArcTo(&arc, h_), IMMD_OK);
  EXPECT_EQ(Subpaths(), 2u);
  EXPECT_EQ(state()->path.last->sx, 10);  // at the closed subpath's start
  // Without any path the arc starts at its own start point.
  ASSERT_EQ(IMMDNewPath(h_), IMMD_OK);
  ASSERT_EQ(IMMDArcTo(&arc, h_), IMMD_OK);
  EXPECT_EQ(state()->path.last->sx, 80);
  EXPECT_EQ(state()->path.last->sy, 50);
}

TEST_F(ShapeTest, PieEndsAtTheCentreAndChordDoesNot) {
  IMMDArc arc{20, 20, 80, 80, 80, 50, 50, 20};
  ASSERT_EQ(IMMDFanPath(&arc, h_), IMMD_OK);
  auto k = Kinds(state()->path.last);
  ASSERT_FALSE(k.empty());
  EXPECT_EQ(k.back(), IMMD_SEG_LINE);
  EXPECT_EQ(Ends(state()->path.last).back().x, 50);
  EXPECT_EQ(Ends(state()->path.last).back().y, 50);
  ASSERT_EQ(IMMDBowPath(&arc, h_), IMMD_OK);
  k = Kinds(state()->path.last);
  EXPECT_EQ(k.back(), IMMD_SEG_ARC);
  EXPECT_TRUE(state()->path.last->closed);
  EXPECT_EQ(state()->path.cx, 80);
}

TEST_F(ShapeTest, RectangleCornersInOrderAndReversedForANegativeWidth) {
  ASSERT_EQ(IMMDRectPath(10, 20, 30, 40, h_), IMMD_OK);
  auto e = Ends(state()->path.last);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].x, 40);
  EXPECT_EQ(e[0].y, 20);
  EXPECT_EQ(e[1].x, 40);
  EXPECT_EQ(e[1].y, 60);
  EXPECT_EQ(e[2].x, 10);
  EXPECT_EQ(e[2].y, 60);
  ASSERT_EQ(IMMDRectPath(10, 20, -30, 40, h_), IMMD_OK);
  e = Ends(state()->path.last);
  EXPECT_EQ(e[0].x, -20);
  EXPECT_EQ(e[1].y, 60);
  EXPECT_EQ(IMMDRectPath(10, 20, 0, 40, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDRectPath(10, 20, 30, 0, h_), IMMD_ERR_PARAM);
}

TEST_F(ShapeTest, RoundRectangleArgumentsAreChecked) {
  struct {
    LONG w, h, rx, ry;
    IMMDResult want;
  } cases[] = {
      {40, 30, 20, 15, IMMD_OK},  {40, 30, 21, 15, IMMD_ERR_PARAM}, {40, 30, 20, 16, IMMD_ERR_PARAM},
      {-40, -30, 20, 15, IMMD_OK}, {40, 30, 0, 5, IMMD_ERR_PARAM},  {0, 30, 5, 5, IMMD_ERR_PARAM},
      {INT_MIN, 30, 5, 5, IMMD_OK}, {INT_MIN, INT_MIN, INT_MAX, 5, IMMD_ERR_PARAM},
  };
  for (auto c : cases) EXPECT_EQ(IMMDRoundRectPath(10, 10, c.w, c.h, c.rx, c.ry, h_), c.want) << c.w << "," << c.h;
}

TEST_F(ShapeTest, RoundRectangleWithHalfRadiiHasZeroLengthSides) {
  ASSERT_EQ(IMMDRoundRectPath(10, 20, 40, 30, 20, 15, h_), IMMD_OK);
  const Subpath* sp = state()->path.last;
  auto k = Kinds(sp);
  // Line, corner, line, corner, ...: elliptic corners are curves.
  EXPECT_EQ(k, (std::vector<LONG>{0, 1, 0, 1, 0, 1, 0, 1}));
  auto e = Ends(sp);
  EXPECT_NEAR(e[0].x, 30, 1e-4);  // x + w - a = x + a: no length
  EXPECT_NEAR(e[1].x, 50, 1e-3);
  EXPECT_NEAR(e[1].y, 35, 1e-3);
  // The current point is left at the end of the fourth line.
  EXPECT_EQ(state()->path.cx, 10);
  EXPECT_EQ(state()->path.cy, 35);
}

TEST_F(ShapeTest, BoxesAtTheEndOfTheRangeDoNotWrap) {
  LONG box[4] = {INT_MAX - 100, INT_MAX - 60, INT_MAX, INT_MAX};
  ASSERT_EQ(IMMDEllipsePath(box, h_), IMMD_OK);
  const Subpath* sp = state()->path.last;
  EXPECT_GT(sp->sx, 2.0e9f);
  EXPECT_GT(sp->box.ymin, 2.0e9f);
  ASSERT_EQ(IMMDRoundRectPath(INT_MAX - 10, INT_MIN + 10, -20, 40, 5, 5, h_), IMMD_OK);
  EXPECT_GT(state()->path.last->box.xmin, 2.0e9f);
  EXPECT_LT(state()->path.last->box.ymax, -2.0e9f);
}

TEST_F(ShapeTest, FilledShapesLieWithinAPixelOfTheirOutline) {
  LONG box[4] = {30, 20, 170, 120};  // ellipse about (100, 70), radii 70 and 50
  ASSERT_EQ(IMMDEllipsePath(box, h_), IMMD_OK);
  ASSERT_EQ(IMMDFill(1, h_), IMMD_OK);
  ASSERT_EQ(Close(), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  auto painted = rastertest::PaintedPixels(r, h_->bandHeight);
  for (long y = 0; y <= kH; ++y)
    for (long x = 0; x <= kW; ++x) {
      double u = (x - 100.0) / 70, v = (y - 70.0) / 50;
      double d = (std::sqrt(u * u + v * v) - 1) * 50;  // at most the distance to the outline
      bool in = painted.count({x, y}) != 0;
      if (in) {
        EXPECT_LE(d, 1.0) << x << "," << y;
      } else {
        EXPECT_GT(d, -1.0) << x << "," << y;
      }
    }
}

TEST_F(ShapeTest, OutOfMemoryAddsNoFigure) {
  IMMDArc arc{0, 0, 200, 100, 200, 50, 20, 10};
  LONG box[4] = {20, 20, 80, 60};
  for (int shape = 0; shape < 4; ++shape) {
    int failures = 0;
    // Fill the pool so that each shape soon needs a new block.
    for (int i = 0; i < 60; ++i) {
      size_t subpaths = Subpaths();
      float cx = state()->path.cx, cy = state()->path.cy;
      KLTestFailAllocation(1);
      IMMDResult r = shape == 0   ? IMMDEllipsePath(box, h_)
                     : shape == 1 ? IMMDFanPath(&arc, h_)
                     : shape == 2 ? IMMDRoundRectPath(10, 10, 100, 80, 20, 10, h_)
                                  : IMMDRectPath(10, 10, 50, 50, h_);
      KLTestFailAllocation(0);
      if (r == IMMD_ERR_MEMORY) {
        ++failures;
        EXPECT_EQ(Subpaths(), subpaths);
        EXPECT_EQ(state()->path.cx, cx);
        EXPECT_EQ(state()->path.cy, cy);
      } else {
        ASSERT_EQ(r, IMMD_OK);
      }
    }
    EXPECT_GT(failures, 0) << "shape " << shape;
    ASSERT_EQ(IMMDNewPath(h_), IMMD_OK);
  }
}

TEST_F(ShapeTest, FailedArcLeavesTheContinuedSubpathAsItWas) {
  ASSERT_EQ(IMMDMoveTo(5, 5, h_), IMMD_OK);
  IMMDPoint p{6, 6};
  ASSERT_EQ(IMMDLinesTo(&p, 1, h_), IMMD_OK);
  IMMDArc arc{0, 0, 400, 200, 400, 100, 20, 10};
  bool failedOnce = false;
  // The pool block fills up after a few arcs: the arc that needs a new block fails.
  for (int i = 0; i < 40 && !failedOnce; ++i) {
    size_t segs = Kinds(state()->path.last).size();
    FloatBox box = state()->path.last->box;
    float cx = state()->path.cx, cy = state()->path.cy;
    KLTestFailAllocation(1);
    IMMDResult r = IMMDArcTo(&arc, h_);
    KLTestFailAllocation(0);
    if (r == IMMD_ERR_MEMORY) {
      failedOnce = true;
      EXPECT_EQ(Kinds(state()->path.last).size(), segs);
      EXPECT_EQ(state()->path.last->box.xmax, box.xmax);
      EXPECT_EQ(state()->path.cx, cx);
      EXPECT_EQ(state()->path.cy, cy);
      // The subpath goes on normally.
      ASSERT_EQ(IMMDLinesTo(&p, 1, h_), IMMD_OK);
      EXPECT_EQ(Kinds(state()->path.last).size(), segs + 1);
    } else {
      ASSERT_EQ(r, IMMD_OK);
    }
  }
  EXPECT_TRUE(failedOnce);
}

}  // namespace

// Strokes through the exported calls: segments, caps, joins and the miter limit,
// thin lines, the closing rule, dashes (odd counts, vertices, subpaths), general
// matrices, the integer vector length, and a distance check of round-pen strokes.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "immdapi.h"
#include "rastertest.h"
#include "scantest.h"
#include "stroke.h"

using namespace immd;
using scantest::Pixel;

namespace {

using Pixels = std::map<Pixel, int>;
using Poly = std::vector<std::pair<LONG, LONG>>;

class StrokeTest : public rastertest::RasterTest {
 protected:
  static constexpr LONG kW = 160, kH = 120;
  void OpenIdentity(SHORT band = 32) { RasterTest::OpenIdentity(kW, kH, band); }
  void Reopen() {
    if (h_) IMMDEnd(h_);
    h_ = nullptr;
    OpenIdentity();
  }
  void Line(const Poly& p, bool close = false) {
    ASSERT_EQ(IMMDMoveTo(p[0].first, p[0].second, h_), IMMD_OK);
    std::vector<IMMDPoint> pts;
    for (size_t i = 1; i < p.size(); ++i) pts.push_back({p[i].first, p[i].second});
    if (!pts.empty()) {

      ASSERT_EQ(IMMDLinesTo(pts.data(), static_cast<SHORT>(pts.size()), h_), IMMD_OK);
    }
    if (close) {
      ASSERT_EQ(IMMDClosePath(h_), IMMD_OK);
    }
  }
  void Style(LONG width, WORD cap, WORD join, LONG miter = 10) {
    ASSERT_EQ(IMMDSetLineWidth(width, h_), IMMD_OK);
    ASSERT_EQ(IMMDSetLineCap(cap, h_), IMMD_OK);
    ASSERT_EQ(IMMDSetLineJoin(join, h_), IMMD_OK);
    ASSERT_EQ(IMMDSetMiterLimit(miter, h_), IMMD_OK);
  }
  Pixels Painted() { return ClosePainted(); }
  static Pixels Rect(long x0, long x1, long y0, long y1) {  // inclusive
    Pixels p;
    for (long y = y0; y <= y1; ++y)
      for (long x = x0; x <= x1; ++x) p[{x, y}] = 1;
    return p;
  }
  static Pixels Union(Pixels a, const Pixels& b) {
    for (auto& [p, n] : b) a[p] = 1;
    return a;
  }
  static Pixels Once(Pixels a) {
    for (auto& [p, n] : a) n = 1;
    return a;
  }
};

double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  double l = dx * dx + dy * dy;
  double t = l == 0 ? 0 : ((px - ax) * dx + (py - ay) * dy) / l;
  t = std::fmax(0, std::fmin(1, t));
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// ---- the integer vector length ----------------------------------------------------------

TEST(VectorLength, Examples) {
  struct {
    LONG a, b, want;
  } cases[] = {
      {196608, 262144, 327680}, {300, 400, 499}, {3, 4, 4}, {7, -7, 9}, {0, -5, 5}, {-9, 0, 9},
  };
  for (auto c : cases) EXPECT_EQ(VectorLength(c.a, c.b), c.want) << c.a << "," << c.b;
}

TEST(VectorLength, VectorsOfTheFixedRangeDoNotOverflow) {
  // Components with bit 29 or 30 set take the scaled-down road whose undoing
  // multiplies by four: the steps run unsigned (the sanitizer build checks).
  struct {
    LONG a, b;
  } cases[] = {{0x40000000, 0x3FFFFFFF}, {0x3FFFFFFF, -0x40000000}, {0x30000000, 0x10000}, {0x20000001, 0x20000000},
               {INT_MIN, 5}, {INT_MAX, INT_MAX - 1}};
  for (auto c : cases) {
    double want = std::hypot(double(c.a), double(c.b));
    double got = VectorLength(c.a, c.b);
    if (want > 2147483647.0) {
      EXPECT_EQ(got, 2147483647.0) << c.a << "," << c.b;
    } else {
      EXPECT_NEAR(got, want, want * 1e-4) << c.a << "," << c.b;
    }
  }
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; ++i) {
    LONG a = static_cast<LONG>(rng() % 0x80000000u) - 0x40000000, b = static_cast<LONG>(rng() % 0x80000000u) - 0x40000000;
    double want = std::hypot(double(a), double(b));
    EXPECT_NEAR(VectorLength(a, b), want, want * 1e-4 + 2) << a << "," << b;
  }
}

TEST(TurnSide, SidesAndStraightLines) {
  EXPECT_EQ(TurnSide(0, 0, 10, 0, 10, 10, 1), 2);   // right, then down
  EXPECT_EQ(TurnSide(0, 0, 10, 0, 10, -10, 1), 1);  // right, then up
  EXPECT_EQ(TurnSide(0, 0, 10, 0, 10, 10, -1), 1);  // mirrored by the matrix
  EXPECT_EQ(TurnSide(0, 0, 10, 0, 20, 0, 1), 0);    // straight on
  EXPECT_EQ(TurnSide(0, 0, 10, 0, 0, 0, 1), 0);     // reversal
}

// ---- segments, caps and joins -----------------------------------------------------------

TEST_F(StrokeTest, HorizontalSegmentWithEachCap) {
  struct {
    WORD cap;
    Pixels want;
  } cases[] = {
      {0, Rect(10, 49, 18, 21)},
      {2, Rect(8, 51, 18, 21)},  // extended by the half width at both ends
  };
  for (auto& c : cases) {
    Reopen();
    Style(4, c.cap, 2);
    Line({{10, 20}, {50, 20}});
    ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
    Pixels got = Painted();
    EXPECT_TRUE(got == c.want) << "cap " << c.cap << scantest::Difference(got, c.want);
  }
}

TEST_F(StrokeTest, RightAngleIsMiteredUnderTheDefaultLimitAndBeveledUnderOne) {
  for (LONG limit : {10, 1}) {
    Reopen();
    Style(6, 0, 2, limit);
    Line({{20, 20}, {60, 20}, {60, 70}});
    ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
    Pixels got = Painted();
    // The outer corner square (60..62, 17..19) belongs to the miter only.
    bool corner = got.count({62, 17}) != 0;
    EXPECT_EQ(corner, limit == 10) << "limit " << limit;
    // The two legs are there either way.
    EXPECT_TRUE(got.count({40, 17}) && got.count({62, 40}));
  }
}

TEST_F(StrokeTest, MiteredCornerOfTwoAxisSegmentsIsTheFullSquare) {
  OpenIdentity();
  Style(6, 0, 2);
  Line({{20, 20}, {60, 20}, {60, 70}});
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels want = Union(Rect(20, 62, 17, 22), Rect(57, 62, 17, 69));
  Pixels got = Once(Painted());
  EXPECT_TRUE(got == want) << scantest::Difference(got, want);
}

TEST_F(StrokeTest, ZeroLengthSegmentsLeaveJoinsAndCapsAsWithout) {
  // A repeated point has no direction: the corner is still mitered from the legs
  // around it, and a repeated start point still gets the square cap of the first leg.
  OpenIdentity();
  Style(6, 2, 2);
  Line({{20, 20}, {20, 20}, {60, 20}, {60, 20}, {60, 70}, {60, 70}});
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels want = Union(Rect(17, 62, 17, 22), Rect(57, 62, 17, 72));
  Pixels got = Once(Painted());
  EXPECT_TRUE(got == want) << scantest::Difference(got, want);
}

TEST_F(StrokeTest, SharpCornerIsBeveledUnderTheDefaultLimit) {
  // A 10-degree corner has a miter ratio of about 11.5.
  OpenIdentity();
  Style(8, 0, 2);
  double a = 10 * 3.14159265358979 / 180;
  LONG ex = 20 + static_cast<LONG>(std::lround(100 * std::cos(a))), ey = 60 - static_cast<LONG>(std::lround(100 * std::sin(a)));
  Line({{20, 60}, {120, 60}, {120 - (ex - 20), ey}});
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels got = Painted();
  for (auto& [p, n] : got) EXPECT_LE(p.first, 121) << "miter tip at " << p.first << "," << p.second;
}

TEST_F(StrokeTest, StraightAndReversedSegmentsGetNoJoin) {
  for (LONG join : {1, 2}) {
    Reopen();
    Style(6, 0, static_cast<WORD>(join));
    Line({{20, 40}, {60, 40}, {100, 40}});
    ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
    Pixels got = Once(Painted());
    Pixels want = Rect(20, 99, 37, 42);
    EXPECT_TRUE(got == want) << scantest::Difference(got, want);
    Reopen();
    Style(6, 0, static_cast<WORD>(join));
    Line({{20, 40}, {60, 40}, {30, 40}});
    ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
    got = Once(Painted());
    want = Rect(20, 59, 37, 42);
    EXPECT_TRUE(got == want) << scantest::Difference(got, want);
  }
}

TEST_F(StrokeTest, MiterRatioIsOneTestInBothNumberForms) {
  // A corner of 150 degrees has a miter ratio of 1/sin(75) = 1.035: under a limit of
  // 1.2 it is mitered, whether the path is stroked on the 16.16 grid or in float.
  for (bool fixedForm : {true, false}) {
    Reopen();
    Style(20, 0, 2);
    GState* st = state();
    st->miterLimit = 1.2f;
    st->hwMiter = st->hw * 1.2f;
    st->miterFixed = static_cast<LONG>(1.2 * 65536);
    st->hwMiterFixed = static_cast<LONG>(st->hwMiter * 65536);
    if (!fixedForm) st->hwFixed = -1;  // no 16.16 form: the float handlers
    // Right along y = 60, then turning 30 degrees down.
    Line({{20, 60}, {80, 60}, {80 + 87, 60 + 50}});
    ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
    Pixels got = Painted();
    // The miter tip lies at J + hw * (tan 15, -1) = (82.7, 50): row 50 is painted
    // just right of the join only with the miter.
    EXPECT_TRUE(got.count({82, 50})) << (fixedForm ? "fixed" : "float");
  }
}

TEST_F(StrokeTest, RoundCapOfWidthOneUsesTheSeventeenEntryPen) {
  OpenIdentity();
  Style(1, 1, 2);
  Line({{30, 30}, {30, 30}});
  StrokeState ss{};
  ss.gs = state();
  ss.page = page();
  ss.wide = true;
  PrepareRoundPen(&ss);
  ASSERT_NE(ss.pen, nullptr);
  EXPECT_EQ(ss.pen->R, 8);
  EXPECT_EQ(ss.pen->n, 17);
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels got = Once(Painted());  // start and end cap
  // The disc of radius 1/2 about (30, 30) holds the one sample (30, 30).
  EXPECT_TRUE(got == Rect(30, 30, 30, 30)) << scantest::Difference(got, Rect(30, 30, 30, 30));
}

TEST_F(StrokeTest, SquareCapOnAZeroLengthSegmentDrawsNothing) {
  OpenIdentity();
  Style(10, 2, 2);
  Line({{30, 30}, {30, 30}});
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  EXPECT_TRUE(Painted().empty());
}

TEST_F(StrokeTest, SubpathOfOnlyItsStartPointDrawsNothing) {
  OpenIdentity();
  Style(10, 1, 0);
  ASSERT_EQ(IMMDMoveTo(40, 40, h_), IMMD_OK);
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  EXPECT_TRUE(Painted().empty());
}

// ---- thin lines -------------------------------------------------------------------------

TEST_F(StrokeTest, WidthZeroIsThinAndOnePixelAcross) {
  OpenIdentity();
  Style(0, 2, 2);
  Line({{10, 20}, {50, 20}});
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels got = Once(Painted());
  // Half a pixel each side of y = 20 covers row 20; no caps (they are for wide
  // lines), the half-diamond at the end lies within the quad.
  EXPECT_TRUE(got == Rect(10, 49, 20, 20)) << scantest::Difference(got, Rect(10, 49, 20, 20));
}

TEST_F(StrokeTest, WidthOneIsAlreadyWide) {
  OpenIdentity();
  Style(1, 2, 2);
  Line({{10, 20}, {50, 20}});
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels got = Once(Painted());
  EXPECT_TRUE(got == Rect(10, 50, 20, 20)) << scantest::Difference(got, Rect(10, 50, 20, 20));
}

TEST_F(StrokeTest, ThinDiagonalHasOnePixelPerColumn) {
  OpenIdentity();
  Style(0, 0, 2);
  Line({{10, 10}, {90, 50}});
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels got = Painted();
  std::map<long, int> perColumn;
  for (auto& [p, n] : got) ++perColumn[p.first];
  for (long x = 11; x < 89; ++x) EXPECT_EQ(perColumn[x], 1) << "column " << x;
}

// ---- closing ----------------------------------------------------------------------------

TEST_F(StrokeTest, ClosingWithinAnEighthOfAPixelKeepsTheJoin) {
  // The last point lies below the start by 0.1 pixel: no closing segment (row 30
  // right of the corner is painted by the first segment alone), but the join of the
  // last and first segments is drawn. At 0.125 the closing segment is drawn.
  for (float gap : {0.1f, 0.125f}) {
    Reopen();
    Style(8, 0, 2);
    Line({{30, 30}, {100, 30}, {100, 90}, {30, 90}, {30, 30}}, true);
    state()->path.last->last->p[1] = 30 + gap;
    ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
    Pixels got = Painted();
    EXPECT_EQ((got[{32, 30}]), gap < 0.125f ? 1 : 2) << gap;
    EXPECT_TRUE(got.count({27, 27})) << "miter at the start corner";
  }
}

TEST_F(StrokeTest, ClosedSubpathIsJoinedAtItsStart) {
  for (WORD join : {0, 2}) {
    Pixels closed, open;
    for (bool close : {true, false}) {
      Reopen();
      Style(8, 0, join);
      if (close) {
        Line({{30, 30}, {100, 30}, {100, 90}}, true);
      } else {
        Line({{30, 30}, {100, 30}, {100, 90}, {30, 30}});
      }
      ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
      (close ? closed : open) = Once(Painted());
    }
    // The closed triangle is the open one plus the join at its start.
    for (auto& [p, n] : open) EXPECT_TRUE(closed.count(p)) << p.first << "," << p.second;
    EXPECT_GT(closed.size(), open.size()) << "join " << join;
  }
}

// ---- dashes -----------------------------------------------------------------------------

struct DashCase {
  std::vector<LONG> dashes;
  DWORD offset;
  WORD cap;
  std::vector<std::pair<long, long>> runs;  // painted column runs, inclusive
};

class DashTest : public StrokeTest, public ::testing::WithParamInterface<DashCase> {};

TEST_P(DashTest, HorizontalLine) {
  const DashCase& c = GetParam();
  OpenIdentity();
  Style(4, c.cap, 2);
  ASSERT_EQ(IMMDSetLineDash(c.dashes.data(), static_cast<WORD>(c.dashes.size()), c.offset, h_), IMMD_OK);
  Line({{10, 20}, {40, 20}});
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels want;
  for (auto [a, b] : c.runs) want = Union(want, Rect(a, b, 18, 21));
  Pixels got = Once(Painted());
  EXPECT_TRUE(got == want) << scantest::Difference(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DashTest,
    ::testing::Values(
        // 4 on, 2 off, 3 + 4 on as one dash, 2 off, 3 + 4 on ...
        DashCase{{4, 2, 3}, 0, 0, {{10, 13}, {16, 22}, {25, 31}, {34, 39}}},
        // The same with square caps: no cap inside the merged dash.
        DashCase{{4, 2, 3}, 0, 2, {{8, 15}, {14, 24}, {23, 33}, {32, 41}}},
        DashCase{{5, 5}, 0, 0, {{10, 14}, {20, 24}, {30, 34}}},
        DashCase{{5, 5}, 3, 0, {{10, 11}, {17, 21}, {27, 31}, {37, 39}}},
        // One entry: every restart continues the dash.
        DashCase{{6}, 0, 0, {{10, 39}}},
        // A zero-length dash with square caps is a square dot.
        // (The entry that would start exactly at the line's end is not reached.)
        DashCase{{0, 10}, 0, 2, {{8, 11}, {18, 21}, {28, 31}}}));

TEST_F(StrokeTest, DashAcrossAVertexIsJoinedAndAGapIsNot) {
  struct {
    std::vector<LONG> dashes;
    bool joined;
  } cases[] = {{{60, 10}, true}, {{35, 10}, false}};
  for (auto& c : cases) {
    Reopen();
    Style(6, 0, 2);
    ASSERT_EQ(IMMDSetLineDash(c.dashes.data(), 2, 0, h_), IMMD_OK);
    // The vertex lies 40 units along: inside the first dash of 60, inside the gap
    // 35..45 of the second pattern.
    Line({{20, 20}, {60, 20}, {60, 100}});
    ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
    Pixels got = Painted();
    EXPECT_EQ(got.count({62, 17}) != 0, c.joined);
  }
}

TEST_F(StrokeTest, DashPatternRestartsAtEverySubpath) {
  OpenIdentity();
  Style(4, 0, 2);
  LONG d[2] = {5, 5};
  ASSERT_EQ(IMMDSetLineDash(d, 2, 0, h_), IMMD_OK);
  Line({{10, 20}, {27, 20}});
  Line({{10, 40}, {27, 40}});
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels got = Once(Painted());
  Pixels want = Union(Union(Rect(10, 14, 18, 21), Rect(20, 24, 18, 21)), Union(Rect(10, 14, 38, 41), Rect(20, 24, 38, 41)));
  EXPECT_TRUE(got == want) << scantest::Difference(got, want);
}

TEST_F(StrokeTest, ClosedDashedSquareJoinsItsLastDashToItsFirst) {
  // Perimeter 4 x 60 = 240 = 12 x (10 + 10): the last dash ends at the start.
  // With 15 + 5 the last dash (225..240) runs into the start and meets the first.
  OpenIdentity();
  Style(6, 2, 2);
  LONG d[2] = {15, 5};
  ASSERT_EQ(IMMDSetLineDash(d, 2, 0, h_), IMMD_OK);
  Line({{30, 30}, {90, 30}, {90, 90}, {30, 90}}, true);
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels got = Painted();
  // The corner at the start is mitered (joined), not capped.
  EXPECT_TRUE(got.count({27, 27}));
  // No square cap sticks out left of the start along the top edge.
  EXPECT_FALSE(got.count({26, 30}));
}

TEST_F(StrokeTest, ClosedDashedSquareEndingInAGapCapsOnlyItsDashes) {
  // Perimeter 240. [10, 15]: the last dash (225..235) ends 5 short of the start, in a
  // gap: the first dash gets its start cap at the end, the last dash its end cap.
  // With an offset of 22 the subpath starts and ends in a gap: no cap at the start
  // corner, where no dash is.
  struct {
    LONG offset;
    bool startCap;
  } cases[] = {{0, true}, {22, false}};
  for (auto& c : cases) {
    Reopen();
    Style(6, 2, 2);
    LONG d[2] = {10, 15};
    ASSERT_EQ(IMMDSetLineDash(d, 2, static_cast<DWORD>(c.offset), h_), IMMD_OK);
    Line({{30, 30}, {90, 30}, {90, 90}, {30, 90}}, true);
    ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
    Pixels got = Painted();
    // The square cap left of the start covers columns 27..29 across rows 27..32;
    // a miter would cover rows 27..29 only. From 22 the last dash ends at row 32
    // (its end cap reaching up to row 29), leaving rows 27 and 28 empty.
    EXPECT_EQ(got.count({29, 28}) != 0, c.startCap) << "offset " << c.offset;
    EXPECT_EQ(got.count({27, 27}) != 0, c.startCap) << "offset " << c.offset;
    if (c.startCap) {
      EXPECT_TRUE(got.count({27, 31})) << "a cap, not a miter";
    }
    EXPECT_FALSE(got.count({26, 30})) << "offset " << c.offset;
    EXPECT_FALSE(got.count({28, 27 - 1})) << "offset " << c.offset;
  }
}

TEST_F(StrokeTest, OddDashPatternStartingInItsLastEntryRunsOnIntoTheFirst) {
  // [4, 2, 3] from 7: 2 left of the last entry, then the restarted 4 as one dash,
  // 2 off, 3 + 4 on, and so on along 30 units.
  OpenIdentity();
  Style(4, 0, 2);
  LONG d[3] = {4, 2, 3};
  ASSERT_EQ(IMMDSetLineDash(d, 3, 7, h_), IMMD_OK);
  Line({{10, 20}, {40, 20}});
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels want = Union(Union(Rect(10, 15, 18, 21), Rect(18, 24, 18, 21)), Union(Rect(27, 33, 18, 21), Rect(36, 39, 18, 21)));
  Pixels got = Once(Painted());
  EXPECT_TRUE(got == want) << scantest::Difference(got, want);
}

TEST_F(StrokeTest, DashEndingExactlyAtAVertexIsCappedThereAndNotJoined) {
  // [40, 10] along (20,20)-(60,20)-(60,100): the first dash ends at the vertex, the
  // next starts 10 down the second leg. With butt caps the corner square is empty;
  // with square caps the end cap runs on past the vertex and the next dash's start cap
  // reaches up to row 27.
  for (WORD cap : {0, 2}) {
    Reopen();
    Style(6, cap, 2);
    LONG d[2] = {40, 10};
    ASSERT_EQ(IMMDSetLineDash(d, 2, 0, h_), IMMD_OK);
    Line({{20, 20}, {60, 20}, {60, 100}});
    ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
    Pixels got = Once(Painted());
    // The second leg: 10 off, 40 on (rows 30..69), 10 off, 20 of 40 on to its end.
    Pixels want = cap == 0 ? Union(Union(Rect(20, 59, 17, 22), Rect(57, 62, 30, 69)), Rect(57, 62, 80, 99))
                           : Union(Union(Rect(17, 62, 17, 22), Rect(57, 62, 27, 72)), Rect(57, 62, 77, 102));
    EXPECT_TRUE(got == want) << "cap " << cap << scantest::Difference(got, want);
  }
}

TEST_F(StrokeTest, MirroringMatrixMitersTheOuterCorner) {
  // x mirrored: the device path turns the other way, and the miter still fills the
  // outer corner square, not the inner one.
  OpenIdentity();
  LONG m[6] = {-1, 0, 0, 1, 150, 0};
  ASSERT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
  Style(6, 0, 2);
  Line({{20, 20}, {60, 20}, {60, 70}});  // device (130,20)-(90,20)-(90,70)
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels want = Union(Rect(87, 129, 17, 22), Rect(87, 92, 17, 69));
  Pixels got = Once(Painted());
  EXPECT_TRUE(got == want) << scantest::Difference(got, want);
}

TEST_F(StrokeTest, NegativeDashEntriesNeverReachTheStroke) {
  OpenIdentity();
  Style(4, 0, 2);
  LONG bad[2] = {5, -5};
  EXPECT_EQ(IMMDSetLineDash(bad, 2, 0, h_), IMMD_ERR_PARAM);
  // An entry that got negative by any road is treated as an unusable pattern.
  LONG d[2] = {5, 5};
  ASSERT_EQ(IMMDSetLineDash(d, 2, 0, h_), IMMD_OK);
  state()->dashes[1] = -5;
  Line({{10, 20}, {40, 20}});
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels got = Once(Painted());
  EXPECT_TRUE(got == Rect(10, 39, 18, 21)) << scantest::Difference(got, Rect(10, 39, 18, 21));
}

// ---- matrices, clipping, raster operations and memory ------------------------------------------

TEST_F(StrokeTest, ScalingMatrixWidensTheLineInDeviceSpace) {
  OpenIdentity();
  LONG m[6] = {2, 0, 0, 3, 0, 0};
  ASSERT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
  Style(2, 0, 2);
  Line({{5, 10}, {25, 10}});   // device y = 30, half width 3
  Line({{60, 5}, {60, 30}});   // device x = 120, half width 2
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels got = Once(Painted());
  Pixels want = Union(Rect(10, 49, 27, 32), Rect(118, 121, 15, 89));
  EXPECT_TRUE(got == want) << scantest::Difference(got, want);
}

TEST_F(StrokeTest, DashLengthsAreUserLengthsUnderAScalingMatrix) {
  // x scaled by 2 and y by 3: a dash of 3 units is 6 pixels along x and 9 along y.
  OpenIdentity();
  LONG m[6] = {2, 0, 0, 3, 0, 0};
  ASSERT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
  Style(2, 0, 2);
  LONG d[2] = {3, 2};
  ASSERT_EQ(IMMDSetLineDash(d, 2, 0, h_), IMMD_OK);
  Line({{5, 10}, {25, 10}});  // device (10,30)-(50,30), half width 3
  Line({{60, 5}, {60, 25}});  // device (120,15)-(120,75), half width 2
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels want;
  for (long x0 : {10, 20, 30, 40}) want = Union(want, Rect(x0, x0 + 5, 27, 32));
  for (long y0 : {15, 30, 45, 60}) want = Union(want, Rect(118, 121, y0, y0 + 8));
  Pixels got = Once(Painted());
  EXPECT_TRUE(got == want) << scantest::Difference(got, want);
}

TEST_F(StrokeTest, SquareCapsRunOutwardUnderAMirroringMatrix) {
  // x is mirrored (determinant -1): the offset is negated, and the caps still extend
  // the segment beyond its ends rather than back over it.
  OpenIdentity();
  LONG m[6] = {-1, 0, 0, 1, 150, 0};
  ASSERT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
  Style(4, 2, 2);
  Line({{20, 30}, {80, 30}});  // device x from 130 down to 70
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels got = Once(Painted());
  Pixels want = Rect(68, 131, 28, 31);
  EXPECT_TRUE(got == want) << scantest::Difference(got, want);
}

TEST_F(StrokeTest, RoundJoinsUnderAGeneralMatrixDrawNothing) {
  OpenIdentity();
  LONG m[6] = {3, 4, -4, 3, 80, 10};  // rotation and scale by 5
  ASSERT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
  Style(2, 1, 0);
  StrokeState ss{};
  ss.gs = state();
  ss.page = page();
  ss.wide = true;
  PrepareRoundPen(&ss);
  EXPECT_EQ(ss.pen, nullptr);
  // The segments themselves are drawn, 10 device pixels wide.
  Line({{0, 0}, {10, 0}});
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels got = Painted();
  EXPECT_TRUE(got.count({95, 30}));  // centre of the device segment (80,10)-(110,50)
}

TEST_F(StrokeTest, SubpathFarOutsideTheFixedRangeIsStrokedInFloat) {
  // The first subpath runs from 50000 pixels left of the page to 200000 below it
  // and is stroked in floating point; the second lies inside and stays on the 16.16
  // grid. Both paint what they would on a page without limits.
  for (WORD join : {1, 2}) {
    Reopen();
    Style(6, 2, join);
    Line({{-50000, 60}, {100, 60}, {100, 200000}});
    Line({{10, 10}, {50, 10}});
    ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
    Pixels got = Once(Painted());
    Pixels want = Union(Union(Rect(0, 99, 57, 62), Rect(97, 102, 60, kH)), Rect(7, 52, 7, 12));
    // The corner square: mitered whole, or beveled (the samples strictly inside the
    // triangle (100,60), (100,57), (103,60)).
    if (join == 2) want = Union(want, Rect(100, 102, 57, 59));
    if (join == 1) want = Union(want, Union(Rect(100, 100, 58, 59), Rect(101, 101, 59, 59)));
    EXPECT_TRUE(got == want) << "join " << join << scantest::Difference(got, want);
  }
}

TEST_F(StrokeTest, StrokeIsClippedToTheClipRegion) {
  OpenIdentity();
  Line({{40, 0}, {80, 0}, {80, 120}, {40, 120}});
  ASSERT_EQ(IMMDClip(0, h_), IMMD_OK);
  Style(10, 1, 0);
  Line({{10, 50}, {150, 50}});
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels got = Once(Painted());
  Pixels want = Rect(40, 79, 45, 54);
  EXPECT_TRUE(got == want) << scantest::Difference(got, want);
}

TEST_F(StrokeTest, OverlappingStrokeUnderPatternXorDestinationPaintsEachPixelOnce) {
  for (WORD rop : {0x5A, 0x96, 0xF0}) {
    Reopen();
    ASSERT_EQ(IMMDSetLogicalFunc(rop, h_), IMMD_OK);
    Style(12, 1, 0);
    // Crossing itself and folding back: quads, joins and caps overlap.
    Line({{20, 20}, {120, 80}, {120, 20}, {20, 80}, {60, 10}});
    ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
    Pixels got = Painted();
    bool twice = false;
    for (auto& [p, n] : got) twice = twice || n > 1;
    // 0x96 (pattern, source and destination XOR) reduces to 0x5A without a source.
    EXPECT_EQ(twice, rop == 0xF0) << "rop " << rop;
  }
}

TEST_F(StrokeTest, ReducedOperationDecidesTheUnion) {
  // 0x50 (pattern AND NOT destination) on a black pattern reduces to 0x00: solid.
  OpenIdentity();
  // A 1-bit pattern drawn black on black with transparency 1: colour kind 0.
  state()->patternBits = 1;
  state()->patternTransparency = 1;
  state()->foreground = state()->background = 0;
  ASSERT_EQ(IMMDSetLogicalFunc(0x50, h_), IMMD_OK);
  Style(12, 1, 0);
  Line({{20, 20}, {120, 80}, {120, 20}});
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  EXPECT_EQ(page()->setup.rop, 0x00u);
  EXPECT_EQ(page()->scan.span, &RenderSpanRow);
  FinishPathUse(state(), page(), IMMD_OK);
}

TEST_F(StrokeTest, OutOfMemoryAnywhereEndsTheStrokeAndLeaksNothing) {
  for (ULONG n = 1; n < 400; n += 7) {
    Reopen();
    Style(9, 1, 0);
    LONG d[3] = {7, 3, 5};
    ASSERT_EQ(IMMDSetLineDash(d, 3, 0, h_), IMMD_OK);
    ASSERT_EQ(IMMDSetLogicalFunc(n % 2 ? 0x5A : 0xF0, h_), IMMD_OK);
    Line({{20, 20}, {120, 80}, {120, 20}, {20, 80}}, true);
    KLTestFailAllocation(n);
    IMMDResult r = IMMDStroke(h_);
    KLTestFailAllocation(0);
    EXPECT_TRUE(r == IMMD_OK || r == IMMD_ERR_MEMORY) << r;
    EXPECT_EQ(state()->path.last, nullptr);  // kept only when sealed, never after a failure
  }
}

// ---- distance check -----------------------------------------------------------------------

TEST_F(StrokeTest, RoundPenStrokesLieWithinAPixelOfTheirWidth) {
  // Every painted sample lies within half the width plus one pixel of the centre
  // line, every unpainted one farther than half the width minus one.
  unsigned seed = 20;
  std::mt19937 rng(seed);
  for (int iter = 0; iter < 40 && !HasFailure(); ++iter) {
    Reopen();
    LONG width = 2 + static_cast<LONG>(rng() % 20);
    Style(width, 1, 0);
    Poly p;
    int n = 2 + static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) p.push_back({15 + static_cast<LONG>(rng() % 130), 15 + static_cast<LONG>(rng() % 90)});
    Line(p);
    ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
    Pixels got = Painted();
    double hw = width / 2.0;
    for (long y = 0; y <= kH; ++y)
      for (long x = 0; x <= kW; ++x) {
        double d = 1e9;
        for (size_t i = 0; i + 1 < p.size(); ++i)
          d = std::fmin(d, SegmentDistance(x, y, p[i].first, p[i].second, p[i + 1].first, p[i + 1].second));
        bool painted = got.count({x, y}) != 0;
        if (painted) {

          EXPECT_LE(d, hw + 1) << "seed " << seed << " iter " << iter << " at " << x << "," << y;
        }
        if (!painted) {
          EXPECT_GT(d, hw - 1) << "seed " << seed << " iter " << iter << " at " << x << "," << y;
        }
      }
  }
}

TEST_F(StrokeTest, BeveledAndDashedPolylinesLieWithinAPixelOfTheirWidth) {
  // Butt caps and bevel joins stay within the half width of the centre line: every
  // painted sample within half the width plus one pixel of it, and every sample well
  // inside a segment's quad (more than a pixel from its ends and sides) painted. A
  // dashed polyline paints only within the band, in the 16.16 and the float forms.
  std::mt19937 rng(22);
  for (int iter = 0; iter < 48 && !HasFailure(); ++iter) {
    bool dashed = iter % 2 != 0, fixedForm = iter % 4 < 2;
    Reopen();
    LONG width = 2 + static_cast<LONG>(rng() % 16);
    Style(width, 0, 1);
    if (dashed) {
      LONG d[3] = {3 + static_cast<LONG>(rng() % 20), 1 + static_cast<LONG>(rng() % 10), 1 + static_cast<LONG>(rng() % 10)};
      ASSERT_EQ(IMMDSetLineDash(d, 3, rng() % 20, h_), IMMD_OK);
    }
    if (!fixedForm) state()->hwFixed = -1;
    Poly p;
    int n = 2 + static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) p.push_back({15 + static_cast<LONG>(rng() % 130), 15 + static_cast<LONG>(rng() % 90)});
    Line(p);
    ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
    Pixels got = Painted();
    double hw = width / 2.0;
    for (long y = 0; y <= kH; ++y)
      for (long x = 0; x <= kW; ++x) {
        double d = 1e9;
        bool inside = false;
        for (size_t i = 0; i + 1 < p.size(); ++i) {
          double ax = p[i].first, ay = p[i].second, bx = p[i + 1].first, by = p[i + 1].second;
          d = std::fmin(d, SegmentDistance(x, y, ax, ay, bx, by));
          double len = std::hypot(bx - ax, by - ay);
          if (len == 0) continue;
          double along = ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / len;
          double across = std::fabs((x - ax) * (by - ay) - (y - ay) * (bx - ax)) / len;
          if (along > 1 && along < len - 1 && across < hw - 1) inside = true;
        }
        bool painted = got.count({x, y}) != 0;
        if (painted) {
          EXPECT_LE(d, hw + 1) << "iter " << iter << " at " << x << "," << y;
        } else if (!dashed) {
          EXPECT_FALSE(inside) << "iter " << iter << " at " << x << "," << y;
        }
      }
  }
}

TEST_F(StrokeTest, RotatedAndQuarterTurnedSegmentsLieWithinAPixelOfTheirWidth) {
  // Under a rotation with scale 5 (general class) and a quarter turn, a segment is
  // its device image widened by the device half width: painted samples within it
  // plus a pixel, and samples well inside it (away from the butt ends) painted.
  struct {
    LONG m[6];
    double scale;
  } matrices[] = {{{3, 4, -4, 3, 80, 10}, 5}, {{0, 1, -1, 0, 120, 10}, 1}};
  std::mt19937 rng(21);
  for (auto& mc : matrices) {
    for (int iter = 0; iter < 20 && !HasFailure(); ++iter) {
      Reopen();
      ASSERT_EQ(IMMDSetMatrix(mc.m, h_), IMMD_OK);
      LONG width = mc.scale == 5 ? 1 + static_cast<LONG>(rng() % 3) : 2 + static_cast<LONG>(rng() % 12);
      Style(width, 0, 1);
      LONG range = mc.scale == 5 ? 10 : 80;
      LONG x0 = static_cast<LONG>(rng() % range), y0 = static_cast<LONG>(rng() % range);
      LONG x1 = static_cast<LONG>(rng() % range), y1 = static_cast<LONG>(rng() % range);
      if (x0 == x1 && y0 == y1) ++x1;
      Line({{x0, y0}, {x1, y1}});
      ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
      Pixels got = Painted();
      auto dev = [&](LONG x, LONG y) {
        return std::pair<double, double>{double(mc.m[0]) * x + double(mc.m[2]) * y + mc.m[4],
                                         double(mc.m[1]) * x + double(mc.m[3]) * y + mc.m[5]};
      };
      auto [ax, ay] = dev(x0, y0);
      auto [bx, by] = dev(x1, y1);
      double hw = width * mc.scale / 2, len = std::hypot(bx - ax, by - ay);
      for (long y = 0; y <= kH; ++y)
        for (long x = 0; x <= kW; ++x) {
          double t = ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / (len * len);
          double d = SegmentDistance(x, y, ax, ay, bx, by);
          bool painted = got.count({x, y}) != 0;
          if (painted) {
            EXPECT_LE(d, hw + 1) << iter << " at " << x << "," << y;
          } else if (t * len > 1.5 && (1 - t) * len > 1.5) {
            EXPECT_GT(d, hw - 1) << iter << " at " << x << "," << y;
          }
        }
    }
  }
}

TEST_F(StrokeTest, CurvesAndArcsAreStrokedAlongTheirFlattening) {
  OpenIdentity();
  Style(6, 1, 0);
  LONG box[4] = {30, 20, 110, 100};  // circle of radius 40 about (70, 60)
  ASSERT_EQ(IMMDEllipsePath(box, h_), IMMD_OK);
  ASSERT_EQ(IMMDStroke(h_), IMMD_OK);
  Pixels got = Painted();
  for (long y = 0; y <= kH; ++y)
    for (long x = 0; x <= kW; ++x) {
      double d = std::fabs(std::hypot(x - 70.0, y - 60.0) - 40.0);
      bool painted = got.count({x, y}) != 0;
      if (painted) {

        EXPECT_LE(d, 3 + 1.0) << x << "," << y;
      }
      if (!painted) {
        EXPECT_GT(d, 3 - 1.0) << x << "," << y;
      }
    }
}

}  // namespace

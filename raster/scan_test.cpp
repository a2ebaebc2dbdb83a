// Scan conversion against an exact oracle: every fill, under both rules and all four
// orientations, paints exactly the pixels whose sample point the vertices put
// inside, each once. Also the pools, crossings, overlaps and the stepper's rules.
#include <gtest/gtest.h>

#include <random>

#include "rasterint.h"
#include "scantest.h"

using namespace immd;
using namespace scantest;

namespace {

class ScanTest : public ScanFixture {
 protected:
  // Fills the figures and returns the painted pixels; fails on a pixel painted twice.
  std::map<Pixel, int> Fill(const std::vector<Figure>& figs, int o, WORD rule) {
    FreeScan(&s_);
    InitScan(&s_, o);
    Recorder rec;
    rec.Attach(&s_);
    EXPECT_EQ(AddFigures(figs, &s_), IMMD_OK);
    ClipRegionData all = Everything();
    EXPECT_EQ(FillEdges(rule, &all, 0, &s_), IMMD_OK);
    for (auto& [p, n] : rec.hits) EXPECT_EQ(n, 1) << "pixel " << p.first << "," << p.second << " painted twice";
    return rec.hits;
  }
  void ExpectOracle(const std::vector<Figure>& figs, const char* what) {
    for (int o = 0; o < 4; ++o)
      for (WORD rule = 0; rule < 2; ++rule) {
        auto got = Fill(figs, o, rule);
        auto want = Oracle(figs, o, rule == 0);
        EXPECT_TRUE(got == want) << what << " orientation " << o << " rule " << rule << Difference(got, want);
      }
  }
};

TEST_F(ScanTest, RectangleOnSamplePointsFollowsTheOrientation) {
  std::vector<Figure> rect{{{16, 32}, {80, 32}, {80, 96}, {16, 96}}};
  auto got = Fill(rect, 0, 0);
  EXPECT_EQ(got.size(), 16u);
  EXPECT_TRUE(got.count({1, 2}) && got.count({4, 5}));
  got = Fill(rect, 2, 0);
  EXPECT_EQ(got.size(), 16u);
  EXPECT_TRUE(got.count({2, 3}) && got.count({5, 6}));
}

TEST_F(ScanTest, BowTieAndDoubleTracedFigures) {
  std::vector<Figure> bow{{{0, 0}, {160, 160}, {160, 0}, {0, 160}}};
  ExpectOracle(bow, "bow tie");
  EXPECT_FALSE(Fill(bow, 0, 0).empty());
  Figure tri{{0, 0}, {200, 30}, {90, 170}};
  std::vector<Figure> twice{tri, tri};
  EXPECT_TRUE(Fill(twice, 0, 0).empty());
  EXPECT_EQ(Fill(twice, 0, 1), Fill({tri}, 0, 1));
}

TEST_F(ScanTest, ThreeEdgesThroughOnePoint) {
  // A star of lines through (80, 80).
  std::vector<Figure> star{{{0, 0}, {160, 160}, {160, 120}, {0, 40}, {0, 80}, {160, 80}}};
  ExpectOracle(star, "star");
}

TEST_F(ScanTest, HorizontalOverlapsPaintNothingButAreEmitted) {
  // Out and back along y = 48: every part is covered twice, one zero-height trapezoid.
  InitScan(&s_, 0);
  Recorder rec;
  rec.Attach(&s_);
  std::vector<Figure> figs{{{0, 48}, {100, 48}, {30, 48}}};
  ASSERT_EQ(AddFigures(figs, &s_), IMMD_OK);
  ClipRegionData all = Everything();
  Edge* h = nullptr;
  ASSERT_EQ(FindCrossings(&h, &s_), IMMD_OK);
  ASSERT_EQ(SweepEvenOdd(0, &all, 2, &s_), IMMD_OK);
  ASSERT_EQ(FillHorizontalOverlaps(h, 0, &all, 2, &s_), IMMD_OK);
  ResetScanKeepEdges(&s_);
  ASSERT_NE(s_.collected, nullptr);
  EXPECT_EQ(s_.collected->top, 48);
  EXPECT_EQ(s_.collected->bottom, 48);
  EXPECT_EQ(s_.collected->leftTopX, 0);  // the closing side runs back over the rest
  EXPECT_EQ(s_.collected->rightTopX, 100);
  EXPECT_EQ(s_.collected->next, nullptr);
  EXPECT_TRUE(rec.hits.empty());
}

TEST_F(ScanTest, CrossingsOnlyInInteriors) {
  InitScan(&s_, 0);
  // Touching at an end point: no crossing; crossing inside: exactly one.
  ASSERT_EQ(AddEdgeSixteenths(0, 0, 100, 100, &s_), IMMD_OK);
  ASSERT_EQ(AddEdgeSixteenths(100, 100, 200, 0, &s_), IMMD_OK);
  ASSERT_EQ(AddEdgeSixteenths(0, 100, 100, 0, &s_), IMMD_OK);
  CloseFigure(&s_);
  int before = 0;
  for (SweepEvent* e = s_.firstEvent; e; e = e->next) before += e->kind;
  Edge* h = nullptr;
  ASSERT_EQ(FindCrossings(&h, &s_), IMMD_OK);
  int after = 0;
  for (SweepEvent* e = s_.firstEvent; e; e = e->next) after += e->kind;
  EXPECT_EQ(before, 0);
  EXPECT_EQ(after, 1);
  ResetScan(&s_);
}

TEST_F(ScanTest, TwentyFirstEdgeTakesASecondBlockAndResetKeepsOne) {
  InitScan(&s_, 0);
  for (int i = 0; i < 21; ++i) ASSERT_EQ(AddEdgeSixteenths(i, 0, i, 16, &s_), IMMD_OK);
  ASSERT_NE(s_.edges, nullptr);
  EXPECT_EQ(s_.edges->count, 1);
  ASSERT_NE(s_.edges->older, nullptr);
  EXPECT_EQ(GlobalSize(s_.edges), 1936u);
  ResetScan(&s_);
  EXPECT_EQ(s_.edges->older, nullptr);
  EXPECT_EQ(s_.edges->count, 0);
}

TEST_F(ScanTest, OutOfMemoryIsReported) {
  InitScan(&s_, 0);
  KLTestFailAllocation(1);
  EXPECT_EQ(AddEdgeSixteenths(0, 0, 16, 16, &s_), IMMD_ERR_MEMORY);
  KLTestFailAllocation(0);
  ResetScan(&s_);
}

TEST_F(ScanTest, StepperRowsAndColumnsAtTies) {
  struct Case {
    LONG x0, y0, x1, y1, o;
    LONG first, last, column;
  } cases[] = {
      {16, 16, 16, 32, 0, 1, 1, 1}, {16, 16, 16, 32, 1, 1, 1, 2}, {16, 16, 16, 32, 2, 2, 2, 2},
      {16, 16, 16, 32, 3, 2, 2, 1}, {0, 0, 32, 32, 0, 0, 1, 0},   {0, 0, 32, 32, 1, 0, 1, 1},
      {5, 3, -40, 70, 0, 1, 4, 0},
  };
  for (const auto& c : cases) {
    Edge e{};
    InitEdgeSixteenths(c.x0, c.y0, c.x1, c.y1, &e, c.o);
    EXPECT_EQ(e.firstRow, c.first) << c.x0 << "," << c.y0 << " o" << c.o;
    EXPECT_EQ(e.lastRow, c.last) << c.x0 << "," << c.y0 << " o" << c.o;
    EXPECT_EQ(e.column, c.column) << c.x0 << "," << c.y0 << " o" << c.o;
  }
}

TEST_F(ScanTest, FlatEdgesKeepTheirSlopeInRange) {
  Edge e{};
  InitEdgeSixteenths(-(1 << 29), 0, 1 << 29, 1, &e, 0);
  EXPECT_EQ(e.slope, 0x7FFFFFFF);
  InitEdgeSixteenths(1 << 29, 0, -(1 << 29), 1, &e, 0);
  EXPECT_EQ(e.slope, LONG(0x80000000));
  EXPECT_EQ(ClampToInt64(1e30), INT64_MAX);
  EXPECT_EQ(ClampToInt64(-1e30), INT64_MIN);
}

// Random polygons on the 1/16 grid, with self-crossings, several figures, sloped,
// vertical and horizontal sides.
TEST_F(ScanTest, RandomShapesEqualTheOracle) {
  std::mt19937 rng(1234);
  for (int iter = 0; iter < 3000; ++iter) {
    std::vector<Figure> figs;
    int nf = 1 + static_cast<int>(rng() % 3);
    for (int f = 0; f < nf; ++f) {
      Figure fig;
      int n = 3 + static_cast<int>(rng() % 7);
      int grid = (iter % 3 == 0) ? 16 : (iter % 3 == 1 ? 4 : 1);
      for (int i = 0; i < n; ++i) {
        long x = static_cast<long>(rng() % (400 / grid)) * grid - 40;
        long y = static_cast<long>(rng() % (400 / grid)) * grid - 40;
        if (i > 0 && rng() % 5 == 0) x = fig.back().first;
        if (i > 0 && rng() % 5 == 0) y = fig.back().second;
        fig.push_back({x, y});
      }
      figs.push_back(fig);
    }
    ExpectOracle(figs, Describe(figs).c_str());
    if (HasFailure()) break;
  }
}

}  // namespace

namespace {

// Clipping: a shape filled through a clip region paints exactly the pixels of the
// shape that the region's own fill paints.
class ClipTest : public ScanTest {
 protected:
  void MakeRegion(const std::vector<Figure>& clip, int o, WORD rule, ClipRegionData* region) {
    Scan k{};
    InitScan(&k, o);
    ASSERT_EQ(AddFigures(clip, &k), IMMD_OK);
    ClipRegionData all = Everything();
    ASSERT_EQ(FillEdges(rule, &all, 2, &k), IMMD_OK);
    TakeClipCollection(region, &k);
    FreeScan(&k);
  }
  void ExpectIntersection(const std::vector<Figure>& shape, const std::vector<Figure>& clip, const char* what) {
    for (int o = 0; o < 4; ++o)
      for (WORD rule = 0; rule < 2; ++rule) {
        ClipRegionData region{};
        MakeRegion(clip, o, rule, &region);
        FreeScan(&s_);
        InitScan(&s_, o);
        Recorder rec;
        rec.Attach(&s_);
        ASSERT_EQ(AddFigures(shape, &s_), IMMD_OK);
        ASSERT_EQ(FillEdges(rule, &region, 0, &s_), IMMD_OK);
        DropClipRegion(&region);
        auto a = Fill(shape, o, rule);
        auto b = Fill(clip, o, rule);
        std::map<Pixel, int> want;
        for (auto& [p, n] : a)
          if (b.count(p)) want[p] = 1;
        for (auto& [p, n] : rec.hits) EXPECT_EQ(n, 1) << what << " pixel painted twice";
        EXPECT_TRUE(rec.hits == want) << what << " orientation " << o << " rule " << rule
                                      << Difference(rec.hits, want);
      }
  }
};

TEST_F(ClipTest, ShapeInsideAndAcrossARectangle) {
  std::vector<Figure> rect{{{32, 32}, {320, 32}, {320, 240}, {32, 240}}};
  ExpectIntersection({{{64, 64}, {200, 80}, {120, 200}}}, rect, "inside");
  ExpectIntersection({{{0, 0}, {400, 100}, {100, 300}}}, rect, "across");
  ExpectIntersection({{{500, 500}, {600, 500}, {550, 600}}}, rect, "outside");
  // A side that passes less than a sixteenth beyond the clip's right side on a sample
  // row: its trapezoid's corners say inside, its column on the border is not.
  ExpectIntersection({{{266, 249}, {184, 291}, {10, 152}, {176, 168}, {117, 54}, {131, 47}, {216, 159}, {364, 88}}},
                     {{{128, 96}, {320, 96}, {320, 352}, {128, 352}}}, "side just beyond");
}

TEST_F(ClipTest, RandomShapesAgainstRandomRegions) {
  std::mt19937 rng(99);
  auto figure = [&](int n) {
    Figure f;
    for (int i = 0; i < n; ++i) f.push_back({static_cast<long>(rng() % 360) - 20, static_cast<long>(rng() % 360) - 20});
    return f;
  };
  for (int iter = 0; iter < 1500; ++iter) {
    std::vector<Figure> shape{figure(3 + static_cast<int>(rng() % 6))};
    std::vector<Figure> clip{figure(3 + static_cast<int>(rng() % 6))};
    if (iter % 4 == 0) shape.push_back(figure(4));
    ExpectIntersection(shape, clip, (Describe(shape) + " clipped by" + Describe(clip)).c_str());
    if (HasFailure()) break;
  }
}

}  // namespace

namespace {

// Page type 3 clips every trapezoid against its rectangle, even those inside its box:
// the pixels are the same as drawing them directly.
TEST_F(ScanTest, ClippingInsideASimpleRegionPaintsWhatDrawingDoes) {
  std::mt19937 rng(11);
  for (int o = 0; o < 4; ++o) {
    ClipRegionData region{};
    region.owned = region.current = RectangleRegion(0, 40, 0, 40, o);
    ASSERT_NE(region.owned, nullptr);
    region.box[0] = region.box[2] = 0;
    region.box[1] = region.box[3] = 640;
    region.simple = 1;
    for (int iter = 0; iter < 100 && !HasFailure(); ++iter) {
      Figure f;
      for (int i = 0; i < 5; ++i) f.push_back({static_cast<long>(rng() % 600) + 20, static_cast<long>(rng() % 600) + 20});
      std::map<Pixel, int> got[2];
      for (int always = 0; always < 2; ++always) {
        FreeScan(&s_);
        InitScan(&s_, o);
        s_.clipAlways = always != 0;
        Recorder rec;
        rec.Attach(&s_);
        ASSERT_EQ(AddFigures({f}, &s_), IMMD_OK);
        Edge* h = nullptr;
        ASSERT_EQ(FindCrossings(&h, &s_), IMMD_OK);
        ASSERT_EQ(SweepWinding(2, &region, 0, &s_), IMMD_OK);
        ResetScan(&s_);
        got[always] = rec.hits;
      }
      EXPECT_TRUE(got[0] == got[1]) << Describe({f}) << Difference(got[1], got[0]);
      EXPECT_TRUE(got[0] == Oracle({f}, o, false)) << Describe({f});
    }
    Free(region.owned);
  }
}

}  // namespace

namespace {

// Moving an edge by whole pixels moves its rows and columns by as many and keeps
// its error and increments: steppers of near and far edges agree.
TEST(Stepper, FarEdgesStepAsTheirNearCopies) {
  std::mt19937 rng(21);
  const LONG shifts[] = {1 << 21, -(1 << 21), 1 << 22, 3 << 22};  // pixels: beyond 2^25 sixteenths
  for (int i = 0; i < 2000; ++i) {
    LONG x0 = static_cast<LONG>(rng() % 4000) - 2000, y0 = static_cast<LONG>(rng() % 4000) - 2000;
    LONG x1 = static_cast<LONG>(rng() % 4000) - 2000, y1 = static_cast<LONG>(rng() % 4000) - 2000;
    for (LONG o = 0; o < 4; ++o) {
      Edge near{};
      InitEdgeSixteenths(x0, y0, x1, y1, &near, o);
      for (LONG k : shifts) {
        Edge far{};
        InitEdgeSixteenths(x0 + 16 * k, y0 + 16 * k, x1 + 16 * k, y1 + 16 * k, &far, o);
        ASSERT_EQ(far.firstRow, near.firstRow + k);
        ASSERT_EQ(far.lastRow, near.lastRow + k);
        if (near.y0 == near.y1) continue;
        ASSERT_EQ(far.column, near.column + k) << x0 << "," << y0 << " " << x1 << "," << y1 << " o" << o;
        ASSERT_EQ(far.error, near.error);
        ASSERT_EQ(far.step, near.step);
        ASSERT_EQ(far.fraction, near.fraction);
      }
    }
  }
}

}  // namespace

namespace {

// The slope in 16.16 is the double quotient truncated (flat edges held at the end of
// the range), whatever road computes it.
TEST(Stepper, SlopeIsTheTruncatedQuotient) {
  std::mt19937 rng(8);
  for (int i = 0; i < 20000; ++i) {
    LONG range = i % 2 ? 40000 : 4000;
    LONG x0 = static_cast<LONG>(rng() % (2 * range)) - range, x1 = static_cast<LONG>(rng() % (2 * range)) - range;
    LONG y0 = static_cast<LONG>(rng() % 100000), y1 = y0 + 1 + static_cast<LONG>(rng() % (i % 3 ? 50 : 2000000));
    Edge e{};
    InitEdgeSixteenths(x0, y0, x1, y1, &e, 0);
    double want = (static_cast<double>(x1) - x0) / (static_cast<double>(y1) - y0) * 65536.0;
    LONG held = want >= 2147483647.0 ? 0x7FFFFFFF : want <= -2147483648.0 ? LONG(0x80000000) : static_cast<LONG>(want);
    ASSERT_EQ(e.slope, held) << x0 << "," << y0 << " " << x1 << "," << y1;
  }
}

}  // namespace

namespace {

// Collection keeps the list by top, then bottom, each new trapezoid before the equal
// ones, whatever order they come in: the list equals the rule applied one by one.
TEST_F(ScanTest, CollectionKeepsItsOrderForAnyArrival) {
  std::mt19937 rng(12);
  for (int iter = 0; iter < 200 && !HasFailure(); ++iter) {
    FreeScan(&s_);
    InitScan(&s_, 0);
    std::vector<std::pair<LONG, LONG>> keys;  // in the reference order
    std::vector<LONG> ids;
    int n = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      Trapezoid t{};
      // Mostly by bottom with repeats, sometimes out of order.
      t.top = static_cast<LONG>(rng() % 4) * 16;
      t.bottom = t.top + static_cast<LONG>(rng() % 3) * 16;
      t.leftTopX = t.leftBottomX = i;  // the arrival number
      t.rightTopX = t.rightBottomX = i + 1;
      ASSERT_EQ(CollectTrapezoid(&t, &s_), IMMD_OK);
      size_t at = 0;
      while (at < keys.size() &&
             (keys[at].first < t.top || (keys[at].first == t.top && keys[at].second < t.bottom)))
        ++at;
      keys.insert(keys.begin() + static_cast<long>(at), {t.top, t.bottom});
      ids.insert(ids.begin() + static_cast<long>(at), i);
    }
    std::vector<LONG> got;
    for (Trapezoid* t = s_.collected; t; t = t->next) got.push_back(t->leftTopX);
    ASSERT_EQ(got, ids);
    // The end is known: the next one in order is appended after it.
    Trapezoid t{};
    t.top = t.bottom = 1000;
    ASSERT_EQ(CollectTrapezoid(&t, &s_), IMMD_OK);
    ASSERT_EQ(s_.collectedLast->top, 1000);
  }
}

}  // namespace

namespace {

// Outlines that cannot cross themselves (star-shaped polygons, with horizontal and
// vertical sides) filled without the crossing search equal the oracle, drawn or
// clipped by a rectangle.
TEST_F(ScanTest, SimpleOutlinesFillWithoutTheCrossingSearch) {
  std::mt19937 rng(31);
  for (int iter = 0; iter < 1500 && !HasFailure(); ++iter) {
    int n = 3 + static_cast<int>(rng() % 12);
    std::vector<double> angles;
    for (int i = 0; i < n; ++i) angles.push_back((rng() % 100000) * 6.283185307179586 / 100000);
    std::sort(angles.begin(), angles.end());
    Figure f;
    long cx = 200, cy = 200;
    for (double a : angles) {
      long r = 20 + static_cast<long>(rng() % 180);
      long x = cx + std::lround(r * std::cos(a)), y = cy + std::lround(r * std::sin(a));
      if (iter % 3 == 0) x &= ~15L;  // on sample columns and rows
      if (iter % 3 == 0) y &= ~15L;
      if (!f.empty() && rng() % 6 == 0) y = f.back().second;  // a horizontal side
      f.push_back({x, y});
    }
    // The moves above may make two sides cross: such figures are left out.
    auto cross = [](std::pair<long, long> o, std::pair<long, long> a, std::pair<long, long> b) {
      int64_t v = (int64_t{a.first} - o.first) * (b.second - o.second) - (int64_t{a.second} - o.second) * (b.first - o.first);
      return (v > 0) - (v < 0);
    };
    bool crossing = false;
    for (size_t i = 0; i < f.size() && !crossing; ++i)
      for (size_t j = i + 1; j < f.size() && !crossing; ++j) {
        auto a = f[i], b = f[(i + 1) % f.size()], c = f[j], d = f[(j + 1) % f.size()];
        crossing = cross(c, d, a) * cross(c, d, b) < 0 && cross(a, b, c) * cross(a, b, d) < 0;
      }
    if (crossing) continue;
    int o = iter % 4;
    for (int clipped = 0; clipped < 2; ++clipped) {
      FreeScan(&s_);
      InitScan(&s_, o);
      Recorder rec;
      rec.Attach(&s_);
      ASSERT_EQ(AddFigures({f}, &s_), IMMD_OK);
      ClipRegionData region = Everything();
      if (clipped) {
        region.owned = region.current = RectangleRegion(8, 20, 6, 22, o);
        ASSERT_NE(region.owned, nullptr);
        region.box[0] = 128;
        region.box[1] = 320;
        region.box[2] = 96;
        region.box[3] = 352;
      }
      ASSERT_EQ(FillEdgesEvenOdd(&region, 0, &s_), IMMD_OK);
      auto want = Oracle({f}, o, true);
      if (clipped) {
        auto box = Oracle({{{128, 96}, {320, 96}, {320, 352}, {128, 352}}}, o, true);
        for (auto it = want.begin(); it != want.end();) it = box.count(it->first) ? std::next(it) : want.erase(it);
        Free(region.owned);
      }
      for (auto& [p, c] : rec.hits) EXPECT_EQ(c, 1) << "painted twice";
      EXPECT_TRUE(rec.hits == want) << Describe({f}) << " o" << o << " clipped " << clipped
                                    << Difference(rec.hits, want);
    }
  }
}

}  // namespace

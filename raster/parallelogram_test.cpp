// Parallelograms from their four corners: drawn straight from the corners or as
// trapezoids, drawn, clipped or collected, they paint exactly the pixels the exact
// oracle puts inside the outline of the corners taken to sixteenths.
#include <gtest/gtest.h>

#include <random>

#include "rasterint.h"
#include "scantest.h"

using namespace immd;
using namespace scantest;

namespace {

struct Quad {
  POINT c[4];  // in outline order, device 16.16
};

Figure Outline(const Quad& q) {
  Figure f;
  for (const POINT& p : q.c) f.push_back({p.x >> 12, p.y >> 12});
  return f;
}

// A parallelogram from a corner and two sides, all in 16.16.
Quad Make(LONG x, LONG y, LONG ux, LONG uy, LONG vx, LONG vy) {
  return Quad{{{x, y}, {x + ux, y + uy}, {x + ux + vx, y + uy + vy}, {x + vx, y + vy}}};
}

class ParallelogramTest : public ScanFixture {
 protected:
  std::map<Pixel, int> Fill(const Quad& q, int o, LONG mode, const ClipRegionData& region) {
    FreeScan(&s_);
    InitScan(&s_, o);
    Recorder rec;
    rec.Attach(&s_);
    EXPECT_EQ(FillParallelogram(q.c, mode, &region, &s_), IMMD_OK);
    for (auto& [p, n] : rec.hits) EXPECT_EQ(n, 1) << "pixel " << p.first << "," << p.second << " painted twice";
    return rec.hits;
  }
  // Every road: direct (mode 0 inside a simple region), as trapezoids (mode 1), and
  // collected into a region that then clips a covering rectangle.
  void ExpectOracle(const Quad& q, const std::string& what) {
    ClipRegionData all = Everything();
    for (int o = 0; o < 4; ++o) {
      auto want = Oracle({Outline(q)}, o, true);
      for (LONG mode = 0; mode < 2; ++mode) {
        auto got = Fill(q, o, mode, all);
        EXPECT_TRUE(got == want) << what << " orientation " << o << " mode " << mode << Difference(got, want);
      }
      FreeScan(&s_);
      InitScan(&s_, o);
      ASSERT_EQ(FillParallelogram(q.c, 2, &all, &s_), IMMD_OK);
      ClipRegionData region{};
      TakeClipCollection(&region, &s_);
      Recorder rec;
      rec.Attach(&s_);
      Trapezoid* cover = RectangleRegion(-200, 200, -200, 200, o);
      ASSERT_NE(cover, nullptr);
      if (region.owned) {
        ASSERT_EQ(ClipTrapezoid(cover, &region, 0, &s_), IMMD_OK);
      }
      Free(cover);
      DropClipRegion(&region);
      EXPECT_TRUE(rec.hits == want) << what << " collected, orientation " << o << Difference(rec.hits, want);
    }
  }
};

std::string Name(const Quad& q) {
  std::string out;
  for (const POINT& p : q.c) out += " {" + std::to_string(p.x) + "," + std::to_string(p.y) + "}";
  return out;
}

TEST_F(ParallelogramTest, ShapesOfEveryKind) {
  const LONG P = 1 << 16;
  const Quad cases[] = {
      Make(2 * P, 3 * P, 10 * P, 0, 0, 7 * P),                  // rectangle on sample points
      Make(2 * P + 100, 3 * P + 5000, 10 * P, 0, 3 * P, 7 * P),  // horizontal top and bottom
      Make(5 * P, 0, 6 * P, 3 * P, -2 * P, 9 * P),               // a wide line piece
      Make(5 * P, 0, -6 * P, 3 * P, 2 * P, 9 * P),               // its mirror
      Make(0, 0, 12 * P, 12 * P, -3 * P, 3 * P),                 // at 45 degrees
      Make(0, 0, 12 * P, 1 * P, 1 * P, 12 * P),                  // both middle corners right of the top
      Make(P / 3, P / 7, 9 * P + 77, 4 * P + 1, -5 * P - 3, 6 * P + 11),
      Make(0, 0, 0, 8 * P, 0, 0),                                // degenerate: a line
      Make(3 * P, 3 * P, P / 32, P / 32, -P / 32, P / 32),       // smaller than a pixel
      Make(0, 0, 20 * P, 2 * P, 0, P),                           // thin and long
  };
  for (const Quad& q : cases) ExpectOracle(q, Name(q));
}

TEST_F(ParallelogramTest, RandomParallelogramsEqualTheOracle) {
  std::mt19937 rng(77);
  auto coord = [&](LONG range) { return static_cast<LONG>(rng() % (2 * range)) - range; };
  for (int iter = 0; iter < 2000 && !HasFailure(); ++iter) {
    // Corners on the 1/16 grid, on whole pixels, or anywhere in 16.16.
    LONG grid = iter % 3 == 0 ? (1 << 16) : iter % 3 == 1 ? (1 << 12) : 1;
    auto v = [&](LONG range) { return coord(range / grid) * grid; };
    Quad q = Make(v(20 << 16), v(20 << 16), v(16 << 16), v(16 << 16), v(16 << 16), v(16 << 16));
    ExpectOracle(q, Name(q));
  }
}

TEST_F(ParallelogramTest, ClippedAgainstARectanglePaintsTheIntersection) {
  std::mt19937 rng(5);
  for (int o = 0; o < 4; ++o)
    for (int iter = 0; iter < 300 && !HasFailure(); ++iter) {
      auto c = [&] { return static_cast<LONG>(rng() % (30 << 16)) - (10 << 16); };
      Quad q = Make(c(), c(), c() / 2, c() / 2, c() / 2, c() / 2);
      ClipRegionData region{};
      region.owned = region.current = RectangleRegion(2, 11, 1, 9, o);
      ASSERT_NE(region.owned, nullptr);
      region.box[0] = 32;
      region.box[1] = 176;
      region.box[2] = 16;
      region.box[3] = 144;
      region.simple = 1;
      auto got = Fill(q, o, 0, region);
      // The region's own edges decide its border rows and columns: its pixels under
      // the orientation are those of its rectangle filled alone.
      std::map<Pixel, int> box = Oracle({{{32, 16}, {176, 16}, {176, 144}, {32, 144}}}, o, true);
      std::map<Pixel, int> inter;
      for (auto& [p, n] : Oracle({Outline(q)}, o, true))
        if (box.count(p)) inter[p] = 1;
      EXPECT_TRUE(got == inter) << Name(q) << " orientation " << o << Difference(got, inter);
      Free(region.owned);
    }
}

TEST_F(ParallelogramTest, WorkAreaIsTakenOnceAndItsFailureReported) {
  const LONG P = 1 << 16;
  Quad q = Make(5 * P, 0, 6 * P, 3 * P, -2 * P, 9 * P);
  ClipRegionData all = Everything();
  InitScan(&s_, 0);
  Recorder rec;
  rec.Attach(&s_);
  KLTestFailAllocation(1);
  EXPECT_EQ(FillParallelogram(q.c, 0, &all, &s_), IMMD_ERR_MEMORY);
  KLTestFailAllocation(0);
  EXPECT_TRUE(rec.hits.empty());
  ASSERT_EQ(FillParallelogram(q.c, 0, &all, &s_), IMMD_OK);
  QuadEdge* area = s_.quads;
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(GlobalSize(area), 256u);
  ASSERT_EQ(FillParallelogram(q.c, 0, &all, &s_), IMMD_OK);
  EXPECT_EQ(s_.quads, area);
}

TEST_F(ParallelogramTest, FirstFailingSpanIsTheResult) {
  const LONG P = 1 << 16;
  Quad q = Make(5 * P, 0, 6 * P, 3 * P, -2 * P, 9 * P);
  ClipRegionData all = Everything();
  InitScan(&s_, 0);
  struct Counter {
    int calls = 0;
    static IMMDResult Span(LONG, LONG, LONG, void* u) {
      int n = ++static_cast<Counter*>(u)->calls;
      return n == 2 ? IMMD_ERR_MEMORY : n == 3 ? IMMD_ERR_PARAM : IMMD_OK;
    }
  } counter;
  s_.span = &Counter::Span;
  s_.user = &counter;
  EXPECT_EQ(FillParallelogram(q.c, 0, &all, &s_), IMMD_ERR_MEMORY);
  EXPECT_GT(counter.calls, 3);  // the rows go on
}

TEST_F(ParallelogramTest, QuadEdgeStepperMatchesTheEdgeStepper) {
  std::mt19937 rng(3);
  for (int i = 0; i < 500; ++i) {
    QuadEdge q{};
    q.x0 = static_cast<LONG>(rng() % (40 << 16)) - (20 << 16);
    q.y0 = static_cast<LONG>(rng() % (40 << 16)) - (20 << 16);
    q.x1 = static_cast<LONG>(rng() % (40 << 16)) - (20 << 16);
    q.y1 = q.y0 + static_cast<LONG>(rng() % (4 << 16));
    for (LONG o = 0; o < 4; ++o) {
      SetupQuadEdgeStepper(&q, o);
      Edge e{};
      InitEdgeSixteenths(q.x0 >> 12, q.y0 >> 12, q.x1 >> 12, q.y1 >> 12, &e, o);
      ASSERT_EQ(q.firstRow, e.firstRow);
      ASSERT_EQ(q.lastRow, e.lastRow);
      if (e.y0 == e.y1) continue;
      ASSERT_EQ(q.column, e.column);
      ASSERT_EQ(q.error, e.error);
      ASSERT_EQ(q.step, e.step);
      ASSERT_EQ(q.fraction, e.fraction);
      ASSERT_EQ(q.dy, e.dy);
    }
  }
}

}  // namespace

// Fills and clips through the exported calls: the band records read back equal the
// exact oracle within the page; the turn, clip, curve and device-range properties;
// the raster-operation reduction and the solid renderer's band split.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "immdapi.h"
#include "rastertest.h"
#include "scantest.h"

using namespace immd;
using namespace scantest;

namespace {

// Draws on a page 120 pixels wide and 100 high through the exported calls and compares what the
// band records paint with a pixel map worked out separately. A test opens a page, which sets h_,
// builds an outline with Path, clips or fills it, and then collects the result with Painted.
// Painted goes through ClosePainted, so it comes after the last drawing call. Sixteenths and
// InPage bring the oracle's input and output to the units and bounds of the page.
class FillTest : public rastertest::RasterTest {
 protected:
  static constexpr LONG kW = 120, kH = 100;
  void OpenIdentity(SHORT band = 32) { RasterTest::OpenIdentity(kW, kH, band); }
  // Figures given in whole pixels, as the path calls take them.
  void Path(const std::vector<Figure>& pixels) {
    // A figure is a move to its first point and one call with the rest, so it needs at least one
    // point. A failed assertion returns from this helper alone, and the test carries on.
    for (const auto& f : pixels) {
      ASSERT_EQ(IMMDMoveTo(f[0].first, f[0].second, h_), IMMD_OK);
      std::vector<IMMDPoint> pts;
      for (size_t i = 1; i < f.size(); ++i) pts.push_back({f[i].first, f[i].second});
      ASSERT_EQ(IMMDLinesTo(pts.data(), static_cast<SHORT>(pts.size()), h_), IMMD_OK);
    }
  }
  // Every pixel the page's band records paint.
  std::map<Pixel, int> Painted() { return ClosePainted(); }
  // The oracle takes sixteenths of a pixel: (5, 4) becomes (80, 64).
  static std::vector<Figure> Sixteenths(const std::vector<Figure>& px) {
    std::vector<Figure> out = px;
    for (auto& f : out)
      for (auto& p : f) p = {p.first * 16, p.second * 16};
    return out;
  }
  // The page's clip admits one column and one row beyond its width and height.
  static std::map<Pixel, int> InPage(std::map<Pixel, int> m) {
    // erase returns the iterator after the removed entry, so both branches advance without using
    // an invalid one. Column 120 stays and column 121 goes.
    for (auto it = m.begin(); it != m.end();)
      it = (it->first.first < 0 || it->first.first > kW || it->first.second < 0 || it->first.second > kH)
               ? m.erase(it)
               : std::next(it);
    return m;
  }
};

TEST_F(FillTest, RandomPolygonsEqualTheOracleWithinThePage) {
  std::mt19937 rng(7);
  // The fixed seed repeats the same figures on each run, and the loop ends after the first failing
  // one, so the output describes a single case.
  for (int iter = 0; iter < 40 && !HasFailure(); ++iter) {
    std::vector<Figure> figs{{}};
    int n = 3 + static_cast<int>(rng() % 6);
    // x runs from -20 to 139 and y from -20 to 119, so figures can cross all four sides of the
    // page.
    for (int i = 0; i < n; ++i)
      figs[0].push_back({static_cast<long>(rng() % 160) - 20, static_cast<long>(rng() % 140) - 20});
    WORD rule = static_cast<WORD>(iter & 1);
    OpenIdentity();
    Path(figs);
    ASSERT_EQ(IMMDFill(rule, h_), IMMD_OK);
    auto got = Painted();
    auto want = InPage(Oracle(Sixteenths(figs), 0, rule == 0));
    // The map counts hits per pixel; checking the count separately tells a double hit from a wrong
    // outline.
    for (auto& [p, k] : got) EXPECT_EQ(k, 1) << "painted twice";
    EXPECT_TRUE(got == want) << Describe(figs) << Difference(got, want);
    IMMDEnd(h_);
    h_ = nullptr;
  }
}

TEST_F(FillTest, ClippedFillIsTheIntersection) {
  std::mt19937 rng(8);
  for (int iter = 0; iter < 30 && !HasFailure(); ++iter) {
    // Braced initialisers are evaluated left to right, so x is drawn before y and the seed gives
    // the same figures with any compiler.
    auto fig = [&] {
      Figure f;
      for (int i = 0; i < 5; ++i) f.push_back({static_cast<long>(rng() % 160) - 20, static_cast<long>(rng() % 140) - 20});
      return std::vector<Figure>{f};
    };
    auto k = fig(), s = fig();
    OpenIdentity();
    Path(k);
    // The clip uses up the first path, so the second starts afresh. Clip and fill use different
    // rules, 0 and 1, which the two oracle calls below mirror.
    ASSERT_EQ(IMMDClip(0, h_), IMMD_OK);
    Path(s);
    ASSERT_EQ(IMMDFill(1, h_), IMMD_OK);
    auto got = Painted();
    auto a = InPage(Oracle(Sixteenths(s), 0, false));
    auto b = Oracle(Sixteenths(k), 0, true);
    // The fill's pixels are already cut to the page, so the clip's own pixels beyond it cannot
    // enter the intersection.
    std::map<Pixel, int> want;
    for (auto& [p, n] : a)
      if (b.count(p)) want[p] = 1;
    EXPECT_TRUE(got == want) << Describe(s) << " in" << Describe(k) << Difference(got, want);
    IMMDEnd(h_);
    h_ = nullptr;
  }
}

TEST_F(FillTest, ClearClipAndEmptyClip) {
  OpenIdentity();
  Path({{{200, 200}, {210, 200}, {210, 210}}});  // wholly off the page
  ASSERT_EQ(IMMDClip(0, h_), IMMD_OK);
  Path({{{0, 0}, {50, 0}, {50, 50}, {0, 50}}});
  // The clip is empty here, so this square must leave no trace in the result.
  ASSERT_EQ(IMMDFill(0, h_), IMMD_OK);
  ASSERT_EQ(IMMDClearClip(h_), IMMD_OK);
  Path({{{10, 10}, {12, 10}, {12, 12}, {10, 12}}});
  ASSERT_EQ(IMMDFill(0, h_), IMMD_OK);
  auto got = Painted();
  // The square from 10 to 12 paints columns and rows 10 and 11: its right and bottom edges are
  // excluded.
  EXPECT_EQ(got, (std::map<Pixel, int>{{{10, 10}, 1}, {{11, 10}, 1}, {{10, 11}, 1}, {{11, 11}, 1}}));
}

// The first matrix fixes the orientation and resets the clip to the page; a path
// begun before it is kept and filled. IMMDClearClip still discards the path.
TEST_F(FillTest, APathBegunBeforeTheFirstMatrixOutlivesIt) {
  Open(kW, kH, 32, 0);
  std::vector<Figure> fig{{{5, 4}, {40, 9}, {22, 37}}};
  Path(fig);
  LONG m[6] = {1, 0, 0, 1, 0, 0};
  ASSERT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
  ASSERT_EQ(page()->roundingOrientation, 0);
  ASSERT_NE(state()->path.last, nullptr);
  ASSERT_EQ(IMMDFill(0, h_), IMMD_OK);
  // This second path is dropped by the clear below, so the expected pixels come from the first
  // figure alone.
  Path({{{60, 60}, {70, 60}, {70, 70}}});
  ASSERT_EQ(IMMDClearClip(h_), IMMD_OK);
  EXPECT_EQ(state()->path.last, nullptr);
  ASSERT_EQ(IMMDFill(0, h_), IMMD_OK);  // no path: nothing
  auto got = Painted();
  auto want = InPage(Oracle(Sixteenths(fig), 0, true));
  // Guards against a match between two empty maps.
  EXPECT_FALSE(want.empty());
  EXPECT_TRUE(got == want) << Difference(got, want);
}

TEST_F(FillTest, RuleOutsideTheTwoIsRefusedAndKeepsThePath) {
  OpenIdentity();
  Path({{{0, 0}, {5, 0}, {5, 5}}});
  EXPECT_EQ(IMMDClip(2, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDFill(2, h_), IMMD_ERR_PARAM);
  EXPECT_NE(state()->path.last, nullptr);
  // A valid rule consumes the path that the two refused calls left in place.
  EXPECT_EQ(IMMDFill(0, h_), IMMD_OK);
  EXPECT_EQ(state()->path.last, nullptr);
  EXPECT_EQ(IMMDFill(0, h_), IMMD_OK);  // no path
}

TEST_F(FillTest, DotPaintsTwoByTwo) {
  OpenIdentity();
  ASSERT_EQ(IMMDDotPaint(1, 1, h_), IMMD_OK);
  EXPECT_EQ(Painted(), (std::map<Pixel, int>{{{1, 1}, 1}, {{2, 1}, 1}, {{1, 2}, 1}, {{2, 2}, 1}}));
}

TEST_F(FillTest, SolidBlockSplitsAtBands) {
  Open(kW, 200, 64, 0);
  LONG m[6] = {1, 0, 0, 1, 0, 0};
  ASSERT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
  // The block is rendered without going through IMMDFill, so the fill setup is put on the page by
  // hand first.
  SetupFill(state(), page());
  // Both ranges are inclusive: columns 5 to 14 are 10 wide and rows 62 to 65 are 4 high. With
  // bands of 64 rows, rows 62 and 63 fall in the first band and rows 64 and 65 become rows 0 and 1
  // of the second.
  ASSERT_EQ(RenderSolidBlock(5, 14, 62, 65, page()), IMMD_OK);
  ASSERT_EQ(Close(), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  std::vector<std::vector<uint32_t>> rects;
  for (const auto& s : r.sections())
    for (const auto& rec : s.records)
      if (rec.op == 0x85) rects.push_back(rec.f);
  EXPECT_EQ(rects, (std::vector<std::vector<uint32_t>>{{62, 5, 10, 2}, {0, 5, 10, 2}}));
}

TEST(ReduceRop, Table) {
  struct Case {
    DWORD rop;
    bool noSource;
    LONG kind;
    DWORD want;
  } cases[] = {
      {0xCC, true, 2, 0x00}, {0xF0, true, 1, 0xFF}, {0xF0, true, 2, 0xF0}, {0xF0, true, 0, 0x00},
      {0x5A, true, 2, 0x5A}, {0xCC, false, 2, 0xCC}, {0xE2, false, 1, 0xEE},
  };
  // The table also covers calls that keep the source, which the loop below leaves out. For 0xE2
  // with a white pattern, indices 0 to 3 read entries 4 to 7, which are 0, 1, 1, 1, and so do
  // indices 4 to 7, giving 0xEE.
  for (const auto& c : cases) EXPECT_EQ(ReduceRop(c.rop, c.noSource, c.kind), c.want) << std::hex << c.rop;
  // From the truth table: with no source (S = 0), a black (P = 0) or white (P = 1)
  // pattern, every index reads the entry of the index with those bits forced.
  for (DWORD rop = 0; rop < 256; ++rop)
    for (LONG kind = 0; kind < 3; ++kind) {
      DWORD want = 0;
      for (int i = 0; i < 8; ++i) {
        // Index bit 2 is the source and bit 4 the pattern; kind 2 leaves the pattern bit alone.
        // For 0xF0 and kind 1 the entries read are 4 and 5, both set, so the result is 0xFF.
        int j = i & ~2;
        if (kind == 0) j &= ~4;
        if (kind == 1) j |= 4;
        if (rop >> j & 1) want |= 1u << i;
      }
      EXPECT_EQ(ReduceRop(rop, true, kind), want) << rop << " " << kind;
    }
}

TEST_F(FillTest, FillUnderAOneBitWhitePatternIsReducedByColourKind) {
  OpenIdentity();
  GState* st = state();
  st->patternBits = 1;
  st->foreground = st->background = 0xFFFFFF;
  st->patternTransparency = 1;
  st->rop = 0xF0;
  SetupFill(st, page());
  EXPECT_EQ(page()->setup.colourKind, 1);
  EXPECT_EQ(page()->setup.rop, 0xFFu);
  // With this at 0 the same white colours no longer count as a plain white pattern, so the kind
  // becomes 2 and the operation stays unreduced.
  st->patternTransparency = 0;
  SetupFill(st, page());
  EXPECT_EQ(page()->setup.colourKind, 2);
  EXPECT_EQ(page()->setup.rop, 0xF0u);
  st->patternBits = 0;
}

// Orientations 1 to 3 are exact mirrors and turns of orientation 0.
TEST(Orientation, TurnsOfTheIdentityResult) {
  std::mt19937 rng(5);
  // Taken before the first scan and compared after the last, so a block left behind by any of the
  // 800 fills shows up.
  LONG live = KLTestLiveBlocks();
  auto fill = [](const std::vector<Figure>& figs, int o) {
    Scan s;
    InitScan(&s, o);
    Recorder rec;
    // The recorder is attached before filling, since it collects the hits that FillEdges produces.
    rec.Attach(&s);
    EXPECT_EQ(AddFigures(figs, &s), IMMD_OK);
    ClipRegionData all = Everything();
    EXPECT_EQ(FillEdges(1, &all, 0, &s), IMMD_OK);
    FreeScan(&s);
    return rec.hits;
  };
  // orientation: (x, y) -> (sx x, sy y)
  const int turns[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  for (int iter = 0; iter < 200; ++iter) {
    Figure f;
    for (int i = 0; i < 6; ++i) f.push_back({static_cast<long>(rng() % 300) - 150, static_cast<long>(rng() % 300) - 150});
    auto base = fill({f}, 0);
    for (int o = 1; o < 4; ++o) {
      Figure g = f;
      for (auto& p : g) p = {p.first * turns[o][0], p.second * turns[o][1]};
      std::map<Pixel, int> want;
      // Negating coordinates maps pixels one to one, so none merge. The expected count is 1, so a
      // pixel hit twice in the turned result fails.
      for (auto& [p, n] : base) want[{p.first * turns[o][0], p.second * turns[o][1]}] = 1;
      auto got = fill({g}, o);
      ASSERT_TRUE(got == want) << "orientation " << o << Describe({f}) << Difference(got, want);
    }
  }
  EXPECT_EQ(KLTestLiveBlocks(), live);
}

// The line from (-3e8, 10) to (3e8, 20) runs along the left boundary of the device
// range, across it, and along the right boundary.
TEST(DeviceRange, FarLineIsClampedAlongTheBoundary) {
  Scan s;
  InitScan(&s, 0);
  ASSERT_EQ(AddClippedLine(-3e8, 10, 3e8, 20, &s), IMMD_OK);
  std::vector<std::vector<LONG>> edges;
  for (Edge* e = s.pending; e; e = e->next) edges.push_back({e->x0, e->y0, e->x1, e->y1, e->direction});
  ASSERT_EQ(edges.size(), 3u);
  // The pending list is newest first.
  const LONG m = 0x1FFFFFFF;
  // The line meets the range limits, 33554432 pixels either side of zero, at y = 14.44 and y =
  // 15.56. In sixteenths these truncate to 231 and 248, so the three edges run 160 to 231, 231 to
  // 248 and 248 to 320. The x limit m is one sixteenth short of 33554432 pixels.
  double yl = 10 + 10 * (3e8 - 33554432.0) / 6e8, yr = 10 + 10 * (3e8 + 33554432.0) / 6e8;
  EXPECT_EQ(edges[2], (std::vector<LONG>{-m, 160, -m, static_cast<LONG>(yl * 16), 1}));
  EXPECT_EQ(edges[1], (std::vector<LONG>{-m, static_cast<LONG>(yl * 16), m, static_cast<LONG>(yr * 16), 1}));
  EXPECT_EQ(edges[0], (std::vector<LONG>{m, static_cast<LONG>(yr * 16), m, 320, 1}));
  FreeScan(&s);
}

// The arguments are 16.16 fixed point, with the sweep in degrees: 0x5A0000 is 90. The ratio is the
// third argument over the first, so 0x100000 gives 1/16, which is 4096 in raw units.
TEST(ArcSteps, TableAndSweep) {
  EXPECT_EQ(ArcSteps(0, 0x5A0000, 0x10000), -1);
  EXPECT_EQ(ArcSteps(0x10000, 0x5A0000, 0x10000), 2);            // ratio 1.0
  EXPECT_EQ(ArcSteps(0x100000, 0x5A0000, 0x10000), 4);     // ratio 4096: the 1781 row
  EXPECT_EQ(ArcSteps(0x10000000, 0x5A0000, 0x10000), -1);  // ratio 16, below 18
  EXPECT_EQ(ArcSteps(0x1000000, 0x5A0000, 0x10000), 12);   // ratio 256: the 198 row
  EXPECT_EQ(ArcSteps(0x1000000, 0x2D0000, 0x10000), 6);    // half the sweep, below 80 degrees
  EXPECT_EQ(ArcSteps(0x1000000, 0x10000, 0x10000), 0);     // one degree: a straight line
}

// Flattened curves: every painted sample lies within the flatness plus a pixel of
// the true shape, every unpainted one at least that far from it or outside.
TEST_F(FillTest, CurvesStayWithinTheFlatness) {
  OpenIdentity();
  ASSERT_EQ(IMMDMoveTo(10, 50, h_), IMMD_OK);
  // The second curve starts where the first ends and returns to (10, 50), closing the outline. At
  // their middles the curves reach y = -2.5 and 102.5, so the shape runs slightly past the top and
  // bottom of the page.
  IMMDPoint c1[3] = {{10, -20}, {110, -20}, {110, 50}};
  IMMDPoint c2[3] = {{110, 120}, {10, 120}, {10, 50}};
  ASSERT_EQ(IMMDBezier3To(c1, h_), IMMD_OK);
  ASSERT_EQ(IMMDBezier3To(c2, h_), IMMD_OK);
  ASSERT_EQ(IMMDFill(0, h_), IMMD_OK);
  auto got = Painted();
  std::vector<std::pair<double, double>> poly;
  auto bez = [&](const IMMDPoint* c, double x0, double y0) {
    for (int i = 0; i <= 2000; ++i) {
      double t = i / 2000.0, u = 1 - t;
      poly.push_back({u * u * u * x0 + 3 * u * u * t * c[0].x + 3 * u * t * t * c[1].x + t * t * t * c[2].x,
                      u * u * u * y0 + 3 * u * u * t * c[0].y + 3 * u * t * t * c[1].y + t * t * t * c[2].y});
    }
  };
  bez(c1, 10, 50);
  bez(c2, 110, 50);
  int painted = 0;
  for (long r = 0; r < kH; ++r)
    for (long c = 0; c < kW; ++c) {
      bool in = false;
      double best = 1e9;
      for (size_t i = 0; i < poly.size(); ++i) {
        auto a = poly[i], b = poly[(i + 1) % poly.size()];
        // Counts crossings to the right of the sample. The half-open comparison counts a shared
        // vertex once and skips horizontal segments, which keeps the division away from zero.
        if ((a.second > r) != (b.second > r) && c < a.first + (r - a.second) * (b.first - a.first) / (b.second - a.second))
          in = !in;
        double dx = b.first - a.first, dy = b.second - a.second;
        // Clamping keeps the nearest point on the segment. The small term covers segments of zero
        // length, which occur where the curves join, as at (110, 50).
        double t = std::clamp(((c - a.first) * dx + (r - a.second) * dy) / (dx * dx + dy * dy + 1e-12), 0.0, 1.0);
        best = std::min(best, std::hypot(c - a.first - t * dx, r - a.second - t * dy));
      }
      bool p = got.count({c, r}) > 0;
      painted += p;
      // Samples within two pixels of the outline may go either way.
      if (best > 2.0) {
        EXPECT_EQ(p, in) << c << "," << r;
      }
    }
  // The whole shape covers about 8400 pixels, so this is a coarse floor and not an exact count.
  EXPECT_GT(painted, 5000);
}

}  // namespace

namespace {

// A failing row is the result even when later rows succeed.
TEST(DrawTrapezoid, FirstFailureIsTheResult) {
  Scan s;
  InitScan(&s, 0);
  int calls = 0;
  // The callback captures nothing, so the counter reaches it through the user pointer.
  s.user = &calls;
  s.span = [](LONG, LONG, LONG y, void* u) -> IMMDResult {
    ++*static_cast<int*>(u);
    return y == 1 ? IMMDResult(IMMD_ERR_MEMORY) : IMMDResult(IMMD_OK);
  };
  Edge l{}, r{};
  InitEdgeSixteenths(0, 0, 40, 80, &l, 0);
  // The right edge is given from bottom to top, opposite to the left one; both span 0 to 80
  // sixteenths, which is five pixel rows.
  InitEdgeSixteenths(200, 80, 240, 0, &r, 0);
  Trapezoid t{nullptr, 0, 80, 0, 40, 240, 200, &l, &r};
  EXPECT_EQ(DrawTrapezoid(&t, 0, &s), IMMD_ERR_MEMORY);
  // Row 1 fails, yet all five rows are still drawn.
  EXPECT_EQ(calls, 5);
  FreeScan(&s);
}

TEST_F(FillTest, OutOfMemoryDiscardsThePathAndKeepsTheClip) {
  OpenIdentity();
  Path({{{10, 10}, {60, 10}, {60, 60}, {10, 60}}});
  ASSERT_EQ(IMMDClip(0, h_), IMMD_OK);
  // The pointer itself is compared later, so a failed clip must leave the old list in place and
  // not rebuild an equal one.
  const Trapezoid* kept = state()->clip.current;
  std::vector<Figure> many{{}};
  // The scattered points make an outline that crosses itself many times. Clip and fill must each
  // make at least five allocations on it, or the later failures would never trigger.
  for (int i = 0; i < 100; ++i) many[0].push_back({(i * 37) % 100, (i * 53) % 90});
  for (ULONG nth = 1; nth < 6; ++nth) {
    Path(many);
    // Armed after the path is built, so the failure lands inside the clip, and disarmed before
    // anything else allocates.
    KLTestFailAllocation(nth);
    IMMDResult r = IMMDClip(1, h_);
    KLTestFailAllocation(0);
    EXPECT_EQ(r, IMMD_ERR_MEMORY) << nth;
    EXPECT_EQ(state()->path.last, nullptr);
    EXPECT_EQ(state()->clip.current, kept);
    // The failed clip discarded the path, so the fill needs a new one.
    Path(many);
    KLTestFailAllocation(nth);
    r = IMMDFill(1, h_);
    KLTestFailAllocation(0);
    EXPECT_EQ(r, IMMD_ERR_MEMORY) << nth;
    EXPECT_EQ(state()->path.last, nullptr);
  }
}

}  // namespace

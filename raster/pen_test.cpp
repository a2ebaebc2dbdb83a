// Round pens and the span union: the pen table, pens wider than 16-bit counts hold,
// the scaled radius, the profile slices against the exact oracle, interval merging
// against a bit-set model, union records of at most 64 spans and the first error
// of the emission.
#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <random>
#include <vector>

#include "immdapi.h"
#include "rastertest.h"
#include "scantest.h"
#include "stroke.h"

using namespace immd;
using namespace scantest;

namespace {

// Checks round pens as bare tables, as pens prepared on an open page and as painted slices, then
// the merged rows of a stroke. Table and profile tests build a pen in their own memory and need no
// page; the slice tests record the pixels painted through a Scan and compare them with the
// oracle's. The union tests share the page's strokeUnion: spans go in through SpanUnion, and a
// test then either frees the union itself or emits it, closes the page and parses the output.
struct PenBlock {
  std::vector<BYTE> bytes;
  // Points into bytes, so it is valid only while this block lives; a copied block would still
  // point at the first one's storage.
  RoundPen* pen;
  // FillPenTable writes without looking at capacity, so the block must hold one entry for each row
  // from R down to -R: 17 for a radius of 8.
  explicit PenBlock(LONG R) : bytes(offsetof(RoundPen, entries) + sizeof(PenEntry) * (2 * size_t(R) + 1)) {
    pen = reinterpret_cast<RoundPen*>(bytes.data());
    pen->capacity = 2 * R + 1;
    FillPenTable(R, pen);
  }
};

// Entry 16 - i repeats the width of entry i on the opposite row. Entry 8 is the centre row and
// meets itself.
TEST(RoundPen, TableOfRadiusEight) {
  PenBlock b(8);
  const PenEntry want[9] = {{2, 8}, {4, 7}, {5, 6}, {6, 5}, {7, 4}, {7, 3}, {8, 2}, {8, 1}, {8, 0}};
  ASSERT_EQ(b.pen->n, 17);
  EXPECT_EQ(b.pen->W, 8);
  EXPECT_EQ(b.pen->R, 8);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(b.pen->entries[i].x, want[i].x) << i;
    EXPECT_EQ(b.pen->entries[i].y, want[i].y) << i;
    EXPECT_EQ(b.pen->entries[16 - i].x, want[i].x) << i;
    EXPECT_EQ(b.pen->entries[16 - i].y, -want[i].y) << i;
  }
}

// 16383 gives 32767 entries, the most a signed 16-bit count holds; 33600 needs more than an
// unsigned one can.
TEST(RoundPen, TablesBeyondSixteenBitCountsAreWhole) {
  // A half width of 2100 pixels: R = 33600 sixteenths, 67201 entries.
  for (LONG R : {100, 16383, 33600}) {
    PenBlock b(R);
    ASSERT_EQ(b.pen->n, 2 * R + 1);
    EXPECT_EQ(b.pen->W, R);
    for (LONG i = 0; i < b.pen->n; ++i) {
      const PenEntry& e = b.pen->entries[i];
      ASSERT_EQ(e.y, R - i);
      // Each entry is the widest x the circle reaches on its row: between the
      // circle's x at y and at the next row inward.
      double ay = std::abs(e.y);
      // On the centre row ay - 1 is -1, so hi is the root of R * R - 1, just under R; the slack of
      // one sixteenth lets x = R pass.
      double lo = std::sqrt(double(R) * R - ay * ay), hi = std::sqrt(double(R) * R - (ay - 1) * (ay - 1));
      ASSERT_GE(e.x, lo - 1) << "R " << R << " y " << e.y;
      ASSERT_LE(e.x, hi + 1) << "R " << R << " y " << e.y;
    }
  }
}

class PenTest : public rastertest::RasterTest {
 protected:
  RoundPen* Prepare(LONG width, float scale = 1.0f) {
    Open(100, 100, 32, 0);
    LONG m[6] = {1, 0, 0, 1, 0, 0};
    EXPECT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
    EXPECT_EQ(IMMDSetLineWidth(width, h_), IMMD_OK);
    if (scale != 1.0f) {
      EXPECT_EQ(IMMDSetScale(scale, h_), IMMD_OK);
    }
    StrokeState ss{};
    ss.gs = state();
    ss.page = page();
    // Without wide, PrepareRoundPen leaves the pen null whatever the width. A pen it makes is on
    // the page's release chain, so callers must not free it.
    ss.wide = true;
    PrepareRoundPen(&ss);
    return ss.pen;
  }
};

// The last case has a half width of 4 pixels, doubled to 8: R is 128 sixteenths and the table has
// 257 entries.
TEST_F(PenTest, ScaledRadiusIsCheckedAsTheHalfWidthIs) {
  struct {
    LONG width;
    float scale;
    bool pen;
  } cases[] = {
      {4000, 1.0f, true},      // 16-bit counts would wrap here
      {4000, 100000.0f, false},  // the scaled radius leaves the 16.16 range
      {8, -1.0f, false},       // a negative radius
      {8, 2.0f, true},
  };
  for (auto c : cases) {
    RoundPen* pen = Prepare(c.width, c.scale);
    EXPECT_EQ(pen != nullptr, c.pen) << c.width << " x " << c.scale;
    if (pen) {
      // 0x8000 is half a pixel in 16.16, so width times it is the half width. This is computed
      // only for pens that were made, because the refused scale of 100000 would give about 1.3e13.
      LONG r = c.scale == 1.0f ? c.width * 0x8000 : static_cast<LONG>(c.width * 0.5 * c.scale * 65536);
      EXPECT_EQ(pen->R, r >> 12);
      EXPECT_EQ(pen->n, 2 * pen->R + 1);
      EXPECT_GE(pen->capacity, pen->n);
      EXPECT_EQ(page()->pens, pen);
    }
    // Prepare opens a page again on the next pass, so this one is ended first and its stale handle
    // dropped.
    IMMDEnd(h_);
    h_ = nullptr;
  }
}

// The pen outline as a polygon: right side downward, left side upward.
Figure Outline(LONG cx, LONG cy, const RoundPen* pen) {
  // Pen y points up and page y down, hence cy - y. The side from the last point back to the first
  // closes the flat top.
  Figure f;
  for (LONG i = 0; i < pen->n; ++i) f.push_back({cx + pen->entries[i].x, cy - pen->entries[i].y});
  for (LONG i = pen->n - 1; i >= 0; --i) f.push_back({cx - pen->entries[i].x, cy - pen->entries[i].y});
  return f;
}

TEST(PenProfile, SlicesPaintTheOutlineExactly) {
  std::mt19937 rng(5);
  for (int iter = 0; iter < 60 && !::testing::Test::HasFailure(); ++iter) {
    // Radii run from 8 to 207 sixteenths and centres from 400 to 463, so all sixteen subpixel
    // positions can occur and no coordinate goes below zero.
    LONG R = 8 + static_cast<LONG>(rng() % 200);
    PenBlock b(R);
    LONG cx = 400 + static_cast<LONG>(rng() % 64), cy = 400 + static_cast<LONG>(rng() % 64);
    int o = static_cast<int>(rng() % 4);
    Scan s;
    InitScan(&s, o);
    Recorder rec;
    rec.Attach(&s);
    ASSERT_EQ(PenProfileTrapezoids(cx, cy, b.pen, &s), IMMD_OK);
    auto want = Oracle({Outline(cx, cy, b.pen)}, o, true);
    // Neighbouring slices share a boundary row; a pixel hit twice means both of them claimed it.
    for (auto& [p, n] : rec.hits) EXPECT_EQ(n, 1) << "painted twice";
    EXPECT_TRUE(rec.hits == want) << "R " << R << " o " << o << Difference(rec.hits, want);
    FreeScan(&s);
  }
}

TEST(PenProfile, ClippedSlicesPaintTheIntersection) {
  PenBlock b(150);
  // The centre is pixel 50 and the radius about 9.4 pixels, so the region cuts the left and right
  // sides while its rows hold the whole pen.
  LONG cx = 800, cy = 800;
  Trapezoid* t = RectangleRegion(45, 55, 40, 60, 0);
  ASSERT_NE(t, nullptr);
  ClipRegionData region{};
  region.owned = region.current = t;
  // The box is left, right, top, bottom in sixteenths, the order RoundPenDot uses for the pen's
  // own box.
  region.box[0] = 45 * 16;
  region.box[1] = 55 * 16;
  region.box[2] = 40 * 16;
  region.box[3] = 60 * 16;
  region.simple = 1;
  Scan s;
  InitScan(&s, 0);
  Recorder rec;
  rec.Attach(&s);
  ASSERT_EQ(PenProfileTrapezoidsClipped(cx, cy, b.pen, &region, &s), IMMD_OK);
  auto all = Oracle({Outline(cx, cy, b.pen)}, 0, true);
  std::map<Pixel, int> want;
  for (auto& [p, n] : all)
    if (p.first >= 45 && p.first < 55 && p.second >= 40 && p.second < 60) want[p] = 1;
  EXPECT_TRUE(rec.hits == want) << Difference(rec.hits, want);
  FreeScan(&s);
  Free(t);
}

// ---- span union ------------------------------------------------------------------------

class UnionTest : public rastertest::RasterTest {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    Open(300, 100, 32, 0);
    LONG m[6] = {1, 0, 0, 1, 0, 0};
    ASSERT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
    // 0x5A is an operation that would show double painting, so SetupStroke routes spans into the
    // union; the assertion below guards that premise.
    ASSERT_EQ(IMMDSetLogicalFunc(0x5A, h_), IMMD_OK);
    SetupStroke(state(), page());
    ASSERT_EQ(page()->scan.span, &SpanUnion);
  }
  // Gives an empty list for an untouched row or when there is no union yet, so it must be called
  // before the union is emitted or freed.
  std::vector<std::pair<int, int>> Row(LONG y) {
    std::vector<std::pair<int, int>> out;
    UnionRow* r = page()->strokeUnion ? page()->strokeUnion->rows[y] : nullptr;
    for (LONG i = 0; r && i < r->count; ++i) out.push_back({r->iv[i][0], r->iv[i][1]});
    return out;
  }
  using Ivs = std::vector<std::pair<int, int>>;
};

// An interval ending at 20 merges with one starting at 21 but not at 22. In the last case 21 to 29
// touches both neighbours, and three intervals become one.
TEST_F(UnionTest, IntervalsMergeWhenTheyOverlapOrTouch) {
  struct {
    Ivs spans, want;
  } cases[] = {
      {{{10, 20}, {15, 30}}, {{10, 30}}},
      {{{10, 20}, {21, 25}}, {{10, 25}}},
      {{{10, 20}, {22, 25}}, {{10, 20}, {22, 25}}},
      {{{10, 20}, {25, 30}, {5, 40}}, {{5, 40}}},
      {{{30, 40}, {10, 20}, {22, 28}}, {{10, 20}, {22, 28}, {30, 40}}},
      {{{30, 40}, {10, 20}, {21, 29}}, {{10, 40}}},
  };
  // The union persists between cases, so each case gets a row of its own.
  LONG y = 0;
  for (auto& c : cases) {
    for (auto [a, b] : c.spans) ASSERT_EQ(SpanUnion(a, b, y, page()), IMMD_OK);
    EXPECT_EQ(Row(y), c.want) << "row " << y;
    ++y;
  }
  FreeSpanUnion(page());
}

TEST_F(UnionTest, RandomSpansAgreeWithABitSet) {
  std::mt19937 rng(9);
  std::bitset<301> model[4];
  for (int i = 0; i < 4000; ++i) {
    LONG y = static_cast<LONG>(rng() % 4), a = static_cast<LONG>(rng() % 290);
    LONG b = a + static_cast<LONG>(rng() % 10);
    ASSERT_EQ(SpanUnion(a, b, y, page()), IMMD_OK);
    for (LONG x = a; x <= b; ++x) model[y].set(x);
  }
  for (LONG y = 0; y < 4; ++y) {
    Ivs want;
    for (int x = 0; x <= 300; ++x) {
      if (!model[y][x]) continue;
      // Adjacent pixels extend the run, matching the union's rule that touching intervals merge;
      // otherwise the two lists could not be compared.
      if (!want.empty() && want.back().second == x - 1) {
        want.back().second = x;
      } else {
        want.push_back({x, x});
      }
    }
    EXPECT_EQ(Row(y), want) << "row " << y;
  }
  FreeSpanUnion(page());
}

TEST_F(UnionTest, EmissionWritesRecordsOfAtMost64Spans) {
  // 150 separate spans in one band.
  for (LONG i = 0; i < 150; ++i) ASSERT_EQ(SpanUnion(2 * (i % 100), 2 * (i % 100), 3 + i / 100, page()), IMMD_OK);
  // The even columns leave gaps of one pixel, so nothing merges. Row 3 holds 100 spans and row 4
  // holds 50, and the second record takes spans from both.
  ASSERT_EQ(EmitSpanUnion(page()), IMMD_OK);
  EXPECT_EQ(page()->strokeUnion, nullptr);
  ASSERT_EQ(Close(), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));  // the reader refuses a count above 64
  int records = 0;
  for (const auto& s : r.sections())
    for (const auto& rec : s.records)
      if (rec.op == 0x84) ++records;
  // 64 + 64 + 22 spans.
  EXPECT_EQ(records, 3);
  auto painted = rastertest::PaintedPixels(r, h_->bandHeight);
  EXPECT_EQ(painted.size(), 150u);
}

TEST_F(UnionTest, FirstFailingBandIsTheResult) {
  ASSERT_EQ(SpanUnion(10, 20, 5, page()), IMMD_OK);   // band 0
  ASSERT_EQ(SpanUnion(10, 20, 40, page()), IMMD_OK);  // band 1
  // The second allocation of the emission is band 0's list.
  KLTestFailAllocation(2);
  // Band 0 loses its record, but the loop goes on to band 1 and returns the error it kept.
  EXPECT_EQ(EmitSpanUnion(page()), IMMD_ERR_MEMORY);
  KLTestFailAllocation(0);
  EXPECT_EQ(page()->strokeUnion, nullptr);
  ASSERT_EQ(Close(), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  auto painted = rastertest::PaintedPixels(r, h_->bandHeight);
  EXPECT_TRUE(painted.count({15, 40})) << "the later band is still written";
  EXPECT_FALSE(painted.count({15, 5}));
}

TEST_F(UnionTest, SpansNoRecordCanHoldAreRefused) {
  EXPECT_EQ(SpanUnion(-1, 5, 0, page()), IMMD_ERR_PARAM);
  EXPECT_EQ(SpanUnion(5, 4, 0, page()), IMMD_ERR_PARAM);
  EXPECT_EQ(SpanUnion(5, 301, 0, page()), IMMD_ERR_PARAM);
  EXPECT_EQ(SpanUnion(5, 6, 200, page()), IMMD_ERR_PARAM);
  // -1 divided by the band height truncates to band 0, so the band check alone would accept this
  // row.
  EXPECT_EQ(SpanUnion(5, 6, -1, page()), IMMD_ERR_PARAM);
  // The bounds are checked before the union is allocated, so there is none here and the call
  // returns at once.
  FreeSpanUnion(page());
}

}  // namespace

// Engine bit-block transfers: every ROP4 of a table (and seeded random ones) on all
// depths against a per-pixel reference computed from the ROP's definition, masks,
// clipping by trivial, rectangle and complex clips, overlapping copies, colour
// translation, and bad arguments.
#include <algorithm>

#include "engdraw_test_util.h"
#include "klseed.h"

namespace {

using engtest::Bitmap;

// Result bit of a ROP3 for one pixel: bit (P << 2 | S << 1 | D) of the code, bit by
// bit of the pixel value.
ULONG RefRop3(BYTE rop, ULONG p, ULONG s, ULONG d, ULONG bits) {
  ULONG r = 0;
  for (ULONG b = 0; b < bits; ++b) {
    // The three pixel bits form the index into the code. With 0xCC and P=0, S=1, D=0 the index is
    // 2, and bit 2 of 0xCC is 1: the result follows S whatever P and D are.
    ULONG idx = ((p >> b) & 1) << 2 | ((s >> b) & 1) << 1 | ((d >> b) & 1);
    r |= ((rop >> idx) & 1u) << b;
  }
  return r;
}

// The C++ remainder takes the sign of the dividend, so a pixel left of or above the brush origin
// needs the second step: Mod(-1, 5) is -1 + 5 = 4, the last column of the tile.
LONG Mod(LONG a, LONG m) { return ((a % m) + m) % m; }

// The parameter is a BMF_ format code, not a bit count; the reference asks the bitmap for its
// depth through bpp().
class BltDepth : public ::testing::TestWithParam<ULONG> {};

TEST_P(BltDepth, EveryRop4MatchesItsDefinition) {
  const ULONG fmt = GetParam();
  KL_TEST_SEED_SCOPE(seed, 20240 + fmt);
  std::mt19937 rng(seed);
  // Codes with two equal bytes run without the mask. The last six differ, so the mask picks a byte
  // per pixel: 0xAACC copies the source where it is 1 and leaves the target where it is 0, and
  // 0xCCAA does the reverse.
  std::vector<ROP4> rops = {0x0000, 0x0505, 0x0F0F, 0x1111, 0x2222, 0x3333, 0x4444, 0x5050, 0x5555, 0x5A5A,
                            0x5F5F, 0x6666, 0x7777, 0x8888, 0x9696, 0x9999, 0xA0A0, 0xAAAA, 0xB8B8, 0xBBBB,
                            0xC0C0, 0xCACA, 0xCCCC, 0xDDDD, 0xE2E2, 0xEEEE, 0xF0F0, 0xFAFA, 0xFBFB, 0xFFFF,
                            0xAACC, 0xCCAA, 0xAAF0, 0x5AF0, 0x66C0, 0xEA12};
  // The two bytes are drawn together from 16 random bits, so these codes usually differ in their
  // halves and exercise the mask as well.
  for (int i = 0; i < 12; ++i) rops.push_back(static_cast<ROP4>(rng() & 0xFFFF));

  // The 27 by 7 target reaches source pixel (31, 7) and mask pixel (28, 9) at most, inside both
  // bitmaps. That matters because BltBits skips pixels without a source and takes a mask point
  // outside as 0, which the reference does not model. The 5 by 3 pattern is smaller than the
  // target, so it has to tile.
  Bitmap src(41, 13, fmt), pat(5, 3, fmt), mask(40, 12, BMF_1BPP);
  src.Randomise(rng);
  pat.Randomise(rng);
  mask.Randomise(rng);
  // The colour 0xFFFFFFFF marks the brush as not solid, which sends MakePattern to the pattern
  // surface instead of a single colour.
  BRUSHOBJ* brush = KLEngCreateBrush(nullptr, 0xFFFFFFFFu, HS_DDI_MAX, pat.so(), nullptr, nullptr);
  ASSERT_NE(brush, nullptr);
  RECTL trg = {3, 2, 30, 9};
  POINTL ptSrc = {5, 1}, ptMask = {2, 3}, ptBrush = {1, 2};
  for (ROP4 rop4 : rops) {
    SCOPED_TRACE(testing::Message() << "fmt " << fmt << " rop4 " << std::hex << rop4);
    Bitmap dst(37, 11, fmt);
    dst.Randomise(rng);
    // The old pixels are both the D operand and the expected result outside the target, and the
    // transfer overwrites them in place.
    std::vector<ULONG> before = dst.Pixels();
    ASSERT_TRUE(EngBitBlt(dst.so(), src.so(), mask.so(), nullptr, nullptr, &trg, &ptSrc, &ptMask, brush, &ptBrush, rop4));
    for (LONG y = 0; y < dst.cy(); ++y)
      for (LONG x = 0; x < dst.cx(); ++x) {
        // Starting from the old value makes a write outside the target rectangle fail the
        // comparison too.
        ULONG d = before[static_cast<size_t>(y) * dst.cx() + x], want = d;
        if (x >= trg.left && x < trg.right && y >= trg.top && y < trg.bottom) {
          ULONG s = src.Get(ptSrc.x + x - trg.left, ptSrc.y + y - trg.top);
          // The tile is anchored at the brush origin, not at the target corner: target pixel (3,
          // 2) with origin (1, 2) takes tile pixel (2, 0).
          ULONG p = pat.Get(Mod(x - ptBrush.x, pat.cx()), Mod(y - ptBrush.y, pat.cy()));
          ULONG m = mask.Get(ptMask.x + x - trg.left, ptMask.y + y - trg.top);
          BYTE rop = static_cast<BYTE>(m ? rop4 : rop4 >> 8);
          want = RefRop3(rop, p, s, d, dst.bpp());
        }
        ASSERT_EQ(dst.Get(x, y), want) << "at " << x << "," << y;
      }
  }
  KLEngDeleteBrush(brush);

  // A solid brush, which the fills of whole-byte depths take by a shorter way.
  BRUSHOBJ* solid = engtest::SolidBrush(static_cast<ULONG>(rng()) & src.Mask());
  // The first three codes take the constant fill from 8 bits per pixel up. 0x5A5A reads the
  // target, and 0xF0AA needs the mask, so both go pixel by pixel; 0xF0AA fills where the mask is 0
  // and leaves the page where it is 1.
  for (ROP4 rop4 : {0xF0F0u, 0x0000u, 0xFFFFu, 0x5A5Au, 0xF0AAu}) {
    SCOPED_TRACE(testing::Message() << "solid, fmt " << fmt << " rop4 " << std::hex << rop4);
    Bitmap dst(37, 11, fmt);
    dst.Randomise(rng);
    std::vector<ULONG> before = dst.Pixels();
    // None of these codes uses the source, so a null source and source point are accepted, and the
    // reference can pass 0 for S.
    ASSERT_TRUE(EngBitBlt(dst.so(), nullptr, mask.so(), nullptr, nullptr, &trg, nullptr, &ptMask, solid, nullptr, rop4));
    for (LONG y = 0; y < dst.cy(); ++y)
      for (LONG x = 0; x < dst.cx(); ++x) {
        ULONG d = before[static_cast<size_t>(y) * dst.cx() + x], want = d;
        if (x >= trg.left && x < trg.right && y >= trg.top && y < trg.bottom) {
          ULONG m = mask.Get(ptMask.x + x - trg.left, ptMask.y + y - trg.top);
          want = RefRop3(static_cast<BYTE>(m ? rop4 : rop4 >> 8), solid->iSolidColor, 0, d, dst.bpp());
        }
        ASSERT_EQ(dst.Get(x, y), want) << "at " << x << "," << y;
      }
  }
  KLEngDeleteBrush(solid);
}

// 1 and 4 bits per pixel share bytes between neighbours and stay on the general path; the other
// depths can reach the constant fill too.
INSTANTIATE_TEST_SUITE_P(AllDepths, BltDepth,
                         ::testing::Values(BMF_1BPP, BMF_4BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP, BMF_32BPP));

// An empty rects list stands for no restriction: the test then expects the whole surface to be
// painted.
struct ClipCase {
  const char* name;
  BYTE complexity;
  std::vector<RECTL> rects;
};

TEST(EngBitBlt, ClipsToTrivialRectAndComplexClips) {
  // The second rectangle case sticks out above and to the right, leaving columns 15 to 19 of rows
  // 0 to 3. The complex case has four disjoint rectangles, one of them a single row at the bottom
  // edge and one that touches neither side.
  const std::vector<ClipCase> cases = {
      {"trivial", DC_TRIVIAL, {}},
      {"rect", DC_RECT, {{4, 3, 11, 9}}},
      {"rect past the surface", DC_RECT, {{15, -5, 40, 4}}},
      {"complex", DC_COMPLEX, {{1, 1, 5, 5}, {10, 2, 15, 8}, {3, 12, 18, 14}, {0, 19, 20, 20}}},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap dst(20, 20, BMF_8BPP);
    dst.Fill(1);
    CLIPOBJ* clip = KLEngCreateClip(c.complexity, c.rects.data(), static_cast<ULONG>(c.rects.size()), 7);
    ASSERT_NE(clip, nullptr);
    BRUSHOBJ* brush = engtest::SolidBrush(9);
    // The target covers the whole surface, so the clip alone decides which pixels change from 1 to
    // 9.
    RECTL all = {0, 0, 20, 20};
    ASSERT_TRUE(EngBitBlt(dst.so(), nullptr, nullptr, clip, nullptr, &all, nullptr, nullptr, brush, nullptr, 0xF0F0));
    for (LONG y = 0; y < 20; ++y)
      for (LONG x = 0; x < 20; ++x) {
        bool in = c.rects.empty();
        // A pixel counts as painted when at least one rectangle holds it; right and bottom edges
        // are exclusive, as in the engine.
        for (const RECTL& r : c.rects) in |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        ASSERT_EQ(dst.Get(x, y), in ? 9u : 1u) << x << "," << y;
      }
    KLEngDeleteBrush(brush);
    KLEngDeleteClip(clip);
  }
}

TEST(EngBitBlt, TargetRectangleIsLimitedToTheSurfaceAndOrdered) {
  Bitmap dst(10, 10, BMF_8BPP);
  BRUSHOBJ* brush = engtest::SolidBrush(5);
  RECTL r = {14, 12, 6, 7};  // reversed and past the surface
  ASSERT_TRUE(EngBitBlt(dst.so(), nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, brush, nullptr, 0xF0F0));
  // Ordered turns the rectangle into {6, 7, 14, 12}, and the 10 by 10 surface cuts it to columns 6
  // to 9 and rows 7 to 9, which is 4 by 3 pixels.
  EXPECT_EQ(dst.Count(5), 4 * 3);
  EXPECT_EQ(dst.Get(6, 7), 5u);
  EXPECT_EQ(dst.Get(5, 7), 0u);
  KLEngDeleteBrush(brush);
}

TEST(EngCopyBits, OverlappingCopyOnOneSurfaceCopiesWhatWasThere) {
  KL_TEST_SEED_SCOPE(seed, 77);
  std::mt19937 rng(seed);
  // The shifts move the block right, left and down, and right and up, so no single scan order
  // would do without a snapshot. With {3, 0}, pixel (7, 2) comes from (4, 2), which a
  // left-to-right copy has already overwritten.
  for (POINTL shift : {POINTL{3, 0}, POINTL{-2, 1}, POINTL{1, -2}}) {
    Bitmap b(16, 8, BMF_4BPP);
    b.Randomise(rng);
    std::vector<ULONG> before = b.Pixels();
    RECTL r = {4, 2, 12, 6};
    POINTL from = {r.left - shift.x, r.top - shift.y};
    ASSERT_TRUE(EngCopyBits(b.so(), b.so(), nullptr, nullptr, &r, &from));
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x)
        ASSERT_EQ(b.Get(x, y), before[static_cast<size_t>(y - shift.y) * 16 + (x - shift.x)]);
  }
}

// A target rectangle far larger than the surface, on the surface's own bits: only
// what lands on the surface is read and written (the rectangle's own area would
// not fit in memory, nor its pixel count in 32 bits).
TEST(EngCopyBits, OverlappingCopyWithAHugeTargetRectangleStaysOnTheSurface) {
  KL_TEST_SEED_SCOPE(seed, 78);
  std::mt19937 rng(seed);
  Bitmap b(20, 10, BMF_8BPP);
  b.Randomise(rng);
  std::vector<ULONG> before = b.Pixels();
  // The area is 65536 * 65537 = 2^32 + 65536 pixels; in 32 bits it would wrap to 65536 and look
  // like a modest size.
  RECTL r = {0, 0, 65536, 65537};
  POINTL from = {1, 1};
  ASSERT_TRUE(EngCopyBits(b.so(), b.so(), nullptr, nullptr, &r, &from));
  for (LONG y = 0; y < 10; ++y)
    for (LONG x = 0; x < 20; ++x) {
      // The last column and row have no source pixel and keep theirs.
      const bool moved = x + 1 < 20 && y + 1 < 10;
      ASSERT_EQ(b.Get(x, y), before[static_cast<size_t>(moved ? y + 1 : y) * 20 + (moved ? x + 1 : x)])
          << x << "," << y;
    }
}

TEST(EngCopyBits, TranslatesIndexedSourceColours) {
  Bitmap src(9, 2, BMF_1BPP), dst(9, 2, BMF_24BPP);
  // Only row 1 is set, to 0 and 1 in turn. Row 0 keeps the bitmap's initial 0 and so comes out as
  // the first table entry.
  for (LONG x = 0; x < 9; ++x) src.Set(x, 1, x % 2);
  const ULONG table[2] = {0x0000FF, 0xFFFFFF};
  KL_XLATE_SPEC spec = {XO_TABLE, PAL_INDEXED, PAL_BGR, 2, table, 0, nullptr, 0, nullptr};
  XLATEOBJ* xlo = KLEngCreateXlate(&spec);
  ASSERT_NE(xlo, nullptr);
  RECTL r = {0, 0, 9, 2};
  POINTL at = {0, 0};
  ASSERT_TRUE(EngCopyBits(dst.so(), src.so(), nullptr, xlo, &r, &at));
  EXPECT_EQ(dst.Get(0, 0), 0x0000FFu);
  EXPECT_EQ(dst.Get(3, 1), 0xFFFFFFu);
  EXPECT_EQ(dst.Get(4, 1), 0x0000FFu);
  KLEngDeleteXlate(xlo);
}

TEST(EngBitBlt, HatchBrushUsesItsTranslatedColours) {
  Bitmap dst(8, 8, BMF_24BPP);
  const ULONG table[2] = {0x112233, 0xAABBCC};  // hatch lines, background
  KL_XLATE_SPEC spec = {XO_TABLE, PAL_INDEXED, PAL_BGR, 2, table, 0, nullptr, 0, nullptr};
  XLATEOBJ* xlo = KLEngCreateXlate(&spec);
  BRUSHOBJ* brush = KLEngCreateBrush(nullptr, 0xFFFFFFFFu, HS_HORIZONTAL, nullptr, nullptr, xlo);
  ASSERT_NE(brush, nullptr);
  RECTL r = {0, 0, 8, 8};
  ASSERT_TRUE(EngBitBlt(dst.so(), nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, brush, nullptr, 0xF0F0));
  // The surface has 64 pixels: one line takes 8 and the background the other 56, so the two counts
  // together leave no room for an untranslated colour.
  EXPECT_EQ(dst.Count(0x112233), 8);  // one horizontal line
  EXPECT_EQ(dst.Count(0xAABBCC), 56);
  KLEngDeleteBrush(brush);
  KLEngDeleteXlate(xlo);
}

TEST(EngBitBlt, BadArgumentsFailClearly) {
  Bitmap dst(4, 4, BMF_8BPP);
  RECTL r = {0, 0, 4, 4};
  POINTL at = {0, 0};
  // Clearing the last error first keeps a value left by an earlier call from satisfying the check
  // below.
  SetLastError(0);
  // 0xCCCC uses the source, so the null source surface is refused even though a source point is
  // given.
  EXPECT_FALSE(EngBitBlt(dst.so(), nullptr, nullptr, nullptr, nullptr, &r, &at, nullptr, nullptr, nullptr, 0xCCCC));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(EngBitBlt(nullptr, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0));
  // Its colour value says pattern, so MakePattern looks for a surface behind it, gets none it can
  // use and fails the call.
  BRUSHOBJ foreign = {0xFFFFFFFFu, nullptr, 0};  // a pattern brush the engine did not make
  EXPECT_FALSE(EngBitBlt(dst.so(), nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, &foreign, nullptr, 0xF0F0));
  // Operations that need neither source nor brush go through without them.
  EXPECT_TRUE(EngBitBlt(dst.so(), nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0xFFFF));
  EXPECT_EQ(dst.Count(0xFF), 16);
  // 0x55 inverts the target, so this relies on the 0xFF pixels left by the call before it: ~0xFF
  // cut to 8 bits is 0.
  EXPECT_TRUE(EngBitBlt(dst.so(), nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0x5555));
  EXPECT_EQ(dst.Count(0x00), 16);
}

}  // namespace

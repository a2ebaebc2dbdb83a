// Engine stretching transfers: mirrored and scaled rectangles against a reference
// that maps pixel centres of the geometric rectangles, the shrinking modes, the
// halftone average, the source mask, clipping and bad arguments.
#include <cmath>

#include "engdraw_test_util.h"

namespace {

using engtest::Bitmap;

// Checks EngStretchBlt by drawing small engine bitmaps and reading the pixels back. The mapping
// test runs a table of rectangle pairs and compares the whole destination with RefSource, which
// works in floating point so that it does not share the integer arithmetic it checks. The other
// tests use patterns small enough to work out by hand for the combining modes, the averaging, the
// mask and the clip, and then try arguments that must be refused.
struct StretchCase {
  const char* name;
  RECTL dst;  // as given: reversed edges mirror
  RECTL src;
};

// The source pixel under the centre of destination pixel (x, y): the geometric
// rectangles' corners lie half a pixel before the given points, and the mapping
// is linear from the given first edges to the given second edges.
POINTL RefSource(const StretchCase& c, LONG x, LONG y) {
  // Two reversals cancel, as in the engine. For the case mirrored in x, x = 2 gives u = 0.05,
  // flipped to 0.95, so source column 9. Pixel centres keep u strictly between 0 and 1, so the
  // result stays inside the source edges; d0 and d1 must differ.
  auto map = [](LONG v, LONG d0, LONG d1, LONG s0, LONG s1) {
    double u = (v + 0.5 - std::min(d0, d1)) / std::abs(d1 - d0);  // 0..1 across the normalised target
    if (d1 < d0) u = 1 - u;
    if (s1 < s0) u = 1 - u;
    return std::min(s0, s1) + static_cast<LONG>(std::floor(u * std::abs(s1 - s0)));
  };
  return {map(x, c.dst.left, c.dst.right, c.src.left, c.src.right),
          map(y, c.dst.top, c.dst.bottom, c.src.top, c.src.bottom)};
}

TEST(EngStretchBlt, MirroredAndScaledRectanglesMapPixelCentres) {
  // Each destination must fit the 26 x 20 bitmap and each source the 10 x 7 one. Shrinking 10
  // columns to 3 samples columns 1, 5 and 8.
  const StretchCase cases[] = {
      {"same size", {2, 3, 12, 9}, {0, 0, 10, 6}},
      {"twice", {0, 0, 20, 12}, {0, 0, 10, 6}},
      {"shrink by 3 and a bit", {1, 1, 4, 3}, {0, 0, 10, 7}},
      {"mirrored in x", {12, 3, 2, 9}, {0, 0, 10, 6}},
      {"mirrored in y", {2, 9, 12, 3}, {0, 0, 10, 6}},
      {"mirrored both, enlarged", {23, 17, 1, 2}, {1, 1, 9, 6}},
      {"reversed source", {0, 0, 7, 5}, {10, 6, 0, 0}},
      {"mirrored and reversed", {7, 0, 0, 5}, {10, 0, 0, 6}},
  };
  Bitmap src(10, 7, BMF_8BPP);
  // With x below 16 each source pixel has its own value, at most 105, so a wrong pixel shows and
  // none equals the 0xEE background.
  for (LONG y = 0; y < 7; ++y)
    for (LONG x = 0; x < 10; ++x) src.Set(x, y, static_cast<ULONG>(16 * y + x));
  for (const StretchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap dst(26, 20, BMF_8BPP);
    dst.Fill(0xEE);
    RECTL d = c.dst, s = c.src;
    ASSERT_TRUE(EngStretchBlt(dst.so(), src.so(), nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s, nullptr,
                              COLORONCOLOR));
    RECTL n = {std::min(d.left, d.right), std::min(d.top, d.bottom), std::max(d.left, d.right),
               std::max(d.top, d.bottom)};
    // The scan covers the whole bitmap, so a write outside the ordered rectangle fails too.
    for (LONG y = 0; y < dst.cy(); ++y)
      for (LONG x = 0; x < dst.cx(); ++x) {
        ULONG want = 0xEE;
        if (x >= n.left && x < n.right && y >= n.top && y < n.bottom) {
          POINTL p = RefSource(c, x, y);
          want = src.Get(p.x, p.y);
        }
        ASSERT_EQ(dst.Get(x, y), want) << x << "," << y;
      }
  }
}

TEST(EngStretchBlt, ShrinkingModesKeepBlackOrWhiteAndHalftoneAverages) {
  Bitmap mono(8, 2, BMF_1BPP);
  // Every 2 x 2 block holds one 0 and three 1s, so AND yields 0 and OR yields 1.
  for (LONG x = 0; x < 8; ++x) mono.Set(x, 0, x % 2), mono.Set(x, 1, 1);
  RECTL s = {0, 0, 8, 2}, d = {0, 0, 4, 1};
  struct {
    ULONG mode;
    ULONG want;
  } modes[] = {{BLACKONWHITE, 0}, {WHITEONBLACK, 1}};
  for (auto m : modes) {
    Bitmap dst(4, 1, BMF_1BPP);
    ASSERT_TRUE(EngStretchBlt(dst.so(), mono.so(), nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s, nullptr, m.mode));
    for (LONG x = 0; x < 4; ++x) EXPECT_EQ(dst.Get(x, 0), m.want) << "mode " << m.mode;
  }

  Bitmap check(4, 4, BMF_24BPP);
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 4; ++x) check.Set(x, y, (x + y) % 2 ? 0xFFFFFF : 0x000000);
  // Averaging needs a 24 or 32 bit destination. Each channel sums to 510, and (510 + 2) / 4 = 128,
  // or 0x80, where truncation would give 0x7F.
  Bitmap half(2, 2, BMF_24BPP);
  RECTL s4 = {0, 0, 4, 4}, d2 = {0, 0, 2, 2};
  ASSERT_TRUE(EngStretchBlt(half.so(), check.so(), nullptr, nullptr, nullptr, nullptr, nullptr, &d2, &s4, nullptr,
                            HALFTONE));
  EXPECT_EQ(half.Count(0x808080), 4);  // (0 + 255 + 0 + 255) / 4 rounded to nearest
}

TEST(EngStretchBlt, MaskCopiesOnlyWhereItIsSetAndClipLimits) {
  Bitmap src(4, 4, BMF_8BPP), mask(4, 4, BMF_1BPP), dst(8, 8, BMF_8BPP);
  src.Fill(7);
  // The mask is looked up at source scale: destination (3, 3) samples mask (1, 1), which is set,
  // while (2, 4) samples (1, 2), which is clear.
  for (LONG y = 0; y < 4; ++y) mask.Set(y, y, 1);  // the diagonal
  RECTL s = {0, 0, 4, 4}, d = {0, 0, 8, 8};
  POINTL m = {0, 0};
  ASSERT_TRUE(EngStretchBlt(dst.so(), src.so(), mask.so(), nullptr, nullptr, nullptr, nullptr, &d, &s, &m, COLORONCOLOR));
  EXPECT_EQ(dst.Count(7), 4 * 4);  // each diagonal pixel became a 2 x 2 block
  EXPECT_EQ(dst.Get(3, 3), 7u);
  EXPECT_EQ(dst.Get(2, 4), 0u);

  Bitmap clipped(8, 8, BMF_8BPP);
  RECTL keep = {2, 2, 5, 4};
  CLIPOBJ* clip = KLEngCreateClip(DC_RECT, &keep, 1, 0);
  // Onto 8 bits per pixel HALFTONE takes the centre pixel, so values stay 7 and only the 3 x 2
  // clip limits the count.
  ASSERT_TRUE(EngStretchBlt(clipped.so(), src.so(), nullptr, clip, nullptr, nullptr, nullptr, &d, &s, nullptr, HALFTONE));
  EXPECT_EQ(clipped.Count(7), 3 * 2);
  KLEngDeleteClip(clip);
}

TEST(EngStretchBlt, BadArgumentsFailClearly) {
  Bitmap src(4, 4, BMF_8BPP), dst(4, 4, BMF_8BPP);
  RECTL s = {0, 0, 4, 4}, empty = {2, 2, 2, 4};
  // Cleared first so that the code read below must come from the call.
  SetLastError(0);
  EXPECT_FALSE(EngStretchBlt(dst.so(), src.so(), nullptr, nullptr, nullptr, nullptr, nullptr, &empty, &s, nullptr,
                             COLORONCOLOR));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(EngStretchBlt(dst.so(), src.so(), nullptr, nullptr, nullptr, nullptr, nullptr, &s, &s, nullptr, 9));
  EXPECT_FALSE(EngStretchBlt(dst.so(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &s, &s, nullptr, 3));
}

}  // namespace

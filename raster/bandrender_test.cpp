// The band renderers: rectangles, plain copies and nearest x2 scaling against
// pixman on the same operands, and the pixel rules of the pattern variants, the
// 1-bit sources, palettes, steps, tags, the drawn rectangle and the clip to the band.
#include <gtest/gtest.h>

#include <pixman.h>

#include <algorithm>
#include <random>
#include <vector>

#include "hosttest.h"
#include "klseed.h"

using namespace immd;
using hosttest::TestBand;

namespace {

constexpr DWORD kColour = 0x00FFFFFFu;

// A pixman image over a copy of the band's pixels (its stride), and the comparison
// of the colours of the band's columns.
struct Theirs {
  std::vector<uint32_t> px;
  pixman_image_t* img;
  LONG w, h, stride;
  explicit Theirs(const TestBand& b) : w(b.band->width), h(b.band->height), stride(b.band->stride) {
    px.assign(b.band->pixels, b.band->pixels + static_cast<size_t>(stride) * h);
    img = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, px.data(), stride * 4);
  }
  ~Theirs() { pixman_image_unref(img); }
  ::testing::AssertionResult Same(const TestBand& b) const {
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) {
        const uint32_t ours = b.At(x, y) & kColour, theirs = px[static_cast<size_t>(y) * stride + x] & kColour;
        if (ours != theirs)
          return ::testing::AssertionFailure() << "at " << x << "," << y << ": " << std::hex << ours << " vs " << theirs;
      }
    return ::testing::AssertionSuccess();
  }
};

pixman_color_t Pixman(DWORD c) {
  return {static_cast<uint16_t>((c >> 16 & 0xFF) * 257), static_cast<uint16_t>((c >> 8 & 0xFF) * 257),
          static_cast<uint16_t>((c & 0xFF) * 257), 0xFFFF};
}

std::vector<DWORD> RandomPixels(std::mt19937& rng, size_t n) {
  std::vector<DWORD> v(n);
  for (DWORD& p : v) p = rng() | 0xFF000000u;  // the top byte of a source never reaches the band
  return v;
}

TEST(BandRenderers, RectanglesEqualPixmanFills) {
  KL_TEST_SEED_SCOPE(seed, 351);
  std::mt19937 rng(seed);
  TestBand b(77, 40);
  Theirs t(b);
  b.c->rop = IMMDRop3Table[0xF0];
  for (int i = 0; i < 60; ++i) {
    // Some run past the band's right and bottom edges.
    const LONG x = static_cast<LONG>(rng() % 77), row = static_cast<LONG>(rng() % 40);
    const LONG w = 1 + static_cast<LONG>(rng() % 50), h = 1 + static_cast<LONG>(rng() % 30);
    b.c->foreground = rng() & kColour;
    RenderRect(b.c, x, row, w, h);
    // pixman fills boxes as given: they are cut to the image first.
    const pixman_color_t colour = Pixman(b.c->foreground);
    const pixman_rectangle16_t r{static_cast<int16_t>(x), static_cast<int16_t>(row),
                                 static_cast<uint16_t>(std::min(w, 77 - x)), static_cast<uint16_t>(std::min(h, 40 - row))};
    pixman_image_fill_rectangles(PIXMAN_OP_SRC, t.img, &colour, 1, &r);
  }
  EXPECT_TRUE(t.Same(b));
}

TEST(BandRenderers, PlainCopiesEqualPixmanCompositing) {
  KL_TEST_SEED_SCOPE(seed, 352);
  std::mt19937 rng(seed);
  TestBand b(64, 32);
  Theirs t(b);
  b.c->rop = IMMDRop3Table[0xCC];
  for (int i = 0; i < 20; ++i) {
    const LONG w = 1 + static_cast<LONG>(rng() % 40), h = 1 + static_cast<LONG>(rng() % 20);
    const LONG x = static_cast<LONG>(rng() % 64), row = static_cast<LONG>(rng() % 32);
    std::vector<DWORD> src = RandomPixels(rng, static_cast<size_t>(w) * h);
    RenderImage32(b.c, x, row, w, h, {reinterpret_cast<const BYTE*>(src.data()), w, h, 4 * w});
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, src.data(), 4 * w);
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, t.img, 0, 0, 0, 0, x, row, w, h);
    pixman_image_unref(s);
  }
  EXPECT_TRUE(t.Same(b));
  for (LONG y = 0; y < 32; ++y)
    for (LONG x = 0; x < 64; ++x) EXPECT_TRUE(b.At(x, y) >> 24 == 0 || b.At(x, y) >> 24 == 3) << "the image tag";
}

TEST(BandRenderers, HalfStepsEqualPixmanNearestDoubling) {
  KL_TEST_SEED_SCOPE(seed, 353);
  std::mt19937 rng(seed);
  TestBand b(80, 48);
  Theirs t(b);
  b.c->rop = IMMDRop3Table[0xCC];
  const LONG sw = 23, sh = 13;
  std::vector<DWORD> src = RandomPixels(rng, sw * sh);
  b.c->xStep = b.c->yStep = 0x8000;
  RenderImage32(b.c, 5, 3, 2 * sw, 2 * sh, {reinterpret_cast<const BYTE*>(src.data()), sw, sh, 4 * sw});
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_x8r8g8b8, sw, sh, src.data(), 4 * sw);
  pixman_transform_t half;
  pixman_transform_init_scale(&half, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
  pixman_image_set_transform(s, &half);
  pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, t.img, 0, 0, 0, 0, 5, 3, 2 * sw, 2 * sh);
  pixman_image_unref(s);
  EXPECT_TRUE(t.Same(b));
}

// A 1-bit pattern of width 32: row r is the word r x 0x01010101 (one bit a byte).
std::vector<BYTE> StripedPattern(int rows) {
  std::vector<BYTE> p(4 * static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < 4; ++k) p[4 * r + k] = static_cast<BYTE>(1u << (r % 8));
  return p;
}

void UsePattern(IMMDPlaybackContext* c, const std::vector<BYTE>& p, LONG rows, LONG phase, bool opaque) {
  c->patternData = p.data();
  c->patternWidth = 32;
  c->patternHeight = rows;
  c->patternPitch = 1;
  c->patternKind = 1;
  c->patternPhase = phase;
  c->patternOpaque = opaque;
}

TEST(BandRenderers, OneBitPatternRowsFollowThePhase) {
  TestBand b(40, 8);
  const std::vector<BYTE> p = StripedPattern(8);
  UsePattern(b.c, p, 8, 5, true);
  b.c->rop = IMMDRop3Table[0xF0];
  b.c->foreground = 0x000000;
  b.c->background = 0xFFFFFF;
  RenderRect(b.c, 0, 0, 40, 8);
  // Band row 0 is pattern row 5: byte 0x20, bit 2 from the left of each byte, and
  // the word repeats after 32 columns.
  for (LONG x = 0; x < 40; ++x) EXPECT_EQ(b.At(x, 0) & kColour, x % 8 == 2 ? 0u : kColour) << x;
  for (LONG x = 0; x < 40; ++x) EXPECT_EQ(b.At(x, 3) & kColour, x % 8 == 7 ? 0u : kColour) << x;  // pattern row 0
}

TEST(BandRenderers, CopiedImagesKeepOnlyATransparentPatternsMask) {
  std::vector<DWORD> src(16, 0x123456);
  const Source s{reinterpret_cast<const BYTE*>(src.data()), 16, 1, 64};
  const std::vector<BYTE> p = StripedPattern(1);  // row 0: the last column of every byte
  for (bool opaque : {false, true}) {
    TestBand b(16, 1);
    UsePattern(b.c, p, 1, 0, opaque);
    b.c->rop = IMMDRop3Table[0xCC];
    RenderImage32(b.c, 0, 0, 16, 1, s);
    for (LONG x = 0; x < 16; ++x)
      EXPECT_EQ(b.At(x, 0), (opaque || x % 8 == 7) ? 0x03123456u : 0x00FFFFFFu) << x << " opaque " << opaque;
  }
}

TEST(BandRenderers, OneBitSourcesPaintTheirZeroBitsOnlyWhenOpaque) {
  const BYTE bits[2] = {0xA5, 0x0F};
  const Source s{bits, 16, 1, 2};
  for (BOOL opaque : {0, 1}) {
    TestBand b(16, 1);
    b.c->imageOpaque = opaque;
    b.c->imageColor1 = 0x0000FF;
    b.c->imageColor0 = 0x00FF00;
    b.c->rop = IMMDRop3Table[0xCC];
    RenderImage1(b.c, 0, 0, 16, 1, s);
    TestBand m(16, 1);
    m.c->imageColor1 = 0x0000FF;
    m.c->rop = IMMDRop3Table[0xCC];
    RenderBitmap1(m.c, 0, 0, 16, 1, s);
    for (LONG x = 0; x < 16; ++x) {
      const bool one = (bits[x / 8] >> (7 - x % 8)) & 1;
      EXPECT_EQ(b.At(x, 0), one ? 0x010000FFu : (opaque ? 0x0100FF00u : 0x00FFFFFFu)) << x;
      EXPECT_EQ(m.At(x, 0), one ? 0x020000FFu : 0x00FFFFFFu) << "bitmaps paint 1 bits only, at " << x;
    }
  }
}

TEST(BandRenderers, EightBitSourcesReadThePaletteOrGrey) {
  const BYTE bytes[3] = {0x80, 1, 200};
  const Source s{bytes, 3, 1, 3};
  TestBand b(3, 1);
  b.c->rop = IMMDRop3Table[0xCC];
  RenderImage8(b.c, 0, 0, 3, 1, s);
  EXPECT_EQ(b.At(0, 0), 0x03808080u);
  // A palette of 16 entries: bytes past it read grey, never past the entries.
  for (DWORD i = 0; i < 256; ++i) b.c->paletteTable[i] = i < 16 ? 0x100000u * i : b.c->grey[i];
  b.c->palette = b.c->paletteTable;
  RenderImage8(b.c, 0, 0, 3, 1, s);
  EXPECT_EQ(b.At(1, 0), 0x03100000u);
  EXPECT_EQ(b.At(2, 0), 0x03C8C8C8u);
}

TEST(BandRenderers, StepsRepeatColumnsAndClampAtTheSourceEdge) {
  DWORD src[3] = {1, 2, 3};
  const Source s{reinterpret_cast<const BYTE*>(src), 3, 1, 12};
  TestBand b(10, 1);
  b.c->rop = IMMDRop3Table[0xCC];
  b.c->xStep = 0x8000;
  RenderImage32(b.c, 0, 0, 10, 1, s);
  const DWORD want[10] = {1, 1, 2, 2, 3, 3, 3, 3, 3, 3};
  for (LONG x = 0; x < 10; ++x) EXPECT_EQ(b.At(x, 0) & kColour, want[x]) << x;
  // From source column 1 at unit steps.
  b.c->xStep = 0x10000;
  b.c->sourceX = 1 << 16;
  RenderImage32(b.c, 0, 0, 4, 1, s);
  for (LONG x = 0; x < 4; ++x) EXPECT_EQ(b.At(x, 0) & kColour, x < 2 ? DWORD(x + 2) : 3u) << x;
}

TEST(BandRenderers, MaskedImagesTakeTheFillTagAndTheMaskRopForZeroBits) {
  DWORD src[8];
  for (DWORD i = 0; i < 8; ++i) src[i] = 0x111111 * i;
  const BYTE mask[1] = {0xF0};
  TestBand b(8, 1);
  b.c->rop = IMMDRop3Table[0xCC];
  b.c->maskRop = IMMDRop3Table[0xAA];
  RenderMasked32(b.c, 0, 0, 8, 1, {reinterpret_cast<const BYTE*>(src), 8, 1, 32}, {mask, 8, 1, 1});
  for (LONG x = 0; x < 8; ++x) EXPECT_EQ(b.At(x, 0), x < 4 ? (0x01000000u | src[x]) : 0x00FFFFFFu) << x;
}

TEST(BandRenderers, SpansOnOneRowGiveThatRowAsTheDrawnRows) {
  TestBand b(50, 16);
  b.c->rop = IMMDRop3Table[0xF0];
  const BandSpan spans[2] = {{4, 9, 7}, {20, 60, 7}};  // the second is clipped to the band
  RenderSpans(b.c, spans, 2);
  EXPECT_EQ(b.band->minY, 7);
  EXPECT_EQ(b.band->maxY, 7);
  EXPECT_EQ(b.band->minX, 4);
  EXPECT_EQ(b.band->maxX, 49);
  EXPECT_EQ(b.At(49, 7), 0x01000000u);
  EXPECT_EQ(b.At(10, 7), 0x00FFFFFFu);
}

// An even-width band has no spare column: a record reaching the column after the
// last (which the page's clip admits) stops at the band's edge.
TEST(BandRenderers, RecordsAreClippedToTheBand) {
  TestBand b(6, 4);
  ASSERT_EQ(b.band->stride, 6);
  b.c->rop = IMMDRop3Table[0xF0];
  RenderRect(b.c, 3, 3, 4, 1);
  EXPECT_EQ(b.At(5, 3), 0x01000000u);
  EXPECT_EQ(b.band->maxX, 5);
  const BandSpan s{0, 6, 3};
  RenderSpans(b.c, &s, 1);
  DWORD src[7] = {};
  RenderImage32(b.c, 0, 3, 7, 1, {reinterpret_cast<const BYTE*>(src), 7, 1, 28});
  EXPECT_EQ(b.band->maxX, 5);
}

}  // namespace

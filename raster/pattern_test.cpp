// Screens and patterns: widening and anchoring of 1-bit tiles, 24-bit tiles and
// their colour kind, one download per distinct pattern and page, the ids and their
// end, and the refusals.
#include <gtest/gtest.h>

#include "image.h"
#include "rastertest.h"

using namespace immd;

namespace {

class Patterns : public rastertest::RasterTest {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    OpenIdentity(400, 300, 64);
  }
  // The pattern downloads sent with the page, after a fill that uses the last one.
  std::vector<dlread::Record> Downloads() {
    IMMDRectPath(0, 0, 50, 50, h_);
    EXPECT_EQ(IMMDFill(0, h_), IMMD_OK);
    EXPECT_EQ(Close(), IMMD_OK);
    dlread::Reader r(limits());
    EXPECT_TRUE(Parse(&r)) << "a pattern used before its download";
    std::vector<dlread::Record> out;
    for (const auto& s : r.sections())
      for (const auto& rec : s.records)
        if (rec.op == 0xA2 && rec.f[2] != 0) out.push_back(rec);
    return out;
  }
  static int Bit(const std::vector<uint8_t>& rows, size_t rowBytes, long x, long y) {
    return rows[size_t(y) * rowBytes + size_t(x) / 8] >> (7 - x % 8) & 1;
  }
};

TEST_F(Patterns, OneBitTilesAreWidenedToWordsAndAnchored) {
  // 600 dpi: the anchor a = 100 shifts an 8 x 8 tile by (-100) mod 32 = 28 columns of
  // its 32-pixel pattern and (-100) mod 8 = 4 rows.
  std::vector<BYTE> tile = {0x81, 0x42, 0x24, 0x18, 0xF0, 0x0F, 0xAA, 0x55};
  IMMDImage t{tile.data(), 8, 8, 1, 1};
  ASSERT_EQ(IMMDSetScreen(&t, 1, h_), IMMD_OK);
  EXPECT_EQ(state()->patternWidth, 32);
  auto d = Downloads();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].f, (std::vector<uint32_t>{32, 8, 1}));
  for (long y = 0; y < 8; ++y)
    for (long x = 0; x < 32; ++x)
      ASSERT_EQ(Bit(d[0].payload, 4, x, y), tile[(y - 4 + 8) % 8] >> (7 - (x - 28 + 32) % 8) & 1) << x << "," << y;
}

TEST_F(Patterns, WidenedWidthsAndTheSerialLimit) {
  struct Case {
    LONG w;
    LONG pattern;
  } cases[] = {{12, 96}, {5, 160}, {64, 64}, {1, 32}};
  for (const Case& c : cases) {
    std::vector<BYTE> tile(16, 0xA5);
    IMMDImage t{tile.data(), c.w, 2, 8, 1};
    ASSERT_EQ(IMMDSetScreen(&t, 1, h_), IMMD_OK) << c.w;
    EXPECT_EQ(state()->patternWidth, c.pattern) << c.w;
  }
  // A widened width past 8 bits cannot go in the serial download; a raw page takes it.
  std::vector<BYTE> tile(4, 0x80);
  IMMDImage t{tile.data(), 9, 2, 2, 1};
  EXPECT_EQ(IMMDSetScreen(&t, 1, h_), IMMD_ERR_PARAM);
  ASSERT_EQ(Close(), IMMD_OK);
  ASSERT_EQ(IMMDNewPage(3, h_), IMMD_OK);
  LONG id[6] = {1, 0, 0, 1, 0, 0};
  ASSERT_EQ(IMMDSetMatrix(id, h_), IMMD_OK);
  EXPECT_EQ(IMMDSetScreen(&t, 1, h_), IMMD_OK);
  EXPECT_EQ(state()->patternWidth, 288);
}

TEST_F(Patterns, OneDownloadPerDistinctPatternAndPage) {
  std::vector<BYTE> a(8, 0x33), b(8, 0x3C);
  IMMDImage ta{a.data(), 8, 8, 1, 1}, tb{b.data(), 8, 8, 1, 1};
  ASSERT_EQ(IMMDSetScreen(&ta, 1, h_), IMMD_OK);
  ASSERT_EQ(IMMDSetScreen(&tb, 0, h_), IMMD_OK);
  ASSERT_EQ(IMMDSetScreen(&ta, 1, h_), IMMD_OK);
  auto d = Downloads();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].f[2], 1u);
  EXPECT_EQ(d[1].f[2], 2u);
  // The next page registers and downloads it again, from id 1.
  ASSERT_EQ(IMMDNewPage(0, h_), IMMD_OK);
  LONG id[6] = {1, 0, 0, 1, 0, 0};
  ASSERT_EQ(IMMDSetMatrix(id, h_), IMMD_OK);
  cap_.calls.clear();
  ASSERT_EQ(IMMDSetScreen(&tb, 1, h_), IMMD_OK);
  d = Downloads();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].f[2], 1u);
}

TEST_F(Patterns, ColourTilesAndTheirKind) {
  struct Case {
    DWORD pixel;
    LONG kind;
  } cases[] = {{0x00FFFFFF, 1}, {0xAA000000, 0}, {0x00123456, 2}};
  WORD first = 0;
  for (const Case& c : cases) {
    std::vector<DWORD> px(6, c.pixel);
    IMMDImage t{reinterpret_cast<BYTE*>(px.data()), 3, 2, 12, 24};
    ASSERT_EQ(IMMDSetScreen(&t, 0, h_), IMMD_OK);
    EXPECT_EQ(state()->patternColourKind, c.kind);
    EXPECT_EQ(state()->patternTransparency, 1) << "opaque whatever the mode";
    if (!first) first = h_->pagePatterns->link->id;
  }
  EXPECT_EQ(first, 0xC001) << "the first 24-bit pattern after the empty one";
}

TEST_F(Patterns, IdsRunOutInsteadOfTurningIntoColourIds) {
  std::vector<BYTE> a(8, 0x33), b(8, 0x3C);
  IMMDImage ta{a.data(), 8, 8, 1, 1}, tb{b.data(), 8, 8, 1, 1};
  ASSERT_EQ(IMMDSetScreen(&ta, 1, h_), IMMD_OK);
  h_->pagePatterns->link->id = 0x3FFF;
  const BYTE* kept = state()->patternData;
  EXPECT_EQ(IMMDSetScreen(&tb, 1, h_), IMMD_ERR_MEMORY);
  EXPECT_EQ(state()->patternData, kept);
  std::vector<DWORD> px(4, 0x123456);
  IMMDImage tc{reinterpret_cast<BYTE*>(px.data()), 2, 2, 8, 24};
  h_->pagePatterns->link->id = 0xFFFF;
  EXPECT_EQ(IMMDSetScreen(&tc, 1, h_), IMMD_ERR_MEMORY);
}

TEST_F(Patterns, TurnedTilesAndRefusals) {
  // Under (0, 1, -1, 0) a 3 x 2 colour tile becomes 2 x 3.
  LONG m[6] = {0, 1, -1, 0, 0, 0};
  ASSERT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
  std::vector<DWORD> px = {1, 2, 3, 4, 5, 6};
  IMMDImage t{reinterpret_cast<BYTE*>(px.data()), 3, 2, 12, 24};
  ASSERT_EQ(IMMDSetScreen(&t, 1, h_), IMMD_OK);
  EXPECT_EQ(state()->patternWidth, 2);
  EXPECT_EQ(state()->patternHeight, 3);
  // A 1-bit tile needs a quarter turn (times the scale factor).
  LONG s[6] = {2, 0, 0, 2, 0, 0};
  ASSERT_EQ(IMMDSetMatrix(s, h_), IMMD_OK);
  std::vector<BYTE> bits(256 * 2, 0x0F);
  IMMDImage one{bits.data(), 8, 8, 1, 1};
  EXPECT_EQ(IMMDSetScreen(&one, 1, h_), IMMD_ERR_MEMORY);
  struct Case {
    LONG w, h, rowBytes;
    BYTE bits;
  } bad[] = {{8, 256, 1, 1}, {8, 0, 1, 1}, {8, 8, 0, 1}, {9, 8, 1, 1}, {8, 8, 1, 8}, {2, 2, 4, 24}};
  for (const Case& c : bad) {
    IMMDImage b{bits.data(), c.w, c.h, c.rowBytes, c.bits};
    EXPECT_EQ(IMMDSetScreen(&b, 1, h_), IMMD_ERR_PARAM) << c.w << "x" << c.h;
  }
}

}  // namespace

// Engine text drawing: glyph bits placed at their positions plus origins, default
// placement by the character increment, strings given in batches with the bits
// asked of the font, the opaque and extra rectangles, the mix, the clip, and a
// glyph the font does not have.
#include <cstring>

#include "engdraw_test_util.h"

namespace {

using engtest::Bitmap;

// A glyph's GLYPHBITS in word-aligned storage.
struct GlyphImage {
  std::vector<ULONG> words;
  GLYPHBITS* gb() { return reinterpret_cast<GLYPHBITS*>(words.data()); }
  GlyphImage(LONG ox, LONG oy, LONG cx, LONG cy, std::initializer_list<BYTE> rows) {
    words.assign((offsetof(GLYPHBITS, aj) + rows.size() + 3) / 4 + 1, 0);
    gb()->ptlOrigin = {ox, oy};
    gb()->sizlBitmap = {cx, cy};
    std::memcpy(gb()->aj, rows.begin(), rows.size());
  }
};

class EngText : public ::testing::Test {
 protected:
  void SetUp() override {
    GLYPHDATA gd[2] = {};
    gd[0].hg = 1;
    gd[0].gdf.pgb = a_.gb();
    gd[1].hg = 2;
    gd[1].gdf.pgb = b_.gb();
    KL_FONT_SPEC spec = {};
    spec.cGlyphs = 2;
    spec.pgd = gd;
    font_ = KLEngCreateFont(&spec);
    ASSERT_NE(font_, nullptr);
    brush_ = engtest::SolidBrush(1);
  }
  void TearDown() override {
    KLTestSetEnumBatch(0, 0);
    KLEngDeleteBrush(brush_);
    KLEngDeleteFont(font_);
  }
  STROBJ* String(std::vector<GLYPHPOS> pos, FLONG fl, ULONG inc, bool allAtOnce, bool withFont) {
    KL_STRING_SPEC s = {};
    s.cGlyphs = static_cast<ULONG>(pos.size());
    s.pgp = pos.data();
    s.flAccel = fl;
    s.ulCharInc = inc;
    s.pfo = withFont ? font_ : nullptr;
    s.bAllAtOnce = allAtOnce;
    return KLEngCreateString(&s);
  }
  // Glyph 1: a 3 x 2 "L" one pixel above-left of its point; glyph 2: a bar of 8 on it.
  GlyphImage a_{-1, -1, 3, 2, {0x80, 0xE0}};
  GlyphImage b_{0, 0, 8, 1, {0xFF}};
  FONTOBJ* font_ = nullptr;
  BRUSHOBJ* brush_ = nullptr;
};

// Pixels of glyph 1 placed with its point at (x, y).
void ExpectL(const Bitmap& b, LONG x, LONG y) {
  EXPECT_EQ(b.Get(x - 1, y - 1), 1u);
  EXPECT_EQ(b.Get(x, y - 1), 0u);
  EXPECT_EQ(b.Get(x - 1, y), 1u);
  EXPECT_EQ(b.Get(x + 1, y), 1u);
}

TEST_F(EngText, GlyphsLandAtTheirPositionsPlusOrigins) {
  STROBJ* s = String({{1, nullptr, {3, 4}}, {2, nullptr, {10, 6}}, {1, nullptr, {20, 2}}}, 0, 0, true, true);
  Bitmap b(30, 10, BMF_1BPP);
  ASSERT_TRUE(EngTextOut(b.so(), s, font_, nullptr, nullptr, nullptr, brush_, nullptr, nullptr, 0x0D0D));
  EXPECT_EQ(b.Count(1), 4 + 8 + 4);
  ExpectL(b, 3, 4);
  ExpectL(b, 20, 2);
  for (LONG x = 10; x < 18; ++x) EXPECT_EQ(b.Get(x, 6), 1u);
  KLEngDeleteString(s);
}

TEST_F(EngText, DefaultPlacementAdvancesFromTheFirstPositionAcrossBatches) {
  // Only the first position is meant; the others are garbage the engine ignores.
  STROBJ* s = String({{1, nullptr, {2, 3}}, {1, nullptr, {-99, 77}}, {1, nullptr, {500, 1}}},
                     SO_FLAG_DEFAULT_PLACEMENT | SO_HORIZONTAL, 5, false, false);
  KLTestSetEnumBatch(2, KL_ENUM_EMPTY_BEFORE);
  Bitmap b(20, 6, BMF_1BPP);
  ASSERT_TRUE(EngTextOut(b.so(), s, font_, nullptr, nullptr, nullptr, brush_, nullptr, nullptr, 0x0D0D));
  EXPECT_EQ(b.Count(1), 12);
  ExpectL(b, 2, 3);
  ExpectL(b, 7, 3);
  ExpectL(b, 12, 3);
  KLEngDeleteString(s);
  STROBJ* v = String({{2, nullptr, {1, 1}}, {2, nullptr, {0, 0}}}, SO_FLAG_DEFAULT_PLACEMENT | SO_VERTICAL, 3, true,
                     true);
  Bitmap c(12, 8, BMF_1BPP);
  ASSERT_TRUE(EngTextOut(c.so(), v, font_, nullptr, nullptr, nullptr, brush_, nullptr, nullptr, 0x0D0D));
  EXPECT_EQ(c.Get(1, 1), 1u);
  EXPECT_EQ(c.Get(1, 4), 1u);
  EXPECT_EQ(c.Count(1), 16);
  KLEngDeleteString(v);
}

TEST_F(EngText, OpaqueAndExtraRectanglesMixAndClip) {
  STROBJ* s = String({{2, nullptr, {2, 2}}}, 0, 0, true, true);
  Bitmap b(16, 8, BMF_8BPP);
  BRUSHOBJ* opaque = engtest::SolidBrush(9);
  BRUSHOBJ* fore = engtest::SolidBrush(0x0F);
  RECTL op = {0, 0, 12, 4};
  RECTL extra[2] = {{2, 6, 10, 7}, {0, 0, 0, 0}};
  // R2_XORPEN: the bar over the opaque colour gives 9 ^ 15.
  ASSERT_TRUE(EngTextOut(b.so(), s, font_, nullptr, extra, &op, fore, opaque, nullptr, 0x0707));
  EXPECT_EQ(b.Count(9), 48 - 8);
  EXPECT_EQ(b.Count(9 ^ 0x0F), 8);
  EXPECT_EQ(b.Count(0x0F), 8);  // the extra rectangle on the page's 0
  RECTL keep = {0, 0, 5, 8};
  CLIPOBJ* clip = KLEngCreateClip(DC_RECT, &keep, 1, 0);
  Bitmap c(16, 8, BMF_8BPP);
  ASSERT_TRUE(EngTextOut(c.so(), s, font_, clip, nullptr, nullptr, fore, nullptr, nullptr, 0x0D0D));
  EXPECT_EQ(c.Count(0x0F), 3);
  KLEngDeleteClip(clip);
  KLEngDeleteBrush(opaque);
  KLEngDeleteBrush(fore);
  KLEngDeleteString(s);
}

TEST_F(EngText, GlyphTheFontLacksFailsAndDrawsNoGlyph) {
  STROBJ* s = String({{2, nullptr, {2, 2}}, {7, nullptr, {4, 4}}}, 0, 0, true, false);
  Bitmap b(16, 8, BMF_1BPP);
  SetLastError(0);
  EXPECT_FALSE(EngTextOut(b.so(), s, font_, nullptr, nullptr, nullptr, brush_, nullptr, nullptr, 0x0D0D));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(b.Count(1), 0);
  KLEngDeleteString(s);
}

}  // namespace

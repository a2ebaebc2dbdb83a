// Tests of the journal recorder's blits, brushes and colour detection on a PDEV whose
// channel records every byte: which bodies each raster operation brings, grey copies
// on a monochrome device, mirrored and plain stretches, copies from and to the page,
// hatch, dither and pattern realisations, and the page flags of colour detection.
#include <cstring>

#include "jnlrec_testutil.h"

namespace jnltest {
namespace {

#define REQUIRE_ENGINE_DRAWING() \
  if (!EngineDraws()) GTEST_SKIP() << "the engine's drawing services are not built yet"

const ULONG kGrey4[4] = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};

class BltTest : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    greyXlate_ = TableXlate(kGrey4, 4, PAL_INDEXED, PAL_BGR, true);
  }
  void TearDown() override {
    KLEngDeleteXlate(greyXlate_);
    for (BRUSHOBJ* b : brushes_) KLEngDeleteBrush(b);
    RecorderTest::TearDown();
  }
  BRUSHOBJ* Solid(ULONG color) {
    brushes_.push_back(KLEngCreateBrush(&dev_, color, 0, nullptr, nullptr, nullptr));
    return brushes_.back();
  }
  BRUSHOBJ* Brush(ULONG hatch, SURFOBJ* pattern, XLATEOBJ* pxlo) {
    brushes_.push_back(KLEngCreateBrush(&dev_, 0xFFFFFFFF, hatch, pattern, nullptr, pxlo));
    return brushes_.back();
  }
  // The BitBlt records of the page.
  std::vector<klj::Record> Blits() {
    std::vector<klj::Record> out;
    for (const auto& r : Records())
      if (r.kind == 0x0501) out.push_back(r);
    return out;
  }
  XLATEOBJ* greyXlate_ = nullptr;
  std::vector<BRUSHOBJ*> brushes_;
};

// ---------------------------------------------------------------------------
// Raster operations on a monochrome device

struct RopCase {
  ROP4 rop4;
  bool source, mask, brush;
};

class MonoRopTest : public BltTest, public ::testing::WithParamInterface<RopCase> {};

TEST_P(MonoRopTest, BodiesFollowTheRop) {
  const RopCase& c = GetParam();
  MakeDevice(false);
  SURFOBJ* src = Bitmap(4, 2, BMF_8BPP);
  SURFOBJ* mask = Bitmap(4, 2, BMF_1BPP);
  Fill(src, {0, 1, 2, 3, 3, 2, 1, 0});
  Fill(mask, {0xA0, 0, 0, 0, 0x50, 0, 0, 0});
  RECTL trg = {100, 200, 104, 202};
  POINTL at = {0, 0}, morg = {1, 1}, borg = {0, 0};
  ASSERT_TRUE(JnlStartPage(&dev_));
  ASSERT_TRUE(JnlBitBlt(&dev_, src, mask, nullptr, greyXlate_, &trg, &at, &morg, Solid(0x808080), &borg, c.rop4));
  // The record leaves the channel with its flush.
  EXPECT_TRUE(ch_.pending.empty());
  ASSERT_TRUE(JnlSendPage(&dev_));
  std::vector<klj::Record> b = Blits();
  ASSERT_EQ(b.size(), 1u);
  const BYTE* p = b[0].bytes;
  // 8-bit 4 x 2 source: 32 + 4 grey entries + 2 rows of 4; 1-bit mask: 32 + 2 rows of 4.
  EXPECT_EQ(I32(p + 18), c.source ? 56 : 0);
  EXPECT_EQ(I32(p + 22), c.mask ? 40 : 0);
  EXPECT_EQ(I32(p + 26), c.brush ? 20 : 0);
  EXPECT_EQ(U16(p + 54), c.rop4 & 0xFFFF);
  EXPECT_EQ(I32(p + 38), c.source ? 4 : 0);  // source width: the target's
  EXPECT_EQ(I32(p + 46), c.mask ? 1 : 0);
  EXPECT_EQ(b[0].size, 56u + (c.source ? 56 : 0) + (c.mask ? 40 : 0) + (c.brush ? 20 : 0));
  if (c.source) {
    const BYTE* s = p + 56;
    EXPECT_EQ(U16(s + 20), 8u);
    EXPECT_EQ(I32(s + 24), 16);
    EXPECT_EQ(U32(s + 32 + 4), 0x555555u);  // grey table
    EXPECT_EQ(std::memcmp(s + 48, "\0\1\2\3\3\2\1\0", 8), 0);
  }
  if (c.brush) {
    const BYTE* br = p + 56 + (c.source ? 56 : 0) + (c.mask ? 40 : 0);
    EXPECT_EQ(U16(br + 4), 0u);
    EXPECT_EQ(U32(br + 8), 0x808080u);
  }
}

INSTANTIATE_TEST_SUITE_P(Rops, MonoRopTest,
                         ::testing::Values(RopCase{0xAAAA, false, false, false}, RopCase{0x0000, false, false, false},
                                           RopCase{0xCCCC, true, false, false}, RopCase{0x8888, true, false, false},
                                           RopCase{0xF0F0, false, false, true}, RopCase{0x5A5A, false, false, true},
                                           RopCase{0xB8B8, true, false, true}, RopCase{0xCCAA, true, true, false},
                                           RopCase{0xAACC, true, true, false}, RopCase{0xAAF0, false, true, true}));

TEST_F(BltTest, MonochromeDeviceSendsDirectColourAsAGreyCopy) {
  MakeDevice(false);
  // 24-bit, 5 x 2, bytes blue, green, red; a 15-byte row in a 16-byte step.
  SURFOBJ* src = Bitmap(5, 2, BMF_24BPP);
  std::vector<BYTE> rows(32, 0);
  const BYTE px[5][3] = {{0, 0, 255}, {255, 0, 0}, {0, 255, 0}, {10, 20, 30}, {255, 255, 255}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) std::memcpy(&rows[y * 16 + x * 3], px[(x + y) % 5], 3);
  Fill(src, rows);
  RECTL trg = {0, 0, 5, 2};
  POINTL at = {0, 0};
  ASSERT_TRUE(JnlStartPage(&dev_));
  ASSERT_TRUE(JnlBitBlt(&dev_, src, nullptr, nullptr, nullptr, &trg, &at, nullptr, nullptr, nullptr, 0xCCCC));
  ASSERT_TRUE(JnlSendPage(&dev_));
  std::vector<klj::Record> b = Blits();
  ASSERT_EQ(b.size(), 1u);
  const BYTE* s = b[0].bytes + 56;
  EXPECT_EQ(I32(b[0].bytes + 18), 32 + 1024 + 16);
  EXPECT_EQ(I32(s + 4), 5);
  EXPECT_EQ(I32(s + 12), 8);     // row bytes of the copy: the width rounded up to 4
  EXPECT_EQ(U16(s + 20), 8u);
  EXPECT_EQ(I32(s + 24), 1024);
  EXPECT_EQ(I32(s + 28), 16);
  for (ULONG i = 0; i < 256; ++i) ASSERT_EQ(U32(s + 32 + 4 * i), i * 0x010101u) << i;
  // Without a translation the pixels are blue, green, red: red weighs 38, green 76, blue 14.
  const BYTE* g = s + 32 + 1024;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) {
      const BYTE* q = px[(x + y) % 5];
      EXPECT_EQ(g[y * 8 + x], (38 * q[2] + 76 * q[1] + 14 * q[0]) >> 7) << x << "," << y;
    }
}

TEST_F(BltTest, MonochromeSourceThroughPatternIsSentAsAnOredBitmap) {
  REQUIRE_ENGINE_DRAWING();
  MakeDevice(false);
  SURFOBJ* src = Bitmap(4, 2, BMF_8BPP);
  Fill(src, {3, 3, 3, 3, 0, 0, 0, 0});
  RECTL trg = {10, 10, 14, 12};
  POINTL at = {0, 0}, borg = {0, 0};
  ASSERT_TRUE(JnlStartPage(&dev_));
  ASSERT_TRUE(JnlBitBlt(&dev_, src, nullptr, nullptr, greyXlate_, &trg, &at, nullptr, Solid(0xFFFFFF), &borg, 0xEAEA));
  ASSERT_TRUE(JnlSendPage(&dev_));
  std::vector<klj::Record> b = Blits();
  ASSERT_EQ(b.size(), 1u);
  // A 24-bit bitmap of the source's size (as its grey copy), ORed on, no brush.
  EXPECT_EQ(DumpRecord(b[0]), "BitBlt dest=10,10,4,2 src=1064 mask=0 brush=0 srect=0,0,4,2 morg=0,0 rop=EEEE");
  const BYTE* g = b[0].bytes + 56 + 32 + 1024;
  EXPECT_EQ(std::memcmp(g, "\xFF\xFF\xFF\xFF\0\0\0\0", 8), 0);
}

TEST_F(BltTest, SourceThroughPatternKeepsThePatternAlignedWithThePage) {
  REQUIRE_ENGINE_DRAWING();
  MakeDevice(false);
  // An 8 x 8 pattern whose column x is the grey 30 x, drawn through a white source
  // onto the page at x = 3: page pixel X shows pattern column X mod 8.
  SURFOBJ* pat = Bitmap(8, 8, BMF_24BPP);
  std::vector<BYTE> rows(static_cast<size_t>(pat->lDelta) * 8, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) std::memset(&rows[y * pat->lDelta + 3 * x], 30 * x, 3);
  Fill(pat, rows);
  BRUSHOBJ* pbo = Brush(HS_DDI_MAX, pat, nullptr);
  SURFOBJ* src = Bitmap(8, 1, BMF_8BPP);
  Fill(src, std::vector<BYTE>(8, 3));
  RECTL trg = {3, 0, 11, 1};
  POINTL at = {0, 0}, org = {0, 0};
  ASSERT_TRUE(JnlStartPage(&dev_));
  ASSERT_TRUE(JnlBitBlt(&dev_, src, nullptr, nullptr, greyXlate_, &trg, &at, nullptr, pbo, &org, 0xEAEA));
  ASSERT_TRUE(JnlSendPage(&dev_));
  std::vector<klj::Record> b = Blits();
  ASSERT_EQ(b.size(), 1u);
  ASSERT_EQ(U16(b[0].bytes + 54), 0xEEEEu);
  const BYTE* g = b[0].bytes + 56 + 32 + 1024;
  for (int x = 0; x < 8; ++x) EXPECT_EQ(g[x], 30 * ((3 + x) % 8)) << x;
}

// ---------------------------------------------------------------------------
// Copies and stretches

TEST_F(BltTest, CopyFromThePageIsWhiteAndUnrecorded) {
  SURFOBJ* dst = Bitmap(4, 4, BMF_24BPP);
  std::memset(dst->pvBits, 0x12, dst->cjBits);
  RECTL r = {1, 1, 3, 3};
  POINTL at = {0, 0};
  ASSERT_TRUE(JnlStartPage(&dev_));
  ASSERT_TRUE(JnlCopyBits(dst, &dev_, nullptr, nullptr, &r, &at));
  ASSERT_TRUE(JnlSendPage(&dev_));
  EXPECT_EQ(Dump(), (std::vector<std::string>{"StartPage", "EndPage flags=0"}));
  const BYTE* row1 = static_cast<const BYTE*>(dst->pvScan0) + dst->lDelta;
  EXPECT_EQ(row1[0], 0x12);
  EXPECT_EQ(row1[3], 0xFF);
  EXPECT_EQ(row1[8], 0xFF);
  EXPECT_EQ(row1[9], 0x12);
}

TEST_F(BltTest, CopyAndPlainStretchKeepTheirRectangles) {
  SURFOBJ* src = Bitmap(16, 8, BMF_1BPP);
  XLATEOBJ* trivial = TrivialXlate(PAL_BGR);
  RECTL dst = {50, 60, 58, 64}, stretchDst = {0, 0, 100, 50}, stretchSrc = {2, 1, 12, 6};
  POINTL at = {3, 2};
  ASSERT_TRUE(JnlStartPage(&dev_));
  ASSERT_TRUE(JnlCopyBits(&dev_, src, nullptr, trivial, &dst, &at));
  ASSERT_TRUE(JnlStretchBlt(&dev_, src, nullptr, nullptr, trivial, nullptr, nullptr, &stretchDst, &stretchSrc,
                            nullptr, HALFTONE));
  ASSERT_TRUE(JnlSendPage(&dev_));
  // 1-bit 16 x 8 with a trivial translation: black and white, rows of 4 bytes.
  EXPECT_EQ(PageDump(), (std::vector<std::string>{
                            "BitBlt dest=50,60,8,4 src=72 mask=0 brush=0 srect=3,2,8,4 morg=0,0 rop=CCCC",
                            "BitBlt dest=0,0,100,50 src=72 mask=0 brush=0 srect=2,1,10,5 morg=0,0 rop=CCCC"}));
  // Each BitBlt record ends a flushed buffer.
  EXPECT_TRUE(ch_.pending.empty() || ch_.pending.size() == 4);
  KLEngDeleteXlate(trivial);
}

TEST_F(BltTest, MirroredStretchIsTurnedIntoAnUprightBitmap) {
  REQUIRE_ENGINE_DRAWING();
  // 1-bit, 100 x 2: its turned copy has rows of (100 + 31) / 32 * 4 = 16 bytes.
  SURFOBJ* src = Bitmap(100, 2, BMF_1BPP);
  std::vector<BYTE> rows(32, 0);
  rows[0] = 0x80;        // row 0: the leftmost pixel
  rows[16 + 12] = 0x10;  // row 1: pixel 99
  Fill(src, rows);
  XLATEOBJ* trivial = TrivialXlate();
  RECTL dst = {300, 40, 200, 38};  // mirrored in x and y
  RECTL srect = {0, 0, 100, 2};
  ASSERT_TRUE(JnlStartPage(&dev_));
  ASSERT_TRUE(
      JnlStretchBlt(&dev_, src, nullptr, nullptr, trivial, nullptr, nullptr, &dst, &srect, nullptr, COLORONCOLOR));
  ASSERT_TRUE(JnlSendPage(&dev_));
  std::vector<klj::Record> b = Blits();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(DumpRecord(b[0]), "BitBlt dest=200,38,100,2 src=72 mask=0 brush=0 srect=0,0,100,2 morg=0,0 rop=CCCC");
  const BYTE* bm = b[0].bytes + 56;
  EXPECT_EQ(I32(bm + 12), 16);
  const BYTE* img = bm + 32 + 8;
  // Turned both ways: pixel 99 of row 1 is now pixel 0 of row 0, and so on.
  EXPECT_EQ(img[0] & 0x80, 0x80);
  EXPECT_EQ(img[16 + 12] & 0x10, 0x10);
  KLEngDeleteXlate(trivial);
}

// ---------------------------------------------------------------------------
// Brush realisations

struct HatchCase {
  const char* name;
  bool color;
  USHORT srcType;
  ULONG entry0, entry1;
  ULONG want0, want1;  // the BrushObj's +8 (the lines, value 0) and +12 (the gaps, value 1)
};

class HatchTest : public BltTest, public ::testing::WithParamInterface<HatchCase> {};

TEST_P(HatchTest, HatchColoursComeFromTheTranslation) {
  const HatchCase& c = GetParam();
  MakeDevice(c.color);
  const ULONG table[2] = {c.entry0, c.entry1};
  XLATEOBJ* pxlo = TableXlate(table, 2, c.srcType, PAL_BGR);
  BRUSHOBJ* pbo = Brush(HS_CROSS, nullptr, pxlo);
  ASSERT_TRUE(JnlRealizeBrush(pbo, &dev_, nullptr, nullptr, pxlo, HS_CROSS));
  const BYTE* rb = static_cast<const BYTE*>(pbo->pvRbrush);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(U16(rb + 4), 2u);
  EXPECT_EQ(U16(rb + 6), static_cast<ULONG>(HS_CROSS));
  EXPECT_EQ(U32(rb + 8), c.want0);
  EXPECT_EQ(U32(rb + 12), c.want1);
  EXPECT_EQ(I32(rb + 16), 0);
  // A fill with the brush carries that realisation.
  RECTL trg = {0, 0, 8, 8};
  POINTL org = {0, 0};
  ASSERT_TRUE(JnlStartPage(&dev_));
  ASSERT_TRUE(JnlBitBlt(&dev_, nullptr, nullptr, nullptr, nullptr, &trg, nullptr, nullptr, pbo, &org, 0xF0F0));
  ASSERT_TRUE(JnlSendPage(&dev_));
  std::vector<klj::Record> b = Blits();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(I32(b[0].bytes + 26), 20);
  EXPECT_EQ(std::memcmp(b[0].bytes + 56, rb, 20), 0);
  KLEngDeleteXlate(pxlo);
}

INSTANTIATE_TEST_SUITE_P(
    Hatches, HatchTest,
    ::testing::Values(HatchCase{"DeviceOrderExchanged", true, PAL_INDEXED, 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF},
                      HatchCase{"RgbAsTheyAre", true, PAL_RGB, 0x0000FF, 0xFF0000, 0x0000FF, 0xFF0000},
                      // Monochrome: engine blue 0x0000FF -> B = 255 -> grey 27; red -> R = 255 -> 75.
                      HatchCase{"MonochromeGreys", false, PAL_INDEXED, 0x0000FF, 0xFF0000, 0x1B1B1B, 0x4B4B4B}),
    [](const ::testing::TestParamInfo<HatchCase>& i) { return std::string(i.param.name); });

TEST_F(BltTest, AHatchOfAShortTranslationReadsNothingPastIt) {
  // One entry where a hatch needs two: the missing one is no colour of the caller's.
  const ULONG one[1] = {0x00FF00};
  XLATEOBJ* pxlo = TableXlate(one, 1);
  BRUSHOBJ* pbo = Brush(HS_BDIAGONAL, nullptr, pxlo);
  ASSERT_TRUE(JnlRealizeBrush(pbo, &dev_, nullptr, nullptr, pxlo, HS_BDIAGONAL));
  const BYTE* rb = static_cast<const BYTE*>(pbo->pvRbrush);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(U32(rb + 8), 0x00FF00u);
  EXPECT_EQ(U32(rb + 12), 0u);
  KLEngDeleteXlate(pxlo);
}

TEST_F(BltTest, ARealisationWithoutMemoryFails) {
  SURFOBJ* pat = Bitmap(8, 8, BMF_24BPP);
  BRUSHOBJ* pbo = Brush(HS_DDI_MAX, pat, nullptr);
  KLTestFailAllocation(1);
  EXPECT_FALSE(JnlRealizeBrush(pbo, &dev_, pat, nullptr, nullptr, HS_DDI_MAX));
  KLTestFailAllocation(0);
  EXPECT_EQ(pbo->pvRbrush, nullptr);
}

TEST_F(BltTest, AMaskOfMoreThanOneBitIsNotSent) {
  // A reader takes only 1-bit masks; any other would make the journal unreadable.
  SURFOBJ* src = Bitmap(4, 2, BMF_8BPP);
  SURFOBJ* mask = Bitmap(4, 2, BMF_4BPP);
  RECTL trg = {0, 0, 4, 2};
  POINTL at = {0, 0};
  ASSERT_TRUE(JnlStartPage(&dev_));
  ASSERT_TRUE(JnlBitBlt(&dev_, src, mask, nullptr, greyXlate_, &trg, &at, &at, nullptr, nullptr, 0xCCAA));
  ASSERT_TRUE(JnlSendPage(&dev_));
  std::vector<klj::Record> b = Blits();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(I32(b[0].bytes + 18), 56);
  EXPECT_EQ(I32(b[0].bytes + 22), 0);
}

TEST_F(BltTest, DitherColourIsASolidRealisation) {
  BRUSHOBJ* pbo = brushes_.emplace_back(KLEngCreateBrush(&dev_, 0x0000FF, RB_DITHERCOLOR | 0x0000FF, nullptr,
                                                         nullptr, nullptr));
  ASSERT_TRUE(JnlRealizeBrush(pbo, &dev_, nullptr, nullptr, nullptr, RB_DITHERCOLOR | 0x0000FF));
  const BYTE* rb = static_cast<const BYTE*>(pbo->pvRbrush);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(U16(rb + 4), 0u);
  EXPECT_EQ(U32(rb + 8), 0xFF0000u);
  EXPECT_EQ(I32(rb + 16), 0);
}

struct PatternCase {
  const char* name;
  LONG cx, cy;
  bool needsEngine;  // re-drawn into a tile by the engine
  LONG wantCx, wantCy;
};

class ColourPatternTest : public BltTest, public ::testing::WithParamInterface<PatternCase> {};

// A colour device realises square 8, 16 and 32-pixel patterns as they are, tiles a
// pattern whose sides divide the tile, and keeps any other pattern whole: a 12 x 5
// pattern in a 16 x 16 tile would repeat every 16 pixels instead of every 12 and 5,
// and a 40 x 40 one would be cut to 32.
TEST_P(ColourPatternTest, PatternKeepsItsPeriod) {
  const PatternCase& c = GetParam();
  if (c.needsEngine) REQUIRE_ENGINE_DRAWING();
  SURFOBJ* pat = Bitmap(c.cx, c.cy, BMF_24BPP);
  std::vector<BYTE> rows(static_cast<size_t>(pat->lDelta) * c.cy);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<BYTE>(i * 7);
  Fill(pat, rows);
  BRUSHOBJ* pbo = Brush(HS_DDI_MAX, pat, nullptr);
  ASSERT_TRUE(JnlRealizeBrush(pbo, &dev_, pat, nullptr, nullptr, HS_DDI_MAX));
  const BYTE* rb = static_cast<const BYTE*>(pbo->pvRbrush);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(U16(rb + 4), 3u);
  const BYTE* bm = rb + 20;
  EXPECT_EQ(I32(bm + 4), c.wantCx);
  EXPECT_EQ(I32(bm + 8), c.wantCy);
  EXPECT_EQ(U16(bm + 20), 24u);
  const LONG row = (c.wantCx * 3 + 3) & ~3;
  EXPECT_EQ(I32(rb + 16), 32 + row * c.wantCy);
  const BYTE* img = bm + 32;
  // Every pixel of the realisation is the pattern's pixel at its position modulo the
  // pattern's size.
  for (LONG y = 0; y < c.wantCy; ++y)
    for (LONG x = 0; x < c.wantCx; ++x)
      ASSERT_EQ(std::memcmp(img + y * row + 3 * x, &rows[(y % c.cy) * pat->lDelta + 3 * (x % c.cx)], 3), 0)
          << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Patterns, ColourPatternTest,
                         ::testing::Values(PatternCase{"Square8", 8, 8, false, 8, 8},
                                           PatternCase{"Square32", 32, 32, false, 32, 32},
                                           PatternCase{"TwelveByFiveWhole", 12, 5, false, 12, 5},
                                           PatternCase{"FortyWhole", 40, 40, false, 40, 40},
                                           PatternCase{"FourTiledInto8", 4, 4, true, 8, 8},
                                           PatternCase{"EightBySixteenTiled", 8, 16, true, 16, 16}),
                         [](const ::testing::TestParamInfo<PatternCase>& i) { return std::string(i.param.name); });

TEST_F(BltTest, MonochromeOneBitPatternGetsAGreyTable) {
  MakeDevice(false);
  SURFOBJ* pat = Bitmap(8, 8, BMF_1BPP);
  Fill(pat, std::vector<BYTE>(32, 0xAA));
  const ULONG table[2] = {0x0000FF, 0xFFFFFF};
  XLATEOBJ* pxlo = TableXlate(table, 2);
  BRUSHOBJ* pbo = Brush(HS_DDI_MAX, pat, pxlo);
  ASSERT_TRUE(JnlRealizeBrush(pbo, &dev_, pat, nullptr, pxlo, HS_DDI_MAX));
  const BYTE* rb = static_cast<const BYTE*>(pbo->pvRbrush);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(I32(rb + 16), 32 + 8 + 32);
  // Entry 0x0000FF of an indexed source weighs its bytes 14, 76, 38 from the low one:
  // g = 14 * 255 >> 7 = 27.
  EXPECT_EQ(U32(rb + 20 + 32), 0x1B1B1Bu);
  EXPECT_EQ(U32(rb + 20 + 36), 0xFFFFFFu);
  KLEngDeleteXlate(pxlo);
}

// ---------------------------------------------------------------------------
// Colour detection

struct DetectCase {
  const char* name;
  bool colour;
};

class DetectTest : public BltTest, public ::testing::WithParamInterface<DetectCase> {
 protected:
  void Draw(const std::string& what) {
    RECTL trg = {0, 0, 4, 2};
    POINTL at = {0, 0}, org = {0, 0};
    auto blit = [&](SURFOBJ* src, XLATEOBJ* pxlo) {
      ASSERT_TRUE(JnlBitBlt(&dev_, src, nullptr, nullptr, pxlo, &trg, &at, nullptr, nullptr, nullptr, 0xCCCC));
    };
    if (what == "GreyLine" || what == "RedLine" || what == "UnrealisedPattern") {
      BRUSHOBJ* pbo = what == "GreyLine" ? Solid(0x7F7F7F) : what == "RedLine" ? Solid(0xFF0000)
                                                                             : Brush(HS_DDI_MAX, Bitmap(8, 8, BMF_24BPP), nullptr);
      // A pattern brush the engine cannot realise fails the line (and says nothing
      // of colour).
      ASSERT_EQ(JnlLineTo(&dev_, nullptr, pbo, 0, 0, 5, 5, nullptr, 0x0D0D) != FALSE, what != "UnrealisedPattern");
    } else if (what == "GreySource24") {
      SURFOBJ* src = Bitmap(4, 2, BMF_24BPP);
      std::memset(src->pvBits, 0x80, src->cjBits);
      blit(src, nullptr);
    } else if (what == "GreyPalette") {
      blit(Bitmap(4, 2, BMF_8BPP), greyXlate_);
    } else if (what == "RedPaletteEntry" || what == "BitFields") {
      const ULONG pal[3] = {0x000000, 0x0000FF, 0xFFFFFF};
      XLATEOBJ* pxlo = TableXlate(pal, 3, what == "BitFields" ? PAL_BITFIELDS : PAL_INDEXED, 0, true);
      blit(Bitmap(4, 2, BMF_8BPP), pxlo);
      KLEngDeleteXlate(pxlo);
    } else if (what == "PaletteWithoutTranslation") {
      blit(Bitmap(4, 2, BMF_4BPP), nullptr);
    } else if (what == "RedHatch") {
      const ULONG table[2] = {0x0000FF, 0xFFFFFF};
      XLATEOBJ* pxlo = TableXlate(table, 2);
      BRUSHOBJ* pbo = Brush(HS_HORIZONTAL, nullptr, pxlo);
      // Realised before detection is looked at, so only the realisation speaks.
      const ULONG flags = priv()->dwFlags;
      ASSERT_TRUE(JnlRealizeBrush(pbo, &dev_, nullptr, nullptr, pxlo, HS_HORIZONTAL));
      priv()->dwFlags = flags;
      KLEngDeleteXlate(pxlo);
      ASSERT_TRUE(JnlBitBlt(&dev_, nullptr, nullptr, nullptr, nullptr, &trg, nullptr, nullptr, pbo, &org, 0xF0F0));
    } else {
      FAIL() << what;
    }
  }
};

TEST_P(DetectTest, PageFlagSaysMonochromeUntilColourIsSeen) {
  MakeDevice(true, JNLF_DETECT_MONO);
  ASSERT_TRUE(JnlStartPage(&dev_));
  Draw(GetParam().name);
  ASSERT_TRUE(JnlSendPage(&dev_));
  // A later page of black and grey alone keeps the verdict.
  ASSERT_TRUE(JnlStartPage(&dev_));
  Draw("GreyLine");
  ASSERT_TRUE(JnlSendPage(&dev_));
  std::vector<std::string> ends;
  for (const std::string& l : Dump())
    if (l.rfind("EndPage", 0) == 0) ends.push_back(l);
  const std::string want = GetParam().colour ? "EndPage flags=0" : "EndPage flags=2";
  EXPECT_EQ(ends, (std::vector<std::string>{want, want}));
  EXPECT_EQ((priv()->dwFlags & JNLF_SEEN_COLOR) != 0, GetParam().colour);
}

INSTANTIATE_TEST_SUITE_P(Detection, DetectTest,
                         ::testing::Values(DetectCase{"GreyLine", false}, DetectCase{"RedLine", true},
                                           DetectCase{"UnrealisedPattern", false}, DetectCase{"GreySource24", true},
                                           DetectCase{"GreyPalette", false}, DetectCase{"RedPaletteEntry", true},
                                           DetectCase{"BitFields", false},
                                           DetectCase{"PaletteWithoutTranslation", false},
                                           DetectCase{"RedHatch", true}),
                         [](const ::testing::TestParamInfo<DetectCase>& i) { return std::string(i.param.name); });

TEST_F(BltTest, DetectionOffLeavesThePageFlagClear) {
  ASSERT_TRUE(JnlStartPage(&dev_));
  ASSERT_TRUE(JnlLineTo(&dev_, nullptr, Solid(0x101010), 0, 0, 1, 1, nullptr, 0x0D0D));
  ASSERT_TRUE(JnlSendPage(&dev_));
  EXPECT_EQ(Dump().back(), "EndPage flags=0");
}

}  // namespace
}  // namespace jnltest

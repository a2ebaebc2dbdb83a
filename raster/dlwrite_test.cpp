// Display-list writers: node filling, the section split, the state-delta cache per
// band, the state records each drawing kind carries, coded blocks, and operands no
// field can carry.
#include <cstring>

#include "rastertest.h"

namespace {

using rastertest::RasterTest;
using namespace immd;

// Tests write records through the Dl* calls or spans, call Next(1), then parse the produced stream
// with dlread::Reader, so the expectations mostly describe what was sent rather than the lists in
// memory.
class Writers : public RasterTest {
 protected:
  // Creates the band's list on first use. EXPECT is used here because gtest's fatal ASSERT forms
  // need a function that returns void.
  BandList* List(LONG band) {
    BandSlot* s = &page()->slots[band];
    EXPECT_EQ(EnsureBandList(s, band, page()), IMMD_OK);
    return s->list;
  }
  BandSlot* Slot(LONG band) { return &page()->slots[band]; }
  // Joins the op codes of all the band's sections in stream order, so a band that was split still
  // reads as one list. Download sections are left out.
  std::vector<uint8_t> Ops(const dlread::Reader& r, int band) {
    std::vector<uint8_t> ops;
    for (const auto& s : r.sections())
      if (!s.download && s.band == band)
        for (const auto& rec : s.records) ops.push_back(rec.op);
    return ops;
  }
  // Searches every section, downloads included, and returns the first match or nullptr. The
  // pointer leads into the reader's own data, so the reader must outlive it.
  const dlread::Record* Find(const dlread::Reader& r, uint8_t op) {
    for (const auto& s : r.sections())
      for (const auto& rec : s.records)
        if (rec.op == op) return &rec;
    return nullptr;
  }
};

TEST_F(Writers, StoredSizesDecideWhenANodeIsFull) {
  Open(100, 100, 16, 0);
  BandList* list = List(0);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(DlRect(list, 0, i, 1, 1, h_->out), IMMD_OK);
  EXPECT_EQ(list->first->link, nullptr);  // the section marker and 30 rectangles: 248 bytes
  // The marker and each rectangle store 8 bytes: 8 + 30 * 8 = 248. The next rectangle needs a new
  // node, so its allocation is the one made to fail. The marker is not in counted, which must stay
  // at 30 * 8 = 240, and the same call must succeed when repeated.
  KLTestFailAllocation(1);
  EXPECT_EQ(DlRect(list, 0, 30, 1, 1, h_->out), IMMD_ERR_MEMORY);
  KLTestFailAllocation(0);
  EXPECT_EQ(list->counted, 240);
  ASSERT_EQ(DlRect(list, 0, 30, 1, 1, h_->out), IMMD_OK);
  ASSERT_NE(list->first->link, nullptr);
  ASSERT_EQ(Next(1), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  std::vector<uint8_t> ops = Ops(r, 0);
  // 31 rectangles and the closing 0x87. The refused attempt left no record behind.
  EXPECT_EQ(ops.size(), 32u);
  EXPECT_EQ(ops.back(), 0x87);
}

struct SplitCase {
  LONG secondRowBytes;  // wire bytes after the first bitmap: 8 + this
  LONG thirdRowBytes;   // 0: a rectangle
  DWORD firstLength;    // the first section's announced length
};

// gtest finds this by argument lookup and prints the announced length in case names and failures
// in place of raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.firstLength; }

class SectionSplit : public Writers, public ::testing::WithParamInterface<SplitCase> {};

// The limit is tested before a record is added, not after: a section below 204,796 bytes still
// takes the next record whole, however far that overshoots. The announced length is the records
// plus 4.
TEST_P(SectionSplit, ASectionClosesAfterTheRecordThatReachesTheLimit) {
  const SplitCase& c = GetParam();
  Open(6400, 1000, 255, 0);
  std::vector<BYTE> data(255 * 800, 0x11);
  BandList* list = List(0);
  // 6400 pixels are 800 bytes a row, so 255 rows and the 8-byte record head make 255 * 800 + 8 =
  // 204,008.
  ASSERT_EQ(DlBitmap(list, 0, 0, 255, 6400, data.data(), h_->out), IMMD_OK);  // 204,008
  ASSERT_EQ(DlBitmap(list, 0, 0, 1, c.secondRowBytes * 8, data.data(), h_->out), IMMD_OK);
  if (c.thirdRowBytes) {
    ASSERT_EQ(DlBitmap(list, 0, 0, 1, c.thirdRowBytes * 8, data.data(), h_->out), IMMD_OK);
  } else {
    ASSERT_EQ(DlRect(list, 0, 0, 4, 4, h_->out), IMMD_OK);
  }
  ASSERT_EQ(DlRect(list, 1, 1, 2, 2, h_->out), IMMD_OK);  // starts the next section
  ASSERT_EQ(Next(1), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  std::vector<const dlread::Section*> band;
  for (const auto& s : r.sections())
    if (!s.download) band.push_back(&s);
  ASSERT_EQ(band.size(), 2u);
  EXPECT_EQ(band[0]->announced, c.firstLength);
  // Three records and no 0x87: the closing op comes in the band's last section, after the
  // rectangle that opened it.
  EXPECT_EQ(band[0]->records.size(), 3u);
  EXPECT_EQ(band[1]->announced, 8u + 4 + 4);
  ASSERT_EQ(band[1]->records.size(), 2u);
  EXPECT_EQ(band[1]->records[0].op, 0x85);
  EXPECT_EQ(band[1]->records[1].op, 0x87);
}

// The first case stands 4 bytes under the limit before its third record, which therefore still
// goes in. The second lands on the limit exactly with its rectangle, 204,008 + 780 + 8, and must
// close there too.
INSTANTIATE_TEST_SUITE_P(Limits, SectionSplit,
                         ::testing::Values(SplitCase{776, 200, 205004},  // 204,792 + 208 = 205,000
                                           SplitCase{772, 0, 204800}));  // exactly 204,796

TEST_F(Writers, EachBandHasItsOwnStateCache) {
  Open(100, 100, 16, 0);
  page()->setup.rop = 0x88;
  page()->setup.foreground = 0xAA112233;  // the top byte is not sent or compared
  // With 16-row bands, rows 1 and 5 fall in band 0 and rows 17 and 20 in band 1. Flushing after
  // each span makes each one a drawing of its own, so repeated state would show up as extra
  // records.
  for (LONG y : {1, 5, 17, 20}) {
    ASSERT_EQ(SpanOut(0, 3, y, page()), IMMD_OK);
    ASSERT_EQ(FlushSpans(page()), IMMD_OK);
  }
  // Differs from the earlier colour in the top byte alone. Band 0 must send no new 0xA8, even
  // though band 1 was written in between.
  page()->setup.foreground = 0xBB112233;
  ASSERT_EQ(SpanOut(0, 3, 2, page()), IMMD_OK);
  ASSERT_EQ(FlushSpans(page()), IMMD_OK);
  ASSERT_EQ(Next(1), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  EXPECT_EQ(Ops(r, 0), (std::vector<uint8_t>{0xA0, 0xA8, 0x84, 0x84, 0x84, 0x87}));
  EXPECT_EQ(Ops(r, 1), (std::vector<uint8_t>{0xA0, 0xA8, 0x84, 0x84, 0x87}));
  // The colour 0x112233 goes out low byte first.
  EXPECT_EQ(Find(r, 0xA8)->f, (std::vector<uint32_t>{0x33, 0x22, 0x11}));
}

TEST_F(Writers, PatternTransparencyDecidesTheColoursSent) {
  Open(100, 100, 16, 0);
  static BYTE tile[4] = {1, 2, 3, 0};
  ASSERT_EQ(QueuePattern(h_->out, 1, 1, 0xC001, tile), IMMD_OK);
  RenderSetup& s = page()->setup;
  s.patternTransparency = 0;
  s.foreground = 0x010203;
  s.background = 0x040506;
  ASSERT_EQ(SpanOut(0, 3, 1, page()), IMMD_OK);
  ASSERT_EQ(FlushSpans(page()), IMMD_OK);
  s.patternId = 0xC001;
  // Set by hand, apart from the tile queued as 1 by 1, so that the phase is not 0.
  s.patternHeight = 5;
  s.foreground = 0x070809;
  ASSERT_EQ(SpanOut(0, 3, 17, page()), IMMD_OK);  // band 1: top row 16, phase 16 mod 5
  ASSERT_EQ(FlushSpans(page()), IMMD_OK);
  ASSERT_EQ(Next(1), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  EXPECT_EQ(Ops(r, 0), (std::vector<uint8_t>{0xA5, 0xA8, 0x84, 0x87}));
  // A colour pattern sends its id and opaque mode, and no colours.
  EXPECT_EQ(Ops(r, 1), (std::vector<uint8_t>{0xA3, 0x84, 0x87}));
  const dlread::Record* set = Find(r, 0xA3);
  // The first field is the phase of the band's top row, 16 mod 5 = 1; the second is the pattern
  // id.
  EXPECT_EQ(set->f, (std::vector<uint32_t>{1, 0xC001}));
}

TEST_F(Writers, ImageKindsCarryTheirStateRecords) {
  Open(100, 100, 16, 0);
  static BYTE bits[2] = {0xF0, 0x0F};
  BandList* list = List(0);
  BandSlot* slot = Slot(0);
  // Drawn twice with nothing changed: 1-bit images repeat 0xA1, 0xA6 and 0xA7 each time, while the
  // bitmaps below repeat 0xA1 alone.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(PrepareDrawing(DrawKind::Image1, slot, 0, 4, 0, page()), IMMD_OK);
    ASSERT_EQ(DlImage(list, 0, 4, 0, 2, 8, bits, h_->out), IMMD_OK);
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(PrepareDrawing(DrawKind::Bitmap, slot, 0, 0, 0, page()), IMMD_OK);
    ASSERT_EQ(DlBitmap(list, 0, 0, 2, 8, bits, h_->out), IMMD_OK);
  }
  // This change is what brings 0xA6 into the third bitmap's records.
  page()->setup.oneBit = 0x0000FF;
  ASSERT_EQ(PrepareDrawing(DrawKind::Bitmap, slot, 0, 0, 0, page()), IMMD_OK);
  ASSERT_EQ(DlBitmap(list, 0, 0, 2, 8, bits, h_->out), IMMD_OK);
  page()->setup.imageTransparency = 0;
  ASSERT_EQ(PrepareDrawing(DrawKind::Masked1, slot, 0, 0, 0, page()), IMMD_OK);
  ASSERT_EQ(DlMaskedImage(list, 0, 0, 0, 2, 8, bits, bits, h_->out), IMMD_OK);
  // No drawing follows, since PrepareDrawing by itself writes the state record. The two factors
  // come back in the opposite order to the arguments.
  ASSERT_EQ(PrepareDrawing(DrawKind::Scaled, slot, 0, 0x18000, 0x8000, page()), IMMD_OK);
  ASSERT_EQ(Next(1), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  EXPECT_EQ(Ops(r, 0), (std::vector<uint8_t>{0xA1, 0xA6, 0xA7, 0x82, 0xA1, 0xA6, 0xA7, 0x82,  // 1-bit images
                                             0xA1, 0x83, 0xA1, 0x83, 0xA1, 0xA6, 0x83,        // bitmaps
                                             0xA1, 0xA5, 0xA6, 0xA7, 0xB0, 0x88,              // masked
                                             0xB1, 0x87}));
  EXPECT_EQ(Find(r, 0xB1)->f, (std::vector<uint32_t>{0x8000, 0x18000}));
}

TEST_F(Writers, EveryRecordKindParsesBack) {
  Open(100, 100, 16, 0);
  static BYTE cachedBits[2] = {0x81, 0x42};
  auto* palette = static_cast<BYTE*>(Alloc(8));
  // A marker byte, looked for below in the palette record's payload.
  palette[0] = 9;
  ASSERT_EQ(QueueCached(h_->out, 8, 2, 0, 7, cachedBits), IMMD_OK);
  ASSERT_EQ(QueuePalette(h_->out, 3, 1, palette), IMMD_OK);
  static BYTE pixels8[6] = {1, 2, 3, 4, 5, 6};
  static BYTE mask[2] = {0xE0, 0xA0};
  static BYTE scaled[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  BandList* list = List(2);
  IMMDOutContext* out = h_->out;
  ASSERT_EQ(DlSetPalette(list, 3, out), IMMD_OK);
  ASSERT_EQ(DlMaskedImage(list, 1, 10, kImage8, 2, 3, pixels8, mask, out), IMMD_OK);
  ASSERT_EQ(DlScaledImage(list, 0, 0, 4, 0, 4, 0x8000, 0x8000, 2, 2, scaled, out), IMMD_OK);
  ASSERT_EQ(DlDrawCached(list, 2, 5, 8, 2, 0, 0, 7, out), IMMD_OK);
  ASSERT_EQ(DlDeleteCached(list, 7, out), IMMD_OK);
  ASSERT_EQ(DlDeletePalette(list, 3, out), IMMD_OK);
  ASSERT_EQ(DlSetMaskRop(list, 0xCC, out), IMMD_OK);
  ASSERT_EQ(DlDeletePalettes(list, out), IMMD_OK);
  ASSERT_EQ(Next(1), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  ASSERT_TRUE(r.sections()[0].download);
  std::vector<uint8_t> loads;
  // 0xA2 appears although this test queues no pattern.
  for (const auto& rec : r.sections()[0].records) loads.push_back(rec.op);
  EXPECT_EQ(loads, (std::vector<uint8_t>{0xC0, 0xA2, 0xAA}));  // cached, patterns, palettes
  EXPECT_EQ(r.sections()[0].records[2].payload[0], 9);
  // The ops follow the order of the calls above, one record for each, then the closing 0x87.
  EXPECT_EQ(Ops(r, 2), (std::vector<uint8_t>{0xAB, 0x88, 0x92, 0xC1, 0xC2, 0xAD, 0xB0, 0xAC, 0x87}));
  // The six pixel bytes come first and the two mask rows straight after them.
  EXPECT_EQ(Find(r, 0x88)->payload, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0xE0, 0xA0}));
  EXPECT_EQ(Find(r, 0x92)->payload.size(), 16u);
}

TEST_F(Writers, CodedBlockIsSentWithItsPaddedLength) {
  Open(100, 100, 16, 0);
  // The first four bytes hold the length 10, low byte first, and count themselves, leaving six
  // data bytes. Padding to a multiple of four gives 12. The record carries 12 high byte first,
  // then B1 to B6 and two zeros; the 0xEE bytes must not be sent.
  BYTE block[12] = {10, 0, 0, 0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xEE, 0xEE};
  ASSERT_EQ(DlImage(List(0), 0, 0, kImage32 | 2, 1, 1, block, h_->out), IMMD_OK);
  EXPECT_EQ(page()->slots[0].list->counted, 8 + 12);
  ASSERT_EQ(Next(1), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  // Section 0 holds the downloads, so the band's data starts at section 1.
  const auto& s = r.sections()[1];
  std::vector<uint8_t> head(s.bytes.begin(), s.bytes.begin() + 20);
  EXPECT_EQ(head, (std::vector<uint8_t>{0x82, 0, 0, 0, 0x42, 1, 0, 1, 0, 0, 0, 12, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5,
                                        0xB6, 0, 0}));
}

TEST_F(Writers, OperandsNoFieldCanCarryAreRefused) {
  Open(300, 100, 16, 0);
  BandList* list = List(0);
  static BYTE b[64] = {};
  IMMDOutContext* out = h_->out;
  // Bands are 16 rows high, so 17 rows from row 0 do not fit, and row 16 below is already outside.
  EXPECT_EQ(DlRect(list, 0, 0, 4, 17, out), IMMD_ERR_PARAM);  // past the band
  EXPECT_EQ(DlRect(list, 16, 0, 4, 1, out), IMMD_ERR_PARAM);
  EXPECT_EQ(DlRect(list, 0, 299, 4, 1, out), IMMD_ERR_PARAM);  // past the page
  EXPECT_EQ(DlRect(list, 0, -1, 4, 1, out), IMMD_ERR_PARAM);
  // 256 is one more than a byte can hold, as 0x10000 further down is one more than 16 bits can.
  EXPECT_EQ(DlDrawCached(list, 0, 0, 256, 1, 0, 0, 1, out), IMMD_ERR_PARAM);
  EXPECT_EQ(DlImage(list, 0, 0, kImage32 | 2, 1, 1, b, out), IMMD_ERR_PARAM);  // coded length 0
  EXPECT_EQ(DlSetPattern(list, 256, 1, out), IMMD_ERR_PARAM);
  EXPECT_EQ(DlSetRop(list, 256, out), IMMD_ERR_PARAM);
  EXPECT_EQ(DlSourceX(list, 0x10000, out), IMMD_ERR_PARAM);
  // A refused call must leave the list as it was, with nothing half written.
  EXPECT_EQ(list->counted, 0);
  EXPECT_EQ(QueuePattern(out, 256, 1, 1, b), IMMD_ERR_PARAM);
  EXPECT_EQ(QueueCached(out, 256, 1, 0, 1, b), IMMD_ERR_PARAM);
  EXPECT_EQ(QueueCached(out, 8, 256, 0, 1, b), IMMD_ERR_PARAM);
  EXPECT_EQ(QueuePalette(out, 1, 256, b), IMMD_ERR_PARAM);
}

}  // namespace

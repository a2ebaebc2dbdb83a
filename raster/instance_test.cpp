// The instance: sizes kept and refused, all-or-nothing creation, the end of an
// instance, and the colour record of the host-rendered page types.
#include <cstring>

#include "hostband.h"
#include "rastertest.h"

namespace {

using rastertest::RasterTest;

// The expected numbers come from IMMDInit's sums for a 4961 x 7016 page. Both kept sizes are one
// more than asked for, and the band count rounds up: (7016 + 63) / 64 = 110, the last band holding
// just 40 rows.
TEST_F(RasterTest, InitKeepsOneMoreRowAndColumnAndCountsBands) {
  h_ = IMMDInit(4961, 7016, 64, 600, 0x8000);
  ASSERT_NE(h_, nullptr);
  EXPECT_EQ(h_->bandCount, 110);
  EXPECT_EQ(h_->keptWidth, 4962);
  EXPECT_EQ(h_->keptHeight, 7017);
  EXPECT_EQ(h_->cacheSlotCount, 32);
  EXPECT_EQ(h_->cacheEnabled, 1);
  EXPECT_EQ(h_->options, 0x8000u);
  IMMDOutContext* out = h_->out;
  // Alloc hands out zeroed memory and 0 is a real page type, so IMMDInit has to write -1 into
  // these fields itself.
  EXPECT_EQ(out->pageType, -1);
  EXPECT_EQ(out->windowFirst, -1);
  EXPECT_EQ(out->windowIndex, -1);
  EXPECT_EQ(out->windowBands, -1);
  EXPECT_EQ(out->stream.capacity, 2048u);
  EXPECT_EQ(out->cmWords[0], 0xFFFFFFFFu);
  // Zero is the "not yet taken" state that IMMDGetCMInfo tests before it accepts a record.
  EXPECT_EQ(out->colorProc, 0u);
}

struct InitCase {
  LONG width, height;
  SHORT bandHeight;
  bool made;
};

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.width << "x" << c.height << "/" << c.bandHeight; }

class InitSizes : public RasterTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitSizes, RefusesWhatTheRecordFieldsCannotCarry) {
  const InitCase& c = GetParam();
  h_ = IMMDInit(c.width, c.height, c.bandHeight, 600, 0);
  EXPECT_EQ(h_ != nullptr, c.made) << c.width << " x " << c.height << " / " << c.bandHeight;
}

// The cases sit on both sides of each limit. Width 65534 is kept as 65535, the largest 16-bit
// value; 256 rows number 0 to 255; with one-row bands the height is the band count, so 32765
// passes and 32766 does not. The last case needs the 64-bit sum in IMMDInit: 0x7FFFFFFF + 255
// would overflow 32 bits, while the true quotient, 8388608 bands, is refused.
INSTANTIATE_TEST_SUITE_P(Sizes, InitSizes,
                         ::testing::Values(InitCase{100, 100, 0, false}, InitCase{-1, 100, 16, false},
                                           InitCase{100, 0, 16, false}, InitCase{100, 100, -4, false},
                                           InitCase{65534, 100, 16, true}, InitCase{65535, 100, 16, false},
                                           InitCase{100, 1000, 256, true}, InitCase{100, 1000, 257, false},
                                           InitCase{100, 32765, 1, true}, InitCase{100, 32766, 1, false},
                                           InitCase{100, 0x7FFFFFFF, 256, false}));

TEST_F(RasterTest, InitLeavesNothingWhenAnyAllocationFails) {
  // IMMDInit allocates three blocks: instance, output context and stream buffer. When the second
  // fails the third is still requested, so the clean-up has to free whichever of them exist.
  for (ULONG nth = 1; nth <= 3; ++nth) {
    KLTestFailAllocation(nth);
    EXPECT_EQ(IMMDInit(100, 100, 16, 600, 0), nullptr) << nth;
    KLTestFailAllocation(0);
    EXPECT_EQ(KLTestLiveBlocks(), live_) << nth;
  }
}

TEST_F(RasterTest, EndDisposesOfAnOpenPageWithoutSending) {
  Open(100, 100, 16, 0);
  // The open path and the span give the page pending work, so an end that flushed instead of
  // disposing would show up as a captured call.
  ASSERT_EQ(IMMDMoveTo(1, 1, h_), IMMD_OK);
  ASSERT_EQ(immd::SpanOut(0, 9, 40, page()), IMMD_OK);
  IMMDEnd(h_);
  h_ = nullptr;
  EXPECT_TRUE(cap_.calls.empty());
}

TEST_F(RasterTest, EndNeverDeliversThroughAStaleProcedure) {
  Open(100, 100, 16, 0);
  ASSERT_EQ(Close(), IMMD_OK);
  // Counted after the close, because closing the page sends data of its own.
  size_t calls = cap_.calls.size();
  // Every flush leaves the buffer empty; a stray byte left behind must not go out
  // through the procedure of a page that has ended.
  EXPECT_EQ(h_->out->stream.fill, 0u);
  // FreeOutContext resets the stream's fill and write position before freeing the buffer, so the
  // planted byte is dropped.
  immd::PutByte(&h_->out->stream, 0x55);
  IMMDEnd(h_);
  h_ = nullptr;
  EXPECT_EQ(cap_.calls.size(), calls);
}

// The words and tags all differ, so a mix-up between fields would show. The colour procedure and
// the screens stay null, which the types without screens accept.
IMMDCMInfo Info() {
  IMMDCMInfo info{};
  info.words[0] = 11;
  info.words[1] = 22;
  info.words[2] = 33;
  info.tags[0] = 7;
  info.tags[1] = 5;
  info.tags[2] = 9;
  return info;
}

TEST_F(RasterTest, CMInfoOnlyOnHostRenderedTypesAndOnce) {
  Open(100, 100, 16, 0);
  IMMDCMInfo info = Info();
  EXPECT_EQ(IMMDGetCMInfo(&info, h_), IMMD_ERR_PARAM);
  ASSERT_EQ(IMMDDisposePage(h_), IMMD_OK);

  ASSERT_EQ(IMMDNewPage(5, h_), IMMD_OK);
  ASSERT_EQ(IMMDGetCMInfo(&info, h_), IMMD_OK);
  // A repeated call reports IMMD_OK but changes nothing, because colorProc is already set; the
  // first record's values must survive.
  IMMDCMInfo second = Info();
  second.words[0] = 99;
  second.tags[1] = 0;
  EXPECT_EQ(IMMDGetCMInfo(&second, h_), IMMD_OK);
  EXPECT_EQ(h_->out->cmWords[0], 11u);
  ASSERT_NE(h_->out->hostBand, nullptr);
  // A tag is stored in the top byte, so 7 becomes 0x07000000. The clear value is the fill tag with
  // the low 24 bits set, here 0x05FFFFFF.
  EXPECT_EQ(h_->out->hostBand->imageTag, 7u << 24);
  EXPECT_EQ(h_->out->hostBand->fillTag, 5u << 24);
  EXPECT_EQ(h_->out->hostBand->bitmapTag, 9u << 24);
  EXPECT_EQ(h_->out->hostBand->clearValue, (5u << 24) | 0xFFFFFFu);
  EXPECT_EQ(h_->out->resolution, 600);
  // The record's procedure is null, yet the field must not stay 0 or the second record would have
  // been taken; -1 is stored in its place.
  EXPECT_NE(h_->out->colorProc, 0u);
}

TEST_F(RasterTest, CMInfoRasterTypesHaveNoColourProcedure) {
  Open(100, 100, 16, 9);
  IMMDCMInfo info = Info();
  // The address is just a marker: types 8 and 9 store -1 whatever the record holds, and
  // IMMDGetCMInfo does not call it.
  info.colorProc = reinterpret_cast<IMMDColorProc>(0x1234);
  ASSERT_EQ(IMMDGetCMInfo(&info, h_), IMMD_OK);
  EXPECT_EQ(h_->out->colorProc, static_cast<UINT_PTR>(-1));
}

TEST_F(RasterTest, CMInfoScreensBecomeEvenThresholds) {
  Open(100, 100, 16, 7);
  LONG levels[4][24];
  IMMDCMInfo info = Info();
  for (int s = 0; s < 4; ++s) {
    for (int k = 0; k < 24; ++k) levels[s][k] = k + 1;
    // Shifts of 0, 3, 6 and 9 and rows of 6 are whole cells of three, as the conversion demands.
    info.screens[s] = {0xDEAD, 3 * s, 6, 4, levels[s]};
  }
  ASSERT_EQ(IMMDGetCMInfo(&info, h_), IMMD_OK);
  const IMMDScreen& got = h_->out->screens[2];
  EXPECT_EQ(got.shift, 6);
  EXPECT_EQ(got.rowLength, 6);
  EXPECT_EQ(got.rows, 4);
  // Steps of 0xFF0000 / 24, each level at the middle of its step.
  const DWORD* t = reinterpret_cast<const DWORD*>(got.levels);
  // The step b is 0xFF0000 / 24 = 0xAA000, and level L becomes b / 2 + b * (L - 1). Level 1 gives
  // 0x55000, level 2 gives 0xFF000 and level 24 gives 0xF9B000, still below 0xFF0000.
  EXPECT_EQ(t[0], 0x55000u);
  EXPECT_EQ(t[1], 0xFF000u);
  EXPECT_EQ(t[2], 0x1A9000u);
  EXPECT_EQ(t[23], 0xF9B000u);
}

// A pixel takes three thresholds of a row: rows and shifts that are not whole cells
// would wrap inside a cell.
TEST_F(RasterTest, CMInfoRefusesScreensWithNoOrTooManyThresholdsOrPartCells) {
  Open(100, 100, 16, 6);
  LONG levels[16] = {};
  // 0x1002 x 0x1000 is 16785408 thresholds, just over the limit of 16711680, though its rows are
  // whole cells. For -3 x -4 the product is a harmless-looking 12, so the signs have to be tested
  // separately.
  struct {
    LONG shift, rowLength, rows;
  } bad[] = {{0, 0, 4}, {0, 3, 0}, {0, 0x1002, 0x1000}, {0, -3, -4}, {0, 4, 4}, {2, 3, 4}};
  for (auto b : bad) {
    IMMDCMInfo info = Info();
    for (auto& s : info.screens) s = {0, 0, 3, 4, levels};
    // The bad screen comes last, so three good ones have already been converted and must be thrown
    // away again.
    info.screens[3] = {0, b.shift, b.rowLength, b.rows, levels};
    EXPECT_EQ(IMMDGetCMInfo(&info, h_), IMMD_ERR_PARAM) << b.shift << " " << b.rowLength << " x " << b.rows;
    // Had a refused record set colorProc, the next round would return IMMD_OK without looking at
    // its screens.
    EXPECT_EQ(h_->out->colorProc, 0u);
  }
}

TEST_F(RasterTest, CMInfoOutOfMemoryFreesTheThresholdsMade) {
  Open(100, 100, 16, 7);
  LONG levels[16] = {};
  IMMDCMInfo info = Info();
  for (auto& s : info.screens) s = {0, 0, 3, 4, levels};
  LONG before = KLTestLiveBlocks();
  // Each screen takes one allocation, so the third screen fails with two threshold blocks already
  // made.
  KLTestFailAllocation(3);
  EXPECT_EQ(IMMDGetCMInfo(&info, h_), IMMD_ERR_MEMORY);
  KLTestFailAllocation(0);
  EXPECT_EQ(KLTestLiveBlocks(), before);
  EXPECT_EQ(h_->out->colorProc, 0u);
  // The failed call left colorProc at 0, so the same record can be offered again and is taken in
  // full.
  EXPECT_EQ(IMMDGetCMInfo(&info, h_), IMMD_OK);
}

}  // namespace

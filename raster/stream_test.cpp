// The output stream: chunk boundaries for each kind of put, the byte sum, empty
// flushes, and a band sent as hand-computed bytes.
#include <cstring>

#include "rastertest.h"

namespace {

using rastertest::RasterTest;
using namespace immd;

// Feeds the put functions directly, without a page: SetUp points the stream at buffer_ and at
// Capture::Proc, which finds cap_ through the user pointer and records each chunk as one call.
class Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    s_.buffer = buffer_;
    s_.capacity = sizeof buffer_;
    s_.proc = &dlread::Capture::Proc;
    s_.user = &cap_;
  }
  std::vector<uint32_t> Sizes() const {
    std::vector<uint32_t> v;
    for (const auto& c : cap_.calls) v.push_back(c.length);
    return v;
  }
  // Every byte is 1, so n bytes also raise the stream's sum by n.
  void Fill(DWORD n) {
    std::vector<BYTE> b(n, 1);
    PutBlock(&s_, b.data(), n);
  }
  BYTE buffer_[IMMD_STREAM_BYTES];
  IMMDOutStream s_{};
  dlread::Capture cap_;
};

TEST_F(Stream, ASixteenBitFieldNeverStraddlesAChunk) {
  Fill(2047);
  Put16(&s_, 0xBEEF);
  StreamFlush(&s_, IMMD_OUT_END);
  // 2047 + 2 would pass the 2048-byte buffer, so the full-but-one chunk goes out and both bytes
  // open the next.
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{2047, 2}));
  EXPECT_EQ(cap_.calls[1].data, (std::vector<uint8_t>{0xBE, 0xEF}));
  EXPECT_EQ(cap_.calls[0].code, 0x100u);
  EXPECT_EQ(cap_.calls[1].code, 0x102u);
}

TEST_F(Stream, ThirtyTwoBitFieldsAndSumsMoveWholeToTheNextChunk) {
  Fill(2045);
  Put32(&s_, 0x01020304);
  Fill(2043);
  PutChecksum(&s_);
  // 2045 + 4 exceeds 2048, which sends 2045 bytes; the field then starts a chunk that reaches 4 +
  // 2043 = 2047, where the checksum no longer fits either.
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{2045, 2047}));
  EXPECT_EQ(s_.fill, 4u);
  EXPECT_EQ(s_.sum, 0u);
  // The sum runs on across chunk flushes and restarts at zero only once written: 2045 + 10 + 2043
  // = 4098, stored high byte first as 00 00 10 02.
  DWORD sum = 2045 + 1 + 2 + 3 + 4 + 2043;
  EXPECT_EQ(std::vector<BYTE>(buffer_, buffer_ + 4),
            (std::vector<BYTE>{BYTE(sum >> 24), BYTE(sum >> 16), BYTE(sum >> 8), BYTE(sum)}));
}

TEST_F(Stream, ABlockFlushesAsSoonAsTheBufferIsFullButAByteWaits) {
  Fill(2048);
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{2048}));
  Fill(5000);
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{2048, 2048, 2048}));
  // 5000 - 2 x 2048 = 904 bytes stay behind, and the next 1144 fill the buffer exactly.
  EXPECT_EQ(s_.fill, 904u);
  Fill(1144);
  PutByte(&s_, 7);  // the buffer was left full; the byte flushes it first
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{2048, 2048, 2048, 2048}));
  EXPECT_EQ(s_.fill, 1u);
}

TEST_F(Stream, PadBytesAreNotSummedAndAnEmptyFlushSendsNoData) {
  PutByte(&s_, 9);
  PutPad(&s_, 3);
  EXPECT_EQ(s_.sum, 9u);
  StreamFlush(&s_, IMMD_OUT_DATA);
  StreamFlush(&s_, IMMD_OUT_END);
  ASSERT_EQ(cap_.calls.size(), 2u);
  EXPECT_EQ(cap_.calls[0].data, (std::vector<uint8_t>{9, 0, 0, 0}));
  // The buffer is already empty here, yet the callback still runs, so the end code reaches the
  // receiver.
  EXPECT_TRUE(cap_.calls[1].nullData);
  EXPECT_EQ(cap_.calls[1].length, 0u);
}

TEST_F(RasterTest, ABandLeavesAsTheseExactBytes) {
  Open(400, 100, 16, 0);
  BandSlot* slot = &page()->slots[0];
  ASSERT_EQ(EnsureBandList(slot, 0, page()), IMMD_OK);
  ASSERT_EQ(DlRect(slot->list, 3, 0x0102, 0x0004, 5, h_->out), IMMD_OK);
  ASSERT_EQ(Next(1), IMMD_OK);
  ASSERT_EQ(cap_.calls.size(), 4u);
  const auto& c = cap_.calls;
  EXPECT_EQ(c[0].code, 0x101u);
  // A call with null data announces the length of the section whose bytes follow.
  EXPECT_EQ(c[0].length, 12u);
  EXPECT_TRUE(c[0].nullData);
  EXPECT_EQ(c[1].code, 0x102u);
  // The last four bytes are the sum of the eight before them, 0x000000A2.
  EXPECT_EQ(c[1].data, (std::vector<uint8_t>{0xA2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA2}));
  EXPECT_EQ(c[2].code, 0x101u);
  EXPECT_EQ(c[2].length, 16u);
  // 85 row x w h 00 | 87 00 00 00 | sum 0x85+3+1+2+4+5+0x87 = 0x11B
  EXPECT_EQ(c[3].data, (std::vector<uint8_t>{0x85, 3, 1, 2, 0, 4, 5, 0, 0x87, 0, 0, 0, 0, 0, 0x01, 0x1B}));
  EXPECT_EQ(c[3].code, 0x102u);
  EXPECT_EQ(c[3].band, 0u);
}

TEST_F(RasterTest, DownloadsGoAloneWhenTheBandIsEmptyAndNotAtAllWhenNoneAreQueued) {
  Open(100, 100, 16, 0);
  ASSERT_EQ(Next(1), IMMD_OK);  // nothing touched: nothing sent, the empty pattern waits
  EXPECT_TRUE(cap_.calls.empty());
  // The first Next passed band 0, so the list must belong to band 1.
  BandSlot* slot = &page()->slots[1];
  ASSERT_EQ(EnsureBandList(slot, 1, page()), IMMD_OK);
  ASSERT_EQ(Next(1), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  ASSERT_EQ(r.sections().size(), 2u);  // the downloads, and the band's end
  EXPECT_TRUE(r.sections()[0].download);
  EXPECT_EQ(r.sections()[1].records.size(), 1u);
  ASSERT_EQ(EnsureBandList(&page()->slots[2], 2, page()), IMMD_OK);
  ASSERT_EQ(DlRect(page()->slots[2].list, 0, 0, 1, 1, h_->out), IMMD_OK);
  cap_.calls.clear();
  ASSERT_EQ(Next(1), IMMD_OK);
  ASSERT_EQ(cap_.calls.size(), 2u);  // one band section, no download section
  EXPECT_EQ(cap_.calls[0].band, 2u);
}

TEST_F(RasterTest, LongBandsLeaveInChunksTheReaderJoins) {
  Open(2000, 100, 16, 0);
  // The step of 3 leaves a gap after each span, so neighbours cannot merge.
  for (LONG row = 0; row < 16; ++row)
    for (LONG x = 0; x < 1990; x += 3) ASSERT_EQ(SpanOut(x, x + 1, row, page()), IMMD_OK);
  ASSERT_EQ(FlushSpans(page()), IMMD_OK);
  ASSERT_EQ(Next(1), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  // Section 0 holds the downloads.
  const auto& s = r.sections()[1];
  EXPECT_GT(s.chunks.size(), 10u);
  // The widest unsplittable field has 4 bytes, so a chunk closes at most 3 short of 2048; the last
  // one may be any size.
  for (size_t i = 0; i + 1 < s.chunks.size(); ++i) EXPECT_GE(s.chunks[i], 2045u);
  size_t spans = 0;
  for (const auto& rec : s.records)
    if (rec.op == 0x84) spans += rec.f[0];
  // x = 0, 3, ..., 1989 makes 664 spans a row, 10624 over the 16 rows, summed from the count each
  // 0x84 record carries.
  EXPECT_EQ(spans, 16u * 664);
}

}  // namespace

// Pages and bands: what each page type sends when, band windows, span records,
// the extra row slot, deferred release, disposal and running out of memory.
#include <cstring>

#include "rastertest.h"

namespace {

using rastertest::RasterTest;
using namespace immd;

// One span on page row y, flushed as a DL_SPANS record.
void Span(Page* page, LONG y) {
  ASSERT_EQ(SpanOut(2, 9, y, page), IMMD_OK);
  // SpanOut only adds to the slot's open record. Without this flush the list holds no span record,
  // and sending the band would free the open spans unsent.
  ASSERT_EQ(FlushSpans(page), IMMD_OK);
}

// Joins the op codes of the band's list sections in sending order. Download sections are left out,
// so a pattern sent under the same band does not show up here.
std::vector<uint8_t> OpsOfBand(const dlread::Reader& r, int band) {
  std::vector<uint8_t> ops;
  for (const auto& s : r.sections())
    if (!s.download && s.band == band)
      for (const auto& rec : s.records) ops.push_back(rec.op);
  return ops;
}

// Nothing is drawn, so IMMDClosePage makes the last band's list itself. Because that list did not
// exist before, DlEndBand is skipped, and the delete record 0xA4 stands alone with no 0x87 after
// it.
TEST_F(RasterTest, EmptyListPageSendsItsEmptyPatternAndTheDeleteUnderTheLastBand) {
  Open(100, 100, 16, 0);
  ASSERT_EQ(Close(), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  ASSERT_EQ(r.sections().size(), 2u);
  const auto& dl = r.sections()[0];
  EXPECT_TRUE(dl.download);
  EXPECT_EQ(dl.band, 6);
  ASSERT_EQ(dl.records.size(), 1u);
  EXPECT_EQ(dl.records[0].op, 0xA2);
  EXPECT_EQ(dl.records[0].f, (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(dl.announced, 12u);
  EXPECT_EQ(OpsOfBand(r, 6), (std::vector<uint8_t>{0xA4}));
}

TEST_F(RasterTest, WholePageNextBandKeepsTheLastBandForClosePage) {
  Open(100, 100, 16, 0);
  // With 16-row bands these rows fall into bands 0, 3 (50 / 16) and 6 (99 / 16), the last of the
  // seven.
  for (LONG y : {0, 50, 99}) Span(page(), y);
  ASSERT_EQ(Next(1), IMMD_OK);
  {
    dlread::Reader r(limits());
    ASSERT_TRUE(Parse(&r));
    EXPECT_EQ(Bands(r, false), (std::vector<int>{0, 3}));
    // The queued pattern goes out with the first band sent, so band 3 has no download of its own.
    EXPECT_EQ(Bands(r, true), (std::vector<int>{0}));
  }
  ASSERT_EQ(Close(), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  EXPECT_EQ(Bands(r, false), (std::vector<int>{0, 3, 6}));
  EXPECT_EQ(OpsOfBand(r, 0), (std::vector<uint8_t>{0x84, 0x87}));
  // The order follows IMMDClosePage: the spans already drawn, then the page's delete, then the end
  // mark, which is added because the list existed before closing.
  EXPECT_EQ(OpsOfBand(r, 6), (std::vector<uint8_t>{0x84, 0xA4, 0x87}));
}

TEST_F(RasterTest, BandedPageSendsOnlyWhatWasDrawnInsideTheWindow) {
  Open(100, 100, 16, 1);
  Span(page(), 0);  // before the first window: lost
  // No window is open yet, so windowFirst is still kEmpty and FlushRange sends nothing.
  // DiscardTouched then drops band 0's list, and the window becomes 0..1.
  ASSERT_EQ(Next(2), IMMD_OK);
  EXPECT_TRUE(cap_.calls.empty());
  Span(page(), 16);  // band 1, inside the window 0..1
  Span(page(), 70);  // band 4, outside it: discarded
  ASSERT_EQ(Next(2), IMMD_OK);
  Span(page(), 40);  // band 2, window 2..3
  Span(page(), 99);  // the last band: kept for the end of the page
  // Sends band 2 and moves the window to 4..5. Band 6 is touched but survives, because
  // DiscardTouched stops short of the page's last band.
  ASSERT_EQ(Next(2), IMMD_OK);
  ASSERT_EQ(Close(), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  EXPECT_EQ(Bands(r, false), (std::vector<int>{1, 2, 6}));
  EXPECT_EQ(OpsOfBand(r, 6), (std::vector<uint8_t>{0x84, 0xA4, 0x87}));
}

TEST_F(RasterTest, WindowsFollowOneAnotherWhateverTheirSizes) {
  Open(100, 160, 16, 1);
  struct {
    LONG bands;
    SHORT first, index, count, pageFirst, pageLast;
  } steps[] = {{2, 0, 0, 2, 0, 1}, {3, 2, 1, 3, 2, 4}, {1, 5, 2, 1, 5, 5}, {4, 6, 3, 4, 6, 9}};
  // A window starts one past the previous windowLast, which is -1 on a new page. Sizes 2, 3, 1 and
  // 4 therefore give 0..1, 2..4, 5..5 and 6..9, while windowIndex counts the windows from 0.
  for (auto& s : steps) {
    ASSERT_EQ(Next(s.bands), IMMD_OK);
    EXPECT_EQ(h_->out->windowFirst, s.first) << s.bands;
    EXPECT_EQ(h_->out->windowIndex, s.index);
    EXPECT_EQ(h_->out->windowBands, s.count);
    EXPECT_EQ(page()->windowFirst, s.pageFirst);
    EXPECT_EQ(page()->windowLast, s.pageLast);
    // Row 3 of the window's first band. It is sent by the following Next, or by Close for the
    // window 6..9.
    Span(page(), s.pageFirst * 16 + 3);
  }
  ASSERT_EQ(Close(), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  EXPECT_EQ(Bands(r, false), (std::vector<int>{0, 2, 5, 6, 9}));  // 9: the last band's deletes
}

TEST_F(RasterTest, PageCallsRefuseBadArgumentsAndMissingPages) {
  h_ = IMMDInit(100, 100, 16, 600, 0);
  EXPECT_EQ(Next(1), IMMD_ERR_PARAM);
  EXPECT_EQ(Close(), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDDisposePage(h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDNewPage(-1, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDNewPage(10, h_), IMMD_ERR_PARAM);
  ASSERT_EQ(IMMDNewPage(1, h_), IMMD_OK);
  // Type 0 is valid; the call is refused because the type 1 page is still open.
  EXPECT_EQ(IMMDNewPage(0, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(Next(0), IMMD_ERR_PARAM);
  EXPECT_EQ(Next(-3), IMMD_ERR_PARAM);
  // Bad band counts are refused before anything is flushed or moved, so the page still has no
  // window.
  EXPECT_EQ(page()->windowFirst, kEmpty);
  EXPECT_EQ(h_->out->windowIndex, 0);
  EXPECT_TRUE(cap_.calls.empty());
}

// Every span lies in band 0. The 65th SpanOut finds the record full and puts it in the list before
// starting a new one, and FlushSpans adds that second record, trimmed to its single span.
TEST_F(RasterTest, TheSixtyFifthSpanSendsTheFirstSixtyFour) {
  Open(100, 100, 16, 0);
  for (LONG i = 0; i < 65; ++i) ASSERT_EQ(SpanOut(i, i, 3, page()), IMMD_OK);
  ASSERT_EQ(FlushSpans(page()), IMMD_OK);
  ASSERT_EQ(Close(), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  std::vector<uint32_t> counts;
  for (const auto& s : r.sections())
    for (const auto& rec : s.records)
      if (rec.op == 0x84) counts.push_back(rec.f[0]);
  EXPECT_EQ(counts, (std::vector<uint32_t>{64, 1}));
}

TEST_F(RasterTest, SpanOutRefusesSpansNoFieldCanHold) {
  Open(100, 100, 16, 0);
  EXPECT_EQ(SpanOut(5, 4, 0, page()), IMMD_ERR_PARAM);
  EXPECT_EQ(SpanOut(-1, 4, 0, page()), IMMD_ERR_PARAM);
  EXPECT_EQ(SpanOut(0, 0x10000, 0, page()), IMMD_ERR_PARAM);
  EXPECT_EQ(SpanOut(0, 4, -1, page()), IMMD_ERR_PARAM);
  // Row 128 is band 8, but seven bands plus the extra slot give only slots 0 to 7. Rows 112 to 127
  // would still be accepted.
  EXPECT_EQ(SpanOut(0, 4, 7 * 16 + 16, page()), IMMD_ERR_PARAM);
}

TEST_F(RasterTest, TheRowBelowAnExactPageHasASlotOnEveryPageType) {
  for (SHORT type = 0; type <= 9; ++type) {
    h_ = IMMDInit(100, 96, 16, 600, 0);
    ASSERT_EQ(IMMDNewPage(type, h_), IMMD_OK);
    ASSERT_EQ(h_->bandCount, 6);
    // 96 / 16 is band 6, one past the last real band, so the span lands in the extra slot.
    // FlushRange stops at the last band, so this slot is not sent and EndPage frees it.
    EXPECT_EQ(SpanOut(0, 5, 96, page()), IMMD_OK) << type;
    EXPECT_EQ(page()->scan.clipAlways, type == 3) << type;  // type 3 clips against its rectangle always
    EXPECT_EQ(FlushSpans(page()), IMMD_OK);
    if (BandedType(type)) {
      ASSERT_EQ(Next(8), IMMD_OK);
    }
    ASSERT_EQ(Close(), IMMD_OK);
    IMMDEnd(h_);
    h_ = nullptr;
  }
  dlread::Reader r({16, 101});
  ASSERT_TRUE(r.Read(cap_.calls)) << r.error();
  EXPECT_EQ(Bands(r, false), (std::vector<int>{5, 5}));  // types 0 and 1: the last band only
}

TEST_F(RasterTest, ABlockOutlivesEveryBandThatCanReadIt) {
  Open(100, 100, 16, 0);
  auto* bits = static_cast<BYTE*>(Alloc(2));
  bits[0] = 0xA5;
  bits[1] = 0x5A;
  BandSlot* last = &page()->slots[6];
  ASSERT_EQ(EnsureBandList(last, 6, page()), IMMD_OK);
  ASSERT_EQ(DlBitmap(last->list, 0, 0, 1, 16, bits, h_->out), IMMD_OK);
  ASSERT_EQ(Next(1), IMMD_OK);  // the last band stays; the touched range starts again
  BandSlot* two = &page()->slots[2];
  ASSERT_EQ(EnsureBandList(two, 2, page()), IMMD_OK);
  ASSERT_EQ(DlBitmap(two->list, 0, 0, 1, 16, bits, h_->out), IMMD_OK);
  // The touched range now covers only band 2, yet band 6 still holds a list that reads the same
  // bits. ReleaseWithLastBand must look at the last band's slot before the touched range; choosing
  // band 2 would free the bits when that band is sent.
  ASSERT_EQ(ReleaseWithLastBand(bits, page()), IMMD_OK);
  ASSERT_NE(last->chain, nullptr);
  EXPECT_EQ(last->chain->blocks[0], bits);
  EXPECT_EQ(two->chain, nullptr);
  ASSERT_EQ(Next(1), IMMD_OK);  // band 2 goes out; the block must still be there for band 6
  ASSERT_EQ(Close(), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  int bitmaps = 0;
  for (const auto& s : r.sections())
    for (const auto& rec : s.records)
      if (rec.op == 0x83) {
        EXPECT_EQ(rec.payload, (std::vector<uint8_t>{0xA5, 0x5A}));
        ++bitmaps;
      }
  EXPECT_EQ(bitmaps, 2);
}

TEST_F(RasterTest, AnImageAcrossBandsIsReleasedWithTheHighestOfThem) {
  Open(100, 100, 16, 0);
  for (LONG b = 3; b <= 5; ++b) ASSERT_EQ(EnsureBandList(&page()->slots[b], b, page()), IMMD_OK);
  void* block = Alloc(64);
  // Neither the extra slot nor the last band has a list, so the search runs down from touchedLast
  // and stops at band 5.
  ASSERT_EQ(ReleaseWithLastBand(block, page()), IMMD_OK);
  ASSERT_NE(page()->slots[5].chain, nullptr);
  EXPECT_EQ(page()->slots[5].chain->blocks[0], block);
  ASSERT_EQ(IMMDDisposePage(h_), IMMD_OK);

  ASSERT_EQ(IMMDNewPage(0, h_), IMMD_OK);
  block = Alloc(64);
  ASSERT_EQ(ReleaseWithLastBand(block, page()), IMMD_OK);  // no list anywhere: the page keeps it
  ASSERT_NE(page()->pageChain, nullptr);
  EXPECT_EQ(page()->pageChain->blocks[0], block);
}

TEST_F(RasterTest, DisposedPageSendsNothingAndItsDownloadsDoNotLeak) {
  Open(100, 100, 16, 0);
  Span(page(), 20);
  ASSERT_EQ(IMMDDisposePage(h_), IMMD_OK);
  EXPECT_TRUE(cap_.calls.empty());
  // IMMDDisposePage drops the queued patterns. Left in the queue, they would go out with the next
  // page's first band.
  EXPECT_EQ(h_->out->patternBytes, 0u);
  ASSERT_EQ(IMMDNewPage(0, h_), IMMD_OK);
  ASSERT_EQ(Close(), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  ASSERT_TRUE(r.sections()[0].download);
  EXPECT_EQ(r.sections()[0].records.size(), 1u);  // one empty pattern, not the disposed page's too
}

TEST_F(RasterTest, NewPageOutOfMemoryLeavesNoPage) {
  h_ = IMMDInit(100, 100, 16, 600, 0);
  // Counted after IMMDInit, so the handle's own blocks belong to the baseline and only what a
  // failed IMMDNewPage leaves behind would change the count.
  LONG base = KLTestLiveBlocks();
  for (ULONG nth = 1; nth <= 6; ++nth) {
    KLTestFailAllocation(nth);
    IMMDResult r = IMMDNewPage(2, h_);
    KLTestFailAllocation(0);
    if (r == IMMD_OK) {
      // The page opened despite the armed failure. Disposing of it leaves the host band with the
      // handle's output context, so a new handle and a new baseline are needed for the next round
      // to create the host band again.
      ASSERT_EQ(IMMDDisposePage(h_), IMMD_OK);
      IMMDEnd(h_);
      h_ = IMMDInit(100, 100, 16, 600, 0);
      base = KLTestLiveBlocks();
      continue;
    }
    EXPECT_EQ(r, IMMD_ERR_MEMORY) << nth;
    EXPECT_EQ(h_->page, nullptr);
    EXPECT_EQ(KLTestLiveBlocks(), base) << nth;
  }
}

TEST_F(RasterTest, ResizeBlockKeepsTheTailFromTheOffset) {
  auto fill = [](DWORD n) {
    auto* b = static_cast<BYTE*>(Alloc(n));
    for (DWORD i = 0; i < n; ++i) b[i] = static_cast<BYTE>(i + 1);
    return b;
  };
  // The third argument is the offset of the first byte kept. From bytes 1 to 8, offset 3 keeps the
  // five bytes 4 to 8, and the sixth byte of the result is zero.
  BYTE* b = static_cast<BYTE*>(ResizeBlock(fill(8), 6, 3));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(BlockSize(b), 6u);
  EXPECT_EQ(std::vector<BYTE>(b, b + 6), (std::vector<BYTE>{4, 5, 6, 7, 8, 0}));
  Free(b);
  b = static_cast<BYTE*>(ResizeBlock(fill(8), 4, 20));  // offset past the end: nothing kept
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::vector<BYTE>(b, b + 4), (std::vector<BYTE>{0, 0, 0, 0}));
  Free(b);

  BYTE* old = fill(8);
  KLTestFailAllocation(1);
  EXPECT_EQ(ResizeBlock(old, 16, 0), nullptr);  // cannot grow in place
  KLTestFailAllocation(1);
  // Shrinking succeeds without memory by handing back the same block. FlushSpanRecord depends on
  // this, as it stores the result of trimming a record without a null check.
  EXPECT_EQ(ResizeBlock(old, 4, 0), old);
  KLTestFailAllocation(1);
  // The tail is moved to the front of the same block: offset 5 of 8 leaves three bytes, 6, 7 and
  // 8. They are still there because the shrink before it left the bytes past the fourth untouched.
  EXPECT_EQ(ResizeBlock(old, 4, 5), old);
  KLTestFailAllocation(0);
  EXPECT_EQ(std::vector<BYTE>(old, old + 3), (std::vector<BYTE>{6, 7, 8}));
  Free(old);
}

TEST_F(RasterTest, ReleaseChainsGrowByBlocksAndFallBackToSmallOnes) {
  ReleaseChain* chain = nullptr;
  // Sixteen pointers fill the first block. The seventeenth makes a new head whose link is the full
  // block.
  for (int i = 0; i < 17; ++i) ASSERT_EQ(DeferRelease(Alloc(4), &chain), IMMD_OK);
  ASSERT_NE(chain->link, nullptr);
  EXPECT_EQ(chain->count, 1);
  EXPECT_EQ(chain->link->count, 16);
  for (int i = 0; i < 15; ++i) ASSERT_EQ(DeferRelease(Alloc(4), &chain), IMMD_OK);
  // Allocated before the failure is armed, so that the failure hits the chain block and not this
  // pointer.
  void* more = Alloc(4);
  KLTestFailAllocation(1);  // no room for 16 entries: a block of 8 takes the pointer
  ASSERT_EQ(DeferRelease(more, &chain), IMMD_OK);
  KLTestFailAllocation(0);
  EXPECT_EQ(chain->capacity, 8);
  EXPECT_EQ(chain->count, 1);
  // Frees the three chain blocks and the 33 pointers stored in them.
  ReleaseChainNow(&chain);
  EXPECT_EQ(chain, nullptr);
}

}  // namespace

namespace {

using rastertest::RasterTest;
using namespace immd;

// The page's patterns are released into its last band before that band is flushed
// with the downloads still queued: their data must outlive the flush.
TEST_F(RasterTest, PatternDataOutlivesTheLastBandsDownloads) {
  Open(100, 100, 16, 0);
  auto* data = static_cast<BYTE*>(Alloc(4));
  data[0] = 0xC3;
  auto* e = static_cast<IMMDPatternEntry*>(Alloc(sizeof(IMMDPatternEntry)));
  *e = {nullptr, data, 32, 1, 4, 1, 1};
  h_->pagePatterns->link = e;
  // No band is drawn, so this download stays queued until IMMDClosePage flushes the last band. By
  // then ReleasePatterns has run, and the data may be freed only by the ClearSlot that follows the
  // flush.
  ASSERT_EQ(QueuePattern(h_->out, 32, 1, 1, data), IMMD_OK);
  ASSERT_EQ(Close(), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  // The first record is the empty pattern that a new page queues; the second is the one queued
  // here.
  ASSERT_EQ(r.sections()[0].records.size(), 2u);
  // Only the first byte was written, so the zeros come from Alloc handing out cleared memory.
  EXPECT_EQ(r.sections()[0].records[1].payload, (std::vector<uint8_t>{0xC3, 0, 0, 0}));
}

}  // namespace

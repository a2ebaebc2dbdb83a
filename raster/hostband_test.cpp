// Host playback: pages of the host-rendered types drawn through the interface and
// their bands as each mode sends them (raw bands, coded planes read back through the
// plane code, screened strips, raster blocks read back through the compression
// tests' run decoder), bands that are lost, and band lists played directly: the end
// of a list, the download lists, the steps of scaled images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dec_rle.h"
#include "hosttest.h"
#include "rastertest.h"

using namespace immd;

namespace {

// Doubles as the mask of the 24 colour bits. Comparing a whole pixel with it also requires tag 0,
// so tests that should ignore the tag must mask first.
constexpr DWORD kWhite = 0x00FFFFFFu;

// Planes 0..2: the inverted colour bytes of each pixel; plane 3 empty.
DWORD InvertedPlanes(DWORD, DWORD, DWORD, DWORD rows, DWORD width, const DWORD* pixels, BYTE** planes) {
  // The two row lengths differ: at width 37 a plane row has 40 bytes while a pixel row has 38
  // words.
  const DWORD W = (width + 7) / 8 * 8, stride = (width + 1) & ~1u;
  for (DWORD y = 0; y < rows; ++y)
    for (DWORD x = 0; x < W; ++x) {
      // Columns past the width must not be read from the band: at width 37, x = 38 would already
      // be the first pixel of the next row. White inverts to 0, so the padding holds no ink.
      const DWORD p = x < width ? pixels[y * stride + x] : kWhite;
      // The lowest byte goes to plane 0: 0x102030 gives 0xCF, 0xDF and 0xEF in planes 0, 1 and 2.
      // The tag byte is not used.
      for (int k = 0; k < 3; ++k) planes[k][y * W + x] = static_cast<BYTE>(~(p >> (8 * k)));
      planes[3][y * W + x] = 0;
    }
  return 0;
}

// Only plane 3 has ink: where the pixel is not white.
DWORD BlackPlaneOnly(DWORD, DWORD, DWORD, DWORD rows, DWORD width, const DWORD* pixels, BYTE** planes) {
  const DWORD W = (width + 7) / 8 * 8, stride = (width + 1) & ~1u;
  for (DWORD y = 0; y < rows; ++y)
    for (DWORD x = 0; x < W; ++x) {
      for (int k = 0; k < 3; ++k) planes[k][y * W + x] = 0;
      // The mask drops the tag, so a white pixel that was painted or cleared with a tag still
      // counts as no ink.
      planes[3][y * W + x] = x < width && (pixels[y * stride + x] & kWhite) != kWhite ? 0xC0 : 0;
    }
  return 0;
}

// Fixture for pages drawn through the interface: open, optionally set the colours, draw, then
// close, which fills hc_. The ASSERTs in the void helpers leave just the helper, so a test goes on
// after one fails.
class HostTest : public rastertest::RasterTest {
 protected:
  // The identity matrix makes user units equal device pixels, so the coordinates the tests draw
  // with can be looked up directly in the bands.
  void OpenHost(LONG w, LONG h, SHORT band, SHORT type) {
    Open(w, h, band, type);
    LONG m[6] = {1, 0, 0, 1, 0, 0};
    ASSERT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
  }
  void Colours(IMMDColorProc proc) {
    // Static because the screens hold a pointer to it, which has to stay valid after this helper
    // returns.
    static LONG levels[3] = {1, 2, 3};
    IMMDCMInfo info{};
    info.tags[0] = 3;
    info.tags[1] = 1;
    info.tags[2] = 2;
    for (auto& s : info.screens) s = {0, 0, 3, 1, levels};
    info.colorProc = proc;
    ASSERT_EQ(IMMDGetCMInfo(&info, h_), IMMD_OK);
  }
  // Coordinates are those of the page, not of a band: with 16-row bands, y = 20 is row 4 of band
  // 1.
  void Rect(LONG x, LONG y, LONG w, LONG h, DWORD colour) {
    ASSERT_EQ(IMMDSetColor(&colour, 0, h_), IMMD_OK);
    ASSERT_EQ(IMMDRectPath(x, y, w, h, h_), IMMD_OK);
    ASSERT_EQ(IMMDFill(0, h_), IMMD_OK);
  }
  // The capture is handed over here, so the bands of a page reach hc_ through this call, and a
  // lost band shows in its result.
  IMMDResult CloseHost() { return IMMDClosePage(&hosttest::Capture::Proc, &hc_, h_); }
  // The sample drawing: two rectangles in band 1 of a 40-wide page.
  void Draw() {
    Rect(3, 20, 10, 6, 0x102030);
    Rect(30, 24, 6, 2, 0x0000FF);
  }
  // Accumulates over pages; a test that opens a second page resets it first.
  hosttest::Capture hc_;
};

TEST_F(HostTest, RawBandsCarryTheDrawnPixelsTagsAndTheClearValue) {
  OpenHost(40, 48, 16, 3);
  Draw();
  ASSERT_EQ(CloseHost(), IMMD_OK);
  ASSERT_EQ(hc_.raw.size(), 1u) << "only band 1 has ink";
  EXPECT_TRUE(hc_.sections.empty());
  const hosttest::RawBand& b = hc_.raw[0];
  EXPECT_EQ(b.band, 1u);
  ASSERT_EQ(b.pixels.size(), 40u * 16);
  // Start values beyond the opposite edges, so the first drawn pixel sets all four. The limits are
  // inclusive, like the rectangle sent with the band.
  LONG minX = 40, maxX = -1, minY = 16, maxY = -1;
  for (LONG y = 0; y < 16; ++y)
    for (LONG x = 0; x < 40; ++x) {
      const DWORD p = b.pixels[static_cast<size_t>(y) * 40 + x];
      if (p == kWhite) continue;  // untouched: white with tag 0
      EXPECT_TRUE(p == 0x01102030u || p == 0x010000FFu) << std::hex << p << " at " << std::dec << x << "," << y;
      minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  EXPECT_EQ(b.rect.left, minX);
  EXPECT_EQ(b.rect.right, maxX);
  EXPECT_EQ(b.rect.top, minY);
  EXPECT_EQ(b.rect.bottom, maxY);
  // Band row 8 is page row 24, and column 5 lies in the first rectangle (columns 3 to 12).
  EXPECT_EQ(b.pixels[static_cast<size_t>(8) * 40 + 5], 0x01102030u);
}

TEST_F(HostTest, BandsThatDrawOnlyWhiteOrNothingAreNotSent) {
  OpenHost(40, 48, 16, 3);
  // Covers the whole of band 0, so its pixels are painted, but ink is judged by the low 24 bits
  // and white paint leaves none.
  Rect(0, 0, 40, 16, 0xFFFFFF);
  ASSERT_EQ(CloseHost(), IMMD_OK);
  EXPECT_TRUE(hc_.raw.empty());
  EXPECT_TRUE(hc_.error.empty()) << hc_.error;
}

// Reads a DL_PLANE record's code back: code A residuals of the left / mean prediction.
std::vector<BYTE> DecodePlane(const BYTE* code, size_t n, int W, int rows) {
  std::vector<BYTE> out(static_cast<size_t>(W) * rows);
  kltest::BitReader br(code, n);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < W; ++x) {
      // The first column has a left value of 0, and the first row is predicted from the left
      // alone. Elsewhere a left of 10 and 13 above predict (10 + 13) >> 1 = 11.
      const int left = x ? out[static_cast<size_t>(y) * W + x - 1] : 0;
      const int pred = y ? (left + out[static_cast<size_t>(y - 1) * W + x]) >> 1 : left;
      // The cast wraps the sum modulo 256. Each result feeds later predictions, so the pixels must
      // be decoded in row order.
      out[static_cast<size_t>(y) * W + x] = static_cast<BYTE>(pred + kltest::ReadCodeS(br));
    }
  return out;
}

TEST_F(HostTest, PlanePagesSendTheFourCodedPlanesOfTheColourProcedure) {
  // The same drawing is made twice, first as raw pixels and then as planes. Width 37 keeps pixel
  // rows (38) and plane rows (40) apart, so mixing them up would show.
  OpenHost(37, 32, 16, 3);
  Draw();
  ASSERT_EQ(CloseHost(), IMMD_OK);
  ASSERT_EQ(hc_.raw.size(), 1u);
  // Copied because hc_ is reset before the second page.
  const std::vector<uint32_t> raw = hc_.raw[0].pixels;
  IMMDEnd(h_);
  h_ = nullptr;
  hc_ = {};

  OpenHost(37, 32, 16, 5);
  Colours(&InvertedPlanes);
  Draw();
  ASSERT_EQ(CloseHost(), IMMD_OK);
  ASSERT_TRUE(hc_.error.empty()) << hc_.error;
  ASSERT_EQ(hc_.Opcodes(), (std::vector<uint8_t>{0x86, 0x86, 0x86, 0x86, 0x86}));
  // The colour procedure's planes, made here from the raw band of the same drawing.
  BYTE* want[4];
  std::vector<BYTE> planes(4 * 40 * 16);
  // Four planes of 40 x 16 = 640 bytes, end to end in one buffer.
  for (int k = 0; k < 4; ++k) want[k] = planes.data() + k * 40 * 16;
  InvertedPlanes(0, 0, 0, 16, 37, raw.data(), want);
  for (uint32_t p = 0; p < 4; ++p) {
    const hosttest::Section& s = hc_.sections[p];
    EXPECT_EQ(s.band, 1u);
    EXPECT_EQ(s.bytes[1], 0);
    EXPECT_EQ(s.Be16(2), p);
    EXPECT_EQ(s.Be32(4), 1u);
    EXPECT_EQ(s.Be32(8), 40u) << "rows of the width rounded up to 8";
    EXPECT_EQ(s.Be32(12), 16u);
    const uint32_t n = s.Be32(16);
    // A 40-byte header, then the code padded to a multiple of 4: 13 code bytes would make a record
    // of 56.
    ASSERT_EQ(s.bytes.size(), 40 + ((n + 3) & ~3u));
    for (size_t i = 20; i < 40; ++i) EXPECT_EQ(s.bytes[i], 0) << i;
    EXPECT_EQ(DecodePlane(s.bytes.data() + 40, n, 40, 16), std::vector<BYTE>(want[p], want[p] + 40 * 16)) << p;
  }
  // The fifth record closes the band: a bare header with 0xFF in its second byte and zeros after
  // it.
  const hosttest::Section& end = hc_.sections[4];
  ASSERT_EQ(end.bytes.size(), 40u);
  EXPECT_EQ(end.bytes[1], 0xFF);
  EXPECT_EQ(std::count(end.bytes.begin() + 2, end.bytes.end(), 0), 38);
}

TEST_F(HostTest, ScreenedPagesSendTheStripsOfInkedPlanesOnly) {
  OpenHost(40, 128, 64, 7);
  Colours(&BlackPlaneOnly);
  // Page row 70 is row 6 of band 1, so the ink lies in the upper 32-row strip alone. Both strips
  // of the inked plane are still expected.
  Rect(3, 70, 10, 6, 0x102030);
  ASSERT_EQ(CloseHost(), IMMD_OK);
  ASSERT_TRUE(hc_.error.empty()) << hc_.error;
  ASSERT_EQ(hc_.Opcodes(), (std::vector<uint8_t>{0x96, 0x96, 0x96}));
  for (int st = 0; st < 2; ++st) {
    const hosttest::Section& s = hc_.sections[static_cast<size_t>(st)];
    // The plane number sits in the top two bits (3 << 6 = 0xC0), the strip number in the low ones.
    EXPECT_EQ(s.bytes[1], 0xC0 | st) << "plane 3, strip " << st;
    const uint32_t n = s.Be32(12);
    // A coded strip carries the band number; a raw one (128 x M bytes) its negation.
    EXPECT_EQ(s.Be16(2), n == 128 * 4 ? 0xFFFFu : 1u);
    // 40 pixels of 2 bits are 80 bits, rounded up to 128. That is 16 bytes a row, so a raw strip
    // of 32 rows has the 512 bytes tested above.
    EXPECT_EQ(s.Be32(4), 128u) << "2 bits a pixel, rows of whole 64-bit units";
    EXPECT_EQ(s.Be32(8), 32u);
  }
  const hosttest::Section& end = hc_.sections[2];
  ASSERT_EQ(end.bytes.size(), 4u);
  EXPECT_EQ(end.bytes[1], 0xFF);
  EXPECT_EQ(end.Be16(2), 1u);
}

TEST_F(HostTest, RasterPagesSendTheBandPixelsCodedWithTheColourRecordsTags) {
  OpenHost(37, 32, 16, 9);
  IMMDCMInfo info{};
  info.tags[0] = 7;
  // This is the tag fills carry; it differs from the 1 seen in the raw test, so the pixels below
  // prove that the colour record was used.
  info.tags[1] = 5;
  info.tags[2] = 9;
  ASSERT_EQ(IMMDGetCMInfo(&info, h_), IMMD_OK);
  Draw();
  ASSERT_EQ(CloseHost(), IMMD_OK);
  ASSERT_TRUE(hc_.error.empty()) << hc_.error;
  ASSERT_EQ(hc_.Opcodes(), (std::vector<uint8_t>{0x89}));
  const hosttest::Section& s = hc_.sections[0];
  EXPECT_EQ(s.bytes[1], 0xFF) << "coded";
  EXPECT_EQ(s.Be16(2), 1u);
  EXPECT_EQ(s.Be32(4), 38u) << "the stride: the width rounded up to even";
  EXPECT_EQ(s.Be32(8), 16u);
  const uint32_t n = s.Be32(12);
  // The code starts after the 16-byte header and decodes to 38 x 16 pixels of 4 bytes.
  const std::vector<uint8_t> px = kltest::DecodeRasterBlock(s.bytes.data() + 16, n, 38, 16);
  auto at = [&](int x, int y) {
    DWORD v;
    // Copied out because the decoder returns bytes; this avoids reading them through a pointer of
    // another type.
    std::memcpy(&v, &px[(static_cast<size_t>(y) * 38 + x) * 4], 4);
    return v;
  };
  EXPECT_EQ(at(0, 0), 0x05FFFFFFu) << "cleared to white with the fill tag";
  EXPECT_EQ(at(5, 8), 0x05102030u);
  EXPECT_EQ(at(37, 8), 0x05FFFFFFu) << "the padding column";
}

TEST_F(HostTest, ALostBandFailsTheCallThatSendsIt) {
  // No colour procedure: the planes cannot be filled.
  OpenHost(40, 32, 16, 5);
  Draw();
  // The drawing calls succeed; the missing procedure matters when the band is converted, and is
  // reported as IMMD_ERR_MEMORY.
  EXPECT_EQ(CloseHost(), IMMD_ERR_MEMORY);
  EXPECT_TRUE(hc_.sections.empty());
  IMMDEnd(h_);
  h_ = nullptr;
  // Memory running out anywhere in the playback or the plane coding loses the band
  // and says so; nothing stays allocated.
  bool lostOne = false;
  for (ULONG nth = 1; nth <= 12; ++nth) {
    hc_ = {};
    OpenHost(40, 32, 16, 5);
    Colours(&InvertedPlanes);
    Draw();
    // Armed after the drawing, so the count starts with the allocations made while closing, and
    // disarmed straight after so that clean-up and the next round are unaffected.
    KLTestFailAllocation(nth);
    const IMMDResult r = CloseHost();
    KLTestFailAllocation(0);
    ASSERT_TRUE(r == IMMD_OK || r == IMMD_ERR_MEMORY) << nth;
    // Success must mean a whole band, four planes and the end record; a high nth may simply never
    // be reached.
    if (r == IMMD_OK) {
      EXPECT_EQ(hc_.sections.size(), 5u) << nth;
    } else {
      lostOne = true;
    }
    IMMDEnd(h_);
    h_ = nullptr;
  }
  // Guards against a loop in which no allocation was made to fail.
  EXPECT_TRUE(lostOne);
}

TEST_F(HostTest, ScreenedPagesTakeBandsOf64RowsAtMost) {
  // Bands of 128 rows. Both screened types are refused, and the same handle must still open a
  // plane page afterwards.
  h_ = IMMDInit(40, 256, 128, 600, 0);
  ASSERT_NE(h_, nullptr);
  EXPECT_EQ(IMMDNewPage(6, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDNewPage(7, h_), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDNewPage(5, h_), IMMD_OK);
}

// ---- band lists played directly -------------------------------------------------------------

class ListTest : public HostTest {
 protected:
  // The page stays open and empty; it supplies the output context and host band that the hand-made
  // lists are played on.
  void SetUp() override {
    HostTest::SetUp();
    OpenHost(40, 32, 16, 3);
    out_ = h_->out;
    // No page is closed before the playback here, so the capture has to be attached to the stream
    // by hand.
    out_->stream.proc = &hosttest::Capture::Proc;
    out_->stream.user = &hc_;
    list_ = NewBandList(h_->keptWidth, 16, 1, 0, out_);
    ASSERT_NE(list_, nullptr);
  }
  // The list goes first, while the output context it was made with still exists.
  void TearDown() override {
    FreeBandList(list_);
    HostTest::TearDown();
  }
  // Tests that queue downloads move them into the band's lists themselves before calling this.
  IMMDResult Play() { return PlayBand(out_->hostBand, out_, 0, list_); }
  IMMDHostBand* band() { return out_->hostBand; }
  IMMDOutContext* out_ = nullptr;
  BandList* list_ = nullptr;
};

TEST_F(ListTest, TheEndOfAListEndsItsBand) {
  // The row comes before the column: row 2, x 3, 4 wide, 5 high. The last row is 2 + 5 - 1 = 6,
  // the bottom checked below.
  ASSERT_EQ(DlRect(list_, 2, 3, 4, 5, out_), IMMD_OK);  // no end-of-band record after it
  ASSERT_EQ(Play(), IMMD_OK);
  ASSERT_EQ(hc_.raw.size(), 1u);
  EXPECT_EQ(hc_.raw[0].band, 1u);
  EXPECT_EQ(hc_.raw[0].pixels[2 * 40 + 3], 0x01000000u);
  EXPECT_EQ(hc_.raw[0].rect.bottom, 6);
}

TEST_F(ListTest, ACachedBitmapDownloadedTwiceIsOneEntryAndADeleteIsFinal) {
  std::vector<BYTE> rows(4, 0xFF), again(4, 0x0F);
  ASSERT_EQ(QueueCached(out_, 8, 4, 0, 5, rows.data()), IMMD_OK);
  ASSERT_EQ(QueueCached(out_, 8, 4, 0, 5, again.data()), IMMD_OK);
  ASSERT_EQ(MoveCachedDownloads(out_), IMMD_OK);
  EXPECT_EQ(out_->cachedQueue, nullptr);
  ASSERT_NE(band()->cachedBitmaps, nullptr);
  EXPECT_EQ(band()->cachedBitmaps->link, nullptr);
  // The entry points at the caller's rows rather than a copy, so the vectors must outlive the
  // playback.
  EXPECT_EQ(band()->cachedBitmaps->rows, again.data());
  ASSERT_EQ(DlDrawCached(list_, 0, 0, 8, 4, 0, 0, 5, out_), IMMD_OK);
  ASSERT_EQ(DlEndBand(list_, out_), IMMD_OK);
  ASSERT_EQ(Play(), IMMD_OK);
  ASSERT_EQ(hc_.raw.size(), 1u);
  // 0x0F leaves the four leftmost pixels clear and sets pixels 4 to 7. The first download's 0xFF
  // would have painted pixel 3 too.
  EXPECT_EQ(hc_.raw[0].pixels[4], 0x02000000u) << "bitmaps take the bitmap tag";
  EXPECT_EQ(hc_.raw[0].pixels[3], kWhite);

  FreeBandList(list_);
  list_ = NewBandList(h_->keptWidth, 16, 1, 0, out_);
  ASSERT_EQ(DlDeleteCached(list_, 5, out_), IMMD_OK);
  ASSERT_EQ(DlDrawCached(list_, 0, 0, 8, 4, 0, 0, 5, out_), IMMD_OK);
  EXPECT_EQ(Play(), IMMD_ERR_PARAM);
  // The delete took effect although the band it was played in failed.
  EXPECT_EQ(band()->cachedBitmaps, nullptr);
  EXPECT_EQ(hc_.raw.size(), 1u) << "nothing of the failed band is sent";
}

TEST_F(ListTest, PalettesKeepTheNewestOfAnIdAndTheEntriesBetween) {
  for (DWORD id : {1u, 2u, 3u, 1u}) {
    // Taken from Alloc because the palette owns its colours once it is queued.
    auto* colours = static_cast<BYTE*>(Alloc(16 * 4));
    ASSERT_NE(colours, nullptr);
    colours[0] = static_cast<BYTE>(id);
    ASSERT_EQ(QueuePalette(out_, id, 15, colours), IMMD_OK);
  }
  ASSERT_EQ(MovePaletteDownloads(out_), IMMD_OK);
  std::vector<WORD> ids;
  for (const PaletteEntry* e = band()->palettes; e; e = e->link) ids.push_back(e->id);
  // New entries go to the front: 1, then 2 1, then 3 2 1. The second 1 replaces the old one at the
  // end and leads the list.
  EXPECT_EQ(ids, (std::vector<WORD>{1, 3, 2}));
  // The 16-entry palette on an 8-bit image: byte 200 reads grey, not past the entries.
  const BYTE bytes[2] = {0, 200};
  ASSERT_EQ(DlSetPalette(list_, 1, out_), IMMD_OK);
  ASSERT_EQ(DlImage(list_, 0, 0, kImage8, 1, 2, bytes, out_), IMMD_OK);
  ASSERT_EQ(Play(), IMMD_OK);
  ASSERT_EQ(hc_.raw.size(), 1u);
  EXPECT_EQ(hc_.raw[0].pixels[0], 0x03000001u);
  // Index 200 is beyond the 16 entries, so it reads 200 x 0x010101 = 0xC8C8C8 under the image tag
  // 3.
  EXPECT_EQ(hc_.raw[0].pixels[1], 0x03C8C8C8u);
}

TEST_F(ListTest, ColourPatternsRepeatAcrossAndDownFromThePhase) {
  // A 3 x 2 colour pattern (row 0: 1 2 3, row 1: 4 5 6) and the page's empty pattern.
  const DWORD pattern[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(QueuePattern(out_, 3, 2, 0xC001, reinterpret_cast<const BYTE*>(pattern)), IMMD_OK);
  ASSERT_EQ(MovePatternDownloads(out_), IMMD_OK);
  // ROP 0xF0 copies the pattern, so the band shows the pattern's colours whatever was there
  // before.
  ASSERT_EQ(DlSetRop(list_, 0xF0, out_), IMMD_OK);
  ASSERT_EQ(DlSetPattern(list_, 1, 0xC001, out_), IMMD_OK);
  ASSERT_EQ(DlRect(list_, 0, 1, 5, 2, out_), IMMD_OK);
  ASSERT_EQ(DlSetPattern(list_, 0, 0, out_), IMMD_OK);
  ASSERT_EQ(DlRect(list_, 2, 0, 1, 1, out_), IMMD_OK);
  ASSERT_EQ(Play(), IMMD_OK);
  ASSERT_EQ(hc_.raw.size(), 1u);
  const std::vector<uint32_t>& px = hc_.raw[0].pixels;
  // Band row 0 takes pattern row 1 (the phase); column x starts at x mod 3.
  const DWORD want[2][5] = {{5, 6, 4, 5, 6}, {2, 3, 1, 2, 3}};
  // The rectangle starts at column 1. Row 0 plus phase 1 selects pattern row 1, and 1 mod 3
  // selects its second colour, 5.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(px[static_cast<size_t>(y) * 40 + 1 + x], 0x01000000u | want[y][x]) << x << "," << y;
  EXPECT_EQ(px[2 * 40], 0x01000000u) << "no pattern again: the foreground";
}

TEST_F(ListTest, ScaledImagesReadAStepOfZeroAsOneAndGoBackToUnitSteps) {
  const DWORD src[4] = {0x11, 0x22, 0x33, 0x44};
  // The second value is the x position in 16.16, so reading starts at source pixel 1.
  ASSERT_EQ(DlSourceOrigin(list_, 0, 1 << 16, out_), IMMD_OK);
  // Steps are sent as 16 fraction bits, which leaves 0 to stand for 1.0. Taken literally, a zero
  // step would repeat 0x22 three times.
  ASSERT_EQ(DlScaledImage(list_, 0, 0, 3, 0, 1, 0, 0, 1, 4, reinterpret_cast<const BYTE*>(src), out_), IMMD_OK);
  ASSERT_EQ(Play(), IMMD_OK);
  ASSERT_EQ(hc_.raw.size(), 1u);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(hc_.raw[0].pixels[x], 0x03000000u | src[x + 1]) << x;
  const IMMDPlaybackContext* c = band()->context;
  EXPECT_EQ(c->xStep, 0x10000u);
  EXPECT_EQ(c->yStep, 0x10000u);
  EXPECT_EQ(c->sourceX, 1u << 16) << "the source position stays";
}

TEST_F(ListTest, ACodedImageWithoutAWorkBufferLosesTheBand) {
  // Only the raster page types have the work buffer that coded images decode into.
  BYTE block[8] = {8, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(DlImage(list_, 0, 0, kImage32 | 2, 1, 1, block, out_), IMMD_OK);
  // The record itself is accepted into the list; the failure comes when it is played, and the band
  // is not sent.
  EXPECT_EQ(Play(), IMMD_ERR_MEMORY);
  EXPECT_TRUE(hc_.raw.empty());
}

}  // namespace

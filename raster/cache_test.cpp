// The image cache: download ids, turning and scaling by the matrix, the bit-run
// code, drawing by reference across bands, clearing and retiring, and the
// refusals and the disabled cache.
#include <gtest/gtest.h>

#include <random>

#include "image.h"
#include "imagetest.h"
#include "images.h"
#include "rastertest.h"

using namespace immd;

namespace {

// Runs each cache test against a freshly opened page with 64-row bands under the identity matrix.
// A test stores raw rows, looks at the slot's list in the instance or draws from it, and often
// closes the page and picks records by opcode out of the parsed output. Order matters within a
// test: a bitmap that cannot be stored turns the cache off until page end, while refused arguments
// leave it on. The BitRun tests call the coder and decoder directly and need no page.
class Cache : public rastertest::RasterTest {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    OpenIdentity(400, 400, 64);
  }
  // Only the pointer is passed on, so bits must hold h rows of (w + 7) / 8 bytes whenever the
  // arguments are acceptable.
  IMMDResult Store(WORD slot, SHORT w, SHORT h, const std::vector<BYTE>& bits) {
    return IMMDSetImageCache(0, w, h, 0, bits.data(), slot, h_);
  }
  // Call this only after a store has created the slot table. It still returns a cleared bitmap,
  // because clearing resets only the slot's used flag.
  const IMMDCachedBitmap* Newest(WORD slot) { return h_->cacheSlots[slot].newest; }
  // Copies the matches in section order, which lets the tests compare draws by index.
  std::vector<dlread::Record> Records(const dlread::Reader& r, uint8_t op) {
    std::vector<dlread::Record> out;
    for (const auto& s : r.sections())
      for (const auto& rec : s.records)
        if (rec.op == op) out.push_back(rec);
    return out;
  }
};

std::vector<BYTE> Bits(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<BYTE> b(n);
  for (BYTE& v : b) v = static_cast<BYTE>(rng());
  return b;
}

TEST_F(Cache, IdsStepBySlotCountAndWrap) {
  const std::vector<BYTE> bits = Bits(8, 1);
  // Each id is the previous one plus the slot count, here 32: 5, 37, 69.
  for (DWORD want : {5u, 37u, 69u}) {
    ASSERT_EQ(Store(5, 8, 8, bits), IMMD_OK);
    EXPECT_EQ(Newest(5)->id, want);
  }
  // 0xFFE5 + 32 = 0x10005 no longer fits in 16 bits, so the id starts again at the slot number.
  h_->cacheSlots[5].newest->id = 0xFFE5;  // the next would pass 0xFFFF
  ASSERT_EQ(Store(5, 8, 8, bits), IMMD_OK);
  EXPECT_EQ(Newest(5)->id, 5u);
}

TEST_F(Cache, SlotCountHoldsOnceTheTableExists) {
  const std::vector<BYTE> bits = Bits(8, 9);
  ASSERT_EQ(IMMDSetImageCacheInfo(4, h_), IMMD_OK);
  EXPECT_EQ(Store(4, 8, 8, bits), IMMD_ERR_PARAM);
  ASSERT_EQ(Store(3, 8, 8, bits), IMMD_OK);
  // The call reports success but changes nothing; slot 4 stays out of range.
  ASSERT_EQ(IMMDSetImageCacheInfo(100, h_), IMMD_OK);  // too late: the table exists
  EXPECT_EQ(Store(4, 8, 8, bits), IMMD_ERR_PARAM);
  ASSERT_EQ(Store(3, 8, 8, bits), IMMD_OK);
  // 3 + 4 = 7: the id step still uses the count of 4 as well.
  EXPECT_EQ(Newest(3)->id, 7u);
}

TEST_F(Cache, TurnedByTheMatrix) {
  // The translation of 100, 100 has no effect on the stored bitmap, since only the four linear
  // terms and the scale go into the turning.
  LONG m[6] = {0, -1, 1, 0, 100, 100};
  ASSERT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
  const std::vector<BYTE> square = Bits(32, 2), thin = Bits(6, 3);
  ASSERT_EQ(Store(0, 16, 16, square), IMMD_OK);
  ASSERT_EQ(Store(1, 10, 3, thin), IMMD_OK);
  const IMMDCachedBitmap* a = Newest(0);
  EXPECT_EQ(a->width, 16);
  EXPECT_EQ(a->height, 16);
  EXPECT_EQ(a->originX, 0.0f);
  EXPECT_EQ(a->originY, 16.0f);
  const IMMDCachedBitmap* b = Newest(1);
  EXPECT_EQ(b->width, 3);
  // Source rows of 10 pixels take two bytes, and the turned bitmap gets all 16 bit columns as
  // rows.
  EXPECT_EQ(b->height, 16);
  // result(i, j) = src(W - 1 - j, i); rows 10 to 15 blank.
  for (LONG j = 0; j < 16; ++j)
    for (LONG i = 0; i < 3; ++i) {
      const int got = b->rows[j] >> (7 - i) & 1;
      // For j = 0 this reads source column 9, which is bit 6 of the second byte in source row i.
      const int want = j < 10 ? thin[size_t(i) * 2 + (9 - j) / 8] >> (7 - (9 - j) % 8) & 1 : 0;
      ASSERT_EQ(got, want) << i << "," << j;
    }
}

TEST_F(Cache, ScaledByTheScaleFactorOnly) {
  const std::vector<BYTE> bits = Bits(8, 4);
  // Under (2, 0, 0, 2) with the scale factor 1 the bitmap cannot be turned: the cache
  // is off until the page ends.
  LONG m[6] = {2, 0, 0, 2, 0, 0}, id[6] = {1, 0, 0, 1, 0, 0};
  ASSERT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
  EXPECT_EQ(Store(1, 8, 8, bits), IMMD_ERR_MEMORY);
  ASSERT_EQ(IMMDSetMatrix(id, h_), IMMD_OK);
  // The identity alone would do, but the failure above has already disabled the cache.
  EXPECT_EQ(Store(1, 8, 8, bits), IMMD_ERR_MEMORY);
  // Page end enables the cache again. The table was allocated before the turning failed, so
  // RetireCachedBitmaps does not return early.
  ASSERT_EQ(Close(), IMMD_OK);
  ASSERT_EQ(IMMDNewPage(0, h_), IMMD_OK);
  ASSERT_EQ(IMMDSetMatrix(id, h_), IMMD_OK);
  EXPECT_EQ(Store(1, 8, 8, bits), IMMD_OK);
  // The scale factor times the identity: scaled by nearest pixels.
  ASSERT_EQ(IMMDSetScale(2.0f, h_), IMMD_OK);
  ASSERT_EQ(Store(0, 8, 8, bits), IMMD_OK);
  const IMMDCachedBitmap* b = Newest(0);
  ASSERT_EQ(b->width, 16);
  // Each source pixel covers 2 x 2 results: i = 5, j = 3 reads pixel 2 of source row 1.
  for (LONG j = 0; j < 16; ++j)
    for (LONG i = 0; i < 16; ++i) ASSERT_EQ(b->rows[2 * j + i / 8] >> (7 - i % 8) & 1, bits[j / 2] >> (7 - i / 2) & 1);
}

TEST_F(Cache, RefusedSizesSlotsAndFormats) {
  const std::vector<BYTE> bits(31 * 248 + 32, 0);
  for (SHORT s : {0, -1, 249, -200}) {
    EXPECT_EQ(Store(0, s, 8, bits), IMMD_ERR_PARAM) << s;
    EXPECT_EQ(Store(0, 8, s, bits), IMMD_ERR_PARAM) << s;
  }
  // The largest size still stores, which also shows that the refusals above did not disable the
  // cache.
  EXPECT_EQ(Store(0, 248, 248, bits), IMMD_OK);
  EXPECT_EQ(Store(32, 8, 8, bits), IMMD_ERR_PARAM);
  EXPECT_EQ(IMMDSetImageCache(3, 8, 8, 0, bits.data(), 0, h_), IMMD_ERR_PARAM) << "the rows are raw";
  EXPECT_EQ(IMMDPutImageCache(0, 0, 7, h_), IMMD_ERR_PARAM) << "an empty slot";
  EXPECT_EQ(IMMDClearImageCache(40, h_), IMMD_ERR_PARAM);
}

TEST(BitRun, HandCodedBlocks) {
  const std::vector<BYTE> zeros(8 * 64, 0);
  BYTE* b = BitRunEncode(64, 64, zeros.data());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(BlockSize(b) >= 6, true);
  // The total length, 6, comes first in little-endian order and counts its own four bytes. 0xC1 is
  // -63 = 1 - 64, one row repeated 64 times, and 0x40 is its single run of 64 zero pixels.
  const BYTE want[] = {6, 0, 0, 0, 0xC1, 0x40};
  EXPECT_EQ(std::memcmp(b, want, 6), 0);
  Free(b);
  // Rows 0xFF 0x00 of width 16: runs 0, 8, 8; forty of them are one group.
  std::vector<BYTE> rows;
  for (int i = 0; i < 40; ++i) rows.insert(rows.end(), {0xFF, 0x00});
  b = BitRunEncode(16, 40, rows.data());
  ASSERT_NE(b, nullptr);
  // 0xD9 is -39 = 1 - 40. The leading run of 0 is needed because a row's runs start with colour 0.
  const BYTE want2[] = {8, 0, 0, 0, 0xD9, 0, 8, 8};
  EXPECT_EQ(std::memcmp(b, want2, 8), 0);
  Free(b);
  // A single row is never shorter coded.
  EXPECT_EQ(BitRunEncode(16, 1, rows.data()), nullptr);
}

TEST(BitRun, RoundTripsAndStopsAtTheBitmapsHeight) {
  const kltest::Image text = kltest::MakeText(200, 120, 7);
  for (LONG w : {1, 7, 8, 9, 200}) {
    const LONG b = (w + 7) / 8;
    std::vector<BYTE> rows;
    for (int y = 0; y < text.height; ++y) rows.insert(rows.end(), text.Row(y), text.Row(y) + b);
    // Clears the padding bits, which the decoder leaves zero; otherwise the comparison would fail.
    // For w = 9 the mask is 0x80.
    for (LONG y = 0; y < text.height; ++y)
      if (w % 8) rows[size_t(y) * b + b - 1] &= static_cast<BYTE>(0xFF00 >> (w % 8));
    BYTE* code = BitRunEncode(w, text.height, rows.data());
    // Null means the code would not be shorter than the rows, so there is nothing to decode at
    // this width.
    if (!code) continue;
    std::vector<BYTE> out(rows.size());
    EXPECT_TRUE(BitRunDecode(w, text.height, code, BlockSize(code), out.data()));
    EXPECT_EQ(out, rows) << w;
    Free(code);
  }
  // A repeat group of four rows for a bitmap of two: the copies stop at its last row.
  const BYTE block[] = {7, 0, 0, 0, 0xFD, 0, 8};
  std::vector<BYTE> two(2, 0x55);
  // 0xFD is -3 and asks for three copies after the first row, but only one fits.
  EXPECT_TRUE(BitRunDecode(8, 2, block, sizeof block, two.data()));
  EXPECT_EQ(two, (std::vector<BYTE>{0xFF, 0xFF}));
  // Runs past the width, and a block shorter than its rows, are refused.
  const BYTE wide[] = {6, 0, 0, 0, 0x00, 9};
  EXPECT_FALSE(BitRunDecode(8, 1, wide, sizeof wide, two.data()));
  // The header claims 7 bytes and only 5 are given, so decoding stops before any row.
  EXPECT_FALSE(BitRunDecode(8, 2, block, 5, two.data()));
}

TEST_F(Cache, DownloadedOnceInTheShorterFormAndDrawnAcrossBands) {
  const std::vector<BYTE> zeros(8 * 64, 0), glyph = Bits(10, 5);
  ASSERT_EQ(Store(1, 64, 64, zeros), IMMD_OK);
  ASSERT_EQ(Store(2, 8, 10, glyph), IMMD_OK);
  ASSERT_EQ(IMMDPutImageCache(30, 60, 2, h_), IMMD_OK);
  ASSERT_EQ(IMMDPutImageCache(100, 100, 2, h_), IMMD_OK);
  ASSERT_EQ(Close(), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  auto loads = Records(r, 0xC0);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0].f[2], 3u) << "the all-zero bitmap in the bit-run code";
  std::vector<BYTE> back(8 * 64, 0xEE), block(4 + loads[0].payload.size());
  // The payload comes without the length, so it is rebuilt here; one byte is enough for so short a
  // block.
  block[0] = static_cast<BYTE>(block.size());
  std::copy(loads[0].payload.begin(), loads[0].payload.end(), block.begin() + 4);
  EXPECT_TRUE(BitRunDecode(64, 64, block.data(), DWORD(block.size()), back.data()));
  EXPECT_EQ(back, zeros);
  EXPECT_EQ(loads[1].f[2], 0u) << "10 rows of one byte do not code shorter";
  EXPECT_EQ(loads[1].payload, glyph);
  // Ten rows from row 60 of 64-row bands: 4 rows of source row 0, then 6 from row 0
  // of the next band with source row 4.
  auto draws = Records(r, 0xC1);
  ASSERT_EQ(draws.size(), 3u);
  // The fields are row in band, x, width, rows, source row, source x and id.
  EXPECT_EQ(draws[0].f, (std::vector<uint32_t>{60, 30, 8, 4, 0, 0, 2}));
  EXPECT_EQ(draws[1].f, (std::vector<uint32_t>{0, 30, 8, 6, 4, 0, 2}));
  // Row 100 is row 36 of the second band, and all ten rows fit there.
  EXPECT_EQ(draws[2].f, (std::vector<uint32_t>{36, 100, 8, 10, 0, 0, 2}));
}

TEST_F(Cache, ClearedAndReplacedBitmapsAreDeletedAtPageEnd) {
  const std::vector<BYTE> bits = Bits(8, 6);
  ASSERT_EQ(Store(3, 8, 8, bits), IMMD_OK);
  ASSERT_EQ(IMMDClearImageCache(3, h_), IMMD_OK);
  EXPECT_EQ(IMMDPutImageCache(0, 0, 3, h_), IMMD_ERR_PARAM);
  // The cleared bitmap is still linked, so this one gets id 3 + 32 = 35 and makes the slot usable
  // again.
  ASSERT_EQ(Store(3, 8, 8, bits), IMMD_OK);
  ASSERT_EQ(IMMDPutImageCache(0, 0, 3, h_), IMMD_OK);
  ASSERT_EQ(Close(), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  auto deletes = Records(r, 0xC2);
  // In a used slot everything behind the newest bitmap is retired, here only id 3.
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].f[0], 3u);
  // The new bitmap lives on into the next page.
  ASSERT_EQ(IMMDNewPage(0, h_), IMMD_OK);
  LONG id[6] = {1, 0, 0, 1, 0, 0};
  ASSERT_EQ(IMMDSetMatrix(id, h_), IMMD_OK);
  EXPECT_EQ(IMMDPutImageCache(0, 0, 3, h_), IMMD_OK);
  EXPECT_EQ(Newest(3)->id, 35u);
  // The retired bitmap has also been unlinked from the slot.
  EXPECT_EQ(Newest(3)->link, nullptr);
}

TEST_F(Cache, ThroughTheMaskPathInsideAClipThatIsNoRectangle) {
  const std::vector<BYTE> bits(16, 0xFF);
  ASSERT_EQ(Store(0, 8, 16, bits), IMMD_OK);
  // With the start at 0, 0 this makes a triangle, and the 8 x 16 bitmap at 10, 10 lies wholly
  // inside it, so no pixel is clipped.
  IMMDPoint tri[2] = {{300, 0}, {0, 300}};
  ASSERT_EQ(IMMDNewPath(h_), IMMD_OK);
  ASSERT_EQ(IMMDMoveTo(0, 0, h_), IMMD_OK);
  ASSERT_EQ(IMMDLinesTo(tri, 2, h_), IMMD_OK);
  ASSERT_EQ(IMMDClip(0, h_), IMMD_OK);
  state()->lastScale = 3.0f;  // put back after the drawing's own identity
  const Matrix before = state()->matrix;
  ASSERT_EQ(IMMDPutImageCache(10, 10, 0, h_), IMMD_OK);
  EXPECT_EQ(state()->matrix.m11, before.m11);
  EXPECT_EQ(state()->matrix.dx, before.dx);
  EXPECT_EQ(state()->lastScale, 3.0f);
  ASSERT_EQ(Close(), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  // This path draws the rows as a mask image, not by reference to the download.
  EXPECT_TRUE(Records(r, 0xC1).empty());
  imagetest::Painted p = imagetest::PaintImages(r, 64);
  EXPECT_EQ(p.value.size(), 8u * 16u);
  EXPECT_EQ(p.value.count({10, 10}), 1u);
  // The last pixel: 10 + 7 and 10 + 15.
  EXPECT_EQ(p.value.count({17, 25}), 1u);
}

}  // namespace

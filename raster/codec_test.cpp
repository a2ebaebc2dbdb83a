// The rasteriser's codecs: image types 2 and 6 read back by the compression tests'
// own decoders of methods 242 and 241 and by the rasteriser's decoders, hand-coded
// streams of the band coder, the plane coder's room check, screening and the
// strip coder.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec.h"
#include "dec_rle.h"
#include "images.h"
#include "rasterint.h"

using namespace immd;

namespace {

std::vector<BYTE> Tight(const kltest::Image& img) {
  const size_t rowBytes = static_cast<size_t>(img.width) * img.bpp / 8;
  std::vector<BYTE> out;
  for (int y = 0; y < img.height; ++y) out.insert(out.end(), img.Row(y), img.Row(y) + rowBytes);
  return out;
}

DWORD LengthWord(const BYTE* block) {
  DWORD n;
  std::memcpy(&n, block, 4);
  return n;
}

struct Size {
  int w, h;
};
constexpr Size kSizes[] = {{37, 5}, {300, 20}, {8, 40}, {256, 3}};

TEST(ImageCodec, Type2IsMethod242BehindItsLength) {
  for (Size s : kSizes) {
    const kltest::Image img = kltest::MakePhoto(s.w, s.h, 32, 7u + s.w);
    const std::vector<BYTE> px = Tight(img);
    BYTE* block = CodeImage(s.w, s.h, kCodeRGB, px.data());
    ASSERT_NE(block, nullptr) << img.Describe();
    const DWORD n = LengthWord(block);
    ASSERT_EQ(n, BlockSize(block));
    std::vector<uint8_t> theirs = kltest::DecodeMethod242(block + 4, n - 4, s.w, s.h);
    std::vector<DWORD> ours(static_cast<size_t>(s.w) * s.h);
    EXPECT_TRUE(DecodeImageRGB(block + 4, n - 4, s.w, s.h, ours.data()));
    for (size_t i = 0; i < ours.size(); ++i) {
      ASSERT_EQ(std::memcmp(&theirs[3 * i], &px[4 * i], 3), 0) << img.Describe() << " pixel " << i;
      DWORD want;
      std::memcpy(&want, &px[4 * i], 4);
      ASSERT_EQ(ours[i], want & 0xFFFFFF) << img.Describe() << " pixel " << i;
    }
    // A truncated code is refused.
    EXPECT_FALSE(DecodeImageRGB(block + 4, (n - 4) / 2, s.w, s.h, ours.data()));
    Free(block);
  }
}

TEST(ImageCodec, OneBlackPixelIsSixZeroBits) {
  const BYTE px[4] = {0, 0, 0, 0x55};
  BYTE code[8] = {0xEE};
  EXPECT_EQ(CodeImageRGB(px, 1, 1, code, sizeof code), 1);
  EXPECT_EQ(code[0], 0x00);
  // The codec's own capacity (4 bytes a pixel) is below a row's worst case (7).
  EXPECT_EQ(CodeImage(1, 1, kCodeRGB, px), nullptr);
}

TEST(ImageCodec, Type6IsMethod241BehindItsLength) {
  std::vector<kltest::Image> images;
  for (Size s : kSizes) images.push_back(kltest::MakeIndexed(s.w, s.h, 8, 3u + s.h));
  images.push_back(kltest::MakeRandom(64, 9, 8, 5));
  // A run of exactly 255 not at the row end (pieces 255 and 0), then one literal.
  kltest::Image runs = kltest::MakeBlank(256, 2, 8, 0xFF);
  runs.Row(0)[255] = 7;
  runs.Row(1)[0] = 9;
  images.push_back(runs);
  for (const kltest::Image& img : images) {
    const std::vector<BYTE> px = Tight(img);
    BYTE* block = CodeImage(img.width, img.height, kCodeGray, px.data());
    if (!block) {
      // Only noise may fail to code shorter than its raw rows.
      EXPECT_EQ(img.width, 64) << img.Describe();
      continue;
    }
    ASSERT_EQ(LengthWord(block), BlockSize(block));
    const DWORD n = LengthWord(block);
    EXPECT_EQ(kltest::DecodeMethod241(block + 4, n - 4, img.width, img.height), px) << img.Describe();
    std::vector<BYTE> ours(px.size());
    EXPECT_TRUE(DecodeImageGray(block + 4, n - 4, img.width, img.height, ours.data()));
    EXPECT_EQ(ours, px) << img.Describe();
    Free(block);
  }
}

TEST(ImageCodec, GrayDecoderRefusesAnEndMarkForAResidual) {
  // A single literal's code 1110, then 1111111 where its residual belongs.
  const BYTE code[2] = {0xF7, 0x07};
  BYTE out[4] = {};
  EXPECT_FALSE(DecodeImageGray(code, 2, 1, 1, out));
  // Running out of code is refused too.
  EXPECT_FALSE(DecodeImageGray(code, 0, 1, 1, out));
}

TEST(ImageCodec, GrayDecoderRefusesRunsPastTheRowEnd) {
  // 7 7 7 7 9: a literal 7, a run of three more, a literal 9. Read as rows of 3, the
  // run of three after the first pixel would leave the row.
  const BYTE row[5] = {7, 7, 7, 7, 9};
  BYTE code[32], out[16];
  const LONG n = CodeImageGray(row, 5, 1, code, sizeof code);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(DecodeImageGray(code, static_cast<DWORD>(n), 5, 1, out));
  EXPECT_EQ(std::memcmp(out, row, 5), 0);
  EXPECT_FALSE(DecodeImageGray(code, static_cast<DWORD>(n), 3, 1, out));
}

TEST(ImageCodec, BandPixelsCodeFourChannelsEachPaddedToAByte) {
  // White of tag 1 becomes channels 0x80, 0xFF, 0x80, 0x01, coded against zeros:
  // a single literal 1110 + B(-128) 1111110; a repeat of the last value 255 to the
  // row end 110 + length 0 as B(-128); the literal again; 1110 + B(1) 00 1.
  const DWORD px = 0x01FFFFFFu;
  BYTE block[32] = {}, scratch[8] = {};
  const LONG n = CodeRasterPixels(reinterpret_cast<const BYTE*>(&px), 1, 1, block, sizeof block, scratch);
  const BYTE want[] = {0xF7, 0x03, 0xFB, 0x01, 0xF7, 0x03, 0x47};
  ASSERT_EQ(n, static_cast<LONG>(sizeof want));
  EXPECT_EQ(std::memcmp(block, want, sizeof want), 0);
  // A literal stretch that reaches the row end has no end mark here, but has one in
  // the 8-bit coder: 1 2 3 on every channel.
  const DWORD row[3] = {0x01820182u, 0x02840284u, 0x03860386u};
  const BYTE gray[3] = {1, 2, 3};
  BYTE a[64], b[64], work[24];
  // 11110, then B(1) = 001 three times: 14 bits, and the mark 1111111 in the 8-bit coder.
  ASSERT_EQ(CodeImageGray(gray, 3, 1, b, sizeof b), 3);
  ASSERT_EQ(CodeRasterPixels(reinterpret_cast<const BYTE*>(row), 3, 1, a, sizeof a, work), 8);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(a[2 * k], b[0]);
    EXPECT_EQ(a[2 * k + 1], b[1] & 0x3F);
  }
  EXPECT_EQ(b[1] >> 6, 3);
  EXPECT_EQ(b[2], 0x1F);
}

TEST(ImageCodec, UnknownTypesAndEmptySizesGiveNothing) {
  const BYTE px[16] = {};
  EXPECT_EQ(CodeImage(1, 1, 3, px), nullptr);
  EXPECT_EQ(CodeImage(0, 1, kCodeGray, px), nullptr);
  EXPECT_EQ(CodeImage(1, 0, kCodeRGB, px), nullptr);
  BYTE dst[8];
  EXPECT_EQ(CodeImageGray(px, 0, 1, dst, sizeof dst), -1);
}

// Rows of width 8 whose every residual is in category 7 (+100 against the prediction).
std::vector<BYTE> CategorySevenPlane(int rows) {
  std::vector<BYTE> p(8 * static_cast<size_t>(rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 8; ++x) {
      const int left = x ? p[8 * y + x - 1] : 0;
      const int pred = y ? (left + p[8 * (y - 1) + x]) >> 1 : left;
      p[8 * y + x] = static_cast<BYTE>(pred + 100);
    }
  return p;
}

TEST(PlaneCoder, EachRowMustFitItsWorstCase) {
  const std::vector<BYTE> p = CategorySevenPlane(4);
  std::vector<BYTE> dst(64);
  DWORD length = 0;
  // 14 bytes a row; before the last row 14 remain and 15 are asked for.
  EXPECT_EQ(CodePlaneBytes(p.data(), 8, 4, dst.data(), 56, &length), 0);
  EXPECT_EQ(CodePlaneBytes(p.data(), 8, 4, dst.data(), 57, &length), -1);
  EXPECT_EQ(length, 56u);
  EXPECT_EQ(CodePlaneBytes(p.data(), 12, 4, dst.data(), 64, &length), 0) << "width not a multiple of 8";
  // The coded plane has room for every row's worst case: 15 bytes a row here.
  CodedPlane* cp = CodePlane(p.data(), 8, 4);
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(cp->length, 56);
  EXPECT_EQ(BlockSize(cp), 12u + 4 * 15);
  Free(cp);
  std::vector<BYTE> flat(8 * 4, 9);
  cp = CodePlane(flat.data(), 8, 4);
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(cp->width, 8);
  EXPECT_EQ(cp->rows, 4);
  EXPECT_GT(cp->length, 0);
  Free(cp);
}

TEST(Screening, ThreeThresholdsAPixelAndTheShiftAtEachRepeat) {
  // Two cells a row, two rows, shift of one cell.
  DWORD t[12] = {0x10000, 0x20000, 0x30000, 0, 0, 0, 0xFF0001, 0xFF0001, 0xFF0001, 0, 0, 0x20000};
  IMMDScreen sc{0, 3, 6, 2, reinterpret_cast<LONG*>(t)};
  const BYTE plane[3 * 8] = {2, 0, 2, 1, 255, 255, 0, 0,  //
                             2, 2, 0, 0, 0, 0, 0, 0,      //
                             2, 0, 0, 0, 0, 0, 0, 0};
  BYTE out[3 * 4];
  EXPECT_EQ(ScreenRows(plane, 0, &sc, 0, out, 8, 4, 3), 3);
  // Row 0: 2 0 2 3 | 3 2 0 0 (a pixel 0 is 0 even where the thresholds are 0).
  EXPECT_EQ(out[0], 0x8B);
  EXPECT_EQ(out[1], 0xF0);
  // Row 1 reads screen row 1: 2 << 16 is below 0xFF0001; the second cell 0, 0, 0x20000.
  EXPECT_EQ(out[4], 0x30);
  // Row 2 repeats screen row 0 shifted by one cell: pixel 0 reads thresholds 3..5.
  EXPECT_EQ(out[8], 0xC0);
}

TEST(StripCoder, SecondHalfWordsReferBackTwoOrMore) {
  // One row of two words: 12 34 12 34, 56 78 12 34. No predictor fits word 0, and
  // word 1 is not word 0: a token of no run and two literals, one group.
  const BYTE row[8] = {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x12, 0x34};
  BYTE dst[64], scratch[kStripTableBytes];
  DWORD length = 0;
  ASSERT_NE(CodeScreenStrip(row, 64, 1, dst, sizeof dst, &length, scratch), 0);
  // Half-word 1 equals half-word 0 one back: too near for a second half-word; half-
  // word 3 refers to half-word 1, two back, sent as 1.
  const BYTE want[] = {0x02, 0x07, 0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x01};
  ASSERT_EQ(length, sizeof want);
  EXPECT_EQ(std::memcmp(dst, want, sizeof want), 0);
  // No room for the row's worst case: 4 x 2 x 17 / 16 + 8 = 16 bytes.
  EXPECT_EQ(CodeScreenStrip(row, 64, 1, dst, 15, &length, scratch), 0);
}

TEST(StripCoder, RepeatedRowsAreOneRunEach) {
  // Three rows of four equal words.
  std::vector<BYTE> rows(4 * 4 * 3, 0xA5);
  BYTE dst[256], scratch[kStripTableBytes];
  DWORD length = 0;
  ASSERT_NE(CodeScreenStrip(rows.data(), 32 * 4, 3, dst, sizeof dst, &length, scratch), 0);
  // Row 0: no predictor for word 0 (no run, one literal: flags 3, both half-words
  // whole), then a run of 3 by predictor 0. Rows 1 and 2 start without the left
  // predictors: one run of 4 by predictor 3 (the row above), the lowest that fits.
  const BYTE want[] = {0x01, 0x03, 0xA5, 0xA5, 0xA5, 0xA5, 3 << 5, 4 << 5 | 3 << 2, 4 << 5 | 3 << 2};
  ASSERT_EQ(length, sizeof want);
  EXPECT_EQ(std::memcmp(dst, want, sizeof want), 0);
}

TEST(Screening, PlanesAreScreenedIntoTheirOwnBuffer) {
  DWORD t[3] = {0x100000, 0x800000, 0xF00000};
  IMMDScreen sc{0, 0, 3, 1, reinterpret_cast<LONG*>(t)};
  constexpr LONG W = 64;
  std::vector<BYTE> plane(W * 64, 0xFF), copy;
  std::vector<BYTE> scratch(128 * 4 + kStripTableBytes);
  ScreenedPlane* sp = ScreenAndCodePlane(plane.data(), 0, W, 40, &sc, scratch.data());
  ASSERT_NE(sp, nullptr);
  EXPECT_EQ(sp->width, W);
  EXPECT_EQ(sp->stripRows, 32);
  EXPECT_EQ(sp->words, 4);
  EXPECT_EQ(sp->strips, 2);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(sp->strip[k].raw, 0);
    EXPECT_EQ(sp->strip[k].rowBits, 128);
    EXPECT_EQ(sp->strip[k].data, plane.data() + 32 * W * k);
    EXPECT_GT(sp->strip[k].length, 0);
    EXPECT_LT(sp->strip[k].length, 128 * 4);
  }
  Free(sp);
  // Noise does not code shorter: the strip is stored raw, the screened rows as they are.
  kltest::Rng rng(4);
  for (BYTE& b : plane) b = static_cast<BYTE>(rng.Next() | 1);
  copy = plane;
  sp = ScreenAndCodePlane(plane.data(), 0, W, 64, &sc, scratch.data());
  ASSERT_NE(sp, nullptr);
  ASSERT_EQ(sp->strip[0].raw, -1);
  EXPECT_EQ(sp->strip[0].length, 128 * 4);
  std::vector<BYTE> screened(128 * 4);
  ScreenRows(copy.data(), 0, &sc, 0, screened.data(), W, 16, 32);
  EXPECT_EQ(std::memcmp(plane.data(), screened.data(), screened.size()), 0);
  Free(sp);
}

}  // namespace

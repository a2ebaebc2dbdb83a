// Tests of methods 30, 240, 241 and 242: the documented examples byte for byte,
// round trips through decoders written from the stream formats, DIB RLE checked by
// ImageMagick, PNG's Sub and Average filters through libpng, the capacity rule, and
// sources with row steps that are not the row width (bottom-up, padded, offset).
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <functional>
#include <string>

#include "dec_rle.h"
#include "dec_rle_call.h"
#include "images.h"
#include "kl/klpack.h"
#include "klwin/memory.h"
#include "pack_internal.h"

namespace kltest {
namespace {

DWORD M(int method) { return KLPACK_METHOD(method, 0); }

// A picture of one row of the given bytes.
Image Row8(std::initializer_list<int> bytes) {
  Image img = MakeBlank(static_cast<int>(bytes.size()), 1, 8);
  int x = 0;
  for (int b : bytes) img.SetPixel(x++, 0, static_cast<uint32_t>(b));
  return img;
}

// The rectangle's pixels as one index byte each (1/4/8 bits) or 3 bytes (24/32).
std::vector<uint8_t> Indices(const Image& img, int x, int y, int w, int h) {
  std::vector<uint8_t> v;
  for (int r = y; r < y + h; ++r)
    for (int c = x; c < x + w; ++c) {
      const uint32_t p = img.Pixel(c, r);
      if (img.bpp <= 8) v.push_back(static_cast<uint8_t>(p));
      else for (int k = 0; k < 3; ++k) v.push_back(static_cast<uint8_t>(p >> (8 * k)));
    }
  return v;
}

TEST(Rle240, DocumentedRows) {
  const PackRun a = RunCompressImage(M(240), Row8({5, 5, 5, 7}), 0, 0, 4, 1, 64, false, 0);
  EXPECT_EQ(Hex(a.bytes), Hex(std::vector<uint8_t>{3, 5, 1, 7, 0, 1}));
  const PackRun b = RunCompressImage(M(240), Row8({1, 2, 3}), 0, 0, 3, 1, 64, false, 0);
  EXPECT_EQ(Hex(b.bytes), Hex(std::vector<uint8_t>{0, 3, 1, 2, 3, 0, 0, 1}));
}

TEST(Rle240, OtherDepthsGiveZero) {
  for (int bpp : {1, 24, 32}) {
    const Image img = MakeRandom(9, 3, bpp, 7);
    EXPECT_EQ(RunCompressImage(M(240), img, 0, 0, 9, 3, kRoomy, false, 0).result, 0u) << bpp;
  }
}

// Long stretches of distinct bytes or pixels whose last piece is 1 or 2 bytes (RLE8)
// or 1 to 3 pixels (RLE4): as absolute runs those would read as end of line, end of
// bitmap or delta.
TEST(Rle240, StretchRemaindersAreEncodedPairs) {
  for (int bpp : {8, 4})
    for (int len : {255, 256, 257, 258, 259, 510, 511, 512}) {
      Image img = MakeBlank(len, 2, bpp);
      for (int x = 0; x < len; ++x) {
        // No two neighbours equal (RLE8), no pixel equal to the one two before (RLE4).
        img.SetPixel(x, 0, bpp == 8 ? static_cast<uint32_t>(x % 251) : static_cast<uint32_t>((x % 4) * 4 + (x / 4) % 3));
        img.SetPixel(x, 1, bpp == 8 ? static_cast<uint32_t>((x * 7) % 256) : static_cast<uint32_t>(x % 16));
      }
      const PackRun r = RunCompressImage(M(240), img, 0, 0, len, 2, kRoomy, false, 0);
      ASSERT_GT(r.result, 0u);
      std::vector<uint8_t> got;
      ASSERT_NO_THROW(got = DecodeMethod240(r.bytes.data(), r.result, bpp, len, 2)) << bpp << " " << len;
      EXPECT_EQ(got, Indices(img, 0, 0, len, 2)) << bpp << " " << len;
    }
}

struct Case {
  const char* name;
  std::function<Image()> make;
  int x, y, w, h;  // rectangle; w 0: the whole picture
};

std::vector<Case> IndexCases(int bpp, uint32_t seed) {
  return {
      {"random", [=] { return MakeRandom(37, 9, bpp, seed); }, 0, 0, 0, 0},
      {"indexed", [=] { return MakeIndexed(123, 40, bpp, seed); }, 0, 0, 0, 0},
      {"ramp", [=] { return MakeGreyRamp(301, 6, bpp); }, 0, 0, 0, 0},
      {"flat", [=] { return MakeBlank(600, 3, bpp, 5); }, 0, 0, 0, 0},
      {"odd rectangle", [=] { return MakeIndexed(97, 31, bpp, seed + 1); }, 3, 5, 61, 17},
      {"single pixel", [=] { return MakeRandom(5, 5, bpp, seed + 2); }, 1, 4, 1, 1},
      {"alternating", [=] {
         // Two values alternating over 600 pixels: one long RLE4 run, long RLE8 stretches.
         Image img = MakeBlank(600, 2, bpp);
         for (int x = 0; x < 600; ++x) {
           img.SetPixel(x, 0, (x & 1) ? 3 : 12);
           img.SetPixel(x, 1, (x % 3) ? 7 : 1);
         }
         return img;
       }, 1, 0, 599, 2},
  };
}

int W(const Case& c, const Image& img) { return c.w ? c.w : img.width; }
int H(const Case& c, const Image& img) { return c.h ? c.h : img.height; }

TEST(Rle240, RoundTripsThroughOwnDecoder) {
  const uint32_t seed = 0x240u;
  std::printf("seed %u\n", seed);
  for (int bpp : {8, 4})
    for (const Case& c : IndexCases(bpp, seed))
      for (bool bottomUp : {false, true}) {
        const Image img = c.make();
        const int w = W(c, img), h = H(c, img);
        const PackRun r = RunCompressImage(M(240), img, c.x, c.y, w, h, kRoomy, bottomUp, 0);
        ASSERT_GT(r.result, 0u) << c.name;
        std::vector<uint8_t> got;
        ASSERT_NO_THROW(got = DecodeMethod240(r.bytes.data(), r.result, bpp, w, h)) << c.name << " bpp " << bpp;
        EXPECT_EQ(got, Indices(img, c.x, c.y, w, h)) << c.name << " bpp " << bpp << " bottomUp " << bottomUp;
      }
}

// ---- ImageMagick as the independent reader of DIB RLE

TEST(Rle240, ImageMagickReadsTheOutput) {
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick convert not found";
  const uint32_t seed = 0x1240u;
  std::printf("seed %u\n", seed);
  for (int bpp : {8, 4})
    for (const Case& c : IndexCases(bpp, seed)) {
      const Image img = c.make();
      const int w = W(c, img), h = H(c, img);
      const PackRun r = RunCompressImage(M(240), img, c.x, c.y, w, h, kRoomy, false, 0);
      ASSERT_GT(r.result, 0u);
      // The output's first row is the rectangle's top row; a BMP's first line is its
      // bottom one, so the file shows the rectangle upside down.
      const std::vector<uint8_t> grey =
          ConvertToGrey(BmpFile(w, h, bpp, bpp == 8 ? BI_RLE8 : BI_RLE4, r.bytes), static_cast<size_t>(w) * h);
      ASSERT_FALSE(grey.empty()) << c.name << " bpp " << bpp;
      const Image flipped = FlipRows(Crop(img, c.x, c.y, w, h));
      std::vector<uint8_t> want = Indices(flipped, 0, 0, w, h);
      if (bpp == 4)
        for (auto& v : want) v = static_cast<uint8_t>(v * 17);
      EXPECT_EQ(grey, want) << c.name << " bpp " << bpp;
    }
}

TEST(RleMethods, CapacityRule) {
  const uint32_t seed = 0xCA9u;
  std::printf("seed %u\n", seed);
  const Image idx8 = MakeIndexed(77, 13, 8, seed), idx4 = MakeIndexed(77, 13, 4, seed);
  const Image rnd8 = MakeRandom(40, 5, 8, seed), photo = MakePhoto(45, 11, 24, seed);
  const Image p32 = To32(photo, 0x55);
  struct C {
    int method;
    const Image* img;
  } cases[] = {{240, &idx8}, {240, &idx4}, {240, &rnd8}, {241, &idx8}, {241, &rnd8}, {30, &photo}, {242, &p32}};
  for (const C& c : cases)
    ExpectCapacityRule([&](size_t cap) { return RunCompressImage(M(c.method), *c.img, 0, 0, c.img->width, c.img->height, cap, false, 0); },
                  "method " + std::to_string(c.method) + " " + c.img->Describe());
}

// ---- method 241

TEST(Index241, DocumentedCodes) {
  // First row 255 255 0: o starts at 255, so a repeat run of 2 (110, then code R of
  // -1: 000), then 0 equals the zero row above: copy run to the row end (0, then the
  // length 0 as -128: 1111110).
  const PackRun two = RunCompressImage(M(241), Row8({255, 255, 0}), 0, 0, 3, 1, 64, false, 0);
  EXPECT_EQ(Hex(two.bytes), "83 1F ");
  // A run of 3 carries code R of 1: 001.
  const PackRun three = RunCompressImage(M(241), Row8({255, 255, 255, 0}), 0, 0, 4, 1, 64, false, 0);
  EXPECT_EQ(Hex(three.bytes), "A3 1F ");
  // A first row of zeros: one copy run to the row end.
  const PackRun zeros = RunCompressImage(M(241), MakeBlank(9, 1, 8), 0, 0, 9, 1, 64, false, 0);
  EXPECT_EQ(Hex(zeros.bytes), "7E ");
}

// Every literal makes the last value the alternate value, a stretch's first literal
// included. Row 20 20 200 200 20: the single literal 20 (1110, code R of 20:
// 1110 00101) and its run of 1 (101) make 255 the alternate; the literal 200 after a
// run of b = 1 (0, code R of -76: 111110 1100110) makes 20 the alternate, so the last
// 20 is an alternate run (11110) to the row end (1111110).
TEST(Index241, FirstLiteralMakesTheAlternateValue) {
  const PackRun r = RunCompressImage(M(241), Row8({20, 20, 200, 200, 20}), 0, 0, 5, 1, 64, false, 0);
  EXPECT_EQ(Hex(r.bytes), "77 B4 BE D9 FB 01 ");
  std::vector<uint8_t> got;
  ASSERT_NO_THROW(got = DecodeMethod241(r.bytes.data(), r.result, 5, 1));
  EXPECT_EQ(got, (std::vector<uint8_t>{20, 20, 200, 200, 20}));
}

TEST(Index241, RoundTrips) {
  const uint32_t seed = 0x241u;
  std::printf("seed %u\n", seed);
  for (const Case& c : IndexCases(8, seed))
    for (bool bottomUp : {false, true}) {
      const Image img = c.make();
      const int w = W(c, img), h = H(c, img);
      const PackRun r = RunCompressImage(M(241), img, c.x, c.y, w, h, kRoomy, bottomUp, 0);
      ASSERT_GT(r.result, 0u) << c.name;
      std::vector<uint8_t> got;
      ASSERT_NO_THROW(got = DecodeMethod241(r.bytes.data(), r.result, w, h)) << c.name;
      EXPECT_EQ(got, Indices(img, c.x, c.y, w, h)) << c.name << " bottomUp " << bottomUp;
    }
}

// Runs of every length around the chunk size of 255, inside a row and at its end,
// and literal patterns that exercise the alternate value and the remembered length.
TEST(Index241, RunLengthsAndStates) {
  std::vector<std::vector<int>> rows;
  for (int len : {1, 2, 3, 254, 255, 256, 509, 510, 511, 600}) {
    std::vector<int> r(len, 9);
    rows.push_back(r);        // a run to the row end
    r.push_back(40);          // and one that stops before it
    rows.push_back(r);
  }
  rows.push_back({10, 50, 50, 10, 50, 50, 10, 10, 50, 50, 50, 10, 50, 99, 98, 99, 99, 98, 98, 98});
  rows.push_back({1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 200, 1, 200, 1, 200, 200, 1, 1, 1, 200});
  for (const auto& row : rows) {
    Image img = MakeBlank(static_cast<int>(row.size()), 3, 8);
    for (int y = 0; y < 3; ++y)
      for (size_t x = 0; x < row.size(); ++x) img.SetPixel(static_cast<int>(x), y, static_cast<uint32_t>((row[x] + 3 * y * (x % 3)) & 255));
    const PackRun r = RunCompressImage(M(241), img, 0, 0, img.width, 3, kRoomy, false, 0);
    ASSERT_GT(r.result, 0u);
    std::vector<uint8_t> got;
    ASSERT_NO_THROW(got = DecodeMethod241(r.bytes.data(), r.result, img.width, 3)) << img.width;
    EXPECT_EQ(got, Indices(img, 0, 0, img.width, 3)) << img.width;
  }
}

// The row buffer is the call's only allocation: a failed one gives 0, and every call
// frees what it took.
TEST(Index241, RowBufferAllocation) {
  const Image img = MakeIndexed(31, 4, 8, 5);
  const LONG live = KLTestLiveBlocks();
  KLTestFailAllocation(1);
  EXPECT_EQ(RunCompressImage(M(241), img, 0, 0, 31, 4, kRoomy, false, 0).result, 0u);
  KLTestFailAllocation(0);
  EXPECT_GT(RunCompressImage(M(241), img, 0, 0, 31, 4, kRoomy, false, 0).result, 0u);
  EXPECT_EQ(KLTestLiveBlocks(), live);
}

TEST(Index241, OtherDepthsGiveZero) {
  for (int bpp : {1, 4, 24, 32})
    EXPECT_EQ(RunCompressImage(M(241), MakeRandom(8, 2, bpp, 3), 0, 0, 8, 2, kRoomy, false, 0).result, 0u) << bpp;
}

// ---- method 30: 24-bit pixels (the method's own definition; an 8-bit source is
// refused).

TEST(Rgb30, RoundTrips) {
  const uint32_t seed = 0x30u;
  std::printf("seed %u\n", seed);
  const Case cases[] = {
      {"photo", [] { return MakePhoto(64, 20, 24, 0x30u); }, 0, 0, 0, 0},
      {"random", [] { return MakeRandom(13, 7, 24, 0x31u); }, 0, 0, 0, 0},
      {"flat", [] { return MakeBlank(300, 4, 24, 0x102030); }, 0, 0, 0, 0},
      {"offset rectangle", [] { return MakePhoto(51, 23, 24, 0x32u); }, 7, 3, 33, 15},
  };
  for (const Case& c : cases)
    for (bool bottomUp : {false, true}) {
      const Image img = c.make();
      const int w = W(c, img), h = H(c, img);
      const PackRun r = RunCompressImage(M(30), img, c.x, c.y, w, h, kRoomy, bottomUp, 0);
      ASSERT_GT(r.result, 0u) << c.name;
      std::vector<uint8_t> got;
      ASSERT_NO_THROW(got = DecodeMethod30(r.bytes.data(), r.result, w, h)) << c.name;
      EXPECT_EQ(got, Indices(img, c.x, c.y, w, h)) << c.name << " bottomUp " << bottomUp;
    }
  EXPECT_EQ(RunCompressImage(M(30), MakeRandom(8, 2, 8, 3), 0, 0, 8, 2, kRoomy, false, 0).result, 0u);
  EXPECT_EQ(RunCompressImage(M(30), MakeRandom(8, 2, 32, 3), 0, 0, 8, 2, kRoomy, false, 0).result, 0u);
}

// Each channel keeps its own alternate value: three channels of the row
// 20 20 200 200 20 are three copies of that row's method-241 code in one bit stream.
TEST(Rgb30, FirstLiteralMakesTheAlternateValue) {
  Image img = MakeBlank(5, 1, 24);
  const int row[5] = {20, 20, 200, 200, 20};
  for (int x = 0; x < 5; ++x) img.SetPixel(x, 0, static_cast<uint32_t>(row[x]) * 0x010101u);
  const PackRun r = RunCompressImage(M(30), img, 0, 0, 5, 1, 64, false, 0);
  EXPECT_EQ(Hex(r.bytes), "77 B4 BE D9 FB DD D1 FA 66 EF 77 47 EB 9B BD 1F ");
  std::vector<uint8_t> got;
  ASSERT_NO_THROW(got = DecodeMethod30(r.bytes.data(), r.result, 5, 1));
  EXPECT_EQ(got, Indices(img, 0, 0, 5, 1));
}

// ---- method 242

TEST(Predict242, OneBlackPixel) {
  const PackRun r = RunCompressImage(M(242), MakeBlank(1, 1, 32), 0, 0, 1, 1, 64, false, 0);
  EXPECT_EQ(Hex(r.bytes), "00 ");
}

TEST(Predict242, RoundTripsWithRowStep) {
  const uint32_t seed = 0x242u;
  std::printf("seed %u\n", seed);
  for (bool bottomUp : {false, true})
    for (int shape = 0; shape < 3; ++shape) {
      const Image img = shape == 0 ? To32(MakePhoto(33, 9, 24, seed)) : MakeRandom(17, 6, 32, seed + shape);
      // An inner rectangle: its rows are not consecutive in memory.
      const int x = shape == 2 ? 3 : 0, y = shape == 2 ? 1 : 0;
      const int w = img.width - 2 * x, h = img.height - 2 * y;
      const PackRun r = RunCompressImage(M(242), img, x, y, w, h, kRoomy, bottomUp, 0);
      ASSERT_GT(r.result, 0u);
      std::vector<uint8_t> got;
      ASSERT_NO_THROW(got = DecodeMethod242(r.bytes.data(), r.result, w, h));
      EXPECT_EQ(got, Indices(img, x, y, w, h)) << "shape " << shape << " bottomUp " << bottomUp;
    }
  EXPECT_EQ(RunCompressImage(M(242), MakeRandom(8, 2, 24, 3), 0, 0, 8, 2, kRoomy, false, 0).result, 0u);
}

// ---- PNG's Sub and Average filters, computed by libpng, are method 242's residuals.

TEST(Predict242, ResidualsAreLibpngSubThenAverage) {
  const uint32_t seed = 0x2420u;
  std::printf("seed %u\n", seed);
  const Image img = MakeRandom(19, 7, 32, seed);
  const std::vector<std::vector<uint8_t>> sub = PngFilteredRows(img, PNG_FILTER_SUB);
  const std::vector<std::vector<uint8_t>> avg = PngFilteredRows(img, PNG_FILTER_AVG);
  ASSERT_EQ(sub.size(), 7u);
  ASSERT_EQ(avg.size(), 7u);
  const PackRun r = RunCompressImage(M(242), img, 0, 0, img.width, img.height, kRoomy, false, 0);
  ASSERT_GT(r.result, 0u);
  std::vector<int> res;
  ASSERT_NO_THROW(DecodeMethod242(r.bytes.data(), r.result, img.width, img.height, &res));
  ASSERT_EQ(res.size(), static_cast<size_t>(img.width) * img.height * 3);
  size_t i = 0;
  for (int y = 0; y < img.height; ++y) {
    const std::vector<uint8_t>& png = y == 0 ? sub[y] : avg[y];
    ASSERT_EQ(png[0], y == 0 ? 1 : 3) << "filter byte of row " << y;
    for (int x = 0; x < img.width; ++x)
      for (int k = 0; k < 3; ++k, ++i) EXPECT_EQ(static_cast<uint8_t>(res[i]), png[1 + 4 * x + k]) << y << "," << x << "," << k;
  }
}

}  // namespace
}  // namespace kltest

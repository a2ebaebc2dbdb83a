// Tests of KLExpandRLE and KLExpandBitsRLE: the documented example, agreement with
// ImageMagick on RLE8 files it writes and on RLE4/RLE8 streams with deltas and early
// line ends, rectangles against the whole image, and hostile streams that must stay
// inside the rectangle.
#include <gtest/gtest.h>

#include <cstring>

#include "dec_rle_call.h"
#include "images.h"
#include "kl/klpack.h"

namespace kltest {
namespace {

BITMAPINFOHEADER Header(int width, int height, int bpp, size_t dataSize) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(bpp);
  h.biCompression = bpp == 8 ? BI_RLE8 : BI_RLE4;
  h.biSizeImage = static_cast<DWORD>(dataSize);
  return h;
}

int Stride(int width, int bpp) { return DibStride(width, bpp); }

// Pixel x of a 4/8-bit row.
int Px(const uint8_t* row, int x, int bpp) { return bpp == 8 ? row[x] : (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4; }

// KLExpandRLE into a bottom-up image; gives the indices top row first (or empty).
std::vector<uint8_t> ExpandWhole(const std::vector<uint8_t>& data, int width, int height, int bpp) {
  const BITMAPINFOHEADER h = Header(width, height, bpp, data.size());
  const int stride = Stride(width, bpp);
  std::vector<uint8_t> bits(static_cast<size_t>(stride) * height, 0xEE);
  if (KLExpandRLE(&h, data.data(), bits.data()) != 1) return {};
  std::vector<uint8_t> v;
  for (int y = height - 1; y >= 0; --y)
    for (int x = 0; x < width; ++x) v.push_back(static_cast<uint8_t>(Px(bits.data() + y * stride, x, bpp)));
  return v;
}

TEST(ExpandRle, DocumentedExample) {
  const uint8_t data[] = {2, 9, 0, 0, 0, 1};
  for (LONG height : {2, -2}) {
    BITMAPINFOHEADER h = Header(4, height, 8, sizeof data);
    std::vector<uint8_t> bits(8, 0xEE);
    ASSERT_EQ(KLExpandRLE(&h, data, bits.data()), 1u);
    const std::vector<uint8_t> bottom = {9, 9, 0, 0}, top = {0, 0, 0, 0};
    const uint8_t* first = bits.data();
    const uint8_t* last = bits.data() + 4;
    EXPECT_EQ(std::vector<uint8_t>(first, first + 4), height > 0 ? bottom : top) << height;
    EXPECT_EQ(std::vector<uint8_t>(last, last + 4), height > 0 ? top : bottom) << height;
  }
}

TEST(ExpandRle, RefusesOtherFormatsAndTruncatedData) {
  const uint8_t data[] = {2, 9, 0, 0, 0, 1};
  std::vector<uint8_t> bits(64, 0);
  BITMAPINFOHEADER h = Header(4, 2, 8, sizeof data);
  h.biCompression = BI_RLE4;
  EXPECT_EQ(KLExpandRLE(&h, data, bits.data()), 0u) << "8 bits with RLE4";
  h = Header(4, 2, 4, sizeof data);
  h.biCompression = BI_RLE8;
  EXPECT_EQ(KLExpandRLE(&h, data, bits.data()), 0u) << "4 bits with RLE8";
  h = Header(4, 2, 8, 4);
  EXPECT_EQ(KLExpandRLE(&h, data, bits.data()), 0u) << "data end before the bitmap";
  h = Header(0, 2, 8, sizeof data);
  EXPECT_EQ(KLExpandRLE(&h, data, bits.data()), 0u) << "no width";
  const uint8_t cut[] = {0, 5, 1, 2, 3};  // absolute run of 5 with 3 bytes
  h = Header(8, 1, 8, sizeof cut);
  EXPECT_EQ(KLExpandRLE(&h, cut, bits.data()), 0u) << "incomplete absolute run";
  // The last line ended by 0 0 ends the bitmap too.
  const uint8_t eol[] = {4, 1, 0, 0, 4, 2, 0, 0};
  h = Header(4, 2, 8, sizeof eol);
  EXPECT_EQ(KLExpandRLE(&h, eol, bits.data()), 1u);
}

// Runs, absolute runs and deltas past the right edge or the last line are clipped
// to the image: nothing past its rows is written.
TEST(ExpandRle, ClipsToTheImage) {
  const std::vector<std::vector<uint8_t>> streams = {
      {200, 1, 0, 0, 200, 2, 0, 0, 7, 7},
      {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1},
      {0, 2, 200, 0, 3, 3, 0, 2, 0, 200, 4, 4},
      {0, 0, 0, 0, 0, 0, 0, 0, 5, 5},
  };
  for (int bpp : {8, 4})
    for (const auto& s : streams) {
      const BITMAPINFOHEADER h = Header(5, 2, bpp, s.size());
      const size_t image = static_cast<size_t>(Stride(5, bpp)) * 2;
      std::vector<uint8_t> bits(image + 64, 0x77);
      std::vector<uint8_t> exact(s);
      KLExpandRLE(&h, exact.data(), bits.data());
      for (size_t i = image; i < bits.size(); ++i) ASSERT_EQ(bits[i], 0x77) << bpp << "-bit, byte " << i;
    }
}

// RLE8 files ImageMagick writes from pictures of flat areas, runs and noise.
TEST(ExpandRle, AgreesWithImageMagickFiles) {
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick convert not found";
  const uint32_t seed = 0xE8u;
  std::printf("seed %u\n", seed);
  const Image pictures[] = {MakeIndexed(37, 11, 8, seed), MakeIndexed(300, 7, 8, seed + 1), MakeRandom(9, 4, 8, seed + 2),
                            MakeGreyRamp(64, 6, 8)};
  for (const Image& img : pictures) {
    std::vector<uint8_t> plain;
    for (int y = img.height - 1; y >= 0; --y) plain.insert(plain.end(), img.Row(y), img.Row(y) + img.stride);
    const std::string rle = ConvertToRle(BmpFile(img.width, img.height, 8, BI_RGB, plain));
    ASSERT_GT(rle.size(), 54u) << img.Describe();
    BITMAPINFOHEADER h;
    std::memcpy(&h, rle.data() + 14, sizeof h);
    ASSERT_EQ(h.biCompression, static_cast<DWORD>(BI_RLE8)) << "ImageMagick wrote RLE8";
    DWORD offBits;
    std::memcpy(&offBits, rle.data() + 10, 4);
    ASSERT_LE(offBits, rle.size());
    const std::vector<uint8_t> data(rle.begin() + offBits, rle.end());
    h.biSizeImage = static_cast<DWORD>(data.size());
    const int H = h.biHeight < 0 ? -h.biHeight : h.biHeight, stride = Stride(h.biWidth, 8);
    std::vector<uint8_t> bits(static_cast<size_t>(stride) * H, 0xEE);
    ASSERT_EQ(KLExpandRLE(&h, data.data(), bits.data()), 1u) << img.Describe();
    // Compare through the file's palette with ImageMagick's own reading of the file.
    const uint8_t* palette = reinterpret_cast<const uint8_t*>(rle.data()) + 14 + h.biSize;
    std::vector<uint8_t> grey;
    for (int r = 0; r < H; ++r) {
      const uint8_t* row = bits.data() + static_cast<size_t>(h.biHeight > 0 ? H - 1 - r : r) * stride;
      for (int x = 0; x < h.biWidth; ++x) grey.push_back(palette[4 * row[x] + 1]);
    }
    EXPECT_EQ(grey, ConvertToGrey(rle, grey.size())) << img.Describe();
  }
}

// Hand-made streams with deltas, early line ends and an early end of bitmap; pixels no
// run sets are 0, as ImageMagick reads them.
TEST(ExpandRle, DeltasAndEarlyEndsAgreeWithImageMagick) {
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick convert not found";
  struct Stream {
    int bpp, width, height;
    std::vector<uint8_t> data;
  } streams[] = {
      {8, 10, 4, {3, 7, 0, 2, 2, 1, 2, 9, 0, 0, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 0, 1, 1, 5, 0, 1}},
      {8, 6, 5, {0, 2, 0, 2, 4, 4, 0, 0, 2, 8, 0, 1}},
      {4, 11, 4, {5, 0x12, 0, 4, 0x34, 0x56, 0, 2, 1, 1, 3, 0x7F, 0, 0, 0, 5, 0x9A, 0xBC, 0xD0, 0, 0, 1}},
      {4, 7, 3, {0, 2, 5, 1, 2, 0xEE, 0, 0, 7, 0x31, 0, 1}},
  };
  for (const Stream& s : streams) {
    const std::vector<uint8_t> got = ExpandWhole(s.data, s.width, s.height, s.bpp);
    ASSERT_FALSE(got.empty());
    std::vector<uint8_t> grey = got;
    if (s.bpp == 4)
      for (auto& v : grey) v = static_cast<uint8_t>(v * 17);
    EXPECT_EQ(grey, ConvertToGrey(BmpFile(s.width, s.height, s.bpp, s.bpp == 8 ? BI_RLE8 : BI_RLE4, s.data),
                                  grey.size()))
        << s.bpp << "-bit " << s.width << "x" << s.height;
  }
}

// Method 240's output of 4-bit pictures, expanded, gives the pictures back (and
// ImageMagick reads those streams the same way: see the method-240 tests).
TEST(ExpandRle, ExpandsMethod240Output) {
  const uint32_t seed = 0xE4u;
  std::printf("seed %u\n", seed);
  for (int bpp : {4, 8})
    for (const Image& img : {MakeIndexed(41, 9, bpp, seed), MakeRandom(16, 5, bpp, seed + 1)}) {
      const PackRun r = RunCompressImage(KLPACK_METHOD(240, 0), img, 0, 0, img.width, img.height, kRoomy, false, 0);
      ASSERT_GT(r.result, 0u);
      // Method 240 writes the top row first, which an RLE image takes as its bottom.
      const std::vector<uint8_t> got = ExpandWhole(r.bytes, img.width, img.height, bpp);
      const Image flipped = FlipRows(img);
      std::vector<uint8_t> want;
      for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) want.push_back(static_cast<uint8_t>(flipped.Pixel(x, y)));
      EXPECT_EQ(got, want) << bpp;
    }
}

// The rectangle calls give exactly the rectangle of the whole expansion and write
// nothing else: not the row padding of a wide output step, not outside the rows.
class ExpandBits : public ::testing::Test {
 protected:
  static constexpr int kGuard = 128;
  DWORD Run(LONG x, LONG y, LONG w, LONG h, LONG W, LONG H, DWORD type, const std::vector<uint8_t>& data, LONG step) {
    const size_t rows = h > 0 ? static_cast<size_t>(h) : 1;
    out_.assign(static_cast<size_t>(step > 0 ? step : 16) * rows + 2 * kGuard, 0x77);
    std::vector<uint8_t> exact(data);
    return KLExpandBitsRLE(x, y, w, h, W, H, type, exact.data(), static_cast<DWORD>(exact.size()), out_.data() + kGuard, step);
  }
  bool GuardsIntact() const {
    for (int i = 0; i < kGuard; ++i)
      if (out_[i] != 0x77 || out_[out_.size() - 1 - i] != 0x77) return false;
    return true;
  }
  std::vector<uint8_t> out_;
};

TEST_F(ExpandBits, RectanglesMatchTheWholeImage) {
  const uint32_t seed = 0xEBu;
  std::printf("seed %u\n", seed);
  Rng rng(seed);
  for (int bpp : {8, 4}) {
    const Image img = MakeIndexed(53, 17, bpp, seed);
    const PackRun r = RunCompressImage(KLPACK_METHOD(240, 0), img, 0, 0, img.width, img.height, kRoomy, false, 0);
    ASSERT_GT(r.result, 0u);
    // As an RLE image the stream shows the picture upside down.
    const Image shown = FlipRows(img);
    for (int t = 0; t < 20; ++t) {
      const int w = rng.Range(1, 53), h = rng.Range(1, 17);
      const int x = rng.Range(0, 53 - w), y = rng.Range(0, 17 - h);
      const int rowBytes = bpp == 8 ? w : (w + 1) / 2, step = rowBytes + 3;
      ASSERT_EQ(Run(x, y, w, h, 53, 17, bpp == 8 ? KLPACK_RLE8 : KLPACK_RLE4, r.bytes, step), 1u);
      ASSERT_TRUE(GuardsIntact());
      for (int row = 0; row < h; ++row) {
        const uint8_t* o = out_.data() + kGuard + row * step;
        for (int c = 0; c < w; ++c)
          ASSERT_EQ(Px(o, c, bpp), static_cast<int>(shown.Pixel(x + c, y + row))) << bpp << " rect " << x << "," << y << " " << w << "x" << h;
        if (bpp == 4 && (w & 1)) {
          ASSERT_EQ(o[w / 2] & 15, 7) << "the nibble after the rectangle stays";
        }
        for (int i = rowBytes; i < step; ++i) ASSERT_EQ(o[i], 0x77) << "row padding stays";
      }
    }
  }
}

TEST_F(ExpandBits, RefusesRectanglesOutsideTheImage) {
  const std::vector<uint8_t> data = {2, 9, 0, 0, 0, 1};
  struct R {
    LONG x, y, w, h, W, H;
  } bad[] = {{-1, 0, 2, 1, 4, 2}, {0, -1, 2, 1, 4, 2}, {3, 0, 2, 1, 4, 2}, {0, 1, 2, 2, 4, 2}, {0, 0, 0, 1, 4, 2},
             {0, 0, 2, 0, 4, 2},  {0, 0, 2, 1, 0, 2},  {0, 0, 2, 1, 4, -2}, {0x7FFFFFFF, 0, 2, 1, 4, 2}};
  for (const R& r : bad) {
    EXPECT_EQ(Run(r.x, r.y, r.w, r.h, r.W, r.H, KLPACK_RLE8, data, 8), 0u) << r.x << "," << r.y << " " << r.w << "x" << r.h;
    EXPECT_TRUE(GuardsIntact());
  }
  EXPECT_EQ(Run(0, 0, 2, 1, 4, 2, 3, data, 8), 0u) << "unknown type";
}

// Runs, absolute runs and deltas that reach past the image's right edge or its last
// line are clipped: nothing outside the rectangle changes.
TEST_F(ExpandBits, HostileStreamsStayInsideTheRectangle) {
  const std::vector<std::vector<uint8_t>> streams = {
      {255, 1, 255, 2, 255, 3, 0, 0, 255, 4, 0, 1},                    // runs far past the width
      {0, 255, /* 255 bytes follow */},                                // absolute run past the width
      {0, 2, 255, 0, 5, 5, 0, 2, 0, 255, 5, 5, 0, 1},                  // deltas right and past the bottom
      {0, 2, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 0, 0},    // more lines than the image
  };
  std::vector<std::vector<uint8_t>> all = streams;
  all[1].resize(2 + 256, 9);
  all[1].push_back(0);
  all[1].push_back(1);
  for (DWORD type : {KLPACK_RLE8, KLPACK_RLE4})
    for (const auto& s : all) {
      const DWORD r = Run(2, 1, 5, 3, 9, 6, type, s, 6);
      EXPECT_TRUE(GuardsIntact()) << "type " << type;
      for (int row = 0; row < 3; ++row)
        for (int i = (type == KLPACK_RLE8 ? 5 : 3); i < 6; ++i)
          EXPECT_EQ(out_[kGuard + row * 6 + i], 0x77) << "type " << type << " row " << row;
      (void)r;
    }
}

}  // namespace
}  // namespace kltest

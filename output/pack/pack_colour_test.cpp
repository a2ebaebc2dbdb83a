// Tests of methods 20, 21 and 22 and of KLDecompressImage: the documented records
// byte for byte, round trips through a decoder written from the stream format and
// through the library's own decoder, PNG's Sub and Average filters from libpng as
// method 20's residuals, a separately written model of the 4x4 blocks, the mirror
// flag, the capacity rule, and hostile streams for the decoder.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "dec_colour.h"
#include "dec_rle_call.h"
#include "images.h"
#include "kl/klpack.h"

namespace kltest {
namespace {

DWORD M(int method, int variant = 0) { return KLPACK_METHOD(method, variant); }

// The rectangle's pixels as blue, green, red bytes (the decoders' order); rgbOrder 1:
// the image's bytes are red, green, blue.
std::vector<uint8_t> Bgr(const Image& img, int x, int y, int w, int h, bool rgbOrder) {
  std::vector<uint8_t> v;
  for (int r = y; r < y + h; ++r)
    for (int c = x; c < x + w; ++c) {
      const uint32_t p = img.Pixel(c, r);
      const uint8_t b0 = p & 255, b1 = (p >> 8) & 255, b2 = (p >> 16) & 255;
      v.push_back(rgbOrder ? b2 : b0);
      v.push_back(b1);
      v.push_back(rgbOrder ? b0 : b2);
    }
  return v;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> l) {
  std::vector<uint8_t> v;
  for (int b : l) v.push_back(static_cast<uint8_t>(b));
  return v;
}

// ---- method 20

TEST(Planes20, OnePixelGivesThreeShortRecords) {
  // Each sample 1: table B's code for 1 is 0 1 0 (three bits), so each record holds
  // one data byte 0x02 and is kept compressed.
  const Image img = MakeBlank(1, 1, 24, 0x010101);
  const PackRun bgr = RunCompressImage(M(20), img, 0, 0, 1, 1, 64, false, 0);
  EXPECT_EQ(Hex(bgr.bytes), Hex(Bytes({0, 0, 0, 11, 0, 1, 0, 1, 0, 0x20, 2,  //
                                       0, 0, 0, 11, 0, 1, 0, 1, 0, 0x21, 2,  //
                                       0, 0, 0, 11, 0, 1, 0, 1, 0, 0x22, 2})));
  // RGB order: the record of byte 0 is the red plane.
  const PackRun rgb = RunCompressImage(M(20), img, 0, 0, 1, 1, 64, false, 1);
  ASSERT_EQ(rgb.result, 33u);
  EXPECT_EQ(rgb.bytes[9], 0x22);
  EXPECT_EQ(rgb.bytes[20], 0x21);
  EXPECT_EQ(rgb.bytes[31], 0x20);
}

TEST(Planes20, NoisyPlaneIsStoredRaw) {
  const Image img = MakeRandom(4, 4, 24, 20);
  const PackRun r = RunCompressImage(M(20), img, 0, 0, 4, 4, kRoomy, false, 0);
  ASSERT_EQ(r.result, 3u * (10 + 16));
  for (int k = 0; k < 3; ++k) {
    const uint8_t* rec = r.bytes.data() + 26 * k;
    EXPECT_EQ(rec[9], k) << "plane byte without the compressed flag";
    for (int i = 0; i < 16; ++i) EXPECT_EQ(rec[10 + i], img.Row(i / 4)[3 * (i % 4) + k]);
  }
}

TEST(Planes20, FiveRowsMakeTwoBands) {
  const Image img = MakePhoto(7, 5, 24, 5);
  const PackRun r = RunCompressImage(M(20), img, 0, 0, 7, 5, kRoomy, false, 0);
  Method20Result d;
  ASSERT_NO_THROW(d = DecodeMethod20(r.bytes.data(), r.result, 7, 5));
  ASSERT_EQ(d.records.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d.records[i].rows, i < 3 ? 4 : 1);
}

struct Source {
  const char* name;
  Image img;
  int x, y, w, h;
};

std::vector<Source> ColourSources(uint32_t seed) {
  std::vector<Source> s;
  s.push_back({"photo", MakePhoto(64, 21, 24, seed), 0, 0, 64, 21});
  s.push_back({"random", MakeRandom(13, 9, 24, seed + 1), 0, 0, 13, 9});
  s.push_back({"flat", MakeBlank(50, 8, 24, 0x808080), 0, 0, 50, 8});
  s.push_back({"odd rectangle", MakePhoto(45, 30, 24, seed + 2), 5, 3, 31, 19});
  s.push_back({"32-bit photo", To32(MakePhoto(29, 10, 24, seed + 3), 0x77), 0, 0, 29, 10});
  s.push_back({"32-bit rectangle", MakeRandom(20, 12, 32, seed + 4), 3, 2, 9, 7});
  s.push_back({"one column", MakePhoto(1, 9, 24, seed + 5), 0, 0, 1, 9});
  return s;
}

TEST(Planes20, RoundTripsThroughBothDecoders) {
  const uint32_t seed = 0x2000u;
  std::printf("seed %u\n", seed);
  for (const Source& s : ColourSources(seed))
    for (bool bottomUp : {false, true})
      for (DWORD rgb : {0u, 1u}) {
        const PackRun r = RunCompressImage(M(20), s.img, s.x, s.y, s.w, s.h, kRoomy, bottomUp, rgb);
        ASSERT_GT(r.result, 0u) << s.name;
        const std::vector<uint8_t> want = Bgr(s.img, s.x, s.y, s.w, s.h, rgb);
        Method20Result d;
        ASSERT_NO_THROW(d = DecodeMethod20(r.bytes.data(), r.result, s.w, s.h)) << s.name;
        EXPECT_EQ(d.pixels, want) << s.name << " bottomUp " << bottomUp << " rgb " << rgb;
        if (s.img.bpp != 24) continue;
        // The library's decoder, into rows with padding, whose padding stays.
        const int step = s.w * 3 + 5;
        std::vector<uint8_t> out(static_cast<size_t>(step) * s.h, 0xEE);
        EXPECT_EQ(KLDecompressImage(M(20), s.w, s.h, 24, step, out.data(), r.bytes.data(), r.result),
                  static_cast<DWORD>(s.h))
            << s.name;
        for (int y = 0; y < s.h; ++y) {
          EXPECT_EQ(0, std::memcmp(out.data() + y * step, want.data() + y * s.w * 3, s.w * 3)) << s.name << " row " << y;
          for (int i = s.w * 3; i < step; ++i) ASSERT_EQ(out[y * step + i], 0xEE);
        }
      }
}

// Within a band the residuals are PNG's Sub filter in the band's first row and its
// Average filter in the others, computed here by libpng on each plane.
TEST(Planes20, ResidualsAreLibpngSubAndAverage) {
  const uint32_t seed = 0x2001u;
  std::printf("seed %u\n", seed);
  const Image img = MakePhoto(23, 10, 24, seed);
  const PackRun r = RunCompressImage(M(20), img, 0, 0, img.width, img.height, kRoomy, false, 0);
  Method20Result d;
  ASSERT_NO_THROW(d = DecodeMethod20(r.bytes.data(), r.result, img.width, img.height));
  for (int k = 0; k < 3; ++k) {
    Image plane = MakeBlank(img.width, img.height, 8);
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) plane.SetPixel(x, y, img.Row(y)[3 * x + k]);
    const auto sub = PngFilteredRows(plane, PNG_FILTER_SUB), avg = PngFilteredRows(plane, PNG_FILTER_AVG);
    ASSERT_EQ(sub.size(), static_cast<size_t>(img.height));
    ASSERT_EQ(avg.size(), static_cast<size_t>(img.height));
    for (int band = 0; band * 4 < img.height; ++band) {
      const PlaneRecord& rec = d.records[3 * band + k];
      ASSERT_EQ(rec.planeByte, 0x20 | k) << "the photo's planes compress";
      for (int y = 0; y < rec.rows; ++y) {
        const int row = 4 * band + y;
        const auto& png = y == 0 ? sub[row] : avg[row];
        ASSERT_EQ(png[0], y == 0 ? 1 : 3);
        for (int x = 0; x < img.width; ++x)
          EXPECT_EQ(rec.symbols[static_cast<size_t>(y) * img.width + x], png[1 + x]) << k << " " << row << " " << x;
      }
    }
  }
}

// ---- methods 21 and 22: a model of the blocks written from the format

struct BlockModel {
  int count;
  std::array<int, 16> c;  // c[0] mod 256, the rest clamped as sent
};

// Quantised coefficients of the 4x4 block x with the given shifts.
BlockModel ModelBlock(const int x[4][4], const int shifts[16]) {
  static const int h[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  static const int order[16][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {0, 2}, {1, 1}, {3, 0}, {0, 3},
                                   {1, 2}, {2, 1}, {3, 1}, {1, 3}, {2, 2}, {3, 2}, {2, 3}, {3, 3}};
  BlockModel m{1, {}};
  for (int k = 0; k < 16; ++k) {
    const int u = order[k][0], v = order[k][1];
    int C = 0;
    for (int r = 0; r < 4; ++r)
      for (int col = 0; col < 4; ++col) C += x[r][col] * h[u][r] * h[v][col];
    const int q = static_cast<int16_t>(C + (1 << (shifts[k] - 1))) >> shifts[k];
    m.c[k] = k == 0 ? (q & 255) : std::clamp(q, -128, 127);
    if (k > 0 && q != 0) m.count = k + 1;
  }
  for (int k = m.count; k < 16; ++k) m.c[k] = 0;
  return m;
}

// The blocks the stream must hold, in stream order.
std::vector<BlockModel> ModelStrips(const Image& img, int method, int variant, bool rgbOrder) {
  const int stripRows = method == 21 ? 4 : 8, unit = stripRows;
  int shifts[16];
  for (int k = 0; k < 16; ++k) shifts[k] = (k < 8 ? 6 : 7) + (method == 22 && k > 0 ? variant : 0);
  auto yuv = [&](int x, int y, int which) {
    x = std::min(x, img.width - 1);
    y = std::min(y, img.height - 1);
    const uint32_t p = img.Pixel(x, y);
    const int b0 = p & 255, g = (p >> 8) & 255, b2 = (p >> 16) & 255;
    const int r = rgbOrder ? b0 : b2, b = rgbOrder ? b2 : b0;
    return which == 0 ? 2 * (r - g) + 508 : which == 1 ? 2 * (b - g) + 508 : r + 2 * g + b;
  };
  std::vector<BlockModel> out;
  for (int top = 0; top < img.height; top += stripRows) {
    const int last = std::min(img.height, top + stripRows) - 1;  // rows past it repeat it
    for (int bx = 0; bx < img.width; bx += unit) {
      int x[4][4];
      if (method == 21) {
        for (int which = 0; which < 3; ++which) {
          for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) x[r][c] = yuv(bx + c, std::min(top + r, last), which);
          out.push_back(ModelBlock(x, shifts));
        }
      } else {
        for (int which = 0; which < 2; ++which) {
          for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
              int sum = 0;
              for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) sum += yuv(bx + 2 * c + dx, std::min(top + 2 * r + dy, last), which);
              x[r][c] = (sum + 2) >> 2;
            }
          out.push_back(ModelBlock(x, shifts));
        }
        for (int q = 0; q < 4; ++q) {
          for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) x[r][c] = yuv(bx + (q & 1) * 4 + c, std::min(top + (q >> 1) * 4 + r, last), 2);
          out.push_back(ModelBlock(x, shifts));
        }
      }
    }
  }
  return out;
}

TEST(Blocks2122, StreamsHoldTheModelledBlocks) {
  const uint32_t seed = 0x2122u;
  std::printf("seed %u\n", seed);
  for (const Source& s : ColourSources(seed))
    for (int mv : {210, 220, 221, 222}) {
      const int method = mv / 10, variant = mv % 10;
      const Image src = Crop(s.img, s.x, s.y, s.w, s.h);
      const std::vector<BlockModel> want = ModelStrips(src, method, variant, false);
      for (bool bottomUp : {false, true}) {
        const PackRun r = RunCompressImage(M(method, variant), s.img, s.x, s.y, s.w, s.h, kRoomy, bottomUp, 0);
        ASSERT_GT(r.result, 0u) << s.name << " method " << method;
        std::vector<Strip> strips;
        ASSERT_NO_THROW(strips = DecodeStrips(r.bytes.data(), r.result, method, s.w, s.h)) << s.name << " " << mv;
        size_t i = 0;
        for (const Strip& st : strips)
          for (const CoefBlock& b : st.blocks) {
            ASSERT_LT(i, want.size());
            EXPECT_EQ(b.count, want[i].count) << s.name << " " << mv << " block " << i;
            EXPECT_EQ(b.c, want[i].c) << s.name << " " << mv << " block " << i;
            ++i;
          }
        EXPECT_EQ(i, want.size()) << s.name;
      }
    }
}

TEST(Blocks2122, RgbAndBgrReadingsAgree) {
  const Image bgr = MakePhoto(21, 13, 24, 7);
  Image rgb = bgr;
  for (int y = 0; y < rgb.height; ++y)
    for (int x = 0; x < rgb.width; ++x) std::swap(rgb.Row(y)[3 * x], rgb.Row(y)[3 * x + 2]);
  for (int method : {21, 22}) {
    const PackRun a = RunCompressImage(M(method), bgr, 0, 0, 21, 13, kRoomy, false, 0);
    const PackRun b = RunCompressImage(M(method), rgb, 0, 0, 21, 13, kRoomy, false, 1);
    ASSERT_GT(a.result, 0u);
    EXPECT_EQ(a.bytes, b.bytes) << method;
  }
}

TEST(Blocks2122, VariantAbove2AndOtherDepthsGiveZero) {
  const Image img = MakePhoto(8, 8, 24, 1);
  EXPECT_EQ(RunCompressImage(M(22, 3), img, 0, 0, 8, 8, kRoomy, false, 0).result, 0u);
  EXPECT_GT(RunCompressImage(M(22, 2), img, 0, 0, 8, 8, kRoomy, false, 0).result, 0u);
  for (int method : {20, 21, 22})
    for (int bpp : {8, 16})
      EXPECT_EQ(RunCompressImage(M(method), MakeRandom(8, 8, bpp, 2), 0, 0, 8, 8, kRoomy, false, 0).result, 0u);
}

// The mirror flag reads every row from the rectangle's right edge: the same as
// compressing the mirrored rectangle.
TEST(ColourMethods, MirrorReadsRowsFromTheRight) {
  const Image img = MakePhoto(30, 11, 24, 9);
  const Image mirrored = Mirror(Crop(img, 4, 2, 19, 7));
  for (int mv : {200, 210, 220, 222})
    for (bool bottomUp : {false, true}) {
      const PackRun a = RunCompressBits(M(mv / 10, mv % 10), img, 4, 2, 19, 7, kRoomy, bottomUp, true, 0);
      const PackRun b = RunCompressBits(M(mv / 10, mv % 10), mirrored, 0, 0, 19, 7, kRoomy, false, false, 0);
      ASSERT_GT(a.result, 0u) << mv;
      EXPECT_EQ(a.bytes, b.bytes) << mv << " bottomUp " << bottomUp;
    }
}

TEST(ColourMethods, CapacityRule) {
  const uint32_t seed = 0xC0u;
  std::printf("seed %u\n", seed);
  const Image photo = MakePhoto(37, 13, 24, seed), noise = MakeRandom(9, 6, 32, seed);
  for (int mv : {200, 210, 220, 222})
    for (const Image* img : {&photo, &noise})
      ExpectCapacityRule(
          [&](size_t cap) { return RunCompressImage(M(mv / 10, mv % 10), *img, 0, 0, img->width, img->height, cap, false, 0); },
          "method " + std::to_string(mv / 10) + " variant " + std::to_string(mv % 10) + " " + img->Describe());
}

// ---- KLDecompressImage on hostile streams: never a byte outside the rows asked
// for, never a byte read past the input.

class Decompress : public ::testing::Test {
 protected:
  static constexpr int kW = 9, kH = 7, kStep = kW * 3 + 3, kGuard = 256;
  void SetUp() override {
    const Image img = MakePhoto(kW, kH, 24, 11);
    stream_ = RunCompressImage(M(20), img, 0, 0, kW, kH, kRoomy, false, 0).bytes;
    ASSERT_FALSE(stream_.empty());
  }
  // Decodes `in` (copied to an exact-size buffer) into `rows` rows with guards.
  DWORD Run(const std::vector<uint8_t>& in, DWORD rows, DWORD width = kW) {
    dest_.assign(static_cast<size_t>(kStep) * rows + 2 * kGuard, 0x5A);
    std::vector<uint8_t> exact(in);
    return KLDecompressImage(M(20), width, rows, 24, kStep, dest_.data() + kGuard, exact.empty() ? nullptr : exact.data(),
                             static_cast<DWORD>(exact.size()));
  }
  bool GuardsIntact() const {
    for (int i = 0; i < kGuard; ++i)
      if (dest_[i] != 0x5A || dest_[dest_.size() - 1 - i] != 0x5A) return false;
    return true;
  }
  std::vector<uint8_t> stream_, dest_;
};

TEST_F(Decompress, WholeStream) {
  EXPECT_EQ(Run(stream_, kH), static_cast<DWORD>(kH));
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(Decompress, FewerRowsThanTheBandHold) {
  // The first band has 4 rows; only 2 are asked for and only 2 are written.
  EXPECT_EQ(Run(stream_, 2), 2u);
  EXPECT_TRUE(GuardsIntact());
  EXPECT_EQ(Run(stream_, 6), 6u);
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(Decompress, BadStreamsGiveZero) {
  struct Break {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
  } breaks[] = {
      {"width field", [](std::vector<uint8_t>& s) { s[5] ^= 1; }},
      {"plane offset 3", [](std::vector<uint8_t>& s) { s[9] = 0x23; }},
      {"plane kind 0x10", [](std::vector<uint8_t>& s) { s[9] = 0x10; }},
      {"record shorter than its header", [](std::vector<uint8_t>& s) { s[3] = 9; s[2] = 0; s[1] = 0; s[0] = 0; }},
      {"record longer than the input", [](std::vector<uint8_t>& s) { s[0] = 0x7F; }},
      {"band rows disagree", [](std::vector<uint8_t>& s) {
         const size_t second = static_cast<size_t>(s[2]) << 8 | s[3];
         s[second + 7] = 3;
       }},
      {"band rows grown", [](std::vector<uint8_t>& s) {
         for (size_t at = 0; at + 10 <= s.size();) {
           s[at + 6] = 0x7F;
           at += static_cast<size_t>(s[at + 2]) << 8 | s[at + 3];
         }
       }},
      {"codes cut short", [](std::vector<uint8_t>& s) {
         // Shrink the first record's length and drop its last data byte.
         const size_t len = static_cast<size_t>(s[2]) << 8 | s[3];
         s.erase(s.begin() + static_cast<long>(len) - 1);
         s[3] = static_cast<uint8_t>(len - 1);
       }},
      {"truncated mid-band", [](std::vector<uint8_t>& s) { s.resize(s.size() - 3); }},
      {"header cut off", [](std::vector<uint8_t>& s) { s.resize(5); }},
  };
  for (const Break& b : breaks) {
    std::vector<uint8_t> s = stream_;
    b.edit(s);
    EXPECT_EQ(Run(s, kH), 0u) << b.name;
    EXPECT_TRUE(GuardsIntact()) << b.name;
  }
  // Raw planes: three records of 4 x 9 samples decode; one sample short fails.
  auto raw = [](int firstData) {
    std::vector<uint8_t> s;
    for (int k = 0; k < 3; ++k) {
      const int data = k == 0 ? firstData : 36;
      for (int b : {0, 0, 0, 10 + data, 0, kW, 0, 4, 0, k}) s.push_back(static_cast<uint8_t>(b));
      for (int i = 0; i < data; ++i) s.push_back(static_cast<uint8_t>(i * 7 + k));
    }
    return s;
  };
  EXPECT_EQ(Run(raw(36), 4), 4u);
  EXPECT_EQ(dest_[kGuard + kStep + 3 * 2], static_cast<uint8_t>((9 + 2) * 7)) << "raw sample of row 1, pixel 2";
  EXPECT_EQ(Run(raw(35), 4), 0u) << "raw plane smaller than its samples";
  EXPECT_TRUE(GuardsIntact());
  EXPECT_EQ(Run(stream_, kH, kW + 1), 0u) << "given width differs";
  EXPECT_EQ(Run(stream_, 0), 0u) << "no rows wanted";
  EXPECT_EQ(KLDecompressImage(M(21), kW, kH, 24, kStep, dest_.data(), stream_.data(), static_cast<DWORD>(stream_.size())), 0u);
  EXPECT_EQ(KLDecompressImage(M(20), kW, kH, 32, kStep, dest_.data(), stream_.data(), static_cast<DWORD>(stream_.size())), 0u);
}

}  // namespace
}  // namespace kltest

// The band coders read back by decoders written from the formats apart from the
// coders: the plane coder's residuals against libpng's Sub and Average filters, the
// strip coder through a decoder of its tokens, half-word flags and back-references,
// and the raster coder through the compression tests' run decoder on four channels.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "codec.h"
#include "dec_rle.h"
#include "dec_rle_call.h"
#include "images.h"
#include "klseed.h"
#include "rasterint.h"

using namespace immd;

namespace {

// ---- planes ---------------------------------------------------------------------------

TEST(PlaneCoder, ResidualsAreThoseOfPngSubThenAverage) {
  // The first row is predicted from the left (PNG's Sub), the others from the mean of
  // left and above (PNG's Average).
  const kltest::Image img = kltest::MakeGreyRamp(48, 9, 8);
  kltest::Image noisy = img;
  kltest::Rng rng(5);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      noisy.SetPixel(x, y, (img.Pixel(x, y) + rng.Below(40)) & 0xFF);
  std::vector<BYTE> plane;
  for (int y = 0; y < noisy.height; ++y) plane.insert(plane.end(), noisy.Row(y), noisy.Row(y) + noisy.width);
  CodedPlane* cp = CodePlane(plane.data(), noisy.width, noisy.height);
  ASSERT_NE(cp, nullptr);
  const auto sub = kltest::PngFilteredRows(noisy, PNG_FILTER_SUB);
  const auto avg = kltest::PngFilteredRows(noisy, PNG_FILTER_AVG);
  ASSERT_EQ(sub.size(), static_cast<size_t>(noisy.height));
  ASSERT_EQ(avg.size(), static_cast<size_t>(noisy.height));
  kltest::BitReader br(cp->code, static_cast<size_t>(cp->length));
  for (int y = 0; y < noisy.height; ++y) {
    const auto& want = y == 0 ? sub[0] : avg[static_cast<size_t>(y)];
    for (int x = 0; x < noisy.width; ++x)
      ASSERT_EQ(static_cast<uint8_t>(kltest::ReadCodeS(br)), want[1 + static_cast<size_t>(x)]) << x << "," << y;
  }
  EXPECT_EQ(br.BytesUsed(), static_cast<size_t>(cp->length));
  Free(cp);
}

// ---- strips ---------------------------------------------------------------------------

struct StripError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The strip format: per row, tokens of a header byte (run, predictor, literals), the
// chains of run - 7 and literals - 3, then the literal words in groups of four with a
// flags byte; a half-word is two bytes when its flag is set, else one byte naming it
// d half-words back (d - 1 for the second half-word of a word).
std::vector<BYTE> DecodeStrip(const BYTE* p, size_t n, int M, int rows) {
  std::vector<BYTE> out(static_cast<size_t>(M) * 4 * rows);
  size_t at = 0;
  auto next = [&]() {
    if (at >= n) throw StripError("strip ends early");
    return p[at++];
  };
  auto chain = [&](int base) {
    int v = base;
    for (int b = 255; b == 255;) v += (b = next());
    return v;
  };
  auto word = [&](int row, int w) { return out.data() + (static_cast<size_t>(row) * M + w) * 4; };
  static const int kBack[5] = {1, 3, 6, 8, 12};
  for (int row = 0; row < rows; ++row) {
    for (int u = 0; u < M;) {
      const BYTE head = next();
      int run = head >> 5, pred = head >> 2 & 7, lit = head & 3;
      if (run == 7) run = chain(7);
      if (lit == 3) lit = chain(3);
      if (u + run + lit > M) throw StripError("token past the row end");
      for (int i = 0; i < run; ++i, ++u) {
        const BYTE* from;
        if (pred < 3) {
          if (u < pred + 1) throw StripError("left predictor before the row start");
          from = word(row, u - pred - 1);
        } else {
          if (row == 0) throw StripError("row predictor in the first row");
          const int back = row - kBack[pred - 3];
          from = word(back >= 0 ? back : row - 1, u);
        }
        std::memcpy(word(row, u), from, 4);
      }
      for (int g = 0; g < lit; g += 4) {
        const BYTE flags = next();
        const int words = std::min(4, lit - g);
        for (int k = 0; k < 2 * words; ++k) {
          BYTE* half = word(row, u + g) + 2 * k;
          const size_t pos = static_cast<size_t>(half - out.data()) / 2;
          if (flags >> k & 1) {
            half[0] = next();
            half[1] = next();
            continue;
          }
          const size_t d = next() + (k & 1);
          if (d == 0 || d > pos) throw StripError("back-reference before the strip");
          std::memcpy(half, out.data() + 2 * (pos - d), 2);
        }
      }
      u += lit;
    }
  }
  if (at != n) throw StripError("bytes after the strip");
  return out;
}

TEST(StripCoder, StripsDecodeToTheirRows) {
  KL_TEST_SEED_SCOPE(seed, 5123);
  std::mt19937 rng(seed);
  BYTE scratch[kStripTableBytes];
  for (int M : {2, 5, 12}) {
    // Screened-like rows: runs of a few word values, repeats of earlier rows, noise.
    const int rows = 32;
    std::vector<BYTE> src(static_cast<size_t>(M) * 4 * rows);
    const DWORD values[4] = {0, 0x55555555u, 0xFFFFFFFFu, rng()};
    for (int r = 0; r < rows; ++r)
      for (int w = 0; w < M; ++w) {
        DWORD v;
        const int pick = static_cast<int>(rng() % 10);
        if (r > 2 && pick < 3) std::memcpy(&v, &src[(static_cast<size_t>(r - 1 - pick) * M + w) * 4], 4);
        else if (pick < 8) v = values[rng() % 4];
        else v = rng();
        std::memcpy(&src[(static_cast<size_t>(r) * M + w) * 4], &v, 4);
      }
    std::vector<BYTE> dst(src.size() * 2 + 64);
    DWORD length = 0;
    ASSERT_NE(CodeScreenStrip(src.data(), 32 * M, rows, dst.data(), static_cast<DWORD>(dst.size()), &length, scratch), 0);
    std::vector<BYTE> back;
    try {
      back = DecodeStrip(dst.data(), length, M, rows);
    } catch (const StripError& e) {
      FAIL() << "M " << M << ": " << e.what();
    }
    EXPECT_EQ(back, src) << "M " << M;
  }
}

TEST(StripCoder, ScreenedPlanesDecodeToTheirScreenedRows) {
  DWORD t[6] = {0x100000, 0x400000, 0x900000, 0x200000, 0x600000, 0xE00000};
  IMMDScreen sc{0, 3, 6, 1, reinterpret_cast<LONG*>(t)};
  constexpr LONG W = 96;
  std::vector<BYTE> plane(W * 64);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<BYTE>((i / W) * 4 + (i % W) / 12 * 16);
  const std::vector<BYTE> copy = plane;
  const LONG M = 2 * ((W + 31) / 32);
  std::vector<BYTE> scratch(128 * M + kStripTableBytes);
  ScreenedPlane* sp = ScreenAndCodePlane(plane.data(), 7, W, 64, &sc, scratch.data());
  ASSERT_NE(sp, nullptr);
  for (int k = 0; k < 2; ++k) {
    std::vector<BYTE> want(128 * M);
    ScreenRows(copy.data(), 32 * k, &sc, 7 + 32 * k, want.data(), W, 4 * M, 32);
    const ScreenStrip& st = sp->strip[k];
    std::vector<BYTE> got = st.raw ? std::vector<BYTE>(st.data, st.data + st.length)
                                   : DecodeStrip(st.data, static_cast<size_t>(st.length), M, 32);
    EXPECT_EQ(got, want) << "strip " << k;
  }
  Free(sp);
}

// ---- raster blocks ------------------------------------------------------------------------

TEST(RasterCoder, BlocksDecodeToTheBandPixels) {
  KL_TEST_SEED_SCOPE(seed, 5124);
  std::mt19937 rng(seed);
  struct Case {
    LONG w, h;
    int kind;  // 0 white of tag 1, 1 flat areas with edges, 2 noise
  } cases[] = {{1, 1, 0}, {6, 4, 0}, {64, 16, 1}, {37, 9, 1}, {20, 5, 2}, {300, 3, 1}};
  for (const Case& c : cases) {
    std::vector<DWORD> px(static_cast<size_t>(c.w) * c.h, 0x01FFFFFFu);
    for (LONG y = 0; y < c.h; ++y)
      for (LONG x = 0; x < c.w; ++x) {
        DWORD& p = px[static_cast<size_t>(y) * c.w + x];
        if (c.kind == 1 && (x / 7 + y / 3) % 3 == 1) p = 0x03000000u | (0x10305u * static_cast<DWORD>(x / 7));
        if (c.kind == 2) p = rng();
      }
    const DWORD cap = static_cast<DWORD>(px.size() * 8 + 64);  // room beyond the raw size
    std::vector<BYTE> code(cap), scratch(8 * static_cast<size_t>(c.w));
    const LONG n = CodeRasterPixels(reinterpret_cast<const BYTE*>(px.data()), c.w, c.h, code.data(), cap, scratch.data());
    ASSERT_GT(n, 0) << c.w << "x" << c.h;
    std::vector<uint8_t> back;
    try {
      back = kltest::DecodeRasterBlock(code.data(), static_cast<size_t>(n), c.w, c.h);
    } catch (const kltest::DecodeError& e) {
      FAIL() << c.w << "x" << c.h << ": " << e.what();
    }
    ASSERT_EQ(back.size(), px.size() * 4);
    EXPECT_EQ(std::memcmp(back.data(), px.data(), back.size()), 0) << c.w << "x" << c.h;
  }
}

}  // namespace

// Tests of the monochrome and grey methods (3, 4, 5, 10, 11) and the glyph coder:
// the worked examples byte for byte, round trips through decoders written from the
// stream formats, the Hadamard coefficients against a reference transform, and the
// capacity rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "dec_mono.h"
#include "dec_mono_call.h"
#include "images.h"

using namespace kltest;

namespace {

constexpr DWORD M(int method, int variant = 0) { return KLPACK_METHOD(method, variant); }

// An image whose rows are exactly the given bytes (width = 8 x bytes / bpp).
Image FromRows(int bpp, const std::vector<std::vector<uint8_t>>& rows) {
  Image img = MakeBlank(static_cast<int>(rows[0].size() * 8 / bpp), static_cast<int>(rows.size()), bpp);
  for (size_t r = 0; r < rows.size(); ++r) std::memcpy(img.Row(static_cast<int>(r)), rows[r].data(), rows[r].size());
  return img;
}

// Rows that mostly repeat the row above, with spans replaced by noise or by one
// value: the copies, repeats and literals the row-based coders choose between.
Image MakeEdited(int width, int height, int bpp, uint32_t seed) {
  Image img = MakeRandom(width, height, bpp, seed);
  Rng rng(seed ^ 0x9E3779B9u);
  for (int y = 1; y < height; ++y) {
    std::memcpy(img.Row(y), img.Row(y - 1), img.stride);
    for (int e = rng.Range(0, 4); e > 0; --e) {
      int a = rng.Range(0, img.stride - 1), len = rng.Range(1, 70);
      uint8_t v = static_cast<uint8_t>(rng.Next());
      bool noise = rng.Below(2);
      for (int i = a; i < std::min(img.stride, a + len); ++i)
        img.Row(y)[i] = noise ? static_cast<uint8_t>(rng.Next()) : v;
    }
  }
  return img;
}

std::string Trace(const Image& img, int x, int y, int w, int h, uint32_t seed) {
  return img.Describe() + " rect " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
         std::to_string(h) + " seed " + std::to_string(seed);
}

std::vector<uint8_t> V(std::initializer_list<int> l) {
  std::vector<uint8_t> v;
  for (int b : l) v.push_back(static_cast<uint8_t>(b));
  return v;
}

}  // namespace

// The worked examples of the stream formats, byte for byte.
TEST(MonoExamples, RunBytes) {
  EXPECT_EQ(RunCompressImage(M(3), FromRows(1, {V({0xFF, 0xFF, 0xFF, 0x00})}), 0, 0, 32, 1).bytes,
            V({0xFF, 0xFF, 1, 0x00}));
  std::vector<uint8_t> same(300, 0x5A);
  EXPECT_EQ(RunCompressImage(M(3), FromRows(1, {same}), 0, 0, 2400, 1).bytes, V({0x5A, 0x5A, 255, 0x5A, 0x5A, 41}));
  // Runs continue across row ends: A A | A A B.
  EXPECT_EQ(RunCompressImage(M(3), FromRows(1, {V({7, 7}), V({7, 7})}), 0, 0, 16, 2).bytes, V({7, 7, 2}));
  // Glyphs: A A A A B needs 4 bytes; 3 is too few, 4 fits exactly.
  const uint8_t glyph[] = {0x41, 0x41, 0x41, 0x41, 0x42};
  uint8_t out[8] = {};
  EXPECT_EQ(KLCompressGlyph(40, 1, glyph, out, 3), 0u);
  ASSERT_EQ(KLCompressGlyph(40, 1, glyph, out, 4), 4u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), V({0x41, 0x41, 2, 0x42}));
  // Glyph rows are (width + 7) / 8 bytes without padding: 12 bits x 2 rows = 4 bytes.
  const uint8_t two[] = {0x10, 0x10, 0x10, 0x20};
  ASSERT_EQ(KLCompressGlyph(12, 2, two, out, 8), 4u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), V({0x10, 0x10, 1, 0x20}));
}

TEST(MonoExamples, RowDiff) {
  EXPECT_EQ(RunCompressImage(M(4), FromRows(1, {V({0x11, 0x22, 0x33})}), 0, 0, 24, 1).bytes,
            V({0x03, 0x11, 0x22, 0x33, 0x80}));
  EXPECT_EQ(RunCompressImage(M(4), FromRows(1, {V({0x11, 0x22, 0x33}), V({0x11, 0x22, 0x33})}), 0, 0, 24, 2).bytes,
            V({0x03, 0x11, 0x22, 0x33, 0x80, 0x80}));
  // A first row of one value is a repeat; the row below equals it.
  EXPECT_EQ(RunCompressImage(M(4), FromRows(1, {V({0, 0, 0}), V({0, 0, 0})}), 0, 0, 24, 2).bytes,
            V({0xC3, 0x00, 0x80, 0x80}));
  // A literal group takes the rest of the first row (the zeros equal the row above);
  // then copy 2, repeat 2 of 0x55, end of row.
  EXPECT_EQ(
      RunCompressImage(M(4), FromRows(1, {V({1, 2, 0, 0}), V({1, 2, 0x55, 0x55})}), 0, 0, 32, 2).bytes,
      V({0x01, 1, 2, 0x80, 0x82, 0xC2, 0x55, 0x80}));
  // Bytes equal to the row above and to the next one wait: written as a copy when a
  // literal follows (0x82), joined to the repeat when a repeat follows (0xC4).
  EXPECT_EQ(RunCompressImage(M(4), FromRows(1, {V({9, 9, 0, 5}), V({9, 9, 9, 7})}), 0, 0, 32, 2).bytes,
            V({0xC2, 9, 0x01, 0, 5, 0x80, 0x82, 0x01, 9, 7, 0x80}));
  EXPECT_EQ(RunCompressImage(M(4), FromRows(1, {V({9, 9, 0, 0, 0}), V({9, 9, 9, 9, 0})}), 0, 0, 40, 2).bytes,
            V({0xC2, 9, 0xC3, 0, 0x80, 0xC4, 9, 0x80}));
}

TEST(MonoExamples, Context) {
  EXPECT_EQ(RunCompressImage(M(5), FromRows(1, {V({1, 2})}), 0, 0, 16, 1).result, 0u);
  // 0 0 0 on the zero row above: "above" (1 0), run of 3 (1 1 0 0).
  EXPECT_EQ(RunCompressImage(M(5), FromRows(8, {V({0, 0, 0})}), 0, 0, 3, 1).bytes, V({0x0D}));
  // 5 5 7: cache 5 (0 0, 5), one-left run (1 1 0) of 1 (0), cache 7 (0 0, 7).
  EXPECT_EQ(RunCompressImage(M(5), FromRows(8, {V({5, 5, 7})}), 0, 0, 3, 1).bytes, V({0xD4, 0x70}));
}

TEST(MonoExamples, LeftDiffAndHadamard) {
  PackRun r = RunCompressImage(M(10), FromRows(8, {V({10, 12, 12})}), 0, 0, 3, 1);
  BitReader br(r.bytes.data(), r.bytes.size());
  EXPECT_EQ(TableA().Read(br), 10);
  EXPECT_EQ(TableA().Read(br), 2);
  EXPECT_EQ(TableA().Read(br), 0);
  EXPECT_TRUE(br.PadIsZero());
  EXPECT_EQ(br.BytesUsed(), r.bytes.size());

  r = RunCompressImage(M(11), MakeBlank(4, 4, 8, 16), 0, 0, 4, 4);
  BitReader hb(r.bytes.data(), r.bytes.size());
  EXPECT_EQ(TableA().Read(hb), 1);   // count 1 less the previous 0
  EXPECT_EQ(TableA().Read(hb), 16);  // (256 + 8) >> 4
  EXPECT_TRUE(hb.PadIsZero());
  EXPECT_EQ(hb.BytesUsed(), r.bytes.size());
}

// Methods 3, 4 and 5 only take their pixel sizes.
TEST(MonoMethods, RefuseOtherDepths) {
  for (int bpp : {4, 8, 24}) EXPECT_EQ(RunCompressImage(M(3), MakeBlank(16, 2, bpp), 0, 0, 16, 2).result, 0u) << bpp;
  for (int bpp : {4, 8, 24}) EXPECT_EQ(RunCompressImage(M(4), MakeBlank(16, 2, bpp), 0, 0, 16, 2).result, 0u) << bpp;
  for (int bpp : {24, 32}) EXPECT_EQ(RunCompressImage(M(5), MakeBlank(16, 2, bpp), 0, 0, 16, 2).result, 0u) << bpp;
  for (int bpp : {1, 4, 24}) EXPECT_EQ(RunCompressImage(M(10), MakeBlank(16, 2, bpp), 0, 0, 16, 2).result, 0u) << bpp;
  for (int bpp : {1, 4, 24}) EXPECT_EQ(RunCompressImage(M(11), MakeBlank(16, 4, bpp), 0, 0, 16, 4).result, 0u) << bpp;
}

// Round trips of the lossless methods over seeded random and structured images, odd
// widths, bit offsets and both row orders: the decoded rows are the rectangle's.
TEST(MonoMethods, LosslessRoundTrips) {
  struct Case {
    int method;
    int bpp;
  };
  const Case cases[] = {{3, 1}, {4, 1}, {5, 1}, {5, 4}, {5, 8}, {10, 8}};
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      Rng rng(seed * 7919u + c.method);
      const int minW = c.bpp == 1 ? 24 : (c.bpp == 4 ? 6 : 3);  // method 5 needs 3 bytes a row
      const int width = rng.Range(0, 300) + minW;
      const int height = rng.Range(1, 24);
      Image img;
      switch (seed % 4) {
        case 0: img = MakeRandom(width, height, c.bpp, seed); break;
        case 1: img = MakeEdited(width, height, c.bpp, seed); break;
        case 2: img = c.bpp == 1 ? MakeText(width, height, seed) : MakeGreyRamp(width, height, c.bpp); break;
        default: img = MakeBlank(width, height, c.bpp, seed % 2); break;
      }
      const int w = rng.Range(minW, width), x = rng.Range(0, width - w);
      const int h = rng.Range(1, height), y = rng.Range(0, height - h);
      const bool bottomUp = seed % 3 == 0;
      SCOPED_TRACE("method " + std::to_string(c.method) + " " + Trace(img, x, y, w, h, seed) +
                   (bottomUp ? " bottom-up" : ""));
      const std::vector<uint8_t> want = PackedRows(img, x, y, w, h);
      const size_t rowBytes = want.size() / h;
      PackRun r = RunCompressImage(M(c.method), img, x, y, w, h, kRoomy, bottomUp);
      ASSERT_TRUE(r.guardsIntact);
      ASSERT_GT(r.result, 0u);
      try {
        std::vector<uint8_t> got;
        switch (c.method) {
          case 3: got = DecodeRunBytes(r.bytes.data(), r.bytes.size()); break;
          case 4: got = DecodeRowDiff(r.bytes.data(), r.bytes.size(), rowBytes, h); break;
          case 5: got = DecodeContext(r.bytes.data(), r.bytes.size(), rowBytes, h); break;
          default: got = DecodeLeftDiff(r.bytes.data(), r.bytes.size(), w, h); break;
        }
        EXPECT_EQ(got, want) << Hex(r.bytes);
      } catch (const DecodeError& e) {
        ADD_FAILURE() << e.what() << " in " << Hex(r.bytes);
      }
      // The same rectangle through KLCompressBitsImage gives the same stream.
      EXPECT_EQ(RunCompressBits(M(c.method), img, x, y, w, h, kRoomy, bottomUp).bytes, r.bytes);
    }
  }
}

// Method 5 reads mirrored rows from the right edge leftwards (bits and nibbles
// too); methods 3, 4 and 10 ignore the mirror flag.
TEST(MonoMethods, Mirror) {
  for (int bpp : {1, 4, 8}) {
    const uint32_t seed = 40 + bpp;
    Image img = MakeEdited(61, 9, bpp, seed);
    const int x = 5, y = 2, w = 47, h = 6;
    SCOPED_TRACE(Trace(img, x, y, w, h, seed));
    PackRun r = RunCompressBits(M(5), img, x, y, w, h, kRoomy, false, true);
    ASSERT_GT(r.result, 0u);
    const std::vector<uint8_t> want = PackedRows(Mirror(img), img.width - x - w, y, w, h);
    EXPECT_EQ(DecodeContext(r.bytes.data(), r.bytes.size(), want.size() / h, h), want);
  }
  Image mono = MakeText(77, 10, 3);
  for (int method : {3, 4}) {
    EXPECT_EQ(RunCompressBits(M(method), mono, 3, 1, 60, 8, kRoomy, false, true).bytes,
              RunCompressBits(M(method), mono, 3, 1, 60, 8).bytes);
  }
  Image grey = MakeGreyRamp(33, 9, 8);
  for (int method : {10, 11}) {
    EXPECT_EQ(RunCompressBits(M(method), grey, 1, 0, 30, 9, kRoomy, false, true).bytes,
              RunCompressBits(M(method), grey, 1, 0, 30, 9).bytes);
  }
}

namespace {

// The block transform as the format describes it, with exact floor division.
struct RefBlock {
  int count;
  int c[16];
};
const int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
const int kUV[16][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {0, 2}, {1, 1}, {3, 0}, {0, 3},
                        {1, 2}, {2, 1}, {3, 1}, {1, 3}, {2, 2}, {3, 2}, {2, 3}, {3, 3}};

std::vector<RefBlock> ReferenceBlocks(const std::vector<uint8_t>& px, int w, int h, int variant) {
  int shift[16] = {4, 4, 4, 5, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7};
  if (variant == 1)
    for (int k = 1; k < 16; ++k) shift[k] += 1;
  std::vector<RefBlock> out;
  for (int top = 0; top < h; top += 4) {
    for (int left = 0; left < w; left += 4) {
      RefBlock b{};
      int q[16];
      for (int k = 0; k < 16; ++k) {
        long sum = 0;
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) {
            int yy = std::min(top + r, h - 1), xx = std::min(left + c, w - 1);
            sum += px[yy * w + xx] * kH[kUV[k][0]][r] * kH[kUV[k][1]][c];
          }
        q[k] = static_cast<int>(std::floor((sum + std::ldexp(1.0, shift[k] - 1)) / std::ldexp(1.0, shift[k])));
      }
      b.count = 1;
      for (int k = 1; k < 16; ++k)
        if (q[k]) b.count = k + 1;
      b.c[0] = q[0];
      for (int k = 1; k < 16; ++k) b.c[k] = k < b.count ? std::max(-128, std::min(127, q[k])) : 0;
      out.push_back(b);
    }
  }
  return out;
}

}  // namespace

// Method 11's coefficients, for both variants, equal the reference transform's,
// edge blocks included (they repeat the last column and row).
TEST(MonoMethods, HadamardCoefficients) {
  for (int variant : {0, 1}) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      Rng rng(seed + 100u * variant);
      const int width = rng.Range(1, 90), height = rng.Range(1, 21);
      Image img = seed % 2 ? MakeRandom(width, height, 8, seed) : MakeGreyRamp(width, height, 8);
      const int w = rng.Range(1, width), x = rng.Range(0, width - w);
      const int h = rng.Range(1, height), y = rng.Range(0, height - h);
      SCOPED_TRACE(Trace(img, x, y, w, h, seed) + " variant " + std::to_string(variant));
      PackRun r = RunCompressImage(M(11, variant), img, x, y, w, h, kRoomy, seed % 3 == 0);
      ASSERT_TRUE(r.guardsIntact);
      ASSERT_GT(r.result, 0u);
      std::vector<GreyBlock> got = DecodeHadamardBlocks(r.bytes.data(), r.bytes.size(), w, h);
      std::vector<RefBlock> want = ReferenceBlocks(PackedRows(img, x, y, w, h), w, h, variant);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].count, want[i].count) << "block " << i;
        EXPECT_EQ(got[i].c[0], want[i].c[0]) << "block " << i;
        for (int k = 1; k < 16; ++k) EXPECT_EQ(got[i].c[k], want[i].c[k]) << "block " << i << " coefficient " << k;
      }
    }
  }
}

// For every capacity the result is either 0 or the full stream, never more than the
// capacity and never written past it; one byte less than the stream fails, one more
// succeeds. The byte-run coders fit exactly.
TEST(MonoMethods, CapacityRule) {
  struct Case {
    int method;
    Image img;
  };
  const Case cases[] = {{3, MakeText(64, 6, 5)},  {4, MakeEdited(80, 7, 1, 6)}, {5, MakeEdited(40, 5, 4, 7)},
                        {5, MakeText(48, 6, 8)},  {10, MakeGreyRamp(23, 5, 8)}, {11, MakeRandom(13, 9, 8, 9)},
                        {11, MakeGreyRamp(16, 8, 8)}};
  for (const Case& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + " " + c.img.Describe());
    const int w = c.img.width, h = c.img.height;
    PackRun full = RunCompressImage(M(c.method), c.img, 0, 0, w, h);
    ASSERT_GT(full.result, 0u);
    for (size_t cap = 0; cap <= full.result + 2; ++cap) {
      PackRun r = RunCompressImage(M(c.method), c.img, 0, 0, w, h, cap);
      EXPECT_TRUE(r.guardsIntact) << "capacity " << cap;
      if (r.result) {
        EXPECT_EQ(r.bytes, full.bytes) << "capacity " << cap;
      }
      if (cap < full.result) {
        EXPECT_EQ(r.result, 0u) << "capacity " << cap;
      }
      if (cap > full.result) {
        EXPECT_EQ(r.result, full.result) << "capacity " << cap;
      }
    }
    if (c.method == 3) {
      EXPECT_EQ(RunCompressImage(M(3), c.img, 0, 0, w, h, full.result).result, full.result);
    }
  }
  const std::vector<uint8_t> glyph = MakeText(40, 16, 4).bits;
  std::vector<uint8_t> out(4096);
  const DWORD n = KLCompressGlyph(64, 10, glyph.data(), out.data(), static_cast<DWORD>(out.size()));
  ASSERT_GT(n, 0u);
  EXPECT_EQ(DecodeRunBytes(out.data(), n), std::vector<uint8_t>(glyph.begin(), glyph.begin() + 80));
  EXPECT_EQ(KLCompressGlyph(64, 10, glyph.data(), out.data(), n), n);
  GuardedBuffer small(n - 1);
  EXPECT_EQ(KLCompressGlyph(64, 10, glyph.data(), small.data(), n - 1), 0u);
  EXPECT_TRUE(small.Intact());
}

// The image calls and their renderers, read back from the records by the test reader
// and a painter that decodes them independently: placement, nearest sampling and the
// quarter-turned masks against pixman under the same transforms, band splitting,
// the unit-scale and receiver-scaled forms, palettes, ownership and the refusals.
#include <gtest/gtest.h>

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>

#include "image.h"
#include "imagetest.h"
#include "rastertest.h"

using namespace immd;
using imagetest::Block;
using imagetest::Pixel;

namespace {

constexpr LONG kOne = 0x10000;

class Images : public rastertest::RasterTest {
 protected:
  // A page whose orientation the identity fixes, or the given first matrix.
  void OpenPage(LONG w, LONG h, SHORT type = 0, WORD options = 0, std::vector<LONG> first = {1, 0, 0, 1, 0, 0}) {
    cap_.calls.clear();
    h_ = IMMDInit(w, h, 64, 600, options);
    ASSERT_NE(h_, nullptr);
    ASSERT_EQ(IMMDNewPage(type, h_), IMMD_OK);
    SetMatrix(first);
  }
  void SetMatrix(std::vector<LONG> m) { ASSERT_EQ(IMMDSetMatrix(m.data(), h_), IMMD_OK); }
  // An image whose data is a GlobalAlloc block, as the rasteriser takes it over.
  static IMMDImage Image(LONG w, LONG h, BYTE bits, const std::vector<BYTE>& data, LONG rowBytes = 0) {
    if (!rowBytes) rowBytes = PackedBytes(w, bits == 24 ? 32 : bits);
    return IMMDImage{Block(data), w, h, rowBytes, bits};
  }
  // 24-bit pixels (c | r << 8 | 0x40 << 16) of a W x H image, one word each.
  static std::vector<BYTE> Gradient(LONG w, LONG h) {
    std::vector<BYTE> d(4 * size_t(w) * h);
    for (LONG r = 0; r < h; ++r)
      for (LONG c = 0; c < w; ++c) {
        DWORD v = DWORD(c) | DWORD(r) << 8 | 0x40u << 16 | 0x77u << 24;
        std::memcpy(&d[4 * (size_t(r) * w + c)], &v, 4);
      }
    return d;
  }
  static std::vector<BYTE> Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<BYTE> d(n);
    for (BYTE& b : d) b = static_cast<BYTE>(rng());
    return d;
  }
  imagetest::Painted CloseAndPaint() {
    EXPECT_EQ(Close(), IMMD_OK);
    dlread::Reader r(limits());
    EXPECT_TRUE(Parse(&r));
    return imagetest::PaintImages(r, 64);
  }
  std::vector<dlread::Record> CloseRecords(uint8_t op) {
    EXPECT_EQ(Close(), IMMD_OK);
    dlread::Reader r(limits());
    EXPECT_TRUE(Parse(&r));
    std::vector<dlread::Record> out;
    for (const auto& s : r.sections())
      for (const auto& rec : s.records)
        if (rec.op == op) out.push_back(rec);
    return out;
  }
};

TEST_F(Images, PlacedByTheTargetRectangle) {
  OpenPage(400, 300);
  IMMDImage img = Image(100, 50, 24, Gradient(100, 50));
  ASSERT_EQ(IMMDPutImage(&img, 10, 20, 200, 100, h_), IMMD_OK);
  // D = (2, 0, 0, 2, 10, 20): the inverse halves and moves back by (5, 10) source pixels.
  const LONG* inv = page()->setup.inverse;
  EXPECT_EQ(inv[0], kOne / 2);
  EXPECT_EQ(inv[1], 0);
  EXPECT_EQ(inv[2], 0);
  EXPECT_EQ(inv[3], kOne / 2);
  EXPECT_EQ(inv[4], -5 * kOne);
  EXPECT_EQ(inv[5], -10 * kOne);
  imagetest::Painted p = CloseAndPaint();
  EXPECT_EQ(p.value.size(), 200u * 100u);
  for (const auto& [px, v] : p.value) {
    ASSERT_TRUE(px.first >= 10 && px.first < 210 && px.second >= 20 && px.second < 120) << px.first << "," << px.second;
    ASSERT_EQ(v, DWORD((px.first - 10) / 2) | DWORD((px.second - 20) / 2) << 8 | 0x40u << 16);
  }
  for (const auto& [px, n] : p.count) ASSERT_EQ(n, 1);
}

// pixman's transform of an image from the inverse the renderers stepped: pixman
// samples at pixel centres and takes the pixel below a sample exactly on a boundary,
// so the translation is moved back by half a step and on by one unit.
pixman_transform_t PixmanTransform(const RenderSetup& s) {
  pixman_transform_t t;
  const int64_t ou = s.origin[0], ov = s.origin[1];
  pixman_transform_init_identity(&t);
  t.matrix[0][0] = s.inverse[0];
  t.matrix[0][1] = s.inverse[2];
  t.matrix[0][2] = static_cast<pixman_fixed_t>(ou - (int64_t{s.inverse[0]} + s.inverse[2]) / 2 + 1);
  t.matrix[1][0] = s.inverse[1];
  t.matrix[1][1] = s.inverse[3];
  t.matrix[1][2] = static_cast<pixman_fixed_t>(ov - (int64_t{s.inverse[1]} + s.inverse[3]) / 2 + 1);
  return t;
}

// Whether the renderers' sample of device pixel (x, y) lies within a few units of a
// source pixel boundary, where pixman's rounding of its half steps may pick the
// other pixel.
bool NearBoundary(const RenderSetup& s, long x, long y) {
  const int64_t u = int64_t{s.inverse[0]} * x + int64_t{s.inverse[2]} * y + s.origin[0];
  const int64_t v = int64_t{s.inverse[1]} * x + int64_t{s.inverse[3]} * y + s.origin[1];
  auto near = [](int64_t a) { return (a & 0xFFFF) < 4 || (a & 0xFFFF) > 0xFFFB; };
  return near(u) || near(v);
}

TEST_F(Images, NearestSamplingAsPixmanUnderAffineMatrices) {
  std::mt19937 rng(34);
  constexpr LONG kPage = 256;
  int compared = 0;
  for (int iter = 0; iter < 60 && !HasFailure(); ++iter) {
    OpenPage(kPage, kPage);
    LONG a, b, c, d;
    do {
      a = LONG(rng() % 7) - 3, b = LONG(rng() % 7) - 3, c = LONG(rng() % 7) - 3, d = LONG(rng() % 7) - 3;
    } while (a * d - b * c == 0);
    SetMatrix({a, b, c, d, 128, 128});
    ASSERT_EQ(IMMDSetScale(0.15f + float(rng() % 40) / 100.0f, h_), IMMD_OK);
    const LONG W = 5 + LONG(rng() % 40), H = 5 + LONG(rng() % 40);
    const std::vector<BYTE> px = Random(4 * size_t(W) * H, rng());
    IMMDImage img = Image(W, H, 24, px);
    ASSERT_EQ(IMMDPutImage(&img, -LONG(rng() % 60), -LONG(rng() % 60), 20 + LONG(rng() % 120), 20 + LONG(rng() % 120), h_),
              IMMD_OK);
    const RenderSetup setup = page()->setup;
    imagetest::Painted ours = CloseAndPaint();
    IMMDEnd(h_);
    h_ = nullptr;

    std::vector<uint32_t> srcBits(size_t(W) * H);
    std::memcpy(srcBits.data(), px.data(), px.size());
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, srcBits.data(), 4 * W);
    // The page keeps one column and one row more than it was given.
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kPage + 1, kPage + 1, nullptr, 0);
    pixman_transform_t t = PixmanTransform(setup);
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kPage + 1, kPage + 1);
    const uint32_t* out = pixman_image_get_data(dst);
    for (const auto& [p, v] : ours.value) {
      if (NearBoundary(setup, p.first, p.second)) continue;
      ++compared;
      ASSERT_EQ(v, out[p.second * (kPage + 1) + p.first] & 0xFFFFFF) << "pixel " << p.first << "," << p.second;
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
  }
  EXPECT_GT(compared, 20000);
}

// pixman's pixels of a mask under the inverse the renderers stepped, the image's
// edges repeated as the renderers clamp them: 1 where the mask is set.
std::vector<uint8_t> PixmanMask(const std::vector<BYTE>& bits, LONG W, LONG H, LONG rowBytes, const RenderSetup& s,
                                LONG page) {
  // Spelled out as 8-bit alpha, which has no bit order of its own.
  const LONG stride = (W + 3) / 4 * 4;
  std::vector<uint8_t> a8(size_t(stride) * H);
  for (LONG r = 0; r < H; ++r)
    for (LONG c = 0; c < W; ++c) a8[size_t(r) * stride + c] = (bits[size_t(r) * rowBytes + c / 8] >> (7 - c % 8) & 1) ? 0xFF : 0;
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8, W, H, reinterpret_cast<uint32_t*>(a8.data()), stride);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8, page, page, nullptr, 0);
  pixman_transform_t t = PixmanTransform(s);
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, page, page);
  const auto* out = reinterpret_cast<const uint8_t*>(pixman_image_get_data(dst));
  const int dstStride = pixman_image_get_stride(dst);
  std::vector<uint8_t> set(size_t(page) * page);
  for (LONG y = 0; y < page; ++y)
    for (LONG x = 0; x < page; ++x) set[size_t(y) * page + x] = out[y * dstStride + x] ? 1 : 0;
  pixman_image_unref(src);
  pixman_image_unref(dst);
  return set;
}

// The sample of device pixel (x, y) strictly inside the image: the fill paints the
// pixel whatever the tie rules of the image's outline.
bool StrictlyInside(const RenderSetup& s, LONG x, LONG y, LONG W, LONG H) {
  const int64_t u = int64_t{s.inverse[0]} * x + int64_t{s.inverse[2]} * y + s.origin[0];
  const int64_t v = int64_t{s.inverse[1]} * x + int64_t{s.inverse[3]} * y + s.origin[1];
  return u > 0x100 && v > 0x100 && u < (int64_t{W} << 16) - 0x100 && v < (int64_t{H} << 16) - 0x100;
}

TEST_F(Images, TurnedAndScaledMasksAsPixman) {
  // The set-up picks the renderer by the inverse: the page's quarter turn
  // (0, 1, -1, 0) has the inverse (0, -1, 1, 0) of the three-quarter form.
  struct Case {
    std::vector<LONG> m;
    Renderer renderer;
  } cases[] = {
      {{1, 0, 0, 1, 0, 0}, Renderer::MaskUnit},          {{0, 1, -1, 0, 0, 0}, Renderer::MaskThreeQuarter},
      {{-1, 0, 0, -1, 0, 0}, Renderer::MaskHalf},        {{0, -1, 1, 0, 0, 0}, Renderer::MaskQuarter},
      {{2, 0, 0, 2, 0, 0}, Renderer::MaskGeneral},       {{0, 3, -2, 0, 0, 0}, Renderer::MaskGeneral},
  };
  constexpr LONG kPage = 160, W = 37, H = 23, rowBytes = 6;
  int n = 0;
  for (const Case& c : cases) {
    for (WORD own : {0, 1}) {
      std::vector<LONG> m = c.m;
      m[4] = 80;
      m[5] = 75;
      // A quarter turn fixes the page's orientation, as on a page drawn turned.
      const bool turn = m[0] * m[3] - m[1] * m[2] == 1 && std::abs(m[0] + m[1]) == 1;
      OpenPage(kPage, kPage, 0, 0, turn ? m : std::vector<LONG>{1, 0, 0, 1, 0, 0});
      SetMatrix(m);
      const std::vector<BYTE> bits = Random(size_t(rowBytes) * H, 100 + n++);
      IMMDImage img = Image(W, H, 1, bits, rowBytes);
      ASSERT_EQ(IMMDPutImageMask(&img, 3, -4, own, h_), IMMD_OK);
      const RenderSetup setup = page()->setup;
      EXPECT_EQ(setup.renderer, c.renderer);
      if (own == 0) GlobalFree(img.data);
      imagetest::Painted ours = CloseAndPaint();
      // The page keeps one column and one row more than it was given.
      constexpr LONG kKept = kPage + 1;
      const std::vector<uint8_t> theirs = PixmanMask(bits, W, H, rowBytes, setup, kKept);
      for (const auto& [p, v] : ours.value)
        ASSERT_EQ(theirs[size_t(p.second) * kKept + p.first], 1) << "painted " << p.first << "," << p.second;
      int inside = 0;
      for (LONG y = 0; y < kKept; ++y)
        for (LONG x = 0; x < kKept; ++x) {
          if (!StrictlyInside(setup, x, y, W, H)) continue;
          ++inside;
          ASSERT_EQ(ours.value.count({x, y}), theirs[size_t(y) * kKept + x]) << x << "," << y << " own " << own;
        }
      EXPECT_GT(inside, W * H / 2);
      IMMDEnd(h_);
      h_ = nullptr;
    }
  }
}

TEST_F(Images, TurnedUprightOnSerialPagesWhenEnlarged) {
  const LONG W = 30, H = 20;
  for (LONG size : {2, 1}) {
    OpenPage(300, 300, 0, 0, {0, 1, -1, 0, 200, 10});
    const std::vector<BYTE> px = Random(size_t(W) * H, 9);
    IMMDImage img = Image(W, H, 8, px);
    ASSERT_EQ(IMMDPutImage(&img, 0, 0, size * W, size * H, h_), IMMD_OK);
    const RenderSetup& s = page()->setup;
    if (size == 1) {
      // At its own size the image is sampled through the turned inverse.
      EXPECT_EQ(s.source.width, W);
      EXPECT_NE(s.inverse[1], 0);
      IMMDEnd(h_);
      h_ = nullptr;
      continue;
    }
    // Turned: H x W, sampled upright; device (X, Y) shows src((Y - 10) / 2, (200 - X) / 2).
    EXPECT_EQ(s.source.width, H);
    EXPECT_EQ(s.source.height, W);
    EXPECT_EQ(s.inverse[1], 0);
    EXPECT_EQ(s.inverse[2], 0);
    imagetest::Painted p = CloseAndPaint();
    int checked = 0;
    for (const auto& [q, v] : p.value) {
      if ((q.second - 10) % 2 == 0 || (200 - q.first) % 2 == 0) continue;  // on a source pixel's side
      ASSERT_EQ(v, px[size_t((200 - q.first) / 2) * W + size_t((q.second - 10) / 2)]) << q.first << "," << q.second;
      ++checked;
    }
    EXPECT_GT(checked, 500);
    IMMDEnd(h_);
    h_ = nullptr;
  }
}

TEST_F(Images, BlocksSplitAtBandBoundaries) {
  OpenPage(100, 200);
  IMMDImage img = Image(8, 70, 24, Gradient(8, 70));
  ASSERT_EQ(IMMDPutImage(&img, 5, 60, 8, 70, h_), IMMD_OK);
  EXPECT_EQ(page()->setup.renderer, Renderer::Image24Unit);
  std::vector<uint32_t> heights;
  for (const auto& rec : CloseRecords(0x82)) heights.push_back(rec.f[3]);
  EXPECT_EQ(heights, (std::vector<uint32_t>{4, 64, 2}));
}

TEST_F(Images, UnitScaleRecordsPointIntoTheSource) {
  // Noise codes no shorter than its pixels: the records refer to the source rows,
  // which then go with the last band.
  OpenPage(100, 100);
  const std::vector<BYTE> px = Random(4 * 64 * 20, 5);
  IMMDImage img = Image(64, 20, 24, px);
  ASSERT_EQ(IMMDPutImage(&img, 10, 10, 64, 20, h_), IMMD_OK);
  EXPECT_EQ(page()->setup.sourceSharing, 2);
  imagetest::Painted p = CloseAndPaint();
  ASSERT_EQ(p.value.size(), 64u * 20u);
  for (const auto& [q, v] : p.value) {
    DWORD want;
    std::memcpy(&want, &px[4 * (size_t(q.second - 10) * 64 + q.first - 10)], 4);
    ASSERT_EQ(v, want & 0xFFFFFF);
  }
}

TEST_F(Images, IndexedPixelsAndTheirCoding) {
  for (WORD options : {0, 0x8000}) {
    OpenPage(100, 100, 0, options);
    // A 4-bit pixel gives its nibble, high or low.
    std::vector<BYTE> flat(20 * 10, 0xAA);
    IMMDImage img = Image(40, 10, 4, flat);
    ASSERT_EQ(IMMDPutImage(&img, 0, 0, 40, 10, h_), IMMD_OK);
    auto recs = CloseRecords(0x82);
    ASSERT_FALSE(recs.empty());
    for (const auto& r : recs) EXPECT_EQ(r.f[2], options ? 0x80u : 0x86u) << "flags";
    IMMDEnd(h_);
    h_ = nullptr;
    OpenPage(100, 100, 0, options);
    img = Image(40, 10, 4, flat);
    ASSERT_EQ(IMMDPutImage(&img, 0, 0, 40, 10, h_), IMMD_OK);
    imagetest::Painted p = CloseAndPaint();
    EXPECT_EQ(p.value.size(), 400u);
    for (const auto& [q, v] : p.value) ASSERT_EQ(v, 0x0Au);
    IMMDEnd(h_);
    h_ = nullptr;
  }
}

TEST_F(Images, OneBitRowsArePackedFromTheTopBit) {
  OpenPage(100, 100);
  const DWORD colours[2] = {0xFFFFFF, 0x000000};
  ASSERT_EQ(IMMDSetImageTable(2, colours, nullptr, h_), IMMD_OK);
  IMMDImage img = Image(9, 1, 1, {0x00, 0x80});
  ASSERT_EQ(IMMDPutImage(&img, 0, 0, 9, 1, h_), IMMD_OK);
  auto recs = CloseRecords(0x82);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].f[4], 9u);
  ASSERT_EQ(recs[0].payload.size(), 2u);
  EXPECT_EQ(recs[0].payload[0], 0x00);
  EXPECT_EQ(recs[0].payload[1], 0x80);
}

TEST_F(Images, SpansPastTheImageRepeatItsEdgeColumns) {
  OpenPage(100, 100);
  const IMMDImage src{nullptr, 4, 1, 4, 8};
  std::vector<BYTE> px = {1, 2, 3, 4};
  IMMDImage img = src;
  img.data = px.data();
  const LONG inv[6] = {kOne, 0, 0, kOne, -3 * kOne, 0};
  SetupImage(&img, inv, state(), page());
  page()->setup.origin[0] = -3 * kOne;
  page()->setup.origin[1] = 0;
  ASSERT_EQ(RenderImageRow(0, 9, 0, page()), IMMD_OK);
  auto recs = CloseRecords(0x82);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].payload, (std::vector<uint8_t>{1, 1, 1, 1, 2, 3, 4, 4, 4, 4}));
}

TEST_F(Images, NothingDrawnFreesTheImage) {
  OpenPage(100, 100);
  // Outside the clip, and a zero target size (whose matrix has no inverse).
  IMMDImage img = Image(10, 10, 8, std::vector<BYTE>(100, 1));
  EXPECT_EQ(IMMDPutImage(&img, 500, 500, 10, 10, h_), IMMD_OK);
  img = Image(10, 10, 8, std::vector<BYTE>(100, 1));
  EXPECT_EQ(IMMDPutImage(&img, 5, 5, 0, 10, h_), IMMD_OK);
  img = Image(10, 10, 24, std::vector<BYTE>(400, 1));
  EXPECT_EQ(IMMDPutImage(&img, 5, 5, 10, 0, h_), IMMD_OK);
  EXPECT_TRUE(CloseRecords(0x82).empty());
}

TEST_F(Images, UnusableDescriptorsAreRefusedAndStayWithTheCaller) {
  OpenPage(100, 100);
  std::vector<BYTE> data(40, 1);
  struct Case {
    LONG w, h, rowBytes;
    BYTE bits;
  } cases[] = {
      {0, 4, 10, 8},  {10, 0, 10, 8}, {10, 4, 0, 8}, {10, 4, 10, 2},
      {10, 4, 9, 8},   // below the packed row
      {10, 5, 10, 8},  // rows past the block
      {3, 4, 8, 24},   // 24-bit rows of four bytes a pixel
  };
  for (const Case& c : cases) {
    IMMDImage img{Block(data), c.w, c.h, c.rowBytes, c.bits};
    EXPECT_EQ(IMMDPutImage(&img, 0, 0, 10, 10, h_), IMMD_ERR_PARAM) << c.w << "x" << c.h << "/" << c.rowBytes;
    EXPECT_EQ(IMMDPutImageWithMask(&img, &img, 0, 0, 10, 10, h_), IMMD_ERR_PARAM);
    EXPECT_EQ(IMMDFitImage(&img, 0, 0, 10, 10, h_), IMMD_ERR_PARAM);
    EXPECT_EQ(IMMDPutImageMask(&img, 0, 0, 1, h_), IMMD_ERR_PARAM);
    GlobalFree(img.data);
  }
}

TEST_F(Images, ReceiverScaledImagesSendTheirSourceRows) {
  OpenPage(200, 200);
  IMMDImage img = Image(20, 30, 24, Gradient(20, 30));
  ASSERT_EQ(IMMDPutImage(&img, 10, 20, 40, 60, h_), IMMD_OK);
  EXPECT_EQ(page()->setup.renderer, Renderer::ImageScaled);
  imagetest::Painted p = CloseAndPaint();
  EXPECT_EQ(p.value.size(), 40u * 60u);
  for (const auto& [q, v] : p.value)
    ASSERT_EQ(v, DWORD((q.first - 10) / 2) | DWORD((q.second - 20) / 2) << 8 | 0x40u << 16) << q.first << "," << q.second;
}

TEST_F(Images, FitImagePlacesOneRecordWithSteps) {
  OpenPage(200, 200);
  IMMDImage img = Image(50, 20, 24, Gradient(50, 20));
  ASSERT_EQ(IMMDFitImage(&img, 10, 70, 100, 40, h_), IMMD_OK);
  // A 4-bit image at its own size goes as one byte a pixel.
  IMMDImage four = Image(6, 2, 4, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
  ASSERT_EQ(IMMDFitImage(&four, 0, 130, 6, 2, h_), IMMD_OK);
  EXPECT_EQ(Close(), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  std::vector<dlread::Record> scaled, eight;
  for (const auto& s : r.sections())
    for (const auto& rec : s.records) {
      if (rec.op == 0x92) scaled.push_back(rec);
      if (rec.op == 0x82) eight.push_back(rec);
    }
  ASSERT_EQ(scaled.size(), 1u);
  EXPECT_EQ(scaled[0].f[5], 0x8000u);  // (50 x 65536) / 100
  EXPECT_EQ(scaled[0].f[6], 0x8000u);
  ASSERT_EQ(eight.size(), 1u);
  EXPECT_EQ(eight[0].f[2], 0x80u);
  EXPECT_EQ(eight[0].payload, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  imagetest::Painted p = imagetest::PaintImages(r, 64);
  EXPECT_EQ(p.value[Pixel(10 + 2 * 7, 70 + 2 * 3)], DWORD(7) | 3u << 8 | 0x40u << 16);
}

TEST_F(Images, FitImageRefusesWhatItCannotPlace) {
  OpenPage(200, 200);
  struct Case {
    LONG x, y, w, h;
  } cases[] = {
      {0, 500, 10, 10},   // below the page's bands
      {0, -70, 10, 10},   // above it
      {0, 60, 10, 10},    // past 64 rows from its band's top
      {195, 0, 10, 10},   // past the page's right side
      {0, 0, 9, 10},      // smaller than the image
  };
  for (const Case& c : cases) {
    IMMDImage img = Image(10, 10, 24, Gradient(10, 10));
    EXPECT_EQ(IMMDFitImage(&img, c.x, c.y, c.w, c.h, h_), IMMD_ERR_PARAM) << c.x << "," << c.y;
    GlobalFree(img.data);
  }
  IMMDImage one = Image(8, 1, 1, {0xFF});
  EXPECT_EQ(IMMDFitImage(&one, 0, 0, 8, 1, h_), IMMD_ERR_PARAM);
  GlobalFree(one.data);
}

TEST_F(Images, MaskedImagesPaintWhereTheMaskIsSet) {
  OpenPage(100, 100);
  IMMDImage img = Image(16, 4, 24, Gradient(16, 4));
  IMMDImage mask = Image(16, 4, 1, {0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F});
  ASSERT_EQ(IMMDPutImageWithMask(&img, &mask, 0, 0, 16, 4, h_), IMMD_OK);
  imagetest::Painted p = CloseAndPaint();
  EXPECT_EQ(p.value.size(), 4u * 8u);
  for (const auto& [q, v] : p.value) {
    EXPECT_TRUE(q.first < 4 || q.first >= 12);
    EXPECT_EQ(v, DWORD(q.first) | DWORD(q.second) << 8 | 0x40u << 16);
  }
}

TEST_F(Images, PalettesAreNumberedPerPageAndDeletedAfterTheirImage) {
  OpenPage(100, 100);
  std::vector<DWORD> table(256, 0x112233);
  DWORD id = 99;
  ASSERT_EQ(IMMDSetImageTable(256, table.data(), &id, h_), IMMD_OK);
  EXPECT_EQ(id, 0u);
  ASSERT_EQ(IMMDSetImageTable(256, table.data(), &id, h_), IMMD_OK);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(IMMDSetImageTable(3, table.data(), &id, h_), IMMD_ERR_PARAM);
  IMMDImage img = Image(10, 10, 8, std::vector<BYTE>(100, 7));
  ASSERT_EQ(IMMDPutImage(&img, 0, 0, 10, 10, h_), IMMD_OK);
  EXPECT_EQ(Close(), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r)) << "palettes used before their downloads";
  std::vector<uint8_t> ops = cap_.BandOpcodes(r);
  auto image = std::find(ops.begin(), ops.end(), 0x82);
  ASSERT_NE(image, ops.end());
  EXPECT_NE(std::find(image, ops.end(), 0xAD), ops.end()) << "the palette's delete follows its image";
  ASSERT_EQ(IMMDNewPage(0, h_), IMMD_OK);
  SetMatrix({1, 0, 0, 1, 0, 0});
  ASSERT_EQ(IMMDSetImageTable(16, table.data(), &id, h_), IMMD_OK);
  EXPECT_EQ(id, 0u);
}

TEST_F(Images, MaskRowsReferredToOnlyWhenGivenUp) {
  struct Case {
    WORD own;
    LONG rowBytes;
    uint32_t sourceX;
  } cases[] = {{1, 2, 1}, {0, 2, 0}, {1, 4, 0}};
  for (const Case& c : cases) {
    OpenPage(100, 100);
    std::vector<BYTE> bits(size_t(c.rowBytes) * 8);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<BYTE>(0x5A ^ i);
    IMMDImage img = Image(16, 8, 1, bits, c.rowBytes);
    // From one column left of the page: columns 1..15 of the mask are drawn.
    ASSERT_EQ(IMMDPutImageMask(&img, -1, 0, c.own, h_), IMMD_OK);
    EXPECT_EQ(page()->setup.sourceSharing, c.sourceX ? 2 : c.own);
    if (c.own == 0) {
      std::memset(img.data, 0, bits.size());  // no record may see this
      GlobalFree(img.data);
    }
    EXPECT_EQ(Close(), IMMD_OK);
    dlread::Reader r(limits());
    ASSERT_TRUE(Parse(&r));
    std::vector<uint32_t> sourceX;
    for (const auto& s : r.sections())
      for (const auto& rec : s.records)
        if (rec.op == 0xA1) sourceX.push_back(rec.f[0]);
    EXPECT_EQ(sourceX, std::vector<uint32_t>{c.sourceX}) << "own " << c.own << " row bytes " << c.rowBytes;
    imagetest::Painted p = imagetest::PaintImages(r, 64);
    for (LONG y = 0; y < 8; ++y)
      for (LONG x = 0; x < 15; ++x) {
        const int want = bits[size_t(y) * c.rowBytes + (x + 1) / 8] >> (7 - (x + 1) % 8) & 1;
        ASSERT_EQ(p.value.count({x, y}), size_t(want)) << x << "," << y;
      }
    IMMDEnd(h_);
    h_ = nullptr;
  }
}

TEST_F(Images, TurnedMasksClampToTheImage) {
  // A quarter turn whose block reaches one pixel past the image on two sides: the
  // edge pixels repeat the image's edges (the mask block holds exactly its rows).
  OpenPage(100, 100);
  std::vector<BYTE> bits = Random(8, 77);
  IMMDImage img = Image(8, 8, 1, bits, 1);
  const LONG inv[6] = {0, kOne, -kOne, 0, 16 * 7, 0};  // column 7 - y, row x
  SetupMaskImage(&img, inv, state(), page());
  ASSERT_EQ(RenderMaskBlock(0, 8, 0, 8, page()), IMMD_OK);
  auto bit = [&](LONG c, LONG r) { return bits[size_t(r)] >> (7 - c) & 1; };
  imagetest::Painted p = CloseAndPaint();
  for (LONG y = 0; y <= 8; ++y)
    for (LONG x = 0; x <= 8; ++x) {
      const LONG c = std::max<LONG>(0, 7 - y), r = std::min<LONG>(7, x);
      ASSERT_EQ(p.value.count({x, y}), size_t(bit(c, r))) << x << "," << y;
    }
  GlobalFree(img.data);
}

}  // namespace

namespace {

// Every allocation of every image call failed in turn: the call fails with
// IMMD_ERR_MEMORY or succeeds, the page still reads back whole (no record points at
// a block that went), and nothing is left allocated (the blocks given over are the
// rasteriser's on these results).
TEST_F(Images, EveryFailedAllocationLeavesAWholePage) {
  const std::vector<BYTE> noise = Random(4 * 40 * 70, 3), gray = std::vector<BYTE>(40 * 70, 5);
  const std::vector<BYTE> bits = Random(6 * 23, 8);
  // The images are made before the failure is armed; the call takes them over.
  struct Made {
    IMMDImage a, b;
  };
  using Make = std::function<Made()>;
  using Draw = std::function<IMMDResult(Made&)>;
  struct Scenario {
    const char* name;
    std::vector<LONG> matrix;
    Make make;
    Draw draw;
  };
  auto none = [] { return Made{}; };
  auto rgb = [&] { return Made{Image(40, 70, 24, noise), {}}; };
  auto grey = [&] { return Made{Image(40, 70, 8, gray), {}}; };
  auto mask = [&] { return Made{Image(37, 23, 1, bits, 6), {}}; };
  Scenario scenarios[] = {
      {"unit 24", {1, 0, 0, 1, 0, 0}, rgb, [&](Made& m) { return IMMDPutImage(&m.a, 3, 40, 40, 70, h_); }},
      {"sheared 24", {1, 0, 1, 1, 0, 0}, rgb, [&](Made& m) { return IMMDPutImage(&m.a, 3, 40, 30, 90, h_); }},
      {"scaled 24", {1, 0, 0, 1, 0, 0}, rgb, [&](Made& m) { return IMMDPutImage(&m.a, 3, 4, 80, 140, h_); }},
      {"coded 8", {1, 0, 0, 1, 0, 0}, grey, [&](Made& m) { return IMMDPutImage(&m.a, 3, 40, 50, 70, h_); }},
      {"turned 8", {0, 1, -1, 0, 150, 0}, grey, [&](Made& m) { return IMMDPutImage(&m.a, 0, 0, 80, 140, h_); }},
      {"mask given", {1, 0, 0, 1, 0, 0}, mask, [&](Made& m) { return IMMDPutImageMask(&m.a, 3, 60, 1, h_); }},
      {"mask kept", {0, -1, 1, 0, 0, 150}, mask, [&](Made& m) {
         IMMDResult r = IMMDPutImageMask(&m.a, 3, 60, 0, h_);
         GlobalFree(m.a.data);
         return r;
       }},
      {"masked 24", {1, 0, 0, 1, 0, 0},
       [&] { return Made{Image(37, 23, 24, std::vector<BYTE>(4 * 37 * 23, 9)), Image(37, 23, 1, bits, 6)}; },
       [&](Made& m) { return IMMDPutImageWithMask(&m.a, &m.b, 0, 50, 60, 40, h_); }},
      {"fit 24", {1, 0, 0, 1, 0, 0}, [&] { return Made{Image(20, 10, 24, std::vector<BYTE>(800, 1)), {}}; },
       [&](Made& m) { return IMMDFitImage(&m.a, 5, 70, 40, 20, h_); }},
      {"cache", {1, 0, 0, 1, 0, 0}, none, [&](Made&) {
         IMMDResult r = IMMDSetImageCache(0, 37, 23, 0, bits.data(), 2, h_);
         return r != IMMD_OK ? r : IMMDPutImageCache(10, 55, 2, h_);
       }},
      {"screen", {0, 1, -1, 0, 150, 0}, none, [&](Made&) {
         IMMDImage t{const_cast<BYTE*>(bits.data()), 12, 5, 6, 1};
         IMMDResult r = IMMDSetScreen(&t, 1, h_);
         if (r == IMMD_OK) r = IMMDRectPath(0, 0, 60, 60, h_);
         return r != IMMD_OK ? r : IMMDFill(0, h_);
       }},
  };
  for (const Scenario& s : scenarios) {
    for (ULONG nth = 1;; ++nth) {
      OpenPage(150, 200, 0, 0, s.matrix);
      Made made = s.make();
      const ULONG before = KLTestAllocationCount();
      KLTestFailAllocation(nth);
      const IMMDResult r = s.draw(made);
      const bool injected = KLTestAllocationCount() - before >= nth;
      KLTestFailAllocation(0);
      ASSERT_TRUE(r == IMMD_OK || r == IMMD_ERR_MEMORY) << s.name << " " << nth << ": " << r;
      EXPECT_EQ(Close(), IMMD_OK);
      dlread::Reader reader(limits());
      ASSERT_TRUE(Parse(&reader)) << s.name << " " << nth;
      IMMDEnd(h_);
      h_ = nullptr;
      ASSERT_EQ(KLTestLiveBlocks(), live_) << s.name << " " << nth;
      if (!injected) break;
    }
  }
}

}  // namespace

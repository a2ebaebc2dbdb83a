// The image enhancement engine: its calls' results and order, the enlargement factor,
// the fragment store, the enlargement kernels (flat grey, overshoot, the last row and
// column, the linear kernel against bilinear interpolation in numpy), the analysis'
// refusals and choices, the tone tables and the row correction, and the whole
// correction of a photograph recomputed by numpy from the same pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include "enhance_internal.h"
#include "enhtest.h"
#include "klseed.h"

namespace {

using enhtest::Desc;
using enhtest::Geometry;
using enhtest::Picture;

struct Engine {
  explicit Engine(LONG enhance = 1, LONG resample = 1, EnhanceParams p = enhtest::Params(0)) {
    EXPECT_EQ(EnhCreate(enhance, resample, &p, &e), kEnhOk);
  }
  ~Engine() { EXPECT_EQ(EnhDestroy(e), kEnhOk); }
  EnhEngine* e = nullptr;
};

Picture Grey(int w, int h, uint8_t v) { return Picture{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, v)}; }

// ---------------------------------------------------------------------------
// Calls

TEST(EnhCalls, BadArgumentsAndCallsOutOfOrderHaveTheirResults) {
  EnhanceParams p = enhtest::Params(1);
  EnhEngine* e = reinterpret_cast<EnhEngine*>(1);
  EXPECT_EQ(EnhCreate(0, 0, &p, &e), kEnhBadValue);
  EXPECT_EQ(e, nullptr);  // cleared before anything is checked
  EXPECT_EQ(EnhCreate(2, 1, &p, &e), kEnhBadValue);
  EXPECT_EQ(EnhCreate(1, 1, nullptr, &e), kEnhNullPointer);
  EXPECT_EQ(EnhCreate(1, 1, &p, nullptr), kEnhNullPointer);
  EXPECT_EQ(EnhDestroy(nullptr), kEnhNullHandle);
  EXPECT_EQ(EnhOpenImage(nullptr, nullptr, nullptr), kEnhNullHandle);

  Engine eng;
  EnhImage* img = nullptr;
  EXPECT_EQ(EnhOpenImage(eng.e, nullptr, nullptr), kEnhNullPointer);
  ASSERT_EQ(EnhOpenImage(eng.e, nullptr, &img), kEnhOk);
  const Picture pic = enhtest::PhotoPicture(40, 30, 3);
  const EnhImageDesc d = Desc(40, 30, pic.RowBytes());
  EXPECT_EQ(EnhAddFragment(img, 0, 0, &d, pic.px.data()), kEnhNoGeometry);
  EXPECT_EQ(EnhFeed(img, &d, pic.px.data(), 2), kEnhBadValue);

  EnhImageDesc dst = Desc(40, 30);
  const EnhImageDesc src = Desc(40, 30);
  DWORD res = KLENH_DPI(400);
  LONG m[4];
  EXPECT_EQ(EnhSetGeometry(img, 3, &src, &dst, &res, 1, &m[0], &m[1], &m[2], &m[3]), kEnhBadValue);
  EXPECT_EQ(EnhSetGeometry(img, 0, &src, &dst, nullptr, 1, &m[0], &m[1], &m[2], &m[3]), kEnhNullPointer);
  EXPECT_EQ(EnhSetGeometry(img, 0, &src, &dst, &res, 1, &m[0], &m[1], &m[2], &m[3]), kEnhBadResolution);
  res = KLENH_DPI(600);
  EXPECT_EQ(EnhSetGeometry(img, 0, &src, &dst, &res, 2, &m[0], &m[1], &m[2], &m[3]), kEnhNotOne);
  EnhImageDesc bad = src;
  bad.dwFormat = 3;
  EXPECT_EQ(EnhSetGeometry(img, 0, &bad, &dst, &res, 1, &m[0], &m[1], &m[2], &m[3]), kEnhBadSourceOrder);
  bad = src;
  bad.lBitsPerPixel = 32;  // code 2 has 3 bytes a pixel
  EXPECT_EQ(EnhSetGeometry(img, 0, &bad, &dst, &res, 1, &m[0], &m[1], &m[2], &m[3]), kEnhBadSourceOrder);
  bad = dst;
  bad.dwFormat = 16;
  EXPECT_EQ(EnhSetGeometry(img, 0, &src, &bad, &res, 1, &m[0], &m[1], &m[2], &m[3]), kEnhBadDestOrder);
  bad.dwFormat = KLENH_ORDER_RGB;
  EXPECT_EQ(EnhSetGeometry(img, 0, &src, &bad, &res, 1, &m[0], &m[1], &m[2], &m[3]), kEnhOrderMismatch);
  // A destination of no rows has no stretch to measure.
  bad = Desc(40, 0);
  EXPECT_EQ(EnhSetGeometry(img, 1, &src, &bad, &res, 1, &m[0], &m[1], &m[2], &m[3]), kEnhBadValue);

  ASSERT_EQ(EnhSetGeometry(img, 0, &src, &dst, &res, 1, &m[0], &m[1], &m[2], &m[3]), kEnhOk);
  EXPECT_EQ(EnhSetGeometry(img, 0, &src, &dst, &res, 1, &m[0], &m[1], &m[2], &m[3]), kEnhOutOfOrder);
  EXPECT_EQ(EnhAddFragment(img, 0, 0, &d, pic.px.data()), kEnhNotReady);
  EXPECT_EQ(EnhRender(img, 0, 0, 0, 0, &d, const_cast<uint8_t*>(pic.px.data()), 0, 0), kEnhNotReady);
  EXPECT_EQ(EnhFeed(img, &d, pic.px.data(), 0), kEnhOk);
  EXPECT_EQ(EnhFeed(img, nullptr, nullptr, 1), kEnhOk);
  EXPECT_EQ(EnhFeed(img, &d, pic.px.data(), 0), kEnhOutOfOrder);
  EXPECT_EQ(EnhAddFragment(img, 0, 0, nullptr, pic.px.data()), kEnhNullPointer);
  EXPECT_EQ(EnhCloseImage(img), kEnhOk);
  EXPECT_EQ(EnhCloseImage(nullptr), kEnhNullHandle);

  // Nothing to do: correction only without enhancement, and no enlargement at 120 dpi.
  Engine resampleOnly(0, 1);
  for (LONG mode : {0, 1}) {
    ASSERT_EQ(EnhOpenImage(resampleOnly.e, nullptr, &img), kEnhOk);
    EnhImageDesc out = Desc(40, 120);
    EXPECT_EQ(Geometry(img, mode, 40, 30, &out, 120), kEnhNothingToDo);
    EXPECT_EQ(EnhCloseImage(img), kEnhOk);
  }
}

// The factor from the effective resolution; 64-bit arithmetic for extreme stretches.
TEST(EnhFactor, ComesFromTheResolutionAndTheStretch) {
  struct Case {
    LONG sh, dh;
    DWORD dpi;
    int k;
    LONG outH;
  } cases[] = {
      {100, 400, 300, 2, 199}, {100, 400, 600, 2, 199}, {100, 1200, 600, 4, 397}, {100, 400, 120, 1, 100},
      {100, 400, 180, 1, 100}, {100, 200, 300, 1, 100}, {100, 100, 720, 1, 100},  {100, 600, 720, 3, 298},
      // 2^18 rows on one: the effective resolution is far past every limit.
      {1 << 18, 1, 720, 1, 1 << 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sh << " rows over " << c.dh << " at " << c.dpi);
    const enh::Enlargement e = enh::ChooseEnlargement(50, c.sh, c.dh, KLENH_DPI(c.dpi));
    EXPECT_EQ(e.factor, c.k);
    EXPECT_EQ(e.height, c.outH);
    EXPECT_EQ(e.width, c.k == 1 ? 50 : c.k * 49 + 1);
  }
  // Output resolutions: the source's own when not enlarged (clamped), else the
  // device's per destination row times the output rows.
  EXPECT_EQ(enh::ChooseEnlargement(50, 100, 400, KLENH_DPI(300)).resolution, (KLENH_DPI(300) / 400) * 199);
  EXPECT_EQ(enh::ChooseEnlargement(50, 100, 200, KLENH_DPI(300)).resolution, KLENH_DPI(150));
  EXPECT_EQ(enh::ChooseEnlargement(50, 1 << 18, 1, KLENH_DPI(720)).resolution, 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// The fragment store, seen through a factor-2 enlargement without correction, whose
// even output pixels are the composed source pixels themselves.

class EnhFragments : public ::testing::Test {
 protected:
  void Open(DWORD srcFormat = KLENH_ORDER_BGR) {
    ASSERT_EQ(EnhOpenImage(eng_.e, nullptr, &img_), kEnhOk);
    EnhImageDesc src = Desc(10, 10, 0, srcFormat);
    EnhImageDesc dst = Desc(50, 50, 0, srcFormat);
    DWORD res = KLENH_DPI(600);
    LONG m[4];
    // Nothing to correct in no pixels: the image becomes ready with the geometry after.
    ASSERT_EQ(EnhFeed(img_, nullptr, nullptr, 1), kEnhNothingToCorrect);
    ASSERT_EQ(EnhSetGeometry(img_, 1, &src, &dst, &res, 1, &m[0], &m[1], &m[2], &m[3]), kEnhOk);
    ASSERT_EQ(dst.lWidth, 19);  // factor 2: 2 x 9 + 1
    ASSERT_EQ(EnhAddFragment(img_, 0, 0, &bad_, bad_px_), kEnhOk);  // an empty fragment is no fault
  }
  void TearDown() override {
    if (img_) {
      EXPECT_EQ(EnhCloseImage(img_), kEnhOk);
    }
  }
  // The composed source picture (the even pixels of the whole output).
  Picture Composed(DWORD outFormat = KLENH_ORDER_BGR) {
    Picture out{19, 19, std::vector<uint8_t>(19 * 19 * 3)};
    const EnhImageDesc o = Desc(19, 19, 57, outFormat);
    EXPECT_EQ(EnhRender(img_, 0, 0, 0, 0, &o, out.px.data(), 0, 0), kEnhOk);
    if (outFormat & KLENH_BOTTOM_UP)
      for (int y = 0; y < 9; ++y)
        for (int i = 0; i < 57; ++i) std::swap(out.px[y * 57 + i], out.px[(18 - y) * 57 + i]);
    Picture s{10, 10, std::vector<uint8_t>(300)};
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) std::memcpy(s.At(x, y), out.At(2 * x, 2 * y), 3);
    return s;
  }
  Engine eng_{0, 1};
  EnhImage* img_ = nullptr;
  EnhImageDesc bad_ = Desc(0, 5, 0);
  const BYTE* bad_px_ = reinterpret_cast<const BYTE*>("x");
};

TEST_F(EnhFragments, AreClippedToThePictureAndWhiteFillsTheRest) {
  Open();
  // 6 x 6 fragment at (-2, -3): its part from (2, 3) on lands at (0, 0).
  Picture f{6, 6, {}};
  for (int i = 0; i < 108; ++i) f.px.push_back(static_cast<uint8_t>(i));
  const EnhImageDesc d = Desc(6, 6, 18);
  ASSERT_EQ(EnhAddFragment(img_, -2, -3, &d, f.px.data()), kEnhOk);
  ASSERT_EQ(EnhAddFragment(img_, 10, 0, &d, f.px.data()), kEnhOk);   // wholly outside: ignored
  ASSERT_EQ(EnhAddFragment(img_, -6, 4, &d, f.px.data()), kEnhOk);   // likewise
  const Picture s = Composed();
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      if (x < 4 && y < 3)
        EXPECT_EQ(std::memcmp(s.At(x, y), f.At(x + 2, y + 3), 3), 0);
      else
        EXPECT_EQ(s.At(x, y)[0] & s.At(x, y)[1] & s.At(x, y)[2], 255);  // white
    }
  // Rendered bottom-up, the same rows in the other order.
  const Picture up = Composed(KLENH_ORDER_BGR | KLENH_BOTTOM_UP);
  EXPECT_EQ(up.px, s.px);
  // Released over the whole geometry (its last row and column included): white again.
  ASSERT_EQ(EnhAddFragment(img_, 9, 9, &d, f.px.data()), kEnhOk);
  EXPECT_NE(Composed().px, Grey(10, 10, 255).px);
  ASSERT_EQ(EnhReleaseFragments(img_, 0, 0, 10, 10), kEnhOk);
  EXPECT_EQ(Composed().px, Grey(10, 10, 255).px);
}

TEST_F(EnhFragments, LaterFragmentsCoverEarlierOnesAndBottomUpRowsAreTurned) {
  Open(KLENH_ORDER_BGR | KLENH_BOTTOM_UP);
  Picture a = Grey(10, 10, 40), b = Grey(4, 10, 200);
  for (int y = 0; y < 10; ++y) a.At(0, y)[1] = static_cast<uint8_t>(y);  // row marks, stored bottom-up
  const EnhImageDesc da = Desc(10, 10, 30), db = Desc(4, 10, 12);
  ASSERT_EQ(EnhAddFragment(img_, 3, 0, &db, b.px.data()), kEnhOk);
  ASSERT_EQ(EnhAddFragment(img_, 0, 0, &da, a.px.data()), kEnhOk);
  ASSERT_EQ(EnhAddFragment(img_, 6, 0, &db, b.px.data()), kEnhOk);
  const Picture s = Composed();
  for (int y = 0; y < 10; ++y) {
    EXPECT_EQ(s.At(0, y)[1], 9 - y);                // the last row in memory is the first
    EXPECT_EQ(s.At(4, y)[0], 40) << y;              // b under a
    EXPECT_EQ(s.At(7, y)[0], 200) << y;             // b over a
  }
}

// ---------------------------------------------------------------------------
// Enlargement

TEST(EnhEnlarge, FlatGreyStaysGreyAndTheLastRowAndColumnAreTheSources) {
  Engine plain(0, 1);
  for (bool sharp : {false, true}) {
    // The kernel follows flag B, which only an engine that corrects keeps; a flat
    // picture has nothing to correct and is enlarged alone.
    Engine eng(1, 1, enhtest::Params(0, sharp ? 2 : 0));
    for (LONG dh : {50, 75, 100}) {  // factors 2, 3, 4 at 600 dpi over 10 rows
      SCOPED_TRACE(testing::Message() << "sharp " << sharp << " over " << dh);
      const Picture out = enhtest::Enlarge(eng.e, Grey(7, 10, 137), dh);
      const int k = static_cast<int>(dh / 25);
      ASSERT_EQ(out.w, k * 6 + 1);
      ASSERT_EQ(out.h, k * 9 + 1);
      EXPECT_EQ(out.px, Grey(out.w, out.h, 137).px);
      // A picture whose last row and column differ: the output's last row and
      // column are theirs alone.
      Picture in = enhtest::PhotoPicture(7, 10, 5);
      const Picture o2 = enhtest::Enlarge(plain.e, in, dh);
      ASSERT_EQ(o2.h, out.h);
      for (int y = 0; y < 10; ++y) EXPECT_EQ(std::memcmp(o2.At(o2.w - 1, k * y), in.At(6, y), 3), 0);
      for (int x = 0; x < 7; ++x) EXPECT_EQ(std::memcmp(o2.At(k * x, o2.h - 1), in.At(x, 9), 3), 0);
    }
  }
}

TEST(EnhEnlarge, TheSharpKernelOvershootsAnEdgeWithinByteLimits) {
  Engine sharp(1, 1, enhtest::Params(0, 2)), linear(1, 1, enhtest::Params(0, 0));
  struct Case {
    uint8_t dark, light;
    int sharpBefore, sharpAt, sharpAfter;  // outputs 5, 7, 9 (halfway between x 2|3, 3|4, 4|5)
  } cases[] = {
      {60, 180, 20, 120, 220},  // 60 - 342 x 120 / 1024 and 180 + the same
      {0, 255, 0, 128, 255},    // -85 and 340 limited
  };
  for (const Case& c : cases) {
    Picture in = Grey(8, 8, c.dark);
    for (int y = 0; y < 8; ++y)
      for (int x = 4; x < 8; ++x) std::memset(in.At(x, y), c.light, 3);
    const Picture s = enhtest::Enlarge(sharp.e, in, 40), l = enhtest::Enlarge(linear.e, in, 40);
    ASSERT_EQ(s.w, 15);
    EXPECT_EQ(s.At(5, 4)[0], c.sharpBefore);
    EXPECT_EQ(s.At(7, 4)[0], c.sharpAt);
    EXPECT_EQ(s.At(9, 4)[0], c.sharpAfter);
    EXPECT_EQ(l.At(5, 4)[0], c.dark);
    EXPECT_EQ(l.At(9, 4)[0], c.light);
    // Rows between source rows: the same kernel across the edge's columns.
    EXPECT_EQ(s.At(5, 5)[0], c.sharpBefore);
  }
}

// The linear kernel is bilinear interpolation (within 1): numpy computes it.
TEST(EnhEnlarge, TheLinearKernelIsBilinearInterpolationInNumpy) {
  const enhtest::DumpDir dump;
  const std::string& dir = dump.path;
  Engine eng(0, 1, enhtest::Params(0, 0));
  const Picture in = enhtest::PhotoPicture(37, 30, 11);
  enhtest::WriteBytes(dir + "/src.rgb", enhtest::ToRgb(in));
  std::ostringstream meta;
  meta << "{\"width\": 37, \"height\": 30, \"outputs\": [";
  for (int k = 2; k <= 4; ++k) {
    const Picture out = enhtest::Enlarge(eng.e, in, 75 * k);
    ASSERT_EQ(out.h, k * 29 + 1);
    enhtest::WriteBytes(dir + "/out" + std::to_string(k) + ".rgb", enhtest::ToRgb(out));
    meta << (k > 2 ? ", " : "") << "{\"k\": " << k << ", \"width\": " << out.w << ", \"height\": " << out.h << "}";
  }
  meta << "]}";
  std::ofstream(dir + "/bilinear.json") << meta.str();
  enhtest::Numpy("bilinear", dir);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Analysis

enh::Luminance Lum() {
  enh::Luminance l;
  for (LONG v = 0; v < 256; ++v) l.r[v] = 38 * v, l.g[v] = 76 * v, l.b[v] = 14 * v;
  return l;
}

struct Analysed {
  EnhResult result = 0;
  enh::WorkParams w{};
  enh::Correction v{};
  enh::AnalysisTrace t{};
  std::unique_ptr<enh::Statistics> raw = std::make_unique<enh::Statistics>();  // before the analysis
  std::unique_ptr<enh::Statistics> s = std::make_unique<enh::Statistics>();    // after it
};

std::unique_ptr<Analysed> Analyse(const Picture& p, LONG kind, LONG flags = 0, LONG step = 1, int feeds = 1) {
  auto a = std::make_unique<Analysed>();
  const EnhanceParams params = enhtest::Params(kind, flags);
  enh::MakeWorkParams(&params, &a->w);
  const enh::Luminance lum = Lum();
  const EnhImageDesc d = Desc(p.w, p.h, p.RowBytes());
  for (int i = 0; i < feeds; ++i) enh::Sample(a->s.get(), lum, a->w.mode, step, d, p.px.data());
  *a->raw = *a->s;
  a->result = enh::Analyse(a->s.get(), &a->w, &a->v, &a->t);
  return a;
}

TEST(EnhAnalysis, PicturesWithNothingToCorrectAreRefused) {
  // One flat colour: no edges.
  EXPECT_EQ(Analyse(Grey(64, 64, 90), 0)->result, kEnhNothingToCorrect);
  // A two-colour graphic: edges everywhere, but two luminance levels.
  Picture two = Grey(64, 64, 30);
  for (int y = 0; y < 64; ++y)
    for (int x = (y / 4) % 2 * 4; x < 64; x += 8)
      for (int i = 0; i < 4; ++i) std::memset(two.At(x + i, y), 220, 3);
  EXPECT_EQ(Analyse(two, 0)->result, kEnhNothingToCorrect);
  // A ramp in steps of 3 behind a black first column: edges and 84 levels, but no
  // sample 5 or more apart from its neighbour.
  Picture ramp = Grey(85, 20, 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 1; x < 85; ++x) std::memset(ramp.At(x, y), 3 * x, 3);
  const auto r = Analyse(ramp, 0);
  EXPECT_EQ(r->result, kEnhNothingToCorrect);
  EXPECT_EQ(r->raw->stepCount, 0u);
  EXPECT_EQ(r->raw->count, 84u * 20);
  // And a photograph is corrected.
  EXPECT_EQ(Analyse(enhtest::PhotoPicture(80, 60, 2), 0)->result, kEnhOk);
}

TEST(EnhAnalysis, ColourChannelsKeepTheirGainsOnlyWhenTheirTonesAgree) {
  const Picture photo = enhtest::PhotoPicture(120, 90, 7);
  // A cast over all tones: red and blue follow green, shifted and squeezed.
  Picture even = photo;
  for (size_t i = 0; i < even.px.size(); i += 3) {
    even.px[i + 2] = static_cast<uint8_t>(even.px[i + 1] * 85 / 100 + 30);
    even.px[i] = static_cast<uint8_t>(even.px[i + 1] * 75 / 100 + 5);
  }
  const auto agreeing = Analyse(even, 0);
  ASSERT_EQ(agreeing->result, kEnhOk);
  EXPECT_GE(agreeing->t.agreement, 40);
  EXPECT_TRUE(agreeing->v.v[1] != agreeing->v.v[0] || agreeing->v.v[3] != agreeing->v.v[0]);
  // Kind 2 always corrects in luminance only.
  const auto toned = Analyse(photo, 2);
  ASSERT_EQ(toned->result, kEnhOk);
  // A cast in the dark tones only: red lives where green does not.
  Picture cast = photo;
  for (size_t i = 0; i < cast.px.size(); i += 3) cast.px[i + 2] = static_cast<uint8_t>(cast.px[i + 1] / 4 + 2);
  const auto castAway = Analyse(cast, 0);
  ASSERT_EQ(castAway->result, kEnhOk);
  EXPECT_LT(castAway->t.agreement, 40);
  for (const auto* a : {toned.get(), castAway.get()})
    for (int c = 1; c < 4; ++c) {
      EXPECT_EQ(a->v.v[c], a->v.v[0]);
      EXPECT_EQ(a->v.v[4 + c], a->v.v[4]);
      EXPECT_EQ(a->v.v[12 + c], a->v.v[12]);
    }
}

TEST(EnhAnalysis, SpikesAreFlattenedAndBlackAndWhiteAreIgnored) {
  Picture p = enhtest::PhotoPicture(100, 100, 9);
  // A third of the picture just below white, a stripe of pure white and pure black.
  for (int y = 60; y < 100; ++y)
    for (int x = 0; x < 100; ++x) std::memset(p.At(x, y), 250, 3);
  for (int y = 0; y < 60; y += 6)
    for (int x = 0; x < 100; ++x) std::memset(p.At(x, y), (x & 1) ? 255 : 0, 3);
  const auto a = Analyse(p, 0);
  ASSERT_EQ(a->result, kEnhOk);
  const DWORD* before = a->raw->all[0];
  const DWORD* after = a->s->all[0];
  EXPECT_GT(before[250], a->raw->count / 20);
  EXPECT_EQ(after[250], (after[249] + before[251]) >> 1);
  EXPECT_LT(a->t.hi[0], 250);
  EXPECT_EQ(a->t.total[0], a->raw->count - (before[250] - after[250]));
  EXPECT_EQ(before[0], 0u);
  EXPECT_EQ(before[255], 0u);
  EXPECT_EQ(a->raw->count, 100u * 100 - 10 * 100);
}

// The statistics of one picture fed 400 times are those of it fed once: no sum
// wraps. Dark and light noise side by side: the spread's sum of this picture passes
// 2^32 after 282 feeds.
TEST(EnhAnalysis, AManyTimesFedPictureHasTheCorrectionOfOneFeed) {
  Picture p = Grey(128, 128, 0);
  unsigned s = 13;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x)
      for (int c = 0; c < 3; ++c) {
        s = s * 1103515245u + 12345u;
        p.At(x, y)[c] = static_cast<uint8_t>((x < 64 ? 2 : 214) + (s >> 16) % 40);
      }
  const auto once = Analyse(p, 1), many = Analyse(p, 1, 0, 1, 400);
  ASSERT_EQ(once->result, kEnhOk);
  ASSERT_EQ(many->result, kEnhOk);
  unsigned long long spread = 0;
  for (int i = 0; i < 256; ++i)
    spread += static_cast<unsigned long long>(many->raw->edge[0][i]) * ((i - many->t.mean[0]) * (i - many->t.mean[0]) / 10);
  EXPECT_GT(spread, 1ull << 32);
  // The mean saturation may move by one: a flattened peak takes half its neighbours'
  // sum, which rounds once for one feed and not for 400.
  for (int i = 0; i < 31; ++i) EXPECT_NEAR(many->v.v[i], once->v.v[i], i == 28 ? 1 : 0) << "V" << i;
}

// ---------------------------------------------------------------------------
// Tone tables and the row correction

enh::Correction Neutral() {
  enh::Correction v{};
  for (int c = 0; c < 4; ++c) v.v[c] = 256, v.v[12 + c] = 128;
  v.v[8] = 64;  // no contrast curve
  v.v[28] = 40, v.v[29] = 20, v.v[30] = 10;
  return v;
}

TEST(EnhTone, CutPointsAtTheEndsGiveTheCurvesAloneAndKindTwoTonesRedAndBlue) {
  enh::WorkParams w;
  EnhanceParams p = enhtest::Params(0);
  p.lMode = 0;
  enh::MakeWorkParams(&p, &w);
  w.steps &= ~KLENH_STEP_CURVE;
  auto t = std::make_unique<enh::ToneSet>();
  ASSERT_TRUE(enh::BuildToneSet(w, Neutral(), 100, 100, t.get()));
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t->main[c][i], i == 0 ? 0 : i == 255 ? 255 : std::clamp(i, 1, 254));
  // Kind 2 without its gamma: at the middle control point red lies 25 above green and
  // blue 25 below.
  p = enhtest::Params(2);
  enh::MakeWorkParams(&p, &w);
  w.d[4] = 100;
  enh::Correction v = Neutral();
  for (int c = 0; c < 4; ++c) v.v[12 + c] = w.d[5];  // on target: no brightness shift
  ASSERT_TRUE(enh::BuildToneSet(w, v, 100, 100, t.get()));
  EXPECT_EQ(t->main[2][64], 64);
  EXPECT_EQ(t->main[1][64], 89);
  EXPECT_EQ(t->main[3][64], 39);
  // Every output of kind 2 depends on the luminance alone.
  BYTE row[6] = {200, 100, 50, 0, 0, 0};
  const enh::Luminance lum = Lum();
  // A second colour of the same luminance.
  row[3] = 40, row[4] = 178, row[5] = 60;
  ASSERT_EQ((38 * 200 + 76 * 100 + 14 * 50) >> 7, (38 * 40 + 76 * 178 + 14 * 60) >> 7);
  enh::ToneRow(*t, lum, row, 2);
  EXPECT_EQ(std::memcmp(row, row + 3, 3), 0);
}

TEST(EnhTone, TheSkinLinePixelTakesTheSkinTablesAndSaturationWidensDifferences) {
  auto t = std::make_unique<enh::ToneSet>();
  t->w.steps = KLENH_STEP_TABLES;
  t->w.mode = KLENH_MODE_SKIN;
  t->f6 = 4;  // reach 32 per mille
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 256; ++i) {
      t->main[c][i] = static_cast<BYTE>(i);
      t->skin[c][i] = static_cast<BYTE>(std::min(i + 12, 255));
    }
  const enh::Luminance lum = Lum();
  // R 400 and B 280 per mille: on the skin line. Then one at 28 per mille from it
  // (moved an eighth of the way), and a blue one far away.
  BYTE row[9] = {200, 160, 140, 200, 150, 150, 40, 80, 200};
  enh::ToneRow(*t, lum, row, 3);
  EXPECT_EQ(row[0], 212);
  EXPECT_EQ(row[1], 172);
  EXPECT_EQ(row[2], 152);
  // 200/500 = 400, 150/500 = 300: |300 x 10000 + 400 x 6844 - 5536000| / 10000 = 20.
  EXPECT_EQ(row[3], 200 + (32 - 20) * 12 / 32);
  EXPECT_EQ(row[6], 40);
  EXPECT_EQ(row[8], 200);

  t->w.steps = KLENH_STEP_SATURATION;
  t->f0 = 76;
  BYTE px[3] = {140, 90, 70};
  const LONG Y = (38 * 140 + 76 * 90 + 14 * 70) >> 7;
  enh::ToneRow(*t, lum, px, 1);
  EXPECT_EQ(px[0], 140 + (76 * (140 - Y) >> 9));
  EXPECT_EQ(px[1], 90 + (76 * (90 - Y) >> 8));
  EXPECT_NEAR(px[2] - Y, 1.30 * (70 - Y), 1.0);
  EXPECT_NEAR(px[0] - Y, 1.15 * (140 - Y), 1.0);
}

// Sharpening changes neither the two pixels at each end of a row nor a pixel whose
// neighbours are within the threshold (grey pictures: the colour differences stay 0).
TEST(EnhTone, SharpeningLeavesRowEndsAndQuietPixelsAlone) {
  Picture grey = enhtest::PhotoPicture(90, 70, 21);
  for (size_t i = 0; i < grey.px.size(); i += 3) grey.px[i] = grey.px[i + 2] = grey.px[i + 1];
  Engine plain(1, 1, enhtest::Params(0, 0)), sharp(1, 1, enhtest::Params(0, 2));
  const Picture a = enhtest::Run(plain.e, grey), b = enhtest::Run(sharp.e, grey);
  ASSERT_EQ(a.px.size(), grey.px.size());
  ASSERT_EQ(b.px.size(), grey.px.size());
  const auto an = Analyse(grey, 0, 2);
  ASSERT_EQ(an->result, kEnhOk);
  auto t = std::make_unique<enh::ToneSet>();
  ASSERT_TRUE(enh::BuildToneSet(an->w, an->v, 90, 70, t.get()));
  auto Y = [&](int x, int y) { return static_cast<int>(grey.At(x, std::clamp(y, 0, 69))[1]); };
  int changed = 0;
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 90; ++x) {
      const bool end = x < 2 || x > 87;
      const bool loud = !end && (std::abs(Y(x, y) - Y(x + 1, y)) > t->f2 || std::abs(Y(x, y) - Y(x, y + 1)) > t->f2 ||
                                 std::abs(Y(x, y) - Y(x + 1, y + 1)) > t->f2 ||
                                 std::abs(Y(x, y) - Y(x - 1, y + 1)) > t->f2);
      const bool same = std::memcmp(a.At(x, y), b.At(x, y), 3) == 0;
      if (!loud) {
        EXPECT_TRUE(same) << x << "," << y;
      }
      changed += !same;
    }
  EXPECT_GT(changed, 0);
}

// ---------------------------------------------------------------------------
// numpy on the same pixels

void Json(std::ostream& o, const DWORD* v, int n) {
  o << "[";
  for (int i = 0; i < n; ++i) o << (i ? "," : "") << v[i];
  o << "]";
}
void Json(std::ostream& o, const LONG* v, int n) {
  o << "[";
  for (int i = 0; i < n; ++i) o << (i ? "," : "") << v[i];
  o << "]";
}
void Json(std::ostream& o, const BYTE (*t)[256]) {
  o << "[";
  for (int c = 0; c < 4; ++c) {
    o << (c ? "," : "") << "[";
    for (int i = 0; i < 256; ++i) o << (i ? "," : "") << static_cast<int>(t[c][i]);
    o << "]";
  }
  o << "]";
}
void Json(std::ostream& o, const DWORD (*h)[256]) {
  o << "[";
  for (int c = 0; c < 4; ++c) {
    o << (c ? "," : "");
    Json(o, h[c], 256);
  }
  o << "]";
}

// Kind 1 without flags, as the merger runs it for a picture of its own: numpy
// samples, analyses and corrects the same pixels and compares every step.
TEST(EnhCorrection, NumpyRecomputesTheStatisticsTablesAndTheWholeCorrection) {
  KL_TEST_SEED_SCOPE(seed, 37);
  // Calm enough for the colour classes (a busy picture has none) and its sky class
  // large enough to be corrected.
  const Picture p = enhtest::PhotoPicture(160, 120, seed, 4, 5);
  // Fed before the geometry is set: the grid takes every second pixel of every second row.
  const auto a = Analyse(p, 1, 0, 2);
  ASSERT_EQ(a->result, kEnhOk);
  auto t = std::make_unique<enh::ToneSet>();
  ASSERT_TRUE(enh::BuildToneSet(a->w, a->v, p.w, p.h, t.get()));
  // The engine's own road: feed, then geometry, then the pixels.
  Engine eng(1, 1, enhtest::Params(1));
  EnhImage* img = nullptr;
  ASSERT_EQ(EnhOpenImage(eng.e, nullptr, &img), kEnhOk);
  const EnhImageDesc d = Desc(p.w, p.h, p.RowBytes());
  ASSERT_EQ(EnhFeed(img, &d, p.px.data(), 0), kEnhOk);
  ASSERT_EQ(EnhFeed(img, nullptr, nullptr, 1), kEnhOk);
  EnhImageDesc dst = Desc(p.w, p.h);
  ASSERT_EQ(Geometry(img, 0, p.w, p.h, &dst), kEnhOk);
  ASSERT_EQ(EnhAddFragment(img, 0, 0, &d, p.px.data()), kEnhOk);
  Picture out{p.w, p.h, std::vector<uint8_t>(p.px.size())};
  ASSERT_EQ(EnhRender(img, 0, 0, 0, 0, &d, out.px.data(), 0, 0), kEnhOk);
  EXPECT_EQ(EnhCloseImage(img), kEnhOk);
  EXPECT_NE(out.px, p.px);

  const enhtest::DumpDir dump;
  enhtest::WriteBytes(dump.path + "/photo.rgb", enhtest::ToRgb(p));
  enhtest::WriteBytes(dump.path + "/out.rgb", enhtest::ToRgb(out));
  std::ofstream j(dump.path + "/values.json");
  const enh::Statistics& s = *a->raw;
  j << "{\"width\":" << p.w << ",\"height\":" << p.h << ",\"step\":2,\"kind\":1,\"flags\":0";
  j << ",\"raw\":{\"all\":";
  Json(j, s.all);
  j << ",\"edge\":";
  Json(j, s.edge);
  j << ",\"skin\":";
  Json(j, s.skin);
  j << ",\"sky\":";
  Json(j, s.sky);
  j << ",\"steps\":";
  Json(j, s.steps, 256);
  j << ",\"sat\":";
  Json(j, s.sat, 512);
  j << ",\"counts\":[" << s.count << "," << s.edgeCount << "," << s.skinCount << "," << s.skyCount << ","
    << s.stepCount << "," << s.satCount << "]}";
  j << ",\"trace\":{\"lo\":";
  Json(j, a->t.lo, 4);
  j << ",\"hi\":";
  Json(j, a->t.hi, 4);
  j << ",\"mean\":";
  Json(j, a->t.mean, 4);
  j << ",\"total\":";
  Json(j, a->t.total, 4);
  j << ",\"edgeTotal\":";
  Json(j, a->t.edgeTotal, 4);
  j << ",\"agreement\":" << a->t.agreement << "}";
  j << ",\"V\":";
  Json(j, a->v.v, 31);
  j << ",\"work\":{\"mode\":" << a->w.mode << ",\"steps\":" << a->w.steps << "}";
  j << ",\"tones\":{\"f\":[" << t->f0 << "," << t->f1 << "," << t->f2 << "," << t->f5 << "," << t->f6 << "]";
  j << ",\"mode\":" << t->w.mode << ",\"steps\":" << t->w.steps << ",\"main\":";
  Json(j, t->main);
  j << ",\"skin\":";
  Json(j, t->skin);
  j << ",\"sky\":";
  Json(j, t->sky);
  j << "},\"gamma\":{";
  bool first = true;
  for (LONG g : {60, 80, 100, 120, 133, 150, 200, 250}) {
    BYTE tab[256];
    enh::GammaTable(g, tab);
    DWORD v[256];
    for (int i = 0; i < 256; ++i) v[i] = tab[i];
    j << (first ? "" : ",") << "\"" << g << "\":";
    Json(j, v, 256);
    first = false;
  }
  j << "}}";
  j.close();
  enhtest::Numpy("correction", dump.path);
}

// Two jobs correcting pictures of other kinds at once in one process: each picture
// comes out as it does alone (every image has its own tables).
TEST(EnhCorrection, PicturesCorrectedAtOnceOnTwoThreadsComeOutAsAlone) {
  const Picture p = enhtest::PhotoPicture(96, 72, 17);
  Engine e1(1, 1, enhtest::Params(1)), e2(1, 1, enhtest::Params(2));
  const Picture alone1 = enhtest::Run(e1.e, p), alone2 = enhtest::Run(e2.e, p);
  ASSERT_FALSE(alone1.px.empty());
  ASSERT_NE(alone1.px, alone2.px);
  bool same1 = true, same2 = true;
  std::thread t1([&] {
    for (int i = 0; i < 20; ++i) same1 = same1 && enhtest::Run(e1.e, p).px == alone1.px;
  });
  std::thread t2([&] {
    Engine own(1, 1, enhtest::Params(2));
    for (int i = 0; i < 20; ++i) same2 = same2 && enhtest::Run(own.e, p).px == alone2.px;
  });
  t1.join();
  t2.join();
  EXPECT_TRUE(same1);
  EXPECT_TRUE(same2);
}

}  // namespace

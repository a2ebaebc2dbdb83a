// Differential check against pixman's 1-bit rasteriser. Pixman samples a pixel at
// its centre, this rasteriser at its top-left corner: the geometry handed to pixman
// is moved by half a pixel, and pixels whose sample lies exactly on an edge (where
// the two tie rules may differ) are left out of the comparison.
#include <gtest/gtest.h>

#include <pixman.h>

#include <random>

#include "scantest.h"

using namespace immd;
using namespace scantest;

namespace {

// Draws random triangles and trapezoids with both rasterisers on a square of kSize pixels and
// compares which pixels are set. Figures are kept in sixteenths of a pixel; Ours feeds them to the
// scan converter as they are, while Theirs lets the caller draw the shifted shape into a pixman
// image and reads its bits back. Compare then visits the pixels of the square only.
constexpr int kSize = 64;

// A sixteenth is 4096 in 16.16, so x = 16 becomes 65536 + 32768, which is 1.5 pixels.
pixman_fixed_t Shifted(long sixteenths) { return static_cast<pixman_fixed_t>(sixteenths * 4096 + 32768); }

// True when the sample of pixel (c, r) lies on one of the figure's sides.
bool OnAnEdge(const Figure& f, long c, long r) {
  int64_t sx = 16 * int64_t{c}, sy = 16 * int64_t{r};
  for (size_t i = 0; i < f.size(); ++i) {
    auto a = f[i], b = f[(i + 1) % f.size()];
    // Zero means the sample is on the side's infinite line; the range test below then limits it to
    // the side itself. For a side from (8, 8) to (40, 40), pixel (1, 1) samples (16, 16) and both
    // products are 256.
    int64_t cross = (b.first - a.first) * (sy - a.second) - (b.second - a.second) * (sx - a.first);
    if (cross != 0) continue;
    if (sx >= std::min(a.first, b.first) && sx <= std::max(a.first, b.first) && sy >= std::min(a.second, b.second) &&
        sy <= std::max(a.second, b.second))
      return true;
  }
  return false;
}

std::map<Pixel, int> Ours(const Figure& f) {
  Scan s;
  InitScan(&s, 0);
  Recorder rec;
  rec.Attach(&s);
  EXPECT_EQ(AddFigures({f}, &s), IMMD_OK);
  ClipRegionData all = Everything();
  EXPECT_EQ(FillEdges(1, &all, 0, &s), IMMD_OK);
  FreeScan(&s);
  return rec.hits;
}

template <typename Draw>
std::map<Pixel, int> Theirs(Draw draw) {
  // With no buffer given, pixman allocates a cleared one, which goes away with the image; the bits
  // must be read before the unref.
  pixman_image_t* img = pixman_image_create_bits(PIXMAN_a1, kSize, kSize, nullptr, 0);
  draw(img);
  const uint32_t* bits = pixman_image_get_data(img);
  // Pixman's stride is in bytes, the reads below are in 32-bit words.
  int stride = pixman_image_get_stride(img) / 4;
  std::map<Pixel, int> out;
  // Bits count from the low end of each word, as on a little-endian host: pixel 33 is bit 1 of
  // word 1.
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      if (bits[y * stride + (x >> 5)] >> (x & 31) & 1) out[{x, y}] = 1;
  pixman_image_unref(img);
  return out;
}

void Compare(const Figure& f, const std::map<Pixel, int>& ours, const std::map<Pixel, int>& theirs) {
  int compared = 0;
  for (long r = 0; r < kSize; ++r)
    for (long c = 0; c < kSize; ++c) {
      if (OnAnEdge(f, c, r)) continue;
      ++compared;
      // A failed assertion leaves only this helper, which is why the callers' loops also test
      // HasFailure.
      ASSERT_EQ(ours.count({c, r}), theirs.count({c, r})) << "pixel " << c << "," << r << Describe({f});
    }
  // Guards against a comparison that passes because nearly every pixel was skipped.
  EXPECT_GT(compared, kSize * kSize / 2);
}

TEST(Pixman, Triangles) {
  std::mt19937 rng(21);
  for (int iter = 0; iter < 500 && !::testing::Test::HasFailure(); ++iter) {
    Figure f;
    // Vertices lie between 8 and 999 sixteenths, so even after the half-pixel shift they stay
    // inside the 1024 of the square.
    for (int i = 0; i < 3; ++i)
      f.push_back({static_cast<long>(rng() % (kSize * 16 - 32)) + 8, static_cast<long>(rng() % (kSize * 16 - 32)) + 8});
    auto theirs = Theirs([&](pixman_image_t* img) {
      pixman_triangle_t t{{Shifted(f[0].first), Shifted(f[0].second)},
                          {Shifted(f[1].first), Shifted(f[1].second)},
                          {Shifted(f[2].first), Shifted(f[2].second)}};
      pixman_add_triangles(img, 0, 0, 1, &t);
    });
    Compare(f, Ours(f), theirs);
  }
}

TEST(Pixman, Trapezoids) {
  std::mt19937 rng(22);
  for (int iter = 0; iter < 500 && !::testing::Test::HasFailure(); ++iter) {
    long top = static_cast<long>(rng() % 500) + 8, bottom = top + static_cast<long>(rng() % 500);
    long lt = static_cast<long>(rng() % 900) + 8, lb = static_cast<long>(rng() % 900) + 8;
    // The right side never crosses the left one. It can reach 1106 sixteenths, past the square,
    // where nothing is compared.
    long rt = lt + static_cast<long>(rng() % 200), rb = lb + static_cast<long>(rng() % 200);
    Figure f{{lt, top}, {rt, top}, {rb, bottom}, {lb, bottom}};
    auto theirs = Theirs([&](pixman_image_t* img) {
      pixman_trapezoid_t t{Shifted(top),
                           Shifted(bottom),
                           {{Shifted(lt), Shifted(top)}, {Shifted(lb), Shifted(bottom)}},
                           {{Shifted(rt), Shifted(top)}, {Shifted(rb), Shifted(bottom)}}};
      pixman_rasterize_trapezoid(img, &t, 0, 0);
    });
    Compare(f, Ours(f), theirs);
  }
}

}  // namespace

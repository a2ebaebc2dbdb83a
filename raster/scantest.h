// Test helpers of the scan conversion: a recorder of the painted pixels and an
// exact oracle that decides each pixel from the shape's vertices in integers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include "scan.h"

namespace scantest {

// A scan converter of the test's own, freed at the end, and a check that every block
// the test made through it is freed again.
class ScanFixture : public ::testing::Test {
 protected:
  void SetUp() override { live_ = KLTestLiveBlocks(); }
  void TearDown() override {
    immd::FreeScan(&s_);
    EXPECT_EQ(KLTestLiveBlocks(), live_) << "blocks left allocated";
  }
  immd::Scan s_{};
  LONG live_ = 0;
};

using Pixel = std::pair<long, long>;  // column, row
using Figure = std::vector<std::pair<long, long>>;  // vertices in sixteenths

// Counts how often each pixel is painted.
struct Recorder {
  std::map<Pixel, int> hits;
  static IMMDResult Span(LONG x0, LONG x1, LONG y, void* user) {
    auto* r = static_cast<Recorder*>(user);
    for (LONG x = x0; x <= x1; ++x) ++r->hits[{x, y}];
    return IMMD_OK;
  }
  static IMMDResult Block(LONG x0, LONG x1, LONG y0, LONG y1, void* user) {
    for (LONG y = y0; y <= y1; ++y) Span(x0, x1, y, user);
    return IMMD_OK;
  }
  void Attach(immd::Scan* s) {
    s->span = &Span;
    s->block = &Block;
    s->user = this;
  }
};

// Winding number (or crossing count) at the sample point of pixel (c, r) under the
// orientation's tie rules.
inline long Winding(const std::vector<Figure>& figs, long c, long r, int o, bool parity) {
  long w = 0;
  bool rowsFromBelow = o == 0 || o == 1;
  bool strict = o == 1 || o == 2;
  int64_t sy = 16 * int64_t{r}, sx = 16 * int64_t{c};
  for (const auto& f : figs) {
    for (size_t i = 0; i < f.size(); ++i) {
      auto a = f[i];
      auto b = f[(i + 1) % f.size()];
      if (a.second == b.second) continue;
      long dir = 1;
      if (a.second > b.second) {
        std::swap(a, b);
        dir = -1;
      }
      bool inRows = rowsFromBelow ? (a.second <= sy && sy < b.second) : (a.second < sy && sy <= b.second);
      if (!inRows) continue;
      int64_t dy = b.second - a.second, dx = b.first - a.first;
      int64_t lhs = int64_t{a.first} * dy + dx * (sy - a.second);  // edge x times dy
      int64_t rhs = sx * dy;
      bool left = strict ? lhs < rhs : lhs <= rhs;
      if (left) w += parity ? 1 : dir;
    }
  }
  return parity ? (w & 1) : w;
}

inline std::map<Pixel, int> Oracle(const std::vector<Figure>& figs, int o, bool parity) {
  long xmin = 1L << 30, xmax = -(1L << 30), ymin = 1L << 30, ymax = -(1L << 30);
  for (const auto& f : figs)
    for (auto [x, y] : f) {
      xmin = std::min(xmin, x);
      xmax = std::max(xmax, x);
      ymin = std::min(ymin, y);
      ymax = std::max(ymax, y);
    }
  std::map<Pixel, int> out;
  for (long r = (ymin >> 4) - 1; r <= (ymax >> 4) + 1; ++r)
    for (long c = (xmin >> 4) - 1; c <= (xmax >> 4) + 1; ++c)
      if (Winding(figs, c, r, o, parity) != 0) out[{c, r}] = 1;
  return out;
}

// The pixels in one map and not the other, for failure messages.
inline std::string Difference(const std::map<Pixel, int>& got, const std::map<Pixel, int>& want) {
  std::string out;
  for (auto& [p, n] : got)
    if (!want.count(p)) out += " +" + std::to_string(p.first) + "," + std::to_string(p.second);
  for (auto& [p, n] : want)
    if (!got.count(p)) out += " -" + std::to_string(p.first) + "," + std::to_string(p.second);
  return out;
}

inline std::string Describe(const std::vector<Figure>& figs) {
  std::string out;
  for (const auto& f : figs) {
    out += " {";
    for (auto [x, y] : f) out += "{" + std::to_string(x) + "," + std::to_string(y) + "}";
    out += "}";
  }
  return out;
}

// Adds the figures as closed chains of edges in sixteenths.
inline IMMDResult AddFigures(const std::vector<Figure>& figs, immd::Scan* s) {
  for (const auto& f : figs) {
    for (size_t i = 0; i < f.size(); ++i) {
      auto a = f[i];
      auto b = f[(i + 1) % f.size()];
      IMMDResult r = immd::AddEdgeSixteenths(a.first, a.second, b.first, b.second, s);
      if (r != IMMD_OK) return r;
    }
    immd::CloseFigure(s);
  }
  return IMMD_OK;
}

// A region covering everything, for fills that are not clipped.
inline immd::ClipRegionData Everything() {
  immd::ClipRegionData r{};
  r.box[0] = r.box[2] = -(1 << 29);
  r.box[1] = r.box[3] = 1 << 29;
  r.simple = 1;
  return r;
}

}  // namespace scantest

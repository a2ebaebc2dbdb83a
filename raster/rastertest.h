// Shared fixture of the rasteriser's unit tests: an instance, a capture of the
// output procedure's calls, the test reader over them, and a check that every
// block the test made through the rasteriser is freed again.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include <windows.h>

#include "dlreader.h"
#include "immdapi.h"
#include "rasterint.h"

namespace rastertest {

// How often the band records read paint each page pixel (column, row): span and
// rectangle records of the band sections.
inline std::map<std::pair<long, long>, int> PaintedPixels(const dlread::Reader& r, long bandHeight) {
  std::map<std::pair<long, long>, int> out;
  for (const auto& s : r.sections()) {
    if (s.download) continue;
    for (const auto& rec : s.records) {
      if (rec.op == 0x85) {
        for (uint32_t y = 0; y < rec.f[3]; ++y)
          for (uint32_t x = 0; x < rec.f[2]; ++x) ++out[{rec.f[1] + x, s.band * bandHeight + rec.f[0] + y}];
      } else if (rec.op == 0x84) {
        for (uint32_t i = 0; i < rec.f[0]; ++i)
          for (uint32_t x = 0; x < rec.f[3 + 3 * i]; ++x)
            ++out[{rec.f[1 + 3 * i] + x, s.band * bandHeight + rec.f[2 + 3 * i]}];
      }
    }
  }
  return out;
}

class RasterTest : public ::testing::Test {
 protected:
  void SetUp() override { live_ = KLTestLiveBlocks(); }
  void TearDown() override {
    KLTestFailAllocation(0);
    if (h_) IMMDEnd(h_);
    h_ = nullptr;
    EXPECT_EQ(KLTestLiveBlocks(), live_) << "blocks left allocated";
  }
  // An instance of width x height in bands of bandHeight rows, with a page open.
  void Open(LONG width, LONG height, SHORT bandHeight, SHORT type) {
    h_ = IMMDInit(width, height, bandHeight, 600, 0);
    ASSERT_NE(h_, nullptr);
    ASSERT_EQ(IMMDNewPage(type, h_), IMMD_OK);
  }
  // A page whose matrix is the identity: path coordinates are page pixels.
  void OpenIdentity(LONG width, LONG height, SHORT bandHeight) {
    cap_.calls.clear();
    Open(width, height, bandHeight, 0);
    LONG m[6] = {1, 0, 0, 1, 0, 0};
    ASSERT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
  }
  // Closes the page and counts how often its band records paint each pixel.
  std::map<std::pair<long, long>, int> ClosePainted() {
    EXPECT_EQ(Close(), IMMD_OK);
    dlread::Reader r(limits());
    EXPECT_TRUE(Parse(&r));
    return PaintedPixels(r, h_->bandHeight);
  }
  immd::Page* page() { return immd::OpenPage(h_); }
  immd::GState* state() { return immd::TopState(h_); }
  IMMDOutputProc proc() { return &dlread::Capture::Proc; }
  IMMDResult Close() { return IMMDClosePage(proc(), &cap_, h_); }
  IMMDResult Next(LONG bands) { return IMMDNextBand(bands, proc(), &cap_, h_); }
  // Reads everything captured so far with the instance's geometry.
  ::testing::AssertionResult Parse(dlread::Reader* r) {
    if (!r->Read(cap_.calls)) return ::testing::AssertionFailure() << r->error();
    return ::testing::AssertionSuccess();
  }
  dlread::Limits limits() const {
    return {static_cast<uint32_t>(h_->bandHeight), static_cast<uint32_t>(h_->keptWidth)};
  }
  // The band numbers of the band sections read, in order.
  static std::vector<int> Bands(const dlread::Reader& r, bool download) {
    std::vector<int> b;
    for (const auto& s : r.sections())
      if (s.download == download) b.push_back(s.band);
    return b;
  }

  IMMDHandle h_ = nullptr;
  dlread::Capture cap_;
  LONG live_ = 0;
};

}  // namespace rastertest

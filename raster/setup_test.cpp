// Renderer set-up of the image calls: which raster operations ignore the source,
// which renderer each set-up chooses by depth, matrix and page size, and the colours
// and operations it leaves in the page.
#include <gtest/gtest.h>

#include "immdapi.h"
#include "rastertest.h"

using namespace immd;

namespace {

// These tests call the set-up functions directly on an open page and then read back the choices
// left in the page's setup. A test opens a page of the size it needs, writes the graphics state,
// calls one set-up and compares, in that order, because the set-ups copy from the state when they
// run. Loops that vary the page size end each page before opening the next. Only the last test
// goes on to paint, and it judges the set-up by the records that come out.
class SetupTest : public rastertest::RasterTest {
 protected:
  void OpenSized(LONG w, LONG h) {
    Open(w, h, 32, 0);
    LONG m[6] = {1, 0, 0, 1, 0, 0};
    ASSERT_EQ(IMMDSetMatrix(m, h_), IMMD_OK);
  }
  // The data pointer is null for every depth, which suffices because set-up copies the description
  // and reads no pixel.
  static IMMDImage Image(BYTE bits) { return IMMDImage{nullptr, 8, 8, 32, bits}; }
};

constexpr LONG kOne = 0x10000;
// Scale entries are 16.16 fixed point, so 0x10000 is 1.0. The renderer choice compares just the
// first four entries; the last two are carried along.
const LONG kUnit[6] = {kOne, 0, 0, kOne, 0, 0};

// From the truth table: the result is the same for both source bits at every
// pattern and destination bit.
bool IgnoresSource(DWORD rop) {
  // A result bit sits at index pattern * 4 + source * 2 + destination, so the two source cases are
  // two bits apart. For 0xCC with p = 0 and d = 0, bit 0 is 0 and bit 2 is 1, so the source
  // matters.
  for (int p = 0; p < 2; ++p)
    for (int d = 0; d < 2; ++d)
      if (((rop >> (p * 4 + d)) & 1) != ((rop >> (p * 4 + 2 + d)) & 1)) return false;
  return true;
}

TEST(SourceIndependence, ExactlyTheSixteenCodesThatIgnoreTheSource) {
  int count = 0;
  for (DWORD rop = 0; rop < 256; ++rop) {
    EXPECT_EQ(SourceIndependent(rop), IgnoresSource(rop)) << rop;
    count += SourceIndependent(rop);
  }
  // Ignoring the source leaves one free result bit for each of the four pattern and destination
  // pairs, hence 2^4 = 16 codes.
  EXPECT_EQ(count, 16);
  for (DWORD rop : {0x00u, 0x05u, 0x0Au, 0x0Fu, 0x50u, 0x55u, 0x5Au, 0x5Fu, 0xA0u, 0xA5u, 0xAAu, 0xAFu, 0xF0u, 0xF5u,
                    0xFAu, 0xFFu})
    EXPECT_TRUE(SourceIndependent(rop)) << rop;
}

// The cases straddle the limit: LargePage needs a kept size above 32767, and an opened size of
// 32767 already gives one, while 32766 does not.
TEST_F(SetupTest, LargePagesByTheKeptSizes) {
  struct Case {
    LONG w, h;
    bool large;
  } cases[] = {{32766, 40, false}, {32767, 40, true}, {40, 32766, false}, {40, 32767, true}, {40000, 40, true}};
  for (const auto& c : cases) {
    OpenSized(c.w, c.h);
    EXPECT_EQ(LargePage(page()), c.large) << c.w << "x" << c.h;
    IMMDEnd(h_);
    h_ = nullptr;
  }
}

TEST_F(SetupTest, ImageRenderersByDepthMatrixAndPage) {
  // Half scale, 0x8000 on the diagonal, fails the exact unit comparison, so a 24-bit source gets
  // the general renderer even on a small page.
  const LONG scaled[6] = {kOne / 2, 0, 0, kOne / 2, 0, 0};
  struct Case {
    LONG width;
    BYTE bits;
    const LONG* inverse;
    DWORD rop;
    Renderer renderer;
    bool large;
  } cases[] = {
      {100, 24, kUnit, 0xCC, Renderer::Image24Unit, false},
      {100, 24, scaled, 0xCC, Renderer::Image24, false},
      {40000, 24, kUnit, 0xCC, Renderer::Image24, true},  // not the unit-scale one
      {40000, 24, scaled, 0x66, Renderer::Image24, true},
      {100, 1, kUnit, 0xCC, Renderer::Image1, false},
      {40000, 1, scaled, 0xCC, Renderer::Image1, true},
      {100, 4, kUnit, 0xCC, Renderer::ImageIndexed, false},
      {100, 8, scaled, 0x88, Renderer::ImageIndexed, false},
      {100, 24, kUnit, 0xF0, Renderer::Solid, false},
      {40000, 8, scaled, 0x5A, Renderer::Solid, false},
  };
  // The last two rows use operations that ignore the source. Solid then replaces the choice by
  // depth and clears the large flag, even at width 40000.
  for (const auto& c : cases) {
    OpenSized(c.width, 40);
    state()->rop = c.rop;
    IMMDImage img = Image(c.bits);
    SetupImage(&img, c.inverse, state(), page());
    EXPECT_EQ(page()->setup.renderer, c.renderer) << c.width << " " << int(c.bits) << " rop " << c.rop;
    EXPECT_EQ(page()->setup.largeVariant, c.large) << c.width << " " << int(c.bits);
    // The requested operation is kept as given, beside the reduced one.
    EXPECT_EQ(page()->setup.requestedRop, c.rop);
    IMMDEnd(h_);
    h_ = nullptr;
  }
}

TEST_F(SetupTest, ImageTakesTheImageTableColoursAndKeepsTheSourceHalfOfTheRop) {
  OpenSized(100, 40);
  GState* st = state();
  st->oneBitColour = 0x123456;
  st->zeroBitColour = 0x654321;
  st->imageTransparency = 0;
  st->rop = 0xCC;
  IMMDImage img = Image(1);
  const LONG inv[6] = {kOne, 0, 0, kOne, 5, 7};
  SetupImage(&img, inv, st, page());
  const RenderSetup& s = page()->setup;
  EXPECT_EQ(s.oneBit, 0x123456u);
  EXPECT_EQ(s.zeroBit, 0x654321u);
  EXPECT_EQ(s.imageTransparency, 0);
  EXPECT_EQ(s.rop, 0xCCu);  // reduced with a source: the source half stays
  EXPECT_EQ(s.source.bitsPerPixel, 1);
  EXPECT_EQ(s.inverse[4], 5);
  EXPECT_EQ(s.inverse[5], 7);
}

// The unit matrix and 24-bit depth would select Image24Unit in a plain image call on a small page;
// the scaled set-up looks at neither and asks for ImageScaled.
TEST_F(SetupTest, ScaledImagesAreSolidWhenTheSourceIsIgnored) {
  OpenSized(40000, 40);
  IMMDImage img = Image(24);
  state()->rop = 0xCC;
  SetupScaledImage(&img, kUnit, state(), page());
  EXPECT_EQ(page()->setup.renderer, Renderer::ImageScaled);
  EXPECT_TRUE(page()->setup.largeVariant);
  state()->rop = 0xAA;
  SetupScaledImage(&img, kUnit, state(), page());
  EXPECT_EQ(page()->setup.renderer, Renderer::Solid);
}

TEST_F(SetupTest, MaskedImagesSkipTheSourceCheckAndReduceTheSecondRopByColourKind) {
  OpenSized(100, 40);
  GState* st = state();
  st->patternBits = 1;
  st->foreground = st->background = 0xFFFFFF;
  st->patternTransparency = 1;  // colour kind 1: the pattern is all ones
  st->rop = 0xF0;
  st->rop2 = 0xCC;
  IMMDImage img = Image(24), mask = Image(1);
  SetupMaskedImage(&img, &mask, kUnit, st, page());
  // This reference stays bound to the page's setup, so the checks after each later call see the
  // new values.
  const RenderSetup& s = page()->setup;
  EXPECT_EQ(s.renderer, Renderer::Masked24);
  // With an all-ones pattern the upper half of the code decides, so 0xF0 becomes 0xFF. That
  // ignores the source, yet the masked renderer stays.
  EXPECT_EQ(s.rop, 0xFFu);
  EXPECT_EQ(s.requestedMaskRop, 0xCCu);
  EXPECT_EQ(s.maskRop, 0xCCu);
  st->rop2 = 0x0F;
  SetupMaskedImage(&img, &mask, kUnit, st, page());
  // The upper half of 0x0F is 0, so the reduced mask operation is 0x00.
  EXPECT_EQ(s.maskRop, 0x00u);
  img = Image(8);
  SetupMaskedImage(&img, &mask, kUnit, st, page());
  EXPECT_EQ(s.renderer, Renderer::MaskedIndexed);
  img = Image(1);
  SetupMaskedImage(&img, &mask, kUnit, st, page());
  EXPECT_EQ(s.renderer, Renderer::Masked1);
  st->patternBits = 0;
}

// Matching is exact: an off-diagonal entry of 1, which is 1/65536, is enough to fall back to the
// general renderer.
TEST_F(SetupTest, MaskImagesByTheInverseMatrix) {
  struct Case {
    LONG m11, m12, m21, m22;
    Renderer renderer;
  } cases[] = {
      {kOne, 0, 0, kOne, Renderer::MaskUnit},
      {0, kOne, -kOne, 0, Renderer::MaskQuarter},
      {-kOne, 0, 0, -kOne, Renderer::MaskHalf},
      {0, -kOne, kOne, 0, Renderer::MaskThreeQuarter},
      {kOne, 1, 0, kOne, Renderer::MaskGeneral},
      {2 * kOne, 0, 0, 2 * kOne, Renderer::MaskGeneral},
  };
  for (LONG width : {100, 40000}) {
    OpenSized(width, 40);
    GState* st = state();
    st->foreground = 0x0000FF;
    st->background = 0x00FF00;
    // Set to something other than 0xCC to show that mask images override the state's operation.
    st->rop = 0x66;
    for (const auto& c : cases) {
      const LONG inv[6] = {c.m11, c.m12, c.m21, c.m22, 0, 0};
      IMMDImage mask = Image(1);
      SetupMaskImage(&mask, inv, st, page());
      const RenderSetup& s = page()->setup;
      EXPECT_EQ(s.renderer, c.renderer) << c.m11 << "," << c.m12 << "," << c.m21 << "," << c.m22;
      // Only the sampling form has a large-page variant.
      EXPECT_EQ(s.largeVariant, width > 0x7FFF && c.renderer == Renderer::MaskGeneral);
      EXPECT_EQ(s.rop, 0xCCu);
      EXPECT_EQ(s.oneBit, 0x0000FFu);
      EXPECT_EQ(s.zeroBit, 0x00FF00u);
      EXPECT_EQ(s.colourKind, 2);
    }
    IMMDEnd(h_);
    h_ = nullptr;
  }
}

TEST_F(SetupTest, CachedAndFittedImagesChooseNoPixelRenderer) {
  OpenSized(100, 40);
  state()->rop = 0xEE;
  // Installs the solid pair first, so that there is a known previous pair for the next call to
  // leave in place.
  SetupFill(state(), page());
  SetupCachedImage(state(), page());
  EXPECT_EQ(page()->setup.renderer, Renderer::None);
  EXPECT_EQ(page()->setup.rop, 0xCCu);
  EXPECT_EQ(page()->scan.block, &RenderSolidBlock);  // the previous pair stays
  SetupPlain(state(), page());
  EXPECT_EQ(page()->setup.renderer, Renderer::None);
  // Unlike the cached set-up, which forces 0xCC, the plain one takes the operation from the state.
  // Both halves of 0xEE are equal, so reducing it by the pattern changes nothing.
  EXPECT_EQ(page()->setup.rop, 0xEEu);
}

// An image whose raster operation ignores the source paints its area as rectangle
// and span records and never reads a source pixel (the source has no data).
TEST_F(SetupTest, SourceIgnoredImagePaintsSolidRecords) {
  OpenSized(100, 40);
  state()->rop = 0xF0;
  IMMDImage img = Image(24);
  SetupImage(&img, kUnit, state(), page());
  // Stops the test before painting if another renderer was chosen, since that one could read the
  // null source data.
  ASSERT_EQ(page()->setup.renderer, Renderer::Solid);
  const LONG P = 1 << 16;
  // Corners are in 16.16 pixels. Opposite corners have equal sums, (36, 28), so this is a true
  // parallelogram, and none of its sides is horizontal or vertical.
  POINT q[4] = {{10 * P, 2 * P}, {30 * P, 6 * P}, {26 * P, 26 * P}, {6 * P, 22 * P}};
  // The set-up does not fill in the orientation, so it is copied to the scan before the fill.
  page()->scan.orientation = page()->roundingOrientation;
  ASSERT_EQ(FillParallelogram(q, 0, &state()->clip, &page()->scan), IMMD_OK);
  ASSERT_EQ(FlushSpans(page()), IMMD_OK);
  ASSERT_EQ(Close(), IMMD_OK);
  dlread::Reader r(limits());
  ASSERT_TRUE(Parse(&r));
  int solid = 0, other = 0;
  for (const auto& s : r.sections())
    for (const auto& rec : s.records) {
      if (rec.op == 0x84 || rec.op == 0x85) ++solid;
      if (rec.op == 0x82 || rec.op == 0x83 || rec.op == 0x88 || rec.op == 0x92) ++other;
    }
  // Without this check an empty output would also pass, as it holds no other records either.
  EXPECT_GT(solid, 0);
  EXPECT_EQ(other, 0);
}

}  // namespace

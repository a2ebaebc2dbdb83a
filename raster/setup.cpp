// Renderer set-up of the image calls: what the renderers read is copied into the
// page, the raster operations are reduced by what the call can see, and the block
// and row renderers are chosen.
#include <cstring>

#include "image.h"

namespace immd {

bool LargePage(const Page* page) { return page->keptWidth > 0x7FFF || page->keptHeight > 0x7FFF; }

bool SourceIndependent(DWORD rop) {
  DWORD r = rop & 0xFF;
  return ((r >> 2) & 0x33) == (r & 0x33);
}

namespace {

constexpr LONG kOne = 0x10000;

bool MatrixIs(const LONG inv[6], LONG m11, LONG m12, LONG m21, LONG m22) {
  return inv[0] == m11 && inv[1] == m12 && inv[2] == m21 && inv[3] == m22;
}

void CopyGeometry(const IMMDImage* source, const LONG inverse[6], Page* page) {
  RenderSetup& st = page->setup;
  if (source) st.source = *source;
  std::memcpy(st.inverse, inverse, sizeof(st.inverse));
}

// The renderer of a source of the given depth; the setups are only reached with
// 1, 4, 8 or 24 bits (the image calls refuse other depths first).
Renderer ByDepth(BYTE bits, Renderer one, Renderer indexed, Renderer full) {
  if (bits == 1) return one;
  if (bits == 4 || bits == 8) return indexed;
  return full;
}

void ChooseWithSource(Renderer r, Page* page) {
  if (SourceIndependent(page->setup.rop)) {
    // Nothing of the source shows: the area is painted solid and no pixel is read.
    page->setup.largeVariant = false;
    InstallRenderer(Renderer::Solid, page);
    return;
  }
  page->setup.largeVariant = LargePage(page);
  InstallRenderer(r, page);
}

}  // namespace

void InstallRenderer(Renderer renderer, Page* page) {
  page->setup.renderer = renderer;
  switch (renderer) {
    case Renderer::Solid:
      page->scan.span = &RenderSpanRow;
      page->scan.block = &RenderSolidBlock;
      page->scan.user = page;
      break;
    case Renderer::Image1:
    case Renderer::ImageIndexed:
    case Renderer::Image24Unit:
    case Renderer::Image24:
    case Renderer::ImageScaled:
    case Renderer::Masked1:
    case Renderer::MaskedIndexed:
    case Renderer::Masked24:
      page->scan.span = &RenderImageRow;
      page->scan.block = &RenderImageBlock;
      page->scan.user = page;
      break;
    case Renderer::MaskUnit:
    case Renderer::MaskQuarter:
    case Renderer::MaskHalf:
    case Renderer::MaskThreeQuarter:
    case Renderer::MaskGeneral:
      page->scan.span = &RenderMaskRow;
      page->scan.block = &RenderMaskBlock;
      page->scan.user = page;
      break;
    default:
      // The span-union renderers install themselves where they are built; without a
      // pixel renderer the previous pair stays.
      break;
  }
}

void SetupImage(const IMMDImage* source, const LONG inverse[6], GState* gs, Page* page) {
  SetupColours(gs, page);
  RenderSetup& st = page->setup;
  st.imageTransparency = gs->imageTransparency;
  st.oneBit = gs->oneBitColour;
  st.zeroBit = gs->zeroBitColour;
  st.requestedRop = gs->rop;
  st.rop = ReduceRop(gs->rop, false, st.colourKind);
  CopyGeometry(source, inverse, page);
  Renderer r = ByDepth(source->bitsPerPixel, Renderer::Image1, Renderer::ImageIndexed, Renderer::Image24);
  if (r == Renderer::Image24 && MatrixIs(inverse, kOne, 0, 0, kOne) && !LargePage(page)) r = Renderer::Image24Unit;
  ChooseWithSource(r, page);
}

void SetupScaledImage(const IMMDImage* source, const LONG inverse[6], GState* gs, Page* page) {
  SetupColours(gs, page);
  RenderSetup& st = page->setup;
  st.requestedRop = gs->rop;
  st.rop = ReduceRop(gs->rop, false, st.colourKind);
  CopyGeometry(source, inverse, page);
  ChooseWithSource(Renderer::ImageScaled, page);
}

void SetupMaskedImage(const IMMDImage* source, const IMMDImage* mask, const LONG inverse[6], GState* gs,
                      Page* page) {
  SetupColours(gs, page);
  RenderSetup& st = page->setup;
  st.imageTransparency = gs->imageTransparency;
  // A 1-bit source is drawn in the image-table colours, as by the plain image call.
  if (source->bitsPerPixel == 1) {
    st.oneBit = gs->oneBitColour;
    st.zeroBit = gs->zeroBitColour;
  }
  st.requestedRop = gs->rop;
  st.rop = ReduceRop(gs->rop, false, st.colourKind);
  st.requestedMaskRop = gs->rop2;
  st.maskRop = ReduceRop(gs->rop2, false, st.colourKind);
  CopyGeometry(source, inverse, page);
  st.mask = *mask;
  st.largeVariant = LargePage(page);
  InstallRenderer(ByDepth(source->bitsPerPixel, Renderer::Masked1, Renderer::MaskedIndexed, Renderer::Masked24),
                  page);
}

namespace {

// The colours of 1-bit images drawn in the pen colours, and rop 0xCC.
void SetupPenImage(GState* gs, Page* page) {
  SetupColours(gs, page);
  RenderSetup& st = page->setup;
  st.oneBit = gs->foreground;
  st.zeroBit = gs->background;
  st.colourKind = 2;
  st.requestedRop = st.rop = 0xCC;
}

}  // namespace

void SetupMaskImage(const IMMDImage* mask, const LONG inverse[6], GState* gs, Page* page) {
  SetupPenImage(gs, page);
  RenderSetup& st = page->setup;
  st.mask = *mask;
  std::memcpy(st.inverse, inverse, sizeof(st.inverse));
  Renderer r = Renderer::MaskGeneral;
  if (MatrixIs(inverse, kOne, 0, 0, kOne)) {
    r = Renderer::MaskUnit;
  } else if (MatrixIs(inverse, 0, kOne, -kOne, 0)) {
    r = Renderer::MaskQuarter;
  } else if (MatrixIs(inverse, -kOne, 0, 0, -kOne)) {
    r = Renderer::MaskHalf;
  } else if (MatrixIs(inverse, 0, -kOne, kOne, 0)) {
    r = Renderer::MaskThreeQuarter;
  }
  // The whole-byte forms serve every page size; only sampling needs 64 bits.
  st.largeVariant = r == Renderer::MaskGeneral && LargePage(page);
  InstallRenderer(r, page);
}

void SetupCachedImage(GState* gs, Page* page) {
  SetupPenImage(gs, page);
  page->setup.largeVariant = false;
  InstallRenderer(Renderer::None, page);
}

void SetupPlain(GState* gs, Page* page) {
  SetupColours(gs, page);
  RenderSetup& st = page->setup;
  st.requestedRop = gs->rop;
  st.rop = ReduceRop(gs->rop, false, st.colourKind);
  st.largeVariant = false;
  InstallRenderer(Renderer::None, page);
}

}  // namespace immd

// Automatic colour detection of the journal recorder: IsGlayImage looks at a drawing
// call's brush and source while nothing coloured has been seen; JnlColorSeen ends
// the detection for the rest of the PDEV's life.
#include <windows.h>

#include "jnlprivate.h"

namespace {

// An engine palette has at most 65536 entries; more is no palette to look at.
constexpr ULONG kMaxPaletteEntries = 0x10000;

bool BrushIsGrey(BRUSHOBJ* pbo) {
  // 0xFFFFFFFF, the colour of a brush that is not solid, has three equal bytes.
  if (!JnlIsGrey(pbo->iSolidColor)) return false;
  const BrushObj* rb = BrushObj_Realisation(pbo, false);
  if (!rb) return true;
  switch (rb->wBrushKind) {
    case KLJ_BRUSH_SOLID: return JnlIsGrey(rb->dwColor);
    case KLJ_BRUSH_HATCH: return JnlIsGrey(rb->dwColor) && JnlIsGrey(rb->dwBackColor);
    default: return true;  // pattern brushes are not inspected
  }
}

bool SourceIsGrey(SURFOBJ* pso, XLATEOBJ* pxlo) {
  const ULONG f = pso->iBitmapFormat;
  if (f != BMF_1BPP && f != BMF_4BPP && f != BMF_8BPP) return false;  // direct colour counts as colour
  if (!pxlo || pxlo->iSrcType == PAL_BITFIELDS) return true;
  const ULONG n = XLATEOBJ_cGetPalette(pxlo, XO_SRCPALETTE, 0, nullptr);
  if (n == 0 || n > kMaxPaletteEntries) return true;
  auto* pal = static_cast<ULONG*>(EngAllocMem(0, n * sizeof(ULONG), KLPDEV_POOL_TAG));
  if (!pal) return true;
  const ULONG got = XLATEOBJ_cGetPalette(pxlo, XO_SRCPALETTE, n, pal);
  bool grey = true;
  for (ULONG i = 0; i < got && i < n && grey; ++i) grey = JnlIsGrey(pal[i]);
  EngFreeMem(pal);
  return grey;
}

}  // namespace

void JnlColorSeen(PDEV* pdev) {
  JnlPrivate* priv = JnlPriv(pdev);
  priv->dwFlags &= ~JNLF_DETECT_MONO;
  priv->dwFlags |= JNLF_SEEN_COLOR;
}

BOOL IsGlayImage(PDEV* pdev, SURFOBJ* psoSrc, XLATEOBJ* pxlo, BRUSHOBJ* pbo) {
  if (!(JnlPriv(pdev)->dwFlags & JNLF_DETECT_MONO)) return TRUE;
  if ((pbo && !BrushIsGrey(pbo)) || (psoSrc && !SourceIsGrey(psoSrc, pxlo))) {
    JnlColorSeen(pdev);
    return FALSE;
  }
  return TRUE;
}

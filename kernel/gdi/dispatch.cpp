// The drawing and banding hooks: each checks the PDEV behind its surface and hands
// its arguments unchanged to the page plug-in's slot (DrvRealizeBrush,
// DrvDitherColor, DrvLineTo, DrvStrokePath, DrvFillPath, DrvStrokeAndFillPath,
// DrvBitBlt, DrvCopyBits, DrvStretchBlt, DrvTextOut, DrvGetGlyphMode,
// DrvStartBanding, DrvNextBand).
#include "kl/error.h"
#include "driver.h"

namespace {

// The slot of the DriverMode's plug-in for the PDEV behind pso, or NULL with error
// 87: no surface, an invalid PDEV, an unknown DriverMode, or a slot the plug-in left
// empty (calling it would jump to nowhere).
template <class Fn>
Fn Slot(SURFOBJ* pso, ULONG slot) {
  PDEV* pdev = KLSurfacePDEV(pso);
  Fn fn = pdev ? KLPluginSlot<Fn>(pdev, slot) : nullptr;
  if (!fn) KL_FAIL(ERROR_INVALID_PARAMETER);
  return fn;
}

// Banding always goes to the raster plug-in, whatever the DriverMode.
template <class Fn>
Fn BandSlot(SURFOBJ* pso, ULONG slot) {
  PDEV* pdev = KLSurfacePDEV(pso);
  Fn fn = pdev ? KLRecordSlot<Fn>(&pdev->imagePage, slot) : nullptr;
  if (!fn) KL_FAIL(ERROR_INVALID_PARAMETER);
  return fn;
}

}  // namespace

BOOL DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask, XLATEOBJ* pxlo,
                     ULONG iHatch) {
  auto fn = Slot<PFN_DrvRealizeBrush>(psoTarget, KLPS_REALIZE_BRUSH);
  return fn ? fn(pbo, psoTarget, psoPattern, psoMask, pxlo, iHatch) : FALSE;
}

ULONG DrvDitherColor(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul) {
  // Outside raster mode the engine dithers itself: 0 and no error.
  PDEV* pdev = KLValidPDEV(dhpdev);
  if (!pdev || (pdev->dwDriverMode & KLDRVMODE_MODE_MASK) != KLDRVMODE_RASTER) return 0;
  auto fn = KLRecordSlot<ULONG (*)(PDEV*, ULONG, ULONG, ULONG*)>(&pdev->imagePage, KLPS_DITHER_COLOR);
  return fn ? fn(pdev, iMode, rgb, pul) : 0;
}

BOOL DrvLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* prclBounds,
               MIX mix) {
  auto fn = Slot<PFN_DrvLineTo>(pso, KLPS_LINE_TO);
  return fn ? fn(pso, pco, pbo, x1, y1, x2, y2, prclBounds, mix) : FALSE;
}

BOOL DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                   LINEATTRS* plineattrs, MIX mix) {
  auto fn = Slot<PFN_DrvStrokePath>(pso, KLPS_STROKE_PATH);
  return fn ? fn(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix) : FALSE;
}

BOOL DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                 FLONG flOptions) {
  auto fn = Slot<PFN_DrvFillPath>(pso, KLPS_FILL_PATH);
  return fn ? fn(pso, ppo, pco, pbo, pptlBrushOrg, mix, flOptions) : FALSE;
}

BOOL DrvStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                          LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                          FLONG flOptions) {
  auto fn = Slot<PFN_DrvStrokeAndFillPath>(pso, KLPS_STROKE_AND_FILL_PATH);
  return fn ? fn(pso, ppo, pco, pxo, pboStroke, plineattrs, pboFill, pptlBrushOrg, mixFill, flOptions) : FALSE;
}

BOOL DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
               POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
  auto fn = Slot<PFN_DrvBitBlt>(psoTrg, KLPS_BIT_BLT);
  return fn ? fn(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4) : FALSE;
}

BOOL DrvCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest, POINTL* pptlSrc) {
  // Only a copy between the device surface and a bitmap, in either direction; the
  // PDEV is the device surface's.
  if (!psoDest || !psoSrc) return KL_REFUSE(FALSE);
  SURFOBJ* device = nullptr;
  if (psoDest->iType == STYPE_DEVICE && psoSrc->iType == STYPE_BITMAP)
    device = psoDest;
  else if (psoSrc->iType == STYPE_DEVICE && psoDest->iType == STYPE_BITMAP)
    device = psoSrc;
  if (!device) return KL_REFUSE(FALSE);
  auto fn = Slot<PFN_DrvCopyBits>(device, KLPS_COPY_BITS);
  return fn ? fn(psoDest, psoSrc, pco, pxlo, prclDest, pptlSrc) : FALSE;
}

BOOL DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                   COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                   ULONG iMode) {
  auto fn = Slot<PFN_DrvStretchBlt>(psoDest, KLPS_STRETCH_BLT);
  return fn ? fn(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask, iMode) : FALSE;
}

BOOL DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  PDEV* pdev = KLSurfacePDEV(pso);
  if (!pdev || !pstro || !pfo || !pco) return KL_REFUSE(FALSE);
  // A device font must be one of this PDEV's device fonts (numbered from 1).
  if ((pfo->flFontType & FO_TYPE_DEVICE) &&
      (!(pdev->dwDriverMode & KLDRVMODE_DEVICE_FONT) || pfo->iFace == 0 || pfo->iFace > pdev->geo.ulDeviceFonts))
    return KL_REFUSE(FALSE);
  auto fn = Slot<PFN_DrvTextOut>(pso, KLPS_TEXT_OUT);
  return fn ? fn(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix) : FALSE;
}

ULONG DrvGetGlyphMode(DHPDEV dhpdev, FONTOBJ* pfo) {
  // Glyphs are asked for as glyph handles.
  return 1;
}

BOOL DrvStartBanding(SURFOBJ* pso, POINTL* pptl) {
  auto fn = BandSlot<PFN_DrvStartBanding>(pso, KLPS_START_BANDING);
  return fn ? fn(pso, pptl) : FALSE;
}

BOOL DrvNextBand(SURFOBJ* pso, POINTL* pptl) {
  auto fn = BandSlot<PFN_DrvNextBand>(pso, KLPS_NEXT_BAND);
  return fn ? fn(pso, pptl) : FALSE;
}

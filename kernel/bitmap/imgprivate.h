// What the raster plug-in's files share: its private state ImgPrivate at the end of
// the PDEV, the banding directions, the brush it realizes, the KPL raster commands it
// writes through the PDEV's channel, and its slots.
#pragma once

#include <cstddef>

#include "kl/plugin.h"

// ImgPrivate.flags.
#define IMGF_SURFACE 0x00000001u      // the band bitmap and device surface exist
#define IMGF_DIRECTION_MASK 0x0000000Eu  // bits 1-3: the banding direction 2, 4, 6 or 8
#define IMGF_BAND_EMPTY 0x80000000u   // nothing drawn since the band started

// Banding directions.
#define IMG_LEFT_TO_RIGHT 2u
#define IMG_RIGHT_TO_LEFT 4u
#define IMG_TOP_TO_BOTTOM 6u
#define IMG_BOTTOM_TO_TOP 8u

#define IMG_BAND_SIZE 64u

// The block the graphics driver appends to its PDEV (KlEnable's result), zero-filled.
// The driver keeps the device surface in the PDEV's surface field, so the band
// bitmap has a field of its own here.
struct ImgPrivate {
  HSURF hDeviceSurface;   // the banding device surface given to the engine
  ULONG ulBandCounter;    // bands sent on this page
  ULONG ulBandSize;       // lines (grey) or lines or columns (colour) a band
  ULONG ulBitmapWidth, ulBitmapHeight;
  ULONG flags;            // IMGF_*
  ULONG ulAreaWidth, ulAreaHeight;  // colour: the printable area and the pads
  ULONG ulPadX, ulPadY;
  LONG lBandX, lBandY;    // origin of the band on the page
  LONG lBandEndX, lBandEndY;
  ULONG ulCompressMethod; // 10, 20, 21, 22, or 0 for uncompressed
  HBITMAP hBandBitmap;
};
static_assert(offsetof(ImgPrivate, flags) == 20 && offsetof(ImgPrivate, lBandX) == 40);
static_assert(offsetof(ImgPrivate, ulCompressMethod) == 56 && sizeof(ImgPrivate) == 64);

// The realization of a brush: its hatch index and pattern size.
struct ImgBrush {
  LONG lHatch;
  ULONG cx, cy;
};

inline ImgPrivate* ImgPriv(PDEV* pdev) { return KLPdevPrivate<ImgPrivate>(pdev); }
inline bool ImgColour(const PDEV* pdev) { return (pdev->dwDriverMode & KLDRVMODE_COLOR) != 0; }
inline ULONG ImgDirection(const ImgPrivate* p) { return p->flags & IMGF_DIRECTION_MASK; }
// Bands are strips of rows (horizontal): no output paper, or the orientation is
// the output paper's printer code + 1.
inline bool ImgRowBands(const PDEV* pdev) {
  return pdev->geo.ulOutputPaper == 256 || pdev->geo.ulOrientation == pdev->geo.ulOutputPaperCode + 1;
}

// The grey level of a colour 0x00BBGGRR.
inline BYTE ImgGrey(ULONG rgb) {
  return static_cast<BYTE>((38 * (rgb & 0xFF) + 76 * (rgb >> 8 & 0xFF) + 14 * (rgb >> 16 & 0xFF)) >> 7);
}

// KLOUTPrintf (output slot 7) on the PDEV's channel; 0 when the module has none.
template <class... A>
DWORD ImgPrintf(PDEV* pdev, const char* format, A... args) {
  auto fn = reinterpret_cast<KLOUTPrintfProc>(pdev->output.slots.fn[KLOUT_SLOT_PRINTF]);
  return fn ? fn(pdev->pChannel, format, args...) : 0;
}

// The PDEV behind a surface, or NULL with error 87.
PDEV* ImgSurfacePDEV(SURFOBJ* pso);
// The band bitmap, locked; NULL when it cannot be.
SURFOBJ* ImgLockBand(PDEV* pdev);
void ImgEraseBand(PDEV* pdev);
// The direction from the paper, orientation and reverse flag, kept in the flags.
void SetBandingDirection(PDEV* pdev);
// Sends the band's non-white parts (nothing for an empty band).
BOOL ImgSendBand(PDEV* pdev);

// The slots.
BOOL ImgEnablePDEV(PDEV* pdev, PrivateDevmode* pdm, GDIINFO* pGdiInfo, DEVINFO* pDevInfo);
VOID ImgDisablePDEV(PDEV* pdev);
HSURF ImgEnableSurface(PDEV* pdev);
VOID ImgDisableSurface(PDEV* pdev);
BOOL ImgResetPDEV(PDEV* pdevOld, PDEV* pdevNew);
BOOL ImgStartPage(SURFOBJ* pso);
BOOL ImgStartBanding(SURFOBJ* pso, POINTL* pptl);
BOOL ImgNextBand(SURFOBJ* pso, POINTL* pptl);
BOOL ImgTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);
BOOL ImgBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
               POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4);
BOOL ImgStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                   COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                   ULONG iMode);
BOOL ImgStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                   LINEATTRS* plineattrs, MIX mix);
BOOL ImgFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                 FLONG flOptions);
BOOL ImgStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                          LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                          FLONG flOptions);
BOOL ImgLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* prclBounds,
               MIX mix);
BOOL ImgCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                 POINTL* pptlSrc);
BOOL ImgRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask, XLATEOBJ* pxlo,
                     ULONG iHatch);
BOOL ImgSendPage(SURFOBJ* pso);
ULONG ImgDitherColor(PDEV* pdev, ULONG iMode, ULONG rgb, ULONG* pul);

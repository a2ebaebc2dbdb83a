// Device, surface, document and page slots of the journal recorder: JnlEnablePDEV,
// JnlDisablePDEV, JnlEnableSurface, JnlDisableSurface, JnlResetPDEV, JnlStartDoc,
// JnlEndDoc, JnlStartPage, JnlSendPage.
#include <windows.h>

#include "barcode.h"
#include "kl/error.h"
#include "jnlprivate.h"

namespace {

constexpr FLONG kSurfaceHooks = 0x5EB;  // BitBlt, StretchBlt, TextOut, the paths, LineTo, CopyBits
static_assert(kSurfaceHooks == (HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_STROKEPATH | HOOK_FILLPATH |
                                HOOK_STROKEANDFILLPATH | HOOK_LINETO | HOOK_COPYBITS));
constexpr WORD kManualBlackWhite = 0x0040; // ManualSetting flags (350) bit 6

// The glyph cache and the barcode control of a document, freed.
void FreeDocumentState(JnlPrivate* priv) {
  FreeGlyphCache(&priv->glyphCache);
  if (priv->pBarCode) DestroyBarCodeCtrl(&priv->pBarCode);
}

}  // namespace

// Slot 0 (PDEV, devmode in force, GDIINFO, DEVINFO): the colour-detection and
// black-and-white flags from the devmode, the 24-bit device in GDIINFO (with the
// halftone setup of a monochrome device), and the blue-low device palette in DEVINFO
// and the PDEV. FALSE when an argument is missing or the palette cannot be made.
BOOL JnlEnablePDEV(PDEV* pdev, PrivateDevmode* pdm, GDIINFO* pGdiInfo, DEVINFO* pDevInfo) {
  if (!pdev || !pdm || !pGdiInfo || !pDevInfo) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  JnlPrivate* priv = JnlPriv(pdev);
  if (pdm->priv.wJobFlags & KLJOB_AUTO_MONO) {
    priv->dwFlags |= JNLF_DETECT_MONO;
    priv->dwFlags &= ~JNLF_SEEN_COLOR;
  } else {
    priv->dwFlags &= ~JNLF_DETECT_MONO;
  }
  const bool color = JnlIsColorDevice(pdev);
  if (!color) {
    if (pdm->priv.Manual.wFlags & kManualBlackWhite)
      priv->dwFlags |= JNLF_BLACK_WHITE;
    else
      priv->dwFlags &= ~JNLF_BLACK_WHITE;
  }

  pGdiInfo->cBitsPixel = 24;
  pGdiInfo->cPlanes = 1;
  pGdiInfo->ulNumColors = 0xFFFFFF;
  if (!color) {
    pGdiInfo->ulDevicePelsDPI = 300;
    pGdiInfo->ulPrimaryOrder = PRIMARY_ORDER_ABC;
    pGdiInfo->ulHTPatternSize = HT_PATSIZE_8x8;
    pGdiInfo->ulHTOutputFormat = HT_FORMAT_1BPP;
    pGdiInfo->flHTFlags = HT_FLAG_HAS_BLACK_DYE;
  }

  HPALETTE pal = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  if (!pal) return FALSE;
  pDevInfo->hpalDefault = pal;
  pdev->hPalette = pal;
  pDevInfo->flGraphicsCaps |= GCAPS_DITHERONREALIZE;
  pDevInfo->iDitherFormat = BMF_24BPP;
  return TRUE;
}

// Slot 1: frees what a document left (the driver deletes the palette).
VOID JnlDisablePDEV(PDEV* pdev) {
  if (pdev) FreeDocumentState(JnlPriv(pdev));
}

// Slot 2: the device-managed 24-bit surface of the printable page, associated with
// the engine device with the recorder's hooks; NULL when either step fails.
HSURF JnlEnableSurface(PDEV* pdev) {
  if (!pdev) return nullptr;
  JnlPrivate* priv = JnlPriv(pdev);
  SIZEL size = {static_cast<LONG>(pdev->geo.ulPrintableWidth), static_cast<LONG>(pdev->geo.ulPrintableLength)};
  HSURF hsurf = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(pdev), size, BMF_24BPP);
  if (JnlIsColorDevice(pdev))
    priv->dwFlags |= JNLF_COLOR_DEVICE;
  else
    priv->dwFlags &= ~JNLF_COLOR_DEVICE;
  if (!hsurf) return nullptr;
  if (!EngAssociateSurface(hsurf, pdev->hdev, kSurfaceHooks)) {
    EngDeleteSurface(hsurf);
    return nullptr;
  }
  return hsurf;
}

// Slot 3: deletes the device surface.
VOID JnlDisableSurface(PDEV* pdev) {
  if (!pdev || !pdev->hSurface) return;
  EngDeleteSurface(pdev->hSurface);
  pdev->hSurface = nullptr;
}

// Slot 4: nothing to carry over (the driver never calls it).
BOOL JnlResetPDEV(PDEV*, PDEV*) { return TRUE; }

// Slot 5: the glyph cache (when the PDEV uses one; a bank that cannot be made turns
// the cache off for the document) and the barcode control. FALSE when the control
// cannot be allocated.
BOOL JnlStartDoc(SURFOBJ* pso, LPWSTR, DWORD) {
  PDEV* pdev = JnlSurfacePDEV(pso);
  if (!pdev) return FALSE;
  JnlPrivate* priv = JnlPriv(pdev);
  FreeDocumentState(priv);  // nothing is left from an earlier document, even an unfinished one
  if (pdev->dwFlags & KLPDEVF_GLYPH_CACHE) {
    if (!StartGlyphCache(&priv->glyphCache, static_cast<LONG>(pdev->geo.ulGlyphCacheCapacity)))
      pdev->dwFlags &= ~KLPDEVF_GLYPH_CACHE;
  }
  priv->pBarCode = CreateBarCodeCtrl();
  if (!priv->pBarCode) {
    KL_FAIL(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  InitBarCodeCtrl(pdev, priv->pBarCode);
  return TRUE;
}

// Slot 6: frees the document's glyph cache and barcode control; writes nothing (the
// last page's EndPageRecord came with JnlSendPage).
BOOL JnlEndDoc(SURFOBJ* pso, FLONG) {
  PDEV* pdev = JnlSurfacePDEV(pso);
  if (pdev) FreeDocumentState(JnlPriv(pdev));
  return TRUE;
}

// Slot 7: the StartPageRecord; the clip cache and the page's text flag start afresh,
// and so does the glyph cache when pages may be reordered. TRUE whatever the write
// gave: a failed channel stays failed and fails the page's final flush.
BOOL JnlStartPage(SURFOBJ* pso) {
  PDEV* pdev = JnlSurfacePDEV(pso);
  if (!pdev) return FALSE;
  JnlPrivate* priv = JnlPriv(pdev);
  StartPageRecord rec = {KLJR_STARTPAGE};
  JnlWriter(pdev).Put(rec);
  ResetClipCache(priv);
  priv->dwFlags |= JNLF_NO_TEXT;
  // A barcode of the last page cannot be continued on this one.
  KLBARForgetRun(priv->pBarCode);
  if ((pdev->dwDriverMode & KLDRVMODE_REORDER) && (pdev->dwFlags & KLPDEVF_GLYPH_CACHE)) {
    if (!ResetGlyphCache(&priv->glyphCache)) pdev->dwFlags &= ~KLPDEVF_GLYPH_CACHE;
  }
  return TRUE;
}

// Slot 19: the EndPageRecord with the page flags (text seen; colour detection on and
// nothing coloured yet). TRUE whatever the write gave; the driver flushes next and
// returns that flush's result.
BOOL JnlSendPage(SURFOBJ* pso) {
  PDEV* pdev = JnlSurfacePDEV(pso);
  if (!pdev) return FALSE;
  const JnlPrivate* priv = JnlPriv(pdev);
  EndPageRecord rec = {KLJR_ENDPAGE, 0};
  if (!(priv->dwFlags & JNLF_NO_TEXT)) rec.wPageFlags |= KLJ_PAGE_HAS_TEXT;
  if (priv->dwFlags & JNLF_DETECT_MONO) rec.wPageFlags |= KLJ_PAGE_MONO;
  JnlWriter(pdev).Put(rec);
  return TRUE;
}

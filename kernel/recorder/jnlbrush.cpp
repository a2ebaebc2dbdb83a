// Brushes of the journal recorder: the BrushObj builders (BrushObj_CreateSolid,
// BrushObj_Realisation, BrushObj_GetFullSize, SendBrushObj,
// BrushObj_CreateHatchOrPtn), JnlRealizeIfNeeded and the slot JnlRealizeBrush with
// the pattern capture of a monochrome device and the re-drawn patterns of a colour
// device.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "kl/error.h"
#include "jnlprivate.h"

namespace {

// The largest pattern bitmap a realisation carries; the engine's brushes are far
// smaller, and the bound keeps 20 + bitmap bytes inside an i32.
constexpr LONG kMaxBrushBitmap = 0x7FFFFFFF - static_cast<LONG>(sizeof(BrushObj));

// Whether a pattern is realised as it is: 8 x 8, 16 x 16 or 32 x 32 pixels.
bool IsDirectSize(const SURFOBJ* pso) {
  const LONG w = pso->sizlBitmap.cx, h = pso->sizlBitmap.cy;
  return w == h && (w == 8 || w == 16 || w == 32);
}

// A hatch colour: entry i of the translation (the hatch pattern's index 0 is the
// line, 1 the gap) as a record colour. PAL_RGB entries are red-low already; every
// other kind is taken as device order (blue-low) and exchanged. Without a translation
// the lines are black on white.
ULONG HatchColor(PDEV* pdev, XLATEOBJ* pxlo, ULONG i) {
  if (!pxlo) return i ? 0xFFFFFFu : 0u;
  // XLATEOBJ_iXlate stays inside the translation's table, however short it is.
  ULONG e = XLATEOBJ_iXlate(pxlo, i);
  if (pxlo->iSrcType != PAL_RGB) e = SwapRedBlue(e);
  return BrushObj_TransColor(pdev, e & 0xFFFFFFu);
}

// A monochrome device sees a pattern of more than 1 bit per pixel as the engine
// halftones it: the engine draws the pattern onto the device surface and delivers
// the result to JnlCopyBits, which realises the pending brush from it. An 8 x 8
// pattern is drawn into (0, 0, 8, 8); any other is drawn 1:1 at its own size, so the
// realisation keeps its period instead of being squeezed into 8 x 8.
BOOL CapturePattern(PDEV* pdev, BRUSHOBJ* pbo, SURFOBJ* psoPattern, XLATEOBJ* pxlo, ULONG iHatch) {
  JnlPrivate* priv = JnlPriv(pdev);
  SURFOBJ* device = pdev->hSurface ? EngLockSurface(pdev->hSurface) : nullptr;
  if (!device) return FALSE;
  RECTL src = {0, 0, psoPattern->sizlBitmap.cx, psoPattern->sizlBitmap.cy};
  RECTL dst = {0, 0, 8, 8};
  if (!(src.right == 8 && src.bottom == 8))
    dst = {0, 0, std::min(src.right, device->sizlBitmap.cx), std::min(src.bottom, device->sizlBitmap.cy)};
  if (dst.right != src.right || dst.bottom != src.bottom) src = dst;  // a pattern beyond the page is cut there
  priv->dwFlags |= JNLF_CAPTURE;
  priv->pboPending = pbo;
  priv->iHatchPending = iHatch;
  BOOL ok = EngStretchBlt(device, psoPattern, nullptr, nullptr, pxlo, nullptr, nullptr, &dst, &src, nullptr, HALFTONE);
  // JnlCopyBits clears the pending brush once it has realised it.
  const bool realised = priv->pboPending == nullptr;
  priv->dwFlags &= ~JNLF_CAPTURE;
  priv->pboPending = nullptr;
  priv->iHatchPending = 0;
  EngUnlockSurface(device);
  return ok && realised ? TRUE : FALSE;
}

// A colour device's pattern that is not 8, 16 or 32 pixels square. When both its
// sides divide n (8 when its larger side is at most 8, 16 when at most 16, else 32),
// it is re-drawn into an n x n 24-bit tile, which repeats it whole. Any other pattern
// (a 12 x 5 pattern in a 16 x 16 tile would lose its period; one over 32 pixels
// would be cut) is realised as it is.
BOOL RedrawPattern(PDEV* pdev, BRUSHOBJ* pbo, SURFOBJ* psoPattern, XLATEOBJ* pxlo, ULONG iHatch) {
  const LONG w = psoPattern->sizlBitmap.cx, h = psoPattern->sizlBitmap.cy;
  const LONG side = std::max(w, h);
  const LONG n = side <= 8 ? 8 : side <= 16 ? 16 : 32;
  if (w <= 0 || h <= 0 || n % w != 0 || n % h != 0)
    return BrushObj_CreateHatchOrPtn(pdev, 0, pbo, psoPattern, pxlo, iHatch) ? TRUE : FALSE;

  JnlEngBitmap tile;
  if (!tile.Create(n, n, BMF_24BPP, 0, BMF_TOPDOWN)) return FALSE;
  RECTL all = {0, 0, n, n};
  POINTL origin = {0, 0};
  if (!EngBitBlt(tile.so, nullptr, nullptr, nullptr, nullptr, &all, nullptr, nullptr, pbo, &origin, 0xF0F0))
    return FALSE;
  return BrushObj_CreateHatchOrPtn(pdev, 0, pbo, tile.so, nullptr, iHatch) ? TRUE : FALSE;
}

}  // namespace

void BrushObj_CreateSolid(PDEV* pdev, ULONG engineColor, BrushObj* out) {
  *out = BrushObj{};
  out->wBrushKind = KLJ_BRUSH_SOLID;
  out->dwColor = JnlRecordColor(pdev, engineColor);
}

const BrushObj* BrushObj_Realisation(BRUSHOBJ* pbo, bool realize) {
  if (!pbo) return nullptr;
  const void* p = pbo->pvRbrush;
  if (!p && realize && pbo->iSolidColor == 0xFFFFFFFFu) p = BRUSHOBJ_pvGetRbrush(pbo);
  const auto* rb = static_cast<const BrushObj*>(p);
  // Only this recorder realises the device's brushes; a block that is not one of its
  // BrushObjs is not written.
  if (!rb || (rb->wBrushKind != KLJ_BRUSH_SOLID && rb->wBrushKind != KLJ_BRUSH_HATCH &&
              rb->wBrushKind != KLJ_BRUSH_PATTERN) ||
      rb->lBitmapSize < 0 || rb->lBitmapSize > kMaxBrushBitmap)
    return nullptr;
  return rb;
}

ULONG BrushObj_GetFullSize(PDEV*, BRUSHOBJ* pbo) {
  if (!pbo) return 0;
  const BrushObj* rb = BrushObj_Realisation(pbo, true);
  if (rb) return sizeof(BrushObj) + static_cast<ULONG>(rb->lBitmapSize);
  return pbo->iSolidColor != 0xFFFFFFFFu ? sizeof(BrushObj) : 0;
}

void SendBrushObj(JnlWriter& w, PDEV* pdev, BRUSHOBJ* pbo) {
  if (const BrushObj* rb = BrushObj_Realisation(pbo, false)) {
    w.Put(rb, sizeof(BrushObj) + static_cast<ULONG>(rb->lBitmapSize));
    return;
  }
  BrushObj solid;
  BrushObj_CreateSolid(pdev, pbo->iSolidColor, &solid);
  w.Put(solid);
}

BrushObj* BrushObj_CreateHatchOrPtn(PDEV* pdev, LONG lId, BRUSHOBJ* pbo, SURFOBJ* psoPattern, XLATEOBJ* pxlo,
                                    ULONG iHatch) {
  if (!pbo) return nullptr;
  BrushObj head = {};
  head.lId = lId;
  BitmapObj bmo = {};
  LONG cbBitmap = 0;
  if (iHatch < HS_DDI_MAX) {
    head.wBrushKind = KLJ_BRUSH_HATCH;
    head.wHatchStyle = static_cast<WORD>(iHatch);
    // The lines (the engine pattern's index 0, the brush's own colour) go to +8 and
    // the gaps to +12: the page modules draw +8 where a hatch bitmap has ink, and a
    // transparent hatch draws only there.
    head.dwColor = HatchColor(pdev, pxlo, 0);
    head.dwBackColor = HatchColor(pdev, pxlo, 1);
  } else {
    if (!psoPattern) return nullptr;
    head.wBrushKind = KLJ_BRUSH_PATTERN;
    cbBitmap = BitmapObj_GetFullSize(psoPattern, pxlo);
    if (cbBitmap > kMaxBrushBitmap) return nullptr;
    if (cbBitmap > 0 && BitmapObj_FillFix(psoPattern, pxlo, &bmo) != sizeof(BitmapObj)) return nullptr;
    head.lBitmapSize = cbBitmap;
  }

  const ULONG cb = sizeof(BrushObj) + static_cast<ULONG>(cbBitmap);
  auto* rb = static_cast<BYTE*>(BRUSHOBJ_pvAllocRbrush(pbo, cb));
  if (!rb) return nullptr;
  std::memcpy(rb, &head, sizeof head);
  if (cbBitmap > 0) {
    BYTE* p = rb + sizeof(BrushObj);
    BYTE* end = rb + cb;
    std::memcpy(p, &bmo, sizeof bmo);
    p += sizeof bmo;
    bool ok = true;
    if (bmo.lColorTableSize > 0) {
      const ULONG table = static_cast<ULONG>(bmo.lColorTableSize);
      ok = JnlIsColorDevice(pdev) ? TransColorTable(p, table, psoPattern, pxlo) != 0
                                  : TransGrayTable(p, table, &bmo, pxlo) != 0;
      p += table;
    }
    ok = ok && TransBits(p, static_cast<ULONG>(end - p), psoPattern, pxlo) != 0;
    if (!ok) {
      // The block stays the brush's; a solid black BrushObj is what it then says.
      BrushObj_CreateSolid(pdev, 0, reinterpret_cast<BrushObj*>(rb));
      return nullptr;
    }
  }
  return reinterpret_cast<BrushObj*>(rb);
}

bool JnlRealizeIfNeeded(BRUSHOBJ* pbo, ULONG rop3) {
  if (!pbo || pbo->iSolidColor != 0xFFFFFFFFu || pbo->pvRbrush || !Rop3UsesPattern(rop3)) return true;
  return BRUSHOBJ_pvGetRbrush(pbo) != nullptr;
}

// Slot 18 (brush, target surface, pattern, mask, translation, hatch): the BrushObj
// realisation of the brush. FALSE when the realisation could not be made.
BOOL JnlRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ*, XLATEOBJ* pxlo,
                     ULONG iHatch) {
  PDEV* pdev = JnlSurfacePDEV(psoTarget);
  if (!pdev || !pbo) return FALSE;

  if (iHatch & RB_DITHERCOLOR) {
    auto* rb = static_cast<BrushObj*>(BRUSHOBJ_pvAllocRbrush(pbo, sizeof(BrushObj)));
    if (!rb) return FALSE;
    // The engine's colour to dither is the brush's; without one, the red-low colour
    // the low 24 bits of the hatch value carry.
    if (pbo->iSolidColor != 0xFFFFFFFFu)
      BrushObj_CreateSolid(pdev, pbo->iSolidColor, rb);
    else {
      *rb = BrushObj{};
      rb->dwColor = BrushObj_TransColor(pdev, iHatch & 0xFFFFFFu);
    }
    return TRUE;
  }

  if (iHatch >= HS_DDI_MAX && !psoPattern) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool color = JnlIsColorDevice(pdev);
  if (iHatch >= HS_DDI_MAX && !color && psoPattern->iBitmapFormat != BMF_1BPP)
    return CapturePattern(pdev, pbo, psoPattern, pxlo, iHatch);
  if (color) {
    IsGlayImage(pdev, psoPattern, pxlo, pbo);
    if (iHatch >= HS_DDI_MAX && !IsDirectSize(psoPattern)) return RedrawPattern(pdev, pbo, psoPattern, pxlo, iHatch);
  }
  return BrushObj_CreateHatchOrPtn(pdev, 0, pbo, psoPattern, pxlo, iHatch) ? TRUE : FALSE;
}

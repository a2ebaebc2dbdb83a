// Blits of the journal recorder: SendBitBlt (the BitBltRecord with its source, mask
// and brush bodies, then a flush) and the slots JnlBitBlt, JnlCopyBits and
// JnlStretchBlt.
#include <windows.h>

#include <utility>

#include "kl/bitmap.h"
#include "kl/error.h"
#include "jnlprivate.h"

namespace {

// A difference of two engine coordinates as the record's i32 (wrapping as the
// engine's own arithmetic would, without undefined overflow).
LONG Extent(LONG a, LONG b) { return static_cast<LONG>(static_cast<ULONG>(b) - static_cast<ULONG>(a)); }
LONG AbsExtent(LONG a, LONG b) {
  long long d = static_cast<long long>(b) - a;
  return static_cast<LONG>(d < 0 ? -d : d);
}

bool IsDirectColor(ULONG f) { return f == BMF_16BPP || f == BMF_24BPP || f == BMF_32BPP; }

}  // namespace

BOOL SendBitBlt(PDEV* pdev, SURFOBJ* psoSrc, SURFOBJ* psoMask, BRUSHOBJ* pbo, XLATEOBJ* pxlo, RECTL* prclSrc,
                POINTL* pptlMask, POINTL* pptlBrush, RECTL* prclTrg, ROP4 rop4) {
  if (!prclTrg) return FALSE;
  const bool color = JnlIsColorDevice(pdev);
  BitBltRecord rec = {};
  rec.wKind = KLJR_BITBLT;
  rec.lDestLeft = prclTrg->left;
  rec.lDestTop = prclTrg->top;
  rec.lDestWidth = Extent(prclTrg->left, prclTrg->right);
  rec.lDestHeight = Extent(prclTrg->top, prclTrg->bottom);
  rec.wRop4 = static_cast<WORD>(rop4);

  // Source body: the BitmapObj of the surface, or on a monochrome device its 8-bit
  // grey copy when the source is direct colour.
  BitmapObj src = {};
  JnlEngMem grey;
  bool haveSrc = false;
  if (psoSrc && prclSrc && Rop4UsesSource(rop4)) {
    LONG full = BitmapObj_GetFullSize(psoSrc, pxlo);
    if (full > 0 && BitmapObj_FillFix(psoSrc, pxlo, &src) == sizeof(BitmapObj)) {
      if (!color && IsDirectColor(psoSrc->iBitmapFormat)) {
        BitmapObj g = src;
        grey.p = ConvertColorImageToGrayScale(psoSrc, &g, pxlo);
        const unsigned long long gfull =
            sizeof(BitmapObj) + static_cast<unsigned long long>(g.lColorTableSize) + static_cast<ULONG>(g.lImageSize);
        if (grey.p && gfull <= 0x7FFFFFFFull) {
          src = g;
          full = static_cast<LONG>(gfull);
        } else if (grey.p) {
          EngFreeMem(grey.p);
          grey.p = nullptr;
        }
      }
      haveSrc = true;
      rec.lSourceSize = full;
      rec.lSrcLeft = prclSrc->left;
      rec.lSrcTop = prclSrc->top;
      rec.lSrcWidth = Extent(prclSrc->left, prclSrc->right);
      rec.lSrcHeight = Extent(prclSrc->top, prclSrc->bottom);
    }
  }

  // Mask body: only where the two ROP3s differ, and only a 1-bit mask (a reader takes
  // nothing else as a mask).
  BitmapObj mask = {};
  bool haveMask = false;
  if (psoMask && pptlMask && (rop4 & 0xFF) != ((rop4 >> 8) & 0xFF) && psoMask->iBitmapFormat == BMF_1BPP &&
      BitmapObj_FillMask(psoMask, &mask) == sizeof(BitmapObj) && mask.lImageSize >= 0 &&
      static_cast<unsigned long long>(mask.lImageSize) + sizeof(BitmapObj) <= 0x7FFFFFFFull) {
    haveMask = true;
    rec.lMaskSize = static_cast<LONG>(sizeof(BitmapObj) + mask.lImageSize);
    rec.lMaskX = pptlMask->x;
    rec.lMaskY = pptlMask->y;
  }

  // Brush body (realised first when it needs to be).
  bool haveBrush = false;
  if (pbo && pptlBrush && Rop4UsesPattern(rop4)) {
    const ULONG cb = BrushObj_GetFullSize(pdev, pbo);
    // A pattern the blit uses but that cannot be realised: nothing is written.
    if (cb == 0) return FALSE;
    haveBrush = true;
    rec.lBrushSize = static_cast<LONG>(cb);
  }

  JnlWriter w(pdev);
  w.Put(rec);
  if (haveSrc) {
    w.Put(src);
    if (src.lColorTableSize > 0) {
      if (color && !grey.p)
        w.Note(TransColorTable(w.Channel(), w.WriteProc(), psoSrc, pxlo));
      else
        w.Note(TransGrayTable(w.Channel(), w.WriteProc(), &src, grey.p ? nullptr : pxlo));
    }
    if (grey.p)
      w.Put(grey.p, static_cast<ULONG>(src.lImageSize));
    else
      w.Note(TransBits(w.Channel(), w.WriteProc(), psoSrc, pxlo));
  }
  if (haveMask) {
    w.Put(mask);
    w.Note(TransMaskBits(w.Channel(), w.WriteProc(), psoMask));
  }
  if (haveBrush) SendBrushObj(w, pdev, pbo);
  w.Note(KLPdevFlush(pdev));
  return w.ok();
}

// ---------------------------------------------------------------------------
// Slots

BOOL JnlBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
               POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
  PDEV* pdev = JnlSurfacePDEV(psoTrg);
  if (!pdev) return FALSE;
  if (!prclTrg) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!SendClip(pdev, pco)) return FALSE;
  // A brush that stays unrealised fails the call in SendBitBlt, where it is needed;
  // the monochrome path below lets the engine draw with it instead.
  (void)JnlRealizeIfNeeded(pbo, rop4 & 0xFF);
  IsGlayImage(pdev, psoSrc, pxlo, pbo);

  const LONG w = Extent(prclTrg->left, prclTrg->right), h = Extent(prclTrg->top, prclTrg->bottom);
  RECTL rclSrc = {};
  RECTL* prclSrc = nullptr;
  if (psoSrc && pptlSrc) {
    rclSrc = {pptlSrc->x, pptlSrc->y, static_cast<LONG>(static_cast<ULONG>(pptlSrc->x) + static_cast<ULONG>(w)),
              static_cast<LONG>(static_cast<ULONG>(pptlSrc->y) + static_cast<ULONG>(h))};
    prclSrc = &rclSrc;
  }

  // A monochrome device gets "source through the pattern, OR the destination" as the
  // engine's own source-AND-pattern in a 24-bit bitmap, ORed onto the page.
  if (!JnlIsColorDevice(pdev) && (rop4 & 0xFFFF) == 0xEAEA && prclSrc) {
    JnlEngBitmap tmp;
    const LONG cx = psoSrc->sizlBitmap.cx, cy = psoSrc->sizlBitmap.cy;
    const unsigned long long row = KLDibRowBytes(static_cast<ULONG>(cx > 0 ? cx : 0), 24);
    if (tmp.Create(cx, cy, BMF_24BPP, row, psoSrc->fjBitmap & BMF_TOPDOWN)) {
      RECTL all = {0, 0, w, h};
      // The brush origin moves with the blit into the bitmap, so the pattern lines
      // up with the page where the bitmap is ORed onto it.
      POINTL org = {};
      if (pptlBrush)
        org = {static_cast<LONG>(static_cast<ULONG>(pptlBrush->x) - static_cast<ULONG>(prclTrg->left)),
               static_cast<LONG>(static_cast<ULONG>(pptlBrush->y) - static_cast<ULONG>(prclTrg->top))};
      if (EngBitBlt(tmp.so, psoSrc, nullptr, nullptr, pxlo, &all, pptlSrc, nullptr, pbo, pptlBrush ? &org : nullptr,
                    0xC0C0)) {
        RECTL src0 = {0, 0, w, h};
        return SendBitBlt(pdev, tmp.so, psoMask, nullptr, nullptr, &src0, pptlMask, nullptr, prclTrg, 0xEEEE);
      }
    }
  }
  return SendBitBlt(pdev, psoSrc, psoMask, pbo, pxlo, prclSrc, pptlMask, pptlBrush, prclTrg, rop4);
}

BOOL JnlCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest, POINTL* pptlSrc) {
  // The engine reading the page back gets white: nothing of the page is rendered.
  if (psoSrc && psoSrc->iType != STYPE_BITMAP) {
    if (!JnlSurfacePDEV(psoSrc)) return FALSE;
    if (!psoDest || !prclDest) {
      KL_FAIL(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    return EngEraseSurface(psoDest, prclDest, 0xFFFFFFFFu);
  }
  PDEV* pdev = JnlSurfacePDEV(psoDest);
  if (!pdev) return FALSE;
  if (!psoSrc || !prclDest) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  JnlPrivate* priv = JnlPriv(pdev);
  IsGlayImage(pdev, psoSrc, pxlo, nullptr);
  if ((priv->dwFlags & JNLF_CAPTURE) && priv->pboPending) {
    // The engine delivers the halftoned pattern of JnlRealizeBrush: that is the
    // brush's pattern, and nothing is drawn.
    if (BrushObj_CreateHatchOrPtn(pdev, 0, priv->pboPending, psoSrc, pxlo, priv->iHatchPending))
      priv->pboPending = nullptr;
    return TRUE;
  }
  if (!SendClip(pdev, pco)) return FALSE;
  const POINTL at = pptlSrc ? *pptlSrc : POINTL{0, 0};
  RECTL src = {at.x, at.y,
               static_cast<LONG>(static_cast<ULONG>(at.x) + static_cast<ULONG>(Extent(prclDest->left, prclDest->right))),
               static_cast<LONG>(static_cast<ULONG>(at.y) + static_cast<ULONG>(Extent(prclDest->top, prclDest->bottom)))};
  return SendBitBlt(pdev, psoSrc, nullptr, nullptr, pxlo, &src, nullptr, nullptr, prclDest, 0xCCCC);
}

BOOL JnlStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                   COLORADJUSTMENT*, POINTL*, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask, ULONG) {
  PDEV* pdev = JnlSurfacePDEV(psoDest);
  if (!pdev) return FALSE;
  if (!prclDest) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  IsGlayImage(pdev, psoSrc, pxlo, nullptr);
  if (!SendClip(pdev, pco)) return FALSE;
  const bool mirrorX = prclDest->right < prclDest->left, mirrorY = prclDest->bottom < prclDest->top;
  if (!mirrorX && !mirrorY)
    return SendBitBlt(pdev, psoSrc, psoMask, nullptr, pxlo, prclSrc, pptlMask, nullptr, prclDest, 0xCCCC);

  // A mirrored destination: the engine stretches the source, turned, into a top-down
  // bitmap of the source's format and the destination's size, which is sent upright.
  if (!psoSrc || !prclSrc) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const LONG w = AbsExtent(prclDest->left, prclDest->right), h = AbsExtent(prclDest->top, prclDest->bottom);
  if (w == 0 || h == 0) return TRUE;  // nothing to draw
  // The engine stretches only into uncompressed rows: a run-length source is refused.
  const ULONG bpp = KLFormatBits(psoSrc->iBitmapFormat);
  if (!bpp || KLIsRleFormat(psoSrc->iBitmapFormat)) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  JnlEngBitmap tmp;
  const unsigned long long row = KLDibRowBytes(static_cast<ULONG>(w), bpp);
  if (!tmp.Create(w, h, psoSrc->iBitmapFormat, row, BMF_TOPDOWN)) return FALSE;
  RECTL mirrored = {mirrorX ? w : 0, mirrorY ? h : 0, mirrorX ? 0 : w, mirrorY ? 0 : h};
  // No translation here: the bitmap keeps the source's colours, and the call's
  // translation goes with it into the record.
  if (!EngStretchBlt(tmp.so, psoSrc, nullptr, nullptr, nullptr, nullptr, nullptr, &mirrored, prclSrc, nullptr,
                     COLORONCOLOR))
    return FALSE;
  RECTL src0 = {0, 0, w, h};
  RECTL dest = *prclDest;
  if (mirrorX) std::swap(dest.left, dest.right);
  if (mirrorY) std::swap(dest.top, dest.bottom);
  return SendBitBlt(pdev, tmp.so, psoMask, nullptr, pxlo, &src0, pptlMask, nullptr, &dest, 0xCCCC);
}

// The raster plug-in's drawing slots: each marks the band drawn and lets the
// engine draw into the band bitmap (ImgTextOut, ImgBitBlt, ImgStretchBlt,
// ImgStrokePath, ImgFillPath, ImgStrokeAndFillPath, ImgCopyBits; ImgLineTo draws
// nothing), hatch brush origins carried across bands, and ImgRealizeBrush.
#include "imgprivate.h"
#include "kl/error.h"

namespace {

// The band bitmap, locked for one drawing call and unlocked after it.
class Band {
 public:
  explicit Band(PDEV* pdev) : so_(pdev ? ImgLockBand(pdev) : nullptr) {
    if (pdev) ImgPriv(pdev)->flags &= ~IMGF_BAND_EMPTY;
  }
  ~Band() {
    if (so_) EngUnlockSurface(so_);
  }
  Band(const Band&) = delete;
  Band& operator=(const Band&) = delete;
  SURFOBJ* so() const { return so_; }
  // The band bitmap for the device surface, other surfaces as they are.
  SURFOBJ* For(SURFOBJ* pso, const PDEV* pdev) const {
    return pso && pso->iType != STYPE_BITMAP && pso->dhpdev == reinterpret_cast<DHPDEV>(const_cast<PDEV*>(pdev)) ? so_
                                                                                                             : pso;
  }

 private:
  SURFOBJ* so_;
};

bool UsesPattern(ULONG rop3) { return ((rop3 >> 4) ^ rop3) & 0x0F; }

// A hatch brush's origin moved back by the pattern phase the band position gives, so
// that hatches run on seamlessly from band to band.
POINTL RecordBrush(PDEV* pdev, BRUSHOBJ* pbo, const POINTL* org, ROP4 rop4) {
  POINTL o = org ? *org : POINTL{0, 0};
  if (!pbo || pbo->iSolidColor != 0xFFFFFFFFu) return o;
  if (!UsesPattern(rop4 & 0xFF) && !UsesPattern(rop4 >> 8 & 0xFF)) return o;
  const auto* rb = static_cast<const ImgBrush*>(BRUSHOBJ_pvGetRbrush(pbo));
  if (!rb || rb->lHatch < 0 || rb->lHatch > 5 || rb->cx == 0 || rb->cy == 0) return o;
  const ImgPrivate* p = ImgPriv(pdev);
  const ULONG size = p->ulBandSize;
  const bool columns = ImgColour(pdev) && !ImgRowBands(pdev);
  if (columns) {
    const ULONG pos = static_cast<ULONG>(p->lBandX < 0 ? 0 : p->lBandX);
    o.x -= static_cast<LONG>((pos / size * (size % rb->cx)) % rb->cx);
  } else {
    const ULONG pos = static_cast<ULONG>(p->lBandY < 0 ? 0 : p->lBandY);
    o.y -= static_cast<LONG>((pos / size * (size % rb->cy)) % rb->cy);
  }
  return o;
}

// The ROP4 of a mix: each R2 code's truth table over pattern and destination.
ROP4 MixRop(MIX mix) {
  auto rop3 = [](ULONG r2) {
    const ULONG f = (r2 - 1) & 0x0F;
    ULONG r = 0;
    for (ULONG i = 0; i < 8; ++i) r |= (f >> (2 * (i >> 2) + (i & 1)) & 1) << i;
    return r;
  };
  return static_cast<ROP4>(rop3(mix & 0xFF) | rop3(mix >> 8 & 0xFF) << 8);
}

}  // namespace

BOOL ImgTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  PDEV* pdev = ImgSurfacePDEV(pso);
  if (!pdev) return FALSE;
  Band band(pdev);
  if (!band.so()) return FALSE;
  return EngTextOut(band.so(), pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
}

BOOL ImgBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
               POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
  PDEV* pdev = ImgSurfacePDEV(psoTrg);
  if (!pdev) return FALSE;
  Band band(pdev);
  if (!band.so()) return FALSE;
  POINTL org = RecordBrush(pdev, pbo, pptlBrush, rop4);
  return EngBitBlt(band.so(), band.For(psoSrc, pdev), psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, &org, rop4);
}

BOOL ImgStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                   COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                   ULONG) {
  PDEV* pdev = ImgSurfacePDEV(psoDest);
  if (!pdev) return FALSE;
  Band band(pdev);
  if (!band.so()) return FALSE;
  return EngStretchBlt(band.so(), band.For(psoSrc, pdev), psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc,
                       pptlMask, 3);
}

BOOL ImgStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                   LINEATTRS* plineattrs, MIX mix) {
  PDEV* pdev = ImgSurfacePDEV(pso);
  if (!pdev) return FALSE;
  Band band(pdev);
  if (!band.so()) return FALSE;
  POINTL org = RecordBrush(pdev, pbo, pptlBrushOrg, MixRop(mix));
  return EngStrokePath(band.so(), ppo, pco, pxo, pbo, &org, plineattrs, mix);
}

BOOL ImgFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                 FLONG flOptions) {
  PDEV* pdev = ImgSurfacePDEV(pso);
  if (!pdev) return FALSE;
  Band band(pdev);
  if (!band.so()) return FALSE;
  POINTL org = RecordBrush(pdev, pbo, pptlBrushOrg, MixRop(mix));
  return EngFillPath(band.so(), ppo, pco, pbo, &org, mix, flOptions);
}

BOOL ImgStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                          LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                          FLONG flOptions) {
  PDEV* pdev = ImgSurfacePDEV(pso);
  if (!pdev) return FALSE;
  Band band(pdev);
  if (!band.so()) return FALSE;
  POINTL org = RecordBrush(pdev, pboFill, pptlBrushOrg, MixRop(mixFill));
  return EngStrokeAndFillPath(band.so(), ppo, pco, pxo, pboStroke, plineattrs, pboFill, &org, mixFill, flOptions);
}

BOOL ImgLineTo(SURFOBJ*, CLIPOBJ*, BRUSHOBJ*, LONG, LONG, LONG, LONG, RECTL*, MIX) { return TRUE; }

BOOL ImgCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                 POINTL* pptlSrc) {
  // Out of the band when the source is the device surface, into it otherwise.
  PDEV* pdev = KLSurfacePDEV(psoSrc && psoSrc->iType != STYPE_BITMAP ? psoSrc : psoDest);
  if (!pdev) return KL_REFUSE(FALSE);
  Band band(pdev);
  if (!band.so()) return FALSE;
  return EngCopyBits(band.For(psoDest, pdev), band.For(psoSrc, pdev), pco, pxlo, prclDest, pptlSrc);
}

BOOL ImgRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ*, XLATEOBJ*, ULONG iHatch) {
  PDEV* pdev = ImgSurfacePDEV(psoTarget);
  if (!pdev || !pbo) return FALSE;
  const LONG hatch = static_cast<LONG>(iHatch);
  ImgBrush b{hatch, 0, 0};
  if (ImgColour(pdev) || hatch >= 0) {
    if (psoPattern) {
      b.cx = static_cast<ULONG>(psoPattern->sizlBitmap.cx);
      b.cy = static_cast<ULONG>(psoPattern->sizlBitmap.cy);
    }
  } else {
    // A dithered colour on the grey device: its grey level as the solid colour.
    pbo->iSolidColor = ImgGrey(iHatch & 0x00FFFFFFu);
  }
  auto* rb = static_cast<ImgBrush*>(BRUSHOBJ_pvAllocRbrush(pbo, sizeof(ImgBrush)));
  if (!rb) return FALSE;
  *rb = b;
  return TRUE;
}

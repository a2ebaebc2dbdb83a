// The engine's own drawing into bitmap surfaces (EngBitBlt, EngCopyBits, EngStretchBlt,
// EngTextOut, EngStrokePath, EngFillPath, EngStrokeAndFillPath, EngLineTo): not
// built yet; each fails with ERROR_CALL_NOT_IMPLEMENTED.
#include "internal.h"
#include "klwin/winddi.h"

KLAPI BOOL EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
                     POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
  return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (BOOL)0);
}
KLAPI BOOL EngCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                       POINTL* pptlSrc) {
  return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (BOOL)0);
}
KLAPI BOOL EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                         COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                         ULONG iMode) {
  return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (BOOL)0);
}
KLAPI BOOL EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                      BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (BOOL)0);
}
KLAPI BOOL EngStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                         LINEATTRS* plineattrs, MIX mix) {
  return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (BOOL)0);
}
KLAPI BOOL EngFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                       FLONG flOptions) {
  return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (BOOL)0);
}
KLAPI BOOL EngStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                                LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                                FLONG flOptions) {
  return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (BOOL)0);
}
KLAPI BOOL EngLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* prclBounds,
                     MIX mix) {
  return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (BOOL)0);
}

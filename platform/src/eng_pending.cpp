// Engine services not built yet: each fails with ERROR_CALL_NOT_IMPLEMENTED.
#include "internal.h"
#include "klwin/winddi.h"

KLAPI ULONG FONTOBJ_cGetGlyphs(FONTOBJ* pfo, ULONG iMode, ULONG cGlyph, HGLYPH* phg, PVOID* ppvGlyph) { return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (ULONG)0); }
KLAPI XFORMOBJ* FONTOBJ_pxoGetXform(FONTOBJ* pfo) { return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (XFORMOBJ*)0); }
KLAPI IFIMETRICS* FONTOBJ_pifi(FONTOBJ* pfo) { return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (IFIMETRICS*)0); }
KLAPI FD_GLYPHSET* FONTOBJ_pfdg(FONTOBJ* pfo) { return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (FD_GLYPHSET*)0); }
KLAPI VOID FONTOBJ_vGetInfo(FONTOBJ* pfo, ULONG cjSize, FONTINFO* pfi) { kl::SetErrorInternal(ERROR_CALL_NOT_IMPLEMENTED); }
KLAPI ULONG FONTOBJ_cGetAllGlyphHandles(FONTOBJ* pfo, HGLYPH* phg) { return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (ULONG)0); }
KLAPI PVOID FONTOBJ_pvTrueTypeFontFile(FONTOBJ* pfo, ULONG* pcjFile) { return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (PVOID)0); }
KLAPI VOID STROBJ_vEnumStart(STROBJ* pstro) { kl::SetErrorInternal(ERROR_CALL_NOT_IMPLEMENTED); }
KLAPI BOOL STROBJ_bEnum(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos) { return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (BOOL)0); }
KLAPI DWORD STROBJ_dwGetCodePage(STROBJ* pstro) { return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (DWORD)0); }
KLAPI BOOL EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) { return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (BOOL)0); }
KLAPI BOOL EngCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest, POINTL* pptlSrc) { return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (BOOL)0); }
KLAPI BOOL EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask, ULONG iMode) { return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (BOOL)0); }
KLAPI BOOL EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) { return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (BOOL)0); }
KLAPI BOOL EngStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) { return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (BOOL)0); }
KLAPI BOOL EngFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix, FLONG flOptions) { return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (BOOL)0); }
KLAPI BOOL EngStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke, LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill, FLONG flOptions) { return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (BOOL)0); }
KLAPI BOOL EngLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* prclBounds, MIX mix) { return kl::Fail(ERROR_CALL_NOT_IMPLEMENTED, (BOOL)0); }

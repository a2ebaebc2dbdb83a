// Where glyph-bitmap text meets the barcode recording: JnlBarcodeBatch offers a glyph
// batch to the barcode faces (KLBARCheck) and has the barcodes drawn (KLBARImageOut).
#include "barcode.h"

BOOL JnlBarcodeBatch(PDEV* pdev, ULONG cGlyphs, GLYPHPOS* pgp, FONTOBJ* pfo, BRUSHOBJ* pboFore, STROBJ* pstro,
                     XFORMOBJ* pxo, CLIPOBJ* pco, BOOL* pResult) {
  if (!pdev || !pboFore || !pResult) return FALSE;
  BarCodeCtrl* ctrl = JnlPriv(pdev)->pBarCode;
  if (!ctrl || !CreateWorkBuffer(ctrl, cGlyphs, pboFore->iSolidColor, 0xFFFFFFu)) return FALSE;
  BOOL taken = FALSE;
  ctrl->pcoApp = pco;
  if (KLBARCheck(pdev->resource.hModule, pdev->geo.ulResY, pgp, cGlyphs, pfo, pstro, pxo, ctrl)) {
    *pResult = KLBARImageOut(cGlyphs, pgp, pfo, pxo, ctrl);
    taken = TRUE;
  }
  ctrl->pcoApp = nullptr;
  DestroyWorkBuffer(ctrl);
  return taken;
}

// Where glyph-bitmap text meets the barcode recording: the document's barcode control
// (CreateBarCodeCtrl, InitBarCodeCtrl, DestroyBarCodeCtrl), the per-batch work buffer
// (CreateWorkBuffer, DestroyWorkBuffer), the hand-off of a glyph batch
// (JnlBarcodeBatch) and the barcode recogniser and drawer it calls (KLBARCheck,
// KLBARImageOut), which recognise no barcode font yet: every batch goes on as plain
// glyph bitmaps.
#include <cstddef>
#include <cstdint>

#include "jnltext.h"

// The work buffer of one batch.
struct BarCodeWork {
  ULONG cGlyphs;        // glyphs of the batch, one run length each
  ULONG aulRunLength[1];
};

// The barcode control of one document (zero-filled).
struct BarCodeCtrl {
  PDEV* pdev;
  ULONG ulTextColor;    // the foreground's solid colour of the current call
  ULONG ulBackColor;    // 0xFFFFFF
  BarCodeWork* pWork;
};

BarCodeCtrl* CreateBarCodeCtrl() {
  return static_cast<BarCodeCtrl*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(BarCodeCtrl), KLPDEV_POOL_TAG));
}

void InitBarCodeCtrl(PDEV* pdev, BarCodeCtrl* ctrl) {
  if (!ctrl) return;
  DestroyWorkBuffer(ctrl);
  *ctrl = BarCodeCtrl{};
  ctrl->pdev = pdev;
}

void DestroyBarCodeCtrl(BarCodeCtrl** pctrl) {
  if (!pctrl || !*pctrl) return;
  DestroyWorkBuffer(*pctrl);
  EngFreeMem(*pctrl);
  *pctrl = nullptr;
}

BOOL CreateWorkBuffer(BarCodeCtrl* ctrl, ULONG cGlyphs, ULONG ulTextColor, ULONG ulBackColor) {
  if (!ctrl) return FALSE;
  DestroyWorkBuffer(ctrl);
  const uint64_t cb = offsetof(BarCodeWork, aulRunLength) + 4ull * (cGlyphs ? cGlyphs : 1);
  if (cb > 0x7FFFFFFF) return FALSE;
  auto* work = static_cast<BarCodeWork*>(EngAllocMem(FL_ZERO_MEMORY, static_cast<ULONG>(cb), KLPDEV_POOL_TAG));
  if (!work) return FALSE;
  work->cGlyphs = cGlyphs;
  ctrl->pWork = work;
  ctrl->ulTextColor = ulTextColor;
  ctrl->ulBackColor = ulBackColor;
  return TRUE;
}

void DestroyWorkBuffer(BarCodeCtrl* ctrl) {
  if (!ctrl || !ctrl->pWork) return;
  EngFreeMem(ctrl->pWork);
  ctrl->pWork = nullptr;
}

BOOL KLBARCheck(HANDLE hResModule, ULONG ulResolution, GLYPHPOS* pgp, ULONG cGlyphs, FONTOBJ* pfo, STROBJ* pstro,
                XFORMOBJ* pxo, BarCodeCtrl* ctrl) {
  (void)hResModule, (void)ulResolution, (void)pgp, (void)cGlyphs, (void)pfo, (void)pstro, (void)pxo, (void)ctrl;
  return FALSE;
}

BOOL KLBARImageOut(ULONG cGlyphs, GLYPHPOS* pgp, FONTOBJ* pfo, XFORMOBJ* pxo, BarCodeCtrl* ctrl) {
  (void)cGlyphs, (void)pgp, (void)pfo, (void)pxo, (void)ctrl;
  return FALSE;
}

BOOL JnlBarcodeBatch(PDEV* pdev, ULONG cGlyphs, GLYPHPOS* pgp, FONTOBJ* pfo, BRUSHOBJ* pboFore, STROBJ* pstro,
                     XFORMOBJ* pxo, BOOL* pResult) {
  if (!pdev || !pboFore || !pResult) return FALSE;
  BarCodeCtrl* ctrl = JnlPriv(pdev)->pBarCode;
  if (!ctrl || !CreateWorkBuffer(ctrl, cGlyphs, pboFore->iSolidColor, 0xFFFFFFu)) return FALSE;
  BOOL taken = FALSE;
  if (KLBARCheck(pdev->resource.hModule, pdev->geo.ulResY, pgp, cGlyphs, pfo, pstro, pxo, ctrl)) {
    *pResult = KLBARImageOut(cGlyphs, pgp, pfo, pxo, ctrl);
    taken = TRUE;
  }
  DestroyWorkBuffer(ctrl);
  return taken;
}

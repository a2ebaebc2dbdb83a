// Weak placeholders of the device-font hooks (KLLoadIFIMetrics, DrvQueryFont,
// DrvQueryFontTree, DrvQueryFontData, DrvQueryAdvanceWidths) that keep the hook
// table whole until the device-font code defines them: they offer no fonts and fail
// every query with error 87. The real definitions override these.
#include "pdev.h"

#define KL_WEAK __attribute__((weak))

KL_WEAK ULONG KLLoadIFIMetrics(PDEV* pdev, const LogPrinter*, ULONG) {
  pdev->geo.ulDeviceFonts = 0;
  pdev->geo.ulDeviceFontsFromLists = 0;
  pdev->geo.ulDeviceFontsFromOptions = 0;
  return 0;
}
KL_WEAK PIFIMETRICS DrvQueryFont(DHPDEV, ULONG_PTR, ULONG, ULONG_PTR*) {
  EngSetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}
KL_WEAK PVOID DrvQueryFontTree(DHPDEV, ULONG_PTR, ULONG, ULONG, ULONG_PTR*) {
  EngSetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}
KL_WEAK LONG DrvQueryFontData(DHPDEV, FONTOBJ*, ULONG, HGLYPH, GLYPHDATA*, PVOID, ULONG) {
  EngSetLastError(ERROR_INVALID_PARAMETER);
  return -1;
}
KL_WEAK BOOL DrvQueryAdvanceWidths(DHPDEV, FONTOBJ*, ULONG, HGLYPH*, PVOID, ULONG) {
  EngSetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

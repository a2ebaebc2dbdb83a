// Temporary weak stand-ins for the device set-up and document hooks until their
// real implementations join the driver (each real definition overrides its stand-in;
// delete an entry when its real one lands, and this file with the last).
#include "klres.h"
#include "pdev.h"

#define KL_WEAK __attribute__((weak))

KL_WEAK ULONG SetDriverMode(WORD dmColor, WORD wPrintMode, WORD wWord352) {
  if (wPrintMode == 0) return KLDRVMODE_RASTER;
  if (wPrintMode == 3) return KLDRVMODE_JOURNAL | (dmColor == 2 ? KLDRVMODE_COLOR : 0);
  if (wPrintMode == 2 && dmColor == 2 && wWord352) return KLDRVMODE_JOURNAL | KLDRVMODE_COLOR;
  return KLDRVMODE_JOURNAL | KLDRVMODE_DEVICE_FONT | (dmColor == 2 ? KLDRVMODE_COLOR : 0);
}
KL_WEAK BOOL KLSetPDevice(HANDLE hPrinter, PDEV* pdev, const LogPrinter*, const KLDeviceProperty*,
                          const PrivateDevmode* pdm, const FormBase*, const PaperTable*) {
  pdev->dwMagic = KLPDEV_MAGIC;
  pdev->hPrinter = hPrinter;
  pdev->dwDriverMode = SetDriverMode(pdm->dm.dmColor, pdm->priv.wPrintMode, pdm->priv.Manual.wVariant);
  pdev->devmode = *pdm;
  return TRUE;
}
KL_WEAK void KLSetGDIINFO(PDEV*, const PrivateDevmode*, const FormBase*, ULONG, GDIINFO*) {}
KL_WEAK BOOL KLSetDevInfo(DEVINFO*, ULONG, PDEV*, const GDIINFO*) { return TRUE; }
KL_WEAK BOOL KLAdjustPDevice(HANDLE, PDEV*, const LogPrinter*, const KLDeviceProperty*, const PrivateDevmode*,
                             const FormBase*, const PaperTable*) {
  return TRUE;
}
KL_WEAK void KLValidateProperty(HANDLE, const LogPrinter*, KLDeviceProperty*, HANDLE, const FormBase*) {}
namespace kgdi {
KL_WEAK FormBase* KLGetFormBase(HANDLE hResModule, HANDLE hPrinter, const LogPrinter* pLogPrinter) {
  return ::KLGetFormBase(static_cast<HMODULE>(hResModule), hPrinter, pLogPrinter);
}
KL_WEAK void KLFreeFormBase(FormBase* pFormBase) { KLFreeResource(pFormBase); }
}  // namespace kgdi
KL_WEAK BOOL DrvStartDoc(SURFOBJ* pso, LPWSTR, DWORD) { return KLSurfacePDEV(pso) != nullptr; }
KL_WEAK BOOL DrvEndDoc(SURFOBJ* pso, FLONG) { return KLSurfacePDEV(pso) != nullptr; }
KL_WEAK BOOL DrvStartPage(SURFOBJ* pso) {
  PDEV* pdev = KLSurfacePDEV(pso);
  auto fn = pdev ? KLPluginSlot<PFN_DrvStartPage>(pdev, KLPS_START_PAGE) : nullptr;
  return fn ? fn(pso) : FALSE;
}
KL_WEAK BOOL DrvSendPage(SURFOBJ* pso) {
  PDEV* pdev = KLSurfacePDEV(pso);
  return pdev ? KLPdevFlush(pdev) : FALSE;
}
KL_WEAK BOOL DrvResetPDEV(DHPDEV, DHPDEV) { return TRUE; }
KL_WEAK ULONG DrvEscape(SURFOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID) { return 0; }

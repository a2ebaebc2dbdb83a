// The driver's entry and the life of a PDEV: DrvEnableDriver with the hook table
// gadrvfn, DrvEnablePDEV, DrvCompletePDEV, DrvDisablePDEV, DrvEnableSurface,
// DrvDisableSurface, and the driver's globals.
#include <cstring>

#include "kl/error.h"
#include "devconv.h"
#include "klres.h"
#include "driver.h"

HSEMAPHORE hGlyphSetSemaphore = nullptr;
FD_GLYPHSET* pSJGlyphSet = nullptr;
FD_GLYPHSET* pAnsiGlyphSet = nullptr;

namespace {

#define KL_HOOK(name) {INDEX_##name, reinterpret_cast<PFN>(reinterpret_cast<void*>(&name))}
const DRVFN gadrvfn[] = {
    KL_HOOK(DrvEnablePDEV),      KL_HOOK(DrvCompletePDEV),      KL_HOOK(DrvDisablePDEV),
    KL_HOOK(DrvEnableSurface),   KL_HOOK(DrvDisableSurface),    KL_HOOK(DrvResetPDEV),
    KL_HOOK(DrvRealizeBrush),    KL_HOOK(DrvDitherColor),       KL_HOOK(DrvLineTo),
    KL_HOOK(DrvStrokePath),      KL_HOOK(DrvFillPath),          KL_HOOK(DrvStrokeAndFillPath),
    KL_HOOK(DrvBitBlt),          KL_HOOK(DrvCopyBits),          KL_HOOK(DrvStretchBlt),
    KL_HOOK(DrvTextOut),         KL_HOOK(DrvEscape),            KL_HOOK(DrvQueryFont),
    KL_HOOK(DrvQueryFontTree),   KL_HOOK(DrvQueryFontData),     KL_HOOK(DrvSendPage),
    KL_HOOK(DrvStartPage),       KL_HOOK(DrvEndDoc),            KL_HOOK(DrvStartDoc),
    KL_HOOK(DrvGetGlyphMode),    KL_HOOK(DrvStartBanding),      KL_HOOK(DrvNextBand),
    KL_HOOK(DrvQueryAdvanceWidths),
};
#undef KL_HOOK
static_assert(sizeof(gadrvfn) / sizeof(gadrvfn[0]) == 28);

const ULONG kDriverVersion = DDI_DRIVER_VERSION_NT4;
const WCHAR kDevicePropertyValue[] = u"KLDeviceProperty";

// Model records held while a PDEV is built; freed whatever happens.
struct SetupRecords {
  LogPrinter* pLogPrinter = nullptr;
  PaperTable* pPaperTable = nullptr;
  FormBase* pFormBase = nullptr;
  ~SetupRecords() {
    KLFreeResource(pLogPrinter);
    KLFreeResource(pPaperTable);
    KLFreeResource(pFormBase);
  }
};

// Tears down a PDEV under construction or in use: every module, the driver file,
// the palette, the block itself. The magic is cleared first, so a stale handle to it
// fails every hook.
void DestroyPDEV(PDEV* pdev) {
  if (!pdev) return;
  pdev->dwMagic = 0;
  if (pdev->hPalette) EngDeletePalette(pdev->hPalette);
  if (pdev->geo.pTTSubstTable) EngFreeMem(pdev->geo.pTTSubstTable);
  KLUnloadKernelModules(pdev);
  if (pdev->hDriverFile) EngFreeModule(pdev->hDriverFile);
  EngFreeMem(pdev);
}

// ANSI copy of a wide string into out (cch bytes): false when it is missing, empty or
// does not fit with its terminator.
bool ToAnsi(LPCWSTR s, LPSTR out, ULONG cch) {
  if (!s || !s[0]) return false;
  ULONG n = 0;
  while (s[n]) ++n;
  ULONG written = 0;
  EngUnicodeToMultiByteN(out, cch, &written, const_cast<PWSTR>(s), n * sizeof(WCHAR));
  if (written == 0 || written >= cch) return false;
  out[written] = 0;
  return true;
}

// The printer's stored devmode (PRINTER_INFO_2), when it is a whole PrivateDevmode.
bool StoredDevmode(HANDLE hPrinter, PrivateDevmode* out) {
  DWORD needed = 0;
  if (EngGetPrinter(hPrinter, 2, nullptr, 0, &needed) || needed < sizeof(PRINTER_INFO_2W)) return false;
  auto* info = static_cast<PRINTER_INFO_2W*>(EngAllocMem(FL_ZERO_MEMORY, needed, KLPDEV_POOL_TAG));
  if (!info) return false;
  bool ok = false;
  if (EngGetPrinter(hPrinter, 2, reinterpret_cast<LPBYTE>(info), needed, &needed) && info->pDevMode) {
    const DEVMODEW* dm = info->pDevMode;
    if (static_cast<ULONG>(dm->dmSize) + dm->dmDriverExtra == KLDM_TOTAL_SIZE) {
      std::memcpy(out, dm, KLDM_TOTAL_SIZE);
      ok = true;
    }
  }
  EngFreeMem(info);
  return ok;
}

// The devmode in force: the caller's when it is a current PrivateDevmode, else the
// stored or the model's default with the caller's merged in.
bool BuildDevmode(HANDLE hPrinter, HMODULE hRes, WORD modelId, const DEVMODEW* pdm, PrivateDevmode* out) {
  if (pdm && pdm->dmSpecVersion == KLDM_SPEC_VERSION && pdm->dmDriverVersion == KLDM_DRIVER_VERSION &&
      pdm->dmSize == KLDM_PUBLIC_SIZE && pdm->dmDriverExtra == KLDM_PRIVATE_SIZE) {
    std::memcpy(out, pdm, KLDM_TOTAL_SIZE);
    return true;
  }
  if (!StoredDevmode(hPrinter, out) && !KLGetDefDevmode(hRes, modelId, out)) return false;
  if (pdm && !KLMergeDevmode(out, pdm, FALSE)) return false;
  return true;
}

// The printer's device properties, validated against the model, or the model's default.
bool BuildProperty(PDEV* pdev, HANDLE hPrinter, const SetupRecords& rec, WORD modelId, KLDeviceProperty* out) {
  DWORD type = 0, needed = 0;
  DWORD err = EngGetPrinterData(hPrinter, const_cast<LPWSTR>(kDevicePropertyValue), &type,
                                reinterpret_cast<LPBYTE>(out), sizeof(*out), &needed);
  // Only a whole block is taken: a shorter value would leave fields of nobody's choosing.
  if (err == ERROR_SUCCESS && needed == sizeof(*out)) {
    KLValidateProperty(pdev->resource.hModule, rec.pLogPrinter, out, hPrinter, rec.pFormBase);
    return true;
  }
  return KLGetDefProperty(static_cast<HMODULE>(pdev->resource.hModule), out, modelId) != 0;
}

// Steps 1-6 of building a PDEV: the fixed part with its resource and output modules
// and the device set-up, into the engine's blocks gdi and devinfo (full size).
PDEV* BuildFixedPDEV(DEVMODEW* pdm, HDEV hdev, LPWSTR pwszDeviceName, HANDLE hPrinter, GDIINFO* gdi,
                     DEVINFO* devinfo) {
  LPWSTR driverName = EngGetDriverName(hdev);
  LPWSTR dataFile = EngGetPrinterDataFileName(hdev);
  if (!driverName || !dataFile) return nullptr;
  HANDLE driverFile = EngLoadModule(driverName);
  if (!driverFile) return nullptr;
  auto* pdev = static_cast<PDEV*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(PDEV), KLPDEV_POOL_TAG));
  if (!pdev) {
    EngFreeModule(driverFile);
    return nullptr;
  }
  pdev->hDriverFile = driverFile;
  pdev->hdev = hdev;
  pdev->hPrinter = hPrinter;
  CHAR deviceName[MAX_PATH];
  if (!ToAnsi(dataFile, pdev->szDataFile, MAX_PATH) || !ToAnsi(pwszDeviceName, deviceName, MAX_PATH) ||
      !InitKernelModule(pdev, KLKM_RESOURCE, nullptr) || !InitKernelModule(pdev, KLKM_OUTPUT, nullptr)) {
    DestroyPDEV(pdev);
    return nullptr;
  }
  HMODULE hRes = static_cast<HMODULE>(pdev->resource.hModule);
  SetupRecords rec;
  INT modelId = KLGetPrinterID(hRes, deviceName);
  if (modelId <= 0 || modelId > 0xFFFF) {
    DestroyPDEV(pdev);
    return nullptr;
  }
  const WORD model = static_cast<WORD>(modelId);
  rec.pLogPrinter = static_cast<LogPrinter*>(KLGetResource(hRes, model, KLRT_LOGPRINTER));
  if (rec.pLogPrinter) rec.pFormBase = KLGetFormBase(hRes, hPrinter, rec.pLogPrinter);
  KLDeviceProperty property;
  PrivateDevmode devmode;
  bool ok = rec.pLogPrinter && rec.pFormBase && BuildProperty(pdev, hPrinter, rec, model, &property) &&
            BuildDevmode(hPrinter, hRes, model, pdm, &devmode);
  if (ok) rec.pPaperTable = static_cast<PaperTable*>(KLGetResource(hRes, KLRID_PAPERTABLE, KLRT_PAPERTABLE));
  ok = ok && rec.pPaperTable;
  if (ok) {
    KLValidateDevMode(hRes, rec.pLogPrinter, &devmode, &property, hPrinter, rec.pFormBase, rec.pPaperTable);
    ok = KLSetPDevice(hPrinter, pdev, rec.pLogPrinter, &property, &devmode, rec.pFormBase, rec.pPaperTable);
  }
  if (ok) {
    // The device-font table may stay short: the font hooks only offer the fonts made.
    if (pdev->dwDriverMode & KLDRVMODE_DEVICE_FONT) KLLoadIFIMetrics(pdev, rec.pLogPrinter, 1);
    KLSetGDIINFO(pdev, &pdev->devmode, rec.pFormBase, sizeof(*gdi), gdi);
    KLSetDevInfo(devinfo, sizeof(*devinfo), pdev, gdi);
    KLAdjustPDevice(hPrinter, pdev, rec.pLogPrinter, &property, &devmode, rec.pFormBase, rec.pPaperTable);
  }
  if (!ok) {
    DestroyPDEV(pdev);
    return nullptr;
  }
  return pdev;
}

}  // namespace

// Fills the engine's block with the driver version and the hook table; creates the
// glyph-set semaphore. FALSE with error 87 for an engine older than NT 4, a block
// under 12 bytes or none; FALSE when the semaphore cannot be made.
BOOL DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded) {
  if (iEngineVersion < DDI_DRIVER_VERSION_NT4 || cj < sizeof(DRVENABLEDATA) || !pded) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A driver enabled again keeps its semaphore and the glyph sets made under it.
  if (!hGlyphSetSemaphore) {
    pSJGlyphSet = nullptr;
    pAnsiGlyphSet = nullptr;
    hGlyphSetSemaphore = EngCreateSemaphore();
    if (!hGlyphSetSemaphore) return FALSE;
  }
  pded->iDriverVersion = kDriverVersion;
  pded->c = sizeof(gadrvfn) / sizeof(gadrvfn[0]);
  pded->pdrvfn = const_cast<DRVFN*>(gadrvfn);
  return TRUE;
}

DHPDEV DrvEnablePDEV(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns, ULONG cjCaps,
                     ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev, LPWSTR pwszDeviceName,
                     HANDLE hDriver) {
  // The set-up and the plug-in fill whole blocks of their own; the engine gets as
  // much of them as its blocks hold.
  GDIINFO gdi;
  DEVINFO devinfo;
  std::memset(&gdi, 0, sizeof(gdi));
  std::memset(&devinfo, 0, sizeof(devinfo));
  PDEV* fixed = BuildFixedPDEV(pdm, hdev, pwszDeviceName, hDriver, &gdi, &devinfo);
  if (!fixed) return nullptr;
  if (phsurfPatterns)
    for (ULONG i = 0; i < cPat; ++i) phsurfPatterns[i] = nullptr;

  ULONG cbPrivate = 0;
  bool ok = false;
  switch (fixed->dwDriverMode & KLDRVMODE_MODE_MASK) {
    case KLDRVMODE_RASTER:
      ok = InitKernelModule(fixed, KLKM_IMAGE_PAGE, &cbPrivate) && InitKernelModule(fixed, KLKM_COMPRESS, nullptr);
      break;
    case KLDRVMODE_JOURNAL:
      ok = InitKernelModule(fixed, KLKM_JOURNAL, &cbPrivate);
      break;
  }
  PDEV* pdev = nullptr;
  if (ok && cbPrivate <= 0xFFFFFFFFu - sizeof(PDEV))
    pdev = static_cast<PDEV*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(PDEV) + cbPrivate, KLPDEV_POOL_TAG));
  if (!pdev) {
    DestroyPDEV(fixed);
    return nullptr;
  }
  std::memcpy(pdev, fixed, sizeof(PDEV));
  EngFreeMem(fixed);

  auto enable = KLPluginSlot<BOOL (*)(PDEV*, PrivateDevmode*, GDIINFO*, DEVINFO*)>(pdev, KLPS_ENABLE_PDEV);
  if (!enable || !enable(pdev, &pdev->devmode, &gdi, &devinfo)) {
    DestroyPDEV(pdev);
    return nullptr;
  }
  if (pdevcaps) std::memcpy(pdevcaps, &gdi, cjCaps < sizeof(gdi) ? cjCaps : sizeof(gdi));
  if (pdi) std::memcpy(pdi, &devinfo, cjDevInfo < sizeof(devinfo) ? cjDevInfo : sizeof(devinfo));
  return reinterpret_cast<DHPDEV>(pdev);
}

VOID DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  PDEV* pdev = KLValidPDEV(dhpdev);
  if (!pdev) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return;
  }
  pdev->hdev = hdev;
}

VOID DrvDisablePDEV(DHPDEV dhpdev) {
  PDEV* pdev = KLValidPDEV(dhpdev);
  if (!pdev) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return;
  }
  if (pdev->hPalette) {
    EngDeletePalette(pdev->hPalette);
    pdev->hPalette = nullptr;
  }
  if (pdev->geo.pTTSubstTable) {
    EngFreeMem(pdev->geo.pTTSubstTable);
    pdev->geo.pTTSubstTable = nullptr;
  }
  if (auto disable = KLPluginSlot<VOID (*)(PDEV*)>(pdev, KLPS_DISABLE_PDEV)) disable(pdev);
  DestroyPDEV(pdev);
}

HSURF DrvEnableSurface(DHPDEV dhpdev) {
  PDEV* pdev = KLValidPDEV(dhpdev);
  if (!pdev) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto start = KLRecordSlot<KLOUTStartPrinterProc>(&pdev->output, KLOUT_SLOT_START_PRINTER);
  auto enable = KLPluginSlot<HSURF (*)(PDEV*)>(pdev, KLPS_ENABLE_SURFACE);
  if (!start || !enable) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  OutputTarget target = {0, 0, 0, pdev->hPrinter};
  if (static_cast<SHORT>(start(&target, &pdev->pChannel)) != KLOUT_OK) {
    pdev->pChannel = nullptr;
    return nullptr;
  }
  HSURF hsurf = enable(pdev);
  if (!hsurf) {
    // Nothing was drawn: the channel goes without a surface to write for.
    if (auto abort = KLRecordSlot<KLOUTEndPrinterProc>(&pdev->output, KLOUT_SLOT_ABORT_PRINTER))
      abort(pdev->pChannel);
    pdev->pChannel = nullptr;
    return nullptr;
  }
  pdev->hSurface = hsurf;
  return hsurf;
}

VOID DrvDisableSurface(DHPDEV dhpdev) {
  PDEV* pdev = KLValidPDEV(dhpdev);
  if (!pdev) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return;
  }
  if (auto disable = KLPluginSlot<VOID (*)(PDEV*)>(pdev, KLPS_DISABLE_SURFACE)) disable(pdev);
  pdev->hSurface = nullptr;
  if (pdev->pChannel) {
    if (auto end = KLRecordSlot<KLOUTEndPrinterProc>(&pdev->output, KLOUT_SLOT_END_PRINTER)) end(pdev->pChannel);
    pdev->pChannel = nullptr;
  }
}

// The driver's state shared by its PDEVs lives as long as the module: it goes when
// the engine unloads the driver.
static BOOL DllEntryPoint(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    if (pSJGlyphSet) EngFreeMem(pSJGlyphSet);
    if (pAnsiGlyphSet) EngFreeMem(pAnsiGlyphSet);
    pSJGlyphSet = pAnsiGlyphSet = nullptr;
    if (hGlyphSetSemaphore) EngDeleteSemaphore(hGlyphSetSemaphore);
    hGlyphSetSemaphore = nullptr;
  }
  return TRUE;
}

KL_EXPORT_TABLE_BEGIN
KL_EXPORT(1, DrvEnableDriver)
KL_EXPORT_TABLE_END
KL_DLL_ENTRY(DllEntryPoint)

// The driver's devmode without the property sheets: the older document-properties
// entries (DrvDocumentProperties, DrvAdvancedDocumentProperties,
// KLDocumentProperties), the no-UI request (SimpleDocumentProperties), the write-out
// in the caller's sizes (ConvertDevmodeOut) and the spooler's conversion
// (DrvConvertDevMode, KLMergeOldDevmode); and the call into the common property-sheet
// UI library (CallComPstUI), which shows the sheets of sheets.cpp; without that
// library a request to show them fails (-1 or FALSE, ERROR_NOT_SUPPORTED).
#include "devconv.h"
#include "klstr.h"
#include "propexports.h"
#include "props.h"

namespace {

// DrvAdvancedDocumentProperties' mode: DM_ADVANCED, DM_PROMPT, DM_COPY.
constexpr DWORD kAdvancedMode = DM_ADVANCED | DM_PROMPT | DM_COPY;

typedef LONG (*PFN_CommonPropertySheetUIW)(HWND hWndOwner, FARPROC pfnPropSheetUI, LPARAM lParam, LPDWORD pResult);

// Stamps the current sizes and versions on a devmode.
void Stamp(DEVMODEW* dm) {
  auto* d = reinterpret_cast<KLDEVMODEW2*>(dm);
  d->dmSize = KLDM_PUBLIC_SIZE;
  d->dmDriverExtra = KLDM_PRIVATE_SIZE;
  d->dmSpecVersion = KLDM_SPEC_VERSION;
  d->dmDriverVersion = KLDM_DRIVER_VERSION;
}

// The printer's default devmode for a conversion: the spooler's, else the model's.
BOOL PrinterDefault(LPWSTR pPrinterName, PrivateDevmode* out, bool modelOnly) {
  HANDLE h = nullptr;
  if (!pPrinterName || !OpenPrinterW(pPrinterName, &h, nullptr)) return FALSE;
  BOOL ok = !modelOnly && KLGetSplData(h, out, KLSPL_DEVMODE);
  if (!ok) {
    HMODULE res = GetResModule(h);
    LogPrinter* lp = GetLogPrinter(h, res, nullptr);
    ok = lp && KLGetDefDevmode(res, lp->modelId, out);
    KLFreeResource(lp);
    KLFreeResDLL(res);
  }
  ClosePrinter(h);
  return ok;
}

}  // namespace

INT CallComPstUI(HWND hWnd, FARPROC pfnSheet, LPARAM lParam, DWORD* pResult) {
  // The service of the system folder, by its full path: a module of that name in
  // the current folder or beside the program is not it.
  CHAR path[MAX_PATH];
  const UINT n = GetSystemDirectoryA(path, MAX_PATH);
  HMODULE ui = nullptr;
  if (n > 0 && n + sizeof "\\compstui.dll" <= MAX_PATH) {
    KLStrcpy(path + n, "\\compstui.dll");
    ui = LoadLibraryA(path);
  }
  auto show = ui ? reinterpret_cast<PFN_CommonPropertySheetUIW>(GetProcAddress(ui, "CommonPropertySheetUIW"))
                 : nullptr;
  if (!show) {
    if (ui) FreeLibrary(ui);
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
  }
  LONG r = show(hWnd, pfnSheet, lParam, pResult);
  FreeLibrary(ui);
  return r;
}

extern "C" {

// The older entry of the device sheets: FALSE when they could not be shown, rather
// than the success a result variable set in advance would report.
BOOL PrinterProperties(HWND hWnd, HANDLE hPrinter) {
  struct {
    WORD cbSize;
    WORD Flags;
    HANDLE hPrinter;
    LPWSTR pszPrinterName;
  } header = {12, 0, hPrinter, nullptr};
  DWORD result = 1;
  if (CallComPstUI(hWnd, reinterpret_cast<FARPROC>(&DrvDevicePropertySheets), reinterpret_cast<LPARAM>(&header),
                   &result) < 0)
    return FALSE;
  return result != 0;
}

}  // extern "C"

BOOL ConvertDevmodeOut(const PrivateDevmode* pWork, const DEVMODEW* pIn, DEVMODEW* pOut) {
  if (!pIn) {
    KLMemcpy(pOut, pWork, sizeof *pWork);
    return TRUE;
  }
  const auto* in = reinterpret_cast<const KLDEVMODEW2*>(pIn);
  auto* out = reinterpret_cast<KLDEVMODEW2*>(pOut);
  const auto& work = pWork->dm;
  const bool smallerPublic = in->dmSize < work.dmSize;
  const bool smallerPrivate = in->dmDriverExtra < work.dmDriverExtra;
  out->dmSpecVersion = smallerPublic ? in->dmSpecVersion : work.dmSpecVersion;
  out->dmSize = smallerPublic ? in->dmSize : work.dmSize;
  out->dmDriverVersion = smallerPrivate ? in->dmDriverVersion : work.dmDriverVersion;
  out->dmDriverExtra = smallerPrivate ? in->dmDriverExtra : work.dmDriverExtra;
  return ConvertDevmode(KLPublicPart(pWork), pOut) > 0;
}

LONG SimpleDocumentProperties(DOCUMENTPROPERTYHEADER* pHeader) {
  if (!pHeader) return -1;
  pHeader->cbOut = KL_PRIVATEDEVMODE_SIZE;
  if (pHeader->fMode == 0 || !pHeader->pdmOut) return KL_PRIVATEDEVMODE_SIZE;
  UiData* ui = FillUiData(pHeader->hPrinter, pHeader->pdmIn, KLUI_NOUI);
  if (!ui) {
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_INVALID_DATA);
    return -1;
  }
  BOOL ok = TRUE;
  if (pHeader->fMode & (DM_UPDATE | DM_COPY)) ok = ConvertDevmodeOut(ui->devmode, pHeader->pdmIn, pHeader->pdmOut);
  FreeUiData(ui);
  if (!ok) {
    SetLastError(ERROR_INVALID_DATA);
    return -1;
  }
  return 1;
}

// The document properties of the older entries: without DM_PROMPT the no-UI
// request; with it the document sheets, whose failure to show (no common
// property-sheet UI) is a failure, not a success with nothing written.
LONG KLDocumentProperties(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pdmOut, PDEVMODEW pdmIn,
                          DWORD fMode) {
  DOCUMENTPROPERTYHEADER hdr = {};
  hdr.cbSize = sizeof hdr;
  hdr.hPrinter = hPrinter;
  hdr.pszPrinterName = pDeviceName;
  hdr.pdmIn = pdmIn;
  hdr.pdmOut = pdmOut;
  hdr.fMode = fMode;
  if (!(fMode & DM_PROMPT)) return SimpleDocumentProperties(&hdr);
  DWORD result = 1;
  if (CallComPstUI(hWnd, reinterpret_cast<FARPROC>(&DrvDocumentPropertySheets), reinterpret_cast<LPARAM>(&hdr),
                   &result) < 0)
    return -1;
  return static_cast<LONG>(result);
}

extern "C" LONG DrvDocumentProperties(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pdmOut,
                                      PDEVMODEW pdmIn, DWORD fMode) {
  if (fMode == 0 || !pdmOut) return KL_PRIVATEDEVMODE_SIZE;
  LONG r = KLDocumentProperties(hWnd, hPrinter, pDeviceName, pdmOut, pdmIn, fMode);
  return r > 0 ? IDOK : r == 0 ? IDCANCEL : r;
}

extern "C" LONG DrvAdvancedDocumentProperties(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pdmOut,
                                              PDEVMODEW pdmIn) {
  if (!pdmOut) return KL_PRIVATEDEVMODE_SIZE;
  return KLDocumentProperties(hWnd, hPrinter, pDeviceName, pdmOut, pdmIn, kAdvancedMode) > 0 ? 1 : 0;
}

// A devmode of this driver from the caller's: one that holds a whole current
// devmode (686 bytes or more) is copied as it stands; an older or smaller one is
// merged into the printer's default (its public fields by their dmFields bits, its
// private part when it is of a version the driver knows, as far as it goes), so
// that no byte beyond what it holds is read. Then the current sizes and versions are stamped on.
BOOL KLMergeOldDevmode(LPWSTR pPrinterName, DEVMODEW* pOut, const DEVMODEW* pIn) {
  const auto* in = reinterpret_cast<const KLDEVMODEW2*>(pIn);
  const DWORD held = static_cast<DWORD>(in->dmSize) + in->dmDriverExtra;
  if (held >= KL_PRIVATEDEVMODE_SIZE && in->dmSize >= KLDM_PUBLIC_SIZE) {
    KLMemcpy(pOut, pIn, KL_PRIVATEDEVMODE_SIZE);
  } else {
    PrivateDevmode base;
    KLMemset(&base, 0, sizeof base);
    // A private part of a version the driver does not know contributes nothing.
    const BOOL publicOnly = in->dmDriverVersion < KLDM_DRIVER_VERSION && in->dmDriverVersion != KLDM_DRIVER_VERSION_100;
    if (!PrinterDefault(pPrinterName, &base, false) || !KLMergeDevmode(&base, pIn, publicOnly)) return FALSE;
    KLMemcpy(pOut, &base, sizeof base);
  }
  Stamp(pOut);
  return TRUE;
}

extern "C" BOOL DrvConvertDevMode(LPWSTR pPrinterName, PDEVMODEW pdmIn, PDEVMODEW pdmOut, PLONG pcbNeeded,
                                  DWORD fMode) {
  switch (fMode) {
    case CDM_CONVERT: {
      if (!pdmIn || !pdmOut || !pcbNeeded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      if (*pcbNeeded < KL_PRIVATEDEVMODE_SIZE) {
        *pcbNeeded = KL_PRIVATEDEVMODE_SIZE;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      // The header up to dmDriverExtra is the least a devmode holds.
      if (reinterpret_cast<const KLDEVMODEW2*>(pdmIn)->dmSize < offsetof(DEVMODEW, dmFields) ||
          !KLMergeOldDevmode(pPrinterName, pdmOut, pdmIn)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      return TRUE;
    }
    case CDM_CONVERT351:
    case CDM_DRIVER_DEFAULT: {
      if (!pcbNeeded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      if (*pcbNeeded < KL_PRIVATEDEVMODE_SIZE || !pdmOut) {
        *pcbNeeded = KL_PRIVATEDEVMODE_SIZE;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      PrivateDevmode def;
      if (!PrinterDefault(pPrinterName, &def, true)) return FALSE;
      KLMemcpy(pdmOut, &def, sizeof def);
      return TRUE;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

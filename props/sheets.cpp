// The property sheets through the common property-sheet service: the page records,
// the document sheets (the working devmode) and the device sheets (the device
// property block), and the write-back when every page that was opened applied.
#include <cstring>

#include "klstr.h"
#include "pages.h"
#include "propexports.h"

namespace {

// The device sheets' request (DEVICEPROPERTYHEADER).
struct DeviceHeader {
  WORD cbSize;
  WORD Flags;
  HANDLE hPrinter;
  LPWSTR pszPrinterName;
};
// The service's caller fills this record, so its layout must match byte for byte: 2 + 2 + 4 + 4 =
// 12 with 4-byte pointers. A build with 8-byte pointers stops here instead of reading the fields
// at wrong offsets.
static_assert(sizeof(DeviceHeader) == 12);

enum : WORD {
  kInit = PROPSHEETUI_REASON_INIT,
  kGetInfoHeader = PROPSHEETUI_REASON_GET_INFO_HEADER,
  kDestroy = PROPSHEETUI_REASON_DESTROY,
  kSetResult = PROPSHEETUI_REASON_SET_RESULT,
};
constexpr WORD kNoPermission = 0x0001;  // DPS_NOPERMISSION
constexpr DWORD kPageFlags = PSP_USEICONID | PSP_HASHELP;
// Bits 0 to 2 and bits 0 to 4. Init stores the full mask in the UiData, and the set-result step
// writes back only if the mask then equals it.
constexpr DWORD kDeviceMask = 7, kDocumentMask = 31;

// A page's dialog procedure and its two templates; a nonzero motherLang in the UiData selects own,
// otherwise base is used.
struct Kind {
  DLGPROC proc;
  WORD base, own;
};
// Page kinds 1..9.
const Kind kKinds[10] = {
    {nullptr, 0, 0},
    {fnBasePage, KLDLG_BASE, KLDLG_BASE_OWN},
    {fnLayoutPage, KLDLG_LAYOUT, KLDLG_LAYOUT_OWN},
    {fnOptionPage, KLDLG_OPTION, KLDLG_OPTION_OWN},
    {fnOverlayPage, KLDLG_OVERLAY, KLDLG_OVERLAY_OWN},
    {fnUtilityDocPage, KLDLG_UTILITY_DOC, KLDLG_UTILITY_DOC_OWN},
    {fnEquipPage, KLDLG_EQUIPMENT, KLDLG_EQUIPMENT_OWN},
    {fnSubstitutePage, KLDLG_SUBST, KLDLG_SUBST_OWN},
    {fnPrinterPage, KLDLG_PRINTER, KLDLG_PRINTER_OWN},
    {fnUtilityPrnPage, KLDLG_UTILITY_PRN, KLDLG_UTILITY_PRN_OWN},
};

// Returns the service's page handle, or 0 on failure. made turns true once the record exists, so
// true with a 0 result means the service refused the page. It is not cleared here; a caller that
// tests pages one by one must reset it.
DWORD AddPage(UiData* ui, PROPSHEETUI_INFO* info, int kind, bool* made) {
  PROPSHEETPAGEW* r = PrepareDataForCommonUi(ui, kind);
  if (!r) return 0;
  *made = true;
  return static_cast<DWORD>(info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW,
                                                      reinterpret_cast<LPARAM>(r), 0));
}

// Runs before pages are added, because a page receives just the UiData and can reach the service
// only through it.
void KeepService(UiData* ui, PROPSHEETUI_INFO* info) {
  ui->sheetHandle = info->hComPropSheet;
  ui->sheetCallback = reinterpret_cast<FARPROC>(info->pfnComPropSheet);
}

// The reasons both sheets answer alike: the header (no Apply button, the printer's
// name as the title) and the end of the sheet.
LONG Common(PROPSHEETUI_INFO* info, LPARAM lParam, LPWSTR title, UiData* ui) {
  if (info->Reason == kDestroy) {
    FreeUiData(ui);
    // Clears the freed pointer so that a later call cannot pick it up from UserData.
    info->UserData = 0;
    return 1;
  }
  auto* h = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam);
  if (!h) return -1;
  h->Flags = PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE;
  // The header borrows the caller's string, which must outlive this call.
  h->pTitle = title;
  h->hInst = g_hPropsInstance;
  h->IconID = 0;
  return 1;
}

}  // namespace

PROPSHEETPAGEW* PrepareDataForCommonUi(UiData* ui, int kind) {
  // Entry 0 of the table is a placeholder, so a kind is its own index and 0 is refused.
  if (!ui || kind < 1 || kind > 9 || !kKinds[kind].proc) return nullptr;
  auto* r = static_cast<PROPSHEETPAGEW*>(HeapAlloc(ui->heap, HEAP_ZERO_MEMORY, sizeof(PROPSHEETPAGEW)));
  if (!r) return nullptr;
  r->dwSize = sizeof *r;
  r->dwFlags = kPageFlags;
  r->hInstance = ui->uiResModule;
  r->pszTemplate = MAKEINTRESOURCEW(ui->motherLang ? kKinds[kind].own : kKinds[kind].base);
  r->pfnDlgProc = kKinds[kind].proc;
  // All pages of a sheet share this one UiData, so a change made on one page is seen by the
  // others.
  r->lParam = reinterpret_cast<LPARAM>(ui);
  return r;
}

extern "C" {

// Without a service record, lParam is itself the document header and no sheet is built. Otherwise
// the header comes from lParamInit, and lParam changes its meaning with the reason.
LONG DrvDocumentPropertySheets(void* pPSUIInfo, LPARAM lParam) {
  auto* info = static_cast<PROPSHEETUI_INFO*>(pPSUIInfo);
  if (!info) return SimpleDocumentProperties(reinterpret_cast<DOCUMENTPROPERTYHEADER*>(lParam));
  auto* hdr = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(info->lParamInit);
  if (!hdr) return -1;
  UiData* ui = reinterpret_cast<UiData*>(info->UserData);
  switch (info->Reason) {
    case kInit: {
      ui = FillUiData(hdr->hPrinter, hdr->pdmIn, (hdr->fMode & DM_ADVANCED) ? KLUI_ADVANCED : KLUI_DOCUMENT);
      if (!ui) {
        SetLastError(ERROR_INVALID_DATA);
        return -1;
      }
      ui->mayChange = !(hdr->fMode & DM_NOPERMISSION);
      KeepService(ui, info);
      ui->documentApplyMask = kDocumentMask;
      bool made = false;
      // Tabs follow the order of these calls, so overlay (kind 4) comes before option (kind 3). A
      // page that fails leaves a 0 handle, and the sheet opens as long as one page was added.
      ui->basePage = AddPage(ui, info, 1, &made);
      ui->layoutPage = AddPage(ui, info, 2, &made);
      ui->overlayPage = AddPage(ui, info, 4, &made);
      ui->optionPage = AddPage(ui, info, 3, &made);
      ui->utilityDocPage = AddPage(ui, info, 5, &made);
      if (!made || !(ui->basePage || ui->layoutPage || ui->overlayPage || ui->optionPage || ui->utilityDocPage)) {
        // UserData is not set yet, so the destroy reason could not find this UiData; it has to be
        // freed here.
        FreeUiData(ui);
        return -1;
      }
      info->UserData = reinterpret_cast<ULONG_PTR>(ui);
      info->Result = 0;
      return 1;
    }
    case kGetInfoHeader:
    case kDestroy:
      return Common(info, lParam, hdr->pszPrinterName, ui);
    case kSetResult: {
      if (!ui) return -1;
      // Three conditions guard the caller's buffer: a full mask (30 instead of 31 writes nothing),
      // a request for output in fMode, and a buffer to fill.
      if (ui->documentApplyMask == kDocumentMask && (hdr->fMode & (DM_UPDATE | DM_COPY)) && hdr->pdmOut) {
        // With an input devmode the result is converted against it; otherwise the working devmode
        // is copied whole, public and driver parts together, and pdmOut must have room for both.
        if (hdr->fMode & DM_IN_BUFFER)
          ConvertDevmodeOut(ui->devmode, hdr->pdmIn, hdr->pdmOut);
        else
          KLMemcpy(hdr->pdmOut, ui->devmode, ui->devmode->dm.dmSize + ui->devmode->dm.dmDriverExtra);
      }
      if (auto* r = reinterpret_cast<const SETRESULT_INFO*>(lParam)) info->Result = static_cast<ULONG_PTR>(r->Result);
      return 1;
    }
    default:
      return -1;
  }
}

LONG DrvDevicePropertySheets(void* pPSUIInfo, LPARAM lParam) {
  auto* info = static_cast<PROPSHEETUI_INFO*>(pPSUIInfo);
  if (!info || !info->lParamInit) return -1;
  auto* hdr = reinterpret_cast<DeviceHeader*>(info->lParamInit);
  // Only init creates the UiData; every other reason takes it from UserData and is refused when
  // that is null.
  UiData* ui = info->Reason == kInit ? FillUiData(hdr->hPrinter, nullptr, KLUI_DEVICE)
                                     : reinterpret_cast<UiData*>(info->UserData);
  if (!ui) {
    SetLastError(ERROR_INVALID_DATA);
    return -1;
  }
  switch (info->Reason) {
    case kInit: {
      ui->mayChange = !(hdr->Flags & kNoPermission);
      KeepService(ui, info);
      // The equipment, when it is to be taken from the printer, is asked for before
      // the pages show it; a failed query leaves the stored equipment.
      (void)KLBIDIModify(ui);
      ui->deviceApplyMask = kDeviceMask;
      bool made = false;
      // Every device page must be there, or the device sheets do not open.
      const int kinds[4] = {8, 6, 7, 9};
      // Paired with kinds by index: a page added to one array needs its partner at the same place
      // in the other, and the loop's bound changed.
      DWORD* handles[4] = {&ui->printerPage, &ui->equipmentPage, &ui->substitutionPage, &ui->utilityPrnPage};
      bool all = true;
      for (int i = 0; i < 4 && all; ++i) {
        // Reset for each page, so that success with an earlier one cannot hide a failure here.
        made = false;
        *handles[i] = AddPage(ui, info, kinds[i], &made);
        all = made && *handles[i];
      }
      if (!all) {
        FreeUiData(ui);
        SetLastError(ERROR_NOT_SUPPORTED);
        return -1;
      }
      info->UserData = reinterpret_cast<ULONG_PTR>(ui);
      info->Result = 0;
      return 1;
    }
    case kGetInfoHeader:
    case kDestroy:
      return Common(info, lParam, hdr->pszPrinterName, ui);
    case kSetResult:
      if (auto* r = reinterpret_cast<const SETRESULT_INFO*>(lParam)) info->Result = static_cast<ULONG_PTR>(r->Result);
      // The mask decides whether the property block is stored; the sheet's result is not
      // consulted.
      if (ui->deviceApplyMask == kDeviceMask && ui->deviceProperty)
        (void)KLSetPrinterData(ui->hPrinter, KLDP_VALUE_NAME, ui->deviceProperty, sizeof(KLDeviceProperty));
      return 1;
    default:
      return -1;
  }
}

}  // extern "C"

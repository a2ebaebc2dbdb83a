// The option page of the document sheets (the installed options, the settings
// picture and list, the option settings and the status sheet), the status-sheet
// print shared with the equipment page, and the registry value of the temporary-file
// folder.
#include <cstring>

#include "klstr.h"
#include "pagectl.h"
#include "pages.h"

namespace {

using namespace klpage;
constexpr DWORD kParamBytes = 524;
constexpr char kTempValue[] = "TempFilePath";

}  // namespace

BOOL WriteStatusInfFile(HANDLE hPrinter, LPSTR pTempPath) {
  HANDLE file = INVALID_HANDLE_VALUE;
  if (!KLGetTempFile(pTempPath, "KLS", &file)) return FALSE;
  BYTE record[kParamBytes] = {};
  auto* dir = static_cast<LPSTR>(GetDriverDirectory(hPrinter, FALSE));
  CHAR dat[MAX_PATH] = {};
  LPSTR name = nullptr;
  bool ok = dir && GetModuleDatName(hPrinter, dat) && GetUserFriendlyName(hPrinter, &name);
  // Each path fits its 260-byte field with its terminator, or the record is not made.
  ok = ok && KLStrlen(dir) + KLStrlen(dat) < MAX_PATH && KLStrlen(name) < MAX_PATH;
  if (ok) {
    KLStrcpy(reinterpret_cast<LPSTR>(record), dir);
    KLStrcpy(reinterpret_cast<LPSTR>(record) + KLStrlen(dir), dat);
    KLStrcpy(reinterpret_cast<LPSTR>(record + MAX_PATH), name);
    DWORD written = 0;
    ok = WriteFile(file, record, kParamBytes, &written, nullptr) && written == kParamBytes;
  }
  if (dir) KLFreeResource(dir);
  if (name) KLFreeResource(name);
  CloseHandle(file);
  // A temporary file is removed by the one that made it when the step fails.
  if (!ok) DeleteFileA(pTempPath);
  return ok;
}

BOOL ExecStatusPrint(HANDLE hPrinter, const LogPrinter* lp, LPCSTR pParamFile) {
  auto* dir = static_cast<LPSTR>(GetDriverDirectory(hPrinter, FALSE));
  if (!dir) return FALSE;
  CHAR program[MAX_PATH];
  CHAR name[sizeof lp->statusSheetProgram + 1] = {};
  std::memcpy(name, lp->statusSheetProgram, sizeof lp->statusSheetProgram);
  const bool fits = name[0] && KLStrlen(dir) + KLStrlen(name) < MAX_PATH;
  if (fits) {
    KLStrcpy(program, dir);
    KLStrcpy(program + KLStrlen(dir), name);
  }
  KLFreeResource(dir);
  // The parameter file is one argument of the program, whatever its name holds.
  const LPCSTR args[] = {pParamFile, nullptr};
  return fits && ExecuteCmd(program, args, SW_HIDE);
}

BOOL OnPushStatusSheetBtn(HWND, UiData* ui) {
  PrivateDevmode def;
  if (!KLGetDefDevmode(ui->resModule, ui->modelId, &def)) return FALSE;
  CHAR path[MAX_PATH];
  if (!WriteStatusInfFile(ui->hPrinter, path)) return FALSE;
  if (ExecStatusPrint(ui->hPrinter, ui->logPrinter, path)) return TRUE;
  // No program took the file: it goes.
  DeleteFileA(path);
  return FALSE;
}

BOOL WriteSpoolDir(UiData* ui) {
  if (!ui->tempFolder[0]) return TRUE;
  CHAR key[KL_MODEL_KEY_BYTES];
  KLModelRegistryKey(ui->logPrinter, key);
  HKEY h = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &h, nullptr) == ERROR_SUCCESS) {
    RegSetValueExA(h, kTempValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(ui->tempFolder),
                   KLStrlen(ui->tempFolder) + 1);
    RegCloseKey(h);
  }
  return TRUE;
}

INT_PTR CALLBACK fnOptionPage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    UiData* ui = KLPageBind(h, lParam);
    MakeOptionDeviceList(h, ui);
    KLPageReady(h, ui, KLPAGE_OPTION, KLPAGE_OPTION, KLTT_OPTION, true);
    return TRUE;
  }
  UiData* ui = KLPageData(h);
  // The picture lists measure their item as they are made, before the page has its data.
  if (!ui) return msg == WM_MEASUREITEM && KLPictureMessage(h, nullptr, msg, lParam);
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_STATUS_SHEET && HIWORD(wParam) == BN_CLICKED) OnPushStatusSheetBtn(h, ui);
      if (LOWORD(wParam) == IDC_OP_SETTINGS && HIWORD(wParam) == BN_CLICKED) {
        DialogBoxParamW(ui->uiResModule, MAKEINTRESOURCEW(ui->motherLang ? KLDLG_OPTSET_OWN : KLDLG_OPTSET), h,
                        fnOptSetDlg, reinterpret_cast<LPARAM>(ui));
        KLRefreshPicture(h, IDC_PIC_SETTINGS);
      }
      return TRUE;
    case WM_NOTIFY:
      switch (reinterpret_cast<NMHDR*>(lParam)->code) {
        case static_cast<UINT>(PSN_APPLY):
          return KLPageApplied(h, ui, KLPAGE_OPTION, ui->optionPage);
        case static_cast<UINT>(PSN_SETACTIVE):
          if (ui->documentPageRefresh & KLPAGE_OPTION) {
            ui->documentPageRefresh &= static_cast<WORD>(~KLPAGE_OPTION);
            KLRefreshPicture(h, IDC_PIC_SETTINGS);
            KLRefreshPicture(h, IDC_PIC_STATE);
          }
          return KLPageAnswer(h, 0);
        default:
          break;
      }
      break;
    default:
      break;
  }
  return KLPageCommon(h, ui, msg, wParam, lParam, KLPageKind{OptionHelpIDs, KLDLG_OPTION_OWN, true, true});
}

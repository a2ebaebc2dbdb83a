// The utility pages of the two sheets: the status monitor's window and settings,
// started through the status monitor's launcher, and on the document page whether
// the status monitor starts by itself when a document prints (a devmode bit, and
// the model's registry value when the page applies).
#include "klstr.h"
#include "klwin/wingdi.h"
#include "pagectl.h"
#include "pages.h"

namespace {

using namespace klpage;
// The spelling is the stored value name itself, so correcting it would write a different registry
// value.
constexpr char kMonitorValue[] = "MONITER_CALL_MODE";

bool MonitorPresent(const UiData* ui) { return (ui->uiFlags & KLUIF_MONITOR) != 0; }

void InitMoniterCheck(HWND h, UiData* ui, bool document) {
  const bool present = MonitorPresent(ui);
  // The devmode bit is inverted: set means no automatic start, so the box shows its opposite. On
  // the printer sheet the short circuit leaves the devmode unread and the box follows the
  // monitor's presence alone.
  const bool on = !document || !(ui->devmode->priv.wJobFlags & KLJOB_NO_MONITOR);
  Check(h, IDC_UT_AUTOSTART, present && on);
  for (int id : {IDC_UT_AUTOSTART, IDC_UT_DISPLAY, IDC_UT_SETTINGS, IDC_UT_LABEL2, IDC_UT_LABEL1})
    Enable(h, id, present);
}

BOOL Launch(UiData* ui, WORD type) {
  // The constant counts bytes and a WCHAR takes two, hence the halving.
  WCHAR printer[KL_PORTNAME_BYTES / 2], driver[KL_PORTNAME_BYTES / 2], port[KL_PORTNAME_BYTES / 2];
  CHAR a[3][MAX_PATH];
  // The last argument selects the string: 3 fills printer, 2 driver and 4 port. If one of them
  // fails, nothing is launched.
  if (!KLGetPrinterPortName(ui->hPrinter, printer, 3) || !KLGetPrinterPortName(ui->hPrinter, driver, 2) ||
      !KLGetPrinterPortName(ui->hPrinter, port, 4))
    return FALSE;
  const WCHAR* w[3] = {printer, driver, port};
  // The length -1 converts the terminator too. A string that needs more than MAX_PATH bytes makes
  // the call return 0, so the launch is given up rather than run with a cut name.
  for (int i = 0; i < 3; ++i)
    if (!WideCharToMultiByte(CP_ACP, 0, w[i], -1, a[i], MAX_PATH, nullptr, nullptr)) return FALSE;
  return KLBIDIExecute(ui->hPrinter, a[0], a[1], a[2], type);
}

// The status button's face for its state.
UINT KLStatusButtonFace(UINT state) {
  // Focus is tested first: focus with selected gives the pressed face, selected without focus the
  // normal one, and focus hides the disabled face.
  if (state & ODS_FOCUS) return (state & ODS_SELECTED) ? KLBMP_MONBTN_PRESSED : KLBMP_MONBTN_FOCUS;
  return (state & ODS_DISABLED) ? KLBMP_MONBTN_DISABLED : KLBMP_MONBTN_NORMAL;
}

INT_PTR UtilityPage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, bool document) {
  if (msg == WM_INITDIALOG) {
    UiData* ui = KLPageBind(h, lParam);
    InitMoniterCheck(h, ui, document);
    if (document && !ui->monitorBitmap) {
      ui->monitorBitmap = LoadBitmapW(ui->uiResModule, MAKEINTRESOURCEW(KLBMP_MONITOR));
      SendDlgItemMessageW(h, IDC_UT_DISPLAY, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(ui->monitorBitmap));
    }
    KLPageReady(h, ui, document ? KLPAGE_UTILITY : 0, 0, document ? KLTT_UTILITY_DOC : KLTT_UTILITY_PRN, document);
    return TRUE;
  }
  UiData* ui = KLPageData(h);
  // The picture lists measure their item as they are made, before the page has its data.
  if (!ui) return msg == WM_MEASUREITEM && KLPictureMessage(h, nullptr, msg, lParam);
  switch (msg) {
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      // Other owner-drawn controls leave the switch and reach KLPageCommon.
      if (dis->CtlID != IDC_UT_DISPLAY) break;
      KLDrawBitMapButton(dis->hDC, ui->uiResModule, KLStatusButtonFace(dis->itemState));
      return TRUE;
    }
    case WM_COMMAND:
      if (HIWORD(wParam) != BN_CLICKED) return TRUE;
      switch (LOWORD(wParam)) {
        case IDC_UT_AUTOSTART:
          if (document) {
            // Each click flips the bit, and the box is then set from it, so the two cannot drift
            // apart: a clear bit becomes set and the box is unchecked.
            ui->devmode->priv.wJobFlags ^= KLJOB_NO_MONITOR;
            Check(h, IDC_UT_AUTOSTART, !(ui->devmode->priv.wJobFlags & KLJOB_NO_MONITOR));
          }
          break;
        case IDC_UT_DISPLAY:
          OnKLWDisplay(h, ui);
          // The check is taken off whether or not the launch succeeded.
          Check(h, IDC_UT_DISPLAY, false);
          break;
        case IDC_UT_SETTINGS:
          OnPushSetMonitor(h, ui);
          break;
        default:
          break;
      }
      return TRUE;
    case WM_NOTIFY:
      // PSN_APPLY is a negative number while code is unsigned, hence the cast.
      if (reinterpret_cast<NMHDR*>(lParam)->code == static_cast<UINT>(PSN_APPLY)) {
        if (!document) {
          vHelpDone(h, ui);
          return KLPageAnswer(h, PSNRET_NOERROR);
        }
        KLPageApplied(h, ui, KLPAGE_UTILITY, ui->utilityDocPage);
        // The registry value is derived from the devmode bit, so changes to that bit must come
        // before this call.
        WriteMoniterMode(ui);
        return TRUE;
      }
      break;
    default:
      break;
  }
  const KLPageKind kind = document ? KLPageKind{UtilityDocHelpIDs, KLDLG_UTILITY_DOC_OWN, true, true}
                                   : KLPageKind{UtilityPrnHelpIDs, KLDLG_UTILITY_PRN_OWN, false, true};
  return KLPageCommon(h, ui, msg, wParam, lParam, kind);
}

}  // namespace

BOOL OnKLWDisplay(HWND, UiData* ui) { return Launch(ui, KLMON_MONITOR); }
BOOL OnPushSetMonitor(HWND, UiData* ui) { return Launch(ui, KLMON_PREFERENCES); }

BOOL WriteMoniterMode(UiData* ui) {
  CHAR key[KL_MODEL_KEY_BYTES];
  KLModelRegistryKey(ui->logPrinter, key);
  HKEY h = nullptr;
  // This opens the key if it exists and creates it otherwise. On failure the value is left as it
  // was, and the function still returns TRUE.
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &h, nullptr) == ERROR_SUCCESS) {
    // Inverted again: a set bit stores 0, a clear one 1, as four binary bytes.
    const DWORD value = (ui->devmode->priv.wJobFlags & KLJOB_NO_MONITOR) ? 0 : 1;
    RegSetValueExA(h, kMonitorValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(h);
  }
  return TRUE;
}

INT_PTR CALLBACK fnUtilityDocPage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  return UtilityPage(h, msg, wParam, lParam, true);
}
INT_PTR CALLBACK fnUtilityPrnPage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  return UtilityPage(h, msg, wParam, lParam, false);
}

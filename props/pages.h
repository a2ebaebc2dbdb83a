// What the pages of the property sheets share: the notifications a sheet sends
// them, the help and tool-tip services, the shared page functions and the page
// procedures. The pages edit the working records of the sheet's UiData in place.
#pragma once

#include <windows.h>

#include "klwin/commctrl.h"
#include "klwin/compstui.h"
#include "klwin/prsht.h"
#include "klwin/winhelp.h"

#include <initializer_list>

#include "kl/frmpinfo.h"
#include "kl/uires.h"
#include "props.h"

// Document-sheet page bits (apply mask and refresh word).
#define KLPAGE_BASE 0x01u
#define KLPAGE_LAYOUT 0x02u
#define KLPAGE_OPTION 0x04u
#define KLPAGE_OVERLAY 0x08u
#define KLPAGE_UTILITY 0x10u

// Tool-tip kinds.
enum KLTipKind : int {
  KLTT_BASE = 0, KLTT_LAYOUT = 1, KLTT_OVERLAY = 2, KLTT_OPTION = 3, KLTT_UTILITY_DOC = 4,
  KLTT_UTILITY_PRN = 8, KLTT_KINDS = 19,
};

// ---------------------------------------------------------------------------
// Help and tool tips (helptip.cpp)

// The help-id tables: (control id, help context) pairs ending with (0, 0).
extern const DWORD BaseHelpIDs[], LayoutHelpIDs[], OverlayHelpIDs[], OptionHelpIDs[], UtilityDocHelpIDs[],
    UtilityPrnHelpIDs[];
void vHelpInit();
void vHelpDone(HWND hWnd, UiData* ui);
// The number of pages and dialogs that started help (for the tests).
LONG KLHelpCount();
BOOL vShowHelp(HWND hWnd, UiData* ui, UINT command, ULONG_PTR data, DWORD ignored);
BOOL DoCreateDialogTooltip(HWND hDlg, int kind);
BOOL CALLBACK TTCtrlProc(HWND hChild, LPARAM kind);
LRESULT TTGetMsgProc(int code, WPARAM wParam, LPARAM lParam, int kind);
void TTWMNotify(NMTTDISPINFOW* tt, HMODULE hUiRes, DWORD motherLang);
// The tool-tip string of a control (0 when it has none).
UINT KLTooltipStringId(int controlId);
int GetTTInstanceIndex();
int CheckTTInstanceIndex();
void SetTTInstanceIndex(int kind);
// The help and tool-tip messages every page handles the same way: TTN_NEEDTEXTW,
// WM_HELP and WM_CONTEXTMENU with its table; TRUE when the message was one of them.
BOOL KLPageHelpMessage(HWND hDlg, UiData* ui, UINT msg, WPARAM wParam, LPARAM lParam, const DWORD* table);

// ---------------------------------------------------------------------------
// Shared page functions (pageshare.cpp)

// The UiData a page keeps in its window.
inline UiData* KLPageData(HWND hDlg) { return reinterpret_cast<UiData*>(GetWindowLongW(hDlg, GWL_USERDATA)); }
// A dialog procedure's answer to a notification.
inline INT_PTR KLPageAnswer(HWND hDlg, LONG_PTR result) {
  SetWindowLongW(hDlg, DWL_MSGRESULT, static_cast<LONG>(result));
  return TRUE;
}
// Reports the page's apply to the sheet (CPSFUNC_SET_RESULT, CPSUI_OK).
void KLReportApply(UiData* ui, DWORD pageHandle);
// What a page's procedure hands the shared part of its message handling.
struct KLPageKind {
  const DWORD* helpTable;  // WM_HELP and WM_CONTEXTMENU
  DWORD helpContext;       // PSN_HELP
  bool pictures;           // the settings picture, state list and page picture
  bool releasesTips;       // WM_DESTROY gives the thread's tool-tip slot back
};
// The messages every page handles alike once its own have had their turn: help and
// tool tips, the pictures, PSN_HELP, PSN_QUERYCANCEL (help ends), PSN_KILLACTIVE
// (the base page's leave check) and any other notification answered 0, and
// WM_DESTROY. The dialog procedure's answer.
INT_PTR KLPageCommon(HWND hDlg, UiData* ui, UINT msg, WPARAM wParam, LPARAM lParam, const KLPageKind& kind);

// WM_INITDIALOG's first step: the UiData of the page record, kept in the window.
UiData* KLPageBind(HWND hDlg, LPARAM lParam);
// WM_INITDIALOG's last steps: the common controls and the pictures' empty items (on
// pages that have them), the page's bits in the document apply mask and refresh
// word cleared (0 for none), help started and the tool tips of its kind made.
void KLPageReady(HWND hDlg, UiData* ui, DWORD applyBit, WORD refreshBit, int tipKind, bool pictures);
// PSN_APPLY of a page that may always apply: help ended, its bit in the document
// apply mask set, CPSUI_OK reported, PSNRET_NOERROR answered.
INT_PTR KLPageApplied(HWND hDlg, UiData* ui, DWORD applyBit, DWORD pageHandle);
// The string of the UI resource module (own-language set when flagged).
int KLUiString(const UiData* ui, UINT id, LPWSTR buffer, int cch);
// Selects item 0 of a picture list box so that it redraws.
void KLRefreshPicture(HWND hDlg, int id);
// The pictures' list boxes get one empty item each, selected.
void KLInitPictures(HWND hDlg, UiData* ui);
// WM_MEASUREITEM and WM_DRAWITEM of the picture controls; TRUE when handled.
BOOL KLPictureMessage(HWND hDlg, UiData* ui, UINT msg, LPARAM lParam);

BOOL MakeComImageList(UiData* ui);
// The settings picture's index (0..105 of pictures 2000..2105) for the devmode, and
// in *badge the copies badge drawn over it when there are copies.
int KLSettingsPictureIndex(const PrivateDevmode* pdm, int* badge);
BOOL DrawComImageList(HWND hWnd, HDC hdc, UiData* ui, int left, int top, int right, int bottom);
BOOL ShowComStateList(HDC hdc, UiData* ui, int left, int top, int right, int bottom);
// The lines of the settings list into lines (at most max, 80 characters each); the
// overlay form id is brought in line with the form-overlay module's list. The
// number of lines, or -1 when the overlay list cannot be read.
int KLStateLines(HWND hWnd, UiData* ui, WCHAR (*lines)[80], int max);
BOOL ShowDlgBitmap(HWND hWnd, UiData* ui, const DRAWITEMSTRUCT* dis);
INT ThrowMessage(HWND hWnd, const UiData* ui, BOOL own, UINT caption, UINT text, UINT type);
BOOL SwitchToFaceup(HWND hWnd, UiData* ui, int kind);
// The size of the field SetStampmark makes a built-in bitmap's absolute name in.
#define KL_STAMP_PATH_BYTES 260
LONG SetStampmark(WORD tagId, UiData* ui);
BOOL GetMonoDefManualSet(UiData* ui, ManualSetting* out);
BOOL BackupPrivateData(UiData* ui, PrivateDevmode** ppDevmode, FormBase** ppFormBase);
BOOL RestorePrivateData(UiData* ui, PrivateDevmode** ppDevmode, FormBase** ppFormBase, BOOL keep);
BOOL BackupDlgData(UiData* ui, const void* data, DWORD size);
BOOL RestoreDlgData(UiData* ui, void* dest, DWORD size, BOOL keep);
BOOL GetScreenMode(const ManualSetting* ms, WORD* mode);
BOOL SetScreenMode(ManualSetting* ms, WORD mode);
BOOL IsPoorDevmode(const UiData* ui, DWORD* flag);
WORD TrayIdToNamestringId(const LogPrinter* lp, WORD sourceId);
BOOL ValidatePrnMode(PrivateDevmode* pdm);
BOOL OnAboutBtnPushed(HWND hWnd, UiData* ui);

// A new page record of a kind (1..9) from the UiData's heap, or NULL for another
// kind, a kind whose page is not built, or no memory (sheets.cpp).
PROPSHEETPAGEW* PrepareDataForCommonUi(UiData* ui, int kind);

// ---------------------------------------------------------------------------
// Pages (basepage.cpp, layoutpage.cpp, overlaypage.cpp, optionpage.cpp, utilpage.cpp)

INT_PTR CALLBACK fnBasePage(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK fnLayoutPage(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK fnOverlayPage(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK fnOptionPage(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK fnUtilityDocPage(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK fnUtilityPrnPage(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
// The base page's leave check (the page may always be left).
LONG_PTR OnBaseKillActive(HWND hDlg, UiData* ui);

// The form information of the job for the form-overlay module, and its release.
BOOL GetFRMInfo(UiData* ui, BYTE* info);
void DeleteFRMInfo(BYTE* info);

// Status sheet and registry values (optionpage.cpp, utilpage.cpp).
BOOL OnPushStatusSheetBtn(HWND hWnd, UiData* ui);
BOOL WriteStatusInfFile(HANDLE hPrinter, LPSTR pTempPath);
BOOL ExecStatusPrint(HANDLE hPrinter, const LogPrinter* lp, LPCSTR pParamFile);
BOOL WriteSpoolDir(UiData* ui);
BOOL WriteMoniterMode(UiData* ui);
BOOL OnKLWDisplay(HWND hWnd, UiData* ui);
BOOL OnPushSetMonitor(HWND hWnd, UiData* ui);

// ---------------------------------------------------------------------------
// Device pages (equippage.cpp, printerpage.cpp, devsetdlg.cpp)

// Device-sheet page bits: the apply mask and the refresh word order them apart.
#define KLDEVAPPLY_PRINTER 0x01u
#define KLDEVAPPLY_EQUIP 0x04u
#define KLDEVREFRESH_PRINTER 0x01u
#define KLDEVREFRESH_EQUIP 0x02u
#define KLDEVREFRESH_SUBST 0x04u
enum : int { KLTT_PRINTER = 5, KLTT_EQUIP = 6, KLTT_DEVSET = 18 };
extern const DWORD EquipHelpIDs[], PrnHelpIDs[], DSetDlgHelpIDs[];
// WM_INITDIALOG's last steps on a device page: its bits in the device apply mask and
// refresh word cleared, help started and the tool tips of its kind made.
void KLDevicePageReady(HWND hDlg, UiData* ui, DWORD applyBit, WORD refreshBit, int tipKind);
// PSN_APPLY of a device page: help ended, its bit in the device apply mask set,
// CPSUI_OK reported, PSNRET_NOERROR answered.
INT_PTR KLDevicePageApplied(HWND hDlg, UiData* ui, DWORD applyBit, DWORD pageHandle);
INT_PTR CALLBACK fnEquipPage(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK fnPrinterPage(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK fnDeviceSetDlg(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
// The installed-option summary appended to list 6189 of the page.
void MakeOptionDeviceList(HWND hWnd, UiData* ui);
// The printer page's lists and the showing of one tray entry (flags: 1 its line
// selected, 2 its source named, 4 its form selected).
void KLPropMakePaperCombo(HWND hWnd, UiData* ui);
void KLMakeAndDisplayTrayFormList(HWND hWnd, UiData* ui);
void KLShowCurrentSetting(HWND hWnd, UiData* ui, WORD sourceId, WORD flags);
// The installed options dialog's choice of a paper-source unit (0 none): the unit's
// sources and its trays (after those of the standard sources, ten at most), and the
// printer and equipment pages told to reload.
void KLSetSourceUnit(UiData* ui, WORD unitId);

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

// Device-sheet bits: the pages' bits of the device apply mask, and those of the
// device refresh word (the tray entries, the installed options, the installed font
// options changed); the two order the pages apart.
#define KLDEVPAGE_PRINTER 0x01u
#define KLDEVPAGE_SUBST 0x02u
#define KLDEVPAGE_EQUIP 0x04u
#define KLDEVREFRESH_PRINTER 0x01u
#define KLDEVREFRESH_EQUIP 0x02u
#define KLDEVREFRESH_FONTS 0x04u

// Tool-tip kinds.
enum KLTipKind : int {
  KLTT_BASE = 0, KLTT_LAYOUT = 1, KLTT_OVERLAY = 2, KLTT_OPTION = 3, KLTT_UTILITY_DOC = 4,
  KLTT_UTILITY_PRN = 8, KLTT_KINDS = 19,
  KLTT_SUBST = 7, KLTT_SUBST_VIEW = 16,
  KLTT_PRINTER = 5, KLTT_EQUIP = 6, KLTT_DEVSET = 18,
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
// Destroys the UiData's image lists (FreeUiData).
void KLFreeImageLists(UiData* ui);
// The settings picture's index (0..105 of pictures 2000..2105) for the devmode, and
// in *badge the copies badge drawn over it when there are copies.
int KLSettingsPictureIndex(const PrivateDevmode* pdm, int* badge);
// The output picture's index (0..3 of pictures 2171..2174): how the pages lie in
// the destination's tray.
int KLOutputPictureIndex(const PrivateDevmode* pdm);
BOOL DrawComImageList(HWND hWnd, HDC hdc, UiData* ui, int left, int top, int right, int bottom);
BOOL ShowComStateList(HDC hdc, UiData* ui, int left, int top, int right, int bottom);
// The lines of the settings list into lines (at most max, 80 characters each); the
// overlay form id is brought in line with the form-overlay module's list. The
// number of lines; *complete (when given) is false when the overlay list could not
// be read, the lines before it standing.
int KLStateLines(HWND hWnd, UiData* ui, WCHAR (*lines)[80], int max, bool* complete = nullptr);
// The picture a control shows of its own (0 for none); the devmode decides one.
UINT KLDlgBitmapId(int controlId, const PrivateDevmode* pdm);
// The control's picture copied into its item's rectangle.
BOOL ShowDlgBitmap(HWND hWnd, UiData* ui, const DRAWITEMSTRUCT* dis);
// A bitmap of the module copied at (0, 0) at its own size; FALSE when it cannot be read.
BOOL KLDrawBitMapButton(HDC hdc, HMODULE module, UINT bitmapId);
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
// The dialogs the pages open: extended colour and quality (base page), option
// settings (option page), with their help-id tables.
INT_PTR CALLBACK fnExtSetDlg(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK fnOptSetDlg(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
extern const DWORD ManualHelpIDs[], OptsetHelpIDs[];
// The base page's leave check (the page may always be left).
LONG_PTR OnBaseKillActive(HWND hDlg, UiData* ui);

// The form information of the job for the form-overlay module, and its release.
BOOL GetFRMInfo(UiData* ui, BYTE* info);
void DeleteFRMInfo(BYTE* info);

// The stamp-mark dialog (stampdlg.cpp) and its preview (stampprev.cpp).
INT_PTR CALLBACK fnStampDlg(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
extern const DWORD StampHelpIDs[];
BOOL BackupStampMark(UiData* ui);
// Cancel: the backup goes back into the devmode; either way the backup is freed.
void RestoreStampMark(UiData* ui, BOOL cancel);
void FreeStampData(UiData* ui);
// Paints the preview into control 6319: 1, or 0 when a text mark cannot be measured
// or its font's metrics cannot be loaded.
BOOL SetWaterBitmap(HWND hDlg, UiData* ui);
BOOL InitializeShowStampMark(HWND hWnd, UiData* ui);
// Text height (high word) and width (low word) of text scaled to target pixels in
// the font's metrics (517); 0 for an empty text or missing or malformed metrics.
DWORD KLGetStampStringSize(HMODULE hResModule, WORD fontId, DWORD target, LPCSTR text);
// ReadDib's results.
#define KLDIB_OK 0
#define KLDIB_TOO_LARGE 1   // larger than KL_STAMP_FILE_MAX bytes
#define KLDIB_NO_MEMORY 2
#define KLDIB_CANNOT_OPEN 3
#define KLDIB_NOT_BITMAP 4  // not a bitmap file, another header size, or sizes the file does not hold
#define KL_STAMP_FILE_MAX 15728640u
int ReadDib(HWND hWnd, LPCSTR file, UiData* ui);
// The packed DIB (info header, masks, 4-byte colour table, bits) of the n bytes of a
// bitmap file into a new block of heap: KLDIB_OK, KLDIB_NOT_BITMAP when any size the
// headers give leaves the file, or KLDIB_NO_MEMORY.
int KLParseStampDib(const BYTE* file, DWORD n, HANDLE heap, BYTE** out, DWORD* outSize);
LONG CreateSmallDIB(HWND hWnd, int bitCount, UiData* ui);
HPALETTE CreateBIPalette(const BITMAPINFOHEADER* bih);
BOOL DensityControl(HWND hWnd, UiData* ui);
WORD CalcMarkRatio(UiData* ui, const StampMark* mark);
BOOL ModifyWaterMarkPos(RECT* out, UiData* ui, const StampMark* mark);
DWORD ChangeRGB(DWORD colour);
DWORD GetDibInfoHeaderSize(const BYTE* dib);
WORD GetDibWidth(const BYTE* dib);
DWORD GetDibHeight(const BYTE* dib);
const BYTE* GetDibBitsAddr(const BYTE* dib);
DWORD DibNumColors(const BYTE* dib);
DWORD PaletteSize(const BYTE* dib);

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
// A tray entry's form name (at most 31 characters; the entry lies unaligned in the
// packed block, so it is written byte-wise).
void KLSetTrayFormName(KLTrayEntry* t, LPCWSTR name);
// The installed options dialog's choice of a paper-source unit (0 none): the unit's
// sources and its trays (after those of the standard sources, ten at most), and the
// printer and equipment pages told to reload.
void KLSetSourceUnit(UiData* ui, WORD unitId);
// The small dialogs of the document pages (paperdlg.cpp, mergefit.cpp).

// WM_INITDIALOG of a dialog opened with the UiData as its parameter: the UiData
// kept in the window, context help on its caption, help started and the tool tips
// of its kind made.
UiData* KLDialogBind(HWND hDlg, LPARAM lParam, int tipKind);
// The end of such a dialog: help ended, its tool tips released, the result given.
void KLDialogEnd(HWND hDlg, UiData* ui, int tipKind, INT_PTR result);
// A message box of UI strings (no caption when caption is 0); MessageBoxW's answer,
// -1 when the text is missing.
int KLDialogBox(HWND hWnd, const UiData* ui, UINT text, UINT caption, UINT type);
extern const DWORD FreeHelpIDs[], PresetDlgHelpIDs[], MergeHelpIDs[], PaperSetHelpIDs[];
INT_PTR CALLBACK fnFreeDlg(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK fnPresetDlg(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK fnPageMergeDlg(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK fnAutoFitPageDlg(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
// The preset dialog for a kind (KLTAG_KIND_MANUAL or KLTAG_KIND_STAMP): IDOK after
// a replace, IDC_PR_SAVE after a new entry, IDC_PR_DELETE after the delete button,
// IDCANCEL after closing.
INT_PTR KLRunPresetDialog(HWND hWnd, UiData* ui, WORD kind);
// The font substitution page and the read-only view of the table (substpage.cpp).

extern const DWORD SubstHelpIDs[], ShowSubstHelpIDs[];
INT_PTR CALLBACK fnSubstitutePage(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
// The view: DialogBoxParamW(uiResModule, KLDLG_SUBSTVIEW or its own-language id,
// parent, fnShowSubstDlg, the UiData); it always ends with IDOK.
INT_PTR CALLBACK fnShowSubstDlg(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
// Opens the view over parent with the UiData's table: IDOK, or -1 when it cannot open.
INT_PTR KLShowSubstTable(HWND parent, UiData* ui);
// The printer fonts into the drop-down list: entry 0 the no-substitution text, then
// the model's lists and the installed font options' lists. 0 when a name cannot
// be converted.
BOOL MakePrinterFontCombo(HWND hWnd, UiData* ui, int listId);
// The screen's TrueType faces into the list, each with its printer font from the
// table (count entries); the first line selected.
BOOL MakeSubstitutionList(HWND hWnd, UiData* ui, WORD count, const KLSubstEntryW* table, int listId,
                          int fontListId);
// Shows line index of the page's list: flag 4 selects its printer font, flag 1
// rewrites its printer-font part, flag 2 shows its face and enables the font list.
void KLShowCurrentSubstSetting(HWND hWnd, UiData* ui, int index, DWORD flags);
// The table made from the page's list. When it differs from UiData.ttTable: with
// both out-arguments it is handed over (from UiData.heap); with both NULL it is
// stored, the table first and then its count. 0 when a write fails (the stored
// table is put back as it was) or memory is short.
BOOL KLNewWriteTTF2PrF(HWND hWnd, UiData* ui, WORD* pCount, KLSubstEntryW** ppTable);
// Whether two tables differ (counts, or any face or printer font, in order).
BOOL IsSubstTableChanged(WORD countA, const KLSubstEntryW* a, WORD countB, const KLSubstEntryW* b);
// PC settings dialog (pcsetdlg.cpp)

// The equipment page's PC settings button: tempFolder from the registry value
// "TempFilePath" of the model's key (else the system's temporary folder) when it is
// empty, then the dialog. 1.
BOOL OnPushPCSettingBtn(HWND hwnd, UiData* ui);
// The dialog: OK keeps the folder last shown in tempFolder, Cancel empties it; IDOK both.
INT_PTR CALLBACK fnPCSetDlg(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
extern const DWORD* PCSetHelpIDs;

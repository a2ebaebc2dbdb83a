// What the files of the printer interface klcprops share: the context of one use
// (UiData) with its construction and release, the look-ups of the printer's
// modules, names and folders, the no-UI devmode path, the status-monitor launch and
// the program start. The exported entry points are declared in propexports.h.
#pragma once

#include <windows.h>

#include <cstddef>

#include "devmode.h"
#include "devprop.h"
#include "forms.h"
#include "kl/tagstore.h"
#include "klmodel.h"
#include "klres.h"

// UiDataMode: what one use of the printer interface shows.
enum KLUiDataMode : WORD {
  KLUI_DEVICE = 1,    // device sheets
  KLUI_DOCUMENT = 2,  // document sheets
  KLUI_ADVANCED = 3,  // document sheets with DM_ADVANCED
  KLUI_NOUI = 4,      // a devmode request without a user interface
};

// UiData.uiFlags.
#define KLUIF_FIT_CANCEL 0x0001u   // the auto-fit dialog may be cancelled
#define KLUIF_NOT_FILE 0x0002u     // the printer's port is not "FILE:"
#define KLUIF_MONITOR 0x0004u      // the status monitor is installed

// The handles of the user interface (image lists, bitmaps, fonts, brushes) are kept
// as plain handles: the pages that make them own their types.
typedef HANDLE KLUIHANDLE;

// The context of one use of the printer interface (696 bytes), allocated from its
// own private heap and handed to every page, dialog and shared helper.
struct UiData {
  HANDLE heap;
  HMODULE resModule;
  HMODULE uiResModule;
  HMODULE tagModule;
  HMODULE kbapiModule;
  HANDLE sheetHandle;
  FARPROC sheetCallback;
  DWORD deviceApplyMask;
  DWORD documentApplyMask;
  WORD mode;  // KLUiDataMode
  KLDeviceProperty* deviceProperty;
  PrivateDevmode* devmode;
  PrivateDevmode* savedDevmode;
  LogPrinter* logPrinter;
  FormBase* formBase;
  FormBase* savedFormBase;
  PaperTable* paperTable;
  HANDLE hPrinter;
  WCHAR driverName[32];
  DWORD motherLang;
  DWORD basePage, layoutPage, optionPage, utilityDocPage, equipmentPage, utilityPrnPage;
  KLUIHANDLE settingsImages, outputImages;
  WORD devicePageRefresh, documentPageRefresh;
  WORD modelId;
  void* manualSetBackup;
  void* stampMarkBackup;
  KLUIHANDLE monitorBitmap;
  WORD* stampFontList;
  DWORD initialising;
  WORD presetTagKind;
  PFN_KLTAGGetSubID pGetSubID;
  PFN_KLTAGGetSubName pGetSubName;
  PFN_KLTAGGetSubstance pGetSubstance;
  PFN_KLTAGSubChange pSubChange;
  PFN_KLTAGSubDelete pSubDelete;
  PFN_KLTAGSubInsert pSubInsert;
  PFN_KLTAGOpenTag pOpenTag;
  PFN_KLTAGCloseTag pCloseTag;
  PFN_KLTAGGetVersion pGetVersion;
  PFN_KLTAGSetVersion pSetVersion;
  PFN_KLTAGMergeDat pMergeDat;
  TagHandle* tagHandle;
  FARPROC kbapi[7];  // KBInitialize ... KBGetStatus, bound while a printer query runs
  KLDeviceProperty* bidiProperty;
  BYTE* stampPrevBits;
  BYTE* stampBits;
  LONG stampBitsSize;
  WORD stampScale;
  DWORD stampBitDepth;
  LPWSTR helpPath;
  DWORD mayChange;
  DWORD maxMemory;
  void* dialogBackup;
  CHAR tempFolder[MAX_PATH];
  KLUIHANDLE driveBitmaps[5];
  KLUIHANDLE folderBitmaps[3];
  DWORD uiFlags;  // KLUIF_*
  KLUIHANDLE boldFont, italicFont;
  WORD stampFontVariants[5];
  HMODULE formModule;
  DWORD overlayPage, substitutionPage, printerPage;
  WORD ttCount;
  KLSubstEntryW* ttTable;
  FARPROC formEntries[7];  // KLGetFormListNum ... KLSetFormConfirm
  DWORD overlayConfirmed;
  KLUIHANDLE windowBrush;
};
static_assert(sizeof(UiData) == 696);
static_assert(offsetof(UiData, mode) == 36 && offsetof(UiData, driverName) == 72);
static_assert(offsetof(UiData, pGetSubID) == 204 && offsetof(UiData, tempFolder) == 320);
static_assert(offsetof(UiData, formModule) == 636 && offsetof(UiData, windowBrush) == 692);

// The printer interface library's own module handle (kept at process attach).
extern HINSTANCE g_hPropsInstance;

// ---------------------------------------------------------------------------
// UiData (uidata.cpp)

// A new context for the printer in the given mode, or NULL with everything built
// released: the resource module, model record, papers and forms, device property,
// the working devmode (the caller's merged into the printer's default, validated;
// zero in mode 1), the substitution table; then, unless mode 4, the UI resource
// module and the status-monitor query; for the document modes the tag store and the
// form-overlay module.
[[nodiscard]] UiData* FillUiData(HANDLE hPrinter, const DEVMODEW* pdmIn, WORD mode);
// Releases what FillUiData built; a partly built context and NULL are accepted.
void FreeUiData(UiData* ui);

// The largest substitution table a printer's data may name: its count is kept in
// 16 bits (UiData.ttCount).
#define KL_TTS_MAX_ENTRIES 0xFFFFu
// The model's default substitution table (resource 515: 1026 for model codes 1 and
// 1026, else 1027) as a new GlobalAlloc block of *pCount 128-byte entries, or NULL.
[[nodiscard]] KLSubstEntryW* KLGetDefaultSubstTable(HMODULE hResModule, const LogPrinter* pLogPrinter,
                                                    WORD wModelCode, WORD* pCount);

// The working devmode of a caller's devmode: a devmode of exactly the current sizes
// and versions is merged whole into the printer's default (the spooler's, else the
// model's), any other by its public fields only; then validated against the model.
// 1, or 0 when no default exists or the merge fails.
BOOL KLBuildDevmode(HANDLE hPrinter, HMODULE hResModule, const LogPrinter* pLogPrinter, const DEVMODEW* pdmIn,
                    const KLDeviceProperty* pProperty, FormBase* pFormBase, const PaperTable* pPaperTable,
                    PrivateDevmode* out);
// 1 when the devmode has exactly this driver's sizes and versions (its first 72
// bytes are read).
BOOL KLIsCurrentDevmode(const DEVMODEW* pdm);
// The printer's device property (printer data "KLDeviceProperty", else the model
// default) into out; 0 when neither is there.
BOOL KLReadDeviceProperty(HANDLE hPrinter, HMODULE hResModule, WORD wModelId, KLDeviceProperty* out);

// ---------------------------------------------------------------------------
// Look-ups (uidata.cpp)

// The model record of the printer (a KLGetResource block, freed with
// KLFreeResource), or NULL; the driver name (32 WCHARs) goes to pName when given.
[[nodiscard]] LogPrinter* GetLogPrinter(HANDLE hPrinter, HMODULE hResModule, LPWSTR pName);
// Modules of the printer by role, loaded with LoadLibraryA; the caller unloads them.
[[nodiscard]] HMODULE GetResModule(HANDLE hPrinter);
[[nodiscard]] HMODULE GetUIResource(HANDLE hPrinter);
[[nodiscard]] HMODULE GetTagDll(HANDLE hPrinter);
[[nodiscard]] HMODULE GetFormDll(HANDLE hPrinter);
// The bidirectional library of the system directory.
[[nodiscard]] HMODULE GetKbapiDll();
// A new 260-byte GlobalAlloc block with the path of role 2 (this library), or NULL.
[[nodiscard]] LPSTR GetDriverPath(HANDLE hPrinter);
// A new 260-byte block with the path of the message program (empty without one).
[[nodiscard]] LPSTR GetKlcmsg(HANDLE hPrinter);
// The folder of the printer's graphics driver with its last backslash, as a new
// wide (fWide) or ANSI string, or NULL.
[[nodiscard]] void* GetDriverDirectory(HANDLE hPrinter, BOOL fWide);
// The size of KLGetPrinterPortName's output.
#define KL_PORTNAME_BYTES 520
// One string of the printer's PRINTER_INFO_2W into the 520-byte wide buffer: kind 2
// driver, 3 printer, 4 port, 5 server, 6 share name. 1, or 0 (buffer untouched) for
// another kind, a failed query, an absent string or one that would not fit with its
// terminator.
BOOL KLGetPrinterPortName(HANDLE hPrinter, LPWSTR pBuffer, DWORD kind);
// The printer's name in ANSI as a new block (*ppName, freed with KLFreeResource).
BOOL GetUserFriendlyName(HANDLE hPrinter, LPSTR* ppName);
// The file name of the printer data file into the 260-byte buffer.
BOOL GetModuleDatName(HANDLE hPrinter, LPSTR pBuffer);
// 1 when the port name was read; *pFlag becomes 1 when it is "FILE:".
BOOL CheckPort(HANDLE hPrinter, WORD* pFlag);
// Loads the module of a role for the printer named in ANSI (opened for the look-up).
[[nodiscard]] HMODULE LoadOurDll(LPCSTR pPrinterName, DWORD role);

// ---------------------------------------------------------------------------
// Devmode paths (docprops.cpp)

// The no-UI document-properties request: the size query, or the caller's devmode
// merged, validated and written out in the caller's sizes.
LONG SimpleDocumentProperties(DOCUMENTPROPERTYHEADER* pHeader);
// Writes the working devmode to pOut in the sizes of pIn (when it is smaller) or
// whole without pIn. 1 or 0.
BOOL ConvertDevmodeOut(const PrivateDevmode* pWork, const DEVMODEW* pIn, DEVMODEW* pOut);
// The common property-sheet UI library's sheet call: its result, or -1 when
// "compstui.dll" of the system folder or its entry is missing (ERROR_NOT_SUPPORTED).
INT CallComPstUI(HWND hWnd, FARPROC pfnSheet, LPARAM lParam, DWORD* pResult);

// ---------------------------------------------------------------------------
// Status monitor and programs (docevent.cpp)

// Launch types of KLBIDIExecute.
enum KLMonitorLaunch : WORD {
  KLMON_MONITOR = 1,      // monitor button of the document utility page
  KLMON_PREFERENCES = 2,  // monitoring-preferences button
  KLMON_DOCUMENT = 3,     // start of a document
  KLMON_SETUP = 4,        // printer initialisation
  KLMON_CONNECTION = 5,   // client connection
  KLMON_UPDATE = 6,       // the update program at printer initialisation
  KLMON_SETUP_FILE = 7,   // the monitor's set-up file (internal)
};
// The monitor's query library in the driver folder and its entry.
#define KL_MONQUERY_LIBRARY "k_monquery.DLL"
#define KL_MONQUERY_ENTRY "KSM_GetInfo"
#define KL_UPDATE_PROGRAM "klupdate.exe"
// KSM_GetInfo (printer name, slot, 1, buffer or NULL, buffer size, size needed out):
// with NULL the size needed; with a buffer 1 when it filled it. The record begins
// with five string pointers into the buffer.
typedef DWORD (*PFN_KSMGetInfo)(LPCSTR pPrinterName, DWORD dwSlot, DWORD dwOne, void* pBuffer, DWORD cbBuffer,
                                DWORD* pcbNeeded);
#define KL_MONQUERY_SLOTS 5

// The model's registry key under HKEY_LOCAL_MACHINE ("SOFTWARE\\KOLVA\\PRINTER\\" and the
// model name) into a buffer of KL_MODEL_KEY_BYTES.
#define KL_MODEL_KEY_BYTES (sizeof "SOFTWARE\\KOLVA\\PRINTER\\" + 32)
void KLModelRegistryKey(const LogPrinter* pLogPrinter, LPSTR pKey);
BOOL KLWCall(HANDLE hPrinter, LPCWSTR pOutput);
DWORD ReadMoniterMode(const LogPrinter* pLogPrinter);
BOOL KLBIDIExecute(HANDLE hPrinter, LPCSTR pPrinterName, LPCSTR pDriverName, LPCSTR pOutput, WORD type);
BOOL GetKLWName(HANDLE hPrinter, LPCSTR pPrinterName, DWORD slot, LPSTR pOut, WORD type);
// The query: 1 when it could be made; *pPresent 1 when the monitor answered with a
// record whose five strings lie in it. *ppRecord (may be NULL) gets the record (a
// GlobalAlloc block) when present.
BOOL IsExistVesper(HANDLE hPrinter, LPCSTR pPrinterName, DWORD slot, DWORD* pPresent, BYTE** ppRecord);
BOOL KLGetTempFile(LPSTR pName, LPCSTR pPrefix, HANDLE* phFile);
// Starts program (a full path) with the argument vector (NULL-ended, not counting
// the program), each argument quoted so that the program gets it whole; shown as
// nShow; not waited for. 1 when the process was created.
BOOL ExecuteCmd(LPCSTR pProgram, const LPCSTR* ppArgs, WORD nShow);
// Builds the command line of ExecuteCmd into out (cbOut bytes): the program and the
// arguments, each quoted by the rules by which a started program splits its command
// line. 0 when it does not fit.
BOOL KLQuoteCommandLine(LPCSTR pProgram, const LPCSTR* ppArgs, LPSTR pOut, DWORD cbOut);

// ---------------------------------------------------------------------------
// Printer events (prnevent.cpp)

BOOL UpgradePrinterProperties(HANDLE hPrinter);
BOOL DeleteTagDatFile(HANDLE hPrinter);
BOOL KLExtractFile(HANDLE hPrinter);
BOOL TagDataMerge(HANDLE hPrinter, LPCSTR pPrinterName);
void ParsePathName(LPSTR pPath);

// ---------------------------------------------------------------------------
// Shared arithmetic (formsvc.cpp)

// The selection text of a device font in its metrics record (type 517) of cb
// bytes: the extension after the width table names the driver information, whose
// u32 at +20 names the text record (u16 length at +4, the bytes from +6). NULL when
// any offset or length leaves the record.
const BYTE* KLFontSelectionText(const BYTE* rec, DWORD cb, DWORD* pLength);
// The zoom of two fixed ratios a and b (50..200): the smaller when exactly one is
// above 100, else the truncated square root of a x b.
WORD KLCheckZoomRatio(WORD a, WORD b);
// The truncated square root of a x b (64-bit).
DWORD GetSQRT(DWORD a, DWORD b);
ULONGLONG KLIsqrt(ULONGLONG v);

// ---------------------------------------------------------------------------
// Device capabilities (devcaps.cpp)

DWORD KLEnumBins(HMODULE hResModule, void* pOut, const KLDeviceProperty* pProperty, const LogPrinter* pLogPrinter,
                 WORD index);
DWORD KLEnumPaperSizes(const FormBase* pFormBase, WCHAR* pNames, WORD* pNumbers, POINT* pSizes);

// ---------------------------------------------------------------------------
// The printer query and the message display (bidiquery.cpp, msgdisp.cpp)

// Messages of the query.
#define KLMSG_QUERYING 501
#define KLMSG_QUERY_FAILED 502
// Calls ready(context) until it answers 1, polling with Sleep(1), for at most ms of
// real time (INFINITE: without a bound). Its last answer.
BOOL KLPollUntil(BOOL (*ready)(void*), void* context, DWORD ms);
// Starts the message program with the message (flag 1: it stays until closed;
// 0: the user dismisses it) and waits for its window; with flag 0 until the user has
// closed it again. 1 when the window appeared; 0 when the program could not be
// started or showed no window within ten seconds.
BOOL ShowKLCMsg(UiData* ui, WORD message, WORD flag);
// Sends the close request to the message program's window: 1, or 0 when none is open.
BOOL DeleteKLCMsg();

// The fields of a printer's status reply the query reads.
struct KLStatusFields {
  DWORD memoryMB;
  DWORD code268, code261, code258, code259, code260;
  DWORD fontCode1, fontCode2;
  DWORD flags;
};
// One hexadecimal field of a status reply: the width characters at pos, which must
// lie inside the reply's length; leading blanks and tabs and a '+' skipped, then
// only hexadecimal digits (either case) to the field's end. 0 for anything else.
BOOL KLReadReplyField(const char* reply, DWORD length, DWORD pos, DWORD width, DWORD* out);
// Every field the query uses; 0 (out untouched) when one is missing or not a number.
BOOL KLParseStatusReply(const char* reply, DWORD length, KLStatusFields* out);
// Fills the device property from the status reply of length bytes: trays, option
// units and their sources (at most six), memory, font options, the hard-disk bit.
// 0, with prop untouched, when the reply is refused.
BOOL SetPpropertyData(UiData* ui, KLDeviceProperty* prop, const char* reply, DWORD length);
// The first free tray entry gets the source and the model's paper of the printer's
// paper code (none for code 0 or a code no paper has) with its name. 1.
BOOL SetDefPaperPS(UiData* ui, KLDeviceProperty* prop, WORD source, WORD code, WORD ignored);
// KBAPI of the system folder bound into the context, with bidiProperty: 1 when all there.
BOOL InitializeKbapi(UiData* ui);
void FreeKbapi(UiData* ui);
void KLBIDIRelease(UiData* ui);
// Asks the printer; 1 when it answered for this model and out (747 bytes) was filled.
BOOL GetPrinterInfo(UiData* ui, KLDeviceProperty* out);
// The query of the device sheets: 1 nothing to do or the property replaced, 0 KBAPI
// could not be bound, 2 the query failed (message 502 shown, the property unchanged).
WORD KLBIDIModify(UiData* ui);

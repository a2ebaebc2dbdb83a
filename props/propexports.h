// The entry points of the printer interface klcprops, at their fixed ordinals
// (export table in propentry.cpp), and the records of its settings exports.
#pragma once

#include <windows.h>

#include <cstddef>

// Ordinals of the export table.
enum KLPropsOrdinal : WORD {
  KLPROPS_ORD_DEVQUERYPRINTEX = 1,
  KLPROPS_ORD_DLLINITIALIZE = 2,
  KLPROPS_ORD_ADVANCEDDOCUMENTPROPERTIES = 3,
  KLPROPS_ORD_CONVERTDEVMODE = 4,
  KLPROPS_ORD_DEVICECAPABILITIES = 5,
  KLPROPS_ORD_DEVICEPROPERTYSHEETS = 6,
  KLPROPS_ORD_DOCUMENTEVENT = 7,
  KLPROPS_ORD_DOCUMENTPROPERTIES = 8,
  KLPROPS_ORD_DOCUMENTPROPERTYSHEETS = 9,
  KLPROPS_ORD_PRINTEREVENT = 10,
  KLPROPS_ORD_UPGRADEPRINTER = 11,
  KLPROPS_ORD_GETCMDLEVEL = 12,
  KLPROPS_ORD_GETDATA = 13,
  KLPROPS_ORD_GETDRIVINFO = 14,
  KLPROPS_ORD_GETORGDEVMODE = 15,
  KLPROPS_ORD_GETRANGE = 16,
  KLPROPS_ORD_SETDATA = 17,
  KLPROPS_ORD_FORMDRVSUPPORTCAPABILITIES = 18,
  KLPROPS_ORD_FORMFITMAGNIFICATION = 19,
  KLPROPS_ORD_FORMHELPFILE = 20,
  KLPROPS_ORD_FORMPRINTERSPEC = 21,
  KLPROPS_ORD_FORMSERVICE = 22,
  KLPROPS_ORD_PRINTERPROPERTIES = 23,
};

extern "C" {

BOOL DllInitialize(HINSTANCE hModule, DWORD reason, LPVOID reserved);

// Printer-interface entries the spooler and GDI call.
BOOL DevQueryPrintEx(PDEVQUERYPRINT_INFO pInfo);
DWORD DrvDeviceCapabilities(HANDLE hPrinter, LPWSTR pDeviceName, WORD iDevCap, VOID* pvOutput, DEVMODEW* pDevMode);
LONG DrvDocumentProperties(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pdmOut, PDEVMODEW pdmIn,
                           DWORD fMode);
LONG DrvAdvancedDocumentProperties(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pdmOut,
                                   PDEVMODEW pdmIn);
BOOL DrvConvertDevMode(LPWSTR pPrinterName, PDEVMODEW pdmIn, PDEVMODEW pdmOut, PLONG pcbNeeded, DWORD fMode);
LONG DrvDocumentPropertySheets(void* pPSUIInfo, LPARAM lParam);
LONG DrvDevicePropertySheets(void* pPSUIInfo, LPARAM lParam);
BOOL PrinterProperties(HWND hWnd, HANDLE hPrinter);
BOOL DrvPrinterEvent(LPWSTR pPrinterName, int DriverEvent, DWORD Flags, LPARAM lParam);
BOOL DrvUpgradePrinter(DWORD dwLevel, LPBYTE pDriverUpgradeInfo);
int DrvDocumentEvent(HANDLE hPrinter, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut);

// Form-overlay services the outside form-overlay module calls.
BOOL KLFormDrvSupportCapabilities(LPCSTR pPrinterName, WORD wMode, WORD* pModelIds, WORD* pFontIds);
BOOL KLFormPrinterSpec(LPCSTR pPrinterName, WORD wMode, WORD wModelId, void* pSpec);
SHORT KLFormFitMagnification(const WORD* pFirst, const WORD* pSecond, WORD wKind);
WORD KLFormService(WORD wMode, LPCSTR pPrinterName, LPSTR pFontName);
BOOL KLFormHelpFile(LPCSTR pPrinterName, BOOL fShort, LPSTR pPath);

// Settings exports.
INT KLDD_GetCmdLevel(DWORD dwIgnored, DWORD dwItem);
INT KLDD_GetRange(BYTE* pBlock, DWORD dwItem, void* pRecord);
INT KLDD_GetData(BYTE* pBlock, DWORD dwItem, void* pRecord);
INT KLDD_SetData(BYTE* pBlock, DWORD dwItem, ULONG_PTR arg);
INT KLDD_GetDrivInfo(BYTE* pBlock, BYTE* pOut);
INT KLDD_GetOrgDevMode(void* a, void* b);

}  // extern "C"

// The font-name buffer KLFormService fills holds this many bytes.
#define KLFORM_FONTTEXT_BYTES 64

// The details header of KLFormPrinterSpec mode 0 (ten u16).
struct KLFormSpecHeader {
  WORD w[10];
};
// One paper of KLFormPrinterSpec mode 1: sizes in 0.1 mm, the paper number, and the
// caller's buffer that receives the paper's ANSI name (at most the header's longest
// name in bytes, its terminator included).
#pragma pack(push, 1)
struct KLFormPaperRecord {
  SHORT sWidth;
  SHORT sLength;
  SHORT sPrintableWidth;
  SHORT sPrintableLength;
  SHORT sPaperId;
  WORD wNotWritten;
  LPSTR pName;
};
#pragma pack(pop)
static_assert(sizeof(KLFormPaperRecord) == 16);
// The eleven pointers of the details block (mode 1), each to the caller's storage.
struct KLFormSpecBlock {
  WORD* pVersion;                // two u16: 1, 2
  KLFormPaperRecord* pPapers;    // one record per model paper
  WORD* pPaperKind;              // 2
  BYTE* pUnits;                  // u16 2, u16 4, u32 0
  WORD* pMaxZoom;                // 200
  WORD* pMinZoom;                // 50
  KLFormPaperRecord* pPapers2;   // the same records again
  WORD* pResolutions;            // one per resolution
  WORD* pColours;                // two u16: 1, 2
  LPSTR pModelName;              // the model name
  WORD* pFontIds;                // the model's form-overlay values
};
static_assert(sizeof(KLFormSpecBlock) == 44);

// The caller's block of the settings exports: the offsets of the devmode's public
// and private parts from the block's start, the text KLDD_GetDrivInfo copies, the
// printer's name.
#define KLDD_OFF_PUBLIC 122
#define KLDD_OFF_TEXT 128
#define KLDD_OFF_PRIVATE 424
#define KLDD_OFF_PRINTER 638
// KLDD_GetDrivInfo: the size it answers, and so the most it writes.
#define KLDD_DRIVINFO_SIZE 34
#define KLDD_DRIVINFO_WORD 40

// Result codes of the settings exports.
#define KLDD_OK 0
#define KLDD_UNKNOWN (-1)
#define KLDD_BADARG (-2)
#define KLDD_NOTOFFERED (-3)
#define KLDD_FAILED (-7)

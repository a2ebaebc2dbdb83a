// The printer interface's side of the system: what the spooler and the graphics
// engine pass to a printer's configuration file (its printer interface library) and
// the types of the entries they bind by name from it: document properties, device
// capabilities, devmode conversion, printer and document events, upgrade, and the
// print query.
#pragma once

#include "klwin/devmode.h"
#include "klwin/types.h"

// Device capability indices (DeviceCapabilities, DrvDeviceCapabilities).
#define DC_FIELDS 1
#define DC_PAPERS 2
#define DC_PAPERSIZE 3
#define DC_MINEXTENT 4
#define DC_MAXEXTENT 5
#define DC_BINS 6
#define DC_DUPLEX 7
#define DC_SIZE 8
#define DC_EXTRA 9
#define DC_VERSION 10
#define DC_DRIVER 11
#define DC_BINNAMES 12
#define DC_ENUMRESOLUTIONS 13
#define DC_FILEDEPENDENCIES 14
#define DC_TRUETYPE 15
#define DC_PAPERNAMES 16
#define DC_ORIENTATION 17
#define DC_COPIES 18
// Characters of one name slot of DC_PAPERNAMES, DC_BINNAMES and DC_FILEDEPENDENCIES.
#define CCHPAPERNAME 64
#define CCHBINNAME 24
#define CCHFILEDEPENDENCY 64

// DrvConvertDevMode modes.
#define CDM_CONVERT 0x01
#define CDM_CONVERT351 0x02
#define CDM_DRIVER_DEFAULT 0x04

// DrvPrinterEvent events and flags.
#define PRINTER_EVENT_CONFIGURATION_CHANGE 0
#define PRINTER_EVENT_ADD_CONNECTION 1
#define PRINTER_EVENT_DELETE_CONNECTION 2
#define PRINTER_EVENT_INITIALIZE 3
#define PRINTER_EVENT_DELETE 4
#define PRINTER_EVENT_CACHE_REFRESH 5
#define PRINTER_EVENT_FLAG_NO_UI 0x00000001u

// DrvDocumentEvent escapes and results.
#define DOCUMENTEVENT_CREATEDCPRE 1
#define DOCUMENTEVENT_CREATEDCPOST 2
#define DOCUMENTEVENT_RESETDCPRE 3
#define DOCUMENTEVENT_RESETDCPOST 4
#define DOCUMENTEVENT_STARTDOC 5
#define DOCUMENTEVENT_STARTPAGE 6
#define DOCUMENTEVENT_ENDPAGE 7
#define DOCUMENTEVENT_ENDDOC 8
#define DOCUMENTEVENT_ABORTDOC 9
#define DOCUMENTEVENT_DELETEDC 10
#define DOCUMENTEVENT_ESCAPE 11
#define DOCUMENTEVENT_ENDDOCPOST 12
#define DOCUMENTEVENT_STARTDOCPOST 13
#define DOCUMENTEVENT_SUCCESS 1
#define DOCUMENTEVENT_UNSUPPORTED 0
#define DOCUMENTEVENT_FAILURE (-1)

// The document the application starts (StartDoc); DOCUMENTEVENT_STARTDOC passes the
// address of a pointer to one.
typedef struct _DOCINFOW {
  int cbSize;
  LPCWSTR lpszDocName;
  LPCWSTR lpszOutput;
  LPCWSTR lpszDatatype;
  DWORD fwType;
} DOCINFOW, *LPDOCINFOW;
static_assert(sizeof(DOCINFOW) == 20);

// The no-UI request of DrvDocumentPropertySheets (its first argument NULL) and the
// lParamInit of the document sheets.
typedef struct _DOCUMENTPROPERTYHEADER {
  WORD cbSize;
  WORD Reserved;
  HANDLE hPrinter;
  LPWSTR pszPrinterName;
  PDEVMODEW pdmIn;
  PDEVMODEW pdmOut;
  DWORD cbOut;
  DWORD fMode;
} DOCUMENTPROPERTYHEADER, *PDOCUMENTPROPERTYHEADER;
static_assert(sizeof(DOCUMENTPROPERTYHEADER) == 28 && offsetof(DOCUMENTPROPERTYHEADER, fMode) == 24);

typedef struct _DEVQUERYPRINT_INFO {
  WORD cbSize;
  WORD Level;
  HANDLE hPrinter;
  DEVMODEW* pDevMode;
  LPWSTR pszErrorStr;
  DWORD cchErrorStr;
  DWORD cchNeeded;
} DEVQUERYPRINT_INFO, *PDEVQUERYPRINT_INFO;
static_assert(sizeof(DEVQUERYPRINT_INFO) == 24);

typedef struct _DRIVER_UPGRADE_INFO_1 {
  LPWSTR pPrinterName;
  LPWSTR pOldDriverDirectory;
} DRIVER_UPGRADE_INFO_1, *PDRIVER_UPGRADE_INFO_1;

// The entries of a printer interface library, as the system binds them by name.
// The property-sheet entries take the common property-sheet UI's PROPSHEETUI_INFO,
// which this header leaves opaque.
typedef LONG (*PFN_DrvDocumentPropertySheets)(void* pPSUIInfo, LPARAM lParam);
typedef LONG (*PFN_DrvDevicePropertySheets)(void* pPSUIInfo, LPARAM lParam);
typedef DWORD (*PFN_DrvDeviceCapabilities)(HANDLE hPrinter, LPWSTR pDeviceName, WORD iDevCap, VOID* pvOutput,
                                           DEVMODEW* pDevMode);
typedef BOOL (*PFN_DrvConvertDevMode)(LPWSTR pPrinterName, PDEVMODEW pdmIn, PDEVMODEW pdmOut, PLONG pcbNeeded,
                                      DWORD fMode);
typedef BOOL (*PFN_DrvPrinterEvent)(LPWSTR pPrinterName, int DriverEvent, DWORD Flags, LPARAM lParam);
typedef BOOL (*PFN_DrvUpgradePrinter)(DWORD dwLevel, LPBYTE pDriverUpgradeInfo);
typedef int (*PFN_DrvDocumentEvent)(HANDLE hPrinter, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut,
                                    PVOID pvOut);
typedef BOOL (*PFN_DevQueryPrintEx)(PDEVQUERYPRINT_INFO pDQPInfo);

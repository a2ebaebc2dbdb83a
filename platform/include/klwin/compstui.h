// The common property-sheet service ("compstui.dll", loaded by name and bound to
// its entry CommonPropertySheetUIW): it calls a caller's sheet function with its
// reasons, lets it add pages and report results through ComPropSheet, and shows
// the pages as one property sheet.
//
// The order of one showing: PROPSHEETUI_REASON_INIT (the function adds its pages
// with CPSFUNC_ADD_PROPSHEETPAGEW; a result of 0 or less ends it here), then
// PROPSHEETUI_REASON_GET_INFO_HEADER (the title, PSUIHDRF_* flags, icon), then the
// sheet; every CPSFUNC_SET_RESULT that a page makes reaches the function at once as
// PROPSHEETUI_REASON_SET_RESULT; last PROPSHEETUI_REASON_DESTROY. The PROPSHEETUI_INFO
// Result the function left is the caller's *pResult.
#pragma once

#include "klwin/types.h"
#include "klwin/window.h"

typedef LONG_PTR (*PFNCOMPROPSHEET)(HANDLE hComPropSheet, UINT Function, LPARAM lParam1, LPARAM lParam2);

typedef struct _PROPSHEETUI_INFO {
  WORD cbSize;
  WORD Version;
  WORD Flags;
  WORD Reason;
  HANDLE hComPropSheet;
  PFNCOMPROPSHEET pfnComPropSheet;
  LPARAM lParamInit;
  ULONG_PTR UserData;
  ULONG_PTR Result;
} PROPSHEETUI_INFO, *PPROPSHEETUI_INFO;

typedef LONG (*PFNPROPSHEETUI)(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam);

#define PROPSHEETUI_INFO_VERSION 0x0100
#define PSUIINFO_UNICODE 0x0001

#define PROPSHEETUI_REASON_INIT 0
#define PROPSHEETUI_REASON_GET_INFO_HEADER 1
#define PROPSHEETUI_REASON_DESTROY 2
#define PROPSHEETUI_REASON_SET_RESULT 3
#define PROPSHEETUI_REASON_GET_ICON 4

typedef struct _PROPSHEETUI_INFO_HEADER {
  WORD cbSize;
  WORD Flags;
  LPWSTR pTitle;
  HWND hWndParent;
  HINSTANCE hInst;
  union {
    HICON hIcon;
    ULONG_PTR IconID;
  };
} PROPSHEETUI_INFO_HEADER, *PPROPSHEETUI_INFO_HEADER;

#define PSUIHDRF_OBSOLETE 0x0001
#define PSUIHDRF_NOAPPLYNOW 0x0002
#define PSUIHDRF_PROPTITLE 0x0004
#define PSUIHDRF_USEHICON 0x0008
#define PSUIHDRF_DEFTITLE 0x0010
#define PSUIHDRF_EXACT_PTITLE 0x0020

typedef struct _SETRESULT_INFO {
  WORD cbSize;
  WORD wReserved;
  HANDLE hSetResult;  // the page (or group) that reports
  LRESULT Result;
} SETRESULT_INFO, *PSETRESULT_INFO;

static_assert(sizeof(PROPSHEETUI_INFO) == 28 && sizeof(PROPSHEETUI_INFO_HEADER) == 20);
static_assert(sizeof(SETRESULT_INFO) == 12);

// ComPropSheet's functions.
#define CPSFUNC_ADD_HPROPSHEETPAGE 0  // lParam1 a page of CreatePropertySheetPageW
#define CPSFUNC_ADD_PROPSHEETPAGEW 1  // lParam1 a PROPSHEETPAGEW: the page's handle, or NULL
#define CPSFUNC_GET_PAGECOUNT 8
#define CPSFUNC_SET_RESULT 9  // lParam1 the page (NULL: the group), lParam2 the result

// Results.
#define CPSUI_CANCEL 0
#define CPSUI_OK 1
#define CPSUI_RESTARTWINDOWS 2
#define CPSUI_REBOOTSYSTEM 3

#define ERR_CPSUI_GETLASTERROR (-1)
#define ERR_CPSUI_FUNCTION_NOT_IMPLEMENTED (-9999)

// The service's entry, as its callers bind it by name.
typedef LONG (*PFNCOMMONPROPERTYSHEETUIW)(HWND hWndOwner, PFNPROPSHEETUI pfnPropSheetUI, LPARAM lParam,
                                          LPDWORD pResult);

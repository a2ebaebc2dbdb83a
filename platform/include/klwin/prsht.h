// Property sheets: pages made from dialog templates under a tab control, with OK,
// Cancel, Apply and Help, and the notifications the pages get.
//
// A page's window is made when it is first shown, from its template as a child
// dialog; its WM_INITDIALOG gets the sheet's copy of its PROPSHEETPAGEW (dwSize
// bytes, so data after the record travel with it). Changing the page sends
// PSN_KILLACTIVE to the page left (a TRUE answer keeps it) and PSN_SETACTIVE to the
// page shown. OK and Apply send PSN_KILLACTIVE to the current page, then PSN_APPLY
// to every page made so far, in their order, until one answers PSNRET_INVALID (the
// sheet stays open and shows that page) or PSNRET_INVALID_NOCHANGEPAGE (the sheet
// stays open on the page it showed). Cancel asks the current page (PSN_QUERYCANCEL,
// TRUE keeps the sheet open) and sends PSN_RESET to every page made. Answers are
// given as a dialog's are: DWL_MSGRESULT, the procedure returning TRUE.
#pragma once

#include "klwin/dialog.h"
#include "klwin/types.h"
#include "klwin/window.h"

struct KLPropSheetPage;
typedef struct KLPropSheetPage* HPROPSHEETPAGE;
struct _PROPSHEETPAGEW;
typedef UINT (*LPFNPSPCALLBACKW)(HWND hwnd, UINT uMsg, struct _PROPSHEETPAGEW* ppsp);
typedef int (*PFNPROPSHEETCALLBACK)(HWND hwnd, UINT uMsg, LPARAM lParam);

#define PSP_DEFAULT 0x00000000
#define PSP_DLGINDIRECT 0x00000001
#define PSP_USEHICON 0x00000002
#define PSP_USEICONID 0x00000004
#define PSP_USETITLE 0x00000008
#define PSP_RTLREADING 0x00000010
#define PSP_HASHELP 0x00000020
#define PSP_USEREFPARENT 0x00000040
#define PSP_USECALLBACK 0x00000080

typedef struct _PROPSHEETPAGEW {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  union {
    LPCWSTR pszTemplate;
    LPCDLGTEMPLATEW pResource;  // PSP_DLGINDIRECT
  };
  union {
    HICON hIcon;
    LPCWSTR pszIcon;
  };
  LPCWSTR pszTitle;  // PSP_USETITLE; else the template's caption names the tab
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  LPFNPSPCALLBACKW pfnCallback;
  UINT* pcRefParent;
} PROPSHEETPAGEW, *LPPROPSHEETPAGEW;
typedef const PROPSHEETPAGEW* LPCPROPSHEETPAGEW;

#define PSH_DEFAULT 0x00000000
#define PSH_PROPTITLE 0x00000001
#define PSH_USEHICON 0x00000002
#define PSH_USEICONID 0x00000004
#define PSH_PROPSHEETPAGE 0x00000008
#define PSH_WIZARD 0x00000020
#define PSH_USEPSTARTPAGE 0x00000040
#define PSH_NOAPPLYNOW 0x00000080
#define PSH_USECALLBACK 0x00000100
#define PSH_HASHELP 0x00000200
#define PSH_MODELESS 0x00000400

typedef struct _PROPSHEETHEADERW {
  DWORD dwSize;
  DWORD dwFlags;
  HWND hwndParent;
  HINSTANCE hInstance;
  union {
    HICON hIcon;
    LPCWSTR pszIcon;
  };
  LPCWSTR pszCaption;
  UINT nPages;
  union {
    UINT nStartPage;
    LPCWSTR pStartPage;  // PSH_USEPSTARTPAGE: the title of the first page shown
  };
  union {
    LPCPROPSHEETPAGEW ppsp;  // PSH_PROPSHEETPAGE: nPages records, each dwSize long
    HPROPSHEETPAGE* phpage;
  };
  PFNPROPSHEETCALLBACK pfnCallback;
} PROPSHEETHEADERW, *LPPROPSHEETHEADERW;
typedef const PROPSHEETHEADERW* LPCPROPSHEETHEADERW;

#define PROPSHEETPAGEW_V1_SIZE 40
#define PROPSHEETHEADERW_V1_SIZE 40
static_assert(sizeof(PROPSHEETPAGEW) == 40 && sizeof(PROPSHEETHEADERW) == 40);
static_assert(offsetof(PROPSHEETPAGEW, lParam) == 28 && offsetof(PROPSHEETHEADERW, phpage) == 32);

// ---- notifications (WM_NOTIFY to a page; hdr.hwndFrom is the sheet) ----
#define PSN_FIRST (0U - 200U)
#define PSN_SETACTIVE (PSN_FIRST - 0)
#define PSN_KILLACTIVE (PSN_FIRST - 1)
#define PSN_APPLY (PSN_FIRST - 2)
#define PSN_RESET (PSN_FIRST - 3)
#define PSN_HELP (PSN_FIRST - 5)
#define PSN_QUERYCANCEL (PSN_FIRST - 9)

#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1
#define PSNRET_INVALID_NOCHANGEPAGE 2

typedef struct _PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;  // PSN_APPLY: TRUE for OK, FALSE for Apply
} PSHNOTIFY, *LPPSHNOTIFY;

// ---- messages to the sheet ----
#define PSM_SETCURSEL (WM_USER + 101)  // wParam index, or lParam the page's handle
#define PSM_REMOVEPAGE (WM_USER + 102)
#define PSM_ADDPAGE (WM_USER + 103)
#define PSM_CHANGED (WM_USER + 104)  // wParam the page: Apply is enabled
#define PSM_RESTARTWINDOWS (WM_USER + 105)
#define PSM_REBOOTSYSTEM (WM_USER + 106)
#define PSM_CANCELTOCLOSE (WM_USER + 107)
#define PSM_QUERYSIBLINGS (WM_USER + 108)
#define PSM_UNCHANGED (WM_USER + 109)  // wParam the page: Apply is off once no page is changed
#define PSM_APPLY (WM_USER + 110)
#define PSM_PRESSBUTTON (WM_USER + 113)
#define PSM_GETTABCONTROL (WM_USER + 116)
#define PSM_ISDIALOGMESSAGE (WM_USER + 117)  // lParam the MSG: modeless sheets
#define PSM_GETCURRENTPAGEHWND (WM_USER + 118)  // NULL once a modeless sheet has ended
#define PSM_SETTITLEW (WM_USER + 120)

#define PSBTN_OK 3
#define PSBTN_APPLYNOW 4
#define PSBTN_CANCEL 5
#define PSBTN_HELP 6

// The sheet's own controls.
#define IDC_KLSHEET_TAB 0x3020
#define ID_APPLY_NOW 0x3021

// PropertySheetW's answers beyond 1 (a page asked for a restart).
#define ID_PSRESTARTWINDOWS 0x2
#define ID_PSREBOOTSYSTEM (ID_PSRESTARTWINDOWS | 0x1)

KLAPI HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW ppsp) noexcept;
// A page that no sheet took (a sheet frees the pages it was given).
KLAPI BOOL DestroyPropertySheetPage(HPROPSHEETPAGE hPage) noexcept;
// Modal: 1 when changes were applied (ID_PSREBOOTSYSTEM / ID_PSRESTARTWINDOWS when
// a page asked for it), 0 when none was, -1 on failure. PSH_MODELESS: the sheet's
// window, which the caller's loop feeds through PSM_ISDIALOGMESSAGE and destroys
// once PSM_GETCURRENTPAGEHWND answers NULL.
KLAPI INT_PTR PropertySheetW(LPCPROPSHEETHEADERW ppsph) noexcept;
// The number of property-sheet pages alive in the process (for tests that count leaks).
KLAPI DWORD KLTestPropSheetPageCount(void) noexcept;

// Dialogs: templates (DLGTEMPLATE and DLGTEMPLATEEX, from a module's RT_DIALOG
// resources or from memory), modeless and modal dialogs, the dialog manager's
// keyboard handling (IsDialogMessage), control helpers and dialog units.
#pragma once

#include "klwin/types.h"
#include "klwin/window.h"

typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// Dialog styles.
#define DS_ABSALIGN 0x0001L
#define DS_SYSMODAL 0x0002L
#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_NOFAILCREATE 0x0010L
#define DS_LOCALEDIT 0x0020L
#define DS_SETFONT 0x0040L
#define DS_MODALFRAME 0x0080L
#define DS_NOIDLEMSG 0x0100L
#define DS_SETFOREGROUND 0x0200L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_CENTERMOUSE 0x1000L
#define DS_CONTEXTHELP 0x2000L
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

// The dialog window's extra bytes.
#define DWL_MSGRESULT 0
#define DWL_DLGPROC 4
#define DWL_USER 8
#define DLGWINDOWEXTRA 30

#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DM_REPOSITION (WM_USER + 2)
#define DC_HASDEFID 0x534B

// WM_GETDLGCODE answers.
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_WANTMESSAGE 0x0004
#define DLGC_HASSETSEL 0x0008
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_RADIOBUTTON 0x0040
#define DLGC_WANTCHARS 0x0080
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000

// The dialog class.
#define WC_DIALOG MAKEINTATOM(0x8002)

#pragma pack(push, 2)
typedef struct {
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  short x;
  short y;
  short cx;
  short cy;
} DLGTEMPLATE, *LPDLGTEMPLATEW;
typedef const DLGTEMPLATE* LPCDLGTEMPLATEW;
typedef struct {
  DWORD style;
  DWORD dwExtendedStyle;
  short x;
  short y;
  short cx;
  short cy;
  WORD id;
} DLGITEMTEMPLATE;
#pragma pack(pop)
static_assert(sizeof(DLGTEMPLATE) == 18 && sizeof(DLGITEMTEMPLATE) == 18);

// Templates: lpTemplateName is a name or an integer (MAKEINTRESOURCE) of an
// RT_DIALOG resource of hInstance. Every length, string and count of a template is
// checked against the resource's size: a template that does not hold together fails
// with ERROR_INVALID_DATA. A control whose class is unknown fails the dialog
// (ERROR_CANNOT_FIND_WND_CLASS) unless the template has DS_NOFAILCREATE.
KLAPI HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                              LPARAM dwInitParam) noexcept;
KLAPI HWND CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                              LPARAM dwInitParam) noexcept;
KLAPI HWND CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                      DLGPROC lpDialogFunc, LPARAM dwInitParam) noexcept;
#define CreateDialogW(i, t, p, f) CreateDialogParamW(i, t, p, f, 0)
// Runs the dialog modally: its owner is disabled while it runs, and the call returns
// the value given to EndDialog (-1 when the dialog cannot be made). The modal loop
// asks the installed user to act whenever its queue is idle; a user that has nothing
// more to do, or no user at all, ends the dialog with IDCANCEL.
KLAPI INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                              LPARAM dwInitParam) noexcept;
KLAPI INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                              LPARAM dwInitParam) noexcept;
KLAPI INT_PTR DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate, HWND hWndParent,
                                      DLGPROC lpDialogFunc, LPARAM dwInitParam) noexcept;
#define DialogBoxW(i, t, p, f) DialogBoxParamW(i, t, p, f, 0)
KLAPI BOOL EndDialog(HWND hDlg, INT_PTR nResult) noexcept;
KLAPI LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) noexcept;
KLAPI LRESULT DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) noexcept;
// Handles the keyboard of a dialog for a message of it or of its controls (Tab and
// Shift+Tab among WS_TABSTOP controls, arrows within a WS_GROUP group, Enter to the
// default button, Escape to IDCANCEL) and dispatches every other message of it.
KLAPI BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg) noexcept;
KLAPI BOOL IsDialogMessageA(HWND hDlg, LPMSG lpMsg) noexcept;
KLAPI HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious) noexcept;
KLAPI HWND GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious) noexcept;

KLAPI HWND GetDlgItem(HWND hDlg, int nIDDlgItem) noexcept;
KLAPI LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) noexcept;
KLAPI LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) noexcept;
KLAPI BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) noexcept;
KLAPI BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) noexcept;
// Copies at most cchMax - 1 characters and a terminator; the number copied.
KLAPI UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) noexcept;
KLAPI UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) noexcept;
// The control's text as a decimal number (leading blanks skipped, a sign when
// bSigned): *lpTranslated is FALSE for text that is not wholly a number in range.
KLAPI UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) noexcept;
KLAPI BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) noexcept;
KLAPI BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) noexcept;
KLAPI BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) noexcept;
KLAPI UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) noexcept;
// Dialog units to pixels from the dialog font's metrics: x * average character
// width / 4, y * character height / 8.
KLAPI BOOL MapDialogRect(HWND hDlg, LPRECT lpRect) noexcept;
// The system font's dialog base units: width in the low word, height in the high.
KLAPI LONG GetDialogBaseUnits(void) noexcept;

// Test hook: reads a template from memory the way the dialog functions do (every
// length and string checked against size), creates the modeless dialog it describes
// with a procedure that answers nothing, and destroys it. TRUE when it read and made it.
KLAPI BOOL KLTestParseDialogTemplate(const void* data, DWORD size) noexcept;

// Windows, window classes, messages and the thread message queues of the window
// manager (the user-interface area): creation and destruction, window data, text,
// styles, rectangles, focus, activation and capture, timers, hooks, painting and
// the keyboard state. Dialogs are in klwin/dialog.h, the standard controls in
// klwin/controls.h, the input queue and the user a test plays in klwin/uiinput.h.
#pragma once

#include "klwin/process.h"
#include "klwin/types.h"

KL_DECLARE_HANDLE(HHOOK);

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef LRESULT (*HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);
typedef VOID (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
typedef BOOL (*WNDENUMPROC)(HWND, LPARAM);

// Errors of the window manager (ERROR_INVALID_WINDOW_HANDLE is in klwin/types.h).
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_INVALID_HOOK_HANDLE 1404L
#define ERROR_HOOK_NEEDS_HMOD 1428L
#define ERROR_INVALID_HOOK_FILTER 1426L
#define ERROR_TLW_WITH_WSCHILD 1406L
#define ERROR_CONTROL_ID_NOT_FOUND 1421L
#define ERROR_NOT_CHILD_WINDOW 1442L
#define ERROR_DLG_NOT_FOUND 1420L
#define ERROR_NO_TIMER_RESOURCES 1104L
#define ERROR_INVALID_INDEX 1413L

// ---- messages ----
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SYSCOLORCHANGE 0x0015
#define WM_SHOWWINDOW 0x0018
#define WM_ACTIVATEAPP 0x001C
#define WM_CANCELMODE 0x001F
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define WM_GETMINMAXINFO 0x0024
#define WM_NEXTDLGCTL 0x0028
#define WM_DRAWITEM 0x002B
#define WM_MEASUREITEM 0x002C
#define WM_DELETEITEM 0x002D
#define WM_VKEYTOITEM 0x002E
#define WM_CHARTOITEM 0x002F
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_QUERYDRAGICON 0x0037
#define WM_COMPAREITEM 0x0039
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_NOTIFY 0x004E
#define WM_HELP 0x0053
#define WM_NOTIFYFORMAT 0x0055
#define WM_CONTEXTMENU 0x007B
#define WM_STYLECHANGING 0x007C
#define WM_STYLECHANGED 0x007D
#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
#define ICON_SMALL 0
#define ICON_BIG 1
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCCALCSIZE 0x0083
#define WM_NCHITTEST 0x0084
#define WM_NCPAINT 0x0085
#define WM_NCACTIVATE 0x0086
#define WM_GETDLGCODE 0x0087
#define WM_NCMOUSEMOVE 0x00A0
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_NCLBUTTONUP 0x00A2
#define WM_NCLBUTTONDBLCLK 0x00A3
#define WM_NCRBUTTONDOWN 0x00A4
#define WM_NCRBUTTONUP 0x00A5
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_DEADCHAR 0x0103
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_KEYLAST 0x0108
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_INITMENU 0x0116
#define WM_INITMENUPOPUP 0x0117
#define WM_MENUSELECT 0x011F
#define WM_ENTERIDLE 0x0121
#define WM_CTLCOLORMSGBOX 0x0132
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_CTLCOLORSTATIC 0x0138
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
#define WM_MOUSELAST 0x0209
#define WM_PARENTNOTIFY 0x0210
#define WM_CAPTURECHANGED 0x0215
#define WM_CUT 0x0300
#define WM_COPY 0x0301
#define WM_PASTE 0x0302
#define WM_CLEAR 0x0303
#define WM_UNDO 0x0304
#define WM_PRINTCLIENT 0x0318
#define WM_USER 0x0400
#define WM_APP 0x8000

// Hit-test codes (WM_NCHITTEST).
#define HTERROR (-2)
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2
#define HTSYSMENU 3
#define HTMINBUTTON 8
#define HTMAXBUTTON 9
#define HTBORDER 18
#define HTCLOSE 20
#define HTHELP 21

#define MA_ACTIVATE 1
#define MA_ACTIVATEANDEAT 2
#define MA_NOACTIVATE 3
#define MA_NOACTIVATEANDEAT 4
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
#define SIZE_RESTORED 0

#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_KEYMENU 0xF100
#define SC_RESTORE 0xF120
#define SC_CONTEXTHELP 0xF180

#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010

// ---- styles ----
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW \
  (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)
#define WS_CHILDWINDOW WS_CHILD

#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_ACCEPTFILES 0x00000010L
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTEXTHELP 0x00000400L
#define WS_EX_RIGHT 0x00001000L
#define WS_EX_RTLREADING 0x00002000L
#define WS_EX_LEFTSCROLLBAR 0x00004000L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_APPWINDOW 0x00040000L

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define CS_CLASSDC 0x0040
#define CS_PARENTDC 0x0080
#define CS_NOCLOSE 0x0200
#define CS_SAVEBITS 0x0800
#define CS_GLOBALCLASS 0x4000

#define CW_USEDEFAULT ((int)0x80000000)

// Window data (Get/SetWindowLong) and class data (GetClassLong).
#define GWL_WNDPROC (-4)
#define GWL_HINSTANCE (-6)
#define GWL_HWNDPARENT (-8)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GCL_MENUNAME (-8)
#define GCL_HBRBACKGROUND (-10)
#define GCL_HCURSOR (-12)
#define GCL_HICON (-14)
#define GCL_HMODULE (-16)
#define GCL_CBWNDEXTRA (-18)
#define GCL_CBCLSEXTRA (-20)
#define GCL_WNDPROC (-24)
#define GCL_STYLE (-26)
#define GCW_ATOM (-32)

// The SW_ values of ShowWindow are in klwin/process.h.

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOCOPYBITS 0x0100
#define SWP_NOOWNERZORDER 0x0200
#define SWP_NOSENDCHANGING 0x0400
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)-1)
#define HWND_NOTOPMOST ((HWND)-2)

#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
#define GA_PARENT 1
#define GA_ROOT 2
#define GA_ROOTOWNER 3

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

#define WH_GETMESSAGE 3
#define HC_ACTION 0

#define RDW_INVALIDATE 0x0001
#define RDW_INTERNALPAINT 0x0002
#define RDW_ERASE 0x0004
#define RDW_VALIDATE 0x0008
#define RDW_NOERASE 0x0020
#define RDW_ALLCHILDREN 0x0080
#define RDW_UPDATENOW 0x0100
#define RDW_ERASENOW 0x0200
#define RDW_NOCHILDREN 0x0040
#define RDW_FRAME 0x0400

// ---- virtual keys ----
#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_CANCEL 0x03
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_CLEAR 0x0C
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_HELP 0x2F
#define VK_APPS 0x5D
#define VK_NUMPAD0 0x60
#define VK_NUMPAD9 0x69
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_F2 0x71
#define VK_F3 0x72
#define VK_F4 0x73
#define VK_F5 0x74
#define VK_F6 0x75
#define VK_F7 0x76
#define VK_F8 0x77
#define VK_F9 0x78
#define VK_F10 0x79
#define VK_F11 0x7A
#define VK_F12 0x7B
#define VK_NUMLOCK 0x90
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE

// System metrics (GetSystemMetrics).
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CYVTHUMB 9
#define SM_CXHTHUMB 10
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYMENU 15
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_CYVSCROLL 20
#define SM_CXHSCROLL 21
#define SM_CXMIN 28
#define SM_CYMIN 29
#define SM_CXSIZE 30
#define SM_CYSIZE 31
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CYSMCAPTION 51
#define SM_CXFIXEDFRAME SM_CXDLGFRAME
#define SM_CYFIXEDFRAME SM_CYDLGFRAME

// Class atoms are integers in a name pointer, as MAKEINTRESOURCE gives.
#define MAKEINTATOM(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))

// ---- records ----
typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *PMSG, *LPMSG;

typedef struct tagWNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
} WNDCLASSW, *PWNDCLASSW, *LPWNDCLASSW;
typedef struct tagWNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
} WNDCLASSA, *PWNDCLASSA, *LPWNDCLASSA;
typedef struct tagWNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
} WNDCLASSEXW, *PWNDCLASSEXW, *LPWNDCLASSEXW;

typedef struct tagCREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;
typedef struct tagCREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTA, *LPCREATESTRUCTA;

typedef struct tagWINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
} WINDOWPOS, *LPWINDOWPOS, *PWINDOWPOS;

typedef struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT, *PPAINTSTRUCT, *LPPAINTSTRUCT;

// WM_HELP's record: the control (or menu) the help is asked for.
#define HELPINFO_WINDOW 0x0001
#define HELPINFO_MENUITEM 0x0002
typedef struct tagHELPINFO {
  UINT cbSize;
  int iContextType;
  int iCtrlId;
  HANDLE hItemHandle;
  DWORD_PTR dwContextId;
  POINT MousePos;
} HELPINFO, *LPHELPINFO;

// WM_NOTIFY's header.
typedef struct tagNMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
} NMHDR, *LPNMHDR;

// Owner-drawn controls.
#define ODT_MENU 1
#define ODT_LISTBOX 2
#define ODT_COMBOBOX 3
#define ODT_BUTTON 4
#define ODT_STATIC 5
#define ODA_DRAWENTIRE 0x0001
#define ODA_SELECT 0x0002
#define ODA_FOCUS 0x0004
#define ODS_SELECTED 0x0001
#define ODS_GRAYED 0x0002
#define ODS_DISABLED 0x0004
#define ODS_CHECKED 0x0008
#define ODS_FOCUS 0x0010
#define ODS_DEFAULT 0x0020
#define ODS_NOACCEL 0x0100
#define ODS_NOFOCUSRECT 0x0200
#define ODS_COMBOBOXEDIT 0x1000
typedef struct tagDRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
} DRAWITEMSTRUCT, *PDRAWITEMSTRUCT, *LPDRAWITEMSTRUCT;
typedef struct tagMEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemWidth;
  UINT itemHeight;
  ULONG_PTR itemData;
} MEASUREITEMSTRUCT, *PMEASUREITEMSTRUCT, *LPMEASUREITEMSTRUCT;
typedef struct tagDELETEITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  HWND hwndItem;
  ULONG_PTR itemData;
} DELETEITEMSTRUCT, *PDELETEITEMSTRUCT, *LPDELETEITEMSTRUCT;

static_assert(sizeof(MSG) == 28 && sizeof(WNDCLASSW) == 40 && sizeof(WNDCLASSEXW) == 48);
static_assert(sizeof(CREATESTRUCTW) == 48 && sizeof(WINDOWPOS) == 28 && sizeof(PAINTSTRUCT) == 64);
static_assert(sizeof(HELPINFO) == 28 && sizeof(NMHDR) == 12 && sizeof(DRAWITEMSTRUCT) == 48);
static_assert(sizeof(MEASUREITEMSTRUCT) == 24 && sizeof(DELETEITEMSTRUCT) == 20);

// ---- classes ----
// Application classes are found by name (case-insensitively) or atom; the system
// classes ("Button", "Edit", "Static", "ListBox", "ComboBox", "ComboLBox",
// "msctls_updown32", "msctls_trackbar32" and the dialog class "#32770", atom 0x8002)
// are always registered.
KLAPI ATOM RegisterClassW(const WNDCLASSW* lpWndClass) noexcept;
KLAPI ATOM RegisterClassA(const WNDCLASSA* lpWndClass) noexcept;
KLAPI ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx) noexcept;
KLAPI BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance) noexcept;
KLAPI BOOL GetClassInfoW(HINSTANCE hInstance, LPCWSTR lpClassName, LPWNDCLASSW lpWndClass) noexcept;
KLAPI BOOL GetClassInfoExW(HINSTANCE hInstance, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx) noexcept;
// The class name, cut to nMaxCount - 1 characters and terminated; its length.
KLAPI int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) noexcept;
KLAPI int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) noexcept;
KLAPI DWORD GetClassLongW(HWND hWnd, int nIndex) noexcept;

// ---- windows ----
KLAPI HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                           int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                           LPVOID lpParam) noexcept;
KLAPI HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                           int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                           LPVOID lpParam) noexcept;
#define CreateWindowW(c, n, s, x, y, w, h, p, m, i, l) CreateWindowExW(0, c, n, s, x, y, w, h, p, m, i, l)
// Destroys the window, the windows it owns and its children: WM_DESTROY goes to the
// window and then to each child, WM_NCDESTROY to each child and last to the window.
// Only the thread that made a window may destroy it. Messages for a destroyed
// window are dropped (sending one fails with ERROR_INVALID_WINDOW_HANDLE).
KLAPI BOOL DestroyWindow(HWND hWnd) noexcept;

KLAPI BOOL IsWindow(HWND hWnd) noexcept;
KLAPI BOOL IsWindowVisible(HWND hWnd) noexcept;
KLAPI BOOL IsWindowEnabled(HWND hWnd) noexcept;
KLAPI BOOL IsWindowUnicode(HWND hWnd) noexcept;
KLAPI BOOL IsChild(HWND hWndParent, HWND hWnd) noexcept;
KLAPI BOOL IsIconic(HWND hWnd) noexcept;
KLAPI BOOL IsZoomed(HWND hWnd) noexcept;
KLAPI BOOL EnableWindow(HWND hWnd, BOOL bEnable) noexcept;
KLAPI BOOL ShowWindow(HWND hWnd, int nCmdShow) noexcept;

KLAPI HWND GetParent(HWND hWnd) noexcept;
KLAPI HWND SetParent(HWND hWndChild, HWND hWndNewParent) noexcept;
KLAPI HWND GetWindow(HWND hWnd, UINT uCmd) noexcept;
KLAPI HWND GetAncestor(HWND hwnd, UINT gaFlags) noexcept;
KLAPI HWND GetTopWindow(HWND hWnd) noexcept;
KLAPI HWND GetDesktopWindow(void) noexcept;
KLAPI DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) noexcept;
// The first top-level window of the class (a name or an atom; NULL: any) and title
// (NULL: any), names compared without case: this process's windows first, then
// those other processes of the same root publish (class names only). A message
// posted or sent to a window of another process reaches its queue as posted (only
// the message number and its parameters as integers; a send answers 0 at once).
KLAPI HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) noexcept;
KLAPI HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) noexcept;
// Every descendant (depth first, children in Z order) until the callback answers FALSE.
KLAPI BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) noexcept;
KLAPI BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) noexcept;
KLAPI BOOL EnumThreadWindows(DWORD dwThreadId, WNDENUMPROC lpfn, LPARAM lParam) noexcept;

// Window data: the GWL_ values, and the window's extra bytes at non-negative
// offsets (a dialog's DWL_MSGRESULT, DWL_DLGPROC, DWL_USER). Setting GWL_WNDPROC
// with the A form makes the procedure an ANSI one (text messages reach it in ANSI).
KLAPI LONG GetWindowLongW(HWND hWnd, int nIndex) noexcept;
KLAPI LONG GetWindowLongA(HWND hWnd, int nIndex) noexcept;
KLAPI LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) noexcept;
KLAPI LONG SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) noexcept;
KLAPI int GetDlgCtrlID(HWND hWnd) noexcept;

// Window text through WM_SETTEXT / WM_GETTEXT; the get forms copy at most
// nMaxCount - 1 characters and a terminator.
KLAPI BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) noexcept;
KLAPI BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString) noexcept;
KLAPI int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) noexcept;
KLAPI int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) noexcept;
KLAPI int GetWindowTextLengthW(HWND hWnd) noexcept;

// Rectangles: window rectangles in screen coordinates, client rectangles from 0, 0.
KLAPI BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) noexcept;
KLAPI BOOL GetClientRect(HWND hWnd, LPRECT lpRect) noexcept;
KLAPI BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) noexcept;
KLAPI BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint) noexcept;
// Maps cPoints points from one window's client coordinates to another's (NULL: the
// screen); the result holds the horizontal offset in its low word, the vertical in
// its high word.
KLAPI int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) noexcept;
KLAPI BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle) noexcept;
KLAPI BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) noexcept;
KLAPI BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) noexcept;
KLAPI HWND WindowFromPoint(POINT Point) noexcept;
KLAPI HWND ChildWindowFromPoint(HWND hWndParent, POINT Point) noexcept;
KLAPI int GetSystemMetrics(int nIndex) noexcept;

// ---- focus, activation, capture ----
KLAPI HWND SetFocus(HWND hWnd) noexcept;
KLAPI HWND GetFocus(void) noexcept;
KLAPI HWND SetActiveWindow(HWND hWnd) noexcept;
KLAPI HWND GetActiveWindow(void) noexcept;
KLAPI BOOL SetForegroundWindow(HWND hWnd) noexcept;
KLAPI HWND GetForegroundWindow(void) noexcept;
KLAPI HWND SetCapture(HWND hWnd) noexcept;
KLAPI BOOL ReleaseCapture(void) noexcept;
KLAPI HWND GetCapture(void) noexcept;
// The state of a key as of the last key message the thread took from its queue:
// bit 15 set while down, bit 0 toggled by each press.
KLAPI SHORT GetKeyState(int nVirtKey) noexcept;
KLAPI SHORT GetAsyncKeyState(int vKey) noexcept;

// ---- messages and queues ----
// One queue per thread. SendMessage calls the procedure of a window of this thread
// at once (re-entrantly: a procedure may send to the window it runs for); to a window
// of another thread it waits while that thread takes the message, handling messages
// sent to its own thread meanwhile.
KLAPI LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) noexcept;
KLAPI LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) noexcept;
KLAPI BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) noexcept;
KLAPI BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) noexcept;
KLAPI BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) noexcept;
KLAPI VOID PostQuitMessage(int nExitCode) noexcept;
// Messages come in this order: sent ones (handled inside the call), posted ones,
// input, WM_QUIT, WM_PAINT, WM_TIMER. When none is ready the call waits; a user
// installed with KLUiSetUser is asked to act first (klwin/uiinput.h).
KLAPI BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) noexcept;
KLAPI BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) noexcept;
KLAPI BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) noexcept;
KLAPI BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) noexcept;
KLAPI BOOL WaitMessage(void) noexcept;
KLAPI LRESULT DispatchMessageW(const MSG* lpMsg) noexcept;
KLAPI LRESULT DispatchMessageA(const MSG* lpMsg) noexcept;
// Posts WM_CHAR for a WM_KEYDOWN of a key that types a character.
KLAPI BOOL TranslateMessage(const MSG* lpMsg) noexcept;
KLAPI DWORD GetMessagePos(void) noexcept;
KLAPI LONG GetMessageTime(void) noexcept;
KLAPI LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) noexcept;
KLAPI LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) noexcept;
KLAPI LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) noexcept;
KLAPI LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) noexcept;
KLAPI BOOL MessageBeep(UINT uType) noexcept;

// Hooks: WH_GETMESSAGE only, run inside GetMessage and PeekMessage on each message
// they return (wParam PM_REMOVE or PM_NOREMOVE, lParam the MSG, which the hook may
// change). dwThreadId 0 hooks every thread of the process.
KLAPI HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId) noexcept;
KLAPI BOOL UnhookWindowsHookEx(HHOOK hhk) noexcept;
KLAPI LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam) noexcept;

// Timers on the platform clock (GetTickCount: real, or the virtual clock of
// KLTestSetVirtualClock). A due timer gives one WM_TIMER when the queue has nothing
// else; lpTimerFunc, when given, is called by DispatchMessage instead of the window
// procedure.
KLAPI UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) noexcept;
KLAPI BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) noexcept;

// ---- painting ----
// A window with an invalid area gets WM_PAINT when its queue is otherwise empty.
// Device contexts are handles the drawing functions accept; until the drawing
// functions exist nothing is drawn.
KLAPI HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) noexcept;
KLAPI BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) noexcept;
KLAPI HDC GetDC(HWND hWnd) noexcept;
KLAPI HDC GetWindowDC(HWND hWnd) noexcept;
KLAPI int ReleaseDC(HWND hWnd, HDC hDC) noexcept;
KLAPI BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) noexcept;
KLAPI BOOL ValidateRect(HWND hWnd, const RECT* lpRect) noexcept;
KLAPI BOOL UpdateWindow(HWND hWnd) noexcept;
KLAPI BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags) noexcept;
KLAPI BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase) noexcept;

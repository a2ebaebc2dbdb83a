// The common controls beyond the standard ones: image lists, tool tips and the tab
// control that frames property sheets. (InitCommonControls and the up-down and
// track bar controls are in klwin/controls.h.)
#pragma once

#include "klwin/controls.h"
#include "klwin/types.h"
#include "klwin/window.h"

#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TREEVIEW_CLASSES 0x00000002
#define ICC_TAB_CLASSES 0x00000008
#define ICC_PROGRESS_CLASS 0x00000020
#define ICC_WIN95_CLASSES 0x000000FF

// ---- notification ranges ----
#define NM_FIRST (0U - 0U)
#define TTN_FIRST (0U - 520U)
#define TCN_FIRST (0U - 550U)

// ---- image lists ----
struct KLImageList;
typedef struct KLImageList* HIMAGELIST;

#define CLR_NONE 0xFFFFFFFFL
#define CLR_DEFAULT 0xFF000000L

#define ILC_MASK 0x00000001
#define ILC_COLOR 0x00000000
#define ILC_COLORDDB 0x000000FE
#define ILC_COLOR4 0x00000004
#define ILC_COLOR8 0x00000008
#define ILC_COLOR16 0x00000010
#define ILC_COLOR24 0x00000018
#define ILC_COLOR32 0x00000020

#define ILD_NORMAL 0x00000000
#define ILD_TRANSPARENT 0x00000001
#define ILD_MASK 0x00000010
#define ILD_IMAGE 0x00000020

// A list of images of one size, cx by cy pixels. Add and AddMasked take a bitmap
// holding one or more images side by side (its width / cx of them) and copy its
// pixels: the caller keeps and frees its bitmaps. With ILC_MASK each image has a
// mask (1 = transparent): from hbmMask, or from the pixels of crMask's colour.
// Draw paints an image into a DC: ILD_TRANSPARENT (or a background colour of
// CLR_NONE) leaves the masked pixels alone, ILD_NORMAL fills them with the list's
// background colour, ILD_MASK draws the mask itself. -1 / FALSE / NULL on failure.
KLAPI HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int cInitial, int cGrow) noexcept;
KLAPI BOOL ImageList_Destroy(HIMAGELIST himl) noexcept;
KLAPI int ImageList_Add(HIMAGELIST himl, HBITMAP hbmImage, HBITMAP hbmMask) noexcept;
KLAPI int ImageList_AddMasked(HIMAGELIST himl, HBITMAP hbmImage, COLORREF crMask) noexcept;
// i = -1 removes every image.
KLAPI BOOL ImageList_Remove(HIMAGELIST himl, int i) noexcept;
KLAPI int ImageList_GetImageCount(HIMAGELIST himl) noexcept;
KLAPI BOOL ImageList_GetIconSize(HIMAGELIST himl, int* cx, int* cy) noexcept;
KLAPI COLORREF ImageList_SetBkColor(HIMAGELIST himl, COLORREF clrBk) noexcept;
KLAPI COLORREF ImageList_GetBkColor(HIMAGELIST himl) noexcept;
KLAPI BOOL ImageList_Draw(HIMAGELIST himl, int i, HDC hdcDst, int x, int y, UINT fStyle) noexcept;
// The number of image lists alive in the process (for tests that count leaks).
KLAPI DWORD KLTestImageListCount(void) noexcept;

// ---- tool tips ----
#define TOOLTIPS_CLASSW u"tooltips_class32"

#define TTS_ALWAYSTIP 0x01
#define TTS_NOPREFIX 0x02

#define TTF_IDISHWND 0x0001
#define TTF_CENTERTIP 0x0002
#define TTF_RTLREADING 0x0004
#define TTF_SUBCLASS 0x0010

#define TTDT_AUTOMATIC 0
#define TTDT_RESHOW 1
#define TTDT_AUTOPOP 2
#define TTDT_INITIAL 3

#define TTM_ACTIVATE (WM_USER + 1)
#define TTM_SETDELAYTIME (WM_USER + 3)
#define TTM_RELAYEVENT (WM_USER + 7)
#define TTM_GETTOOLCOUNT (WM_USER + 13)
#define TTM_GETDELAYTIME (WM_USER + 21)
#define TTM_POP (WM_USER + 28)
#define TTM_ADDTOOLW (WM_USER + 50)
#define TTM_DELTOOLW (WM_USER + 51)
#define TTM_GETTEXTW (WM_USER + 56)
#define TTM_UPDATETIPTEXTW (WM_USER + 57)
#define TTM_GETCURRENTTOOLW (WM_USER + 59)

#define TTN_GETDISPINFOW (TTN_FIRST - 10)
#define TTN_NEEDTEXTW TTN_GETDISPINFOW
#define TTN_SHOW (TTN_FIRST - 1)
#define TTN_POP (TTN_FIRST - 2)

// The text of a tool that its window gives when asked (TTN_NEEDTEXTW).
#define LPSTR_TEXTCALLBACKW ((LPWSTR)-1L)

typedef struct tagTOOLINFOW {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;       // the window that holds the tool (and gets its notifications)
  UINT_PTR uId;    // the tool's id, or its window with TTF_IDISHWND
  RECT rect;       // the tool's part of hwnd's client area (without TTF_IDISHWND)
  HINSTANCE hinst; // with lpszText a string id: the module that holds the string
  LPWSTR lpszText; // the text, a string id, or LPSTR_TEXTCALLBACKW
  LPARAM lParam;
} TOOLINFOW, *LPTOOLINFOW, TTTOOLINFOW, *PTOOLINFOW;
// The first form of the record, without lParam.
#define TTTOOLINFOW_V1_SIZE 40

typedef struct tagNMTTDISPINFOW {
  NMHDR hdr;       // idFrom: the tool's id (its window with TTF_IDISHWND)
  LPWSTR lpszText; // the answer: a text, or a string id of hinst
  WCHAR szText[80];
  HINSTANCE hinst;
  UINT uFlags;
  LPARAM lParam;
} NMTTDISPINFOW, *LPNMTTDISPINFOW, TOOLTIPTEXTW, *LPTOOLTIPTEXTW;

static_assert(sizeof(TOOLINFOW) == 44 && sizeof(NMTTDISPINFOW) == 188);
static_assert(offsetof(NMTTDISPINFOW, hinst) == 176);

// ---- tab control ----
#define WC_TABCONTROLW u"SysTabControl32"

#define TCS_TABS 0x0000
#define TCS_SINGLELINE 0x0000
#define TCS_BUTTONS 0x0100
#define TCS_MULTILINE 0x0200
#define TCS_FIXEDWIDTH 0x0400
#define TCS_FOCUSONBUTTONDOWN 0x1000
#define TCS_OWNERDRAWFIXED 0x2000
#define TCS_TOOLTIPS 0x4000
#define TCS_FOCUSNEVER 0x8000

#define TCIF_TEXT 0x0001
#define TCIF_IMAGE 0x0002
#define TCIF_PARAM 0x0008

#define TCM_FIRST 0x1300
#define TCM_GETIMAGELIST (TCM_FIRST + 2)
#define TCM_SETIMAGELIST (TCM_FIRST + 3)
#define TCM_GETITEMCOUNT (TCM_FIRST + 4)
#define TCM_DELETEITEM (TCM_FIRST + 8)
#define TCM_DELETEALLITEMS (TCM_FIRST + 9)
#define TCM_GETITEMRECT (TCM_FIRST + 10)
#define TCM_GETCURSEL (TCM_FIRST + 11)
#define TCM_SETCURSEL (TCM_FIRST + 12)
#define TCM_HITTEST (TCM_FIRST + 13)
#define TCM_ADJUSTRECT (TCM_FIRST + 40)
#define TCM_GETROWCOUNT (TCM_FIRST + 44)
#define TCM_GETITEMW (TCM_FIRST + 60)
#define TCM_SETITEMW (TCM_FIRST + 61)
#define TCM_INSERTITEMW (TCM_FIRST + 62)

#define TCN_KEYDOWN (TCN_FIRST - 0)
#define TCN_SELCHANGE (TCN_FIRST - 1)
#define TCN_SELCHANGING (TCN_FIRST - 2)

#define TCHT_NOWHERE 0x0001
#define TCHT_ONITEMICON 0x0002
#define TCHT_ONITEMLABEL 0x0004
#define TCHT_ONITEM (TCHT_ONITEMICON | TCHT_ONITEMLABEL)

typedef struct tagTCITEMW {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
} TCITEMW, *LPTCITEMW;

typedef struct tagTCHITTESTINFO {
  POINT pt;
  UINT flags;
} TCHITTESTINFO, *LPTCHITTESTINFO;

static_assert(sizeof(TCITEMW) == 28 && sizeof(TCHITTESTINFO) == 12);

// Window, dialog and control style values as resource scripts spell them: the
// resource compiler reads no C++ header, so the scripts of the resource modules
// (a model's UI resource module) include this
// one. The values are those of window.h, dialog.h and controls.h.
#pragma once

#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_VSCROLL 0x00200000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_EX_CONTEXTHELP 0x00000400L
#define DS_3DLOOK 0x4L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_CONTROL 0x400L
#define DS_CENTER 0x800L
#define DS_CONTEXTHELP 0x2000L
#define BS_PUSHBUTTON 0x0L
#define BS_DEFPUSHBUTTON 0x1L
#define BS_CHECKBOX 0x2L
#define BS_AUTOCHECKBOX 0x3L
#define BS_RADIOBUTTON 0x4L
#define BS_AUTO3STATE 0x6L
#define BS_GROUPBOX 0x7L
#define BS_AUTORADIOBUTTON 0x9L
#define BS_OWNERDRAW 0xBL
#define BS_BITMAP 0x80L
#define BS_MULTILINE 0x2000L
#define SS_LEFT 0x0L
#define SS_CENTER 0x1L
#define SS_RIGHT 0x2L
#define SS_OWNERDRAW 0xDL
#define SS_BITMAP 0xEL
#define SS_ETCHEDHORZ 0x10L
#define SS_ETCHEDFRAME 0x12L
#define SS_NOPREFIX 0x80L
#define SS_CENTERIMAGE 0x200L
#define ES_AUTOHSCROLL 0x80L
#define ES_NUMBER 0x2000L
#define LBS_NOTIFY 0x1L
#define LBS_OWNERDRAWFIXED 0x10L
#define LBS_HASSTRINGS 0x40L
#define LBS_USETABSTOPS 0x80L
#define LBS_NOINTEGRALHEIGHT 0x100L
#define LBS_NOSEL 0x4000L
#define CBS_DROPDOWN 0x2L
#define CBS_DROPDOWNLIST 0x3L
#define CBS_AUTOHSCROLL 0x40L
#define CBS_SORT 0x100L
#define UDS_WRAP 0x1L
#define UDS_SETBUDDYINT 0x2L
#define UDS_ALIGNRIGHT 0x4L
#define UDS_AUTOBUDDY 0x10L
#define UDS_ARROWKEYS 0x20L
#define UDS_NOTHOUSANDS 0x80L
#define TBS_AUTOTICKS 0x1L
#define TBS_HORZ 0x0L
#define TBS_BOTTOM 0x0L
#define TBS_NOTICKS 0x10L
#define IDOK 1
#define IDCANCEL 2
#define IDC_STATIC (-1)

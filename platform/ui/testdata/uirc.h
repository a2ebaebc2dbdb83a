// The style values the test dialogs use, as resource scripts spell them (the
// resource compiler reads no C++ header).
#pragma once

#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_VSCROLL 0x00200000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_CONTROL 0x400L
#define DS_CONTEXTHELP 0x2000L
#define BS_AUTO3STATE 0x6L
#define BS_OWNERDRAW 0xBL
#define SS_OWNERDRAW 0xDL
#define SS_BITMAP 0xEL
#define ES_AUTOHSCROLL 0x80L
#define ES_NUMBER 0x2000L
#define LBS_NOTIFY 0x1L
#define LBS_OWNERDRAWFIXED 0x10L
#define LBS_HASSTRINGS 0x40L
#define LBS_USETABSTOPS 0x80L
#define CBS_DROPDOWN 0x2L
#define CBS_DROPDOWNLIST 0x3L
#define CBS_AUTOHSCROLL 0x40L
#define CBS_SORT 0x100L
#define UDS_SETBUDDYINT 0x2L
#define UDS_ALIGNRIGHT 0x4L
#define UDS_AUTOBUDDY 0x10L
#define UDS_ARROWKEYS 0x20L
#define TBS_AUTOTICKS 0x1L
#define IDOK 1
#define IDCANCEL 2

// The style values the language library's templates use, as resource scripts spell
// them (the resource compiler reads no C++ header).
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
#define BS_OWNERDRAW 0xBL
#define SS_LEFT 0x0L
#define ES_MULTILINE 0x4L
#define ES_READONLY 0x800L
#define IDOK 1

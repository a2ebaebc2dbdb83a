// Help: WinHelpW / WinHelpA as the pages and dialogs call them. There is no help
// viewer: each call is recorded, one line appended to C:\winhelp.log under the root,
//   file=<help file> command=0x<command, 4 hex digits> [control=<id>] topic=<n>|none
// where the topic is the context of HELP_CONTEXT, HELP_CONTEXTPOPUP and
// HELP_SETCONTENTS; for HELP_WM_HELP and HELP_CONTEXTMENU the control is the id of
// the window the help is for and the topic the help id the call's table gives it
// (0 when the table has none); "none" for the other commands. The file is UTF-8.
#pragma once

#include "klwin/types.h"
#include "klwin/window.h"

#define HELP_CONTEXT 0x0001
#define HELP_QUIT 0x0002
#define HELP_INDEX 0x0003
#define HELP_CONTENTS 0x0003
#define HELP_HELPONHELP 0x0004
#define HELP_SETINDEX 0x0005
#define HELP_SETCONTENTS 0x0005
#define HELP_CONTEXTPOPUP 0x0008
#define HELP_FORCEFILE 0x0009
#define HELP_KEY 0x0101
#define HELP_COMMAND 0x0102
#define HELP_PARTIALKEY 0x0105
#define HELP_FINDER 0x000B
#define HELP_CONTEXTMENU 0x000A
#define HELP_WM_HELP 0x000C

// hWndMain: with HELP_WM_HELP and HELP_CONTEXTMENU the control the help is for;
// dwData: a context, or with those two a table of (control id, help id) pairs of
// DWORDs ended by (0, 0). FALSE (ERROR_INVALID_PARAMETER) without a file for a
// command that needs one, or when the call cannot be recorded.
KLAPI BOOL WinHelpW(HWND hWndMain, LPCWSTR lpszHelp, UINT uCommand, ULONG_PTR dwData) noexcept;
KLAPI BOOL WinHelpA(HWND hWndMain, LPCSTR lpszHelp, UINT uCommand, ULONG_PTR dwData) noexcept;

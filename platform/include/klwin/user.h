// The message box and the rectangle functions of the window manager.
#pragma once

#include "klwin/types.h"

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_CANCELTRYCONTINUE 0x00000006u
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFBUTTON4 0x00000300u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_HELP 0x00004000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u
#define MB_RIGHT 0x00080000u
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONMASK 0x000000F0u
#define MB_DEFMASK 0x00000F00u
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDCLOSE 8
#define IDHELP 9
#define IDTRYAGAIN 10
#define IDCONTINUE 11
// The message text's control in a message box.
#define KLUI_MSGBOX_TEXT_ID 0xFFFF

// Every box is recorded (caption, text, type). With a user installed (KLUiSetUser)
// the box is a modal dialog with a button per answer of its type, and the answer is
// the button the user chose; Escape or the close button answer IDCANCEL where the box
// has a Cancel button (IDOK for MB_OK). Without a user the box answers its default
// button (MB_DEFBUTTONn) at once. Caption NULL: "Error".
KLAPI int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) noexcept;
KLAPI int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) noexcept;
// For tests: the number of boxes shown so far in this process and the last one's
// caption and text (UTF-8, cut to the buffers) and type. FALSE when none was shown.
KLAPI BOOL KLTestLastMessageBox(DWORD* count, char* caption, DWORD cchCaption, char* text, DWORD cchText,
                                UINT* type) noexcept;

// Rectangles: right and bottom are exclusive; an empty result is (0, 0, 0, 0).
KLAPI BOOL IntersectRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2) noexcept;
KLAPI BOOL UnionRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2) noexcept;
KLAPI BOOL InflateRect(LPRECT lprc, int dx, int dy) noexcept;
KLAPI BOOL EqualRect(const RECT* lprc1, const RECT* lprc2) noexcept;
KLAPI BOOL SetRectEmpty(LPRECT lprc) noexcept;
KLAPI BOOL IsRectEmpty(const RECT* lprc) noexcept;
KLAPI BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom) noexcept;
KLAPI BOOL CopyRect(LPRECT lprcDst, const RECT* lprcSrc) noexcept;
KLAPI BOOL OffsetRect(LPRECT lprc, int dx, int dy) noexcept;
KLAPI BOOL PtInRect(const RECT* lprc, POINT pt) noexcept;

// Window-manager services the drivers use without a screen: the headless message
// box (recorded for tests, answered at once) and the rectangle functions.
#pragma once

#include "klwin/types.h"

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_YESNO 0x00000004u
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

// No screen: the box is recorded (caption, text, type) and answered IDOK at once.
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

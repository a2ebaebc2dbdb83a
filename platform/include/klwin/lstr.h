// String functions of the Windows kernel and user libraries: lstrlen, lstrcpy,
// lstrcpyn, lstrcat, lstrcmp, lstrcmpi (ANSI and wide) and wsprintf/wvsprintf.
#pragma once

#include <cstdarg>

#include "klwin/types.h"

// Lengths in characters without the terminator; 0 for NULL.
KLAPI int lstrlenA(LPCSTR lpString) noexcept;
KLAPI int lstrlenW(LPCWSTR lpString) noexcept;
// Copies with the terminator; NULL when either pointer is NULL.
KLAPI LPSTR lstrcpyA(LPSTR lpString1, LPCSTR lpString2) noexcept;
KLAPI LPWSTR lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2) noexcept;
// Copies at most iMaxLength - 1 characters and always terminates (when
// iMaxLength > 0); NULL when either pointer is NULL.
KLAPI LPSTR lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) noexcept;
KLAPI LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) noexcept;
KLAPI LPSTR lstrcatA(LPSTR lpString1, LPCSTR lpString2) noexcept;
KLAPI LPWSTR lstrcatW(LPWSTR lpString1, LPCWSTR lpString2) noexcept;
// Comparisons in the user's word order: -1, 0 or 1. Case and accents are ignored
// first (punctuation sorts before digits, digits before letters); when the strings
// are otherwise equal a lower-case letter sorts before its upper case. lstrcmpi
// ignores case altogether. NULL sorts before every string.
KLAPI int lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) noexcept;
KLAPI int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) noexcept;
KLAPI int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) noexcept;
KLAPI int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) noexcept;

// Formats into lpOut: %[-][#][0][width][.precision][h|l|I64]type with the types
// c C d i u x X s S p and '%%'. No floating point. The output holds at most 1024
// characters including the terminator; the result is the number of characters
// written without the terminator. %s of NULL writes "(null)". In the wide forms
// %s and %c take wide arguments and %S / %C narrow ones; h and l force narrow and
// wide. Precision limits strings and gives the minimum digits of numbers; '#'
// puts 0x / 0X before hexadecimal numbers.
KLAPI int wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) noexcept;
KLAPI int wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...) noexcept;
KLAPI int wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist) noexcept;
KLAPI int wvsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, va_list arglist) noexcept;

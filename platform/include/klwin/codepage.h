// Code pages and locale settings: MultiByteToWideChar, WideCharToMultiByte, lead-byte
// tests, GetACP/GetOEMCP, language ids, DBCS-aware character stepping and case
// mapping, and the graphics engine's conversions (EngMultiByteToUnicodeN, ...).
#pragma once

#include "klwin/types.h"

typedef USHORT* PUSHORT;

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_MACCP 2u
#define CP_THREAD_ACP 3u
#define CP_SYMBOL 42u
#define CP_UTF7 65000u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_COMPOSITE 0x00000002u
#define MB_USEGLYPHCHARS 0x00000004u
#define MB_ERR_INVALID_CHARS 0x00000008u

#define WC_DISCARDNS 0x00000010u
#define WC_SEPCHARS 0x00000020u
#define WC_DEFAULTCHAR 0x00000040u
#define WC_ERR_INVALID_CHARS 0x00000080u
#define WC_COMPOSITECHECK 0x00000200u
#define WC_NO_BEST_FIT_CHARS 0x00000400u

#define MAX_LEADBYTES 12
#define MAX_DEFAULTCHAR 2

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define LANG_JAPANESE 0x11
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SORT_DEFAULT 0x0
#define MAKELCID(lgid, srtid) ((DWORD)((((DWORD)((WORD)(srtid))) << 16) | ((DWORD)((WORD)(lgid)))))
#define LANGIDFROMLCID(lcid) ((WORD)(lcid))
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)

typedef struct _cpinfo {
  UINT MaxCharSize;
  BYTE DefaultChar[MAX_DEFAULTCHAR];
  BYTE LeadByte[MAX_LEADBYTES];  // pairs of inclusive ranges, ended by two zeros
} CPINFO, *LPCPINFO;
static_assert(sizeof(CPINFO) == 20);

// Converts cbMultiByte bytes (-1: the string with its terminator) of code page
// CodePage into UTF-16. cchWideChar 0 asks for the number of WCHARs needed.
// Returns the number of WCHARs written (or needed), 0 on failure with
// ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER (bad code page, NULL input,
// zero length), ERROR_INVALID_FLAGS, or ERROR_NO_UNICODE_TRANSLATION (an invalid
// or unmapped sequence with MB_ERR_INVALID_CHARS). Without that flag an unmapped
// double-byte sequence becomes the code page's default character and invalid UTF-8
// becomes U+FFFD.
KLAPI int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                              LPWSTR lpWideCharStr, int cchWideChar) noexcept;
// Converts cchWideChar WCHARs (-1: with the terminator) into code page CodePage.
// cbMultiByte 0 asks for the size in bytes. Characters without a mapping become
// lpDefaultChar's character (the code page's default, "?", when NULL) and set
// *lpUsedDefaultChar; both must be NULL for CP_UTF8 (ERROR_INVALID_PARAMETER).
// Same errors as MultiByteToWideChar; no best-fit mapping is applied.
KLAPI int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                              LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                              LPBOOL lpUsedDefaultChar) noexcept;
KLAPI BOOL IsValidCodePage(UINT CodePage) noexcept;
KLAPI BOOL GetCPInfo(UINT CodePage, LPCPINFO lpCPInfo) noexcept;
// TRUE when TestChar starts a double-byte character in the ANSI code page.
KLAPI BOOL IsDBCSLeadByte(BYTE TestChar) noexcept;
KLAPI BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar) noexcept;

// The ANSI code page: KLTestSetACP's value, else the environment variable KL_ACP,
// else 1252. The OEM code page follows from it (437 for 1252, 932 for 932, ...).
KLAPI UINT GetACP(void) noexcept;
KLAPI UINT GetOEMCP(void) noexcept;
// The user's and the system's language: KLTestSetLangID's value, else the
// environment variable KL_LANGID (decimal or 0x-hex), else 0x0409.
KLAPI LANGID GetUserDefaultLangID(void) noexcept;
KLAPI LANGID GetSystemDefaultLangID(void) noexcept;
KLAPI LCID GetUserDefaultLCID(void) noexcept;
KLAPI LCID GetSystemDefaultLCID(void) noexcept;
KLAPI LCID GetThreadLocale(void) noexcept;

// Character stepping in the ANSI code page: CharNextA never steps over the
// terminator nor splits a double-byte character; CharPrevA walks from lpStart and
// returns lpStart when lpCurrent is at or before it.
KLAPI LPSTR CharNextA(LPCSTR lpsz) noexcept;
KLAPI LPSTR CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent) noexcept;
KLAPI LPWSTR CharNextW(LPCWSTR lpsz) noexcept;
KLAPI LPWSTR CharPrevW(LPCWSTR lpszStart, LPCWSTR lpszCurrent) noexcept;
// Case mapping in place (ANSI code page; double-byte characters are kept). A
// pointer whose high word is zero carries a single character in its low byte, which
// comes back mapped in the result.
KLAPI LPSTR CharUpperA(LPSTR lpsz) noexcept;
KLAPI LPSTR CharLowerA(LPSTR lpsz) noexcept;
KLAPI DWORD CharUpperBuffA(LPSTR lpsz, DWORD cchLength) noexcept;
KLAPI DWORD CharLowerBuffA(LPSTR lpsz, DWORD cchLength) noexcept;
KLAPI LPWSTR CharUpperW(LPWSTR lpsz) noexcept;
KLAPI LPWSTR CharLowerW(LPWSTR lpsz) noexcept;
KLAPI DWORD CharUpperBuffW(LPWSTR lpsz, DWORD cchLength) noexcept;
KLAPI DWORD CharLowerBuffW(LPWSTR lpsz, DWORD cchLength) noexcept;

// Graphics-engine conversions in the ANSI code page. They truncate to the output
// size (in bytes) without an error; *BytesIn... receives the bytes written.
KLAPI void EngMultiByteToUnicodeN(LPWSTR UnicodeString, ULONG MaxBytesInUnicodeString,
                                  PULONG BytesInUnicodeString, PCHAR MultiByteString,
                                  ULONG BytesInMultiByteString) noexcept;
KLAPI void EngUnicodeToMultiByteN(PCHAR MultiByteString, ULONG MaxBytesInMultiByteString,
                                  PULONG BytesInMultiByteString, PWSTR UnicodeString,
                                  ULONG BytesInUnicodeString) noexcept;
// Code-page conversions of the engine; sizes in bytes, the output truncated without
// an error. Result: the bytes written, -1 for a bad code page or argument.
KLAPI INT EngMultiByteToWideChar(UINT CodePage, LPWSTR WideCharString, INT BytesInWideCharString,
                                 LPSTR MultiByteString, INT BytesInMultiByteString) noexcept;
KLAPI INT EngWideCharToMultiByte(UINT CodePage, LPWSTR WideCharString, INT BytesInWideCharString,
                                 LPSTR MultiByteString, INT BytesInMultiByteString) noexcept;
// The OEM and ANSI code pages the engine runs with.
KLAPI void EngGetCurrentCodePage(PUSHORT OemCodePage, PUSHORT AnsiCodePage) noexcept;

// Test hooks: set the ANSI code page (0 goes back to KL_ACP / 1252) and the
// language id (0 goes back to KL_LANGID / 0x0409) of this process.
KLAPI void KLTestSetACP(UINT CodePage) noexcept;
KLAPI void KLTestSetLangID(LANGID LangId) noexcept;

// The driver's own memory, string, unit and spooler-data helpers: KLMem*, KLStr*,
// KLWStr*, the code-page conversions into new blocks, Convertmminch, KLGetSplData.
#pragma once

#include <windows.h>

// Copies cb bytes from src to dst (the ranges must not overlap).
void KLMemcpy(void* dst, const void* src, DWORD cb);
// Fills cb bytes of dst with value.
void KLMemset(void* dst, BYTE value, DWORD cb);

// Number of characters of an ANSI string (0 for NULL).
DWORD KLStrlen(LPCSTR s);
// Length of a wide string in bytes (characters x 2), without the terminator (0 for NULL).
DWORD KLWStrlen(LPCWSTR s);
// Copies src with its terminator; returns the characters copied including the
// terminator. The caller sizes dst.
DWORD KLStrcpy(LPSTR dst, LPCSTR src);
DWORD KLWStrcpy(LPWSTR dst, LPCWSTR src);
// 0 when both strings are equal, 1 when they differ (no ordering). NULL equals only NULL.
INT KLStrcmp(LPCSTR a, LPCSTR b);
INT KLWStrcmp(LPCWSTR a, LPCWSTR b);
// 0 when both strings have at least n characters and the first n are equal;
// 1 otherwise (also when either ends before n characters).
INT KLStrcmpn(LPCSTR a, LPCSTR b, DWORD n);

// The ANSI form (system code page; the engine's in kernel builds) of a wide string
// in a new zero-filled block (KLAllocBlock), or NULL (no string, no memory, or a
// conversion failure). Free with KLFreeResource.
LPSTR KLUnicodeToMultiByte(LPCWSTR s);
// The wide form of an ANSI string in a new zero-filled block (KLAllocBlock), or NULL.
LPWSTR KLMultiByteToUnicode(LPCSTR s);

// Unit conversion with rounding: toInch non-zero turns 0.1 mm into 0.01 inch,
// (v x 100 + 127) / 254; zero turns 0.01 inch into 0.1 mm, (v x 254 + 50) / 100.
// The result is not cut to 16 bits (65535 x 0.01 inch is 166459 x 0.1 mm).
DWORD Convertmminch(WORD value, BOOL toInch);

#if !defined(KL_BUILD_KERNEL)
// What KLGetSplData reads from the printer's PRINTER_INFO_2.
enum KLSplDataKind : DWORD {
  KLSPL_DEVMODE = 1,      // the default devmode: 686 bytes, only when it is a PrivateDevmode
  KLSPL_DRIVERNAME = 2,   // pDriverName
  KLSPL_PRINTERNAME = 3,  // pPrinterName
  KLSPL_PORTNAME = 4,     // pPortName
  KLSPL_SERVERNAME = 5,   // pServerName
  KLSPL_SHARENAME = 6,    // pShareName
};
// Size of the output of the string kinds: 32 WCHARs, the terminator included.
#define KL_SPLDATA_NAME_CCH 32
// Size of the output of KLSPL_DEVMODE.
#define KL_SPLDATA_DEVMODE_SIZE 686

// Reads one item of the printer's spooler data (GetPrinterW level 2) into out:
// KLSPL_DEVMODE copies the 686-byte default devmode when its dmSize + dmDriverExtra
// is exactly 686; the string kinds copy the name with its terminator into a
// 32-WCHAR output when it fits (at most 31 characters). Returns 1 with out filled,
// 0 otherwise (out untouched): spooler failure, no memory, an absent item (a local
// printer has no server or share name, a printer may have no devmode), a name too
// long, an unknown kind.
BOOL KLGetSplData(HANDLE hPrinter, void* out, DWORD kind);
#endif

// Initialization (INI) files: GetPrivateProfileStringA/IntA/SectionA,
// WritePrivateProfileStringA and the WIN.INI forms GetProfileStringA/IntA and
// WriteProfileStringA.
#pragma once

#include "klwin/types.h"

// A file name without a drive or a backslash lives in the Windows directory
// (C:\WINNT); any other name is a Windows path. Section and key names match without
// regard to case; names and values are read without their surrounding blanks, and a
// value enclosed in one pair of matching single or double quotes without them.
// Lines that start with ';' are comments.

// Copies the value of lpKeyName in lpAppName into lpReturnedString (nSize
// characters with the terminator). A missing file, section or key gives
// lpDefault (NULL: "") without its trailing blanks. lpAppName NULL lists every
// section name and lpKeyName NULL every key of the section, each name terminated
// and the list ended by a second NUL. Result: the characters copied without the
// terminator; a value cut to fit gives nSize - 1, a list cut to fit nSize - 2
// (the list then ends with two NULs).
KLAPI DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                     LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) noexcept;
// The leading decimal number of the value (a '-' sign allowed; a negative number
// comes back as its two's complement); nDefault when the key is missing or empty,
// 0 when the value does not start with a number.
KLAPI UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) noexcept;
// The section's key lines as "key=value" strings (comments left out), each
// terminated, the list ended by a second NUL; nSize - 2 when cut to fit.
KLAPI DWORD GetPrivateProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize,
                                      LPCSTR lpFileName) noexcept;
// Sets lpKeyName in lpAppName to lpString, adding the section and the key at the
// end when they are missing; lpString NULL deletes the key and lpKeyName NULL the
// whole section. Every other line of the file stays as it was; a missing file is
// created. FALSE with the file error (ERROR_PATH_NOT_FOUND, ...) or
// ERROR_INVALID_PARAMETER for a NULL section name.
KLAPI BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName) noexcept;

// The same on WIN.INI in the Windows directory.
KLAPI DWORD GetProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                              DWORD nSize) noexcept;
KLAPI UINT GetProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault) noexcept;
KLAPI BOOL WriteProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString) noexcept;

// Test hook for the fuzz target: parses len bytes of INI text in memory, reads every
// section and key back through the same code as the file functions, edits the text
// and parses it again. Returns the number of keys seen.
KLAPI DWORD KLTestParseProfile(const char* text, DWORD len) noexcept;

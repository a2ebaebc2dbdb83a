// The user-mode module directory, read by data-file path: KLGetModuleName over the
// 57 roles of the user-mode modules, KLLoadResDLL. Functions: klumdir.cpp.
#pragma once

#include <windows.h>

// The key of a role of the user-mode reader, or NULL (role 1 is "SplResourceModule").
LPCSTR KLUserModuleRoleKey(DWORD role);
// The path of role's file: the data file's folder with its last separator, then the
// role's value in the section "User Mode Printer Driver Information". out holds 260
// bytes. Returns 1, or 0 with out untouched: no buffer, a role without a key (the
// data file is not read), an absent role (the value "Error"), a value that leaves
// the folder (KLStaysInFolder), a data-file path without a folder, or a path that
// would not fit 260 bytes with its terminator. The first word is not read.
BOOL KLGetModuleName(DWORD unused, DWORD role, LPSTR out, LPCSTR dataFile);
// LoadLibraryA of role 1's file, or NULL.
[[nodiscard]] HMODULE KLLoadResDLL(LPCSTR dataFile);

// Resources of PE32 images loaded as data: finding, loading and sizing resources,
// string tables, enumeration of names, the engine's EngFindResource, and the test
// hook that validates a whole resource tree.
#pragma once

#include "klwin/types.h"

// Predefined resource types (integer types in a pointer, as MAKEINTRESOURCE gives).
#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_FONTDIR MAKEINTRESOURCEA(7)
#define RT_FONT MAKEINTRESOURCEA(8)
#define RT_ACCELERATOR MAKEINTRESOURCEA(9)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_MESSAGETABLE MAKEINTRESOURCEA(11)
#define RT_GROUP_CURSOR MAKEINTRESOURCEA(12)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)
#define RT_VERSION MAKEINTRESOURCEA(16)
#define RT_DLGINCLUDE MAKEINTRESOURCEA(17)
#define RT_PLUGPLAY MAKEINTRESOURCEA(19)
#define RT_VXD MAKEINTRESOURCEA(20)
#define RT_ANICURSOR MAKEINTRESOURCEA(21)
#define RT_ANIICON MAKEINTRESOURCEA(22)
#define RT_HTML MAKEINTRESOURCEA(23)
#define RT_MANIFEST MAKEINTRESOURCEA(24)

#define ERROR_RESOURCE_ENUM_USER_STOP 15106L

typedef BOOL (*ENUMRESNAMEPROCA)(HMODULE hModule, LPCSTR lpType, LPSTR lpName, LONG_PTR lParam);

// Finds a resource of a module loaded from a PE32 image. Type and name are each an
// integer (MAKEINTRESOURCE), a "#123" string standing for the integer, or a name
// (matched case-insensitively). FindResourceA/W prefer the language-neutral
// resource, then the user's default language, then any of the user's primary
// language, then the first; FindResourceEx with a language other than
// LANG_NEUTRAL takes that language or its sublanguage-neutral form only.
// Errors: ERROR_RESOURCE_DATA_NOT_FOUND (the module has no resources, or is not a
// PE image), ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_NAME_NOT_FOUND,
// ERROR_RESOURCE_LANG_NOT_FOUND, ERROR_BAD_EXE_FORMAT (a damaged tree, or data
// outside the image), ERROR_MOD_NOT_FOUND (unknown module).
KLAPI HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) noexcept;
KLAPI HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) noexcept;
KLAPI HRSRC FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage) noexcept;
KLAPI HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) noexcept;
// The resource's bytes: read-only, valid while the module stays loaded. hModule
// may be NULL (the module is found from hResInfo). NULL with ERROR_INVALID_HANDLE
// for a handle that is not a found resource.
KLAPI HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) noexcept;
KLAPI LPVOID LockResource(HGLOBAL hResData) noexcept;
// The resource's size in bytes; 0 with ERROR_INVALID_HANDLE for a bad handle.
KLAPI DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) noexcept;
// Resources need no freeing; returns FALSE, as on 32-bit Windows.
KLAPI BOOL FreeResource(HGLOBAL hResData) noexcept;

// String uID of the module's string table (bundle uID / 16 + 1 of RT_STRING, 16
// counted UTF-16 strings each). Copies at most cchBufferMax - 1 characters and a
// terminator and returns the number copied; 0 (buffer set to "") when the string is
// missing or empty. LoadStringW with cchBufferMax 0 stores a read-only pointer to
// the string (not terminated) in *(LPCWSTR*)lpBuffer and returns its length.
// LoadStringA converts with the ANSI code page, never splitting a character, and
// refuses cchBufferMax 0 (ERROR_INVALID_PARAMETER).
KLAPI int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) noexcept;
KLAPI int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) noexcept;

// Calls lpEnumFunc for every name of type lpType (names as ANSI strings, integers
// as MAKEINTRESOURCE values) until it returns FALSE (then FALSE with
// ERROR_RESOURCE_ENUM_USER_STOP). Errors as FindResourceA.
KLAPI BOOL EnumResourceNamesA(HMODULE hModule, LPCSTR lpType, ENUMRESNAMEPROCA lpEnumFunc, LONG_PTR lParam) noexcept;

// Engine: the resource of integer name and type in a module from EngLoadModule;
// its bytes (read-only, inside the mapped image) and size in *pulSize, or NULL.
KLAPI PVOID EngFindResource(HANDLE h, int iName, int iType, PULONG pulSize) noexcept;

// Test hook: validates the headers of a whole PE32 image in memory, runs the
// look-ups a loaded module answers (names of the string, dialog and model types
// found by name and language, every string of every bundle read), then walks its
// resource tree (every directory, entry, name and data entry, each checked against
// the image; loops refused). TRUE when it is well-formed.
KLAPI BOOL KLTestParsePEResources(const void* image, DWORD size) noexcept;

// The registry: keys and typed values kept in one file under the root and shared by
// every process of that root (RegCreateKeyExA, RegOpenKeyExA, RegQueryValueExA/W,
// RegSetValueExA/W, RegEnumKeyExA, RegEnumValueA, RegDeleteValueA, RegDeleteKeyA,
// RegCloseKey and their short forms).
#pragma once

#include "klwin/types.h"

typedef DWORD REGSAM;
typedef LONG LSTATUS;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003u)
#define HKEY_CURRENT_CONFIG ((HKEY)(ULONG_PTR)0x80000005u)

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u

#define REG_OPTION_NON_VOLATILE 0x00000000u
#define REG_OPTION_VOLATILE 0x00000001u

#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u

#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define SYNCHRONIZE 0x00100000u
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000u
#define MAXIMUM_ALLOWED 0x02000000u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x00020019u
#define KEY_EXECUTE KEY_READ
#define KEY_WRITE 0x00020006u
#define KEY_ALL_ACCESS 0x000F003Fu

#define ERROR_NOACCESS 998L

// Every function returns ERROR_SUCCESS or a Windows error number (the last error
// is left alone). A registry file that cannot be read back gives ERROR_BADDB and is
// never overwritten; a key deleted under an open handle gives ERROR_KEY_DELETED.
// Key and value names match without regard to case and keep the case they were
// made with. Subkeys enumerate in name order (ignoring case), values in the order
// they were first set. Rights asked for at open are enforced (ERROR_ACCESS_DENIED).

// Opens or makes hKey\lpSubKey and the keys above it; *lpdwDisposition (may be
// NULL) tells REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. Making a key needs
// KEY_CREATE_SUB_KEY on hKey.
KLAPI LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                              REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                              LPDWORD lpdwDisposition) noexcept;
KLAPI LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                              REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                              LPDWORD lpdwDisposition) noexcept;
// Opens an existing key (ERROR_FILE_NOT_FOUND when it does not exist). NULL or ""
// opens a new handle to hKey itself.
KLAPI LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) noexcept;
KLAPI LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) noexcept;
// Short forms with all access.
KLAPI LSTATUS RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) noexcept;
KLAPI LSTATUS RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) noexcept;
KLAPI LSTATUS RegCloseKey(HKEY hKey) noexcept;

// Reads a value (NULL or "" names the key's default value). With lpData NULL,
// *lpcbData receives the size; when *lpcbData is too small the result is
// ERROR_MORE_DATA with the size needed in *lpcbData and nothing copied. The A form
// gives string values (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) in the ANSI code page,
// sized in ANSI bytes including every terminator that was stored.
KLAPI LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                               LPDWORD lpcbData) noexcept;
KLAPI LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                               LPDWORD lpcbData) noexcept;
// Stores cbData bytes of lpData with the type given (the A form converts string
// types from the ANSI code page, terminators included as given).
KLAPI LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                             DWORD cbData) noexcept;
KLAPI LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                             DWORD cbData) noexcept;
// The name of the dwIndex-th subkey; *lpcchName holds the buffer's size in
// characters and receives the name's length without terminator. ERROR_MORE_DATA
// when the name does not fit, ERROR_NO_MORE_ITEMS past the last subkey.
KLAPI LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                            LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) noexcept;
// Name, type and data of the dwIndex-th value, with the same size rules as
// RegEnumKeyExA (name) and RegQueryValueExA (data).
KLAPI LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                            LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) noexcept;
KLAPI LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) noexcept;
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some).
KLAPI LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) noexcept;

// Test hook (the fuzz target): the registry becomes the tree the text holds, as the
// registry file would, and lives in memory only (nothing read or written) until the
// hook is called with NULL. ERROR_BADDB when the text does not parse: every
// operation then fails so, as with such a file.
KLAPI LSTATUS KLTestRegistryInMemory(const char* pText, DWORD cbText) noexcept;

// Run-time binding of modules: loading ELF modules and PE resource images,
// reference counts, export look-up, module names; and the engine's image and
// module loaders for kernel-mode code.
#pragma once

#include "klwin/types.h"

#define DONT_RESOLVE_DLL_REFERENCES 0x00000001u
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u

// Loads a module and returns its handle (one more reference when it is already
// loaded). A name without a folder is searched in the main program's folder, the
// current directory, the system directory and then each host folder of the
// environment variable KL_MODULE_PATH (colon-separated); a name without an
// extension gets ".dll". An ELF module is opened with dlopen and its DllEntryPoint
// called with DLL_PROCESS_ATTACH; a PE32 image is mapped read-only as data (its
// resources can be read). Errors: ERROR_MOD_NOT_FOUND (no such file),
// ERROR_BAD_EXE_FORMAT (neither a 32-bit ELF module nor a sound PE32 image),
// ERROR_DLL_INIT_FAILED (DllEntryPoint refused; the module is unloaded again).
KLAPI HMODULE LoadLibraryA(LPCSTR lpLibFileName) noexcept;
KLAPI HMODULE LoadLibraryW(LPCWSTR lpLibFileName) noexcept;
// As LoadLibraryA. LOAD_LIBRARY_AS_DATAFILE maps any ELF or PE file as data
// (without running code), DONT_RESOLVE_DLL_REFERENCES opens an ELF module without
// calling its DllEntryPoint. hFile must be NULL.
KLAPI HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) noexcept;
KLAPI HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) noexcept;
// Drops one reference; the last one calls DllEntryPoint with DLL_PROCESS_DETACH and
// unloads the module. FALSE with ERROR_INVALID_HANDLE for an unknown handle.
KLAPI BOOL FreeLibrary(HMODULE hLibModule) noexcept;
// The address of an export of an ELF module, by name or by ordinal (a value below
// 0x10000, as MAKEINTRESOURCE gives), from the module's export table only. NULL with
// ERROR_PROC_NOT_FOUND when it is not there (also for data modules),
// ERROR_MOD_NOT_FOUND for an unknown handle. hModule NULL is the main program.
KLAPI FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) noexcept;
// The handle of a loaded module by its file name (case-insensitive; ".dll" added
// when the name has no extension) or full path, without a new reference; NULL
// gives the main program. NULL with ERROR_MOD_NOT_FOUND when not loaded.
KLAPI HMODULE GetModuleHandleA(LPCSTR lpModuleName) noexcept;
// The module's Windows path. Returns its length; when it does not fit, the first
// nSize - 1 characters and a terminator are written, nSize is returned and the
// error is ERROR_INSUFFICIENT_BUFFER. Nothing is written past nSize. 0 with
// ERROR_MOD_NOT_FOUND for an unknown handle. hModule NULL is the main program.
KLAPI DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) noexcept;
KLAPI DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) noexcept;

// Engine services for kernel-mode modules. Paths are full Windows paths.
// EngLoadImage loads an ELF module (as LoadLibraryW; PE images are refused);
// EngFindImageProcAddress finds an export by name; EngUnloadImage drops the
// reference.
KLAPI HANDLE EngLoadImage(LPWSTR pwszDriver) noexcept;
KLAPI PVOID EngFindImageProcAddress(HANDLE hModule, LPSTR lpProcName) noexcept;
KLAPI VOID EngUnloadImage(HANDLE hModule) noexcept;
// EngLoadModule maps any file read-only as data; EngMapModule gives its bytes
// and size (NULL for a handle that is not such a module); EngFreeModule unmaps it.
KLAPI HANDLE EngLoadModule(LPWSTR pwsz) noexcept;
KLAPI PVOID EngMapModule(HANDLE h, PULONG pSize) noexcept;
KLAPI VOID EngFreeModule(HANDLE h) noexcept;

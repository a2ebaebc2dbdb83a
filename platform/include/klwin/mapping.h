// File mappings: sections over files or the paging file, named or not, and their
// views (CreateFileMappingA, OpenFileMappingA, MapViewOfFile, UnmapViewOfFile,
// FlushViewOfFile).
#pragma once

#include "klwin/types.h"

#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_WRITECOPY 0x08u
#define PAGE_EXECUTE 0x10u
#define PAGE_EXECUTE_READ 0x20u
#define PAGE_EXECUTE_READWRITE 0x40u
#define PAGE_EXECUTE_WRITECOPY 0x80u

#define SEC_IMAGE 0x01000000u
#define SEC_RESERVE 0x04000000u
#define SEC_COMMIT 0x08000000u
#define SEC_NOCACHE 0x10000000u

#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_EXECUTE 0x0020u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

#define ERROR_FILE_INVALID 1006L
#define ERROR_MAPPED_ALIGNMENT 1132L

// Views start at multiples of this many bytes of the mapping.
#define KL_ALLOCATION_GRANULARITY 0x10000u

// Creates a mapping of the file hFile (opened with GENERIC_READ, and GENERIC_WRITE
// for PAGE_READWRITE) or, for INVALID_HANDLE_VALUE, of zero-filled memory of the
// size given. Size 0 over a file means the file's size (ERROR_FILE_INVALID for an
// empty file); a larger size grows the file when the protection allows writing
// (ERROR_NOT_ENOUGH_MEMORY otherwise). Protection PAGE_READONLY, PAGE_READWRITE or
// PAGE_WRITECOPY (SEC_COMMIT/SEC_NOCACHE accepted). A name makes the object visible
// to every process of the same root; when it already exists, the result is a handle
// to that object and the last error is ERROR_ALREADY_EXISTS (else 0). The object
// lives while any handle or view in any process holds it.
KLAPI HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect,
                                DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName) noexcept;
// A handle to the existing named mapping with the FILE_MAP_* rights asked for;
// NULL with ERROR_FILE_NOT_FOUND when no such object exists.
KLAPI HANDLE OpenFileMappingA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) noexcept;
// Maps dwNumberOfBytesToMap bytes (0: to the end of the mapping) from the offset
// (a multiple of KL_ALLOCATION_GRANULARITY, else ERROR_MAPPED_ALIGNMENT).
// FILE_MAP_WRITE / FILE_MAP_ALL_ACCESS: shared read-write, needs PAGE_READWRITE;
// FILE_MAP_READ: read-only; FILE_MAP_COPY: writes stay private to the view. Access
// beyond the mapping's protection or the handle's rights, and a range beyond the
// mapping, fail with ERROR_ACCESS_DENIED. The view keeps the mapping alive.
KLAPI LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                           DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) noexcept;
// Unmaps the view that holds lpBaseAddress; ERROR_INVALID_ADDRESS when none does.
KLAPI BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) noexcept;
// Writes the view's changed pages (dwNumberOfBytesToFlush 0: to the end of the
// view) to the file; ERROR_INVALID_ADDRESS outside every view.
KLAPI BOOL FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush) noexcept;

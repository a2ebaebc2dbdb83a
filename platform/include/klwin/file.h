// File services: opening files with Windows access, share and creation rules,
// reading and writing, file pointers and sizes, directories, attributes, searches
// with wildcards, temporary names, and the system, Windows, temporary and current
// directories.
#pragma once

#include "klwin/types.h"

// Access rights (dwDesiredAccess).
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#ifndef DELETE  // a standard right, also declared with the registry's access rights
#define DELETE 0x00010000u
#endif
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u

// Share modes (dwShareMode).
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

// Creation dispositions.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

// Attributes and flags (dwFlagsAndAttributes, GetFileAttributes, find data).
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_ATTRIBUTE_COMPRESSED 0x00000800u
#define FILE_ATTRIBUTE_OFFLINE 0x00001000u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

// File pointer origins.
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

// MoveFileEx flags.
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u

// GetDriveType results.
#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6

// Error numbers of this area not in klwin/types.h.
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_NOT_SAME_DEVICE 17L

// OpenFile (the 16-bit style opener).
typedef int HFILE;
#define HFILE_ERROR ((HFILE)-1)
#define OFS_MAXPATHNAME 128
#define OF_READ 0x0000u
#define OF_WRITE 0x0001u
#define OF_READWRITE 0x0002u
#define OF_SHARE_COMPAT 0x0000u
#define OF_SHARE_EXCLUSIVE 0x0010u
#define OF_SHARE_DENY_WRITE 0x0020u
#define OF_SHARE_DENY_READ 0x0030u
#define OF_SHARE_DENY_NONE 0x0040u
#define OF_PARSE 0x0100u
#define OF_DELETE 0x0200u
#define OF_CREATE 0x1000u
#define OF_EXIST 0x4000u

typedef struct _OFSTRUCT {
  BYTE cBytes;
  BYTE fFixedDisk;
  WORD nErrCode;
  WORD Reserved1;
  WORD Reserved2;
  CHAR szPathName[OFS_MAXPATHNAME];
} OFSTRUCT, *POFSTRUCT, *LPOFSTRUCT;

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *PBY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

typedef WIN32_FIND_DATAA WIN32_FIND_DATA;
typedef LPWIN32_FIND_DATAA LPWIN32_FIND_DATA;

static_assert(sizeof(OFSTRUCT) == 136);
static_assert(sizeof(OVERLAPPED) == 20);
static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == 52);
static_assert(offsetof(BY_HANDLE_FILE_INFORMATION, nFileSizeHigh) == 32);
static_assert(sizeof(WIN32_FIND_DATAA) == 320 && offsetof(WIN32_FIND_DATAA, cFileName) == 44);
static_assert(sizeof(WIN32_FIND_DATAW) == 592 && offsetof(WIN32_FIND_DATAW, cAlternateFileName) == 564);

// Opens or creates a file. dwShareMode is enforced against every other open of the
// same file in any process using the layer: an open fails with
// ERROR_SHARING_VIOLATION when it asks for access an existing open does not share,
// or denies access an existing open holds (opens with no read, write or delete
// access take part in neither). CREATE_ALWAYS and OPEN_ALWAYS set ERROR_ALREADY_EXISTS
// when the file existed (else 0); CREATE_NEW fails with ERROR_FILE_EXISTS.
// FILE_FLAG_DELETE_ON_CLOSE removes the file when the handle is closed.
// INVALID_HANDLE_VALUE on failure.
KLAPI HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                         LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                         DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) noexcept;
KLAPI HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                         LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                         DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) noexcept;
// Reads up to n bytes at the file pointer (or at lpOverlapped's offset); TRUE with
// 0 bytes read at end of file. ERROR_ACCESS_DENIED without read access.
KLAPI BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                    LPOVERLAPPED lpOverlapped) noexcept;
// Writes n bytes at the file pointer (or at lpOverlapped's offset).
// ERROR_ACCESS_DENIED without write access.
KLAPI BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                     LPOVERLAPPED lpOverlapped) noexcept;
// Moves the file pointer. Without lpDistanceToMoveHigh the distance is a signed
// 32-bit value and the result must fit in 32 bits; with it, the two form a signed
// 64-bit distance and it receives the high part of the result. Returns the low
// part of the new position (last error 0), or INVALID_SET_FILE_POINTER with
// ERROR_NEGATIVE_SEEK for a position before the start.
KLAPI DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) noexcept;
KLAPI BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                            DWORD dwMoveMethod) noexcept;
// Cuts or extends the file at the file pointer (write access needed).
KLAPI BOOL SetEndOfFile(HANDLE hFile) noexcept;
// The size's low part (high part into lpFileSizeHigh); INVALID_FILE_SIZE with an
// error on failure, last error 0 on success.
KLAPI DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) noexcept;
KLAPI BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) noexcept;
KLAPI BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) noexcept;
KLAPI BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                       LPFILETIME lpLastWriteTime) noexcept;
KLAPI BOOL FlushFileBuffers(HANDLE hFile) noexcept;

// Removes a file: ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when absent,
// ERROR_ACCESS_DENIED for a directory or a read-only file, ERROR_SHARING_VIOLATION
// while any open of it does not share delete access.
KLAPI BOOL DeleteFileA(LPCSTR lpFileName) noexcept;
KLAPI BOOL DeleteFileW(LPCWSTR lpFileName) noexcept;
// Copies a file with its attributes and last-write time. With bFailIfExists an
// existing target fails with ERROR_FILE_EXISTS; otherwise it is replaced.
KLAPI BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) noexcept;
KLAPI BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) noexcept;
// Renames a file or directory; an existing target fails with ERROR_ALREADY_EXISTS
// (MoveFileEx with MOVEFILE_REPLACE_EXISTING replaces a file). Files move across
// drives by copying.
KLAPI BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) noexcept;
KLAPI BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) noexcept;
KLAPI BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) noexcept;

// Directory searches. The last component of lpFileName may hold the wildcards *
// and ?, matched case-insensitively ("*.*" also matches names without a dot).
// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when nothing matches,
// ERROR_PATH_NOT_FOUND when the folder is missing; FindNextFile fails with
// ERROR_NO_MORE_FILES at the end. Entries come sorted by name.
KLAPI HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) noexcept;
KLAPI BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) noexcept;
KLAPI HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) noexcept;
KLAPI BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) noexcept;
KLAPI BOOL FindClose(HANDLE hFindFile) noexcept;

// ERROR_ALREADY_EXISTS when the name exists, ERROR_PATH_NOT_FOUND when the parent is missing.
KLAPI BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) noexcept;
KLAPI BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) noexcept;
// ERROR_DIR_NOT_EMPTY, ERROR_FILE_NOT_FOUND, ERROR_DIRECTORY (not a folder).
KLAPI BOOL RemoveDirectoryA(LPCSTR lpPathName) noexcept;
KLAPI BOOL RemoveDirectoryW(LPCWSTR lpPathName) noexcept;
// FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_READONLY, or FILE_ATTRIBUTE_NORMAL for a
// plain file; INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND.
KLAPI DWORD GetFileAttributesA(LPCSTR lpFileName) noexcept;
KLAPI DWORD GetFileAttributesW(LPCWSTR lpFileName) noexcept;
// Only FILE_ATTRIBUTE_READONLY of a file is kept; the other attributes are accepted.
KLAPI BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) noexcept;
KLAPI BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) noexcept;
// DRIVE_FIXED for a drive whose folder exists, DRIVE_NO_ROOT_DIR otherwise. NULL
// means the current drive.
KLAPI UINT GetDriveTypeA(LPCSTR lpRootPathName) noexcept;
// The 16-bit style opener: OF_EXIST (does the file exist; the handle is not kept),
// OF_DELETE, OF_PARSE, and opens for OF_READ / OF_WRITE / OF_READWRITE (OF_CREATE
// creates or truncates) with the OF_SHARE_* modes. Fills szPathName with the full
// path. HFILE_ERROR on failure, with the error also in nErrCode.
KLAPI HFILE OpenFile(LPCSTR lpFileName, LPOFSTRUCT lpReOpenBuff, UINT uStyle) noexcept;

// Directories. Each returns the length written without the terminator, or, when the
// buffer is too small, the size needed including the terminator (nothing written).
KLAPI UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) noexcept;       // "C:\WINNT\system32"
KLAPI UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) noexcept;
KLAPI UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) noexcept;      // "C:\WINNT"
KLAPI UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) noexcept;
KLAPI DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) noexcept;    // "C:\TEMP\" (the folder exists)
KLAPI DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) noexcept;
KLAPI DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) noexcept;
KLAPI DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) noexcept;
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when missing, ERROR_DIRECTORY for a file.
KLAPI BOOL SetCurrentDirectoryA(LPCSTR lpPathName) noexcept;
KLAPI BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) noexcept;
// The full Windows path of a name (relative to the current directory, "." and ".."
// folded); lpFilePart, when given, receives the last component within lpBuffer (NULL
// when the path ends with a backslash). Same result protocol as the directories.
KLAPI DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) noexcept;
KLAPI DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) noexcept;
// Builds "<path>\<up to 3 prefix chars><hex number>.TMP" into lpTempFileName
// (MAX_PATH chars). uUnique 0: numbers are tried from a time-derived start until a
// file can be created exclusively (unique across processes); the file is left
// created and empty. Nonzero uUnique: its low 16 bits are the number and no file
// is made. Returns the number used, 0 on failure (ERROR_DIRECTORY for a missing
// folder, ERROR_BUFFER_OVERFLOW when the name would not fit MAX_PATH).
KLAPI UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) noexcept;
KLAPI UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName) noexcept;

// Test hook: the nth WriteFile from now on (1 = the next one), in this process,
// writes at most partialBytes of its bytes and then fails with ERROR_DISK_FULL;
// 0 turns the injection off. Only one failure is injected per call.
KLAPI void KLTestFailFileWrite(ULONG nth, ULONG partialBytes) noexcept;

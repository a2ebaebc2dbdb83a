// Base Windows types, constants and error numbers with their Windows sizes (ILP32).
#pragma once

#include <cstddef>
#include <cstdint>

#if !defined(__i386__)
#error "this system is built as 32-bit x86 code (-m32)"
#endif

// Everything the platform layer offers is a C entry point, as Windows' are.
#define KLAPI extern "C" __attribute__((visibility("default")))

// One calling convention on both sides of every binding: the plain C one.
#define WINAPI
#define APIENTRY
#define CALLBACK
#define PASCAL
#define FAR
#define NEAR
#define CONST const

// The integer types are fixed-width, so LONG, INT and BOOL are one and the same type here; two
// overloads that differ only in these would collide.
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef uint8_t BOOLEAN;
typedef uint8_t UCHAR;
typedef char CHAR;
// Sixteen bits by way of char16_t, not wchar_t: literals need the u prefix, and the C library's
// wchar_t functions do not take these strings.
typedef char16_t WCHAR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
// A typedef rather than a keyword, so unsigned __int64 does not compile; use ULONGLONG for that.
typedef int64_t __int64;
typedef float FLOAT;
typedef void VOID;
typedef uint32_t FLONG;
typedef int32_t INT_PTR;
typedef uint32_t UINT_PTR;
typedef int32_t LONG_PTR;
typedef uint32_t ULONG_PTR;
typedef uint32_t DWORD_PTR;
typedef uint32_t SIZE_T;
typedef int32_t SSIZE_T;
// WPARAM is unsigned and LPARAM signed: widened to 64 bits, 0xFFFFFFFF stays 4294967295 in the
// first and becomes -1 in the second.
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef WORD LANGID;
typedef DWORD LCID;
typedef DWORD COLORREF;
// Signed, so a failure code, which has its top bit set, tests as less than zero.
typedef LONG HRESULT;

typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef WORD* PWORD;
typedef WORD* LPWORD;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef LONG* LPLONG;
typedef ULONG* PULONG;
typedef BOOL* PBOOL;
typedef BOOL* LPBOOL;
typedef INT* PINT;
typedef INT* LPINT;
typedef UINT* PUINT;
typedef SHORT* PSHORT;
typedef FLOAT* PFLOAT;
typedef CHAR* PCHAR;
typedef CHAR* LPSTR;
typedef CHAR* PSTR;
typedef const CHAR* LPCSTR;
typedef const CHAR* PCSTR;
typedef WCHAR* PWCHAR;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;
// Gives each handle kind its own struct pointer type, so passing an HDC where an HWND is expected
// fails to compile. The struct only serves as a type tag; a handle is not to be dereferenced
// through it. The semicolon comes from the place of use.
#define KL_DECLARE_HANDLE(name) struct name##__ { int unused; }; typedef struct name##__* name
KL_DECLARE_HANDLE(HINSTANCE);
typedef HINSTANCE HMODULE;
KL_DECLARE_HANDLE(HKEY);
typedef HKEY* PHKEY;
KL_DECLARE_HANDLE(HRSRC);
KL_DECLARE_HANDLE(HWND);
KL_DECLARE_HANDLE(HDC);
KL_DECLARE_HANDLE(HBITMAP);
KL_DECLARE_HANDLE(HBRUSH);
KL_DECLARE_HANDLE(HPEN);
KL_DECLARE_HANDLE(HFONT);
KL_DECLARE_HANDLE(HICON);
KL_DECLARE_HANDLE(HMENU);
KL_DECLARE_HANDLE(HPALETTE);
KL_DECLARE_HANDLE(HRGN);
KL_DECLARE_HANDLE(HGDIOBJ__);
// A plain HANDLE, so an HPEN, HBRUSH or HFONT converts to it without a cast, while going back to
// the specific type needs one in C++.
typedef HANDLE HGDIOBJ;
typedef HICON HCURSOR;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;

// A bound entry; cast it to the entry's own type (void(void) casts to any function type without a warning).
typedef void (*FARPROC)(void);

// A BOOL may carry any nonzero value as true, so compare with FALSE or test it directly rather
// than comparing with TRUE.
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
// All bits set, 0xFFFFFFFF, and therefore not NULL: a null test does not catch it.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

typedef struct tagRECT { LONG left, top, right, bottom; } RECT, *PRECT, *LPRECT;
typedef const RECT* LPCRECT;
typedef struct _RECTL { LONG left, top, right, bottom; } RECTL, *PRECTL, *LPRECTL;
typedef struct tagPOINT { LONG x, y; } POINT, *PPOINT, *LPPOINT;
typedef struct _POINTL { LONG x, y; } POINTL, *PPOINTL;
typedef struct tagSIZE { LONG cx, cy; } SIZE, *PSIZE, *LPSIZE;
typedef SIZE SIZEL;
typedef SIZE* PSIZEL;
typedef struct tagPOINTS { SHORT x, y; } POINTS;

// The two halves of one 64-bit count. To join them, widen the high half to ULONGLONG before
// shifting it by 32, since shifting a DWORD that far is undefined.
typedef struct _FILETIME { DWORD dwLowDateTime, dwHighDateTime; } FILETIME, *PFILETIME, *LPFILETIME;
typedef struct _SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;
// On little-endian x86 the halves overlay QuadPart in this order: QuadPart = -1 reads as LowPart
// 0xFFFFFFFF and HighPart -1. The struct is named, so the halves are reached through u.
typedef union _LARGE_INTEGER {
  struct { DWORD LowPart; LONG HighPart; } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// These sizes are a binary contract for structures and pointer-sized casts; a changed typedef or
// packing stops the build here instead of shifting fields at run time.
static_assert(sizeof(BYTE) == 1 && sizeof(WORD) == 2 && sizeof(DWORD) == 4 && sizeof(LONG) == 4);
static_assert(sizeof(WCHAR) == 2 && sizeof(BOOL) == 4 && sizeof(HANDLE) == 4 && sizeof(void*) == 4);
static_assert(sizeof(RECT) == 16 && sizeof(RECTL) == 16 && sizeof(POINT) == 8 && sizeof(POINTL) == 8);
static_assert(sizeof(SIZEL) == 8 && sizeof(FILETIME) == 8 && sizeof(SYSTEMTIME) == 16);
static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(SECURITY_ATTRIBUTES) == 12);

#define LOBYTE(w) ((BYTE)((DWORD_PTR)(w) & 0xff))
#define HIBYTE(w) ((BYTE)(((DWORD_PTR)(w) >> 8) & 0xff))
#define LOWORD(l) ((WORD)((DWORD_PTR)(l) & 0xffff))
// The result is unsigned, so a signed coordinate packed in a message parameter must be cast to
// SHORT: 0xFFFF0000 gives 65535 here, and -1 after the cast.
#define HIWORD(l) ((WORD)(((DWORD_PTR)(l) >> 16) & 0xffff))
#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
// The high word is widened to DWORD before the shift so that its bit 15 cannot overflow a signed
// int. MAKELONG(1, 0xFFFF) is 0xFFFF0001, or -65535 as a LONG.
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))
// Red sits in the lowest byte: RGB(0x11, 0x22, 0x33) is 0x00332211. This is the reverse of the
// 0x00RRGGBB pixels that KLUiWindowPixels delivers. Each component is cut to 8 bits, so 256
// becomes 0.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) (LOBYTE(rgb))
#define GetGValue(rgb) (LOBYTE(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) (LOBYTE((rgb) >> 16))
// The primary language takes the low 10 bits and the sublanguage those above: MAKELANGID(9, 1) is
// 0x0409, from which PRIMARYLANGID takes 9 again.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define PRIMARYLANGID(lgid) ((WORD)(lgid) & 0x3ff)

// Integer resource ids and ordinals travel in a pointer below 0x10000.
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)
// The cut to WORD keeps the upper half zero, which is what IS_INTRESOURCE tests; an id of 70000
// would become 4464. The result is a number in pointer form and must not be read as a string.
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
// Fixed to the narrow form, so calls that take LPCWSTR need MAKEINTRESOURCEW by name.
#define MAKEINTRESOURCE MAKEINTRESOURCEA

// Windows error numbers (GetLastError).
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_FORMAT 11L
#define ERROR_INVALID_ACCESS 12L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_INVALID_DRIVE 15L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_HANDLE_EOF 38L
#define ERROR_HANDLE_DISK_FULL 39L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_DISK_FULL 112L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_BUSY 170L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_ENVVAR_NOT_FOUND 203L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_MORE_DATA 234L
#define WAIT_TIMEOUT 258L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_DIRECTORY 267L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_ARITHMETIC_OVERFLOW 534L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_KEY_DELETED 1018L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_DLL_INIT_FAILED 1114L
#define ERROR_CONNECTION_REFUSED 1225L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_UNKNOWN_PRINTER_DRIVER 1797L
#define ERROR_INVALID_PRINTER_NAME 1801L
#define ERROR_PRINTER_ALREADY_EXISTS 1802L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L
#define ERROR_NOT_ENOUGH_QUOTA 1816L
#define ERROR_INVALID_FORM_NAME 1902L
#define ERROR_INVALID_FORM_SIZE 1903L

// Read it directly after the call that reported failure, since a later call may replace the value.
KLAPI DWORD GetLastError(void) noexcept;
KLAPI void SetLastError(DWORD dwErrCode) noexcept;

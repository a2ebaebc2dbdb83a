// The kernel module directory: the role keys of the section "[Kernel Mode Printer
// Driver Information]", its reader and the module paths built from it
// (GetModuleName, GetDataFile, KLGetModuleName; modules.cpp). The driver's own; the
// tests call the reader directly.
#pragma once

#include "driver.h"

// Kernel module roles (the role number of each KernelModuleType).
enum KernelModuleRole : ULONG {
  KLKROLE_RESOURCE = 1,       // "ResourceModule"
  KLKROLE_IMAGE_PAGE = 3,     // "ImagePageModule"
  KLKROLE_PRINTER_PAGE = 4,   // "PrinterPageModule"
  KLKROLE_JOURNAL = 5,        // "JournalModule"
  KLKROLE_COMPRESS = 6,       // "CompressModule"
  KLKROLE_OUTPUT = 7,         // "OutputModule"
  KLKROLE_COLOR_MANAGE = 8,   // "ColorManageModule"
  KLKROLE_WATFILE = 32,       // "WatFileI" (no module type uses it)
};

namespace kgdi {

// The key of a kernel role, or NULL for a number the reader does not know.
LPCSTR KernelRoleKey(ULONG role);

// Finds the role's value in the kernel section of a printer data file's text (len
// bytes, not NUL-terminated). The section starts at a line that is exactly its
// header (also on the first line) and ends at the next line that begins with '[';
// inside it the first line that holds the whole key, optional blanks and '=' is
// taken. The value (blanks around it and the line end dropped) is copied with a NUL
// into value, which holds cchValue bytes. Returns 1, or 0: unknown role, no section,
// no such key, an empty value, or a value that does not fit (never cut).
BOOL GetModuleName(const BYTE* text, ULONG len, ULONG role, LPSTR value, ULONG cchValue);

// A private copy of the device's printer data file (EngAllocMem; the caller frees it
// with EngFreeMem), its size in *pcb, and in dir (KL_KM_PATH_CCH wide characters) the
// data file's directory with its trailing backslash. NULL when the engine gives no
// path, the path has no directory or does not fit, or the file cannot be read.
BYTE* GetDataFile(HDEV hdev, ULONG* pcb, LPWSTR dir);

// The module path of a value: dir (wide, ending in its separator) followed by the
// value converted to wide characters, in path (KL_KM_PATH_CCH wide characters with
// the terminator). Returns 1, or 0 with path untouched when the value is empty,
// leaves the directory (a drive, a leading separator, a ".." part) or the whole path
// would not fit.
BOOL ComposeModulePath(LPCWSTR dir, LPCSTR value, LPWSTR path);

// The full wide path of the role's module: the data file's directory followed by the
// role's value, in path (KL_KM_PATH_CCH wide characters with the terminator). Returns
// 1, or 0 when the value is missing, leaves the directory (a drive, a leading
// separator, a ".." part) or the whole path would not fit; path is then untouched.
BOOL KLGetModuleName(HDEV hdev, ULONG role, LPWSTR path);

}  // namespace kgdi

// The module directory of the printer data file, read by printer handle (the printer
// interface) or by data-file path (the spool side): KLGetModuleName, KLStaysInFolder,
// KLLoadResDLL, KLFreeResDLL.
#include "klres.h"

#include "klstr.h"

namespace {

bool IsSeparator(CHAR c) { return c == '\\' || c == '/'; }

}  // namespace

BOOL KLStaysInFolder(LPCSTR value) {
  if (!value || !value[0] || IsSeparator(value[0])) return FALSE;
  for (LPCSTR c = value; *c; ++c)
    if (*c == ':') return FALSE;
  for (LPCSTR part = value; *part;) {
    LPCSTR end = part;
    while (*end && !IsSeparator(*end)) ++end;
    if (end - part == 2 && part[0] == '.' && part[1] == '.') return FALSE;
    part = *end ? end + 1 : end;
  }
  return TRUE;
}

// The rest reads the directory through the spooler and the profile functions:
// kernel modules read their own section (the driver's modules.cpp).
#if !defined(KL_BUILD_KERNEL)

namespace {

// The printer's data-file path (GetPrinterDriverA level 2) into path (MAX_PATH).
bool DataFilePath(HANDLE hPrinter, CHAR (&path)[MAX_PATH]) {
  DWORD needed = 0;
  if (GetPrinterDriverA(hPrinter, nullptr, 2, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
      needed == 0)
    return false;
  // Room beyond the size asked for, as the spooler may count differently.
  BYTE* info = static_cast<BYTE*>(KLAllocBlock(needed + 16));
  if (!info) return false;
  bool ok = false;
  if (GetPrinterDriverA(hPrinter, nullptr, 2, info, needed + 16, &needed)) {
    LPCSTR file = reinterpret_cast<DRIVER_INFO_2A*>(info)->pDataFile;
    if (file && KLStrlen(file) < MAX_PATH) {
      KLStrcpy(path, file);
      ok = true;
    }
  }
  KLFreeResource(info);
  return ok;
}

// The data file's folder followed by the value of key: the one rule of both readers.
BOOL ModulePath(LPCSTR dataFile, LPCSTR key, LPSTR out) {
  CHAR value[MAX_PATH] = "";
  DWORD n = GetPrivateProfileStringA(KL_UM_SECTION, key, "Error", value, MAX_PATH, dataFile);
  // A value of MAX_PATH - 1 characters may have been cut, and could not fit the
  // output behind a folder anyway. Nothing read (a profile that could not be read,
  // memory that ran out) names no module: the buffer is not the answer then.
  if (n == 0 || n >= MAX_PATH - 1 || KLStrcmp(value, "Error") == 0 || !KLStaysInFolder(value)) return FALSE;
  DWORD dirLen = 0;
  for (DWORD i = 0; dataFile[i]; ++i)
    if (IsSeparator(dataFile[i])) dirLen = i + 1;
  // Without a folder in the data-file path there is no place to look for the file.
  if (dirLen == 0 || dirLen + n + 1 > MAX_PATH) return FALSE;
  KLMemcpy(out, dataFile, dirLen);
  KLStrcpy(out + dirLen, value);
  return TRUE;
}

}  // namespace

BOOL KLGetModuleName(HANDLE hPrinter, DWORD role, LPSTR out) {
  if (!out) return FALSE;
  LPCSTR key = KLModuleRoleKey(role);
  if (!key) return FALSE;
  CHAR dataFile[MAX_PATH];
  if (!DataFilePath(hPrinter, dataFile)) return FALSE;
  return ModulePath(dataFile, key, out);
}

BOOL KLGetModuleName(DWORD unused, DWORD role, LPSTR out, LPCSTR dataFile) {
  (void)unused;
  if (!out || !dataFile) return FALSE;
  LPCSTR key = KLSpoolModuleRoleKey(role);
  if (!key) return FALSE;
  // A path that cannot be a data-file path is not read.
  if (KLStrlen(dataFile) >= MAX_PATH) return FALSE;
  return ModulePath(dataFile, key, out);
}

HMODULE KLLoadResDLL(HANDLE hPrinter) {
  CHAR path[MAX_PATH];
  if (!KLGetModuleName(hPrinter, KLROLE_RESOURCEMODULE, path)) return nullptr;
  return LoadLibraryA(path);
}

HMODULE KLLoadResDLL(LPCSTR dataFile) {
  CHAR path[MAX_PATH];
  if (!KLGetModuleName(0, KLSROLE_SPLRESOURCEMODULE, path, dataFile)) return nullptr;
  return LoadLibraryA(path);
}

void KLFreeResDLL(HMODULE module) {
  if (module) FreeLibrary(module);
}

#endif  // !KL_BUILD_KERNEL

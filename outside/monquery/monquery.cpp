// The status monitor's query library stand-in. KSM_GetInfo (printer name, slot, 1,
// buffer or NULL, buffer size, size needed out) answers the size of its record with
// a NULL buffer and fills a buffer that large: five string pointers into the
// buffer, then the strings: [0] the monitor's set-up file (a full path), [1]-[3]
// the programs of launch types 1-3 ("klsmon.exe"), [4] that of types 4 and 5
// ("klsmset.exe"). Its settings file C:\klmon\settings.txt holds key=value lines:
// absent=1 (the monitor is not installed: every call answers 0), stray=1 (the record's
// first pointer points outside the buffer), program=<name> (the program of types
// 1-3 instead of klsmon.exe).
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "klstandin.h"
#include "klwin/exports.h"

namespace {

constexpr DWORD kSlots = 5;

void Setting(const char* key, char* out, size_t outSize) {
  KLStandInSetting("C:\\klmon\\settings.txt", key, out, outSize);
}

bool On(const char* key) {
  char v[8];
  Setting(key, v, sizeof v);
  return std::strcmp(v, "1") == 0;
}

}  // namespace

extern "C" {

DWORD KSM_GetInfo(const char* printerName, DWORD slot, DWORD one, void* buffer, DWORD size, DWORD* needed) {
  (void)slot;
  (void)one;
  if (!printerName || On("absent")) return 0;
  char setup[MAX_PATH];
  UINT n = GetSystemDirectoryA(setup, MAX_PATH);
  if (n == 0 || n + sizeof "\\KLSMON.INI" > MAX_PATH) return 0;
  std::strcpy(setup + n, "\\KLSMON.INI");
  char program[64];
  Setting("program", program, sizeof program);
  if (!program[0]) std::strcpy(program, "klsmon.exe");
  const char* strings[kSlots] = {setup, program, program, program, "klsmset.exe"};
  DWORD total = kSlots * sizeof(char*);
  for (const char* s : strings) total += static_cast<DWORD>(std::strlen(s)) + 1;
  if (needed) *needed = total;
  if (!buffer) return 0;
  if (size < total) return 0;
  char** slots = static_cast<char**>(buffer);
  char* at = static_cast<char*>(buffer) + kSlots * sizeof(char*);
  for (DWORD i = 0; i < kSlots; ++i) {
    slots[i] = at;
    std::strcpy(at, strings[i]);
    at += std::strlen(strings[i]) + 1;
  }
  if (On("stray")) slots[0] = static_cast<char*>(buffer) + size + 64;
  return 1;
}

BOOL DllEntryPoint(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"

KL_EXPORT_TABLE_BEGIN
KL_EXPORT(1, KSM_GetInfo)
KL_EXPORT_TABLE_END
KL_DLL_ENTRY(DllEntryPoint)

// The export table of a run-time-bound module. Each module declares exactly one:
//
//   KL_EXPORT_TABLE_BEGIN
//     KL_EXPORT(1, JCStartDoc)              // by ordinal and by its own name
//     KL_EXPORT_AS(1000, "KLDataOut", Fn)   // by ordinal and a given name
//     KL_EXPORT_NONAME(7, Fn)               // by ordinal only
//   KL_EXPORT_TABLE_END
//
// and optionally KL_DLL_ENTRY(DllEntryPoint) for a function
// BOOL DllEntryPoint(HINSTANCE, DWORD reason, LPVOID), called on process attach and
// detach. GetProcAddress and EngFindImageProcAddress look names and ordinals up only
// in this table; nothing else of a module is visible to the loader.
#pragma once

#include "klwin/types.h"

struct KLExportEntry {
  WORD ordinal;       // 0 ends the table
  const char* name;   // NULL: by ordinal only
  void* address;
};

typedef BOOL (*KLDllEntryProc)(HINSTANCE hinst, DWORD reason, LPVOID reserved);

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define KL_EXPORT_TABLE_BEGIN \
  extern "C" __attribute__((visibility("default"))) const KLExportEntry kl_module_exports[] = {
#define KL_EXPORT(ordinal, fn) {static_cast<WORD>(ordinal), #fn, reinterpret_cast<void*>(&fn)},
#define KL_EXPORT_AS(ordinal, name, fn) {static_cast<WORD>(ordinal), name, reinterpret_cast<void*>(&fn)},
#define KL_EXPORT_NONAME(ordinal, fn) {static_cast<WORD>(ordinal), nullptr, reinterpret_cast<void*>(&fn)},
#define KL_EXPORT_TABLE_END {0, nullptr, nullptr}};

#define KL_DLL_ENTRY(fn) \
  extern "C" __attribute__((visibility("default"))) const KLDllEntryProc kl_module_entry = &fn;

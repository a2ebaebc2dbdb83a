// The band output module's export table and its small services: CreateStruct and
// DestroyStruct for the host-rendered module's job start, and the entries no module
// of the system calls (CopyModuleName, GetModuleData, GetModuleStr).
#include <cstring>

#include "bands_internal.h"
#include "klmodel.h"
#include "klres.h"
#include "klwin/exports.h"

namespace {

// Answers name queries from a cache of one key, hands the caller back its own job or channel
// pointer, and publishes the module's entries by ordinal. A name query passes through LookUp,
// which fills the shared g_names from the data file or finds it filled, and then picks a name by
// type. The structure calls allocate nothing and keep no state, so they need no set order.
HINSTANCE g_module = nullptr;

constexpr int kNames = 5;
// The order fixes each role's index in g_names.name, which CopyModuleName relies on: type 51 reads
// index 4, KLSROLE_CMTABLEDATA. A reordering here needs the switch there changed too.
const DWORD kNameRoles[kNames] = {KLSROLE_COLORTRANSMODULE, KLSROLE_PTNGENMODULE, KLSROLE_COMPRESSMODULE, KLSROLE_KJLGENMODULE,
                                  KLSROLE_CMTABLEDATA};

// The bare file names of the five roles, looked up once per key. Whole names are
// kept, however long.
struct Names {
  bool held = false;
  WORD key = 0;
  char name[kNames][MAX_PATH];
} g_names;

bool LookUp(WORD key, const char* dataFile) {
  // A held key is answered without reading dataFile, so one key has to stand for one data file.
  if (g_names.held && g_names.key == key) return true;
  // Cleared before the loop overwrites the names, so a lookup that fails halfway does not leave a
  // mixed set marked as held.
  g_names.held = false;
  if (!dataFile || !std::memchr(dataFile, '\0', MAX_PATH)) return false;
  for (int i = 0; i < kNames; ++i) {
    CHAR path[MAX_PATH];
    if (!KLGetModuleName(0, kNameRoles[i], path, dataFile)) return false;
    const char* slash = std::strrchr(path, '\\');
    std::strcpy(g_names.name[i], slash ? slash + 1 : path);
  }
  g_names.key = key;
  g_names.held = true;
  return true;
}

}  // namespace

extern "C" DWORD CopyModuleName(WORD key, WORD type, char* buffer, DWORD size, const char* dataFile) {
  if (!buffer || size == 0) return 0;
  // Comes before the switch, so even the fixed names of types 1, 5 and 6 need a successful lookup.
  if (!LookUp(key, dataFile)) return 0;
  const char* name;
  switch (type) {
    case 1: name = "klcraster0.DLL"; break;
    case 2: name = g_names.name[0]; break;
    case 3: name = g_names.name[1]; break;
    case 4: name = g_names.name[2]; break;
    case 5:
    case 6: name = "klcbands0.DLL"; break;
    case 50: name = g_names.name[3]; break;
    case 51: name = g_names.name[4]; break;
    default: return 0;
  }
  const size_t n = std::strlen(name);
  // The terminator counts: a name of 13 characters needs a size of 14 and returns 14. A shorter
  // buffer is left untouched and gives 0.
  if (n + 1 > size) return 0;
  std::memcpy(buffer, name, n + 1);
  return static_cast<DWORD>(n + 1);
}

extern "C" DWORD GetModuleData() { return 0; }

extern "C" WORD GetModuleStr(DWORD a, DWORD b) {
  (void)a, (void)b;
  return 0;
}

extern "C" UINT_PTR CreateStruct(DWORD kind, void* job, const char* dataFile, DWORD a, DWORD b,
                                 OutputChannel* channel) {
  (void)dataFile, (void)a, (void)b;
  switch (kind) {
    case KLBAND_STRUCT_SETTINGS: return reinterpret_cast<UINT_PTR>(job);
    case KLBAND_STRUCT_CHANNEL: return reinterpret_cast<UINT_PTR>(channel);
    // Two 16-bit halves of 600 each, 0x02580258.
    case KLBAND_STRUCT_RESOLUTION: return 600u << 16 | 600u;
    default: return 0;
  }
}

extern "C" DWORD DestroyStruct(DWORD kind, void* structure) {
  (void)kind, (void)structure;
  // CreateStruct only passes on pointers its caller owns, so there is nothing to free.
  return 1;
}

extern "C" BOOL DllEntryPoint(HINSTANCE hinst, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) g_module = hinst;
  return TRUE;
}

KL_EXPORT_TABLE_BEGIN
KL_EXPORT(KLBAND_ORD_COPY_MODULE_NAME, CopyModuleName)
KL_EXPORT(KLBAND_ORD_GET_MODULE_DATA, GetModuleData)
KL_EXPORT(KLBAND_ORD_GET_MODULE_STR, GetModuleStr)
KL_EXPORT(KLBAND_ORD_INIT_JOB, InitJob)
KL_EXPORT(KLBAND_ORD_INIT_PAGE, InitPage)
KL_EXPORT(KLBAND_ORD_BAND_OUT, BandOut)
KL_EXPORT(KLBAND_ORD_NEXT_PAGE, NextPage)
KL_EXPORT(KLBAND_ORD_DESTROY_JOB, DestroyJob)
KL_EXPORT(KLBAND_ORD_RESET_JOB, ResetJob)
KL_EXPORT(KLBAND_ORD_CREATE_STRUCT, CreateStruct)
KL_EXPORT(KLBAND_ORD_DESTROY_STRUCT, DestroyStruct)
KL_EXPORT(KLBAND_ORD_DLL_ENTRY, DllEntryPoint)
KL_EXPORT_TABLE_END
KL_DLL_ENTRY(DllEntryPoint)

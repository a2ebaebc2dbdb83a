// The generator's exports: SendKJLInitDocCommands (1), SendKJLEndDocCommands (2) and
// DllEntryPoint (100), bound by ordinal by the vector modules and by name by the
// band output module.
#include <windows.h>

#include "klwin/exports.h"
#include "kjl_internal.h"

namespace {
HINSTANCE g_module = nullptr;
}

extern "C" DWORD SendKJLInitDocCommands(KjlDocParams* params) { return KjlInitDoc(params); }
extern "C" DWORD SendKJLEndDocCommands(KjlDocParams* params) { return KjlEndDoc(params); }

extern "C" BOOL DllEntryPoint(HINSTANCE hinst, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) g_module = hinst;
  return TRUE;
}

KL_EXPORT_TABLE_BEGIN
KL_EXPORT(KJL_ORD_SEND_INIT_DOC, SendKJLInitDocCommands)
KL_EXPORT(KJL_ORD_SEND_END_DOC, SendKJLEndDocCommands)
KL_EXPORT(KJL_ORD_DLL_ENTRY, DllEntryPoint)
KL_EXPORT_TABLE_END
KL_DLL_ENTRY(DllEntryPoint)

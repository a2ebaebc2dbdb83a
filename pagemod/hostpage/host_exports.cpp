// The host-rendered module's export table: DsplStartDoc (1), DllEntryPoint (100)
// and the band sink KLDataOut (1000).
#include "host_internal.h"
#include "klwin/exports.h"

namespace {
HINSTANCE g_module = nullptr;
}

extern "C" BOOL DllEntryPoint(HINSTANCE hinst, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) g_module = hinst;
  return TRUE;
}

KL_EXPORT_TABLE_BEGIN
KL_EXPORT(KLPM_ORD_START_DOC, DsplStartDoc)
KL_EXPORT(KLPM_ORD_DLL_ENTRY, DllEntryPoint)
KL_EXPORT(KLPM_ORD_DATA_OUT, KLDataOut)
KL_EXPORT_TABLE_END
KL_DLL_ENTRY(DllEntryPoint)

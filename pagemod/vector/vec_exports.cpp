// The vector module's export table: DsplStartDoc (1) and DllEntryPoint (100).
#include "klwin/exports.h"
#include "vec_internal.h"

extern "C" BOOL DllEntryPoint(HINSTANCE hinst, DWORD reason, LPVOID reserved);

KL_EXPORT_TABLE_BEGIN
KL_EXPORT(KLPM_ORD_START_DOC, DsplStartDoc)
KL_EXPORT(KLPM_ORD_DLL_ENTRY, DllEntryPoint)
KL_EXPORT_TABLE_END
KL_DLL_ENTRY(DllEntryPoint)

// The export table of the journal recorder module klcrecorder: KlEnable at ordinal 1.
#include <windows.h>

extern "C" ULONG KlEnable(PVOID* slotTable);

KL_EXPORT_TABLE_BEGIN
KL_EXPORT(1, KlEnable)
KL_EXPORT_TABLE_END

// The channel module's entry and exports: DllEntryPoint and KLOUTStartPrinter
// (user builds), KlEnable and KLOUTSetSpoolType (kernel build).
#include <windows.h>

#include "chan_internal.h"

namespace {
#if defined(KL_BUILD_KERNEL)
DWORD g_spoolType = KLOUT_SPOOLTYPE_1;
#else
HINSTANCE g_module = nullptr;
#endif

#if defined(KL_BUILD_KERNEL)
// One entry per listed slot; KlEnable leaves every other slot as it finds it.
struct SlotEntry {
  WORD slot;
  WORD zero;
  void* fn;
};
const SlotEntry kSlots[] = {
    {KLOUT_SLOT_START_PRINTER, 0, reinterpret_cast<void*>(&KLOUTStartPrinter)},
    {KLOUT_SLOT_END_PRINTER, 0, reinterpret_cast<void*>(&KLOUTEndPrinter)},
    {KLOUT_SLOT_ABORT_PRINTER, 0, reinterpret_cast<void*>(&KLOUTAbortPrinter)},
    {KLOUT_SLOT_WRITE_BYTE, 0, reinterpret_cast<void*>(&KLOUTWriteBYTE)},
    {KLOUT_SLOT_WRITE_STR, 0, reinterpret_cast<void*>(&KLOUTWriteStr)},
    {KLOUT_SLOT_WRITE_CHAR, 0, reinterpret_cast<void*>(&KLOUTWriteChar)},
    {KLOUT_SLOT_FLUSH_PRINTER, 0, reinterpret_cast<void*>(&KLOUTFlushPrinter)},
    {KLOUT_SLOT_PRINTF, 0, reinterpret_cast<void*>(&KLOUTPrintf)},
    {KLOUT_SLOT_SET_SPOOL_TYPE, 0, reinterpret_cast<void*>(&KLOUTSetSpoolType)},
};
static_assert(sizeof(SlotEntry) == 8);
#endif
}  // namespace

#if defined(KL_BUILD_KERNEL)
DWORD ChanSpoolType() { return g_spoolType; }

extern "C" DWORD KLOUTSetSpoolType(DWORD spoolType) {
  // Only recorded: nothing in the channel depends on it.
  g_spoolType = spoolType == KLOUT_SPOOLTYPE_2 ? KLOUT_SPOOLTYPE_2 : KLOUT_SPOOLTYPE_1;
  return 1;
}

extern "C" DWORD KlEnable(void** slotTable) {
  if (!slotTable) return 0;
  for (const SlotEntry& e : kSlots) slotTable[e.slot] = e.fn;
  return 1;
}

KL_EXPORT_TABLE_BEGIN
KL_EXPORT(KLOUT_ORD_KL_ENABLE, KlEnable)
KL_EXPORT_TABLE_END

#else
DWORD ChanSpoolType() { return 0; }

extern "C" BOOL DllEntryPoint(HINSTANCE hinst, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) g_module = hinst;
  return TRUE;
}

KL_EXPORT_TABLE_BEGIN
KL_EXPORT(KLOUT_ORD_START_PRINTER, KLOUTStartPrinter)
KL_EXPORT(KLOUT_ORD_DLL_ENTRY, DllEntryPoint)
KL_EXPORT_TABLE_END
KL_DLL_ENTRY(DllEntryPoint)
#endif

// Shared inside the output channel: the build's sizes, the target write (with a
// test seam), memory, and the kernel build's entry points.
#pragma once

#include "kl/klout.h"

#if defined(KL_BUILD_KERNEL)
constexpr DWORD kChanBufferSize = KLOUT_BUFFER_SIZE_KERNEL;
constexpr DWORD kChanObjectSize = KLOUT_CHANNEL_SIZE_KERNEL;
#else
constexpr DWORD kChanBufferSize = KLOUT_BUFFER_SIZE_USER;
constexpr DWORD kChanObjectSize = KLOUT_CHANNEL_SIZE_USER;
#endif

// One write to the channel's target: WriteFile for a file target, WritePrinter for
// a printer (user builds), EngWritePrinter (kernel build). TRUE and *written set, or
// FALSE.
typedef BOOL (*ChanTargetWriteProc)(OutputChannel* ch, const BYTE* p, DWORD n, DWORD* written);
BOOL ChanTargetWrite(OutputChannel* ch, const BYTE* p, DWORD n, DWORD* written);
// Tests replace the target write (NULL restores the platform's); not exported.
void KLChanTestSetTargetWriter(ChanTargetWriteProc proc);

// Zero-filled memory of the build's allocator (GlobalAlloc, or EngAllocMem "Dvkm").
void* ChanAlloc(DWORD bytes);
void ChanFree(void* p);

// Writes n bytes of p to the target until all are taken. A failed write, or one that
// reports success but takes nothing (or more than offered), clears the good bit and
// gives FALSE.
BOOL ChanWriteAll(OutputChannel* ch, const BYTE* p, DWORD n);

// The spool type last recorded by KLOUTSetSpoolType (kernel build).
DWORD ChanSpoolType();

extern "C" {
// Kernel build: stores the nine operations at their OutputSlot numbers in the
// 64-pointer PluginSlotTable; returns 1.
DWORD KlEnable(void** slotTable);
// User builds: keeps the module handle at process attach; returns 1.
BOOL DllEntryPoint(HINSTANCE hinst, DWORD reason, LPVOID reserved);
}

// The output channel's interface, included by the channel and by every module that
// writes printer bytes: OutputTarget, the OutputChannel object with its operations in
// fixed places, the kernel build's OutputSlot numbers, and the channel's entry points.
#pragma once

#include <cstddef>

#include "klwin/types.h"

// What KLOUTStartPrinter writes to. The kernel build ignores kind (kernel callers
// pass 0); only kind and handle are read.
struct OutputTarget {
  DWORD kind;       // KLOUT_TARGET_FILE or KLOUT_TARGET_PRINTER
  DWORD reserved1;  // not read
  DWORD reserved2;  // not read
  HANDLE handle;    // the file or printer handle; 0 is refused
};
static_assert(sizeof(OutputTarget) == 16);
static_assert(offsetof(OutputTarget, kind) == 0 && offsetof(OutputTarget, handle) == 12);

#define KLOUT_TARGET_FILE 1u     // written with WriteFile
#define KLOUT_TARGET_PRINTER 2u  // written with WritePrinter

struct OutputChannel;

// Operation types. StartPrinter, EndPrinter, AbortPrinter and Enable give signed
// 16-bit results (1, -1, -5, 0); the others 1 or 0.
typedef SHORT (*KLOUTStartPrinterProc)(OutputTarget* target, OutputChannel** out);
typedef SHORT (*KLOUTEndPrinterProc)(OutputChannel* ch);
typedef DWORD (*KLOUTWriteBYTEProc)(OutputChannel* ch, const BYTE* bytes, DWORD count);
typedef DWORD (*KLOUTWriteStrProc)(OutputChannel* ch, const char* str);
typedef DWORD (*KLOUTWriteCharProc)(OutputChannel* ch, int c);
typedef DWORD (*KLOUTPrintfProc)(OutputChannel* ch, const char* format, ...);
typedef DWORD (*KLOUTFlushPrinterProc)(OutputChannel* ch);
typedef SHORT (*KLOUTEnableProc)(OutputChannel* ch, DWORD flag);
typedef DWORD (*KLOUTSetSpoolTypeProc)(DWORD spoolType);

// The channel object. Made and freed by the channel; callers only call through the
// operation pointers (always passing the channel first) and touch nothing else.
// The kernel build's object ends after `spare` (KLOUT_CHANNEL_SIZE_KERNEL bytes):
// it has no Enable.
struct OutputChannel {
  HANDLE handle;      // the target handle
  DWORD bufferSize;   // KLOUT_BUFFER_SIZE_USER or KLOUT_BUFFER_SIZE_KERNEL
  DWORD count;        // bytes waiting in the buffer
  BYTE* buffer;
  DWORD flags;        // KLOUT_FLAG_GOOD, KLOUT_FLAG_FILE
  KLOUTStartPrinterProc StartPrinter;
  KLOUTEndPrinterProc EndPrinter;
  KLOUTEndPrinterProc AbortPrinter;  // the same operation as EndPrinter
  KLOUTWriteBYTEProc WriteBYTE;
  KLOUTWriteStrProc WriteStr;
  KLOUTWriteCharProc WriteChar;
  KLOUTPrintfProc Printf;
  KLOUTFlushPrinterProc FlushPrinter;
  void* spare;  // always 0
  KLOUTEnableProc Enable;  // user-mode and 95/98 builds only
};
static_assert(offsetof(OutputChannel, handle) == 0 && offsetof(OutputChannel, bufferSize) == 4);
static_assert(offsetof(OutputChannel, count) == 8 && offsetof(OutputChannel, buffer) == 12);
static_assert(offsetof(OutputChannel, flags) == 16 && offsetof(OutputChannel, StartPrinter) == 20);
static_assert(offsetof(OutputChannel, EndPrinter) == 24 && offsetof(OutputChannel, AbortPrinter) == 28);
static_assert(offsetof(OutputChannel, WriteBYTE) == 32 && offsetof(OutputChannel, WriteStr) == 36);
static_assert(offsetof(OutputChannel, WriteChar) == 40 && offsetof(OutputChannel, Printf) == 44);
static_assert(offsetof(OutputChannel, FlushPrinter) == 48 && offsetof(OutputChannel, spare) == 52);
static_assert(offsetof(OutputChannel, Enable) == 56 && sizeof(OutputChannel) == 60);

#define KLOUT_CHANNEL_SIZE_USER 60u
#define KLOUT_CHANNEL_SIZE_KERNEL 56u
#define KLOUT_BUFFER_SIZE_USER 4096u    // user-mode and 95/98 builds
#define KLOUT_BUFFER_SIZE_KERNEL 1024u  // kernel build

#define KLOUT_FLAG_GOOD 0x00000001u  // cleared for good by the first failed write
#define KLOUT_FLAG_FILE 0x80000000u  // the target is a file handle

// Results of StartPrinter, EndPrinter and Enable.
#define KLOUT_OK 1
#define KLOUT_ERROR (-1)      // no handle, null channel, failed write
#define KLOUT_NO_MEMORY (-5)

// The kernel build's entries in the PluginSlotTable its KlEnable fills (slots 8, 9
// and every other slot stay empty).
enum OutputSlot {
  KLOUT_SLOT_START_PRINTER = 0,
  KLOUT_SLOT_END_PRINTER = 1,
  KLOUT_SLOT_ABORT_PRINTER = 2,
  KLOUT_SLOT_WRITE_BYTE = 3,
  KLOUT_SLOT_WRITE_STR = 4,
  KLOUT_SLOT_WRITE_CHAR = 5,
  KLOUT_SLOT_FLUSH_PRINTER = 6,
  KLOUT_SLOT_PRINTF = 7,
  KLOUT_SLOT_SET_SPOOL_TYPE = 10,
};
#define KLOUT_SLOT_COUNT 64  // the size of a PluginSlotTable

// SpoolType values of KLOUTSetSpoolType.
#define KLOUT_SPOOLTYPE_1 0xF0000001u
#define KLOUT_SPOOLTYPE_2 0xF0000002u

// Export ordinals: the user-mode builds bind KLOUTStartPrinter by ordinal 1; the
// kernel build exports only KlEnable (ordinal 1).
#define KLOUT_ORD_START_PRINTER 1
#define KLOUT_ORD_DLL_ENTRY 100
#define KLOUT_ORD_KL_ENABLE 1

// Pool tag of the kernel build's allocations ("Dvkm" in memory).
#define KLOUT_POOL_TAG 0x6D6B7644u

// Entry points, as the channel modules implement them (other modules bind them at
// run time and never link them).
extern "C" {
// Opens a channel on target->handle: 1 and *out set; -1 for a zero handle (nothing
// stored); -5 out of memory (nothing left allocated).
SHORT KLOUTStartPrinter(OutputTarget* target, OutputChannel** out);
// Writes out the buffer and frees the channel: 1 when everything reached the target;
// -1 for a null channel, a channel that had failed before or a failed final write.
// The channel is freed in every case but the null one.
SHORT KLOUTEndPrinter(OutputChannel* ch);
SHORT KLOUTAbortPrinter(OutputChannel* ch);
// Takes count bytes (buffered, or written straight through when they do not fit):
// 1 taken (count 0 included), 0 when a write failed or the channel is not good.
DWORD KLOUTWriteBYTE(OutputChannel* ch, const BYTE* bytes, DWORD count);
// As WriteBYTE of the NUL-terminated string's length; a null string gives 0.
DWORD KLOUTWriteStr(OutputChannel* ch, const char* str);
// Takes the low byte of c: 1 or 0.
DWORD KLOUTWriteChar(OutputChannel* ch, int c);
// Formats with %% %c %s %l %ul %d %u %T (see the channel's source): 1 when the
// channel was good before and after, 0 otherwise.
DWORD KLOUTPrintf(OutputChannel* ch, const char* format, ...);
// Hands the buffer to the target: 1 when it is empty afterwards, 0 on failure.
DWORD KLOUTFlushPrinter(OutputChannel* ch);
// User-mode builds: flushes; 1, -1 when the flush failed, 0 for a null channel.
SHORT KLOUTEnable(OutputChannel* ch, DWORD flag);
// Kernel build: records the spool type (KLOUT_SPOOLTYPE_2 or, for anything else,
// KLOUT_SPOOLTYPE_1); returns 1.
DWORD KLOUTSetSpoolType(DWORD spoolType);
}
// The kernel build's KlEnable (export ordinal 1) is declared only inside the channel:
// every kernel module exports its own KlEnable under that name.

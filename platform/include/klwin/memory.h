// Memory services: global and local blocks, private heaps, engine pool memory,
// and the test hooks that fail an allocation on demand and count live blocks.
#pragma once

#include "klwin/types.h"

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define LMEM_FIXED 0x0000u
#define LMEM_MOVEABLE 0x0002u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)

#define HEAP_NO_SERIALIZE 0x00000001u
#define HEAP_GENERATE_EXCEPTIONS 0x00000004u
#define HEAP_ZERO_MEMORY 0x00000008u
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010u

// Engine pool memory.
#define FL_ZERO_MEMORY 0x00000001u
#define FL_NONPAGED_MEMORY 0x00000002u

// GlobalAlloc: GMEM_FIXED gives the block's address, GMEM_MOVEABLE a handle that
// GlobalLock turns into the address. Blocks are zero-filled only with GMEM_ZEROINIT.
KLAPI HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) noexcept;
KLAPI HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) noexcept;
// Returns NULL on success, the handle on failure (ERROR_INVALID_HANDLE).
KLAPI HGLOBAL GlobalFree(HGLOBAL hMem) noexcept;
KLAPI LPVOID GlobalLock(HGLOBAL hMem) noexcept;
KLAPI BOOL GlobalUnlock(HGLOBAL hMem) noexcept;
KLAPI SIZE_T GlobalSize(HGLOBAL hMem) noexcept;
// The handle of a block given its address (the address itself for fixed blocks).
KLAPI HGLOBAL GlobalHandle(LPCVOID pMem) noexcept;

KLAPI HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) noexcept;
KLAPI HLOCAL LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags) noexcept;
KLAPI HLOCAL LocalFree(HLOCAL hMem) noexcept;
KLAPI LPVOID LocalLock(HLOCAL hMem) noexcept;
KLAPI BOOL LocalUnlock(HLOCAL hMem) noexcept;
KLAPI SIZE_T LocalSize(HLOCAL hMem) noexcept;

// A private heap; dwMaximumSize 0 grows without bound, otherwise the bytes live in
// the heap never exceed it. HeapDestroy frees every block still in the heap.
KLAPI HANDLE HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize) noexcept;
KLAPI BOOL HeapDestroy(HANDLE hHeap) noexcept;
KLAPI LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) noexcept;
KLAPI LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) noexcept;
KLAPI BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) noexcept;
KLAPI SIZE_T HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) noexcept;
KLAPI HANDLE GetProcessHeap(void) noexcept;

// Engine pool memory, tagged with a four-character pool tag.
KLAPI PVOID EngAllocMem(ULONG Flags, ULONG cjMemSize, ULONG ulTag) noexcept;
KLAPI void EngFreeMem(PVOID Mem) noexcept;
KLAPI PVOID EngAllocUserMem(SIZE_T cj, ULONG tag) noexcept;
KLAPI void EngFreeUserMem(PVOID pv) noexcept;

// Test hooks.
// Fail the nth allocation from now on (1 = the next one) of any allocator above;
// 0 turns the injection off. Only one failure is injected per call. A program run
// with KL_TEST_FAIL_ALLOCATION=N fails its Nth allocation from its start and writes
// "kl-allocations: made M, live L" to stderr at exit; programs it starts do not
// inherit the setting.
KLAPI void KLTestFailAllocation(ULONG nth) noexcept;
// Allocations made since the process started (a test can aim the failure hook).
KLAPI ULONG KLTestAllocationCount(void) noexcept;
// Blocks still live in all the allocators above together.
KLAPI LONG KLTestLiveBlocks(void) noexcept;
// Engine blocks still live with this pool tag.
KLAPI LONG KLTestLiveEngBlocks(ULONG ulTag) noexcept;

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
KLAPI HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
KLAPI HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
// Returns NULL on success, the handle on failure (ERROR_INVALID_HANDLE).
KLAPI HGLOBAL GlobalFree(HGLOBAL hMem);
KLAPI LPVOID GlobalLock(HGLOBAL hMem);
KLAPI BOOL GlobalUnlock(HGLOBAL hMem);
KLAPI SIZE_T GlobalSize(HGLOBAL hMem);
// The handle of a block given its address (the address itself for fixed blocks).
KLAPI HGLOBAL GlobalHandle(LPCVOID pMem);

KLAPI HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
KLAPI HLOCAL LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags);
KLAPI HLOCAL LocalFree(HLOCAL hMem);
KLAPI LPVOID LocalLock(HLOCAL hMem);
KLAPI BOOL LocalUnlock(HLOCAL hMem);
KLAPI SIZE_T LocalSize(HLOCAL hMem);

// A private heap; dwMaximumSize 0 grows without bound, otherwise the bytes live in
// the heap never exceed it. HeapDestroy frees every block still in the heap.
KLAPI HANDLE HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize);
KLAPI BOOL HeapDestroy(HANDLE hHeap);
KLAPI LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
KLAPI LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
KLAPI BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
KLAPI SIZE_T HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);
KLAPI HANDLE GetProcessHeap(void);

// Engine pool memory, tagged with a four-character pool tag.
KLAPI PVOID EngAllocMem(ULONG Flags, ULONG cjMemSize, ULONG ulTag);
KLAPI void EngFreeMem(PVOID Mem);
KLAPI PVOID EngAllocUserMem(SIZE_T cj, ULONG tag);
KLAPI void EngFreeUserMem(PVOID pv);

// Test hooks.
// Fail the nth allocation from now on (1 = the next one) of any allocator above;
// 0 turns the injection off. Only one failure is injected per call.
KLAPI void KLTestFailAllocation(ULONG nth);
// Allocations made since the process started (a test can aim the failure hook).
KLAPI ULONG KLTestAllocationCount(void);
// Blocks still live in all the allocators above together.
KLAPI LONG KLTestLiveBlocks(void);
// Engine blocks still live with this pool tag.
KLAPI LONG KLTestLiveEngBlocks(ULONG ulTag);

// Zero-filled memory from the allocator of the module's build, for code built once
// per mode (the output channel, the compression library, the helper library):
// KLModAlloc and KLModFree. Header-only: a kernel build imports nothing but
// EngAllocMem and EngFreeMem through it.
#pragma once

#include <windows.h>

// Kernel builds (KL_BUILD_KERNEL) take EngAllocMem memory with the caller's pool
// tag; user builds GlobalAlloc memory (the tag is ignored). NULL when none is left.
inline void* KLModAlloc(DWORD bytes, ULONG tag) {
#if defined(KL_BUILD_KERNEL)
  return EngAllocMem(FL_ZERO_MEMORY, bytes, tag);
#else
  (void)tag;
  return GlobalAlloc(GPTR, bytes);
#endif
}

// Frees a block of KLModAlloc; NULL is ignored.
inline void KLModFree(void* p) {
  if (!p) return;
#if defined(KL_BUILD_KERNEL)
  EngFreeMem(p);
#else
  GlobalFree(p);
#endif
}

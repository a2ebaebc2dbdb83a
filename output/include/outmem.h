// Zero-filled memory in the allocator of the module's build, shared by the output
// channel and the compression library only: OutAlloc and OutFree.
#pragma once

#include <windows.h>

// User builds take GlobalAlloc memory; the kernel build EngAllocMem memory with the
// module's pool tag (ignored in user builds). NULL when none is left.
inline void* OutAlloc(DWORD bytes, ULONG tag) {
#if defined(KL_BUILD_KERNEL)
  return EngAllocMem(FL_ZERO_MEMORY, bytes, tag);
#else
  (void)tag;
  return GlobalAlloc(GPTR, bytes);
#endif
}

// Frees a block of OutAlloc; NULL is ignored.
inline void OutFree(void* p) {
  if (!p) return;
#if defined(KL_BUILD_KERNEL)
  EngFreeMem(p);
#else
  GlobalFree(p);
#endif
}

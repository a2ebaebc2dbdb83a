// Blocks of the job's private heaps with their heap handle in front.
#include "heap.h"

namespace jc {

void* HeapNew(HANDLE heap, unsigned long long bytes) {
  if (!heap || bytes > 0x7FFFFFF0ull) return nullptr;
  auto* p = static_cast<BYTE*>(HeapAlloc(heap, HEAP_NO_SERIALIZE | HEAP_ZERO_MEMORY, static_cast<SIZE_T>(bytes) + 4));
  if (!p) return nullptr;
  *reinterpret_cast<HANDLE*>(p) = heap;
  return p + 4;
}

void HeapDelete(void* block) {
  if (!block) return;
  BYTE* p = static_cast<BYTE*>(block) - 4;
  HeapFree(*reinterpret_cast<HANDLE*>(p), HEAP_NO_SERIALIZE, p);
}

}  // namespace jc

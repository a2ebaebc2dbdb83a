// Objects in the job's private heaps: every block is 4 bytes larger and starts with
// the handle of the heap it came from, so it is freed through that heap.
#pragma once

#include <windows.h>

#include <new>
#include <utility>

namespace jc {

// A zero-filled block of `bytes` from `heap`, or NULL (no heap, exhausted, or a size
// that does not fit a 32-bit block).
void* HeapNew(HANDLE heap, unsigned long long bytes);
// Frees a block of HeapNew (NULL is ignored).
void HeapDelete(void* block);

// Constructs a T in `heap`; NULL when the block cannot be had.
template <typename T, typename... Args>
T* HeapMake(HANDLE heap, Args&&... args) {
  void* p = HeapNew(heap, sizeof(T));
  return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}
// Destroys and frees an object of HeapMake.
template <typename T>
void HeapDestroyObject(T* object) {
  if (!object) return;
  object->~T();
  HeapDelete(object);
}

}  // namespace jc

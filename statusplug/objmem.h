// Objects and buffers of the plug-in in zero-filled GlobalAlloc memory: no C++
// allocation, so that no exception can leave an export.
#pragma once

#include <windows.h>

#include <new>
#include <type_traits>
#include <utility>

namespace monplug {

// A new T in GlobalAlloc memory, or NULL when none is left.
template <typename T, typename... Args>
T* NewObject(Args&&... args) {
  void* p = GlobalAlloc(GPTR, sizeof(T));
  return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}

// Destroys an object of NewObject (NULL is ignored); virtual destructors run.
template <typename T>
void DeleteObject(T* p) {
  if (!p) return;
  void* block = p;
  if constexpr (std::is_polymorphic_v<T>) block = dynamic_cast<void*>(p);
  p->~T();
  GlobalFree(block);
}

// Zero-filled bytes, or NULL (size 0 gives one byte, so the result is never a
// valid-looking empty block).
inline BYTE* NewBytes(DWORD size) { return static_cast<BYTE*>(GlobalAlloc(GPTR, size ? size : 1)); }
inline void FreeBytes(void* p) {
  if (p) GlobalFree(p);
}

}  // namespace monplug

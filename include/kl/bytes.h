// Little-endian fields of records that may sit at any offset, and the range check
// every reader of outside data uses: KLReadU16, KLReadU32, KLReadI32,
// KLRangeInside. Header-only and import-free, for kernel modules too.
#pragma once

#include <windows.h>

inline WORD KLReadU16(const void* at) {
  const BYTE* p = static_cast<const BYTE*>(at);
  return static_cast<WORD>(p[0] | p[1] << 8);
}
inline DWORD KLReadU32(const void* at) {
  const BYTE* p = static_cast<const BYTE*>(at);
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}
inline LONG KLReadI32(const void* at) { return static_cast<LONG>(KLReadU32(at)); }

// True when [off, off + len) lies inside cb bytes (64-bit, so no sum wraps).
inline bool KLRangeInside(unsigned long long off, unsigned long long len, unsigned long long cb) {
  return off <= cb && len <= cb - off;
}

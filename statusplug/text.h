// Small text helpers of the plug-in's readers: hexadecimal digits and comparisons
// that fold only the letters A-Z, as the printer's replies and the profile ask.
#pragma once

#include <windows.h>

#include <cstring>

namespace monplug {

// 0..15, or -1 for a character that is not a hexadecimal digit.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether length bytes at text begin with the word, any case.
inline bool StartsWithNoCase(const void* text, DWORD length, const char* word) {
  const DWORD n = static_cast<DWORD>(std::strlen(word));
  if (!text || length < n) return false;
  const char* t = static_cast<const char*>(text);
  for (DWORD i = 0; i < n; ++i)
    if (FoldAscii(t[i]) != FoldAscii(word[i])) return false;
  return true;
}

inline bool EqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
    if (!*a) return true;
  }
}

inline bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

}  // namespace monplug

// UTF-8 decoding for readers of text files: KLUtf8Decode. Header-only and
// import-free.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes the sequence at s, which has n bytes left: its length (1 to 4) with the
// code point in *cp, or 0 when the sequence is malformed: a stray continuation or
// invalid lead byte, a sequence cut short by the end of the bytes, a continuation
// byte missing, an overlong form, a surrogate or a value above U+10FFFF.
inline size_t KLUtf8Decode(const unsigned char* s, size_t n, uint32_t* cp) {
  if (n == 0) return 0;
  const unsigned char c = s[0];
  uint32_t v;
  size_t len;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    v = c & 0x1F, len = 2;
  } else if ((c & 0xF0) == 0xE0) {
    v = c & 0x0F, len = 3;
  } else if ((c & 0xF8) == 0xF0) {
    v = c & 0x07, len = 4;
  } else {
    return 0;
  }
  if (len > n) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((s[k] & 0xC0) != 0x80) return 0;
    v = v << 6 | (s[k] & 0x3Fu);
  }
  static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

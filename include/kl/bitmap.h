// Surface formats and DIB rows: KLFormatBits, KLIsRleFormat, KLDibRowBytes.
// Header-only and import-free, for kernel modules too.
#pragma once

#include <windows.h>

#include "klwin/winddi.h"

// Bits per pixel of a surface format: 1, 4, 8, 16, 24 or 32; the run-length formats
// give the bits of the pixels they code (4 for BMF_4RLE, 8 for BMF_8RLE); 0 for any
// other value. Callers that need uncompressed rows check KLIsRleFormat as well.
inline ULONG KLFormatBits(ULONG iFormat) {
  switch (iFormat) {
    case BMF_1BPP: return 1;
    case BMF_4BPP:
    case BMF_4RLE: return 4;
    case BMF_8BPP:
    case BMF_8RLE: return 8;
    case BMF_16BPP: return 16;
    case BMF_24BPP: return 24;
    case BMF_32BPP: return 32;
    default: return 0;
  }
}

inline bool KLIsRleFormat(ULONG iFormat) { return iFormat == BMF_4RLE || iFormat == BMF_8RLE; }

// Bytes of one DIB row of width pixels of bpp bits: whole 32-bit words. 64-bit, so
// that no product wraps; callers compare the result with what they may allocate.
inline unsigned long long KLDibRowBytes(unsigned long long width, unsigned bpp) {
  return (width * bpp + 31) / 32 * 4;
}

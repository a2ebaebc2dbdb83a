// Shared inside the compression library: the work area's parameter block, row
// access and row fetch, the LSB-first bit writer, the canonical prefix codes (tables
// A and B), the 4x4 Hadamard block coder, scratch allocation, and the per-method
// entries the dispatcher calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kl/klpack.h"
#include "kl/rowcode.h"
#include "klwin/types.h"

// The first 48 bytes of every work area: the call's parameters. The method's scratch
// follows at KLPACK_PARAM_SIZE (PackScratch).
struct PackParams {
  WORD method;
  WORD variant;
  BYTE* output;
  DWORD capacity;
  DWORD width;       // rectangle width in pixels
  DWORD height;      // rectangle height in rows
  DWORD rgbOrder;    // 1: red, green, blue in memory order
  WORD bpp;
  WORD bitOffset;    // of the rectangle's first pixel within its first byte
  LONG rowStep;      // signed, bytes from one rectangle row to the next
  DWORD mirror;      // read each row from the right edge leftwards
  const BYTE* firstRow;  // first byte of the rectangle's first row
  DWORD reserved[2];
};
static_assert(sizeof(PackParams) == KLPACK_PARAM_SIZE);
static_assert(offsetof(PackParams, variant) == 2 && offsetof(PackParams, output) == 4);
static_assert(offsetof(PackParams, capacity) == 8 && offsetof(PackParams, width) == 12);
static_assert(offsetof(PackParams, height) == 16 && offsetof(PackParams, rgbOrder) == 20);
static_assert(offsetof(PackParams, bpp) == 24 && offsetof(PackParams, bitOffset) == 26);
static_assert(offsetof(PackParams, rowStep) == 28 && offsetof(PackParams, mirror) == 32);
static_assert(offsetof(PackParams, firstRow) == 36);

// The method's scratch: the work area after the parameter block. Its size is the
// method's work-area size less KLPACK_PARAM_SIZE.
inline BYTE* PackScratch(PackParams* p) { return reinterpret_cast<BYTE*>(p) + KLPACK_PARAM_SIZE; }

// Bytes of a fetched row: (w x bpp + 7) / 8.
inline DWORD PackRowBytes(const PackParams* p) {
  return static_cast<DWORD>((static_cast<uint64_t>(p->width) * p->bpp + 7) / 8);
}
// The memory of rectangle row r (0 = first row, in the rectangle's row order).
inline const BYTE* PackRowPtr(const PackParams* p, DWORD r) {
  return p->firstRow + static_cast<int64_t>(p->rowStep) * r;
}

// Scanning byte runs a word at a time (the run-length methods 3 and 240).
inline uint32_t PackLoad4(const BYTE* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline bool PackHasZeroByte(uint32_t x) { return ((x - 0x01010101u) & ~x & 0x80808080u) != 0; }
// The end of the stretch of bytes equal to p[i] within p[0..n).
inline DWORD PackRunEnd(const BYTE* p, DWORD i, DWORD n) {
  const BYTE v = p[i];
  DWORD j = i + 1;
  // Most runs are short: four bytes one by one, then words.
  for (int k = 0; k < 4; ++k, ++j)
    if (j >= n || p[j] != v) return j;
  const uint32_t v4 = v * 0x01010101u;
  while (j + 16 <= n && ((PackLoad4(p + j) ^ v4) | (PackLoad4(p + j + 4) ^ v4) | (PackLoad4(p + j + 8) ^ v4) |
                         (PackLoad4(p + j + 12) ^ v4)) == 0)
    j += 16;
  while (j + 4 <= n && PackLoad4(p + j) == v4) j += 4;
  while (j < n && p[j] == v) ++j;
  return j;
}
// The first k >= i with p[k] == p[k + 1] (k + 1 < n); n when there is none.
inline DWORD PackPairStart(const BYTE* p, DWORD i, DWORD n) {
  while (i + 5 <= n && !PackHasZeroByte(PackLoad4(p + i) ^ PackLoad4(p + i + 1))) i += 4;
  while (i + 1 < n && p[i] != p[i + 1]) ++i;
  return i + 1 < n ? i : n;
}
// Fetches rectangle row r of 1-, 4- or 8-bit data into dst (PackRowBytes bytes): the
// rectangle's first pixel in the top bits of dst[0], bits after the last pixel 0.
// honourMirror: when the mirror flag is set, pixels come from the right edge
// leftwards (methods that ignore the flag pass false).
void PackFetchRow(const PackParams* p, DWORD r, BYTE* dst, bool honourMirror);

// The LSB-first bit writer, shared with the rasteriser's row coders.
using PackBitWriter = KLBitWriter;

// A canonical prefix code over the 256 byte values (tables A and B): per byte value
// its code (sent most-significant bit first), the same bits in stream order as an
// LSB-first value (what the writer sends and a table decoder indexes), and length.
struct PackPrefixCode {
  WORD code[256];
  WORD stream[256];
  BYTE length[256];
};
const PackPrefixCode& PackTableA();  // methods 10, 11
const PackPrefixCode& PackTableB();  // method 20
inline void PackPutPrefix(PackBitWriter& bw, const PackPrefixCode& t, BYTE symbol) {
  bw.Bits(t.stream[symbol], t.length[symbol]);
}

// 4x4 Hadamard blocks (method 11, and the blocks of methods 21 and 22).
// x: the block's samples, x[row][column]. shifts: quantisation shift by coefficient
// index. q: the quantised coefficients in coefficient-index order.
void PackHadamard4x4(const int x[4][4], const BYTE shifts[16], int16_t q[16]);
// The running state of one block predictor; reset to zero at the start of a strip.
struct PackBlockPredictor {
  int16_t prevDc = 0;
  int prevCount = 0;
};
// Writes one block's symbols: (count - previous count) mod 256, the coefficient-0
// difference mod 256, then coefficients 1..count-1 clamped to -128..127, each through
// `put` (table A for method 11, table C for methods 21 and 22).
typedef void (*PackSymbolWriter)(PackBitWriter& bw, BYTE symbol);
void PackWriteBlock(PackBitWriter& bw, const int16_t q[16], PackBlockPredictor& pred, PackSymbolWriter put);
// The same symbols through put(symbol), which the compiler can see into.
template <typename Put>
inline void PackWriteBlockBy(const int16_t q[16], PackBlockPredictor& pred, Put&& put) {
  int count = 1;
  for (int k = 15; k >= 1; --k) {
    if (q[k] != 0) {
      count = k + 1;
      break;
    }
  }
  put(static_cast<BYTE>(count - pred.prevCount));
  put(static_cast<BYTE>(q[0] - pred.prevDc));
  for (int k = 1; k < count; ++k) {
    const int v = q[k] < -128 ? -128 : (q[k] > 127 ? 127 : q[k]);
    put(static_cast<BYTE>(v));
  }
  pred.prevDc = q[0];
  pred.prevCount = count;
}

// Scratch memory for a call (method 241's row buffer): zero-filled; GlobalAlloc in
// the user build, EngAllocMem with KLPACK_POOL_TAG in the kernel build.
void* PackAlloc(DWORD bytes);
void PackFree(void* p);

// Per-method entries called by the dispatcher with a filled parameter block. Each
// returns the bytes written to p->output, 0 on failure.
DWORD KLPackMethod3(PackParams* p);
DWORD KLPackMethod4(PackParams* p);
DWORD KLPackMethod5(PackParams* p);
DWORD KLPackMethod10(PackParams* p);
DWORD KLPackMethod11(PackParams* p);
DWORD KLPackMethod20(PackParams* p);
DWORD KLPackMethod21(PackParams* p);
DWORD KLPackMethod22(PackParams* p);
DWORD KLPackMethod30(PackParams* p);
DWORD KLPackMethod240(PackParams* p);  // chooses RLE4 or RLE8 by p->bpp; 0 for others
DWORD KLPackMethod241(PackParams* p);
DWORD KLPackMethod242(PackParams* p);
// KLDecompressImage, KLExpandRLE and KLExpandBitsRLE (klpack.h) live with the
// colour and run-length methods; KLDecompressImage only in the user build.

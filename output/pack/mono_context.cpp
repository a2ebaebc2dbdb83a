// Context bit codes with a recent-value cache for 1-, 4- and 8-bit rows:
// KLPackMethod5.
#include <cstring>

#include "pack_internal.h"

namespace {

// Run tests in the order they are tried; kCache and kLiteral are not runs.
enum Test { kAbove, kLeft1, kLeft2, kLeft3, kCache, kLiteral, kNoRun };

// The test codes, bits in stream order.
constexpr struct {
  BYTE code;
  BYTE len;
} kTestCode[] = {{0b10, 2}, {0b110, 3}, {0b1110, 4}, {0b1111, 4}};

void WriteLength(PackBitWriter& bw, DWORD n) {
  switch (n) {
    case 1: bw.Code(0b0, 1); return;
    case 2: bw.Code(0b10, 2); return;
    case 3: bw.Code(0b1100, 4); return;
    case 4: bw.Code(0b1101, 4); return;
    case 5: bw.Code(0b11110, 5); return;
    case 6: bw.Code(0b111110, 6); return;
    case 7: bw.Code(0b111111, 6); return;
    default: break;
  }
  bw.Code(0b1110, 4);
  for (DWORD k = n / 127; k > 0; --k) bw.Bits(127, 7);
  bw.Bits(n % 127, 7);
}

}  // namespace

DWORD KLPackMethod5(PackParams* p) {
  if (p->bpp != 1 && p->bpp != 4 && p->bpp != 8) return 0;
  const DWORD n = PackRowBytes(p);
  if (n < 3) return 0;
  BYTE* cur = PackScratch(p);
  BYTE* above = cur + n;
  std::memset(above, 0, n);
  // The cache never holds a value twice (only values it lacks are added), so each
  // value's index is kept beside it instead of being searched for.
  BYTE cache[16];
  signed char where[256];
  std::memset(where, -1, sizeof where);
  for (int j = 0; j < 16; ++j) {
    cache[j] = static_cast<BYTE>(j);
    where[j] = static_cast<signed char>(j);
  }
  int replace = 0;
  PackBitWriter bw(p->output, p->capacity);
  for (DWORD r = 0; r < p->height; ++r) {
    PackFetchRow(p, r, cur, true);
    // Left bytes that match none of the row's first three bytes.
    BYTE start = static_cast<BYTE>(cur[0] + 1);
    while (start == cur[1] || start == cur[2]) ++start;
    BYTE left1 = start, left2 = start, left3 = start;
    Test run = kNoRun;
    DWORD runLength = 0;
    for (DWORD i = 0; i < n; ++i) {
      const BYTE v = cur[i];
      Test t;
      int index = -1;
      if (v == above[i]) t = kAbove;
      else if (v == left1) t = kLeft1;
      else if (v == left2) t = kLeft2;
      else if (v == left3) t = kLeft3;
      else {
        index = where[v];
        t = index >= 0 ? kCache : kLiteral;
      }
      if (t == run) {
        ++runLength;
      } else {
        if (run != kNoRun) WriteLength(bw, runLength);
        run = kNoRun;
        if (t <= kLeft3) {
          bw.Code(kTestCode[t].code, kTestCode[t].len);
          run = t;
          runLength = 1;
        } else if (t == kCache) {
          bw.Code(0b00, 2);
          bw.Bits(static_cast<uint32_t>(index), 4);
        } else {
          bw.Code(0b01, 2);
          bw.Bits(v, 8);
          where[cache[replace]] = -1;
          cache[replace] = v;
          where[v] = static_cast<signed char>(replace);
          replace = (replace + 1) % 16;
        }
      }
      left3 = left2;
      left2 = left1;
      left1 = v;
    }
    if (run != kNoRun) {
      // A long run to the row end is sent as "the rest of the row".
      if (runLength > 126) {
        bw.Code(0b1110, 4);
        bw.Bits(0, 7);
      } else {
        WriteLength(bw, runLength);
      }
    }
    if (bw.Full()) return 0;
    BYTE* t = cur;
    cur = above;
    above = t;
  }
  bw.FlushPartial();
  return bw.overflow ? 0 : bw.pos;
}

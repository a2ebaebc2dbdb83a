// Context bit codes with a recent-value cache for 1-, 4- and 8-bit rows:
// KLPackMethod5.
#include <cstring>

#include "pack_internal.h"

namespace {

// Run tests in the order they are tried; kCache and kLiteral are not runs.
enum Test { kAbove, kLeft1, kLeft2, kLeft3, kCache, kLiteral, kNoRun };

// A code given as bits in stream order (0b110 of 3: 1, 1, 0) as the LSB-first value
// the writer sends.
constexpr uint32_t Stream(uint32_t code, int len) {
  uint32_t v = 0;
  for (int i = 0; i < len; ++i) v |= ((code >> (len - 1 - i)) & 1u) << i;
  return v;
}

struct StreamCode {
  uint32_t bits;
  int len;
};

// The test codes.
constexpr StreamCode kTestCode[] = {
    {Stream(0b10, 2), 2}, {Stream(0b110, 3), 3}, {Stream(0b1110, 4), 4}, {Stream(0b1111, 4), 4}};
constexpr StreamCode kCacheCode = {Stream(0b00, 2), 2};
constexpr StreamCode kLiteralCode = {Stream(0b01, 2), 2};
// Run lengths 1 to 7, and the escape of longer ones.
constexpr StreamCode kLengthCode[8] = {{0, 0},
                                       {Stream(0b0, 1), 1},
                                       {Stream(0b10, 2), 2},
                                       {Stream(0b1100, 4), 4},
                                       {Stream(0b1101, 4), 4},
                                       {Stream(0b11110, 5), 5},
                                       {Stream(0b111110, 6), 6},
                                       {Stream(0b111111, 6), 6}};
constexpr StreamCode kLongLength = {Stream(0b1110, 4), 4};

// A run length of 8 or more.
void WriteLongLength(PackBitWriter& bw, DWORD n) {
  bw.Bits(kLongLength.bits, kLongLength.len);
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
      if (run == kAbove) {
        // Along a run of bytes equal to those above, four at a time; the left bytes
        // are then the row's last three.
        const DWORD from = i;
        while (i + 4 <= n && PackLoad4(cur + i) == PackLoad4(above + i)) i += 4;
        if (i != from) {
          runLength += i - from;
          if (i == n) break;
          left1 = cur[i - 1];
          left2 = i >= 2 ? cur[i - 2] : start;
          left3 = i >= 3 ? cur[i - 3] : start;
        }
      }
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
        // The run's length and the next code go out together.
        uint32_t bits = 0;
        int len = 0;
        if (run != kNoRun) {
          if (runLength <= 7) {
            bits = kLengthCode[runLength].bits;
            len = kLengthCode[runLength].len;
          } else {
            WriteLongLength(bw, runLength);
          }
        }
        run = kNoRun;
        if (t <= kLeft3) {
          bits |= kTestCode[t].bits << len;
          len += kTestCode[t].len;
          run = t;
          runLength = 1;
        } else if (t == kCache) {
          bits |= (kCacheCode.bits | static_cast<uint32_t>(index) << 2) << len;
          len += 6;
        } else {
          bits |= (kLiteralCode.bits | uint32_t{v} << 2) << len;
          len += 10;
          where[cache[replace]] = -1;
          cache[replace] = v;
          where[v] = static_cast<signed char>(replace);
          replace = (replace + 1) % 16;
        }
        bw.Bits(bits, len);
      }
      left3 = left2;
      left2 = left1;
      left1 = v;
    }
    if (run != kNoRun) {
      // A long run to the row end is sent as "the rest of the row".
      if (runLength > 126) {
        bw.Bits(kLongLength.bits, kLongLength.len + 7);
      } else if (runLength <= 7) {
        bw.Bits(kLengthCode[runLength].bits, kLengthCode[runLength].len);
      } else {
        WriteLongLength(bw, runLength);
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

// The method-20 decoder of the user build: KLDecompressImage.
#include "pack_internal.h"

#if KL_BUILD_USER

namespace {

// Module-wide decoder state, rebuilt by every call (so two decodes must not run at
// the same time): the lookup table from 12 stream bits to symbol and code length,
// the bit reader, and the rows of the plane being decoded.
struct DecodeEntry {
  BYTE symbol;
  BYTE length;
};
DecodeEntry g_lookup[4096];
struct {
  const BYTE* data;
  DWORD bytes;
  uint64_t bit;  // next bit to read
} g_reader;
BYTE g_rows[2][65536];

void BuildLookup() {
  const PackPrefixCode& t = PackTableB();
  for (int s = 0; s < 256; ++s) {
    const int len = t.length[s];
    // Every 12-bit window that starts with the code's stream bits decodes to s.
    const DWORD bits = t.stream[s];
    for (DWORD hi = 0; hi < (1u << (12 - len)); ++hi) g_lookup[bits | hi << len] = {static_cast<BYTE>(s), static_cast<BYTE>(len)};
  }
}

// The next symbol; false when its code would reach past the data.
bool ReadSymbol(BYTE* sym) {
  const uint64_t byte = g_reader.bit >> 3;
  DWORD window = 0;
  for (DWORD i = 0; i < 3; ++i)
    if (byte + i < g_reader.bytes) window |= static_cast<DWORD>(g_reader.data[byte + i]) << (8 * i);
  const DecodeEntry e = g_lookup[(window >> (g_reader.bit & 7)) & 0xFFF];
  if (g_reader.bit + e.length > static_cast<uint64_t>(g_reader.bytes) * 8) return false;
  g_reader.bit += e.length;
  *sym = e.symbol;
  return true;
}

inline DWORD BE32(const BYTE* p) { return static_cast<DWORD>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
inline DWORD BE16(const BYTE* p) { return static_cast<DWORD>(p[0]) << 8 | p[1]; }

}  // namespace

// Decodes method-20 records of 24-bit pixels into rows rowStep bytes apart at out,
// blue, green, red in memory (a record's plane id is its byte offset). Decodes at
// most `rows` rows: a band that reaches past them is decoded but only its first rows
// are stored. Returns the rows decoded: when the input is used up exactly or `rows`
// rows are done; 0 for another method or bit depth and for malformed input (a record
// shorter than its header or longer than the input, a width other than `width`,
// bands whose records disagree on their rows, an unknown plane byte, codes that run
// past their record, a raw plane smaller than its samples). Not reentrant.
DWORD KLDecompressImage(DWORD method, DWORD width, DWORD rows, DWORD bpp, LONG rowStep, BYTE* out,
                        const BYTE* in, DWORD inLength) {
  if ((method != KLPACK_PLANES && KLPACK_METHOD_OF(method) != KLPACK_PLANES) || bpp != 24) return 0;
  if (rows == 0 || width == 0 || width > 0xFFFF || !out || !in) return 0;
  BuildLookup();
  DWORD count = 0;
  DWORD at = 0;
  while (true) {
    DWORD bandRows = 0;
    for (int rec = 0; rec < 3; ++rec) {
      if (inLength - at < 10) return 0;
      const BYTE* hdr = in + at;
      const DWORD length = BE32(hdr);
      const DWORD recRows = BE16(hdr + 6);
      const BYTE plane = hdr[9];
      if (length < 10 || length > inLength - at || BE16(hdr + 4) != width) return 0;
      if (recRows == 0 || (rec > 0 && recRows != bandRows)) return 0;
      bandRows = recRows;
      const DWORD offset = plane & 3u;
      const bool packed = (plane & 0xF0u) == 0x20u;
      if (offset > 2 || (!packed && (plane & 0xF0u) != 0)) return 0;
      const BYTE* data = hdr + 10;
      const DWORD dataLen = length - 10;
      // Rows beyond the ones asked for are decoded (the predictions need them) but
      // not stored.
      const DWORD keep = rows - count < recRows ? rows - count : recRows;
      if (packed) {
        g_reader = {data, dataLen, 0};
        BYTE* above = nullptr;
        for (DWORD y = 0; y < recRows; ++y) {
          BYTE* cur = g_rows[y & 1];
          int left = 0;
          for (DWORD x = 0; x < width; ++x) {
            BYTE sym;
            if (!ReadSymbol(&sym)) return 0;
            const int pred = above ? (left + above[x]) >> 1 : left;
            left = static_cast<BYTE>(pred + sym);
            cur[x] = static_cast<BYTE>(left);
          }
          if (y < keep) {
            BYTE* d = out + static_cast<int64_t>(rowStep) * (count + y) + offset;
            for (DWORD x = 0; x < width; ++x) d[3 * x] = cur[x];
          }
          above = cur;
        }
      } else {
        if (static_cast<uint64_t>(recRows) * width > dataLen) return 0;
        for (DWORD y = 0; y < keep; ++y) {
          const BYTE* s = data + y * width;
          BYTE* d = out + static_cast<int64_t>(rowStep) * (count + y) + offset;
          for (DWORD x = 0; x < width; ++x) d[3 * x] = s[x];
        }
      }
      at += length;
    }
    count += rows - count < bandRows ? rows - count : bandRows;
    if (at == inLength || count >= rows) return count;
  }
}

#endif  // KL_BUILD_USER

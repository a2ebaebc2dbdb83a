// Run-length and prediction methods: DIB RLE8/RLE4 (240), index rows (241), three
// 24-bit channels as index rows (30) and predicted 32-bit pixels (242).
// Implements KLPackMethod240, KLPackMethod241, KLPackMethod30, KLPackMethod242; the
// row coders of the last three are shared with the rasteriser (kl/rowcode.h).
#include "pack_internal.h"

// ---------------------------------------------------------------- method 240

namespace {

// Byte output with the method's room rule: every write leaves at least one byte
// spare, so a result always stays below the capacity.
struct RleSink {
  BYTE* out;
  DWORD cap;
  DWORD pos;
  bool Room(DWORD n) const { return pos < cap && cap - pos > n; }
  bool Pair(BYTE count, BYTE value) {
    if (!Room(2)) return false;
    out[pos++] = count;
    out[pos++] = value;
    return true;
  }
};

// One 8-bit row: runs of 2 or more equal bytes as pairs of up to 255; the stretches
// between them as absolute runs of 3..255 bytes, a piece of 1 or 2 bytes as pairs of
// count 1 (an absolute run of that length would be the escape for end of bitmap or
// delta). The output position stays in a register through the row.
bool Rle8Row(RleSink& s, const BYTE* r, DWORD w) {
  BYTE* const out = s.out;
  const DWORD cap = s.cap;
  DWORD pos = s.pos;
  auto room = [&pos, cap](DWORD n) { return pos < cap && cap - pos > n; };
  bool ok = true;
  DWORD i = 0;
  while (i < w && ok) {
    const DWORD j = PackRunEnd(r, i, w);
    if (j - i >= 2) {
      for (DWORD n = j - i; n > 0;) {
        const DWORD c = n > 255 ? 255 : n;
        if (!room(2)) {
          ok = false;
          break;
        }
        out[pos++] = static_cast<BYTE>(c);
        out[pos++] = r[i];
        n -= c;
      }
      i = j;
      continue;
    }
    // A stretch ends where two equal bytes begin.
    const DWORD k = PackPairStart(r, i + 1, w);
    const BYTE* p = r + i;
    for (DWORD n = k - i; n > 0 && ok;) {
      if (n < 3) {
        for (DWORD t = 0; t < n && ok; ++t) {
          if (!room(2)) {
            ok = false;
            break;
          }
          out[pos++] = 1;
          out[pos++] = p[t];
        }
        break;
      }
      const DWORD piece = n > 255 ? 255 : n;
      if (!room(2 + piece + (piece & 1))) {
        ok = false;
        break;
      }
      out[pos++] = 0;
      out[pos++] = static_cast<BYTE>(piece);
      std::memcpy(out + pos, p, piece);
      pos += piece;
      if (piece & 1) out[pos++] = 0;
      p += piece;
      n -= piece;
    }
    i = k;
  }
  s.pos = pos;
  return ok;
}

// 4-bit pixels are read one nibble at a time from nibble `first` of the row.
inline BYTE Nibble(const BYTE* r, DWORD i) { return (i & 1) ? (r[i >> 1] & 15) : (r[i >> 1] >> 4); }

// 1 to 3 pixels as encoded pairs.
bool Rle4Short(RleSink& s, const BYTE* r, DWORD i, DWORD n) {
  if (n >= 2) {
    if (!s.Pair(2, static_cast<BYTE>(Nibble(r, i) << 4 | Nibble(r, i + 1)))) return false;
    i += 2;
    n -= 2;
  }
  return n == 0 || s.Pair(1, static_cast<BYTE>(Nibble(r, i) << 4));
}

bool Rle4Stretch(RleSink& s, const BYTE* r, DWORD i, DWORD n) {
  while (n > 0) {
    if (n < 4) return Rle4Short(s, r, i, n);
    const DWORD piece = n > 255 ? 255 : n;
    const DWORD bytes = (piece + 1) / 2;
    if (!s.Room(2 + bytes + (bytes & 1))) return false;
    s.out[s.pos++] = 0;
    s.out[s.pos++] = static_cast<BYTE>(piece);
    for (DWORD k = 0; k < piece; k += 2) {
      const BYTE hi = Nibble(r, i + k), lo = k + 1 < piece ? Nibble(r, i + k + 1) : 0;
      s.out[s.pos++] = static_cast<BYTE>(hi << 4 | lo);
    }
    if (bytes & 1) s.out[s.pos++] = 0;
    i += piece;
    n -= piece;
  }
  return true;
}

// Length of the alternating run at i (every pixel equals the one two places before).
DWORD Rle4RunAt(const BYTE* r, DWORD i, DWORD end) {
  if (end - i < 3) return 0;
  DWORD j = i + 2;
  while (j < end && Nibble(r, j) == Nibble(r, j - 2)) ++j;
  return j - i >= 3 ? j - i : 0;
}

bool Rle4Row(RleSink& s, const BYTE* r, DWORD first, DWORD w) {
  const DWORD end = first + w;
  DWORD i = first;
  while (i < end) {
    const DWORD run = Rle4RunAt(r, i, end);
    if (run) {
      // Pieces of up to 255 pixels, each led by its own first two pixels.
      for (DWORD k = i, left = run; left > 0;) {
        const DWORD c = left > 255 ? 255 : left;
        const BYTE lo = c > 1 ? Nibble(r, k + 1) : 0;
        if (!s.Pair(static_cast<BYTE>(c), static_cast<BYTE>(Nibble(r, k) << 4 | lo))) return false;
        k += c;
        left -= c;
      }
      i += run;
      continue;
    }
    DWORD k = i + 1;
    while (k < end && !Rle4RunAt(r, k, end)) ++k;
    if (!Rle4Stretch(s, r, i, k - i)) return false;
    i = k;
  }
  return true;
}

}  // namespace

// DIB RLE8 (8 bits) or RLE4 (4 bits) of the rectangle's rows, first row first; 0 for
// other depths and when the room check fails.
DWORD KLPackMethod240(PackParams* p) {
  if ((p->bpp != 8 && p->bpp != 4) || p->width == 0 || p->height == 0) return 0;
  RleSink s{p->output, p->capacity, 0};
  for (DWORD y = 0; y < p->height; ++y) {
    const BYTE* row = PackRowPtr(p, y);
    const bool ok = p->bpp == 8 ? Rle8Row(s, row, p->width) : Rle4Row(s, row, p->bitOffset >= 4 ? 1 : 0, p->width);
    if (!ok || !s.Pair(0, y + 1 == p->height ? 1 : 0)) return 0;
  }
  return s.pos;
}

// 8-bit index rows as one bit stream. Rows are read by the rectangle's row step, so
// bottom-up, padded and inner-rectangle sources give their own pixels.
DWORD KLPackMethod241(PackParams* p) {
  if (p->bpp != 8 || p->width == 0 || p->height == 0 || p->width > 0x7FFFFFFF / 14) return 0;
  const int w = static_cast<int>(p->width);
  // The row above the first row: all zeros.
  BYTE* zeros = static_cast<BYTE*>(PackAlloc(p->width));
  if (!zeros) return 0;
  PackBitWriter bw(p->output, p->capacity);
  KLIndexState s;
  DWORD result = 0;
  bool ok = true;
  for (DWORD y = 0; y < p->height && ok; ++y) {
    if (!KLRowRoom(bw, (static_cast<uint64_t>(w) * 14 + 14) / 8)) ok = false;
    else {
      const KLSamples above{y == 0 ? zeros : PackRowPtr(p, y - 1), 1};
      KLCodeIndexRow(bw, s, KLSamples{PackRowPtr(p, y), 1}, above, y == 0, w, true);
    }
  }
  if (ok) result = KLFinishStream(bw);
  PackFree(zeros);
  return result;
}

// 24-bit pixels (3 bytes; other depths give 0): per row the channels of bytes 0, 1
// and 2, each coded as a method-241 row with its own state.
DWORD KLPackMethod30(PackParams* p) {
  if (p->bpp != 24 || p->width == 0 || p->height == 0 || p->width > 0x7FFFFFFF / 14) return 0;
  const int w = static_cast<int>(p->width);
  static const BYTE kZero[1] = {0};
  PackBitWriter bw(p->output, p->capacity);
  KLIndexState s[3];
  for (DWORD y = 0; y < p->height; ++y) {
    const BYTE* row = PackRowPtr(p, y);
    for (int k = 0; k < 3; ++k) {
      if (!KLRowRoom(bw, (static_cast<uint64_t>(w) * 14 + 14) / 8)) return 0;
      // Above the first row: a zero sample read with step 0.
      const KLSamples above = y == 0 ? KLSamples{kZero, 0} : KLSamples{PackRowPtr(p, y - 1) + k, 3};
      KLCodeIndexRow(bw, s[k], KLSamples{row + k, 3}, above, y == 0, w, true);
    }
  }
  return KLFinishStream(bw);
}

// 32-bit pixels: bytes 0, 1 and 2 with code S as differences from the left (first
// row) or (left + above) >> 1; rows read by the row step as in method 241.
DWORD KLPackMethod242(PackParams* p) {
  if (p->bpp != 32 || p->width == 0 || p->height == 0 || p->width > 0x7FFFFFFF / 42) return 0;
  const DWORD w = p->width;
  PackBitWriter bw(p->output, p->capacity);
  for (DWORD y = 0; y < p->height; ++y) {
    if (!KLRowRoom(bw, (static_cast<uint64_t>(w) * 42 + 14) / 8)) return 0;
    KLCodePredictedRow(bw, PackRowPtr(p, y), y > 0 ? PackRowPtr(p, y - 1) : nullptr, w, 4, 3);
  }
  return KLFinishStream(bw);
}

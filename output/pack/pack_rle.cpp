// Run-length and prediction methods: DIB RLE8/RLE4 (240), index rows (241), three
// 24-bit channels as index rows (30) and predicted 32-bit pixels (242).
// Implements KLPackMethod240, KLPackMethod241, KLPackMethod30, KLPackMethod242.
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

// ---------------------------------------------------------------- methods 241, 30

namespace {

// A bit string given in stream order ("101": first 1, then 0, then 1), as an
// LSB-first value and its length.
struct Code {
  DWORD bits;
  int len;
};
constexpr Code C(const char* s) {
  DWORD v = 0;
  int n = 0;
  for (; s[n]; ++n)
    if (s[n] == '1') v |= 1u << n;
  return {v, n};
}

// Code R category prefixes 0..8 and the end-of-literals mark.
constexpr Code kPrefixR[9] = {C("101"), C("00"), C("01"), C("100"), C("110"),
                              C("1110"), C("11110"), C("111110"), C("1111110")};
constexpr Code kEndOfLiterals = C("1111111");
// Code S category prefixes 0..8.
constexpr Code kPrefixS[9] = {C("00"), C("01"), C("10"), C("110"), C("1110"),
                              C("11110"), C("111110"), C("1111110"), C("1111111")};

// Category (bits of |v|) of a signed byte, and the whole code as one bit string.
constexpr int Category(int v) {
  int a = v < 0 ? -v : v, c = 0;
  while (a) {
    ++c;
    a >>= 1;
  }
  return c;
}
constexpr Code SignedCode(const Code* prefix, int v) {
  const int c = Category(v);
  if (c == 0 || c == 8) return prefix[c];
  const DWORD extra = static_cast<DWORD>(v > 0 ? v : v - 1) & ((1u << c) - 1);
  return {prefix[c].bits | extra << prefix[c].len, prefix[c].len + c};
}

// The whole code of every byte value (as a signed byte), made once.
struct SignedCodeTable {
  Code code[256];
};
constexpr SignedCodeTable MakeTable(const Code* prefix) {
  SignedCodeTable t{};
  for (int b = 0; b < 256; ++b) t.code[b] = SignedCode(prefix, static_cast<signed char>(b));
  return t;
}
constexpr SignedCodeTable kCodeR = MakeTable(kPrefixR);
constexpr SignedCodeTable kCodeS = MakeTable(kPrefixS);
static_assert(kCodeR.code[0xFF].bits == 0 && kCodeR.code[0xFF].len == 3);  // -1: 0 0, then 0

enum Segment { kCopy, kRepeat, kAlternate, kSingle, kStretch, kSingleRunB };
// Command codes by the class f of the last literal or alternate command (2, 3, 4).
constexpr Code kCommand[3][6] = {
    /* f 2 */ {C("0"), C("110"), C("10"), C("1110"), C("11110"), C("")},
    /* f 3 */ {C("110"), C("1110"), C("11110"), C("10"), C("0"), C("")},
    /* f 4 */ {C("110"), C("1110"), C("11110"), C("10"), C("11111"), C("0")},
};

// State of one channel across the whole image.
struct IndexState {
  int g = 255;  // last value
  int e = 0;    // alternate value
  int f = 2;    // class of the last literal or alternate command
  int h = 1;    // length of the last repeat or alternate run
  int b = 1;    // a run length that repeated h
};

inline void NoteRun(IndexState& s, int len) {
  if (len == s.h) s.b = len;
  s.h = len;
}

// Run length L as code R of w (odd 2w + 1, even -2w, 0 as -128); runs that reach the
// row end are sent as 0, runs of 255 or more as chunks of 255 and the rest.
template <class Writer>
void PutRun(Writer& bw, int len, bool toRowEnd) {
  auto one = [&](int l) {
    const int w = l == 0 ? -128 : (l & 1) ? (l - 1) / 2 : -l / 2;
    const Code c = kCodeR.code[static_cast<BYTE>(w)];
    bw.Bits(c.bits, c.len);
  };
  if (toRowEnd) {
    one(0);
    return;
  }
  while (len >= 255) {
    one(255);
    len -= 255;
  }
  one(len);
}

}  // namespace

namespace {

// One channel's samples along a row: sample x is p[x * step].
struct Samples {
  const BYTE* p;
  int step;
  int operator[](int x) const { return p[x * step]; }
};

// Codes one row of w samples r with the row above (zeros above the image's first
// row, which is predicted from the left only).
template <class Writer>
void CodeIndexRow(Writer& bw, IndexState& s, Samples r, Samples above, bool first, int w) {
  auto predict = [&](int x) {
    if (first) return x == 0 ? 0 : r[x - 1];
    return x == 0 ? above[0] : (r[x - 1] + above[x]) >> 1;
  };
  auto literal = [&](int x) {
    const Code c = kCodeR.code[static_cast<BYTE>(r[x] - predict(x))];
    bw.Bits(c.bits, c.len);
  };
  auto command = [&](Segment k) {
    const Code c = kCommand[s.f - 2][k];
    bw.Bits(c.bits, c.len);
  };
  auto runOf = [&](int x, int v) {
    int j = x;
    while (j < w && r[j] == v) ++j;
    return j - x;
  };

  int o = s.g;
  int x = 0;
  while (x < w) {
    const int v = r[x];
    if (v == above[x]) {  // copy run
      int j = x + 1;
      while (j < w && r[j] == above[j]) ++j;
      command(kCopy);
      PutRun(bw, j - x, j == w);
      if (r[j - 1] != o) s.e = o;
      o = r[j - 1];
      x = j;
      continue;
    }
    if (v == o) {  // repeat run
      const int len = runOf(x, v);
      command(kRepeat);
      PutRun(bw, len, x + len == w);
      NoteRun(s, len);
      x += len;
      continue;
    }
    if (v == s.e && (v - o > 7 || o - v > 7)) {  // alternate run
      const int len = runOf(x, v);
      command(kAlternate);
      PutRun(bw, len, x + len == w);
      s.e = o;
      o = v;
      s.f = 2;
      NoteRun(s, len);
      x += len;
      continue;
    }
    // Literal stretch: one literal ends before a byte equal to it, more than one
    // before a byte equal to the last that is followed by one more equal byte.
    int j = x + 1;
    while (j < w) {
      if (r[j] == r[j - 1] && (j - x == 1 || (j + 1 < w && r[j + 1] == r[j]))) break;
      ++j;
    }
    // Every literal differs from the value before it, so each one that differs from
    // the last value makes that value the alternate: the stretch's first literal
    // against o, the others against the literal before them.
    s.e = o;
    if (j - x == 1) {
      const int len = j < w ? runOf(j, v) : 0;
      if (s.f == 4 && len > 0 && len == s.b) {
        // A single literal followed by a run of the remembered length b: one code.
        command(kSingleRunB);
        literal(x);
        NoteRun(s, len);
        o = v;
        x = j + len;
        continue;
      }
      command(kSingle);
      literal(x);
      s.f = 4;
    } else {
      command(kStretch);
      for (int k = x; k < j; ++k) {
        literal(k);
        if (k > x && r[k] != r[k - 1]) s.e = r[k - 1];
      }
      bw.Bits(kEndOfLiterals.bits, kEndOfLiterals.len);
      s.f = 3;
    }
    o = r[j - 1];
    x = j;
    if (x < w) {  // the repeat run that ended the literals, without command code
      const int len = runOf(x, o);
      PutRun(bw, len, x + len == w);
      NoteRun(s, len);
      x += len;
    }
  }
  s.g = o;
}

// Room the row-coding methods need before a row of n samples.
inline bool RowRoom(const PackBitWriter& bw, uint64_t need) {
  const uint64_t used = static_cast<uint64_t>(bw.pos) + (bw.nbits > 0 ? 1 : 0);
  return !bw.overflow && used <= bw.capacity && bw.capacity - used >= need;
}

inline DWORD Finish(PackBitWriter& bw) {
  bw.FlushPartial();
  return bw.overflow ? 0 : bw.pos;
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
  IndexState s;
  DWORD result = 0;
  bool ok = true;
  for (DWORD y = 0; y < p->height && ok; ++y) {
    if (!RowRoom(bw, (static_cast<uint64_t>(w) * 14 + 14) / 8)) ok = false;
    else {
      const Samples above{y == 0 ? zeros : PackRowPtr(p, y - 1), 1};
      CodeIndexRow(bw, s, Samples{PackRowPtr(p, y), 1}, above, y == 0, w);
    }
  }
  if (ok) result = Finish(bw);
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
  IndexState s[3];
  for (DWORD y = 0; y < p->height; ++y) {
    const BYTE* row = PackRowPtr(p, y);
    for (int k = 0; k < 3; ++k) {
      if (!RowRoom(bw, (static_cast<uint64_t>(w) * 14 + 14) / 8)) return 0;
      // Above the first row: a zero sample read with step 0.
      const Samples above = y == 0 ? Samples{kZero, 0} : Samples{PackRowPtr(p, y - 1) + k, 3};
      CodeIndexRow(bw, s[k], Samples{row + k, 3}, above, y == 0, w);
    }
  }
  return Finish(bw);
}

// 32-bit pixels: bytes 0, 1 and 2 with code S as differences from the left (first
// row) or (left + above) >> 1; rows read by the row step as in method 241.
DWORD KLPackMethod242(PackParams* p) {
  if (p->bpp != 32 || p->width == 0 || p->height == 0 || p->width > 0x7FFFFFFF / 42) return 0;
  const DWORD w = p->width;
  PackBitWriter bw(p->output, p->capacity);
  for (DWORD y = 0; y < p->height; ++y) {
    if (!RowRoom(bw, (static_cast<uint64_t>(w) * 42 + 14) / 8)) return 0;
    const BYTE* row = PackRowPtr(p, y);
    const BYTE* up = y > 0 ? PackRowPtr(p, y - 1) : nullptr;
    int left[3] = {0, 0, 0};
    for (DWORD x = 0; x < w; ++x) {
      for (int k = 0; k < 3; ++k) {
        const int v = row[4 * x + k];
        const int pred = up ? (left[k] + up[4 * x + k]) >> 1 : left[k];
        const Code c = kCodeS.code[static_cast<BYTE>(v - pred)];
        bw.Bits(c.bits, c.len);
        left[k] = v;
      }
    }
  }
  return Finish(bw);
}

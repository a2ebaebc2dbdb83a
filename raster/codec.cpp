// The image codec, its two decoders, the plane coder, screening and the strip coder.
// The image types 2 and 6 are the compression library's predicted-row and index-row
// coders behind a length word; the band pixels run the index-row coder on four
// channels, each channel row padded to a byte.
#include "codec.h"

#include <cstring>

#include "kl/rowcode.h"
#include "rasterint.h"

namespace immd {

// ---- image codec ------------------------------------------------------------------

LONG CodeImageRGB(const BYTE* pixels, LONG width, LONG rows, BYTE* dst, DWORD capacity) {
  if (width <= 0 || rows < 0) return -1;
  const DWORD w = static_cast<DWORD>(width);
  KLBitWriter bw(dst, capacity);
  // Null tells the row coder that nothing lies above; DecodeImageRGB makes the same distinction
  // for its first row and predicts there from the left sample alone.
  const BYTE* above = nullptr;
  for (LONG y = 0; y < rows; ++y) {
    // Room for the row's longest code is asked for before coding it: 14 bits for each of three
    // samples, 42 a pixel, plus 14 more. A width of 8 needs (336 + 14) / 8 = 43 bytes. A row may
    // thus be refused although its real code would have fitted.
    if (!KLRowRoom(bw, (static_cast<uint64_t>(w) * 42 + 14) / 8)) return -1;
    const BYTE* row = pixels + static_cast<uint64_t>(y) * w * 4;
    KLCodePredictedRow(bw, row, above, w, 4, 3);
    above = row;
  }
  const DWORD n = KLFinishStream(bw);
  return bw.overflow ? -1 : static_cast<LONG>(n);
}

LONG CodeImageGray(const BYTE* bytes, LONG width, LONG rows, BYTE* dst, DWORD capacity) {
  if (width <= 0 || rows < 0) return -1;
  static const BYTE kZero[1] = {0};
  KLBitWriter bw(dst, capacity);
  // One state runs through all rows, so rows can't be coded separately or out of order;
  // GrayDecoder carries its state the same way.
  KLIndexState s;
  for (LONG y = 0; y < rows; ++y) {
    if (!KLRowRoom(bw, (static_cast<uint64_t>(width) * 14 + 14) / 8)) return -1;
    const BYTE* row = bytes + static_cast<uint64_t>(y) * static_cast<DWORD>(width);
    // A single zero byte with step 0 stands for a whole row of zeros above the first row. Later
    // rows point straight into the input, so the input must have no padding between rows.
    const KLSamples above = y == 0 ? KLSamples{kZero, 0} : KLSamples{row - width, 1};
    KLCodeIndexRow(bw, s, KLSamples{row, 1}, above, y == 0, width, true);
  }
  const DWORD n = KLFinishStream(bw);
  return bw.overflow ? -1 : static_cast<LONG>(n);
}

LONG CodeRasterPixels(const BYTE* pixels, LONG width, LONG rows, BYTE* dst, DWORD capacity, BYTE* scratch) {
  if (width <= 0 || rows < 0) return -1;
  const DWORD w = static_cast<DWORD>(width);
  // Two rows of four channel rows: the row being coded and the one above it.
  BYTE* rowsOf[2] = {scratch, scratch + 4 * w};
  // Row 0 is built in the first half of the scratch and takes the second half as its row above,
  // which therefore has to start as zeros.
  std::memset(rowsOf[1], 0, 4 * w);
  KLBitWriter bw(dst, capacity);
  // Each channel keeps its own state from row to row, since the four are coded interleaved, one
  // channel row after another.
  KLIndexState s[4];
  for (LONG y = 0; y < rows; ++y) {
    // The two halves swap roles with the parity of y, so the row just coded becomes the row above
    // without a copy.
    BYTE* cur = rowsOf[y & 1];
    const BYTE* up = rowsOf[(y & 1) ^ 1];
    const BYTE* px = pixels + static_cast<uint64_t>(y) * w * 4;
    for (DWORD x = 0; x < w; ++x, px += 4) {
      // Bytes 0 and 2 are coded as differences from byte 1, shifted by 128 and wrapped modulo 256.
      // With px[0] = 200 and px[1] = 100 the result is -28, stored as 228; equal bytes give 128.
      // The wrap loses nothing, because adding px[1] + 128 modulo 256 restores the byte.
      cur[x] = static_cast<BYTE>(px[0] - px[1] - 128);
      cur[w + x] = px[1];
      cur[2 * w + x] = static_cast<BYTE>(px[2] - px[1] - 128);
      cur[3 * w + x] = px[3];
    }
    for (int k = 0; k < 4; ++k) {
      if (!KLRowRoom(bw, (static_cast<uint64_t>(w) * 14 + 14) / 8)) return -1;
      KLCodeIndexRow(bw, s[k], KLSamples{cur + k * w, 1}, KLSamples{up + k * w, 1}, y == 0, width, false);
      bw.FlushPartial();
    }
  }
  // No finishing call is needed here: the flush after every channel row has already brought the
  // code to a byte boundary, so the write position is the length.
  return bw.overflow ? -1 : static_cast<LONG>(bw.pos);
}

BYTE* CodeImage(LONG width, LONG rows, DWORD type, const BYTE* data) {
  if (width <= 0 || rows <= 0 || !data) return nullptr;
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<DWORD>(rows);
  uint64_t capacity, scratch = 0;
  // The capacity is the size of the raw pixels, so a code that outgrows them makes the coder fail
  // and the caller gets null.
  switch (type) {
    case kCodeRGB: capacity = pixels * 4; break;
    case kCodeRaster:
      capacity = pixels * 4;
      scratch = 8ull * static_cast<DWORD>(width);
      break;
    case kCodeGray: capacity = pixels; break;
    default: return nullptr;
  }
  if (capacity > 0x7FFF0000ull - 4 - scratch) return nullptr;
  // The coders write the code from its start and their scratch before they read it.
  auto* block = static_cast<BYTE*>(AllocUnfilled(4 + capacity + scratch));
  if (!block) return nullptr;
  const DWORD cap = static_cast<DWORD>(capacity);
  LONG n;
  if (type == kCodeRGB) n = CodeImageRGB(data, width, rows, block + 4, cap);
  else if (type == kCodeGray) n = CodeImageGray(data, width, rows, block + 4, cap);
  else n = CodeRasterPixels(data, width, rows, block + 4, cap, block + 4 + cap);
  // A negative count means the code did not fit; the block belongs to this function until it is
  // returned, so it is released here.
  if (n < 0) {
    Free(block);
    return nullptr;
  }
  // The length counts its own word: 96 bytes of code give 100. Resizing to it also drops the
  // unused capacity and the raster scratch, which lies behind the code area.
  const DWORD length = static_cast<DWORD>(n) + 4;
  block = static_cast<BYTE*>(ResizeBlock(block, length, 0));
  if (!block) return nullptr;
  std::memcpy(block, &length, 4);
  return block;
}

// ---- decoders ----------------------------------------------------------------------

namespace {

// LSB-first reading with a bound; bits past the end read as 0 and mark the reader.
struct BitReader {
  const BYTE* p;
  uint64_t bits;  // available
  uint64_t at = 0;
  bool past = false;
  // Looking ahead beyond the end is allowed and leaves the reader unmarked, so a 7-bit lookup
  // still works when the last code is shorter than 7 bits. Only Skip can set past.
  DWORD Peek(int n) const {
    DWORD v = 0;
    for (int i = 0; i < n; ++i) {
      uint64_t k = at + i;
      if (k < bits && (p[k >> 3] >> (k & 7) & 1)) v |= 1u << i;
    }
    return v;
  }
  void Skip(int n) {
    at += static_cast<uint64_t>(n);
    // Ending exactly at the last bit is still valid; the mark is set once more bits are consumed
    // than exist, and it stays set.
    if (at > bits) past = true;
  }
  DWORD Take(int n) {
    DWORD v = Peek(n);
    Skip(n);
    return v;
  }
};

// The prefix decoding of a residual code, looked up from its next 7 bits: the
// prefix length and the category (8 for -128, 9 for the end-of-literals mark).
struct PrefixLookup {
  // A length of 0 marks an index that no prefix matches; ReadResidual relies on that to report
  // kInvalid.
  BYTE length[128];
  BYTE category[128];
};

// The category is the number of bits in the magnitude: 0 gives 0, 5 and -5 give 3, -127 gives 7.
// The value -128 would need 8 bits, and has a category of its own that carries no extra bits.
int CategoryOf(BYTE r) {
  int v = static_cast<signed char>(r);
  if (v == -128) return 8;
  int a = v < 0 ? -v : v, c = 0;
  for (; a; a >>= 1) ++c;
  return c;
}

// Made from the shared code tables: a code's prefix is its bits without the
// category's extra bits.
PrefixLookup MakeLookup(const KLCode* table, bool endMark) {
  PrefixLookup t{};
  // Codes are read from the low bit up, so a prefix owns every 7-bit index whose low len bits
  // equal it. A 2-bit prefix fills 32 of the 128 entries, whatever the bits after it are.
  auto fill = [&](DWORD prefix, int len, int category) {
    for (DWORD i = 0; i < 128; ++i)
      if ((i & ((1u << len) - 1)) == prefix) {
        t.length[i] = static_cast<BYTE>(len);
        t.category[i] = static_cast<BYTE>(category);
      }
  };
  // All residuals of one category share a prefix and write the same entries again; only their
  // extra bits, which sit above the prefix, differ.
  for (int r = 0; r < 256; ++r) {
    const int c = CategoryOf(static_cast<BYTE>(r));
    const int extra = c == 8 ? 0 : c;
    const int len = table[r].len - extra;
    fill(table[r].bits & ((1u << len) - 1), len, c);
  }
  if (endMark) fill(kKLEndOfLiterals.bits, kKLEndOfLiterals.len, 9);
  return t;
}

const PrefixLookup& LookupA() {
  // Built on the first call and kept, so decoding a residual costs a lookup and not a rebuild of
  // the table.
  static const PrefixLookup t = MakeLookup(KLCodeSTable(), false);
  return t;
}
const PrefixLookup& LookupB() {
  static const PrefixLookup t = MakeLookup(KLCodeRTable(), true);
  return t;
}

// Both marks lie above 255, so callers can separate them from a residual byte with the single test
// r >= kEndMark.
constexpr int kEndMark = 1000;
constexpr int kInvalid = 1001;

// A residual byte, kEndMark, or kInvalid for a string no code has.
int ReadResidual(BitReader& br, const PrefixLookup& t) {
  const DWORD i = br.Peek(7);
  const int len = t.length[i];
  if (len == 0) return kInvalid;
  br.Skip(len);
  const int c = t.category[i];
  if (c == 9) return kEndMark;
  if (c == 8) return 0x80;
  if (c == 0) return 0;
  const int e = static_cast<int>(br.Take(c));
  // A set top bit means the extra bits are the value itself, a clear one means a negative value.
  // For c = 3, e = 5 gives 5, and e = 2 gives 2 - 8 + 1 = -5, returned as 0xFB. Callers still have
  // to check br.past, since missing bits were read as 0.
  const int v = (e >> (c - 1)) ? e : e - (1 << c) + 1;
  return v & 0xFF;
}

}  // namespace

BOOL DecodeImageRGB(const BYTE* code, DWORD codeBytes, LONG width, LONG rows, DWORD* out) {
  if (width <= 0 || rows < 0) return 0;
  BitReader br{code, static_cast<uint64_t>(codeBytes) * 8};
  const PrefixLookup& t = LookupA();
  const DWORD w = static_cast<DWORD>(width);
  for (LONG y = 0; y < rows; ++y) {
    DWORD* row = out + static_cast<uint64_t>(y) * w;
    const DWORD* up = y ? row - w : nullptr;
    // The left samples restart at 0 in each row, so the first pixel of a later row is predicted as
    // half of the sample above it.
    int left[3] = {0, 0, 0};
    for (DWORD x = 0; x < w; ++x) {
      DWORD px = 0;
      for (int k = 0; k < 3; ++k) {
        const int r = ReadResidual(br, t);
        if (r >= kEndMark || br.past) return 0;
        // The prediction is the rounded-down mean of left and above. With left 10, above 13 and
        // residual 0xFF it is 11, and 11 + 255 wraps to 10.
        const int pred = up ? (left[k] + static_cast<int>(up[x] >> (8 * k) & 0xFF)) >> 1 : left[k];
        const int v = (pred + r) & 0xFF;
        px |= static_cast<DWORD>(v) << (8 * k);
        left[k] = v;
      }
      row[x] = px;
    }
  }
  return 1;
}

namespace {

// Mirrors the index-row coder's state and tokens for one channel.
struct GrayDecoder {
  // Held by reference, so the rows of an image continue in one bit stream.
  BitReader& br;
  KLIndexState s;
  int w;

  // A run length: 0 as the first piece runs to the row end; pieces of 255 go on.
  bool RunLength(int x, int* len) {
    int total = 0;
    for (bool firstPiece = true;; firstPiece = false) {
      const int r = ReadResidual(br, LookupB());
      if (r >= kEndMark || br.past) return false;
      // Signed residuals map to lengths 0 to 255 so that short runs get small magnitudes: 0 is 1,
      // -1 is 2, 1 is 3, 127 is 255, and -128 is 0.
      const int wv = static_cast<signed char>(r);
      const int piece = wv == -128 ? 0 : (wv >= 0 ? 2 * wv + 1 : -2 * wv);
      if (piece == 0 && firstPiece) {
        *len = w - x;
        return *len > 0;
      }
      // A piece of 255 says that another follows. A run of 300 is 255 + 45, and one of exactly 255
      // is 255 + 0, where the 0 only ends the run because it isn't the first piece.
      total += piece;
      // Checked after each piece, so a run can't reach past the row and the callers may fill
      // without a test of their own.
      if (total > w - x) return false;
      if (piece != 255) break;
    }
    *len = total;
    return total > 0;
  }
  // Reads one command code of the current class: 0 copy, 1 repeat, 2 alternate,
  // 3 single literal, 4 stretch, 5 single literal with a run of length b; -1 invalid.
  int Command() {
    // The command is a count of one bits closed by a 0, or five ones with no closing 0. Its
    // meaning depends on s.f, which must be 2, 3 or 4 to index the table.
    int ones = 0;
    while (ones < 5 && br.Take(1)) ++ones;
    if (br.past) return -1;
    static const int kByOnes[3][6] = {
        {0, 2, 1, 3, 4, -1},  // f 2: 0, 10, 110, 1110, 11110
        {4, 3, 0, 1, 2, -1},  // f 3: 0, 10, 110, 1110, 11110
        {5, 3, 0, 1, 2, 4},   // f 4: 0, 10, 110, 1110, 11110, 11111
    };
    return kByOnes[s.f - 2][ones];
  }
  // above: the row above, or null for the first row (zeros above it).
  bool Row(BYTE* r, const BYTE* above) {
    const bool first = above == nullptr;
    auto predict = [&](int x) {
      if (first) return x == 0 ? 0 : static_cast<int>(r[x - 1]);
      // At the row start the sample above is used whole, unlike the RGB decoder, which averages it
      // with 0.
      return x == 0 ? static_cast<int>(above[0]) : (r[x - 1] + above[x]) >> 1;
    };
    auto literal = [&](int x) {
      const int v = ReadResidual(br, LookupB());
      if (v >= kEndMark || br.past) return -1;
      r[x] = static_cast<BYTE>(v + predict(x));
      return static_cast<int>(r[x]);
    };
    auto fill = [&](int x, int len, int v) { std::memset(r + x, v, static_cast<size_t>(len)); };
    // In this function o is the value last written, and s.e the differing value held for the
    // alternate command. Both carry over from row to row, o by way of s.g.
    int o = s.g;
    int x = 0;
    while (x < w) {
      int len;
      const int cmd = Command();
      switch (cmd) {
        case 0:
          if (!RunLength(x, &len)) return false;
          if (above) std::memcpy(r + x, above + x, static_cast<size_t>(len));
          else fill(x, len, 0);
          x += len;
          // The old value becomes the alternate only if the copy ended on a different one;
          // otherwise both would be equal and the alternate command useless.
          if (r[x - 1] != o) s.e = o;
          o = r[x - 1];
          // Commands that write a run of their own skip the repeat run below the switch, which
          // belongs to the literal commands 3 and 4.
          continue;
        case 1:
          if (!RunLength(x, &len)) return false;
          fill(x, len, o);
          s.NoteRun(len);
          x += len;
          continue;
        case 2: {
          const int v = s.e;
          if (!RunLength(x, &len)) return false;
          fill(x, len, v);
          s.Alternate(&o, v, len);
          x += len;
          continue;
        }
        case 5: {
          s.e = o;
          const int v = literal(x);
          // The run length s.b comes from the state and not from the code, so it gets its own
          // check against the row end; RunLength isn't involved.
          if (v < 0 || x + 1 + s.b > w) return false;
          len = s.b;
          fill(x + 1, len, v);
          s.NoteRun(len);
          o = v;
          x += 1 + len;
          continue;
        }
        case 3:
          s.e = o;
          if (literal(x) < 0) return false;
          ++x;
          s.f = 4;
          break;
        case 4: {
          s.e = o;
          const int start = x;
          for (;;) {
            const DWORD mark = br.Peek(7);
            // The mark is accepted only after one literal, so a stretch is never empty. It is
            // required even when the literals fill the row: at x == w without a mark the row
            // fails.
            if (mark == kKLEndOfLiterals.bits && x - start >= 1) {
              br.Skip(7);
              break;
            }
            if (x >= w || literal(x) < 0) return false;
            // This keeps s.e at the last value that differs from the current one. For the literals
            // 5, 9, 9 it ends as 5 while o becomes 9.
            if (x > start && r[x] != r[x - 1]) s.e = r[x - 1];
            ++x;
          }
          s.f = 3;
          break;
        }
        default:
          return false;
      }
      o = r[x - 1];
      if (x < w) {  // the repeat run after the literals
        if (!RunLength(x, &len)) return false;
        fill(x, len, o);
        s.NoteRun(len);
        x += len;
      }
    }
    s.g = o;
    return true;
  }
};

}  // namespace

BOOL DecodeImageGray(const BYTE* code, DWORD codeBytes, LONG width, LONG rows, BYTE* out) {
  if (width <= 0 || rows < 0) return 0;
  BitReader br{code, static_cast<uint64_t>(codeBytes) * 8};
  // One decoder serves all rows, because its state carries over, and each row reads the one above
  // from the output already written.
  GrayDecoder d{br, {}, width};
  for (LONG y = 0; y < rows; ++y) {
    BYTE* row = out + static_cast<uint64_t>(y) * static_cast<DWORD>(width);
    if (!d.Row(row, y == 0 ? nullptr : row - width)) return 0;
  }
  return 1;
}

// ---- planes -------------------------------------------------------------------------

LONG PlaneIsEmpty(DWORD words, const DWORD* data) {
  for (DWORD i = 0; i < words; ++i)
    if (data[i]) return 0;
  return -1;
}

LONG CodePlaneBytes(const BYTE* plane, LONG W, LONG rows, BYTE* dst, DWORD capacity, DWORD* length) {
  if (W <= 0 || W % 8 || rows < 0) return 0;
  const DWORD w = static_cast<DWORD>(W);
  KLBitWriter bw(dst, capacity);
  for (LONG y = 0; y < rows; ++y) {
    // The same bound per row as CodePlane uses for its whole buffer, so a block sized there has
    // room for each row in turn.
    if (!KLRowRoom(bw, (static_cast<uint64_t>(w) * 14 + 14) / 8)) return 0;
    const BYTE* row = plane + static_cast<uint64_t>(y) * w;
    KLCodePredictedRow(bw, row, y ? row - w : nullptr, w, 1, 1);
  }
  const DWORD n = KLFinishStream(bw);
  if (bw.overflow) return 0;
  *length = n;
  return -1;
}

CodedPlane* CodePlane(const BYTE* plane, LONG W, LONG rows) {
  if (W <= 0 || W % 8 || rows <= 0) return nullptr;
  // Every row's worst case, (14 W + 14) / 8 bytes, fits: a plane of rows that all
  // reach it still codes.
  const uint64_t capacity = static_cast<uint64_t>(rows) * ((14ull * static_cast<DWORD>(W) + 14) / 8);
  // Keeps the size, head included, within a signed 32-bit length. For W = 8 and 64 rows the
  // capacity is 15 x 64 = 960 bytes.
  if (capacity > 0x7FFF0000ull) return nullptr;
  auto* p = static_cast<CodedPlane*>(Alloc(kCodedPlaneHead + capacity));
  if (!p) return nullptr;
  DWORD length = 0;
  if (!CodePlaneBytes(plane, W, rows, p->code, static_cast<DWORD>(capacity), &length)) {
    Free(p);
    return nullptr;
  }
  // Counts the code alone, without the three header words.
  p->length = static_cast<LONG>(length);
  p->width = W;
  p->rows = rows;
  return p;
}

// ---- screening ---------------------------------------------------------------------

namespace {

LONG Mod(int64_t a, LONG m) {
  // The remainder of a negative number is negative in C++, so it is moved into 0..m-1: -3 modulo 8
  // gives 5.
  int64_t r = a % m;
  return static_cast<LONG>(r < 0 ? r + m : r);
}

}  // namespace

LONG ScreenRows(const BYTE* planeRows, LONG first, const IMMDScreen* screen, LONG pageRow, BYTE* out, LONG W,
                LONG outRowBytes, LONG count) {
  const LONG L = screen->rowLength, H = screen->rows, s = screen->shift;
  const auto* t = reinterpret_cast<const DWORD*>(screen->levels);
  // The screen is a tile of H rows that moves sideways by s entries each time it repeats down the
  // page. With H = 4, s = 3, L = 12 and page row 9, b is 1 and f is 6. Starting from the page row
  // lets separately screened bands join up.
  LONG b = Mod(pageRow, H);
  LONG f = s == 0 ? 0 : Mod(static_cast<int64_t>(pageRow / H) * s, L);
  for (LONG n = 0; n < count; ++n) {
    const BYTE* p = planeRows + static_cast<uint64_t>(first + n) * static_cast<DWORD>(W);
    BYTE* o = out + static_cast<uint64_t>(n) * static_cast<DWORD>(outRowBytes);
    // Pixels are OR-ed into the bytes below, so they must start clear; this also zeroes the
    // padding behind the last pixel.
    std::memset(o, 0, static_cast<size_t>(outRowBytes));
    const DWORD* row = t + static_cast<uint64_t>(b) * static_cast<DWORD>(L);
    // A shift of f starts the row f entries before its end: L = 12 and f = 3 give 9, then 0, 3 and
    // so on.
    LONG idx = f == 0 ? 0 : L - f;
    for (LONG x = 0; x < W; ++x) {
      const DWORD v = p[x];
      // A zero pixel is skipped and stays 0 even where a threshold is 0.
      if (v) {
        const DWORD level = v << 16;
        // Three consecutive thresholds of the row (the row wraps for a row length
        // that is not whole cells).
        LONG k1 = idx + 1 < L ? idx + 1 : idx + 1 - L, k2 = k1 + 1 < L ? k1 + 1 : k1 + 1 - L;
        // The 2-bit value is the number of thresholds reached, 0 to 3. Pixel 5 goes to byte 1,
        // shifted left by 4.
        const DWORD q = (level >= row[idx]) + (level >= row[k1]) + (level >= row[k2]);
        o[x >> 2] = static_cast<BYTE>(o[x >> 2] | q << (6 - 2 * (x & 3)));
      }
      idx += 3;
      if (idx >= L) idx = 0;
    }
    if (++b == H) {
      b = 0;
      // Repeats step by step what the starting formula for f gives, so screening a page in pieces
      // or at once yields the same rows.
      f = Mod(static_cast<int64_t>(f) + s, L);
    }
  }
  return first + count;
}

namespace {

// Bytes out with a hard bound.
struct ByteSink {
  BYTE* p;
  DWORD cap;
  DWORD pos = 0;
  bool over = false;
  void Put(BYTE b) {
    // Once full, bytes are dropped and pos stays at cap, so the coder can finish its row and test
    // over afterwards.
    if (pos < cap) p[pos++] = b;
    else over = true;
  }
  void Chain(DWORD rest) {
    for (;;) {
      // Bytes of 255 continue the chain and a smaller one ends it: 600 is 255, 255, 90, and 255 is
      // 255, 0.
      const DWORD b = rest > 255 ? 255 : rest;
      Put(static_cast<BYTE>(b));
      if (b != 255) return;
      rest -= 255;
    }
  }
};

}  // namespace

LONG CodeScreenStrip(const BYTE* src, LONG rowBits, LONG rows, BYTE* dst, DWORD capacity, DWORD* length,
                     BYTE* scratch) {
  if (rowBits <= 0 || rowBits % 32 || rows < 0) return 0;
  const LONG M = rowBits / 32;
  auto* slots = reinterpret_cast<WORD*>(scratch);
  auto* history = reinterpret_cast<DWORD*>(scratch + 4096 * 2);
  // Ring entries are numbered 0 to 255, so 256 means an empty slot. This also keeps history from
  // being read before it is written, as the scratch isn't cleared.
  for (int i = 0; i < 4096; ++i) slots[i] = 256;
  DWORD E = 0;
  auto word = [&](LONG row, LONG w) {
    DWORD v;
    std::memcpy(&v, src + (static_cast<uint64_t>(row) * static_cast<DWORD>(M) + static_cast<DWORD>(w)) * 4, 4);
    return v;
  };
  auto half = [&](DWORD pos) {
    const BYTE* p = src + static_cast<uint64_t>(pos) * 2;
    return static_cast<DWORD>(p[0]) << 8 | p[1];
  };
  static const LONG kBack[5] = {1, 3, 6, 8, 12};
  ByteSink out{dst, capacity};
  // Sized for a row of literals only: its 4 M bytes, one flags byte for every 16 of them, and 8
  // spare. M = 4 needs 17 + 8 = 25. Command bytes can exceed this, which is why over is tested
  // too.
  const uint64_t need = (4ull * static_cast<DWORD>(M) * 17) / 16 + 8;
  for (LONG n = 0; n < rows; ++n) {
    if (capacity - out.pos < need) return 0;
    LONG above[5];
    // Near the top of the strip, where a row that far back doesn't exist, the predictor falls back
    // to the row just above.
    for (int k = 0; k < 5; ++k) above[k] = n - kBack[k] >= 0 ? n - kBack[k] : n - 1;
    // Whether predictor k gives word w of this row exactly.
    auto gives = [&](int k, LONG w, DWORD v) {
      // Predictors 0 to 2 look one to three words back in this row, 3 to 7 look at the same word
      // in an earlier row.
      if (k < 3) return w >= k + 1 && word(n, w - (k + 1)) == v;
      return n >= 1 && word(above[k - 3], w) == v;
    };
    auto anyGives = [&](LONG w, DWORD v) {
      for (int k = 0; k < 8; ++k)
        if (gives(k, w, v)) return true;
      return false;
    };
    LONG u = 0;
    while (u < M) {
      // The set holds the predictors that have matched every word of the run so far. The run ends
      // when none is left, and the lowest numbered survivor is sent.
      DWORD set = 0;
      for (int k = 0; k < 8; ++k) {
        const bool avail = k < 3 ? u >= k + 1 : n >= 1;
        if (avail) set |= 1u << k;
      }
      LONG run = 0;
      DWORD last = 0;  // the set after the run's last word
      for (LONG w = u; w < M; ++w) {
        const DWORD v = word(n, w);
        DWORD left = 0;
        for (int k = 0; k < 8; ++k)
          if ((set >> k & 1) && gives(k, w, v)) left |= 1u << k;
        if (!left) break;
        set = last = left;
        ++run;
      }
      int predictor = 0;
      if (run) {
        while (!(last >> predictor & 1)) ++predictor;
      }
      LONG lit = 0;
      // Literals go on until some predictor fits again. If the run was empty, none fitted word u,
      // so lit is at least 1 and the loop always advances.
      for (LONG w = u + run; w < M && !anyGives(w, word(n, w)); ++w) ++lit;
      // Three bits of run, three of predictor, two of literal count. Run 9, predictor 3 and two
      // literals give 0xEE, then a chain byte of 2. The top values 7 and 3 are always followed by
      // a chain, even for a remainder of 0.
      out.Put(static_cast<BYTE>((run < 7 ? run : 7) << 5 | predictor << 2 | (lit < 3 ? lit : 3)));
      if (run >= 7) out.Chain(static_cast<DWORD>(run - 7));
      if (lit >= 3) out.Chain(static_cast<DWORD>(lit - 3));
      // Literal words in groups of four words: a flags byte (bit k: half-word k sent
      // whole), then the half-words' codes.
      const LONG firstLit = u + run;
      for (LONG g = 0; g < lit; g += 4) {
        // The flags are known only after the group, so a byte is reserved and filled in later; the
        // position is kept because the codes move out.pos on.
        const DWORD flagsAt = out.pos;
        out.Put(0);
        BYTE flags = 0;
        const LONG inGroup = lit - g < 4 ? lit - g : 4;
        for (LONG i = 0; i < 2 * inGroup; ++i) {
          const DWORD pos = (static_cast<DWORD>(n) * static_cast<DWORD>(M) + static_cast<DWORD>(firstLit + g)) * 2 +
                            static_cast<DWORD>(i);
          const DWORD G = half(pos);
          const DWORD slot = (G + (G >> 4)) & 0xFFF;
          const bool second = i & 1;
          bool sent = false;
          if (slots[slot] < 256) {
            const DWORD at = history[slots[slot]];
            const DWORD d = pos - at;
            // A slot may be shared by other values or point to a reused ring entry, so the
            // half-word itself is compared. The distance must also fit a byte.
            if (at < pos && d <= 255 && (!second || d >= 2) && half(at) == G) {
              // The second half of a word sends its distance less one, so a distance of 7 becomes
              // 6. A match with the first half of the same word, distance 1, is excluded above and
              // sent whole.
              out.Put(static_cast<BYTE>(second ? d - 1 : d));
              sent = true;
            }
          }
          if (!sent) {
            out.Put(static_cast<BYTE>(G >> 8));
            out.Put(static_cast<BYTE>(G));
            flags = static_cast<BYTE>(flags | 1u << i);
            // Only half-words sent whole enter the ring, and the oldest of the 256 entries is
            // replaced.
            slots[slot] = static_cast<WORD>(E);
            history[E] = pos;
            E = (E + 1) & 0xFF;
          }
        }
        if (flagsAt < capacity) dst[flagsAt] = flags;
      }
      u = firstLit + lit;
    }
    if (out.over) return 0;
  }
  if (out.over) return 0;
  *length = out.pos;
  return 1;
}

ScreenedPlane* ScreenAndCodePlane(BYTE* plane, LONG bandRowOffset, LONG W, LONG rows, const IMMDScreen* screen,
                                  BYTE* scratch) {
  if (W <= 0 || W % 8 || !screen || !screen->levels || screen->rowLength <= 0 || screen->rows <= 0) return nullptr;
  auto* sp = static_cast<ScreenedPlane*>(Alloc(sizeof(ScreenedPlane)));
  if (!sp) return nullptr;
  // Two 32-bit words hold 32 pixels of 2 bits, and the row is rounded up to that: W = 40 gives 4
  // words.
  const LONG M = 2 * ((W + 31) / 32);
  const DWORD stripBytes = 128u * static_cast<DWORD>(M);
  sp->width = W;
  sp->stripRows = 32;
  sp->words = M;
  sp->strips = 2;
  for (int k = 0; k < 2; ++k) {
    const LONG first = 32 * k;
    LONG have = rows - first;
    if (have < 0) have = 0;
    if (have > 32) have = 32;
    // Rows missing from a short band stay 0, and the strip is still coded as a full 32 rows.
    std::memset(scratch, 0, stripBytes);
    if (have) ScreenRows(plane, first, screen, bandRowOffset + first, scratch, W, 4 * M, have);
    // The strip replaces its own 32 source rows. Its 128 M bytes fit in their 32 W for any W that
    // passed the check, exactly so at W = 8, so strip 0 leaves the rows of strip 1 intact until
    // they are screened.
    BYTE* at = plane + static_cast<uint64_t>(first) * static_cast<DWORD>(W);
    ScreenStrip& st = sp->strip[k];
    st.rowBits = 32 * M;
    st.rows = 32;
    // Points into the caller's plane, which must outlive the descriptor.
    st.data = at;
    DWORD length = 0;
    if (CodeScreenStrip(scratch, 32 * M, 32, at, stripBytes, &length, scratch + stripBytes)) {
      st.raw = 0;
      st.length = static_cast<LONG>(length);
    } else {
      // A failed attempt may have left part of a code here; the screened rows are still whole in
      // the scratch and overwrite it.
      std::memcpy(at, scratch, stripBytes);
      st.raw = -1;
      st.length = static_cast<LONG>(stripBytes);
    }
  }
  return sp;
}

}  // namespace immd

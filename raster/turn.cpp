// Quarter turns: of 1-bit bitmaps (with the scaling of cached bitmaps), of images
// of every depth, and the block and single-row turns of the mask renderers.
#include <cmath>
#include <cstring>

#include "image.h"

namespace immd {

namespace {

// Turns packed 1-bit rows, whose first pixel is the top bit of a byte, and whole images by quarter
// steps. TurnBits does the work on 1-bit data for the block functions, TurnBitmap and TurnImage.
// TurnBitmap first derives the turn from a matrix and may resample the source, while TurnImage
// sends deeper pixels through TurnElements, which follows the same coordinate mapping. Quarter
// turns swap the sides, so output buffers must be sized for H columns and W rows.
inline bool Bit(const BYTE* src, LONG rowBytes, LONG c, LONG r) {
  return (src[static_cast<int64_t>(r) * rowBytes + (c >> 3)] >> (7 - (c & 7))) & 1;
}
inline void SetBit(BYTE* dst, LONG rowBytes, LONG c, LONG r) {
  dst[static_cast<int64_t>(r) * rowBytes + (c >> 3)] |= static_cast<BYTE>(0x80 >> (c & 7));
}

constexpr BYTE Reverse(BYTE b) {
  BYTE r = 0;
  for (int i = 0; i < 8; ++i)
    if (b >> i & 1) r = static_cast<BYTE>(r | 0x80 >> i);
  return r;
}
struct ReverseTable {
  BYTE v[256];
};
constexpr ReverseTable MakeReverse() {
  ReverseTable t{};
  for (int i = 0; i < 256; ++i) t.v[i] = Reverse(static_cast<BYTE>(i));
  return t;
}
constexpr ReverseTable kReverse = MakeReverse();

// A row reversed bit for bit: the last source bit becomes the first result bit.
void ReverseRow(const BYTE* src, LONG W, BYTE* dst) {
  // The result is written from the front while the source is read from the back, so src and dst
  // must not overlap.
  const LONG n = (W + 7) / 8;
  const int shift = static_cast<int>((8 - W % 8) % 8);  // unused bits at the row's end
  for (LONG k = 0; k < n; ++k) {
    // Result byte k holds source bits W-1-8k .. W-8-8k: the mirrored bytes moved left
    // by the unused bits of the source's last byte.
    const LONG from = n - 1 - k;
    // With W = 10 the shift is 6: byte 0 joins the mirrored source bytes 1 and 0 into 16 bits,
    // drops the 6 unused ones at the top and keeps source bits 9 to 2. Byte 1 gets bits 1 and 0,
    // followed by zeros.
    DWORD v = static_cast<DWORD>(kReverse.v[src[from]]) << 8;
    if (from > 0) v |= kReverse.v[src[from - 1]];
    dst[k] = static_cast<BYTE>(v >> (8 - shift));
  }
  if (W % 8) dst[n - 1] &= static_cast<BYTE>(0xFF00 >> (W % 8));
}

}  // namespace

Turn TurnOfClass(LONG cls) {
  switch (cls) {
    case -3: return Turn::A;
    case 2: return Turn::Half;
    case -2: return Turn::B;
    default: return Turn::Copy;
  }
}

// Result rows are written as whole bytes with the padding of the last one cleared, so dst need not
// be zeroed; bytes from there up to dstRowBytes stay untouched. For A and B a result row takes (H
// + 7) / 8 bytes, and dstRowBytes must be at least that.
void TurnBits(const BYTE* src, LONG srcRowBytes, LONG W, LONG H, Turn turn, BYTE* dst, LONG dstRowBytes) {
  switch (turn) {
    case Turn::Copy: {
      const LONG n = (W + 7) / 8;
      for (LONG r = 0; r < H; ++r) {
        BYTE* d = dst + static_cast<int64_t>(r) * dstRowBytes;
        std::memcpy(d, src + static_cast<int64_t>(r) * srcRowBytes, static_cast<size_t>(n));
        // The copy brings the source's padding along. For W = 10, 0xFF00 >> 2 is 0x3FC0, whose low
        // byte 0xC0 keeps the two real bits.
        if (W % 8) d[n - 1] &= static_cast<BYTE>(0xFF00 >> (W % 8));
      }
      return;
    }
    case Turn::Half:
      for (LONG r = 0; r < H; ++r)
        ReverseRow(src + static_cast<int64_t>(H - 1 - r) * srcRowBytes, W, dst + static_cast<int64_t>(r) * dstRowBytes);
      return;
    case Turn::A:  // result(i, j) = src(j, H - 1 - i): result row j is source column j read upwards
      for (LONG j = 0; j < W; ++j) GatherColumnUp(src, srcRowBytes, j, 0, H - 1, dst + static_cast<int64_t>(j) * dstRowBytes);
      return;
    case Turn::B:  // result(i, j) = src(W - 1 - j, i): source column W - 1 - j read downwards
      for (LONG j = 0; j < W; ++j)
        GatherColumnDown(src, srcRowBytes, W - 1 - j, 0, H - 1, dst + static_cast<int64_t>(j) * dstRowBytes);
      return;
  }
}

LONG GatherColumnDown(const BYTE* src, LONG rowBytes, LONG c, LONG r0, LONG r1, BYTE* out) {
  const LONG n = r1 - r0 + 1;
  const BYTE mask = static_cast<BYTE>(0x80 >> (c & 7));
  const BYTE* p = src + static_cast<int64_t>(r0) * rowBytes + (c >> 3);
  LONG k = 0;
  for (; k + 8 <= n; k += 8) {
    BYTE v = 0;
    for (int b = 0; b < 8; ++b, p += rowBytes) v = static_cast<BYTE>(v << 1 | ((*p & mask) != 0));
    out[k >> 3] = v;
  }
  if (k < n) {
    BYTE v = 0;
    for (LONG b = k; b < n; ++b, p += rowBytes) v = static_cast<BYTE>(v << 1 | ((*p & mask) != 0));
    // A short last group is moved to the top of its byte: 11 rows leave 3 bits, shifted left by 5,
    // with zeros below.
    out[k >> 3] = static_cast<BYTE>(v << (8 - (n - k)));
  }
  return (n + 7) / 8;
}

LONG GatherColumnUp(const BYTE* src, LONG rowBytes, LONG c, LONG r0, LONG r1, BYTE* out) {
  const LONG n = r1 - r0 + 1;
  const BYTE mask = static_cast<BYTE>(0x80 >> (c & 7));
  const BYTE* p = src + static_cast<int64_t>(r1) * rowBytes + (c >> 3);
  // Bits are only OR-ed in below, so the output has to be cleared first.
  std::memset(out, 0, static_cast<size_t>((n + 7) / 8));
  for (LONG k = 0; k < n; ++k, p -= rowBytes)
    if (*p & mask) out[k >> 3] = static_cast<BYTE>(out[k >> 3] | 0x80 >> (k & 7));
  return (n + 7) / 8;
}

// Both ends are included and need not fall on byte boundaries: columns 12 down to 3 give 10 bits
// in 2 bytes, column 12 first.
LONG ReadRowBackwards(const BYTE* src, LONG rowBytes, LONG r, LONG c0, LONG c1, BYTE* out) {
  const LONG n = c1 - c0 + 1;
  const BYTE* row = src + static_cast<int64_t>(r) * rowBytes;
  std::memset(out, 0, static_cast<size_t>((n + 7) / 8));
  for (LONG k = 0; k < n; ++k) {
    const LONG c = c1 - k;
    if ((row[c >> 3] >> (7 - (c & 7))) & 1) out[k >> 3] = static_cast<BYTE>(out[k >> 3] | 0x80 >> (k & 7));
  }
  return (n + 7) / 8;
}

void TurnBlockQuarter(const BYTE* src, LONG W, LONG H, LONG rowBytes, BYTE* dst, LONG dstRowBytes) {
  TurnBits(src, rowBytes, W, H, Turn::B, dst, dstRowBytes);
}
void TurnBlockHalf(const BYTE* src, LONG W, LONG H, LONG rowBytes, BYTE* dst, LONG dstRowBytes) {
  TurnBits(src, rowBytes, W, H, Turn::Half, dst, dstRowBytes);
}
void TurnBlockThreeQuarter(const BYTE* src, LONG W, LONG H, LONG rowBytes, BYTE* dst, LONG dstRowBytes) {
  TurnBits(src, rowBytes, W, H, Turn::A, dst, dstRowBytes);
}

IMMDCachedBitmap* TurnBitmap(LONG w, LONG h, const BYTE* bits, LONG rowBytes, const float m[4], float s,
                             bool scaling) {
  if (w < 0 || h < 0) return nullptr;
  Turn turn;
  const float m11 = m[0], m12 = m[1], m21 = m[2], m22 = m[3];
  bool exact = true;
  // The comparisons are exact, so the matrix must hold precisely 0, 1, -1 or s. Unit matrices are
  // tested first: with s = 1 both sets match, and exact then prevents a needless resampling.
  if (m11 == 1 && m12 == 0 && m21 == 0 && m22 == 1) turn = Turn::Copy;
  else if (m11 == 0 && m12 == 1 && m21 == -1 && m22 == 0) turn = Turn::A;
  else if (m11 == -1 && m12 == 0 && m21 == 0 && m22 == -1) turn = Turn::Half;
  else if (m11 == 0 && m12 == -1 && m21 == 1 && m22 == 0) turn = Turn::B;
  else {
    exact = false;
    if (m11 == s && m12 == 0 && m21 == 0 && m22 == s) turn = Turn::Copy;
    else if (m11 == 0 && m12 == s && m21 == -s && m22 == 0) turn = Turn::A;
    else if (m11 == -s && m12 == 0 && m21 == 0 && m22 == -s) turn = Turn::Half;
    else if (m11 == 0 && m12 == -s && m21 == s && m22 == 0) turn = Turn::B;
    else return nullptr;
  }
  // Resampling: with scaling the size grows by s, nearest source pixel at steps of 1/s.
  LONG W = w, H = h;
  const BYTE* src = bits;
  LONG srcRowBytes = rowBytes;
  BYTE* resampled = nullptr;
  // A scaled matrix without the scaling flag is still turned, but at the source's own size.
  if (!exact && scaling) {
    if (!(s > 0) || !std::isfinite(s)) return nullptr;
    const double sw = std::ceil(static_cast<double>(w) * s), sh = std::ceil(static_cast<double>(h) * s);
    if (sw > 0x7FFF || sh > 0x7FFF) return nullptr;
    W = static_cast<LONG>(sw);
    H = static_cast<LONG>(sh);
    // The step is 1/s in 16.16 fixed point. For w = 3 and s = 1.5, W is 5 and the step 43690, so
    // result columns 0 to 4 read source columns 0, 0, 1, 1, 2.
    const double step = std::trunc(65536.0 / s);
    if (step < 0 || step > 0x7FFFFFFF) return nullptr;
    const int64_t t = static_cast<int64_t>(step);
    srcRowBytes = (W + 7) / 8;
    // The extra byte keeps the request above zero when a side is 0. SetBit only adds bits, so the
    // loop relies on Alloc handing out zeroed memory.
    resampled = static_cast<BYTE*>(Alloc(static_cast<uint64_t>(srcRowBytes) * static_cast<DWORD>(H) + 1));
    if (!resampled) return nullptr;
    for (LONG j = 0; j < H; ++j) {
      LONG r = static_cast<LONG>(j * t >> 16);
      if (r > h - 1) r = h - 1;
      for (LONG i = 0; i < W; ++i) {
        LONG c = static_cast<LONG>(i * t >> 16);
        if (c > w - 1) c = w - 1;
        if (Bit(bits, rowBytes, c, r)) SetBit(resampled, srcRowBytes, i, j);
      }
    }
    src = resampled;
  }
  const bool quarter = turn == Turn::A || turn == Turn::B;
  const LONG outW = quarter ? H : W;
  // A quarter turn makes W rows, but the height is rounded up to a multiple of 8: W = 10 gives 16
  // rows, of which TurnBits fills the first 10.
  const LONG outH = quarter ? (W + 7) / 8 * 8 : H;
  const LONG outRowBytes = (outW + 7) / 8;
  const uint64_t rowsBytes = static_cast<uint64_t>(outRowBytes) * static_cast<DWORD>(outH);
  auto* b = static_cast<IMMDCachedBitmap*>(Alloc(sizeof(IMMDCachedBitmap) + rowsBytes));
  if (b) {
    b->width = outW;
    b->height = outH;
    b->rows = reinterpret_cast<BYTE*>(b + 1);
    // The origin is where the source's top left corner lands. A takes a point (x, y) to (H - y,
    // x), which puts the corner at (H, 0); B takes it to (y, W - x), giving (0, W), with W before
    // the rounding.
    switch (turn) {
      case Turn::Copy: break;
      case Turn::A: b->originX = static_cast<float>(H); break;
      case Turn::Half:
        b->originX = static_cast<float>(W);
        b->originY = static_cast<float>(H);
        break;
      case Turn::B: b->originY = static_cast<float>(W); break;
    }
    if (W > 0 && H > 0) TurnBits(src, srcRowBytes, W, H, turn, b->rows, outRowBytes);
  }
  Free(resampled);
  return b;
}

namespace {

// Pixel p of a row of elements of `size` bytes (1 or 4).
inline const BYTE* Element(const BYTE* row, LONG p, int size) { return row + static_cast<int64_t>(p) * size; }

// Walks the result in order and looks up the source pixel for each place. For W = 3, H = 2 and
// Turn::B, result pixel (0, 0) comes from source column 2, row 0.
void TurnElements(const BYTE* src, LONG srcRowBytes, LONG W, LONG H, int size, Turn turn, BYTE* dst,
                  LONG dstRowBytes) {
  for (LONG j = 0, outH = (turn == Turn::A || turn == Turn::B) ? W : H; j < outH; ++j) {
    BYTE* d = dst + static_cast<int64_t>(j) * dstRowBytes;
    const LONG outW = (turn == Turn::A || turn == Turn::B) ? H : W;
    for (LONG i = 0; i < outW; ++i, d += size) {
      LONG c = i, r = j;
      switch (turn) {
        case Turn::Copy: break;
        case Turn::A: c = j, r = H - 1 - i; break;
        case Turn::Half: c = W - 1 - i, r = H - 1 - j; break;
        case Turn::B: c = W - 1 - j, r = i; break;
      }
      std::memcpy(d, Element(src + static_cast<int64_t>(r) * srcRowBytes, c, size), static_cast<size_t>(size));
    }
  }
}

}  // namespace

// Fields other than the size, rowBytes and data are carried over from the source. out is written
// only on success and then points to a new buffer; the source's buffer is neither changed nor
// freed.
bool TurnImage(const IMMDImage* image, Turn turn, IMMDImage* out) {
  const LONG W = image->width, H = image->height;
  const bool quarter = turn == Turn::A || turn == Turn::B;
  IMMDImage t = *image;
  t.width = quarter ? H : W;
  t.height = quarter ? W : H;
  // Pixels of 24-bit images take 4 bytes each, so the row is sized as for 32 bits, matching the
  // element size passed below.
  t.rowBytes = PackedBytes(t.width, image->bitsPerPixel == 24 ? 32 : image->bitsPerPixel);
  BYTE* data = static_cast<BYTE*>(Alloc(static_cast<uint64_t>(t.rowBytes) * static_cast<DWORD>(t.height)));
  if (!data) return false;
  switch (image->bitsPerPixel) {
    case 1: TurnBits(image->data, image->rowBytes, W, H, turn, data, t.rowBytes); break;
    case 8: TurnElements(image->data, image->rowBytes, W, H, 1, turn, data, t.rowBytes); break;
    case 24: TurnElements(image->data, image->rowBytes, W, H, 4, turn, data, t.rowBytes); break;
    default: {  // 4 bits: spread to bytes, turn, pack again
      BYTE* spread = static_cast<BYTE*>(Alloc(static_cast<uint64_t>(W) * static_cast<DWORD>(H)));
      BYTE* turned = spread ? static_cast<BYTE*>(Alloc(static_cast<uint64_t>(W) * static_cast<DWORD>(H))) : nullptr;
      // turned is null if either allocation failed, so one test covers both.
      if (!turned) {
        Free(spread);
        Free(data);
        return false;
      }
      for (LONG r = 0; r < H; ++r) {
        const BYTE* s = image->data + static_cast<int64_t>(r) * image->rowBytes;
        for (LONG c = 0; c < W; ++c) spread[static_cast<int64_t>(r) * W + c] = (c & 1) ? s[c >> 1] & 15 : s[c >> 1] >> 4;
      }
      TurnElements(spread, W, W, H, 1, turn, turned, t.width);
      for (LONG r = 0; r < t.height; ++r) {
        BYTE* d = data + static_cast<int64_t>(r) * t.rowBytes;
        const BYTE* s = turned + static_cast<int64_t>(r) * t.width;
        // Even columns go to the high half, so 5 and 9 pack to 0x59. The halves are OR-ed in, so
        // data must start out zeroed.
        for (LONG c = 0; c < t.width; ++c) d[c >> 1] = static_cast<BYTE>(d[c >> 1] | s[c] << ((c & 1) ? 0 : 4));
      }
      Free(turned);
      Free(spread);
      break;
    }
  }
  t.data = data;
  *out = t;
  return true;
}

}  // namespace immd

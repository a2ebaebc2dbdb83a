// DIB RLE8/RLE4 expansion: KLExpandRLE (whole image) and KLExpandBitsRLE (a
// rectangle of the image).
#include "pack_internal.h"

#include <cstring>

namespace {

// Plays RLE data over a W x H image (line 0 = bottom line) and stores the pixels
// that fall inside the rectangle (x0, y0, w, h) (y0 counted from the top); runs,
// absolute runs and deltas are clipped to the image, so hostile data never reach
// outside the rectangle.
class Expander {
 public:
  Expander(LONG W, LONG H, LONG x0, LONG y0, LONG w, LONG h, bool rle4, BYTE* out, LONG step)
      : W_(W), H_(H), x0_(x0), y0_(y0), w_(w), h_(h), rle4_(rle4), out_(out), step_(step) {}

  DWORD Run(const BYTE* data, DWORD length) {
    // length 0: the caller vouches for the data, which end with the bitmap.
    const uint64_t limit = length ? length : UINT64_MAX;
    uint64_t at = 0;
    SelectLine(0);
    for (;;) {
      if (limit - at < 2) return 0;
      const DWORD count = data[at], value = data[at + 1];
      at += 2;
      if (count > 0) {  // encoded pair
        const BYTE hi = static_cast<BYTE>(value >> 4), lo = static_cast<BYTE>(value & 15);
        const LONG n = Clip(count);
        for (LONG i = 0; i < n; ++i) Put(col_ + i, rle4_ ? ((i & 1) ? lo : hi) : static_cast<BYTE>(value));
        Advance(count);
        continue;
      }
      switch (value) {
        case 0:  // end of line
          Fill(line_, col_, W_);
          if (++line_ >= H_) return 1;
          SelectLine(line_);
          col_ = 0;
          break;
        case 1:  // end of bitmap
          FillToEnd();
          return 1;
        case 2: {  // delta
          if (limit - at < 2) return 0;
          const LONG dx = data[at], dy = data[at + 1];
          at += 2;
          const LONG target = col_ + dx < W_ ? col_ + dx : W_;
          if (dy == 0) {
            Fill(line_, col_, target);
          } else {
            Fill(line_, col_, W_);
            for (LONG k = 1; k < dy && line_ + k < H_; ++k) Fill(line_ + k, 0, W_);
            if (line_ + dy >= H_) {  // moved past the last line: nothing more to set
              line_ = H_;
              return 1;
            }
            line_ += dy;
            SelectLine(line_);
            Fill(line_, 0, target);
          }
          col_ = target;
          break;
        }
        default: {  // absolute run of `value` pixels, padded to 16 bits
          const uint64_t bytes = rle4_ ? (value + 1) / 2 : value;
          const uint64_t padded = (bytes + 1) & ~static_cast<uint64_t>(1);
          if (limit - at < padded) return 0;
          const LONG n = Clip(value);
          for (LONG i = 0; i < n; ++i) {
            const BYTE b = data[at + (rle4_ ? i / 2 : i)];
            Put(col_ + i, rle4_ ? ((i & 1) ? (b & 15) : (b >> 4)) : b);
          }
          Advance(value);
          at += padded;
          break;
        }
      }
    }
  }

 private:
  // Pixels of a run of n that still fall inside the line.
  LONG Clip(DWORD n) const { return static_cast<LONG>(n) < W_ - col_ ? static_cast<LONG>(n) : W_ - col_; }
  void Advance(DWORD n) { col_ = static_cast<LONG>(n) < W_ - col_ ? col_ + static_cast<LONG>(n) : W_; }

  void SelectLine(LONG line) {
    const LONG top = H_ - 1 - line - y0_;  // rectangle row of this line
    row_ = (top >= 0 && top < h_) ? out_ + static_cast<int64_t>(step_) * top : nullptr;
  }
  void Put(LONG x, BYTE v) {
    if (!row_ || x < x0_ || x >= x0_ + w_) return;
    const LONG i = x - x0_;
    if (!rle4_) row_[i] = v;
    else if (i & 1) row_[i >> 1] = static_cast<BYTE>((row_[i >> 1] & 0xF0) | v);
    else row_[i >> 1] = static_cast<BYTE>((row_[i >> 1] & 0x0F) | v << 4);
  }
  // Pixels [c0, c1) of a line become 0.
  void Fill(LONG line, LONG c0, LONG c1) {
    BYTE* saved = row_;
    SelectLine(line);
    if (row_) {
      const LONG a = c0 > x0_ ? c0 : x0_, b = c1 < x0_ + w_ ? c1 : x0_ + w_;
      for (LONG x = a; x < b; ++x) Put(x, 0);
    }
    row_ = saved;
  }
  void FillToEnd() {
    Fill(line_, col_, W_);
    for (LONG l = line_ + 1; l < H_; ++l) Fill(l, 0, W_);
  }

  const LONG W_, H_, x0_, y0_, w_, h_;
  const bool rle4_;
  BYTE* const out_;
  const LONG step_;
  LONG line_ = 0, col_ = 0;
  BYTE* row_ = nullptr;
};

}  // namespace

// Expands the RLE8 (8 bits, compression 1) or RLE4 (4 bits, compression 2) image of
// `bih` into rows of its 4-byte-aligned size: the first RLE line (the bottom line)
// is the first memory row when the height is positive, the last when it is
// negative. The data length is the header's image size (0: unlimited). Returns 1
// when the bitmap ended, 0 for another format, an empty or oversized image, and data
// that end early.
DWORD KLExpandRLE(const BITMAPINFOHEADER* bih, const BYTE* data, BYTE* outBits) {
  if (!bih || !data || !outBits) return 0;
  BITMAPINFOHEADER h;
  std::memcpy(&h, bih, sizeof h);  // the caller's header need not be aligned
  const bool rle8 = h.biBitCount == 8 && h.biCompression == BI_RLE8;
  const bool rle4 = h.biBitCount == 4 && h.biCompression == BI_RLE4;
  if (!(rle8 || rle4) || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return 0;
  const LONG W = h.biWidth, H = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const uint64_t stride = ((static_cast<uint64_t>(W) * h.biBitCount + 7) / 8 + 3) & ~static_cast<uint64_t>(3);
  if (stride * static_cast<uint64_t>(H) > 0x7FFFFFFFu) return 0;
  // The rectangle is the whole image, its top row first.
  const LONG step = static_cast<LONG>(stride);
  BYTE* top = h.biHeight > 0 ? outBits + static_cast<int64_t>(step) * (H - 1) : outBits;
  Expander e(W, H, 0, 0, W, H, rle4, top, h.biHeight > 0 ? -step : step);
  return e.Run(data, h.biSizeImage);
}

// Expands the rectangle (x, y, w, h) (y from the top) of a width x height RLE image
// (type KLPACK_RLE8 or KLPACK_RLE4; length 0: unlimited) into out, the rectangle's
// top row first and rows outStep bytes apart; only the rectangle's pixels are
// written. Returns 1 when the bitmap ended, 0 for an unknown type, a rectangle that
// is empty or not inside the image, and data that end early.
DWORD KLExpandBitsRLE(LONG x, LONG y, LONG w, LONG h, LONG width, LONG height, DWORD type, const BYTE* data,
                      DWORD length, BYTE* out, LONG outStep) {
  if ((type != KLPACK_RLE8 && type != KLPACK_RLE4) || !data || !out) return 0;
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || w <= 0 || h <= 0) return 0;
  if (static_cast<int64_t>(x) + w > width || static_cast<int64_t>(y) + h > height) return 0;
  Expander e(width, height, x, y, w, h, type == KLPACK_RLE4, out, outStep);
  return e.Run(data, length);
}

// Test and benchmark images for the compression library: seeded random and
// structured bitmaps (text-like 1-bit, grey ramps, photo-like 24/32-bit, indexed),
// source reorderings (bottom-up, mirrored), the 600-dpi A4 benchmark page and an
// output buffer with a guard zone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kltest {

// A deterministic generator (SplitMix32); the same seed gives the same image on
// every platform and compiler.
class Rng {
 public:
  explicit Rng(uint32_t seed) : state_(seed) {}
  uint32_t Next();
  // Uniform in [0, n); n > 0.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>((static_cast<uint64_t>(Next()) * n) >> 32); }
  int Range(int lo, int hi) { return lo + static_cast<int>(Below(static_cast<uint32_t>(hi - lo + 1))); }

 private:
  uint32_t state_;
};

// A bitmap in DIB memory layout: rows of `stride` bytes (a multiple of 4), the
// first row in `bits` is the top row of the picture. 1- and 4-bit pixels are
// packed from the most significant bits of a byte; 24/32-bit pixels are stored
// byte 0, 1, 2 (, 3) as the caller's colour order says.
struct Image {
  int width = 0;
  int height = 0;
  int bpp = 0;
  int stride = 0;
  std::vector<uint8_t> bits;

  uint8_t* Row(int y) { return bits.data() + static_cast<size_t>(y) * stride; }
  const uint8_t* Row(int y) const { return bits.data() + static_cast<size_t>(y) * stride; }
  // 1/4/8 bits: the index; 24/32 bits: byte0 | byte1 << 8 | byte2 << 16 | byte3 << 24.
  uint32_t Pixel(int x, int y) const;
  void SetPixel(int x, int y, uint32_t v);
  // A readable name for test output, e.g. "37x5x24".
  std::string Describe() const;
};

// DIB row size: ((bpp * width + 7) / 8 + 3) rounded down to a multiple of 4.
int DibStride(int width, int bpp);

Image MakeBlank(int width, int height, int bpp, uint32_t value = 0);
// Uniformly random bytes (padding bytes included, so readers that wander into the
// padding change the output).
Image MakeRandom(int width, int height, int bpp, uint32_t seed);
// 1-bit text: lines of glyph-like stroke shapes, 1 = black, on white margins.
// glyphScale sets the glyph size (1 = about 10 pixels tall, good for small tests).
Image MakeText(int width, int height, uint32_t seed, int glyphScale = 1);
// 4- or 8-bit ramps: horizontal in the upper half, vertical in the lower half.
Image MakeGreyRamp(int width, int height, int bpp);
// 24- or 32-bit photo-like content: smooth value noise in three channels, a few
// hard-edged shapes and a little pixel noise. Byte 3 of 32-bit pixels is random.
Image MakePhoto(int width, int height, int bpp, uint32_t seed);
// 4- or 8-bit indexed content as a screen capture has it: flat regions, short
// runs, alternating pairs and some noise.
Image MakeIndexed(int width, int height, int bpp, uint32_t seed);

// The same picture with rows in the other memory order (first memory row = bottom).
Image FlipRows(const Image& img);
// The picture mirrored left to right (pixel order reversed within every row).
Image Mirror(const Image& img);
// The rectangle (x, y, w, h) of the picture as its own image, top row first.
Image Crop(const Image& img, int x, int y, int w, int h);
// The rectangle's pixels as tightly packed rows ((w * bpp + 7) / 8 bytes, the first
// pixel in the top bits, bits after the last pixel zero), top row first.
std::vector<uint8_t> PackedRows(const Image& img, int x, int y, int w, int h);
// 24-bit picture to 32-bit (byte 3 from fill) and back.
Image To32(const Image& img, uint8_t fill = 0);

// The benchmark page: A4 at 600 dpi, compressed in bands of 64 rows.
constexpr int kA4Width = 4960;
constexpr int kA4Height = 7016;
constexpr int kBandRows = 64;
enum class PageKind { Text1, Grey8, Photo24 };
// The whole page, top-down; the content is the same on every call.
Image MakeA4Page(PageKind kind);

// An output buffer of `capacity` bytes followed by a guard zone of known bytes;
// Intact() says whether anything was written past the capacity.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t capacity, uint8_t fill = 0xCD);
  uint8_t* data() { return store_.data(); }
  size_t capacity() const { return capacity_; }
  bool Intact() const;
  std::vector<uint8_t> Bytes(size_t n) const { return {store_.begin(), store_.begin() + n}; }

 private:
  static constexpr size_t kGuard = 64;
  size_t capacity_;
  std::vector<uint8_t> store_;
};

// Hex dump of bytes, for failure messages.
std::string Hex(const uint8_t* p, size_t n, size_t limit = 64);
inline std::string Hex(const std::vector<uint8_t>& v, size_t limit = 64) { return Hex(v.data(), v.size(), limit); }

}  // namespace kltest

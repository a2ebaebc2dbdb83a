// Windows bitmap files for the main job's documents: a checked reader of 1-, 8- and
// 24-bit uncompressed BMP files, bottom-up or top-down (klp::ReadBmp, klp::DecodeBmp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace klp {

// The largest width or height accepted (an A4 page at 1200 dpi is inside it), and
// the largest pixel data: the player keeps every image of a document in memory.
constexpr uint32_t kMaxImageSide = 16384;
constexpr uint32_t kMaxImageBytes = 64u << 20;

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

// An image as the engine takes it: rows top down, each `stride` bytes (a multiple of
// 4), pixels as in the file (1 bit: most significant bit leftmost; 8 bits: palette
// index; 24 bits: blue, green, red).
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bpp = 0;           // 1, 8 or 24
  std::vector<Rgb> palette;   // 2 or up to 256 entries for 1 and 8 bits; empty for 24
  size_t stride = 0;
  std::vector<uint8_t> bits;  // stride x height bytes
};

// Decodes a BMP file held in memory. Every header field is checked against the bytes
// held: the "BM" signature, the file size the header claims, the info header
// (40-byte BITMAPINFOHEADER or its 108- and 124-byte successors), one plane, 1, 8 or
// 24 bits per pixel, no compression, width 1..kMaxImageSide, height non-zero and
// within it, at most kMaxImageBytes of pixels, the palette count (at most 2^bpp; a 1-bit image needs both entries), the
// palette and the pixel data inside the file and apart from each other, the image
// size field, and every palette index an 8-bit image uses. false with *error saying
// what is wrong (no file name).
bool DecodeBmp(const uint8_t* data, size_t size, Image* out, std::string* error);

// Reads and decodes a BMP file (host path). false with *error (which does not name the
// file) when it cannot be read or is not a BMP file this reader takes.
bool ReadBmp(const std::string& path, Image* out, std::string* error);

}  // namespace klp

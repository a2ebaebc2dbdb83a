// Test-side decoders of methods 30, 240, 241 and 242, written from the stream formats
// alone (codes R and S, the run and literal commands and their state, DIB RLE8/RLE4).
// They share no code with the encoders; malformed input throws DecodeError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dec_colour.h"

namespace kltest {

// Code R value, or kEndOfLiterals for the mark 1 1 1 1 1 1 1.
constexpr int kEndOfLiterals = 1000;
int ReadCodeR(BitReader& br);
int ReadCodeS(BitReader& br);

// Method 241: `rows` rows of `width` index bytes, top row first, tightly packed.
std::vector<uint8_t> DecodeMethod241(const uint8_t* p, size_t n, int width, int rows);
// The rasteriser's raster block: `rows` rows of `width` 32-bit pixels, each row as
// four channel rows (c0 = b0 - b1 - 128, c1 = b1, c2 = b2 - b1 - 128, c3 = b3 of the
// pixel's bytes), each in the method-241 row code with a state of its own, padded to
// a byte; a literal stretch that reaches the row end has no end mark. Gives the
// pixels' bytes.
std::vector<uint8_t> DecodeRasterBlock(const uint8_t* p, size_t n, int width, int rows);
// Method 30: 3-byte pixels, the channel of byte k coded as its own method-241 rows.
std::vector<uint8_t> DecodeMethod30(const uint8_t* p, size_t n, int width, int rows);
// Method 242: bytes 0..2 of each pixel (3 bytes per pixel out); residuals, when
// given, receives every code's value in stream order.
std::vector<uint8_t> DecodeMethod242(const uint8_t* p, size_t n, int width, int rows,
                                     std::vector<int>* residuals = nullptr);

// DIB RLE8 (bpp 8) or RLE4 (bpp 4) as the method-240 encoder writes it: one row per
// line ending 0 0, the last ending 0 1, no deltas, absolute runs of 3 or more. Gives
// one byte per pixel (the index), rows in stream order.
std::vector<uint8_t> DecodeMethod240(const uint8_t* p, size_t n, int bpp, int width, int rows);

}  // namespace kltest

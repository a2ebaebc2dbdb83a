// Test-side decoders of methods 3, 4, 5, 10 and 11 and of the glyph coder, written
// from the stream formats alone (doubled-byte runs, row-difference commands, context
// bit codes, table-A left differences, table-A Hadamard blocks). They share no code
// with the encoders; malformed input throws DecodeError.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dec_colour.h"

namespace kltest {

// Doubled-byte runs (method 3 and glyphs): the whole byte sequence.
std::vector<uint8_t> DecodeRunBytes(const uint8_t* p, size_t n);
// Method 4: `rows` rows of `rowBytes` bytes, top row first, tightly packed.
std::vector<uint8_t> DecodeRowDiff(const uint8_t* p, size_t n, size_t rowBytes, int rows);
// Method 5: as method 4.
std::vector<uint8_t> DecodeContext(const uint8_t* p, size_t n, size_t rowBytes, int rows);
// Method 10: `rows` rows of `width` grey bytes.
std::vector<uint8_t> DecodeLeftDiff(const uint8_t* p, size_t n, int width, int rows);

// Method 11: the blocks as sent, strips top to bottom, blocks left to right; each
// block's coefficient 0 rebuilt from the running difference (0..255), the others as
// sent (0 from the count on).
struct GreyBlock {
  int count = 0;
  std::array<int, 16> c{};
};
std::vector<GreyBlock> DecodeHadamardBlocks(const uint8_t* p, size_t n, int width, int rows);

}  // namespace kltest

// Test-side decoders of the colour methods, written from the stream formats alone:
// an LSB-first bit reader, canonical prefix codes (tables A and B), the method 20
// plane records, and the strips of 4x4 coefficient blocks of methods 21 and 22.
// They share no code with the encoders; malformed input throws DecodeError.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kltest {

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads a stream whose first bit is bit 0 of its first byte.
class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  int Bit();
  // k bits forming a number sent least-significant bit first.
  uint32_t Number(int k);
  size_t BitPos() const { return pos_; }
  // Bytes touched so far (a partial byte counts).
  size_t BytesUsed() const { return (pos_ + 7) / 8; }
  // The unused high bits of the current partial byte are all 0.
  bool PadIsZero() const;
  void SkipToByte() { pos_ = (pos_ + 7) & ~static_cast<size_t>(7); }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

// A canonical prefix code over the 256 byte values with counts of codes per length
// 1..12, assigned in the symbol order 0, 1, -1, 2, -2, ..., 127, -127, -128.
class PrefixCode {
 public:
  explicit PrefixCode(const std::array<int, 12>& counts);
  // The next symbol as a byte (0xFF for -1).
  uint8_t Read(BitReader& br) const;
  // Code length of a byte value (for size estimates in tests).
  int Length(uint8_t v) const { return length_[v]; }

 private:
  std::array<int, 12> counts_;
  std::vector<uint8_t> order_;  // symbols in code order
  std::array<int, 256> length_{};
};
const PrefixCode& TableA();
const PrefixCode& TableB();

// Table C: category prefix then extra bits; returns the signed byte.
int ReadTableC(BitReader& br);

// A method-20 plane record as found in the stream.
struct PlaneRecord {
  uint32_t length = 0;
  int width = 0, rows = 0, zero = 0, planeByte = 0;
  size_t offset = 0;  // of the header in the stream
  std::vector<uint8_t> symbols;  // compressed records: the residual of every sample
};

// Decodes a whole method-20 stream of an image width x height into 3-byte pixels
// (blue, green, red: byte offset = plane id), rows top-down, tightly packed. Checks
// the record order (three per band, bands of 4 rows), headers and lengths.
struct Method20Result {
  std::vector<uint8_t> pixels;
  std::vector<PlaneRecord> records;
};
Method20Result DecodeMethod20(const uint8_t* p, size_t n, int width, int height);

// One 4x4 block's quantised coefficients as the stream carries them: coefficient 0
// is reconstructed from the running difference (mod 256), the others are as sent.
struct CoefBlock {
  int count = 0;
  std::array<int, 16> c{};
};
struct Strip {
  uint32_t length = 0;
  int width = 0, rows = 0;
  std::vector<CoefBlock> blocks;  // in stream order
};
// Decodes method-21 (blocksPerUnit 3: U, V, Y, predictors U, V, Y) or method-22
// (blocksPerUnit 6: U, V, Y0..Y3, predictors U, V, Yupper, Yupper, Ylower, Ylower)
// strips. Units per strip = ceil(width / unitWidth).
std::vector<Strip> DecodeStrips(const uint8_t* p, size_t n, int method, int width, int height);

}  // namespace kltest

// The row coders that the compression library and the rasteriser share: the
// LSB-first bit writer with its room check, the two signed-residual codes (R, with
// its end-of-literals mark, and S), the index-row coder (runs and literals against
// the row above) and the predicted row coder ((left + above) >> 1 residuals).
// Built once, in output/rowcode (static library klrowcode, import-free so that kernel
// modules link it too), and linked by klcpack, klcpackk and klcraster.
#pragma once

#include <cstdint>

// Writes a bit stream least-significant bit first into the caller's output and
// never past its capacity: a byte that does not fit sets `overflow`, and the output
// then holds nothing usable.
struct KLBitWriter {
  uint8_t* out = nullptr;
  uint32_t capacity = 0;
  uint32_t pos = 0;   // whole bytes written
  uint32_t acc = 0;   // pending bits, the next one at bit `nbits`
  int nbits = 0;
  bool overflow = false;

  KLBitWriter(uint8_t* o, uint32_t cap) : out(o), capacity(cap) {}
  // n (0..24) bits of v, bit 0 first: numbers sent least-significant bit first.
  void Bits(uint32_t v, int n) {
    acc |= (v & ((1u << n) - 1u)) << nbits;
    nbits += n;
    while (nbits >= 8) {
      Byte(static_cast<uint8_t>(acc));
      acc >>= 8;
      nbits -= 8;
    }
  }
  // A code of `len` (0..24) bits sent most-significant bit first; also the form of
  // codes listed as bits in stream order (1 1 0 is Code(0b110, 3)).
  void Code(uint32_t code, int len) {
    uint32_t stream = 0;
    for (int i = 0; i < len; ++i) stream |= ((code >> (len - 1 - i)) & 1u) << i;
    Bits(stream, len);
  }
  // Writes the partial byte, its unused high bits 0.
  void FlushPartial() {
    if (nbits > 0) {
      Byte(static_cast<uint8_t>(acc));
      acc = 0;
      nbits = 0;
    }
  }
  // The output is full: no whole byte fits any more (or one did not fit before).
  bool Full() const { return overflow || pos >= capacity; }
  // A whole byte, for byte-oriented streams.
  void Byte(uint8_t b) {
    if (pos < capacity) out[pos++] = b;
    else overflow = true;
  }
};

// The writer can still take `need` bytes (the partial byte counted as one): the
// row coders' check before each row against the row's worst case.
bool KLRowRoom(const KLBitWriter& bw, uint64_t need);
// Writes the partial byte; the stream's length, or 0 when it did not fit.
uint32_t KLFinishStream(KLBitWriter& bw);

// A code as a bit string in stream order held LSB first, and its length.
struct KLCode {
  uint32_t bits;
  int len;
};
// Code R and code S of every residual byte (read as a signed byte): a category
// prefix (R: 101, 00, 01, 100, 110, 1110, 11110, 111110, 1111110 for categories 0..7
// and -128; S: 00, 01, 10, 110, ..., 1111110, 1111111) and the category's extra bits,
// least significant first (v for v > 0, v - 1 for v < 0).
const KLCode* KLCodeRTable();  // 256 entries
const KLCode* KLCodeSTable();  // 256 entries
// The end-of-literals mark of code R: 1 1 1 1 1 1 1.
constexpr KLCode kKLEndOfLiterals = {0x7F, 7};

// The state one channel of index rows keeps from row to row.
struct KLIndexState {
  int g = 255;  // last value
  int e = 0;    // alternate value
  int f = 2;    // class of the last literal or alternate command (2, 3, 4)
  int h = 1;    // length of the last repeat or alternate run
  int b = 1;    // a run length that repeated h

  // After a repeat or alternate run of len samples.
  void NoteRun(int len) {
    if (len == h) b = len;
    h = len;
  }
  // After an alternate run of value v (the last value was *last).
  void Alternate(int* last, int v, int len) {
    e = *last;
    *last = v;
    f = 2;
    NoteRun(len);
  }
};

// One channel's samples along a row: sample x is p[x * step] (step 0 reads one
// sample for every x).
struct KLSamples {
  const uint8_t* p;
  int step;
  int operator[](int x) const { return p[x * step]; }
};

// Codes one row of w samples against the row above (first: the image's first row,
// predicted from the left only; `above` is then all zeros). markAtRowEnd false
// leaves out the end-of-literals mark of a literal stretch that reaches the row's
// end (the rasteriser's band coder).
void KLCodeIndexRow(KLBitWriter& bw, KLIndexState& s, KLSamples row, KLSamples above, bool first, int w,
                    bool markAtRowEnd);

// Codes one row of w pixels of `stride` bytes, bytes 0..channels-1 of each, with
// code S of the residual against the prediction: the same byte of the pixel to the
// left (0 at the row's start) when `above` is null, else (left + above) >> 1.
void KLCodePredictedRow(KLBitWriter& bw, const uint8_t* row, const uint8_t* above, uint32_t w, int stride,
                        int channels);

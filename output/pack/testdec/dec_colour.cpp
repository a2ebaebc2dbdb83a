// Test-side decoders of methods 20, 21 and 22: BitReader, PrefixCode, tables A/B/C,
// DecodeMethod20, DecodeStrips (see dec_colour.h).
#include "dec_colour.h"

#include <string>

namespace kltest {

int BitReader::Bit() {
  if (pos_ >= n_ * 8) throw DecodeError("bit stream ends early at bit " + std::to_string(pos_));
  const int b = (p_[pos_ >> 3] >> (pos_ & 7)) & 1;
  ++pos_;
  return b;
}

uint32_t BitReader::Number(int k) {
  uint32_t v = 0;
  for (int i = 0; i < k; ++i) v |= static_cast<uint32_t>(Bit()) << i;
  return v;
}

bool BitReader::PadIsZero() const {
  if ((pos_ & 7) == 0) return true;
  return (p_[pos_ >> 3] >> (pos_ & 7)) == 0;
}

PrefixCode::PrefixCode(const std::array<int, 12>& counts) : counts_(counts) {
  order_.push_back(0);
  for (int k = 1; k <= 127; ++k) {
    order_.push_back(static_cast<uint8_t>(k));
    order_.push_back(static_cast<uint8_t>(256 - k));
  }
  order_.push_back(0x80);
  size_t i = 0;
  for (int len = 1; len <= 12; ++len)
    for (int k = 0; k < counts_[len - 1]; ++k) length_[order_.at(i++)] = len;
  if (i != 256) throw std::logic_error("code table does not cover 256 symbols");
}

uint8_t PrefixCode::Read(BitReader& br) const {
  // Canonical decoding: at each length, codes first..first+count-1 are that length's.
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= 12; ++len) {
    code |= br.Bit();
    const int count = counts_[len - 1];
    if (code - first < count) return order_[index + code - first];
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  throw DecodeError("no code of 12 bits or less");
}

const PrefixCode& TableA() {
  static const PrefixCode t({0, 2, 1, 1, 3, 4, 5, 6, 12, 14, 24, 184});
  return t;
}
const PrefixCode& TableB() {
  static const PrefixCode t({0, 1, 2, 2, 4, 4, 7, 9, 14, 17, 24, 172});
  return t;
}

namespace {
int ExtraValue(uint32_t e, int c) {
  // Positive values carry their own low c bits (top bit set); negative ones v - 1.
  if (e & (1u << (c - 1))) return static_cast<int>(e);
  return static_cast<int>(e) - (1 << c) + 1;
}

uint32_t Be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
int Be16(const uint8_t* p) { return p[0] << 8 | p[1]; }
}  // namespace

int ReadTableC(BitReader& br) {
  // 00 0 | 01 1 | 10 2 | 1100 3 | 1101 4 | 11100 5 | 11101 6 | 11110 7 | 11111 8
  int c;
  if (!br.Bit()) c = br.Bit() ? 1 : 0;
  else if (!br.Bit()) c = 2;
  else if (!br.Bit()) c = br.Bit() ? 4 : 3;
  else if (!br.Bit()) c = br.Bit() ? 6 : 5;
  else c = br.Bit() ? 8 : 7;
  if (c == 0) return 0;
  if (c == 8) return -128;
  return ExtraValue(br.Number(c), c);
}

Method20Result DecodeMethod20(const uint8_t* p, size_t n, int width, int height) {
  Method20Result res;
  res.pixels.assign(static_cast<size_t>(width) * height * 3, 0);
  size_t at = 0;
  for (int top = 0; top < height; top += 4) {
    const int rows = std::min(4, height - top);
    for (int plane = 0; plane < 3; ++plane) {
      if (n - at < 10) throw DecodeError("record header cut off");
      PlaneRecord r;
      r.offset = at;
      r.length = Be32(p + at);
      r.width = Be16(p + at + 4);
      r.rows = Be16(p + at + 6);
      r.zero = p[at + 8];
      r.planeByte = p[at + 9];
      if (r.length < 10 || r.length > n - at) throw DecodeError("record length out of range");
      if (r.width != width || r.rows != rows || r.zero != 0) throw DecodeError("record header fields");
      const int id = r.planeByte & 0x0F;
      if (id > 2 || (r.planeByte & 0xF0) != ((r.planeByte & 0x20) ? 0x20 : 0)) throw DecodeError("plane byte");
      const uint8_t* data = p + at + 10;
      const size_t dataLen = r.length - 10;
      auto put = [&](int x, int y, uint8_t v) { res.pixels[(static_cast<size_t>(top + y) * width + x) * 3 + id] = v; };
      if (r.planeByte & 0x20) {
        BitReader br(data, dataLen);
        std::vector<int> above(width, 0), cur(width, 0);
        for (int y = 0; y < rows; ++y) {
          int left = 0;
          for (int x = 0; x < width; ++x) {
            const int pred = y == 0 ? left : (left + above[x]) >> 1;
            const uint8_t sym = TableB().Read(br);
            r.symbols.push_back(sym);
            const int v = (pred + sym) & 0xFF;
            cur[x] = v;
            left = v;
            put(x, y, static_cast<uint8_t>(v));
          }
          above.swap(cur);
        }
        if (br.BytesUsed() != dataLen) throw DecodeError("compressed plane length does not match its codes");
        if (!br.PadIsZero()) throw DecodeError("padding bits not zero");
      } else {
        if (dataLen != static_cast<size_t>(rows) * width) throw DecodeError("raw plane size");
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < width; ++x) put(x, y, data[static_cast<size_t>(y) * width + x]);
      }
      res.records.push_back(r);
      at += r.length;
    }
  }
  if (at != n) throw DecodeError("bytes after the last band");
  return res;
}

std::vector<Strip> DecodeStrips(const uint8_t* p, size_t n, int method, int width, int height) {
  const int stripRows = method == 21 ? 4 : 8;
  const int unitWidth = method == 21 ? 4 : 8;
  const int perUnit = method == 21 ? 3 : 6;
  // Predictor of each block position within a unit.
  static const int kPred21[3] = {0, 1, 2};
  static const int kPred22[6] = {0, 1, 2, 2, 3, 3};
  const int* pred = method == 21 ? kPred21 : kPred22;
  std::vector<Strip> strips;
  size_t at = 0;
  for (int top = 0; top < height; top += stripRows) {
    if (n - at < 8) throw DecodeError("strip header cut off");
    Strip s;
    s.length = Be32(p + at);
    s.width = Be16(p + at + 4);
    s.rows = Be16(p + at + 6);
    if (s.length < 8 || s.length > n - at) throw DecodeError("strip length out of range");
    if (s.width != width || s.rows != std::min(stripRows, height - top)) throw DecodeError("strip header fields");
    BitReader br(p + at + 8, s.length - 8);
    int prevC0[4] = {0, 0, 0, 0}, prevCount[4] = {0, 0, 0, 0};
    const int units = (width + unitWidth - 1) / unitWidth;
    for (int u = 0; u < units; ++u)
      for (int b = 0; b < perUnit; ++b) {
        const int k = pred[b];
        CoefBlock blk;
        blk.count = (prevCount[k] + ReadTableC(br)) & 0xFF;
        if (blk.count < 1 || blk.count > 16) throw DecodeError("coefficient count out of range");
        blk.c[0] = (prevC0[k] + ReadTableC(br)) & 0xFF;
        for (int i = 1; i < blk.count; ++i) blk.c[i] = ReadTableC(br);
        prevCount[k] = blk.count;
        prevC0[k] = blk.c[0];
        s.blocks.push_back(blk);
      }
    if (br.BytesUsed() != s.length - 8) throw DecodeError("strip length does not match its codes");
    if (!br.PadIsZero()) throw DecodeError("padding bits not zero");
    strips.push_back(std::move(s));
    at += strips.back().length;
  }
  if (at != n) throw DecodeError("bytes after the last strip");
  return strips;
}

}  // namespace kltest

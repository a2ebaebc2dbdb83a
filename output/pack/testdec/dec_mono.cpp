// Test-side decoders of the monochrome and grey methods: DecodeRunBytes,
// DecodeRowDiff, DecodeContext, DecodeLeftDiff, DecodeHadamardBlocks (see dec_mono.h).
#include "dec_mono.h"

#include <string>

namespace kltest {

std::vector<uint8_t> DecodeRunBytes(const uint8_t* p, size_t n) {
  std::vector<uint8_t> out;
  bool canPair = false;  // the last byte was written on its own
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i++];
    out.push_back(b);
    if (canPair && b == out[out.size() - 2]) {
      if (i >= n) throw DecodeError("pair without its count byte");
      out.insert(out.end(), p[i++], b);
      canPair = false;
    } else {
      canPair = true;
    }
  }
  return out;
}

namespace {

size_t Extension(const uint8_t* p, size_t n, size_t& i) {
  size_t sum = 0;
  for (;;) {
    if (i >= n) throw DecodeError("extension bytes run out");
    const uint8_t e = p[i++];
    sum += e;
    if (e < 255) return sum;
  }
}

}  // namespace

std::vector<uint8_t> DecodeRowDiff(const uint8_t* p, size_t n, size_t rowBytes, int rows) {
  std::vector<uint8_t> out(rowBytes * rows);
  std::vector<uint8_t> zero(rowBytes, 0);
  size_t i = 0;
  for (int r = 0; r < rows; ++r) {
    uint8_t* row = out.data() + rowBytes * r;
    const uint8_t* above = r ? row - rowBytes : zero.data();
    size_t x = 0;
    for (;;) {
      if (i >= n) throw DecodeError("row " + std::to_string(r) + " has no end byte");
      const uint8_t c = p[i++];
      if (c == 0x80) {
        for (; x < rowBytes; ++x) row[x] = above[x];
        break;
      }
      if (c > 0x80 && c < 0xC0) {
        size_t k = c == 0xBF ? 63 + Extension(p, n, i) : c - 0x80u;
        if (x + k > rowBytes) throw DecodeError("copy past the row end");
        for (; k; --k, ++x) row[x] = above[x];
      } else if (c >= 0xC0) {
        size_t k = c == 0xFF ? 63 + Extension(p, n, i) : c - 0xC0u;
        if (k < 2) throw DecodeError("repeat of fewer than 2");
        if (i >= n) throw DecodeError("repeat without its value");
        const uint8_t v = p[i++];
        if (x + k > rowBytes) throw DecodeError("repeat past the row end");
        for (; k; --k) row[x++] = v;
      } else {
        // Literal group: its first byte, then per mask bit a byte or the byte above.
        if (x >= rowBytes) throw DecodeError("literal past the row end");
        if (i >= n) throw DecodeError("literal without its byte");
        row[x++] = p[i++];
        for (int k = 0; k < 7; ++k) {
          const bool sent = (c >> k) & 1;
          if (x >= rowBytes) {
            if (sent) throw DecodeError("literal mask reaches past the row end");
            continue;
          }
          if (sent) {
            if (i >= n) throw DecodeError("literal group runs out");
            row[x] = p[i++];
          } else {
            row[x] = above[x];
          }
          ++x;
        }
      }
    }
  }
  if (i != n) throw DecodeError("bytes after the last row");
  return out;
}

std::vector<uint8_t> DecodeContext(const uint8_t* p, size_t n, size_t rowBytes, int rows) {
  std::vector<uint8_t> out(rowBytes * rows);
  std::vector<uint8_t> zero(rowBytes, 0);
  uint8_t cache[16];
  for (int j = 0; j < 16; ++j) cache[j] = static_cast<uint8_t>(j);
  int replace = 0;
  BitReader br(p, n);
  for (int r = 0; r < rows; ++r) {
    uint8_t* row = out.data() + rowBytes * r;
    const uint8_t* above = r ? row - rowBytes : zero.data();
    size_t x = 0;
    while (x < rowBytes) {
      if (br.Bit()) {
        // Run: 1 0 above, 1 1 0 one left, 1 1 1 0 two left, 1 1 1 1 three left.
        int back;
        if (!br.Bit()) back = 0;
        else if (!br.Bit()) back = 1;
        else back = br.Bit() ? 3 : 2;
        size_t len;
        if (!br.Bit()) len = 1;
        else if (!br.Bit()) len = 2;
        else if (!br.Bit()) len = br.Bit() ? 4 : 3;
        else if (!br.Bit()) {
          // 1 1 1 0: 7-bit fields; a first field of 0 means the rest of the row.
          uint32_t f = br.Number(7);
          if (f == 0) {
            len = rowBytes - x;
          } else {
            len = f;
            while (f == 127) {
              f = br.Number(7);
              len += f;
            }
          }
        } else if (!br.Bit()) len = 5;
        else len = br.Bit() ? 7 : 6;
        if (x + len > rowBytes) throw DecodeError("run past the row end in row " + std::to_string(r));
        for (; len; --len, ++x) {
          if (back == 0) {
            row[x] = above[x];
          } else {
            if (x < static_cast<size_t>(back)) throw DecodeError("left byte before the row start");
            row[x] = row[x - back];
          }
        }
      } else if (!br.Bit()) {
        row[x++] = cache[br.Number(4)];
      } else {
        const uint8_t v = static_cast<uint8_t>(br.Number(8));
        cache[replace] = v;
        replace = (replace + 1) % 16;
        row[x++] = v;
      }
    }
  }
  if (!br.PadIsZero()) throw DecodeError("pad bits not zero");
  if (br.BytesUsed() != n) throw DecodeError("bytes after the last row");
  return out;
}

std::vector<uint8_t> DecodeLeftDiff(const uint8_t* p, size_t n, int width, int rows) {
  std::vector<uint8_t> out;
  BitReader br(p, n);
  for (int r = 0; r < rows; ++r) {
    uint8_t left = 0;
    for (int x = 0; x < width; ++x) {
      left = static_cast<uint8_t>(left + TableA().Read(br));
      out.push_back(left);
    }
  }
  if (!br.PadIsZero()) throw DecodeError("pad bits not zero");
  if (br.BytesUsed() != n) throw DecodeError("bytes after the last row");
  return out;
}

std::vector<GreyBlock> DecodeHadamardBlocks(const uint8_t* p, size_t n, int width, int rows) {
  std::vector<GreyBlock> blocks;
  BitReader br(p, n);
  for (int top = 0; top < rows; top += 4) {
    int prevCount = 0, prevDc = 0;
    for (int left = 0; left < width; left += 4) {
      GreyBlock b;
      b.count = (prevCount + TableA().Read(br)) & 0xFF;
      if (b.count < 1 || b.count > 16) throw DecodeError("block count " + std::to_string(b.count));
      b.c[0] = (prevDc + TableA().Read(br)) & 0xFF;
      for (int k = 1; k < b.count; ++k) b.c[k] = static_cast<int8_t>(TableA().Read(br));
      prevCount = b.count;
      prevDc = b.c[0];
      blocks.push_back(b);
    }
  }
  if (!br.PadIsZero()) throw DecodeError("pad bits not zero");
  if (br.BytesUsed() != n) throw DecodeError("bytes after the last block");
  return blocks;
}

}  // namespace kltest

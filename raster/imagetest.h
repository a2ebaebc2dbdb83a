// What the image tests share: zero-filled image blocks made as the callers make them,
// and a painter that reads the image records of the band sections back into page
// pixels (coded blocks through the compression tests' decoders of methods 242 and
// 241, which share no code with the rasteriser).
#pragma once

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include <windows.h>

#include "dec_rle.h"
#include "dlreader.h"

namespace imagetest {

using Pixel = std::pair<long, long>;  // column, page row

// A GlobalAlloc block holding `bytes`, as the rasteriser takes image data over.
inline BYTE* Block(const std::vector<BYTE>& bytes) {
  auto* p = static_cast<BYTE*>(GlobalAlloc(GPTR, bytes.size()));
  std::memcpy(p, bytes.data(), bytes.size());
  return p;
}

// The wire carries a coded block padded to whole words: decodes the block with its
// padding taken off (the strict decoders refuse bytes after the codes).
template <typename Decode>
std::vector<uint8_t> DecodePadded(const std::vector<uint8_t>& payload, Decode decode) {
  for (size_t cut = 0; cut < 4 && cut < payload.size(); ++cut) {
    try {
      return decode(payload.data(), payload.size() - cut);
    } catch (const kltest::DecodeError&) {
    }
  }
  return decode(payload.data(), payload.size());
}

struct Painted {
  std::map<Pixel, uint32_t> value;  // the last value a record gave the pixel
  std::map<Pixel, int> count;       // how many records painted it
  int records = 0;
};

// Paints the 0x82, 0x83 and 0x88 records (1 bits only for 1-bit data; through the mask
// for 0x88) and the 0x92 records as a receiver scales them (nearest source pixel of
// the steps from the source origin).
inline Painted PaintImages(const dlread::Reader& reader, long bandHeight) {
  Painted out;
  for (const auto& s : reader.sections()) {
    if (s.download) continue;
    uint32_t sourceX = 0, phase = 0, originX = 0;
    for (const auto& rec : s.records) {
      if (rec.op == 0xA1) sourceX = rec.f[0];
      if (rec.op == 0xB1) {
        phase = rec.f[0];
        originX = rec.f[1];
      }
      if (rec.op != 0x82 && rec.op != 0x83 && rec.op != 0x88 && rec.op != 0x92) continue;
      ++out.records;
      const long top = static_cast<long>(s.band) * bandHeight;
      if (rec.op == 0x92) {
        const uint32_t row = rec.f[0], x = rec.f[1], dw = rec.f[2], codec = rec.f[3], dh = rec.f[4];
        const uint32_t xs = rec.f[5] ? rec.f[5] : 0x10000, ys = rec.f[6] ? rec.f[6] : 0x10000;
        const uint32_t sh = rec.f[7], sw = rec.f[8];
        std::vector<uint8_t> px;
        if (codec) {
          std::vector<uint8_t> rgb = DecodePadded(
              rec.payload, [&](const uint8_t* p, size_t n) { return kltest::DecodeMethod242(p, n, sw, sh); });
          for (size_t i = 0; i < rgb.size() / 3; ++i) px.insert(px.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0});
        } else {
          px = rec.payload;
        }
        for (uint32_t j = 0; j < dh; ++j)
          for (uint32_t i = 0; i < dw; ++i) {
            uint64_t u = originX + uint64_t{i} * xs, v = phase + uint64_t{j} * ys;
            uint32_t c = static_cast<uint32_t>(u >> 16), r = static_cast<uint32_t>(v >> 16);
            if (c >= sw) c = sw - 1;
            if (r >= sh) r = sh - 1;
            uint32_t val;
            std::memcpy(&val, &px[4 * (size_t(r) * sw + c)], 4);
            Pixel p{long(x + i), top + long(row + j)};
            out.value[p] = val & 0xFFFFFF;
            ++out.count[p];
          }
        continue;
      }
      const uint32_t row = rec.f[0], x = rec.f[1], flags = rec.op == 0x83 ? 0 : rec.f[2], h = rec.f[3], w = rec.f[4];
      const uint32_t codec = flags & 0x0F;
      std::vector<uint8_t> data = rec.payload;
      size_t rowBytes = (flags & 0x40) ? 4 * size_t(w) : (flags & 0x80) ? w : (w + 7) / 8;
      if (codec == 2) {
        std::vector<uint8_t> rgb =
            DecodePadded(data, [&](const uint8_t* p, size_t n) { return kltest::DecodeMethod242(p, n, w, h); });
        data.clear();
        for (size_t i = 0; i < rgb.size() / 3; ++i) data.insert(data.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0});
      } else if (codec == 6) {
        data = DecodePadded(data, [&](const uint8_t* p, size_t n) { return kltest::DecodeMethod241(p, n, w, h); });
      }
      // A bitmap referring into its source starts at bit sourceX of each row.
      const size_t bits1 = rec.op == 0x83 ? sourceX : 0;
      const uint8_t* mask = rec.op == 0x88 ? &data[rowBytes * h] : nullptr;  // the reader drops the padding
      for (uint32_t j = 0; j < h; ++j)
        for (uint32_t i = 0; i < w; ++i) {
          if (mask && !(mask[j * ((w + 7) / 8) + i / 8] >> (7 - i % 8) & 1)) continue;
          uint32_t val;
          const uint8_t* r = &data[j * rowBytes];
          if (flags & 0x40) {
            std::memcpy(&val, r + 4 * i, 4);
            val &= 0xFFFFFF;
          } else if (flags & 0x80) {
            val = r[i];
          } else {
            const size_t b = bits1 + i;
            val = r[b / 8] >> (7 - b % 8) & 1;
            if (!val) continue;
          }
          Pixel p{long(x + i), top + long(row + j)};
          out.value[p] = val;
          ++out.count[p];
        }
    }
  }
  return out;
}

}  // namespace imagetest

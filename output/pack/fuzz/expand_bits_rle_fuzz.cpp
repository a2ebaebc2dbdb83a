// Fuzz target for KLExpandBitsRLE: RLE data of any content and any rectangle must
// expand or fail without touching memory outside the data and the rectangle's rows.
// Input: bytes 0-5 image width, height, x, y, w, h (small, unchecked: the call
// checks them), byte 6 bit 0: RLE4, bits 1-3: row padding, then the data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kl/klpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const LONG W = data[0] % 64, H = data[1] % 32;
  const LONG x = static_cast<int8_t>(data[2]) % 64, y = static_cast<int8_t>(data[3]) % 32;
  const LONG w = data[4] % 65, h = data[5] % 33;
  const bool rle4 = data[6] & 1;
  const LONG pad = (data[6] >> 1) & 7;
  std::vector<uint8_t> in(data + 7, data + size);
  // The rectangle's rows, exactly: rows step bytes apart, the last one just its pixels.
  const LONG rowBytes = rle4 ? (w + 1) / 2 : w, step = rowBytes + pad;
  const size_t outSize = (w > 0 && h > 0) ? static_cast<size_t>(step) * (h - 1) + rowBytes : 1;
  std::vector<uint8_t> out(outSize);
  if (KLExpandBitsRLE(x, y, w, h, W, H, rle4 ? KLPACK_RLE4 : KLPACK_RLE8, in.data(), static_cast<DWORD>(in.size()),
                      out.data(), step) > 1)
    __builtin_trap();
  return 0;
}

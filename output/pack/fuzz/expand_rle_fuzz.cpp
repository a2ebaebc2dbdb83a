// Fuzz target for KLExpandRLE: RLE8/RLE4 data of any content must expand or fail
// without touching memory outside the data and the image's rows.
// Input: byte 0 width - 1 (mod 64), byte 1 height (mod 32, +1; bit 7 set: negative,
// top-down), byte 2 bit 0: RLE4, then the data (its size is the header's image size).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kl/klpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const LONG width = data[0] % 64 + 1, height = data[1] % 32 + 1;
  const bool rle4 = data[2] & 1;
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = (data[1] & 0x80) ? -height : height;
  h.biPlanes = 1;
  h.biBitCount = rle4 ? 4 : 8;
  h.biCompression = rle4 ? BI_RLE4 : BI_RLE8;
  std::vector<uint8_t> in(data + 3, data + size);
  h.biSizeImage = static_cast<DWORD>(in.size());
  const size_t stride = ((static_cast<size_t>(width) * h.biBitCount + 7) / 8 + 3) & ~static_cast<size_t>(3);
  std::vector<uint8_t> bits(stride * height);
  if (KLExpandRLE(&h, in.data(), bits.data()) > 1) __builtin_trap();
  return 0;
}

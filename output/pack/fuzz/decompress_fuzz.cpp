// Fuzz target for KLDecompressImage: a method-20 stream of any content must decode
// or fail without touching memory outside its input and the rows asked for.
// Input: byte 0 width - 1 (mod 64), byte 1 rows - 1 (mod 16), byte 2 row padding
// (mod 8), then the stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kl/klpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const DWORD width = data[0] % 64 + 1, rows = data[1] % 16 + 1, pad = data[2] % 8;
  const LONG step = static_cast<LONG>(width * 3 + pad);
  // Exact sizes, so any stray access is outside a heap block.
  std::vector<uint8_t> in(data + 3, data + size);
  std::vector<uint8_t> out(static_cast<size_t>(step) * (rows - 1) + width * 3);
  const DWORD got = KLDecompressImage(KLPACK_METHOD(KLPACK_PLANES, 0), width, rows, 24, step, out.data(),
                                      in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()));
  if (got > rows) __builtin_trap();
  return 0;
}

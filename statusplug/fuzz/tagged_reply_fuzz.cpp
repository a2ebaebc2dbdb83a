// Fuzz target: the tagged ("hbm") reply; the first byte is the tag looked for, the
// second the destination's size, the rest the reply.
#include <cstddef>
#include <cstdint>

#include "status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  BYTE dest[256];
  DWORD n = 0;
  monplug::FindTaggedField(data + 2, static_cast<DWORD>(size - 2), data[0], dest, data[1], &n);
  return 0;
}

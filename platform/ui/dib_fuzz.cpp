// Fuzz target of the DIB reader: the input's first byte says whether the rest is a
// .bmp file or a packed DIB (a module's bitmap, or an icon image); it is read into a
// bitmap, a DIB section and an icon, and each is freed (KLTestReadDib).
#include <cstddef>
#include <cstdint>
#include <vector>

#include <windows.h>

#include "klwin/wingdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x40000) return 0;
  // An exact-size copy, so that any read past the data is caught.
  std::vector<uint8_t> copy(data + 1, data + size);
  KLTestReadDib(copy.empty() ? nullptr : copy.data(), static_cast<DWORD>(copy.size()), data[0] & 1);
  return 0;
}

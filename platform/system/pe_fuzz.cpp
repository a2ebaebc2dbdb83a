// Fuzz target of the PE32 reader: validates and walks the resource tree of an
// image given as the input's bytes (KLTestParsePEResources).
#include <cstddef>
#include <cstdint>
#include <vector>

#include <windows.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  // An exact-size copy, so that any read past the image is caught.
  std::vector<uint8_t> image(data, data + size);
  KLTestParsePEResources(image.empty() ? nullptr : image.data(), static_cast<DWORD>(image.size()));
  return 0;
}

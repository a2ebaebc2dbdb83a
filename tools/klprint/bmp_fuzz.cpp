// Fuzz target of the main job's BMP reader: any bytes are refused or decode to an
// image whose rows and palette fit what the header said.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  klp::Image img;
  std::string error;
  if (klp::DecodeBmp(data, size, &img, &error)) {
    if (img.bits.size() != img.stride * img.height || img.stride * 8 < static_cast<size_t>(img.width) * img.bpp)
      std::abort();
    if (img.bpp != 24 && (img.palette.empty() || img.palette.size() > (1u << img.bpp))) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  return 0;
}

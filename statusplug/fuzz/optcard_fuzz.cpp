// Fuzz target: the option-card reply, read within its length.
#include <cstddef>
#include <cstdint>

#include "app.h"
#include "optcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char a[monplug::kPathSize], b[monplug::kPathSize];
  monplug::ParseOptionCardReply(reinterpret_cast<const char*>(data), static_cast<DWORD>(size), a, b);
  DWORD digits = 0;
  monplug::ParseDecimal(reinterpret_cast<const char*>(data), static_cast<DWORD>(size), &digits);
  return 0;
}

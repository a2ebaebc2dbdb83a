// Fuzz target of the dialog template reader: a template given as the input's bytes
// is read, and when it holds together the dialog it describes is made and destroyed
// (KLTestParseDialogTemplate).
#include <cstddef>
#include <cstdint>
#include <vector>

#include <windows.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  // An exact-size copy, so that any read past the template is caught.
  std::vector<uint8_t> copy(data, data + size);
  KLTestParseDialogTemplate(copy.empty() ? nullptr : copy.data(), static_cast<DWORD>(copy.size()));
  return 0;
}

// Fuzz target for the INI parser: parses, reads back and edits arbitrary text
// through KLTestParseProfile.
#include <cstdint>
#include <cstdlib>

#include <windows.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // The hook reports an edit that does not read back as written.
  if (KLTestParseProfile(reinterpret_cast<const char*>(data), static_cast<DWORD>(size)) == 0xFFFFFFFFu) abort();
  return 0;
}

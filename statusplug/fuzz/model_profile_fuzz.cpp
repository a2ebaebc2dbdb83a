// Fuzz target: the model profile's line reader. The first line names the section
// and the key ("section<TAB>key"), the rest is the profile text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* nl = std::memchr(text, '\n', size);
  if (!nl) return 0;
  size_t head = static_cast<size_t>(static_cast<const char*>(nl) - text);
  std::string names(text, head);
  size_t tab = names.find('\t');
  if (tab == std::string::npos) return 0;
  std::string section = names.substr(0, tab), key = names.substr(tab + 1);
  if (section.find('\0') != std::string::npos || key.find('\0') != std::string::npos) return 0;
  char value[monplug::kValueSize];
  for (bool quoted : {false, true}) {
    if (monplug::ScanProfileText(text + head + 1, static_cast<DWORD>(size - head - 1), section.c_str(), key.c_str(),
                                 quoted, value) == 0)
      monplug::DecimalOf(value);
  }
  return 0;
}

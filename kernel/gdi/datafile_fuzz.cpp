// Fuzz target of the kernel driver's reader of the printer data file: the input is
// the file's text. Every role is looked up in the kernel section, and each value
// found is composed into a module path behind a fixed folder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "modules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the file's bytes, without a terminator, as the driver's private copy holds them.
  std::vector<BYTE> text(data, data + size);
  static const ULONG kRoles[] = {KLKROLE_RESOURCE, KLKROLE_IMAGE_PAGE, KLKROLE_PRINTER_PAGE, KLKROLE_JOURNAL,
                                 KLKROLE_COMPRESS, KLKROLE_OUTPUT,     KLKROLE_COLOR_MANAGE, KLKROLE_WATFILE,
                                 0,                2,                  9,                    0xFFFFFFFFu};
  static const WCHAR kDir[] = u"C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2\\";
  for (ULONG role : kRoles) {
    CHAR value[MAX_PATH];
    if (!kgdi::GetModuleName(text.data(), static_cast<ULONG>(text.size()), role, value, sizeof value)) continue;
    if (std::strlen(value) >= sizeof value) __builtin_trap();
    WCHAR path[KL_KM_PATH_CCH];
    kgdi::ComposeModulePath(kDir, value, path);
  }
  return 0;
}

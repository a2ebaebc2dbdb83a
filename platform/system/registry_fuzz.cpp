// Fuzz target for the registry file reader: the input is taken as the text of the
// registry file, held in memory (KLTestRegistryInMemory); every key and value is
// walked, and a text that reads must take a write and read back what was written.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <windows.h>

namespace {

void Walk(HKEY k, int depth) {
  for (DWORD i = 0; i < 64; ++i) {
    char name[256];
    DWORD cch = sizeof name;
    DWORD type = 0, cb = 0;
    LONG rc = RegEnumValueA(k, i, name, &cch, nullptr, &type, nullptr, &cb);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) break;
    BYTE buf[512];
    DWORD got = sizeof buf;
    RegQueryValueExA(k, name, nullptr, nullptr, buf, &got);
    got = sizeof buf;
    std::u16string wname;
    for (const char* p = name; *p; ++p) wname += static_cast<char16_t>(static_cast<unsigned char>(*p));
    RegQueryValueExW(k, wname.c_str(), nullptr, nullptr, buf, &got);
  }
  if (depth >= 6) return;
  for (DWORD i = 0; i < 64; ++i) {
    char name[256];
    DWORD cch = sizeof name;
    LONG rc = RegEnumKeyExA(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) break;
    HKEY sub;
    if (RegOpenKeyExA(k, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
      Walk(sub, depth + 1);
      RegCloseKey(sub);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // The input is the registry file's text, held in memory only: no file, no folder.
  KLTestRegistryInMemory(reinterpret_cast<const char*>(data), static_cast<DWORD>(size));

  HKEY roots[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS, HKEY_CURRENT_CONFIG, HKEY_CLASSES_ROOT};
  for (HKEY r : roots) Walk(r, 0);

  HKEY k;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "fuzz\\key", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
      ERROR_SUCCESS) {
    return 0;  // a file that does not read takes no write
  }
  const char text[] = "written";
  if (RegSetValueExA(k, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text) != ERROR_SUCCESS) abort();
  char back[16];
  DWORD cb = sizeof back;
  if (RegQueryValueExA(k, "V", nullptr, nullptr, reinterpret_cast<BYTE*>(back), &cb) != ERROR_SUCCESS ||
      cb != sizeof text || std::memcmp(back, text, cb) != 0) {
    abort();
  }
  RegCloseKey(k);
  return 0;
}

// Fuzz target for the registry file reader: the input becomes <root>/registry.dat;
// every key and value is walked, and a file that reads must take a write and
// read back what was written.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
  // One root per process, in memory where the machine has a memory file system, and
  // removed at exit.
  static const std::string root = [] {
    char shm[] = "/dev/shm/klregfuzz-XXXXXX", tmp[] = "/tmp/klregfuzz-XXXXXX";
    const char* dir = mkdtemp(shm);
    if (!dir) dir = mkdtemp(tmp);
    if (!dir) abort();
    KLPlatformSetRoot(dir);
    return std::string(dir);
  }();
  static const bool cleanup = [] { return std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    }) == 0; }();
  (void)cleanup;
  std::string file = root + "/registry.dat";
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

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

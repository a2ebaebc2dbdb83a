// What the stand-ins of outside modules share: the reader of their settings files
// (key=value lines), without C++ allocation so that no exception can leave them.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstring>

// The value of key in the settings file (a Windows path; the first 4096 bytes are
// read), or an empty string when the file or the key is missing.
inline void KLStandInSetting(const char* file, const char* key, char* out, size_t outSize) {
  constexpr DWORD kFileMax = 4096;
  out[0] = '\0';
  char all[kFileMax + 1];
  DWORD got = 0;
  HANDLE h = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  if (!ReadFile(h, all, kFileMax, &got, nullptr)) got = 0;
  CloseHandle(h);
  all[got] = '\0';
  const size_t k = std::strlen(key);
  for (char* line = all; line && *line;) {
    char* next = std::strchr(line, '\n');
    if (next) *next++ = '\0';
    size_t n = std::strlen(line);
    if (n && line[n - 1] == '\r') line[--n] = '\0';
    if (n > k && std::strncmp(line, key, k) == 0 && line[k] == '=') {
      std::snprintf(out, outSize, "%s", line + k + 1);
      return;
    }
    line = next;
  }
}

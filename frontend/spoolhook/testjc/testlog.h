// The line log the test modules keep under the root, for the tests to read back.
#pragma once

#include <windows.h>

#include <cstring>

namespace testjc {

// Appends one line (a line feed is added) to the log at path; a log that cannot be
// opened is passed over.
inline void AppendLine(const char* path, const char* line) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  SetFilePointer(h, 0, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(h, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
  WriteFile(h, "\n", 1, &written, nullptr);
  CloseHandle(h);
}

}  // namespace testjc

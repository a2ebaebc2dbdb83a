// The argument record of the stand-ins of outside programs: the argument vector,
// one line with the arguments separated by a tab, appended to C:\<name>.log under
// the root, so that tests and the main job see what was started and with what.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// Appends the line and a line end to C:\<name>.log: 1, or 0 with a message on stderr.
inline bool KLAppendLog(const char* name, const std::string& text) {
  const std::string line = text + "\r\n";
  const std::string log = std::string("C:\\") + name + ".log";
  HANDLE h = CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = h != INVALID_HANDLE_VALUE;
  if (ok) {
    SetFilePointer(h, 0, nullptr, FILE_END);
    DWORD written = 0;
    ok = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) && written == line.size();
    CloseHandle(h);
  }
  if (!ok) std::fprintf(stderr, "%s: cannot write %s (error %lu)\n", name, log.c_str(),
                        static_cast<unsigned long>(GetLastError()));
  return ok;
}

inline bool KLRecordArguments(const char* name, int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += '\t';
    line += argv[i];
  }
  return KLAppendLog(name, line);
}

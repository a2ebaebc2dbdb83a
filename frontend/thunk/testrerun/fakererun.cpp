// A fake replay program for the thunk library's tests, built as klcrerun in a test
// module folder. It appends its argument count and arguments to C:\fakererun.log,
// then acts by the environment value KL_FAKERERUN: "exit" ends at once (status 3);
// "hang" waits (about an hour of its clock) without making a PageList; anything else
// makes the PageList of the header's job id, writes the job id at offset 0 and ends
// once the 16-bit side has written over it (or after about a minute).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kl/jobheader.h"
#include "../../spoolhook/testjc/testlog.h"

int main(int argc, char** argv) {
  std::string line = std::to_string(argc);
  for (int i = 0; i < argc; ++i) line += std::string("|") + argv[i];
  testjc::AppendLine("C:\\fakererun.log", line.c_str());
  const char* mode = std::getenv("KL_FAKERERUN");
  if (mode && std::strcmp(mode, "exit") == 0) return 3;
  if (mode && std::strcmp(mode, "hang") == 0) {
    for (int i = 0; i < 3600; ++i) Sleep(1000);
    return 4;
  }
  if (argc != 2) return 2;
  JobHeaderFile header = {};
  HANDLE h = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD got = 0;
  bool read = h != INVALID_HANDLE_VALUE && ReadFile(h, &header, sizeof header, &got, nullptr) && got == sizeof header;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!read || !KLJhValid(header)) return 5;
  std::string name = std::string(KL_PAGELIST_PREFIX) + " " + header.szJobId;
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, KL_PAGELIST_SIZE, name.c_str());
  auto* view = m ? static_cast<volatile char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
  if (!view) return 6;
  const size_t n = std::strlen(header.szJobId) + 1;
  for (size_t i = 0; i < n; ++i) view[i] = header.szJobId[i];
  for (int i = 0; i < 600 && view[0] == header.szJobId[0]; ++i) Sleep(100);
  UnmapViewOfFile(const_cast<char*>(view));
  CloseHandle(m);
  return 0;
}

// Set-up shared by the fuzz targets (no test framework here): a root folder of the
// process's own on a memory-backed folder, removed when the process ends, and the
// message program recorded inside the process instead of started for each input
// that fails; a file writer.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <windows.h>

namespace klfuzz {

inline std::string& RootPath() {
  static std::string root;
  return root;
}

inline void RemoveRoot() {
  std::error_code ec;
  std::filesystem::remove_all(RootPath(), ec);
}

// The messages asked for so far: the recorder only counts them.
inline unsigned long& Messages() {
  static unsigned long n = 0;
  return n;
}
inline void RecordMessage(LPCSTR) { ++Messages(); }

// Writes a file (a Windows path) anew with these bytes; aborts when it cannot.
inline void Put(LPCSTR path, const void* data, size_t size) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) std::abort();
  DWORD n = 0;
  const bool ok = size == 0 || (WriteFile(h, data, static_cast<DWORD>(size), &n, nullptr) && n == size);
  CloseHandle(h);
  if (!ok) std::abort();
}

// Makes a fresh folder <prefix>-XXXXXX on /dev/shm (else /tmp) the platform's root
// for the rest of the process and removes it at exit; WinExec records instead of
// starting. Its host path; aborts when it cannot be made.
inline std::string Root(const char* prefix) {
  if (!RootPath().empty()) return RootPath();
  struct stat st;
  const bool shm = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0;
  std::string root = std::string(shm ? "/dev/shm/" : "/tmp/") + prefix + "-XXXXXX";
  if (!mkdtemp(root.data())) std::abort();
  RootPath() = root;
  std::atexit(RemoveRoot);
  if (!KLPlatformSetRoot(root.c_str())) std::abort();
  KLTestSetExecRecorder(RecordMessage);
  return root;
}

}  // namespace klfuzz

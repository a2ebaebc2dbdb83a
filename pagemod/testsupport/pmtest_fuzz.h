// Set-up shared by the page-module fuzz targets (no test framework here): a fresh
// root for the process and the driver directory's modules kept loaded.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <windows.h>

namespace pmtest {

// The Windows path of a host path; "" when it has none.
inline std::string WinPath(const std::string& host) {
  char win[1024];
  return KLMapPathToWindows(host.c_str(), win, sizeof win) ? win : "";
}

// Makes a fresh root folder /tmp/<prefix>-XXXXXX the platform's root: its host path.
inline std::string FuzzRoot(const char* prefix) {
  std::string root = std::string("/tmp/") + prefix + "-XXXXXX";
  if (!mkdtemp(root.data()) || !KLPlatformSetRoot(root.c_str())) std::abort();
  return root;
}

// Loads a module of the driver directory for the rest of the process: a job loads
// and frees the modules it uses, and unloading an instrumented module would take its
// coverage counters away under the fuzzer.
inline HMODULE KeepLoaded(const std::string& driverDir, const char* file) {
  HMODULE m = LoadLibraryA(WinPath(driverDir + "/" + file).c_str());
  if (!m) std::abort();
  return m;
}

}  // namespace pmtest

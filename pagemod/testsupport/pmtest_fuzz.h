// Set-up shared by the page-module fuzz targets (no test framework here): a fresh
// root for the process (removed at exit), the driver directory's modules kept loaded, a channel into a
// file of the root, and the check that what it holds reads to its last byte.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <windows.h>

#include "kl/klout.h"
#include "klfuzz.h"
#include "kplread.h"

namespace pmtest {

// The Windows path of a host path; "" when it has none.
inline std::string WinPath(const std::string& host) {
  char win[1024];
  return KLMapPathToWindows(host.c_str(), win, sizeof win) ? win : "";
}

// A fresh root of the process's own, removed at exit (klfuzz.h): its host path.
inline std::string FuzzRoot(const char* prefix) { return klfuzz::Root(prefix); }

// Loads a module of the driver directory for the rest of the process: a job loads
// and frees the modules it uses, and unloading an instrumented module would take its
// coverage counters away under the fuzzer.
inline HMODULE KeepLoaded(const std::string& driverDir, const char* file) {
  HMODULE m = LoadLibraryA(WinPath(driverDir + "/" + file).c_str());
  if (!m) std::abort();
  return m;
}

// A channel of the driver directory's klcchan writing into C:\out.bin afresh for
// each run.
class FuzzChannel {
 public:
  FuzzChannel(const std::string& driverDir, const std::string& root) : host_(root + "/c/out.bin") {
    HMODULE chan = KeepLoaded(driverDir, "klcchan.so");
    start_ = reinterpret_cast<KLOUTStartPrinterProc>(GetProcAddress(chan, MAKEINTRESOURCEA(KLOUT_ORD_START_PRINTER)));
    if (!start_) std::abort();
  }
  OutputChannel* Open() {
    file_ = CreateFileA("C:\\out.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) std::abort();
    OutputTarget target{KLOUT_TARGET_FILE, 0, 0, file_};
    ch_ = nullptr;
    if (start_(&target, &ch_) != KLOUT_OK || !ch_) std::abort();
    return ch_;
  }
  // Ends the channel: every byte written.
  std::string Close() {
    ch_->EndPrinter(ch_);
    CloseHandle(file_);
    std::ifstream in(host_, std::ios::binary);  // drive C: is the root's c folder
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string host_;
  KLOUTStartPrinterProc start_ = nullptr;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  OutputChannel* ch_ = nullptr;
};

// Aborts unless the test stream reader reads the stream to its last byte (with text:
// character bytes between commands).
inline void RequireWellFormed(const std::string& bytes, bool text) {
  kplread::Result r = kplread::Read(bytes, text);
  if (!r.ok || r.consumed != bytes.size()) {
    std::fprintf(stderr, "stream not well-formed: %s\n", r.error.c_str());
    std::abort();
  }
}

}  // namespace pmtest

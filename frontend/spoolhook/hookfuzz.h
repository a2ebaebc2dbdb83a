// Set-up shared by the hooks' fuzz targets: a root of the process's own (klfuzz.h)
// with the sample printer installed from a driver folder whose job controller is the
// fake one, the modules the hooks bind kept loaded, and a job id of the printer; and
// the check after each job: no temporary file, no live block, the fake controller's
// files cleared.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "hooktest.h"
#include "install.h"
#include "klfuzz.h"

namespace klsht {

struct HookFuzz {
  std::string root;
  std::string temp;  // host path of the temporary folder
  HANDLE printer = nullptr;
  DWORD job = 0;
};

inline const HookFuzz& FuzzSetup(const char* prefix) {
  static const HookFuzz fuzz = [prefix] {
    HookFuzz f;
    f.root = klfuzz::Root(prefix);
    if (!InstallPrinter(f.root + "/drv")) std::abort();
    // The modules the hooks bind stay loaded between jobs: unloading an instrumented
    // library would pull its coverage counters from under the fuzzer.
    for (LPCSTR m : {KL_SAMPLE_DRIVER_DIR "\\klcdirector.so", KL_SAMPLE_DRIVER_DIR "\\klcchan.so",
                     KL_SAMPLE_DRIVER_DIR "\\KLRAWHND.DLL", KL_SAMPLE_DRIVER_DIR "\\KLFORM3.DLL"})
      if (!LoadLibraryA(m)) std::abort();
    if (!OpenPrinterA(const_cast<LPSTR>(KL_SAMPLE_PRINTER_NAME), &f.printer, nullptr)) std::abort();
    char doc[] = "fuzz";
    DOC_INFO_1A di = {doc, nullptr, nullptr};
    f.job = StartDocPrinterA(f.printer, 1, reinterpret_cast<LPBYTE>(&di));
    EndDocPrinter(f.printer);
    char tmp[MAX_PATH], host[4096];
    GetTempPathA(MAX_PATH, tmp);
    if (!f.job || !KLMapPathToHost(tmp, host, sizeof host)) std::abort();
    f.temp = host;
    return f;
  }();
  return fuzz;
}

inline void AfterJob(const HookFuzz& f, LONG live) {
  std::error_code ec;
  if (!std::filesystem::is_empty(f.temp, ec) && !ec) std::abort();
  if (KLTestLiveBlocks() != live) std::abort();
  std::filesystem::remove_all(f.root + "/c/fakejc", ec);
  std::filesystem::remove(f.root + "/c/fakejc.log", ec);
}

}  // namespace klsht

// Fuzz target: spool streams through the hooks. The input is a list of steps, each
// a byte (0 start page, 1 end page, other: data), and for data a u16 length and
// that many bytes; a start-document record is put in front when the first byte is
// odd. The hooks run on a SpoolJob of the sample printer with the fake job
// controller; every job is ended (or aborted when a step fails) and closed, and
// must leave no temporary file and no live block behind.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "hooktest.h"
#include "install.h"
#include "spoolhooks.h"

namespace {

HANDLE g_printer = nullptr;
DWORD g_job = 0;
std::string g_temp;
std::string g_root;

void RemoveRoot() {
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

bool Setup() {
  std::string root = std::filesystem::temp_directory_path().string() + "/klspoolhook-fuzz-" + std::to_string(getpid());
  std::filesystem::create_directories(root);
  g_root = root;
  std::atexit(RemoveRoot);
  if (!KLPlatformSetRoot(root.c_str()) || !klsht::InstallPrinter(root + "/drv")) return false;
  // The modules the hooks bind stay loaded between jobs: unloading an instrumented
  // library would pull its coverage counters from under the fuzzer.
  for (LPCSTR m : {KL_SAMPLE_DRIVER_DIR "\\klcdirector.so", KL_SAMPLE_DRIVER_DIR "\\klcchan.so",
                   KL_SAMPLE_DRIVER_DIR "\\KLRAWHND.DLL"}) {
    if (!LoadLibraryA(m)) return false;
  }
  if (!OpenPrinterA(const_cast<LPSTR>(KL_SAMPLE_PRINTER_NAME), &g_printer, nullptr)) return false;
  char doc[] = "fuzz";
  DOC_INFO_1A di = {doc, nullptr, nullptr};
  g_job = StartDocPrinterA(g_printer, 1, reinterpret_cast<LPBYTE>(&di));
  EndDocPrinter(g_printer);
  char tmp[MAX_PATH], host[4096];
  GetTempPathA(MAX_PATH, tmp);
  KLMapPathToHost(tmp, host, sizeof host);
  g_temp = host;
  return g_job != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  if (!ready || size == 0) return 0;
  LONG live = KLTestLiveBlocks();
  SpoolJob* job = KlSplStartDoc(g_printer, g_job);
  if (!job) return 0;
  bool ok = true;
  if (data[0] & 1) {
    klsht::Part part;
    part.copies = static_cast<SHORT>(data[0] >> 5);
    part.collate = 1;
    part.layout = static_cast<WORD>((data[0] & 2 ? 0x800 : 0) | (data[0] & 4 ? 0x8 : 0));
    part.printMode = data[0] & 16 ? 0 : 1;
    std::string r = klsht::Record(part);
    DWORD taken = 0;
    ok = KlSplWritePrinter(job, reinterpret_cast<const BYTE*>(r.data()), static_cast<DWORD>(r.size()), &taken);
  }
  size_t at = 1;
  while (ok && at < size) {
    uint8_t op = data[at++];
    if (op == 0) {
      ok = KlSplStartPage(job);
    } else if (op == 1) {
      ok = KlSplEndPage(job);
    } else {
      if (size - at < 2) break;
      size_t n = data[at] | data[at + 1] << 8;
      at += 2;
      if (n > size - at) n = size - at;
      const BYTE* p = data + at;
      at += n;
      // As the despooler: offer the buffer until it is taken.
      while (ok && n > 0) {
        DWORD taken = 0;
        ok = KlSplWritePrinter(job, p, static_cast<DWORD>(n), &taken);
        if (taken > n) taken = static_cast<DWORD>(n);
        if (ok && taken == 0) ok = false;
        p += taken;
        n -= taken;
      }
    }
  }
  if (ok) KlSplEndDoc(job);
  else KlSplAbort(job);
  KlSplClose(job);
  std::error_code ec;
  if (!std::filesystem::is_empty(g_temp, ec) && !ec) std::abort();
  if (KLTestLiveBlocks() != live) std::abort();
  std::filesystem::remove_all(g_root + "/c/fakejc", ec);
  std::filesystem::remove(g_root + "/c/fakejc.log", ec);
  return 0;
}

// The main job's despool step: DespoolJob and FormatDespool.
#include "despool.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "klres.h"

namespace klp {
namespace {

// The printer's level-2 block of GetPrinterA or GetPrinterDriverA.
std::vector<BYTE> Level2(HANDLE printer, bool driver) {
  DWORD needed = 0;
  if (driver) GetPrinterDriverA(printer, nullptr, 2, nullptr, 0, &needed);
  else GetPrinterA(printer, 2, nullptr, 0, &needed);
  std::vector<BYTE> info(needed);
  BOOL ok = needed && (driver ? GetPrinterDriverA(printer, nullptr, 2, info.data(), needed, &needed)
                              : GetPrinterA(printer, 2, info.data(), needed, &needed));
  if (!ok) info.clear();
  return info;
}

unsigned long long HostSize(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
}

}  // namespace

bool DespoolJob(const char* printerName, const std::string& spoolFile, DespoolResult* r) {
  *r = DespoolResult();
  HANDLE printer = nullptr;
  if (!OpenPrinterA(const_cast<LPSTR>(printerName), &printer, nullptr)) {
    r->error = "cannot open the printer";
    return false;
  }
  std::vector<BYTE> pi = Level2(printer, false), di = Level2(printer, true);
  ClosePrinter(printer);
  if (pi.empty() || di.empty()) {
    r->error = "cannot read the printer's description";
    return false;
  }
  LPCSTR port = reinterpret_cast<PRINTER_INFO_2A*>(pi.data())->pPortName;
  LPCSTR dataFile = reinterpret_cast<DRIVER_INFO_2A*>(di.data())->pDataFile;
  char portFile[MAX_PATH], host[4096];
  if (!port || !KLSpoolGetPortFile(port, portFile, sizeof portFile) ||
      !KLMapPathToHost(portFile, host, sizeof host)) {
    r->error = "cannot find the printer's port file";
    return false;
  }
  r->portFile = portFile;
  r->portHost = host;

  // The despool road needs the job controller: without it the hooks could only
  // report a module failure.
  char controller[MAX_PATH];
  if (!dataFile || !KLGetModuleName(0, KLSROLE_JOBCONMODULE, controller, dataFile)) {
    r->missing = "the job controller (JobConModule) named by the printer data file";
    return false;
  }
  if (GetFileAttributesA(controller) == INVALID_FILE_ATTRIBUTES) {
    r->missing = controller;
    return false;
  }

  unsigned long long before = HostSize(r->portHost);
  KL_DESPOOL_INFO info{};
  r->ran = true;
  r->ok = KLSpoolDespool(printerName, spoolFile.c_str(), &info) != FALSE;
  if (!r->ok) {
    r->error = "the despooler failed at step " + std::to_string(info.FailedStep) + " (error " +
               std::to_string(GetLastError()) + ")";
  }
  r->pages = info.Pages;
  r->buffers = info.Buffers;
  unsigned long long after = HostSize(r->portHost);
  r->bytes = after > before ? after - before : 0;
  std::ifstream in(r->portHost, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(before));
  char c;
  while (in.get(c))
    if (c == '\n') ++r->lines;
  return r->ok;
}

std::string FormatDespool(const DespoolResult& r) {
  std::string out;
  if (!r.missing.empty()) {
    out += "not despooled: the job controller module is missing (" + r.missing +
           "); the spool file above is the job's output so far\n";
    return out;
  }
  if (!r.ran) return "not despooled: " + r.error + "\n";
  out += "despooled through the spooler-side hooks: " + std::to_string(r.pages) + " pages, " +
         std::to_string(r.buffers) + " buffers" + (r.ok ? "" : "; " + r.error) + "\n";
  out += "port file: " + r.portFile + " (" + r.portHost + "): " + std::to_string(r.bytes) + " bytes, " +
         std::to_string(r.lines) + " lines\n";
  return out;
}

}  // namespace klp

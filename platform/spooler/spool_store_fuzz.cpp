// Fuzz target of the spooler's stored files, which anyone with access to the root can
// change between two calls: the input is cut into a printer's printerdata.bin and
// devmode.bin, the forms.bin and jobid files (six bytes in front give the first
// three lengths, u16 each; the jobid file takes the rest), and the calls that read them run: the printer's
// level-2 description with its devmode, its data values, the forms, a job start (the
// job id) and a printer-data write. The rules: no fault, and whatever the files hold,
// every call either fails or gives what it says it gives.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

#include "klfuzz.h"

namespace {

constexpr const char kPrinter[] = "FUZZ";

struct Paths {
  std::string data, devmode, forms, jobid, printerDir;
};

const Paths& Setup() {
  static const Paths paths = [] {
    const std::string root = klfuzz::Root("klspoolstore");
    DEVMODEW dm = {};
    dm.dmSize = sizeof dm;
    dm.dmFields = DM_ORIENTATION;
    dm.dmOrientation = 1;
    KL_PRINTER_SETUP s = {};
    s.pPrinterName = kPrinter;
    s.pDriverName = "Fuzz Driver";
    s.pDevMode = &dm;
    s.Flags = KL_SETUP_REPLACE;
    if (!KLSpoolInstallPrinter(&s)) std::abort();
    Paths p;
    const std::string spool = root + "/c/WINNT/system32/spool";
    p.printerDir = spool + "/printers/" + kPrinter;
    p.data = p.printerDir + "/printerdata.bin";
    p.devmode = p.printerDir + "/devmode.bin";
    p.forms = spool + "/forms.bin";
    p.jobid = spool + "/jobid";
    if (access((p.printerDir + "/printer.ini").c_str(), F_OK) != 0) std::abort();
    return p;
  }();
  return paths;
}

void Put(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || (size && write(fd, data, size) != static_cast<ssize_t>(size)) || close(fd) != 0) std::abort();
}

// The buffer of a size query and its call: false when either fails.
template <class Call>
bool Sized(std::vector<BYTE>* buf, Call call) {
  DWORD need = 0;
  call(nullptr, 0, &need);
  if (need == 0 || need > (1u << 24)) return false;
  buf->assign(need, 0);
  DWORD again = 0;
  if (!call(buf->data(), need, &again)) return false;
  if (again > need) std::abort();  // a success never needs more than it was given
  return true;
}

volatile size_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Paths& p = Setup();
  if (size < 6 || size > (1u << 20)) return 0;
  const std::string* files[4] = {&p.data, &p.devmode, &p.forms, &p.jobid};
  size_t at = 6;
  for (int i = 0; i < 4; ++i) {
    size_t n = i < 3 ? static_cast<size_t>(data[2 * i] | data[2 * i + 1] << 8) : size - at;
    if (n > size - at) n = size - at;
    Put(*files[i], data + at, n);
    at += n;
  }

  HANDLE h = nullptr;
  if (!OpenPrinterA(const_cast<LPSTR>(kPrinter), &h, nullptr)) return 0;
  std::vector<BYTE> buf;
  if (Sized(&buf, [&](BYTE* b, DWORD cb, DWORD* need) { return GetPrinterW(h, 2, b, cb, need); })) {
    const auto* pi = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    if (pi->pDevMode) g_sink = g_sink + pi->pDevMode->dmSize + pi->pDevMode->dmDriverExtra;
  }
  if (Sized(&buf, [&](BYTE* b, DWORD cb, DWORD* need) { return GetPrinterA(h, 2, b, cb, need); })) {
    const auto* pi = reinterpret_cast<const PRINTER_INFO_2A*>(buf.data());
    if (pi->pDevMode) g_sink = g_sink + pi->pDevMode->dmSize + pi->pDevMode->dmDriverExtra;
  }
  for (const char* name : {"SPLUserModePrinterDriver", "Value", ""}) {
    DWORD type = 0, need = 0;
    BYTE value[256];
    if (GetPrinterDataA(h, const_cast<LPSTR>(name), &type, value, sizeof value, &need) == ERROR_SUCCESS &&
        need > sizeof value)
      std::abort();
  }
  DWORD count = 0;
  if (Sized(&buf, [&](BYTE* b, DWORD cb, DWORD* need) { return EnumFormsW(h, 1, b, cb, need, &count); }))
    for (DWORD i = 0; i < count && i * sizeof(FORM_INFO_1W) < buf.size(); ++i)
      g_sink = g_sink + reinterpret_cast<const FORM_INFO_1W*>(buf.data())[i].Size.cx;
  WCHAR a4[] = u"A4";
  (void)Sized(&buf, [&](BYTE* b, DWORD cb, DWORD* need) { return GetFormW(h, a4, 1, b, cb, need); });
  char value[] = "v";
  (void)SetPrinterDataA(h, const_cast<LPSTR>("Value"), REG_SZ, reinterpret_cast<BYTE*>(value), sizeof value);
  char doc[] = "fuzz";
  DOC_INFO_1A di = {doc, nullptr, nullptr};
  if (StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&di))) {
    AbortPrinter(h);
    // The job's spool and shadow files go, so that the folder does not fill up.
    char spool[MAX_PATH];
    if (KLSpoolGetSpoolFile(h, spool, sizeof spool)) {
      DeleteFileA(spool);
      std::string shadow = spool;
      if (shadow.size() > 4) DeleteFileA((shadow.substr(0, shadow.size() - 4) + ".SHD").c_str());
    }
  }
  ClosePrinter(h);
  return 0;
}

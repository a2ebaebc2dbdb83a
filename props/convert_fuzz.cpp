// Fuzz target of the printer interface's readers of a caller's devmode: the
// spooler's conversion (DrvConvertDevMode, CDM_CONVERT and CDM_DRIVER_DEFAULT), the
// no-UI document properties (merge and validation, the write-out in the caller's
// sizes) and the device capabilities, on the sample printer. The input's first
// byte picks the output size and the mode; the rest is the caller's devmode, whose
// dmSize and dmDriverExtra are cut to the bytes given and which is copied into a
// block of exactly that size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devmode.h"
#include "fuzzinit.h"
#include "propexports.h"
#include "props.h"

namespace {

// What a devmode is trusted for whatever its size fields say: up to dmDriverExtra.
constexpr size_t kTrusted = offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD);

HANDLE SamplePrinter() {
  static HANDLE h = [] {
    klpropsfuzz::InstallOnce("klconvert-fuzz");
    HANDLE p = nullptr;
    if (!OpenPrinterA(const_cast<LPSTR>(KL_SAMPLE_PRINTER_NAME), &p, nullptr)) std::abort();
    return p;
  }();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + kTrusted) return 0;
  HANDLE printer = SamplePrinter();
  const uint8_t how = data[0];
  ++data;
  --size;
  // The devmode's claimed sizes cut to the bytes there are.
  std::vector<BYTE> in(data, data + size);
  auto* dm = reinterpret_cast<DEVMODEW*>(in.data());
  WORD dmSize = dm->dmSize, extra = dm->dmDriverExtra;
  if (dmSize > size) dmSize = static_cast<WORD>(size);
  if (static_cast<size_t>(dmSize) + extra > size) extra = static_cast<WORD>(size - dmSize);
  dm->dmSize = dmSize;
  dm->dmDriverExtra = extra;
  in.resize(static_cast<size_t>(dmSize) + extra < kTrusted ? kTrusted : static_cast<size_t>(dmSize) + extra);
  dm = reinterpret_cast<DEVMODEW*>(in.data());

  WCHAR name[] = u"KOLVA KL-C560";
  std::vector<BYTE> out(700);
  LONG cb = (how & 1) ? 686 : 685 + (how >> 4);
  (void)DrvConvertDevMode(name, dm, reinterpret_cast<DEVMODEW*>(out.data()), &cb, (how & 2) ? CDM_CONVERT : CDM_DRIVER_DEFAULT);

  // The caller's sizes bound the write-out: give exactly as many bytes.
  std::vector<BYTE> back(static_cast<size_t>(dmSize) + extra > 686 ? static_cast<size_t>(dmSize) + extra : 686);
  DOCUMENTPROPERTYHEADER hdr = {};
  hdr.cbSize = sizeof hdr;
  hdr.hPrinter = printer;
  hdr.pszPrinterName = name;
  hdr.pdmIn = dm;
  hdr.pdmOut = reinterpret_cast<DEVMODEW*>(back.data());
  hdr.fMode = DM_IN_BUFFER | DM_OUT_BUFFER;
  (void)SimpleDocumentProperties(&hdr);
  if (how & 4) (void)DrvDeviceCapabilities(printer, name, DC_FIELDS, nullptr, dm);
  return 0;
}

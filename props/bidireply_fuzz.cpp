// Fuzz target of the reader of a printer's status reply, on the sample printer: the
// input is the reply as the printer sends it, read into a device property block
// copied from the printer's own (every field inside the reply's length and within
// its width; a refused reply leaves the block as it was).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzzinit.h"
#include "props.h"

namespace {

UiData* Context() {
  static UiData* ui = [] {
    klpropsfuzz::InstallOnce("klbidireply-fuzz");
    HANDLE h = nullptr;
    if (!OpenPrinterA(const_cast<LPSTR>(KL_SAMPLE_PRINTER_NAME), &h, nullptr)) std::abort();
    UiData* u = FillUiData(h, nullptr, KLUI_NOUI);  // the printer stays open for the run
    if (!u) std::abort();
    return u;
  }();
  return ui;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UiData* ui = Context();
  // The reply in a block of its own size, so that a read past it is caught.
  std::vector<char> reply(data, data + size);
  KLDeviceProperty p;
  std::memcpy(&p, ui->deviceProperty, sizeof p);
  const BOOL read = SetPpropertyData(ui, &p, reply.data(), static_cast<DWORD>(reply.size()));
  if (!read && std::memcmp(&p, ui->deviceProperty, sizeof p) != 0) std::abort();
  if (read && (p.wOptSourceCount > KLDP_MAX_OPT_SOURCES || p.wFontOptionCount > 2 || p.wRomCount > 2)) std::abort();
  return 0;
}

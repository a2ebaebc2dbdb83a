// Fuzz target of devmode conversion and validation: an application's devmode is
// outside data. The input is the caller's devmode; its dmSize and dmDriverExtra are
// cut to the bytes given, which are copied into a block of exactly that size. The
// version checks and the conversion read it, then it is merged into the sample
// model's default devmode and the result validated against the model.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devconv.h"
#include "devmode.h"
#include "devprop.h"
#include "klfuzz.h"
#include "klres.h"

#ifndef KL_FUZZ_DRIVER_DIR
#error "KL_FUZZ_DRIVER_DIR names the built driver folder with the sample model"
#endif

namespace {

constexpr WORD kModelId = 560;
// What a devmode is trusted for whatever its size fields say: up to dmDriverExtra.
constexpr size_t kTrusted = offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD);

struct Model {
  HMODULE module = nullptr;
  LogPrinter* lp = nullptr;
  PaperTable* pt = nullptr;
  PrivateDevmode def = {};
  KLDeviceProperty prop = {};
};

// The sample model, loaded once from the build's driver folder under a fresh root.
const Model& SampleModel() {
  static Model m = [] {
    Model r;
    (void)klfuzz::Root("kldevmode");
    char win[MAX_PATH] = {};
    if (!KLMapPathToWindows(KL_FUZZ_DRIVER_DIR "/KLC560RS.DLL", win, sizeof win))
      std::abort();
    r.module = LoadLibraryA(win);
    if (!r.module) std::abort();
    r.lp = static_cast<LogPrinter*>(KLGetResource(r.module, kModelId, KLRT_LOGPRINTER));
    r.pt = static_cast<PaperTable*>(KLGetResource(r.module, KLRID_PAPERTABLE, KLRT_PAPERTABLE));
    if (!r.lp || !r.pt || !KLGetDefDevmode(r.module, kModelId, &r.def) || !KLGetDefProperty(r.module, &r.prop, kModelId))
      std::abort();
    return r;
  }();
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kTrusted + 1) return 0;
  const Model& model = SampleModel();
  const BOOL publicOnly = data[0] & 1;
  ++data;
  --size;
  // The devmode's own sizes, cut to what the input holds.
  WORD dmSize, dmDriverExtra;
  std::memcpy(&dmSize, data + offsetof(DEVMODEW, dmSize), sizeof dmSize);
  std::memcpy(&dmDriverExtra, data + offsetof(DEVMODEW, dmDriverExtra), sizeof dmDriverExtra);
  if (dmSize < kTrusted) dmSize = kTrusted;
  if (dmSize > size) dmSize = static_cast<WORD>(size);
  if (dmDriverExtra > size - dmSize) dmDriverExtra = static_cast<WORD>(size - dmSize);
  const size_t total = static_cast<size_t>(dmSize) + dmDriverExtra;
  BYTE* block = static_cast<BYTE*>(std::malloc(total));
  std::memcpy(block, data, total);
  std::memcpy(block + offsetof(DEVMODEW, dmSize), &dmSize, sizeof dmSize);
  std::memcpy(block + offsetof(DEVMODEW, dmDriverExtra), &dmDriverExtra, sizeof dmDriverExtra);
  // The engine hands devmodes over 2-byte aligned; malloc gives more.
  const DEVMODEW* src = reinterpret_cast<const DEVMODEW*>(block);

  volatile LONG sink = CheckDevmodeVersion(src) + GetValidPrivateSize(src);
  PrivateDevmode converted = model.def;
  sink = sink + ConvertDevmode(src, KLPublicPart(&converted));

  PrivateDevmode merged = model.def;
  if (KLMergeDevmode(&merged, src, publicOnly)) {
    KLDeviceProperty prop = model.prop;
    KLValidateDevMode(model.module, model.lp, &merged, &prop, nullptr, nullptr, model.pt);
  }
  (void)sink;
  std::free(block);
  return 0;
}

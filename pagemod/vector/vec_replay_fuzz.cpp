// Fuzz target of journal pages through the job controller into the vector modules:
// the input's first byte chooses the module (bit 0: colour) and whether the page is
// replayed in bands (bit 1, a job with extra bytes); the rest is a page file, sent
// twice through the controller's page entry and ended through its end entry, the
// controller loading the module through the sample model's module directory. The
// rules: no fault, no leak, every page file deleted, and a stream that the test
// stream reader reads to its last byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

#include "entries.h"
#include "kl/jobctx.h"
#include "pmtest_fuzz.h"
#include "pmtest_job.h"
#include "pmtest_replay.h"

namespace {

struct Fixture {
  pmtest::FuzzChannel* channel = nullptr;
  std::string dataFile;
};

Fixture* Setup() {
  static Fixture* f = nullptr;
  if (f) return f;
  f = new Fixture;
  const std::string root = pmtest::FuzzRoot("klvecreplay");
  const std::string drv = KL_FUZZ_DRIVER_DIR;
  // The controller and the page modules load and free these.
  for (const char* m : {"KLC560RS.DLL", "klcvecmono.so", "klcveccolor.so", "klcpreamble.so", "klcpack.so",
                        "KLPTNGEN.DLL"})
    (void)pmtest::KeepLoaded(drv, m);
  f->channel = new pmtest::FuzzChannel(drv, root);
  f->dataFile = pmtest::WinPath(drv + "/KLC560.DAT");
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  Fixture* f = Setup();
  pmtest::WritePageFile(data + 1, size - 1);

  JobSettings js = pmtest::SampleJobSettings(f->dataFile.c_str());
  js.dmColor = data[0] & 1 ? 2 : 1;
  js.Private.wPrintMode = 2;
  // A job with extra bytes is replayed in the module's bands.
  static const BYTE extra[16] = {};

  OutputChannel* ch = f->channel->Open();
  JobContext* job = jc::StartDoc(&js, data[0] & 2 ? extra : nullptr, ch);
  if (!job) std::abort();
  pmtest::ReplayTwiceAndEnd(job);
  const std::string bytes = f->channel->Close();

  pmtest::RequireWellFormed(bytes, true);
  return 0;
}

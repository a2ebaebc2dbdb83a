// Fuzz target of journal pages through the job controller into the host-rendered
// module, with the real rasteriser and band output module: the input's first byte
// chooses whether the page is replayed in bands (bit 1, a job with extra bytes) and
// whether it is turned (bit 2, landscape); the rest is a page file, sent twice
// through the controller's page entry and ended through its end entry. The page is
// small, so that each input is rendered quickly. The rules: no fault, no leak, every
// page file deleted, and a stream that the test stream reader reads to its last byte.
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
  const std::string root = pmtest::FuzzRoot("klhostreplay");
  const std::string drv = KL_FUZZ_DRIVER_DIR;
  // The controller and the page module load and free these.
  for (const char* m : {"KLC560RS.DLL", "klchostpage.so", "klcraster.so", "klcbands.so", "klcpreamble.so",
                        "klcpack.so", "KLPTNGEN.DLL"})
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
  js.dmColor = 2;
  js.Private.wPrintMode = 3;
  js.dwOutputWidth = js.dwPrintableWidth = 640;
  js.dwOutputLength = js.dwPrintableLength = 480;
  if (data[0] & 4) js.dmOrientation = 2;
  static const BYTE extra[16] = {};

  OutputChannel* ch = f->channel->Open();
  JobContext* job = jc::StartDoc(&js, data[0] & 2 ? extra : nullptr, ch);
  if (!job) std::abort();
  pmtest::ReplayTwiceAndEnd(job);
  const std::string bytes = f->channel->Close();

  pmtest::RequireWellFormed(bytes, false);
  return 0;
}

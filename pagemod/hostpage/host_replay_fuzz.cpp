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
  HANDLE page = CreateFileA("C:\\F.PG", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (page == INVALID_HANDLE_VALUE) std::abort();
  DWORD written = 0;
  if (size > 1 && !WriteFile(page, data + 1, static_cast<DWORD>(size - 1), &written, nullptr)) std::abort();
  CloseHandle(page);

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
  for (int k = 0; k < 2; ++k) {
    const std::string name = "C:\\F" + std::to_string(k) + ".PG";
    if (!CopyFileA("C:\\F.PG", name.c_str(), FALSE)) std::abort();
    (void)jc::SendPage(job, name.c_str(), 1);
  }
  (void)jc::EndDoc(job);
  const std::string bytes = f->channel->Close();
  DeleteFileA("C:\\F.PG");
  for (int k = 0; k < 2; ++k) {
    const std::string name = "C:\\F" + std::to_string(k) + ".PG";
    if (GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES) {
      std::fprintf(stderr, "page file %s left behind\n", name.c_str());
      std::abort();
    }
  }

  pmtest::RequireWellFormed(bytes, false);
  return 0;
}

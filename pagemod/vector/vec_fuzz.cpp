// Fuzz target for the vector modules: a job on fuzzed JobSettings must either fail to
// start, leaving no row and no byte, or give a stream that the test stream reader reads
// to its last byte.
// Input: byte 0 bit 0 colour module, bits 1-2 pages, bit 3 abort instead of end; byte 1
// bit 0 keep the fuzzed data-file path, bit 1 drawing: the rest is a page of drawing
// operations (vec_fuzz_draw.cpp) on the sample job; bit 2 (without bit 1) slots: the
// rest is the job's form and a page of text, glyphs, blits and overlay passes
// (vec_fuzz_slots.cpp); otherwise (u16 offset, u16 value)
// patches applied to a sample A4 job at 600 dpi (offsets modulo the JobSettings size).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <windows.h>

#include "kl/jobctx.h"
#include "pmtest_fuzz.h"
#include "pmtest_job.h"

void FuzzDrawing(PageModuleOps* ops, JobContext* job, const uint8_t* data, size_t size);
size_t FuzzSlotsJob(JobSettings* js, const uint8_t* data, size_t size);
void FuzzSlots(PageModuleOps* ops, JobContext* job, const uint8_t* data, size_t size);

namespace {

struct Fixture {
  HMODULE res = nullptr;
  DsplStartDocProc start[KLJC_ROWS] = {};
  pmtest::FuzzChannel* channel = nullptr;
  std::string dataFile;
};

Fixture* Setup() {
  static Fixture* f = nullptr;
  if (f) return f;
  f = new Fixture;
  const std::string root = pmtest::FuzzRoot("klvecfuzz");
  const std::string drv = KL_FUZZ_DRIVER_DIR;
  f->res = pmtest::KeepLoaded(drv, "KLC560RS.DLL");
  f->channel = new pmtest::FuzzChannel(drv, root);
  HMODULE mono = pmtest::KeepLoaded(drv, "klcvecmono.so");
  HMODULE colour = pmtest::KeepLoaded(drv, "klcveccolor.so");
  for (const char* m : {"klcpreamble.so", "klcpack.so", "KLPTNGEN.DLL", "KLFORM3.DLL"})
    (void)pmtest::KeepLoaded(drv, m);
  f->start[KLJC_ROW_MONO] = reinterpret_cast<DsplStartDocProc>(GetProcAddress(mono, MAKEINTRESOURCEA(KLPM_ORD_START_DOC)));
  f->start[KLJC_ROW_COLOR] =
      reinterpret_cast<DsplStartDocProc>(GetProcAddress(colour, MAKEINTRESOURCEA(KLPM_ORD_START_DOC)));
  if (!f->start[0] || !f->start[2]) std::abort();
  f->dataFile = pmtest::WinPath(drv + "/KLC560.DAT");
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Fixture* f = Setup();
  static JobContext job;
  job = JobContext{};
  job.Settings = pmtest::SampleJobSettings(f->dataFile.c_str());
  job.Settings.dmColor = 2;
  BYTE* js = reinterpret_cast<BYTE*>(&job.Settings);
  bool drawing = (data[1] & 2) != 0;
  bool slots = !drawing && (data[1] & 4) != 0;
  for (size_t i = 2; !drawing && !slots && i + 4 <= size; i += 4) {
    size_t at = (data[i] | data[i + 1] << 8) % (sizeof(JobSettings) - 1);
    std::memcpy(js + at, data + i + 2, 2);
  }
  if (!(data[1] & 1)) {
    std::memset(job.Settings.szDataFile, 0, sizeof job.Settings.szDataFile);
    std::strncpy(job.Settings.szDataFile, f->dataFile.c_str(), sizeof job.Settings.szDataFile - 1);
  }
  size_t page = 2;
  if (slots) page += FuzzSlotsJob(&job.Settings, data + 2, size - 2);
  job.hResModule = f->res;
  int row = (data[0] & 1) ? KLJC_ROW_COLOR : KLJC_ROW_MONO;
  int pages = data[0] >> 1 & 3;

  job.pChannel = f->channel->Open();

  DWORD started = f->start[row](&job);
  PageModuleOps* ops = job.apRow[row];
  if (started) {
    if (!ops) std::abort();
    for (int p = 0; p < pages; ++p) {
      BYTE zeros[8] = {};
      ops->StartPage(&job, zeros);
      if (drawing) FuzzDrawing(ops, &job, data + 2, size - 2);
      if (slots) FuzzSlots(ops, &job, data + page, size - page);
      RECT band;
      for (int n = 0; n < 4 && ops->NextBand(&job, &band) == KLPM_BAND_MORE; ++n) {
      }
      ops->EndPage(&job);
    }
    if (data[0] & 8)
      ops->AbortDoc(&job);
    else
      ops->EndDoc(&job);
  } else if (ops) {
    std::abort();  // a failed start leaves its row
  }
  const std::string bytes = f->channel->Close();
  if (!started && !bytes.empty()) std::abort();
  pmtest::RequireWellFormed(bytes, slots);  // device text leaves character bytes
  return 0;
}

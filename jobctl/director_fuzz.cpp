// Fuzz target of the job loop over page files: the input's first byte chooses the
// job's layout (N-up 2 or 4, bands, the N-up frame, blank skipping, automatic
// monochrome), the rest is a page file sent three times through the page entry and
// ended through the end entry, into a page module that only answers. The rules: no
// fault, no leak, and every page file deleted.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "director.h"
#include "entries.h"
#include "jobcore.h"

namespace {

DWORD Ok1(JobContext*) { return 1; }
DWORD Ok2(JobContext*, void*) { return 1; }
DWORD g_bands;
DWORD Band(JobContext*, RECT* r) {
  *r = RECT{0, static_cast<LONG>(g_bands) * 2000, 4800, static_cast<LONG>(g_bands) * 2000 + 2000};
  return ++g_bands >= 3 ? (g_bands = 0, KLPM_BAND_LAST) : KLPM_BAND_MORE;
}
DWORD Path(JobContext*, DWORD) { return 1; }
DWORD EndPath(JobContext*, DWORD, DWORD, const void*, const void*) { return 1; }
DWORD Text(JobContext*, const void*, const void*, const RECT*, const void*, const void*) { return 1; }
DWORD Glyph(JobContext*, const void*, const void*) { return 1; }
DWORD Object(JobContext*, const void*, const void*, const void*, const void*, const RECT*) { return 1; }
DWORD Blt(JobContext*, const void*, const void*, const void*, const void*) { return 1; }
DWORD Clip(JobContext*, const RECT*) { return 1; }
DWORD Overlay(JobContext*, const POINT*, DWORD) { return 1; }

PageModuleOps g_ops;

const std::string& Root() {
  static const std::string root = [] {
    char tmpl[] = "/tmp/kljcfuzzXXXXXX";
    std::string r = mkdtemp(tmpl);
    if (!KLPlatformSetRoot(r.c_str())) std::abort();
    return r;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  (void)Root();
  const uint8_t mode = data[0];
  HANDLE f = CreateFileA("C:\\F.PG", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) std::abort();
  DWORD written = 0;
  if (size > 1 && !WriteFile(f, data + 1, static_cast<DWORD>(size - 1), &written, nullptr)) std::abort();
  CloseHandle(f);

  auto* job = static_cast<JobContext*>(GlobalAlloc(GPTR, sizeof(JobContext)));
  if (!job) std::abort();
  JobSettings& s = job->Settings;
  s.dwPrintableWidth = 4800;
  s.dwPrintableLength = 6000;
  s.dwOutputWidth = mode & 0x40 ? 0 : 4960;  // a zero sheet must not divide
  s.dwOutputLength = 7016;
  s.dwGlyphCacheSize = KLJS_GLYPH_CACHE_DEFAULT;
  s.dmColor = 2;
  s.Private.wXResolution = 600;
  s.Private.wYResolution = 600;
  if (mode & 1) s.Private.wLayout |= KLLAYOUT_MERGE;
  if (mode & 2) s.Private.wMergeKind = 3;
  if (mode & 4) s.Private.wLayout |= KLLAYOUT_MERGE_FRAME | KLLAYOUT_ZOOM | KLLAYOUT_FREE_RATIO;
  if (mode & 8) s.Private.wJobFlags |= KLJOB_AUTO_MONO;
  if (!jc::CreateJobHeaps(job) || !jc::CreateObjectTables(job)) std::abort();
  jc::SetGlyphLimits(job);
  job->lRowInUse = KLJC_ROW_NONE;
  if (mode & 0x10) job->dwOptions |= KLJO_BANDED;
  if (mode & 0x20) job->dwOptions |= KLJO_SKIP_BLANK;
  if ((mode & 1) && (mode & 4)) job->dwOptions |= KLJO_NUP_FRAME;
  if (mode & 8) job->dwOptions |= KLJO_AUTO_MONO;
  // Both vector rows answer; the module is "loaded" already.
  g_ops = PageModuleOps{nullptr, Ok1, Ok1, Ok2, Ok1, Band, Path, EndPath, Text, Glyph, Object, Blt, Clip, Overlay, {}};
  g_ops.Cache[KLPM_CACHE_GLYPH].dwCapacity = 10;
  g_ops.Cache[KLPM_CACHE_BITMAP].dwCapacity = 2;
  g_bands = 0;
  if (!jc::MakeSlotCaches(&g_ops)) std::abort();
  job->apRow[KLJC_ROW_COLOR] = &g_ops;
  job->apRow[KLJC_ROW_MONO] = nullptr;
  // The mono row falls back to the colour row's table when chosen.
  for (int k = 0; k < 3; ++k) {
    // Each page is a copy of the input, deleted when released.
    const std::string name = "C:\\F" + std::to_string(k) + ".PG";
    if (!CopyFileA("C:\\F.PG", name.c_str(), FALSE)) std::abort();
    (void)jc::SendPage(job, name.c_str(), 1);
    if (!job->apRow[KLJC_ROW_COLOR]) {
      // A mono sheet switched modules: put the table back for the next sheet.
      if (!jc::MakeSlotCaches(&g_ops)) std::abort();
      job->apRow[KLJC_ROW_COLOR] = &g_ops;
    }
  }
  (void)jc::EndDoc(job);
  DeleteFileA("C:\\F.PG");
  for (int k = 0; k < 3; ++k) {
    const std::string name = "C:\\F" + std::to_string(k) + ".PG";
    if (GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES) {
      fprintf(stderr, "page file %s left behind\n", name.c_str());
      std::abort();
    }
  }
  return 0;
}

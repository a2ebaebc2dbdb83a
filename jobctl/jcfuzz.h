// Set-up shared by the job controller's fuzz targets: a root of the process's own
// (klfuzz.h) and a job of the sample page geometry whose colour row is a page
// module that only answers; the input's mode byte chooses the job's layout (N-up 2
// or 4, bands, the N-up frame, blank skipping, automatic monochrome).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "director.h"
#include "entries.h"
#include "jcstub.h"
#include "jobcore.h"
#include "klfuzz.h"

namespace jcfuzz {

// The slots that only answer are the test stub's; the bands run three deep here.
using jcstub::Blt, jcstub::Clip, jcstub::EndPath, jcstub::Glyph, jcstub::Object, jcstub::Ok1, jcstub::Ok2,
    jcstub::Overlay, jcstub::Path, jcstub::Text;
inline DWORD g_bands;
inline DWORD Band(JobContext*, RECT* r) {
  *r = RECT{0, static_cast<LONG>(g_bands) * 2000, 4800, static_cast<LONG>(g_bands) * 2000 + 2000};
  return ++g_bands >= 3 ? (g_bands = 0, KLPM_BAND_LAST) : KLPM_BAND_MORE;
}

inline PageModuleOps g_ops;

// The job's colour row: the answering module with fresh slot caches.
inline void PutRow(JobContext* job) {
  if (!jc::MakeSlotCaches(&g_ops)) std::abort();
  job->apRow[KLJC_ROW_COLOR] = &g_ops;
}

inline JobContext* NewJob(uint8_t mode) {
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
  PutRow(job);
  job->apRow[KLJC_ROW_MONO] = nullptr;
  return job;
}

// Sends a page file (kept: the caller owns it); a mono sheet that switched modules
// gets the table back for the next sheet.
inline void SendPage(JobContext* job, const char* page) {
  (void)jc::SendPage(job, page, 0);
  if (!job->apRow[KLJC_ROW_COLOR]) PutRow(job);
}

}  // namespace jcfuzz

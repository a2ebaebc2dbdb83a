// A page module of no-ops for the fuzz targets and the benchmark of the replay core
// (every slot succeeds; the caller may give its own glyph and blit slots), and a job
// made as the job start makes it with that module in the colour row.
#pragma once

#include <cstdlib>

#include "jobcore.h"
#include "records.h"
#include "kl/jobctx.h"

namespace jcstub {

inline DWORD Ok1(JobContext*) { return 1; }
inline DWORD Ok2(JobContext*, void*) { return 1; }
inline DWORD Band(JobContext*, RECT*) { return KLPM_BAND_LAST; }
inline DWORD Path(JobContext*, DWORD) { return 1; }
inline DWORD EndPath(JobContext*, DWORD, DWORD, const void*, const void*) { return 1; }
inline DWORD Text(JobContext*, const void*, const void*, const RECT*, const void*, const void*) { return 1; }
inline DWORD Glyph(JobContext*, const void*, const void*) { return 1; }
inline DWORD Object(JobContext*, const void*, const void*, const void*, const void*, const RECT*) { return 1; }
inline DWORD Blt(JobContext*, const void*, const void*, const void*, const void*) { return 1; }
inline DWORD Clip(JobContext*, const RECT*) { return 1; }
inline DWORD Overlay(JobContext*, const POINT*, DWORD) { return 1; }

struct Job {
  JobContext job{};
  PageModuleOps ops{};
  // `adjust` changes the settings before the heaps and tables are made; the module
  // keeps glyphSlots glyphs and bitmapSlots bitmaps.
  template <typename F>
  Job(F adjust, DsplBitBltProc blt = Blt, DsplDrawBitImageProc glyph = Glyph, DWORD glyphSlots = 0,
      DWORD bitmapSlots = 0) {
    job.Settings.dwPrintableWidth = 4800;
    job.Settings.dwPrintableLength = 6800;
    job.Settings.dwGlyphCacheSize = KLJS_GLYPH_CACHE_DEFAULT;
    job.Settings.Private.wXResolution = 600;
    job.Settings.Private.wYResolution = 300;
    adjust(job.Settings);
    if (!jc::CreateJobHeaps(&job) || !jc::CreateObjectTables(&job)) std::abort();
    jc::SetGlyphLimits(&job);
    ops = PageModuleOps{nullptr, Ok1, Ok1, Ok2, Ok1, Band, Path, EndPath, Text, glyph, Object, blt, Clip, Overlay, {}};
    ops.Cache[KLPM_CACHE_GLYPH].dwCapacity = glyphSlots;
    ops.Cache[KLPM_CACHE_BITMAP].dwCapacity = bitmapSlots;
    if (!jc::MakeSlotCaches(&ops)) std::abort();
    job.apRow[KLJC_ROW_COLOR] = &ops;
    job.lRowInUse = KLJC_ROW_COLOR;
  }
  ~Job() {
    jc::FreeSlotCaches(&ops);
    jc::ResetPathState(&job);
    jc::DestroyObjectTables(&job);
    jc::DestroyJobHeaps(&job);
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
};

}  // namespace jcstub

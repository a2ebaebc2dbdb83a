// The host-rendered module's binding and page road: DsplStartDoc (the context, the
// libraries by role, the rasteriser's entries, the band output job), the page and
// band slots, the ends of the job, and the band sink KLDataOut.
#include <cstring>

#include "host_internal.h"
#include "kl/hostgeom.h"
#include "klmodel.h"
#include "klres.h"
#include "pmload.h"

namespace host {

namespace {

// Runs a print job from start to end. DsplStartDoc builds the context, whose first member is the
// slot table, and hangs it in the job's row, loads the libraries and opens the band output job.
// For each page the caller then uses StartPage, NextBand for each window, and EndPage. NextBand
// and EndPage hand the rasteriser KLDataOut, through which finished bands flow back and on to the
// output module's BandOut. EndDoc and AbortDoc both close down through Finish, after which the
// context no longer exists.
constexpr WORD kModelBandsOutside = 0x4000;  // model id bit 14: an outside band output module
constexpr DWORD kWindowBytes = 1398101;     // the band window's budget of dots

template <class T>
bool Bind(HMODULE m, WORD ordinal, T* fn) {
  *fn = reinterpret_cast<T>(GetProcAddress(m, MAKEINTRESOURCEA(ordinal)));
  return *fn != nullptr;
}

// Binds the 52 entries in the order of the table; a missing one fails the start.
bool BindRasteriser(HMODULE m, Immd* t) {
  // The result is stored by index, so this order must match the members of Immd exactly; the size
  // assertion there checks the count but not the order. Numbers are not ascending throughout: 1410
  // at index 44 fills SetLogicalFunc2.
  static const WORD kOrdinals[52] = {1000, 1001, 1100, 1101, 1102, 1103, 1200, 1201, 1202, 1203, 1204, 1205, 1206,
                                     1207, 1208, 1209, 1210, 1211, 1300, 1301, 1302, 1400, 1401, 1402, 1403, 1404,
                                     1405, 1406, 1407, 1408, 1409, 1500, 1501, 1600, 1601, 1602, 1700, 1701, 1702,
                                     1703, 1704, 1705, 1706, 1707, 1410, 1800, 1411, 1212, 1213, 1214, 1215, 1708};
  void** slots = reinterpret_cast<void**>(t);
  for (int i = 0; i < 52; ++i) {
    FARPROC p = GetProcAddress(m, MAKEINTRESOURCEA(kOrdinals[i]));
    if (!p) return false;
    slots[i] = reinterpret_cast<void*>(p);
  }
  return true;
}

// Without an outside module structModule is the same handle as bandsModule, and structLoaded keeps
// it from being freed twice. Clearing the handles makes a second call harmless.
void ReleaseLibraries(HostContext* c) {
  if (c->structLoaded && c->structModule) FreeLibrary(c->structModule);
  c->structModule = nullptr;
  c->structLoaded = 0;
  HMODULE* mods[] = {&c->rasterModule, &c->patternModule, &c->compressModule, &c->bandsModule};
  for (HMODULE* m : mods) {
    if (*m) FreeLibrary(*m);
    *m = nullptr;
  }
}

// Undoes a start: libraries, context, row.
void Drop(JobContext* job, HostContext* c) {
  // The handles live in the context, so the libraries go first. The slot table is part of the
  // freed block too, and c must not be used after this.
  ReleaseLibraries(c);
  GlobalFree(c);
  job->apRow[kRow] = nullptr;
}

DWORD EndDoc(JobContext* job);
DWORD AbortDoc(JobContext* job);
DWORD StartPage(JobContext* job, void* ignored);
DWORD EndPage(JobContext* job);
DWORD NextBand(JobContext* job, RECT* band);
// Draws nothing and reports success, so a caller that asks for an overlay carries on.
DWORD FormOverlay(JobContext* job, const POINT* offset, DWORD pass) {
  (void)job, (void)offset, (void)pass;
  return 1;
}

SHORT PageType(DWORD options) {
  const bool mode3 = (options & KLJO_PRINT_MODE3) != 0, banded = (options & KLJO_BANDED) != 0;
  if (mode3) return banded ? IMMD_PAGE_RAW_BANDED : IMMD_PAGE_RAW;
  return banded ? IMMD_PAGE_LIST_BANDED : IMMD_PAGE_LIST;
}

// Ends the rasteriser's page and instance and the band output job, releases
// everything and clears the row; the result says whether all of it went well.
DWORD Finish(JobContext* job, HostContext* c, bool abort) {
  // A failing step only marks the result; the remaining steps still run, so nothing stays open
  // because an earlier one went wrong.
  bool ok = true;
  if (c->instance) {
    // Just an abort disposes of an open page; a normal end goes straight to ending the instance.
    if (abort && c->pageOpen && c->immd.DisposePage(c->instance) != IMMD_OK) ok = false;
    c->pageOpen = 0;
    if (c->immd.End(c->instance) != 0) ok = false;
    c->instance = nullptr;
  }
  FreeDrawBuffers(c);
  // The band output job writes the job's closing lines and reports a port write
  // that failed anywhere in the job.
  if (c->outputJob && c->DestroyJob(c->outputJob) < 0) ok = false;
  c->outputJob = nullptr;
  // Must come last: DestroyJob is code in a library that Drop unloads, and the buffers above hang
  // off the context that it frees.
  Drop(job, c);
  return ok ? 1 : 0;
}

// A 0 can mean that a closing step failed, yet the context is released all the same.
DWORD EndDoc(JobContext* job) {
  HostContext* c = Ctx(job);
  if (!c) return 0;
  return Finish(job, c, false);
}

DWORD AbortDoc(JobContext* job) {
  HostContext* c = Ctx(job);
  if (!c) return 0;
  return Finish(job, c, true);
}

// Creates the rasteriser instance on the first page and reuses it later. Then it opens the output
// page, opens the rasteriser page, sets its matrix and works out the band windows. It returns the
// number of windows, which is at least 1, or 0 on failure.
DWORD StartPage(JobContext* job, void* ignored) {
  (void)ignored;
  HostContext* c = Ctx(job);
  if (!c) return 0;
  const JobSettings& js = job->Settings;
  const bool outside = (js.wModelId & kModelBandsOutside) != 0;
  if (!c->instance) {
    // A failed instance fails the page; the job's end still closes the band output
    // job and releases the libraries.
    c->instance = c->immd.Init(c->width + 2 * c->margin, c->height + 2 * c->margin, static_cast<SHORT>(kBandRows),
                               c->resX, c->rasterOptions);
    if (!c->instance) return 0;
    if (c->immd.SetImageCacheInfo(c->imageCacheCount, c->instance) != IMMD_OK) return 0;
  }
  void* p = outside ? job : nullptr;
  if (c->InitPage(c->outputJob, p) < 0) return 0;
  (void)c->DestroyStruct(KLBAND_STRUCT_PAGE, p);
  // A page still open here was never closed by EndPage, or its closing failed; it is thrown away
  // before the new one is opened.
  if (c->pageOpen) {
    (void)c->immd.DisposePage(c->instance);
    c->pageOpen = 0;
  }
  if (c->immd.NewPage(c->pageType, c->instance) != IMMD_OK) return 0;
  c->pageOpen = 1;
  const LONG m = c->margin;
  // The comparison depends on the numeric order of the page type constants; DsplStartDoc makes the
  // same test for the page size.
  const KLHostGeometry g = KLHostPageGeometry(js, c->pageType >= IMMD_PAGE_RAW_BANDED);
  if (c->immd.SetMatrix(g.matrix, c->instance) != IMMD_OK) return 0;
  // Values remembered from the previous page must not suppress settings that the new page needs.
  ResetDrawState(c);
  c->windowState = 1;
  // Windows step along the page length in orientations 1 and 2, and along its width in 3 and 4.
  const LONG pageHeight =
      static_cast<LONG>(c->orientation <= 2 ? js.dwOutputLength : js.dwOutputWidth);
  LONG r = (pageHeight + m) / static_cast<LONG>(c->windows);
  // Rounded up to whole bands of 64 rows. A length of 6800 with margin 50 and 4 windows gives 6850
  // / 4 = 1712, raised to 1728.
  r = r < kBandRows ? kBandRows : (r + kBandRows - 1) / kBandRows * kBandRows;
  c->windowRows = r;
  return c->windows;
}

// Moves the window one step along the page and the rasteriser by the matching number of bands.
// Window state 1 sets the first window, 2 steps from the previous one, and 3 yields an empty
// rectangle and leaves the rasteriser where it is.
DWORD NextBand(JobContext* job, RECT* band) {
  HostContext* c = Ctx(job);
  if (!c || !band) return 0;
  (void)PopPushed(c);
  const JobSettings& js = job->Settings;
  const LONG pw = static_cast<LONG>(js.dwOutputWidth), ph = static_cast<LONG>(js.dwOutputLength);
  const LONG r = c->windowRows;
  RECT& w = c->window;
  DWORD result = KLPM_BAND_MORE;
  LONG bands = 0;
  if (c->windowState == 3) {
    w = RECT{0, 0, 0, 0};
  } else {
    if (c->windowState == 1) {
      // The rasteriser's page begins with the margin, which the caller's window leaves out. With
      // 1728 rows and margin 50, the first window is 1678 rows high but still stands for 1728 / 64
      // = 27 bands.
      const LONG e = r - c->margin;
      switch (c->orientation) {
        case 2: w = RECT{0, ph - e, pw, ph}; break;
        case 3: w = RECT{0, 0, e, ph}; break;
        case 4: w = RECT{pw - e, 0, pw, ph}; break;
        default: w = RECT{0, 0, pw, e}; break;
      }
      bands = r / kBandRows;
    } else {
      // Each window starts where the last one ended, so the shared edge is copied before the far
      // edge is moved: 0 to 1678 is followed by 1678 to 3406. Orientations 2 and 4 run backwards
      // from the far edge.
      switch (c->orientation) {
        case 2: w.bottom = w.top, w.top = w.bottom - r; break;
        case 3: w.left = w.right, w.right = w.left + r; break;
        case 4: w.right = w.left, w.left = w.right - r; break;
        default: w.top = w.bottom, w.bottom = w.top + r; break;
      }
    }
    // Just a window that passes the page edge is the last. One that ends exactly on it is followed
    // by another, which is clipped to nothing and moves no bands.
    bool last = false;
    switch (c->orientation) {
      case 2: last = w.top < 0; if (last) w.top = 0; break;
      case 3: last = w.right > pw; if (last) w.right = pw; break;
      case 4: last = w.left < 0; if (last) w.left = 0; break;
      default: last = w.bottom > ph; if (last) w.bottom = ph; break;
    }
    if (c->windowState == 2) {
      // Counted after clipping and rounded up, so 100 remaining rows still take 2 bands.
      const LONG extent = c->orientation <= 2 ? w.bottom - w.top : w.right - w.left;
      bands = extent > 0 ? (extent + kBandRows - 1) / kBandRows : 0;
    }
    result = last ? KLPM_BAND_LAST : KLPM_BAND_MORE;
    c->windowState = last ? 3 : 2;
  }
  *band = w;
  // After the last window there is nothing left to move the rasteriser over.
  if (bands > 0 && c->immd.NextBand(bands, &KLDataOut, job, c->instance) != IMMD_OK) return 0;
  InvalidateForBand(c);
  return result;
}

// ClosePage sends what is left of the page through KLDataOut, so it has to come before the output
// module's NextPage. If it fails, pageOpen stays set and the next StartPage or an abort disposes
// of the page.
DWORD EndPage(JobContext* job) {
  HostContext* c = Ctx(job);
  if (!c || !c->instance) return 0;
  (void)PopPushed(c);
  if (c->immd.ClosePage(&KLDataOut, job, c->instance) != IMMD_OK) return 0;
  c->pageOpen = 0;
  return c->NextPage(c->outputJob) >= 0 ? 1 : 0;
}

}  // namespace

}  // namespace host

using namespace host;

// Fills the context step by step, and each failure goes through Drop, which works on a half-built
// context. The output job is started last, so no earlier failure has one to close.
extern "C" DWORD DsplStartDoc(JobContext* job) {
  if (!job || !job->pChannel) return 0;
  const JobSettings& js = job->Settings;
  // The name is passed on as a C string, so it must end inside its array.
  if (!std::memchr(js.szDataFile, '\0', sizeof js.szDataFile)) return 0;
  // Zeroed memory matters: library handles not yet loaded must be null for ReleaseLibraries to
  // skip them.
  auto* c = static_cast<HostContext*>(GlobalAlloc(GPTR, sizeof(HostContext)));
  if (!c) return 0;
  job->apRow[kRow] = &c->ops;
  c->job = job;
  PageModuleOps& ops = c->ops;
  ops.StartDoc = &DsplStartDoc;
  ops.EndDoc = &EndDoc;
  ops.AbortDoc = &AbortDoc;
  ops.StartPage = &StartPage;
  ops.EndPage = &EndPage;
  ops.NextBand = &NextBand;
  ops.BeginPath = &BeginPath;
  ops.EndPath = &EndPath;
  ops.TextOut = &TextOut;
  ops.DrawBitImage = &DrawBitImage;
  ops.DrawObject = &DrawObject;
  ops.BitBlt = &BitBlt;
  ops.SetClip = &SetClip;
  ops.FormOverlay = &FormOverlay;
  ops.Cache[KLPM_CACHE_PEN].dwCapacity = 0;
  ops.Cache[KLPM_CACHE_BRUSH].dwCapacity = 0;
  // Glyphs are the one kind of object cached. The same constant sets the rasteriser's slot count
  // in StartPage, and the two must agree, because glyph ids become slot numbers in DrawBitImage.
  ops.Cache[KLPM_CACHE_GLYPH].dwCapacity = kImageCacheSlots;
  ops.Cache[KLPM_CACHE_BITMAP].dwCapacity = 0;
  c->imageCacheCount = kImageCacheSlots;
  c->outputPaper = js.wOutputPaperCode;
  c->pageType = PageType(job->dwOptions);
  const KLHostGeometry g = KLHostPageGeometry(js, c->pageType >= IMMD_PAGE_RAW_BANDED);
  c->width = g.width;
  c->height = g.height;
  c->margin = g.margin;
  c->orientation = g.code;
  c->resX = js.Private.wXResolution;
  c->resY = js.Private.wYResolution;
  c->bandHeight = kBandRows;
  // A page without dots or a resolution cannot be rendered.
  if (c->width <= 0 || c->height <= 0 || c->resX == 0 || c->resY == 0) {
    Drop(job, c);
    return 0;
  }

  const bool outside = (js.wModelId & kModelBandsOutside) != 0;
  const char* dataFile = js.szDataFile;
  // Each load is tried only if the one before it succeeded, so the single test of structModule
  // below covers the whole chain.
  c->rasterModule = PmLoadRole(dataFile, KLSROLE_IMMDMODULE);
  c->patternModule = c->rasterModule ? PmLoadRole(dataFile, KLSROLE_PTNGENMODULE) : nullptr;
  c->compressModule = c->patternModule ? PmLoadRole(dataFile, KLSROLE_COMPRESSMODULE) : nullptr;
  c->bandsModule = c->compressModule ? PmLoadRole(dataFile, KLSROLE_OUTPUTMODULEI) : nullptr;
  c->structModule = outside && c->bandsModule ? PmLoadRole(dataFile, KLSROLE_UIMODULEI) : c->bandsModule;
  c->structLoaded = outside && c->structModule ? 1 : 0;
  if (!c->structModule) {
    Drop(job, c);
    return 0;
  }
  c->pattern = reinterpret_cast<GetHatchPtnOrLineStyleProc>(GetProcAddress(c->patternModule, "GetHatchPtnOrLineStyle"));
  if (!c->pattern || !BindRasteriser(c->rasterModule, &c->immd)) {
    Drop(job, c);
    return 0;
  }
  c->windows = 1;
  if ((job->dwOptions & KLJO_BANDED) && outside) {
    // Window rows follow from the dot budget, cut down to whole bands but never below one. A width
    // of 4800 gives 1398101 / 4800 = 291, cut to 256; a height of 6800 then makes (6800 + 256) /
    // 256 = 27 windows. The width was checked to be positive above.
    LONG r = static_cast<LONG>(kWindowBytes / static_cast<DWORD>(c->width));
    r = r > kBandRows ? r / kBandRows * kBandRows : kBandRows;
    c->windows = static_cast<DWORD>((c->height + r) / r);
  }
  if (!Bind(c->bandsModule, KLBAND_ORD_INIT_JOB, &c->InitJob) ||
      !Bind(c->bandsModule, KLBAND_ORD_DESTROY_JOB, &c->DestroyJob) ||
      !Bind(c->bandsModule, KLBAND_ORD_INIT_PAGE, &c->InitPage) ||
      !Bind(c->bandsModule, KLBAND_ORD_NEXT_PAGE, &c->NextPage) ||
      !Bind(c->bandsModule, KLBAND_ORD_BAND_OUT, &c->BandOut) ||
      !Bind(c->structModule, KLBAND_ORD_CREATE_STRUCT, &c->CreateStruct) ||
      !Bind(c->structModule, KLBAND_ORD_DESTROY_STRUCT, &c->DestroyStruct)) {
    Drop(job, c);
    return 0;
  }

  LONG started;
  if (!outside) {
    auto* lp = static_cast<LogPrinter*>(KLGetResource(job->hResModule, js.wModelId, KLRT_LOGPRINTER));
    if (!lp) {
      Drop(job, c);
      return 0;
    }
    // The value is copied out before the resource is freed.
    c->rasterOptions = lp->rasterOptions;
    KLFreeResource(lp);
    const UINT_PTR s1 = c->CreateStruct(KLBAND_STRUCT_SETTINGS, job, dataFile, 0, 0, job->pChannel);
    if (!s1) {
      Drop(job, c);
      return 0;
    }
    const UINT_PTR s2 = c->CreateStruct(KLBAND_STRUCT_CHANNEL, job, dataFile, 0, 0, job->pChannel);
    // The settings structure already exists here and has to be given back by hand; Drop does not
    // know of it.
    if (!s2) {
      (void)c->DestroyStruct(KLBAND_STRUCT_SETTINGS, reinterpret_cast<void*>(s1));
      Drop(job, c);
      return 0;
    }
    const UINT_PTR res = c->CreateStruct(KLBAND_STRUCT_RESOLUTION, job, nullptr, 0, 0, nullptr);
    // The pair comes packed in one value, x in the high half: 0x02580258 means 600 by 600.
    c->outResX = static_cast<WORD>(res >> 16);
    c->outResY = static_cast<WORD>(res);
    // Both structures serve just this call and are destroyed after it, whether or not the job
    // started.
    started = c->InitJob(&c->outputJob, reinterpret_cast<void*>(s1), reinterpret_cast<OutputChannel*>(s2));
    (void)c->DestroyStruct(KLBAND_STRUCT_SETTINGS, reinterpret_cast<void*>(s1));
    (void)c->DestroyStruct(KLBAND_STRUCT_CHANNEL, reinterpret_cast<void*>(s2));
  } else {
    // The outside band output module takes the JobContext for both its settings and
    // its channel; the resolution pair is not asked of it.
    c->rasterOptions = 0xFFFF;
    const UINT_PTR self = reinterpret_cast<UINT_PTR>(job);
    c->outResX = static_cast<WORD>(self >> 16);
    c->outResY = static_cast<WORD>(self);
    started = c->InitJob(&c->outputJob, job, reinterpret_cast<OutputChannel*>(job));
    (void)c->DestroyStruct(KLBAND_STRUCT_SETTINGS, job);
    (void)c->DestroyStruct(KLBAND_STRUCT_CHANNEL, job);
  }
  if (started < 0) {
    c->outputJob = nullptr;
    Drop(job, c);
    return 0;
  }
  return 1;
}

// Called by the rasteriser with the job as `user`. It describes the band for the output module and
// turns a negative answer into 0, which reports the failure to the rasteriser.
extern "C" DWORD KLDataOut(DWORD code, DWORD band, const BYTE* data, DWORD length, void* user, void* extra) {
  auto* job = static_cast<JobContext*>(user);
  HostContext* c = Ctx(job);
  if (!c || !c->outputJob) return 0;
  const LONG full = c->width + 2 * c->margin;
  BandHeader header{static_cast<WORD>(band), static_cast<WORD>(code), length, static_cast<DWORD>(c->margin)};
  // The row length is four bytes a dot rounded up to a multiple of 8: 4901 dots take 19604 bytes,
  // which become 19608.
  BandBuffer buffer{static_cast<DWORD>((full * 4 + 7) & ~7L), data};
  // Band 3 covers rows 192 up to 256, counted on the full page with its margins.
  const LONG top = static_cast<LONG>(band & 0xFFFF) * kBandRows;
  RECT window{0, top, full, top + kBandRows};
  RECT drawn{};
  if (extra) {
    const auto* r = static_cast<const IMMDBandRect*>(extra);
    // The rasteriser's right and bottom are inclusive while a RECT excludes them, so 99 becomes
    // 100. Without `extra` the drawn rectangle stays empty.
    drawn = RECT{r->left, r->top, r->right + 1, r->bottom + 1};
  }
  return c->BandOut(c->outputJob, &drawn, &buffer, 0, &window, &header) >= 0 ? 1 : 0;
}

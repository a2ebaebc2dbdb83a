// The vector module's start of a job and its table: DsplStartDoc,
// DsplEndDoc, DsplAbortDoc and the drawing slots, and the library binding by role.
#include "pmload.h"
#include "vec_media.h"

namespace vec {

namespace {

DWORD EndDoc(JobContext* job) { return EndOfJob(job, true); }
DWORD AbortDoc(JobContext* job) { return EndOfJob(job, false); }

// What DsplStartDoc holds while it works; the destructor undoes whatever is still
// held, so every failure leaves no heap, no row, no library and no resource behind.
struct Start {
  JobContext* job;
  HANDLE heap = nullptr;
  HMODULE kjl = nullptr;
  HMODULE compress = nullptr;
  LogPrinter* lp = nullptr;
  PaperTable* pt = nullptr;
  bool done = false;
  ~Start() {
    if (lp) KLFreeResource(lp);
    if (pt) KLFreeResource(pt);
    if (kjl) FreeLibrary(kjl);
    if (done) return;
    if (compress) FreeLibrary(compress);
    if (heap) HeapDestroy(heap);
    job->apRow[kRow] = nullptr;
  }
};

}  // namespace

HMODULE LoadRole(const char* dataFile, DWORD role) { return PmLoadRole(dataFile, role); }

}  // namespace vec

using namespace vec;

extern "C" DWORD DsplStartDoc(JobContext* job) {
  if (!job || !job->pChannel) return 0;
  Start s{job};
  JobSettings& js = job->Settings;
  // A data-file path without its terminator names no module directory.
  bool terminated = false;
  for (CHAR c : js.szDataFile) terminated = terminated || c == '\0';
  if (!terminated) return 0;

  s.heap = HeapCreate(HEAP_NO_SERIALIZE, 8192, 0);
  if (!s.heap) return 0;
  auto* v = static_cast<VectorContext*>(HeapAlloc(s.heap, HEAP_ZERO_MEMORY | HEAP_NO_SERIALIZE, kContextSize));
  if (!v) return 0;
  job->apRow[kRow] = &v->ops;
  v->heap = s.heap;

  PageModuleOps& ops = v->ops;
  ops.StartDoc = &DsplStartDoc;
  ops.EndDoc = &EndDoc;
  ops.AbortDoc = &AbortDoc;
  ops.StartPage = &StartPage;
  ops.EndPage = &EndPage;
  ops.NextBand = &NextBand;
  ops.BeginPath = &BeginPath;
  ops.EndPath = &EndPath;
  ops.TextOut = &TextOutSlot;
  ops.DrawBitImage = &DrawBitImageSlot;
  ops.DrawObject = &DrawObject;
  ops.BitBlt = &BitBltSlot;
  ops.SetClip = &SetClip;
  ops.FormOverlay = &FormOverlaySlot;
  ops.Cache[KLPM_CACHE_PEN].dwCapacity = 0;
  ops.Cache[KLPM_CACHE_BRUSH].dwCapacity = 0;
  ops.Cache[KLPM_CACHE_GLYPH].dwCapacity = kGlyphCapacityStart;
  ops.Cache[KLPM_CACHE_BITMAP].dwCapacity = 0;
  v->resModule = job->hResModule;
  v->dataFile = js.szDataFile;
  v->compact = 0;
  v->pageCount = 0;
  v->savedClip = 0;
  if constexpr (kColour) Colour(v)->penColour = 0;

  s.lp = static_cast<LogPrinter*>(KLGetResource(v->resModule, js.wModelId, KLRT_LOGPRINTER));
  if (!s.lp) return 0;
  v->baseResX = s.lp->baseResX;
  v->baseResY = s.lp->baseResY;
  v->resX = js.Private.wXResolution;
  v->resY = js.Private.wYResolution;
  // A resolution of 0 has no unit and no budget.
  if (v->resX == 0 || v->resY == 0 || v->baseResX == 0 || v->baseResY == 0) return 0;
  v->glyphCapacity = GlyphCapacity(js, v->resX, v->resY);
  ops.Cache[KLPM_CACHE_GLYPH].dwCapacity = v->glyphCapacity;

  v->formMode = js.Private.wFormMode;
  v->patternBase = v->formMode == kFormRegistration ? 16 : 0;

  s.pt = static_cast<PaperTable*>(KLGetResource(v->resModule, KLRID_PAPERTABLE, KLRT_PAPERTABLE));
  if (!s.pt) return 0;
  v->formNumber = kHostOverlay;
  if (v->formMode == kFormOverlay) FormSearch(job, v, s.lp, KLResourceSize(s.lp), s.pt);

  s.kjl = LoadRole(v->dataFile, KLSROLE_KJLGENMODULE);
  s.compress = LoadRole(v->dataFile, KLSROLE_COMPRESSMODULE);
  if (!s.kjl || !s.compress) return 0;
  auto init =
      reinterpret_cast<SendKJLInitDocCommandsProc>(GetProcAddress(s.kjl, MAKEINTRESOURCEA(KJL_ORD_SEND_INIT_DOC)));
  v->getCompressBufferSize = reinterpret_cast<KLGetCompressBufferSizeProc>(
      GetProcAddress(s.compress, MAKEINTRESOURCEA(KLPACK_ORD_GET_COMPRESS_BUFFER_SIZE)));
  v->compressImage =
      reinterpret_cast<KLCompressImageProc>(GetProcAddress(s.compress, MAKEINTRESOURCEA(KLPACK_ORD_COMPRESS_IMAGE)));
  v->compressGlyph =
      reinterpret_cast<KLCompressGlyphProc>(GetProcAddress(s.compress, MAKEINTRESOURCEA(KLPACK_ORD_COMPRESS_GLYPH)));
  v->expandRle = reinterpret_cast<KLExpandRLEProc>(GetProcAddress(s.compress, MAKEINTRESOURCEA(KLPACK_ORD_EXPAND_RLE)));
  if (!init || !v->getCompressBufferSize || !v->compressImage || !v->compressGlyph || !v->expandRle) return 0;
  v->compressModule = s.compress;

  OutputChannel* ch = job->pChannel;
  KjlDocParams params{ch, &js, ch->Printf, ch->WriteStr, s.lp, s.pt, v->formNumber};
  WORD colour = js.dmColor;
  // The monochrome module announces a monochrome job whatever the settings say.
  if constexpr (!kColour) js.dmColor = 1;
  DWORD started = init(&params);
  js.dmColor = colour;
  FreeLibrary(s.kjl);
  s.kjl = nullptr;
  if (!started) return 0;

  // The margins are in dots at the base resolution: scale them to the job's.
  v->originX = static_cast<LONG>(static_cast<DWORD>(s.lp->marginLeft) * v->resX / v->baseResX);
  v->originY = static_cast<LONG>(static_cast<DWORD>(s.lp->marginTop) * v->resY / v->baseResY);

  JobSetup(job, v, s.lp, s.pt);
  FormCopy(job, v);
  s.done = true;
  return 1;
}

namespace {
HINSTANCE g_module = nullptr;
}

extern "C" BOOL DllEntryPoint(HINSTANCE hinst, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) g_module = hinst;
  return TRUE;
}

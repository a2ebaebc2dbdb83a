// The band output module's job: InitJob (modules, model records, the job language's
// opening lines and the KPL job setup), InitPage, BandOut (raw bands as raster
// images, display-list blocks as counted data), NextPage and DestroyJob.
#include <cstring>

#include "bands_internal.h"
#include "kl/bytes.h"
#include "kl/kjl.h"
#include "klmodel.h"
#include "klres.h"
#include "pmload.h"

namespace {

constexpr WORD kFirstPageMark = 0x1000;   // +428 bit 12
constexpr WORD kSecondPageMark = 0x2000;  // +428 bit 13
constexpr DWORD kJobFlagsAt = 428;

// What InitJob holds while it works; whatever is still held on a failure is released.
struct Start {
  OutputJob* job = nullptr;
  HMODULE res = nullptr;
  void* lp = nullptr;
  void* pt = nullptr;
  bool done = false;
  ~Start() {
    if (lp) KLFreeResource(lp);
    if (pt) KLFreeResource(pt);
    if (res) KLFreeResDLL(res);
    if (done || !job) return;
    if (job->kjlModule) FreeLibrary(job->kjlModule);
    if (job->compressModule) FreeLibrary(job->compressModule);
    GlobalFree(job);
  }
};

void Release(OutputJob* job) {
  if (job->kjlModule) FreeLibrary(job->kjlModule);
  if (job->compressModule) FreeLibrary(job->compressModule);
  GlobalFree(job);
}

const JobSettings& Settings(const OutputJob* job) { return *reinterpret_cast<const JobSettings*>(job->settings); }

}  // namespace

extern "C" LONG InitJob(OutputJob** out, const void* settings, OutputChannel* channel) {
  if (!out || !settings || !channel) return KLBAND_ERR_LOAD;
  Start s;
  s.job = static_cast<OutputJob*>(GlobalAlloc(GPTR, sizeof(OutputJob)));
  if (!s.job) return KLBAND_ERR_MEMORY;
  OutputJob* job = s.job;
  job->channel = channel;
  job->ops = channel;
  std::memcpy(job->settings, settings, sizeof job->settings);
  const JobSettings& js = Settings(job);
  // A data-file path without its terminator names no module directory.
  if (!std::memchr(js.szDataFile, '\0', sizeof js.szDataFile)) return KLBAND_ERR_LOAD;

  job->kjlModule = PmLoadRole(js.szDataFile, KLSROLE_KJLGENMODULE);
  if (!job->kjlModule) return KLBAND_ERR_LOAD;
  job->compressModule = PmLoadRole(js.szDataFile, KLSROLE_COMPRESSMODULE);
  if (!job->compressModule) return KLBAND_ERR_LOAD;
  auto init = reinterpret_cast<SendKJLInitDocCommandsProc>(GetProcAddress(job->kjlModule, KJL_NAME_SEND_INIT_DOC));
  if (!init) return KLBAND_ERR_LOAD;

  s.res = KLLoadResDLL(js.szDataFile);
  if (!s.res) return KLBAND_ERR_LOAD;
  s.lp = KLGetResource(s.res, js.wModelId, KLRT_LOGPRINTER);
  s.pt = KLGetResource(s.res, KLRID_PAPERTABLE, KLRT_PAPERTABLE);
  if (!s.lp || !s.pt) return KLBAND_ERR_LOAD;

  // The settings given (the JobContext, which starts with its JobSettings) go to the
  // job language as they are.
  KjlDocParams params{channel, static_cast<JobSettings*>(const_cast<void*>(settings)), channel->Printf,
                      channel->WriteStr, static_cast<const LogPrinter*>(s.lp), static_cast<const PaperTable*>(s.pt),
                      KJL_NO_FORM};
  if (!init(&params)) return KLBAND_ERR_LOAD;

  bands::JobSetup(job, static_cast<const LogPrinter*>(s.lp), static_cast<const PaperTable*>(s.pt));
  *out = job;
  s.done = true;
  return KLBAND_OK;
}

extern "C" LONG InitPage(OutputJob* job, void* ignored) {
  (void)ignored;
  if (!job) return KLBAND_OK;
  ++job->pages;
  const WORD flags = KLReadU16(job->settings + kJobFlagsAt);
  OutputChannel* ch = job->ops;
  if (flags & kFirstPageMark) {
    if (job->pages == 1)
      (void)ch->WriteStr(ch, GS "1mfO");
    else if (job->pages == 2 && (flags & kSecondPageMark))
      (void)ch->WriteStr(ch, GS "0mfO");
  }
  return KLBAND_OK;
}

extern "C" LONG BandOut(OutputJob* job, const RECT* drawn, const BandBuffer* buffer, DWORD ignored,
                        const RECT* window, const BandHeader* header) {
  (void)ignored;
  (void)window;
  if (!job || !header) return KLBAND_OK;
  OutputChannel* ch = job->ops;
  const BYTE kind = static_cast<BYTE>(header->wCode >> 8), piece = static_cast<BYTE>(header->wCode);
  if (kind == KLBAND_KIND_RAW) {
    if (!drawn || !buffer) return KLBAND_OK;
    // A rectangle turned inside out has nothing drawn.
    const LONG w = drawn->right > drawn->left ? drawn->right - drawn->left : 0;
    const LONG h = drawn->bottom > drawn->top ? drawn->bottom - drawn->top : 0;
    (void)ch->Printf(ch, GS "0;%d;1;1lbaI", static_cast<DWORD>(header->wBand));
    (void)ch->Printf(ch, GS "2;102;%l;%l;%l;%l;%l;%ldcrI", 0L, 0L, drawn->left, drawn->top, w, h);
    (void)ch->Printf(ch, GS "%l;%dcu{I", w * h * 3, static_cast<DWORD>(h));
    // The pixels must lie inside the band's buffer: rows within its length, columns
    // within its row.
    const DWORD rowBytes = buffer->dwRowBytes;
    const bool inside = w == 0 || h == 0 ||
                        (buffer->pData && drawn->left >= 0 && drawn->top >= 0 &&
                         static_cast<unsigned long long>(drawn->right) * 4 <= rowBytes &&
                         static_cast<unsigned long long>(drawn->bottom) * rowBytes <= header->dwLength);
    BYTE row[3 * 256];
    for (LONG y = 0; y < h; ++y) {
      const BYTE* px = inside ? buffer->pData + static_cast<size_t>(drawn->top + y) * rowBytes + 4 * drawn->left : nullptr;
      for (LONG x = 0; x < w;) {
        const LONG n = w - x < 256 ? w - x : 256;
        for (LONG i = 0; i < n; ++i) {
          // Outside the buffer the pixels are white: the byte count stays as announced.
          row[3 * i] = px ? px[4 * (x + i)] : 0xFF;
          row[3 * i + 1] = px ? px[4 * (x + i) + 1] : 0xFF;
          row[3 * i + 2] = px ? px[4 * (x + i) + 2] : 0xFF;
        }
        (void)ch->WriteBYTE(ch, row, static_cast<DWORD>(3 * n));
        x += n;
      }
    }
    (void)ch->WriteStr(ch, GS "ecrI");
    return KLBAND_OK;
  }
  if (kind == KLBAND_KIND_LIST || kind == KLBAND_KIND_LIST3 || kind == KLBAND_KIND_LIST4) {
    if (header->dwLength == 0) return KLBAND_OK;
    if (piece & KLBAND_PIECE_FIRST) {
      (void)ch->Printf(ch, GS "0;%d;1;1lbaI", static_cast<DWORD>(header->wBand));
      (void)ch->Printf(ch, GS "%l;0;0cdb{I", header->dwLength);
    }
    if (((piece & KLBAND_PIECE_LAST) || piece == 0) && buffer && buffer->pData)
      (void)ch->WriteBYTE(ch, buffer->pData, header->dwLength);
  }
  return KLBAND_OK;
}

extern "C" LONG NextPage(OutputJob* job) {
  if (!job) return KLBAND_OK;
  OutputChannel* ch = job->ops;
  (void)ch->WriteChar(ch, 0x0C);
  (void)ch->FlushPrinter(ch);
  return KLBAND_OK;
}

extern "C" LONG DestroyJob(OutputJob* job) {
  if (!job) return KLBAND_ERR_END;
  OutputChannel* ch = job->ops;
  auto end = reinterpret_cast<SendKJLEndDocCommandsProc>(GetProcAddress(job->kjlModule, KJL_NAME_SEND_END_DOC));
  KjlDocParams params{ch, reinterpret_cast<JobSettings*>(job->settings), ch->Printf, ch->WriteStr, nullptr, nullptr,
                      KJL_NO_FORM};
  if (!end || !end(&params)) {
    Release(job);
    return KLBAND_ERR_END;
  }
  // A port write that failed anywhere in the job is its end's failure too: the
  // channel's good bit is gone for good, and the flush says so.
  const DWORD flushed = ch->FlushPrinter(ch);
  Release(job);
  return flushed == 1 ? KLBAND_OK : KLBAND_ERR_END;
}

extern "C" LONG ResetJob(DWORD a, DWORD b, DWORD c) {
  (void)a, (void)b, (void)c;
  return KLBAND_OK;
}

// Job, page and band operations of the vector modules: the printer-memory budget,
// the KPL job setup, DsplStartPage, DsplEndPage, DsplNextBand and the end of the job.
#include "vec_internal.h"

#include "pmtoken.h"

namespace vec {

namespace {

constexpr WORD kUserPaper = 256;
constexpr WORD kLayoutZoom = 0x0003;     // zoom or free zoom ratio: the target paper
constexpr WORD kLayoutReverse = 0x0010;  // reverse orientation
constexpr WORD kFirstPageMark = 0x1000;
constexpr WORD kSecondPageMark = 0x2000;
constexpr LONG kFirstBandRows = 64;

bool FormRegistration(const VectorContext* v) { return v->formMode == kFormRegistration; }

DWORD OrientationValue(const JobSettings& js) {
  // Anything but landscape is portrait: the value must stay one of the four.
  DWORD value = js.dmOrientation == 2 ? 1 : 0;
  if (js.Private.wLayout & kLayoutReverse) value += 2;
  return value;
}

void PaperKind(JobContext* job, VectorContext* v, const LogPrinter* lp) {
  KLSpan<KLPaperKind> kinds;
  if (!KLLpPaperKinds(lp, KLResourceSize(lp), &kinds)) return;
  for (const KLPaperKind& k : kinds) {
    if (k.kind != job->Settings.Private.wPaperKind) continue;
    char name[sizeof k.name + 1];
    if (PmCopyToken(k.name, sizeof k.name, name, sizeof name, PM_TOKEN_NAME)) (void)Kpl(job, v, GS "%sptE", name);
    return;
  }
}

void PaperSize(JobContext* job, VectorContext* v, const PaperTable* pt) {
  const JobSettings& js = job->Settings;
  WORD paper = (js.Private.wLayout & kLayoutZoom) ? js.Private.wZoomTarget : js.dmPaperSize;
  const char* field = reinterpret_cast<const char*>(KLGetPaperInfo(pt, paper, KLPI_KPLNAME));
  char name[sizeof(KLPaperRecord::kplName) + 1];
  if (field && PmCopyToken(field, sizeof(KLPaperRecord::kplName), name, sizeof name, PM_TOKEN_DIGITS)) {
    (void)Kpl(job, v, GS "%spsE", name);
    return;
  }
  DWORD w = static_cast<DWORD>(static_cast<LONG>(js.dwOutputWidth) + 2 * v->originX);
  DWORD h = static_cast<DWORD>(static_cast<LONG>(js.dwOutputLength) + 2 * v->originY);
  if (js.dmOrientation == 1)
    (void)Kpl(job, v, GS "-1;%ul;%ulpsE", w, h);
  else
    (void)Kpl(job, v, GS "-1;%ul;%ulpsE", h, w);
}

void Unit(JobContext* job, VectorContext* v) {
  char unit[16];
  UnitText(v->resX, unit);
  (void)Kpl(job, v, GS "%ul;%smuE", 0u, unit);
}

void Resolutions(JobContext* job, VectorContext* v, const DWORD* kinds, int count) {
  for (int i = 0; i < count; ++i)
    (void)Kpl(job, v, GS "%ul;%ul;%uldrE", kinds[i], static_cast<DWORD>(v->resX), static_cast<DWORD>(v->resX));
}

void Placement(JobContext* job, VectorContext* v) {
  (void)Kpl(job, v, GS "0alfP");
  (void)Kpl(job, v, GS "0affP");
  (void)Kpl(job, v, GS "%ul;%ul;%ulclfP", 0u, 0u, 0u);
  (void)Kpl(job, v, GS "%ulpmP", 0u);
}

void Capacity(JobContext* job, VectorContext* v) {
  (void)Kpl(job, v, GS "%ulibI", v->glyphCapacity);
  (void)Kpl(job, v, GS "%uliaF", 32u);
}

void Codes(JobContext* job, VectorContext* v) {
  (void)CodeTable(job, v);
  (void)Kpl(job, v, GS "%lsarG", 2L);
}

}  // namespace

DWORD GlyphCapacity(const JobSettings& js, WORD resX, WORD resY) {
  // Signed 64-bit throughout: a small memory or a large page makes F - P negative.
  LONGLONG w = static_cast<LONG>(js.dwOutputWidth) + 20LL * (resX / 300);
  LONGLONG h = static_cast<LONG>(js.dwOutputLength) + 20LL * (resY / 300);
  LONGLONG m = js.dwPrinterMemory;
  LONGLONG f = 1024 * (m - 30 * (m / 1024) - kReserveKb);
  // A page term beyond any memory saturates: the budget is the low limit then, and
  // the colour term of a huge page would overflow 64 bits.
  LONGLONG rows = (h + 63) / 64, bytes = kColour ? (4 * w + 7) / 8 : (w + 31) / 32;
  constexpr LONGLONG kHuge = 1LL << 50;
  // Sizes read as negative give a negative term, held to the same bound.
  const LONGLONG absRows = rows < 0 ? -rows : rows, absBytes = bytes < 0 ? -bytes : bytes;
  const bool negative = (rows < 0) != (bytes < 0);
  LONGLONG p = absRows > 0 && absBytes > kHuge / 1024 / absRows ? (negative ? -kHuge : kHuge)
               : kColour                                       ? rows * bytes * 1024 / 3
                                                               : rows * bytes * 512;
  LONGLONG b = (f - p) / 3;
  bool at300 = resX == 300;
  LONGLONG low = at300 ? 51200 : 0x32000;
  LONGLONG high = at300 ? 0x9B000 : 0x1BC000;
  if (b <= low) b = low;
  if (b >= high) b = high;
  // 2048 bytes a glyph at 300 dpi, 512 at every other resolution: the largest count
  // (3552) still fits the controller's cache and the printer's budget.
  return static_cast<DWORD>(b / (at300 ? 2048 : 512));
}

void UnitText(WORD res, char (&out)[16]) {
  // Points per dot in hundredths: 0.24 at 300 dpi, 0.12 at 600, 0.06 at 1200.
  DWORD h = res ? 7200u / res : 0;
  DWORD whole = h / 100, frac = h % 100;
  int n = 0;
  char digits[12];
  int d = 0;
  do {
    digits[d++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole);
  while (d) out[n++] = digits[--d];
  out[n++] = '.';
  out[n++] = static_cast<char>('0' + frac / 10);
  out[n++] = static_cast<char>('0' + frac % 10);
  out[n] = '\0';
}

void JobSetup(JobContext* job, VectorContext* v, const LogPrinter* lp, const PaperTable* pt) {
  const JobSettings& js = job->Settings;
  bool reg = FormRegistration(v);
  bool reverse = (js.Private.wLayout & kLayoutReverse) != 0;
  if constexpr (!kColour) {
    if (!reg) {
      (void)Kpl(job, v, GS "rhE");
      if (reverse) (void)Kpl(job, v, GS "2dpsE");
    }
    (void)Kpl(job, v, GS "%ul;0mmE", 1u);
    Unit(job, v);
    (void)Kpl(job, v, GS "%ulcsE", 1u);
    (void)Kpl(job, v, GS "%ultsE", 2u);
    static constexpr DWORD kKinds[3] = {2, 0, 9};
    Resolutions(job, v, kKinds, 3);
    HalftoneAndCurve(job, v);
    if (!reg) Codes(job, v);
    Placement(job, v);
    MarkSetupUnknown(v);
    Capacity(job, v);
    if (!reg) {
      PaperKind(job, v, lp);
      PaperSize(job, v, pt);
      (void)Kpl(job, v, GS "%ulpoE", OrientationValue(js));
    }
  } else {
    if (!reg) {
      (void)Kpl(job, v, GS "%lpmE", 10L);
      (void)Kpl(job, v, GS "rhE");
      if (reverse) (void)Kpl(job, v, GS "2dpsE");
    }
    Unit(job, v);
    if (!reg) {
      PaperKind(job, v, lp);
      PaperSize(job, v, pt);
    }
    (void)Kpl(job, v, GS "%ulpoE", OrientationValue(js));
    if (!reg) {
      (void)Kpl(job, v, GS "%ul;%ulloE", static_cast<DWORD>(v->originX), static_cast<DWORD>(v->originY));
      (void)Kpl(job, v, GS "%ulpddO", 0u);
      (void)Kpl(job, v, GS "%ulmmE", 0u);
      (void)Kpl(job, v, GS "%ulcsE", 2u);
      ColourMatchingSetup(job, v);
    }
    static constexpr DWORD kKinds[4] = {3, 2, 1, 0};
    Resolutions(job, v, kKinds, 4);
    (void)Kpl(job, v, GS "%ultsE", 2u);
    Placement(job, v);
    MarkSetupUnknown(v);
    Capacity(job, v);
    if (!reg) Codes(job, v);
  }
}

DWORD StartPage(JobContext* job, void* ignored) {
  (void)ignored;
  VectorContext* v = job ? Ctx(job) : nullptr;
  if (!v) return 0;
  const JobSettings& js = job->Settings;
  v->pathDepth = 0;
  v->state.lineStyle = kUnknown;
  v->state.clipMode = 0;
  v->bandCount = 0;
  DWORD result = 1;
  bool reg = FormRegistration(v);
  if constexpr (!kColour) {
    if (!reg) {
      result = Kpl(job, v, GS "%ul;%ulloE", static_cast<DWORD>(v->originX), static_cast<DWORD>(v->originY));
      if (v->formNumber != kHostOverlay && v->overlayRunning) {
        (void)Kpl(job, v, GS "%ulcsE", 1u);
        StateReset(job, v);
      }
    }
  }
  if (!reg && (js.Private.wJobFlags & kFirstPageMark)) {
    if (v->pageCount == 0)
      (void)Kpl(job, v, GS "%lmfO", 1L);
    else if (v->pageCount == 1 && (js.Private.wJobFlags & kSecondPageMark))
      (void)Kpl(job, v, GS "%lmfO", 0L);
  }
  ++v->pageCount;
  return result;
}

DWORD EndPage(JobContext* job) {
  VectorContext* v = job ? Ctx(job) : nullptr;
  if (!v) return 0;
  if (FormRegistration(v)) return 1;
  if constexpr (!kColour) {
    if (v->formNumber != kHostOverlay && v->formMode == kFormOverlay) {
      (void)Kpl(job, v, GS "%ulcsE", 0u);
      (void)Kpl(job, v, GS "%ulbcI", 0u);
      v->state.compression = 0;
      v->overlayRunning = 1;
    }
  }
  Compact(job, v, false);
  OutputChannel* ch = Channel(job);
  return ch->WriteChar(ch, 0x0C);
}

DWORD NextBand(JobContext* job, RECT* band) {
  VectorContext* v = job ? Ctx(job) : nullptr;
  if (!v || !band) return 0;
  const JobSettings& js = job->Settings;
  LONG w = static_cast<LONG>(js.dwOutputWidth), h = static_cast<LONG>(js.dwOutputLength);
  if constexpr (!kColour) {
    *band = RECT{0, 0, w, h};
    return KLPM_BAND_LAST;
  } else {
    // Right and bottom are exclusive: the first band is rows (or columns) 0..63, the
    // second the rest; a page shorter than that has an empty second band.
    bool first = v->bandCount == 0;
    ++v->bandCount;
    bool down = js.dmPaperSize == kUserPaper || js.dmOrientation == js.wOutputPaperCode + 1;
    LONG extent = down ? h : w;
    LONG cut = extent < kFirstBandRows ? (extent < 0 ? 0 : extent) : kFirstBandRows;
    LONG from = first ? 0 : cut;
    LONG to = first ? cut : extent;
    if (down)
      *band = RECT{0, from, w, to};
    else
      *band = RECT{from, 0, to, h};
    return first ? KLPM_BAND_MORE : KLPM_BAND_LAST;
  }
}

DWORD EndOfJob(JobContext* job, bool clearRow) {
  VectorContext* v = job ? Ctx(job) : nullptr;
  if (!v) return 0;
  OutputChannel* ch = Channel(job);
  if (!FormRegistration(v)) (void)Kpl(job, v, GS "rhE");
  Compact(job, v, false);

  // Without the generator the job cannot be closed for the printer; everything else
  // is still released and the channel flushed, and the result says it failed.
  bool closed = false;
  if (HMODULE kjl = LoadRole(v->dataFile, KLSROLE_KJLGENMODULE)) {
    auto end = reinterpret_cast<SendKJLEndDocCommandsProc>(GetProcAddress(kjl, MAKEINTRESOURCEA(KJL_ORD_SEND_END_DOC)));
    if (end) {
      KjlDocParams params{ch, &job->Settings, ch->Printf, ch->WriteStr, nullptr, nullptr, v->formNumber};
      closed = end(&params) != 0;
    }
    FreeLibrary(kjl);
  }
  if (v->compressModule) FreeLibrary(v->compressModule);
  v->compressModule = nullptr;

  DWORD result = ch->FlushPrinter(ch);
  if constexpr (kColour) result = ch->FlushPrinter(ch);
  HeapDestroy(v->heap);  // frees the context too
  if (clearRow) job->apRow[kRow] = nullptr;
  return closed ? result : 0;
}

}  // namespace vec

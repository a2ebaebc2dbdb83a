// Form-overlay job helpers.
#include "formjob.h"

#include <cmath>
#include <cstring>

#include "klres.h"

namespace formjob {

namespace {

// Turns a job's settings into an FrmPInfo block and calls the form module's cancel entry after a
// failure. Fields fills the words that need only the settings, and FillPaperRecord computes the
// Document and Output sizes in tenths of a millimetre. FillFrmPInfo works on records the caller
// already holds, while SetFrmPInfo goes through SetPaperInfo, which loads and releases the
// resource module for each paper. Both zero the block first, so a failure leaves zeros in what was
// not reached.
constexpr DWORD kMsgPage = 505;

// The layout bits of JobSettings +394.
constexpr WORD kLayoutZoom = 0x0001;
constexpr WORD kLayoutMerge = 0x0008;

WORD Clamp16(long v) { return static_cast<WORD>(v < 0 ? 0 : (v > 0xFFFF ? 0xFFFF : v)); }

HMODULE LoadResourceModule(const JobSettings& js) {
  // The name is used as a C string below, so a szDataFile with no null in it is refused. The
  // caller must free the returned module.
  bool terminated = false;
  for (CHAR c : js.szDataFile) terminated = terminated || c == '\0';
  if (!terminated) return nullptr;
  CHAR path[MAX_PATH];
  if (!KLGetModuleName(0, KLSROLE_SPLRESOURCEMODULE, path, js.szDataFile)) return nullptr;
  return LoadLibraryA(path);
}

}  // namespace

WORD FormZoom(const JobSettings& js) {
  const DWORD a = js.Private.wZoomX, b = js.Private.wZoomY;
  if (!(js.Private.wLayout & kLayoutZoom)) return static_cast<WORD>(a);
  DWORD z;
  // When one zoom is above 100 and the other is not, the smaller wins: 80 and 150 give 80.
  // Otherwise the geometric mean is cut to a whole number: 120 and 150 give 134, while 40 and 50
  // give 44, which the last line raises to 50.
  if ((a > 100) != (b > 100))
    z = a < b ? a : b;
  else
    z = static_cast<DWORD>(std::sqrt(static_cast<double>(a) * b));
  return static_cast<WORD>(z < 50 ? 50 : (z > 200 ? 200 : z));
}

BOOL FillPaperRecord(WORD paperId, const JobSettings& js, const LogPrinter& lp, const PaperTable* pt,
                     FrmPaperRecord* rec) {
  std::memset(rec, 0, sizeof *rec);
  if (lp.baseResX == 0 || lp.baseResY == 0) return FALSE;
  long width, length, pw, pl;
  if (paperId == 256) {
    width = js.Private.wFreeWidth;
    length = js.Private.wFreeLength;
    if (js.Private.wFreeUnit != 1) {
      // Hundredths of an inch become tenths of a millimetre, with 50 added to round to nearest:
      // 850 gives 215950 / 100 = 2159.
      width = (width * 254 + 50) / 100;
      length = (length * 254 + 50) / 100;
    }
    // Dots times 254 over dots per inch is tenths of a millimetre. Margins larger than the paper
    // make the result negative, which Clamp16 turns into 0.
    pw = width - (static_cast<long>(lp.marginRight) + lp.marginLeft) * 254 / lp.baseResX;
    pl = length - (static_cast<long>(lp.marginBottom) + lp.marginTop) * 254 / lp.baseResY;
  } else {
    if (!pt) return FALSE;
    const ULONG_PTR size = KLGetPaperInfo(pt, paperId, KLPI_SIZE);
    const ULONG_PTR printable = KLGetPaperInfo(pt, paperId, KLPI_PRINTABLE);
    if (!size || !printable) return FALSE;
    width = static_cast<long>(size >> 16 & 0xFFFF);
    length = static_cast<long>(size & 0xFFFF);
    // The table's paper size is used as it stands, but its printable area is in dots: 4800 dots at
    // 600 per inch give 2032.
    pw = static_cast<long>((printable >> 16 & 0xFFFF) * 254 / lp.baseResX);
    pl = static_cast<long>((printable & 0xFFFF) * 254 / lp.baseResY);
  }
  rec->wWidth = Clamp16(width);
  rec->wLength = Clamp16(length);
  rec->wPrintableWidth = Clamp16(pw);
  rec->wPrintableLength = Clamp16(pl);
  rec->wPaperId = paperId;
  return TRUE;
}

BOOL SetPaperInfo(WORD paperId, const JobSettings& js, FrmPaperRecord* rec, DWORD* message) {
  *message = 0;
  HMODULE res = LoadResourceModule(js);
  if (!res) {
    *message = kMsgPage;
    return FALSE;
  }
  auto* lp = static_cast<LogPrinter*>(KLGetResource(res, js.wModelId, KLRT_LOGPRINTER));
  PaperTable* pt = nullptr;
  BOOL ok = FALSE;
  // Paper 256 takes its size from the settings, so the table is not read and pt stays null.
  if (lp && (paperId == 256 || (pt = static_cast<PaperTable*>(KLGetResource(res, KLRID_PAPERTABLE, KLRT_PAPERTABLE)))))
    ok = FillPaperRecord(paperId, js, *lp, pt, rec);
  if (pt) KLFreeResource(pt);
  if (lp) KLFreeResource(lp);
  FreeLibrary(res);
  if (!ok) *message = kMsgPage;
  return ok;
}

namespace {

void Fields(const JobSettings& js, FrmPInfo* info) {
  info->wOrientation = js.dmOrientation == 1 ? 1 : 2;
  const bool merge = (js.Private.wLayout & kLayoutMerge) != 0;
  const WORD kind = js.Private.wMergeKind;
  info->wPagesPerSheet = !merge ? 0 : (kind == 1 || kind == 2) ? 2 : kind == 3 ? 4 : 0;
  info->wZoom = FormZoom(js);
  info->wXResolution = js.Private.wXResolution;
  info->wTwo = 2;
  const bool colour = js.dmColor == 2;
  info->wColourCode = colour ? 1 : 2;
  info->wFormWord = js.Private.wOverlayOption;
  info->wModelId = js.wModelId;
  info->wColourMode = js.Private.wPrintMode == 0 ? 3 : (colour ? 2 : 0);
}

}  // namespace

BOOL FillFrmPInfo(const JobSettings& js, const LogPrinter& lp, const PaperTable* pt, FrmPInfo* info) {
  std::memset(info, 0, sizeof *info);
  Fields(js, info);
  return FillPaperRecord(static_cast<WORD>(js.dmPaperSize), js, lp, pt, &info->Document) &&
         FillPaperRecord(js.Private.wZoomTarget, js, lp, pt, &info->Output);
}

BOOL SetFrmPInfo(const JobSettings& js, FrmPInfo* info, DWORD* message) {
  std::memset(info, 0, sizeof *info);
  Fields(js, info);
  // The && stops at the first failing paper, so its message is not cleared by the second call.
  return SetPaperInfo(static_cast<WORD>(js.dmPaperSize), js, &info->Document, message) &&
         SetPaperInfo(js.Private.wZoomTarget, js, &info->Output, message);
}

void FormErrorHandler(const JobSettings& js, DWORD formNumber, const char* path) {
  bool terminated = false;
  for (CHAR c : js.szDataFile) terminated = terminated || c == '\0';
  if (!terminated) return;
  CHAR modulePath[MAX_PATH];
  if (!KLGetModuleName(0, KLSROLE_FORM3MODULE, modulePath, js.szDataFile)) return;
  HMODULE m = LoadLibraryA(modulePath);
  if (!m) return;
  auto cancel = reinterpret_cast<KLFormCancelProc>(GetProcAddress(m, MAKEINTRESOURCEA(KLFORM_ORD_CANCEL)));
  if (cancel) (void)cancel(formNumber, path);
  FreeLibrary(m);
}

}  // namespace formjob

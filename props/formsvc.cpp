// The form-overlay services the outside form-overlay module calls: the models and
// fonts the driver supports (KLFormDrvSupportCapabilities), the model's paper and
// resolution details (KLFormPrinterSpec), reduction ratios
// (KLFormFitMagnification), a device-font look-up (KLFormService) and the help file
// (KLFormHelpFile); and the zoom arithmetic the settings share (KLCheckZoomRatio,
// GetSQRT).
#include <initializer_list>

#include "klstr.h"
#include "propexports.h"
#include "props.h"

namespace {

// What one service needs of a printer named in ANSI, released when it ends.
struct Printer {
  HANDLE h = nullptr;
  HMODULE res = nullptr;
  explicit Printer(LPCSTR name) {
    PRINTER_DEFAULTSA defaults = {nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!name || !OpenPrinterA(const_cast<LPSTR>(name), &h, &defaults)) {
      h = nullptr;
      return;
    }
    res = GetResModule(h);
  }
  ~Printer() {
    KLFreeResDLL(res);
    if (h) ClosePrinter(h);
  }
  bool ok() const { return h && res; }
};

// A resource block, freed when it ends.
template <class T>
struct Res {
  T* p = nullptr;
  Res(HMODULE m, UINT id, UINT type) : p(static_cast<T*>(KLGetResource(m, id, type))) {}
  ~Res() { KLFreeResource(p); }
  DWORD size() const { return KLResourceSize(p); }
};

WORD Read16(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }
DWORD Read32(const BYTE* p) { return Read16(p) | static_cast<DWORD>(Read16(p + 2)) << 16; }

// 1 when [at, at + n) lies inside a block of cb bytes.
bool Inside(ULONGLONG at, ULONGLONG n, DWORD cb) { return at + n <= cb; }

// The Windows character set of a code page.
BYTE CharSetOf(DWORD codePage) {
  switch (codePage) {
    case 932: return 128;
    case 936: return 134;
    case 949: return 129;
    case 950: return 136;
    default: return 0;
  }
}

// The font id of the first entry of the font list whose name matches, or 0.
WORD FindFont(HMODULE res, UINT listId, LPCSTR name, bool atSign, BYTE charSet) {
  Res<BYTE> list(res, listId, KLRT_FONTLIST);
  if (!list.p || list.size() < 2) return 0;
  const DWORD count = Read16(list.p);
  for (DWORD i = 0; i < count && Inside(2 + (i + 1ull) * sizeof(KLFontListEntry), 0, list.size()); ++i) {
    KLFontListEntry e;
    KLMemcpy(&e, list.p + 2 + i * sizeof e, sizeof e);
    e.fontName[sizeof e.fontName - 1] = 0;
    if (atSign && e.charSet != charSet) continue;
    if (KLStrcmp(e.fontName, name) == 0) return e.fontId;
  }
  return 0;
}

// The paper's name string (the opposite language choice to the pages': the string
// id itself in the model's own language) into a 64-WCHAR buffer.
void PaperName(HMODULE res, const PaperTable* pt, WORD paperId, BOOL mother, WCHAR* out) {
  out[0] = 0;
  const WORD nameId = paperId == KLFORM_USER ? 20 : static_cast<WORD>(KLGetPaperInfo(pt, paperId, KLPI_NAMEID));
  (void)KLLoadString(res, nameId, out, 64, mother);
}

// Fills one paper record of the printer details.
void PaperRecord(HMODULE res, const LogPrinter* lp, const PaperTable* pt, const FormBase* fb, WORD paperId,
                 WORD longest, KLFormPaperRecord* r) {
  r->sWidth = r->sLength = r->sPrintableWidth = r->sPrintableLength = 0;
  r->sPaperId = static_cast<SHORT>(paperId);
  if (paperId != KLFORM_USER) {
    const ULONG_PTR size = KLGetPaperInfo(pt, paperId, KLPI_SIZE);
    const ULONG_PTR dots = KLGetPaperInfo(pt, paperId, KLPI_PRINTABLE);
    r->sWidth = static_cast<SHORT>(size >> 16);
    r->sLength = static_cast<SHORT>(size & 0xFFFF);
    r->sPrintableWidth = static_cast<SHORT>((dots >> 16) * 254u / lp->baseResX);
    r->sPrintableLength = static_cast<SHORT>((dots & 0xFFFF) * 254u / lp->baseResY);
  }
  if (paperId > KLFORM_USER && fb)
    for (WORD i = 0; i < fb->wCount; ++i)
      if (fb->Entries[i].wModelPaper == paperId) {
        r->sPaperId = static_cast<SHORT>(fb->Entries[i].wFormNumber);
        break;
      }
  if (r->pName && longest) {
    WCHAR wide[64];
    PaperName(res, pt, paperId, IsMotherLang(lp->langId), wide);
    int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, r->pName, longest, nullptr, nullptr);
    if (n <= 0) r->pName[0] = 0;
    r->pName[longest - 1] = 0;
  }
}

}  // namespace

// The selection text of a device font from its metrics record (type 517): the
// extension after the width table names the driver information, whose u32 at +20
// names the text record (u16 length at +4, the bytes from +6). Every offset is
// checked against the record. NULL when anything lies outside it.
const BYTE* KLFontSelectionText(const BYTE* rec, DWORD cb, DWORD* pLength) {
  if (!Inside(0, 58, cb)) return nullptr;
  ULONGLONG at = 58;
  if (rec[26] & 1) {
    if (rec[33] < rec[32]) return nullptr;
    at += 2ull * (rec[33] - rec[32] + 2u);
  }
  if (!Inside(at + 24, 4, cb)) return nullptr;
  const DWORD info = Read32(rec + at + 24);
  if (!Inside(info + 20ull, 4, cb)) return nullptr;
  const DWORD text = Read32(rec + info + 20);
  if (!Inside(text + 4ull, 2, cb)) return nullptr;
  const DWORD length = Read16(rec + text + 4);
  if (!Inside(text + 6ull, length, cb)) return nullptr;
  *pLength = length;
  return rec + text + 6;
}

// The truncated square root of a 64-bit value.
ULONGLONG KLIsqrt(ULONGLONG v) {
  ULONGLONG r = 0, bit = 1ull << 62;
  while (bit > v) bit >>= 2;
  for (; bit; bit >>= 2) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
  }
  return r;
}

DWORD GetSQRT(DWORD a, DWORD b) { return static_cast<DWORD>(KLIsqrt(static_cast<ULONGLONG>(a) * b)); }

WORD KLCheckZoomRatio(WORD a, WORD b) {
  DWORD z = ((a > 100) != (b > 100)) ? (a < b ? a : b) : GetSQRT(a, b);
  return static_cast<WORD>(z < 50 ? 50 : z > 200 ? 200 : z);
}

extern "C" BOOL KLFormDrvSupportCapabilities(LPCSTR pPrinterName, WORD wMode, WORD* pModelIds, WORD* pFontIds) {
  Printer p(pPrinterName);
  if (!p.ok()) return FALSE;
  Res<KLModelRange> range(p.res, KLRID_MODELRANGE, KLRT_MODELRANGE);
  if (!range.p || range.size() < sizeof(KLModelRange)) return FALSE;
  Res<LogPrinter> lp(p.res, range.p->formModelId, KLRT_LOGPRINTER);
  if (!lp.p) return FALSE;
  WORD models[1], fonts[256];
  WORD nModels = 0, nFonts = 0;
  if (range.p->firstModelId <= range.p->lastModelId) {
    models[nModels++] = lp.p->modelId;
    KLSpan<KLWordEntry> values;
    if (KLLpFormOverlays(lp.p, lp.size(), &values))
      for (const KLWordEntry& v : values) {
        bool seen = false;
        for (WORD i = 0; i < nFonts && !seen; ++i) seen = fonts[i] == v.value;
        if (!seen && nFonts < 256) fonts[nFonts++] = v.value;
      }
  }
  if (wMode == 0) {
    if (pModelIds) *pModelIds = nModels;
    if (pFontIds) *pFontIds = nFonts;
  } else if (wMode == 1) {
    if (pModelIds) KLMemcpy(pModelIds, models, nModels * sizeof(WORD));
    if (pFontIds) KLMemcpy(pFontIds, fonts, nFonts * sizeof(WORD));
  }
  return TRUE;
}

extern "C" BOOL KLFormPrinterSpec(LPCSTR pPrinterName, WORD wMode, WORD wModelId, void* pSpec) {
  Printer p(pPrinterName);
  if (!p.ok()) return FALSE;
  Res<LogPrinter> lp(p.res, wModelId, KLRT_LOGPRINTER);
  Res<PaperTable> pt(p.res, KLRID_PAPERTABLE, KLRT_PAPERTABLE);
  KLSpan<KLModelPaper> papers;
  if (!lp.p || !pt.p || !KLLpPaperList(lp.p, lp.size(), &papers)) return FALSE;
  const BOOL mother = IsMotherLang(lp.p->langId);
  WORD longest = 0;
  for (const KLModelPaper& m : papers) {
    WCHAR wide[64];
    PaperName(p.res, pt.p, m.paperId, mother, wide);
    const WORD bytes = static_cast<WORD>(KLWStrlen(wide));
    if (bytes > longest) longest = bytes;
  }
  if (!pSpec) return wMode > 1;
  if (wMode == 0) {
    const WORD n = static_cast<WORD>(papers.count);
    const KLFormSpecHeader h = {{2, n, longest, n, longest, 3, lp.p->resolutionCount, 2, 32, lp.p->formOverlayCount}};
    KLMemcpy(pSpec, &h, sizeof h);
    return TRUE;
  }
  if (wMode != 1) return TRUE;
  const auto* b = static_cast<const KLFormSpecBlock*>(pSpec);
  FormBase* fb = KLGetFormBase(p.res, p.h, lp.p);
  for (UINT i = 0; i < papers.count; ++i) {
    if (b->pPapers) PaperRecord(p.res, lp.p, pt.p, fb, papers[i].paperId, longest, &b->pPapers[i]);
    if (b->pPapers2) PaperRecord(p.res, lp.p, pt.p, fb, papers[i].paperId, longest, &b->pPapers2[i]);
  }
  KLFreeResource(fb);
  auto put = [](WORD* to, std::initializer_list<WORD> v) {
    if (to)
      for (WORD w : v) *to++ = w;
  };
  put(b->pVersion, {1, 2});
  put(b->pPaperKind, {2});
  if (b->pUnits) {
    const BYTE units[8] = {2, 0, 4, 0, 0, 0, 0, 0};
    KLMemcpy(b->pUnits, units, sizeof units);
  }
  put(b->pMaxZoom, {200});
  put(b->pMinZoom, {50});
  if (b->pResolutions)
    for (UINT i = 0; i < lp.p->resolutionCount; ++i)
      b->pResolutions[i] = KLLpResolution(lp.p, lp.size(), i, lp.p->baseResX);
  put(b->pColours, {1, 2});
  if (b->pModelName) {
    CHAR name[sizeof lp.p->modelName];
    KLMemcpy(name, lp.p->modelName, sizeof name);
    name[sizeof name - 1] = 0;
    KLStrcpy(b->pModelName, name);
  }
  KLSpan<KLWordEntry> fonts;
  if (b->pFontIds && KLLpFormOverlays(lp.p, lp.size(), &fonts))
    for (UINT i = 0; i < fonts.count; ++i) b->pFontIds[i] = fonts[i].value;
  return TRUE;
}

// A size of 0 refuses the request (-1) rather than dividing by it, and every
// product is taken in 64 bits; a result that is no percentage of 16 bits is -1.
extern "C" SHORT KLFormFitMagnification(const WORD* pFirst, const WORD* pSecond, WORD wKind) {
  LONGLONG r;
  if (wKind == 0) {
    if (!pFirst || !pSecond || pFirst[0] == 0 || pFirst[1] == 0) return -1;
    const LONGLONG w = pSecond[0] * 100ll / pFirst[0], l = pSecond[1] * 100ll / pFirst[1];
    const LONGLONG small = w < l ? w : l;
    const LONGLONG s = static_cast<LONGLONG>(KLIsqrt(static_cast<ULONGLONG>(((w > 100) != (l > 100)) ? small * small : w * l)));
    r = s < 50 ? 50 : s > 200 ? 200 : s;
  } else {
    if (!pFirst) return -1;
    const auto* q = reinterpret_cast<const SHORT*>(pFirst);
    const LONGLONG W = q[0], L = q[1], side = (W - q[2]) / 2, top = (L - q[3]) / 2;
    const LONGLONG PW = W - 2 * side, PL = L - 2 * top;
    if (wKind == 2 || wKind == 4) {
      if (PW <= 0 || PL <= 0) return -1;
      const LONGLONG a = wKind == 2 ? (PL - 2 * top) * 50 / PW : (PW - 2 * side) * 50 / PW;
      const LONGLONG c = wKind == 2 ? PW * 100 / PL : (PL - 2 * top) * 50 / PL;
      r = a < c ? a : c;
    } else {
      r = 100;
    }
  }
  return r < 0 || r > 0x7FFF ? static_cast<SHORT>(-1) : static_cast<SHORT>(r);
}

extern "C" WORD KLFormService(WORD wMode, LPCSTR pPrinterName, LPSTR pFontName) {
  Printer p(pPrinterName);
  if (!p.ok()) return 0;
  const INT id = KLGetPrinterID(p.res, pPrinterName);
  if (id <= 0) return 0;
  Res<LogPrinter> lp(p.res, static_cast<UINT>(id), KLRT_LOGPRINTER);
  KLDeviceProperty prop;
  if (!lp.p || !KLGetDefProperty(p.res, &prop, static_cast<WORD>(id))) return 0;
  if (wMode == 0) return Read16(reinterpret_cast<const BYTE*>(lp.p) + offsetof(LogPrinter, optionSlots));
  if (wMode != 1 || !pFontName) return 0;
  CHAR name[KLFORM_FONTTEXT_BYTES];
  DWORD n = 0;
  while (n + 1 < sizeof name && pFontName[n]) {
    name[n] = pFontName[n];
    ++n;
  }
  name[n] = 0;
  const bool atSign = name[0] == 0x40;
  LPCSTR match = atSign ? name + 1 : name;
  const BYTE charSet = CharSetOf(prop.dwCodePage & 0xFFFF);
  WORD font = FindFont(p.res, static_cast<UINT>(id), match, atSign, charSet);
  KLSpan<KLFontOption> options;
  if (!font && KLLpFontOptions(lp.p, lp.size(), &options))
    for (UINT i = 0; i < options.count && !font; ++i) font = FindFont(p.res, options[i].id, match, atSign, charSet);
  if (!font) return 0;
  Res<BYTE> metrics(p.res, font, KLRT_FONTMETRICS);
  DWORD length = 0;
  const BYTE* text = metrics.p ? KLFontSelectionText(metrics.p, metrics.size(), &length) : nullptr;
  // The caller's buffer holds KLFORM_FONTTEXT_BYTES: a longer text is refused.
  if (!text || length == 0 || length >= KLFORM_FONTTEXT_BYTES || (atSign && length < 7)) return 0;
  KLMemcpy(pFontName, text, length);
  if (atSign) KLMemcpy(pFontName, "\x1d" "2;2ssF", 7);
  pFontName[length] = 0;
  return static_cast<WORD>(length);
}

extern "C" BOOL KLFormHelpFile(LPCSTR pPrinterName, BOOL fShort, LPSTR pPath) {
  Printer p(pPrinterName);
  if (!p.h || !pPath) return FALSE;
  return KLGetModuleName(p.h, fShort ? KLROLE_HELPFILES : KLROLE_HELPFILE, pPath);
}

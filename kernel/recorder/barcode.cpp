// Barcode faces in glyph-bitmap text: the document's control (CreateBarCodeCtrl,
// InitBarCodeCtrl, DestroyBarCodeCtrl), the batch's work buffer (CreateWorkBuffer,
// DestroyWorkBuffer), the recognition of a face and the division of a batch into runs
// (KLBARCheck and its checks), the drawing of the runs (KLBARImageOut: bars, text,
// clip, the joining of a barcode drawn in two calls) and the record writers it uses
// (SetClipArea, FillBlankRect, OutGlyph).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "barcode.h"
#include "kl/devfont.h"
#include "klres.h"

namespace {

constexpr WCHAR kFamilyPrefix[] = u"KOLVA";
constexpr ULONG kNameChars = 64;
constexpr MIX kBlankMix = 0x0D0D;  // copy pen, both ways

LONG Wrap(int64_t v) { return static_cast<LONG>(static_cast<uint32_t>(v)); }

// a / b rounded half away from zero (b > 0).
int64_t RoundSigned(int64_t a, int64_t b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

bool Fits(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

bool Accepted(KlBarFamily f, BYTE c) {
  const bool digit = c >= '0' && c <= '9';
  switch (f) {
    case KLBAR_EAN: case KLBAR_ITF: return digit;
    case KLBAR_CODE39:
      return digit || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '$' || c == '/' || c == '+' || c == '%' ||
             c == '_';
    case KLBAR_CODE128: return c >= 32 && c <= 126;
    case KLBAR_CODABAR:
      return digit || c == '-' || c == '.' || c == '$' || c == '/' || c == '+' || c == ':' || (c >= 'A' && c <= 'D');
    case KLBAR_CUSTOMER: return digit || (c >= 'A' && c <= 'Z') || c == '-';
  }
  return false;
}

bool IsDigit(BYTE c) { return c >= '0' && c <= '9'; }
bool IsLetter(BYTE c) { return c >= 'A' && c <= 'Z'; }

// Along-axis coordinate of a point (x for escapements 0 and 1800, y otherwise).
bool AxisX(const BarCodeWork* work) { return work->ulEscapement == 0 || work->ulEscapement == 1800; }

// The customer barcode's text: a postal code of seven digits (an optional "-" after
// the third, optionally one "-" after the seventh), then digits, letters and single
// "-", at least 7 characters other than "-".
bool PostalRun(const BYTE* c, ULONG n) {
  ULONG i = 0, digits = 0;
  for (; i < n && digits < 7; ++i) {
    if (c[i] == '-' && digits == 3 && i == 3) continue;
    if (!IsDigit(c[i])) return false;
    ++digits;
  }
  if (digits < 7) return false;
  bool minus = false;
  if (i < n && c[i] == '-') ++i, minus = true;
  for (; i < n; ++i) {
    if (c[i] == '-') {
      if (minus) return false;
      minus = true;
    } else {
      minus = false;
    }
  }
  return true;
}

// The typed characters of a run.
void RunChars(const BarCodeWork* work, const GLYPHPOS* pgp, ULONG n, BYTE* out) {
  for (ULONG i = 0; i < n; ++i) out[i] = KLBARTypedChar(work, pgp[i].hg);
}

// The bitmap origin of a glyph; false when the engine gives no bits.
bool GlyphOrigin(FONTOBJ* pfo, HGLYPH hg, POINTL* porg) {
  GlyphObj go;
  GLYPHBITS* pgb = nullptr;
  if (!GlyphObj_MakeOrFillFix(pfo, hg, &go, &pgb)) return false;
  *porg = pgb->ptlOrigin;
  return true;
}

template <class T>
T* Alloc(uint64_t count) {
  const uint64_t cb = count * sizeof(T);
  if (count == 0 || cb > 0x7FFFFFFF) return nullptr;
  return static_cast<T*>(EngAllocMem(FL_ZERO_MEMORY, static_cast<ULONG>(cb), KLPDEV_POOL_TAG));
}

enum class RunResult { Drawn, Plain, Failed };

void SetAcross(const BarCodeWork* work, POINTL* p, LONG v) {
  if (AxisX(work)) p->y = v;
  else p->x = v;
}
LONG Across(const BarCodeWork* work, POINTL p) { return AxisX(work) ? p.y : p.x; }

// One barcode run: clip, blank fill when joining, the bar rows, the text.
RunResult DrawBarcodeRun(BarCodeCtrl* ctrl, BarCodeWork* work, const GLYPHPOS* run, ULONG n, FONTOBJ* pfo,
                         POINTL o, bool joining) {
  BYTE* chars = Alloc<BYTE>(n);
  BYTE* el = Alloc<BYTE>(KLBARListRoom(n));
  BYTE* tx = Alloc<BYTE>(KLBARListRoom(n));
  LONG* we = Alloc<LONG>(KLBARListRoom(n));
  LONG* wt = Alloc<LONG>(KLBARListRoom(n));
  GLYPHPOS* ge = Alloc<GLYPHPOS>(KLBARListRoom(n));
  GLYPHPOS* gt = Alloc<GLYPHPOS>(KLBARListRoom(n));
  JnlEngMem h1(chars), h2(el), h3(tx), h4(we), h5(wt), h6(ge), h7(gt);
  if (!chars || !el || !tx || !we || !wt || !ge || !gt) return RunResult::Failed;
  RunChars(work, run, n, chars);
  // A run that yields no elements, or too wide for 32-bit positions, goes as glyphs.
  if (!KLBARChange(work, chars, n, el, tx)) return RunResult::Plain;
  if (!KLBARCharWidths(work, el, tx, we, wt)) return RunResult::Plain;
  const ULONG rows = KLBARCalHeight(work, we);
  const POINTL dir = KLBARAlong(work);
  const POINTL P = run[0].ptl;
  const ULONG ne = work->cElements, nt = work->cText;

  // Element positions along: e_i = P + L + the widths before i, then the offsets. Bars
  // written backwards (escapements 900 and 1800) are placed by their trailing side, so
  // their offsets already hold the whole cell: shifting them back by the first offset
  // as well would push the first element past the clip by nearly a cell.
  int64_t along = work->lLead;
  const bool backwards = work->ulEscapement == 900 || work->ulEscapement == 1800;
  const LONG a0 = backwards ? 0 : KLBARBarWidthOffset(work, el[0], we[0]);
  ctrl->lFirstOffset = a0;
  const int64_t lastAlong = along + work->lTotal;
  if (!Fits(P.x + lastAlong * dir.x) || !Fits(P.y + lastAlong * dir.y) || !Fits(P.x - lastAlong) ||
      !Fits(P.y - lastAlong) || !Fits(static_cast<int64_t>(P.x) + work->lBarHeight + 2 * work->lEm) ||
      !Fits(static_cast<int64_t>(P.y) + work->lBarHeight + 2 * work->lEm) ||
      !Fits(static_cast<int64_t>(P.x) - work->lBarHeight - 2 * work->lEm) ||
      !Fits(static_cast<int64_t>(P.y) - work->lBarHeight - 2 * work->lEm))
    return RunResult::Plain;
  const POINTL e0 = {Wrap(P.x + along * dir.x), Wrap(P.y + along * dir.y)};
  if (!SetClipArea(ctrl, KLBARClip(work, e0, o))) return RunResult::Failed;
  if (joining && !FillBlankRect(ctrl, KLBARErase(work, e0, o))) return RunResult::Failed;
  for (ULONG i = 0; i < ne; ++i) {
    const int64_t at = along + KLBARBarWidthOffset(work, el[i], we[i]) - a0;
    ge[i].hg = work->ajTable[el[i]];
    ge[i].pgdf = nullptr;
    ge[i].ptl = {Wrap(P.x + at * dir.x), Wrap(P.y + at * dir.y)};
    along += we[i];
  }
  for (ULONG r = 0; r < rows; ++r) {
    const LONG s = KLBARRowShift(work, r);
    for (ULONG i = 0; i < ne; ++i) SetAcross(work, &ge[i].ptl, KLBARBarAcross(work, P, el[i], s));
    if (!OutGlyph(ctrl, ne, ge, pfo, &o)) return RunResult::Failed;
    work->lRestHeight -= work->lRowHeight;
  }
  if (nt) {
    const LONG e = Across(work, ge[0].ptl);
    const bool plus = work->ulEscapement == 0 || work->ulEscapement == 900;
    int64_t at = static_cast<int64_t>(work->lTextOffset) - a0;
    for (ULONG i = 0; i < nt; ++i) {
      const int64_t x = at + KLBAROCRBWidthOffset(work, tx[i], wt[i]);
      gt[i].hg = work->ajTable[tx[i]];
      gt[i].pgdf = nullptr;
      gt[i].ptl = {Wrap(P.x + x * dir.x), Wrap(P.y + x * dir.y)};
      const LONG O = KLBAROCRBOffset(work, tx[i], i);
      SetAcross(work, &gt[i].ptl, plus ? e + O : e - O);
      at += wt[i];
    }
    if (!OutGlyph(ctrl, nt, gt, pfo, &o)) return RunResult::Failed;
  }
  return RunResult::Drawn;
}

// Copies the batch behind the remembered glyphs when joining: those spread evenly
// from their first position to this batch's first glyph (Code 128 by character units).
ULONG KLBARUnitAllCount(const BarCodeCtrl* ctrl, const BarCodeWork* work) {
  ULONG units = 0;
  for (ULONG i = 0; i < ctrl->cLast; ++i) units += IsDigit(KLBARTypedChar(work, ctrl->ahgSaved[i])) ? 1 : 2;
  return units;
}

void KLBARMakeEachPos(const BarCodeCtrl* ctrl, const BarCodeWork* work, POINTL current, GLYPHPOS* out) {
  const bool x = AxisX(work);
  const int64_t first = x ? ctrl->ptlFirst.x : ctrl->ptlFirst.y;
  const int64_t cur = x ? current.x : current.y;
  const bool units = KLBARFamily(work->ulType) == KLBAR_CODE128;
  const int64_t count = units ? KLBARUnitAllCount(ctrl, work) : ctrl->cLast;
  const int64_t step = RoundSigned(cur - first, count > 0 ? count : 1);
  int64_t k = 0;
  for (ULONG i = 0; i < ctrl->cLast; ++i) {
    out[i].hg = ctrl->ahgSaved[i];
    out[i].pgdf = nullptr;
    out[i].ptl = ctrl->ptlFirst;
    const LONG v = Wrap(first + k * step);
    if (x) out[i].ptl.x = v;
    else out[i].ptl.y = v;
    k += units ? (IsDigit(KLBARTypedChar(work, ctrl->ahgSaved[i])) ? 1 : 2) : 1;
  }
}

ULONG KLBARMakepgpBackUp(BarCodeCtrl* ctrl, ULONG cGlyphs, BarCodeWork* work, GLYPHPOS* out, const GLYPHPOS* pgp,
                         ULONG* runs) {
  ULONG joined = 0;
  if (ctrl->fJoin) {
    joined = ctrl->cLast;
    KLBARMakeEachPos(ctrl, work, pgp[0].ptl, out);
    runs[0] += joined;
  }
  for (ULONG i = 0; i < cGlyphs; ++i) out[joined + i] = pgp[i];
  return joined + cGlyphs;
}

// Remembers the run that ends a batch for a later call to continue.
void KLBARSetLastPos(BarCodeCtrl* ctrl, const BarCodeWork* work, ULONG n, const GLYPHPOS* run, POINTL origin) {
  if (n == 0 || n > KLBAR_SAVED_MAX) {
    KLBARForgetRun(ctrl);
    return;
  }
  for (ULONG i = 0; i < n; ++i) ctrl->ahgSaved[i] = run[i].hg;
  ctrl->ptlFirst = run[0].ptl;
  ctrl->ptlFirstOrigin = origin;
  ctrl->cLast = n;
  const POINTL dir = KLBARAlong(work);
  if (n == 1) {
    const int64_t a = KLBARTypedAdvance(work, KLBARTypedChar(work, run[0].hg));
    ctrl->ptlNext = {Wrap(run[0].ptl.x + a * dir.x), Wrap(run[0].ptl.y + a * dir.y)};
    return;
  }
  const POINTL prev = run[n - 2].ptl, last = run[n - 1].ptl;
  const bool x = AxisX(work);
  const int64_t p = x ? prev.x : prev.y, l = x ? last.x : last.y;
  int64_t next = l + (l - p);
  if (KLBARFamily(work->ulType) == KLBAR_CODE128) {
    const bool pd = IsDigit(KLBARTypedChar(work, run[n - 2].hg)), ld = IsDigit(KLBARTypedChar(work, run[n - 1].hg));
    if (pd && !ld) next = 3 * l - 2 * p;
    else if (!pd && ld) next = l + RoundSigned(l - p, 2);
  }
  ctrl->ptlNext = last;
  if (x) ctrl->ptlNext.x = Wrap(next);
  else ctrl->ptlNext.y = Wrap(next);
}

}  // namespace

// ---------------------------------------------------------------------------
// Types

ULONG KLBARBaseType(ULONG type) {
  switch (type) {
    case 320: return 300;
    case 321: return 302;
    case 322: case 323: case 324: case 325: return type - 9;
    default: return type;
  }
}

KlBarFamily KLBARFamily(ULONG type) {
  const ULONG t = KLBARBaseType(type);
  if (t <= 303 || t == 318 || t == 319) return KLBAR_EAN;
  if (t <= 307) return KLBAR_CODE39;
  if (t == 308) return KLBAR_CODE128;
  if (t <= 312) return KLBAR_ITF;
  if (t <= 316) return KLBAR_CODABAR;
  return KLBAR_CUSTOMER;
}

ULONG KLBARGroup(ULONG type) {
  const ULONG t = KLBARBaseType(type);
  switch (KLBARFamily(t)) {
    case KLBAR_EAN: return t == 300 ? 0 : (t == 301 || t == 303) ? 2 : 1;
    case KLBAR_CODE39: return 3;
    case KLBAR_CODE128: return 4;
    case KLBAR_ITF: return 5;
    case KLBAR_CODABAR: return 6;
    default: return 7;
  }
}

// ---------------------------------------------------------------------------
// Control and work buffer

BarCodeCtrl* CreateBarCodeCtrl() {
  return static_cast<BarCodeCtrl*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(BarCodeCtrl), KLPDEV_POOL_TAG));
}

void InitBarCodeCtrl(PDEV* pdev, BarCodeCtrl* ctrl) {
  if (!ctrl) return;
  DestroyWorkBuffer(ctrl);
  *ctrl = BarCodeCtrl{};
  ctrl->pdev = pdev;
}

void DestroyBarCodeCtrl(BarCodeCtrl** pctrl) {
  if (!pctrl || !*pctrl) return;
  DestroyWorkBuffer(*pctrl);
  EngFreeMem(*pctrl);
  *pctrl = nullptr;
}

BOOL CreateWorkBuffer(BarCodeCtrl* ctrl, ULONG cGlyphs, ULONG ulTextColor, ULONG ulBackColor) {
  if (!ctrl) return FALSE;
  DestroyWorkBuffer(ctrl);
  const uint64_t cb = offsetof(BarCodeWork, aulRunLength) + 4ull * (cGlyphs ? cGlyphs : 1);
  if (cb > 0x7FFFFFFF) return FALSE;
  auto* work = static_cast<BarCodeWork*>(EngAllocMem(FL_ZERO_MEMORY, static_cast<ULONG>(cb), KLPDEV_POOL_TAG));
  if (!work) return FALSE;
  work->cGlyphs = cGlyphs;
  work->ulStride = 1;
  ctrl->pWork = work;
  ctrl->ulTextColor = ulTextColor;
  ctrl->ulBackColor = ulBackColor;
  return TRUE;
}

void DestroyWorkBuffer(BarCodeCtrl* ctrl) {
  if (!ctrl || !ctrl->pWork) return;
  EngFreeMem(ctrl->pWork);
  ctrl->pWork = nullptr;
}

void KLBARForgetRun(BarCodeCtrl* ctrl) {
  if (!ctrl) return;
  ctrl->cLast = 0;
  ctrl->fJoin = 0;
  ctrl->ptlFirst = ctrl->ptlFirstOrigin = ctrl->ptlNext = POINTL{0, 0};
}

// ---------------------------------------------------------------------------
// Checks

int KLWStrncmp(const WCHAR* s, const WCHAR* prefix, ULONG n) {
  for (ULONG i = 0; i < n; ++i) {
    if (s[i] != prefix[i]) return s[i] < prefix[i] ? -1 : 1;
    if (!s[i]) return 0;
  }
  return 0;
}

void KLBARGlyphToChar(BarCodeWork* work) {
  const KlBarFamily f = KLBARFamily(work->ulType);
  const BYTE* table = KLBARFamilyTable(f);
  for (int c = 0; c < 256; ++c) {
    work->ajTable[c] = table[c];
    work->ajTyped[c] = 0;
  }
  for (int c = 255; c >= 32; --c)
    if (Accepted(f, static_cast<BYTE>(c)) && table[c] != 1) work->ajTyped[table[c]] = static_cast<BYTE>(c);
}

BYTE KLBARTypedChar(const BarCodeWork* work, HGLYPH hg) { return hg < 256 ? work->ajTyped[hg] : 0; }

LONG KLBARTypedAdvance(const BarCodeWork* work, BYTE ch) {
  LONG adv;
  switch (work->ulType) {
    case 300: case 320: adv = 172; break;
    case 301: adv = 248; break;
    case 302: case 321: adv = 120; break;
    case 303: adv = 200; break;
    case 304: adv = 552; break;
    case 305: adv = 404; break;
    case 306: adv = 592; break;
    case 307: adv = 432; break;
    case 308: adv = IsDigit(ch) ? 234 : 468; break;
    case 309: adv = 296; break;
    case 310: adv = 212; break;
    case 311: adv = 336; break;
    case 312: adv = 240; break;
    case 313: case 322: adv = 440; break;
    case 314: case 323: adv = 320; break;
    case 315: case 324: adv = 476; break;
    case 316: case 325: adv = 348; break;
    case 317: adv = IsLetter(ch) ? 2640 : 1320; break;
    case 318: adv = 132; break;
    default: adv = 144; break;  // 319
  }
  return static_cast<LONG>((2 * static_cast<int64_t>(work->lEm) * adv + 1024) / 2048);
}

BOOL KLBARSizeCheck(ULONG ulResolution, BarCodeWork* work) {
  if (ulResolution == 0 || work->lEm <= 0) return FALSE;
  const uint64_t size = (2ull * static_cast<uint64_t>(work->lEm) * 720 + ulResolution) / (2ull * ulResolution);
  const ULONG t = KLBARBaseType(work->ulType);
  if (t == 317) return size >= 79 && size <= 115;
  ULONG min = 259;
  switch (t) {
    case 300: min = 519; break;
    case 301: case 303: case 305: case 307: case 310: case 312: case 314: case 316: min = 359; break;
    case 302: case 318: case 319: min = 599; break;
    default: break;
  }
  return size >= min;
}

ULONG KLBARLineCheck(const BarCodeWork* work, const GLYPHPOS* pgp, ULONG index) {
  if (index == 0) return 1;
  const POINTL dir = KLBARAlong(work);
  const int64_t a = KLBARTypedAdvance(work, KLBARTypedChar(work, pgp[index - 1].hg));
  const int64_t x = pgp[index - 1].ptl.x + a * dir.x, y = pgp[index - 1].ptl.y + a * dir.y;
  return std::llabs(x - pgp[index].ptl.x) <= 2 && std::llabs(y - pgp[index].ptl.y) <= 2 ? 1 : 0;
}

void KLBARContCheck(BarCodeCtrl* ctrl, BarCodeWork* work, const GLYPHPOS* pgp, ULONG cGlyphs) {
  ctrl->fJoin = 0;
  if (ctrl->cLast == 0 || ctrl->ulLastType != work->ulType || cGlyphs == 0) return;
  const int64_t tol = cGlyphs == 1 ? 5 : 2;
  if (std::llabs(static_cast<int64_t>(pgp[0].ptl.x) - ctrl->ptlNext.x) <= tol &&
      std::llabs(static_cast<int64_t>(pgp[0].ptl.y) - ctrl->ptlNext.y) <= tol)
    ctrl->fJoin = 1;
}

ULONG KLBARCheckCount(BarCodeWork* work, ULONG n, const GLYPHPOS* pgp) {
  work->ulSum1 = work->ulSum2 = 0;
  work->ulState = 0;
  if (n == 0) return 0;
  const ULONG t = KLBARBaseType(work->ulType);
  auto ch = [&](ULONG i) { return KLBARTypedChar(work, pgp[i].hg); };
  switch (t) {
    case 300: case 301: return n == 7 ? 1 : 2;
    case 302: case 303: return n == 12 ? 1 : 2;
    case 318: return n == 11 ? 1 : 2;
    case 319:
      if (n != 6) return 2;
      work->ulState = static_cast<ULONG>(ch(5) - '0');
      return 1;
    case 313: case 314: case 315: case 316: {
      for (ULONG i = 1; i + 1 < n; ++i)
        if (ch(i) >= 'A' && ch(i) <= 'D') return 2;
      const BYTE a = ch(0), b = ch(n - 1);
      const ULONG start = (a >= 'A' && a <= 'D') ? static_cast<ULONG>(a - 'A' + 1) : 0;
      const ULONG stop = (n > 1 && b >= 'A' && b <= 'D') ? static_cast<ULONG>(b - 'A' + 1) : 0;
      work->ulState = start + 10 * stop;
      return 1;
    }
    case 317: {
      BYTE* c = Alloc<BYTE>(n);
      if (!c) return 2;
      JnlEngMem hold(c);
      RunChars(work, pgp, n, c);
      return PostalRun(c, n) ? 1 : 2;
    }
    default: return 1;
  }
}

BOOL KLBARCheck(HANDLE hResModule, ULONG ulResolution, GLYPHPOS* pgp, ULONG cGlyphs, FONTOBJ* pfo, STROBJ* pstro,
                XFORMOBJ* pxo, BarCodeCtrl* ctrl) {
  (void)pstro;
  if (!ctrl || !ctrl->pWork) return FALSE;
  BarCodeWork* work = ctrl->pWork;
  work->ulStride = 1;
  ctrl->fJoin = 0;
  auto no = [ctrl] {
    ctrl->ulLastType = 0;
    return FALSE;
  };
  if (!pgp || cGlyphs == 0 || !pfo || cGlyphs > work->cGlyphs) return no();
  const IFIMETRICS* pifi = FONTOBJ_pifi(pfo);
  ULONG cch = 0;
  const WCHAR* family = pifi ? JnlIfiFamilyName(pifi, &cch) : nullptr;
  if (!family || KLWStrncmp(family, kFamilyPrefix, 5) != 0) return no();
  const LONG em = JnlFontUnitsToPixels(pxo, 0, pifi->fwdUnitsPerEm);
  if (em <= 0) return no();
  ULONG type = 0;
  for (ULONG id = KLBAR_TYPE_FIRST; id <= KLBAR_TYPE_LAST && !type; ++id) {
    WCHAR name[kNameChars];
    const INT n = KLLoadString(static_cast<HMODULE>(hResModule), id, name, kNameChars, FALSE);
    if (n <= 0) return no();  // a missing name ends the search
    if (static_cast<ULONG>(n) == cch && KLWStrncmp(family, name, cch + 1) == 0) type = id;
  }
  if (!type) return no();
  work->ulType = type;
  work->lEm = em;
  if (!KLBARSizeCheck(ulResolution, work)) return no();
  const LONG esc = KLGetOrientation(pxo);
  if (esc % 900 != 0) return no();
  work->ulEscapement = static_cast<ULONG>(esc);
  KLBARGlyphToChar(work);
  KLBARContCheck(ctrl, work, pgp, cGlyphs);
  KLBARFontWidths(work);

  // Runs: accepted glyphs that follow each other on the line; every other glyph is a
  // run of length 0 of its own.
  ULONG runs = 0, open = 0;
  bool any = false;
  for (ULONG i = 0; i < cGlyphs; ++i) {
    if (!KLBARTypedChar(work, pgp[i].hg)) {
      if (open) work->aulRunLength[runs++] = open, any = true;
      open = 0;
      work->aulRunLength[runs++] = 0;
    } else if (open && !KLBARLineCheck(work, pgp, i)) {
      work->aulRunLength[runs++] = open, any = true;
      open = 1;
    } else {
      ++open;
    }
  }
  if (open) work->aulRunLength[runs++] = open, any = true;
  work->cRuns = runs;
  if (!any) {
    ctrl->fJoin = 0;
    return no();
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// Drawing

BOOL SetClipArea(BarCodeCtrl* ctrl, RECTL r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  // The application's clip still holds: the barcode's rectangle is cut to its bounds.
  const CLIPOBJ* app = ctrl->pcoApp;
  if (app && app->iDComplexity != DC_TRIVIAL) {
    RECTL b = app->rclBounds;
    if (b.left > b.right) std::swap(b.left, b.right);
    if (b.top > b.bottom) std::swap(b.top, b.bottom);
    r.left = std::max(r.left, b.left);
    r.top = std::max(r.top, b.top);
    r.right = std::max(r.left, std::min(r.right, b.right));
    r.bottom = std::max(r.top, std::min(r.bottom, b.bottom));
  }
  CLIPOBJ co{};
  co.iDComplexity = DC_RECT;
  co.rclBounds = r;
  return SendClip(ctrl->pdev, &co);
}

BOOL FillBlankRect(BarCodeCtrl* ctrl, RECTL r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  BRUSHOBJ blank{};
  blank.iSolidColor = ctrl->ulBackColor;
  return SendRects(ctrl->pdev, &blank, &r, TRUE, kBlankMix);
}

BOOL OutGlyph(BarCodeCtrl* ctrl, ULONG count, const GLYPHPOS* pgp, FONTOBJ* pfo, const POINTL* porigin) {
  for (ULONG i = 0; i < count; ++i) {
    POINTL org;
    if (porigin) org = *porigin;
    else if (!GlyphOrigin(pfo, pgp[i].hg, &org)) return FALSE;
    const POINTL at = {Wrap(static_cast<int64_t>(pgp[i].ptl.x) + org.x), Wrap(static_cast<int64_t>(pgp[i].ptl.y) + org.y)};
    if (!SendDrawGlyphBmp(ctrl->pdev, at, ctrl->ulTextColor, pfo, &pgp[i])) return FALSE;
  }
  return TRUE;
}

BOOL KLBARImageOut(ULONG cGlyphs, GLYPHPOS* pgp, FONTOBJ* pfo, XFORMOBJ* pxo, BarCodeCtrl* ctrl) {
  (void)pxo;
  if (!ctrl || !ctrl->pWork || !pgp || !pfo) return FALSE;
  BarCodeWork* work = ctrl->pWork;
  ULONG* runs = work->aulRunLength;
  // A batch that begins with a glyph of no barcode continues nothing.
  if (ctrl->fJoin && (work->cRuns == 0 || runs[0] == 0)) ctrl->fJoin = 0;
  const ULONG joined = ctrl->fJoin ? ctrl->cLast : 0;
  GLYPHPOS* all = Alloc<GLYPHPOS>(static_cast<uint64_t>(joined) + cGlyphs);
  JnlEngMem hold(all);
  if (!all) return FALSE;
  const ULONG total = KLBARMakepgpBackUp(ctrl, cGlyphs, work, all, pgp, runs);
  const POINTL joinOrigin = ctrl->ptlFirstOrigin;

  bool clipTaken = false;  // the barcode's clip is in force, not the application's
  ULONG idx = 0;
  for (ULONG r = 0; r < work->cRuns && idx < total; ++r) {
    const ULONG n = runs[r] < total - idx ? runs[r] : total - idx;
    const bool last = r + 1 == work->cRuns;
    if (n == 0) {
      if (clipTaken && !SendClip(ctrl->pdev, ctrl->pcoApp)) return FALSE;
      clipTaken = false;
      if (!OutGlyph(ctrl, 1, &all[idx], pfo, nullptr)) return FALSE;
      KLBARForgetRun(ctrl);
      ++idx;
      continue;
    }
    const GLYPHPOS* run = &all[idx];
    const bool joining = r == 0 && joined > 0;
    POINTL origin = joinOrigin;
    if (!joining && !GlyphOrigin(pfo, run[0].hg, &origin)) return FALSE;
    bool drawn = false;
    if (KLBARCheckCount(work, n, run) == 1) {
      const RunResult res = DrawBarcodeRun(ctrl, work, run, n, pfo, origin, joining);
      if (res == RunResult::Failed) return FALSE;
      drawn = res == RunResult::Drawn;
      if (drawn) clipTaken = true;
    }
    if (!drawn) {
      if (clipTaken && !SendClip(ctrl->pdev, ctrl->pcoApp)) return FALSE;
      clipTaken = false;
      if (!OutGlyph(ctrl, n, run, pfo, nullptr)) return FALSE;
    }
    if (last) KLBARSetLastPos(ctrl, work, n, run, origin);
    idx += n;
  }
  if (clipTaken && !SendClip(ctrl->pdev, ctrl->pcoApp)) return FALSE;
  ctrl->fJoin = 0;
  ctrl->ulLastType = work->ulType;
  return TRUE;
}

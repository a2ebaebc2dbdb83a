// The geometry of a barcode run in device pixels, from the face's em height: element
// width W and module M (KLBARFontWidths, KLBARBaseFontWidths), element and text widths
// (KLBARCharWidths), leading and text offsets, row and bar heights (KLBARCalHeight),
// the writing frame, bar and text positions and offsets, and the clip and erase
// rectangles (KLBARClip, KLBARErase). Sums are taken in 64 bits; a run that does not
// fit 32-bit positions is refused.
#include <cstdint>

#include "barcode.h"

namespace {

#include "barfont_tables.inc"

// a / b rounded half up (a >= 0, b > 0).
int64_t Rd(int64_t a, int64_t b) { return (2 * a + b) / (2 * b); }
// The product is formed in 64 bits before the division, so a large width does not overflow. With w
// = 52, 38/89 of it is 22.2 and gives 22.
LONG Frac(LONG w, int64_t num, int64_t den) { return static_cast<LONG>(Rd(static_cast<int64_t>(w) * num, den)); }

// The element width factor F (1/1024 em) of a base type.
LONG WidthFactor(ULONG t) {
  // Takes a base type. 317 must not come here, since it would fall into the default;
  // KLBARFontWidths gives it the whole em instead. For 302 at em 600 the width is 600 x 89 / 1024
  // = 52.
  switch (t) {
    case 300: return 103;
    case 301: case 303: return 149;
    case 302: case 318: case 319: return 89;
    case 304: case 306: return 412;
    case 305: case 307: return 300;
    case 308: case 313: case 315: return 312;
    case 310: case 312: return 164;
    default: return 228;  // 309, 311, 314, 316
  }
}

// The text width divisor D of a type with text.
LONG TextDivisor(ULONG t) {
  // For the types listed these equal the width factors, so an offset in table units divided by D
  // becomes a share of the text character's width.
  switch (t) {
    case 300: return 103;
    case 301: case 303: return 149;
    case 302: case 318: case 319: return 89;
    case 305: case 307: return 300;
    case 310: case 312: return 164;
    default: return 228;
  }
}

bool WideCodabar(BYTE code) {
  return code == 187 || code == 175 || code == 174 || code == 171 || (code >= 193 && code <= 196);
}

// The codes whose bars keep their place at 1800 and 2700: KLBARBarAcross leaves out its extra
// shift for them. They include the guards 154 to 156 and the long-bar digits of UPC-A.
bool LongBar(BYTE code) { return (code >= 154 && code <= 156) || (code >= 192 && code <= 201) || (code >= 208 && code <= 217); }

// The table entry counts from 1, and 0 means the code has no offset, hence the g - 1. The result
// is a count of units that the callers scale to pixels.
WORD FrontOffset(const BarCodeWork* w, BYTE code) {
  const BYTE g = w->ajTable[code];
  return g ? wBarFrontOffset[KLBARGroup(w->ulType)][g - 1] : 0;
}
WORD BackOffset(const BarCodeWork* w, BYTE code) {
  const BYTE g = w->ajTable[code];
  return g ? wBarBackOffset[KLBARGroup(w->ulType)][g - 1] : 0;
}

}  // namespace

const BYTE* KLBARFamilyTable(KlBarFamily family) { return kBarFamilyTable[family]; }

// Needs ulType and lEm set. The element width must be stored before KLBARBaseFontWidths runs,
// because the module is derived from it.
void KLBARFontWidths(BarCodeWork* work) {
  const ULONG t = KLBARBaseType(work->ulType);
  work->lElemWidth = t == 317 ? work->lEm : static_cast<LONG>(Rd(static_cast<int64_t>(work->lEm) * WidthFactor(t), 1024));
  work->lModule = KLBARBaseFontWidths(work);
}

LONG KLBARBaseFontWidths(BarCodeWork* work) {
  const int64_t W = work->lElemWidth;
  // The divisor is the number of modules in one character: 7 for EAN, 14.5 for Code 39 (hence 10 W
  // / 145), 11 by default. W = 176 in Code 39 gives M = 12. Because M is rounded, modules times M
  // need not add up to W again.
  switch (KLBARFamily(work->ulType)) {
    case KLBAR_EAN: return static_cast<LONG>(Rd(W, 7));
    case KLBAR_CODE39: return static_cast<LONG>(Rd(10 * W, 145));
    case KLBAR_ITF: return static_cast<LONG>(Rd(W, 8));
    case KLBAR_CUSTOMER: return static_cast<LONG>(Rd(W, 6));
    default: return static_cast<LONG>(Rd(W, 11));
  }
}

// Fills we with cElements widths and wt with cText widths, so both arrays need that room and the
// encoder must have set the counts. On FALSE the arrays are already written but lTotal keeps its
// old value.
BOOL KLBARCharWidths(BarCodeWork* work, const BYTE* el, const BYTE* tx, LONG* we, LONG* wt) {
  const ULONG t = KLBARBaseType(work->ulType);
  const LONG W = work->lElemWidth;
  const ULONG ne = work->cElements, nt = work->cText;
  int64_t total = 0;
  for (ULONG i = 0; i < ne; ++i) {
    const bool first = i == 0, last = i + 1 == ne;
    LONG w = W;
    switch (t) {
      case 300: w = first || last ? Frac(W, 44, 103) : i == 5 ? Frac(W, 74, 103) : W; break;
      case 301: w = first || last ? Frac(W, 64, 149) : i == 5 ? Frac(W, 106, 149) : W; break;
      // The first element is the blank room for the digit left of the bars, so the guards sit at 1
      // and at the end and the centre at 8. W = 52 gives 82, 22, six of 52, 37, six of 52 and 22,
      // in total 787.
      case 302: w = first ? Frac(W, 11, 7) : i == 1 || last ? Frac(W, 38, 89) : i == 8 ? Frac(W, 64, 89) : W; break;
      case 303: w = first ? Frac(W, 11, 7) : i == 1 || last ? Frac(W, 64, 149) : i == 8 ? Frac(W, 106, 149) : W; break;
      case 318: w = first ? Frac(W, 9, 7) : i == 1 || last ? Frac(W, 38, 89) : i == 8 ? Frac(W, 64, 89) : W; break;
      case 319: w = first ? Frac(W, 9, 7) : i == 1 ? Frac(W, 38, 89) : last ? Frac(W, 77, 89) : W; break;
      case 308: w = last ? Frac(W, 13, 11) : W; break;
      // Between start and stop one element carries two digits, so it is twice as wide as a text
      // character.
      case 309: case 311: w = first ? Frac(W, 112, 228) : last ? Frac(W, 128, 228) : 2 * W; break;
      case 310: case 312: w = first ? Frac(W, 84, 164) : last ? Frac(W, 92, 164) : 2 * W; break;
      case 313: case 315: w = WideCodabar(el[i]) ? Frac(W, 356, 312) : W; break;
      case 314: case 316: w = WideCodabar(el[i]) ? Frac(W, 256, 228) : W; break;
      case 317: w = first || last ? Frac(W, 684, 1024) : W; break;
      default: break;  // Code 39
    }
    we[i] = w;
    total += w;
  }
  // Text widths do not enter the total. They differ from the element widths where the text list is
  // laid out differently, as in UPC-A and UPC-E, whose text has one more entry than the bars.
  for (ULONG i = 0; i < nt; ++i) {
    const bool first = i == 0, last = i + 1 == nt;
    LONG w = W;
    switch (t) {
      case 300: w = first ? Frac(W, 44, 103) : i == 5 ? Frac(W, 74, 103) : W; break;
      case 301: w = first ? Frac(W, 64, 149) : i == 5 ? Frac(W, 106, 149) : W; break;
      case 302: w = first ? Frac(W, 11, 7) : i == 1 || last ? Frac(W, 38, 89) : i == 8 ? Frac(W, 64, 89) : W; break;
      case 303: w = first ? Frac(W, 11, 7) : i == 1 || last ? Frac(W, 64, 149) : i == 8 ? Frac(W, 106, 149) : W; break;
      case 318:
        w = first ? Frac(W, 9, 7) : i == 1 ? Frac(W, 38, 89) : i == 8 ? Frac(W, 64, 89) : last ? Frac(W, 4, 7) : W;
        break;
      case 319:
        w = first ? Frac(W, 9, 7) : i == 1 ? Frac(W, 3, 7) : last ? Frac(W, 9, 7) : i + 2 == nt ? Frac(W, 8, 7) : W;
        break;
      default: break;
    }
    wt[i] = w;
  }
  (void)tx;
  // In UPC-A and UPC-E the check digit stands to the right of the last guard, where no element
  // accounts for its room, so the total is widened here.
  if (t == 318) total += Frac(W, 9, 7);
  if (t == 319) total += W;
  // The limit is just under 2^30, which leaves headroom in 32 bits when positions and leads are
  // added to the total later.
  if (total > 0x3FFFFFFF) return FALSE;
  work->lTotal = static_cast<LONG>(total);
  return TRUE;
}

// Uses lTotal and the widths from KLBARCharWidths, so that must have succeeded first. Returns the
// number of rows of glyphs to stack, at least 1.
ULONG KLBARCalHeight(BarCodeWork* work, const LONG* we) {
  const ULONG t = KLBARBaseType(work->ulType);
  const int64_t em = work->lEm;
  // A list may have fewer than two elements; the missing widths count as 0 and we is not read past
  // its end.
  const LONG w0 = work->cElements > 0 ? we[0] : 0, w1 = work->cElements > 1 ? we[1] : 0;
  LONG L = 0, T = 0, R = 0;
  switch (t) {
    case 300: L = T = w1, R = static_cast<LONG>(Rd(em * 1823, 2131)); break;
    case 301: L = T = w1, R = static_cast<LONG>(Rd(em * 1166, 1474)); break;
    case 303: R = static_cast<LONG>(Rd(em * 1166, 1474)); break;
    case 302: case 318: case 319: R = static_cast<LONG>(Rd(em * 2286, 2591)); break;
    case 304: case 306: L = Frac(w0, 20, 29), R = static_cast<LONG>(Rd(em * 12, 13)); break;
    // The lead is ten modules: 10 / 14.5 of a character is 20/29. The start character has no text,
    // so text begins one element after the lead. With w0 = 176, L = 121 and T = 297.
    case 305: case 307: L = Frac(w0, 20, 29), T = L + w0, R = static_cast<LONG>(Rd(em * 2, 3)); break;
    case 308: L = Frac(w0, 10, 11), R = static_cast<LONG>(Rd(em * 12, 13)); break;
    case 309: case 311: L = Frac(w1, 5, 8), T = L + w0, R = static_cast<LONG>(Rd(em * 12, 13)); break;
    case 310: case 312: L = Frac(w1, 5, 8), T = L + w0, R = static_cast<LONG>(Rd(em * 2, 3)); break;
    case 313: case 315: L = T = Frac(w1, 10, 11), R = static_cast<LONG>(Rd(em * 12, 13)); break;
    case 314: case 316: L = T = Frac(w1, 10, 11), R = static_cast<LONG>(Rd(em * 2, 3)); break;
    case 317: L = static_cast<LONG>(Rd(em * 557, 1000)), R = static_cast<LONG>(em); break;
    default: break;
  }
  work->lLead = L;
  work->lTextOffset = T;
  // The row height divides the bar height below, so a tiny em must not leave it at 0.
  work->lRowHeight = R > 0 ? R : 1;
  R = work->lRowHeight;
  if (t == 300 || t == 301 || t == 303 || t == 317) {
    work->lBarHeight = R;
    work->lRestHeight = R;
    return 1;
  }
  // The bar height aims at 15 percent of the width with a lead on both sides, but is never below
  // one row. With total 1960, L = 20 and R = 120, h = 2000 x 3 / 20 = 300, which takes three rows.
  const int64_t h = Rd((static_cast<int64_t>(work->lTotal) + 2 * static_cast<int64_t>(L)) * 3, 20);
  const int64_t H = h >= R ? h : R;
  work->lBarHeight = static_cast<LONG>(H > 0x3FFFFFFF ? 0x3FFFFFFF : H);
  work->lRestHeight = work->lBarHeight;
  // As many rows as it takes to reach H: a height that is a multiple of R needs no
  // row beyond it.
  return static_cast<ULONG>((work->lBarHeight + R - 1) / R);
}

// The unit step of the writing direction in device pixels. Since y grows downward, 900 runs up the
// page with a negative y.
POINTL KLBARAlong(const BarCodeWork* work) {
  switch (work->ulEscapement) {
    case 900: return {0, -1};
    case 1800: return {-1, 0};
    case 2700: return {0, 1};
    default: return {1, 0};
  }
}

// The last row is pulled back to end exactly at H and overlaps the one before it. With R = 120 and
// H = 300 the shifts are 0, 120 and 180, not 240.
LONG KLBARRowShift(const BarCodeWork* work, ULONG row) {
  const LONG R = work->lRowHeight, H = work->lBarHeight;
  if (row == 0) return 0;
  const int64_t s = static_cast<int64_t>(row) * R;
  return H - s >= R ? static_cast<LONG>(s) : H - R;
}

// Returns a y for escapements 0 and 1800 and an x for 900 and 2700. The row shift s is subtracted
// at 1800 and 2700 because rows are added towards smaller coordinates there.
LONG KLBARBarAcross(const BarCodeWork* work, POINTL P, BYTE code, LONG s) {
  const LONG em = work->lEm, R = work->lRowHeight;
  const ULONG t = KLBARBaseType(work->ulType);
  LONG B = 0;
  if ((work->ulEscapement == 1800 || work->ulEscapement == 2700) && !LongBar(code)) {
    if (t == 300) B = static_cast<LONG>(Rd(static_cast<int64_t>(em) * 43, 600));
    else if (t == 302 || t == 318 || t == 319) B = static_cast<LONG>(Rd(static_cast<int64_t>(em) * 37, 600));
    else if (t == 301 || t == 303) B = static_cast<LONG>(Rd(static_cast<int64_t>(em) * 163, 1474));
  }
  switch (work->ulEscapement) {
    case 900: return P.x + (em - R) / 3 + s;
    case 1800: return P.y + B + 2 * (em - R) / 3 - s;
    case 2700: return P.x + B + 2 * (em - R) / 3 - s;
    default: return P.y + (em - R) / 3 + s;
  }
}

// At 900 and 1800 writing runs towards smaller coordinates, so the offset is taken from the far
// end of the element with the back table.
LONG KLBARBarWidthOffset(const BarCodeWork* work, BYTE code, LONG w) {
  const LONG M = work->lModule;
  if (work->ulEscapement == 900 || work->ulEscapement == 1800) return w - M * BackOffset(work, code);
  return M * FrontOffset(work, code);
}

LONG KLBAROCRBOffset(const BarCodeWork* work, BYTE code, ULONG i) {
  const ULONG t = KLBARBaseType(work->ulType);
  const LONG em = work->lEm, R = work->lRowHeight;
  const LONG d = em - R;
  // A fraction of the space between em and row height, held at 0 when the row is taller because Rd
  // needs a non-negative dividend. For type 300 at em 600, d = 87 and k(10) = 9, so the text lies
  // at 513 - 27 = 486.
  auto k = [d](LONG n) { return static_cast<LONG>(Rd(d > 0 ? d : 0, n)); };
  const bool up = work->ulEscapement == 0 || work->ulEscapement == 900;
  const KlBarFamily f = KLBARFamily(t);
  if (f == KLBAR_CODE39 || f == KLBAR_CODABAR) {
    const bool minus = (f == KLBAR_CODE39 && code == 205) || (f == KLBAR_CODABAR && code == 221);
    const bool dot = (f == KLBAR_CODE39 && code == 206) || (f == KLBAR_CODABAR && code == 222);
    if (up) return R + (minus ? 3 : dot ? 4 : 2) * k(10);
    return (minus ? 4 : 5) * k(10);
  }
  if (f == KLBAR_ITF) return up ? R + 2 * k(10) : 5 * k(10);
  switch (t) {
    case 300: return up ? R - 3 * k(10) : 19 * k(40);
    case 301: return up ? R - 3 * k(10) : 14 * k(40);
    case 303: return up ? R - 3 * k(10) : 55 * k(40);
    // Here i indexes the text list. Its first and last entries are the digits outside the bars and
    // are set further across: with d = 71, k(5) = 14 against k(50) = 1.
    case 318: return up ? R + ((i == 0 || i + 1 == work->cText) ? k(5) : k(50)) : em - R;
    case 319: return up ? R + ((i == 0 || i + 1 == work->cText) ? k(5) : k(50)) : em - R;
    default: return up ? R + k(50) : em - R;  // 302
  }
}

LONG KLBAROCRBWidthOffset(const BarCodeWork* work, BYTE code, LONG tw) {
  const LONG D = TextDivisor(KLBARBaseType(work->ulType));
  if (work->ulEscapement == 900 || work->ulEscapement == 1800)
    return tw - static_cast<LONG>(Rd(static_cast<int64_t>(BackOffset(work, code)) * tw, D));
  return static_cast<LONG>(Rd(static_cast<int64_t>(FrontOffset(work, code)) * tw, D));
}

// The corners follow the writing direction and are not sorted: at 900 top is y + L and bottom the
// smaller y - t. Code that needs an ordered rectangle must swap them.
RECTL KLBARClip(const BarCodeWork* work, POINTL e, POINTL o) {
  const LONG L = work->lLead, t = work->lTotal, em = work->lEm, R = work->lRowHeight, H = work->lBarHeight;
  const LONG x = e.x + o.x, y = e.y + o.y;
  switch (work->ulEscapement) {
    case 900: return {x, y + L, x + 4 * (em - R) / 3 + H, y - t};
    case 1800: return {x + L, y + em, x - t, y + R - (em - R) / 3 - H};
    case 2700: return {x + em, y - L, x + R - (em - R) / 3 - H, y + t};
    default: return {x - L, y, x + t, y + 4 * (em - R) / 3 + H};
  }
}

// The area the glyphs of a barcode take: in escapements 1800 and 2700 it lies on the
// same side of the origin as the clip (the glyphs hang from o into +y and +x there),
// and rows added beyond the first grow it away from that side.
RECTL KLBARErase(const BarCodeWork* work, POINTL e, POINTL o) {
  const LONG L = work->lLead, t = work->lTotal, em = work->lEm, R = work->lRowHeight, H = work->lBarHeight;
  const LONG x = e.x + o.x, y = e.y + o.y;
  switch (work->ulEscapement) {
    case 900: return {x, y + L, x + em + H - R, y - t};
    case 1800: return {x + L, y + em, x - t, y + R - H};
    case 2700: return {x + em, y - L, x + R - H, y + t};
    // One row takes the full em, and bar height beyond R adds to it: em 130, R = 120 and H = 300
    // reach 310 pixels down.
    default: return {x - L, y, x + t, y + H + em - R};
  }
}

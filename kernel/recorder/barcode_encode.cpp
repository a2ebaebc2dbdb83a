// The symbologies of the barcode faces: a run of typed characters becomes the font
// codes of its bar elements (guards, start and stop, code switches, check characters)
// and of its human-readable characters. KLBARChange and the encoders KLBARJAN8,
// KLBARJAN13, KLBARUPCA, KLBARUPCE, KLBARCODE39, KLBARCODE128, KLBARINTER25, KLBARNW7,
// KLBARPOST.
#include <cstring>

#include "barcode.h"

namespace {

// Pads the element or text list where its counterpart has an entry but nothing is to be drawn, so
// that the two lists stay in step.
constexpr BYTE kNothing = KLBAR_CODE_NOTHING;

// An output list and its length.
struct List {
  // The list does not own this storage. Add has no bounds check, so the caller must supply
  // KLBARListRoom(cRun) bytes for each list.
  BYTE* p;
  ULONG n = 0;
  void Add(ULONG code) { p[n++] = static_cast<BYTE>(code); }
};

// Valid only for '0' to '9'; the encoders below call it on characters already known to be digits.
BYTE Digit(BYTE ch) { return static_cast<BYTE>(ch - '0'); }

// EAN/UPC codes of a digit.
ULONG SetA(ULONG d) { return 130 + d; }
// The codes for set B skip 183: digit 6 gives 182 and digit 7 gives 184.
ULONG SetB(ULONG d) { return d <= 6 ? 176 + d : 177 + d; }
ULONG SetC(ULONG d) { return 166 + d; }
ULONG TextDigit(ULONG d) { return 224 + d; }
ULONG SmallDigit(ULONG d) { return 240 + d; }
constexpr ULONG kGuard = 154, kUpceGuard = 155, kCentre = 156;

// The first-digit parity of EAN-13 (bit 5 - i set: digit i + 2 in set B) and the
// number-system-0 parity of UPC-E by check digit (bit 5 - i set: set B).
constexpr BYTE kEan13Parity[10] = {0x00, 0x0B, 0x0D, 0x0E, 0x13, 0x19, 0x1C, 0x15, 0x16, 0x1A};
// Indexed by the check digit, which UPC-E conveys only through this pattern. Check digit 5 gives
// 0x26, binary 100110, so the six digits use sets B A A B B A.
constexpr BYTE kUpceParity[10] = {0x38, 0x34, 0x32, 0x31, 0x2C, 0x26, 0x23, 0x2A, 0x29, 0x25};

// i counts from 0 at the leftmost digit, which the highest of the six bits describes. With parity
// 0x0B (001011) the digits i = 2, 4 and 5 come from set B and the others from set A.
ULONG LeftDigit(ULONG d, ULONG parity, ULONG i) { return (parity >> (5 - i)) & 1 ? SetB(d) : SetA(d); }

// Takes seven typed digits and computes the eighth. Elements and text get eleven entries each,
// with an empty text entry under every guard and under the centre.
BOOL KLBARJAN8(BarCodeWork* work, const BYTE* ch, List& e, List& t) {
  BYTE d[8];
  for (int i = 0; i < 7; ++i) d[i] = Digit(ch[i]);
  d[7] = static_cast<BYTE>(KLBARCheckEAN(d, 7));
  work->ulSum1 = d[7];
  e.Add(kGuard);
  t.Add(kNothing);
  for (int i = 0; i < 4; ++i) e.Add(SetA(d[i])), t.Add(TextDigit(d[i]));
  e.Add(kCentre);
  t.Add(kNothing);
  for (int i = 4; i < 8; ++i) e.Add(SetC(d[i])), t.Add(TextDigit(d[i]));
  e.Add(kGuard);
  t.Add(kNothing);
  return TRUE;
}

// Takes twelve typed digits and computes the thirteenth. The first digit has no bars of its own:
// it selects the set A or B pattern of the six digits after it and otherwise appears only as text.
BOOL KLBARJAN13(BarCodeWork* work, const BYTE* ch, List& e, List& t) {
  BYTE d[13];
  for (int i = 0; i < 12; ++i) d[i] = Digit(ch[i]);
  d[12] = static_cast<BYTE>(KLBARCheckEAN(d, 12));
  work->ulSum1 = d[12];
  work->ulPattern = kEan13Parity[d[0]];
  // An empty element stands opposite the first digit's text, so both lists have sixteen entries
  // and matching indices.
  e.Add(kNothing);
  t.Add(TextDigit(d[0]));
  e.Add(kGuard);
  t.Add(kNothing);
  for (ULONG i = 0; i < 6; ++i) e.Add(LeftDigit(d[1 + i], work->ulPattern, i)), t.Add(TextDigit(d[1 + i]));
  e.Add(kCentre);
  t.Add(kNothing);
  for (int i = 7; i < 13; ++i) e.Add(SetC(d[i])), t.Add(TextDigit(d[i]));
  e.Add(kGuard);
  t.Add(kNothing);
  return TRUE;
}

// Takes eleven typed digits and computes the twelfth. The first and last digits have element codes
// of their own (192 and 208 upwards) and small text digits placed outside the guards, with empty
// text entries under their bars.
BOOL KLBARUPCA(BarCodeWork* work, const BYTE* ch, List& e, List& t) {
  BYTE d[12];
  for (int i = 0; i < 11; ++i) d[i] = Digit(ch[i]);
  d[11] = static_cast<BYTE>(KLBARCheckEAN(d, 11));
  work->ulSum1 = d[11];
  e.Add(kNothing);
  e.Add(kGuard);
  e.Add(192 + d[0]);
  for (int i = 1; i < 6; ++i) e.Add(SetA(d[i]));
  e.Add(kCentre);
  for (int i = 6; i < 11; ++i) e.Add(SetC(d[i]));
  e.Add(208 + d[11]);
  e.Add(kGuard);
  t.Add(SmallDigit(d[0]));
  t.Add(kNothing);
  t.Add(kNothing);
  for (int i = 1; i < 6; ++i) t.Add(TextDigit(d[i]));
  t.Add(kNothing);
  for (int i = 6; i < 11; ++i) t.Add(TextDigit(d[i]));
  t.Add(kNothing);
  t.Add(kNothing);
  // This seventeenth text entry has no element opposite it: the element list ends at sixteen with
  // the closing guard. Code that walks both lists must use each list's own count.
  t.Add(SmallDigit(d[11]));
  return TRUE;
}

// Takes the six typed digits without number system or check digit. Those two are printed as small
// digits at either side but get no bars; the check digit is carried by the parity. There are nine
// elements and ten text entries.
BOOL KLBARUPCE(BarCodeWork* work, const BYTE* ch, List& e, List& t) {
  BYTE d[6];
  for (int i = 0; i < 6; ++i) d[i] = Digit(ch[i]);
  const ULONG check = KLBARCheckUPCE(d);
  work->ulSum1 = check;
  work->ulState = d[5];
  work->ulPattern = kUpceParity[check];
  e.Add(kNothing);
  e.Add(kGuard);
  for (ULONG i = 0; i < 6; ++i) e.Add(LeftDigit(d[i], work->ulPattern, i));
  e.Add(kUpceGuard);
  t.Add(SmallDigit(0));
  t.Add(kNothing);
  for (int i = 0; i < 6; ++i) t.Add(TextDigit(d[i]));
  t.Add(kNothing);
  t.Add(SmallDigit(check));
  return TRUE;
}

// Code 39: element and text codes of a character ("_" is the space), 0 for none.
constexpr char kCode39Chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// The codes are not contiguous, so each range has its own base: '4' gives 138 but '5' gives 149.
// '*' is the start and stop character and has no counterpart in Code39Text.
ULONG Code39Element(BYTE ch) {
  if (ch >= '0' && ch <= '4') return 134 + ch - '0';
  if (ch >= '5' && ch <= '9') return 149 + ch - '5';
  if (ch >= 'A' && ch <= 'D') return 161 + ch - 'A';
  if (ch >= 'E' && ch <= 'U') return 166 + ch - 'E';
  if (ch >= 'V' && ch <= 'Z') return 184 + ch - 'V';
  switch (ch) {
    case ' ': case '_': return 130;
    case '$': return 132;
    case '%': return 133;
    case '+': return 139;
    case '-': return 189;
    case '.': return 190;
    case '/': return 191;
    case '*': return 140;
    default: return 0;
  }
}

ULONG Code39Text(BYTE ch) {
  if (ch >= '0' && ch <= '9') return 208 + ch - '0';
  if (ch >= 'A' && ch <= 'Z') return 225 + ch - 'A';
  switch (ch) {
    case ' ': case '_': return 192;
    case '$': return 196;
    case '%': return 197;
    case '+': return 203;
    case '-': return 205;
    case '.': return 206;
    case '/': return 207;
    default: return 0;
  }
}

// Produces start, n characters, check and stop, that is n + 3 elements, but only n + 1 text codes,
// since start and stop are not printed. KLBARChange relies on the check character being last in
// the text and next to last in the elements.
BOOL KLBARCODE39(BarCodeWork* work, const BYTE* ch, ULONG n, List& e, List& t) {
  e.Add(140);
  ULONG sum = 0;
  for (ULONG i = 0; i < n; ++i) {
    e.Add(Code39Element(ch[i]));
    t.Add(Code39Text(ch[i]));
    sum += KLBARCode39Value(ch[i]);
  }
  // The remainder indexes the same table that gave the values. "A1" sums to 10 + 1 = 11, so its
  // check character is 'B'.
  const BYTE check = static_cast<BYTE>(kCode39Chars[sum % 43]);
  work->ulSum1 = sum % 43;
  e.Add(Code39Element(check));
  t.Add(Code39Text(check));
  e.Add(140);
  return TRUE;
}

// Code 128 symbol values and their font codes.
constexpr ULONG kCodeC = 99, kCodeB = 100, kStartB = 104, kStartC = 105, kStop = 106;

// Maps a symbol value to its font code across the gaps in the code range. Value 12 gives 156, 13
// goes back to 135, 39 is 140 on its own, and values from 40 run on from 184.
ULONG Code128Code(ULONG v) {
  if (v <= 4) return 130 + v;
  if (v <= 12) return 149 + v - 5;
  if (v <= 17) return 135 + v - 13;
  if (v <= 21) return 161 + v - 18;
  if (v <= 38) return 166 + v - 22;
  if (v == 39) return 140;
  return 184 + v - 40;
}

bool IsDigit(BYTE ch) { return ch >= '0' && ch <= '9'; }

// The set-B digit of the first or second digit of a set-C pair.
ULONG KLBARCodeCToCodeB(ULONG pair, ULONG part) { return 16 + (part == 1 ? pair / 10 : pair % 10); }

// Starts in set B and switches to set C as soon as two digits in a row are found, since one set C
// symbol holds a pair. "1234" becomes start C, 12, 34, and "A12" becomes start B, 33, 99, 12. No
// text list is filled.
BOOL KLBARCODE128(BarCodeWork* work, const BYTE* ch, ULONG n, List& e) {
  // Symbol values first (the start included), codes at the end.
  ULONG* v = reinterpret_cast<ULONG*>(EngAllocMem(0, (2 * n + 8) * sizeof(ULONG), KLPDEV_POOL_TAG));
  // The room suffices because a character adds at most two values, a switch and itself; the start
  // and one final switch come on top.
  if (!v) return FALSE;
  JnlEngMem hold(v);
  ULONG count = 0;
  v[count++] = kStartB;
  bool setC = false;
  bool pending = false;  // the last value is a remembered set-B digit
  for (ULONG i = 0; i < n; ++i) {
    const BYTE c = ch[i];
    if (IsDigit(c)) {
      if (pending) {
        // The remembered digit was stored as its set B value, where '0' is 16, so subtracting 16
        // recovers the digit.
        const ULONG first = v[count - 1] - 16;
        const ULONG pair = 10 * first + (c - '0');
        // Only the start and one digit exist so far, so the start itself can become start C and no
        // switch symbol is needed.
        if (count == 2) {
          v[0] = kStartC;
          v[1] = pair;
        } else if (setC) {
          v[count - 1] = pair;
        } else {
          // The switch overwrites the remembered digit, whose value is already part of the pair,
          // and the pair follows it.
          v[count - 1] = kCodeC;
          v[count++] = pair;
        }
        setC = true;
        pending = false;
      } else {
        v[count++] = 16u + (c - '0');
        pending = true;
      }
    } else {
      if (setC) {
        // A remembered single digit moves behind the switch and stays a set-B digit.
        if (pending) {
          v[count] = v[count - 1];
          v[count - 1] = kCodeB;
          ++count;
        } else {
          v[count++] = kCodeB;
        }
        setC = false;
      }
      // Set B values are the character code less 32, so characters below the space must not reach
      // this line.
      v[count++] = static_cast<ULONG>(c) - 32;
      pending = false;
    }
  }
  // An odd digit left at the end of a set C stretch needs a switch back to set B before it: "123"
  // becomes start C, 12, 100, 19.
  if (pending && setC) {
    v[count] = v[count - 1];
    v[count - 1] = kCodeB;
    ++count;
  }
  // A set-C stretch of one pair between set-B characters costs an element more than
  // its two set-B digits.
  if (count > 5) {
    for (ULONG i = 1; i + 2 < count; ++i) {
      if (v[i] == kCodeC && v[i + 1] < 100 && v[i + 2] == kCodeB && i + 3 < count) {
        const ULONG pair = v[i + 1];
        v[i] = KLBARCodeCToCodeB(pair, 1);
        v[i + 1] = KLBARCodeCToCodeB(pair, 2);
        std::memmove(&v[i + 2], &v[i + 3], (count - i - 3) * sizeof(ULONG));
        --count;
      }
    }
  }
  // The start symbol and the first symbol after it both have weight 1. For "1234" the sum is 105 +
  // 12 x 1 + 34 x 2 = 185, which leaves the check value 82. This must follow the last change to v,
  // since the weights depend on position.
  ULONG sum = v[0];
  for (ULONG i = 1; i < count; ++i) sum += v[i] * i;
  work->ulSum1 = sum % 103;
  // Start symbols have values from 103, so start B becomes code 248 and start C 249.
  for (ULONG i = 0; i < count; ++i) e.Add(i == 0 ? 247 + (v[0] - 103) : Code128Code(v[i]));
  e.Add(Code128Code(work->ulSum1));
  e.Add(184 + kStop - 40);
  work->ulState = setC ? 3 : 2;
  return TRUE;
}

// Maps a digit pair, 0 to 99, to its font code across the same kind of gaps: 10 gives 140, 11
// gives 149, and 97 to 99 lie apart at 250 to 252.
ULONG ItfPairCode(ULONG v) {
  if (v <= 10) return 130 + v;
  if (v <= 18) return 149 + v - 11;
  if (v == 19) return 159;
  if (v <= 23) return 161 + v - 20;
  if (v <= 40) return 166 + v - 24;
  if (v <= 96) return 184 + v - 41;
  return 250 + v - 97;
}

BOOL KLBARINTER25(BarCodeWork* work, const BYTE* ch, ULONG n, bool check, List& e, List& t) {
  BYTE* d = static_cast<BYTE*>(EngAllocMem(0, n + 2, KLPDEV_POOL_TAG));
  if (!d) return FALSE;
  JnlEngMem hold(d);
  ULONG count = 0;
  // Each element holds two digits, so the total including the check digit must be even; otherwise
  // a leading zero is put in. "123" without a check digit becomes 01 23. The pair loop below then
  // leaves no digit over.
  const bool lead = ((n + (check ? 1 : 0)) & 1) != 0;
  work->ulState = lead ? 1 : 0;
  if (lead) d[count++] = 0;
  for (ULONG i = 0; i < n; ++i) d[count++] = Digit(ch[i]);
  if (check) {
    ULONG s = 0;
    // Weights alternate 3, 1, 3 from the last typed digit. "123" gives 9 + 2 + 3 = 14 and check
    // digit 6, so the pairs are 12 and 36. A leading zero would not change the sum.
    for (ULONG i = 0; i < n; ++i) s += Digit(ch[n - 1 - i]) * ((i & 1) ? 1u : 3u);
    d[count++] = static_cast<BYTE>((10 - s % 10) % 10);
    work->ulSum1 = d[count - 1];
  }
  e.Add(253);
  for (ULONG i = 0; i + 1 < count; i += 2) e.Add(ItfPairCode(10u * d[i] + d[i + 1]));
  e.Add(254);
  for (ULONG i = 0; i < count; ++i) t.Add(240 + d[i]);
  return TRUE;
}

ULONG CodabarElement(BYTE ch) {
  if (ch >= '0' && ch <= '6') return 176 + ch - '0';
  if (ch >= '7' && ch <= '9') return 184 + ch - '7';
  if (ch >= 'A' && ch <= 'D') return 193 + ch - 'A';
  switch (ch) {
    case '-': return 173;
    case '$': return 164;
    case ':': return 187;
    case '/': return 175;
    case '.': return 174;
    case '+': return 171;
    default: return 0;
  }
}

ULONG CodabarText(BYTE ch) {
  if (ch >= '0' && ch <= '9') return 224 + ch - '0';
  if (ch >= 'A' && ch <= 'D') return 241 + ch - 'A';
  switch (ch) {
    case '-': return 221;
    case '$': return 212;
    case ':': return 234;
    case '/': return 223;
    case '.': return 222;
    case '+': return 219;
    default: return 0;
  }
}

constexpr char kCodabarChars[] = "0123456789-$:/.+ABCD";

// Expects ulState to hold the typed start and stop letters before the call, as start + 10 x stop
// with 1 to 4 for A to D and 0 for none. 21 means the run begins with A and ends with B.
BOOL KLBARNW7(BarCodeWork* work, const BYTE* ch, ULONG n, List& e, List& t) {
  ULONG start = work->ulState % 10, stop = work->ulState / 10;
  // Typed start and stop letters are left out of the middle loop, because they are encoded
  // separately around it.
  const ULONG first = start ? 1 : 0;
  ULONG last = n;
  if (stop) --last;
  // A single given letter serves for both ends, and with neither given both become A. first and
  // last are already fixed by then, so a letter filled in here does not cause a typed character to
  // be skipped.
  if (!start) start = stop;
  if (!stop) stop = start;
  if (!start) start = stop = 1;
  const BYTE startCh = static_cast<BYTE>('A' + start - 1), stopCh = static_cast<BYTE>('A' + stop - 1);
  ULONG sum = KLBARCodabarValue(startCh) + KLBARCodabarValue(stopCh);
  e.Add(CodabarElement(startCh));
  t.Add(CodabarText(startCh));
  for (ULONG i = first; i < last; ++i) {
    e.Add(CodabarElement(ch[i]));
    t.Add(CodabarText(ch[i]));
    sum += KLBARCodabarValue(ch[i]);
  }
  // Brings the total, start and stop included, to a multiple of 16. A123B gives 16 + 17 + 6 = 39,
  // so the check value is 9. The result stays in 0 to 15 and therefore is not one of the letters A
  // to D.
  const ULONG check = (16 - sum % 16) % 16;
  work->ulSum1 = check;
  e.Add(CodabarElement(static_cast<BYTE>(kCodabarChars[check])));
  t.Add(CodabarText(static_cast<BYTE>(kCodabarChars[check])));
  e.Add(CodabarElement(stopCh));
  t.Add(CodabarText(stopCh));
  return TRUE;
}

// The customer barcode's values: digits 0..9, "-" 10, CC1..CC8 11..18.
ULONG PostCode(ULONG value) {
  if (value <= 9) return 208 + value;
  if (value == 10) return 205;
  return 192 + value - 11;
}

// Fills exactly twenty positions between start 200 and stop 201: the postal code, then the address
// part, cut off or padded as needed. The check value is computed over all twenty, padding
// included.
BOOL KLBARPOST(BarCodeWork* work, const BYTE* ch, ULONG n, List& e) {
  ULONG pos[20];
  ULONG count = 0;
  ULONG i = 0;
  // The postal code: seven digits, a "-" after the third and one after the seventh dropped.
  for (ULONG digits = 0; i < n && digits < 7; ++i) {
    if (ch[i] == '-') continue;
    pos[count++] = Digit(ch[i]);
    ++digits;
  }
  if (i < n && ch[i] == '-') ++i;
  for (; i < n && count < 20; ++i) {
    const BYTE c = ch[i];
    if (IsDigit(c)) {
      pos[count++] = Digit(c);
    } else if (c == '-') {
      pos[count++] = 10;
    } else {
      // A letter takes two positions, a control code for its group of ten and a digit within the
      // group: 'M' becomes 12, 2. If only the twentieth position is free, the digit is dropped.
      const ULONG cc = c <= 'J' ? 11 : c <= 'T' ? 12 : 13;
      const ULONG d = c <= 'J' ? c - 'A' : c <= 'T' ? c - 'K' : c - 'U';
      pos[count++] = cc;
      if (count < 20) pos[count++] = d;
    }
  }
  while (count < 20) pos[count++] = 14;  // CC4
  ULONG sum = 0;
  e.Add(200);
  for (ULONG k = 0; k < 20; ++k) {
    e.Add(PostCode(pos[k]));
    sum += pos[k];
  }
  // Makes the sum with the check value a multiple of 19. A sum of 100 leaves 5, so the value is
  // 14. The outer remainder turns 19 into 0.
  work->ulSum1 = (19 - sum % 19) % 19;
  e.Add(PostCode(work->ulSum1));
  e.Add(201);
  return TRUE;
}

}  // namespace

// Weights run from the right, starting with 3, so one routine serves 7, 11 and 12 digits. 1234567
// sums to 60; the outer remainder then gives 0 instead of 10.
ULONG KLBARCheckEAN(const BYTE* digits, ULONG count) {
  ULONG s = 0;
  for (ULONG i = 0; i < count; ++i) s += digits[count - 1 - i] * ((i & 1) ? 1u : 3u);
  return (10 - s % 10) % 10;
}

// The UPC-A expansion of a number-system-0 UPC-E code, by its sixth digit.
ULONG KLBARCheckUPCE(const BYTE* x) {
  // Positions not set below stay zero, including the number system in a[0]. For 123450 the
  // expansion is 01200000345, whose weighted sum is 35 and check digit 5.
  BYTE a[11] = {0};
  a[1] = x[0];
  a[2] = x[1];
  switch (x[5]) {
    case 0: case 1: case 2:
      a[3] = x[5], a[8] = x[2], a[9] = x[3], a[10] = x[4];
      break;
    case 3:
      a[3] = x[2], a[9] = x[3], a[10] = x[4];
      break;
    case 4:
      a[3] = x[2], a[4] = x[3], a[10] = x[4];
      break;
    default:
      a[3] = x[2], a[4] = x[3], a[5] = x[4], a[10] = x[5];
      break;
  }
  return KLBARCheckEAN(a, 11);
}

// '_' counts as the space it stands for. A character outside the table returns 0, the same as '0',
// so the result does not tell whether a character is valid.
ULONG KLBARCode39Value(BYTE ch) {
  if (ch == '_') ch = ' ';
  for (ULONG i = 0; i < 43; ++i)
    if (static_cast<BYTE>(kCode39Chars[i]) == ch) return i;
  return 0;
}

ULONG KLBARCodabarValue(BYTE ch) {
  for (ULONG i = 0; i < 20; ++i)
    if (static_cast<BYTE>(kCodabarChars[i]) == ch) return i;
  return 0;
}

BOOL KLBARChange(BarCodeWork* work, const BYTE* ch, ULONG n, BYTE* ajElements, BYTE* ajText) {
  List e{ajElements}, t{ajText};
  // Cleared before encoding, so a run that fails leaves both counts at zero.
  work->cElements = work->cText = 0;
  work->cTyped = n;
  const ULONG type = KLBARBaseType(work->ulType);
  BOOL ok = FALSE;
  switch (type) {
    // The fixed-length symbologies accept only the exact number of digits without the check digit,
    // which the encoder adds itself.
    case 300: case 301: ok = n == 7 && KLBARJAN8(work, ch, e, t); break;
    case 302: case 303: ok = n == 12 && KLBARJAN13(work, ch, e, t); break;
    case 318: ok = n == 11 && KLBARUPCA(work, ch, e, t); break;
    case 319: ok = n == 6 && KLBARUPCE(work, ch, e, t); break;
    case 304: case 305: case 306: case 307: ok = n > 0 && KLBARCODE39(work, ch, n, e, t); break;
    case 308: ok = n > 0 && KLBARCODE128(work, ch, n, e); break;
    case 309: case 310: ok = n > 0 && KLBARINTER25(work, ch, n, false, e, t); break;
    case 311: case 312: ok = n > 0 && KLBARINTER25(work, ch, n, true, e, t); break;
    case 313: case 314: case 315: case 316: ok = KLBARNW7(work, ch, n, e, t); break;
    case 317: ok = KLBARPOST(work, ch, n, e); break;
    default: break;
  }
  if (!ok) return FALSE;
  // The variants: without check character (the element before the last goes) and
  // without text.
  const ULONG t0 = work->ulType;
  // Tests the original type, not the base type, so the aliases 322 and 323 must be listed beside
  // 313 and 314. The stop element moves over the check element; ulSum1 keeps the check value all
  // the same.
  if ((t0 == 304 || t0 == 305 || t0 == 313 || t0 == 314 || t0 == 322 || t0 == 323) && e.n >= 2) {
    e.p[e.n - 2] = e.p[e.n - 1];
    --e.n;
    // Codabar's text loses the check character too.
    if ((t0 == 314 || t0 == 323) && t.n >= 2) {
      t.p[t.n - 2] = t.p[t.n - 1];
      --t.n;
    }
    // Code 39 text has no stop character, so the check character is simply the last entry.
    if (t0 == 305 && t.n >= 1) --t.n;
  }
  if (t0 == 304 || t0 == 306 || t0 == 308 || t0 == 309 || t0 == 311 || t0 == 313 || t0 == 315 || t0 == 317 ||
      t0 == 322 || t0 == 324)
    t.n = 0;
  work->cElements = e.n;
  work->cText = t.n;
  return e.n > 0;
}

// Device-font side of the text recording: the KlCode table (KlCodeFromUnicode), the
// device fonts' prebuilt metrics and family names (JnlDeviceFontMetrics,
// JnlIfiFamilyName), TrueType substitution (KLGetSubstFontID, KLCheckFontAttribute)
// and the TextOutRecord writer (SendTextOut, GetFontOffset, AdjustCurrentPoint,
// JnlFontUnitsToPixels).
#include <cstdint>
#include <cstring>

#include "kl/devfont.h"
#include "jnltext.h"

// Windows code page 1252 for the codes 32..255; 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which
// that page leaves undefined, stand for the Unicode value of the same number.
namespace {

// Indexed by code minus 0x80, so code 0x99 reads entry 25 and gives 0x2122.
constexpr WORD k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

// The array sits in a struct because a C++ function cannot return a bare array, and MakeKlCode has
// to return the table by value to be usable at compile time.
struct KlCodeTable {
  KlCodeEntry e[KLCODE_ENTRIES];
};

// Builds the table at compile time: entry i belongs to device code 32 + i. The range 0x80 to 0x9F
// goes through k1252High, and the other codes equal their Unicode value. Entry 96 is code 0x80 and
// gets 0x20AC, while entry 201 is code 0xE9 and keeps 0x00E9.
constexpr KlCodeTable MakeKlCode() {
  KlCodeTable t{};
  for (unsigned i = 0; i < KLCODE_ENTRIES; ++i) {
    const unsigned code = 32 + i;
    t.e[i].wDeviceCode = static_cast<WORD>(code);
    t.e[i].wUnicode = static_cast<WORD>(code >= 0x80 && code < 0xA0 ? k1252High[code - 0x80] : code);
  }
  return t;
}

constexpr KlCodeTable kKlCode = MakeKlCode();

}  // namespace

// The seven E32 blocks spell out 224 entries, one for each code from 32 to 255. Keep them in step
// with KLCODE_ENTRIES: with a larger count the tail would be zero-filled without a compile error.
const KlCodeEntry KlCode[KLCODE_ENTRIES] = {
#define E(i) kKlCode.e[i]
#define E8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
#define E32(i) E8(i), E8(i + 8), E8(i + 16), E8(i + 24)
    E32(0), E32(32), E32(64), E32(96), E32(128), E32(160), E32(192)
#undef E32
#undef E8
#undef E
};

// Scans the table from its start and returns the first match. A character outside the table
// becomes 0x2E, the full stop. That also covers the value 0, which SendTextOut passes when the
// string carries no text.
WORD KlCodeFromUnicode(WCHAR wc) {
  for (const KlCodeEntry& e : KlCode)
    if (e.wUnicode == wc) return e.wDeviceCode;
  return 0x2E;
}

// ---------------------------------------------------------------------------
// Metrics and names

namespace {

// The pitch bits of jWinPitchAndFamily, as in a LOGFONT: 1 fixed, 2 variable.
constexpr BYTE kPitchMask = 0x03;
constexpr BYTE kVariablePitch = 0x02;

// Number of device-font entries the table really holds.
ULONG DeviceFontCount(const PDEV* pdev) {
  // The count in the device data may exceed the table, so it is capped here. Loops and index
  // checks on fonts[] have to use this value rather than ulDeviceFonts.
  return pdev->geo.ulDeviceFonts < KL_DEVICE_FONT_MAX ? pdev->geo.ulDeviceFonts : KL_DEVICE_FONT_MAX;
}

// Whether a name field of cchField characters (terminated early or filling the field)
// holds exactly the cch characters of name.
bool FieldEquals(const WCHAR* field, ULONG cchField, const WCHAR* name, ULONG cch) {
  // The length test comes first because it bounds the comparison below to the field.
  if (cch > cchField) return false;
  if (std::memcmp(field, name, cch * sizeof(WCHAR)) != 0) return false;
  // A shorter name must be followed by a terminator, or "Arial" would also match a field holding
  // "Arial Black". A name that fills the field has no terminator to look at, and reading one would
  // run past the field.
  return cch == cchField || field[cch] == 0;
}

bool NameEquals(const WCHAR* a, ULONG cchA, const WCHAR* b, ULONG cchB) {
  return cchA == cchB && std::memcmp(a, b, cchA * sizeof(WCHAR)) == 0;
}

// Whether D carries the simulation whose offset sits at `member` of its FONTSIM
// block, the block lying whole inside D.
bool HasSimulation(const IFIMETRICS* d, PTRDIFF FONTSIM::*member) {
  // The end of the block is computed in 64 bits, so a large offset cannot wrap round and pass the
  // size test. An offset of zero or less counts as having no simulations.
  if (d->dpFontSim <= 0 || static_cast<uint64_t>(d->dpFontSim) + sizeof(FONTSIM) > d->cjThis) return false;
  FONTSIM sim;
  // Copied out rather than read in place, since the offset has not been checked for alignment.
  std::memcpy(&sim, reinterpret_cast<const BYTE*>(d) + d->dpFontSim, sizeof sim);
  return sim.*member != 0;
}

// A zero or negative divisor, such as metrics with 0 units per em, gives 0 instead of a division
// fault.
LONG DivOrZero(int64_t a, int64_t b) { return b > 0 ? static_cast<LONG>(a / b) : 0; }

// The double-byte shift of device text: the descender's share of the cell height.
LONG DbcsShift(const IFIMETRICS* d) {
  // Adding 584, half of the divisor, rounds to the nearest unit. A cell of 880 + 120 gives (144000
  // + 584) / 1168 = 123.
  return static_cast<LONG>((static_cast<int64_t>(d->fwdWinAscender + d->fwdWinDescender) * 144 + 584) / 1168);
}

}  // namespace

// The index counts from 1, and 0 means no font. The result can also be null for a valid index when
// the metrics id has no resource, so callers have to test it.
const IFIMETRICS* JnlDeviceFontMetrics(PDEV* pdev, ULONG index) {
  if (!pdev || index == 0 || index > DeviceFontCount(pdev)) return nullptr;
  return GetIFIMetrics(pdev->resource.hModule, pdev->fonts[index - 1].wMetricsId);
}

// Returns a pointer into the metrics block itself, valid as long as that block is. The offset must
// be positive, even and inside cjThis, and a terminator must appear before the block ends. *pcch
// is set on success alone and leaves the terminator out.
const WCHAR* JnlIfiFamilyName(const IFIMETRICS* pifi, ULONG* pcch) {
  if (!pifi || pifi->dpwszFamilyName <= 0 || (pifi->dpwszFamilyName & 1)) return nullptr;
  const ULONG off = static_cast<ULONG>(pifi->dpwszFamilyName);
  if (off >= pifi->cjThis) return nullptr;
  const WCHAR* name = reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(pifi) + off);
  const ULONG room = (pifi->cjThis - off) / sizeof(WCHAR);
  for (ULONG n = 0; n < room; ++n) {
    if (name[n] == 0) {
      if (pcch) *pcch = n;
      return name;
    }
  }
  return nullptr;
}

// Scores how badly a device font fits, lower being better. The weights 32, 16, 2 and 1 are
// separate bits, so a missing italic face outweighs all the bold and simulation terms together (16
// + 2 + 1). Bold italic text against an upright regular font with both simulations scores 32 + 16
// = 48. A style the device font has but the text does not want costs nothing.
ULONG KLCheckFontAttribute(const IFIMETRICS* pifiTT, const IFIMETRICS* pifiDev, FONTOBJ* pfo) {
  if (!pifiTT || !pifiDev || pifiTT->jWinCharSet != pifiDev->jWinCharSet) return JNLTXT_PENALTY_NONE;
  const FLONG type = pfo ? pfo->flFontType : 0;
  const bool italic = (type & FO_SIM_ITALIC) || (pifiTT->fsSelection & FM_SEL_ITALIC);
  const bool bold = (type & FO_SIM_BOLD) || (pifiTT->fsSelection & FM_SEL_BOLD);
  ULONG penalty = 0;
  if (italic) {
    if (!(pifiDev->fsSelection & FM_SEL_ITALIC)) penalty += 32;
    if (!HasSimulation(pifiDev, &FONTSIM::dpItalic)) penalty += 2;
  }
  if (bold) {
    if (!(pifiDev->fsSelection & FM_SEL_BOLD)) penalty += 16;
    if (!HasSimulation(pifiDev, &FONTSIM::dpBold)) penalty += 1;
  }
  return penalty;
}

// Returns the index of the best device font, counted from 1, or 0 when none fits.
ULONG KLGetSubstFontID(PDEV* pdev, FONTOBJ* pfo) {
  if (!pdev || !pfo) return 0;
  const IFIMETRICS* tt = FONTOBJ_pifi(pfo);
  ULONG cchFamily = 0;
  const WCHAR* family = JnlIfiFamilyName(tt, &cchFamily);
  if (!family) return 0;
  const ULONG count = DeviceFontCount(pdev);
  // Starting at JNLTXT_PENALTY_NONE and comparing with a strict less-than shuts out fonts of
  // another character set and lets the earliest candidate win a tie.
  ULONG best = JNLTXT_PENALTY_NONE, found = 0;

  // Pass 1: a device font of the same family.
  for (ULONG i = 1; i <= count; ++i) {
    const IFIMETRICS* dev = JnlDeviceFontMetrics(pdev, i);
    // Missing metrics abandon the whole search here, even after a match, whereas the second pass
    // skips such a font.
    if (!dev) return 0;
    ULONG cch = 0;
    const WCHAR* name = JnlIfiFamilyName(dev, &cch);
    if (!name || !NameEquals(family, cchFamily, name, cch)) continue;
    const ULONG penalty = KLCheckFontAttribute(tt, dev, pfo);
    if (penalty < best) best = penalty, found = i;
  }
  if (found) return found;

  // Pass 2: the printer fonts the substitution table names for the family.
  const KLSubstTableW* table = pdev->geo.pTTSubstTable;
  if (!table) return 0;
  // A leading '@' (0x40) asks for the vertical form. It is dropped before the lookup, because the
  // table lists the plain name: "@Arial" is looked up as "Arial".
  const bool vertical = cchFamily > 0 && family[0] == 0x40;
  if (vertical) ++family, --cchFamily;
  const ULONG cchField = sizeof(table->entries[0].ttFace) / sizeof(WCHAR);
  for (ULONG s = 0; s < table->count; ++s) {
    const KLSubstEntryW& entry = table->entries[s];
    if (!FieldEquals(entry.ttFace, cchField, family, cchFamily)) continue;
    for (ULONG i = 1; i <= count; ++i) {
      const IFIMETRICS* dev = JnlDeviceFontMetrics(pdev, i);
      if (!dev) continue;
      if ((pdev->fonts[i - 1].ulVertical != 0) != vertical) continue;
      ULONG cch = 0;
      const WCHAR* name = JnlIfiFamilyName(dev, &cch);
      if (!name) continue;
      // A vertical device font's family name carries the '@' of its kind.
      if (vertical) {
        // Guards the unsigned decrement below, which would wrap for an empty name.
        if (cch == 0) continue;
        ++name, --cch;
      }
      if (!FieldEquals(entry.printerFont, cchField, name, cch)) continue;
      const ULONG penalty = KLCheckFontAttribute(tt, dev, pfo);
      // The best score carries over from one table entry to the next, so on a tie the earlier
      // entry keeps its font.
      if (penalty < best) best = penalty, found = i;
    }
  }
  return found;
}

// ---------------------------------------------------------------------------
// TextOutRecord

LONG JnlFontUnitsToPixels(XFORMOBJ* pxo, LONG x, LONG y) {
  // XF_LTOFX yields sixteenths of a pixel. Taking the length of the transformed vector makes the
  // result independent of rotation, and adding 15 rounds up: 480 sixteenths give 30 pixels, 481
  // give 31.
  POINTL in = {x, y}, out = {0, 0};
  if (!pxo || !XFORMOBJ_bApplyXform(pxo, XF_LTOFX, 1, &in, &out)) return 0;
  const uint64_t px = (static_cast<uint64_t>(KLHypot(out.x, out.y)) + 15) / 16;
  return static_cast<LONG>(px);
}

// Computes the offset in font units and transforms it to device units. *pptl stays as the caller
// left it when no case applies or the transform fails, and the result is still TRUE, so the caller
// must preset it.
BOOL GetFontOffset(PDEV* pdev, XFORMOBJ* pxo, FONTOBJ* pfo, const IFIMETRICS* pifiDev, BOOL fVertical,
                   POINTL* pptl) {
  if (!pdev || !pfo || !pifiDev || !pptl) return FALSE;
  const bool tt = (pfo->flFontType & FO_TYPE_TRUETYPE) != 0;
  const IFIMETRICS* t = tt ? FONTOBJ_pifi(pfo) : nullptr;
  if (tt && !t) return FALSE;
  const IFIMETRICS* d = pifiDev;
  const bool shift = (pdev->dwFlags & KLPDEVF_FONT_BIT1) != 0;
  POINTL v;
  if (fVertical) {
    if (tt)
      v = {DivOrZero(static_cast<int64_t>(t->fwdWinAscender + t->fwdWinDescender) * t->fwdMaxCharInc, t->fwdUnitsPerEm),
           t->fwdWinDescender};
    else
      v = {DivOrZero(static_cast<int64_t>(d->fwdMaxCharInc) * d->fwdWinAscender, d->fwdUnitsPerEm),
           shift ? DbcsShift(d) : 0};
  } else if (tt && JnlIsDbcsCharSet(t->jWinCharSet)) {
    // The gap between the two descenders, for example 140 - 120 = 20 units. This case is tested
    // before the device-font one, so the shift flag has no say for double-byte TrueType text.
    v = {0, t->fwdWinDescender - d->fwdWinDescender};
  } else if (JnlIsDbcsCharSet(d->jWinCharSet) && shift) {
    v = {0, DbcsShift(d)};
  } else {
    return TRUE;
  }
  POINTL out;
  if (pxo && XFORMOBJ_bApplyXform(pxo, XF_LTOL, 1, &v, &out)) *pptl = out;
  return TRUE;
}

// Puts the middle of the character cell on the middle of the glyph's bitmap, along x for
// horizontal text and along y for vertical. The point is first set to the glyph's own position,
// which also stands if the bits cannot be obtained.
void AdjustCurrentPoint(BOOL fVertical, FONTOBJ* pfo, const GLYPHPOS* pgp, WORD wCode, LONG lCharWidth,
                        LONG lEmHeight, POINTL* pptl) {
  if (!pgp || !pptl) return;
  *pptl = pgp->ptl;
  GlyphObj go;
  GLYPHBITS* pgb = nullptr;
  if (!GlyphObj_MakeOrFillFix(pfo, pgp->hg, &go, &pgb)) return;
  // A single-byte code takes half the cell, so its middle lies a quarter of the cell in. With a
  // 50-pixel cell, 25 is subtracted for a double-byte code and 12 for a single-byte one.
  const bool wide = wCode >= 0xFF;
  // 64-bit sums cut to 32 bits: positions wrap rather than overflow.
  if (!fVertical) {
    const int64_t x = static_cast<int64_t>(pgp->ptl.x) + pgb->ptlOrigin.x + pgb->sizlBitmap.cx / 2 -
                      (wide ? lCharWidth / 2 : lCharWidth / 4);
    pptl->x = static_cast<LONG>(static_cast<uint32_t>(x));
  } else {
    const int64_t y = static_cast<int64_t>(pgp->ptl.y) + pgb->ptlOrigin.y + pgb->sizlBitmap.cy / 2 -
                      (wide ? lEmHeight / 2 : lEmHeight / 4);
    pptl->y = static_cast<LONG>(static_cast<uint32_t>(y));
  }
}

namespace {

// How SendTextOut derives one glyph's code and position.
struct TextGlyphRule {
  bool substituted;    // a TrueType font replaced by a device font
  bool dbcsDevice;     // the device font's character set is double-byte
  bool adjust;         // centre double-byte characters on the TrueType glyph
  bool fixed;          // default placement with a constant increment
  bool vertical;       // the increment runs downward
  bool fontVertical;   // the font id has its vertical bit
  // Step between glyphs under default placement, added to y for vertical strings and to x
  // otherwise.
  LONG charInc;
  LONG charWidth, emHeight;
};

// For device fonts the low word of the glyph handle already is the character code. Substituted
// text starts from the Unicode character instead, because its handles belong to the TrueType font.
WORD DeviceCode(const TextGlyphRule& r, const GLYPHPOS& gp, WCHAR wc) {
  if (!r.substituted) return static_cast<WORD>(gp.hg & 0xFFFF);
  if (!r.dbcsDevice) return KlCodeFromUnicode(wc);
  CHAR mb[2] = {0, 0};
  ULONG cb = 0;
  EngUnicodeToMultiByteN(mb, sizeof mb, &cb, &wc, sizeof wc);
  if (cb == 0) return 0;
  WORD code = static_cast<BYTE>(mb[0]);
  // The lead byte stays in the low half: the pair 0x82 0xA0 becomes 0xA082.
  if (cb >= 2) code = static_cast<WORD>(code | static_cast<BYTE>(mb[1]) << 8);
  return code;
}

LONG Wrap(int64_t v) { return static_cast<LONG>(static_cast<uint32_t>(v)); }

}  // namespace

// Builds the record in one memory block and writes it with a single Put, so a failure before that
// point leaves nothing in the journal.
BOOL SendTextOut(PDEV* pdev, ULONG fontId, FONTOBJ* pfo, STROBJ* pstro, XFORMOBJ* pxo, RECTL* prclExtra,
                 RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, const IFIMETRICS* pifiDev) {
  if (!pdev || !pfo || !pstro || !pboFore || !pifiDev || (prclOpaque && !pboOpaque)) return FALSE;
  const bool tt = (pfo->flFontType & FO_TYPE_TRUETYPE) != 0;
  const IFIMETRICS* t = tt ? FONTOBJ_pifi(pfo) : nullptr;
  if (tt && !t) return FALSE;
  // Substituted text is measured with the TrueType font's own metrics, not those of the device
  // font replacing it.
  const IFIMETRICS* m = tt ? t : pifiDev;

  TextGlyphRule rule{};
  rule.substituted = tt;
  rule.dbcsDevice = JnlIsDbcsCharSet(pifiDev->jWinCharSet);
  rule.adjust = tt && (t->jWinPitchAndFamily & kPitchMask) == kVariablePitch && JnlIsDbcsCharSet(t->jWinCharSet);
  rule.fixed = pstro->ulCharInc != 0 && (pstro->flAccel & SO_FLAG_DEFAULT_PLACEMENT);
  rule.vertical = (pstro->flAccel & SO_VERTICAL) != 0;
  rule.fontVertical = (fontId & JNLTXT_FONTID_VERTICAL) != 0;
  rule.charInc = static_cast<LONG>(pstro->ulCharInc);
  // Double-byte fonts use the widest advance as the cell width, the others the average width.
  rule.charWidth = JnlFontUnitsToPixels(pxo, JnlIsDbcsCharSet(m->jWinCharSet) ? m->fwdMaxCharInc : m->fwdAveCharWidth, 0);
  rule.emHeight = JnlFontUnitsToPixels(pxo, 0, m->fwdUnitsPerEm);

  // The whole record in one block, sized before anything is written.
  const ULONG rects = GetExtraRects(prclExtra);
  const ULONG glyphs = pstro->cGlyphs;
  const uint64_t extraSize = KljTextExtraSize(rects);
  const uint64_t opaqueSize = prclOpaque ? KLJ_TEXT_OPAQUE_SIZE : 0;
  const uint64_t glyphSize = KljTextGlyphSize(glyphs);
  const uint64_t total = sizeof(TextOutRecord) + extraSize + opaqueSize + glyphSize;
  // The sizes below are stored as LONG and passed as ULONG, so a total beyond the LONG range is
  // refused before any cast.
  if (total > 0x7FFFFFFF) return FALSE;
  JnlEngMem block(EngAllocMem(FL_ZERO_MEMORY, static_cast<ULONG>(total), KLPDEV_POOL_TAG));
  if (!block.p) return FALSE;
  BYTE* const recStart = static_cast<BYTE*>(block.p);
  BYTE* const extraAt = recStart + sizeof(TextOutRecord);
  BYTE* const opaqueAt = extraAt + extraSize;
  BYTE* const glyphPartAt = opaqueAt + opaqueSize;
  BYTE* const glyphsAt = glyphPartAt + sizeof(TextGlyphPart);

  // Glyph part: codes and positions, batch by batch, never more than the count the
  // header was sized for.
  ULONG done = 0;
  // Position of the previous glyph. It lives outside the lambda so that default placement
  // continues across batches.
  POINTL run = {0, 0};
  auto take = [&](ULONG c, const GLYPHPOS* pgp) {
    for (ULONG i = 0; i < c && done < glyphs; ++i, ++done) {
      const GLYPHPOS& gp = pgp[i];
      // Indexed by the running count, since i starts again at 0 with each batch.
      const WCHAR wc = pstro->pwszOrg ? pstro->pwszOrg[done] : 0;
      TextGlyph g;
      g.wCode = DeviceCode(rule, gp, wc);
      POINTL pos;
      if (rule.fixed && done > 0) {
        pos = run;
        if (rule.vertical) pos.y = Wrap(static_cast<int64_t>(run.y) + rule.charInc);
        else pos.x = Wrap(static_cast<int64_t>(run.x) + rule.charInc);
      } else {
        pos = gp.ptl;
      }
      // Stored before centring, so that one glyph's adjustment does not shift the glyphs after it.
      run = pos;
      if (rule.substituted && rule.dbcsDevice && rule.adjust)
        AdjustCurrentPoint(rule.fontVertical, pfo, &gp, g.wCode, rule.charWidth, rule.emHeight, &pos);
      g.x = pos.x;
      g.y = pos.y;
      // Copied as bytes because the packed entries need not fall on aligned addresses.
      std::memcpy(glyphsAt + static_cast<size_t>(done) * sizeof(TextGlyph), &g, sizeof g);
    }
  };
  if (pstro->pgp) {
    take(glyphs, pstro->pgp);
  } else {
    // An enumeration has to be restarted first, or it could go on from where an earlier reader
    // stopped.
    STROBJ_vEnumStart(pstro);
    BOOL more;
    do {
      ULONG c = 0;
      GLYPHPOS* pgp = nullptr;
      more = STROBJ_bEnum(pstro, &c, &pgp);
      if (c && !pgp) return FALSE;
      take(c, pgp);
    } while (more && done < glyphs);
  }

  // A string that gave fewer glyphs than it counts is recorded with those it gave.
  const uint64_t usedGlyphSize = KljTextGlyphSize(done);
  TextOutRecord rec{};
  rec.wKind = KLJR_TEXTOUT;
  rec.rclBackground = pstro->rclBkGround;
  rec.wFontNumber = static_cast<WORD>(fontId & 0xFFFF);
  rec.lCharWidth = rule.charWidth;
  rec.lEmHeight = rule.emHeight;
  rec.dwTextColor = (JnlPriv(pdev)->dwFlags & JNLF_BLACK_WHITE) ? JnlBlackWhiteColor(pboFore->iSolidColor)
                                                                 : JnlRecordColor(pdev, pboFore->iSolidColor);
  rec.lExtraSize = static_cast<LONG>(extraSize);
  rec.lClipSize = 0;
  rec.lOpaqueSize = static_cast<LONG>(opaqueSize);
  rec.lGlyphSize = static_cast<LONG>(usedGlyphSize);
  std::memcpy(recStart, &rec, sizeof rec);

  TextExtraPart extra{};
  extra.wTextFlags = static_cast<WORD>(((pfo->flFontType & FO_SIM_ITALIC) ? KLJ_TEXT_ITALIC : 0) |
                                       ((pfo->flFontType & FO_SIM_BOLD) ? KLJ_TEXT_BOLD : 0) |
                                       (rule.fontVertical ? KLJ_TEXT_VERTICAL : 0));
  extra.wEscapement = static_cast<WORD>(KLGetOrientation(pxo));
  extra.wExtraRectCount = static_cast<WORD>(rects);
  std::memcpy(extraAt, &extra, sizeof extra);
  if (rects) std::memcpy(extraAt + sizeof extra, prclExtra, static_cast<size_t>(rects) * sizeof(RECTL));

  if (prclOpaque) {
    TextOpaquePart opaque{};
    opaque.rclOpaque = *prclOpaque;
    opaque.dwOpaqueColor = JnlRecordColor(pdev, pboOpaque->iSolidColor);
    std::memcpy(opaqueAt, &opaque, sizeof opaque);
  }

  TextGlyphPart part{};
  // The count is stored negated: three glyphs give -3.
  part.lMinusGlyphCount = -static_cast<LONG>(done);
  POINTL offset = {0, 0};
  GetFontOffset(pdev, pxo, pfo, pifiDev, rule.fontVertical, &offset);
  part.lFontOffsetX = offset.x;
  part.lFontOffsetY = offset.y;
  std::memcpy(glyphPartAt, &part, sizeof part);

  // Glyphs come last in the record, so fewer of them merely shorten its tail and no other part has
  // to move.
  const uint64_t used = total - glyphSize + usedGlyphSize;
  JnlWriter w(pdev);
  w.Put(recStart, static_cast<ULONG>(used));
  return w.ok();
}

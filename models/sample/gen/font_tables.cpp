// The sample model's device fonts and their resource records: WriteFontRecords
// writes the font lists (516), font metrics (517), the code table of the
// double-byte fonts (518), the prebuilt IFIMETRICS of every device-font entry (519)
// and the glyph sets of code pages 437 and 932 (520), with the resource script
// lines (fonts.rc) that name them.
//
// Units: every width and height of a font is in design units, 1000 to the em; the
// 517 cell height (+24) and IFIMETRICS fwdUnitsPerEm are that em. A fixed-pitch
// font's fwdMaxCharInc is its double-byte cell, twice the single-byte width: the
// driver halves it for single-byte glyphs.
#include "font_tables.h"
#include "gen_bytes.h"

#include <klmodel.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "klwin/winddi.h"

namespace klsample {

namespace {

void AppendWide(Bytes& out, const char* ascii) {
  for (const char* s = ascii; *s; ++s) Append(out, static_cast<uint16_t>(static_cast<unsigned char>(*s)));
  Append(out, uint16_t{0});
}
void Align4(Bytes& out) {
  while (out.size() % 4) out.push_back(0);
}

// ---------------------------------------------------------------------------
// The tables

enum class Shape { Sans, Serif, Mono, Dbcs };

struct Font {
  uint16_t fontId;
  uint16_t styleCode;  // 1 bold, 2 italic, 3 bold italic, else regular
  uint8_t charSet;     // 0 ANSI, 128 SHIFTJIS (offered only in the model's own language)
  const char* family;
  Shape shape;
  uint16_t width;      // single-byte width (fixed pitch) or the table's base width
};
struct FontList {
  uint16_t listId;
  std::vector<Font> fonts;
};

// The model's list (the LogPrinter names 560) and the two font cards (font options
// 1201 and 1202).
const std::vector<FontList>& FontLists() {
  static const std::vector<FontList> lists = {
      {560,
       {{10, 0, 0, "Courier", Shape::Mono, 600},
        {11, 0, 0, "Helvetica", Shape::Sans, 556},
        {12, 0, 0, "Times", Shape::Serif, 500},
        {30, 0, 128, "Mincho", Shape::Dbcs, 500},
        {31, 1, 128, "Gothic", Shape::Dbcs, 500}}},
      {1201, {{40, 0, 0, "KL Barcode", Shape::Mono, 600}}},
      {1202, {{41, 0, 0, "Garamond", Shape::Serif, 480}, {42, 3, 0, "Garamond", Shape::Serif, 500}}},
  };
  return lists;
}

bool Proportional(const Font& f) { return f.shape == Shape::Sans || f.shape == Shape::Serif; }
bool DoubleByte(const Font& f) { return f.shape == Shape::Dbcs; }

const uint8_t kFirstChar = 32;
const uint8_t kLastChar = 255;
const uint8_t kDefaultIndex = '?' - kFirstChar;  // 517 +34: index into the width table
const int16_t kMaxPoints = 720;                  // height table: the largest size, in points
const uint16_t kHeightUnit = 72;                 // 517 +4: points per inch
const int16_t kAscender = 800, kDescender = 200;
const int16_t kDbcsAscender = 880, kDbcsDescender = 120;

// Width of a code in a proportional font whose base width is w.
uint16_t TableWidth(const Font& f, int c) {
  const int w = f.width;
  int v = w;
  if (c == ' ') v = w / 2;
  else if (std::strchr("iljI.,;:'!|", c)) v = w * 2 / 5;
  else if (std::strchr("mwMW@", c)) v = w * 3 / 2;
  else if (c >= 'A' && c <= 'Z') v = w * 6 / 5;
  else if (c >= 0xC0 && c <= 0xDE) v = w * 6 / 5;  // accented capitals
  if (f.shape == Shape::Serif) v = v * 9 / 10;
  return static_cast<uint16_t>(v);
}

// ---------------------------------------------------------------------------
// 516

Bytes FontListRecord(const FontList& l) {
  Bytes out;
  Append(out, static_cast<uint16_t>(l.fonts.size()));
  for (const Font& f : l.fonts) {
    KLFontListEntry e{};
    e.fontId = f.fontId;
    e.styleCode = f.styleCode;
    e.charSet = f.charSet;
    if (std::strlen(f.family) >= sizeof e.fontName) Fail("font name longer than its field");
    std::memcpy(e.fontName, f.family, std::strlen(f.family));
    Append(out, e);
  }
  return out;
}

// ---------------------------------------------------------------------------
// 517: the metrics header, the width table, the extension block, the height table,
// the driver information and the selection text.

#pragma pack(push, 1)
struct FontMetricsHeader {
  WORD type;             // 0
  WORD points;           // 2: nominal size
  WORD heightUnit;       // 4: units per inch of the height table's sizes
  WORD widthUnit;        // 6
  WORD ascent;           // 8: design units
  WORD internalLeading;  // 10
  WORD externalLeading;  // 12
  BYTE italic;           // 14
  BYTE underline;        // 15
  BYTE strikeOut;        // 16
  BYTE reserved17;
  WORD weight;           // 18 (u16: the character set follows at 20)
  BYTE charSet;          // 20
  BYTE reserved21;
  WORD pixWidth;         // 22: 0 for proportional fonts
  WORD cellHeight;       // 24: the design em
  BYTE pitchAndFamily;   // 26: bit 0 a width table follows (variable pitch)
  BYTE reserved27;
  WORD singleWidth;      // 28
  WORD doubleWidth;      // 30
  BYTE firstChar;        // 32
  BYTE lastChar;         // 33
  BYTE defaultIndex;     // 34: width-table index used outside first..last
  BYTE breakChar;        // 35
  BYTE reserved36[22];   // 36..57
};
// After the width table: eight offsets from the record start.
struct FontMetricsExtension {
  DWORD size;
  DWORD offHeightTable;  // +4: i16 sizes; the one at +10 is the font's largest
  DWORD reserved[4];
  DWORD offDriverInfo;   // +24
  DWORD reserved28;
};
// The driver information. The kernel driver reads the short select command at +4
// (length, then at most six bytes before +12) and the character-set code at +12;
// the page modules and the printer interface take +12 as the code-table id (518)
// and the selection text through +20.
struct FontDriverInfo {
  WORD size;              // +0
  WORD version;           // +2
  WORD selectLength;      // +4
  BYTE select[6];         // +6
  WORD charSetCode;       // +12: 20 double-byte (also code table 20), else 0
  BYTE reserved14[6];
  DWORD offSelectText;    // +20: from the record start
};
// The selection text the page modules send: length at +4, the bytes from +6.
struct FontSelectText {
  WORD size;
  WORD reserved;
  WORD length;
};
#pragma pack(pop)
static_assert(sizeof(FontMetricsHeader) == 58 && offsetof(FontMetricsHeader, weight) == 18);
static_assert(offsetof(FontMetricsHeader, charSet) == 20 && offsetof(FontMetricsHeader, cellHeight) == 24);
static_assert(offsetof(FontMetricsHeader, pitchAndFamily) == 26 && offsetof(FontMetricsHeader, singleWidth) == 28);
static_assert(offsetof(FontMetricsHeader, firstChar) == 32 && offsetof(FontMetricsHeader, defaultIndex) == 34);
static_assert(sizeof(FontMetricsExtension) == 32 && offsetof(FontMetricsExtension, offDriverInfo) == 24);
static_assert(sizeof(FontDriverInfo) == 24 && offsetof(FontDriverInfo, selectLength) == 4);
static_assert(offsetof(FontDriverInfo, charSetCode) == 12 && offsetof(FontDriverInfo, offSelectText) == 20);
static_assert(sizeof(FontSelectText) == 6);

Bytes FontMetricsRecord(const Font& f) {
  FontMetricsHeader h{};
  h.type = 0x0080;  // device font
  h.points = 12;
  h.heightUnit = kHeightUnit;
  h.widthUnit = kHeightUnit;
  h.ascent = static_cast<WORD>(DoubleByte(f) ? kDbcsAscender : kAscender);
  h.weight = (f.styleCode & 1) ? 700 : 400;
  h.italic = (f.styleCode & 2) ? 1 : 0;
  h.charSet = f.charSet;
  h.pixWidth = Proportional(f) ? 0 : f.width;
  h.cellHeight = KLSAMPLE_FONT_DESIGN_EM;
  h.pitchAndFamily = Proportional(f) ? 1 : 0;
  h.singleWidth = f.width;
  h.doubleWidth = static_cast<WORD>(f.width * 2);
  h.firstChar = kFirstChar;
  h.lastChar = kLastChar;
  h.defaultIndex = kDefaultIndex;
  Bytes out;
  Append(out, h);
  if (Proportional(f))
    for (int c = kFirstChar; c <= kLastChar + 1; ++c) Append(out, TableWidth(f, c));
  size_t ext = Append(out, FontMetricsExtension{});
  size_t heights = out.size();
  for (int i = 0; i < 8; ++i) Append(out, static_cast<int16_t>(i == 5 ? kMaxPoints : 0));
  size_t info = Append(out, FontDriverInfo{});
  size_t text = out.size();

  // Short command for the kernel driver: GS, the font number, "fnF".
  char shortSelect[16];
  int ns = std::snprintf(shortSelect, sizeof shortSelect, "\x1D" "%ufnF", f.fontId);
  if (ns <= 0 || ns > 6) Fail("font id too long for the short select command");
  // Selection text: horizontal writing, then the font number.
  char select[40];
  int n = std::snprintf(select, sizeof select, "\x1D" "1;2ssF" "\x1D" "%u;0fnF", f.fontId);
  Append(out, FontSelectText{static_cast<WORD>(sizeof(FontSelectText) + n), 0, static_cast<WORD>(n)});
  size_t at = out.size();
  out.resize(at + static_cast<size_t>(n));
  std::memcpy(out.data() + at, select, static_cast<size_t>(n));

  FontMetricsExtension e{};
  e.size = sizeof e;
  e.offHeightTable = static_cast<DWORD>(heights);
  e.offDriverInfo = static_cast<DWORD>(info);
  Put(out, ext, e);
  FontDriverInfo d{};
  d.size = sizeof d;
  d.version = 0x100;
  d.selectLength = static_cast<WORD>(ns);
  std::memcpy(d.select, shortSelect, static_cast<size_t>(ns));
  d.charSetCode = DoubleByte(f) ? KLSAMPLE_DBCS_CHARSET_CODE : 0;
  d.offSelectText = static_cast<DWORD>(text);
  Put(out, info, d);
  return out;
}

// 518 id 20: the single-byte half of the double-byte fonts, one byte per code
// (kind 1), the codes as they are.
Bytes DbcsCodeTableRecord() {
  Bytes out;
  const uint8_t first = 0x20, last = 0xDF;
  Append(out, uint16_t{1});
  Append(out, first);
  Append(out, last);
  for (int c = first; c <= last; ++c) out.push_back(static_cast<uint8_t>(c));
  return out;
}

// ---------------------------------------------------------------------------
// 519: one engine IFIMETRICS per device-font entry (id = font id, and font id +
// 2000 for the vertical entry of a double-byte font), with its simulations and
// names behind it.

Bytes IFIMetricsRecord(const Font& f, bool vertical, uint16_t baseResY) {
  const bool bold = f.styleCode & 1, italic = f.styleCode & 2;
  const bool dbcs = DoubleByte(f);
  IFIMETRICS ifi{};
  ifi.jWinCharSet = f.charSet;
  ifi.jWinPitchAndFamily = static_cast<BYTE>((Proportional(f) ? 2 : 1) |
                                             (f.shape == Shape::Serif ? 0x10 : f.shape == Shape::Mono ? 0x30 : 0x20));
  ifi.usWinWeight = bold ? 700 : 400;
  ifi.flInfo = FM_INFO_TECH_OUTLINE_NOT_TRUETYPE | FM_INFO_ARB_XFORMS | FM_INFO_INTEGER_WIDTH |
               FM_INFO_RIGHT_HANDED | FM_INFO_1BPP | FM_INFO_RETURNS_BITMAPS;
  if (!Proportional(f)) ifi.flInfo |= FM_INFO_CONSTANT_WIDTH | FM_INFO_OPTICALLY_FIXED_PITCH;
  if (dbcs) ifi.flInfo |= FM_INFO_DBCS_FIXED_PITCH;
  if (vertical) ifi.flInfo |= FM_INFO_90DEGREE_ROTATIONS;
  ifi.fsSelection = static_cast<USHORT>((italic ? FM_SEL_ITALIC : 0) | (bold ? FM_SEL_BOLD : 0) |
                                        (!bold && !italic ? FM_SEL_REGULAR : 0));
  ifi.fwdUnitsPerEm = KLSAMPLE_FONT_DESIGN_EM;
  ifi.fwdLowestPPEm = 4;
  ifi.fwdWinAscender = dbcs ? kDbcsAscender : kAscender;
  ifi.fwdWinDescender = dbcs ? kDbcsDescender : kDescender;
  ifi.fwdMacAscender = ifi.fwdWinAscender;
  ifi.fwdMacDescender = static_cast<FWORD>(-ifi.fwdWinDescender);
  ifi.fwdTypoAscender = ifi.fwdWinAscender;
  ifi.fwdTypoDescender = static_cast<FWORD>(-ifi.fwdWinDescender);
  if (Proportional(f)) {
    int sum = 0, n = 0, max = 0;
    for (int c = kFirstChar; c <= kLastChar; ++c) {
      if (c < 0x7F) sum += TableWidth(f, c), ++n;
      max = std::max<int>(max, TableWidth(f, c));
    }
    ifi.fwdAveCharWidth = static_cast<FWORD>(sum / n);
    ifi.fwdMaxCharInc = static_cast<FWORD>(max);
  } else {
    ifi.fwdAveCharWidth = static_cast<FWORD>(f.width);
    ifi.fwdMaxCharInc = static_cast<FWORD>(f.width * 2);
  }
  ifi.fwdCapHeight = 700;
  ifi.fwdXHeight = 500;
  ifi.fwdSubscriptXSize = ifi.fwdSubscriptYSize = ifi.fwdSuperscriptXSize = ifi.fwdSuperscriptYSize = 600;
  ifi.fwdSubscriptYOffset = -150;
  ifi.fwdSuperscriptYOffset = 350;
  ifi.fwdUnderscoreSize = 50;
  ifi.fwdUnderscorePosition = -100;
  ifi.fwdStrikeoutSize = 50;
  ifi.fwdStrikeoutPosition = 300;
  ifi.chFirstChar = kFirstChar;
  ifi.chLastChar = kLastChar;
  ifi.chDefaultChar = '?';
  ifi.chBreakChar = ' ';
  ifi.wcFirstChar = 0x20;
  ifi.wcLastChar = dbcs ? 0xFF9F : 0x2122;
  ifi.wcDefaultChar = '?';
  ifi.wcBreakChar = ' ';
  ifi.ptlBaseline = {1, 0};
  ifi.ptlAspect = {baseResY, baseResY};
  ifi.ptlCaret = {0, 1};
  ifi.rclFontBox = {0, ifi.fwdWinAscender, ifi.fwdMaxCharInc, static_cast<LONG>(-ifi.fwdWinDescender)};
  std::memcpy(ifi.achVendId, "KOLV", 4);

  Bytes out;
  Append(out, ifi);
  // Simulations the printer can make of this face: what the face is not.
  std::vector<int> sims;  // 0 bold, 1 italic, 2 bold italic
  if (!bold) sims.push_back(0);
  if (!italic) sims.push_back(1);
  if (!(bold && italic)) sims.push_back(2);
  size_t simAt = Append(out, FONTSIM{});
  FONTSIM sim{};
  for (int s : sims) {
    FONTDIFF d{};
    const bool b = s != 1 || bold, i = s != 0 || italic;
    d.bWeight = static_cast<BYTE>(b ? 7 : 4);
    d.usWinWeight = b ? 700 : 400;
    d.fsSelection = static_cast<USHORT>((i ? FM_SEL_ITALIC : 0) | (b ? FM_SEL_BOLD : 0));
    d.fwdAveCharWidth = static_cast<FWORD>(ifi.fwdAveCharWidth + (b ? 10 : 0));
    d.fwdMaxCharInc = static_cast<FWORD>(ifi.fwdMaxCharInc + (b ? 10 : 0));
    d.ptlCaret = i ? POINTL{1, 3} : POINTL{0, 1};
    PTRDIFF off = static_cast<PTRDIFF>(Append(out, d) - simAt);
    (s == 0 ? sim.dpBold : s == 1 ? sim.dpItalic : sim.dpBoldItalic) = off;
  }
  Put(out, simAt, sim);

  std::string family = std::string(vertical ? "@" : "") + f.family;
  const char* style = bold && italic ? "Bold Italic" : bold ? "Bold" : italic ? "Italic" : "Regular";
  std::string face = family + (bold || italic ? std::string(" ") + style : "");
  std::string unique = "KOLVA:" + face;
  PTRDIFF dpFamily = static_cast<PTRDIFF>(out.size());
  AppendWide(out, family.c_str());
  PTRDIFF dpStyle = static_cast<PTRDIFF>(out.size());
  AppendWide(out, style);
  PTRDIFF dpFace = static_cast<PTRDIFF>(out.size());
  AppendWide(out, face.c_str());
  PTRDIFF dpUnique = static_cast<PTRDIFF>(out.size());
  AppendWide(out, unique.c_str());
  Align4(out);

  ifi.cjThis = static_cast<ULONG>(out.size());
  ifi.dpwszFamilyName = dpFamily;
  ifi.dpwszStyleName = dpStyle;
  ifi.dpwszFaceName = dpFace;
  ifi.dpwszUniqueName = dpUnique;
  ifi.dpFontSim = static_cast<PTRDIFF>(simAt);
  Put(out, 0, ifi);
  return out;
}

// ---------------------------------------------------------------------------
// 520: FD_GLYPHSET of a code page: cjThis, flAccel, cGlyphsSupported, cRuns, the
// runs {wcLow, cGlyphs, 0}, then the glyph handles of every run in run order (the
// reader points each run at its own). A handle is the printer's character code; a
// double-byte code has its first byte in the low byte.

using GlyphMap = std::map<uint16_t, uint32_t>;  // Unicode -> handle, in Unicode order

// Windows code page 1252 for the codes 0x80..0x9F; the five it leaves undefined
// map to the Unicode value of the same number.
const uint16_t k1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

GlyphMap SingleByteGlyphs() {
  GlyphMap m;
  for (uint32_t c = 0x20; c <= 0xFF; ++c) m[c >= 0x80 && c < 0xA0 ? k1252High[c - 0x80] : c] = c;
  return m;
}

uint32_t Dbcs(uint32_t code) { return (code >> 8) | (code & 0xFF) << 8; }

GlyphMap ShiftJisGlyphs() {
  GlyphMap m;
  for (uint32_t c = 0x20; c <= 0x7E; ++c) m[c] = c;
  for (uint32_t i = 0; i < 63; ++i) m[0xFF61 + i] = 0xA1 + i;  // half-width katakana
  const uint16_t punct[][2] = {{0x3000, 0x8140}, {0x3001, 0x8141}, {0x3002, 0x8142}, {0x30FB, 0x8145}};
  for (auto& p : punct) m[p[0]] = Dbcs(p[1]);
  for (uint32_t i = 0; i < 83; ++i) m[0x3041 + i] = Dbcs(0x829F + i);  // hiragana
  for (uint32_t i = 0; i < 86; ++i) {                                   // katakana, no 0x837F
    uint32_t code = 0x8340 + i;
    m[0x30A1 + i] = Dbcs(code >= 0x837F ? code + 1 : code);
  }
  for (uint32_t i = 0; i < 10; ++i) m[0xFF10 + i] = Dbcs(0x824F + i);  // full-width digits
  for (uint32_t i = 0; i < 26; ++i) {
    m[0xFF21 + i] = Dbcs(0x8260 + i);  // full-width capitals
    m[0xFF41 + i] = Dbcs(0x8281 + i);  // full-width small letters
  }
  const uint16_t kanji[][2] = {{0x4E00, 0x88EA}, {0x4E8C, 0x93F1}, {0x4E09, 0x8E4F}, {0x65E5, 0x93FA},
                               {0x672C, 0x967B}, {0x8A9E, 0x8CEA}, {0x5370, 0x88F3}, {0x5237, 0x8DFC}};
  for (auto& k : kanji) m[k[0]] = Dbcs(k[1]);
  return m;
}

Bytes GlyphSetRecord(const GlyphMap& m) {
  struct Run {
    uint16_t wcLow;
    std::vector<uint32_t> handles;
  };
  std::vector<Run> runs;
  for (const auto& [wc, hg] : m) {
    if (runs.empty() || runs.back().wcLow + runs.back().handles.size() != wc) runs.push_back({wc, {}});
    runs.back().handles.push_back(hg);
  }
  uint32_t glyphs = static_cast<uint32_t>(m.size());
  const uint32_t size = 16 + 8 * static_cast<uint32_t>(runs.size()) + 4 * glyphs;
  Bytes out;
  Append(out, size);
  Append(out, uint32_t{GS_16BIT_HANDLES});
  Append(out, glyphs);
  Append(out, static_cast<uint32_t>(runs.size()));
  for (const Run& r : runs) {
    Append(out, r.wcLow);
    Append(out, static_cast<uint16_t>(r.handles.size()));
    Append(out, uint32_t{0});
  }
  for (const Run& r : runs)
    for (uint32_t hg : r.handles) Append(out, hg);
  return out;
}

bool Write(const std::string& path, const Bytes& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = b.empty() || std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool WriteFontRecords(const std::string& dir, uint16_t baseResY) {
  std::string rc = "// Written by klmodelgen: the device-font records of the sample model.\n";
  bool ok = true;
  auto add = [&](unsigned id, unsigned type, const std::string& file, const Bytes& b) {
    ok = ok && Write(dir + file, b);
    rc += std::to_string(id) + " " + std::to_string(type) + " \"" + file + "\"\n";
  };
  for (const FontList& l : FontLists()) {
    add(l.listId, KLRT_FONTLIST, "fontlist" + std::to_string(l.listId) + ".bin", FontListRecord(l));
    for (const Font& f : l.fonts) {
      add(f.fontId, KLRT_FONTMETRICS, "font" + std::to_string(f.fontId) + ".bin", FontMetricsRecord(f));
      add(f.fontId, KLRT_IFIMETRICS, "ifi" + std::to_string(f.fontId) + ".bin", IFIMetricsRecord(f, false, baseResY));
      if (DoubleByte(f)) {
        unsigned v = f.fontId + KL_VERTICAL_FONT_METRICS_BASE;
        add(v, KLRT_IFIMETRICS, "ifi" + std::to_string(v) + ".bin", IFIMetricsRecord(f, true, baseResY));
      }
    }
  }
  add(KLSAMPLE_DBCS_CHARSET_CODE, KLRT_FONTTABLE, "codetable20.bin", DbcsCodeTableRecord());
  add(437, KLRT_GLYPHSET, "glyphs437.bin", GlyphSetRecord(SingleByteGlyphs()));
  add(932, KLRT_GLYPHSET, "glyphs932.bin", GlyphSetRecord(ShiftJisGlyphs()));
  ok = ok && Write(dir + "fonts.rc", Bytes(rc.begin(), rc.end()));
  return ok;
}

}  // namespace klsample

// Tests of the text recording: device-font text, TrueType substitution by family
// and by table with its penalties, the character codes of substituted fonts, the
// font offset and centred double-byte positions, glyph bitmaps through the glyph
// cache with default placement across batches, and the faults the recording must
// not commit (a face outside the font table, a string that gives another number of
// glyphs than it counts, failed writes and allocations, glyphs without bits), and a
// document of substituted, cached and device-font text through the driver into the
// spool file. Every journal is walked by the journal reader; records are read back
// at the format's own byte offsets.
#include "jnltext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devmode.h"
#include "install.h"
#include "jnlrec_testutil.h"
#include "klroot.h"
#include "spoolwalk.h"
#include "klwin/enghost.h"

namespace {

using jnltest::I32;
using jnltest::U16;
using jnltest::U32;

// The device-font table of the sample model with both font cards: {font id, metrics
// id, vertical}. Index 1 is the first row.
struct FontRow {
  WORD id, metrics;
  ULONG vertical;
};
// The vertical faces share the font id of their horizontal partner and differ in metrics id, so a
// recorded font id of 30 does not tell which Mincho was chosen.
constexpr FontRow kFonts[] = {
    {10, 10, 0}, {11, 11, 0}, {12, 12, 0},   {30, 30, 0}, {30, 2030, 1},
    {31, 31, 0}, {31, 2031, 1}, {41, 41, 0}, {42, 42, 0},
};
// Values are indices counted from 1 and must follow the row order of kFonts, so kMinchoV is 5 and
// names the fifth row.
enum : ULONG { kCourier = 1, kHelvetica, kTimes, kMincho, kMinchoV, kGothic, kGothicV, kGaramond, kGaramondBI };

// An IFIMETRICS with its family name behind it, word-aligned as the engine keeps it.
struct Ifi {
  // Storage in ULONG units gives the block 4-byte alignment. Fonts are created with a pointer into
  // it, so an Ifi should outlive the fonts made from it.
  std::vector<ULONG> mem;
  IFIMETRICS* get() { return reinterpret_cast<IFIMETRICS*>(mem.data()); }
};
// The defaults describe an upright, variable-pitch ANSI font of 1000 units per em. dpFontSim stays
// zero, meaning no simulations.
Ifi MakeIfi(const std::u16string& family, BYTE charset = ANSI_CHARSET, USHORT sel = FM_SEL_REGULAR, FWORD ave = 500,
            FWORD max = 1000, FWORD em = 1000, FWORD asc = 800, FWORD desc = 200, BYTE pitch = 2) {
  const size_t nameBytes = (family.size() + 1) * 2;
  Ifi f;
  // Adding 3 before dividing by 4 rounds up to whole words, so the name and its terminator always
  // fit.
  f.mem.assign((sizeof(IFIMETRICS) + nameBytes + 3) / 4, 0);
  IFIMETRICS* p = f.get();
  // The size covers the name too, because JnlIfiFamilyName rejects a name that starts or ends
  // beyond cjThis.
  p->cjThis = static_cast<ULONG>(f.mem.size() * 4);
  p->dpwszFamilyName = p->dpwszStyleName = p->dpwszFaceName = p->dpwszUniqueName = sizeof(IFIMETRICS);
  std::memcpy(reinterpret_cast<BYTE*>(p) + sizeof(IFIMETRICS), family.c_str(), nameBytes);
  p->jWinCharSet = charset;
  p->jWinPitchAndFamily = pitch;
  p->fsSelection = sel;
  p->fwdAveCharWidth = ave;
  p->fwdMaxCharInc = max;
  p->fwdUnitsPerEm = em;
  p->fwdWinAscender = asc;
  p->fwdWinDescender = desc;
  return f;
}

// A glyph of the test fonts: handle, bitmap size and origin; its rows are bytes
// (handle + row index).
struct GlyphSpec {
  HGLYPH hg;
  LONG cx, cy, ox, oy;
};
// Handle 0x20 is a glyph without any pixels, and 0x99 is left out on purpose: the test of missing
// bits relies on its absence.
constexpr GlyphSpec kGlyphs[] = {
    {0x41, 12, 30, 1, -30}, {0x42, 9, 28, 2, -28}, {0x43, 17, 3, 0, -20}, {0x3042, 40, 40, 5, -35}, {0x20, 0, 0, 0, 0},
};

// A font of the glyphs above with the given metrics and transform.
FONTOBJ* MakeFont(FLONG type, IFIMETRICS* pifi, ULONG iUniq, ULONG iFace, XFORMOBJ* pxo) {
  // Builds the bitmaps first and the glyph table in a second loop, which points into them.
  std::vector<std::vector<BYTE>> bits;
  std::vector<GLYPHDATA> gd;
  for (const GlyphSpec& g : kGlyphs) {
    // Rows are padded to whole bytes: a glyph 12 pixels wide and 30 high takes 2 x 30 = 60 bytes.
    std::vector<BYTE> b(sizeof(GLYPHBITS) + static_cast<size_t>((g.cx + 7) / 8) * g.cy, 0);
    auto* gb = reinterpret_cast<GLYPHBITS*>(b.data());
    gb->ptlOrigin = {g.ox, g.oy};
    gb->sizlBitmap = {g.cx, g.cy};
    for (size_t i = 0; i < static_cast<size_t>((g.cx + 7) / 8) * g.cy; ++i)
      gb->aj[i] = static_cast<BYTE>(g.hg + i / ((g.cx + 7) / 8));
    bits.push_back(std::move(b));
  }
  for (size_t i = 0; i < bits.size(); ++i) {
    GLYPHDATA d{};
    d.hg = kGlyphs[i].hg;
    d.gdf.pgb = reinterpret_cast<GLYPHBITS*>(bits[i].data());
    gd.push_back(d);
  }
  KL_FONT_SPEC spec{};
  spec.fo.iUniq = iUniq;
  spec.fo.iFace = iFace;
  spec.fo.flFontType = type;
  spec.pifi = pifi;
  spec.pxo = pxo;
  spec.cGlyphs = static_cast<ULONG>(gd.size());
  spec.pgd = gd.data();
  return KLEngCreateFont(&spec);
}

// One glyph record read back: DrawGlyphBmpRecord and its GlyphObj.
struct GlyphRec {
  LONG x, y;
  ULONG color;
  // A negative size marks a reference to a bitmap sent earlier. The fields after it are filled for
  // a positive size and otherwise keep their zeros.
  LONG size, id = 0, cx = 0, cy = 0;
  ULONG bytes = 0;
};

// A TextOutRecord read back.
struct TextRec {
  ULONG font;
  LONG cw, em;
  ULONG color;
  LONG extraSize, clipSize, opaqueSize, glyphSize;
  ULONG flags, escapement, rects;
  std::vector<LONG> extra;
  LONG opaque[4] = {};
  ULONG opaqueColor = 0;
  LONG n, offX, offY;
  std::vector<std::vector<LONG>> glyphs;  // code, x, y
};

// Reads at literal byte offsets rather than through the record structs, so a change of their
// layout shows up as a failure here. The header takes 56 bytes, and the parts follow in the order
// extra, clip, opaque, glyphs.
TextRec ReadText(const BYTE* p) {
  TextRec t{};
  t.font = U16(p + 26);
  t.cw = I32(p + 28);
  t.em = I32(p + 32);
  t.color = U32(p + 36);
  t.extraSize = I32(p + 40);
  t.clipSize = I32(p + 44);
  t.opaqueSize = I32(p + 48);
  t.glyphSize = I32(p + 52);
  const BYTE* e = p + 56;
  t.flags = U16(e);
  t.escapement = U16(e + 4);
  t.rects = U16(e + 6);
  for (ULONG i = 0; i < 4 * t.rects; ++i) t.extra.push_back(I32(e + 8 + 4 * i));
  // Later parts are found by adding up the recorded sizes, so a wrong size in the header spoils
  // everything read after it.
  const BYTE* o = e + t.extraSize + t.clipSize;
  // The opaque part is either absent or exactly 20 bytes: four coordinates and a colour.
  if (t.opaqueSize == 20) {
    for (int i = 0; i < 4; ++i) t.opaque[i] = I32(o + 4 * i);
    t.opaqueColor = U32(o + 16);
  }
  const BYTE* g = o + t.opaqueSize;
  t.n = I32(g);
  t.offX = I32(g + 4);
  t.offY = I32(g + 8);
  for (LONG i = 0; i < -t.n; ++i) {
    // The count and the two offsets take 12 bytes, and each glyph takes 10: a 2-byte code and two
    // 4-byte coordinates. Glyph 2 therefore starts at 32.
    const BYTE* q = g + 12 + 10 * i;
    t.glyphs.push_back({static_cast<LONG>(U16(q)), I32(q + 2), I32(q + 6)});
  }
  return t;
}

GlyphRec ReadGlyph(const BYTE* p) {
  GlyphRec g{I32(p + 2), I32(p + 6), U32(p + 10), I32(p + 14)};
  // A reference record ends after its 18 header bytes, so reading further would leave the record.
  if (g.size > 0) {
    g.id = I32(p + 18);
    g.cx = I32(p + 22);
    g.cy = I32(p + 26);
    g.bytes = U32(p + 30);
  }
  return g;
}

// Drives JnlTextOut directly on a test device and reads the resulting page back. The engine
// objects made by the helpers are collected in the fixture and freed in TearDown, so a test can
// return early from a failed assertion without leaking them.
class TextTest : public jnltest::ResourceRecorderTest {
 protected:
  void SetUp() override {
    ResourceRecorderTest::SetUp();
    Device(true, 0);
  }
  // Strings go before the fonts they were made with, and fonts before their transforms. The code
  // page is reset as well, because one test changes it for the whole process.
  void TearDown() override {
    for (STROBJ* s : strings_) KLEngDeleteString(s);
    for (FONTOBJ* f : fonts_) KLEngDeleteFont(f);
    for (XFORMOBJ* x : xforms_) KLEngDeleteXform(x);
    KLTestSetACP(0);
    ResourceRecorderTest::TearDown();
  }

  // The device with the sample's font table, the resource module and a barcode control.
  void Device(bool color, ULONG recorderFlags, ULONG pdevFlags = KLPDEVF_TT_SUBST) {
    // A test may call Device again to swap the device set up by SetUp. The font table has to be
    // filled between NewDevice and StartDevice. The substitution table is cleared here, so
    // SubstTable must be called afterwards.
    NewDevice(color, recorderFlags, pdevFlags, 600);
    PDEV* p = pdev();
    p->geo.ulDeviceFonts = sizeof kFonts / sizeof kFonts[0];
    for (ULONG i = 0; i < p->geo.ulDeviceFonts; ++i) {
      p->fonts[i].ulEntry = i + 1;
      p->fonts[i].wFontId = kFonts[i].id;
      p->fonts[i].wMetricsId = kFonts[i].metrics;
      p->fonts[i].ulVertical = kFonts[i].vertical;
    }
    p->geo.pTTSubstTable = nullptr;
    StartDevice(pdevFlags);
  }

  // The user's substitution table {TrueType face, printer font}; names of 32
  // characters fill their field without a terminator.
  void SubstTable(const std::vector<std::pair<std::u16string, std::u16string>>& pairs) {
    // The layout is a 2-byte count followed by the entries. Zero filling supplies the terminator
    // for names shorter than their field, and longer names are cut at 32 characters.
    subst_.assign(2 + pairs.size() * sizeof(KLSubstEntryW), 0);
    auto* t = reinterpret_cast<KLSubstTableW*>(subst_.data());
    t->count = static_cast<WORD>(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
      std::memcpy(t->entries[i].ttFace, pairs[i].first.data(), std::min<size_t>(32, pairs[i].first.size()) * 2);
      std::memcpy(t->entries[i].printerFont, pairs[i].second.data(), std::min<size_t>(32, pairs[i].second.size()) * 2);
    }
    // The device keeps a bare pointer into subst_, which is why the buffer is a member and not a
    // local.
    pdev()->geo.pTTSubstTable = t;
  }

  // The font transform: a uniform scale.
  XFORMOBJ* Scale(FLOATL s) {
    XFORML m = {s, 0, 0, s, 0, 0};
    xforms_.push_back(KLEngCreateXform(&m));
    return xforms_.back();
  }

  // For device fonts iFace is the index into the font table, counted from 1. The default scale of
  // 0.05 turns 1000 font units into 50 pixels.
  FONTOBJ* Font(FLONG type, IFIMETRICS* pifi, ULONG iUniq = 7, ULONG iFace = 0, FLOATL scale = 0.05f) {
    fonts_.push_back(MakeFont(type, pifi, iUniq, iFace, Scale(scale)));
    return fonts_.back();
  }

  // A nonzero increment also sets the default-placement flag, since SendTextOut wants both. With
  // allAtOnce false the glyphs have to be fetched by enumeration.
  STROBJ* String(FONTOBJ* pfo, const std::vector<GLYPHPOS>& pos, const std::u16string& text = u"", ULONG inc = 0,
                 FLONG accel = 0, bool allAtOnce = true) {
    KL_STRING_SPEC spec{};
    spec.cGlyphs = static_cast<ULONG>(pos.size());
    spec.pgp = pos.data();
    spec.flAccel = accel | (inc ? SO_FLAG_DEFAULT_PLACEMENT : 0);
    spec.ulCharInc = inc;
    spec.rclBkGround = {90, 10, 400, 70};
    spec.pwszOrg = text.empty() ? nullptr : text.c_str();
    spec.pfo = pfo;
    spec.bAllAtOnce = allAtOnce;
    strings_.push_back(KLEngCreateString(&spec));
    return strings_.back();
  }

  // One text call inside a page; FALSE and what was written are the caller's to check.
  BOOL Text(STROBJ* s, FONTOBJ* f, RECTL* extra = nullptr, RECTL* opaque = nullptr, ULONG fore = 0x00123456,
            CLIPOBJ* clip = nullptr) {
    // Colours are given in the engine's order, so 0x000000FF is blue. The background brush is
    // passed along with an opaque rectangle and is null otherwise.
    fore_ = {fore, nullptr, 0};
    back_ = {0x000000FF, nullptr, 0};
    return JnlTextOut(&dev_, s, f, clip, extra, opaque, &fore_, opaque ? &back_ : nullptr, nullptr, 0x0D0D);
  }

  std::vector<STROBJ*> strings_;
  std::vector<FONTOBJ*> fonts_;
  std::vector<XFORMOBJ*> xforms_;
  // Bytes of the substitution table the device points at.
  std::vector<BYTE> subst_;
  BRUSHOBJ fore_{}, back_{};
};

GLYPHPOS At(HGLYPH hg, LONG x, LONG y) { return GLYPHPOS{hg, nullptr, {x, y}}; }

// ---------------------------------------------------------------------------
// Device-font text

TEST_F(TextTest, DeviceFontWritesOneTextOutRecord) {
  // The name and metrics belong to the engine's font object. What goes into the record comes from
  // the device's own entry, chosen by the face index.
  Ifi courier = MakeIfi(u"Courier", ANSI_CHARSET, FM_SEL_REGULAR, 600, 1200, 1000, 800, 200, 1);
  FONTOBJ* f = Font(FO_TYPE_DEVICE | FO_SIM_ITALIC, courier.get(), 0, kCourier);
  STROBJ* s = String(f, {At(0x41, 100, 200), At(0x42, 130, 201), At(0x43, 160, 202)});
  // The all-zero rectangle ends the list and is not recorded.
  RECTL extra[] = {{100, 205, 190, 208}, {0, 0, 0, 0}};
  RECTL opaque = {90, 150, 200, 210};
  ASSERT_TRUE(Text(s, f, extra, &opaque));
  auto recs = Page();
  ASSERT_EQ(recs.size(), 1u);
  ASSERT_EQ(recs[0].kind, KLJR_TEXTOUT);
  // 56 header bytes, then 8 + 16 for the extra part with one rectangle, 20 for the opaque part and
  // 12 + 3 x 10 for the glyphs.
  ASSERT_EQ(recs[0].size, 56u + 24 + 20 + 42);
  TextRec t = ReadText(recs[0].bytes);
  EXPECT_EQ(t.font, 10u);
  EXPECT_EQ(I32(recs[0].bytes + 10), 90);  // background box from the string
  EXPECT_EQ(I32(recs[0].bytes + 22), 70);
  EXPECT_EQ(t.cw, 30);   // 600 units x 0.05, rounded up
  EXPECT_EQ(t.em, 50);
  EXPECT_EQ(t.color, 0x00563412u);  // engine 0x00RRGGBB becomes 0x00BBGGRR
  EXPECT_EQ(t.clipSize, 0);
  EXPECT_EQ(t.flags, KLJ_TEXT_ITALIC);
  EXPECT_EQ(t.escapement, 0u);
  EXPECT_EQ(t.extra, (std::vector<LONG>{100, 205, 190, 208}));
  EXPECT_EQ(t.opaque[0], 90);
  EXPECT_EQ(t.opaqueColor, 0x00FF0000u);
  EXPECT_EQ(t.n, -3);
  EXPECT_EQ(t.offX, 0);
  EXPECT_EQ(t.offY, 0);
  EXPECT_EQ(t.glyphs, (std::vector<std::vector<LONG>>{{0x41, 100, 200}, {0x42, 130, 201}, {0x43, 160, 202}}));
  EXPECT_EQ(pageFlags_ & KLJ_PAGE_HAS_TEXT, KLJ_PAGE_HAS_TEXT);
}

TEST_F(TextTest, DefaultPlacementRunsAcrossBatches) {
  // 5 glyphs, increment 20 from (100, 50); the engine's own later positions are off
  // on purpose. Device text and glyph bitmaps place them at the same reference points.
  Ifi courier = MakeIfi(u"Courier", ANSI_CHARSET, FM_SEL_REGULAR, 600, 1200, 1000, 800, 200, 1);
  Ifi tt = MakeIfi(u"NoSuchFace");
  // The positions of (7, 7) would show up in the results if the code took them instead of adding
  // the increment.
  const std::vector<GLYPHPOS> pos = {At(0x41, 100, 50), At(0x42, 7, 7), At(0x43, 7, 7), At(0x41, 7, 7), At(0x42, 7, 7)};
  for (bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "batches of 3 and 2" : "all at once");
    // Batches of 3 split the string between the third and fourth glyph, so the running position
    // has to survive from one batch to the next.
    KLTestSetEnumBatch(batched ? 3 : 0, batched ? KL_ENUM_EMPTY_BEFORE : 0);
    FONTOBJ* dev = Font(FO_TYPE_DEVICE, courier.get(), 0, kCourier);
    ASSERT_TRUE(Text(String(dev, pos, u"", 20, 0, !batched), dev));
    FONTOBJ* ttf = Font(FO_TYPE_TRUETYPE, tt.get(), 0);
    ASSERT_TRUE(Text(String(ttf, pos, u"ABCAB", 20, 0, !batched), ttf));
    auto recs = Page();
    // One record holds the whole device-font string, while the bitmap string needs one per glyph.
    ASSERT_EQ(recs.size(), 6u);
    TextRec t = ReadText(recs[0].bytes);
    std::vector<LONG> textX, glyphX;
    for (const auto& g : t.glyphs) {
      textX.push_back(g[1]);
      EXPECT_EQ(g[2], 50);
    }
    EXPECT_EQ(textX, (std::vector<LONG>{100, 120, 140, 160, 180}));
    // Bitmap records carry the top-left corner of the glyph. Taking off these origins, copied from
    // kGlyphs in string order, gives back the reference points to compare with the device text.
    const LONG ox[] = {1, 2, 0, 1, 2}, oy[] = {-30, -28, -20, -30, -28};
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(recs[1 + i].kind, KLJR_DRAWGLYPHBMP);
      GlyphRec g = ReadGlyph(recs[1 + i].bytes);
      glyphX.push_back(g.x - ox[i]);
      EXPECT_EQ(g.y, 50 + oy[i]);
    }
    EXPECT_EQ(glyphX, textX);
  }
}

// ---------------------------------------------------------------------------
// TrueType substitution

struct SubstCase {
  const char* what;
  std::u16string family;
  BYTE charset;
  USHORT sel;
  FLONG sim;
  // Pairs of TrueType face and printer font, in table order. The order matters when two entries
  // score the same.
  std::vector<std::pair<std::u16string, std::u16string>> table;
  // Index into the device-font table, or 0 for no substitute.
  ULONG expected;
};

// Runs the search alone, without recording text. The cases cover both passes: an empty table
// leaves the family match to decide, and the Arial cases depend on the table.
TEST_F(TextTest, SubstitutionChoosesByFamilyTableAndPenalty) {
  // 26 letters and 6 digits make 32 characters, so the field has no terminator. The case with one
  // character more checks that it is not taken for a match on the first 32.
  const std::u16string n32 = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // fills its field
  const SubstCase cases[] = {
      {"same family, no table", u"Helvetica", 0, FM_SEL_REGULAR, 0, {}, kHelvetica},
      {"by table", u"Arial", 0, FM_SEL_REGULAR, 0, {{u"Arial", u"Helvetica"}}, kHelvetica},
      {"no match", u"Arial", 0, FM_SEL_REGULAR, 0, {{u"Arimo", u"Helvetica"}}, 0},
      // bold wanted: the bold italic face (1: no bold simulation) beats the regular (16).
      {"bold wanted", u"Arial", 0, FM_SEL_BOLD, 0, {{u"Arial", u"Garamond"}}, kGaramondBI},
      // simulated italic: 2 (no italic simulation) against 32.
      {"simulated italic", u"Arial", 0, FM_SEL_REGULAR, FO_SIM_ITALIC, {{u"Arial", u"Garamond"}}, kGaramondBI},
      {"upright ties, the first wins", u"Garamond", 0, FM_SEL_REGULAR, 0, {}, kGaramond},
      {"other character set", u"Helvetica", SHIFTJIS_CHARSET, FM_SEL_REGULAR, 0, {}, 0},
      {"vertical request", u"@Arial", SHIFTJIS_CHARSET, FM_SEL_REGULAR, 0, {{u"Arial", u"Mincho"}}, kMinchoV},
      {"horizontal request", u"Arial", SHIFTJIS_CHARSET, FM_SEL_REGULAR, 0, {{u"Arial", u"Mincho"}}, kMincho},
      {"table order on a tie", u"Arial", 0, FM_SEL_REGULAR, 0, {{u"Arial", u"Times"}, {u"Arial", u"Helvetica"}}, kTimes},
      {"32-character name", n32, 0, FM_SEL_REGULAR, 0, {{n32, u"Helvetica"}}, kHelvetica},
      {"33-character name", n32 + u"6", 0, FM_SEL_REGULAR, 0, {{n32, u"Helvetica"}}, 0},
  };
  for (const SubstCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilt for each case, which also takes away the pairs of the case before.
    SubstTable(c.table);
    Ifi tt = MakeIfi(c.family, c.charset, c.sel);
    FONTOBJ* f = Font(FO_TYPE_TRUETYPE | c.sim, tt.get());
    EXPECT_EQ(KLGetSubstFontID(pdev(), f), c.expected);
  }
}

TEST_F(TextTest, PenaltiesAgainstTheSampleFaces) {
  // Garamond regular offers every simulation; Garamond bold italic and Gothic bold
  // offer none of bold (and the first none of italic).
  struct Case {
    USHORT sel;
    FLONG sim;
    BYTE charset;
    // The weights add up: 32 no italic face, 16 no bold face, 2 no italic simulation, 1 no bold
    // simulation. Bold italic text against the regular face therefore scores 48, and simulated
    // bold italic against the bold italic face 2 + 1 = 3.
    ULONG entry, penalty;
  } cases[] = {
      {FM_SEL_REGULAR, 0, 0, kGaramondBI, 0},
      {FM_SEL_BOLD, 0, 0, kGaramond, 16},
      {FM_SEL_BOLD, 0, 0, kGaramondBI, 1},
      {FM_SEL_ITALIC, 0, 0, kGaramond, 32},
      {FM_SEL_REGULAR, FO_SIM_ITALIC, 0, kGaramondBI, 2},
      {FM_SEL_BOLD | FM_SEL_ITALIC, 0, 0, kGaramond, 48},
      {FM_SEL_REGULAR, FO_SIM_BOLD | FO_SIM_ITALIC, 0, kGaramondBI, 3},
      {FM_SEL_BOLD, 0, SHIFTJIS_CHARSET, kGothic, 1},
      {FM_SEL_ITALIC, 0, SHIFTJIS_CHARSET, kGothic, 32},
      {FM_SEL_REGULAR, 0, SHIFTJIS_CHARSET, kGaramond, JNLTXT_PENALTY_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sel " << c.sel << " sim " << c.sim << " entry " << c.entry);
    // The family name plays no part in the penalty, so any name will do.
    Ifi tt = MakeIfi(u"Any", c.charset, c.sel);
    FONTOBJ* f = Font(FO_TYPE_TRUETYPE | c.sim, tt.get());
    const IFIMETRICS* dev = JnlDeviceFontMetrics(pdev(), c.entry);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(KLCheckFontAttribute(tt.get(), dev, f), c.penalty);
  }
}

TEST_F(TextTest, MissingPrebuiltMetricsEndTheSearch) {
  // Pass 1 looks every device font up, so one without metrics ends the search even
  // when an earlier entry matched or the table names another.
  Ifi helv = MakeIfi(u"Helvetica");
  // The broken entry is the last row, so Helvetica in the second row has already matched when the
  // search reaches it.
  pdev()->fonts[kGaramondBI - 1].wMetricsId = 999;  // no such resource
  EXPECT_EQ(KLGetSubstFontID(pdev(), Font(FO_TYPE_TRUETYPE, helv.get())), 0u);
  SubstTable({{u"Arial", u"Helvetica"}});
  Ifi arial = MakeIfi(u"Arial");
  EXPECT_EQ(KLGetSubstFontID(pdev(), Font(FO_TYPE_TRUETYPE, arial.get())), 0u);
  // Every entry found again: the table's choice comes through.
  pdev()->fonts[kGaramondBI - 1].wMetricsId = 42;
  pdev()->fonts[kHelvetica - 1].wMetricsId = 11;
  EXPECT_EQ(KLGetSubstFontID(pdev(), Font(FO_TYPE_TRUETYPE, arial.get())), kHelvetica);
}

// The four characters cover the ways through the table: 'A' and U+00E9 equal their own code,
// U+20AC comes from the 0x80 block, and U+0100 is not in the table and becomes a full stop.
TEST_F(TextTest, SubstitutedFontConvertsCharactersThroughKlCode) {
  SubstTable({{u"Arial", u"Helvetica"}});
  Ifi arial = MakeIfi(u"Arial", ANSI_CHARSET, FM_SEL_REGULAR, 480, 1100, 1000);
  FONTOBJ* f = Font(FO_TYPE_TRUETYPE | FO_SIM_BOLD, arial.get());
  STROBJ* s = String(f, {At(0x41, 10, 60), At(0x42, 40, 60), At(0x43, 70, 60), At(0x41, 90, 60)},
                     u"A\u00E9\u20AC\u0100");
  ASSERT_TRUE(Text(s, f));
  // The recorder keeps the index of the substitute, whereas the record below carries the font id
  // of that row, 11.
  EXPECT_EQ(priv()->ulSubstFont, kHelvetica);
  auto recs = Page();
  ASSERT_EQ(recs.size(), 1u);
  TextRec t = ReadText(recs[0].bytes);
  EXPECT_EQ(t.font, 11u);
  EXPECT_EQ(t.cw, 24);  // the TrueType font's own average width, 480 x 0.05
  EXPECT_EQ(t.flags, KLJ_TEXT_BOLD);
  // An extra part without rectangles still has its 8 bytes of flags, escapement and count.
  EXPECT_EQ(t.extraSize, 8);
  EXPECT_EQ(t.opaqueSize, 0);
  std::vector<LONG> codes;
  for (const auto& g : t.glyphs) codes.push_back(g[0]);
  EXPECT_EQ(codes, (std::vector<LONG>{0x41, 0xE9, 0x80, 0x2E}));
}

TEST_F(TextTest, VerticalDoubleByteSubstitutionCentresAndOffsets) {
  // Double-byte codes are made with the active ANSI code page, so it must be Japanese before any
  // text is recorded.
  KLTestSetACP(932);
  // A new device drops the substitution table, so this call has to come before SubstTable.
  Device(true, 0, KLPDEVF_TT_SUBST | KLPDEVF_FONT_BIT1);
  SubstTable({{u"Arial", u"Mincho"}});
  Ifi tt = MakeIfi(u"@Arial", SHIFTJIS_CHARSET, FM_SEL_REGULAR, 500, 1000, 1000, 880, 120, 2);
  FONTOBJ* f = Font(FO_TYPE_TRUETYPE, tt.get());
  STROBJ* s = String(f, {At(0x3042, 300, 400), At(0x41, 300, 450)}, u"\u3042A");
  ASSERT_TRUE(Text(s, f));
  auto recs = Page();
  ASSERT_EQ(recs.size(), 1u);
  TextRec t = ReadText(recs[0].bytes);
  // Both Mincho rows have this id, so the flag checked next is what shows that the vertical one
  // was taken.
  EXPECT_EQ(t.font, 30u);
  EXPECT_EQ(t.flags, KLJ_TEXT_VERTICAL);
  EXPECT_EQ(t.cw, 50);  // double-byte: the maximum increment
  EXPECT_EQ(t.em, 50);
  // ((880 + 120) x 1000 / 1000, 120) in font units, times 0.05.
  EXPECT_EQ(t.offX, 50);
  // The descender of 120 units, scaled by 0.05.
  EXPECT_EQ(t.offY, 6);
  // U+3042 is 0x82 0xA0 in code page 932, first byte low; centred: 400 - 35 + 40/2 - 50/2.
  EXPECT_EQ(t.glyphs[0], (std::vector<LONG>{0xA082, 300, 360}));
  // 'A' is a single byte: a quarter cell. 450 - 30 + 30/2 - 50/4.
  EXPECT_EQ(t.glyphs[1], (std::vector<LONG>{0x41, 300, 423}));
}

// ---------------------------------------------------------------------------
// Glyph bitmaps

TEST_F(TextTest, GlyphBitmapsComeOnceThenByReference) {
  Device(true, 0, KLPDEVF_GLYPH_CACHE);
  Ifi tt = MakeIfi(u"Arial");
  // A nonzero unique id is what allows the glyphs of this font into the cache.
  FONTOBJ* f = Font(FO_TYPE_TRUETYPE, tt.get(), 7);
  STROBJ* s = String(f, {At(0x41, 10, 100), At(0x42, 30, 100), At(0x41, 50, 100), At(0x43, 70, 100)}, u"ABAC");
  RECTL extra[] = {{10, 104, 90, 106}, {10, 90, 90, 92}, {0, 0, 0, 0}};
  RECTL opaque = {5, 60, 95, 110};
  ASSERT_TRUE(Text(s, f, extra, &opaque, 0x00FF0000));
  auto recs = Page();
  // One shape for the opaque box, four glyphs, and a single shape for both bars.
  ASSERT_EQ(recs.size(), 6u);
  // The opaque box first, the underline and strike-out bars last.
  EXPECT_EQ(jnltest::DumpRecord(recs[0]), "Shape 6 n=2 pen=0 brush=20 mix=0D0D");
  // Two points describe a rectangle, so two bars give four.
  EXPECT_EQ(jnltest::DumpRecord(recs[5]), "Shape 6 n=4 pen=0 brush=20 mix=0D0D");
  // The points come before the brush and take 8 bytes each, which puts the colour 16 bytes later
  // in the record with four points than in the one with two.
  EXPECT_EQ(U32(recs[0].bytes + 24 + 16 + 8), 0x00FF0000u);  // opaque brush engine blue
  EXPECT_EQ(U32(recs[5].bytes + 24 + 32 + 8), 0x000000FFu);  // foreground engine red
  // Columns are x, y, cache id or reference, and width. The first glyph stands at (10, 100) with
  // origin (1, -30), which gives (11, 70). The third repeats it and so carries -1 in place of a
  // bitmap.
  const LONG expect[][4] = {{11, 70, 1, 12}, {32, 72, 2, 9}, {51, 70, -1, 0}, {70, 80, 3, 17}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(recs[1 + i].kind, KLJR_DRAWGLYPHBMP);
    GlyphRec g = ReadGlyph(recs[1 + i].bytes);
    EXPECT_EQ(g.x, expect[i][0]);
    EXPECT_EQ(g.y, expect[i][1]);
    EXPECT_EQ(g.color, 0x000000FFu);
    if (expect[i][2] < 0) {
      EXPECT_EQ(g.size, expect[i][2]);
      EXPECT_EQ(recs[1 + i].size, 18u);
    } else {
      EXPECT_EQ(g.id, expect[i][2]);
      EXPECT_EQ(g.cx, expect[i][3]);
      // Id, width, height and byte count take 16 bytes ahead of the bitmap.
      EXPECT_EQ(g.size, static_cast<LONG>(16 + g.bytes));
      EXPECT_EQ(g.bytes, static_cast<ULONG>((g.cx + 7) / 8 * g.cy));
      // The first bitmap byte equals the glyph's handle. Ids are given out in order of first use,
      // here the order of kGlyphs, so id - 1 finds the right entry.
      EXPECT_EQ(recs[1 + i].bytes[34], static_cast<BYTE>(kGlyphs[expect[i][2] - 1].hg));
    }
  }
  // Glyph bitmaps alone do not mark the page as holding device text.
  EXPECT_EQ(pageFlags_ & KLJ_PAGE_HAS_TEXT, 0u);
}

TEST_F(TextTest, ClipComesBeforeTheText) {
  Ifi courier = MakeIfi(u"Courier", ANSI_CHARSET, FM_SEL_REGULAR, 600, 1200, 1000, 800, 200, 1);
  Ifi tt = MakeIfi(u"Arial");
  FONTOBJ* dev = Font(FO_TYPE_DEVICE, courier.get(), 0, kCourier);
  FONTOBJ* ttf = Font(FO_TYPE_TRUETYPE, tt.get(), 0);
  RECTL r = {300, 200, 0, 0};  // reversed: the ClipRecord carries it normalised
  // The same clip object serves both calls, yet the page is expected to hold one clip record,
  // ahead of the first text.
  CLIPOBJ* clip = KLEngCreateClip(DC_RECT, &r, 1, 0);
  ASSERT_TRUE(Text(String(dev, {At(0x41, 1, 2)}), dev, nullptr, nullptr, 0, clip));
  ASSERT_TRUE(Text(String(ttf, {At(0x41, 1, 2)}), ttf, nullptr, nullptr, 0, clip));
  KLEngDeleteClip(clip);
  std::vector<std::string> kinds;
  for (const auto& rec : Page()) kinds.push_back(jnltest::DumpRecord(rec));
  EXPECT_EQ(kinds, (std::vector<std::string>{"Clip 16 0,0,300,200", "kind 0301", "kind 0302"}));
}

// With a unique id of 0 there is no key to tell the font's glyphs from another's, so the repeated
// 0x41 is sent in full again and every record has id 0.
TEST_F(TextTest, FontWithoutUniqueIdNeverUsesTheCache) {
  Device(true, 0, KLPDEVF_GLYPH_CACHE);
  Ifi tt = MakeIfi(u"Arial");
  FONTOBJ* f = Font(FO_TYPE_TRUETYPE, tt.get(), 0);
  ASSERT_TRUE(Text(String(f, {At(0x41, 10, 100), At(0x41, 30, 100), At(0x20, 50, 100)}), f));
  auto recs = Page();
  ASSERT_EQ(recs.size(), 3u);
  for (const auto& r : recs) EXPECT_EQ(ReadGlyph(r.bytes).id, 0);
  EXPECT_EQ(ReadGlyph(recs[2].bytes).size, 16);  // an empty glyph: header only
}

TEST_F(TextTest, MonochromeBlackAndWhiteText) {
  Device(false, JNLF_BLACK_WHITE);
  Ifi courier = MakeIfi(u"Courier", ANSI_CHARSET, FM_SEL_REGULAR, 600, 1200, 1000, 800, 200, 1);
  FONTOBJ* dev = Font(FO_TYPE_DEVICE, courier.get(), 0, kCourier);
  RECTL opaque = {0, 0, 10, 10};
  // One step below white in each component. That is enough for the text to turn black, while the
  // opaque box is recorded with the grey it was given.
  fore_ = {0x00FEFEFE, nullptr, 0};
  back_ = {0x00FEFEFE, nullptr, 0};
  ASSERT_TRUE(JnlTextOut(&dev_, String(dev, {At(0x41, 1, 2)}), dev, nullptr, nullptr, &opaque, &fore_, &back_,
                         nullptr, 0x0D0D));
  Ifi tt = MakeIfi(u"Arial");
  FONTOBJ* ttf = Font(FO_TYPE_TRUETYPE, tt.get(), 0);
  fore_ = {0x00FFFFFF, nullptr, 0};
  ASSERT_TRUE(JnlTextOut(&dev_, String(ttf, {At(0x41, 1, 2)}), ttf, nullptr, nullptr, nullptr, &fore_, nullptr,
                         nullptr, 0x0D0D));
  auto recs = Page();
  ASSERT_EQ(recs.size(), 2u);
  TextRec t = ReadText(recs[0].bytes);
  EXPECT_EQ(t.color, 0u);                // black and white: not white, so black
  EXPECT_EQ(t.opaqueColor, 0x00FEFEFEu);  // the opaque part keeps its grey
  // Pure white is the case that black-and-white text leaves white.
  EXPECT_EQ(ReadGlyph(recs[1].bytes).color, 0x00FFFFFFu);
}

// Grey text has equal components and leaves the detection running. The red text that follows
// switches it off and sets the flag that colour was seen.
TEST_F(TextTest, ColouredTextEndsMonochromeDetection) {
  Device(true, JNLF_DETECT_MONO);
  Ifi tt = MakeIfi(u"Arial");
  FONTOBJ* f = Font(FO_TYPE_TRUETYPE, tt.get(), 0);
  ASSERT_TRUE(Text(String(f, {At(0x41, 1, 2)}), f, nullptr, nullptr, 0x00808080));
  EXPECT_TRUE(priv()->dwFlags & JNLF_DETECT_MONO);
  ASSERT_TRUE(Text(String(f, {At(0x41, 1, 2)}), f, nullptr, nullptr, 0x00FF0000));
  EXPECT_FALSE(priv()->dwFlags & JNLF_DETECT_MONO);
  EXPECT_TRUE(priv()->dwFlags & JNLF_SEEN_COLOR);
}

// ---------------------------------------------------------------------------
// Faults

TEST_F(TextTest, DeviceFaceOutsideTheFontTableIsRefused) {
  Ifi courier = MakeIfi(u"Courier");
  for (ULONG face : {0ul, 10ul, 101ul, 0xFFFFFFFFul}) {
    SCOPED_TRACE(face);
    FONTOBJ* f = Font(FO_TYPE_DEVICE, courier.get(), 0, face);
    // Cleared first, so that an error left by the previous face cannot satisfy the check below.
    EngSetLastError(0);
    EXPECT_FALSE(Text(String(f, {At(0x41, 1, 2)}), f));
    EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  }
  // A table that claims more entries than it can hold is read only as far as it goes.
  pdev()->geo.ulDeviceFonts = 5000;
  FONTOBJ* f = Font(FO_TYPE_DEVICE, courier.get(), 0, 150);
  EXPECT_FALSE(Text(String(f, {At(0x41, 1, 2)}), f));
  // A refused call must leave the journal untouched, without even a partial record.
  EXPECT_TRUE(ch_.All().empty());
}

TEST_F(TextTest, StringThatGivesAnotherCountStaysInsideItsRecord) {
  Ifi courier = MakeIfi(u"Courier", ANSI_CHARSET, FM_SEL_REGULAR, 600, 1200, 1000, 800, 200, 1);
  // With batches of 2, a claim of 1 has to stop inside the first batch, 3 is the true count, and 6
  // lets the enumeration run dry first.
  KLTestSetEnumBatch(2, 0);
  for (ULONG claimed : {1ul, 3ul, 6ul}) {
    SCOPED_TRACE(claimed);
    FONTOBJ* f = Font(FO_TYPE_DEVICE, courier.get(), 0, kCourier);
    STROBJ* s = String(f, {At(0x41, 1, 2), At(0x42, 3, 2), At(0x43, 5, 2)}, u"", 0, 0, false);
    // Changed after creation, so the string still enumerates its three glyphs while announcing
    // another number.
    s->cGlyphs = claimed;  // the count says otherwise than the enumeration
    ASSERT_TRUE(Text(s, f));
    auto recs = Page();  // the reader checks every size against the bytes
    ASSERT_EQ(recs.size(), 1u);
    TextRec t = ReadText(recs[0].bytes);
    EXPECT_EQ(t.n, -static_cast<LONG>(std::min<ULONG>(claimed, 3)));
    // The count is negative, so this is 12 bytes plus 10 per glyph actually recorded, not per
    // glyph claimed.
    EXPECT_EQ(t.glyphSize, 12 + 10 * -t.n);
  }
}

TEST_F(TextTest, FailedWritesAndAllocationsFailTheCall) {
  Ifi courier = MakeIfi(u"Courier", ANSI_CHARSET, FM_SEL_REGULAR, 600, 1200, 1000, 800, 200, 1);
  FONTOBJ* dev = Font(FO_TYPE_DEVICE, courier.get(), 0, kCourier);
  STROBJ* s = String(dev, {At(0x41, 1, 2)});
  // The first allocation of the call fails, before anything has been written.
  KLTestFailAllocation(1);
  EXPECT_FALSE(Text(s, dev));
  KLTestFailAllocation(0);
  EXPECT_TRUE(ch_.All().empty());  // nothing of the record was written
  // No write may succeed now, so the record is built but cannot be delivered.
  ch_.writesLeft = 0;
  EXPECT_FALSE(Text(s, dev));
  // A failed write also leaves a mark in the recorder's flags, which is why the second half starts
  // with a fresh channel and tests bitmap text instead.
  EXPECT_TRUE(priv()->dwFlags & JNLF_NO_TEXT);

  // Glyph bitmaps: the glyph's three writes succeed, the closing bars' rectangle fails.
  ch_ = jnltest::Channel();
  Ifi tt = MakeIfi(u"Arial");
  FONTOBJ* f = Font(FO_TYPE_TRUETYPE, tt.get(), 0);
  RECTL extra[] = {{10, 104, 90, 106}, {0, 0, 0, 0}};
  ch_.writesLeft = 3;
  EXPECT_FALSE(Text(String(f, {At(0x41, 10, 100)}), f, extra));
}

TEST_F(TextTest, GlyphWithoutBitsEndsTheCallAndTakesNoCacheId) {
  Device(true, 0, KLPDEVF_GLYPH_CACHE);
  Ifi tt = MakeIfi(u"Arial");
  FONTOBJ* f = Font(FO_TYPE_TRUETYPE, tt.get(), 7);
  // The call writes 0x41, stops at the missing 0x99 and does not get to 0x42.
  EXPECT_FALSE(Text(String(f, {At(0x41, 10, 100), At(0x99, 30, 100), At(0x42, 50, 100)}), f));
  ASSERT_TRUE(Text(String(f, {At(0x42, 50, 100)}), f));
  auto recs = Page();
  ASSERT_EQ(recs.size(), 2u);  // the glyph before the missing one stays
  EXPECT_EQ(ReadGlyph(recs[0].bytes).id, 1);
  // 0x42 gets the very next id. An id of 3 would mean that the glyph without bits had used one up.
  EXPECT_EQ(ReadGlyph(recs[1].bytes).id, 2);
}

// ---------------------------------------------------------------------------
// Tables and font arithmetic

TEST(KlCodeTest, MatchesCodePage1252WithItsGapsFilled) {
  for (ULONG i = 0; i < KLCODE_ENTRIES; ++i) {
    const BYTE code = static_cast<BYTE>(32 + i);
    ASSERT_EQ(KlCode[i].wDeviceCode, code);
    // These five codes are compared with their own number, because the code page does not define
    // them. The rest are checked against the platform's conversion.
    const bool gap = code == 0x81 || code == 0x8D || code == 0x8F || code == 0x90 || code == 0x9D;
    WCHAR wc = 0;
    const char c = static_cast<char>(code);
    if (gap) {
      EXPECT_EQ(KlCode[i].wUnicode, code) << std::hex << int{code};
    } else {
      ASSERT_EQ(MultiByteToWideChar(1252, 0, &c, 1, &wc, 1), 1) << std::hex << int{code};
      EXPECT_EQ(KlCode[i].wUnicode, wc) << std::hex << int{code};
    }
  }
  EXPECT_EQ(KlCodeFromUnicode(u'\u2122'), 0x99);
  EXPECT_EQ(KlCodeFromUnicode(u'\u0100'), 0x2E);
  // U+001F lies just below the first entry, so it falls back to the full stop like any other
  // unknown character.
  EXPECT_EQ(KlCodeFromUnicode(u'\u001F'), 0x2E);
}

TEST_F(TextTest, FontOffsetCases) {
  // Without this flag the double-byte device cases would get no shift.
  pdev()->dwFlags |= KLPDEVF_FONT_BIT1;
  Ifi mincho = MakeIfi(u"Mincho", SHIFTJIS_CHARSET, FM_SEL_REGULAR, 500, 1000, 1000, 880, 120, 1);
  Ifi courier = MakeIfi(u"Courier", ANSI_CHARSET, FM_SEL_REGULAR, 600, 1200, 1000, 800, 200, 1);
  Ifi noEm = MakeIfi(u"Broken", ANSI_CHARSET, FM_SEL_REGULAR, 600, 1200, 0, 800, 200, 1);
  Ifi ttDbcs = MakeIfi(u"Arial", SHIFTJIS_CHARSET, FM_SEL_REGULAR, 500, 1000, 1000, 860, 140, 2);
  // A scale of 1 keeps the results in font units, so they can be compared directly with the
  // metrics.
  FONTOBJ* dev = Font(FO_TYPE_DEVICE, mincho.get(), 0, kMincho, 1.0f);
  FONTOBJ* tt = Font(FO_TYPE_TRUETYPE, ttDbcs.get(), 0, 0, 1.0f);
  XFORMOBJ* one = Scale(1.0f);
  struct Case {
    const char* what;
    FONTOBJ* f;
    const IFIMETRICS* dev;
    BOOL vertical;
    POINTL expect;
  } cases[] = {
      // ((880 + 120) x 144 + 584) / 1168 = 123
      {"vertical device font", dev, mincho.get(), TRUE, {1000 * 880 / 1000, 123}},
      {"horizontal double-byte device font", dev, mincho.get(), FALSE, {0, 123}},
      {"horizontal single-byte device font keeps the point", dev, courier.get(), FALSE, {-7, -7}},
      {"units per em of 0", dev, noEm.get(), TRUE, {0, ((800 + 200) * 144 + 584) / 1168}},
      {"horizontal double-byte TrueType font", tt, mincho.get(), FALSE, {0, 140 - 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The starting value differs from 0, so a point that was left alone can be told from one that
    // was set to zero.
    POINTL p = {-7, -7};
    EXPECT_TRUE(GetFontOffset(pdev(), one, c.f, c.dev, c.vertical, &p));
    EXPECT_EQ(p.x, c.expect.x);
    EXPECT_EQ(p.y, c.expect.y);
  }
}

// ---------------------------------------------------------------------------
// Through the driver: the sample printer in device-font journal mode

class TextSpoolTest : public kltest::RootTest {
 protected:
  // Objects used for drawing are released before the host is closed, and the base class cleans up
  // last.
  void TearDown() override {
    for (STROBJ* st : strings_) KLEngDeleteString(st);
    for (FONTOBJ* f : fonts_) KLEngDeleteFont(f);
    for (BRUSHOBJ* b : brushes_) KLEngDeleteBrush(b);
    KLEngDeleteClip(clip_);
    KLEngDeleteXform(pxo_);
    KLEngHostClose(h_);
    kltest::RootTest::TearDown();
  }
  // Hands over the positions all at once, so this path does not go through enumeration.
  STROBJ* Str(FONTOBJ* f, const std::vector<GLYPHPOS>& pos, const std::u16string& text) {
    KL_STRING_SPEC spec{};
    spec.cGlyphs = static_cast<ULONG>(pos.size());
    spec.pgp = pos.data();
    spec.rclBkGround = {0, 0, 100, 100};
    spec.pwszOrg = text.c_str();
    spec.pfo = f;
    spec.bAllAtOnce = TRUE;
    strings_.push_back(KLEngCreateString(&spec));
    return strings_.back();
  }
  HKLENGHOST h_ = nullptr;
  CLIPOBJ* clip_ = nullptr;
  XFORMOBJ* pxo_ = nullptr;
  std::vector<STROBJ*> strings_;
  std::vector<FONTOBJ*> fonts_;
  std::vector<BRUSHOBJ*> brushes_;
};

TEST_F(TextSpoolTest, SubstitutedDeviceAndCachedTextReachTheSpoolFile) {
  ASSERT_TRUE(KLSampleInstallPrinter(nullptr)) << GetLastError();
  // The resource library is loaded just long enough to fill in the default settings.
  HMODULE res = LoadLibraryA(KL_SAMPLE_DRIVER_DIR "\\KLC560RS.DLL");
  ASSERT_NE(res, nullptr);
  PrivateDevmode dm;
  ASSERT_TRUE(KLGetDefDevmode(res, 560, &dm));
  FreeLibrary(res);
  // Manual colour settings without a colour variant: journal with device fonts.
  dm.dm.dmColor = DMCOLOR_COLOR;
  dm.priv.wManual = 1;
  dm.priv.Manual.wColorMode = 1;
  dm.priv.Manual.wVariant = 0;
  // These two settings have to arrive as flags on the device, which is checked further down before
  // anything is drawn. Without them the expected record list could not come about.
  dm.priv.wFontFlags = KLFONT_SUBSTITUTE | KLFONT_GLYPH_CACHE;
  h_ = KLEngHostOpenA(KL_SAMPLE_PRINTER_NAME, KLPublicPart(&dm));
  ASSERT_NE(h_, nullptr) << GetLastError();
  SURFOBJ* so = KLEngHostSurfObj(h_);
  ASSERT_NE(KLEngHostStartDoc(h_, u"text", nullptr), 0u);
  PDEV* pdev = reinterpret_cast<PDEV*>(KLEngHostPdev(h_));
  ASSERT_TRUE(pdev->dwFlags & KLPDEVF_TT_SUBST) << std::hex << pdev->dwDriverMode;
  ASSERT_TRUE(pdev->dwFlags & KLPDEVF_GLYPH_CACHE);
  ULONG courier = 0;
  // The index depends on the model's table, so the font is looked up by its id.
  for (ULONG i = 1; i <= pdev->geo.ulDeviceFonts; ++i)
    if (pdev->fonts[i - 1].wFontId == 10) courier = i;
  ASSERT_NE(courier, 0u);

  // Taken from the driver's own hook table, so the calls go the way the engine's would.
  auto textOut = reinterpret_cast<PFN_DrvTextOut>(KLEngHostHook(h_, INDEX_DrvTextOut));
  auto queryFont = reinterpret_cast<PFN_DrvQueryFont>(KLEngHostHook(h_, INDEX_DrvQueryFont));
  ASSERT_TRUE(textOut && queryFont);
  XFORML m = {0.05f, 0, 0, 0.05f, 0, 0};
  pxo_ = KLEngCreateXform(&m);
  clip_ = KLEngCreateClip(DC_TRIVIAL, nullptr, 0, 0);
  brushes_.push_back(KLEngCreateBrush(so, 0x000000, 0, nullptr, nullptr, nullptr));
  BRUSHOBJ* black = brushes_.back();

  // "Arial" is in the model's default table (Helvetica); "Unlisted" is not: its glyphs
  // go as bitmaps, once per document, since the pages keep their order.
  Ifi arial = MakeIfi(u"Arial");
  Ifi unlisted = MakeIfi(u"Unlisted");
  ULONG_PTR id = 0;
  // The metrics come from the driver itself, as they would for an application that selects the
  // device font.
  IFIMETRICS* courierIfi = queryFont(reinterpret_cast<DHPDEV>(pdev), 0, courier, &id);
  ASSERT_NE(courierIfi, nullptr);
  // Different unique ids keep the cached glyphs of the two TrueType fonts apart.
  fonts_.push_back(MakeFont(FO_TYPE_TRUETYPE, arial.get(), 5, 0, pxo_));
  FONTOBJ* fArial = fonts_.back();
  fonts_.push_back(MakeFont(FO_TYPE_TRUETYPE, unlisted.get(), 6, 0, pxo_));
  FONTOBJ* fPlain = fonts_.back();
  fonts_.push_back(MakeFont(FO_TYPE_DEVICE, courierIfi, 0, courier, pxo_));
  FONTOBJ* fDevice = fonts_.back();

  // Both pages draw the same text. The second should therefore hold references alone where the
  // first defined bitmaps.
  for (int page = 0; page < 2; ++page) {
    ASSERT_TRUE(KLEngHostStartPage(h_));
    EXPECT_TRUE(textOut(so, Str(fArial, {At(0x41, 10, 60), At(0x42, 40, 60)}, u"AB"), fArial, clip_, nullptr,
                        nullptr, black, nullptr, nullptr, 0x0D0D));
    EXPECT_TRUE(textOut(so, Str(fPlain, {At(0x41, 10, 160), At(0x42, 40, 160), At(0x41, 70, 160)}, u"ABA"),
                        fPlain, clip_, nullptr, nullptr, black, nullptr, nullptr, 0x0D0D));
    EXPECT_TRUE(textOut(so, Str(fDevice, {At(0x43, 10, 260)}, u"C"), fDevice, clip_, nullptr, nullptr, black,
                        nullptr, nullptr, 0x0D0D));
    ASSERT_TRUE(KLEngHostSendPage(h_));
  }
  ASSERT_TRUE(KLEngHostEndDoc(h_));

  char path[MAX_PATH];
  ASSERT_TRUE(KLEngHostSpoolFile(h_, path, sizeof path));
  klj::SpoolStream stream;
  klj::Error err;
  ASSERT_TRUE(klj::ReadSpoolFile(path, &stream, &err)) << err.message;
  klj::Reader reader;
  std::vector<std::string> lines;
  // The callback turns each record into a short line and returns true to go on with the walk.
  // Kinds without a case of their own appear as their number in hexadecimal.
  ASSERT_TRUE(klj::WalkSpoolStream(stream, reader, [&](const klj::Record& r) {
    char b[64];
    if (r.kind == KLJR_TEXTOUT) {
      std::snprintf(b, sizeof b, "Text font=%u", static_cast<unsigned>(U16(r.bytes + 26)));
    } else if (r.kind == KLJR_DRAWGLYPHBMP) {
      const LONG size = I32(r.bytes + 14);
      // A reference prints as its negative number, and a definition as the id stored after the
      // size.
      std::snprintf(b, sizeof b, "Glyph %ld", static_cast<long>(size < 0 ? size : I32(r.bytes + 18)));
    } else if (r.kind == KLJR_ENDPAGE) {
      std::snprintf(b, sizeof b, "EndPage %u", static_cast<unsigned>(U16(r.bytes + 2)));
    } else {
      std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(r.kind));
    }
    lines.push_back(b);
    return true;
  }, &err)) << err.message;
  // Checked after the walk, so that the journal as a whole has to be accepted and not just its
  // single records.
  ASSERT_TRUE(reader.Finish()) << reader.error().message;
  // Glyph lines: the id a GlyphObj defines, or the negative reference. Page flags 3:
  // device text, and nothing coloured yet under the model's automatic monochrome.
  const std::vector<std::string> expected = {
      "0101",   "0104",     "Text font=11", "Glyph 1",      "Glyph 2", "Glyph -1", "Text font=10", "EndPage 3",
      "0104",   "Text font=11", "Glyph -1", "Glyph -2", "Glyph -1", "Text font=10", "EndPage 3",
  };
  // The first page defines glyphs 1 and 2 and then repeats the first as -1. On the second page the
  // same three glyphs are -1, -2 and -1, which shows that the cache lives on across the page
  // break.
  EXPECT_EQ(lines, expected);
}

}  // namespace

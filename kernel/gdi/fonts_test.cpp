// Tests of the device fonts on the sample model: the device-font table in each code
// page, its bound of 100 entries, damaged font resources, the prebuilt IFIMETRICS,
// the shared glyph sets (checked against the platform's code-page conversion, built
// once, a failed build retried, a double-byte font on a single-byte system), glyph
// metrics, device metrics and advance widths against hand-computed values, the
// substitution table from printer data, and the font arithmetic (KLGetOrientation
// against atan2 over a sweep).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fonts.h"
#include "klres.h"
#include "kmfixture.h"
#include "klwin/enghost.h"
#include "klseed.h"

namespace {

using Bytes = std::vector<BYTE>;

std::u16string Wide(const char* s) { return std::u16string(s, s + std::strlen(s)); }
std::u16string Name(const IFIMETRICS* ifi, PTRDIFF off) {
  return std::u16string(reinterpret_cast<const char16_t*>(reinterpret_cast<const BYTE*>(ifi) + off));
}

// The sample printer installed, its resource module loaded as the driver loads it,
// and a PDEV made by hand with the fields the font code reads.
class DeviceFontTest : public kltest::KernelDriverTest {
 protected:
  void SetUp() override {
    KernelDriverTest::SetUp();
    if (HasFatalFailure()) return;
    InstallDefaultPrinter();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>(KLK_PRINTER), &printer_, nullptr));
    std::u16string path = Wide(KLK_DRIVER_FOLDER "\\KLC560RS.DLL");
    res_ = EngLoadModule(const_cast<LPWSTR>(path.c_str()));
    ASSERT_NE(res_, nullptr);
    lp_ = static_cast<LogPrinter*>(KLGetResource(static_cast<HMODULE>(res_), 560, KLRT_LOGPRINTER));
    ASSERT_NE(lp_, nullptr);
    pdevBlock_.assign(sizeof(PDEV), 0);
    pdev_ = reinterpret_cast<PDEV*>(pdevBlock_.data());
    pdev_->dwMagic = KLPDEV_MAGIC;
    pdev_->resource.hModule = res_;
    pdev_->hPrinter = printer_;
    pdev_->dwCodePage = 1252;
    pdev_->geo.ulBaseResX = pdev_->geo.ulBaseResY = 600;
    pdev_->geo.ulResX = pdev_->geo.ulResY = 600;
    pdev_->geo.ulModelCode = 1;
    if (!hGlyphSetSemaphore) hGlyphSetSemaphore = EngCreateSemaphore();
    ASSERT_NE(hGlyphSetSemaphore, nullptr);
    FreeGlyphSets();
  }
  void TearDown() override {
    FreeGlyphSets();
    for (FONTOBJ* f : fonts_) KLEngDeleteFont(f);
    for (XFORMOBJ* x : xforms_) KLEngDeleteXform(x);
    if (pdev_ && pdev_->geo.pTTSubstTable) EngFreeMem(pdev_->geo.pTTSubstTable);
    KLFreeResource(lp_);
    if (res_) EngFreeModule(res_);
    if (printer_) ClosePrinter(printer_);
    KLTestSetACP(0);
    KLTestFailAllocation(0);
    KernelDriverTest::TearDown();
  }
  static void FreeGlyphSets() {
    for (FD_GLYPHSET** s : {&pSJGlyphSet, &pAnsiGlyphSet}) {
      if (*s) EngFreeMem(*s);
      *s = nullptr;
    }
  }
  // Device code page and character set of the PDEV, and the system's ANSI code page.
  void System(UINT acp, ULONG deviceCp, BYTE deviceCharSet) {
    KLTestSetACP(acp);
    pdev_->dwCodePage = deviceCp;
    pdev_->bCharSet = deviceCharSet;
  }
  DHPDEV Dh() const { return reinterpret_cast<DHPDEV>(pdev_); }
  // The face of the table whose metrics id is id (0 when none).
  ULONG Face(WORD id) const {
    for (ULONG i = 0; i < pdev_->geo.ulDeviceFonts; ++i)
      if (pdev_->fonts[i].wMetricsId == id) return i + 1;
    return 0;
  }
  // A font object of a face with the transform diag(sx, sy) (plus shear).
  FONTOBJ* Font(ULONG face, FLOAT sx, FLOAT sy, FLOAT m12 = 0, FLOAT m21 = 0) {
    XFORML m = {sx, m12, m21, sy, 0, 0};
    XFORMOBJ* x = KLEngCreateXform(&m);
    xforms_.push_back(x);
    KL_FONT_SPEC spec{};
    spec.fo.iFace = face;
    spec.fo.flFontType = FO_TYPE_DEVICE;
    spec.pxo = x;
    FONTOBJ* f = KLEngCreateFont(&spec);
    fonts_.push_back(f);
    return f;
  }
  Bytes Resource(int id, int type) const {
    ULONG cb = 0;
    const BYTE* p = static_cast<const BYTE*>(EngFindResource(res_, id, type, &cb));
    return p ? Bytes(p, p + cb) : Bytes();
  }

  HANDLE printer_ = nullptr;
  HANDLE res_ = nullptr;
  LogPrinter* lp_ = nullptr;
  Bytes pdevBlock_;
  PDEV* pdev_ = nullptr;
  std::vector<FONTOBJ*> fonts_;
  std::vector<XFORMOBJ*> xforms_;
};

// ---------------------------------------------------------------------------
// Through the driver: a PDEV in device-font mode offers the model's fonts

TEST_F(DeviceFontTest, TheDriverOffersTheModelsFontsThroughItsHooks) {
  std::vector<BYTE> dm = ModelDevmode();
  auto* p = reinterpret_cast<PrivateDevmode*>(dm.data());
  p->dm.dmColor = 1;  // monochrome print mode 2: journal with device fonts
  p->priv.wPrintMode = 2;
  HKLENGHOST h = KLEngHostOpenA(KLK_PRINTER, reinterpret_cast<const DEVMODEW*>(dm.data()));
  ASSERT_NE(h, nullptr) << GetLastError();
  const PDEV* pdev = reinterpret_cast<const PDEV*>(KLEngHostPdev(h));
  ASSERT_TRUE(pdev->dwDriverMode & KLDRVMODE_DEVICE_FONT);
  EXPECT_EQ(pdev->geo.ulDeviceFonts, 5u);
  EXPECT_EQ(pdev->geo.ulDeviceFontsFromLists, 5u);
  auto query = reinterpret_cast<PFN_DrvQueryFont>(KLEngHostHook(h, INDEX_DrvQueryFont));
  auto tree = reinterpret_cast<PFN_DrvQueryFontTree>(KLEngHostHook(h, INDEX_DrvQueryFontTree));
  ASSERT_TRUE(query && tree);
  ULONG_PTR id = 1;
  PIFIMETRICS ifi = query(KLEngHostPdev(h), 0, 1, &id);
  ASSERT_NE(ifi, nullptr);
  EXPECT_EQ(Name(ifi, ifi->dpwszFamilyName), u"Courier");
  EXPECT_EQ(query(KLEngHostPdev(h), 0, 6, &id), nullptr);
  auto* set = static_cast<FD_GLYPHSET*>(tree(KLEngHostPdev(h), 0, 4, QFT_GLYPHSET, &id));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->awcrun[0].wcLow, 0x20);
  KLEngHostClose(h);
}

// ---------------------------------------------------------------------------
// The device-font table

struct Expected {
  WORD fontId;
  WORD metricsId;
  ULONG vertical;
  WORD charSetCode;
};
struct TableCase {
  const char* name;
  UINT acp;
  ULONG deviceCp;
  BYTE deviceCharSet;
  std::vector<ULONG> options;
  std::vector<Expected> entries;
  ULONG fromLists;
};

TEST_F(DeviceFontTest, TableOfEachSystem) {
  const Expected courier{10, 10, 0, 0}, helvetica{11, 11, 0, 0}, times{12, 12, 0, 0};
  const Expected mincho{30, 30, 0, 20}, gothic{31, 31, 0, 20};
  const std::vector<TableCase> cases = {
      {"western system, western device", 1252, 1252, 0, {}, {courier, helvetica, times, mincho, gothic}, 5},
      {"Japanese system and device: vertical forms", 932, 932, 128, {},
       {courier, helvetica, times, mincho, {30, 2030, 1, 20}, gothic, {31, 2031, 1, 20}}, 7},
      {"western system, Japanese device: native fonts left out", 1252, 932, 128, {}, {courier, helvetica, times}, 3},
      {"font cards", 1252, 1252, 0, {1201, 1202},
       {courier, helvetica, times, mincho, gothic, {40, 40, 0, 0}, {41, 41, 0, 0}, {42, 42, 0, 0}}, 5},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(pdev_->fonts, 0, sizeof pdev_->fonts);
    System(c.acp, c.deviceCp, c.deviceCharSet);
    pdev_->geo.ulFontOptionCount = static_cast<ULONG>(c.options.size());
    for (size_t i = 0; i < 5; ++i) pdev_->geo.ulFontListIds[i] = i < c.options.size() ? c.options[i] : 0;
    ASSERT_EQ(KLLoadIFIMetrics(pdev_, lp_, 1), c.entries.size());
    EXPECT_EQ(pdev_->geo.ulDeviceFonts, c.entries.size());
    EXPECT_EQ(pdev_->geo.ulDeviceFontsFromLists, c.fromLists);
    EXPECT_EQ(pdev_->geo.ulDeviceFontsFromOptions, c.entries.size() - c.fromLists);
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const DeviceFontEntry& e = pdev_->fonts[i];
      EXPECT_EQ(e.ulEntry, i + 1);
      EXPECT_EQ(e.wFontId, c.entries[i].fontId) << i;
      EXPECT_EQ(e.wMetricsId, c.entries[i].metricsId) << i;
      EXPECT_EQ(e.ulVertical, c.entries[i].vertical) << i;
      EXPECT_EQ(e.wCharSetCode, c.entries[i].charSetCode) << i;
      // 600 dpi x 720 points / 72 points per inch.
      EXPECT_EQ(e.lHeight, 6000) << i;
      std::string select(reinterpret_cast<const char*>(e.bSelect), e.wSelectLength);
      EXPECT_EQ(select, "\x1d" + std::to_string(e.wFontId) + "fnF") << i;
    }
  }
}

TEST_F(DeviceFontTest, AMissingListFailsAndKeepsTheEntriesMade) {
  pdev_->geo.ulFontOptionCount = 2;
  pdev_->geo.ulFontListIds[0] = 1201;
  pdev_->geo.ulFontListIds[1] = 999;
  EXPECT_EQ(KLLoadIFIMetrics(pdev_, lp_, 1), 0u);
  EXPECT_EQ(pdev_->geo.ulDeviceFonts, 6u);
  EXPECT_EQ(pdev_->geo.ulDeviceFontsFromLists, 5u);
  EXPECT_EQ(pdev_->geo.ulDeviceFontsFromOptions, 1u);
  // Without the model's lists only the options count.
  EXPECT_EQ(KLLoadIFIMetrics(pdev_, lp_, 0), 0u);
  EXPECT_EQ(pdev_->geo.ulDeviceFonts, 1u);
  EXPECT_EQ(pdev_->geo.ulDeviceFontsFromLists, 0u);
}

// A font list of n copies of one font.
Bytes ListOf(WORD fontId, BYTE charSet, WORD n) {
  Bytes list(2 + 32u * n, 0);
  list[0] = static_cast<BYTE>(n);
  list[1] = static_cast<BYTE>(n >> 8);
  for (WORD i = 0; i < n; ++i) {
    list[2 + 32u * i] = static_cast<BYTE>(fontId);
    list[2 + 32u * i + 4] = charSet;
  }
  return list;
}

TEST_F(DeviceFontTest, TheTableStopsAtOneHundredEntries) {
  // What follows the table in the PDEV must survive a model with more fonts.
  std::memset(pdev_->szDocName, 'Z', sizeof pdev_->szDocName);
  ULONG made = 0;
  Bytes many = ListOf(10, 0, 120);
  EXPECT_TRUE(KLAddFontList(pdev_, many.data(), static_cast<ULONG>(many.size()), &made));
  EXPECT_EQ(made, 100u);
  EXPECT_EQ(pdev_->fonts[99].ulEntry, 100u);
  // A native double-byte font at entry 100 keeps its horizontal form only.
  System(932, 932, 128);
  made = 99;
  Bytes one = ListOf(30, 128, 2);
  EXPECT_TRUE(KLAddFontList(pdev_, one.data(), static_cast<ULONG>(one.size()), &made));
  EXPECT_EQ(made, 100u);
  EXPECT_EQ(pdev_->fonts[99].wMetricsId, 30);
  EXPECT_EQ(pdev_->fonts[99].ulVertical, 0u);
  for (CHAR c : pdev_->szDocName) ASSERT_EQ(c, 'Z');
  // A list whose count runs past its end is refused.
  made = 0;
  Bytes cut = ListOf(10, 0, 3);
  cut.resize(cut.size() - 1);
  EXPECT_FALSE(KLAddFontList(pdev_, cut.data(), static_cast<ULONG>(cut.size()), &made));
  EXPECT_EQ(made, 0u);
}

// Offsets inside a 517 record, as the writer of the sample lays it out.
struct MetricsLayout {
  ULONG ext, heights, info;
};
MetricsLayout Layout(const Bytes& m) {
  ULONG ext = 58 + ((m[26] & 1) ? 2u * (m[33] - m[32] + 2) : 0u);
  MetricsLayout l{ext, 0, 0};
  std::memcpy(&l.heights, &m[ext + 4], 4);
  std::memcpy(&l.info, &m[ext + 24], 4);
  return l;
}
void Put16(Bytes& m, size_t at, WORD v) { std::memcpy(&m[at], &v, 2); }
void Put32(Bytes& m, size_t at, ULONG v) { std::memcpy(&m[at], &v, 4); }

TEST_F(DeviceFontTest, DamagedFontMetricsAreRefused) {
  const Bytes good = Resource(11, KLRT_FONTMETRICS);
  ASSERT_FALSE(good.empty());
  const MetricsLayout l = Layout(good);
  struct Case {
    const char* name;
    void (*damage)(Bytes&, const MetricsLayout&);
  };
  const Case cases[] = {
      {"header cut", [](Bytes& m, const MetricsLayout&) { m.resize(57); }},
      {"width table cut", [](Bytes& m, const MetricsLayout& l) { m.resize(l.ext - 1); }},
      {"extension cut", [](Bytes& m, const MetricsLayout& l) { m.resize(l.ext + 27); }},
      {"inverted table", [](Bytes& m, const MetricsLayout&) { m[33] = static_cast<BYTE>(m[32] - 1); }},
      {"default index outside the table", [](Bytes& m, const MetricsLayout&) { m[34] = 250; }},
      {"height table beyond the end",
       [](Bytes& m, const MetricsLayout& l) { Put32(m, l.ext + 4, static_cast<ULONG>(m.size()) - 11); }},
      {"driver information wraps", [](Bytes& m, const MetricsLayout& l) { Put32(m, l.ext + 24, 0xFFFFFFF8u); }},
      {"code cut", [](Bytes& m, const MetricsLayout& l) { m.resize(l.info + 13); }},
      {"select command longer than its field, all of it inside the record",
       [](Bytes& m, const MetricsLayout& l) {
         m.resize(l.info + 6 + 101, 'x');
         Put16(m, l.info + 4, 101);
       }},
      {"select command past the end",
       [](Bytes& m, const MetricsLayout& l) { Put16(m, l.info + 4, static_cast<WORD>(m.size() - l.info - 5)); }},
      {"height unit 0", [](Bytes& m, const MetricsLayout&) { Put16(m, 4, 0); }},
      {"size 0", [](Bytes& m, const MetricsLayout& l) { Put16(m, l.heights + 10, 0); }},
  };
  DeviceFontEntry e;
  std::memset(&e, 0x5A, sizeof e);
  ASSERT_TRUE(KLPFMtoIFI(&e, 600, 600, good.data(), static_cast<ULONG>(good.size()), 1));
  EXPECT_EQ(e.wSelectLength, 6);
  for (const Case& c : cases) {
    Bytes m = good;
    c.damage(m, l);
    // Exactly as long as the record: a read past it is a fault the sanitizer sees.
    Bytes exact(m.begin(), m.end());
    DeviceFontEntry before;
    std::memset(&before, 0x3C, sizeof before);
    DeviceFontEntry after = before;
    EXPECT_FALSE(KLPFMtoIFI(&after, 600, 600, exact.data(), static_cast<ULONG>(exact.size()), 1)) << c.name;
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << c.name;
  }
  // The longest command the field holds is taken whole.
  Bytes m = good;
  m.resize(l.info + 6 + 100, 'x');
  Put16(m, l.info + 4, 100);
  ASSERT_TRUE(KLPFMtoIFI(&e, 600, 600, m.data(), static_cast<ULONG>(m.size()), 7));
  EXPECT_EQ(e.wSelectLength, 100);
  EXPECT_EQ(e.ulEntry, 7u);
}

// ---------------------------------------------------------------------------
// IFIMETRICS


TEST_F(DeviceFontTest, QueryFontGivesThePrebuiltMetricsOfEachEntry) {
  System(932, 932, 128);
  pdev_->geo.ulFontOptionCount = 2;
  pdev_->geo.ulFontListIds[0] = 1201;
  pdev_->geo.ulFontListIds[1] = 1202;
  ASSERT_EQ(KLLoadIFIMetrics(pdev_, lp_, 1), 10u);
  for (ULONG face = 1; face <= 10; ++face) {
    const DeviceFontEntry& e = pdev_->fonts[face - 1];
    ULONG_PTR id = 77;
    PIFIMETRICS ifi = DrvQueryFont(Dh(), 0, face, &id);
    ASSERT_NE(ifi, nullptr) << face;
    EXPECT_EQ(id, 0u);
    Bytes raw = Resource(e.wMetricsId, KLRT_IFIMETRICS);
    EXPECT_TRUE(KLCheckIFIMetrics(ifi, static_cast<ULONG>(raw.size())));
    EXPECT_EQ(ifi->cjThis, raw.size());
    EXPECT_EQ(ifi->jWinCharSet, e.wCharSetCode == 20 ? 128 : 0) << face;
    EXPECT_EQ(ifi->fwdUnitsPerEm, 1000);
    EXPECT_EQ(ifi->ptlAspect.y, 600);
    std::u16string family = Name(ifi, ifi->dpwszFamilyName);
    EXPECT_EQ(family[0] == u'@', e.ulVertical != 0) << face;
  }
  const IFIMETRICS* vertical = DrvQueryFont(Dh(), 0, Face(2030), nullptr);
  EXPECT_EQ(Name(vertical, vertical->dpwszFamilyName), u"@Mincho");
  const IFIMETRICS* gothic = DrvQueryFont(Dh(), 0, Face(31), nullptr);
  EXPECT_EQ(gothic->fsSelection & FM_SEL_BOLD, FM_SEL_BOLD);
  const FONTSIM* sim = reinterpret_cast<const FONTSIM*>(reinterpret_cast<const BYTE*>(gothic) + gothic->dpFontSim);
  EXPECT_EQ(sim->dpBold, 0);  // a bold face offers no bold simulation
  EXPECT_NE(sim->dpItalic, 0);

  for (ULONG face : {0u, 11u, 101u}) {
    EngSetLastError(0);
    EXPECT_EQ(DrvQueryFont(Dh(), 0, face, nullptr), nullptr) << face;
    EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  }
  PDEV bad = *pdev_;
  bad.dwMagic = 0;
  EXPECT_EQ(DrvQueryFont(reinterpret_cast<DHPDEV>(&bad), 0, 1, nullptr), nullptr);
  // An entry whose number does not match its place is no face.
  pdev_->fonts[0].ulEntry = 5;
  EXPECT_EQ(DrvQueryFont(Dh(), 0, 1, nullptr), nullptr);
}

TEST_F(DeviceFontTest, DamagedIFIMetricsAreRefused) {
  const Bytes good = Resource(10, KLRT_IFIMETRICS);
  ASSERT_GE(good.size(), sizeof(IFIMETRICS));
  struct Case {
    const char* name;
    void (*damage)(Bytes&);
  };
  const Case cases[] = {
      {"cut", [](Bytes& m) { m.resize(m.size() - 4); }},
      {"shorter than the block", [](Bytes& m) { Put32(m, offsetof(IFIMETRICS, cjThis), 100); }},
      {"family name outside", [](Bytes& m) { Put32(m, offsetof(IFIMETRICS, dpwszFamilyName), 0x7FFFFFF0); }},
      {"family name inside the block", [](Bytes& m) { Put32(m, offsetof(IFIMETRICS, dpwszFamilyName), 8); }},
      {"names without a terminator",
       [](Bytes& m) {
         ULONG face;
         std::memcpy(&face, &m[offsetof(IFIMETRICS, dpwszUniqueName)], 4);
         for (size_t i = face; i < m.size(); ++i) m[i] = 'a';
       }},
      {"simulations outside", [](Bytes& m) { Put32(m, offsetof(IFIMETRICS, dpFontSim), static_cast<ULONG>(m.size()) - 8); }},
      {"a simulation outside",
       [](Bytes& m) {
         ULONG sim;
         std::memcpy(&sim, &m[offsetof(IFIMETRICS, dpFontSim)], 4);
         Put32(m, sim, static_cast<ULONG>(m.size()));
       }},
  };
  ASSERT_TRUE(KLCheckIFIMetrics(good.data(), static_cast<ULONG>(good.size())));
  for (const Case& c : cases) {
    Bytes m = good;
    c.damage(m);
    Bytes exact(m.begin(), m.end());
    EXPECT_FALSE(KLCheckIFIMetrics(exact.data(), static_cast<ULONG>(exact.size()))) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Glyph sets

// Every glyph of a set, checked against the platform's conversion of its character
// into the code page: a handle is the code, a double-byte code's first byte low.
void ExpectSetMatchesCodePage(const FD_GLYPHSET* set, UINT cp) {
  ULONG glyphs = 0;
  const BYTE* begin = reinterpret_cast<const BYTE*>(set);
  for (ULONG r = 0; r < set->cRuns; ++r) {
    const WCRUN& run = set->awcrun[r];
    const BYTE* at = reinterpret_cast<const BYTE*>(run.phg);
    ASSERT_GE(at, begin + 16 + 8 * set->cRuns);
    ASSERT_LE(at + 4 * run.cGlyphs, begin + set->cjThis);
    for (USHORT i = 0; i < run.cGlyphs; ++i) {
      const WCHAR wc = static_cast<WCHAR>(run.wcLow + i);
      const HGLYPH hg = run.phg[i];
      ++glyphs;
      // 1252 leaves five codes undefined; they stand for the Unicode value itself.
      if (cp == 1252 && (wc == 0x81 || wc == 0x8D || wc == 0x8F || wc == 0x90 || wc == 0x9D)) {
        EXPECT_EQ(hg, wc);
        continue;
      }
      char mb[4] = {};
      BOOL usedDefault = FALSE;
      int n = WideCharToMultiByte(cp, 0, &wc, 1, mb, sizeof mb, nullptr, &usedDefault);
      ASSERT_FALSE(usedDefault) << std::hex << static_cast<unsigned>(wc);
      HGLYPH expect = n == 2 ? static_cast<BYTE>(mb[0]) | static_cast<BYTE>(mb[1]) << 8 : static_cast<BYTE>(mb[0]);
      EXPECT_EQ(hg, expect) << std::hex << "U+" << static_cast<unsigned>(wc);
    }
  }
  EXPECT_EQ(glyphs, set->cGlyphsSupported);
}

TEST_F(DeviceFontTest, GlyphSetsAreBuiltOnceAndMatchTheirCodePage) {
  System(932, 932, 128);
  ASSERT_EQ(KLLoadIFIMetrics(pdev_, lp_, 1), 7u);
  const LONG before = KLTestLiveEngBlocks(KLPDEV_POOL_TAG);
  auto* ansi = static_cast<FD_GLYPHSET*>(DrvQueryFontTree(Dh(), 0, Face(10), QFT_GLYPHSET, nullptr));
  ASSERT_NE(ansi, nullptr);
  EXPECT_EQ(ansi, pAnsiGlyphSet);
  ULONG_PTR id = 9;
  auto* sj = static_cast<FD_GLYPHSET*>(DrvQueryFontTree(Dh(), 0, Face(2030), QFT_GLYPHSET, &id));
  ASSERT_NE(sj, nullptr);
  EXPECT_EQ(sj, pSJGlyphSet);
  EXPECT_EQ(id, 0u);
  // Asking again, for any face of the kind, gives the same sets and allocates nothing.
  for (WORD m : {10, 11, 12})
    EXPECT_EQ(DrvQueryFontTree(Dh(), 0, Face(m), QFT_GLYPHSET, nullptr), ansi);
  for (WORD m : {30, 31, 2031})
    EXPECT_EQ(DrvQueryFontTree(Dh(), 0, Face(m), QFT_GLYPHSET, nullptr), sj);
  EXPECT_EQ(KLTestLiveEngBlocks(KLPDEV_POOL_TAG), before + 2);
  ExpectSetMatchesCodePage(ansi, 1252);
  ExpectSetMatchesCodePage(sj, 932);

  EngSetLastError(0);
  EXPECT_EQ(DrvQueryFontTree(Dh(), 0, 1, QFT_KERNPAIRS, nullptr), nullptr);
  EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_NO_DATA));
  EXPECT_EQ(DrvQueryFontTree(Dh(), 0, 1, QFT_LIGATURES, nullptr), nullptr);
  EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  for (ULONG face : {0u, 8u}) {
    EngSetLastError(0);
    EXPECT_EQ(DrvQueryFontTree(Dh(), 0, face, QFT_GLYPHSET, nullptr), nullptr);
    EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(DeviceFontTest, AFailedGlyphSetBuildFreesTheSemaphoreAndIsRetried) {
  ASSERT_EQ(KLLoadIFIMetrics(pdev_, lp_, 1), 5u);
  KLTestFailAllocation(1);
  EngSetLastError(0);
  EXPECT_EQ(DrvQueryFontTree(Dh(), 0, 1, QFT_GLYPHSET, nullptr), nullptr);
  EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(pAnsiGlyphSet, nullptr);
  ASSERT_FALSE(EngIsSemaphoreOwnedByCurrentThread(hGlyphSetSemaphore));
  // Another thread can take it: it was released, not merely re-entered.
  bool taken = false;
  std::thread other([&] {
    EngAcquireSemaphore(hGlyphSetSemaphore);
    taken = true;
    EngReleaseSemaphore(hGlyphSetSemaphore);
  });
  other.join();
  EXPECT_TRUE(taken);
  KLTestFailAllocation(0);
  FD_GLYPHSET* set = static_cast<FD_GLYPHSET*>(DrvQueryFontTree(Dh(), 0, 1, QFT_GLYPHSET, nullptr));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set, pAnsiGlyphSet);
}

TEST_F(DeviceFontTest, ThreadsAskingAtOnceShareOneSet) {
  ASSERT_EQ(KLLoadIFIMetrics(pdev_, lp_, 1), 5u);
  const LONG before = KLTestLiveEngBlocks(KLPDEV_POOL_TAG);
  std::vector<void*> got(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = DrvQueryFontTree(Dh(), 0, 1 + i % 3, QFT_GLYPHSET, nullptr); });
  for (std::thread& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  for (void* p : got) EXPECT_EQ(p, got[0]);
  EXPECT_EQ(KLTestLiveEngBlocks(KLPDEV_POOL_TAG), before + 1);
}

TEST_F(DeviceFontTest, ADoubleByteFontOnASingleByteSystemSharesTheSingleByteSet) {
  // Mincho and Gothic are listed (device character set 0) with character-set code 20.
  ASSERT_EQ(KLLoadIFIMetrics(pdev_, lp_, 1), 5u);
  ASSERT_EQ(pdev_->fonts[Face(30) - 1].wCharSetCode, 20);
  const LONG before = KLTestLiveEngBlocks(KLPDEV_POOL_TAG);
  void* courier = DrvQueryFontTree(Dh(), 0, Face(10), QFT_GLYPHSET, nullptr);
  ASSERT_NE(courier, nullptr);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(DrvQueryFontTree(Dh(), 0, Face(30), QFT_GLYPHSET, nullptr), courier);
    EXPECT_EQ(DrvQueryFontTree(Dh(), 0, Face(31), QFT_GLYPHSET, nullptr), courier);
  }
  EXPECT_EQ(pSJGlyphSet, nullptr);
  EXPECT_EQ(pAnsiGlyphSet, courier);
  EXPECT_EQ(KLTestLiveEngBlocks(KLPDEV_POOL_TAG), before + 1);
  // A set already made is kept when a build is asked for again.
  EXPECT_TRUE(KLCreateGlyphSet(pdev_, TRUE));
  EXPECT_EQ(pAnsiGlyphSet, courier);
  EXPECT_EQ(KLTestLiveEngBlocks(KLPDEV_POOL_TAG), before + 1);
}

TEST_F(DeviceFontTest, DamagedGlyphSetsAreRefused) {
  const Bytes good = Resource(932, KLRT_GLYPHSET);
  ASSERT_GT(good.size(), 40u);
  struct Case {
    const char* name;
    void (*damage)(Bytes&);
  };
  const Case cases[] = {
      {"cut", [](Bytes& m) { m.resize(m.size() - 1); }},
      {"header only", [](Bytes& m) { m.resize(15); }},
      {"no runs", [](Bytes& m) { Put32(m, 12, 0); }},
      {"run table past the block", [](Bytes& m) { Put32(m, 12, 0x20000000); }},
      {"glyph count differs", [](Bytes& m) { Put32(m, 8, 1); }},
      {"runs out of order", [](Bytes& m) { Put16(m, 24, 0x10); }},
      {"run past U+FFFF", [](Bytes& m) { Put16(m, 16, 0xFFF0); }},
  };
  FD_GLYPHSET* ok = KLCopyGlyphSet(good.data(), static_cast<ULONG>(good.size()));
  ASSERT_NE(ok, nullptr);
  EngFreeMem(ok);
  const LONG before = KLTestLiveEngBlocks(KLPDEV_POOL_TAG);
  for (const Case& c : cases) {
    Bytes m = good;
    c.damage(m);
    Bytes exact(m.begin(), m.end());
    EXPECT_EQ(KLCopyGlyphSet(exact.data(), static_cast<ULONG>(exact.size())), nullptr) << c.name;
  }
  EXPECT_EQ(KLTestLiveEngBlocks(KLPDEV_POOL_TAG), before);
}

// ---------------------------------------------------------------------------
// Glyph metrics, device metrics, advance widths

// 12 points at 600 dpi: 100 pixels to the 1000-unit em.
const FLOAT kScale = 0.1f;

TEST_F(DeviceFontTest, GlyphMetricsOfFixedProportionalAndDoubleByteFonts) {
  System(932, 932, 128);
  ASSERT_EQ(KLLoadIFIMetrics(pdev_, lp_, 1), 7u);
  struct Case {
    WORD metrics;
    HGLYPH g;
    FLOAT scale;
    FIX d;  // 28.4
    RECTL ink;
  };
  const Case cases[] = {
      // Courier: the average width 600 -> 60 pixels; ascender 800, descender 200.
      {10, 'A', kScale, 60 * 16, {0, -80, 60, 20}},
      // Helvetica 'A' = 667 units -> 66.7 pixels, rounded up to 67.
      {11, 'A', kScale, 67 * 16, {0, -80, 67, 20}},
      // Outside the table: the default index ('?', 556 units -> 56 pixels).
      {11, 300, kScale, 56 * 16, {0, -80, 56, 20}},
      // Mincho, native: half of the 1000-unit cell for single-byte codes, the whole
      // cell for double-byte ones; ascender 880, descender 120.
      {30, 'A', kScale, 50 * 16, {0, -88, 50, 12}},
      {30, 0x8A82, kScale, 100 * 16, {0, -88, 100, 12}},
      // At 101 pixels to the em the full-width cell is cut to an even 100 pixels.
      {30, 0x8A82, 0.101f, 100 * 16, {0, -89, 101, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.metrics << " glyph " << c.g);
    GLYPHDATA gd;
    std::memset(&gd, 0xCC, sizeof gd);
    FONTOBJ* fo = Font(Face(c.metrics), c.scale, c.scale);
    ASSERT_EQ(DrvQueryFontData(Dh(), fo, QFD_GLYPHANDBITMAP, c.g, &gd, nullptr, 0), 0);
    EXPECT_EQ(gd.hg, c.g);
    EXPECT_EQ(gd.gdf.pgb, nullptr);
    EXPECT_EQ(gd.fxD, c.d);
    EXPECT_EQ(gd.fxA, 0);
    EXPECT_EQ(gd.fxAB, c.d);
    EXPECT_EQ(gd.ptqD.y.QuadPart, 0);
    EXPECT_EQ(gd.rclInk.left, c.ink.left);
    EXPECT_EQ(gd.rclInk.top, c.ink.top);
    // The right edge moves in by one where the box is wider than the advance.
    const LONG right = c.ink.right - c.ink.left != c.d / 16 ? c.ink.right - 1 : c.ink.right;
    EXPECT_EQ(gd.rclInk.right, right);
    EXPECT_EQ(gd.rclInk.bottom, c.ink.bottom);
    EXPECT_EQ(gd.fxInkTop, -c.ink.top * 16);
    EXPECT_EQ(gd.fxInkBottom, -c.ink.bottom * 16);
  }
  // With double-byte text shifted (PDEV flag 0x8) the cell splits 1024 : 144:
  // 1000 x 1024 / 1168 = 877, 1000 x 144 / 1168 = 123 units.
  pdev_->dwFlags |= KLPDEVF_FONT_BIT1;
  GLYPHDATA gd;
  ASSERT_EQ(DrvQueryFontData(Dh(), Font(Face(30), kScale, kScale), QFD_GLYPHANDBITMAP, 0x8A82, &gd, nullptr, 0), 0);
  EXPECT_EQ(gd.fxInkTop, 88 * 16);     // 87.7 pixels, rounded up
  EXPECT_EQ(gd.fxInkBottom, -13 * 16);  // 12.3 pixels
}

TEST_F(DeviceFontTest, DeviceMetricsAndTheirSizeProtocol) {
  ASSERT_EQ(KLLoadIFIMetrics(pdev_, lp_, 1), 5u);
  FONTOBJ* courier = Font(Face(10), kScale, kScale);
  EXPECT_EQ(DrvQueryFontData(Dh(), courier, QFD_MAXEXTENTS, 0, nullptr, nullptr, 0), 124);
  BYTE small[100];
  EngSetLastError(0);
  EXPECT_EQ(DrvQueryFontData(Dh(), courier, QFD_MAXEXTENTS, 0, nullptr, small, sizeof small), -1);
  EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_INSUFFICIENT_BUFFER));

  FD_DEVICEMETRICS dm;
  ASSERT_EQ(DrvQueryFontData(Dh(), courier, QFD_MAXEXTENTS, 0, nullptr, &dm, sizeof dm), 124);
  EXPECT_EQ(dm.flRealizedType, 0u);
  EXPECT_FLOAT_EQ(dm.pteBase.x, 1.0f);
  EXPECT_FLOAT_EQ(dm.pteBase.y, 0.0f);
  EXPECT_FLOAT_EQ(dm.pteSide.x, 0.0f);
  EXPECT_FLOAT_EQ(dm.pteSide.y, -1.0f);
  EXPECT_EQ(dm.lD, 120);  // the double-byte cell of 1200 units
  EXPECT_EQ(dm.cxMax, 120u);
  EXPECT_EQ(dm.fxMaxAscender, 80 * 16);
  EXPECT_EQ(dm.fxMaxDescender, 20 * 16);
  EXPECT_EQ(dm.ptlUnderline1.y, 10);  // 100 units below the base line
  EXPECT_EQ(dm.ptlULThickness.y, 5);
  EXPECT_EQ(dm.ptlStrikeOut.y, -30);
  EXPECT_EQ(dm.ptlSOThickness.y, 5);

  ASSERT_EQ(DrvQueryFontData(Dh(), Font(Face(11), kScale, kScale), QFD_MAXEXTENTS, 0, nullptr, &dm, sizeof dm), 124);
  EXPECT_EQ(dm.cxMax, 0u);  // proportional
  // A rotated font (90 degrees counter-clockwise on the page) turns the unit vectors.
  ASSERT_EQ(DrvQueryFontData(Dh(), Font(Face(10), 0, 0, -kScale, kScale), QFD_MAXEXTENTS, 0, nullptr, &dm, sizeof dm),
            124);
  EXPECT_FLOAT_EQ(dm.pteBase.x, 0.0f);
  EXPECT_FLOAT_EQ(dm.pteBase.y, -1.0f);
  EXPECT_FLOAT_EQ(dm.pteSide.x, -1.0f);

  for (ULONG mode : {QFD_GLYPHANDOUTLINE, QFD_TT_GLYPHANDBITMAP}) {
    EngSetLastError(0);
    EXPECT_EQ(DrvQueryFontData(Dh(), courier, mode, 0, nullptr, &dm, sizeof dm), -1);
    EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  }
  for (ULONG face : {0u, 6u}) {
    EngSetLastError(0);
    EXPECT_EQ(DrvQueryFontData(Dh(), Font(face, kScale, kScale), QFD_MAXEXTENTS, 0, nullptr, nullptr, 0), -1);
    EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(DeviceFontTest, AdvanceWidths) {
  System(932, 932, 128);
  ASSERT_EQ(KLLoadIFIMetrics(pdev_, lp_, 1), 7u);
  HGLYPH glyphs[3] = {'A', ' ', 0x8A82};
  USHORT w[3];
  struct Case {
    WORD metrics;
    FLOAT scale;
    USHORT expect[3];
  };
  const Case cases[] = {
      // Fixed: half the 1200-unit cell = 60 pixels for every glyph.
      {10, kScale, {60 * 16, 60 * 16, 60 * 16}},
      // Proportional: 100-pixel em x table width / 1000 ('A' 667, space 278, the
      // default index for codes beyond the table, 556).
      {11, kScale, {66 * 16, 27 * 16, 55 * 16}},
      // Native double-byte: full-width glyphs the whole cell (100), others half.
      {30, kScale, {50 * 16, 50 * 16, 100 * 16}},
      // A tiny em is raised to the font's smallest size (4 pixels at 600 dpi).
      {11, 0.001f, {2 * 16, 1 * 16, 2 * 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.metrics);
    ASSERT_TRUE(DrvQueryAdvanceWidths(Dh(), Font(Face(c.metrics), c.scale, c.scale), QAW_GETWIDTHS, glyphs, w, 3));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w[i], c.expect[i]) << i;
  }
  // At 300 dpi the limit is 300 x 6000 / 600 = 3000 pixels.
  pdev_->geo.ulResY = 300;
  ASSERT_TRUE(DrvQueryAdvanceWidths(Dh(), Font(Face(30), 40.0f, 40.0f), QAW_GETWIDTHS, glyphs, w, 3));
  EXPECT_EQ(w[2], 3000 * 16);

  FONTOBJ* courier = Font(Face(10), kScale, kScale);
  EXPECT_EQ(DrvQueryAdvanceWidths(Dh(), courier, QAW_GETWIDTHS, glyphs, w, 0), TRUE);
  EngSetLastError(0);
  EXPECT_EQ(DrvQueryAdvanceWidths(Dh(), courier, 2, glyphs, w, 3), FALSE);
  EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  FONTOBJ* none = Font(0, kScale, kScale);
  EXPECT_EQ(DrvQueryAdvanceWidths(Dh(), none, QAW_GETWIDTHS, glyphs, w, 3), FALSE);
  EXPECT_EQ(DrvQueryAdvanceWidths(Dh(), none, QAW_GETEASYWIDTHS, glyphs, w, 3), -1);
}

// ---------------------------------------------------------------------------
// TrueType substitution table

TEST_F(DeviceFontTest, SubstitutionTableFromPrinterDataOrTheModel) {
  auto set = [&](const char16_t* name, DWORD type, const void* data, DWORD cb) {
    ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(name), type, static_cast<LPBYTE>(const_cast<void*>(data)),
                              cb),
              static_cast<DWORD>(ERROR_SUCCESS));
  };
  // No printer data: the model's table 1026 (model code 1).
  pdev_->dwFlags = KLPDEVF_TT_SUBST;
  ASSERT_TRUE(LoadTTSubstTable(pdev_));
  ASSERT_NE(pdev_->geo.pTTSubstTable, nullptr);
  EXPECT_EQ(pdev_->geo.pTTSubstTable->count, 6);
  EXPECT_EQ(std::u16string(pdev_->geo.pTTSubstTable->entries[0].ttFace), u"Arial");
  EXPECT_EQ(std::u16string(pdev_->geo.pTTSubstTable->entries[0].printerFont), u"Helvetica");
  // Another model code takes 1027.
  pdev_->geo.ulModelCode = 7;
  ASSERT_TRUE(LoadTTSubstTable(pdev_));
  EXPECT_EQ(pdev_->geo.pTTSubstTable->count, 3);

  // The user's table: two entries, names without a terminator are cut to 31.
  std::vector<KLSubstEntryW> user(2);
  std::memset(user.data(), 0, user.size() * sizeof user[0]);
  for (int i = 0; i < 32; ++i) user[0].ttFace[i] = u'A';
  std::u16string mincho = u"Mincho";
  std::memcpy(user[1].printerFont, mincho.c_str(), 2 * mincho.size());
  DWORD two = 2;
  set(u"KLNumberTTSTable", REG_DWORD, &two, 4);
  set(u"KLTTSTable", REG_BINARY, user.data(), 256);
  ASSERT_TRUE(LoadTTSubstTable(pdev_));
  EXPECT_EQ(pdev_->geo.pTTSubstTable->count, 2);
  EXPECT_EQ(std::u16string(pdev_->geo.pTTSubstTable->entries[0].ttFace), std::u16string(31, u'A'));
  EXPECT_EQ(std::u16string(pdev_->geo.pTTSubstTable->entries[1].printerFont), u"Mincho");
  EXPECT_TRUE(pdev_->dwFlags & KLPDEVF_TT_SUBST);

  // A count of 3 with 300 bytes of table fails and ends the substitution.
  DWORD three = 3;
  set(u"KLNumberTTSTable", REG_DWORD, &three, 4);
  std::vector<BYTE> short300(300, 0);
  set(u"KLTTSTable", REG_BINARY, short300.data(), 300);
  const LONG before = KLTestLiveEngBlocks(KLPDEV_POOL_TAG);
  EXPECT_FALSE(LoadTTSubstTable(pdev_));
  EXPECT_EQ(pdev_->geo.pTTSubstTable, nullptr);
  EXPECT_FALSE(pdev_->dwFlags & KLPDEVF_TT_SUBST);
  EXPECT_EQ(KLTestLiveEngBlocks(KLPDEV_POOL_TAG), before - 1);  // the old table went too
  // A longer table than the count says fails as well.
  std::vector<BYTE> long400(400, 0);
  set(u"KLTTSTable", REG_BINARY, long400.data(), 400);
  EXPECT_FALSE(LoadTTSubstTable(pdev_));
  // A count of 0 means no table of the user's: the model's.
  DWORD zero = 0;
  set(u"KLNumberTTSTable", REG_DWORD, &zero, 4);
  EXPECT_TRUE(LoadTTSubstTable(pdev_));
  EXPECT_EQ(pdev_->geo.pTTSubstTable->count, 3);
}

// ---------------------------------------------------------------------------
// Font arithmetic

TEST(FontMath, HypotAndRoundedDivision) {
  struct H {
    LONG x, y;
    ULONG h;
  };
  for (const H& c : {H{3, 4, 5}, H{1, 1, 2}, H{0, 0, 0}, H{-3, -4, 5}, H{7, 0, 7}, H{0, -9, 9}, H{1, 2, 3},
                     H{46341, 0, 46341}, H{LONG_MIN, LONG_MIN, 3037000500u}, H{LONG_MAX, 0, 2147483647u}})
    EXPECT_EQ(KLHypot(c.x, c.y), c.h) << c.x << "," << c.y;
  // Against the definition: h is the least with h * h >= x * x + y * y.
  KL_TEST_SEED_SCOPE(seed, 20261221);
  std::mt19937 rng(seed);
  for (int i = 0; i < 2000; ++i) {
    LONG x = static_cast<LONG>(rng()), y = static_cast<LONG>(rng()) >> (rng() % 31);
    unsigned long long s = static_cast<unsigned long long>(static_cast<long long>(x) * x) +
                           static_cast<unsigned long long>(static_cast<long long>(y) * y);
    unsigned long long h = KLHypot(x, y);
    ASSERT_GE(h * h, s) << x << "," << y;
    ASSERT_TRUE(h == 0 || (h - 1) * (h - 1) < s) << x << "," << y;
  }
  struct D {
    ULONG a, b, q;
  };
  for (const D& c : {D{7, 2, 4}, D{5, 3, 2}, D{0, 5, 0}, D{1, 0, 0}, D{5, 2, 3}, D{4, 3, 1},
                     D{0xFFFFFFFFu, 1, 0xFFFFFFFFu}, D{0xFFFFFFFFu, 0xFFFFFFFFu, 1}, D{0xFFFFFFFFu, 2, 0x80000000u}})
    EXPECT_EQ(KLrdiv(c.a, c.b), c.q) << c.a << "/" << c.b;
}

class Orientation : public ::testing::Test {
 protected:
  void TearDown() override {
    for (XFORMOBJ* x : xforms_) KLEngDeleteXform(x);
  }
  // The escapement of a transform and the reference from the same transformed point.
  void Check(const XFORML& m) {
    XFORMOBJ* x = KLEngCreateXform(&m);
    xforms_.push_back(x);
    POINTL in = {10000, 0}, out;
    ASSERT_TRUE(XFORMOBJ_bApplyXform(x, XF_LTOL, 1, &in, &out));
    double ref = std::atan2(-static_cast<double>(out.y), static_cast<double>(out.x)) * 1800.0 / M_PI;
    if (ref < 0) ref += 3600;
    const LONG got = KLGetOrientation(x);
    ASSERT_GE(got, 0);
    ASSERT_LT(got, 3600);
    double diff = std::fabs(got - ref);
    diff = std::min(diff, 3600 - diff);
    ASSERT_LE(diff, 1.0) << "point " << out.x << "," << out.y << " got " << got << " ref " << ref;
  }
  std::vector<XFORMOBJ*> xforms_;
};

TEST_F(Orientation, FollowsAtan2OverASweep) {
  // Rotations counter-clockwise on the page (device y runs downward), every 0.7 degree.
  for (int t = 0; t < 36000; t += 7) {
    const double a = t / 100.0 * M_PI / 180.0;
    const FLOAT c = static_cast<FLOAT>(std::cos(a)), s = static_cast<FLOAT>(std::sin(a));
    Check({c * 0.3f, -s * 0.3f, s * 0.3f, c * 0.3f, 0, 0});
    if (HasFatalFailure()) return;
  }
  // Scaled and sheared transforms.
  KL_TEST_SEED_SCOPE(seed, 7731);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  for (int i = 0; i < 2000 && !HasFatalFailure(); ++i) Check({u(rng), u(rng), u(rng), u(rng), 0, 0});
}

TEST_F(Orientation, TheAxes) {
  struct A {
    XFORML m;
    LONG deg;
  };
  for (const A& c : {A{{1, 0, 0, 1, 0, 0}, 0}, A{{0, -1, 1, 0, 0, 0}, 900}, A{{-1, 0, 0, -1, 0, 0}, 1800},
                     A{{0, 1, -1, 0, 0, 0}, 2700}, A{{0.5f, -0.5f, 0, 1, 0, 0}, 450}}) {
    XFORMOBJ* x = KLEngCreateXform(&c.m);
    xforms_.push_back(x);
    EXPECT_EQ(KLGetOrientation(x), c.deg);
  }
  EXPECT_EQ(KLGetOrientation(nullptr), 0);
}

}  // namespace

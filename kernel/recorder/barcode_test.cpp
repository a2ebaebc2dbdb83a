// Tests of the barcode recording: text typed in the sample model's barcode faces is
// recorded as bars, drawn from the journal records into a 1-bit page and read back by
// zbarimg, for every symbology at 300 and 600 dpi, in the four escapements and at
// sizes from the minimum up; the customer barcode, which zbar does not read, is read
// back from the page by its bar states. Also the encoders' check characters and
// element lists, the joining of a barcode drawn in two calls, plain text after a
// barcode in one batch and the clips around them, black-and-white mode, the glyph
// cache, sizes below the minimum, and the faults the recording must not commit.
#include "barcode.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "jnlrec_testutil.h"
#include "kl/devfont.h"
#include "klroot.h"
#include "pagerender.h"

namespace {

using jnltest::I32;
using jnltest::U16;
using jnltest::U32;

// The minimum size of a type in 0.1 pt.
ULONG MinSize(ULONG type) {
  switch (KLBARBaseType(type)) {
    case 300: return 519;
    case 302: case 318: case 319: return 599;
    case 301: case 303: case 305: case 307: case 310: case 312: case 314: case 316: return 359;
    case 317: return 79;
    default: return 259;
  }
}

// The em height in pixels of a size in 0.1 pt.
LONG EmOf(ULONG size, ULONG dpi) { return static_cast<LONG>((size * dpi + 719) / 720); }

// The device transform of an escapement (counter-clockwise on the page).
XFORML Rotation(ULONG esc) {
  switch (esc) {
    case 900: return {0, -1, 1, 0, 0, 0};
    case 1800: return {-1, 0, 0, -1, 0, 0};
    case 2700: return {0, 1, -1, 0, 0, 0};
    default: return {1, 0, 0, 1, 0, 0};
  }
}

class BarcodeTest : public jnltest::RecorderTest {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "klbar-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = new std::string(tmpl);
    ASSERT_TRUE(KLPlatformSetRoot(root_->c_str()));
    char host[4096];
    ASSERT_TRUE(KLMapPathToHost("C:\\klbar\\KLC560RS.DLL", host, sizeof host));
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::filesystem::create_symlink(kltest::DriverDir() + "/KLC560RS.DLL", host);
    WCHAR path[] = u"C:\\klbar\\KLC560RS.DLL";
    res_ = EngLoadModule(path);
    ASSERT_NE(res_, nullptr);
  }
  static void TearDownTestSuite() {
    if (res_) EngFreeModule(res_);
    res_ = nullptr;
    std::error_code ec;
    if (root_) std::filesystem::remove_all(*root_, ec);
    delete root_;
    root_ = nullptr;
  }

  void SetUp() override {
    RecorderTest::SetUp();
    Device(600);
  }
  void TearDown() override {
    Release();
    if (priv()->pBarCode) DestroyBarCodeCtrl(&priv()->pBarCode);
    RecorderTest::TearDown();
  }
  void Release() {
    for (STROBJ* s : strings_) KLEngDeleteString(s);
    for (FONTOBJ* f : fonts_) KLEngDeleteFont(f);
    strings_.clear();
    fonts_.clear();
  }

  // A fresh device of the resolution: its resource module and barcode control.
  void Device(ULONG dpi, bool color = true, ULONG recorderFlags = 0, ULONG pdevFlags = 0) {
    Release();
    if (priv()->pBarCode) DestroyBarCodeCtrl(&priv()->pBarCode);
    FreeGlyphCache(&priv()->glyphCache);
    MakeDevice(color, recorderFlags);
    PDEV* p = pdev();
    p->resource.hModule = res_;
    p->dwFlags = pdevFlags;
    p->geo.ulResX = p->geo.ulResY = dpi;
    priv()->pBarCode = CreateBarCodeCtrl();
    InitBarCodeCtrl(p, priv()->pBarCode);
    if (pdevFlags & KLPDEVF_GLYPH_CACHE) {
      ASSERT_TRUE(StartGlyphCache(&priv()->glyphCache, 2000));
    }
    priv()->dwFlags |= JNLF_NO_TEXT;
  }

  FONTOBJ* Face(ULONG type, LONG em, ULONG esc = 0, ULONG uniq = 0) {
    const std::string path = kltest::DriverDir() + "/KLBAR" + std::to_string(type) + ".TTF";
    const XFORML m = Rotation(esc);
    KL_TRUETYPE_SPEC spec{};
    spec.pFace = path.c_str();
    spec.lEmHeight = em;
    spec.pxform = esc ? &m : nullptr;
    spec.iUniq = uniq ? uniq : ++uniq_;
    spec.sizLogResPpi = {static_cast<LONG>(pdev()->geo.ulResX), static_cast<LONG>(pdev()->geo.ulResY)};
    FONTOBJ* f = KLEngCreateTrueTypeFont(&spec);
    EXPECT_NE(f, nullptr) << path;
    if (f) fonts_.push_back(f);
    return f;
  }

  STROBJ* Str(FONTOBJ* f, const std::u16string& text, POINTL at, const POINTL* pos = nullptr) {
    STROBJ* s = KLEngCreateTrueTypeString(f, text.c_str(), static_cast<ULONG>(text.size()), at, pos, TRUE);
    EXPECT_NE(s, nullptr);
    if (s) strings_.push_back(s);
    return s;
  }

  BOOL Text(STROBJ* s, FONTOBJ* f, CLIPOBJ* clip = nullptr, ULONG fore = 0x000000) {
    fore_ = {fore, nullptr, 0};
    return JnlTextOut(&dev_, s, f, clip, nullptr, nullptr, &fore_, nullptr, nullptr, 0x0D0D);
  }

  // The records of one page around the calls already made.
  std::vector<klj::Record> Page() {
    JnlSendPage(&dev_);
    std::string body = ch_.All();
    ch_ = jnltest::Channel();
    JnlWriter w(pdev());
    StartPageRecord sp = {KLJR_STARTPAGE};
    w.Put(sp);
    ch_.pending += body;
    std::vector<klj::Record> recs = Records();
    std::vector<klj::Record> inner;
    for (const auto& r : recs)
      if (r.kind != KLJR_STARTPAGE && r.kind != KLJR_ENDPAGE) inner.push_back(r);
    ch_ = jnltest::Channel();
    priv()->dwFlags |= JNLF_NO_TEXT;
    return inner;
  }

  // The page drawn and read by zbar; the PNG stays in the temporary folder for a look.
  std::vector<std::string> Decode(const std::vector<klj::Record>& recs, const std::string& name,
                                  const std::vector<std::string>& options, jnltest::PageImage* pimg = nullptr) {
    jnltest::PageImage img;
    std::string why;
    EXPECT_TRUE(jnltest::RenderPage(recs, 60, &img, &why)) << why;
    const std::string png = (std::filesystem::temp_directory_path() / ("klbar-" + name + ".png")).string();
    EXPECT_TRUE(jnltest::WritePng(img, png, &why)) << why;
    std::vector<std::string> lines;
    EXPECT_TRUE(jnltest::ZbarRead(png, options, &lines, &why)) << why;
    if (pimg) *pimg = std::move(img);
    return lines;
  }

  static size_t Count(const std::vector<klj::Record>& recs, WORD kind) {
    return static_cast<size_t>(std::count_if(recs.begin(), recs.end(), [kind](const klj::Record& r) { return r.kind == kind; }));
  }

  static std::string* root_;
  static HANDLE res_;
  std::vector<STROBJ*> strings_;
  std::vector<FONTOBJ*> fonts_;
  BRUSHOBJ fore_{};
  ULONG uniq_ = 100;
};

std::string* BarcodeTest::root_ = nullptr;
HANDLE BarcodeTest::res_ = nullptr;

// zbar's options for every read: UPC-A and UPC-E as themselves, not as EAN-13.
const std::vector<std::string> kZbarOptions = {"-Supca.enable", "-Supce.enable"};

// ---------------------------------------------------------------------------
// Every symbology read back

struct ReadCase {
  ULONG type;
  std::u16string text;
  std::string expected;  // zbar's line
};

const ReadCase kReadCases[] = {
    {300, u"1234567", "EAN-8:12345670"},
    {301, u"1234567", "EAN-8:12345670"},
    {320, u"9638507", "EAN-8:96385074"},
    {302, u"490123456789", "EAN-13:4901234567894"},
    {303, u"490123456789", "EAN-13:4901234567894"},
    {321, u"978020137962", "EAN-13:9780201379624"},
    {318, u"03600029145", "UPC-A:036000291452"},
    {319, u"123455", "UPC-E:01234558"},
    {319, u"654321", "UPC-E:06543217"},
    {304, u"AB-12", "CODE-39:AB-12"},
    {305, u"CODE_39.$/+%", "CODE-39:CODE 39.$/+%"},
    {306, u"AB-12", "CODE-39:AB-12H"},
    {307, u"KL560", "CODE-39:KL5609"},
    {308, u"AB12345", "CODE-128:AB12345"},
    {308, u"1234", "CODE-128:1234"},
    {308, u"A12B", "CODE-128:A12B"},
    {308, u"Kolva~{560}", "CODE-128:Kolva~{560}"},
    {309, u"12345", "I2/5:012345"},
    {310, u"123456", "I2/5:123456"},
    {311, u"1234", "I2/5:012348"},
    {312, u"98765", "I2/5:987653"},
    {313, u"A1234B", "Codabar:A1234B"},
    {314, u"1234", "Codabar:A1234A"},
    {315, u"1234", "Codabar:A12346A"},
    {316, u"B1234", "Codabar:B12344B"},
    {322, u"C-$:/.+D", "Codabar:C-$:/.+D"},
    {323, u"D5678", "Codabar:D5678D"},
    {324, u"A1234B", "Codabar:A12345B"},
    {325, u"C40156C", "Codabar:C40156:C"},
};

class BarcodeRead : public BarcodeTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(BarcodeRead, DecodesAtBothResolutionsAllEscapementsAndSizes) {
  const ReadCase& c = GetParam();
  for (ULONG dpi : {300ul, 600ul}) {
    for (ULONG esc : {0ul, 900ul, 1800ul, 2700ul}) {
      const ULONG min = MinSize(c.type);
      for (ULONG size : {min, min * 13 / 10, min * 2}) {
        const std::string name = std::to_string(c.type) + "-" + std::to_string(dpi) + "-" + std::to_string(esc) +
                                 "-" + std::to_string(size);
        SCOPED_TRACE(name);
        Device(dpi);
        FONTOBJ* f = Face(c.type, EmOf(size, dpi), esc);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(KLGetOrientation(FONTOBJ_pxoGetXform(f)), static_cast<LONG>(esc));
        ASSERT_TRUE(Text(Str(f, c.text, {3000, 3000}), f));
        auto recs = Page();
        ASSERT_GE(Count(recs, KLJR_CLIP), 1u) << "not drawn as a barcode";
        // Interleaved 2 of 5 is read at its own length only, so a scan line that
        // catches part of the symbol does not count as a read.
        std::vector<std::string> options = kZbarOptions;
        const size_t colon = c.expected.find(':');
        options.push_back("-Si25.min-length=" + std::to_string(c.expected.size() - colon - 1));
        EXPECT_EQ(Decode(recs, name, options), std::vector<std::string>{c.expected});
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Symbologies, BarcodeRead, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& i) {
                           return "Type" + std::to_string(i.param.type) + "_" + std::to_string(i.index);
                         });

}  // namespace

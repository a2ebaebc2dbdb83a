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
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "jnlrec_testutil.h"
#include "kl/devfont.h"
#include "klres.h"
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

class BarcodeTest : public jnltest::ResourceRecorderTest {
 protected:
  void SetUp() override {
    ResourceRecorderTest::SetUp();
    Device(600);
  }
  void TearDown() override {
    Release();
    ResourceRecorderTest::TearDown();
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
    NewDevice(color, recorderFlags, pdevFlags, dpi);
    StartDevice(pdevFlags);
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

  // The page drawn and read by zbar; the PNG stays in the temporary folder for a look.
  std::vector<std::string> Decode(const std::vector<klj::Record>& recs, const std::string& name,
                                  const std::vector<std::string>& options, jnltest::PageImage* pimg = nullptr) {
    jnltest::PageImage img;
    std::string why;
    EXPECT_TRUE(jnltest::RenderPage(recs, 60, &img, &why)) << why;
    // One file per process and picture: ctest runs the cases side by side.
    const std::string png =
        (std::filesystem::temp_directory_path() / ("klbar-" + std::to_string(getpid()) + "-" + name + ".png")).string();
    EXPECT_TRUE(jnltest::WritePng(img, png, &why)) << why;
    std::vector<std::string> lines;
    EXPECT_TRUE(jnltest::ZbarRead(png, options, &lines, &why)) << why;
    // A picture that did not read stays for a look.
    if (!::testing::Test::HasFailure()) std::filesystem::remove(png);
    if (pimg) *pimg = std::move(img);
    return lines;
  }

  static size_t Count(const std::vector<klj::Record>& recs, WORD kind) {
    return static_cast<size_t>(std::count_if(recs.begin(), recs.end(), [kind](const klj::Record& r) { return r.kind == kind; }));
  }

  std::vector<STROBJ*> strings_;
  std::vector<FONTOBJ*> fonts_;
  BRUSHOBJ fore_{};
  ULONG uniq_ = 100;
};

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

// ---------------------------------------------------------------------------
// The customer barcode, read from the page by its bar states

// The bar states of its characters: F full, A upper, D lower, T middle only.
const std::map<std::string, std::string> kPostalBars = {
    {"FFT", "1"}, {"FDA", "2"}, {"DFA", "3"}, {"FAD", "4"}, {"FTF", "5"}, {"DAF", "6"}, {"AFD", "7"},
    {"ADF", "8"}, {"TFF", "9"}, {"FTT", "0"}, {"TFT", "-"}, {"DAT", "a"}, {"DTA", "b"}, {"ADT", "c"},
    {"TDA", "d"}, {"ATD", "e"}, {"TAD", "f"}, {"TTF", "g"}, {"FFF", "h"},
};

// Reads the bars of the page in the writing frame of escapement esc: each bar's
// extent across gives its state; start (FD) and stop (DF) around 21 characters, which
// come back as digits, "-" and the letters a..h for CC1..CC8.
std::string ReadPostal(const jnltest::PageImage& img, ULONG esc) {
  // The page seen upright: u along the writing direction, v downward across it.
  const long W = (esc == 0 || esc == 1800) ? img.width : img.height;
  const long H = (esc == 0 || esc == 1800) ? img.height : img.width;
  auto ink = [&](long u, long v) {
    long x, y;
    switch (esc) {
      case 900: x = v, y = img.height - 1 - u; break;
      case 1800: x = img.width - 1 - u, y = img.height - 1 - v; break;
      case 2700: x = img.width - 1 - v, y = u; break;
      default: x = u, y = v; break;
    }
    return img.ink[static_cast<size_t>(y * img.width + x)] != 0;
  };
  struct Bar {
    long top, bottom;
  };
  std::vector<Bar> bars;
  bool in = false;
  for (long u = 0; u < W; ++u) {
    long top = -1, bottom = -1;
    for (long v = 0; v < H; ++v)
      if (ink(u, v)) {
        if (top < 0) top = v;
        bottom = v;
      }
    if (top >= 0 && !in) bars.push_back({top, bottom});
    if (top >= 0) bars.back().top = std::min(bars.back().top, top), bars.back().bottom = std::max(bars.back().bottom, bottom);
    in = top >= 0;
  }
  if (bars.empty()) return "no bars";
  long top = bars[0].top, bottom = bars[0].bottom;
  for (const Bar& b : bars) top = std::min(top, b.top), bottom = std::max(bottom, b.bottom);
  const long third = (bottom - top) / 3;
  std::string states;
  for (const Bar& b : bars) {
    const bool up = b.top < top + third / 2, down = b.bottom > bottom - third / 2;
    states += up && down ? 'F' : up ? 'A' : down ? 'D' : 'T';
  }
  if (states.size() != 2 + 21 * 3 + 2 || states.substr(0, 2) != "FD" || states.substr(states.size() - 2) != "DF")
    return "bars " + states;
  std::string out;
  for (size_t i = 2; i + 3 <= states.size() - 2; i += 3) {
    auto it = kPostalBars.find(states.substr(i, 3));
    out += it == kPostalBars.end() ? '?' : it->second[0];
  }
  return out;
}

TEST_F(BarcodeTest, CustomerBarcodeReadsBackByItsBarStates) {
  struct Case {
    std::u16string text;
    std::string positions;  // the 20 character positions
    char check;             // the check character when pinned, else 0
  } cases[] = {
      {u"123-4567-1-2-3", "12345671-2-3dddddddd", '5'},
      {u"1500013", "1500013ddddddddddddd", 0},
      // A: CC1 and 0; K: CC2 and 0; Z: CC3 and 5; the hyphen after the postal code goes.
      {u"2630023-AKZ9", "2630023a0b0c59dddddd", 0},
      // A letter whose control character lands on position 20 keeps only that.
      {u"4567890123456789012A", "4567890123456789012a", 0},
      // Characters past position 20 go.
      {u"4567890123456789012345", "45678901234567890123", 0},
  };
  for (const Case& c : cases) {
    // The check character: 19 - (sum mod 19) over the 20 positions.
    ASSERT_EQ(c.positions.size(), 20u);
    ULONG sum = 0;
    for (char ch : c.positions) sum += ch >= '0' && ch <= '9' ? ch - '0' : ch == '-' ? 10 : 11 + (ch - 'a');
    const ULONG check = (19 - sum % 19) % 19;
    const char checkChar = check <= 9 ? static_cast<char>('0' + check) : check == 10 ? '-' : static_cast<char>('a' + check - 11);
    if (c.check) {
      EXPECT_EQ(checkChar, c.check);
    }
    const std::string expected = c.positions + checkChar;
    for (ULONG dpi : {300ul, 600ul}) {
      for (ULONG esc : {0ul, 900ul, 1800ul, 2700ul}) {
        for (ULONG size : {79ul, 100ul, 115ul}) {
          SCOPED_TRACE(testing::Message() << std::string(c.text.begin(), c.text.end()) << " " << dpi << " dpi " << esc
                                          << " size " << size);
          Device(dpi);
          FONTOBJ* f = Face(317, EmOf(size, dpi), esc);
          ASSERT_NE(f, nullptr);
          ASSERT_TRUE(Text(Str(f, c.text, {4000, 4000}), f));
          auto recs = Page();
          ASSERT_EQ(Count(recs, KLJR_CLIP), 2u);  // its own, then the call's again
          jnltest::PageImage img;
          std::string why;
          ASSERT_TRUE(jnltest::RenderPage(recs, 10, &img, &why)) << why;
          EXPECT_EQ(ReadPostal(img, esc), expected);
        }
      }
    }
  }
}

TEST_F(BarcodeTest, CustomerBarcodeOutsideItsSizesOrMalformedIsPlain) {
  struct Case {
    std::u16string text;
    ULONG size;
  } cases[] = {{u"123-4567", 78}, {u"123-4567", 116}, {u"12-34567", 100}, {u"1234567--1", 100},
               {u"123456", 100}, {u"123-4567-1--2", 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.text.begin(), c.text.end()) << " size " << c.size);
    Device(600);
    FONTOBJ* f = Face(317, EmOf(c.size, 600));
    ASSERT_TRUE(Text(Str(f, c.text, {100, 500}), f));
    auto recs = Page();
    EXPECT_EQ(Count(recs, KLJR_CLIP), 0u);
    EXPECT_EQ(Count(recs, KLJR_DRAWGLYPHBMP), c.text.size());
  }
}

// ---------------------------------------------------------------------------
// Element lists and check characters

struct EncodeCase {
  ULONG type;
  const char* text;
  std::vector<int> elements, texts;
};

TEST_F(BarcodeTest, EncodersGiveTheElementsAndCheckCharacters) {
  const EncodeCase cases[] = {
      // EAN-8 1234567: check 0; guard, A1..A4, centre, C5..C7, C0, guard.
      {300, "1234567", {154, 131, 132, 133, 134, 156, 171, 172, 173, 166, 154}, {32, 225, 226, 227, 228, 32, 229, 230, 231, 224, 32}},
      // EAN-13 490123456789: check 4; 9 0 1 2 3 4 in A B A A B B.
      {302, "490123456789", {32, 154, 139, 176, 131, 132, 179, 180, 156, 171, 172, 173, 174, 175, 170, 154},
       {228, 32, 233, 224, 225, 226, 227, 228, 32, 229, 230, 231, 232, 233, 228, 32}},
      // UPC-A: the first and the check digit with long bars, small text outside.
      {318, "03600029145", {32, 154, 192, 133, 136, 130, 130, 130, 156, 168, 175, 167, 170, 171, 210, 154},
       {240, 32, 32, 227, 230, 224, 224, 224, 32, 226, 233, 225, 228, 229, 32, 32, 242}},
      // UPC-E 123455: check 8, B A B A A B; 654321: check 7.
      {319, "123455", {32, 154, 177, 132, 179, 134, 135, 181, 155}, {240, 32, 225, 226, 227, 228, 229, 229, 32, 248}},
      {319, "654321", {32, 154, 182, 135, 180, 133, 178, 131, 155}, {240, 32, 230, 229, 228, 227, 226, 225, 32, 247}},
      // Code 39 AB-12 with check character H (60 mod 43 = 17); without it.
      {306, "AB-12", {140, 161, 162, 189, 135, 136, 169, 140}, {}},
      {307, "AB-12", {140, 161, 162, 189, 135, 136, 169, 140}, {225, 226, 205, 209, 210, 232}},
      {305, "AB-12", {140, 161, 162, 189, 135, 136, 140}, {225, 226, 205, 209, 210}},
      // Code 128: start B, A, B, code C, 12, 34, code B, 5, check 25, stop.
      {308, "AB12345", {248, 177, 178, 243, 156, 178, 244, 164, 169, 250}, {}},
      {308, "1234", {249, 156, 178, 226, 250}, {}},  // start C, check 82
      {308, "A12B", {248, 177, 139, 161, 178, 196, 250}, {}},  // A 1 2 B as set B, check 52
      // Interleaved 2 of 5: a leading 0 for an odd count; the check digit.
      {310, "12345", {253, 131, 164, 188, 254}, {240, 241, 242, 243, 244, 245}},
      {312, "1234", {253, 131, 164, 191, 254}, {240, 241, 242, 243, 244, 248}},
      // Codabar 1234 with check: A 1 2 3 4 6 A; B1234: B 1 2 3 4 4 B.
      {316, "1234", {193, 177, 178, 179, 180, 182, 193}, {241, 225, 226, 227, 228, 230, 241}},
      {315, "B1234", {194, 177, 178, 179, 180, 180, 194}, {}},
      {314, "A1234B", {193, 177, 178, 179, 180, 194}, {241, 225, 226, 227, 228, 242}},
      // Customer barcode 123-4567-1-2-3: 1234567, 1, -, 2, -, 3, CC4 eight times, check 5.
      {317, "123-4567-1-2-3",
       {200, 209, 210, 211, 212, 213, 214, 215, 209, 205, 210, 205, 211, 195, 195, 195, 195, 195, 195, 195, 195, 213, 201},
       {}},
  };
  ASSERT_TRUE(CreateWorkBuffer(priv()->pBarCode, 64, 0, 0xFFFFFF));
  BarCodeWork* work = priv()->pBarCode->pWork;
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.text);
    work->ulType = c.type;
    KLBARGlyphToChar(work);
    const ULONG n = static_cast<ULONG>(std::strlen(c.text));
    // The state KLBARCheckCount leaves for the encoder: Codabar's start and stop letters.
    work->ulState = 0;
    if (KLBARFamily(c.type) == KLBAR_CODABAR) {
      const char a = c.text[0], b = c.text[n - 1];
      work->ulState = (a >= 'A' && a <= 'D' ? a - 'A' + 1 : 0) + 10 * (n > 1 && b >= 'A' && b <= 'D' ? b - 'A' + 1 : 0);
    }
    std::vector<BYTE> el(KLBARListRoom(n)), tx(KLBARListRoom(n));
    ASSERT_TRUE(KLBARChange(work, reinterpret_cast<const BYTE*>(c.text), n, el.data(), tx.data()));
    EXPECT_EQ(std::vector<int>(el.begin(), el.begin() + work->cElements), c.elements);
    EXPECT_EQ(std::vector<int>(tx.begin(), tx.begin() + work->cText), c.texts);
  }
  DestroyWorkBuffer(priv()->pBarCode);
}

TEST(BarcodeChecks, ModuloTenAndTheUpcExpansion) {
  const BYTE ean[] = {4, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(KLBARCheckEAN(ean, 12), 4u);
  const BYTE ean8[] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(KLBARCheckEAN(ean8, 7), 0u);
  // UPC-E by each expansion rule of the sixth digit.
  const struct {
    BYTE d[6];
    ULONG check;
  } upce[] = {{{1, 2, 3, 4, 5, 5}, 8}, {{6, 5, 4, 3, 2, 1}, 7}, {{4, 2, 5, 2, 6, 1}, 4}, {{4, 2, 5, 2, 6, 3}, 5},
              {{1, 2, 3, 4, 5, 4}, 3}};
  for (const auto& u : upce) EXPECT_EQ(KLBARCheckUPCE(u.d), u.check);
  EXPECT_EQ(KLBARCode39Value('_'), 38u);
  EXPECT_EQ(KLBARCodabarValue('D'), 19u);
}

// ---------------------------------------------------------------------------
// Recognition: what stays plain glyphs

TEST_F(BarcodeTest, FacesCarryTheModelsNames) {
  for (ULONG type = KLBAR_TYPE_FIRST; type <= KLBAR_TYPE_LAST; ++type) {
    SCOPED_TRACE(type);
    FONTOBJ* f = Face(type, 100);
    ASSERT_NE(f, nullptr);
    ULONG cch = 0;
    const WCHAR* family = JnlIfiFamilyName(FONTOBJ_pifi(f), &cch);
    ASSERT_NE(family, nullptr);
    WCHAR name[64];
    ASSERT_GT(KLLoadString(static_cast<HMODULE>(res_), type, name, 64, FALSE), 0);
    EXPECT_EQ(std::u16string(family), std::u16string(name));
    EXPECT_EQ(std::u16string(family).substr(0, 6), u"KOLVA ");
  }
}

TEST_F(BarcodeTest, WhatStaysPlainGlyphs) {
  struct Case {
    const char* what;
    ULONG type;
    std::u16string text;
    ULONG size;  // 0.1 pt
    ULONG esc;
  } cases[] = {
      {"EAN-13 at 40 points", 302, u"490123456789", 400, 0},
      {"13 digits in EAN-13", 302, u"4901234567894", 700, 0},
      {"a letter among EAN-13 digits", 302, u"12A34", 700, 0},
      {"Codabar letters inside", 313, u"12A34", 300, 0},
      {"EAN-8 below its minimum", 300, u"1234567", 518, 0},
      {"Code 39 below its minimum", 304, u"AB-12", 258, 0},
      {"six digits in UPC-A", 318, u"123456", 700, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Device(600);
    FONTOBJ* f = Face(c.type, EmOf(c.size, 600), c.esc);
    ASSERT_TRUE(Text(Str(f, c.text, {500, 500}), f));
    auto recs = Page();
    EXPECT_EQ(Count(recs, KLJR_CLIP), 0u);
    EXPECT_EQ(Count(recs, KLJR_DRAWGLYPHBMP), c.text.size());
  }
  // The largest em whose size rounds below 59.9 points, and the smallest that does not.
  for (LONG em : {498l, 499l}) {
    SCOPED_TRACE(em);
    Device(600);
    FONTOBJ* f = Face(302, em);
    ASSERT_TRUE(Text(Str(f, u"490123456789", {500, 500}), f));
    auto recs = Page();
    EXPECT_EQ(Count(recs, KLJR_CLIP), em == 498 ? 0u : 2u);
  }
}

TEST_F(BarcodeTest, SlantedEscapementIsPlain) {
  const XFORML m = {0.70710678f, -0.70710678f, 0.70710678f, 0.70710678f, 0, 0};  // 45 degrees
  const std::string path = kltest::DriverDir() + "/KLBAR302.TTF";
  KL_TRUETYPE_SPEC spec{};
  spec.pFace = path.c_str();
  spec.lEmHeight = EmOf(700, 600);
  spec.pxform = &m;
  spec.iUniq = 9;
  FONTOBJ* f = KLEngCreateTrueTypeFont(&spec);
  ASSERT_NE(f, nullptr);
  fonts_.push_back(f);
  EXPECT_EQ(KLGetOrientation(FONTOBJ_pxoGetXform(f)), 450);
  ASSERT_TRUE(Text(Str(f, u"490123456789", {500, 500}), f));
  auto recs = Page();
  EXPECT_EQ(Count(recs, KLJR_CLIP), 0u);
  EXPECT_EQ(Count(recs, KLJR_DRAWGLYPHBMP), 12u);
}

TEST_F(BarcodeTest, BatchDividesIntoRuns) {
  FONTOBJ* f = Face(302, EmOf(700, 600));
  ASSERT_TRUE(CreateWorkBuffer(priv()->pBarCode, 32, 0, 0xFFFFFF));
  BarCodeWork* work = priv()->pBarCode->pWork;
  auto runs = [&](STROBJ* s) {
    EXPECT_TRUE(KLBARCheck(res_, 600, s->pgp, s->cGlyphs, f, s, FONTOBJ_pxoGetXform(f), priv()->pBarCode));
    return std::vector<ULONG>(work->aulRunLength, work->aulRunLength + work->cRuns);
  };
  EXPECT_EQ(runs(Str(f, u"12A34", {500, 500})), (std::vector<ULONG>{2, 0, 2}));
  // Twelve digits on the line, and one more far off: a run of its own.
  STROBJ* s = Str(f, u"4901234567891", {500, 500});
  std::vector<POINTL> pos(13);
  for (ULONG i = 0; i < 13; ++i) pos[i] = s->pgp[i].ptl;
  pos[12].x += 300;
  EXPECT_EQ(runs(Str(f, u"4901234567891", {0, 0}, pos.data())), (std::vector<ULONG>{12, 1}));
  // A glyph that is no typed character alone: no barcode.
  EXPECT_FALSE(KLBARCheck(res_, 600, Str(f, u"A", {0, 0})->pgp, 1, f, nullptr, FONTOBJ_pxoGetXform(f), priv()->pBarCode));
  EXPECT_EQ(priv()->pBarCode->ulLastType, 0u);
  DestroyWorkBuffer(priv()->pBarCode);
}

// ---------------------------------------------------------------------------
// Drawing around the bars

// The positions of a string laid out at one go, for drawing it in parts.
std::vector<POINTL> Positions(STROBJ* s) {
  std::vector<POINTL> p;
  for (ULONG i = 0; i < s->cGlyphs; ++i) p.push_back(s->pgp[i].ptl);
  return p;
}

TEST_F(BarcodeTest, TwoCallsJoinIntoOneBarcode) {
  for (ULONG esc : {0ul, 900ul, 1800ul, 2700ul}) {
    SCOPED_TRACE(esc);
    Device(600);
    FONTOBJ* f = Face(302, EmOf(700, 600), esc);
    const std::vector<POINTL> pos = Positions(Str(f, u"490123456789", {3000, 3000}));
    ASSERT_TRUE(Text(Str(f, u"49012", {0, 0}, pos.data()), f));
    const size_t first = ch_.All().size();
    ASSERT_TRUE(Text(Str(f, u"3456789", {0, 0}, pos.data() + 5), f));
    auto recs = Page();
    // The first call's five plain glyphs; the second's clip, its white rectangle over
    // them, and one whole barcode.
    ASSERT_GE(recs.size(), 7u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(recs[i].kind, KLJR_DRAWGLYPHBMP);
    EXPECT_EQ(recs[5].kind, KLJR_CLIP);
    ASSERT_EQ(recs[6].kind, KLJR_SHAPE);
    EXPECT_EQ(U16(recs[6].bytes + 2), KLJ_SHAPE_RECTANGLES);
    EXPECT_EQ(U16(recs[6].bytes + 22), 0x0D0Du);
    EXPECT_EQ(U32(recs[6].bytes + 24 + 16 + 8), 0xFFFFFFu);  // white
    EXPECT_GT(first, 0u);
    EXPECT_EQ(Decode(recs, "join-" + std::to_string(esc), kZbarOptions),
              std::vector<std::string>{"EAN-13:4901234567894"});
  }
}

TEST_F(BarcodeTest, Code128JoinSpreadsByCharacterUnits) {
  FONTOBJ* f = Face(308, EmOf(400, 600));
  const std::vector<POINTL> pos = Positions(Str(f, u"AB12345", {3000, 3000}));
  ASSERT_TRUE(Text(Str(f, u"AB12", {0, 0}, pos.data()), f));
  EXPECT_EQ(priv()->pBarCode->cLast, 4u);
  // The next position after a digit that follows a digit: one digit step on.
  EXPECT_EQ(priv()->pBarCode->ptlNext.x, 2 * pos[3].x - pos[2].x);
  ASSERT_TRUE(Text(Str(f, u"345", {0, 0}, pos.data() + 4), f));
  auto recs = Page();
  EXPECT_EQ(Count(recs, KLJR_SHAPE), 1u);
  EXPECT_EQ(Decode(recs, "join128", kZbarOptions), std::vector<std::string>{"CODE-128:AB12345"});
}

TEST_F(BarcodeTest, JoinStateEndsWithThePageAndWithAPlainGlyph) {
  FONTOBJ* f = Face(302, EmOf(700, 600));
  const std::vector<POINTL> pos = Positions(Str(f, u"490123456789", {3000, 3000}));
  // A page start between the two calls: nothing to continue.
  ASSERT_TRUE(Text(Str(f, u"49012", {0, 0}, pos.data()), f));
  EXPECT_EQ(priv()->pBarCode->cLast, 5u);
  JnlStartPage(&dev_);
  EXPECT_EQ(priv()->pBarCode->cLast, 0u);
  ch_ = jnltest::Channel();
  ASSERT_TRUE(Text(Str(f, u"3456789", {0, 0}, pos.data() + 5), f));
  auto recs = Page();
  EXPECT_EQ(Count(recs, KLJR_SHAPE), 0u);
  EXPECT_EQ(Count(recs, KLJR_DRAWGLYPHBMP), 7u);

  // A call whose first glyph is no typed character continues nothing (its first run
  // has length 0) and forgets what there was.
  ASSERT_TRUE(Text(Str(f, u"49012", {0, 0}, pos.data()), f));
  std::vector<POINTL> rest(pos.begin() + 5, pos.end());
  rest.push_back({2 * pos[11].x - pos[10].x, pos[11].y});
  ASSERT_TRUE(Text(Str(f, u" 3456789", {0, 0}, rest.data()), f));
  recs = Page();
  EXPECT_EQ(Count(recs, KLJR_SHAPE), 0u);
  EXPECT_EQ(Count(recs, KLJR_CLIP), 0u);
  EXPECT_EQ(Count(recs, KLJR_DRAWGLYPHBMP), 13u);
  EXPECT_EQ(priv()->pBarCode->cLast, 7u);  // the last run of that call

  // A device reset starts the document again on the new device: a new control.
  ASSERT_TRUE(JnlStartDoc(&dev_, nullptr, 1));
  ASSERT_NE(priv()->pBarCode, nullptr);
  EXPECT_EQ(priv()->pBarCode->cLast, 0u);
}

TEST_F(BarcodeTest, PlainTextAfterABarcodeGetsTheCallsClipBack) {
  FONTOBJ* f = Face(302, EmOf(700, 600));
  const RECTL app = {0, 0, 100000, 3050};  // cuts the barcode's lower part
  CLIPOBJ* clip = KLEngCreateClip(DC_RECT, &app, 1, 0);
  ASSERT_NE(clip, nullptr);
  ASSERT_TRUE(Text(Str(f, u"490123456789 12", {3000, 3000}), f, clip));
  KLEngDeleteClip(clip);
  auto recs = Page();
  std::vector<std::vector<LONG>> clips;
  size_t lastClip = 0;
  for (size_t i = 0; i < recs.size(); ++i)
    if (recs[i].kind == KLJR_CLIP) {
      const BYTE* p = recs[i].bytes;
      ASSERT_EQ(I32(p + 2), KLJ_CLIP_RECT);
      clips.push_back({I32(p + 6), I32(p + 10), I32(p + 14), I32(p + 18)});
      lastClip = i;
    }
  ASSERT_EQ(clips.size(), 3u);  // the call's, the barcode's, the call's again
  EXPECT_EQ(clips[0], (std::vector<LONG>{0, 0, 100000, 3050}));
  EXPECT_EQ(clips[2], clips[0]);
  EXPECT_LE(clips[1][3], 3050);
  EXPECT_GT(clips[1][2], clips[1][0]);
  // The space and the two digits after the barcode, under the call's clip.
  EXPECT_EQ(recs.size() - lastClip - 1, 3u);
  for (size_t i = lastClip + 1; i < recs.size(); ++i) EXPECT_EQ(recs[i].kind, KLJR_DRAWGLYPHBMP);
}

TEST_F(BarcodeTest, BlackAndWhiteAndGlyphCache) {
  struct Case {
    const char* what;
    bool color;
    ULONG recorderFlags, pdevFlags;
    ULONG fore;
  } cases[] = {
      {"colour, no cache", true, 0, 0, 0x000000},
      {"colour, cache", true, 0, KLPDEVF_GLYPH_CACHE, 0x000000},
      {"black and white, grey text", false, JNLF_BLACK_WHITE, 0, 0x808080},
      {"black and white, cache", false, JNLF_BLACK_WHITE, KLPDEVF_GLYPH_CACHE, 0x404040},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Device(300, c.color, c.recorderFlags, c.pdevFlags);
    FONTOBJ* f = Face(308, EmOf(300, 300), 0, 77);
    ASSERT_TRUE(Text(Str(f, u"KL-C560", {1000, 1000}), f, nullptr, c.fore));
    ASSERT_TRUE(Text(Str(f, u"KL-C561", {1000, 1400}), f, nullptr, c.fore));
    auto recs = Page();
    size_t refs = 0, defined = 0;
    for (const auto& r : recs)
      if (r.kind == KLJR_DRAWGLYPHBMP) {
        const LONG size = I32(r.bytes + 14);
        if (size < 0) ++refs;
        if (size > 0 && I32(r.bytes + 18) > 0) ++defined;
        if (c.recorderFlags & JNLF_BLACK_WHITE) {
          EXPECT_EQ(U32(r.bytes + 10), 0u);
        }
      }
    if (c.pdevFlags & KLPDEVF_GLYPH_CACHE) {
      // The second barcode's elements but its last digit and check character come by
      // reference: start, K, L, -, C, 5, 6 and the stop.
      EXPECT_EQ(refs, 8u);
    } else {
      EXPECT_EQ(refs, 0u);
      EXPECT_EQ(defined, 0u);
    }
    std::vector<std::string> lines = Decode(recs, "cache", kZbarOptions);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"CODE-128:KL-C560", "CODE-128:KL-C561"}));
  }
}

// ---------------------------------------------------------------------------
// Faults

TEST_F(BarcodeTest, LongDigitRunsAndLargeCheckSums) {
  // 200 digits: no scratch of 128 digits to overrun. 40 tildes: Code 128's weighted
  // sum is 104 + 94 x 820 = 77184, past 16 bits.
  std::u16string digits, tildes(40, u'~');
  for (int i = 0; i < 200; ++i) digits += static_cast<char16_t>(u'0' + (i * 7) % 10);
  for (const auto& [text, type] : {std::pair{digits, 308ul}, std::pair{tildes, 308ul}, std::pair{digits, 310ul}}) {
    SCOPED_TRACE(type);
    Device(300);
    FONTOBJ* f = Face(type, EmOf(MinSize(type), 300));
    ASSERT_TRUE(Text(Str(f, text, {500, 500}), f));
    auto recs = Page();
    std::vector<std::string> options = kZbarOptions;
    options.push_back("-Si25.max-length=0");
    const std::string data(text.begin(), text.end());
    EXPECT_EQ(Decode(recs, "long", options),
              std::vector<std::string>{(type == 308 ? "CODE-128:" : "I2/5:") + data});
  }
}

TEST_F(BarcodeTest, WideBarcodeKeepsItsWidthPast16Bits) {
  // 82 characters of Code 39 at a 2000-pixel em: W = 805, t = 84 x 805 = 67620.
  Device(600, true, 0, KLPDEVF_GLYPH_CACHE);
  FONTOBJ* f = Face(304, 2000, 0, 55);
  ASSERT_TRUE(Text(Str(f, std::u16string(82, u'A'), {1000, 3000}), f));
  auto recs = Page();
  ASSERT_GE(Count(recs, KLJR_CLIP), 1u);
  const BYTE* p = nullptr;
  for (const auto& r : recs)
    if (r.kind == KLJR_CLIP) {
      p = r.bytes;
      break;
    }
  const LONG L = (805 * 20 * 2 + 29) / 58;  // round(805 x 20 / 29)
  EXPECT_EQ(I32(p + 14) - I32(p + 6), L + 67620);
}

TEST_F(BarcodeTest, RowsReachTheBarHeightAndNoFurther) {
  ASSERT_TRUE(CreateWorkBuffer(priv()->pBarCode, 4, 0, 0xFFFFFF));
  BarCodeWork* work = priv()->pBarCode->pWork;
  work->ulType = 304;
  work->lEm = 130;  // R = round(130 x 12 / 13) = 120
  work->cElements = 1;
  const LONG w0 = 29;  // L = 20
  struct Case {
    LONG total;
    ULONG rows;
    LONG lastShift;
  } cases[] = {
      {1560, 2, 120},  // h = 1600 x 3 / 20 = 240 = 2R: two rows, not three
      {1960, 3, 180},  // h = 300 = 2.5R: the third row ends at H
      {100, 1, 0},     // h below R: one row of R
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    work->lTotal = c.total;
    EXPECT_EQ(KLBARCalHeight(work, &w0), c.rows);
    EXPECT_EQ(work->lRowHeight, 120);
    EXPECT_EQ(KLBARRowShift(work, c.rows - 1), c.lastShift);
    EXPECT_EQ(KLBARRowShift(work, c.rows - 1) + work->lRowHeight, std::max<LONG>(work->lBarHeight, 120));
  }
  DestroyWorkBuffer(priv()->pBarCode);
}

TEST_F(BarcodeTest, GeometryOfTheEdgeCases) {
  ASSERT_TRUE(CreateWorkBuffer(priv()->pBarCode, 16, 0, 0xFFFFFF));
  BarCodeWork* work = priv()->pBarCode->pWork;
  // EAN-13 at em = 600: W = 52, widths 82, 22, 52 x 6, 37, 52 x 6, 22, t = 787, R = 529.
  work->ulType = 302;
  work->lEm = 600;
  work->ulEscapement = 0;
  KLBARGlyphToChar(work);
  KLBARFontWidths(work);
  EXPECT_EQ(work->lElemWidth, 52);
  std::vector<BYTE> el(64), tx(64);
  ASSERT_TRUE(KLBARChange(work, reinterpret_cast<const BYTE*>("490123456789"), 12, el.data(), tx.data()));
  std::vector<LONG> we(64), wt(64);
  ASSERT_TRUE(KLBARCharWidths(work, el.data(), tx.data(), we.data(), wt.data()));
  EXPECT_EQ(std::vector<LONG>(we.begin(), we.begin() + 16),
            (std::vector<LONG>{82, 22, 52, 52, 52, 52, 52, 52, 37, 52, 52, 52, 52, 52, 52, 22}));
  EXPECT_EQ(work->lTotal, 787);
  EXPECT_EQ(KLBARCalHeight(work, we.data()), 1u);
  EXPECT_EQ(work->lRowHeight, 529);
  EXPECT_EQ(KLBARBarAcross(work, {0, 0}, 154, 0), 23);
  EXPECT_EQ(KLBAROCRBOffset(work, 228, 3), 530);
  // At 1800 the digits stand 37 pixels further across than the guards.
  work->ulEscapement = 1800;
  EXPECT_EQ(KLBARBarAcross(work, {0, 0}, 131, 0) - KLBARBarAcross(work, {0, 0}, 154, 0), 37);
  // EAN-8 at em = 600: W = 60, L = 60, R = 513, text 486 below the bars.
  work->ulType = 300;
  work->ulEscapement = 0;
  KLBARGlyphToChar(work);
  KLBARFontWidths(work);
  ASSERT_TRUE(KLBARChange(work, reinterpret_cast<const BYTE*>("1234567"), 7, el.data(), tx.data()));
  ASSERT_TRUE(KLBARCharWidths(work, el.data(), tx.data(), we.data(), wt.data()));
  KLBARCalHeight(work, we.data());
  EXPECT_EQ(work->lElemWidth, 60);
  EXPECT_EQ(work->lLead, 60);
  EXPECT_EQ(work->lRowHeight, 513);
  EXPECT_EQ(KLBAROCRBOffset(work, 225, 1), 486);
  // Code 39 with text at em = 600: W = 176, L = 121, T = 297, R = 400, H = R.
  work->ulType = 305;
  KLBARGlyphToChar(work);
  KLBARFontWidths(work);
  ASSERT_TRUE(KLBARChange(work, reinterpret_cast<const BYTE*>("AB-12"), 5, el.data(), tx.data()));
  ASSERT_TRUE(KLBARCharWidths(work, el.data(), tx.data(), we.data(), wt.data()));
  EXPECT_EQ(work->lTotal, 7 * 176);
  EXPECT_EQ(KLBARCalHeight(work, we.data()), 1u);
  EXPECT_EQ(work->lElemWidth, 176);
  EXPECT_EQ(work->lLead, 121);
  EXPECT_EQ(work->lTextOffset, 297);
  EXPECT_EQ(work->lRowHeight, 400);
  EXPECT_EQ(work->lBarHeight, 400);
  DestroyWorkBuffer(priv()->pBarCode);
}

}  // namespace

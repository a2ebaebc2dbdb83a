// The encoder, the budget, the unit and the cached setters of one build of the vector
// module (this file is built once per build), checked against hand-computed bytes and
// read back with the test stream reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kplread.h"
#include "pmtest.h"
#include "pmtoken.h"
#include "vec_internal.h"
#include "vec_media.h"

namespace {

using namespace vec;

class VecUnit : public pmtest::ContextTest<VectorContext, kContextSize, kRow> {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    V()->resX = V()->resY = 600;
  }
  // Ends the stream (leaving the compact form) and returns its bytes.
  std::string Bytes() {
    Compact(Job(), V(), false);
    return Finish();
  }
  // Packs values and a name into bytes, as one compact command.
  std::string Packed(std::vector<LONG> values, const char* name) {
    Packing p;
    Numbers(Job()->pChannel, &p, static_cast<int>(values.size()), values.data());
    EXPECT_NE(Name(Job()->pChannel, &p, name), 0u);
    return Finish();
  }
};

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

TEST_F(VecUnit, NumberClassesAndNames) {
  struct Case {
    const char* name;
    std::vector<LONG> values;
    const char* command;
    std::string bytes;
  };
  const Case cases[] = {
      {"zero is the nibble 5", {0}, "lG", B({0x5F, 0x10})},
      {"minus one", {-1}, "lG", B({0x81, 0xF1})},
      {"largest compact value", {65534}, "bG", B({0x3F, 0xFF, 0xEF, 0x20})},
      {"4095 has three digits", {4095}, "lG", B({0x2F, 0xFF, 0xF1})},
      {"4096 has four", {4096}, "lG", B({0x31, 0x00, 0x0F, 0x10})},
      {"most negative", {-65534}, "lG", B({0xBF, 0xFF, 0xEF, 0x10})},
      {"move to 0, 100, 200", {0, 100, 200}, "mvpG", B({0x51, 0x64, 0x1C, 0x8F, 0x40})},
      {"no parameters", {}, "enpG", B({0xF9})},
      {"last code", {}, "drpG", B({0xFF})},
      {"sixteen", {16, -16}, "rG", B({0x11, 0x09, 0x10, 0xFC})},
  };
  (void)Finish();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job()->pChannel = OpenChannel();  // a fresh stream for each case
    EXPECT_EQ(Packed(c.values, c.command), c.bytes);
  }
}

TEST_F(VecUnit, UnknownNameIsNeverCoded) {
  Packing p;
  EXPECT_EQ(Name(Job()->pChannel, &p, "xyG"), 0u);
  EXPECT_EQ(NameCode("xyG"), 0);
  EXPECT_EQ(Finish(), "");
}

TEST_F(VecUnit, CompactSwitchAndTextForms) {
  const LONG move[3] = {0, 100, 200};
  JobContext* j = Job();
  (void)CodeTable(j, V());
  (void)PathCommand(j, V(), "mvpG", 3, move, nullptr);
  (void)PathCommand(j, V(), "enpG", 0, nullptr, nullptr);
  (void)Kpl(j, V(), GS "rhE");
  (void)Kpl(j, V(), GS "rhE");
  // A value without a compact form sends that command as text, then compact again.
  const LONG far[3] = {0, 70000, -1};
  (void)PathCommand(j, V(), "mvpG", 3, far, nullptr);
  (void)PathCommand(j, V(), "clpG", 0, nullptr, nullptr);
  // An unknown name is written as text.
  (void)PathCommand(j, V(), "zzpG", 3, move, nullptr);
  std::string s = Bytes();
  std::string table = std::string("\x1D" "54;1ec{E") + "lGbGpGmvpGlnpGbzpGclpGbgpGenpGrrpGcapGrGeavpGefvpGdrpG";
  std::string expect = table + "\x1D" "1;1ecE" + B({0x51, 0x64, 0x1C, 0x8F, 0x40, 0xF9, 0xF0}) +
                       "\x1D" "rhE" "\x1D" "rhE" "\x1D" "0;70000;-1mvpG" "\x1D" "1;1ecE" + B({0xF7, 0xF0}) +
                       "\x1D" "0;100;200zzpG";
  EXPECT_EQ(s, expect);
  kplread::Result r = kplread::Read(s);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.compactEnters, 2);
  EXPECT_EQ(r.compactLeaves, 2);
  ASSERT_EQ(kplread::Count(r, kplread::Kind::Compact), 3u);
  EXPECT_EQ(r.items[2].name, "mvpG");
  EXPECT_EQ(r.items[2].params, (std::vector<std::string>{"0", "100", "200"}));
}

TEST_F(VecUnit, FormRegistrationNeverUsesTheCompactForm) {
  V()->formMode = kFormRegistration;
  const LONG line[4] = {10, 20, 30, -40};
  (void)PathCommand(Job(), V(), "lnpG", 4, line, nullptr);
  PiecesBegin(Job(), V());
  PiecesParam(Job(), 7);
  PiecesPoint(Job(), 1, 2, false);
  PiecesPoint(Job(), 3, -4, true);
  (void)PiecesEnd(Job(), "lnpG");
  EXPECT_EQ(Bytes(), "\x1D" "10;20;30;-40lnpG" "\x1D" "7;1;2;3;-4lnpG");
}

TEST_F(VecUnit, UnitFormatsTheValue) {
  struct Case {
    WORD res;
    const char* text;
  };
  const Case cases[] = {{300, "0.24"}, {600, "0.12"}, {1200, "0.06"}, {72, "1.00"}, {240, "0.30"}, {7200, "0.01"}};
  for (const Case& c : cases) {
    char out[16];
    UnitText(c.res, out);
    EXPECT_STREQ(out, c.text) << c.res;
  }
}

// Hand-computed budgets: W, H, memory and resolution give F, P, B and the capacity.
TEST_F(VecUnit, GlyphBudget) {
  struct Case {
    const char* name;
    LONG w, h;
    DWORD memory;
    WORD res;
    DWORD mono, colour;
  };
  const Case cases[] = {
      // A4 at 600 dpi, 64 MB: mono B = 17,608,874 (upper bound); colour F - P < 0.
      {"a4_600_64mb", 4720, 6776, 65536, 600, 3552, 400},
      // A4 at 300 dpi, 64 MB: both above the 300 dpi upper bound.
      {"a4_300_64mb", 2360, 3388, 65536, 300, 310, 310},
      // 4 MB: F < 0 in both.
      {"a4_300_4mb", 2360, 3388, 4096, 300, 25, 25},
      // 16 MB at 600 dpi: mono B = (12,132,352 - 8,162,816) / 3 = 1,323,178.
      {"a4_600_16mb", 4720, 6776, 16384, 600, 2584, 400},
      // 512 MB at 1200 dpi: colour B = (515,211,264 - 346,071,040) / 3, above the bound.
      {"a4_1200_512mb", 9440, 13552, 524288, 1200, 3552, 3552},
      // No memory at all.
      {"no_memory", 4720, 6776, 0, 600, 400, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobSettings js = SampleSettings();
    js.dwOutputWidth = static_cast<DWORD>(c.w);
    js.dwOutputLength = static_cast<DWORD>(c.h);
    js.dwPrinterMemory = c.memory;
    EXPECT_EQ(GlyphCapacity(js, c.res, c.res), kColour ? c.colour : c.mono);
  }
}

TEST_F(VecUnit, CachedSettersWriteOnlyChanges) {
  JobContext* j = Job();
  VectorContext* v = V();
  SetRop(j, v, 2, 0xCC);
  SetRop(j, v, 2, 0xCC);
  SetRop(j, v, 0, 0xCC);  // no such kind
  SetLine(j, v, 3, 1, 1, 0);
  SetLine(j, v, 3, 1, 1, 2);
  SetDrawMode(j, v, 0);  // the cache starts at 0
  SetDrawMode(j, v, 2);
  SetFillRule(j, v, 1);
  SetClipMode(j, v, 1);
  SetCompression(j, v, 3);
  SetCompression(j, v, 3);
  SetPosition(j, v, 100, 200, true);
  SetPosition(j, v, 150, 200, false);
  SetPosition(j, v, 150, 250, false);
  RelativeMove(j, v, 1, -1, 90);
  RelativeMove(j, v, 5, 0, 0);
  RelativeMove(j, v, 2, 3, 180);
  RelativeMove(j, v, 2, 3, 270);
  std::string bc = kColour ? "3bcF" : "3bcI";
  std::vector<std::string> expect = {"2;204wfE", "3;1;1lwG", "1;2lpG", "2dmG", "1irG", "1cmE", bc,
                                     "100X", "200Y", "150X", "150X", "250Y", "-1H", "-1V", "5H",
                                     "-2H", "-3V", "-3H", "2V"};
  kplread::Result r = kplread::Read(Bytes());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(kplread::Commands(r), expect);
}

TEST_F(VecUnit, GreyAndPatternCaches) {
  if constexpr (kColour) GTEST_SKIP() << "monochrome setters";
  JobContext* j = Job();
  VectorContext* v = V();
  SetGrey(j, v, 0, 0);  // the first fill of grey 0 writes nothing
  SetGrey(j, v, 0, GreyLevel(0x00FF8040));
  SetGrey(j, v, 0, GreyLevel(0x00FF8040));
  SetPattern(j, v, 1, 0, 100);
  SetPattern(j, v, 1, 1, 3 << 16);
  kplread::Result r = kplread::Read(Bytes());
  ASSERT_TRUE(r.ok) << r.error;
  // (0x40 * 30 + 0x80 * 59 + 0xFF * 11) / 100 = 12277 / 100 = 122.
  EXPECT_EQ(kplread::Commands(r), (std::vector<std::string>{"1;0;122ccE", "1;0;100spE", "1;1;3spE"}));
}

TEST_F(VecUnit, BrushSlotsAndPenColour) {
  if constexpr (!kColour) GTEST_SKIP() << "colour setters";
  JobContext* j = Job();
  VectorContext* v = V();
  SetBrushSlot(j, v, 3, 1, 0x00332211, 0, 0, false);
  SetBrushSlot(j, v, 3, 1, 0x00332211, 0, 0, false);
  SetBrushSlot(j, v, 3, 1, 0x00332211, 0, 1, false);  // only the pattern word changes
  SetBrushSlot(j, v, 2, 2, 0x000000FF, 0x00FFFFFF, (4u << 16) | 1, false);
  SetBrushSlot(j, v, 2, 3, 0, 0, 9u << 16, false);
  SetBrushSlot(j, v, 2, 3, 0, 0, 9u << 16, true);
  SetBrushSlot(j, v, 6, 1, 0, 0, 0, true);  // no such key
  SetPenColour(j, v, 0x00010203);
  SetPenColour(j, v, 0x00010203);
  kplread::Result r = kplread::Read(Bytes());
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<std::string> expect = {
      "1;2;3;17;34;51fpE", "3;2;1;0;0cpE",       "1;2;3;17;34;51fpE", "3;2;1;0;1cpE",
      "1;2;3;255;0;0fpE",  "0;2;3;255;255;255bpE", "2;2;2;4;1cpE",      "2;2;3;9;0cpE",
      "2;2;3;9;0cpE",      "2;2;3;3;2;1fpE",
  };
  EXPECT_EQ(kplread::Commands(r), expect);
}

TEST_F(VecUnit, StateReset) {
  JobContext* j = Job();
  VectorContext* v = V();
  SetRop(j, v, 1, 0xF0);
  SetFillRule(j, v, 1);
  StateReset(j, v);
  SetRop(j, v, 1, 0xF0);
  SetFillRule(j, v, 1);
  kplread::Result r = kplread::Read(Bytes());
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<std::string> expect = {"1;240wfE", "1irG"};
  if constexpr (!kColour) {
    // The monochrome reset resends the screen (contrast 0 at 600 dpi gives 141).
    expect.push_back("2tsE");
    expect.push_back("1;45;141htmE");
  }
  expect.push_back("1;240wfE");
  expect.push_back("1irG");
  EXPECT_EQ(kplread::Commands(r), expect);
}

}  // namespace

namespace {

// Size names go out unquoted after GS: digits only, bounded by their field.
TEST(VecNames, SizeAndKindNames) {
  struct Case {
    const char* field;
    size_t width;
    PmTokenKind kind;
    const char* out;  // nullptr: refused
  };
  const Case cases[] = {
      {"2", 10, PM_TOKEN_DIGITS, "2"},
      {"1234567890", 10, PM_TOKEN_DIGITS, "1234567890"},
      {"12345678901", 10, PM_TOKEN_DIGITS, "1234567890"},  // no terminator: the field only
      {"2A", 10, PM_TOKEN_DIGITS, nullptr},
      {"-1", 10, PM_TOKEN_DIGITS, nullptr},
      {"", 10, PM_TOKEN_DIGITS, nullptr},
      {"PLAIN", 6, PM_TOKEN_NAME, "PLAIN"},
      {"OHP;X", 6, PM_TOKEN_NAME, nullptr},
      {"A\x1D", 6, PM_TOKEN_NAME, nullptr},
  };
  for (const Case& c : cases) {
    char out[16] = "x";
    BOOL ok = PmCopyToken(c.field, c.width, out, c.width + 1, c.kind);
    EXPECT_EQ(ok != 0, c.out != nullptr) << c.field;
    EXPECT_STREQ(out, c.out ? c.out : "") << c.field;
  }
}

// A font-metrics block of codes 0x20..0x22 with a width table: widths 500, 250, 333
// and the default's 600 at a design height of 1000; the offset table's entry 6 names
// the sub-record at 100, whose font-selection data (7 bytes) sit at 128.
std::vector<BYTE> MetricsBlock() {
  std::vector<BYTE> b(141, 0);
  auto put16 = [&](size_t at, unsigned v) { b[at] = static_cast<BYTE>(v), b[at + 1] = static_cast<BYTE>(v >> 8); };
  auto put32 = [&](size_t at, unsigned v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
  b[26] = 1;  // a width table follows
  put16(24, 1000);
  b[32] = 0x20, b[33] = 0x22, b[34] = 3;
  const unsigned widths[] = {500, 250, 333, 600};
  for (size_t i = 0; i < 4; ++i) put16(58 + 2 * i, widths[i]);
  put32(66 + 24, 100);  // the offsets follow the widths' four entries
  put16(100 + 12, 0);   // no code table
  put32(100 + 20, 128);
  put16(128 + 4, 7);
  std::memcpy(b.data() + 134, "\x1d" "1;2ssF", 7);
  return b;
}

TEST(VecFontMetrics, WidthTableAdvances) {
  std::vector<BYTE> b = MetricsBlock();
  FontMetricsView m;
  ASSERT_TRUE(ReadFontMetrics(b.data(), static_cast<DWORD>(b.size()), &m));
  EXPECT_EQ(m.selectLength, 7u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.select), 7), "\x1d" "1;2ssF");
  EXPECT_EQ(TableAdvance(m, 0x20, 40), 20);  // 500 * 40 / 1000
  EXPECT_EQ(TableAdvance(m, 0x22, 30), 10);  // 333 * 30 / 1000 = 9.99
  EXPECT_EQ(TableAdvance(m, 0xFF, 50), 30);  // outside the font: the default's 600
  // A default index past the table, a design height of 0 and no table give none.
  b[34] = 4;
  ASSERT_TRUE(ReadFontMetrics(b.data(), static_cast<DWORD>(b.size()), &m));
  EXPECT_EQ(TableAdvance(m, 0xFF, 50), -1);
  EXPECT_EQ(TableAdvance(m, 0x21, 40), 10);
  b[24] = b[25] = 0;
  ASSERT_TRUE(ReadFontMetrics(b.data(), static_cast<DWORD>(b.size()), &m));
  EXPECT_EQ(TableAdvance(m, 0x21, 40), -1);
  b[26] = 0;
  b[24] = 0xE8, b[25] = 0x03;
  std::vector<BYTE> plain = b;
  // Without the table the offsets start at 58: move entry 6 there.
  std::memcpy(plain.data() + 58 + 24, b.data() + 66 + 24, 4);
  ASSERT_TRUE(ReadFontMetrics(plain.data(), static_cast<DWORD>(plain.size()), &m));
  EXPECT_EQ(TableAdvance(m, 0x21, 40), -1);
}

TEST(VecFontMetrics, OffsetsOutsideTheBlockAreRefused) {
  struct Case {
    const char* name;
    size_t at;
    std::vector<BYTE> bytes;  // written at `at`; empty: the block cut to `at` bytes
  } cases[] = {
      {"shorter than the header", 57, {}},
      {"selection data cut by a byte", 140, {}},
      {"offset table past the end", 93, {}},
      {"sub-record past the end", 90, {0xF0, 0xFF, 0xFF, 0xFF}},
      {"sub-record offset wrapping", 90, {0xFC, 0xFF, 0xFF, 0xFF}},
      {"selection data offset past the end", 120, {140, 0, 0, 0}},
      {"selection length past the end", 132, {8, 0}},
      {"selection shorter than its prefix", 132, {6, 0}},
      {"last code below the first", 33, {0x1F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> b = MetricsBlock();
    if (c.bytes.empty()) b.resize(c.at);
    else std::memcpy(b.data() + c.at, c.bytes.data(), c.bytes.size());
    FontMetricsView m;
    EXPECT_FALSE(ReadFontMetrics(b.data(), static_cast<DWORD>(b.size()), &m));
  }
}

}  // namespace

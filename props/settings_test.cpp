// The settings exports on a devmode in an outside tool's block: levels, ranges,
// values, every result code, and an A3 2-up devmode made through them printed by
// the main job.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "devmode.h"
#include "klrun.h"
#include "propexports.h"
#include "proptest.h"

namespace klprops {
namespace {

// An outside tool's block: the devmode's public and private parts at offsets of
// their own (odd ones: the block's layout is the tool's), the text, the printer.
class Settings : public PrinterTest {
 protected:
  static constexpr size_t kPublicAt = 701, kPrivateAt = 923;
  void SetUp() override {
    PrinterTest::SetUp();
    block_.assign(2048, 0);
    const WORD pub = kPublicAt, priv = kPrivateAt;
    std::memcpy(&block_[KLDD_OFF_PUBLIC], &pub, 2);
    std::memcpy(&block_[KLDD_OFF_PRIVATE], &priv, 2);
    std::strcpy(reinterpret_cast<char*>(&block_[KLDD_OFF_TEXT]), "Settings tool, version 1.0 of the year");
    std::strcpy(reinterpret_cast<char*>(&block_[KLDD_OFF_PRINTER]), KL_SAMPLE_PRINTER_NAME);
    WCHAR name[] = u"KOLVA KL-C560";
    PrivateDevmode dm;
    ASSERT_EQ(DocumentPropertiesW(nullptr, Printer(), name, KLPublicPart(&dm), nullptr, DM_OUT_BUFFER), IDOK);
    Put(dm);
  }
  void Put(const PrivateDevmode& dm) {
    std::memcpy(&block_[kPublicAt], &dm, 220);
    std::memcpy(&block_[kPrivateAt], reinterpret_cast<const BYTE*>(&dm) + 220, 466);
  }
  PrivateDevmode Get() const {
    PrivateDevmode dm;
    std::memcpy(&dm, &block_[kPublicAt], 220);
    std::memcpy(reinterpret_cast<BYTE*>(&dm) + 220, &block_[kPrivateAt], 466);
    return dm;
  }
  INT Range(DWORD item, void* r) { return KLDD_GetRange(block_.data(), item, r); }
  INT Data(DWORD item, void* r) { return KLDD_GetData(block_.data(), item, r); }
  INT Set(DWORD item, ULONG_PTR v) { return KLDD_SetData(block_.data(), item, v); }
  INT SetRecord(DWORD item, std::vector<SHORT> fields) {
    fields.resize(400);
    return Set(item, reinterpret_cast<ULONG_PTR>(fields.data()));
  }
  std::vector<BYTE> block_;
};

// A record of i16 fields (room for the 260-byte texts and the level at +264).
struct Record {
  SHORT f[200] = {};
  void* p() { return f; }
  SHORT operator[](size_t i) const { return f[i]; }
  void List(size_t at, void* storage) { std::memcpy(reinterpret_cast<BYTE*>(f) + at, &storage, sizeof storage); }
};

TEST(SettingsLevels, EveryItemHasItsLevel) {
  const std::vector<std::pair<DWORD, INT>> levels = {
      {10, 2}, {20, 2}, {30, 2}, {40, 2}, {50, 3}, {60, 3}, {90, 3}, {120, 2}, {130, 2}, {140, 2}, {160, 3}, {170, 3},
      {180, 3}, {190, 3}, {202, 2}, {210, 3}, {220, 3}, {230, 3}, {240, 3}, {250, -1}, {260, -1}, {270, -1},
      {280, -1}, {999, -1}};
  for (const auto& [item, level] : levels) EXPECT_EQ(KLDD_GetCmdLevel(0, item), level) << item;
  EXPECT_EQ(KLDD_GetOrgDevMode(nullptr, nullptr), 1);
}

TEST_F(Settings, CopiesAreCheckedAgainstTheirRange) {
  Record r;
  ASSERT_EQ(Range(10, r.p()), KLDD_OK);
  EXPECT_EQ(r[0], 999);
  EXPECT_EQ(Set(10, 3), KLDD_OK);
  ASSERT_EQ(Data(10, r.p()), KLDD_OK);
  EXPECT_EQ(r[0], 3);
  for (ULONG_PTR bad : {0u, 1000u}) EXPECT_EQ(Set(10, bad), KLDD_BADARG) << bad;
  EXPECT_EQ(Get().dm.dmCopies, 3) << "a refused value changes nothing";
  // Without its dmFields bit the field is not there to read or set.
  PrivateDevmode dm = Get();
  dm.dm.dmFields &= ~DM_COPIES;
  Put(dm);
  EXPECT_EQ(Data(10, r.p()), KLDD_UNKNOWN);
  EXPECT_EQ(Set(10, 2), KLDD_BADARG);
  EXPECT_EQ(Get().dm.dmCopies, 3);
}

TEST_F(Settings, PapersByTheCallersNumbers) {
  Record r;
  WORD numbers[32] = {};
  r.List(10, numbers);
  ASSERT_EQ(Range(30, r.p()), KLDD_OK);
  // The free size's range in 0.1 mm with the margins: (2126 + 240) x 254 / 600 ...
  EXPECT_EQ(std::vector<SHORT>(r.f, r.f + 4), (std::vector<SHORT>{1001, 1581, 3071, 9101}));
  ASSERT_EQ(r[4], 15);
  EXPECT_EQ(numbers[0], 9);
  EXPECT_EQ(numbers[1], 8);
  EXPECT_EQ(numbers[12], 80) << "the banner's number is its PaperTable word";
  EXPECT_EQ(numbers[14], 256) << "the user-defined size";

  ASSERT_EQ(SetRecord(30, {0, 0, 8}), KLDD_OK);
  EXPECT_EQ(Get().dm.dmPaperSize, DMPAPER_A3);
  EXPECT_FALSE(Get().dm.dmFields & DM_FORMNAME);
  EXPECT_EQ(Get().priv.wZoomTarget, DMPAPER_A3) << "no zoom: the target follows the paper";
  ASSERT_EQ(Data(30, r.p()), KLDD_OK);
  // A3 in 0.1 mm; printable: 240 dots less at 600 dpi each way; margins of 120 dots.
  EXPECT_EQ(std::vector<SHORT>(r.f, r.f + 7), (std::vector<SHORT>{2970, 4200, 2868, 4098, 50, 50, 8}));

  // The free size within its range; outside it, or an unknown number, is refused.
  ASSERT_EQ(SetRecord(30, {1500, 2500, 256}), KLDD_OK);
  EXPECT_EQ(Get().dm.dmPaperSize, DMPAPER_USER);
  ASSERT_EQ(Data(30, r.p()), KLDD_OK);
  EXPECT_EQ(std::vector<SHORT>(r.f, r.f + 4), (std::vector<SHORT>{1500, 2500, 1399, 2399}));
  EXPECT_EQ(SetRecord(30, {100, 100, 256}), KLDD_BADARG);
  EXPECT_EQ(SetRecord(30, {0, 0, 515}), KLDD_BADARG) << "515 is the banner's id, not its number";
  EXPECT_EQ(SetRecord(30, {0, 0, 80}), KLDD_OK);

  // The geometry item of 32-bit fields checks its record's two leading words.
  struct {
    LONG f[12] = {1, 4};
  } g;
  ASSERT_EQ(Data(202, &g), KLDD_OK);
  EXPECT_EQ(g.f[2], 2100);
  EXPECT_EQ(g.f[8], 80);
  g.f[1] = 3;
  EXPECT_EQ(Data(202, &g), KLDD_BADARG);
}

TEST_F(Settings, ValuesOutsideTheirItemAreBadArguments) {
  struct Case {
    const char* name;
    DWORD item;
    ULONG_PTR value;
    INT result;
  } const cases[] = {
      {"colour", 50, 2, KLDD_OK},
      {"colour 3", 50, 3, KLDD_BADARG},
      {"reverse orientation 2", 180, 2, KLDD_BADARG},
      {"flag bit 11 2", 210, 2, KLDD_BADARG},
      {"collate 5", 220, 5, KLDD_BADARG},
      {"collate 1", 220, 1, KLDD_OK},
      {"source 258", 40, 258, KLDD_OK},
      {"source 259 without its unit", 40, 259, KLDD_BADARG},
      {"resolution 300", 170, 300, KLDD_OK},
      {"resolution 1200", 170, 1200, KLDD_BADARG},
      {"paper type 1000", 60, 1000, KLDD_OK},
      {"paper type 5", 60, 5, KLDD_BADARG},
      {"paper kind 10", 280, 10, KLDD_OK},
      {"paper kind 3", 280, 3, KLDD_BADARG},
      {"unknown item", 999, 1, KLDD_UNKNOWN},
  };
  for (const Case& c : cases) EXPECT_EQ(Set(c.item, c.value), c.result) << c.name;
  const PrivateDevmode dm = Get();
  EXPECT_EQ(dm.dm.dmColor, DMCOLOR_COLOR);
  EXPECT_EQ(dm.dm.dmCollate, 1);
  EXPECT_EQ(dm.priv.wXResolution, 300);
  EXPECT_EQ(dm.priv.wPaperType, 1);
  EXPECT_EQ(dm.priv.wPaperKind, 7);
  Record r;
  EXPECT_EQ(Range(999, r.p()), KLDD_UNKNOWN);
  EXPECT_EQ(Data(999, r.p()), KLDD_UNKNOWN);
  EXPECT_EQ(Range(20, r.p()), KLDD_UNKNOWN) << "the orientation has no range";
  EXPECT_EQ(SetRecord(190, {15, 10}), KLDD_OK);
  EXPECT_EQ(SetRecord(190, {7, 0}), KLDD_BADARG) << "not a multiple of the panel step";
  EXPECT_EQ(SetRecord(190, {55, 0}), KLDD_BADARG) << "beyond the panel range";
  EXPECT_EQ(SetRecord(90, {3, 1}), KLDD_BADARG);
  EXPECT_EQ(SetRecord(90, {2, 4}), KLDD_BADARG);
  EXPECT_EQ(SetRecord(240, {1, 14}), KLDD_BADARG);
  EXPECT_EQ(SetRecord(240, {9}), KLDD_BADARG);
  EXPECT_EQ(Set(30, 0), KLDD_BADARG) << "a record item without its record";
}

TEST_F(Settings, ItemsTheSettingsDoNotOfferAndFailures) {
  Record r;
  // The monochrome pair needs a monochrome devmode.
  EXPECT_EQ(Range(140, r.p()), KLDD_NOTOFFERED);
  EXPECT_EQ(Data(140, r.p()), KLDD_NOTOFFERED);
  EXPECT_EQ(SetRecord(140, {2, 1, 1}), KLDD_NOTOFFERED);
  ASSERT_EQ(Set(50, 1), KLDD_OK);
  EXPECT_EQ(SetRecord(140, {2, 3, 4}), KLDD_OK);
  EXPECT_EQ(SetRecord(140, {2, 5, 4}), KLDD_BADARG);
  // A preset of item 240: monochrome at 300 dpi.
  ASSERT_EQ(SetRecord(240, {1, 12}), KLDD_OK);
  EXPECT_EQ(Get().dm.dmColor, DMCOLOR_MONOCHROME);
  EXPECT_EQ(Get().priv.wXResolution, 300);
  ASSERT_EQ(Data(240, r.p()), KLDD_OK);
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[1], 12);
  // Duplex cannot be switched on while the devmode has it off.
  EXPECT_EQ(SetRecord(160, {1, 1, 0, 0}), KLDD_BADARG);
  // Bad blocks and records.
  EXPECT_EQ(KLDD_GetData(nullptr, 10, r.p()), KLDD_BADARG);
  EXPECT_EQ(KLDD_GetData(block_.data(), 10, nullptr), KLDD_BADARG);
  EXPECT_EQ(KLDD_SetData(nullptr, 10, 1), KLDD_BADARG);
  std::vector<BYTE> other = block_;
  std::strcpy(reinterpret_cast<char*>(&other[KLDD_OFF_PRINTER]), "No such printer");
  EXPECT_EQ(KLDD_GetData(other.data(), 10, r.p()), KLDD_FAILED);
  EXPECT_EQ(KLDD_SetData(other.data(), 10, 1), KLDD_FAILED);
  std::memset(&other[KLDD_OFF_PRINTER], 'x', other.size() - KLDD_OFF_PRINTER);
  EXPECT_EQ(KLDD_GetRange(other.data(), 10, r.p()), KLDD_BADARG) << "a printer name without its end";
}

// Overlay forms go through the form-overlay module: a module that refuses makes
// the item fail (-7), one that registers stores the form id it hands back.
TEST_F(Settings, OverlayFormsGoThroughTheFormModule) {
  Record r;
  r.f[132] = 256;  // level at +264
  std::strcpy(reinterpret_cast<char*>(r.f + 2), "letterhead");
  r.f[0] = 1;
  WriteFile(HostPath("C:\\form3\\settings.txt"), "refuse=1\n");
  EXPECT_EQ(Set(130, reinterpret_cast<ULONG_PTR>(r.p())), KLDD_FAILED);
  WriteFile(HostPath("C:\\form3\\settings.txt"), "newform=42\n");
  ASSERT_EQ(Set(130, reinterpret_cast<ULONG_PTR>(r.p())), KLDD_OK);
  EXPECT_EQ(Get().priv.wFormMode, 1);
  const LONG formId = Get().priv.lOverlayFormId;  // a packed field: read by value
  EXPECT_EQ(formId, 42);
  EXPECT_EQ(Get().priv.wOverlayOption, 0x4002) << "level 2 of a colour devmode";
  Record d;
  ASSERT_EQ(Data(130, d.p()), KLDD_OK);
  EXPECT_EQ(d[0], 4);
  EXPECT_EQ(d[1], 42);
  EXPECT_STREQ(reinterpret_cast<const char*>(d.f + 2), "form 42");
  ASSERT_EQ(Data(270, d.p()), KLDD_OK);
  EXPECT_EQ(d[132], 256);
  const std::string calls = ReadFile(HostPath("C:\\form3\\calls.txt"));
  EXPECT_NE(calls.find("set request=1 sub=0 name=letterhead value=0 count=2 first=1 paper=9 colour=1"),
            std::string::npos)
      << calls;
}

TEST_F(Settings, DriverInfoWritesNoMoreThanItsSize) {
  EXPECT_EQ(KLDD_GetDrivInfo(block_.data(), nullptr), KLDD_DRIVINFO_SIZE);
  std::vector<BYTE> out(64, 0xEE);
  EXPECT_EQ(KLDD_GetDrivInfo(block_.data(), out.data()), KLDD_DRIVINFO_SIZE);
  WORD word;
  std::memcpy(&word, out.data(), 2);
  EXPECT_EQ(word, KLDD_DRIVINFO_WORD);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[2])), "Settings tool, version 1.0 of t");
  EXPECT_EQ(out[KLDD_DRIVINFO_SIZE], 0xEE);
}

// A3 through item 30 and 2-up through item 90 on the devmode DocumentProperties
// gives, printed by the main job: every job part asks for A3 and its pages come two
// to a sheet (the sample's three pages in two parts give two sheets).
TEST_F(Settings, A3TwoUpDevmodePrintsAsA3TwoUpJob) {
  ASSERT_EQ(SetRecord(30, {0, 0, 8}), KLDD_OK);
  ASSERT_EQ(SetRecord(90, {2, 1, 0}), KLDD_OK);
  Record r;
  ASSERT_EQ(Data(90, r.p()), KLDD_OK);
  EXPECT_EQ(r[0], 2);
  const PrivateDevmode dm = Get();
  const std::string dir = root_ + "/job";
  ExpectPrintsA3TwoUp(dir, &dm, sizeof dm);
  const std::string file = dir + "/a3-2up.dm";
  // The same document with the printer's own devmode: three A4 sheets.
  kltest::PrintedJob plain = kltest::PrintDocument(root_ + "/plain");
  ASSERT_EQ(plain.run.status, 0) << plain.run.err;
  EXPECT_NE(plain.run.out.find(" bytes, 2 job parts (KJL starts), 3 pages (form feeds)\n"), std::string::npos);
  EXPECT_EQ(plain.port.find(" PS=A3"), std::string::npos);
  // A devmode file of another size is refused before anything is printed.
  std::ofstream(file, std::ios::binary).write("short", 5);
  EXPECT_EQ(kltest::PrintDocument(dir, "", "", {"--devmode", file}).run.status, 1);
}

}  // namespace
}  // namespace klprops

// The registry wrapper, the TargetKey search, the driver key's switches, the
// seeding of a printer's settings from the model profile and the PrinterInfoRecord.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "app.h"
#include "klroot.h"
#include "regstate.h"

namespace monplug {
namespace {

// App() holds state that outlives a single test, so SetUp clears what these tests change there.
// DriverKeyPath starts empty, which the CROS test relies on for its first read, and a CrosMode
// left at 3 by one test cannot steer where the next one writes.
class RegState : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    App().DriverKeyPath[0] = 0;
    App().CrosMode = 0;
  }
  // The path has the exact spelling that FindTargetKey hands back, so a test can compare the two
  // as plain strings. The fixed part takes 38 characters.
  static std::string Target(const std::string& sub) { return "software\\KOLVA\\PWT3\\PWTData\\KLLTarget\\" + sub; }
  // TRUE as the third argument creates the key when it is absent; with FALSE a missing key leaves
  // the object closed. FindTargetKey compares the Name value, not the subkey's own name.
  void AddTarget(const std::string& sub, const char* name) {
    Registry r(HKEY_CURRENT_USER, Target(sub).c_str(), TRUE, 0);
    r.WriteString("Name", name);
  }
  // Each call replaces the whole file, so an entry left out of body is absent from the profile,
  // even if an earlier call had it.
  void Profile(const std::string& body) { WriteFile(HostPath("C:\\pwt\\m.ini"), "[M]\r\n" + body); }
};

TEST_F(RegState, TheKeyClassReadsAndWritesTypedValues) {
  Registry k(HKEY_CURRENT_USER, "software\\t", TRUE, 0);
  ASSERT_TRUE(k.IsOpen());
  EXPECT_TRUE(k.WriteString("s", "abcdef"));
  EXPECT_TRUE(k.WriteDword("d", 7));
  // The data starts with a zero byte, so the length has to be passed; string handling would see
  // nothing here.
  EXPECT_TRUE(k.WriteBinary("b", "\x00\x01\x02", 3));
  EXPECT_TRUE(k.IsString("s") && k.IsDword("d") && k.IsBinary("b"));
  EXPECT_EQ(k.ValueType("none"), 0u);
  char text[4];
  // A buffer of 4 takes three characters and the terminator, so "abcdef" comes back as "abc".
  k.ReadString("s", "x", text, sizeof text);
  EXPECT_STREQ(text, "abc") << "at most size bytes";
  k.ReadString("none", "def", text, sizeof text);
  EXPECT_STREQ(text, "def");
  EXPECT_EQ(k.ReadDword("d", 1), 7u);
  EXPECT_EQ(k.ReadDword("s", 1), 1u) << "a string is not a DWORD";
  EXPECT_EQ(k.ReadDwordOrMinus1("none"), -1);
  DWORD size = 0;
  BYTE* b = k.ReadBinary("b", &size);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(b[2], 2);
  // ReadBinary returns a block that the caller owns and releases with GlobalFree.
  GlobalFree(b);
  EXPECT_EQ(k.ReadBinary("none"), nullptr);
  char name[256];
  // "d" comes second both in the order of writing (s, d, b) and alphabetically (b, d, s), so the
  // check holds under either enumeration order.
  k.EnumValue(1, name);
  EXPECT_STREQ(name, "d");
  EXPECT_TRUE(k.DeleteValue("d"));
  EXPECT_FALSE(k.DeleteValue("d"));

  Registry made;
  // One call makes the missing parent "a" as well as "b", which is why EnumKey finds "a" below.
  EXPECT_EQ(made.Create(HKEY_CURRENT_USER, "software\\t\\a\\b", 0), 1);
  EXPECT_EQ(made.Create(HKEY_CURRENT_USER, "software\\t\\a\\b", 0), 0) << "1 only when new";
  k.EnumKey(0, name);
  EXPECT_STREQ(name, "a");
  // An index past the last subkey empties the buffer, so the "a" from the call before does not
  // linger. Callers can loop until they get an empty name.
  k.EnumKey(1, name);
  EXPECT_STREQ(name, "");
  EXPECT_TRUE(k.DeleteKeyTree("a"));
  k.EnumKey(0, name);
  EXPECT_STREQ(name, "");
  Registry closed(HKEY_CURRENT_USER, "software\\none", FALSE, 0);
  EXPECT_FALSE(closed.IsOpen());
  closed.EnumKey(0, name);
  EXPECT_STREQ(name, "");
}

// Result 0 means found, with the full key path in the buffer, and 1 means that no subkey matched.
// A missing list key gives 4 or 5, depending on the second argument.
TEST_F(RegState, TheTargetKeyIsTheFirstSubkeyWhoseNameMatches) {
  char path[kPathSize];
  EXPECT_EQ(FindTargetKey("P", 0, path), 4) << "no list key";
  EXPECT_EQ(FindTargetKey("P", 2, path), 5);
  AddTarget("a", "Printer");
  // Both "Printer" and "PRINTER" match "printer" without regard to case, so the result shows that
  // the search stops at the first match.
  AddTarget("b", "PRINTER");
  AddTarget("c", "");
  EXPECT_EQ(FindTargetKey("printer", 0, path), 0);
  EXPECT_EQ(std::string(path), Target("a"));
  EXPECT_EQ(FindTargetKey("other", 0, path), 1);
  EXPECT_EQ(FindTargetKey("", 0, path), 1) << "an empty name matches no empty Name";
  // A subkey whose path does not fit in 260 bytes is passed over, not cut.
  AddTarget(std::string(250, 'k'), "Long");
  // The path would take 38 + 250 = 288 characters. The result is the same 1 as for a name that is
  // not there at all.
  EXPECT_EQ(FindTargetKey("Long", 0, path), 1);
}

TEST_F(RegState, CrosReadsTwoAndThreeAsStoredAndAnythingElseAsOne) {
  // This first call only takes the current count of message boxes as a baseline, so boxes shown
  // earlier do not matter.
  DWORD before = 0;
  KLTestLastMessageBox(&before, nullptr, 0, nullptr, 0, nullptr);
  // The system's own text is in code page 932; the box shows it on a system whose
  // ANSI code page is 932.
  KLTestSetACP(932);
  // DriverKeyPath is still empty here. ReadCros then shows one message box and falls back to 1.
  EXPECT_EQ(ReadCros(), 1);
  KLTestSetACP(1252);
  DWORD after = 0;
  char text[64];
  KLTestLastMessageBox(&after, nullptr, 0, text, sizeof text, nullptr);
  EXPECT_EQ(after, before + 1) << "the box for a driver key never set";
  EXPECT_STREQ(text, "CommonKey\u304C\u53D6\u5F97\u3067\u304D\u306A\u3044\uFF01")
      << "the system's own text, read in code page 932";
  // The path kept in App() is the one ReadCros and ReadInfoSelect read from, so the key opened
  // below is the key they see.
  ASSERT_TRUE(SetDriverKeyPath("KL-C560 driver"));
  EXPECT_STREQ(App().DriverKeyPath, "software\\KOLVA\\PWT3\\Driver\\KL-C560 driver");
  Registry driver(HKEY_LOCAL_MACHINE, App().DriverKeyPath, TRUE, 0);
  // The pairs are the stored value and the expected result: 7 and 0 both become 1, while 3 and 2
  // pass through. Rewriting the value on each round also shows that ReadCros reads the registry
  // every time.
  for (auto [stored, read] : {std::pair{7, 1}, {3, 3}, {2, 2}, {0, 1}}) {
    driver.WriteDword("CROS", static_cast<DWORD>(stored));
    EXPECT_EQ(ReadCros(), read) << stored;
  }
  DWORD v = 9;
  EXPECT_EQ(ReadInfoSelect(&v), -1);
  driver.WriteDword("InfoSelect", 5);
  EXPECT_EQ(ReadInfoSelect(&v), 0);
  EXPECT_EQ(v, 5u);
  // The prefix of 27 characters and the 300 of the name make 327, which is refused instead of
  // being cut.
  EXPECT_FALSE(SetDriverKeyPath(std::string(300, 'd').c_str()));
}

TEST_F(RegState, SeedingWritesTheProfilesDefaultsAndItsItems) {
  const std::string key = Target("p");
  // Seeding needs a target key that exists already; AddTarget then makes it for the second call.
  EXPECT_EQ(SetRegDefaultValueImpl("C:\\pwt\\m.ini", "M", key.c_str()), 1) << "the key is not made";
  AddTarget("p", "P");
  // ITEMNUM counts the ITEM entries and is not the highest index: 000, 002 and 005 are three
  // items, with gaps between them.
  Profile("SoundNotifyEnable=1\r\nMaxCaset=2\r\nITEMNUM=3\r\nITEM000=1\r\nITEM002=0\r\nITEM005=1\r\n");
  EXPECT_EQ(SetRegDefaultValueImpl("C:\\pwt\\m.ini", "M", key.c_str()), 0);
  Registry target(HKEY_CURRENT_USER, key.c_str(), FALSE, 0);
  // The starting 9 differs from the expected 0, so the 0 must have come from the registry. The
  // default of 9 in the reads below exposes a missing value in the same way.
  DWORD timer = 9;
  EXPECT_EQ(ReadTimer(key.c_str(), &timer), 0);
  EXPECT_EQ(timer, 0u) << "Timer defaults to 0";
  EXPECT_EQ(ReadTimer("software\\none", &timer), -1);
  EXPECT_EQ(target.ReadDword("SoundNotifyEnable", 9), 1u);
  EXPECT_EQ(target.ReadDword("TrayIconEnable", 9), 0u) << "0 when the profile lacks it";
  EXPECT_EQ(target.ReadDword("MaxCaset", 9), 2u);
  EXPECT_FALSE(target.IsDword("PaperNearEnd")) << "only when the profile has it";
  // An item's value in Notify is named by its three digits alone: ITEM005 becomes "005". Gaps in
  // the profile stay gaps here.
  Registry notify(HKEY_CURRENT_USER, (key + "\\Notify").c_str(), FALSE, 0);
  EXPECT_EQ(notify.ReadDword("000", 9), 1u);
  EXPECT_EQ(notify.ReadDword("002", 9), 0u);
  EXPECT_EQ(notify.ReadDword("005", 9), 1u);
  EXPECT_FALSE(notify.IsDword("001"));

  // Notify exists now: the top values are written, Notify is left alone.
  Profile("SoundNotifyEnable=0\r\nITEMNUM=1\r\nITEM001=1\r\n");
  // Result 3 reports that Notify was already there. The top values are written before that return,
  // as the changed SoundNotifyEnable shows.
  EXPECT_EQ(SetRegDefaultValueImpl("C:\\pwt\\m.ini", "M", key.c_str()), 3);
  EXPECT_EQ(target.ReadDword("SoundNotifyEnable", 9), 0u);
  EXPECT_FALSE(notify.IsDword("001"));

  struct Case {
    const char* profile;
    int result;
  };
  // The first profile promises three items but has two, which gives 5. The second has an item but
  // no ITEMNUM, which gives 4.
  const Case cases[] = {{"ITEMNUM=3\r\nITEM000=1\r\nITEM005=1\r\n", 5}, {"ITEM000=1\r\n", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    // With Notify still in place the call would return 3, as above, before these cases could show.
    Registry(HKEY_CURRENT_USER, key.c_str(), FALSE, 0).DeleteKeyTree("Notify");
    Profile(c.profile);
    EXPECT_EQ(SetRegDefaultValueImpl("C:\\pwt\\m.ini", "M", key.c_str()), c.result);
  }
}

// A record as it looks after decoding, with the two-byte value at 4 stored low byte first: 0x40,
// 0x00 is 64. The levels at 31, 32, 47 and 11 start as absent, and the tests fill in those they
// need.
StatusRecord Record() {
  StatusRecord r{};
  r.b[0] = 0x31;
  r.b[1] = 5;
  r.b[4] = 0x40;  // 64 (host order)
  r.b[45] = 0x0C;
  for (int at : {31, 32, 47, 11}) r.b[at] = 0xFF;
  // These are the paper size codes of the five sources, in source order: bytes 39, 40, 41, 50 and
  // 14.
  r.b[39] = 31, r.b[40] = 14, r.b[41] = 99, r.b[50] = 200, r.b[14] = 0;
  return r;
}

TEST_F(RegState, TheSourceCountComesFromTheRecordsLevels) {
  struct Case {
    int levels[4];  // bytes 31, 32, 47, 11 (0xFF absent)
    DWORD n;
  };
  // One source is always counted, and each present level adds one until the first absent level.
  // With levels 50, 0xFF, 50, 50 the count is 2: the levels after the gap do not count.
  const Case cases[] = {{{0xFF, 50, 50, 50}, 1}, {{50, 0xFF, 50, 50}, 2}, {{50, 50, 0xFF, 50}, 3},
                        {{50, 50, 50, 0xFF}, 4}, {{50, 50, 50, 50}, 5}};
  // In mode 3 the data goes under HKEY_CURRENT_USER, where the test can read it back through
  // Registry.
  App().CrosMode = 3;
  for (const Case& c : cases) {
    StatusRecord r = Record();
    r.b[31] = static_cast<BYTE>(c.levels[0]);
    r.b[32] = static_cast<BYTE>(c.levels[1]);
    r.b[47] = static_cast<BYTE>(c.levels[2]);
    r.b[11] = static_cast<BYTE>(c.levels[3]);
    // Five sources asked for: never more entries than the record has room for.
    ASSERT_EQ(BuildPrinterInfo("P", r, 5, 2, "KL-C560", nullptr, 0), 0);
    Registry data(HKEY_CURRENT_USER, "Software\\KOLVA\\Printers\\P\\PrinterDriverData", FALSE, 0);
    DWORD size = 0;
    BYTE* info = data.ReadBinary("KLPrinterInfo2", &size);
    ASSERT_NE(info, nullptr);
    // The header takes 48 bytes, each source 4 and the two options together 72. One source gives
    // 124 bytes, five give 140.
    EXPECT_EQ(size, 48 + 4 * c.n + 72);
    EXPECT_EQ(data.ReadDword("KLPrinterInfoSize", 0), size);
    DWORD fields[12];
    std::memcpy(fields, info, sizeof fields);
    EXPECT_EQ(fields[5], c.n);
    // Field 8 is the offset of the option entries, which start right after the sources: 52 for one
    // source, 68 for five.
    EXPECT_EQ(fields[8], 48 + 4 * c.n);
    const WORD papers[5] = {6, 9, 34, 256, 0};  // codes 31, 14, 99, 200, 0
    // The paper is in the first two bytes of each 4-byte entry, low byte first; 256 is stored as
    // 0, 1.
    for (DWORD k = 0; k < c.n; ++k) EXPECT_EQ(info[48 + 4 * k] | info[49 + 4 * k] << 8, papers[k]) << k;
    for (DWORD k = 48 + 4 * c.n; k < size; ++k) EXPECT_EQ(info[k], 0) << "option entries are reserved";
    GlobalFree(info);
  }
}

TEST_F(RegState, ThePrinterInfoGoesWhereCrosSays) {
  StatusRecord r = Record();
  // With the first level present and the second absent the record has two sources. That gives the
  // 2 in header field 5 and the option offset 48 + 2 * 4 = 56 in field 8.
  r.b[31] = 40;
  EXPECT_EQ(BuildPrinterInfo("", r, 1, 0, "m", nullptr, 0), -1);
  App().CrosMode = 3;
  ASSERT_EQ(BuildPrinterInfo("\\\\srv\\P", r, 2, 0, "KL-C560", nullptr, 0), 0);
  Registry data(HKEY_CURRENT_USER, "Software\\KOLVA\\Printers\\,,srv,P\\PrinterDriverData", FALSE, 0);
  ASSERT_TRUE(data.IsOpen()) << "backslashes become commas";
  DWORD size = 0;
  BYTE* id = data.ReadBinary("KLDeviceID", &size);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(id), size), "KL-C560") << "without a terminator";
  GlobalFree(id);
  EXPECT_EQ(data.ReadDword("KLDeviceIDSize", 0), 7u);
  BYTE* info = data.ReadBinary("KLPrinterInfo2", &size);
  ASSERT_NE(info, nullptr);
  // The 0 at index 3 is never compared, because that field holds the time of writing. Field 9
  // carries the record's 64 shifted up by ten bits.
  const DWORD header[12] = {48, 1, 300, 0, 5, 2, 48, 0, 56, 64u << 10, 0, 4};
  for (int i = 0; i < 12; ++i) {
    DWORD v;
    std::memcpy(&v, info + 4 * i, 4);
    if (i == 3) {
      EXPECT_GT(v, 1500000000u) << "seconds since 1970";
    } else {
      EXPECT_EQ(v, header[i]) << i;
    }
  }
  GlobalFree(info);

  // CROS 1: the printer's own data, which the spooler keeps.
  KL_PRINTER_SETUP setup{};
  setup.pPrinterName = "P";
  setup.pDriverName = "KL-C560";
  // In mode 1 the data goes through the spooler, so the printer must be installed first; the name
  // "missing" below shows the failure.
  ASSERT_TRUE(KLSpoolInstallPrinter(&setup));
  App().CrosMode = 1;
  ASSERT_EQ(WritePrinterInfo("P", reinterpret_cast<const BYTE*>("abcd"), 4, "M1"), 0);
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<char*>("P"), &printer, nullptr));
  BYTE got[8] = {};
  DWORD type = 0, needed = 0;
  EXPECT_EQ(GetPrinterDataA(printer, const_cast<char*>("KLPrinterInfo2"), &type, got, sizeof got, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), needed), "abcd");
  EXPECT_EQ(GetPrinterDataA(printer, const_cast<char*>("KLDeviceIDSize"), &type, got, sizeof got, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  // The size is a DWORD stored low byte first, so the first byte holds the length of "M1".
  EXPECT_EQ(got[0], 2);
  ClosePrinter(printer);
  EXPECT_EQ(WritePrinterInfo("missing", reinterpret_cast<const BYTE*>("abcd"), 4, "M1"), 1);
  App().CrosMode = 2;
  EXPECT_EQ(WritePrinterInfo("P", reinterpret_cast<const BYTE*>("abcd"), 4, "M1"), 1) << "CROS 2 writes nothing";
}

// Codes without an entry of their own, such as 1, 128 and 255, give 256, which is DMPAPER_USER.
// Code 0 stays 0.
TEST(PaperTable, SizeCodesBecomeDevmodePapers) {
  for (auto [code, paper] : {std::pair{0, 0}, {13, 8}, {35, 515}, {99, 34}, {1, 256}, {128, 256}, {255, 256}})
    EXPECT_EQ(DevmodePaperOfSizeCode(code), paper) << code;
}

}  // namespace
}  // namespace monplug

// Tests of the printer interface's module directory (KLGetModuleName, KLLoadResDLL)
// and of the spooler-data reader (KLGetSplData) on printers of the spooler stand-in,
// the sample printer among them.
#include <gtest/gtest.h>
#include <install.h>
#include <klroot.h>

#include <cstring>
#include <string>

#include "klres.h"
#include "klstr.h"

namespace {

class PrinterTest : public kltest::RootTest {
 protected:
  void TearDown() override {
    for (HANDLE h : handles_) ClosePrinter(h);
    RootTest::TearDown();
  }
  // Installs printer name with data file dataFile (a Windows path) holding text.
  HANDLE Printer(const char* name, const std::string& dataFile, const std::string& text,
                 const DEVMODEW* dm = nullptr, const char* driver = "KOLVA KL-C560") {
    if (!text.empty()) WriteFile(HostPath(dataFile), text);
    KL_PRINTER_SETUP s{};
    s.pPrinterName = name;
    s.pDriverName = driver;
    s.pDataFile = dataFile.c_str();
    s.pDriverPath = "C:\\drv\\klcgdi.so";
    s.pDevMode = dm;
    s.Flags = KL_SETUP_REPLACE;
    EXPECT_TRUE(KLSpoolInstallPrinter(&s)) << GetLastError();
    return Open(name);
  }
  HANDLE Open(const char* name) {
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterA(const_cast<LPSTR>(name), &h, nullptr)) << GetLastError();
    if (h) handles_.push_back(h);
    return h;
  }
  std::vector<HANDLE> handles_;
};

const char kSection[] = "[User Mode Printer Driver Information]\r\n";

TEST_F(PrinterTest, ModuleNameIsTheDataFileFolderAndTheValue) {
  HANDLE h = Printer("P1", "C:\\drv\\KLX.DAT",
                     std::string(kSection) + "UMDModule=klcspoolhook.so\r\nOutputModule=sub\\klcchan.so\r\n");
  char out[MAX_PATH];
  ASSERT_TRUE(KLGetModuleName(h, KLROLE_UMDMODULE, out));
  EXPECT_STREQ(out, "C:\\drv\\klcspoolhook.so");
  ASSERT_TRUE(KLGetModuleName(h, KLROLE_OUTPUTMODULE, out));
  EXPECT_STREQ(out, "C:\\drv\\sub\\klcchan.so");
}

TEST_F(PrinterTest, ForwardSlashSeparatesToo) {
  HANDLE h = Printer("P2", "C:/drv/KLX.DAT", std::string(kSection) + "UMDModule=hook.so\r\n");
  char out[MAX_PATH];
  ASSERT_TRUE(KLGetModuleName(h, KLROLE_UMDMODULE, out));
  EXPECT_STREQ(out, "C:/drv/hook.so");
}

// Refusals leave the output as it was.
TEST_F(PrinterTest, RefusedValuesAndRolesLeaveTheOutput) {
  HANDLE h = Printer("P3", "C:\\drv\\KLX.DAT",
                     std::string(kSection) +
                         "UMDModule=Error\r\n"
                         "ResourceModule=C:\\WINNT\\evil.dll\r\n"
                         "UserIFModule=\\evil.dll\r\n"
                         "OutputModule=..\\evil.dll\r\n"
                         "HelpFile=sub\\..\\..\\evil.dll\r\n"
                         "HelpFileS=/etc/evil\r\n"
                         "TagData=\r\n"
                         "MNLFile=sub/../../evil\r\n");
  struct Case {
    DWORD role;
    const char* what;
  } cases[] = {
      {KLROLE_UMDMODULE, "value Error"},      {KLROLE_RESOURCEMODULE, "a drive"},
      {KLROLE_USERIFMODULE, "a root folder"}, {KLROLE_OUTPUTMODULE, "a .. part"},
      {KLROLE_HELPFILE, "a .. that climbs out"}, {KLROLE_HELPFILES, "a host root"},
      {KLROLE_TAGDATA, "an empty value"},     {KLROLE_MNLFILE, "forward-slash .."},
      {KLROLE_STMFILE, "a missing key"},      {3, "a role the reader does not know"},
      {64, "another unknown role"},
  };
  for (const Case& c : cases) {
    char out[MAX_PATH];
    std::memset(out, '#', sizeof out);
    EXPECT_FALSE(KLGetModuleName(h, c.role, out)) << c.what;
    EXPECT_EQ(out[0], '#') << c.what;
  }
  EXPECT_FALSE(KLGetModuleName(h, KLROLE_UMDMODULE, nullptr));
  // An unknown role is refused before the printer is asked anything.
  char out[MAX_PATH];
  EXPECT_FALSE(KLGetModuleName(nullptr, 3, out));
}

TEST_F(PrinterTest, PathThatWouldNotFitIsRefusedWithoutOverrun) {
  // A folder of 200 characters with its backslash: a value of 60 needs 261 bytes.
  std::string dir = "C:\\" + std::string(196, 'd');
  std::string value60(57, 'v');
  value60 += ".so";
  std::string value59 = value60.substr(1);
  HANDLE h = Printer("P4", dir + "\\K.DAT",
                     std::string(kSection) + "UMDModule=" + value60 + "\r\nOutputModule=" + value59 + "\r\n");
  char out[MAX_PATH + 8];
  std::memset(out, '#', sizeof out);
  EXPECT_FALSE(KLGetModuleName(h, KLROLE_UMDMODULE, out));
  EXPECT_EQ(out[0], '#');
  // One character less fits exactly, terminator in the last byte.
  ASSERT_TRUE(KLGetModuleName(h, KLROLE_OUTPUTMODULE, out));
  EXPECT_EQ(std::strlen(out), static_cast<size_t>(MAX_PATH - 1));
  EXPECT_EQ(out[MAX_PATH], '#');
}

TEST_F(PrinterTest, SamplePrinterNamesEveryRoleOfItsReader) {
  ASSERT_TRUE(KLSampleInstallPrinter(nullptr)) << GetLastError();
  HANDLE h = Open(KL_SAMPLE_PRINTER_NAME);
  const DWORD roles[] = {1, 2, 7, 22, 23, 24, 25, 26, 39, 43, 51, 52, 53, 54, 55, 63, 65, 66, 67, 68};
  for (DWORD role : roles) {
    char out[MAX_PATH];
    ASSERT_TRUE(KLGetModuleName(h, role, out)) << role;
    EXPECT_EQ(std::string(out).rfind(KL_SAMPLE_DRIVER_DIR "\\", 0), 0u) << out;
  }
  char out[MAX_PATH];
  ASSERT_TRUE(KLGetModuleName(h, KLROLE_UMDMODULE, out));
  EXPECT_STREQ(out, KL_SAMPLE_DRIVER_DIR "\\klcspoolhook.so");

  HMODULE res = KLLoadResDLL(h);
  ASSERT_NE(res, nullptr) << GetLastError();
  void* lp = KLGetResource(res, 560, KLRT_LOGPRINTER);
  EXPECT_NE(lp, nullptr);
  KLFreeResource(lp);
  KLFreeResDLL(res);
  KLFreeResDLL(nullptr);
}

TEST_F(PrinterTest, ResourceModuleOfAPrinterWithoutOne) {
  HANDLE h = Printer("P5", "C:\\drv\\KLX.DAT", std::string(kSection) + "ResourceModule=NOSUCH.DLL\r\n");
  EXPECT_EQ(KLLoadResDLL(h), nullptr);
}

// A devmode of dmSize 220 and the given private size, with a marker in its last byte.
std::vector<BYTE> Devmode(WORD extra) {
  std::vector<BYTE> dm(220u + extra, 0);
  auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
  d->dmSpecVersion = 0x401;
  d->dmDriverVersion = 0x110;
  d->dmSize = 220;
  d->dmDriverExtra = extra;
  dm.back() = 0x5A;
  return dm;
}

TEST_F(PrinterTest, SpoolerDevmodeOnlyWhenItIsAPrivateDevmode) {
  std::vector<BYTE> good = Devmode(466);
  HANDLE h = Printer("D1", "C:\\drv\\KLX.DAT", kSection, reinterpret_cast<DEVMODEW*>(good.data()));
  BYTE out[KL_SPLDATA_DEVMODE_SIZE + 4];
  std::memset(out, '#', sizeof out);
  ASSERT_TRUE(KLGetSplData(h, out, KLSPL_DEVMODE));
  EXPECT_EQ(std::memcmp(out, good.data(), 686), 0);
  EXPECT_EQ(out[686], '#');

  std::vector<BYTE> old = Devmode(454);
  h = Printer("D2", "C:\\drv\\KLX.DAT", kSection, reinterpret_cast<DEVMODEW*>(old.data()));
  std::memset(out, '#', sizeof out);
  EXPECT_FALSE(KLGetSplData(h, out, KLSPL_DEVMODE));
  EXPECT_EQ(out[0], '#');
  // No devmode at all.
  h = Printer("D3", "C:\\drv\\KLX.DAT", kSection);
  EXPECT_FALSE(KLGetSplData(h, out, KLSPL_DEVMODE));
}

TEST_F(PrinterTest, SpoolerNamesFitTheir32CharacterField) {
  HANDLE h = Printer("N1", "C:\\drv\\KLX.DAT", kSection);
  WCHAR out[KL_SPLDATA_NAME_CCH + 4];
  ASSERT_TRUE(KLGetSplData(h, out, KLSPL_DRIVERNAME));
  EXPECT_EQ(std::u16string(out), u"KOLVA KL-C560");
  ASSERT_TRUE(KLGetSplData(h, out, KLSPL_PRINTERNAME));
  EXPECT_EQ(std::u16string(out), u"N1");
  ASSERT_TRUE(KLGetSplData(h, out, KLSPL_PORTNAME));
  EXPECT_EQ(std::u16string(out), u"FILE:");
  // A local printer has no server name, and this one no share name: no data, no crash.
  std::fill(std::begin(out), std::end(out), u'#');
  EXPECT_FALSE(KLGetSplData(h, out, KLSPL_SERVERNAME) && out[0] != 0);
  EXPECT_FALSE(KLGetSplData(h, out, 0));
  EXPECT_FALSE(KLGetSplData(h, out, 7));
  EXPECT_FALSE(KLGetSplData(h, nullptr, KLSPL_DRIVERNAME));

  // 31 characters fit with the terminator; 32 do not.
  std::string d31(31, 'x'), d32(32, 'y');
  h = Printer("N2", "C:\\drv\\KLX.DAT", kSection, nullptr, d31.c_str());
  std::fill(std::begin(out), std::end(out), u'#');
  ASSERT_TRUE(KLGetSplData(h, out, KLSPL_DRIVERNAME));
  EXPECT_EQ(std::u16string(out), std::u16string(31, u'x'));
  EXPECT_EQ(out[32], u'#');
  h = Printer("N3", "C:\\drv\\KLX.DAT", kSection, nullptr, d32.c_str());
  std::fill(std::begin(out), std::end(out), u'#');
  EXPECT_FALSE(KLGetSplData(h, out, KLSPL_DRIVERNAME));
  EXPECT_EQ(out[0], u'#');
}

}  // namespace

// The folder rule both module-directory readers apply to a value.
TEST(ModuleDirectoryValue, StaysInTheDataFileFolder) {
  struct Case {
    const char* value;
    BOOL ok;
  } cases[] = {
      {"klcchan.so", TRUE},   {"sub\\klcchan.so", TRUE}, {"sub/x.so", TRUE},     {"...so", TRUE},
      {"a..b.so", TRUE},      {"..", FALSE},             {"..\\x.so", FALSE},    {"sub/../../x", FALSE},
      {"C:x.so", FALSE},      {"C:\\x.so", FALSE},       {"sub\\a:b.so", FALSE}, {"\\x.so", FALSE},
      {"/x.so", FALSE},       {"", FALSE},               {nullptr, FALSE},
  };
  for (const Case& c : cases) EXPECT_EQ(KLStaysInFolder(c.value), c.ok) << (c.value ? c.value : "NULL");
}

// The spool side's reader: the data file named by path, its own role keys.
class SpoolDirectoryTest : public kltest::RootTest {};

TEST_F(SpoolDirectoryTest, RoleKeysAndFolderRule) {
  WriteFile(HostPath("C:\\drv\\KLX.DAT"), std::string(kSection) +
                                              "SplResourceModule=RS.DLL\r\nResourceModule=UI.DLL\r\n"
                                              "MonoModule=klcvecmono.so\r\nKjlGenModule=Error\r\n"
                                              "CompressModule=..\\klcpack.so\r\nPrnPageModule=C:\\x.so\r\n");
  char out[MAX_PATH] = "untouched";
  ASSERT_TRUE(KLGetModuleName(0, KLSROLE_MONOMODULE, out, "C:\\drv\\KLX.DAT"));
  EXPECT_STREQ(out, "C:\\drv\\klcvecmono.so");
  // Role 1 has its own key on the spool side.
  ASSERT_TRUE(KLGetModuleName(0, KLSROLE_SPLRESOURCEMODULE, out, "C:\\drv\\KLX.DAT"));
  EXPECT_STREQ(out, "C:\\drv\\RS.DLL");
  std::strcpy(out, "untouched");
  // "Error" is an absent role; a value leaving the folder or a drive path is refused;
  // roles 3 and 64 have no key.
  for (DWORD role : std::initializer_list<DWORD>{KLSROLE_KJLGENMODULE, KLSROLE_COMPRESSMODULE, KLSROLE_PRNPAGEMODULE, 3u, 64u}) {
    EXPECT_FALSE(KLGetModuleName(0, role, out, "C:\\drv\\KLX.DAT")) << role;
    EXPECT_STREQ(out, "untouched");
  }
  EXPECT_FALSE(KLGetModuleName(0, KLSROLE_MONOMODULE, out, nullptr));
  EXPECT_FALSE(KLGetModuleName(0, KLSROLE_MONOMODULE, nullptr, "C:\\drv\\KLX.DAT"));
  EXPECT_EQ(std::string(KLSpoolModuleRoleKey(KLSROLE_JOBCONMODULE)), "JobConModule");
  EXPECT_EQ(KLSpoolModuleRoleKey(63), nullptr);
}

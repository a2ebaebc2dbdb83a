// Printer events, upgrade and document events through the spooler and the engine
// host: what the installation of the sample printer leaves, the status monitor's
// programs with their parameter files, the update program, the tag-data merge.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devprop.h"
#include "klstr.h"
#include "klwin/enghost.h"
#include "kl/tagstore.h"
#include "propexports.h"
#include "proptest.h"
#include "props.h"

namespace klprops {
namespace {

using Events = PrinterTest;

TEST_F(Events, InstallationInitialisesThePrinter) {
  // The hook library by its file name alone, stored without its terminator.
  DWORD type = 0;
  const std::string hook = PrinterData(u"SPLUserModePrinterDriver", &type);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(hook, std::string(reinterpret_cast<const char*>(u"klcspoolhook.so"), 30));
  // The model's default device property.
  EXPECT_EQ(PrinterData(KLDP_VALUE_NAME), ModelRecord().substr(686, 747));
  // Fresh tag-data index files from the extractor, the merge done.
  EXPECT_FALSE(ReadFile(HostPath("C:\\WINNT\\system32\\KLC560MS.DAT")).empty());
  EXPECT_FALSE(ReadFile(HostPath("C:\\WINNT\\system32\\KLC560SM.DAT")).empty());
  // The update program with the printer's name; no status monitor here.
  EXPECT_EQ(Fields(WaitForFile("C:\\klupdate.log")), (std::vector<std::string>{"/PKOLVA KL-C560", "/S"}));
  EXPECT_TRUE(ParameterFiles().empty());
  // An upgrade writes the default property again.
  SetPrinterData(KLDP_VALUE_NAME, std::string(747, '\0'));
  ASSERT_TRUE(KLSpoolUpgradePrinter(KL_SAMPLE_PRINTER_NAME));
  EXPECT_EQ(PrinterData(KLDP_VALUE_NAME), ModelRecord().substr(686, 747));
  EXPECT_FALSE(DrvUpgradePrinter(2, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The status monitor's set-up program at initialisation and at a connection, and
// its monitor at each document start, each with its parameter file.
TEST_F(Events, StatusMonitorProgramsGetTheirParameterFiles) {
  KLSampleSetup setup;
  setup.portName = "LPT1:";
  ASSERT_TRUE(Install(true, &setup));
  std::vector<std::string> set = Fields(WaitForFile("C:\\klsmset.log"));
  ASSERT_EQ(set.size(), 1u);
  ASSERT_EQ(set[0].rfind("/F:C:\\TEMP\\KLA", 0), 0u) << set[0];
  EXPECT_EQ(ReadFile(HostPath(set[0].substr(3))), std::string("/I:\"C:\\WINNT\\system32\\KLSMON.INI\"\n") + '\0');
  ASSERT_TRUE(AddPrinterConnectionA(const_cast<LPSTR>(KL_SAMPLE_PRINTER_NAME)));
  std::string log = WaitForFile("C:\\klsmset.log", 2);
  std::vector<std::string> conn = Fields(log.substr(log.find('\n') + 1));
  ASSERT_EQ(conn.size(), 1u);
  EXPECT_EQ(ReadFile(HostPath(conn[0].substr(3))),
            std::string("/I:\"C:\\WINNT\\system32\\KLSMON.INI\"\n/NP") + '\0');

  // Documents: the output is the port, or "FILE:" for a file name.
  struct Doc {
    const WCHAR* output;
    const char* expected;
  } const docs[] = {{nullptr, "LPT1:"}, {u"C:\\out.prn", "FILE:"}, {u"FILE:", "FILE:"}, {u"COM2:", "LPT1:"}};
  size_t n = 0;
  for (const Doc& d : docs) {
    HKLENGHOST host = KLEngHostOpenA(KL_SAMPLE_PRINTER_NAME, nullptr);
    ASSERT_NE(host, nullptr);
    ASSERT_NE(KLEngHostStartDoc(host, u"doc", d.output), 0u);
    KLEngHostAbortDoc(host);
    KLEngHostClose(host);
    log = WaitForFile("C:\\klsmon.log", ++n);
    size_t at = 0;
    for (size_t i = 1; i < n; ++i) at = log.find('\n', at) + 1;
    std::vector<std::string> mon = Fields(log.substr(at));
    ASSERT_EQ(mon.size(), 2u) << log;
    EXPECT_EQ(mon[0], "/F");
    EXPECT_EQ(ReadFile(HostPath(mon[1])), std::string("/P \"KOLVA KL-C560\"\n/D \"KOLVA KL-C560\"\n/O \"") +
                                              d.expected + "\"\n/M \"KL-C560\"\n" + '\0')
        << d.expected;
  }
}

// What keeps the monitor from starting: the registry switch at a document's start,
// a query library that reports no monitor, a record whose pointers leave it. The
// parameter file is made before a program starts, so none means none started.
TEST_F(Events, MonitorStartsOnlyWhenPresentAndWanted) {
  ASSERT_TRUE(Install(true));
  WaitForFile("C:\\klsmset.log");
  const size_t files = ParameterFiles().size();
  auto startDoc = [] {
    HKLENGHOST host = KLEngHostOpenA(KL_SAMPLE_PRINTER_NAME, nullptr);
    ASSERT_NE(host, nullptr);
    ASSERT_NE(KLEngHostStartDoc(host, u"doc", nullptr), 0u) << "the document prints whatever the monitor does";
    KLEngHostAbortDoc(host);
    KLEngHostClose(host);
  };
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KOLVA\\PRINTER\\KOLVA KL-C560", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD off = 0;
  ASSERT_EQ(RegSetValueExA(key, "MONITER_CALL_MODE", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&off), 4),
            ERROR_SUCCESS);
  startDoc();
  EXPECT_EQ(ParameterFiles().size(), files) << "switched off";
  RegDeleteValueA(key, "MONITER_CALL_MODE");
  RegCloseKey(key);
  for (const char* setting : {"stray=1\n", "absent=1\n"}) {
    WriteFile(HostPath("C:\\klmon\\settings.txt"), setting);
    startDoc();
    EXPECT_EQ(ParameterFiles().size(), files) << setting;
    DWORD present = 1;
    // A monitor that answers no size gives no query; a stray record is no monitor.
    EXPECT_EQ(IsExistVesper(Printer(), nullptr, 0, &present, nullptr), setting[0] == 's') << setting;
    EXPECT_EQ(present, 0u) << setting;
  }
  // A program of the record that leaves the driver folder is not started.
  WriteFile(HostPath("C:\\klmon\\settings.txt"), "program=..\\..\\klsmon.exe\n");
  startDoc();
  EXPECT_EQ(ParameterFiles().size(), files);
  // Switched on again and present: one more parameter file.
  WriteFile(HostPath("C:\\klmon\\settings.txt"), "");
  startDoc();
  EXPECT_EQ(ParameterFiles().size(), files + 1);
}

// Without the monitor's query library the update program still starts.
TEST_F(Events, UpdateProgramStartsWithoutTheMonitor) {
  ASSERT_TRUE(Install(false));
  EXPECT_EQ(Fields(WaitForFile("C:\\klupdate.log", 2)).size(), 2u);
  EXPECT_FALSE(KLBIDIExecute(Printer(), nullptr, "KOLVA KL-C560", "FILE:", KLMON_MONITOR));
  EXPECT_TRUE(ParameterFiles().empty());
}

// The index files named in the printer data file are deleted in the system folder
// only: a name that leaves the data file's folder deletes nothing.
TEST_F(Events, TagFilesAreDeletedOnlyInTheSystemFolder) {
  WriteFile(HostPath("C:\\WINNT\\system32\\precious.dat"), "keep");
  ASSERT_TRUE(Install(false, nullptr, {"ManualSetData=..\\precious.dat"}));
  EXPECT_EQ(ReadFile(HostPath("C:\\WINNT\\system32\\precious.dat")), "keep");
}

// The merge after a reinstallation carries the user's manual setting over and
// brings an entry of version 0 (70 bytes) to version 1 (74 bytes, the last four 0).
TEST_F(Events, ReinstallationUpgradesVersion0ManualSettings) {
  HMODULE tags = LoadLibraryA(KL_SAMPLE_DRIVER_DIR "\\klclabels.so");
  ASSERT_NE(tags, nullptr);
  auto open = reinterpret_cast<PFN_KLTAGOpenTag>(GetProcAddress(tags, "KLTAGOpenTag"));
  auto close = reinterpret_cast<PFN_KLTAGCloseTag>(GetProcAddress(tags, "KLTAGCloseTag"));
  auto insert = reinterpret_cast<PFN_KLTAGSubInsert>(GetProcAddress(tags, "KLTAGSubInsert"));
  auto getVersion = reinterpret_cast<PFN_KLTAGGetVersion>(GetProcAddress(tags, "KLTAGGetVersion"));
  auto data = reinterpret_cast<PFN_KLTAGGetSubstance>(GetProcAddress(tags, "KLTAGGetSubstance"));
  auto find = reinterpret_cast<PFN_KLTAGGetIDFromName>(GetProcAddress(tags, "KLTAGGetIDFromName"));
  ASSERT_TRUE(open && close && insert && getVersion && data && find);
  TagHandle* h = nullptr;
  ASSERT_EQ(open(&h, KL_SAMPLE_PRINTER_NAME, 0), 1);
  BYTE old[74];
  std::memset(old, 0x11, sizeof old);
  old[1] = 0;  // the version byte of an entry of version 0
  const WORD id = insert(h, old, "Old setting", 70, KLTAG_KIND_MANUAL);
  ASSERT_NE(id, 0);
  ASSERT_EQ(close(h), 1);

  ASSERT_TRUE(Install(false));
  ASSERT_EQ(open(&h, KL_SAMPLE_PRINTER_NAME, 0), 1);
  const WORD now = find(h, "Old setting", KLTAG_KIND_MANUAL);
  ASSERT_NE(now, KLTAG_NOT_FOUND);
  BYTE version = 9;
  EXPECT_EQ(getVersion(h, now, KLTAG_KIND_MANUAL, &version), 1);
  EXPECT_EQ(version, 1);
  BYTE back[74];
  ASSERT_EQ(data(h, now, back, sizeof back, KLTAG_KIND_MANUAL), 1);
  EXPECT_EQ(std::memcmp(back + 2, old + 2, 68), 0);
  EXPECT_EQ(std::vector<BYTE>(back + 70, back + 74), std::vector<BYTE>(4, 0));
  close(h);
  FreeLibrary(tags);
}

// Arguments reach a started program whole, whatever they hold.
TEST(CommandLine, EveryArgumentComesBackWhole) {
  const std::vector<std::string> args = {"plain", "two words", "with \"quotes\"", "trail\\", "\\\\server\\share",
                                         "a\\\"b", "", "/PKOLVA \"KL\" C560"};
  std::vector<LPCSTR> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  char line[1024];
  ASSERT_TRUE(KLQuoteCommandLine("C:\\Program Files\\x.exe", argv.data(), line, sizeof line));
  char* parts[16];
  char storage[2048];
  ASSERT_EQ(KLTestSplitCommandLine(line, parts, 16, storage, sizeof storage), static_cast<int>(args.size()) + 1);
  EXPECT_STREQ(parts[0], "C:\\Program Files\\x.exe");
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(parts[i + 1], args[i]) << i;
  EXPECT_FALSE(KLQuoteCommandLine("C:\\x\"y.exe", argv.data(), line, sizeof line));
  EXPECT_FALSE(KLQuoteCommandLine("C:\\x.exe", argv.data(), line, 20)) << "too long for the buffer";
}

// A name of 260 characters leaves no room for its terminator in the 520-byte buffer.
TEST_F(Events, PortNamesAreBoundedWithTheirTerminator) {
  for (size_t len : {259u, 260u}) {
    std::string port(len - 1, 'P');
    port += ':';
    KLSampleSetup setup;
    setup.portName = port.c_str();
    ASSERT_TRUE(Install(false, &setup));
    std::vector<WCHAR> buf(KL_PORTNAME_BYTES / 2 + 8, u'#');
    EXPECT_EQ(KLGetPrinterPortName(Printer(), buf.data(), KLSPL_PORTNAME), len < 260) << len;
    EXPECT_EQ(buf[KL_PORTNAME_BYTES / 2], u'#');
  }
}

}  // namespace
}  // namespace klprops

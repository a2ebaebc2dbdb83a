// The tag-data store's test fixture (tagtest_util.h).
#include "tagtest_util.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>

namespace {
// Shared by the setter and the GetSystemDirectoryA below; it outlives a test, so the fixture
// empties it in both SetUp and TearDown.
std::string gSysOverride;
}

// The store's calls reach this definition first (the test program defines it);
// everything else goes on to the platform's.
KLAPI UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) noexcept {
  using Fn = UINT (*)(LPSTR, UINT);
  // RTLD_NEXT finds the definition after this one in the search order; calling the function by
  // name here would recurse without end.
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "GetSystemDirectoryA"));
  if (gSysOverride.empty()) return real(lpBuffer, uSize);
  // Too small a buffer stays untouched and the size needed, terminator included, is returned;
  // success returns the length without it. For the 17 characters of C:\WINNT\system32, uSize 17
  // gives 18, and uSize 18 copies 18 bytes and gives 17.
  if (gSysOverride.size() + 1 > uSize) return static_cast<UINT>(gSysOverride.size() + 1);
  memcpy(lpBuffer, gSysOverride.c_str(), gSysOverride.size() + 1);
  return static_cast<UINT>(gSysOverride.size());
}

namespace tagtest {

void SetSystemDirectoryOverride(const std::string& dir) { gSysOverride = dir; }

std::string IndexBytes(const std::vector<Rec>& recs, BYTE format) {
  // The braces make a two-character string; parentheses would mean zero copies of the format byte.
  std::string out{'\0', static_cast<char>(format)};
  size_t size = format == 0 ? sizeof(TagIndexRecordOld) : sizeof(TagIndexRecord);
  for (const Rec& r : recs) {
    std::string rec(size, '\0');
    // Both words go low byte first: 0x0102 is stored as 02 01.
    rec[0] = static_cast<char>(r.flag & 0xFF);
    rec[1] = static_cast<char>(r.flag >> 8);
    rec[2] = static_cast<char>(r.id & 0xFF);
    rec[3] = static_cast<char>(r.id >> 8);
    // Longer text is cut to its field and shorter text keeps the zero fill; a file name of 14 or
    // more characters fills bytes 4 to 17 with no terminator.
    memcpy(&rec[4], r.file.data(), std::min<size_t>(r.file.size(), 14));
    memcpy(&rec[18], r.name.data(), std::min<size_t>(r.name.size(), 260));
    if (format != 0) memcpy(&rec[278], r.other.data(), std::min<size_t>(r.other.size(), 260));
    out += rec;
  }
  return out;
}

// cb must be at least 2, since both leading bytes are written unconditionally.
std::string DataBytes(BYTE id, BYTE version, size_t cb, char fill) {
  std::string d(cb, fill);
  d[0] = static_cast<char>(id);
  d[1] = static_cast<char>(version);
  return d;
}

void TagStoreTest::SetUp() {
  RootTest::SetUp();
  SetSystemDirectoryOverride("");
}

void TagStoreTest::TearDown() {
  SetSystemDirectoryOverride("");
  KLTestFailFileWrite(0, 0);
  KLTestFailAllocation(0);
  kltag::gStepHook = nullptr;
  RootTest::TearDown();
}

void TagStoreTest::InstallPrinter(const std::string& dataFileWin, const std::string& manualPattern,
                                  const std::string& stampPattern, bool withStampPattern) {
  std::string ini = "[User Mode Printer Driver Information]\r\nManualSetData=TESTMS.DAT\r\nStampMarkData=TESTSM.DAT\r\n";
  ini += "MNLFile=" + manualPattern + "\r\n";
  // Without the pattern the key itself is absent, which differs from an empty value.
  if (withStampPattern) ini += "STMFile=" + stampPattern + "\r\n";
  WriteFile(HostPath(dataFileWin), ini);
  KL_PRINTER_SETUP s{};
  s.pPrinterName = "TAGTEST";
  s.pDriverName = "TAGTEST";
  s.pDriverPath = "C:\\drv\\drv.so";
  s.pDataFile = dataFileWin.c_str();
  s.pConfigFile = "C:\\drv\\ui.so";
  s.Flags = KL_SETUP_REPLACE;
  ASSERT_TRUE(KLSpoolInstallPrinter(&s));
}

TagHandle* TagStoreTest::Open(INT lang) {
  TagHandle* h = nullptr;
  // A failed open is recorded but the test goes on, so the handle returned may be null.
  EXPECT_EQ(KLTAGOpenTag(&h, "TAGTEST", lang), 1);
  return h;
}

std::string TagStoreTest::SysHost(const std::string& name) const { return HostPath("C:\\WINNT\\system32\\" + name); }

bool TagStoreTest::HasSys(const std::string& name) const { return std::filesystem::exists(SysHost(name)); }

Files TagStoreTest::Snapshot() const {
  Files files;
  for (const auto& e : std::filesystem::directory_iterator(HostPath("C:\\WINNT\\system32")))
    if (e.is_regular_file()) files[e.path().filename().string()] = ReadFile(e.path().string());
  return files;
}

void TagStoreTest::Restore(const Files& files) {
  // Deleting first also drops files created since the snapshot; subfolders are left alone.
  for (const auto& e : std::filesystem::directory_iterator(HostPath("C:\\WINNT\\system32")))
    if (e.is_regular_file()) std::filesystem::remove(e.path());
  for (const auto& [name, bytes] : files) PutSys(name, bytes);
}

}  // namespace tagtest

// The kernel driver's test fixture: KernelDriverTest and ReadSpoolFile.
#include "kmfixture.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "devmode.h"

#ifndef KL_TEST_MODULE_DIR_DEFAULT
#define KL_TEST_MODULE_DIR_DEFAULT ""
#endif

namespace kltest {
namespace {

struct Link {
  bool fromDriverDir;
  const char* name;
};
const Link kLinks[] = {
    {true, "klcgdi.so"},          {true, "KLC560RS.DLL"},         {true, "klcchank.so"},
    {true, "klcpackk.so"},        {false, "klcstubpage.so"},      {false, "klcstubnoentry.so"},
};

}  // namespace

std::string KernelDriverTest::TestModuleDir() {
  const char* bin = std::getenv("KL_BINARY_DIR");
  return bin && *bin ? std::string(bin) + "/testmodules" : KL_TEST_MODULE_DIR_DEFAULT;
}

void KernelDriverTest::SetUp() {
  RootTest::SetUp();
  if (HasFatalFailure()) return;
  std::string folder = HostPath(KLK_DRIVER_FOLDER);
  std::filesystem::create_directories(folder);
  for (const Link& l : kLinks) {
    std::string target = (l.fromDriverDir ? DriverDir() : TestModuleDir()) + "/" + l.name;
    ASSERT_TRUE(std::filesystem::exists(target)) << target;
    std::filesystem::create_symlink(target, folder + "/" + l.name);
  }
  logPath_ = root_ + "/stubpage.log";
  setenv("KL_STUBPAGE_LOG", logPath_.c_str(), 1);
  unsetenv("KL_STUBPAGE_FAIL");
  unsetenv("KL_STUBPAGE_PRIVATE");
}

void KernelDriverTest::TearDown() {
  unsetenv("KL_STUBPAGE_LOG");
  unsetenv("KL_STUBPAGE_FAIL");
  unsetenv("KL_STUBPAGE_PRIVATE");
  RootTest::TearDown();
}

std::string KernelDriverTest::DataFile(const std::map<std::string, std::string>& roles) {
  std::map<std::string, std::string> kernel = {
      {"ResourceModule", "KLC560RS.DLL"}, {"ImagePageModule", "klcstubpage.so"},
      {"JournalModule", "klcstubpage.so"}, {"CompressModule", "klcpackk.so"},
      {"OutputModule", "klcchank.so"},
  };
  for (const auto& [key, value] : roles) kernel[key] = value;
  std::string text =
      "; test printer data file\r\n[User Mode Printer Driver Information]\r\nResourceModule=KLC560RS.DLL\r\n"
      "OutputModule=klcchan.so\r\nOutputModuleI=klcbands.so\r\n[Kernel Mode Printer Driver Information]\r\n";
  for (const auto& [key, value] : kernel)
    if (!value.empty()) text += key + "=" + value + "\r\n";
  return text;
}

void KernelDriverTest::WriteDataFile(const std::string& text) { WriteFile(HostPath(KLK_DATA_FILE), text); }

std::vector<BYTE> KernelDriverTest::ModelDevmode() {
  std::vector<BYTE> dm(KLDM_TOTAL_SIZE);
  HMODULE res = LoadLibraryA(KLK_DRIVER_FOLDER "\\KLC560RS.DLL");
  EXPECT_NE(res, nullptr);
  if (!res) return {};
  EXPECT_TRUE(KLGetDefDevmode(res, 560, reinterpret_cast<PrivateDevmode*>(dm.data())));
  FreeLibrary(res);
  return dm;
}

void KernelDriverTest::InstallPrinter(const DEVMODEW* devmode) {
  std::vector<BYTE> model;
  if (!devmode) {
    model = ModelDevmode();
    ASSERT_FALSE(model.empty());
    devmode = reinterpret_cast<const DEVMODEW*>(model.data());
  }
  KL_PRINTER_SETUP s{};
  s.pPrinterName = KLK_PRINTER;
  s.pDriverName = KLK_PRINTER;
  s.pPortName = "FILE:";
  s.pDriverPath = KLK_DRIVER_FOLDER "\\klcgdi.so";
  s.pDataFile = KLK_DATA_FILE;
  s.pDevMode = devmode;
  s.Flags = KL_SETUP_REPLACE;
  ASSERT_TRUE(KLSpoolInstallPrinter(&s)) << GetLastError();
}

std::vector<std::string> KernelDriverTest::StubLog() const {
  std::vector<std::string> lines;
  std::ifstream f(logPath_);
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

void KernelDriverTest::ClearStubLog() const { std::remove(logPath_.c_str()); }

void KernelDriverTest::FailStubSlots(const char* names) { setenv("KL_STUBPAGE_FAIL", names, 1); }

bool PrintEmptyPages(HKLENGHOST h, LPCWSTR title, int pages, char* spool, DWORD cch) {
  bool ok = KLEngHostStartDoc(h, title, nullptr) != 0;
  EXPECT_TRUE(ok) << "StartDoc";
  for (int page = 0; ok && page < pages; ++page) {
    const bool started = KLEngHostStartPage(h);
    EXPECT_TRUE(started) << "StartPage " << page;
    const bool sent = KLEngHostSendPage(h);
    EXPECT_TRUE(sent) << "SendPage " << page;
    if (!started || !sent) ok = false;
  }
  const bool ended = KLEngHostEndDoc(h);
  EXPECT_TRUE(ended) << "EndDoc";
  const bool named = KLEngHostSpoolFile(h, spool, cch);
  EXPECT_TRUE(named) << "SpoolFile";
  return ok && ended && named;
}

SpoolContent ReadSpoolFile(const std::string& winPath) {
  SpoolContent out;
  HANDLE h = KLSpoolFileOpen(winPath.c_str(), nullptr);
  if (!h) return out;
  KL_SPOOL_CHUNK c;
  while (KLSpoolFileReadChunk(h, &c))
    out.chunks.push_back({c.Tag, c.Page, std::string(reinterpret_cast<const char*>(c.pData), c.cbData)});
  out.ok = GetLastError() == ERROR_NO_MORE_ITEMS;
  KLSpoolFileClose(h);
  return out;
}

}  // namespace kltest

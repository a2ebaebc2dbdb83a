// Test helpers of the page modules: sample records, a file channel, sample settings.
#include "pmtest.h"

#include <cstring>

namespace pmtest {

// Gives page-module tests the real driver pieces to run against: records from the resource module,
// a file channel and, for ModuleTest, both vector modules with a zero-filled JobContext. Each
// SetUp runs its base's first and each TearDown its base's last, so a derived fixture can rely on
// the loaded resource module. A test calls OpenChannel, writes through the channel and calls
// Finish for the bytes; one channel is held at a time.
std::string DriverWinPath(const char* file) {
  std::string host = kltest::DriverDir() + "/" + file;
  char win[1024];
  if (!KLMapPathToWindows(host.c_str(), win, sizeof win)) return "";
  return win;
}

void PmTest::SetUp() {
  RootTest::SetUp();
  res_ = LoadLibraryA(DriverWinPath("KLC560RS.DLL").c_str());
  ASSERT_NE(res_, nullptr);
  lp_ = static_cast<LogPrinter*>(KLGetResource(res_, 560, KLRT_LOGPRINTER));
  pt_ = static_cast<PaperTable*>(KLGetResource(res_, KLRID_PAPERTABLE, KLRT_PAPERTABLE));
  ASSERT_NE(lp_, nullptr);
  ASSERT_NE(pt_, nullptr);
  chanModule_ = LoadLibraryA(DriverWinPath("klcchan.so").c_str());
  ASSERT_NE(chanModule_, nullptr);
}

void PmTest::TearDown() {
  // A channel left open must end before chanModule_ is freed, since EndPrinter is called through
  // it.
  if (ch_) Finish();
  KLFreeResource(lp_);
  KLFreeResource(pt_);
  if (res_) FreeLibrary(res_);
  if (chanModule_) FreeLibrary(chanModule_);
  RootTest::TearDown();
}

OutputChannel* PmTest::OpenChannel() {
  CreateDirectoryA("C:\\out", nullptr);
  file_ = CreateFileA("C:\\out\\port.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file_, INVALID_HANDLE_VALUE);
  auto start = reinterpret_cast<KLOUTStartPrinterProc>(GetProcAddress(chanModule_, MAKEINTRESOURCEA(KLOUT_ORD_START_PRINTER)));
  EXPECT_NE(start, nullptr);
  OutputTarget target{KLOUT_TARGET_FILE, 0, 0, file_};
  ch_ = nullptr;
  EXPECT_EQ(start(&target, &ch_), KLOUT_OK);
  return ch_;
}

std::string PmTest::Finish() {
  if (ch_) finishResult_ = ch_->EndPrinter(ch_);
  // Cleared so that TearDown does not end the same channel twice.
  ch_ = nullptr;
  // The file was opened without sharing, so it is closed before being read back.
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  return ReadFile(HostPath("C:\\out\\port.bin"));
}

JobSettings PmTest::SampleSettings() const { return SampleJobSettings(DriverWinPath("KLC560.DAT").c_str()); }

void* PmTest::GlobalCopy(const void* data, DWORD bytes) {
  void* p = GlobalAlloc(GPTR, bytes);
  if (p) std::memcpy(p, data, bytes);
  return p;
}

void ModuleTest::SetUp() {
  PmTest::SetUp();
  modules_[KLJC_ROW_COLOR] = LoadLibraryA(DriverWinPath("klcveccolor.so").c_str());
  modules_[KLJC_ROW_MONO] = LoadLibraryA(DriverWinPath("klcvecmono.so").c_str());
  ASSERT_NE(modules_[KLJC_ROW_COLOR], nullptr);
  ASSERT_NE(modules_[KLJC_ROW_MONO], nullptr);
  job_ = static_cast<JobContext*>(GlobalAlloc(GPTR, sizeof(JobContext)));
  ASSERT_NE(job_, nullptr);
  job_->Settings = SampleSettings();
  job_->hResModule = res_;
}

void ModuleTest::TearDown() {
  // TearDown also runs after a failed assertion in SetUp, so some slots may still be null.
  for (HMODULE& m : modules_) {
    if (m) FreeLibrary(m);
    m = nullptr;
  }
  if (job_) GlobalFree(job_);
  job_ = nullptr;
  PmTest::TearDown();
}

DsplStartDocProc ModuleTest::StartProc(int row) const {
  // The row must lie below KLJC_ROWS; one whose module did not load gives null.
  if (!modules_[row]) return nullptr;
  return reinterpret_cast<DsplStartDocProc>(GetProcAddress(modules_[row], MAKEINTRESOURCEA(KLPM_ORD_START_DOC)));
}

}  // namespace pmtest

// Test helpers of the page modules: the sample model's records, a real output
// channel writing into a file under the test root, JobSettings of a sample job, and
// modules loaded from the driver directory.
#pragma once

#include <string>

#include <windows.h>

#include "kl/jobsettings.h"
#include "kl/klout.h"
#include "klres.h"
#include "klroot.h"

namespace pmtest {

// The Windows path of a file in the build's driver directory.
std::string DriverWinPath(const char* file);

class PmTest : public kltest::RootTest {
 public:  // fixtures of the page-module tests reach in from case tables
  void SetUp() override;
  void TearDown() override;

  // The sample model's resource module and records (KLGetResource blocks).
  HMODULE res_ = nullptr;
  LogPrinter* lp_ = nullptr;
  PaperTable* pt_ = nullptr;

  // A channel of klcchan writing into C:\out\port.bin; Finish ends it and returns
  // every byte written.
  OutputChannel* OpenChannel();
  std::string Finish();
  SHORT finishResult_ = 0;

  // A 600 dpi monochrome A4 portrait job on the sample model with 64 MB of memory,
  // its data file the driver directory's.
  JobSettings SampleSettings() const;

  // A block of `bytes` from GlobalAlloc holding a copy of the record (for records a
  // test changes).
  static void* GlobalCopy(const void* data, DWORD bytes);

 private:
  HMODULE chanModule_ = nullptr;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  OutputChannel* ch_ = nullptr;
};

}  // namespace pmtest

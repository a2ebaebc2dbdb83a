// Test helpers of the page modules: the sample model's records, a real output
// channel writing into a file under the test root, JobSettings of a sample job, and
// modules loaded from the driver directory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <windows.h>

#include "kl/jobctx.h"
#include "kl/jobsettings.h"
#include "kl/klout.h"
#include "klres.h"
#include "klroot.h"
#include "pmtest_job.h"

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

  // The sample job (SampleJobSettings), its data file the driver directory's.
  JobSettings SampleSettings() const;

  // A block of `bytes` from GlobalAlloc holding a copy of the record (for records a
  // test changes).
  static void* GlobalCopy(const void* data, DWORD bytes);

 private:
  HMODULE chanModule_ = nullptr;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  OutputChannel* ch_ = nullptr;
};

// Both vector modules loaded from the driver directory and a JobContext from
// GlobalAlloc holding the sample settings and resource module, as the job controller
// hands it to a module's job start.
class ModuleTest : public PmTest {
 public:  // fixtures of the page-module tests reach in from case tables
  void SetUp() override;
  void TearDown() override;
  // The job-start entry of the module of a row (KLJC_ROW_COLOR or KLJC_ROW_MONO).
  DsplStartDocProc StartProc(int row) const;
  HMODULE modules_[KLJC_ROWS] = {};
  JobContext* job_ = nullptr;
};

// A JobContext of the test's own whose row `Row` holds a module context block of
// `Bytes` bytes, as a started module leaves it: for driving one build's slots
// directly. The channel is open; the context is all zero.
template <class Context, size_t Bytes, int Row>
class ContextTest : public PmTest {
 public:
  void SetUp() override {
    PmTest::SetUp();
    job_.assign(sizeof(JobContext), 0);
    ctx_.assign(Bytes, 0);
    Job()->Settings = SampleSettings();
    Job()->pChannel = OpenChannel();
    Job()->apRow[Row] = reinterpret_cast<PageModuleOps*>(ctx_.data());
  }
  JobContext* Job() { return reinterpret_cast<JobContext*>(job_.data()); }
  Context* V() { return reinterpret_cast<Context*>(ctx_.data()); }
  std::vector<BYTE> job_, ctx_;
};

}  // namespace pmtest

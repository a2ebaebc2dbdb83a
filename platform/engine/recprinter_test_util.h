// What the tests against the recording test driver share: a fresh root with the
// driver installed as a printer, and the driver held loaded for the test so its
// settings and call log survive the host's own loads.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <windows.h>

#include "klroot.h"
#include "recdrv.h"

namespace engtest {

class RecPrinterTest : public kltest::RootTest {
 protected:
  explicit RecPrinterTest(const char* printer) : printer_(printer) {}

  void SetUp() override {
    RootTest::SetUp();
    KLTestSetACP(1252);
    char win[MAX_PATH];
    ASSERT_TRUE(KLMapPathToWindows(KL_RECDRV_PATH, win, sizeof win));
    driverPath_ = win;
    KL_PRINTER_SETUP s = {};
    s.pPrinterName = printer_;
    s.pDriverName = "REC Model";
    s.pPortName = "LPT1:";
    s.pDriverPath = driverPath_.c_str();
    s.pDataFile = "C:\\drv\\REC.DAT";
    ASSERT_TRUE(KLSpoolInstallPrinter(&s));
    mod_ = LoadLibraryA(driverPath_.c_str());
    ASSERT_NE(mod_, nullptr);
    configure_ = reinterpret_cast<PFN_RecDrvConfigure>(GetProcAddress(mod_, "RecDrvConfigure"));
    log_ = reinterpret_cast<PFN_RecDrvLog>(GetProcAddress(mod_, "RecDrvLog"));
    ASSERT_TRUE(configure_ && log_);
  }
  void TearDown() override {
    if (mod_) FreeLibrary(mod_);
    KLTestSetACP(0);
    RootTest::TearDown();
  }

  void Configure(DWORD failMask, DWORD nth = 0) {
    RecDrvConfig c = {failMask, nth};
    configure_(&c);
  }
  std::string Log() const { return log_(); }

  const char* printer_;
  std::string driverPath_;  // Windows path of the driver
  HMODULE mod_ = nullptr;
  PFN_RecDrvConfigure configure_ = nullptr;
  PFN_RecDrvLog log_ = nullptr;
};

}  // namespace engtest

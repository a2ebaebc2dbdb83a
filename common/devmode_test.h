// Test fixture of the devmode, conversion, property and form tests: the built sample
// model's resource module with its LogPrinter, PaperTable, default devmode and
// default device property, in a fresh Windows root with a fixed user language.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devmode.h"
#include "devprop.h"
#include "forms.h"
#include "klres.h"
#include "klroot.h"

namespace kltest {

constexpr WORD kSampleModelId = 560;

// The Windows path of a file of the build's driver directory.
inline std::string DriverFileWin(const char* name) {
  char win[MAX_PATH * 2] = {};
  std::string host = DriverDir() + "/" + name;
  if (!KLMapPathToWindows(host.c_str(), win, sizeof win)) return "";
  return win;
}

// An exact-size heap copy of a byte range, so that a read past its end is caught.
struct HeapBytes {
  BYTE* p = nullptr;
  explicit HeapBytes(size_t n) : p(static_cast<BYTE*>(std::malloc(n ? n : 1))) { std::memset(p, 0, n); }
  HeapBytes(const void* src, size_t n) : HeapBytes(n) { std::memcpy(p, src, n); }
  ~HeapBytes() { std::free(p); }
  HeapBytes(HeapBytes&& o) noexcept : p(o.p) { o.p = nullptr; }
  HeapBytes(const HeapBytes&) = delete;
  HeapBytes& operator=(const HeapBytes&) = delete;
  template <class T>
  T* as() { return reinterpret_cast<T*>(p); }
};

class SampleModelTest : public RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    KLTestSetLangID(0x0409);  // not the model's own language: the base string set
    module_ = LoadLibraryA(DriverFileWin("KLC560RS.DLL").c_str());
    ASSERT_NE(module_, nullptr) << "sample model resource module in " << DriverDir();
    lp_ = static_cast<LogPrinter*>(KLGetResource(module_, kSampleModelId, KLRT_LOGPRINTER));
    pt_ = static_cast<PaperTable*>(KLGetResource(module_, KLRID_PAPERTABLE, KLRT_PAPERTABLE));
    ASSERT_NE(lp_, nullptr);
    ASSERT_NE(pt_, nullptr);
    ASSERT_TRUE(KLGetDefDevmode(module_, kSampleModelId, &def_));
    ASSERT_TRUE(KLGetDefProperty(module_, &prop_, kSampleModelId));
  }
  void TearDown() override {
    if (lp_) KLFreeResource(lp_);
    if (pt_) KLFreeResource(pt_);
    if (module_) FreeLibrary(module_);
    KLTestSetLangID(0);
    RootTest::TearDown();
  }

  HMODULE module_ = nullptr;
  LogPrinter* lp_ = nullptr;
  PaperTable* pt_ = nullptr;
  PrivateDevmode def_ = {};
  KLDeviceProperty prop_ = {};
};

// The sample printer installed in the spooler stand-in (default devmode, the
// model's printer data file), opened; forms and the FormBase on request.
class SamplePrinterTest : public SampleModelTest {
 protected:
  static constexpr const char* kPrinterName = "KL Test C560";
  void SetUp() override {
    SampleModelTest::SetUp();
    if (HasFatalFailure()) return;
    std::string dataFile = DriverFileWin("KLC560.DAT");
    KL_PRINTER_SETUP setup = {};
    setup.pPrinterName = kPrinterName;
    setup.pDriverName = "KOLVA KL-C560";
    setup.pDataFile = dataFile.c_str();
    setup.pDevMode = KLPublicPart(&def_);
    ASSERT_TRUE(KLSpoolInstallPrinter(&setup)) << GetLastError();
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>(kPrinterName), &printer_, nullptr)) << GetLastError();
  }
  void TearDown() override {
    if (fb_) KLFreeResource(fb_);
    if (printer_) ClosePrinter(printer_);
    SampleModelTest::TearDown();
  }
  // The spooler's forms, as EnumFormsW gives them.
  std::vector<FORM_INFO_1W> SpoolerForms(std::vector<BYTE>* storage) {
    DWORD needed = 0, count = 0;
    EnumFormsW(printer_, 1, nullptr, 0, &needed, &count);
    storage->assign(needed + sizeof(FORM_INFO_1W), 0);
    if (!EnumFormsW(printer_, 1, storage->data(), needed, &needed, &count)) return {};
    const FORM_INFO_1W* f = reinterpret_cast<const FORM_INFO_1W*>(storage->data());
    return std::vector<FORM_INFO_1W>(f, f + count);
  }
  // Adds a user form of the given size (micrometres) and imageable area.
  BOOL AddForm(const char16_t* name, LONG cx, LONG cy, RECTL area) {
    FORM_INFO_1W f = {};
    f.Flags = FORM_USER;
    f.pName = const_cast<LPWSTR>(reinterpret_cast<const WCHAR*>(name));
    f.Size = {cx, cy};
    f.ImageableArea = area;
    return AddFormW(printer_, 1, reinterpret_cast<LPBYTE>(&f));
  }
#if !defined(KL_BUILD_KERNEL)
  // KLAddForms (unless told not to), then a new FormBase in fb_ (user builds).
  void BuildFormBase(bool addModelForms = true) {
    if (addModelForms) { EXPECT_TRUE(KLAddForms(module_, printer_, lp_, pt_)); }
    if (fb_) KLFreeResource(fb_);
    fb_ = KLGetFormBase(module_, printer_, lp_);
    ASSERT_NE(fb_, nullptr);
  }
#endif

  HANDLE printer_ = nullptr;
  FormBase* fb_ = nullptr;
};

}  // namespace kltest

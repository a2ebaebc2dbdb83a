// Test fixture of the kernel graphics driver: a fresh root with a driver folder that
// links the built driver, the sample model's resource module, the kernel output
// channel and compression library and the test page plug-ins, a printer data file
// of the test's choosing, the sample printer installed on it, and the log of the
// test page plug-in (klcstubpage).
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "klroot.h"
#include "klwin/enghost.h"

namespace kltest {

// The folder, data file and printer the fixture makes.
#define KLK_DRIVER_FOLDER "C:\\kltest\\drv"
#define KLK_DATA_FILE KLK_DRIVER_FOLDER "\\KLTEST.DAT"
#define KLK_PRINTER "KOLVA KL-C560"

class KernelDriverTest : public RootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A printer data file: a user-mode section that also names "OutputModule" and
  // "OutputModuleI", then the kernel section with the sample's modules and the test
  // page plug-in as journal and image-page module. roles replaces a kernel key's
  // value (an empty value drops the key).
  static std::string DataFile(const std::map<std::string, std::string>& roles = {});
  // Writes the data file into the driver folder.
  void WriteDataFile(const std::string& text);
  // Installs the sample printer with driver klcgdi.so and the data file of the
  // driver folder; devmode NULL: the model's default devmode.
  void InstallPrinter(const DEVMODEW* devmode = nullptr);
  // The default data file written and the printer installed on it.
  void InstallDefaultPrinter() {
    WriteDataFile(DataFile());
    InstallPrinter();
  }
  // The model's default devmode (resource 523): 686 bytes.
  std::vector<BYTE> ModelDevmode();
  // Lines the test page plug-in has logged so far.
  std::vector<std::string> StubLog() const;
  void ClearStubLog() const;
  // The host folder of the test modules (klcstubpage.so, klcstubnoentry.so).
  static std::string TestModuleDir();
  // Makes the named slots of the test page plug-in fail ("" for none).
  static void FailStubSlots(const char* names);

  std::string logPath_;
};

// Prints a document of `pages` empty pages on an open host and gives its spool
// file's Windows path in spool. False, with each failed step reported, when any fails.
bool PrintEmptyPages(HKLENGHOST h, LPCWSTR title, int pages, char* spool, DWORD cch);

// A spool file read back: its chunks in order (tag, page number of a page mark,
// bytes of a data chunk).
struct SpoolChunk {
  ULONG tag;
  ULONG page;
  std::string data;
};
struct SpoolContent {
  std::vector<SpoolChunk> chunks;
  bool ok = false;  // the header and every chunk were whole
};
SpoolContent ReadSpoolFile(const std::string& winPath);

}  // namespace kltest

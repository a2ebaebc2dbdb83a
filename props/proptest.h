// Test support of the printer interface: the sample printer installed through its
// initialisation event, optionally from a driver folder that has the status
// monitor's stand-ins, and the waits for the programs it starts.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "install.h"
#include "klscript.h"
#include "klroot.h"
#include "props.h"

namespace klprops {

// The sample printer's names.
inline const WCHAR kPrinterW[] = u"KOLVA KL-C560";

// A fresh root with the sample printer installed (setup->portName etc. as given).
class PrinterTest : public kltest::RootTest {
 protected:
  void SetUp() override;
  // Installs again, with the status monitor's stand-ins in the driver folder when
  // monitor is set (a folder of links under the root's host folder).
  bool Install(bool monitor, const KLSampleSetup* setup = nullptr, const std::vector<std::string>& datLines = {});
  // An open handle of the sample printer (closed in TearDown).
  HANDLE Printer();
  // The common property-sheet service in the root's system directory, where the
  // sheets look for it by name.
  void PlaceSheetService();
  // The printer's properties as the printers folder opens them, played by the
  // script: what PrinterProperties answers (the sheet service must be placed).
  BOOL ShowPrinterProperties(kltest::Script& s);
  void TearDown() override;
  // The model's default devmode and device property (resource 523 of the sample).
  static std::string ModelRecord();
  // The bytes of a printer data value ("" when absent).
  std::string PrinterData(const WCHAR* name, DWORD* type = nullptr);
  void SetPrinterData(const WCHAR* name, const std::string& bytes, DWORD type = REG_BINARY);
  // The contents of a file under the root once a started program wrote it (or ""
  // after a bounded wait): the programs are not waited for by what starts them.
  std::string WaitForFile(const std::string& winPath, size_t lines = 1);
  // The names of the parameter files in the temporary folder (the status monitor's
  // by default).
  std::vector<std::string> ParameterFiles(const std::string& prefix = "KLA");

  HANDLE printer_ = nullptr;
};

// The document sheet as an application's Print dialog opens it: the common
// property-sheet service placed in the root's system directory, the virtual clock on.
class SheetTest : public PrinterTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The sheet played by the script: what DocumentPropertiesW (DM_IN_PROMPT) answers;
  // in: the devmode handed in (or none).
  LONG Show(kltest::Script& s, PrivateDevmode* out, const PrivateDevmode* in = nullptr);
  // The same with the mode's other bits given (DM_IN_PROMPT is always added).
  LONG Show(kltest::Script& s, PrivateDevmode* out, DWORD mode, const PrivateDevmode* in = nullptr);
  // A step: the pointer moves onto the centre of the control and rests there.
  static kltest::Script::StepFn PointerOn(int id);
  // The text of the thread's visible tool tip ("" when none shows).
  static std::u16string ShownTip();
  // What help was asked for ("" when nothing).
  std::string HelpLog();
  WCHAR name_[16] = u"KOLVA KL-C560";
};

// Prints the sample document with klprint and the devmode (kept in dir/FILE) and
// checks the printer stream: every job part asks for A3, and the sample's three
// pages in two parts come two to a sheet (two sheets).
void ExpectPrintsA3TwoUp(const std::string& dir, const void* devmode, size_t size);

// An in-memory dialog template of a property sheet's frame: a captioned popup of
// 284 x 282 dialog units with OK and Cancel at the foot, a page's room above them.
std::vector<WORD> SheetFrameTemplate(const char16_t* title);

// The lines of a dialog's list box, in order.
std::vector<std::u16string> Lines(HWND h, int id);

// Splits a log line of the argument recorders.
std::vector<std::string> Fields(const std::string& line);

}  // namespace klprops

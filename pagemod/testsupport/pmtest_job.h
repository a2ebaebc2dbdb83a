// The sample job of the page-module tests and fuzz targets (no test framework here).
#pragma once

#include <cstring>

#include "kl/jobsettings.h"

namespace pmtest {

// A 600 dpi monochrome A4 portrait job on the sample model with 64 MB of memory, its
// data file the Windows path given.
inline JobSettings SampleJobSettings(const char* dataFile) {
  JobSettings js{};
  js.wModelId = 560;
  // A4 at 600 dpi less the 120-dot margins.
  js.dwPrintableWidth = js.dwOutputWidth = 4960 - 240;
  js.dwPrintableLength = js.dwOutputLength = 7016 - 240;
  js.dmOrientation = 1;
  js.dmPaperSize = 9;
  js.dmCopies = 1;
  js.dmDefaultSource = 258;
  js.dmColor = 1;
  js.dmCollate = 0;
  js.dwPrinterMemory = 65536;
  std::strncpy(js.szDataFile, dataFile, sizeof js.szDataFile - 1);
  js.Private.wPrivateSize = 466;
  js.Private.wXResolution = js.Private.wYResolution = 600;
  js.Private.wDestination = 300;
  return js;
}

}  // namespace pmtest

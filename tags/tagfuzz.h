// Set-up shared by the tag-data store's fuzz targets: a root of the process's own
// (klfuzz.h) with printer "FUZZ", whose data file names the store's files FZMS.DAT
// (manual index), FZSM.DAT (stamp index), FZ%03d.MNL and FS%03d.STM in the system
// directory; and handles opened once per process (opening reads the
// printer's description each time, which would take most of a run).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "klfuzz.h"
#include "tagint.h"

namespace tagfuzz {

using klfuzz::Put;

inline void Setup(const char* prefix) {
  (void)klfuzz::Root(prefix);
  const char ini[] =
      "[User Mode Printer Driver Information]\r\nManualSetData=FZMS.DAT\r\nStampMarkData=FZSM.DAT\r\n"
      "MNLFile=FZ%03d.MNL\r\nSTMFile=FS%03d.STM\r\n";
  CreateDirectoryA("C:\\drv", nullptr);
  Put("C:\\drv\\FZ.DAT", reinterpret_cast<const uint8_t*>(ini), sizeof ini - 1);
  KL_PRINTER_SETUP s{};
  s.pPrinterName = "FUZZ";
  s.pDriverName = "FUZZ";
  s.pDataFile = "C:\\drv\\FZ.DAT";
  s.Flags = KL_SETUP_REPLACE;
  KLTestSetSleepScale(0);  // the merge's wait for a bad index ends at once
  if (!KLSpoolInstallPrinter(&s)) std::abort();
}

// A handle of printer "FUZZ" with the language flag: a copy of one opened once, as
// KLTAGOpenTag gives it (the block holds nothing but paths and the flag); the store
// frees it at KLTAGCloseTag.
inline TagHandle* Handle(INT lang) {
  static TagHandle* opened[2] = {};
  TagHandle*& h = opened[lang ? 1 : 0];
  if (!h && KLTAGOpenTag(&h, "FUZZ", lang ? 1 : 0) != 1) std::abort();
  auto* copy = static_cast<TagHandle*>(GlobalAlloc(GPTR, sizeof(TagHandle)));
  if (!copy) std::abort();
  *copy = *h;
  return copy;
}

}  // namespace tagfuzz

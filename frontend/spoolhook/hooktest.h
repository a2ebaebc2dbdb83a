// For the hooks' tests and fuzz target: the sample printer installed from a driver
// folder in which the job controller is the fake one, spool files built through the
// spooler's own calls, and the records the graphics driver would write.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

#include "kl/jobsettings.h"

namespace klsht {

// Makes hostDir a driver folder (links to the build's driver directory, the fake
// job controller as klcdirector.so, a copy of the data file without the keys in
// dropKeys, and the lines of addLines at the start of its user-mode section) and
// installs the sample printer from it. false on failure.
bool InstallPrinter(const std::string& hostDir, const std::vector<std::string>& dropKeys = {},
                    const std::vector<std::string>& addLines = {});

// What a StartDocRecord or ResetPDEVRecord carries here.
struct Part {
  WORD kind = KLJR_STARTDOC;
  SHORT copies = 1;
  WORD collate = 0;
  WORD layout = 0;     // JobSettings +394
  WORD mergeKind = 0;  // +410
  WORD printMode = 1;  // 0: raw part
  std::string extra;   // extra bytes after the record
};
// The record's bytes; the data-file path is a forged one the hooks must not use.
std::string Record(const Part& p);
#define KLSHT_FORGED_DATAFILE "C:\\forged\\EVIL.DAT"
// A form-registration part of the sample model: A4 at 600 dpi, form number 7.
std::string FormRecord(SHORT copies, WORD layout);

// One step of a spool file: a data chunk, or a page mark.
struct Step {
  enum Kind { Data, StartPage, EndPage } kind;
  std::string bytes;
};
// Prints the steps as a job of the sample printer (datatype "RAW" unless given) and
// returns the spool file's Windows path ("" on failure).
std::string MakeSpoolFile(const std::vector<Step>& steps, LPCSTR datatype = nullptr);

}  // namespace klsht

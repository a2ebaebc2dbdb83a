// What a printed spool file holds, read back through the journal reader: records per
// page by kind and the invariants the spooler-side hooks rely on (klp::SpoolSummary,
// klp::SummariseSpoolFile, klp::FormatSummary, klp::PrintSummary).
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

namespace klp {

struct PageCounts {
  long page = -1;                   // 0-based journal page; -1: records outside pages
  size_t records = 0;
  std::map<WORD, size_t> kinds;     // record kind -> count
};

// One invariant and whether the spool file keeps it.
struct Check {
  std::string name;
  bool ok = false;
  std::string detail;               // the first offence, or what was counted
};

struct SpoolSummary {
  DWORD jobId = 0;
  size_t fileChunks = 0;            // spooler data buffers
  size_t journalBytes = 0;
  size_t spoolerPages = 0;
  size_t records = 0;
  long pages = 0;
  std::vector<PageCounts> perPage;  // runs of records in stream order (page -1 between pages)
  std::map<WORD, size_t> kinds;     // over the whole file
  std::vector<Check> checks;
  bool ok = false;                  // the file was read and every check holds
  std::string error;                // why the file could not be read or walked
};

// Reads the spool file at a Windows path, walks its journal with the spooler buffer
// boundaries and checks: the walk ends exactly at the end of the stream (and the
// document does not end inside a page or path); every negative body reference names
// a body defined earlier in the document (after its last start-document or reset
// record, which begin the object tables afresh); every start-document and reset record is
// one spooler buffer of its own, and every BitBlt record ends one. Always fills *out;
// the result is out->ok. With a sink, each run of records is handed to it when it
// ends and out->perPage stays empty.
using PageSink = std::function<void(const PageCounts&)>;
bool SummariseSpoolFile(const char* winPath, SpoolSummary* out, const PageSink& sink = nullptr);

// The summary as lines of text: the file, each page's records by kind, the checks.
std::string FormatSummary(const SpoolSummary& s);

// Prints the summary of the spool file as FormatSummary gives it, holding one run of
// records at a time however long the job: the file is walked once for the totals its
// first line gives and once more for the runs. The result is SummariseSpoolFile's.
bool PrintSummary(const char* winPath, FILE* out);

}  // namespace klp

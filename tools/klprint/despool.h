// The main job's despool step: plays the printed spool file through the printer's
// spooler-side hooks, so that the printer's port file holds the job's output
// (klp::DespoolJob, klp::FormatDespool).
#pragma once

#include <string>

#include <windows.h>

namespace klp {

struct DespoolResult {
  bool ran = false;            // the despooler was started
  bool ok = false;             // every hook succeeded
  std::string missing;         // the module the road lacks (the job controller), if any
  std::string error;           // why the despool failed
  DWORD pages = 0, buffers = 0;
  std::string portFile;        // Windows path of the port's output file
  std::string portHost;        // its host path
  unsigned long long bytes = 0;  // what this job added to the port file
  size_t lines = 0;            // of those bytes, lines ending in '\n'
};

// Despools the spool file (a Windows path) of a job on the printer. When the job
// controller named by the printer's data file is absent, nothing is despooled and
// result->missing names it. Returns result->ok.
bool DespoolJob(const char* printer, const std::string& spoolFile, DespoolResult* result);

// The result as lines of text.
std::string FormatDespool(const DespoolResult& r);

}  // namespace klp

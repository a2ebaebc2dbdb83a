// The main job's despool step: plays the printed spool file through the printer's
// spooler-side hooks, so that the printer's port file holds the job's output
// (klp::DespoolJob, klp::FormatDespool).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace klp {

// What the job's bytes in the port file are, read back by the stream reader: the
// job's parts (KJL starts), its pages (form feeds) and its commands by name.
struct PortAccount {
  bool read = false;           // the reader reached the last byte
  std::string error;           // where and why it stopped, when it did
  size_t bytes = 0;            // bytes read
  size_t parts = 0, pages = 0, kjlLines = 0, textBytes = 0, rawRuns = 0, rawBytes = 0, commands = 0;
  std::map<std::string, size_t> byName;  // text commands as name and group ("rhE"), compact ones by name
};

struct DespoolResult {
  bool ran = false;            // the despooler was started
  bool ok = false;             // every hook succeeded
  std::string missing;         // the module the road lacks (the job controller), if any
  std::string error;           // why the despool failed
  DWORD pages = 0, buffers = 0;
  std::string portFile;        // Windows path of the port's output file
  std::string portHost;        // its host path
  unsigned long long portBefore = 0;  // its size before the job
  unsigned long long bytes = 0;  // what this job added to the port file
  size_t lines = 0;            // of those bytes, lines ending in '\n'
  PortAccount account;         // those bytes read as a printer stream
};

// Reads bytes of a port file as a printer stream; raw holds the raw bytes of the
// job's pass-through records (they are looked for in the stream, each as often as
// it is there: once per copy of its page).
// passed, when given, hears of each offset below which the bytes are read and no
// longer needed.
PortAccount AccountPort(std::string_view bytes, const std::vector<std::string>& raw,
                        const std::function<void(size_t)>& passed = nullptr);

// The printer's level-2 block of GetPrinterA (driver: GetPrinterDriverA); empty on
// failure.
std::vector<BYTE> PrinterLevel2(HANDLE printer, bool driver);

// The Windows and host paths of the printer's port file. false when it has none.
bool PortFileOf(const char* printer, std::string* win, std::string* host);

// Despools the spool file (a Windows path) of a job on the printer. When the job
// controller named by the printer's data file is absent, nothing is despooled and
// result->missing names it. Returns result->ok.
bool DespoolJob(const char* printer, const std::string& spoolFile, DespoolResult* result);

// The result as lines of text, with the account of the port file's stream.
std::string FormatDespool(const DespoolResult& r);
// The account alone: its parts, pages and commands by name.
std::string FormatAccount(const PortAccount& a);

}  // namespace klp

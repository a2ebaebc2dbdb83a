// klprint's command line: one table of options (klp::kOptions), so that an option
// is one row — its spellings, its argument, its help line and what it sets — and the
// usage text is made from the same rows (klp::ParseArgs, klp::Usage).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace klp {

struct Args {
  std::string document;      // "" for the bundled sample
  std::string output;        // -o: the printer stream
  std::string spoolCopy;     // --spool-copy
  std::string devmodeIn;     // --devmode
  std::string devmodeOut;    // --save-devmode
  std::string printMode;     // --print-mode: "" or "vector", "host", "raster"
  std::string pngDir;        // --png: where the pages' pictures go
  std::vector<std::pair<std::string, std::string>> sets;  // --set NAME=VALUE, in order
  std::vector<std::pair<std::string, std::string>> printerData;  // --printer-data NAME=FILE, in order
  bool listSettings = false; // --settings
  bool verbose = false;      // -v
  bool wait = true;          // not --no-wait
  bool help = false;
};

// Reads the arguments (argv[1..]). false with *error for an unknown option, a
// missing or empty argument, an option given twice that takes one value, or a
// second document.
bool ParseArgs(int argc, char** argv, Args* args, std::string* error);

// The usage text: what klprint does, then one line or two per option.
std::string Usage();

}  // namespace klp

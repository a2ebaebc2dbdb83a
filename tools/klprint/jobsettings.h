// The job's settings as a person names them on the command line ("paper=A3"), read
// and changed through the printer interface's settings exports on a devmode of the
// driver, so that the values a person may give are exactly those the model offers
// (klp::JobSettings).
#pragma once

#include <string>
#include <vector>

#include <windows.h>

#include "devmode.h"

namespace klp {

// One setting as --settings lists it.
struct SettingInfo {
  std::string name;                  // "paper"
  std::string what;                  // "paper size"
  std::vector<std::string> values;   // the values the model offers ("A4", "A3", ...)
  std::string more;                  // values not listed one by one ("1..999", "any text")
  std::string current;               // the devmode's value
};

class JobSettings {
 public:
  JobSettings();
  ~JobSettings();
  JobSettings(const JobSettings&) = delete;
  JobSettings& operator=(const JobSettings&) = delete;

  // Binds the settings exports of the installed printer's interface and takes the
  // devmode to work on (686 bytes of the driver's). false with *error.
  bool Open(const char* printer, const PrivateDevmode& devmode, std::string* error);

  // Sets one item by its name and value (names and words compare without regard to
  // case). false with *error naming the allowed values when the model does not
  // offer the value, or the known names when the item is unknown.
  bool Set(const std::string& name, const std::string& value, std::string* error);

  // Every item with the devmode's current value and, with values, those the model
  // offers (asking for them costs a call of the printer interface each).
  std::vector<SettingInfo> List(bool values = true);

  // The devmode as the settings left it.
  const PrivateDevmode& devmode() const;

 private:
  struct Exports;
  std::vector<BYTE> block_;          // the settings block: devmode, printer name
  Exports* x_ = nullptr;
  std::string printer_;
  PrivateDevmode& Dm();
  INT Range(DWORD item, void* record);
  INT Data(DWORD item, void* record);
  INT SetData(DWORD item, ULONG_PTR arg);
  // Model names of papers and sources by their numbers (the device capabilities).
  const std::vector<std::pair<WORD, std::string>>& Papers();
  const std::vector<std::pair<WORD, std::string>>& Sources();
  std::vector<std::pair<WORD, std::string>> papers_, sources_;
  SettingInfo Info(size_t item, bool withValues = true);
};

// The devmode of a file: exactly the driver's 686 bytes, with the sizes they claim.
bool LoadDevmode(const std::string& path, PrivateDevmode* out, std::string* error);
// Writes a devmode to a file (whole or not at all). false with *error.
bool SaveDevmode(const std::string& path, const PrivateDevmode& dm, std::string* error);

// The settings as --settings prints them: one item a line or two.
std::string FormatSettings(const std::vector<SettingInfo>& items);

}  // namespace klp

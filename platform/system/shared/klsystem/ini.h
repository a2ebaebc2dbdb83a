// The INI text model behind the profile functions, shared with the spooler, which
// keeps each printer's description in an INI file.
#pragma once

#include <string>
#include <vector>

#include "klwin/types.h"

namespace kl {

// INI text parsed into lines; edits change only the lines they concern and keep
// every other byte. Section and key names compare without regard to case (ANSI
// code page).
class IniText {
 public:
  IniText() = default;
  explicit IniText(std::string text) : text_(std::move(text)) { Parse(); }

  const std::string& Text() const { return text_; }
  // The value of key in section, trimmed and without one pair of matching quotes.
  [[nodiscard]] bool Value(const char* section, const char* key, std::string* value) const;
  // Every section name in file order.
  std::vector<std::string> Sections() const;
  // The key names of the first section of that name; false when it is missing.
  bool Keys(const char* section, std::vector<std::string>* keys) const;
  // The key lines ("key=value" as written, trimmed) of the section.
  bool SectionLines(const char* section, std::vector<std::string>* lines) const;
  // Sets a key (value NULL deletes it; key NULL deletes the whole section).
  void Set(const char* section, const char* key, const char* value);

 private:
  enum class Kind { Blank, Comment, Section, Key };
  struct Line {
    size_t begin = 0, end = 0, next = 0;  // text range without and with the line end
    Kind kind = Kind::Blank;
    std::string name;                     // section or key name, trimmed
    std::u16string folded;                // name in upper case, for matching
    size_t valueBegin = 0, valueEnd = 0;  // trimmed value of a key line
    bool hasValue = false;                // key line with '='
  };
  void Parse();
  // Index of the first header of the section, or -1.
  long FindSection(const char* section) const;
  // One past the last line of the section that starts at header index s.
  size_t SectionEnd(size_t s) const;
  long FindKey(size_t s, const char* key) const;
  std::string Eol() const;

  std::string text_;
  std::vector<Line> lines_;
};

// Reads a whole file (host path); false when it cannot be read.
[[nodiscard]] bool ReadWholeFile(const std::string& hostPath, std::string* text);
// The host path of a profile file name (a bare name lives in the Windows directory).
[[nodiscard]] bool ProfileHostPath(const char* fileName, std::string* host);
// Applies one edit to the INI file at hostPath under an exclusive lock, creating the
// file when missing. false with the Windows error set.
[[nodiscard]] bool EditIniFile(const std::string& hostPath, const char* section, const char* key, const char* value);

}  // namespace kl

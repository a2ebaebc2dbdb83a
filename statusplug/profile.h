// The model profile: the plug-in's own line reader for a model's section (keys and
// section names compared without regard to the case of A-Z), the "Language"
// section and the choice of the language section that suits the user, the help
// file, the reader of a profile named in the registry, and strings of the current
// resource module.
#pragma once

#include <windows.h>

namespace monplug {

constexpr int kValueSize = 260;    // a value is at most 259 characters
constexpr int kLineLength = 309;   // the part of a line the reader looks at

// 0 found (value = the decimal value of the text); -1 the section has no such key;
// 1 the file or the section is missing.
int ReadProfileInt(const char* file, const char* section, const char* key, int* value);
// The same for a quoted value, into value (kValueSize bytes).
int ReadProfileQuoted(const char* file, const char* section, const char* key, char* value);
// The reader itself over length bytes of profile text (same results).
int ScanProfileText(const char* text, DWORD length, const char* section, const char* key, bool quoted,
                    char* value);
// The decimal value of a value's text (a sign, then digits; saturating).
int DecimalOf(const char* text);

// 0 when the profile named by HKLM "software\KOLVA\PWT3\Profile" value `section`
// exists and holds the section (its path in path, kPathSize bytes), else 1.
int FindProfileWithSection(const char* section, char* path);
// The language section for the user: 0 or more = chosen (name filled); -4 = the
// name needs *size characters (set); -3 = out of memory.
int SelectLanguageSection(char* name, int* size, const char* file);
// The "Language" entry that suits a language identifier (without the library check).
int PickLanguage(LANGID identifier, char* name, int* size, const char* file);
// 0 = a non-empty value read from the chosen language section, else -1.
int ReadLanguageString(const char* key, char* text, int* size, const char* file);
// The integer (def when absent); -1 when no language section can be chosen.
int ReadLanguageInt(const char* key, int def, const char* file);
// The help file's full path (kPathSize bytes), or empty.
void HelpFilePath(const char* profileValueName, char* out);

// A plain file name: no folder, drive or parent part, so that it stays in the folder
// it is joined to.
BOOL IsPlainFileName(const char* name);
// folder + "\" + name when name is a plain file name and the whole fits; else FALSE.
BOOL JoinInFolder(const char* folder, const char* name, char* out, DWORD size);
// The monitor's language library, mapped as data: its code never runs.
HMODULE LoadLanguageLibrary(const char* path);

// A profile named by HKLM "software\KOLVA\PWT3\Profile"; mode 1 reads the language
// section, any other mode the section named like the value.
class ProfileReader {
 public:
  ProfileReader(const char* valueName, int mode);
  virtual ~ProfileReader() = default;
  int IsValid() const { return valid_; }
  void ReadString(const char* key, const char* def, char* out, DWORD size) const;
  int ReadInt(const char* key, int def) const;

 private:
  char profilePath_[kValueSize] = {};
  char section_[kValueSize] = {};
  int valid_ = 0;
};

// A string of the current resource module.
class ResString {
 public:
  explicit ResString(int capacity = 1024);
  ResString(const ResString&) = delete;
  ResString& operator=(const ResString&) = delete;
  virtual ~ResString();
  // 1 when the string was found (at most capacity - 1 characters), else 0.
  int Load(UINT id);
  const char* Text() const { return text_ ? text_ : ""; }

 private:
  char* text_ = nullptr;
  HINSTANCE module_ = nullptr;
  int capacity_ = 0;
};

}  // namespace monplug

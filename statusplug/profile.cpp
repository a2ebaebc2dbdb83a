// The model profile. The line reader looks at the first 309 characters of each
// line; the rest of a longer line is skipped, never read as a line of its own.
#include "profile.h"

#include <climits>
#include <cstring>

#include "app.h"
#include "objmem.h"
#include "regstate.h"
#include "text.h"

namespace monplug {

namespace {

// Reads settings out of INI-style profiles in two ways. Model settings go through a reader of its
// own: ReadWholeFile loads the text, ScanProfileText finds the key and TakeValue cuts out the
// value. Language settings go through the Windows profile calls, after SelectLanguageSection has
// matched the user's language against the "Language" list and checked that the section's library
// exists. That choice is kept in App().LanguageSection and serves later calls whatever file they
// name, until it is cleared. File names taken from a profile are joined to a folder only through
// JoinInFolder.
constexpr DWORD kMaxProfileFile = 4u << 20;
constexpr DWORD kMaxSectionBuffer = 65536;

// Takes an unsigned char because a plain char may be signed; a byte such as 0x85 would then be
// negative and miss the last test. The control range also covers the '\r' that a CRLF line keeps
// at its end.
bool EndsValue(unsigned char c) { return c == ' ' || c < 0x20 || c == 0x7F || c >= 0x80; }

// The value after the "=" at line[at] (n characters in the line).
void TakeValue(const char* line, DWORD n, DWORD at, bool quoted, char* value) {
  DWORD out = 0;
  if (quoted) {
    // Without an opening quote the value is empty. Without a closing one it runs to the end of the
    // looked-at part of the line or to 259 characters, whichever comes first.
    const void* open = std::memchr(line + at, '"', n - at);
    if (open) {
      DWORD from = static_cast<DWORD>(static_cast<const char*>(open) - line) + 1;
      for (DWORD i = from; i < n && line[i] != '"' && out < kValueSize - 1; ++i) value[out++] = line[i];
    }
  } else {
    // No blanks are skipped first: "=3 ; note" gives "3", while a blank right after the "=" gives
    // an empty value.
    for (DWORD i = at; i < n && !EndsValue(static_cast<unsigned char>(line[i])) && out < kValueSize - 1; ++i)
      value[out++] = line[i];
  }
  value[out] = 0;
}

// The whole file in a new buffer (FreeBytes); NULL when it cannot be read.
char* ReadWholeFile(const char* file, DWORD* length) {
  *length = 0;
  if (!file || !*file) return nullptr;
  HANDLE h = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  DWORD size = GetFileSize(h, nullptr);
  char* text = nullptr;
  DWORD got = 0;
  // INVALID_FILE_SIZE must be ruled out and the size bounded before size + 1 is formed, so that
  // the sum cannot wrap to 0.
  if (size != INVALID_FILE_SIZE && size <= kMaxProfileFile) {
    text = reinterpret_cast<char*>(NewBytes(size + 1));
    // A short read counts as a failure, so the scan never works on part of a file.
    if (text && (!ReadFile(h, text, size, &got, nullptr) || got != size)) {
      FreeBytes(text);
      text = nullptr;
    }
  }
  CloseHandle(h);
  if (text) *length = got;
  return text;
}

// A hexadecimal field up to a comma, skipping what is not a hexadecimal digit.
unsigned HexField(const char*& p) {
  unsigned v = 0;
  for (; *p && *p != ','; ++p) {
    int d = HexDigit(*p);
    // The mask keeps the last four digits. In "0xC,1" the 0 gives 0, the x is skipped and C gives
    // 12; the pointer then stands behind the comma, ready for the next field.
    if (d >= 0) v = (v << 4 | static_cast<unsigned>(d)) & 0xFFFFu;
  }
  if (*p == ',') ++p;
  return v;
}

// The "Language" section as "key=value" strings; FreeBytes. NULL when out of memory.
char* ReadLanguageList(const char* file) {
  // The Windows call reports a buffer that is too small by returning size - 2, so the list is read
  // again with 260 bytes more until it fits. The largest buffer tried is 65520 bytes (252 * 260);
  // a list that fills even that one also ends in NULL.
  for (DWORD size = 260; size <= kMaxSectionBuffer; size += 260) {
    char* buffer = reinterpret_cast<char*>(NewBytes(size));
    if (!buffer) return nullptr;
    DWORD got = GetPrivateProfileSectionA("Language", buffer, size, file);
    if (got != size - 2) return buffer;
    FreeBytes(buffer);
  }
  return nullptr;
}

// The folder of the monitor's files: InstallPath of the driver key (def when the
// value is empty). FALSE when the key cannot be opened.
BOOL InstallFolder(const char* def, char* out) {
  out[0] = 0;
  const char* key = App().DriverKeyPath;
  if (!key[0]) return FALSE;
  Registry driver(HKEY_LOCAL_MACHINE, key, FALSE, 0);
  if (!driver.IsOpen()) return FALSE;
  driver.ReadString("InstallPath", def, out, kPathSize);
  // ReadString has its own use of def; this line covers a value that is present but empty.
  if (!out[0]) CopyText(out, kPathSize, def);
  return TRUE;
}

// Whether the section's "ResDll" names a file in the monitor's folder.
bool ResDllExists(const char* section, const char* file) {
  if (!section || !*section) return false;
  char dll[kValueSize];
  GetPrivateProfileStringA(section, "ResDll", "", dll, sizeof dll, file);
  char folder[kPathSize], path[kPathSize];
  // The checks run in order and stop at the first failure, so path is filled before the search
  // uses it. A "ResDll" with a folder part is refused by JoinInFolder and counts as not existing.
  if (!dll[0] || !InstallFolder(".", folder) || !JoinInFolder(folder, dll, path, sizeof path)) return false;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(path, &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return true;
}

// A name of n characters needs n + 1 bytes, hence the test n >= *size. On -4 *size becomes the
// length without the terminator, so a retry needs one byte more; on success *size keeps its value.
int CopyOut(const char* chosen, char* name, int* size) {
  int n = static_cast<int>(std::strlen(chosen));
  if (!name || n >= *size) {
    *size = n;
    return -4;
  }
  std::memcpy(name, chosen, static_cast<size_t>(n) + 1);
  return 0;
}

}  // namespace

int DecimalOf(const char* text) {
  const char* p = text;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // Holding v at INT_MAX + 1 keeps the next multiplication far inside long long however many
    // digits follow, and still marks the number as too large.
    if (v > INT_MAX) v = static_cast<long long>(INT_MAX) + 1;
  }
  // "-2147483648" reaches INT_MAX + 1 and gives INT_MIN, which is also its exact value, so no
  // separate case is needed.
  if (negative) return v > INT_MAX ? INT_MIN : static_cast<int>(-v);
  return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

int ScanProfileText(const char* text, DWORD length, const char* section, const char* key, bool quoted,
                    char* value) {
  value[0] = 0;
  if (!text || !section || !key) return 1;
  bool inSection = false;
  for (DWORD at = 0; at < length;) {
    const void* nl = std::memchr(text + at, '\n', length - at);
    DWORD end = nl ? static_cast<DWORD>(static_cast<const char*>(nl) - text) : length;
    const char* line = text + at;
    DWORD n = end - at;
    // Only n is cut, not end: the next line starts behind the real '\n', which is what keeps the
    // tail of a long line from being taken for a line.
    if (n > kLineLength) n = kLineLength;
    at = nl ? end + 1 : length;
    if (!inSection) {
      DWORD s = static_cast<DWORD>(std::strlen(section));
      // The length test comes first so that line[s + 1] stays inside the line. For "[kl-c560]" s
      // is 7, the line needs at least 9 characters and the bracket is expected at index 8; text
      // behind the bracket is ignored.
      inSection = n >= s + 2 && line[0] == '[' && StartsWithNoCase(line + 1, n - 1, section) && line[s + 1] == ']';
      continue;
    }
    // The next line that starts with '[' ends the search, so a second section of the same name is
    // never looked at.
    if (n && line[0] == '[') return -1;
    DWORD k = static_cast<DWORD>(std::strlen(key));
    // The "=" must follow the key directly, which also stops a key from matching a longer one that
    // begins with it. An empty key matches nothing.
    if (k && n > k && StartsWithNoCase(line, n, key) && line[k] == '=') {
      TakeValue(line, n, k + 1, quoted, value);
      return 0;
    }
  }
  return inSection ? -1 : 1;
}

int ReadProfileInt(const char* file, const char* section, const char* key, int* value) {
  DWORD length = 0;
  char* text = ReadWholeFile(file, &length);
  if (!text) return 1;
  char found[kValueSize];
  int r = ScanProfileText(text, length, section, key, false, found);
  FreeBytes(text);
  // *value changes only when the key was found, so a caller may set its default beforehand. A
  // value without leading digits is stored as 0.
  if (r == 0 && value) *value = DecimalOf(found);
  return r;
}

int ReadProfileQuoted(const char* file, const char* section, const char* key, char* value) {
  DWORD length = 0;
  char* text = ReadWholeFile(file, &length);
  // Cleared before the early return, so the caller has an empty string when the file cannot be
  // read.
  value[0] = 0;
  if (!text) return 1;
  int r = ScanProfileText(text, length, section, key, true, value);
  FreeBytes(text);
  return r;
}

int FindProfileWithSection(const char* section, char* path) {
  if (path) path[0] = 0;
  if (!section || !*section) return 1;
  char file[kPathSize];
  Registry profiles(HKEY_LOCAL_MACHINE, kProfileKey, FALSE, 0);
  // The section name serves twice: as the registry value that holds the profile's path, and below
  // as the section to look for in that file.
  profiles.ReadString(section, "", file, 256);
  if (!file[0]) return 1;
  DWORD length = 0;
  char* text = ReadWholeFile(file, &length);
  if (!text) return 1;
  char unused[kValueSize];
  // A key no line can hold: the scan tells only whether the section is there.
  int r = ScanProfileText(text, length, section, "\n", false, unused);
  FreeBytes(text);
  // With that key the scan can only return 1 or -1, and -1 means here that the section was found.
  if (r == 1) return 1;
  if (path) CopyText(path, kPathSize, file);
  return 0;
}

int PickLanguage(LANGID identifier, char* name, int* size, const char* file) {
  if (!size) return -4;
  char* list = ReadLanguageList(file);
  if (!list) return -3;
  // A LANGID holds the primary language in its low 10 bits and the sublanguage above them: 0x0407
  // splits into 7 and 1.
  const unsigned primary = identifier & 0x3FFu, sub = identifier >> 10;
  const char* exact = nullptr;
  const char* samePrimary = nullptr;
  const char* english = nullptr;
  const char* first = nullptr;
  char chosen[kValueSize] = {};
  // The list is a run of terminated strings closed by an empty one. An exact match ends the walk;
  // the weaker candidates each keep their earliest entry.
  for (const char* entry = list; *entry && !exact; entry += std::strlen(entry) + 1) {
    const char* eq = std::strchr(entry, '=');
    if (!eq) continue;
    const char* p = eq + 1;
    unsigned pri = HexField(p);
    unsigned sb = HexField(p);
    if (!first) first = entry;
    if (pri == primary && sb == sub) exact = entry;
    else if (pri == primary && !samePrimary) samePrimary = entry;
    else if (pri == 9 && !english) english = entry;
  }
  const char* pick = exact ? exact : samePrimary ? samePrimary : english ? english : first;
  if (pick) {
    // The "=" is certain to be there, because entries without one were skipped above. A name that
    // is too long is cut to 259 characters, and the zeroed array supplies its terminator.
    size_t n = static_cast<size_t>(std::strchr(pick, '=') - pick);
    if (n >= sizeof chosen) n = sizeof chosen - 1;
    std::memcpy(chosen, pick, n);
  }
  FreeBytes(list);
  return CopyOut(chosen, name, size);
}

int SelectLanguageSection(char* name, int* size, const char* file) {
  if (!size) return -4;
  StatusPluginApp& app = App();
  // A kept choice is returned without opening the file. An empty choice is not kept in effect,
  // since this test fails for it and the next call searches again.
  if (app.LanguageSection[0]) {
    int n = static_cast<int>(std::strlen(app.LanguageSection));
    if (name && *size > 0) {
      int take = n < *size - 1 ? n : *size - 1;
      std::memcpy(name, app.LanguageSection, static_cast<size_t>(take));
      name[take] = 0;
    }
    *size = n;
    return 0;
  }
  char chosen[kValueSize];
  int n = sizeof chosen;
  int r = PickLanguage(GetUserDefaultLangID(), chosen, &n, file);
  if (r == -3) return -3;
  // Three rounds follow each other: the user's language, then 0x409, then the first listed section
  // whose library exists. Only -3 breaks off early; when every round fails the name is empty and
  // the result is still 0.
  if (r != 0 || !ResDllExists(chosen, file)) {
    n = sizeof chosen;
    r = PickLanguage(0x409, chosen, &n, file);
    if (r == -3) return -3;
    if (r != 0 || !ResDllExists(chosen, file)) {
      chosen[0] = 0;
      char* list = ReadLanguageList(file);
      if (!list) return -3;
      for (const char* entry = list; *entry; entry += std::strlen(entry) + 1) {
        const char* eq = std::strchr(entry, '=');
        size_t len = eq ? static_cast<size_t>(eq - entry) : 0;
        // Entries without a name, or with one that does not fit in candidate, are passed over
        // rather than cut, as a cut name could stand for another section.
        if (!len || len >= sizeof chosen) continue;
        char candidate[kValueSize];
        std::memcpy(candidate, entry, len);
        candidate[len] = 0;
        if (ResDllExists(candidate, file)) {
          CopyText(chosen, sizeof chosen, candidate);
          break;
        }
      }
      FreeBytes(list);
    }
  }
  CopyText(app.LanguageSection, sizeof app.LanguageSection, chosen);
  return CopyOut(chosen, name, size);
}

int ReadLanguageString(const char* key, char* text, int* size, const char* file) {
  if (!text || !size || *size <= 0) return -1;
  text[0] = 0;
  char section[kValueSize];
  int n = sizeof section;
  // A result of 0 or more may come with an empty name, so both must be checked before the section
  // is read.
  if (SelectLanguageSection(section, &n, file) < 0 || !section[0]) return -1;
  GetPrivateProfileStringA(section, key, "", text, static_cast<DWORD>(*size), file);
  return text[0] ? 0 : -1;
}

int ReadLanguageInt(const char* key, int def, const char* file) {
  char section[kValueSize];
  int n = sizeof section;
  if (SelectLanguageSection(section, &n, file) < 0 || !section[0]) return -1;
  return static_cast<int>(GetPrivateProfileIntA(section, key, def, file));
}

void HelpFilePath(const char* profileValueName, char* out) {
  out[0] = 0;
  char profile[kPathSize];
  Registry profiles(HKEY_LOCAL_MACHINE, kProfileKey, FALSE, 0);
  profiles.ReadString(profileValueName, "", profile, 256);
  if (!profile[0]) return;
  if (!App().DriverKeyPath[0]) ReadCros();  // shows the missing-key box
  char folder[kPathSize];
  // The empty default lets a missing InstallPath be seen here, where it is replaced by the current
  // folder just like a key that cannot be opened.
  if (!InstallFolder("", folder) || !folder[0]) CopyText(folder, sizeof folder, ".");
  char help[kValueSize];
  int n = sizeof help;
  if (ReadLanguageString("HelpFile", help, &n, profile) != 0) return;
  JoinInFolder(folder, help, out, kPathSize);
}

BOOL IsPlainFileName(const char* name) {
  if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return FALSE;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') return FALSE;
  return TRUE;
}

BOOL JoinInFolder(const char* folder, const char* name, char* out, DWORD size) {
  if (!out || size == 0) return FALSE;
  out[0] = 0;
  if (!IsPlainFileName(name)) return FALSE;
  // out is the target and also the first part of the second join, so JoinText has to cope with
  // that overlap.
  return JoinText(out, size, folder, "\\") && JoinText(out, size, out, name);
}

// The handle serves resource calls such as LoadStringA; the caller gives it back with FreeLibrary.
HMODULE LoadLanguageLibrary(const char* path) { return LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE); }

ProfileReader::ProfileReader(const char* valueName, int mode) {
  Registry profiles(HKEY_LOCAL_MACHINE, kProfileKey, FALSE, KEY_READ);
  profiles.ReadString(valueName, "", profilePath_, 256);
  // valid_ stays 0 without a registered path. With one, the file itself is not opened here, so a
  // missing file shows only as defaults in later reads.
  if (!profilePath_[0]) return;
  if (mode == 1) {
    int n = sizeof section_;
    valid_ = SelectLanguageSection(section_, &n, profilePath_) >= 0;
  } else {
    valid_ = CopyText(section_, sizeof section_, valueName);
  }
}

void ProfileReader::ReadString(const char* key, const char* def, char* out, DWORD size) const {
  if (valid_) {
    GetPrivateProfileStringA(section_, key, def, out, size, profilePath_);
  } else if (!CopyText(out, size, def) && size) {
    out[0] = 0;
  }
}

int ProfileReader::ReadInt(const char* key, int def) const {
  return valid_ ? static_cast<int>(GetPrivateProfileIntA(section_, key, def, profilePath_)) : def;
}

ResString::ResString(int capacity) {
  capacity_ = capacity > 0 ? capacity : 1024;
  text_ = reinterpret_cast<char*>(NewBytes(static_cast<DWORD>(capacity_)));
  // After a failed allocation the object stays usable: Load returns 0 and Text gives an empty
  // string.
  if (!text_) capacity_ = 0;
}

ResString::~ResString() { FreeBytes(text_); }

int ResString::Load(UINT id) {
  // The module is fetched on each call, so a change of App().ResourceModule takes effect at the
  // next Load. Clearing the text first keeps an earlier string from showing after a failed one.
  module_ = App().ResourceModule;
  if (!text_) return 0;
  text_[0] = 0;
  return LoadStringA(module_, id, text_, capacity_) > 0;
}

}  // namespace monplug

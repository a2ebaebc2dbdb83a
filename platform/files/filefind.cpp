// Directory searches with Windows wildcards: FindFirstFileA/W, FindNextFileA/W,
// FindClose.
#define _FILE_OFFSET_BITS 64

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "file_internal.h"
#include "klcore/core.h"
#include "klwin/file.h"

namespace kl {
namespace {

// Runs a search over a snapshot: StartSearch splits the name into folder and pattern, reads the
// folder once, keeps the matching entries with their host data and sorts them. First puts that
// list behind a handle and gives out entry 0, and Next moves a cursor through the rest without
// going back to the folder. Files created or deleted after the listing was read therefore do not
// change the results. The A and W calls share this path through templates and differ in how the
// pattern and the returned name are converted.
struct FoundEntry {
  std::string name;
  HostInfo info;
};

struct FindObject : Object {
  FindObject() : Object(Kind::Find) {}
  std::vector<FoundEntry> entries;  // taken when the search starts
  size_t next = 0;
};

// The cast is needed because toupper is undefined for negative values, which bytes above 127 are
// where char is signed.
char Fold(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// '*' matches any run of characters, '?' exactly one; letters match in any case.
bool WildMatch(const char* p, const char* s) {
  // Only the latest star is remembered. On a mismatch it takes one more character and matching
  // restarts behind it: "*.txt" against "a.b.txt" first tries ".b.txt", fails at "b", and succeeds
  // from the second dot.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s) {
    if (*p == '*') {
      star = p++;
      resume = s;
    } else if (*p == '?' || (*p && Fold(*p) == Fold(*s))) {
      ++p;
      ++s;
    } else if (star) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == 0;
}

// The Windows rules on top of plain matching: a pattern ending in ".*" also
// matches names without an extension ("*.*" matches everything), and one ending
// in "." matches only names without one.
bool NameMatches(const std::string& pattern, const std::string& name) {
  // A pattern made of dots alone is left to plain matching. For "*." the stem is "*", which takes
  // "noext" but not "a.txt" because of its dot.
  if (pattern.size() > 1 && pattern.back() == '.' && pattern.find_first_not_of('.') != std::string::npos) {
    std::string stem = pattern.substr(0, pattern.find_last_not_of('.') + 1);
    return name.find('.') == std::string::npos && WildMatch(stem.c_str(), name.c_str());
  }
  if (WildMatch(pattern.c_str(), name.c_str())) return true;
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0) {
    std::string stem = pattern.substr(0, pattern.size() - 2);
    return !stem.empty() && name.find('.') == std::string::npos && WildMatch(stem.c_str(), name.c_str());
  }
  return false;
}

bool DotName(const std::string& n) { return n == "." || n == ".."; }

std::shared_ptr<FindObject> StartSearch(const char* spec) {
  if (!spec) return Fail<std::shared_ptr<FindObject>>(ERROR_INVALID_PARAMETER, nullptr);
  std::string s = spec;
  if (s.empty()) return Fail<std::shared_ptr<FindObject>>(ERROR_PATH_NOT_FOUND, nullptr);
  std::replace(s.begin(), s.end(), '/', '\\');
  // A colon also ends the folder part: "C:*.txt" gives "C:" and "*.txt", while "C:\data\*.txt" is
  // cut at index 7.
  size_t cut = s.find_last_of("\\:");
  std::string dirPart = cut == std::string::npos ? "." : s.substr(0, cut + 1);
  std::string pattern = cut == std::string::npos ? s : s.substr(cut + 1);
  if (pattern.empty()) return Fail<std::shared_ptr<FindObject>>(ERROR_FILE_NOT_FOUND, nullptr);
  std::string dirFull, host;
  if (!FullWindowsPath(dirPart, &dirFull)) return Fail<std::shared_ptr<FindObject>>(ERROR_PATH_NOT_FOUND, nullptr);
  if (!NameToHost(dirFull.c_str(), &host)) return nullptr;
  // "." and ".." are listed in every folder but a drive's root.
  const bool isRoot = dirFull.size() == 3 && dirFull[1] == ':';

  // Closed when the listing ends, also when an allocation fails on the way.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(host.c_str()), closedir);
  DIR* d = dir.get();
  if (!d) return Fail<std::shared_ptr<FindObject>>(ERROR_PATH_NOT_FOUND, nullptr);
  auto found = std::make_shared<FindObject>();
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() >= MAX_PATH) continue;  // cannot be returned whole
    if (DotName(name) && isRoot) continue;
    if (!NameMatches(pattern, name)) continue;
    FoundEntry entry{name, {}};
    // A dangling link is still listed, as itself.
    if (!StatHost(dirfd(d), name.c_str(), 0, &entry.info) &&
        !StatHost(dirfd(d), name.c_str(), AT_SYMLINK_NOFOLLOW, &entry.info)) {
      // Both lookups can fail when the entry was removed after readdir returned it; it is skipped
      // and the search goes on.
      continue;
    }
    found->entries.push_back(std::move(entry));
  }
  dir.reset();
  // An empty result never becomes a handle, so First can read entries[0] unchecked.
  if (found->entries.empty()) return Fail<std::shared_ptr<FindObject>>(ERROR_FILE_NOT_FOUND, nullptr);
  std::sort(found->entries.begin(), found->entries.end(), [](const FoundEntry& a, const FoundEntry& b) {
    // readdir promises no order. Names that differ only in case, which a host folder can hold,
    // fall back to byte order so that their sequence is fixed.
    if (DotName(a.name) != DotName(b.name)) return DotName(a.name);
    int c = strcasecmp(a.name.c_str(), b.name.c_str());
    return c != 0 ? c < 0 : a.name < b.name;
  });
  return found;
}

template <class Data>
void FillCommon(const FoundEntry& e, Data* out) {
  std::memset(out, 0, sizeof *out);
  out->dwFileAttributes = AttributesFromMode(e.info.mode);
  out->ftCreationTime = e.info.created;
  out->ftLastAccessTime = e.info.accessed;
  out->ftLastWriteTime = e.info.written;
  // A size of 5 GiB, 0x140000000, becomes high 1 and low 0x40000000.
  out->nFileSizeHigh = static_cast<DWORD>(e.info.size >> 32);
  out->nFileSizeLow = static_cast<DWORD>(e.info.size);
}

void Fill(const FoundEntry& e, WIN32_FIND_DATAA* out) {
  FillCommon(e, out);
  std::memcpy(out->cFileName, e.name.c_str(), e.name.size() + 1);  // shorter than MAX_PATH
}

void Fill(const FoundEntry& e, WIN32_FIND_DATAW* out) {
  FillCommon(e, out);
  std::u16string wide = Utf16FromUtf8(e.name);  // no more units than bytes
  std::memcpy(out->cFileName, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
}

template <class Data>
HANDLE First(const char* spec, Data* out) {
  if (!out) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  auto found = StartSearch(spec);
  if (!found) return INVALID_HANDLE_VALUE;
  Fill(found->entries[0], out);
  found->next = 1;
  return NewHandle(found);
}

template <class Data>
BOOL Next(HANDLE h, Data* out) {
  auto found = Get<FindObject>(h, Kind::Find);
  if (!found) return FALSE;
  if (!out) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // Checked before the cursor moves, so a failed call loses no entry and calls past the end keep
  // giving the same error.
  if (found->next >= found->entries.size()) return Fail<BOOL>(ERROR_NO_MORE_FILES, FALSE);
  Fill(found->entries[found->next++], out);
  return TRUE;
}

}  // namespace
}  // namespace kl

KLAPI HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) noexcept try {
  return kl::First(lpFileName, lpFindFileData);
} KL_CATCH(INVALID_HANDLE_VALUE)

KLAPI BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) noexcept try {
  return kl::Next(hFindFile, lpFindFileData);
} KL_CATCH(FALSE)

KLAPI HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) noexcept try {
  if (!lpFileName) return kl::Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  // The temporary UTF-8 string lives until the full expression ends, so its pointer stays valid
  // throughout First.
  return kl::First(kl::Utf8FromUtf16(lpFileName).c_str(), lpFindFileData);
} KL_CATCH(INVALID_HANDLE_VALUE)

KLAPI BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) noexcept try {
  return kl::Next(hFindFile, lpFindFileData);
} KL_CATCH(FALSE)

KLAPI BOOL FindClose(HANDLE hFindFile) noexcept try {
  // The kind check keeps this call from closing a handle of another kind, such as an open file.
  if (!kl::Get<kl::Object>(hFindFile, kl::Kind::Find)) return FALSE;
  return kl::CloseObjectHandle(hFindFile) ? TRUE : FALSE;
} KL_CATCH(FALSE)

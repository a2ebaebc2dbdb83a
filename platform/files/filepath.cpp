// Directories and names: GetSystemDirectoryA/W, GetWindowsDirectoryA/W,
// GetTempPathA/W, GetTempFileNameA/W, GetCurrentDirectoryA/W,
// SetCurrentDirectoryA/W, GetFullPathNameA/W (and FullWindowsPath, PutString).
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "file_internal.h"
#include "klcore/core.h"
#include "klwin/file.h"

namespace kl {
namespace {

// Answers Windows directory and name calls with Windows-style paths on a POSIX host. Answers are
// built as byte strings, and the wide forms convert them to UTF-16 before copying, so lengths are
// counted in the caller's own units. FullWindowsPath resolves names given for a full path or a new
// current directory against CurrentDirectory(). Both GetTempFileName forms share TempFileName,
// whose last tried number in gLastUnique is the one piece of changing state defined here.
constexpr char kSystemDir[] = "C:\\WINNT\\system32";
constexpr char kWindowsDir[] = "C:\\WINNT";
constexpr char kTempDir[] = "C:\\TEMP\\";

// The current directory as Windows shows it: no trailing backslash except at a root.
std::string ShownCurrentDirectory() {
  std::string cwd = CurrentDirectory();
  if (cwd.size() > 3 && cwd.back() == '\\') cwd.pop_back();
  return cwd;
}

// The last number GetTempFileName tried in this process; the next call starts
// after it, so calls in a row do not probe the same names again.
std::atomic<unsigned> gLastUnique{0};

unsigned FirstUnique() {
  unsigned last = gLastUnique.load();
  // Zero means not seeded yet: the numbers stored later lie in 1..0xFFFF, so a stored one is never
  // mistaken for it.
  if (last == 0) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Time and process id spread processes that start together over the range.
    last = static_cast<unsigned>(ts.tv_nsec / 1000) ^ (static_cast<unsigned>(getpid()) * 40503u);
  }
  return last;
}

// base must already end in its backslash. The number is cut to 16 bits and padded to four digits,
// so 0x1ABCD gives ABCD, 0x12 gives 0012, and the name's length does not depend on the number.
std::string TempName(const std::string& base, const std::string& prefix, unsigned number) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", number & 0xFFFFu);
  return base + prefix + hex + ".TMP";
}

}  // namespace

// Works on the text alone: picks a root prefix, folds the rest part by part and joins the two.
// Only an empty name returns false, with *full left as it was. Whether the path exists is for the
// caller to check.
bool FullWindowsPath(const std::string& name, std::string* full) {
  if (name.empty()) return false;
  std::string s = name;
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  const std::string cwd = CurrentDirectory();  // "X:\...\"
  std::string prefix, rest;
  if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
    // "\\server\share" stays the root of the name.
    size_t server = s.find('\\', 2);
    // Without a further backslash server is npos, and npos + 1 would wrap to 0 and search from the
    // start. For "\\srv\sh\a" the prefix is "\\srv\sh" and the rest "\a".
    size_t share = server == std::string::npos ? std::string::npos : s.find('\\', server + 1);
    prefix = s.substr(0, share);
    rest = share == std::string::npos ? "" : s.substr(share);
  } else if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) {
    prefix = s.substr(0, 2);
    std::string after = s.substr(2);
    if (!after.empty() && after[0] == '\\') {
      rest = after;
    } else if (std::toupper(static_cast<unsigned char>(s[0])) == std::toupper(static_cast<unsigned char>(cwd[0]))) {
      prefix = cwd.substr(0, 2);  // the current directory's own spelling
      rest = cwd.substr(2) + after;
    } else {
      rest = "\\" + after;  // another drive's current directory is its root
    }
  } else if (s[0] == '\\') {
    prefix = cwd.substr(0, 2);
    rest = s;
  } else {
    prefix = cwd.substr(0, 2);
    rest = cwd.substr(2) + s;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = rest.find('\\', i);
    if (j == std::string::npos) j = rest.size();
    std::string part = rest.substr(i, j - i);
    i = j + 1;
    // Tested before the trimming below, which would reduce ".." to nothing. At the root there is
    // no part to remove, so "C:\..\..\z" gives "C:\z".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    if (!part.empty()) parts.push_back(part);
  }
  std::string out = prefix;
  for (const std::string& part : parts) out += "\\" + part;
  // A bare root needs its backslash even if the name had none; a longer path keeps one only when
  // the name ended in a slash.
  if (parts.empty() || s.back() == '\\') out += '\\';
  *full = out;
  return true;
}

// Returns the length without the terminator when the text fits, otherwise the size needed
// including it, with buf untouched. "C:\TEMP\" has 8 characters: cch 9 returns 8, cch 8 returns 9.
// With a non-null buf, a result below cch therefore means the text was copied, which
// GetFullPathNameA relies on.
DWORD PutString(const std::string& s, char* buf, DWORD cch) {
  if (!buf || s.size() + 1 > cch) return static_cast<DWORD>(s.size() + 1);
  std::memcpy(buf, s.c_str(), s.size() + 1);
  return static_cast<DWORD>(s.size());
}

DWORD PutStringW(const std::u16string& s, WCHAR* buf, DWORD cch) {
  if (!buf || s.size() + 1 > cch) return static_cast<DWORD>(s.size() + 1);
  std::memcpy(buf, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(s.size());
}

}  // namespace kl

KLAPI UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) noexcept try {
  return kl::PutString(kl::kSystemDir, lpBuffer, uSize);
} KL_CATCH(0u)

KLAPI UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) noexcept try {
  return kl::PutStringW(kl::Utf16FromUtf8(kl::kSystemDir), lpBuffer, uSize);
} KL_CATCH(0u)

KLAPI UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) noexcept {
  return kl::PutString(kl::kWindowsDir, lpBuffer, uSize);
}

KLAPI UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) noexcept try {
  return kl::PutStringW(kl::Utf16FromUtf8(kl::kWindowsDir), lpBuffer, uSize);
} KL_CATCH(0u)

KLAPI DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) noexcept try {
  // The folder may have been removed since the root was set up.
  std::string host;
  // The result of mkdir is ignored: the folder may well exist already, and the text returned is
  // the same either way.
  if (kl::HostPath(kl::kTempDir, &host)) mkdir(host.c_str(), 0777);
  return kl::PutString(kl::kTempDir, lpBuffer, nBufferLength);
} KL_CATCH(0u)

KLAPI DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) noexcept try {
  GetTempPathA(0, nullptr);
  return kl::PutStringW(kl::Utf16FromUtf8(kl::kTempDir), lpBuffer, nBufferLength);
} KL_CATCH(0u)

namespace kl {
namespace {

// GetTempFileName with the prefix already cut to its three characters; the name
// goes to *out (never longer than MAX_PATH - 1).
UINT TempFileName(const std::string& dir, const std::string& prefix, UINT unique, std::string* out) {
  std::string base = dir;
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  // Measured with number 0, since other numbers give the same length. The check comes before a
  // file is made and keeps the name within a MAX_PATH buffer.
  if (TempName(base, prefix, 0).size() + 1 > MAX_PATH) return Fail<UINT>(ERROR_BUFFER_OVERFLOW, 0);
  if (unique != 0) {
    *out = TempName(base, prefix, unique);
    // A given number only builds a name: no folder is checked and no file made. It is returned
    // whole, though the name carries just its low 16 bits.
    return unique;
  }
  std::string hostDir;
  struct stat st;
  if (!HostPath(dir.empty() ? "." : dir.c_str(), &hostDir) || stat(hostDir.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return Fail<UINT>(ERROR_DIRECTORY, 0);
  }
  unsigned start = FirstUnique();
  for (unsigned i = 1; i <= 0xFFFFu; ++i) {
    // The remainder is 0..0xFFFE, so adding 1 keeps out 0, which is also the failure result. After
    // a stored 5 the first try is (5 + 1) % 0xFFFF + 1 = 7; after 0xFFFF it is 2.
    unsigned number = (start + i) % 0xFFFFu + 1;  // 1..0xFFFF: 0 asks for a new number
    gLastUnique.store(number);
    std::string name = TempName(base, prefix, number);
    // The mapped name is the existing file's even when it differs in case.
    std::string host;
    if (!HostPath(name.c_str(), &host)) return Fail<UINT>(ERROR_INVALID_NAME, 0);
    if (lstat(host.c_str(), &st) == 0) continue;
    // O_EXCL decides who gets the name: another process may create it after the lstat, and then
    // open fails with EEXIST and the loop moves on.
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail<UINT>(ErrorFromErrno(errno), 0);
    }
    close(fd);
    *out = name;
    return number;
  }
  return Fail<UINT>(ERROR_FILE_EXISTS, 0);
}

}  // namespace
}  // namespace kl

KLAPI UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) noexcept try {
  if (!lpPathName || !lpTempFileName) return kl::Fail<UINT>(ERROR_INVALID_PARAMETER, 0);
  std::string prefix = lpPrefixString ? std::string(lpPrefixString, strnlen(lpPrefixString, 3)) : "";
  std::string name;
  UINT r = kl::TempFileName(lpPathName, prefix, uUnique, &name);
  // No buffer size is passed in, so the caller must provide MAX_PATH characters; TempFileName's
  // length check makes that enough. On failure the buffer is not touched.
  if (r != 0) std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
  return r;
} KL_CATCH(0u)

KLAPI UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique,
                            LPWSTR lpTempFileName) noexcept try {
  if (!lpPathName || !lpTempFileName) return kl::Fail<UINT>(ERROR_INVALID_PARAMETER, 0);
  // Three characters of the prefix, not three bytes of its host form.
  std::u16string prefix = lpPrefixString ? std::u16string(lpPrefixString).substr(0, 3) : u"";
  std::string name;
  UINT r = kl::TempFileName(kl::Utf8FromUtf16(lpPathName), kl::Utf8FromUtf16(prefix.c_str()), uUnique, &name);
  if (r == 0) return 0;
  std::u16string wide = kl::Utf16FromUtf8(name);
  std::memcpy(lpTempFileName, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));  // never more units than bytes
  return r;
} KL_CATCH(0u)

KLAPI DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) noexcept try {
  return kl::PutString(kl::ShownCurrentDirectory(), lpBuffer, nBufferLength);
} KL_CATCH(0u)

KLAPI DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) noexcept try {
  return kl::PutStringW(kl::Utf16FromUtf8(kl::ShownCurrentDirectory()), lpBuffer, nBufferLength);
} KL_CATCH(0u)

KLAPI BOOL SetCurrentDirectoryA(LPCSTR lpPathName) noexcept try {
  std::string full, host;
  if (!lpPathName) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  if (!kl::FullWindowsPath(lpPathName, &full)) return kl::Fail<BOOL>(ERROR_PATH_NOT_FOUND, FALSE);
  if (!kl::NameToHost(full.c_str(), &host)) return FALSE;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return kl::Fail<BOOL>(kl::MissingPathError(host), FALSE);
  if (!S_ISDIR(st.st_mode)) return kl::Fail<BOOL>(ERROR_DIRECTORY, FALSE);
  // Reached only after the checks have passed, so a failed call keeps the old directory.
  kl::SetCurrentDirectoryInternal(full);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) noexcept try {
  if (!lpPathName) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  return SetCurrentDirectoryA(kl::Utf8FromUtf16(lpPathName).c_str());
} KL_CATCH(FALSE)

KLAPI DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) noexcept try {
  std::string full;
  if (!lpFileName) return kl::Fail<DWORD>(ERROR_INVALID_PARAMETER, 0);
  if (!kl::FullWindowsPath(lpFileName, &full)) return kl::Fail<DWORD>(ERROR_INVALID_NAME, 0);
  DWORD r = kl::PutString(full, lpBuffer, nBufferLength);
  // True only when the text was copied; otherwise *lpFilePart is left alone. A path ending in a
  // backslash has no file part.
  if (lpBuffer && r < nBufferLength && lpFilePart) {
    *lpFilePart = full.back() == '\\' ? nullptr : lpBuffer + full.find_last_of('\\') + 1;
  }
  return r;
} KL_CATCH(0u)

KLAPI DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                             LPWSTR* lpFilePart) noexcept try {
  std::string full;
  if (!lpFileName) return kl::Fail<DWORD>(ERROR_INVALID_PARAMETER, 0);
  if (!kl::FullWindowsPath(kl::Utf8FromUtf16(lpFileName), &full)) return kl::Fail<DWORD>(ERROR_INVALID_NAME, 0);
  std::u16string wide = kl::Utf16FromUtf8(full);
  DWORD r = kl::PutStringW(wide, lpBuffer, nBufferLength);
  // The last backslash is searched for in the UTF-16 text, because an offset counted in UTF-8
  // bytes would be wrong after a non-ASCII character.
  if (lpBuffer && r < nBufferLength && lpFilePart) {
    *lpFilePart = wide.back() == u'\\' ? nullptr : lpBuffer + wide.find_last_of(u'\\') + 1;
  }
  return r;
} KL_CATCH(0u)

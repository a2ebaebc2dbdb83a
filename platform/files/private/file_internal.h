// What the files of the file area share: the cross-process share registry and the
// conversions the file, search, path and mapping files have in common. Other areas
// see only klfiles/files.h.
#pragma once

#include <cstdint>
#include <string>

#include "klfiles/files.h"
#include "klwin/types.h"

namespace kl {

// Share registry. Access and share are both sets of the bits below (the same bits
// as FILE_SHARE_READ / WRITE / DELETE). Each registered open holds shared
// open-file-description locks on a small lock file per host file (device, inode)
// in the root's share folder, so the registry spans processes and a process that
// dies releases its opens with its descriptors.
enum : DWORD { kShareRead = 1, kShareWrite = 2, kShareDelete = 4 };

// Holds the registry's lock (one exclusive lock for every process of the root)
// while alive; ok() is false (last error set) when it cannot be taken.
class ShareGuard {
 public:
  // dir: the share folder to lock (default: the current root's).
  explicit ShareGuard(const std::string& dir = std::string());
  ~ShareGuard();
  ShareGuard(const ShareGuard&) = delete;
  ShareGuard& operator=(const ShareGuard&) = delete;
  bool ok() const { return fd_ >= 0; }
  const std::string& dir() const { return dir_; }

 private:
  int fd_ = -1;
  std::string dir_;
};

// A registered open: released (and the lock file removed when no open is left) by
// the destructor.
class ShareRegistration {
 public:
  ShareRegistration() = default;
  ~ShareRegistration();
  ShareRegistration(const ShareRegistration&) = delete;
  ShareRegistration& operator=(const ShareRegistration&) = delete;
  // With guard held: checks (access, share) against every registered open of the
  // file and registers it. False with ERROR_SHARING_VIOLATION on a conflict. An
  // access of 0 registers nothing and never conflicts.
  [[nodiscard]] bool Acquire(const ShareGuard& guard, uint64_t dev, uint64_t ino, DWORD access, DWORD share);

 private:
  int fd_ = -1;
  std::string path_;  // the lock file
  std::string dir_;   // its share folder
};

// With guard held: true when an open (access, share) of the file would not
// conflict with any registered open (nothing is registered).
[[nodiscard]] bool ShareAllows(const ShareGuard& guard, uint64_t dev, uint64_t ino, DWORD access, DWORD share);

// The share bits of a dwDesiredAccess (GENERIC_*, FILE_*_DATA, DELETE).
DWORD ShareAccessOf(DWORD desiredAccess);

// Maps a caller's Windows name for the file calls: false with ERROR_INVALID_PARAMETER
// (NULL), ERROR_PATH_NOT_FOUND (empty) or ERROR_INVALID_NAME (wildcards, a name that
// cannot be mapped).
[[nodiscard]] bool NameToHost(const char* name, std::string* host);

// Opens a host path with CreateFile's rules (the Windows name is already mapped).
[[nodiscard]] HANDLE CreateFileHost(const std::string& host, DWORD desiredAccess, DWORD shareMode, DWORD disposition,
                      DWORD flagsAndAttributes);

// The Windows error for a missing host path: ERROR_PATH_NOT_FOUND when its folder
// is missing too, else ERROR_FILE_NOT_FOUND.
DWORD MissingPathError(const std::string& host);

// FILE_ATTRIBUTE_* of a host file mode (directory, read-only, else normal).
DWORD AttributesFromMode(uint32_t mode);
// A host time (seconds and nanoseconds since 1970) as a FILETIME (100 ns since 1601).
FILETIME FileTimeFromUnix(int64_t sec, long nsec);

// What the layer reports of a host file (kept free of the host's stat layout, which
// depends on each file's large-file setting).
struct HostInfo {
  uint32_t mode = 0;
  uint32_t links = 0;
  uint64_t size = 0;
  uint64_t dev = 0;
  uint64_t ino = 0;
  FILETIME created{}, accessed{}, written{};  // created: birth time where the host has one
};
// Facts of path relative to dirfd (AT_FDCWD, or a descriptor with path "" and
// AT_EMPTY_PATH in flags). False with errno set when it cannot be examined.
[[nodiscard]] bool StatHost(int dirfd, const char* path, int flags, HostInfo* out);

// True when this WriteFile is the one KLTestFailFileWrite armed: it may write
// *bytesAllowed bytes and must then fail with ERROR_DISK_FULL.
bool TakeFileWriteFault(DWORD* bytesAllowed);

// The full Windows path of a name: relative names and drive-relative names are
// completed from the current directory, "/" becomes "\", "." and ".." are folded
// and trailing dots and blanks of a component dropped. A trailing backslash is
// kept. False for an empty name.
[[nodiscard]] bool FullWindowsPath(const std::string& name, std::string* full);

// The Windows protocol for a string returned into a caller's buffer of cch units:
// the length without the terminator when it fits, else the size needed with the
// terminator (nothing written).
DWORD PutString(const std::string& s, char* buf, DWORD cch);
DWORD PutStringW(const std::u16string& s, WCHAR* buf, DWORD cch);

}  // namespace kl

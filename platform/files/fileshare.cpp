// The cross-process share registry of file opens (ShareGuard, ShareRegistration,
// ShareAllows, ShareAccessOf).
//
// Each host file (device, inode) has a lock file in the root's folder ".klshare".
// An open holds shared open-file-description locks on single bytes of it: byte b
// for each access bit b it has (read 0, write 1, delete 2) and byte 3 + b for each
// access it does not share. A new open conflicts when a byte it would test is held
// by another open: for each access it asks for, the "not shared" byte; for each
// access it does not share, the "has" byte. The locks belong to the descriptor, so
// they go away with a closed handle or a dead process, and they leave the real
// file's contents and its own locks alone.
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "file_internal.h"
#include "klcore/core.h"
#include "klwin/file.h"

namespace kl {
namespace {

constexpr int kHasBase = 0;
constexpr int kDenyBase = 3;
constexpr int kSlots = 6;

std::string LockFileName(const std::string& dir, uint64_t dev, uint64_t ino) {
  char name[64];
  std::snprintf(name, sizeof name, "/%llx-%llx", static_cast<unsigned long long>(dev),
                static_cast<unsigned long long>(ino));
  return dir + name;
}

// True when another open file description holds a lock on byte slot (len 0: any byte).
bool Held(int fd, int slot, int len = 1) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = slot;
  fl.l_len = len;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // cannot tell: assume held
  return fl.l_type != F_UNLCK;
}

bool Hold(int fd, int slot) {
  struct flock fl = {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = slot;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool Conflicts(int fd, DWORD access, DWORD share) {
  for (int b = 0; b < 3; ++b) {
    DWORD bit = 1u << b;
    if ((access & bit) && Held(fd, kDenyBase + b)) return true;
    if (!(share & bit) && Held(fd, kHasBase + b)) return true;
  }
  return false;
}

}  // namespace

DWORD ShareAccessOf(DWORD desiredAccess) {
  DWORD bits = 0;
  if (desiredAccess & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA)) bits |= kShareRead;
  if (desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) bits |= kShareWrite;
  if (desiredAccess & (DELETE | GENERIC_ALL)) bits |= kShareDelete;
  return bits;
}

ShareGuard::ShareGuard(const std::string& shareDir) {
  std::string dir = shareDir.empty() ? RootDir() + "/.klshare" : shareDir;
  mkdir(dir.c_str(), 0777);
  int fd = open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    Fail(ErrorFromErrno(errno));
    return;
  }
  int r;
  do {
    r = flock(fd, LOCK_EX);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    Fail(ErrorFromErrno(errno));
    close(fd);
    return;
  }
  // Nothing after the lock may throw: a guard whose constructor fails keeps no lock.
  fd_ = fd;
  dir_ = std::move(dir);
}

ShareGuard::~ShareGuard() {
  if (fd_ >= 0) close(fd_);  // drops the flock
}

bool ShareRegistration::Acquire(const ShareGuard& guard, uint64_t dev, uint64_t ino, DWORD access, DWORD share) {
  access &= kShareRead | kShareWrite | kShareDelete;
  if (access == 0) return true;
  std::string path = LockFileName(guard.dir(), dev, ino);
  std::string dir = guard.dir();  // made before the locks are taken: nothing after them may throw
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Fail<bool>(ErrorFromErrno(errno), false);
  if (Conflicts(fd, access, share)) {
    close(fd);
    return Fail<bool>(ERROR_SHARING_VIOLATION, false);
  }
  for (int b = 0; b < 3; ++b) {
    DWORD bit = 1u << b;
    bool ok = true;
    if (access & bit) ok = ok && Hold(fd, kHasBase + b);
    if (!(share & bit)) ok = ok && Hold(fd, kDenyBase + b);
    if (!ok) {
      DWORD err = ErrorFromErrno(errno);
      close(fd);
      return Fail<bool>(err, false);
    }
  }
  fd_ = fd;
  path_ = std::move(path);
  dir_ = std::move(dir);
  return true;
}

ShareRegistration::~ShareRegistration() {
  if (fd_ < 0) return;
  // Under the registry's lock nobody opens a lock file without locking it at once,
  // so a lock file nobody holds a lock on can go. Without memory for the guard the
  // lock file stays: it holds no lock, so it blocks no open.
  std::optional<ShareGuard> guard;
  try {
    guard.emplace(dir_);
  } catch (...) {
  }
  close(fd_);
  if (!guard || !guard->ok()) return;
  int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  if (!Held(fd, 0, kSlots)) unlink(path_.c_str());
  close(fd);
}

bool ShareAllows(const ShareGuard& guard, uint64_t dev, uint64_t ino, DWORD access, DWORD share) {
  access &= kShareRead | kShareWrite | kShareDelete;
  if (access == 0) return true;
  int fd = open(LockFileName(guard.dir(), dev, ino).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;  // no lock file: no registered open
  bool conflict = Conflicts(fd, access, share);
  close(fd);
  return !conflict;
}

}  // namespace kl

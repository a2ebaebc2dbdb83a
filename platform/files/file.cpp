// File handles: CreateFileA/W, ReadFile, WriteFile, SetFilePointer(Ex),
// SetEndOfFile, GetFileSize(Ex), GetFileInformationByHandle, GetFileTime,
// FlushFileBuffers, OpenFile, and the facts other areas read (FileInfoForHandle).
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "file_internal.h"
#include "klcore/core.h"
#include "klwin/file.h"

namespace kl {
namespace {

// Implements Win32 file handles on Linux descriptors. The CreateFile calls turn a Windows name
// into a host path and meet OpenFile in CreateFileHost, which opens the file, registers its
// sharing under a lock, truncates if asked and wraps the descriptor in a FileObject behind a
// HANDLE. The other calls look that object up with GetFile, check the access bits it holds where
// data is read, written or flushed, and work on its fd, whose kernel offset serves as the Windows
// file pointer. Failures return through Fail with a Windows error, usually mapped from errno, so
// errno must be read before another system call.
struct FileObject : Object {
  FileObject() : Object(Kind::File) {}
  ~FileObject() override {
    if (deleteOnClose) {
      // Only the file this handle opened: it may have been renamed or replaced since.
      struct stat st;
      // The path is compared by device and inode with what was opened. If another file now has
      // this name, it stays and nothing is unlinked.
      if (stat(host.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == dev &&
          static_cast<uint64_t>(st.st_ino) == ino) {
        unlink(host.c_str());
      }
    }
    // Closing comes after the comparison because an open descriptor keeps its inode number from
    // being given to a new file, which could otherwise pass for the old one.
    if (fd >= 0) close(fd);
    // share (a member) releases the registration after this.
  }
  // Owned by this object; -1 until an open succeeds, which is also what keeps the loop in
  // CreateFileHost going.
  int fd = -1;
  // Kept beside bits because FileInfoForHandle reports the caller's own value, while bits holds
  // what ShareAccessOf made of it.
  DWORD desiredAccess = 0;  // as given to CreateFile
  DWORD bits = 0;           // kShareRead / kShareWrite / kShareDelete held
  // The path used for the open. It is not updated when the file is renamed, hence the identity
  // check in the destructor.
  std::string host;
  // Taken with fstat from the open descriptor; the key of the sharing registration and of the
  // check before unlink.
  uint64_t dev = 0, ino = 0;
  // Set near the end of CreateFileHost, so an open that is refused earlier destroys its object
  // without deleting the file.
  bool deleteOnClose = false;
  ShareRegistration share;
};

// The shared pointer keeps the object, and so its descriptor, alive until the calling function
// returns, even if another thread closes the handle meanwhile.
std::shared_ptr<FileObject> GetFile(HANDLE h) { return Get<FileObject>(h, Kind::File); }

// The common path of CreateFileA and CreateFileW, with the name in UTF-8. NameToHost has set the
// error when it refuses a name.
HANDLE OpenNamed(const char* name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  std::string host;
  if (!NameToHost(name, &host)) return INVALID_HANDLE_VALUE;
  return CreateFileHost(host, access, share, disposition, flags);
}

// Reads or writes the whole count unless end of file or an error stops it.
bool Transfer(int fd, bool write, BYTE* buf, DWORD n, const OVERLAPPED* ov, DWORD* done) {
  // The two halves form one 64-bit offset: OffsetHigh 1 with Offset 0 is 4 GiB. Without an
  // OVERLAPPED the value stays unused and the kernel's file offset applies.
  off_t at = ov ? static_cast<off_t>((static_cast<uint64_t>(ov->OffsetHigh) << 32) | ov->Offset) : 0;
  DWORD total = 0;
  // One system call may move less than was asked for; Linux caps a call at a little under 2 GiB,
  // while n can reach 4 GiB - 1. Each round continues after the bytes already moved.
  while (total < n) {
    ssize_t r;
    if (ov) {
      // The positioned calls leave the descriptor's offset alone, so it has to be moved separately
      // once the loop ends.
      r = write ? pwrite(fd, buf + total, n - total, at + total) : pread(fd, buf + total, n - total, at + total);
    } else {
      r = write ? ::write(fd, buf + total, n - total) : read(fd, buf + total, n - total);
    }
    if (r < 0) {
      // A signal arrived before any byte moved in this call, so the same remainder is tried again.
      if (errno == EINTR) continue;
      *done = total;
      // The caller still reads errno after this return, and the count tells how much got through
      // before the error.
      return false;
    }
    if (r == 0) break;  // end of file (reads)
    total += static_cast<DWORD>(r);
  }
  // A synchronous handle's file pointer follows an overlapped transfer.
  if (ov) lseek(fd, at + total, SEEK_SET);
  *done = total;
  return true;
}

// The shared body of ReadFile and WriteFile. Its checks run in a fixed order: handle, access
// right, empty count, buffer. An empty transfer therefore needs the right but no buffer, and a
// null buffer matters just when there are bytes to move.
BOOL ReadOrWrite(HANDLE h, bool write, BYTE* buf, DWORD n, LPDWORD done, const OVERLAPPED* ov) {
  // Cleared before the first check, so a call refused for a bad handle or a missing right reports
  // 0 bytes and not the caller's old value.
  if (done) *done = 0;
  auto f = GetFile(h);
  if (!f) return FALSE;
  // Tested here and not left to the descriptor: a handle opened with no access still has a
  // descriptor opened O_RDONLY, which the kernel would let read.
  if (!(f->bits & (write ? kShareWrite : kShareRead))) return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
  if (n == 0) return TRUE;
  if (!buf) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  DWORD count = 0;
  bool ok = Transfer(f->fd, write, buf, n, ov, &count);
  // Stored on failure too: a write that fills the disk halfway reports the part that was written.
  if (done) *done = count;
  // A full disk is named here explicitly; other errno values go through the general mapping.
  if (!ok) return Fail<BOOL>(errno == ENOSPC ? ERROR_DISK_FULL : ErrorFromErrno(errno), FALSE);
  return TRUE;
}

// The new position for a move; false with the error set.
bool Seek(FileObject& f, int64_t dist, DWORD method, int64_t* pos) {
  int64_t base;
  // This works out the target without moving the pointer, so a refused move leaves the position as
  // it was. For FILE_END the size comes from fstat, since lseek to the end would already have
  // moved it. With a size of 100, a distance of -1 gives 99 and -200 gives ERROR_NEGATIVE_SEEK.
  switch (method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = lseek(f.fd, 0, SEEK_CUR); break;
    case FILE_END: {
      struct stat st;
      base = fstat(f.fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
      break;
    }
    default: return Fail<bool>(ERROR_INVALID_PARAMETER, false);
  }
  // Both lseek and a failed fstat arrive here as -1, with errno still theirs.
  if (base < 0) return Fail<bool>(ErrorFromErrno(errno), false);
  // Distances near the 64-bit limits cannot reach a valid position anyway.
  if ((dist > 0 && base > INT64_MAX - dist)) return Fail<bool>(ERROR_INVALID_PARAMETER, false);
  // The base is not negative at this point, so adding a negative distance cannot underflow; the
  // upper side was checked just before.
  int64_t target = base + dist;
  if (target < 0) return Fail<bool>(ERROR_NEGATIVE_SEEK, false);
  *pos = target;
  return true;
}

}  // namespace

// Checks a name before it is mapped to the host. Null, empty and wildcard names each have their
// own error, and null has to be tested first because the later checks read the string.
bool NameToHost(const char* name, std::string* host) {
  if (!name) return Fail<bool>(ERROR_INVALID_PARAMETER, false);
  if (!*name) return Fail<bool>(ERROR_PATH_NOT_FOUND, false);
  if (std::strpbrk(name, "*?<>|\"")) return Fail<bool>(ERROR_INVALID_NAME, false);
  if (!HostPath(name, host)) return Fail<bool>(ERROR_INVALID_NAME, false);
  return true;
}

// With an empty path and AT_EMPTY_PATH in flags, dirfd itself is described, which is how the
// handle queries use it. On failure errno is left for the caller and out is untouched.
bool StatHost(int dirfd, const char* path, int flags, HostInfo* out) {
  struct statx sx;
  if (statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  out->mode = sx.stx_mode;
  out->links = sx.stx_nlink;
  out->size = sx.stx_size;
  // Major number in the upper half, minor in the lower: device 8:1 becomes 0x800000001.
  // FileObject::dev holds st_dev, which is packed differently, so the two must not be compared.
  out->dev = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  out->ino = sx.stx_ino;
  // Not every file system records a birth time. The returned mask tells, and the last write time
  // stands in when it is absent.
  const struct statx_timestamp& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  out->created = FileTimeFromUnix(born.tv_sec, born.tv_nsec);
  out->accessed = FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  out->written = FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  return true;
}

// FILE_ATTRIBUTE_NORMAL is given when no other bit applies and is not combined with others: a file
// of mode 0644 is NORMAL, 0444 is READONLY, and a folder its owner may write is DIRECTORY alone.
DWORD AttributesFromMode(uint32_t mode) {
  DWORD a = 0;
  if (S_ISDIR(mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// Counts 100 ns units since 1601 and drops the remainder: 150 ns become one unit. The Unix epoch
// itself gives 116444736000000000, or 0x019DB1DE high and 0xD53E8000 low. The time must not lie
// before 1601, as the sum is converted to unsigned.
FILETIME FileTimeFromUnix(int64_t sec, long nsec) {
  // 11644473600 seconds lie between 1601-01-01 and 1970-01-01.
  uint64_t t = static_cast<uint64_t>(sec + 11644473600LL) * 10000000ULL + static_cast<uint64_t>(nsec) / 100;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

// Tells a missing file from a missing folder, which Windows reports separately and ENOENT does
// not. For "/r/TEMP/f" the folder "/r/TEMP" is examined: if it is there, just the file is missing.
// A parent that is no folder counts as a missing path.
DWORD MissingPathError(const std::string& host) {
  size_t slash = host.find_last_of('/');
  // With no slash, or with the single one in front, the parent is the current folder or the root,
  // and no lookup is made.
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  std::string parent = host.substr(0, slash);
  if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

// Opens by host path in a fixed order: arguments, lock, open, file type, read-only attribute,
// sharing, and after these the truncation. Content is thus not touched by an open that one of the
// checks refuses. Each early return destroys the FileObject, which closes the descriptor.
HANDLE CreateFileHost(const std::string& host, DWORD desiredAccess, DWORD shareMode, DWORD disposition,
                      DWORD flagsAndAttributes) {
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  }
  DWORD bits = ShareAccessOf(desiredAccess);
  // Deleting on close counts as delete access, so other opens with access must share delete for
  // both to coexist.
  if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) bits |= kShareDelete;
  // Truncating needs write access; a read-only request is refused before the file is opened,
  // leaving its content alone.
  if (disposition == TRUNCATE_EXISTING && !(bits & kShareWrite)) {
    return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  }
  shareMode &= kShareRead | kShareWrite | kShareDelete;
  // Access that is neither read nor write, such as none or delete alone, still gets a descriptor
  // opened O_RDONLY for queries. O_TRUNC is left out on purpose, since truncation waits for the
  // sharing check.
  const bool rd = bits & kShareRead, wr = bits & kShareWrite;
  // O_NONBLOCK: opening a fifo reached through the host drive must not hang.
  const int oflags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY);
  const bool creates = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;

  // The registry's lock spans open, check and registration, so that two opens
  // racing for the same file see each other.
  std::optional<ShareGuard> guard;
  // An open with no access bits takes no part in sharing: it needs no lock and no registration,
  // and conflicts with nobody.
  if (bits) {
    guard.emplace();
    if (!guard->ok()) return INVALID_HANDLE_VALUE;
  }

  auto f = std::make_shared<FileObject>();
  bool existed = false;
  // Creating dispositions try an exclusive create first and fall back to a plain open when the
  // name is taken; the others go straight to the plain open. If the file disappears between the
  // two steps, the round is repeated, up to eight times.
  for (int attempt = 0; f->fd < 0; ++attempt) {
    if (creates) {
      // O_EXCL makes the kernel decide whether the file was there. A separate existence test could
      // be outdated by the time of the open.
      f->fd = open(host.c_str(), oflags | O_CREAT | O_EXCL, 0666);
      if (f->fd >= 0) break;
      if (errno != EEXIST) {
        // When creating, ENOENT cannot mean the file itself, so a folder on the way is missing.
        return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno), INVALID_HANDLE_VALUE);
      }
      if (disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
    }
    existed = true;
    f->fd = open(host.c_str(), oflags);
    if (f->fd >= 0) break;
    if (errno == ENOENT && creates && attempt < 8) continue;  // removed meanwhile: create it
    if (errno == ENOENT) return Fail(MissingPathError(host), INVALID_HANDLE_VALUE);
    if (errno == ENOTDIR) return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
    // The kernel refuses to open a folder for writing. Opened for reading it succeeds, and the
    // file type check further down gives the same error.
    if (errno == EISDIR) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    return Fail(ErrorFromErrno(errno), INVALID_HANDLE_VALUE);
  }
  // The flag was needed for the open alone; reads and writes on the handle should wait as usual.
  fcntl(f->fd, F_SETFL, fcntl(f->fd, F_GETFL) & ~O_NONBLOCK);

  struct stat st;
  if (fstat(f->fd, &st) != 0) return Fail(ErrorFromErrno(errno), INVALID_HANDLE_VALUE);
  // Turns away folders, fifos and other kinds; regular files and character devices pass.
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  // The read-only attribute is the owner's write bit; checked here too because the
  // host does not refuse its superuser.
  const bool truncates = existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
  // Applies to files that were already there. A file created by this call with the read-only
  // attribute can still be written through this handle. CREATE_ALWAYS with read access alone is
  // refused too, because it would empty the file.
  if (existed && !(st.st_mode & S_IWUSR) && ((bits & (kShareWrite | kShareDelete)) || truncates)) {
    return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  }
  // Read from the descriptor and not from the path, so the registration is for the file really
  // opened, even if the name has changed hands since.
  f->dev = static_cast<uint64_t>(st.st_dev);
  f->ino = static_cast<uint64_t>(st.st_ino);
  // Done while the lock is still held and before the truncation: CREATE_ALWAYS on a file someone
  // holds without sharing fails and leaves its content.
  if (bits && !f->share.Acquire(*guard, f->dev, f->ino, bits, shareMode)) return INVALID_HANDLE_VALUE;
  guard.reset();

  // Character devices have no length to cut, and ftruncate would fail on them.
  if (truncates && S_ISREG(st.st_mode) && ftruncate(f->fd, 0) != 0) {
    return Fail(ErrorFromErrno(errno), INVALID_HANDLE_VALUE);
  }
  // Clears the three write bits and keeps the rest: 0644 becomes 0444. The descriptor is already
  // open, so its own write access survives.
  if ((!existed || disposition == CREATE_ALWAYS) && (flagsAndAttributes & FILE_ATTRIBUTE_READONLY)) {
    fchmod(f->fd, st.st_mode & 07555);
  }
  f->desiredAccess = desiredAccess;
  f->bits = bits;
  f->host = host;
  f->deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  HANDLE h = NewHandle(f);
  // Set after the other steps, which could change the error. The call succeeds either way; the
  // error value is how a caller learns that the file was there before.
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return h;
}

// Each output is optional. The descriptor is lent and not duplicated: it stays owned by the handle
// and is good as long as that handle is open.
bool FileInfoForHandle(HANDLE h, int* fd, DWORD* desiredAccess, std::string* hostPath) {
  auto f = GetFile(h);
  if (!f) return false;
  if (fd) *fd = f->fd;
  if (desiredAccess) *desiredAccess = f->desiredAccess;
  if (hostPath) *hostPath = f->host;
  return true;
}

}  // namespace kl

KLAPI HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                         LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                         DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) noexcept try {
  return kl::OpenNamed(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes);
} KL_CATCH(INVALID_HANDLE_VALUE)

KLAPI HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                         LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                         DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) noexcept try {
  // Tested before the conversion, which reads the string.
  if (!lpFileName) return kl::Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  std::string name = kl::Utf8FromUtf16(lpFileName);
  return kl::OpenNamed(name.c_str(), dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes);
} KL_CATCH(INVALID_HANDLE_VALUE)

KLAPI BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                    LPOVERLAPPED lpOverlapped) noexcept try {
  return kl::ReadOrWrite(hFile, false, static_cast<BYTE*>(lpBuffer), nNumberOfBytesToRead, lpNumberOfBytesRead,
                         lpOverlapped);
} KL_CATCH(FALSE)

KLAPI BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                     LPOVERLAPPED lpOverlapped) noexcept try {
  // The buffer is only read: the shared transfer loop takes a mutable pointer.
  DWORD allowed = 0;
  // A simulated full disk: the first allowed bytes are really written and counted, then the call
  // fails. With 3 allowed out of 10, three bytes reach the file, the count is 3 and the error is
  // ERROR_DISK_FULL.
  if (kl::TakeFileWriteFault(&allowed)) {
    // Keeps the shortened write inside the caller's buffer.
    if (allowed > nNumberOfBytesToWrite) allowed = nNumberOfBytesToWrite;
    // The result is ignored because the next statement sets the error and fails in any case.
    kl::ReadOrWrite(hFile, true, static_cast<BYTE*>(const_cast<void*>(lpBuffer)), allowed, lpNumberOfBytesWritten,
                    lpOverlapped);
    return kl::Fail<BOOL>(ERROR_DISK_FULL, FALSE);
  }
  return kl::ReadOrWrite(hFile, true, static_cast<BYTE*>(const_cast<void*>(lpBuffer)), nNumberOfBytesToWrite,
                         lpNumberOfBytesWritten, lpOverlapped);
} KL_CATCH(FALSE)

KLAPI DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                           DWORD dwMoveMethod) noexcept try {
  auto f = kl::GetFile(hFile);
  if (!f) return INVALID_SET_FILE_POINTER;
  // With a high part both halves are joined as unsigned bits, so low -1 with high 0 is 0xFFFFFFFF
  // and with high -1 is -1. Without one the low part is signed, and -5 moves back five bytes.
  int64_t dist = lpDistanceToMoveHigh
                     ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                            static_cast<uint32_t>(lDistanceToMove))
                     : static_cast<int64_t>(lDistanceToMove);
  int64_t pos;
  if (!kl::Seek(*f, dist, dwMoveMethod, &pos)) return INVALID_SET_FILE_POINTER;
  // Without a high part there is no way to return a position of 4 GiB or more. The check precedes
  // lseek, so the refused call does not move the pointer.
  if (!lpDistanceToMoveHigh && pos > 0xFFFFFFFFLL) return kl::Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  if (lseek(f->fd, static_cast<off_t>(pos), SEEK_SET) < 0) {
    return kl::Fail(kl::ErrorFromErrno(errno), INVALID_SET_FILE_POINTER);
  }
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(pos >> 32);
  // INVALID_SET_FILE_POINTER is also a valid low part: callers tell by the error.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos);
} KL_CATCH(INVALID_SET_FILE_POINTER)

KLAPI BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                            DWORD dwMoveMethod) noexcept try {
  auto f = kl::GetFile(hFile);
  if (!f) return FALSE;
  int64_t pos;
  if (!kl::Seek(*f, liDistanceToMove.QuadPart, dwMoveMethod, &pos)) return FALSE;
  if (lseek(f->fd, static_cast<off_t>(pos), SEEK_SET) < 0) return kl::Fail<BOOL>(kl::ErrorFromErrno(errno), FALSE);
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = pos;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL SetEndOfFile(HANDLE hFile) noexcept try {
  auto f = kl::GetFile(hFile);
  if (!f) return FALSE;
  if (!(f->bits & kl::kShareWrite)) return kl::Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
  // The current pointer becomes the new end: before the old end it cuts the file, after it the gap
  // reads as zeros.
  off_t pos = lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ftruncate(f->fd, pos) != 0) return kl::Fail<BOOL>(kl::ErrorFromErrno(errno), FALSE);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) noexcept try {
  auto f = kl::GetFile(hFile);
  if (!f) return FALSE;
  if (!lpFileSize) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  struct stat st;
  if (fstat(f->fd, &st) != 0) return kl::Fail<BOOL>(kl::ErrorFromErrno(errno), FALSE);
  lpFileSize->QuadPart = st.st_size;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) noexcept {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
  // A caller passing no high pointer gets the low 32 bits alone.
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
  SetLastError(ERROR_SUCCESS);  // a low part of INVALID_FILE_SIZE is told apart by the error
  return static_cast<DWORD>(size.QuadPart);
}

KLAPI BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) noexcept try {
  auto f = kl::GetFile(hFile);
  if (!f) return FALSE;
  if (!lpFileInformation) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  kl::HostInfo info;
  // One call on the descriptor supplies the whole structure, so the fields belong to the same
  // moment and a rename of the file does not matter.
  if (!kl::StatHost(f->fd, "", AT_EMPTY_PATH, &info)) return kl::Fail<BOOL>(kl::ErrorFromErrno(errno), FALSE);
  BY_HANDLE_FILE_INFORMATION& out = *lpFileInformation;
  out.dwFileAttributes = kl::AttributesFromMode(info.mode);
  out.ftCreationTime = info.created;
  out.ftLastAccessTime = info.accessed;
  out.ftLastWriteTime = info.written;
  // Folds the 64-bit device into 32 bits: 0x800000001 gives 1 ^ 8 = 9. Files on one device share
  // the value.
  out.dwVolumeSerialNumber = static_cast<DWORD>(info.dev ^ (info.dev >> 32));
  out.nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
  out.nFileSizeLow = static_cast<DWORD>(info.size);
  out.nNumberOfLinks = info.links;
  // The inode number split in two; together with the volume number it lets callers see that two
  // handles name one file.
  out.nFileIndexHigh = static_cast<DWORD>(info.ino >> 32);
  out.nFileIndexLow = static_cast<DWORD>(info.ino);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                       LPFILETIME lpLastWriteTime) noexcept try {
  auto f = kl::GetFile(hFile);
  if (!f) return FALSE;
  kl::HostInfo info;
  if (!kl::StatHost(f->fd, "", AT_EMPTY_PATH, &info)) return kl::Fail<BOOL>(kl::ErrorFromErrno(errno), FALSE);
  if (lpCreationTime) *lpCreationTime = info.created;
  if (lpLastAccessTime) *lpLastAccessTime = info.accessed;
  if (lpLastWriteTime) *lpLastWriteTime = info.written;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL FlushFileBuffers(HANDLE hFile) noexcept try {
  auto f = kl::GetFile(hFile);
  if (!f) return FALSE;
  if (!(f->bits & kl::kShareWrite)) return kl::Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
  // EINVAL means the descriptor does not support syncing, as with some devices, so there is
  // nothing to flush and the call succeeds.
  if (fsync(f->fd) != 0 && errno != EINVAL) return kl::Fail<BOOL>(kl::ErrorFromErrno(errno), FALSE);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI HFILE OpenFile(LPCSTR lpFileName, LPOFSTRUCT lpReOpenBuff, UINT uStyle) noexcept try {
  if (!lpReOpenBuff) return kl::Fail(ERROR_INVALID_PARAMETER, HFILE_ERROR);
  // The structure is purely output here: earlier contents are wiped before the name is looked at.
  std::memset(lpReOpenBuff, 0, sizeof *lpReOpenBuff);
  lpReOpenBuff->cBytes = sizeof *lpReOpenBuff;
  lpReOpenBuff->fFixedDisk = 1;
  // Failures from here on go into both the structure and the last error, as callers may look at
  // either.
  auto fail = [&](DWORD err) {
    lpReOpenBuff->nErrCode = static_cast<WORD>(err);
    return kl::Fail(err, HFILE_ERROR);
  };
  std::string full;
  if (!lpFileName || !kl::FullWindowsPath(lpFileName, &full)) return fail(ERROR_INVALID_PARAMETER);
  // The terminating zero must fit as well, so a path has to be shorter than the array.
  if (full.size() >= OFS_MAXPATHNAME) return fail(ERROR_FILENAME_EXCED_RANGE);
  std::memcpy(lpReOpenBuff->szPathName, full.c_str(), full.size() + 1);
  // Parsing ends with the full path filled in; the disk is not consulted. Parse, delete and exist
  // are tested in this order, and the first one set wins.
  if (uStyle & OF_PARSE) return 0;
  // The 1 returned here and for OF_EXIST means success and is not a handle to close.
  if (uStyle & OF_DELETE) return DeleteFileA(full.c_str()) ? 1 : fail(GetLastError());
  std::string host;
  if (!kl::HostPath(full.c_str(), &host)) return fail(ERROR_INVALID_NAME);
  if (uStyle & OF_EXIST) {
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return fail(kl::MissingPathError(host));
    if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
    return 1;
  }
  // The low two bits select the access; a value that is neither write nor read-write is taken as
  // read.
  DWORD access = (uStyle & 3) == OF_WRITE ? GENERIC_WRITE
                 : (uStyle & 3) == OF_READWRITE ? GENERIC_READ | GENERIC_WRITE
                                                : GENERIC_READ;
  DWORD share;
  switch (uStyle & 0x70) {
    case OF_SHARE_EXCLUSIVE: share = 0; break;
    case OF_SHARE_DENY_WRITE: share = FILE_SHARE_READ; break;
    case OF_SHARE_DENY_READ: share = FILE_SHARE_WRITE; break;
    default: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;  // compatibility and deny-none
  }
  // A created file can be written even if the style asked for reading.
  if (uStyle & OF_CREATE) access |= GENERIC_WRITE;
  HANDLE h = kl::CreateFileHost(host, access, share, (uStyle & OF_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return fail(GetLastError());
  // HFILE is narrower than a pointer, so this relies on handle values that fit an int. Callers
  // widen it back to use it as a HANDLE.
  return static_cast<HFILE>(reinterpret_cast<INT_PTR>(h));
} KL_CATCH(HFILE_ERROR)

// Operations on files and folders by name: DeleteFileA/W, CopyFileA/W,
// MoveFileA/W, MoveFileExA, CreateDirectoryA/W, RemoveDirectoryA/W,
// GetFileAttributesA/W, SetFileAttributesA/W, GetDriveTypeA.
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

#include "file_internal.h"
#include "klcore/core.h"
#include "klwin/file.h"
#include "klwin/handle.h"

namespace kl {
namespace {

// Carries out file and folder operations by turning a Windows name into a host path, making the
// host call and translating errno into a last error. The W calls convert their names to UTF-8 and
// go through the A calls. Deleting and renaming hold a ShareGuard from the sharing check to the
// host call, so that no change to the registered opens comes between them; copying instead opens
// both files through CreateFileHost. A move is a rename where possible and otherwise, for files, a
// copy followed by a delete. Read-only is judged by the owner's write bit.
constexpr DWORD kShareAll = kShareRead | kShareWrite | kShareDelete;

// Takes errno as an argument because later calls may change it. ENOENT alone does not tell a
// missing file from a missing folder, so MissingPathError picks the code from the path. The result
// is FALSE in each case, so that callers can return it directly.
BOOL HostError(const std::string& host, int e) {
  if (e == ENOENT) return Fail<BOOL>(MissingPathError(host), FALSE);
  if (e == ENOTDIR) return Fail<BOOL>(ERROR_PATH_NOT_FOUND, FALSE);
  return Fail<BOOL>(ErrorFromErrno(e), FALSE);
}

// Removing or renaming a file needs delete access, which every open must share.
bool DeleteAllowed(const ShareGuard& guard, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return true;  // the link goes; the target's opens stay
  // The request itself shares everything, so only the sharing modes of existing opens can refuse
  // it.
  return ShareAllows(guard, st.st_dev, st.st_ino, kShareDelete, kShareAll);
}

BOOL DeleteHost(const std::string& host) {
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return HostError(host, errno);
  if (S_ISDIR(st.st_mode)) return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
  // unlink asks for write permission on the folder, not on the file, so a read-only file such as
  // mode 0444 must be refused here. A link's own mode bits mean nothing and are not tested.
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
  ShareGuard guard;
  if (!guard.ok()) return FALSE;
  if (!DeleteAllowed(guard, st)) return Fail<BOOL>(ERROR_SHARING_VIOLATION, FALSE);
  if (unlink(host.c_str()) != 0) return HostError(host, errno);
  return TRUE;
}

// Closes a handle of this file when it goes out of scope.
struct HandleCloser {
  HANDLE h;
  ~HandleCloser() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

BOOL CopyHost(const std::string& from, const std::string& to, bool failIfExists) {
  HandleCloser in{CreateFileHost(from, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0)};
  if (in.h == INVALID_HANDLE_VALUE) return FALSE;
  int inFd;
  if (!FileInfoForHandle(in.h, &inFd, nullptr, nullptr)) return FALSE;
  struct stat st;
  if (fstat(inFd, &st) != 0) return Fail<BOOL>(ErrorFromErrno(errno), FALSE);
  HandleCloser out{CreateFileHost(to, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0)};
  if (out.h == INVALID_HANDLE_VALUE) return FALSE;
  int outFd;
  if (!FileInfoForHandle(out.h, &outFd, nullptr, nullptr)) return FALSE;
  std::vector<BYTE> buf(65536);
  for (;;) {
    ssize_t n = read(inFd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    bool ok = n >= 0;
    for (ssize_t done = 0; ok && done < n;) {
      // write may take less than asked: after 40000 of 65536 bytes the next round sends the other
      // 25536 from offset 40000.
      ssize_t w = write(outFd, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
    if (!ok) {
      // errno is read before unlink and the closing of the handles can overwrite it.
      DWORD err = errno == ENOSPC ? ERROR_DISK_FULL : ErrorFromErrno(errno);
      unlink(to.c_str());  // no half copy stays behind
      return Fail<BOOL>(err, FALSE);
    }
    if (n == 0) break;
  }
  // The copy keeps the source's read-only attribute and last-write time.
  fchmod(outFd, st.st_mode & 07777);
  // Set after the last write, which would move the modification time again. futimens expects the
  // access time first, then the modification time.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(outFd, times);
  return TRUE;
}

// The last component of a Windows name as the caller spelled it.
std::string LastComponent(const std::string& win) {
  // "C:\data\New.txt. ." gives "New.txt": Windows drops trailing dots and spaces, so they must not
  // reach the host name.
  size_t cut = win.find_last_of("\\/:");
  std::string name = cut == std::string::npos ? win : win.substr(cut + 1);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name;
}

BOOL MoveHost(const std::string& from, const std::string& to, const std::string& toWin, DWORD flags) {
  struct stat src, dst;
  if (lstat(from.c_str(), &src) != 0) return HostError(from, errno);
  std::string target = to;
  bool dstExists = lstat(to.c_str(), &dst) == 0;
  if (dstExists && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
    // The target names the source itself (names match case-insensitively): a
    // change of spelling only.
    size_t slash = to.find_last_of('/');
    // The path in to may carry the spelling already on disk, so the new one comes from toWin.
    // Moving "a.txt" to "A.TXT" keeps the folder and puts "A.TXT" behind its last slash.
    target = to.substr(0, slash + 1) + LastComponent(toWin);
    if (target == from) return TRUE;
    // Otherwise the source would count as its own obstacle and, without the replace flag, a change
    // of case would end in ERROR_ALREADY_EXISTS.
    dstExists = false;
  }
  {
    ShareGuard guard;
    if (!guard.ok()) return FALSE;
    if (!S_ISDIR(src.st_mode) && !DeleteAllowed(guard, src)) return Fail<BOOL>(ERROR_SHARING_VIOLATION, FALSE);
    int r;
    if (dstExists && (flags & MOVEFILE_REPLACE_EXISTING)) {
      if (S_ISDIR(dst.st_mode) || S_ISDIR(src.st_mode)) return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
      if (!(dst.st_mode & S_IWUSR)) return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
      // The replaced file disappears as a deleted one does, so its opens must share delete too.
      if (!DeleteAllowed(guard, dst)) return Fail<BOOL>(ERROR_SHARING_VIOLATION, FALSE);
      r = rename(from.c_str(), target.c_str());
    } else if (dstExists) {
      return Fail<BOOL>(ERROR_ALREADY_EXISTS, FALSE);
    } else {
      // A target created since the lstat above gives EEXIST here instead of being overwritten.
      r = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
      if (r != 0 && errno == EINVAL) {  // a file system without no-replace renames
        // The comma expression sets errno and yields -1, so an existing target takes the same
        // error path as a failed renameat2.
        r = access(target.c_str(), F_OK) == 0 ? (errno = EEXIST, -1) : rename(from.c_str(), target.c_str());
      }
    }
    if (r == 0) return TRUE;
    if (errno == EEXIST || errno == ENOTEMPTY) return Fail<BOOL>(ERROR_ALREADY_EXISTS, FALSE);
    if (errno != EXDEV) {
      // The source was there at the lstat, so ENOENT is taken to mean that the target's folder is
      // missing.
      if (errno == ENOENT) return Fail<BOOL>(ERROR_PATH_NOT_FOUND, FALSE);
      return HostError(from, errno);
    }
  }
  // Another file system: files move by copy and delete (the registry's lock is
  // released: the copy opens both files through it).
  if (S_ISDIR(src.st_mode)) return Fail<BOOL>(ERROR_NOT_SAME_DEVICE, FALSE);
  if (!(flags & MOVEFILE_COPY_ALLOWED)) return Fail<BOOL>(ERROR_NOT_SAME_DEVICE, FALSE);
  if (!CopyHost(from, target, !(flags & MOVEFILE_REPLACE_EXISTING))) return FALSE;
  if (!DeleteHost(from)) {
    // The move fails as a whole when the source cannot be removed, and the copy goes so that the
    // file does not stay under two names. The error is kept before the cleanup.
    DWORD err = GetLastError();
    unlink(target.c_str());
    return Fail<BOOL>(err, FALSE);
  }
  return TRUE;
}

std::string Narrow(LPCWSTR s) { return Utf8FromUtf16(s); }

}  // namespace
}  // namespace kl

KLAPI BOOL DeleteFileA(LPCSTR lpFileName) noexcept try {
  std::string host;
  if (!kl::NameToHost(lpFileName, &host)) return FALSE;
  return kl::DeleteHost(host);
} KL_CATCH(FALSE)

KLAPI BOOL DeleteFileW(LPCWSTR lpFileName) noexcept try {
  if (!lpFileName) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  return DeleteFileA(kl::Narrow(lpFileName).c_str());
} KL_CATCH(FALSE)

KLAPI BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) noexcept try {
  std::string from, to;
  if (!kl::NameToHost(lpExistingFileName, &from) || !kl::NameToHost(lpNewFileName, &to)) return FALSE;
  return kl::CopyHost(from, to, bFailIfExists != FALSE);
} KL_CATCH(FALSE)

KLAPI BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) noexcept try {
  if (!lpExistingFileName || !lpNewFileName) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  return CopyFileA(kl::Narrow(lpExistingFileName).c_str(), kl::Narrow(lpNewFileName).c_str(), bFailIfExists);
} KL_CATCH(FALSE)

KLAPI BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) noexcept try {
  std::string from, to;
  if (!kl::NameToHost(lpExistingFileName, &from) || !kl::NameToHost(lpNewFileName, &to)) return FALSE;
  return kl::MoveHost(from, to, lpNewFileName, dwFlags);
} KL_CATCH(FALSE)

KLAPI BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) noexcept {
  // Without the replace flag an existing target gives ERROR_ALREADY_EXISTS; a move to another file
  // system is allowed for files.
  return MoveFileExA(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

KLAPI BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) noexcept try {
  if (!lpExistingFileName || !lpNewFileName) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  return MoveFileA(kl::Narrow(lpExistingFileName).c_str(), kl::Narrow(lpNewFileName).c_str());
} KL_CATCH(FALSE)

KLAPI BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) noexcept try {
  std::string host;
  if (!kl::NameToHost(lpPathName, &host)) return FALSE;
  // Creates one level only; a missing parent gives ERROR_PATH_NOT_FOUND. The umask narrows the
  // 0777.
  if (mkdir(host.c_str(), 0777) == 0) return TRUE;
  if (errno == EEXIST) return kl::Fail<BOOL>(ERROR_ALREADY_EXISTS, FALSE);
  if (errno == ENOENT || errno == ENOTDIR) return kl::Fail<BOOL>(ERROR_PATH_NOT_FOUND, FALSE);
  return kl::Fail<BOOL>(kl::ErrorFromErrno(errno), FALSE);
} KL_CATCH(FALSE)

KLAPI BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) noexcept try {
  if (!lpPathName) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  return CreateDirectoryA(kl::Narrow(lpPathName).c_str(), lpSecurityAttributes);
} KL_CATCH(FALSE)

KLAPI BOOL RemoveDirectoryA(LPCSTR lpPathName) noexcept try {
  std::string host;
  if (!kl::NameToHost(lpPathName, &host)) return FALSE;
  struct stat st;
  // lstat does not follow links, so a link to a folder gives ERROR_DIRECTORY and stays.
  if (lstat(host.c_str(), &st) != 0) return kl::HostError(host, errno);
  if (!S_ISDIR(st.st_mode)) return kl::Fail<BOOL>(ERROR_DIRECTORY, FALSE);
  if (rmdir(host.c_str()) == 0) return TRUE;
  if (errno == ENOTEMPTY || errno == EEXIST) return kl::Fail<BOOL>(ERROR_DIR_NOT_EMPTY, FALSE);
  return kl::HostError(host, errno);
} KL_CATCH(FALSE)

KLAPI BOOL RemoveDirectoryW(LPCWSTR lpPathName) noexcept try {
  if (!lpPathName) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  return RemoveDirectoryA(kl::Narrow(lpPathName).c_str());
} KL_CATCH(FALSE)

KLAPI DWORD GetFileAttributesA(LPCSTR lpFileName) noexcept try {
  std::string host;
  if (!kl::NameToHost(lpFileName, &host)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    // Called just to set the last error; its FALSE is 0 and would read as an attribute value, not
    // as failure.
    kl::HostError(host, errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  return kl::AttributesFromMode(st.st_mode);
} KL_CATCH(INVALID_FILE_ATTRIBUTES)

KLAPI DWORD GetFileAttributesW(LPCWSTR lpFileName) noexcept try {
  if (!lpFileName) return kl::Fail(ERROR_INVALID_PARAMETER, INVALID_FILE_ATTRIBUTES);
  return GetFileAttributesA(kl::Narrow(lpFileName).c_str());
} KL_CATCH(INVALID_FILE_ATTRIBUTES)

KLAPI BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) noexcept try {
  std::string host;
  if (!kl::NameToHost(lpFileName, &host)) return FALSE;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return kl::HostError(host, errno);
  if (S_ISDIR(st.st_mode)) return TRUE;  // folders keep no read-only attribute
  mode_t mode = st.st_mode & 07777;
  if (dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    mode &= ~static_cast<mode_t>(0222);
  } else {
    // Group and others regain write only where they can read: 0444 becomes 0666, 0440 becomes 0660
    // and 0400 becomes 0600.
    mode |= S_IWUSR | ((mode & S_IRGRP) ? S_IWGRP : 0) | ((mode & S_IROTH) ? S_IWOTH : 0);
  }
  if (chmod(host.c_str(), mode) != 0) return kl::HostError(host, errno);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) noexcept try {
  if (!lpFileName) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  return SetFileAttributesA(kl::Narrow(lpFileName).c_str(), dwFileAttributes);
} KL_CATCH(FALSE)

KLAPI UINT GetDriveTypeA(LPCSTR lpRootPathName) noexcept try {
  // Null means the drive of the current folder. "C:" is completed to "C:\", and a longer path such
  // as "C:\data" is refused below.
  std::string root = lpRootPathName ? lpRootPathName : kl::CurrentDirectory().substr(0, 3);
  if (root.size() == 2) root += '\\';
  if (root.size() != 3 || !std::isalpha(static_cast<unsigned char>(root[0])) || root[1] != ':' ||
      (root[2] != '\\' && root[2] != '/')) {
    return DRIVE_NO_ROOT_DIR;
  }
  std::string host;
  struct stat st;
  if (!kl::HostPath(root.c_str(), &host) || stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return DRIVE_NO_ROOT_DIR;
  }
  return DRIVE_FIXED;
} KL_CATCH(0u)

// klprint's output files: WriteOut, CopyOut, CannotWrite.
#include "outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace klp {
namespace {

bool WriteAll(int to, const char* p, size_t n) {
  for (size_t done = 0; done < n;) {
    ssize_t w = write(to, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// Copies the bytes of one open file from its position to another; false with errno set.
bool CopyBytes(int from, int to) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(to, buf, static_cast<size_t>(n))) return false;
  }
}

// Creates a new file of a name no one used, beside dest: the name is random, and
// O_EXCL never opens an existing file or follows a link planted at the name.
int CreateTemporary(const std::string& dest, std::string* tmp) {
  namespace fs = std::filesystem;
  const fs::path target(dest);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, ".%08x", static_cast<unsigned>(random()));
    *tmp = (dir / ("." + target.filename().string() + tag)).string();
    int fd = open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Fills a temporary file beside dest with fill(fd) and renames it to dest.
template <class Fill>
bool Put(const std::string& dest, std::string* error, Fill fill) {
  std::string tmp;
  const int to = CreateTemporary(dest, &tmp);
  bool ok = to >= 0 && fill(to);
  int err = errno;
  if (to >= 0) {
    if (close(to) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (ok && rename(tmp.c_str(), dest.c_str()) != 0) {
      ok = false;
      err = errno;
    }
    if (!ok) unlink(tmp.c_str());  // ours: made by O_EXCL above
  }
  if (!ok) *error = "cannot write " + dest + ": " + std::strerror(err);
  return ok;
}

}  // namespace

bool WriteOut(std::string_view bytes, const std::string& dest, std::string* error) {
  return Put(dest, error, [&](int to) { return WriteAll(to, bytes.data(), bytes.size()); });
}

bool CopyOut(const std::string& src, unsigned long long offset, const std::string& dest, std::string* error) {
  const int from = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) {
    *error = "cannot read " + src + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = Put(dest, error, [&](int to) {
    return lseek(from, static_cast<off_t>(offset), SEEK_SET) >= 0 && CopyBytes(from, to);
  });
  close(from);
  return ok;
}

std::string CannotWrite(const std::string& dest) {
  namespace fs = std::filesystem;
  const fs::path target(dest);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return "cannot write " + dest + ": no folder " + dir.string();
  if (!S_ISDIR(st.st_mode)) return "cannot write " + dest + ": " + dir.string() + " is no folder";
  if (stat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "cannot write " + dest + ": it is a folder";
  return "";
}

}  // namespace klp

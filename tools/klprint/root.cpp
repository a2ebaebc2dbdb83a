// The Windows root of the tools that run the sample printer (klprint, klprops) and
// the devmode files they read (root.h).
#include "root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <windows.h>

namespace klp {
namespace {

// The file that marks a root as the tools' own, so that making it afresh never
// clears a folder someone else filled.
constexpr const char* kRootMark = ".klprint-root";

// The program and process a root's mark names as its holder (pid 0 when it names
// none).
long RootHolder(const std::string& root, std::string* name) {
  FILE* mark = std::fopen((std::filesystem::path(root) / kRootMark).c_str(), "r");
  long pid = 0;
  char who[32] = {};
  if (mark) {
    if (std::fscanf(mark, "%31s process %ld", who, &pid) != 2) pid = 0;
    std::fclose(mark);
  }
  *name = who;
  return pid;
}

// Holds the root for the rest of the run: an exclusive lock on the root folder itself
// (no file of its own, so nothing is left behind), which ends with the process. A
// second run on the root waits for it, or fails at once when told not to wait.
bool LockRoot(const std::string& program, const std::string& root, bool wait, std::string* error) {
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open the root " + root + ": " + std::strerror(errno);
    return false;
  }
  int r;
  while ((r = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (r != 0 && errno == EWOULDBLOCK) {
    std::string name;
    const long holder = RootHolder(root, &name);
    const std::string who = holder ? "another " + name + " run (process " + std::to_string(holder) + ")"
                                   : "another " + program + " run";
    if (!wait) {
      *error = "the root " + root + " is in use by " + who;
      close(fd);
      return false;
    }
    std::fprintf(stderr, "%s: the root %s is in use by %s; waiting for it\n", program.c_str(), root.c_str(), who.c_str());
    while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
  }
  if (r != 0) {
    *error = "cannot lock the root " + root + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  return true;  // fd stays open: the lock lasts as long as the run
}

// Makes the root folder when it is missing, holds it (LockRoot), empties it (when it
// is the tools' or empty) and points the platform at it.
bool FreshRoot(const std::string& program, const std::string& root, bool wait, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Another run may make the folder at the same moment: that is no failure.
  if (!fs::create_directories(root, ec) && ec) {
    *error = "cannot create the root " + root + ": " + ec.message();
    return false;
  }
  if (!fs::is_directory(root, ec)) {
    *error = "the root " + root + " is not a folder";
    return false;
  }
  if (!LockRoot(program, root, wait, error)) return false;
  {
    bool empty = fs::is_empty(root, ec);
    if (!empty && !fs::exists(fs::path(root) / kRootMark, ec)) {
      *error = "the root " + root + " holds files " + program + " did not make; name an empty folder in KL_ROOT";
      return false;
    }
    // The mark stays, so that a clear cut short leaves a root klprint still knows.
    for (const auto& entry : fs::directory_iterator(root, ec))
      if (entry.path().filename() != kRootMark) fs::remove_all(entry.path(), ec);
    if (ec) {
      *error = "cannot clear the root " + root + ": " + ec.message();
      return false;
    }
  }
  // The mark names the run that holds the root, for a run that finds it held.
  FILE* mark = std::fopen((fs::path(root) / kRootMark).c_str(), "w");
  const bool marked = mark && std::fprintf(mark, "%s process %ld\n", program.c_str(), static_cast<long>(getpid())) > 0;
  if (!mark || std::fclose(mark) != 0 || !marked) {
    *error = "cannot write in the root " + root;
    return false;
  }
  if (!KLPlatformSetRoot(root.c_str())) {
    *error = "cannot use " + root + " as the root";
    return false;
  }
  return true;
}

// The default root must be a folder of the user's that is not a link: a link or a
// folder of someone else's planted at that name would redirect what klprint clears
// and writes.
bool OwnFolder(const std::string& root, std::string* error) {
  struct stat st;
  if (lstat(root.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;  // made below
    *error = "cannot use the root " + root + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    *error = "the root " + root + " is a link; name a folder in KL_ROOT";
    return false;
  }
  if (S_ISDIR(st.st_mode) && st.st_uid != geteuid()) {
    *error = "the root " + root + " belongs to another user; name a folder in KL_ROOT";
    return false;
  }
  return true;
}

}  // namespace

// The driver's devmode of a file: exactly its 686 bytes, with the sizes they claim.
bool LoadDevmode(const std::string& path, std::string* bytes, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot read the devmode file " + path + ": " + std::strerror(errno);
    return false;
  }
  alignas(4) char buf[kDevmodeBytes + 1];
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  const auto* dm = reinterpret_cast<const DEVMODEW*>(buf);
  if (n != kDevmodeBytes || size_t{dm->dmSize} + dm->dmDriverExtra != kDevmodeBytes) {
    *error = "the devmode file " + path + " holds no devmode of the driver (686 bytes)";
    return false;
  }
  bytes->assign(buf, n);
  return true;
}

bool LoadPrinterData(const std::string& path, std::string* bytes, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot read the printer data file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string buf(kPrinterDataMaxBytes + 1, '\0');
  const size_t n = std::fread(buf.data(), 1, buf.size(), f);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad || n > kPrinterDataMaxBytes) {
    *error = "the printer data file " + path + (bad ? " cannot be read" : " holds more than 1 MB");
    return false;
  }
  buf.resize(n);
  *bytes = std::move(buf);
  return true;
}


bool TakeRoot(const std::string& program, const std::string& root, bool byDefault, bool wait, std::string* error) {
  return (!byDefault || OwnFolder(root, error)) && FreshRoot(program, root, wait, error) &&
         (!byDefault || OwnFolder(root, error));
}

}  // namespace klp

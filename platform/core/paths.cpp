// Windows paths on the host: the root folder, drive letters, "\" separators and
// case-insensitive name look-up (KLPlatformSetRoot, KLPlatformMapDrive,
// KLMapPathToHost, KLMapPathToWindows).
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "klcore/core.h"
#include "klwin/platform.h"

namespace kl {
namespace {

// Translates between Windows path spellings and host paths over one process-wide state: a root
// folder, drive mappings and a current directory, guarded by one mutex. The forward direction
// picks a drive folder from the form of the name, folds the rest into components and looks them up
// on disk one after another. The reverse direction searches the drive folders for the longest one
// that leads the host path. The root is set up lazily, so EnsureRoot has to run under the lock
// before DriveFolder reads it.
struct PathState {
  std::mutex lock;
  std::string root;                   // host folder of the root, no trailing '/'
  std::map<char, std::string> drives; // upper-case letter -> host folder
  std::string cwd = "C:\\";
};

PathState& State() {
  // Allocated once and not deleted, so the state is still usable by code that runs during static
  // destruction at exit.
  static PathState* s = new PathState;
  return *s;
}

void MakeDirs(const std::string& path) {
  std::string cur;
  for (size_t i = 0; i < path.size(); ++i) {
    cur += path[i];
    // Parents come before children: "/a/b" calls mkdir for "/a/" and then "/a/b". The result is
    // ignored, which lets folders that already exist pass.
    if ((path[i] == '/' && i > 0) || i + 1 == path.size()) mkdir(cur.c_str(), 0777);
  }
}

// The root as an absolute host folder: programs this one starts begin in another
// host directory and must find the same root.
std::string AbsoluteRoot(std::string root) {
  // With the process in /w, "inner/" becomes "/w/inner/" and the loop below trims it to
  // "/w/inner"; a lone "/" keeps its slash.
  if (root[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) root = std::string(cwd) + "/" + root;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// Must be called with the lock held.
void EnsureRoot(PathState& s) {
  // A non-empty root marks the set-up as done. After KLPlatformSetRoot, neither KL_ROOT nor KL_CWD
  // is read any more.
  if (!s.root.empty()) return;
  const char* env = std::getenv("KL_ROOT");
  s.root = AbsoluteRoot(env && *env ? env : "/tmp/klroot-" + std::to_string(getuid()));
  const std::string& root = s.root;
  MakeDirs(root + "/c/WINNT/system32");
  MakeDirs(root + "/c/TEMP");
  // A program started by CreateProcessA begins in the directory its parent chose.
  if (const char* cwd = std::getenv("KL_CWD"); cwd && std::isalpha(static_cast<unsigned char>(cwd[0])) && cwd[1] == ':') {
    // HostPath reads cwd[0] as the drive and takes the folder from index 2, so a value without a
    // letter and colon is passed over.
    s.cwd = cwd;
    if (s.cwd.back() != '\\') s.cwd += '\\';
  }
}

// Needs the lock held and the root set. A mapping made by KLPlatformMapDrive wins over the
// KL_DRIVE_ variable, which wins over the defaults; with root /r and neither present, 'D' gives
// "/r/d".
std::string DriveFolder(PathState& s, char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  auto it = s.drives.find(letter);
  if (it != s.drives.end()) return it->second;
  std::string envName = std::string("KL_DRIVE_") + letter;
  if (const char* env = std::getenv(envName.c_str()); env && *env) return env;
  if (letter == 'Z') return "";  // the host's own "/"
  return s.root + "/" + static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
}

// Resolves one component under dir: the exact name if present, else a
// case-insensitive match, else the name as given.
std::string ResolveComponent(const std::string& dir, const std::string& name) {
  std::string exact = dir + "/" + name;
  struct stat st;
  // lstat does not follow links, so a symbolic link with a missing target still counts as present.
  if (lstat(exact.c_str(), &st) == 0) return exact;
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  // A folder that cannot be opened, for instance because it does not exist yet, keeps the given
  // spelling; names of files still to be created rely on this.
  if (!d) return exact;
  std::string found;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found.empty() ? exact : dir + "/" + found;
}

}  // namespace

std::string RootDir() {
  PathState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  EnsureRoot(s);
  // Copied while the lock is held, since KLPlatformSetRoot can replace the string.
  return s.root;
}

std::string CurrentDirectory() {
  PathState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  return s.cwd;
}

void SetCurrentDirectoryInternal(const std::string& winDir) {
  PathState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.cwd = winDir;
  // HostPath appends a relative name straight after cwd, so "C:\TEMP" has to be stored as
  // "C:\TEMP\".
  if (s.cwd.empty() || s.cwd.back() != '\\') s.cwd += '\\';
}

// Reduces the name to a drive letter and a rest that starts at the drive's root, then folds and
// looks up the rest. *host is written only on success.
bool HostPath(const char* winPath, std::string* host) {
  if (!winPath || !*winPath) return false;
  PathState& s = State();
  std::string path = winPath;
  std::string base;
  {
    std::lock_guard<std::mutex> g(s.lock);
    EnsureRoot(s);
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    // Full form: "X:\..."; drive-relative "X:name"; rooted "\..."; relative "name".
    std::string rest;
    char drive;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
      drive = path[0];
      rest = path.substr(2);
      if (rest.empty() || rest[0] != '\\') {
        // Relative to the drive's current directory, which is its root unless it is
        // the current drive.
        std::string cwd = s.cwd;
        // With cwd "C:\TEMP\", "C:a" gives "\TEMP\a", while "D:a" gives "\a".
        if (std::toupper(static_cast<unsigned char>(cwd[0])) == std::toupper(static_cast<unsigned char>(drive))) {
          rest = cwd.substr(2) + rest;
        } else {
          rest = "\\" + rest;
        }
      }
    } else if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
      return false;  // UNC names are not served
    } else if (path[0] == '\\') {
      drive = s.cwd[0];
      rest = path;
    } else {
      drive = s.cwd[0];
      rest = s.cwd.substr(2) + path;
    }
    // base and path are local copies from here on, so the disk look-ups below run without the
    // lock.
    base = DriveFolder(s, drive);
    path = rest;
  }
  // Split and fold "." and ".."; ".." never climbs above the drive's folder.
  std::vector<std::string> parts;
  size_t i = 0;
  // Leading, doubled and trailing backslashes yield empty parts, which are skipped. "\a\..\..\b"
  // leaves just "b", as the second ".." finds nothing to remove.
  while (i <= path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      // Windows drops trailing dots and blanks of a name.
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
      // A name made up of dots or blanks, such as "...", has nothing left after trimming and fails
      // the whole path.
      if (part.empty()) return false;
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = base;
  // The search continues in the folder just found, so on-disk case carries through:
  // "\winnt\SYSTEM32" becomes "/WINNT/system32" if those folders exist.
  for (const std::string& part : parts) out = ResolveComponent(out, part);
  // Reached when the drive folder is empty and no component remains, as for "Z:\".
  if (out.empty()) out = "/";
  *host = out;
  return true;
}

bool HostPathW(const WCHAR* winPath, std::string* host) {
  if (!winPath) return false;
  return HostPath(Utf8FromUtf16(winPath).c_str(), host);
}

std::string WindowsPath(const std::string& host) {
  PathState& s = State();
  std::string best;
  char bestDrive = 'Z';
  {
    std::lock_guard<std::mutex> g(s.lock);
    EnsureRoot(s);
    // Z is left out because it is the fallback: a path under none of the other folders is spelled
    // from the host's root.
    for (char d = 'A'; d <= 'Y'; ++d) {
      std::string folder = DriveFolder(s, d);
      if (folder.empty()) continue;
      // The check for '/' stops folder "/r/c" from claiming "/r/cat". The longest folder wins, so
      // a drive mapped inside another drive's tree is preferred; on equal lengths the earlier
      // letter stays.
      if (host.compare(0, folder.size(), folder) == 0 &&
          (host.size() == folder.size() || host[folder.size()] == '/') && folder.size() > best.size()) {
        best = folder;
        bestDrive = d;
      }
    }
  }
  std::string rest = host.substr(best.size());
  std::string out(1, bestDrive);
  out += ':';
  for (char c : rest) out += c == '/' ? '\\' : c;
  // A host path equal to the drive folder leaves "C:", which HostPath would read as
  // drive-relative; the backslash makes it the drive's root.
  if (out.size() == 2) out += '\\';
  return out;
}

}  // namespace kl

KLAPI BOOL KLPlatformSetRoot(const char* hostDir) noexcept try {
  if (!hostDir || !*hostDir) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  kl::PathState& s = kl::State();
  std::lock_guard<std::mutex> g(s.lock);
  s.root = kl::AbsoluteRoot(hostDir);
  // Mappings and current directory are reset with the root, so KLPlatformMapDrive has to be called
  // after this function, not before.
  s.drives.clear();
  s.cwd = "C:\\";
  kl::MakeDirs(s.root + "/c/WINNT/system32");
  kl::MakeDirs(s.root + "/c/TEMP");
  return TRUE;
} KL_CATCH(FALSE)

KLAPI const char* KLPlatformRoot(void) noexcept try {
  // One buffer per thread: the pointer stays good until the same thread calls again or ends.
  static thread_local std::string copy;
  copy = kl::RootDir();
  return copy.c_str();
} KL_CATCH(nullptr)

KLAPI BOOL KLPlatformMapDrive(char letter, const char* hostDir) noexcept try {
  if (!std::isalpha(static_cast<unsigned char>(letter)) || !hostDir) {
    return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  }
  kl::PathState& s = kl::State();
  std::lock_guard<std::mutex> g(s.lock);
  std::string dir = hostDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Upper case because DriveFolder folds the letter the same way before its look-up. Mapping a
  // letter again replaces its folder.
  s.drives[static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))] = dir;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL KLMapPathToHost(LPCSTR winPath, char* hostOut, DWORD cch) noexcept try {
  std::string host;
  if (!kl::HostPath(winPath, &host)) return kl::Fail<BOOL>(ERROR_INVALID_NAME, FALSE);
  if (!kl::CopyOut(host, hostOut, cch)) return kl::Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL KLMapPathToWindows(const char* hostPath, LPSTR winOut, DWORD cch) noexcept try {
  // Drive folders are compared as leading text from "/", so a relative host path has no mapping.
  if (!hostPath || hostPath[0] != '/') return kl::Fail<BOOL>(ERROR_INVALID_NAME, FALSE);
  if (!kl::CopyOut(kl::WindowsPath(hostPath), winOut, cch)) return kl::Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
  return TRUE;
} KL_CATCH(FALSE)

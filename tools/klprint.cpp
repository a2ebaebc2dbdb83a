// klprint, the main job: prints a document of drawing calls through the graphics
// engine host and the graphics driver of the sample printer into a spool file, copies
// the spool file out when asked, sums it up through the journal reader, and despools
// it through the spooler-side hooks and the job controller into the printer's port
// file (when the job controller is not installed it says so and stops at the spool
// file). Exit status 0 when the document was printed, the spool file keeps every
// invariant and the despool, when it ran, succeeded; 1 on bad input or a failed print
// or despool (nothing of the job is left: no spool file, no copy, nothing it added to
// the port file); 2 on bad arguments.
//
//   klprint [DOCUMENT] [-o SPOOLCOPY] [--devmode FILE] [--print-mode raster] [--no-wait] | --help
//
// DOCUMENT defaults to the bundled sample document. --devmode prints with the
// driver's devmode in FILE (686 bytes, as DocumentProperties gives it) in place of
// the printer's. The Windows root is KL_ROOT, else
// build/klroot-demo (a folder of the user's, not a link); it is made afresh, and only
// a folder that is empty or that klprint made before is cleared. A run holds its root
// for its whole life: a second run on the same root waits for the first (with
// --no-wait it refuses, naming the process that holds the root).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <random>
#include <string>

#include <windows.h>

#include "despool.h"
#include "document.h"
#include "install.h"
#include "player.h"
#include "summary.h"

namespace {

// The file that marks a root as klprint's own, so that making it afresh never
// clears a folder someone else filled.
constexpr const char* kRootMark = ".klprint-root";
// The size of the driver's devmode.
constexpr size_t kDevmodeSize = 686;

constexpr const char* kUsage =
    "usage: klprint [DOCUMENT] [-o SPOOLCOPY] [--devmode FILE] [--print-mode raster] [--no-wait]\n"
    "Prints DOCUMENT (default: the bundled sample document) on the sample printer into a\n"
    "spool file and sums the spool file up. The Windows root is KL_ROOT, else\n"
    "build/klroot-demo, made afresh.\n"
    "  -o SPOOLCOPY  keep a copy of the spool file at SPOOLCOPY\n"
    "  --devmode FILE  print with the driver's devmode in FILE (686 bytes) in place of\n"
    "                the printer's\n"
    "  --no-wait     when another run holds the root, fail at once instead of waiting\n"
    "  --print-mode raster\n"
    "                print in raster mode: the driver renders the pages on the host and\n"
    "                sends them as raster bands (klraster2png makes pictures of them)\n"
    "  --help        print this help and exit\n";

// The driver's devmode of a file: exactly its 686 bytes, with the sizes they claim.
bool LoadDevmode(const std::string& path, std::string* bytes, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot read the devmode file " + path + ": " + std::strerror(errno);
    return false;
  }
  alignas(4) char buf[kDevmodeSize + 1];
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  const auto* dm = reinterpret_cast<const DEVMODEW*>(buf);
  if (n != kDevmodeSize || size_t{dm->dmSize} + dm->dmDriverExtra != kDevmodeSize) {
    *error = "the devmode file " + path + " holds no devmode of the driver (686 bytes)";
    return false;
  }
  bytes->assign(buf, n);
  return true;
}

// Bad arguments: the usage on stderr, exit status 2.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The process a root's mark names as its holder, 0 when it names none.
long RootHolder(const std::string& root) {
  FILE* mark = std::fopen((std::filesystem::path(root) / kRootMark).c_str(), "r");
  long pid = 0;
  if (mark) {
    if (std::fscanf(mark, "klprint process %ld", &pid) != 1) pid = 0;
    std::fclose(mark);
  }
  return pid;
}

// Holds the root for the rest of the run: an exclusive lock on the root folder itself
// (no file of its own, so nothing is left behind), which ends with the process. A
// second run on the root waits for it, or fails at once when told not to wait.
bool LockRoot(const std::string& root, bool wait, std::string* error) {
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open the root " + root + ": " + std::strerror(errno);
    return false;
  }
  int r;
  while ((r = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (r != 0 && errno == EWOULDBLOCK) {
    const long holder = RootHolder(root);
    const std::string who = holder ? "another klprint run (process " + std::to_string(holder) + ")" : "another klprint run";
    if (!wait) {
      *error = "the root " + root + " is in use by " + who;
      close(fd);
      return false;
    }
    std::fprintf(stderr, "klprint: the root %s is in use by %s; waiting for it\n", root.c_str(), who.c_str());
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
// is klprint's or empty) and points the platform at it.
bool FreshRoot(const std::string& root, bool wait, std::string* error) {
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
  if (!LockRoot(root, wait, error)) return false;
  {
    bool empty = fs::is_empty(root, ec);
    if (!empty && !fs::exists(fs::path(root) / kRootMark, ec)) {
      *error = "the root " + root + " holds files klprint did not make; name an empty folder in KL_ROOT";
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
  const bool marked = mark && std::fprintf(mark, "klprint process %ld\n", static_cast<long>(getpid())) > 0;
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

// Copies the bytes of one open file to another; false with errno set.
bool CopyBytes(int from, int to) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      done += w;
    }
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

// Copies the spool file to a host path through a temporary file created afresh in
// the target's folder and renamed into place, so that the copy is whole or absent
// and no existing file or link but the target's own name is touched.
bool CopyOut(const std::string& winPath, const std::string& dest, std::string* error) {
  char host[4096];
  if (!KLMapPathToHost(winPath.c_str(), host, sizeof host)) {
    *error = "cannot find the spool file " + winPath;
    return false;
  }
  int from = open(host, O_RDONLY | O_CLOEXEC);
  if (from < 0) {
    *error = "cannot read the spool file " + winPath + ": " + std::strerror(errno);
    return false;
  }
  std::string tmp;
  int to = CreateTemporary(dest, &tmp);
  bool ok = to >= 0 && CopyBytes(from, to);
  int err = errno;
  close(from);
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
  if (!ok) *error = "cannot copy the spool file to " + dest + ": " + std::strerror(err);
  return ok;
}

// What a run made that a failed job must not leave behind. Each is noted without
// an allocation once it exists, so that memory running out cannot hide one.
struct Leftovers {
  std::string spoolFile;  // Windows path
  std::string copy;       // host path
  klp::DespoolResult despool;  // the port file is cut back to its size before the job
  void Remove() {
    if (!spoolFile.empty()) DeleteFileA(spoolFile.c_str());
    if (!copy.empty()) unlink(copy.c_str());
    struct stat st;
    if (despool.ran && stat(despool.portHost.c_str(), &st) == 0 &&
        static_cast<unsigned long long>(st.st_size) >= despool.portBefore)
      (void)truncate(despool.portHost.c_str(), static_cast<off_t>(despool.portBefore));
  }
};

int Main(int argc, char** argv, Leftovers* left) {
  std::string docPath, copyPath, devmodePath;
  bool wait = true;
  bool raster = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--no-wait")) {
      wait = false;
      continue;
    }
    if (!std::strcmp(argv[i], "-o")) {
      if (++i >= argc || !copyPath.empty()) return Usage();
      if (!*argv[i]) {
        std::fprintf(stderr, "klprint: -o needs a file name\n");
        return Usage();
      }
      copyPath = argv[i];
    } else if (!std::strcmp(argv[i], "--devmode")) {
      if (++i >= argc || !devmodePath.empty() || !*argv[i]) {
        std::fprintf(stderr, "klprint: --devmode needs a file name\n");
        return Usage();
      }
      devmodePath = argv[i];
    } else if (!std::strcmp(argv[i], "--print-mode")) {
      if (++i >= argc || std::strcmp(argv[i], "raster") != 0) {
        std::fprintf(stderr, "klprint: --print-mode takes raster\n");
        return Usage();
      }
      raster = true;
    } else if (argv[i][0] == '-' && argv[i][1]) {
      std::fprintf(stderr, "klprint: unknown option %s\n", argv[i]);
      return Usage();
    } else if (docPath.empty()) {
      docPath = argv[i];
    } else {
      return Usage();
    }
  }
  if (docPath.empty()) docPath = klp::SampleDocumentPath();

  // The document and the devmode first: input that does not parse touches no root.
  klp::Document doc;
  std::string error, devmode;
  if (!klp::LoadDocument(docPath, &doc, &error) || (!devmodePath.empty() && !LoadDevmode(devmodePath, &devmode, &error))) {
    std::fprintf(stderr, "klprint: %s\n", error.c_str());
    return 1;
  }

  const char* env = std::getenv("KL_ROOT");
  std::error_code ec;
  const bool byDefault = !(env && *env);
  std::string root = std::filesystem::absolute(byDefault ? "build/klroot-demo" : env, ec).string();
  if ((byDefault && !OwnFolder(root, &error)) || !FreshRoot(root, wait, &error) || (byDefault && !OwnFolder(root, &error))) {
    std::fprintf(stderr, "klprint: %s\n", error.c_str());
    return 1;
  }
  if (!KLSampleInstallPrinter(nullptr)) {
    std::fprintf(stderr, "klprint: cannot install the printer \"%s\" (%s)\n", KL_SAMPLE_PRINTER_NAME,
                 klp::ErrorText(GetLastError()).c_str());
    return 1;
  }

  klp::PlayOptions options;
  options.printer = KL_SAMPLE_PRINTER_NAME;
  if (!devmode.empty()) options.devmode = devmode.data();
  options.raster = raster;
  klp::PlayResult played;
  if (!klp::PlayDocument(doc, options, &played, &error)) {
    std::fprintf(stderr, "klprint: %s\n", error.c_str());
    return 1;
  }
  std::printf("printed %s: \"%s\", %zu calls, %zu pages, on \"%s\"\n", docPath.c_str(), doc.name.c_str(),
              played.calls, doc.pages, KL_SAMPLE_PRINTER_NAME);
  std::printf("spool file: %s\n", played.spoolFile.c_str());
  left->spoolFile.swap(played.spoolFile);
  const std::string& spoolFile = left->spoolFile;

  if (!copyPath.empty()) {
    left->copy.reserve(copyPath.size());
    if (!CopyOut(spoolFile, copyPath, &error)) {
      std::fprintf(stderr, "klprint: %s\n", error.c_str());
      return 1;
    }
    left->copy.assign(copyPath);  // within the room reserved
    std::printf("copied to %s\n", copyPath.c_str());
  }

  for (size_t p = 0; p < played.rasterPages.size(); ++p) {
    const klp::RasterPage& r = played.rasterPages[p];
    std::printf("raster page %zu: %zu bands of %ld %s, %s, band 0 at %ld,%ld\n", p + 1, r.bands, r.bandSize,
                r.columns ? "columns" : "rows",
                r.columns ? (r.step > 0 ? "left to right" : "right to left") : (r.step > 0 ? "top down" : "bottom up"),
                r.originX, r.originY);
  }
  // A raster job's spool file holds printer data, not a journal.
  if (!raster && !klp::PrintSummary(spoolFile.c_str(), stdout)) {
    std::fprintf(stderr, "klprint: the spool file breaks the journal's invariants\n");
    return 1;
  }

  // The result lives with the leftovers: a failure from here on takes back what the
  // job sent to the port with the rest of it.
  klp::DespoolResult& despooled = left->despool;
  bool despoolOk = klp::DespoolJob(KL_SAMPLE_PRINTER_NAME, spoolFile, &despooled);
  std::fputs(klp::FormatDespool(despooled).c_str(), stdout);
  if (!despoolOk && despooled.missing.empty()) {
    std::fprintf(stderr, "klprint: the spool file could not be despooled\n");
    return 1;
  }
  return 0;
}

// The run's leftovers, for the end below.
Leftovers* gLeft = nullptr;

// The runtime ends the program when it cannot even allocate the exception for an
// allocation that failed (its emergency reserve is made at start-up, and a tight
// limit leaves it empty): that is memory running out too, and it ends like it. A
// failed probe tells it apart from other ends without an exception.
[[noreturn]] void Terminated() {
  bool memory = false;
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      memory = true;
    } catch (...) {
    }
  } else {
    void* probe = std::malloc(128);
    memory = probe == nullptr;
    std::free(probe);
  }
  if (gLeft) gLeft->Remove();
  std::fflush(stdout);
  std::fputs(memory ? "klprint: out of memory\n" : "klprint: ended by the C++ runtime\n", stderr);
  std::_Exit(1);
}

}  // namespace

// No exception leaves the program: memory running out anywhere ends the run with
// "out of memory", status 1, and nothing of the job left behind.
int main(int argc, char** argv) {
  std::set_terminate(Terminated);
  Leftovers left;
  gLeft = &left;
  try {
    const int status = Main(argc, argv, &left);
    if (status == 1) left.Remove();
    return status;
  } catch (const std::bad_alloc&) {
    left.Remove();
    std::fflush(stdout);
    std::fputs("klprint: out of memory\n", stderr);
  } catch (const std::exception& e) {
    left.Remove();
    std::fflush(stdout);
    std::fprintf(stderr, "klprint: %s\n", e.what());
  }
  return 1;
}

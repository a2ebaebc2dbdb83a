// klprint, the main job: prints a document of drawing calls through the graphics
// engine host and the graphics driver of the sample printer into a spool file, copies
// the spool file out when asked, sums it up through the journal reader, and despools
// it through the spooler-side hooks and the job controller into the printer's port
// file (when the job controller is not installed it says so and stops at the spool
// file). Exit status 0 when the document was printed, the spool file keeps every
// invariant and the despool, when it ran, succeeded; 1 on bad input or a failed print
// or despool (nothing is left half-written); 2 on bad arguments.
//
//   klprint [DOCUMENT] [-o SPOOLCOPY] | --help
//
// DOCUMENT defaults to the bundled sample document. The Windows root is KL_ROOT, else
// build/klroot-demo; it is made afresh, and only a folder that is empty or that
// klprint made before is cleared.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

constexpr const char* kUsage =
    "usage: klprint [DOCUMENT] [-o SPOOLCOPY]\n"
    "Prints DOCUMENT (default: the bundled sample document) on the sample printer into a\n"
    "spool file and sums the spool file up. The Windows root is KL_ROOT, else\n"
    "build/klroot-demo, made afresh.\n"
    "  -o SPOOLCOPY  keep a copy of the spool file at SPOOLCOPY\n"
    "  --help        print this help and exit\n";

// Bad arguments: the usage on stderr, exit status 2.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Empties the root folder (when it is klprint's or empty) and points the platform at it.
bool FreshRoot(const std::string& root, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(root, ec)) {
    if (!fs::is_directory(root, ec)) {
      *error = "the root " + root + " is not a folder";
      return false;
    }
    bool empty = fs::is_empty(root, ec);
    if (!empty && !fs::exists(fs::path(root) / kRootMark, ec)) {
      *error = "the root " + root + " holds files klprint did not make; name an empty folder in KL_ROOT";
      return false;
    }
    for (const auto& entry : fs::directory_iterator(root, ec)) fs::remove_all(entry.path(), ec);
    if (ec) {
      *error = "cannot clear the root " + root + ": " + ec.message();
      return false;
    }
  } else if (!fs::create_directories(root, ec)) {
    *error = "cannot create the root " + root + ": " + ec.message();
    return false;
  }
  FILE* mark = std::fopen((fs::path(root) / kRootMark).c_str(), "w");
  if (!mark) {
    *error = "cannot write in the root " + root;
    return false;
  }
  std::fclose(mark);
  if (!KLPlatformSetRoot(root.c_str())) {
    *error = "cannot use " + root + " as the root";
    return false;
  }
  return true;
}

// Copies the spool file to a host path through a temporary file beside it, so that
// the copy is whole or absent.
bool CopyOut(const std::string& winPath, const std::string& dest, std::string* error) {
  char host[4096];
  if (!KLMapPathToHost(winPath.c_str(), host, sizeof host)) {
    *error = "cannot find the spool file " + winPath;
    return false;
  }
  std::string tmp = dest + ".part";
  std::error_code ec;
  std::filesystem::copy_file(host, tmp, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) std::filesystem::rename(tmp, dest, ec);
  if (ec) {
    std::error_code ignored;  // the copy error is the one to report
    std::filesystem::remove(tmp, ignored);
    *error = "cannot copy the spool file to " + dest + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string docPath, copyPath;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "-o")) {
      if (++i >= argc || !copyPath.empty()) return Usage();
      copyPath = argv[i];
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

  // The document first: a document that does not parse touches no root.
  klp::Document doc;
  std::string error;
  if (!klp::LoadDocument(docPath, &doc, &error)) {
    std::fprintf(stderr, "klprint: %s\n", error.c_str());
    return 1;
  }

  const char* env = std::getenv("KL_ROOT");
  std::error_code ec;
  std::string root = std::filesystem::absolute(env && *env ? env : "build/klroot-demo", ec).string();
  if (!FreshRoot(root, &error)) {
    std::fprintf(stderr, "klprint: %s\n", error.c_str());
    return 1;
  }
  if (!KLSampleInstallPrinter(nullptr)) {
    std::fprintf(stderr, "klprint: cannot install the printer \"%s\" (error %lu)\n", KL_SAMPLE_PRINTER_NAME,
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }

  klp::PlayOptions options;
  options.printer = KL_SAMPLE_PRINTER_NAME;
  klp::PlayResult played;
  if (!klp::PlayDocument(doc, options, &played, &error)) {
    std::fprintf(stderr, "klprint: %s\n", error.c_str());
    return 1;
  }
  std::printf("printed %s: \"%s\", %zu calls, %zu pages, on \"%s\"\n", docPath.c_str(), doc.name.c_str(),
              played.calls, doc.pages, KL_SAMPLE_PRINTER_NAME);
  std::printf("spool file: %s\n", played.spoolFile.c_str());

  if (!copyPath.empty()) {
    if (!CopyOut(played.spoolFile, copyPath, &error)) {
      std::fprintf(stderr, "klprint: %s\n", error.c_str());
      return 1;
    }
    std::printf("copied to %s\n", copyPath.c_str());
  }

  klp::SpoolSummary summary;
  bool ok = klp::SummariseSpoolFile(played.spoolFile.c_str(), &summary);
  std::fputs(klp::FormatSummary(summary).c_str(), stdout);
  if (!ok) {
    std::fprintf(stderr, "klprint: the spool file breaks the journal's invariants\n");
    return 1;
  }

  klp::DespoolResult despooled;
  bool despoolOk = klp::DespoolJob(KL_SAMPLE_PRINTER_NAME, played.spoolFile, &despooled);
  std::fputs(klp::FormatDespool(despooled).c_str(), stdout);
  if (!despoolOk && despooled.missing.empty()) {
    std::fprintf(stderr, "klprint: the spool file could not be despooled\n");
    return 1;
  }
  return 0;
}

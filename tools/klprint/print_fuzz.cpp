// Fuzz target of the whole road: a document is parsed with the sample document's
// folder as its own (so the sample's images and the system's fonts are reachable),
// printed through the engine host, the graphics driver and the journal recorder of
// the sample printer, and its spool file summed up: a printed job must keep every
// invariant of the journal, and a refused one must leave no spool file. The printed
// job is then despooled as the main job does it (spooler-side hooks, job controller,
// page modules, port file): a despool that succeeds must leave a printer stream the
// test stream reader reads to its last byte, and neither it nor one that fails may
// leave a temporary file behind. The root is made once per process and removed at its exit;
// the driver's modules stay loaded.
#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <windows.h>

#include "despool.h"
#include "document.h"
#include "install.h"
#include "klfuzz.h"
#include "player.h"
#include "summary.h"

namespace {

std::string gRoot;

// Spool files anywhere under the root.
bool AnySpoolFile() {
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(gRoot, ec))
    if (e.path().extension() == ".SPL" || e.path().extension() == ".spl") return true;
  return false;
}

// Temporary files (GetTempFileName's ".TMP" names) anywhere under the root.
bool AnyTempFile() {
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(gRoot, ec))
    if (e.path().extension() == ".TMP" || e.path().extension() == ".tmp") return true;
  return false;
}

// A module file the dynamic loader maps: ".so" or ".DLL" with the ELF magic.
bool IsElfModule(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext != ".so" && ext != ".DLL" && ext != ".dll") return false;
  char magic[4] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(magic, sizeof magic) && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gRoot = klfuzz::Root("klprintfuzz");
  // The job loads and unloads the driver's modules; libFuzzer keeps reading the
  // coverage counters of every module it saw, so each module stays mapped. Native
  // modules come as ".so" files and, for those the data file names as DLLs, as ELF
  // files under a ".DLL" name; the resource DLLs are PE files the platform maps itself.
  // Before the installation: it loads the printer interface for its event.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(KLSampleHostDriverDir(), ec))
    if (IsElfModule(e.path()) && !dlopen(e.path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) std::abort();
  if (!KLSampleInstallPrinter(nullptr)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64u << 10)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string dir = std::filesystem::path(klp::SampleDocumentPath()).parent_path().string();
  klp::Document doc;
  std::string error;
  if (!klp::ParseDocument(text, "f.kld", dir, &doc, &error)) {
    if (error.rfind("f.kld:", 0) != 0) std::abort();
    return 0;
  }
  // Short jobs keep the runs fast: a few pages of a few calls.
  if (doc.pages > 4 || doc.calls.size() > 96) return 0;
  klp::PlayOptions options;
  options.printer = KL_SAMPLE_PRINTER_NAME;
  klp::PlayResult played;
  if (!klp::PlayDocument(doc, options, &played, &error)) {
    if (error.empty() || AnySpoolFile()) std::abort();
    return 0;
  }
  klp::SpoolSummary summary;
  if (!klp::SummariseSpoolFile(played.spoolFile.c_str(), &summary)) std::abort();
  klp::DespoolResult despooled;
  const bool ok = klp::DespoolJob(KL_SAMPLE_PRINTER_NAME, played.spoolFile, &despooled);
  if (!despooled.ran) std::abort();  // the road is whole: printer, port and job controller are there
  if (ok && !despooled.account.read) std::abort();
  // The hooks' temporary files go with their job, whether it despooled or failed.
  if (AnyTempFile()) std::abort();
  // Each job starts on an empty port file, so the next run reads only its own bytes.
  std::error_code ec;
  std::filesystem::remove(despooled.portHost, ec);
  if (!DeleteFileA(played.spoolFile.c_str())) std::abort();
  return 0;
}

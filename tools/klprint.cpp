// klprint, the main job: prints a document of drawing calls through the graphics
// engine host and the graphics driver of the sample printer into a spool file, with
// the job settings a person gives (through the printer interface's settings
// exports), checks the spool file through the journal reader, and despools it
// through the spooler-side hooks and the job controller into the printer's port
// file, whose printer stream it writes out when asked (when the job controller is
// not installed it says so and stops at the spool file). It ends with a summary for
// a person, after the account of every stage under -v. Exit status 0 when the document
// was printed, the spool file keeps every invariant and the despool, when it ran,
// succeeded; 1 on bad input or a failed print or despool (nothing of the job is
// left: no spool file or its shadow, no copy or output, nothing it added to the
// port file); 2 on bad arguments and settings the printer does not offer.
//
//   klprint [DOCUMENT] [-o FILE] [--set NAME=VALUE]... [OPTION]... | --help
//
// The options are those of tools/klprint/args.cpp. The Windows root is KL_ROOT,
// else klroot-demo in the folder above the build's (a folder of the user's, not a
// link); it is made afresh, and only a folder that is empty or that klprint made
// before is cleared. A run holds its root for its whole life: a second run on the
// same root waits for the first (with --no-wait it refuses, naming the process that
// holds the root).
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
#include <string>

#include <windows.h>

#include "args.h"
#include "despool.h"
#include "document.h"
#include "install.h"
#include "jobsettings.h"
#include "outfile.h"
#include "pages.h"
#include "player.h"
#include "root.h"
#include "summary.h"

namespace {

// What a run made that a failed job must not leave behind. Each is noted without
// an allocation once it exists, so that memory running out cannot hide one.
struct Leftovers {
  std::string spoolFile;  // Windows path
  std::string shadow;     // Windows path of the job's shadow file
  std::string portHost;   // host path of the port file; made by this job when portNew
  bool portNew = false;
  std::string copy, output, devmode;  // host paths of what was written for the person
  klp::DespoolResult despool;  // the port file is cut back to its size before the job
  void Remove() {
    if (!spoolFile.empty()) DeleteFileA(spoolFile.c_str());
    if (!shadow.empty()) DeleteFileA(shadow.c_str());
    for (const std::string* f : {&copy, &output, &devmode})
      if (!f->empty()) unlink(f->c_str());
    struct stat st;
    if (despool.ran && stat(despool.portHost.c_str(), &st) == 0 &&
        static_cast<unsigned long long>(st.st_size) >= despool.portBefore)
      (void)truncate(despool.portHost.c_str(), static_cast<off_t>(despool.portBefore));
    // A port file the job made and left empty goes with the job.
    if (portNew && stat(portHost.c_str(), &st) == 0 && st.st_size == 0) unlink(portHost.c_str());
  }
};

// Bad arguments: what is wrong and the usage on stderr, exit status 2.
int BadArguments(const std::string& error) {
  std::fprintf(stderr, "klprint: %s\n%s", error.c_str(), klp::Usage().c_str());
  return 2;
}

int Fail(const std::string& error) {
  std::fflush(stdout);
  std::fprintf(stderr, "klprint: %s\n", error.c_str());
  return 1;
}

// The default root: klroot-demo in the folder that holds the build's folder
// (build/klroot-demo for build/<preset>/driver), whatever the current folder.
std::string DefaultRoot() {
  const std::filesystem::path driver = std::filesystem::absolute(KLSampleHostDriverDir());
  return (driver.parent_path().parent_path() / "klroot-demo").string();
}

// A file klprint writes for the person may not lie in the root, which the next
// run clears.
bool InsideRoot(const std::string& file, const std::string& root) {
  std::error_code ec;
  const std::string f = std::filesystem::weakly_canonical(std::filesystem::absolute(file, ec), ec).string();
  const std::string r = std::filesystem::weakly_canonical(root, ec).string();
  return f.size() > r.size() && f.compare(0, r.size(), r) == 0 && f[r.size()] == '/';
}

// The printer's default devmode, as DocumentProperties gives it.
bool PrinterDevmode(PrivateDevmode* dm, std::string* error) {
  HANDLE printer = nullptr;
  if (!OpenPrinterA(const_cast<LPSTR>(KL_SAMPLE_PRINTER_NAME), &printer, nullptr)) {
    *error = "cannot open the printer \"" KL_SAMPLE_PRINTER_NAME "\" (" + klp::ErrorText(GetLastError()) + ")";
    return false;
  }
  WCHAR name[] = u"" KL_SAMPLE_PRINTER_NAME;
  const LONG size = DocumentPropertiesW(nullptr, printer, name, nullptr, nullptr, 0);
  const LONG r = size == static_cast<LONG>(sizeof *dm)
                     ? DocumentPropertiesW(nullptr, printer, name, KLPublicPart(dm), nullptr, DM_OUT_BUFFER)
                     : -1;
  const DWORD e = GetLastError();
  ClosePrinter(printer);
  if (r != IDOK) {
    *error = "the printer \"" KL_SAMPLE_PRINTER_NAME "\" gives no devmode of its driver (" + klp::ErrorText(e) + ")";
    return false;
  }
  return true;
}

// The settings' value of an item, "" when it has none.
// The printer data values of --printer-data, stored in the fresh printer.
bool StorePrinterData(const std::vector<std::pair<std::string, std::string>>& values, std::string* error) {
  if (values.empty()) return true;
  HANDLE printer = nullptr;
  if (!OpenPrinterA(const_cast<LPSTR>(KL_SAMPLE_PRINTER_NAME), &printer, nullptr)) {
    *error = "cannot open the printer \"" KL_SAMPLE_PRINTER_NAME "\" (" + klp::ErrorText(GetLastError()) + ")";
    return false;
  }
  for (const auto& [name, bytes] : values) {
    std::string data = bytes, n = name;
    const DWORD r = SetPrinterDataA(printer, n.data(), REG_BINARY, reinterpret_cast<LPBYTE>(data.data()),
                                    static_cast<DWORD>(data.size()));
    if (r != ERROR_SUCCESS) {
      *error = "cannot store the printer data value " + name + " (" + klp::ErrorText(r) + ")";
      ClosePrinter(printer);
      return false;
    }
  }
  ClosePrinter(printer);
  return true;
}

std::string Value(const std::vector<klp::SettingInfo>& items, const char* name) {
  for (const klp::SettingInfo& s : items)
    if (s.name == name) return s.current;
  return "";
}

std::string Plural(unsigned long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What was printed, for a person: the document and printer, pages and sheets, the
// paper, colour and copies, and where the printer stream is.
void Report(const klp::Document& doc, const std::string& docPath, const std::vector<klp::SettingInfo>& settings,
            const klp::DespoolResult& despooled, klp::PrintMode mode, const klp::Args& args) {
  std::printf("printed \"%s\" (%s) on \"%s\"\n", doc.name.c_str(), docPath.c_str(), KL_SAMPLE_PRINTER_NAME);
  const std::string nup = Value(settings, "nup"), zoom = Value(settings, "zoom"), copies = Value(settings, "copies");
  std::string pages = "  pages:    " + Plural(doc.pages, "page", "pages");
  if (mode == klp::PrintMode::Raster) {
    // The driver renders each page itself and the job controller never sees the job,
    // so there is no page merge and no form feed: a colour page opens with its set-up
    // command, a grey page has no mark of its own.
    if (!nup.empty() && nup != "1") pages += " (raster mode does not merge pages)";
    const auto setUp = despooled.account.byName.find("lbdI");
    if (despooled.ok && setUp != despooled.account.byName.end())
      pages += "; " + Plural(setUp->second, "raster page", "raster pages") + " in the printer stream";
  } else {
    if (!nup.empty() && nup != "1") pages += ", " + nup + " on each sheet";
    if (despooled.ok) pages += "; " + Plural(despooled.account.pages, "sheet", "sheets") + " in the printer stream";
  }
  std::printf("%s\n", pages.c_str());
  std::printf("  paper:    %s, %s%s\n", Value(settings, "paper").c_str(), Value(settings, "orientation").c_str(),
              zoom.empty() || zoom == "off"
                  ? ""
                  : (", zoom " + zoom + (zoom.find_first_not_of("0123456789") == std::string::npos ? "%" : "")).c_str());
  std::printf("  colour:   %s\n", Value(settings, "colour") == "mono" ? "monochrome" : "colour");
  std::printf("  copies:   %s%s\n", copies.c_str(),
              copies == "1" ? "" : Value(settings, "collate") == "on" ? ", collated" : ", not collated");
  // The settings that change what is on the sheets, when they are on.
  std::string also;
  const auto add = [&](const std::string& what) { also += (also.empty() ? "" : ", ") + what; };
  if (Value(settings, "reverse") == "on") add("pages in reverse order");
  if (Value(settings, "skip-blank") == "on") add("blank pages skipped");
  if (const std::string v = Value(settings, "stamp"); !v.empty() && v != "off") add("stamp " + v);
  if (const std::string v = Value(settings, "form"); !v.empty() && v != "off") add(v);
  if (!also.empty()) std::printf("  also:     %s\n", also.c_str());
  if (!despooled.ran) {
    std::printf("  not despooled: %s; the spool file is the job's output so far\n",
                despooled.missing.empty() ? despooled.error.c_str()
                                          : ("the job controller is missing (" + despooled.missing + ")").c_str());
  } else if (!args.output.empty()) {
    std::printf("  printer stream: %s written to %s\n", Plural(despooled.bytes, "byte", "bytes").c_str(),
                args.output.c_str());
  } else {
    std::printf("  printer stream: %s in the port file %s (%s), cleared by the next run (keep it with -o FILE)\n",
                Plural(despooled.bytes, "byte", "bytes").c_str(), despooled.portFile.c_str(),
                despooled.portHost.c_str());
  }
  if (!args.spoolCopy.empty()) std::printf("  spool file: kept at %s\n", args.spoolCopy.c_str());
  if (!args.devmodeOut.empty()) std::printf("  devmode: kept at %s\n", args.devmodeOut.c_str());
}

int Main(int argc, char** argv, Leftovers* left) {
  klp::Args args;
  std::string error;
  if (!klp::ParseArgs(argc, argv, &args, &error)) return BadArguments(error);
  if (args.help) {
    std::fputs(klp::Usage().c_str(), stdout);
    return 0;
  }
  const std::string docPath = args.document.empty() ? klp::SampleDocumentPath() : args.document;

  // The document, the devmode and the places to write first: input that does not
  // parse, or a file that cannot be written, touches no root.
  klp::Document doc;
  PrivateDevmode devmode{};
  if (!args.listSettings && !klp::LoadDocument(docPath, &doc, &error)) return Fail(error);
  if (!args.devmodeIn.empty() && !klp::LoadDevmode(args.devmodeIn, &devmode, &error)) return Fail(error);
  std::vector<std::pair<std::string, std::string>> printerData;  // name, bytes
  for (const auto& [name, file] : args.printerData) {
    std::string bytes;
    if (!klp::LoadPrinterData(file, &bytes, &error)) return Fail(error);
    printerData.emplace_back(name, std::move(bytes));
  }
  for (const std::string* out : {&args.output, &args.spoolCopy, &args.devmodeOut})
    if (!out->empty() && !(error = klp::CannotWrite(*out)).empty()) return Fail(error);

  const char* env = std::getenv("KL_ROOT");
  std::error_code ec;
  const bool byDefault = !(env && *env);
  std::string root = std::filesystem::absolute(byDefault ? DefaultRoot() : env, ec).string();
  for (const std::string* out : {&args.output, &args.spoolCopy, &args.devmodeOut})
    if (!out->empty() && InsideRoot(*out, root))
      return Fail(*out + " lies in the root " + root + ", which every run clears; name a file outside it");
  if (!klp::TakeRoot("klprint", root, byDefault, args.wait, &error)) return Fail(error);
  if (!KLSampleInstallPrinter(nullptr))
    return Fail("cannot install the printer \"" KL_SAMPLE_PRINTER_NAME "\" (" + klp::ErrorText(GetLastError()) + ")");
  if (!StorePrinterData(printerData, &error)) return Fail(error);

  // The job's settings, each through the printer interface.
  if (args.devmodeIn.empty() && !PrinterDevmode(&devmode, &error)) return Fail(error);
  klp::JobSettings settings;
  if (!settings.Open(KL_SAMPLE_PRINTER_NAME, devmode, &error)) return Fail(error);
  for (const auto& [name, value] : args.sets)
    if (!settings.Set(name, value, &error)) {
      std::fprintf(stderr, "klprint: %s\n", error.c_str());
      return 2;
    }
  if (args.listSettings) {
    std::printf("the settings of \"%s\" (--set NAME=VALUE):\n%s", KL_SAMPLE_PRINTER_NAME,
                klp::FormatSettings(settings.List()).c_str());
    return 0;
  }
  devmode = settings.devmode();

  // Where the job will be seen: the port file, and whether this job makes it.
  std::string portWin;
  if (klp::PortFileOf(KL_SAMPLE_PRINTER_NAME, &portWin, &left->portHost)) {
    struct stat st;
    left->portNew = stat(left->portHost.c_str(), &st) != 0;
  }

  klp::PlayOptions options;
  options.printer = KL_SAMPLE_PRINTER_NAME;
  options.devmode = &devmode;
  if (!args.printMode.empty()) (void)klp::ParsePrintMode(args.printMode.c_str(), &options.mode);
  klp::PlayResult played;
  if (!klp::PlayDocument(doc, options, &played, &error)) return Fail(error);
  if (args.verbose) {
    std::printf("printed %s: \"%s\", %zu calls, %zu pages, on \"%s\"\n", docPath.c_str(), doc.name.c_str(),
                played.calls, doc.pages, KL_SAMPLE_PRINTER_NAME);
    std::printf("spool file: %s\n", played.spoolFile.c_str());
  }
  left->spoolFile.swap(played.spoolFile);
  const std::string& spoolFile = left->spoolFile;
  // The job's shadow file sits beside its spool file, of the same name.
  left->shadow.reserve(spoolFile.size());
  if (spoolFile.size() > 4) left->shadow.assign(spoolFile, 0, spoolFile.size() - 4).append(".SHD");

  if (!args.spoolCopy.empty()) {
    char host[4096];
    left->copy.reserve(args.spoolCopy.size());
    if (!KLMapPathToHost(spoolFile.c_str(), host, sizeof host)) return Fail("cannot find the spool file " + spoolFile);
    if (!klp::CopyOut(host, 0, args.spoolCopy, &error)) return Fail(error);
    left->copy.assign(args.spoolCopy);  // within the room reserved
    if (args.verbose) std::printf("copied to %s\n", args.spoolCopy.c_str());
  }

  if (args.verbose)
    for (size_t p = 0; p < played.rasterPages.size(); ++p) {
      const klp::RasterPage& r = played.rasterPages[p];
      std::printf("raster page %zu: %zu bands of %ld %s, %s, band 0 at %ld,%ld\n", p + 1, r.bands, r.bandSize,
                  r.columns ? "columns" : "rows",
                  r.columns ? (r.step > 0 ? "left to right" : "right to left") : (r.step > 0 ? "top down" : "bottom up"),
                  r.originX, r.originY);
    }
  // The spool file keeps the journal's invariants, told in full under -v. A raster
  // job's spool file holds printer data, not a journal.
  klp::SpoolSummary checked;
  if (played.mode != klp::PrintMode::Raster && (args.verbose ? !klp::PrintSummary(spoolFile.c_str(), stdout)
                                       : !klp::SummariseSpoolFile(spoolFile.c_str(), &checked,
                                                                  [](const klp::PageCounts&) {})))
    return Fail("the spool file breaks the journal's invariants");

  // The result lives with the leftovers: a failure from here on takes back what the
  // job sent to the port with the rest of it.
  klp::DespoolResult& despooled = left->despool;
  const bool despoolOk = klp::DespoolJob(KL_SAMPLE_PRINTER_NAME, spoolFile, &despooled);
  if (args.verbose) std::fputs(klp::FormatDespool(despooled).c_str(), stdout);
  if (!despoolOk && despooled.missing.empty()) return Fail("the spool file could not be despooled");
  if (!args.output.empty()) {
    if (!despoolOk) return Fail("no printer stream for " + args.output + ": the job was not despooled");
    left->output.reserve(args.output.size());
    if (!klp::CopyOut(despooled.portHost, despooled.portBefore, args.output, &error)) return Fail(error);
    left->output.assign(args.output);
  }
  if (!args.devmodeOut.empty()) {
    left->devmode.reserve(args.devmodeOut.size());
    if (!klp::SaveDevmode(args.devmodeOut, devmode, &error)) return Fail(error);
    left->devmode.assign(args.devmodeOut);
  }
  if (!args.pngDir.empty() && !klp::WritePagePictures(played, spoolFile, despooled, args.pngDir, stdout, &error))
    return Fail(error);
  if (args.verbose) std::printf("\n");
  Report(doc, docPath, settings.List(false), despooled, played.mode, args);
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

// kljdump: prints the page journal of a spool file or of page files record by
// record (offset, kind, size, key fields, body objects) with a summary per page, and
// says where and why a damaged stream stops. Exit status 0 when every file was read
// to its end, 1 on a damaged stream, 2 on bad arguments.
//
//   kljdump [-q] [--no-order] [--page-glyphs] FILE... | --help
//
// A file that begins with the spool-file magic is read as a spool file; any other
// file as a bare journal (a page file). Several page files form one document, in the
// order given. FILE is a host path, or a Windows path ("C:\...") under the root
// KL_ROOT. Pages are numbered from 1, colours written RRGGBB, as klprint and its
// documents do. Without KL_ROOT the platform's root is a folder of the run's own,
// removed when it ends, so that reading a host file leaves nothing behind.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <windows.h>

#include "reader.h"
#include "spoolwalk.h"

namespace {

struct Settings {
  bool quiet = false;
  klj::Options options;
};

// Per-page record counts, printed when the page ends.
class PageSummary {
 public:
  void Add(const klj::Record& rec) {
    if (rec.page < 0) return;
    if (rec.page != page_) Flush();
    page_ = rec.page;
    ++counts_[rec.kind];
    ++records_;
    if (rec.kind == KLJR_ENDPAGE) Flush();
  }
  void Flush() {
    if (page_ < 0 || records_ == 0) return;
    std::printf("page %ld: %zu records:", page_ + 1, records_);
    for (const auto& [kind, n] : counts_) std::printf(" %zu %s", n, klj::KindName(kind));
    std::printf("\n");
    counts_.clear();
    records_ = 0;
  }

 private:
  long page_ = -1;
  size_t records_ = 0;
  std::map<WORD, size_t> counts_;
};

void PrintRecord(const Settings& s, const klj::Record& rec, const klj::SpoolStream* spool) {
  if (s.quiet) return;
  if (spool)
    std::printf("%08zx (file %08zx)  ", rec.offset, klj::FileOffset(*spool, rec.offset));
  else
    std::printf("%08zx  ", rec.offset);
  std::printf("%-19s %6zu  %s\n", klj::KindName(rec.kind), rec.size, klj::Describe(rec).c_str());
  for (const klj::Body& b : rec.bodies) std::printf("            %s\n", klj::DescribeBody(b).c_str());
}

bool ReadWhole(const std::string& path, std::vector<BYTE>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  BYTE buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// The host path and the Windows path of a command-line file name.
bool Paths(const char* arg, std::string* host, std::string* win) {
  char buf[4096];
  bool windows = std::strlen(arg) >= 2 && arg[1] == ':';
  if (windows) {
    if (!KLMapPathToHost(arg, buf, sizeof buf)) return false;
    *host = buf;
    *win = arg;
    return true;
  }
  char* real = realpath(arg, nullptr);
  if (!real) return false;
  *host = real;
  std::free(real);
  if (!KLMapPathToWindows(host->c_str(), buf, sizeof buf)) return false;
  *win = buf;
  return true;
}

void PrintError(const char* file, const klj::Error& e, const klj::SpoolStream* spool) {
  std::fflush(stdout);  // the records before the fault come first
  if (spool && e.status != klj::Status::BadContainer)
    std::fprintf(stderr, "kljdump: %s: %s, at file offset %zu: %s\n", file, klj::StatusName(e.status),
                 klj::FileOffset(*spool, e.offset), e.message.c_str());
  else
    std::fprintf(stderr, "kljdump: %s: %s: %s\n", file, klj::StatusName(e.status), e.message.c_str());
}

constexpr const char* kUsage =
    "usage: kljdump [-q] [--no-order] [--page-glyphs] FILE...\n"
    "Prints the page journal of a spool file, or of page files read as one document,\n"
    "record by record, and a summary of each page (pages numbered from 1). FILE is a\n"
    "host path, or a Windows path (C:\\...) under the root KL_ROOT.\n"
    "  -q             print only the summary per page\n"
    "  --no-order     do not check the order of the records\n"
    "  --page-glyphs  glyph ids live for one page (pages may be reordered)\n"
    "  --help         print this help and exit\n";

// Bad arguments: the usage on stderr, exit status 2.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The root made for this run (removed at its end), "" when KL_ROOT names one.
std::string privateRoot;

int Main(int argc, char** argv) {
  Settings s;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "-q")) s.quiet = true;
    else if (!std::strcmp(argv[i], "--no-order")) s.options.checkOrder = false;
    else if (!std::strcmp(argv[i], "--page-glyphs")) s.options.pageScopedGlyphs = true;
    else if (argv[i][0] == '-' && argv[i][1]) {
      std::fprintf(stderr, "kljdump: unknown option %s\n", argv[i]);
      return Usage();
    } else files.push_back(argv[i]);
  }
  if (files.empty()) {
    std::fputs("kljdump: no FILE given\n", stderr);
    return Usage();
  }
  // A root of the run's own when none is named: nothing is left in a shared folder.
  const char* named = std::getenv("KL_ROOT");
  if (!(named && *named)) {
    for (const char* file : files)
      if (std::strlen(file) >= 2 && file[1] == ':') {
        std::fprintf(stderr, "kljdump: %s: a Windows path needs the root KL_ROOT\n", file);
        return 2;
      }
    std::string tmpl = (std::filesystem::temp_directory_path() / "kljdump.XXXXXX").string();
    if (!mkdtemp(tmpl.data()) || !KLPlatformSetRoot(tmpl.c_str())) {
      std::fprintf(stderr, "kljdump: cannot make a root folder for the run\n");
      return 1;
    }
    privateRoot = tmpl;
  }

  klj::Reader reader(s.options);
  PageSummary summary;
  for (const char* file : files) {
    std::string host, win;
    std::vector<BYTE> bytes;
    if (!Paths(file, &host, &win) || !ReadWhole(host, &bytes)) {
      std::fprintf(stderr, "kljdump: %s: cannot read the file\n", file);
      return 1;
    }
    if (bytes.empty()) {
      std::fprintf(stderr, "kljdump: %s: the file is empty\n", file);
      return 1;
    }
    DWORD magic = 0;
    if (bytes.size() >= 4) std::memcpy(&magic, bytes.data(), 4);
    std::printf("== %s: %s, %zu bytes\n", file, magic == KL_SPOOL_FILE_MAGIC ? "spool file" : "journal",
                bytes.size());
    bool ok;
    klj::Error error;
    if (magic == KL_SPOOL_FILE_MAGIC) {
      klj::SpoolStream spool;
      if (!klj::ReadSpoolFile(win.c_str(), &spool, &error)) {
        PrintError(file, error, nullptr);
        return 1;
      }
      std::printf("job %lu: %zu data buffers, %zu journal bytes, %zu spooler pages\n",
                  static_cast<unsigned long>(spool.jobId), spool.chunkStarts.size(), spool.data.size(),
                  spool.pages.size());
      ok = klj::WalkSpoolStream(spool, reader, [&](const klj::Record& rec) {
        PrintRecord(s, rec, &spool);
        summary.Add(rec);
        return true;
      }, &error);
      if (!ok) {
        summary.Flush();
        PrintError(file, error, &spool);
        return 1;
      }
    } else {
      ok = reader.Walk(bytes.data(), bytes.size(), [&](const klj::Record& rec) {
        PrintRecord(s, rec, nullptr);
        summary.Add(rec);
        return true;
      });
      if (!ok) {
        summary.Flush();
        PrintError(file, reader.error(), nullptr);
        return 1;
      }
    }
  }
  summary.Flush();
  if (!reader.Finish()) {
    PrintError(files.back(), reader.error(), nullptr);
    return 1;
  }
  std::printf("%zu records, %ld pages\n", reader.records(), reader.pages());
  return 0;
}

}  // namespace

// No exception leaves the program: a file too large for memory ends the run with
// "out of memory" and status 1.
int main(int argc, char** argv) {
  struct RemoveRoot {
    ~RemoveRoot() {
      std::error_code ec;
      if (!privateRoot.empty()) std::filesystem::remove_all(privateRoot, ec);
    }
  } removeRoot;
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("kljdump: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "kljdump: %s\n", e.what());
  }
  return 1;
}

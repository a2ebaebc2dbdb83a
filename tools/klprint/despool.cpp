// The main job's despool step: DespoolJob, AccountPort and FormatDespool.
#include "despool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "klres.h"
#include "kplread.h"
#include "spoolwalk.h"

namespace klp {
namespace {

// The port file's lines are counted this many bytes at a time.
constexpr size_t kCountStep = 1u << 20;

unsigned long long HostSize(const std::string& host) {
  // A file that does not exist yet counts as 0 bytes, and so does one whose size cannot be read,
  // so a port file created by the job starts from 0.
  struct stat st;
  return stat(host.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
}

// The raw bytes of the spool file's pass-through records, walked a spooler page at
// a time.
std::vector<std::string> PassThroughBytes(const std::string& spoolFile) {
  // The walk's result, counts and error are dropped on purpose of the signature: what was gathered
  // before a failure is still returned. The callback copies the bytes, so the list does not depend
  // on the reader's buffer once the walk is over.
  std::vector<std::string> raw;
  klj::Reader reader;
  klj::SpoolFileCounts counts;
  klj::Error error;
  (void)klj::WalkSpoolFile(spoolFile.c_str(), reader, [&](const klj::Record& r, const klj::SpoolPiece&) {
    // A record that holds only its header carries no raw bytes and is skipped; this also keeps the
    // subtraction below from wrapping round.
    if (r.kind == KLJR_PASSTHROUGH && r.size > KLJR_PASSTHROUGH_HEADER_SIZE)
      raw.emplace_back(reinterpret_cast<const char*>(r.bytes) + KLJR_PASSTHROUGH_HEADER_SIZE,
                       r.size - KLJR_PASSTHROUGH_HEADER_SIZE);
    return true;
  }, &counts, &error);
  return raw;
}

// A read-only mapping of a host file.
class HostView {
 public:
  // A file that cannot be opened, sized or mapped leaves the view empty, so callers see zero bytes
  // and no error.
  explicit HostView(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    struct stat st;
    // mmap refuses a length of 0, so an empty file stays unmapped with size_ 0.
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = static_cast<const char*>(p);
        size_ = static_cast<size_t>(st.st_size);
      }
    }
    // The mapping outlives the descriptor, so this can be closed at once whether or not the
    // mapping succeeded.
    close(fd);
  }
  ~HostView() {
    if (data_) munmap(const_cast<char*>(data_), size_);
  }
  // A copy would unmap the same range a second time in its destructor.
  HostView(const HostView&) = delete;
  HostView& operator=(const HostView&) = delete;
  // The view points into the mapping and must not be used after this object is gone.
  std::string_view bytes() const { return {data_ ? data_ : "", size_}; }
  // Gives back the pages below offset upTo, read and no longer needed, so that a long
  // file is read through without all of it becoming resident at once.
  void Release(size_t upTo) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds down to whole pages, as the bytes above upTo may still be needed: with 4096-byte
    // pages, upTo 10000 gives 8192, and the page that holds byte 10000 stays.
    const size_t end = std::min(upTo, size_) / page * page;
    if (!data_ || end <= released_) return;
    (void)madvise(const_cast<char*>(data_) + released_, end - released_, MADV_DONTNEED);
    // The next call starts here, so each page is given back once per pass. Reading a released page
    // again is still valid: the private mapping fetches it from the file.
    released_ = end;
  }
  // A new pass from the start reads the pages in again.
  void Rewind() { released_ = 0; }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t released_ = 0;
};

}  // namespace

std::vector<BYTE> PrinterLevel2(HANDLE printer, bool driver) {
  // The first call passes no buffer and only learns the size needed; the second fills a block of
  // that size. If the size stays 0 the second call is skipped and the result is empty.
  DWORD needed = 0;
  if (driver) GetPrinterDriverA(printer, nullptr, 2, nullptr, 0, &needed);
  else GetPrinterA(printer, 2, nullptr, 0, &needed);
  std::vector<BYTE> info(needed);
  BOOL ok = needed && (driver ? GetPrinterDriverA(printer, nullptr, 2, info.data(), needed, &needed)
                              : GetPrinterA(printer, 2, info.data(), needed, &needed));
  if (!ok) info.clear();
  return info;
}

bool PortFileOf(const char* printerName, std::string* win, std::string* host) {
  HANDLE printer = nullptr;
  if (!OpenPrinterA(const_cast<LPSTR>(printerName), &printer, nullptr)) return false;
  // pPortName points into this block, so pi has to live until the port name has been used. The
  // printer handle is no longer needed by then.
  const std::vector<BYTE> pi = PrinterLevel2(printer, false);
  ClosePrinter(printer);
  LPCSTR port = pi.empty() ? nullptr : reinterpret_cast<const PRINTER_INFO_2A*>(pi.data())->pPortName;
  char portFile[MAX_PATH], path[4096];
  // Each step runs only if the one before it succeeded, and the outputs are written after all of
  // them, so a false return leaves *win and *host as they were.
  if (!port || !KLSpoolGetPortFile(port, portFile, sizeof portFile) || !KLMapPathToHost(portFile, path, sizeof path))
    return false;
  *win = portFile;
  *host = path;
  return true;
}

PortAccount AccountPort(std::string_view bytes, const std::vector<std::string>& raw,
                        const std::function<void(size_t)>& passed) {
  PortAccount a;
  // The raw runs are where the stream holds their bytes: each pass-through run as
  // often as copies of its page reached the port, collated or not, so the next span
  // is the nearest place of any of the runs (the longest of those that start there).
  // Each run's next place is kept, so the stream is searched once per run.
  std::vector<std::string_view> runs;
  for (const std::string& r : raw)
    if (!r.empty() && std::find(runs.begin(), runs.end(), r) == runs.end()) runs.emplace_back(r);
  std::vector<size_t> next(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) next[i] = bytes.find(runs[i]);
  std::vector<kplread::Span> spans;
  for (;;) {
    // runs.size() stands for "none found"; the loop ends when no run has a place left.
    size_t best = runs.size();
    for (size_t i = 0; i < runs.size(); ++i)
      if (next[i] != std::string_view::npos &&
          (best == runs.size() || next[i] < next[best] || (next[i] == next[best] && runs[i].size() > runs[best].size())))
        best = i;
    if (best == runs.size()) break;
    // Two runs "AB" and "ABC" that both start at 10 give the span of the longer, 10 with length 3,
    // and from becomes 13. Spans therefore come out in ascending order without overlap.
    const size_t at = next[best], from = at + runs[best].size();
    spans.emplace_back(at, runs[best].size());
    if (passed) passed(from);
    // Places that begin inside the span just taken are void, so those runs are searched again from
    // its end; places at or after from still hold.
    for (size_t i = 0; i < runs.size(); ++i)
      if (next[i] != std::string_view::npos && next[i] < from) next[i] = bytes.find(runs[i], from);
  }
  const kplread::Result r = kplread::Read(bytes, true, spans, [&](const kplread::Item& it) {
    if (passed) passed(it.offset);
    switch (it.kind) {
      case kplread::Kind::KjlLine:
        ++a.kjlLines;
        // rfind with position 0 tests the prefix only, and the comparison adds 1 for a job start
        // and 0 for other KJL lines.
        a.parts += it.text.rfind("@KJL SJ ", 0) == 0;
        break;
      case kplread::Kind::Command:
        ++a.commands;
        ++a.byName[it.name + it.group];
        break;
      case kplread::Kind::Compact:
        ++a.commands;
        ++a.byName[it.name];
        break;
      case kplread::Kind::FormFeed: ++a.pages; break;
      case kplread::Kind::Text: a.textBytes += it.data.size(); break;
      case kplread::Kind::Raw:
        ++a.rawRuns;
        a.rawBytes += it.data.size();
        break;
    }
  });
  // The counts gathered before the reader stopped are kept when it fails, and bytes then tells how
  // far it came.
  a.read = r.ok;
  a.error = r.error;
  a.bytes = r.consumed;
  return a;
}

bool DespoolJob(const char* printerName, const std::string& spoolFile, DespoolResult* r) {
  *r = DespoolResult();
  HANDLE printer = nullptr;
  if (!OpenPrinterA(const_cast<LPSTR>(printerName), &printer, nullptr)) {
    r->error = "cannot open the printer";
    return false;
  }
  std::vector<BYTE> di = PrinterLevel2(printer, true);
  ClosePrinter(printer);
  if (di.empty()) {
    r->error = "cannot read the printer's description";
    return false;
  }
  // dataFile points into di, which therefore has to stay alive until the module name has been
  // looked up.
  LPCSTR dataFile = reinterpret_cast<DRIVER_INFO_2A*>(di.data())->pDataFile;
  if (!PortFileOf(printerName, &r->portFile, &r->portHost)) {
    r->error = "cannot find the printer's port file";
    return false;
  }

  // The despool road needs the job controller: without it the hooks could only
  // report a module failure.
  // A name or a file that cannot be looked up for want of memory is a failure, not a
  // missing module.
  char controller[MAX_PATH];
  // Clears an older error code, so that the memory check after a failed lookup, or after a null
  // dataFile, cannot mistake it for a new one.
  SetLastError(ERROR_SUCCESS);
  if (!dataFile || !KLGetModuleName(0, KLSROLE_JOBCONMODULE, controller, dataFile)) {
    if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY) {
      r->error = "out of memory";
      return false;
    }
    r->missing = "the job controller (JobConModule) named by the printer data file";
    return false;
  }
  if (GetFileAttributesA(controller) == INVALID_FILE_ATTRIBUTES) {
    if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY) {
      r->error = "out of memory";
      return false;
    }
    r->missing = controller;
    return false;
  }

  // The job's bytes are told apart by size alone: what lies beyond this offset afterwards is taken
  // as the job's. With 1000 before and 1500 after, the job has 500 bytes.
  unsigned long long before = HostSize(r->portHost);
  r->portBefore = before;
  KL_DESPOOL_INFO info{};
  // Set before the call, so that FormatDespool reports a failed run as a run, with its pages and
  // buffers, and not as one that did not start.
  r->ran = true;
  r->ok = KLSpoolDespool(printerName, spoolFile.c_str(), &info) != FALSE;
  if (!r->ok) {
    // Read first, before the string building below can change the thread's last error.
    const DWORD e = GetLastError();
    r->error = info.FailedStep == KL_DESPOOL_FAILED_SPOOL_FILE
                   ? "the spool file is damaged or ends before its document end (error " + std::to_string(e) + ")"
                   : "the despooler failed at step " + std::to_string(info.FailedStep) + " (error " +
                         std::to_string(e) + ")";
  }
  r->pages = info.Pages;
  r->buffers = info.Buffers;
  unsigned long long after = HostSize(r->portHost);
  // A port file that did not grow counts as 0 bytes, where the unsigned subtraction would wrap.
  r->bytes = after > before ? after - before : 0;
  HostView portView(r->portHost);
  std::string_view job = portView.bytes();
  // The clamp keeps remove_prefix within the view when the file is now shorter than before or
  // could not be mapped.
  const size_t skip = std::min<size_t>(job.size(), static_cast<size_t>(before));
  job.remove_prefix(skip);
  size_t last = 0;
  // Offsets count from the job's first byte while Release counts from the file's, hence skip + at.
  // An offset lower than the last one means a new pass has begun, as when AccountPort starts after
  // the line count, so the release mark is reset first.
  auto passed = [&](size_t at) {
    if (at < last) portView.Rewind();
    last = at;
    portView.Release(skip + at);
  };
  for (size_t at = 0; at < job.size(); at += kCountStep) {
    const std::string_view step = job.substr(at, kCountStep);
    r->lines += static_cast<size_t>(std::count(step.begin(), step.end(), '\n'));
    passed(at + step.size());
  }
  // After a failed despool the account keeps its zeros, and FormatDespool leaves it out; bytes and
  // lines are filled in either way.
  if (r->ok) r->account = AccountPort(job, PassThroughBytes(spoolFile), passed);
  return r->ok;
}

std::string FormatAccount(const PortAccount& a) {
  auto plural = [](size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  if (a.parts == 0 && a.pages == 0 && a.commands == 0)
    return "printer stream: none (no KJL start, form feed or command in the job's bytes)\n";
  std::string out = "printer stream: ";
  out += a.read ? "read to its last byte: " : "read as far as it goes (" + a.error + "): ";
  out += plural(a.bytes, "byte", "bytes") + ", " + plural(a.parts, "job part", "job parts") + " (KJL starts), " +
         plural(a.pages, "page", "pages") + " (form feeds)\n";
  out += "  " + plural(a.kjlLines, "KJL line", "KJL lines") + ", " + plural(a.textBytes, "byte", "bytes") +
         " of text, " + plural(a.rawRuns, "run", "runs") + " of raw data (" + plural(a.rawBytes, "byte", "bytes") +
         ")\n";
  // The map hands the names over in alphabetical order and the stable sort keeps that order among
  // equal counts: A 2, B 5, C 2 becomes B 5, A 2, C 2.
  std::vector<std::pair<std::string, size_t>> names(a.byName.begin(), a.byName.end());
  std::stable_sort(names.begin(), names.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  std::string line = "  " + plural(a.commands, "command", "commands") + " by name:";
  for (const auto& [name, n] : names) {
    const std::string one = " " + name + " " + std::to_string(n) + ",";
    // Breaks before the name that would take the line past 100 characters; the continuation starts
    // with its own indent.
    if (line.size() + one.size() > 100) {
      out += line + "\n";
      line = "   ";
    }
    line += one;
  }
  // Each name brings a comma, so the last is taken off. With no names the line ends in a colon and
  // stays as it is.
  if (line.back() == ',') line.pop_back();
  return out + line + "\n";
}

std::string FormatDespool(const DespoolResult& r) {
  std::string out;
  // The order of the tests matters: a missing module also leaves ran false, but its reason is in
  // missing and error is empty.
  if (!r.missing.empty()) {
    out += "not despooled: the job controller module is missing (" + r.missing +
           "); the spool file above is the job's output so far\n";
    return out;
  }
  if (!r.ran) return "not despooled: " + r.error + "\n";
  out += "despooled through the spooler-side hooks: " + std::to_string(r.pages) + " pages, " +
         std::to_string(r.buffers) + " buffers" + (r.ok ? "" : "; " + r.error) + "\n";
  out += "port file: " + r.portFile + " (" + r.portHost + "): " + std::to_string(r.bytes) + " bytes, " +
         std::to_string(r.lines) + " lines\n";
  if (r.ok) out += FormatAccount(r.account);
  return out;
}

}  // namespace klp

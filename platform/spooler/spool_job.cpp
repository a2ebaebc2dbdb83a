// Print jobs: StartDocPrinterA/W, Start/EndPagePrinter (page marks in the spool
// file), WritePrinter (to the port or output file), EngWritePrinter (chunks of the
// spool file), EndDocPrinter,
// AbortPrinter, GetJobW and SetJobW (the job's shadow file), the despooler's output job
// (StartDespoolJob), and the port and spool file names.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "klcore/codepage.h"
#include "klcore/fd.h"
#include "klsystem/ini.h"
#include "spool_internal.h"

namespace kl::spool {
namespace {

// The largest spool file a test asked for (0: what the format holds).
std::atomic<DWORD> gSpoolFileLimit{0};

std::string PortFileWin(const std::u16string& port) {
  std::string p = Utf8FromUtf16(port.c_str());
  while (!p.empty() && p.back() == ':') p.pop_back();
  std::string out;
  for (char c : p) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                 c == '-';
    out += plain ? c : '_';
  }
  if (out.empty() || out[0] == '.') out = "port" + out;
  return "C:\\ports\\" + out + ".out";
}

// A port name (such as "LPT1:" or "FILE:") rather than a file path.
bool IsPortName(const std::u16string& s) {
  return !s.empty() && s.back() == u':' && s.find_first_of(u"\\/") == std::u16string::npos && s.size() > 2;
}

bool KnownDatatype(const std::u16string& dt) {
  static const char16_t* known[] = {u"RAW", u"RAW [FF appended]", u"RAW [FF auto]", u"TEXT", u"NT EMF 1.003",
                                    u"NT EMF 1.006", u"NT EMF 1.007", u"NT EMF 1.008"};
  std::u16string key = FoldName(dt);
  for (const char16_t* k : known) {
    if (FoldName(k) == key) return true;
  }
  return false;
}

// The next job id, shared by every process of the root.
DWORD NextJobId() {
  std::string host;
  if (!HostOf(std::string(kSpoolDir) + "\\jobid", &host, true)) return 0;
  // Closing the descriptor drops the lock, also when an allocation fails below.
  UniqueFd owner(open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  int fd = owner.get();
  if (fd < 0) return Fail(ErrorFromErrno(errno), 0u);
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
  char buf[16] = {};
  ssize_t r = pread(fd, buf, sizeof buf - 1, 0);
  unsigned long last = r > 0 ? std::strtoul(buf, nullptr, 10) : 0;
  DWORD id = static_cast<DWORD>(last % 99999 + 1);  // ids stay within five digits
  std::string text = std::to_string(id);
  bool ok = ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  owner.reset();
  return ok ? id : Fail(ERROR_WRITE_FAULT, 0u);
}

struct DocInfo {
  std::u16string doc, output, datatype;
  bool hasOutput = false, hasDatatype = false;
};

std::string ShadowFileWin(const std::string& dirWin, DWORD id) {
  char name[16];
  std::snprintf(name, sizeof name, "\\%05u.SHD", static_cast<unsigned>(id));
  return dirWin + name;
}

// The job's shadow file: what GetJob answers about it once the job has started.
bool WriteShadow(const std::string& dirWin, DWORD id, const DocInfo& di, const std::u16string& datatype) {
  std::string host;
  if (!HostOf(ShadowFileWin(dirWin, id), &host, true)) return false;
  std::string text = "[Job]\r\nDocument=\"" + Utf8FromUtf16(di.doc.c_str()) + "\"\r\nDatatype=\"" +
                     Utf8FromUtf16(datatype.c_str()) + "\"\r\n";
  return WriteAllAtomic(host, text);
}

// despool: the despooler's output job, RAW to the printer's port, with neither a
// spool file nor a shadow file.
DWORD StartDoc(HANDLE h, const DocInfo& di, bool despool = false) {
  auto p = GetPrinter(h, false);
  if (!p) return 0;
  PrinterConfig cfg;
  if (!LoadConfig(p->dirWin, &cfg)) return 0;
  std::lock_guard<std::mutex> g(p->lock);
  if (p->job) return Fail(ERROR_INVALID_PRINTER_STATE, 0u);
  std::u16string datatype = di.hasDatatype && !di.datatype.empty() ? di.datatype
                            : !p->datatype.empty()                 ? p->datatype
                            : !cfg.datatype.empty()                ? cfg.datatype
                                                                   : u"RAW";
  if (despool) datatype = u"RAW";
  if (!KnownDatatype(datatype)) return Fail(ERROR_INVALID_DATATYPE, 0u);

  // Where WritePrinter's bytes go: the named file (anew), a named port, or the
  // printer's port (appended).
  std::string outWin;
  bool truncate = false;
  if (!despool && di.hasOutput && !di.output.empty()) {
    if (IsPortName(di.output)) {
      outWin = PortFileWin(di.output);
    } else {
      outWin = Utf8FromUtf16(di.output.c_str());
      truncate = true;
    }
  } else {
    outWin = PortFileWin(cfg.port.empty() ? u"FILE:" : cfg.port);
  }
  auto job = std::make_unique<Job>();
  job->id = NextJobId();
  if (!job->id) return 0;
  std::string host;
  if (!HostOf(outWin, &host, !truncate)) return 0;
  job->outFd = open(host.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND), 0666);
  if (job->outFd < 0) {
    int e = errno;
    return Fail(e == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(e), 0u);
  }
  if (despool) {
    DWORD id = job->id;
    p->job = std::move(job);
    return id;
  }
  if (!WriteShadow(p->dirWin, job->id, di, datatype)) return 0;
  // A start that fails from here on leaves no job behind: neither its shadow file nor
  // its spool file, which no later call would name.
  std::string shadowHost, spoolHost;
  bool started = false;
  struct Undo {
    const std::string &shadow, &spool;
    const bool& started;
    ~Undo() {
      if (started) return;
      if (!spool.empty()) unlink(spool.c_str());
      if (!shadow.empty()) unlink(shadow.c_str());
    }
  } undo{shadowHost, spoolHost, started};
  if (!HostOf(ShadowFileWin(p->dirWin, job->id), &shadowHost)) shadowHost.clear();
  char name[16];
  std::snprintf(name, sizeof name, "\\%05u.SPL", static_cast<unsigned>(job->id));
  job->spoolWin = p->dirWin + name;
  if (!HostOf(job->spoolWin, &host, true)) return 0;
  job->spoolFd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (job->spoolFd < 0) return Fail(ErrorFromErrno(errno), 0u);
  spoolHost = host;
  BYTE header[16] = {};
  DWORD magic = KL_SPOOL_FILE_MAGIC;
  WORD version = 1, size = sizeof header;
  std::memcpy(header, &magic, 4);
  std::memcpy(header + 4, &version, 2);
  std::memcpy(header + 6, &size, 2);
  std::memcpy(header + 8, &job->id, 4);
  const DWORD limit = gSpoolFileLimit.load();
  if (limit && sizeof header > limit) return Fail(ERROR_DISK_FULL, 0u);
  if (!WriteFd(job->spoolFd, header, sizeof header)) return 0;
  job->spoolBytes = sizeof header;
  started = true;
  DWORD id = job->id;
  p->lastSpoolWin = job->spoolWin;
  p->job = std::move(job);
  return id;
}

std::u16string WideOf(LPCSTR s) { return s ? AnsiToWide(s) : std::u16string(); }

// Appends one chunk (tag, length, bytes) to the job's spool file in a single write,
// so a reader never sees a header without its bytes from a failed second write.
// A spool file names its chunks by 32-bit file offsets, so it holds at most
// 4 GB - 1 bytes: a chunk that would take it further fails with ERROR_DISK_FULL.
bool WriteChunk(Job& job, DWORD tag, const void* data, DWORD n) {
  const DWORD limit = gSpoolFileLimit.load();
  if (job.spoolBytes + 8 + n > (limit ? limit : 0xFFFFFFFFull)) return Fail(ERROR_DISK_FULL, false);
  std::string chunk(8 + static_cast<size_t>(n), '\0');
  std::memcpy(&chunk[0], &tag, 4);
  std::memcpy(&chunk[4], &n, 4);
  if (n) std::memcpy(&chunk[8], data, n);
  if (!WriteFd(job.spoolFd, chunk.data(), chunk.size())) return false;
  job.spoolBytes += chunk.size();
  return true;
}

// A page mark of the job's current page number.
BOOL MarkPage(HANDLE h, bool start) {
  auto p = GetPrinter(h, false);
  if (!p) return FALSE;
  std::lock_guard<std::mutex> g(p->lock);
  if (!p->job) return Fail(ERROR_SPL_NO_STARTDOC, FALSE);
  if (start) ++p->job->pages;
  DWORD page = p->job->pages;
  return WriteChunk(*p->job, start ? KL_SPOOL_CHUNK_PAGE_START : KL_SPOOL_CHUNK_PAGE_END, &page, 4) ? TRUE : FALSE;
}

// One write of the job: asks the fault hook how much goes through, then sends it
// to the port (chunked = false) or as one chunk to the spool file.
BOOL JobWrite(HANDLE h, LPVOID buf, DWORD cb, LPDWORD written, bool chunked) {
  if (written) *written = 0;
  auto p = GetPrinter(h, false);
  if (!p) return FALSE;
  if (!written || (!buf && cb)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::lock_guard<std::mutex> g(p->lock);
  if (!p->job) return Fail(ERROR_SPL_NO_STARTDOC, FALSE);
  DWORD take = cb;
  if (!ApplyFault(*p, cb, &take)) return Fail(ERROR_WRITE_FAULT, FALSE);
  if (take == 0) return TRUE;
  if (chunked) {
    if (!WriteChunk(*p->job, KL_SPOOL_CHUNK_DATA, buf, take)) return FALSE;
  } else if (!WriteFd(p->job->outFd, buf, take)) {
    return FALSE;
  }
  *written = take;
  return TRUE;
}

// Ends the job; a completed one (EndDocPrinter) first marks its spool file's end.
BOOL EndJob(HANDLE h, bool completed) {
  auto p = GetPrinter(h, false);
  if (!p) return FALSE;
  std::lock_guard<std::mutex> g(p->lock);
  if (!p->job) return Fail(ERROR_SPL_NO_STARTDOC, FALSE);
  const bool marked = !completed || p->job->spoolFd < 0 || WriteChunk(*p->job, KL_SPOOL_CHUNK_DOC_END, nullptr, 0);
  p->job.reset();  // closes the port and spool files, keeping the error of a failed mark
  return marked ? TRUE : FALSE;
}

}  // namespace

DWORD StartDespoolJob(HANDLE h, const std::u16string& doc) {
  DocInfo di;
  di.doc = doc;
  return StartDoc(h, di, true);
}

}  // namespace kl::spool

using kl::Fail;
using namespace kl::spool;

KLAPI DWORD StartDocPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) noexcept try {
  if ((Level != 1 && Level != 2)) return Fail(ERROR_INVALID_LEVEL, 0u);
  if (!pDocInfo) return Fail(ERROR_INVALID_PARAMETER, 0u);
  auto* d = reinterpret_cast<const DOC_INFO_1A*>(pDocInfo);  // DOC_INFO_2A starts alike
  DocInfo di;
  di.doc = WideOf(d->pDocName);
  di.hasOutput = d->pOutputFile != nullptr;
  di.output = WideOf(d->pOutputFile);
  di.hasDatatype = d->pDatatype != nullptr;
  di.datatype = WideOf(d->pDatatype);
  return StartDoc(hPrinter, di);
} KL_CATCH(0u)

KLAPI DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) noexcept try {
  if ((Level != 1 && Level != 2)) return Fail(ERROR_INVALID_LEVEL, 0u);
  if (!pDocInfo) return Fail(ERROR_INVALID_PARAMETER, 0u);
  auto* d = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
  DocInfo di;
  if (d->pDocName) di.doc = d->pDocName;
  di.hasOutput = d->pOutputFile != nullptr;
  if (d->pOutputFile) di.output = d->pOutputFile;
  di.hasDatatype = d->pDatatype != nullptr;
  if (d->pDatatype) di.datatype = d->pDatatype;
  return StartDoc(hPrinter, di);
} KL_CATCH(0u)

KLAPI BOOL StartPagePrinter(HANDLE hPrinter) noexcept try { return MarkPage(hPrinter, true); } KL_CATCH(FALSE)

KLAPI BOOL EndPagePrinter(HANDLE hPrinter) noexcept try { return MarkPage(hPrinter, false); } KL_CATCH(FALSE)

KLAPI BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) noexcept try {
  return JobWrite(hPrinter, pBuf, cbBuf, pcWritten, false);
} KL_CATCH(FALSE)

KLAPI BOOL EngWritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cjBuf, LPDWORD pcWritten) noexcept try {
  return JobWrite(hPrinter, pBuf, cjBuf, pcWritten, true);
} KL_CATCH(FALSE)

KLAPI BOOL EndDocPrinter(HANDLE hPrinter) noexcept try { return EndJob(hPrinter, true); } KL_CATCH(FALSE)

KLAPI BOOL AbortPrinter(HANDLE hPrinter) noexcept try { return EndJob(hPrinter, false); } KL_CATCH(FALSE)

KLAPI BOOL KLSpoolGetPortFile(LPCSTR pPortName, LPSTR pPath, DWORD cch) noexcept try {
  if (!pPortName) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!kl::CopyOut(PortFileWin(WideOf(pPortName)), pPath, cch)) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL KLSpoolGetSpoolFile(HANDLE hPrinter, LPSTR pPath, DWORD cch) noexcept try {
  auto p = GetPrinter(hPrinter, false);
  if (!p) return FALSE;
  std::string path;
  {
    std::lock_guard<std::mutex> g(p->lock);
    path = p->lastSpoolWin;
  }
  if (path.empty()) return Fail(ERROR_SPL_NO_STARTDOC, FALSE);
  if (!kl::CopyOut(path, pPath, cch)) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) noexcept try {
  auto p = GetPrinter(hPrinter, false);
  if (!p) return FALSE;
  if (Level != 1) return Fail(ERROR_INVALID_LEVEL, FALSE);
  if (!pcbNeeded) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::string host, text;
  if (JobId == 0 || !HostOf(ShadowFileWin(p->dirWin, JobId), &host) || !ReadAll(host, &text)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  kl::IniText ini(std::move(text));
  std::string doc, datatype, status;
  // A value missing from the shadow file answers as empty (a status as 0).
  if (!ini.Value("Job", "Document", &doc)) doc.clear();
  if (!ini.Value("Job", "Datatype", &datatype)) datatype.clear();
  if (!ini.Value("Job", "Status", &status)) status.clear();
  std::u16string wdoc = kl::Utf16FromUtf8(doc), wdt = kl::Utf16FromUtf8(datatype), name = p->name;
  return PackOut(pJob, cbBuf, pcbNeeded, [&](Packer& k) {
    auto* info = static_cast<JOB_INFO_1W*>(k.Take(sizeof(JOB_INFO_1W), 4));
    LPWSTR printer = k.Str(name), document = k.Str(wdoc), type = k.Str(wdt);
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    info->JobId = JobId;
    info->pPrinterName = printer;
    info->pDocument = document;
    info->pDatatype = type;
    info->Status = static_cast<DWORD>(std::strtoul(status.c_str(), nullptr, 10));
    info->Priority = 1;
  });
} KL_CATCH(FALSE)

KLAPI BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) noexcept try {
  auto p = GetPrinter(hPrinter, false);
  if (!p) return FALSE;
  if (Level != 1) return Fail(ERROR_INVALID_LEVEL, FALSE);
  if (!pJob || Command != 0) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::lock_guard<std::mutex> g(p->lock);
  std::string host, text;
  if (JobId == 0 || !HostOf(ShadowFileWin(p->dirWin, JobId), &host) || !ReadAll(host, &text)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  kl::IniText ini(std::move(text));
  const DWORD status = reinterpret_cast<const JOB_INFO_1W*>(pJob)->Status;
  ini.Set("Job", "Status", status ? std::to_string(status).c_str() : nullptr);
  return WriteAllAtomic(host, ini.Text()) ? TRUE : FALSE;
} KL_CATCH(FALSE)

KLAPI void KLTestSetSpoolFileLimit(DWORD cbMax) noexcept { gSpoolFileLimit.store(cbMax); }

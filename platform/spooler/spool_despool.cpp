// The despooler: KLSpoolDespool plays a job's spool file through the printer's
// spooler-side hook library on a despool handle whose RAW job writes to the port.
#include <cstring>
#include <vector>

#include "klcore/codepage.h"
#include "klwin/module.h"
#include "spool_internal.h"

namespace kl::spool {
namespace {

typedef HANDLE (*DrvSplStartDocFn)(HANDLE hPrinter, DWORD jobId);
typedef BOOL (*DrvSplWritePrinterFn)(HANDLE hDriver, LPVOID buffer, DWORD cb, LPDWORD written);
typedef BOOL (*DrvSplPageFn)(HANDLE hDriver);
typedef void (*DrvSplDocFn)(HANDLE hDriver);

// The hook library's seven entries, bound by name as the spooler binds them.
struct Hooks {
  DrvSplStartDocFn startDoc;
  DrvSplWritePrinterFn write;
  DrvSplPageFn startPage, endPage;
  DrvSplDocFn endDoc, abort, close;
};

template <class T>
bool BindName(HMODULE m, const char* name, T* out) {
  *out = reinterpret_cast<T>(GetProcAddress(m, name));
  return *out != nullptr;
}

// The host-side pieces of one despool run, released in reverse order.
struct Run {
  HANDLE printer = nullptr;
  HMODULE library = nullptr;
  HANDLE spool = nullptr;
  bool jobOpen = false;
  ~Run() {
    ErrorKeeperLocal keep;
    if (spool) KLSpoolFileClose(spool);
    if (jobOpen) EndDocPrinter(printer);
    if (library) FreeLibrary(library);
    if (printer) ClosePrinter(printer);
  }
  // Keeps the first error across the clean-up calls.
  struct ErrorKeeperLocal {
    DWORD e = GetLastError();
    ~ErrorKeeperLocal() { SetLastError(e); }
  };
};

// The hook library's Windows path: a plain file name from the printer data, in the
// folder of the printer's graphics driver.
bool HookLibraryPath(HANDLE printer, std::string* path) {
  WCHAR value[MAX_PATH] = {};
  DWORD type = 0, needed = 0;
  static const WCHAR kName[] = u"SPLUserModePrinterDriver";
  DWORD r = GetPrinterDataW(printer, const_cast<LPWSTR>(kName), &type, reinterpret_cast<BYTE*>(value),
                            sizeof value - 2, &needed);
  if (r == ERROR_MORE_DATA) return Fail(ERROR_INVALID_NAME, false);
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || !value[0]) {
    return Fail(ERROR_FILE_NOT_FOUND, false);
  }
  std::string file = Utf8FromUtf16(value);
  if (file.find_first_of("\\/:") != std::string::npos || file == "." || file == "..") {
    return Fail(ERROR_INVALID_NAME, false);
  }
  DWORD cb = 0;
  GetPrinterDriverA(printer, nullptr, 2, nullptr, 0, &cb);
  if (cb == 0) return false;
  std::string info(cb, '\0');
  if (!GetPrinterDriverA(printer, nullptr, 2, reinterpret_cast<BYTE*>(info.data()), cb, &cb)) return false;
  LPCSTR driver = reinterpret_cast<DRIVER_INFO_2A*>(info.data())->pDriverPath;
  std::string dir = driver ? driver : "";
  size_t slash = dir.find_last_of('\\');
  if (slash == std::string::npos) return Fail(ERROR_FILE_NOT_FOUND, false);
  *path = dir.substr(0, slash + 1) + file;
  return true;
}

// Offers one data chunk to the hooks until every byte is taken.
bool WriteChunk(const Hooks& h, HANDLE job, const KL_SPOOL_CHUNK& c, KL_DESPOOL_INFO* info) {
  const BYTE* p = c.pData;
  DWORD left = c.cbData;
  while (left > 0) {
    DWORD taken = 0;
    ++info->Buffers;
    if (!h.write(job, const_cast<BYTE*>(p), left, &taken)) return false;
    if (taken > left) taken = left;  // a count beyond the offer takes the whole buffer
    if (taken == 0) return false;    // success without progress would loop for ever
    p += taken;
    left -= taken;
  }
  return true;
}

// The spooler's status word of a job (JOB_INFO_1); 0 when it cannot be read.
DWORD JobStatus(HANDLE printer, DWORD id) {
  DWORD needed = 0;
  (void)GetJobW(printer, id, 1, nullptr, 0, &needed);
  if (needed < sizeof(JOB_INFO_1W)) return 0;
  std::vector<BYTE> info(needed);
  if (!GetJobW(printer, id, 1, info.data(), needed, &needed)) return 0;
  return reinterpret_cast<const JOB_INFO_1W*>(info.data())->Status;
}

}  // namespace
}  // namespace kl::spool

using kl::Fail;
using namespace kl::spool;

KLAPI BOOL KLSpoolDespool(LPCSTR pPrinterName, LPCSTR pSpoolFile, KL_DESPOOL_INFO* pInfo) noexcept try {
  KL_DESPOOL_INFO info{};
  info.FailedStep = KL_DESPOOL_FAILED_SETUP;
  auto done = [&](BOOL r) {
    if (pInfo) *pInfo = info;
    return r;
  };
  if (!pPrinterName || !pSpoolFile) return done(Fail(ERROR_INVALID_PARAMETER, FALSE));
  Run run;
  if (!OpenPrinterA(const_cast<LPSTR>(pPrinterName), &run.printer, nullptr)) return done(FALSE);
  std::string libraryPath;
  if (!HookLibraryPath(run.printer, &libraryPath)) return done(FALSE);
  run.library = LoadLibraryA(libraryPath.c_str());
  if (!run.library) return done(Fail(ERROR_MOD_NOT_FOUND, FALSE));
  Hooks h{};
  if (!BindName(run.library, "DrvSplStartDoc", &h.startDoc) ||
      !BindName(run.library, "DrvSplWritePrinter", &h.write) ||
      !BindName(run.library, "DrvSplStartPage", &h.startPage) ||
      !BindName(run.library, "DrvSplEndPage", &h.endPage) || !BindName(run.library, "DrvSplEndDoc", &h.endDoc) ||
      !BindName(run.library, "DrvSplAbort", &h.abort) || !BindName(run.library, "DrvSplClose", &h.close)) {
    return done(Fail(ERROR_PROC_NOT_FOUND, FALSE));
  }
  run.spool = KLSpoolFileOpen(pSpoolFile, &info.JobId);
  if (!run.spool) return done(FALSE);
  // A job cut short would play as a shorter well-formed one: it is refused whole.
  if (!SpoolFileComplete(run.spool)) {
    info.FailedStep = KL_DESPOOL_FAILED_SPOOL_FILE;
    return done(FALSE);
  }
  if (!StartDespoolJob(run.printer, u"despool")) return done(FALSE);
  run.jobOpen = true;
  // An error state left by an earlier run of the same job is not this run's.
  if (DWORD status = JobStatus(run.printer, info.JobId); status & JOB_STATUS_ERROR) {
    JOB_INFO_1W clear{};
    clear.Status = status & ~static_cast<DWORD>(JOB_STATUS_ERROR);
    (void)SetJobW(run.printer, info.JobId, 1, reinterpret_cast<LPBYTE>(&clear), 0);
  }

  HANDLE job = h.startDoc(run.printer, info.JobId);
  if (!job) {
    info.FailedStep = KL_DESPOOL_FAILED_START_DOC;
    return done(Fail(ERROR_INVALID_FUNCTION, FALSE));
  }
  info.FailedStep = 0;
  KL_SPOOL_CHUNK c;
  while (!info.FailedStep && KLSpoolFileReadChunk(run.spool, &c)) {
    if (c.Tag == KL_SPOOL_CHUNK_PAGE_START) {
      ++info.Pages;
      if (!h.startPage(job)) info.FailedStep = KL_DESPOOL_FAILED_START_PAGE;
    } else if (c.Tag == KL_SPOOL_CHUNK_PAGE_END) {
      if (!h.endPage(job)) info.FailedStep = KL_DESPOOL_FAILED_END_PAGE;
    } else if (c.Tag == KL_SPOOL_CHUNK_DATA) {
      if (!WriteChunk(h, job, c, &info)) info.FailedStep = KL_DESPOOL_FAILED_WRITE;
    }  // reserved tags carry nothing for the hooks
  }
  if (!info.FailedStep && GetLastError() != ERROR_NO_MORE_ITEMS) info.FailedStep = KL_DESPOOL_FAILED_SPOOL_FILE;
  if (info.FailedStep) {
    h.abort(job);
    h.close(job);
    AbortPrinter(run.printer);
    run.jobOpen = false;
    return done(Fail(info.FailedStep == KL_DESPOOL_FAILED_SPOOL_FILE ? ERROR_INVALID_DATA : ERROR_INVALID_FUNCTION,
                     FALSE));
  }
  h.endDoc(job);
  h.close(job);
  if (JobStatus(run.printer, info.JobId) & JOB_STATUS_ERROR) {
    info.FailedStep = KL_DESPOOL_FAILED_END_DOC;
    return done(Fail(ERROR_INVALID_FUNCTION, FALSE));
  }
  return done(TRUE);
} KL_CATCH(FALSE)

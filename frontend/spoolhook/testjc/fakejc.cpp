// A fake job controller for the spooler-side hooks' tests (ordinals 1..4 of
// kl/jcapi.h, built as klcdirector.so in a test module folder). Every call is one
// line of C:\fakejc.log under the root; every page file it is given is copied to
// C:\fakejc\copy-<n>.bin (n counts from 1 over the process's calls) and deleted when
// the delete flag says so; each page also writes "fakejc page <n>" and a line feed
// to the job's channel. The environment value KL_FAKEJC_FAIL=start makes JCStartDoc
// return NULL, =page makes JCSendPage return 0, =end makes JCEndDoc return 0 (the job
// is ended all the same), =die ends the process at the first page as a kill would.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kl/jcapi.h"
#include "kl/jobsettings.h"
#include "kl/klout.h"
#include "klwin/exports.h"
#include "testlog.h"

struct JobContext {
  DWORD magic;
  OutputChannel* channel;
  DWORD pages;
};

namespace {

constexpr DWORD kMagic = 0x434A4B46u;  // "FKJC"

bool Failing(const char* what) {
  const char* v = std::getenv("KL_FAKEJC_FAIL");
  return v && std::strcmp(v, what) == 0;
}

// Appends one line (a line feed is added) to the log.
void Log(const char* line) { testjc::AppendLine("C:\\fakejc.log", line); }

DWORD Fnv(const BYTE* p, DWORD n) {
  DWORD h = 2166136261u;
  for (DWORD i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// Copies a page file to the next free copy-<n>.bin and writes that file name into
// out (64 bytes): false on failure.
bool CopyPage(LPCSTR path, char* out) {
  CreateDirectoryA("C:\\fakejc", nullptr);
  for (unsigned n = 1; n < 100000; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "C:\\fakejc\\copy-%u.bin", n);
    if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) continue;
    if (!CopyFileA(path, name, TRUE)) return false;
    std::snprintf(out, 64, "%s", name + 10);
    return true;
  }
  return false;
}

bool Live(JobContext* job) { return job && job->magic == kMagic; }

}  // namespace

extern "C" {

JobContext* JCStartDoc(const JobSettings* s, const void* extra, OutputChannel* channel, DWORD) noexcept {
  if (!s || Failing("start")) {
    Log("start failed");
    return nullptr;
  }
  auto* job = static_cast<JobContext*>(GlobalAlloc(GPTR, sizeof(JobContext)));
  if (!job) return nullptr;
  job->magic = kMagic;
  job->channel = channel;
  // The extra bytes' length is not passed: the test's records give it in their
  // first u32, within the front end's copy (a GlobalAlloc block).
  DWORD n = 0;
  const DWORD size = extra ? static_cast<DWORD>(GlobalSize(const_cast<void*>(extra))) : 0;
  if (size >= 4) std::memcpy(&n, extra, 4);
  if (n > size) n = size;
  char line[512];
  std::snprintf(line, sizeof line, "start copies=%d collate=%u mode=%u layout=%04x extra=%s%u:%08x datafile=%s",
                s->dmCopies, s->dmCollate, s->Private.wPrintMode, s->Private.wLayout, extra ? "" : "null/", n,
                extra ? static_cast<unsigned>(Fnv(static_cast<const BYTE*>(extra), n)) : 0u, s->szDataFile);
  Log(line);
  return job;
}

DWORD JCEndDoc(JobContext* job, DWORD) noexcept {
  if (!job) return 1;
  if (!Live(job)) return 0;
  Log("end");
  job->magic = 0;
  GlobalFree(job);
  return Failing("end") ? 0 : 1;
}

DWORD JCAbortDoc(JobContext* job, DWORD) noexcept {
  if (!job) return 1;
  if (!Live(job)) return 0;
  Log("abort");
  job->magic = 0;
  GlobalFree(job);
  return 1;
}

DWORD JCSendPage(JobContext* job, LPCSTR path, DWORD deleteFile, DWORD) noexcept {
  if (!job) return 1;
  if (!Live(job)) return 0;
  if (Failing("die")) TerminateProcess(GetCurrentProcess(), 9);
  char what[64] = "blank";
  if (path && *path && !CopyPage(path, what)) std::snprintf(what, sizeof what, "unreadable");
  if (deleteFile && path && *path) DeleteFileA(path);
  char line[128];
  std::snprintf(line, sizeof line, "page %s del=%u", what, static_cast<unsigned>(deleteFile));
  Log(line);
  ++job->pages;
  char out[64];
  int n = std::snprintf(out, sizeof out, "fakejc page %u\n", static_cast<unsigned>(job->pages));
  bool wrote = job->channel &&
               job->channel->WriteBYTE(job->channel, reinterpret_cast<const BYTE*>(out), static_cast<DWORD>(n));
  return wrote && !Failing("page") ? 1 : 0;
}

}  // extern "C"

KL_EXPORT_TABLE_BEGIN
  KL_EXPORT(KLJC_ORD_JC_START_DOC, JCStartDoc)
  KL_EXPORT(KLJC_ORD_JC_END_DOC, JCEndDoc)
  KL_EXPORT(KLJC_ORD_JC_ABORT_DOC, JCAbortDoc)
  KL_EXPORT(KLJC_ORD_JC_SEND_PAGE, JCSendPage)
KL_EXPORT_TABLE_END

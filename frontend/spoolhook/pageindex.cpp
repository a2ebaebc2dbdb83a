// The hooks' own part of copies and reverse order: the PageIndexFile (kl/pagefiles.h)
// as the page list of the passes, the page end of copy modes, and CleanUpTmpFiles.
// Every walk of the index is bounded by the file's size.
#include <cstring>

#include "kl/bytes.h"
#include "kl/pagefiles.h"
#include "klstr.h"
#include "spooljob.h"

namespace klsh {

namespace {

// Entry k of a PageIndexFile: its record and path (inside the data), or false when
// the list ends before it (an empty path, or the end of the file).
bool IndexEntry(const BYTE* data, DWORD size, DWORD k, DWORD* record, LPCSTR* path) {
  DWORD at = 0;
  for (DWORD i = 0;; ++i) {
    if (size - at < sizeof(PageIndexEntry) + 1) return false;
    const BYTE* name = data + at + sizeof(PageIndexEntry);
    const void* nul = std::memchr(name, 0, size - at - sizeof(PageIndexEntry));
    if (!nul || name[0] == 0) return false;
    if (i == k) {
      *record = KLReadU32(data + at);
      *path = reinterpret_cast<LPCSTR>(name);
      return true;
    }
    at = static_cast<DWORD>(static_cast<const BYTE*>(nul) - data) + 1;
  }
}

}  // namespace

SpoolFront::SpoolFront(SpoolJob* job)
    : klfj::FrontJob({&job->dwFlags, &job->dwPages, &job->dwCopies, &job->dwDevmodeRecords, &job->dwBoundRecord,
                      &job->dwGroupSize, &job->Part, &job->pChannel, &job->Settings, &job->pExtra, &job->dwExtraSize,
                      job->szKeptPage, &job->hKeptPage, &job->hDevmodeFile, job->szDataFile, false}),
      job_(job) {}

bool SpoolFront::BeginPasses() {
  WORD msg = 0;
  if (!index_.Open(job_->hIndexFile, KLSJ_MSG_MODULE, &msg)) {
    if (msg) DispMessage(job_, msg);
    return false;
  }
  return true;
}

bool SpoolFront::OpenPage(DWORD p, DWORD* record) {
  LPCSTR path = nullptr;
  if (!index_.data() || !IndexEntry(index_.data(), index_.size(), p, record, &path)) return false;
  if (KLStrlen(path) >= MAX_PATH) return false;
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DispMessage(job_, KLSJ_MSG_FILE);
    return false;
  }
  job_->hKeptPage = h;
  KLStrcpy(job_->szKeptPage, path);
  return true;
}

BOOL OpenIndexFile(SpoolJob* job) {
  if (job->hIndexFile) return TRUE;
  return CreateTempFile(job, &job->hIndexFile, job->szIndexFile);
}

BOOL AppendDevmodeRecord(SpoolJob* job) {
  if (!job->hDevmodeFile && !CreateTempFile(job, &job->hDevmodeFile, job->szDevmodeFile)) return FALSE;
  SpoolFront front(job);
  return klfj::AppendDevmodeRecord(front);
}

BOOL EndPageCopies(SpoolJob* job) {
  if (!job->hPageFile) return FALSE;
  PageIndexEntry entry = {job->dwDevmodeRecords, 0};
  SetFilePointer(job->hIndexFile, 0, nullptr, FILE_END);
  if (!klfj::WriteAll(job->hIndexFile, &entry, sizeof entry) ||
      !klfj::WriteAll(job->hIndexFile, job->szPageFile, KLStrlen(job->szPageFile) + 1)) {
    DispMessage(job, KLSJ_MSG_FILE);
    return FALSE;
  }
  // From here the index owns the file: the clean-up deletes what it lists.
  if (job->dwFlags & KLSJ_REVERSE) {
    CloseField(&job->hPageFile);
    job->szPageFile[0] = 0;
    return TRUE;
  }
  job->hKeptPage = job->hPageFile;
  KLStrcpy(job->szKeptPage, job->szPageFile);
  job->hPageFile = nullptr;
  job->szPageFile[0] = 0;
  job->dwBoundRecord = job->dwDevmodeRecords;
  SpoolFront front(job);
  return klfj::ReplaySpooledPageFile(front, 0);
}

BOOL CopyPasses(SpoolJob* job) {
  SpoolFront front(job);
  return klfj::CopyPasses(front);
}

void CleanUpTmpFiles(SpoolJob* job) {
  CloseField(&job->hPageFile);
  if (job->szPageFile[0]) DeleteFileA(job->szPageFile);
  job->szPageFile[0] = 0;
  CloseField(&job->hKeptPage);
  if (job->szKeptPage[0]) DeleteFileA(job->szKeptPage);
  job->szKeptPage[0] = 0;
  if (job->hIndexFile) {
    // Every page file the index lists is still ours unless the controller took it.
    klfj::FileView index;
    WORD msg = 0;
    if (index.Open(job->hIndexFile, KLSJ_MSG_MODULE, &msg) && index.data()) {
      DWORD record;
      LPCSTR path;
      for (DWORD k = 0; IndexEntry(index.data(), index.size(), k, &record, &path); ++k) DeleteFileA(path);
    }
  }
  CloseField(&job->hIndexFile);
  if (job->szIndexFile[0]) DeleteFileA(job->szIndexFile);
  job->szIndexFile[0] = 0;
  CloseField(&job->hDevmodeFile);
  if (job->szDevmodeFile[0]) DeleteFileA(job->szDevmodeFile);
  job->szDevmodeFile[0] = 0;
}

}  // namespace klsh

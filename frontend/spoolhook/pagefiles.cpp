// Software copies, collation and reverse order: the mode decision, the
// PageIndexFile and DevmodeFile (kl/pagefiles.h), the page end of copy modes,
// ReplaySpooledPageFile, the copy passes with GetCurrentPage and GetDevAndStartDoc,
// and CleanUpTmpFiles. Every walk of the two files is bounded by the file's size.
#include <cstring>

#include "kl/bytes.h"
#include "kl/pagefiles.h"
#include "klstr.h"
#include "spooljob.h"

namespace klsh {

namespace {

constexpr DWORD kCopyBuffer = 0xFFFF;


BOOL WriteAll(HANDLE h, const void* data, DWORD n) {
  DWORD written = 0;
  return WriteFile(h, data, n, &written, nullptr) && written == n;
}

// A read-only view of a whole file of ours. An empty file gives an empty view.
class FileView {
 public:
  // false: the file could not be examined (no message), or *msg is set to the
  // message of a failing mapping or view.
  bool Open(HANDLE file, WORD mapFailure, WORD* msg) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!file || !GetFileInformationByHandle(file, &info)) return false;
    if (info.nFileSizeHigh) {
      *msg = KLSJ_MSG_MEMORY;
      return false;
    }
    size_ = info.nFileSizeLow;
    if (size_ == 0) return true;
    mapping_ = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping_) {
      *msg = mapFailure;
      return false;
    }
    data_ = static_cast<const BYTE*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
    if (!data_) {
      *msg = KLSJ_MSG_MEMORY;
      return false;
    }
    return true;
  }
  ~FileView() {
    if (data_) UnmapViewOfFile(data_);
    if (mapping_) CloseHandle(mapping_);
  }
  const BYTE* data() const { return data_; }
  DWORD size() const { return size_; }

 private:
  HANDLE mapping_ = nullptr;
  const BYTE* data_ = nullptr;
  DWORD size_ = 0;
};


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

// Starts the part of a DevmodeFile record again (binding its module when the part
// kind changes): 1 when the consumer gave a context.
BOOL GetDevAndStartDoc(SpoolJob* job, DWORD record) {
  if (record == 0) {
    DispMessage(job, KLSJ_MSG_MODULE);
    return FALSE;
  }
  if (job->pJobContext || job->pRawContext) return TRUE;
  FileView view;
  WORD msg = 0;
  if (!view.Open(job->hDevmodeFile, KLSJ_MSG_MEMORY, &msg)) {
    if (msg) DispMessage(job, msg);
    return FALSE;
  }
  job->dwBoundRecord = record;
  const BYTE* d = view.data();
  DWORD size = view.size(), at = 0;
  for (DWORD i = 1;; ++i) {
    if (size - at < 4) return FALSE;
    DWORD length = KLReadU32(d + at);
    if (length != 0 && length != KLJS_SIZE) return FALSE;
    if (size - at - 4 < length + 4) return FALSE;
    DWORD n = KLReadU32(d + at + 4 + length);
    if (size - at - 8 - length < n) return FALSE;
    if (i == record) {
      if (length == 0) return FALSE;  // no JobSettings: nothing can start
      JobSettings s;
      std::memcpy(&s, d + at + 4, KLJS_SIZE);
      if (!SetPartKind(job, s)) return FALSE;
      job->Settings = s;
      // The controller keeps the extra-bytes pointer: it gets a copy that outlives
      // the view.
      if (!KeepExtra(job, IsJournal(job) ? d + at + 8 + length : nullptr, IsJournal(job) ? n : 0)) return FALSE;
      job->dwPartBound = 1;
      if (IsJournal(job)) {
        job->pJobContext = job->pfnJCStartDoc(&job->Settings, job->pExtra, job->pChannel, 0);
        return job->pJobContext != nullptr;
      }
      job->pRawContext = job->pfnRawStartDoc(&job->Settings, job->pChannel);
      return job->pRawContext != nullptr;
    }
    at += 8 + length + n;
  }
}

// The page at position i of a pass made the kept page: 1, 0 ends the pass.
BOOL GetCurrentPage(SpoolJob* job, DWORD i, const FileView& index) {
  DWORD n = job->dwPages, g = job->dwGroupSize;
  if (n == 0) return FALSE;
  DWORD total = g == 0 ? n : (n + g - 1) / g * g;
  if (i >= total) return FALSE;
  bool reverse = (job->dwFlags & KLSJ_REVERSE) != 0;
  DWORD p = reverse && g ? i % g + g * ((total - 1 - i) / g) : reverse ? n - 1 - i : i;
  if (g && p >= n) {
    job->hKeptPage = INVALID_HANDLE_VALUE;  // a blank page completes the sheet
    return TRUE;
  }
  DWORD record = 0;
  LPCSTR path = nullptr;
  if (!index.data() || !IndexEntry(index.data(), index.size(), p, &record, &path)) return FALSE;
  if (KLStrlen(path) >= MAX_PATH) return FALSE;
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DispMessage(job, KLSJ_MSG_FILE);
    return FALSE;
  }
  job->hKeptPage = h;
  KLStrcpy(job->szKeptPage, path);
  if (record != job->dwBoundRecord && job->dwBoundRecord) EndPart(job, false);
  return GetDevAndStartDoc(job, record);
}

}  // namespace

void DecideModes(SpoolJob* job, JobSettings* s) {
  WORD layout = s->Private.wLayout;
  if (s->dmCollate == 1 && !(layout & KLJS_LAYOUT_PRINTER_COPIES)) {
    if (s->dmCopies > 1) {
      job->dwFlags |= KLSJ_COPIES;
      job->dwCopies = static_cast<DWORD>(s->dmCopies);
      s->dmCopies = 1;  // the controller and the printer make one copy
    }
  } else {
    job->dwFlags &= ~KLSJ_COPIES;
  }
  if (layout & KLJS_LAYOUT_REVERSE) job->dwFlags |= KLSJ_REVERSE;
  else job->dwFlags &= ~KLSJ_REVERSE;
  if (layout & KLJS_LAYOUT_MERGE) job->dwGroupSize = s->Private.wMergeKind == 3 ? 4 : 2;
  else job->dwGroupSize = 0;
}

BOOL OpenIndexFile(SpoolJob* job) {
  if (job->hIndexFile) return TRUE;
  return CreateTempFile(job, &job->hIndexFile, job->szIndexFile);
}

BOOL AppendDevmodeRecord(SpoolJob* job) {
  if (!job->hDevmodeFile && !CreateTempFile(job, &job->hDevmodeFile, job->szDevmodeFile)) return FALSE;
  DevmodeFileHeader head = {KLJS_SIZE};
  DWORD n = job->dwExtraSize;
  SetFilePointer(job->hDevmodeFile, 0, nullptr, FILE_END);
  if (!WriteAll(job->hDevmodeFile, &head, sizeof head) || !WriteAll(job->hDevmodeFile, &job->Settings, KLJS_SIZE) ||
      !WriteAll(job->hDevmodeFile, &n, 4) || (n && !WriteAll(job->hDevmodeFile, job->pExtra, n))) {
    DispMessage(job, KLSJ_MSG_FILE);
    return FALSE;
  }
  ++job->dwDevmodeRecords;
  return TRUE;
}

BOOL EndPageCopies(SpoolJob* job) {
  if (!job->hPageFile) return FALSE;
  PageIndexEntry entry = {job->dwDevmodeRecords, 0};
  SetFilePointer(job->hIndexFile, 0, nullptr, FILE_END);
  if (!WriteAll(job->hIndexFile, &entry, sizeof entry) ||
      !WriteAll(job->hIndexFile, job->szPageFile, KLStrlen(job->szPageFile) + 1)) {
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
  return ReplaySpooledPageFile(job, 0);
}

DWORD ReplaySpooledPageFile(SpoolJob* job, DWORD last) {
  bool blank = job->hKeptPage == INVALID_HANDLE_VALUE;
  if (IsJournal(job)) {
    DWORD r;
    if (!job->pJobContext || !job->pfnJCSendPage) {
      DispMessage(job, KLSJ_MSG_MODULE);
      r = 0;
    } else if (blank) {
      r = job->pfnJCSendPage(job->pJobContext, nullptr, last, 0);
    } else {
      CloseField(&job->hKeptPage);
      r = job->pfnJCSendPage(job->pJobContext, job->szKeptPage, last, 0);
    }
    if (!blank) CloseField(&job->hKeptPage);
    job->szKeptPage[0] = 0;
    job->hKeptPage = nullptr;
    return r;
  }
  DWORD r = 1;
  auto* buffer = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, kCopyBuffer));
  if (!buffer || !job->pfnRawStartPage) {
    if (!buffer) DispMessage(job, KLSJ_MSG_MEMORY);
    r = 0;
  } else if (!job->pfnRawStartPage(job->pRawContext, blank ? 1 : 0)) {
    r = 0;
  } else {
    if (!blank) {
      SetFilePointer(job->hKeptPage, 0, nullptr, FILE_BEGIN);
      for (;;) {
        DWORD got = 0;
        if (!ReadFile(job->hKeptPage, buffer, kCopyBuffer, &got, nullptr)) {
          r = 0;
          break;
        }
        if (got == 0) break;
        if (!job->pChannel || !job->pChannel->WriteBYTE(job->pChannel, buffer, got)) {
          r = 0;
          break;
        }
      }
    }
    if (!job->pfnRawEndPage(job->pRawContext, blank ? 1 : 0)) r = 0;
  }
  if (buffer) GlobalFree(buffer);
  if (!blank) {
    CloseField(&job->hKeptPage);
    if (last) {
      DeleteFileA(job->szKeptPage);
      job->szKeptPage[0] = 0;
    }
  }
  job->hKeptPage = nullptr;
  return r;
}

BOOL CopyPasses(SpoolJob* job) {
  bool reverse = (job->dwFlags & KLSJ_REVERSE) != 0;
  DWORD passes = job->dwCopies <= 1 ? 1 : job->dwCopies;
  if ((job->dwFlags & KLSJ_COPIES) && !reverse && job->dwCopies > 1) passes = job->dwCopies - 1;
  FileView index;
  WORD msg = 0;
  if (!index.Open(job->hIndexFile, KLSJ_MSG_MODULE, &msg)) {
    if (msg) DispMessage(job, msg);
    return FALSE;
  }
  DWORD g = job->dwGroupSize;
  if (reverse) {
    job->dwBoundRecord = 0;
  } else if (g) {
    // The blank pages that complete the last sheet of the first copy.
    for (DWORD n = job->dwPages; n % g; ++n) {
      job->hKeptPage = INVALID_HANDLE_VALUE;
      ReplaySpooledPageFile(job, 0);
    }
  }
  while (passes) {
    --passes;
    DWORD last = passes == 0 ? 1 : 0;
    for (DWORD i = 0; GetCurrentPage(job, i, index); ++i) ReplaySpooledPageFile(job, last);
    if (job->hKeptPage && job->hKeptPage != INVALID_HANDLE_VALUE) CloseField(&job->hKeptPage);
    job->hKeptPage = nullptr;
  }
  return TRUE;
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
    FileView index;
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

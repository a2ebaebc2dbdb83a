// Software copies, collation and reverse order on both front ends: the mode
// decision, the DevmodeFile (kl/pagefiles.h), ReplaySpooledPageFile, and the copy
// passes with GetCurrentPage and GetDevAndStartDoc. Every walk of the DevmodeFile is
// bounded by the file's size.
#include <cstring>

#include "frontjob.h"
#include "kl/bytes.h"
#include "kl/pagefiles.h"

namespace klfj {

namespace {

// Replays the kept pages of a job to make software copies or reverse order. DecideModes sets the
// flags, copy count and group size, and AppendDevmodeRecord stores each part's settings while
// pages are taken. At the end CopyPasses walks the positions of each pass: GetCurrentPage maps a
// position to a page, restarts the consumer through GetDevAndStartDoc when the page belongs to
// another record, and ReplaySpooledPageFile sends it. The state they share is the kept handle,
// where INVALID_HANDLE_VALUE means a blank page, and boundRecord, which names the running part's
// record.
constexpr DWORD kCopyBuffer = 0xFFFF;

// Starts the part of a DevmodeFile record again (binding its module when the part
// kind changes): 1 when the consumer gave a context.
BOOL GetDevAndStartDoc(FrontJob& job, DWORD record) {
  const bool replay = job.f.replay;
  if (record == 0) {
    if (!replay) job.Message(KLFJ_MSG_MODULE);
    return FALSE;
  }
  // GetCurrentPage has already ended a consumer of another record, so a context still present here
  // belongs to the wanted one and goes on running.
  if (job.f.part->pJobContext || job.f.part->pRawContext) return TRUE;
  FileView view;
  WORD msg = 0;
  if (!view.Open(*job.f.devmodeFile, replay ? 0 : KLFJ_MSG_MEMORY, &msg)) {
    if (msg) job.Message(msg);
    return FALSE;
  }
  *job.f.boundRecord = record;
  const BYTE* d = view.data();
  DWORD size = view.size(), at = 0;
  for (DWORD i = 1;; ++i) {
    // A record is a length word, that many bytes of JobSettings, a count n and n extra bytes. Each
    // check compares against what is left, size - at, instead of adding to at, so a huge n cannot
    // wrap past the test. An empty file fails here before d, which is then null, is read.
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
      // The part kind must be set first, because Journal() below decides whether the extra bytes
      // are kept.
      if (!job.SetPartKind(s)) return FALSE;
      *job.f.settings = s;
      // The controller keeps the extra-bytes pointer: it gets a copy that outlives
      // the view.
      const bool journal = job.Journal();
      if (!KeepExtra(job, journal ? d + at + 8 + length : nullptr, journal ? n : 0)) return FALSE;
      return StartConsumer(job) ? TRUE : FALSE;
    }
    at += 8 + length + n;
  }
}

// The page at position i of a pass made the kept page: 1, 0 ends the pass.
BOOL GetCurrentPage(FrontJob& job, DWORD i) {
  DWORD n = *job.f.pages, g = *job.f.groupSize;
  if (n == 0) return FALSE;
  // Rounds up to whole sheets: 5 pages in groups of 4 give 8 positions.
  DWORD total = g == 0 ? n : (n + g - 1) / g * g;
  if (i >= total) return FALSE;
  bool reverse = (*job.f.flags & KLFJ_REVERSE) != 0;
  // With groups, reverse order turns the sheets around but keeps the pages within a sheet: 5 pages
  // by 4 are taken as 4, 5, 6, 7, 0, 1, 2, 3, of which 5 to 7 are blank. A sheet's first position
  // is a real page, so a consumer is running before its blanks are sent.
  DWORD p = reverse && g ? i % g + g * ((total - 1 - i) / g) : reverse ? n - 1 - i : i;
  if (g && p >= n) {
    *job.f.kept = INVALID_HANDLE_VALUE;  // a blank page completes the sheet
    return TRUE;
  }
  DWORD record = 0;
  if (!job.OpenPage(p, &record)) return FALSE;
  // The old part has to be ended before the next starts, since its remaining context would make
  // GetDevAndStartDoc return early. A boundRecord of 0 means there is nothing to end.
  if (record != *job.f.boundRecord && *job.f.boundRecord) EndPart(job, false);
  return GetDevAndStartDoc(job, record);
}

}  // namespace

bool FileView::Open(HANDLE file, WORD mapFailure, WORD* msg) {
  Close();
  BY_HANDLE_FILE_INFORMATION info;
  if (!file || file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info)) return false;
  if (info.nFileSizeHigh) {
    *msg = KLFJ_MSG_MEMORY;
    return false;
  }
  size_ = info.nFileSizeLow;
  // Windows cannot map a file of length 0, so this case succeeds with null data.
  if (size_ == 0) return true;
  mapping_ = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping_) {
    *msg = mapFailure;
    return false;
  }
  data_ = static_cast<const BYTE*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
  if (!data_) {
    *msg = KLFJ_MSG_MEMORY;
    return false;
  }
  return true;
}

void FileView::Close() {
  if (data_) UnmapViewOfFile(data_);
  if (mapping_) CloseHandle(mapping_);
  data_ = nullptr;
  mapping_ = nullptr;
  size_ = 0;
}

void CloseField(HANDLE* h) {
  if (*h && *h != INVALID_HANDLE_VALUE) CloseHandle(*h);
  *h = nullptr;
}

BOOL WriteAll(HANDLE h, const void* data, DWORD n) {
  DWORD written = 0;
  return WriteFile(h, data, n, &written, nullptr) && written == n;
}

void DecideModes(FrontJob& job, JobSettings* s) {
  DWORD& flags = *job.f.flags;
  WORD layout = s->Private.wLayout;
  if (s->dmCollate == 1 && !(layout & KLJS_LAYOUT_PRINTER_COPIES)) {
    // For 3 copies, *copies becomes 3 and the record's own word 1. A word of 1 or less leaves the
    // flag and *copies alone, so deciding again on the same record does not lose the copies.
    if (s->dmCopies > 1) {
      flags |= KLFJ_COPIES;
      *job.f.copies = static_cast<DWORD>(s->dmCopies);
      s->dmCopies = 1;  // the controller and the printer make one copy
    }
  } else {
    flags &= ~KLFJ_COPIES;
  }
  if (layout & KLJS_LAYOUT_REVERSE) flags |= KLFJ_REVERSE;
  else flags &= ~KLFJ_REVERSE;
  if (layout & KLJS_LAYOUT_MERGE) *job.f.groupSize = s->Private.wMergeKind == 3 ? 4 : 2;
  else *job.f.groupSize = 0;
}

BOOL AppendDevmodeRecord(FrontJob& job) {
  HANDLE file = *job.f.devmodeFile;
  DevmodeFileHeader head = {KLJS_SIZE};
  DWORD n = *job.f.extraSize;
  SetFilePointer(file, 0, nullptr, FILE_END);
  // The order must match the walk in GetDevAndStartDoc, which reads the count n even when it is 0.
  // The record counter rises only once the whole record is written.
  if (!WriteAll(file, &head, sizeof head) || !WriteAll(file, job.f.settings, KLJS_SIZE) || !WriteAll(file, &n, 4) ||
      (n && !WriteAll(file, *job.f.extra, n))) {
    job.Message(KLFJ_MSG_FILE);
    return FALSE;
  }
  ++*job.f.devmodeRecords;
  return TRUE;
}

DWORD ReplaySpooledPageFile(FrontJob& job, DWORD last) {
  PartModules* part = job.f.part;
  HANDLE* kept = job.f.kept;
  const bool blank = *kept == INVALID_HANDLE_VALUE;
  if (job.Journal()) {
    DWORD r;
    if (!part->pJobContext || !part->pfnJCSendPage) {
      job.Message(KLFJ_MSG_MODULE);
      r = 0;
    } else if (blank) {
      r = part->pfnJCSendPage(part->pJobContext, nullptr, last, 0);
    } else {
      // The job controller gets the page by name, so this side's handle is closed first.
      CloseField(kept);
      r = part->pfnJCSendPage(part->pJobContext, job.f.keptName, last, 0);
    }
    if (!blank) CloseField(kept);
    job.f.keptName[0] = 0;
    *kept = nullptr;
    return r;
  }
  DWORD r = 1;
  OutputChannel* channel = *job.f.channel;
  auto* buffer = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, kCopyBuffer));
  if (!buffer || !part->pfnRawStartPage) {
    if (!buffer && !job.f.replay) job.Message(KLFJ_MSG_MEMORY);
    r = 0;
  } else if (!part->pfnRawStartPage(part->pRawContext, blank ? 1 : 0)) {
    r = 0;
  } else {
    if (!blank) {
      SetFilePointer(*kept, 0, nullptr, FILE_BEGIN);
      for (;;) {
        DWORD got = 0;
        if (!ReadFile(*kept, buffer, kCopyBuffer, &got, nullptr)) {
          r = 0;
          break;
        }
        if (got == 0) break;
        if (!channel || !channel->WriteBYTE(channel, buffer, got)) {
          if (job.f.replay) job.Message(KLFJ_MSG_MODULE);
          r = 0;
          break;
        }
      }
    }
    // A page that was started is ended even when reading or writing failed, to keep the handler's
    // start and end calls paired.
    if (!part->pfnRawEndPage(part->pRawContext, blank ? 1 : 0)) r = 0;
  }
  if (buffer) GlobalFree(buffer);
  if (!blank) {
    CloseField(kept);
    if (last) {
      DeleteFileA(job.f.keptName);
      job.f.keptName[0] = 0;
    }
  }
  *kept = nullptr;
  return r;
}

BOOL CopyPasses(FrontJob& job) {
  const DWORD flags = *job.f.flags, copies = *job.f.copies;
  const bool reverse = (flags & KLFJ_REVERSE) != 0;
  DWORD passes = copies <= 1 ? 1 : copies;
  // In forward order the first copy has already gone out, so 3 copies need 2 passes. Reverse order
  // needs all 3.
  if ((flags & KLFJ_COPIES) && !reverse && copies > 1) passes = copies - 1;
  if (!job.BeginPasses()) return FALSE;
  DWORD g = *job.f.groupSize;
  if (reverse) {
    *job.f.boundRecord = 0;
  } else if (g) {
    // The blank pages that complete the last sheet of the first copy.
    for (DWORD n = *job.f.pages; n % g; ++n) {
      *job.f.kept = INVALID_HANDLE_VALUE;
      ReplaySpooledPageFile(job, 0);
    }
  }
  while (passes) {
    --passes;
    // Only the final pass may give up the page files, as earlier passes have to open them again.
    DWORD last = passes == 0 ? 1 : 0;
    for (DWORD i = 0; GetCurrentPage(job, i); ++i) ReplaySpooledPageFile(job, last);
    // A pass can end after OpenPage succeeded but the part could not start, which leaves the
    // page's handle open.
    CloseField(job.f.kept);
  }
  return TRUE;
}

}  // namespace klfj

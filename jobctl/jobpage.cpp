// Pages of a job: making and releasing them, mapping the page file (always copy on
// write: records move coordinates in place, and the same file may be replayed at
// other places or for software copies), the decode pass into a RecordList, the three
// replay roads with band culling, and the controller's own page frame.
#include <cstddef>
#include <cstring>

#include "director.h"
#include "heap.h"
#include "kl/bytes.h"
#include "kl/klout.h"
#include "klstr.h"
#include "merger.h"
#include "rect.h"

namespace jc {

// ---------------------------------------------------------------------------
// RecordList

RecordList* RecordListCreate() { return static_cast<RecordList*>(GlobalAlloc(GPTR, sizeof(RecordList))); }

bool RecordListAppend(RecordList* list, PlayRecord* record) {
  if (!list || !record) return false;
  const DWORD chunk = list->count / KLRL_SLOTS, slot = list->count % KLRL_SLOTS + 1;
  void** c = list->first;
  void** prev = nullptr;
  for (DWORD k = 0; k < chunk && c; ++k) {
    prev = c;
    c = static_cast<void**>(c[0]);
  }
  if (!c) {
    c = static_cast<void**>(GlobalAlloc(GPTR, 4096));
    if (!c) return false;
    if (prev) prev[0] = c;
    else list->first = c;
  }
  c[slot] = record;
  ++list->count;
  return true;
}

PlayRecord* RecordListSeek(RecordList* list, DWORD index) {
  if (!list || index >= list->count) {
    if (list) list->cursor = list->count;
    return nullptr;
  }
  list->cursor = index;
  void** c = list->first;
  for (DWORD k = 0; k < index / KLRL_SLOTS; ++k) c = static_cast<void**>(c[0]);
  return static_cast<PlayRecord*>(c[index % KLRL_SLOTS + 1]);
}

PlayRecord* RecordListNext(RecordList* list) {
  if (!list || list->cursor + 1 >= list->count) {
    if (list) list->cursor = list->count;
    return nullptr;
  }
  return RecordListSeek(list, list->cursor + 1);
}

void RecordListDestroy(RecordList* list) {
  if (!list) return;
  void** c = list->first;
  DWORD left = list->count;
  while (c) {
    for (DWORD s = 1; s <= KLRL_SLOTS && left; ++s, --left) DestroyRecord(static_cast<PlayRecord*>(c[s]));
    void** next = static_cast<void**>(c[0]);
    GlobalFree(c);
    c = next;
  }
  GlobalFree(list);
}

// ---------------------------------------------------------------------------
// Make, release, map

JobPage* MakePage(JobContext* job, const char* path, DWORD del) {
  if (!path) path = "";
  const DWORD len = KLStrlen(path);
  if (len >= MAX_PATH) {
    // Refused: the page takes its place but plays nothing; its file still goes.
    job->dwStatus |= KLJST_PAGE;
    if (del) DeleteFileA(path);
    path = "";
  }
  auto* page = static_cast<JobPage*>(HeapNew(job->hPageHeap, sizeof(JobPage)));
  if (!page) {
    job->dwStatus |= KLJST_MEMORY;
    if (del && path[0]) DeleteFileA(path);
    return nullptr;
  }
  page->pJob = job;
  KLStrcpy(page->szPath, path);
  page->dwFlags = del ? KLJP_DELETE : 0;
  // Bitmap side files are read only from the page file's own folder.
  DWORD dir = 0;
  for (DWORD i = 0; page->szPath[i]; ++i)
    if (page->szPath[i] == '\\' || page->szPath[i] == '/') dir = i + 1;
  if (dir) {
    auto* folder = static_cast<char*>(GlobalAlloc(GPTR, dir + 1));
    if (folder) {
      KLMemcpy(folder, page->szPath, dir - 1);
      page->pszSideFileFolder = folder;
    }
  }
  return page;
}

void ReleasePage(JobPage* page) {
  if (!page) return;
  // The merger first: it lets go of the bodies it held, which the records free.
  ImageMergerDestroy(page->pMerger);
  page->pMerger = nullptr;
  RecordListDestroy(page->pRecords);
  page->pRecords = nullptr;
  ResetPathState(page->pJob);
  if (page->pView) UnmapViewOfFile(page->pView);
  if (page->hMapping) CloseHandle(page->hMapping);
  if (page->hFile) CloseHandle(page->hFile);
  if ((page->dwFlags & KLJP_DELETE) && page->szPath[0]) DeleteFileA(page->szPath);
  if (page->pszSideFileFolder) GlobalFree(const_cast<char*>(page->pszSideFileFolder));
  HeapDelete(page);
}

bool MapPage(JobPage* page) {
  if (page->hFile) return true;
  JobContext* job = page->pJob;
  HANDLE f = CreateFileA(page->szPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (f == INVALID_HANDLE_VALUE || !f) {
    job->dwStatus |= KLJST_PAGE;
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(f, &info) || info.nFileSizeHigh != 0) {
    CloseHandle(f);
    job->dwStatus |= KLJST_PAGE;
    return false;
  }
  page->hFile = f;
  page->dwFileSize = info.nFileSizeLow;
  // Pass-through data leaves page files of a few bytes: nothing to map or play.
  if (page->dwFileSize <= 4) return true;
  page->hMapping = CreateFileMappingA(f, nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
  if (!page->hMapping) {
    CloseHandle(f);
    page->hFile = nullptr;
    job->dwStatus |= KLJST_MEMORY;
    return false;
  }
  page->pView = static_cast<BYTE*>(MapViewOfFile(page->hMapping, FILE_MAP_COPY, 0, 0, 0));
  if (!page->pView) {
    CloseHandle(page->hMapping);
    CloseHandle(f);
    page->hMapping = nullptr;
    page->hFile = nullptr;
    job->dwStatus |= KLJST_MEMORY;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Decode and replay

bool DecodePage(JobPage* page) {
  if (!MapPage(page)) return false;
  if (page->pRecords) return true;
  JobContext* job = page->pJob;
  page->pRecords = RecordListCreate();
  if (!page->pRecords) {
    job->dwStatus |= KLJST_MEMORY;
    return false;
  }
  job->dwOptions = (job->dwOptions & ~KLJO_DECODE_MODE_MASK) | 1;
  ResetPathState(job);
  bool ok = true;
  for (DWORD off = 0; page->pView && off < page->dwFileSize;) {
    PlayRecord* rec = MakeRecord(job, page, off);
    if (!rec || !rec->Decode()) {
      DestroyRecord(rec);
      job->dwStatus |= KLJST_PAGE;
      ok = false;
      break;
    }
    if (!RecordListAppend(page->pRecords, rec)) {
      DestroyRecord(rec);
      job->dwStatus |= KLJST_MEMORY;
      ok = false;
      break;
    }
    off += rec->size();
  }
  ResetPathState(job);
  return ok;
}

bool Covers(const JobPage* page, const RECT& band, const RECT& q) {
  if (q.right == q.left || q.bottom == q.top) return q.bottom >= band.top && q.top <= band.bottom;
  RECT p = page->rcPage, pb, m;
  RectOffset(p, page->ptOffset.x, page->ptOffset.y);
  return RectIntersect(pb, p, band) && RectIntersect(m, pb, q);
}

bool HasRawData(PlayRecord* rec) {
  return rec->kind() == KLJR_PASSTHROUGH && rec->size() > KLJR_PASSTHROUGH_HEADER_SIZE;
}

namespace {

JobPage* CurrentPage(JobContext* job) { return job->dwPageIndex < 4 ? job->apGroup[job->dwPageIndex] : nullptr; }

// Plays one record; a failing Play marks the job.
bool PlayOne(JobContext* job, PlayRecord* q) {
  if (q->Play()) return true;
  job->dwStatus |= KLJST_PLAY;
  return false;
}

bool BandRoad(JobPage* page) {
  JobContext* job = page->pJob;
  const RECT& b = page->rcBand;
  DWORD s = 0;
  bool d = true;
  for (PlayRecord* q = RecordListSeek(page->pRecords, 0); q; q = RecordListNext(page->pRecords)) {
    const DWORD f = q->flags();
    if (f & KLRC_NO_DRAW) continue;
    if (f & KLRC_CLIP_SET) d = true;
    bool play = false;
    RECT meet;
    if (s & 1) {
      if (!(f & KLRC_OLD_PATH)) {
        s &= ~1u;
        continue;
      }
      if (f & KLRC_PATH_END) {
        s &= ~1u;
        play = true;
      } else {
        play = RectIntersect(meet, q->bounds(), b);
      }
    } else if (s & 2) {
      if (!(f & KLRC_NEW_PATH)) {
        s &= ~2u;
        continue;
      }
      if (f & KLRC_PATH_END) s &= ~2u;
      if (s & 4) {
        if (f & KLRC_PATH_END) s &= ~4u;
        continue;
      }
      play = true;
    } else if (f & KLRC_OLD_PATH) {
      s |= 1;
      play = true;
    } else if (f & KLRC_NEW_PATH) {
      s |= 2;
      if (q->IsClipOnlyPath()) d = RectIntersect(meet, q->bounds(), b);
      if (!d || !Covers(page, b, q->bounds())) {
        s |= 4;
        continue;
      }
      play = true;
    } else {
      play = d && Covers(page, b, q->bounds());
    }
    if (!play) continue;
    if (!PlayOne(job, q)) return false;
    if (q->flags() & KLRC_CLIP_MISS) d = false;
  }
  return true;
}

bool ListRoad(JobPage* page) {
  bool d = true;
  for (PlayRecord* q = RecordListSeek(page->pRecords, 0); q; q = RecordListNext(page->pRecords)) {
    if (q->flags() & KLRC_CLIP_SET) d = true;
    if (!d) continue;
    if (!PlayOne(page->pJob, q)) return false;
    if (q->flags() & KLRC_CLIP_MISS) d = false;
  }
  return true;
}

bool StreamRoad(JobPage* page) {
  JobContext* job = page->pJob;
  bool d = true;
  for (DWORD off = 0; off < page->dwFileSize;) {
    PlayRecord* q = MakeRecord(job, page, off);
    if (!q) {
      job->dwStatus |= KLJST_PAGE;
      return false;
    }
    off += q->size();
    if (q->flags() & KLRC_CLIP_SET) d = true;
    bool ok = true;
    if (d) {
      ok = q->Decode() && PlayOne(job, q);
      if (q->flags() & KLRC_CLIP_MISS) d = false;
    }
    DestroyRecord(q);
    if (!ok) return false;
  }
  return true;
}

// The page clip of the frame; with the N-up frame the page rectangle is the area's
// while it plays (and, in the epilogue, until the frame is drawn).
void PageClip(JobPage* page, bool keepArea, RECT* saved) {
  JobContext* job = page->pJob;
  const bool frame = (job->dwOptions & KLJO_NUP_FRAME) != 0;
  const RECT& src = frame ? page->rcArea : page->rcPage;
  const RECT clip{0, 0, src.right + 1, src.bottom + 1};
  *saved = page->rcPage;
  if (frame) page->rcPage = RECT{page->rcArea.left, page->rcArea.top, page->rcArea.right + 1, page->rcArea.bottom + 1};
  (void)PlayClip(page, clip);
  if (frame && !keepArea) page->rcPage = *saved;
}

// Whether the page may hold a pass-through record: its tag is somewhere in the file.
// A false find only costs the decoded road.
bool MayHoldRawData(const JobPage* page) {
  // The tag sits this far into its record, so a record kind is read before it.
  constexpr DWORD kAt = offsetof(PassThroughRecord, szTag), kLen = sizeof(PassThroughRecord::szTag);
  const BYTE* p = page->pView;
  const DWORD n = page->dwFileSize;
  for (DWORD at = kAt; at + kLen <= n;) {
    const void* k = std::memchr(p + at, KLJR_PASSTHROUGH_TAG[0], n - at - (kLen - 1));
    if (!k) return false;
    at = static_cast<DWORD>(static_cast<const BYTE*>(k) - p);
    if (std::memcmp(p + at, KLJR_PASSTHROUGH_TAG, kLen) == 0 && KLReadU16(p + at - kAt) == KLJR_PASSTHROUGH)
      return true;
    ++at;
  }
  return false;
}

// Raw printer data reaches no page-module slot: the page's pass-through records
// write theirs to the job's channel once per sheet, in the first band, after the
// page prologue (whose page clip is a text command, so no compact segment of the
// module is open) and before the page's drawing. False when a write failed (the
// page fails).
bool SendRawData(JobPage* page) {
  JobContext* job = page->pJob;
  OutputChannel* ch = job->pChannel;
  for (PlayRecord* q = RecordListSeek(page->pRecords, 0); q; q = RecordListNext(page->pRecords)) {
    if (!HasRawData(q)) continue;
    if (!ch || !ch->WriteBYTE(ch, q->bytes() + KLJR_PASSTHROUGH_HEADER_SIZE, q->size() - KLJR_PASSTHROUGH_HEADER_SIZE)) {
      job->dwStatus |= KLJST_PLAY;
      return false;
    }
  }
  return true;
}

void Prologue(JobPage* page) {
  JobContext* job = page->pJob;
  if (job->dwOptions & KLJO_FORM_OVERLAY) (void)FormOverlay(page, KLPM_OVERLAY_BEFORE);
  if (JobPage* cur = CurrentPage(job)) cur->dwFlags &= ~KLJP_OUTSIDE_BAND;
  RECT saved;
  PageClip(page, false, &saved);
  // A stamp before the content is drawn only in the bands the page meets.
  if ((job->dwOptions & KLJO_STAMP) && (job->dwOptions & KLJO_STAMP_FIRST) && !(page->dwFlags & KLJP_OUTSIDE_BAND))
    (void)DrawStamp(page);
}

void Frame(JobPage* page) {
  JobContext* job = page->pJob;
  BYTE* block = static_cast<BYTE*>(GlobalAlloc(GPTR, 64));
  if (!block) {
    job->dwStatus |= KLJST_MEMORY;
    return;
  }
  auto put16 = [&](DWORD at, WORD v) { std::memcpy(block + at, &v, 2); };
  auto put32 = [&](DWORD at, DWORD v) { std::memcpy(block + at, &v, 4); };
  put16(0, KLJR_SHAPE);
  put16(2, KLJ_SHAPE_RECTANGLES);
  put16(4, 0);
  put32(6, 2);
  put32(10, 0);
  put32(14, sizeof(PenObj));
  put32(18, 0);
  put16(22, 0x0D0D);
  // Two 16-bit points.
  put16(24, 0);
  put16(26, 0);
  put16(28, static_cast<WORD>(page->rcArea.right - page->rcArea.left));
  put16(30, static_cast<WORD>(page->rcArea.bottom - page->rcArea.top));
  put32(32 + offsetof(PenObj, dwStyle), 0x2000);
  put32(32 + offsetof(PenObj, lWidth), 1);
  if (PlayRecord* rec = MakeOwnRecord(job, page, block, 64)) {
    if (rec->Decode()) (void)PlayOne(job, rec);
    DestroyRecord(rec);
  } else {
    job->dwStatus |= KLJST_MEMORY;
  }
  GlobalFree(block);
}

bool Epilogue(JobPage* page) {
  JobContext* job = page->pJob;
  if (job->dwOptions & KLJO_FORM_OVERLAY) (void)FormOverlay(page, KLPM_OVERLAY_AFTER);
  if ((job->dwOptions & KLJO_STAMP) && !(job->dwOptions & KLJO_STAMP_FIRST)) {
    const RECT r{0, 0, page->rcPage.right + 1, page->rcPage.bottom + 1};
    RECT meet;
    if (!(job->dwOptions & KLJO_BANDED) || RectIntersect(meet, r, page->rcBand)) {
      (void)PlayClip(page, r);
      (void)DrawStamp(page);
    }
  }
  RECT saved;
  PageClip(page, true, &saved);
  if (job->dwOptions & KLJO_NUP_FRAME) Frame(page);
  page->rcPage = saved;
  return true;
}

}  // namespace

DWORD PlayClip(JobPage* page, const RECT& rect) {
  BYTE block[KLJR_CLIP_RECT_SIZE];
  const WORD kind = KLJR_CLIP;
  const LONG clipKind = KLJ_CLIP_RECT;
  std::memcpy(block, &kind, 2);
  std::memcpy(block + 2, &clipKind, 4);
  std::memcpy(block + 6, &rect, sizeof rect);
  JobContext* job = page->pJob;
  PlayRecord* rec = MakeOwnRecord(job, page, block, sizeof block);
  if (!rec) {
    job->dwStatus |= KLJST_MEMORY;
    return 0;
  }
  DWORD r = rec->Decode() ? rec->Play() : 0;
  DestroyRecord(rec);
  return r;
}

DWORD FormOverlay(JobPage* page, DWORD pass) {
  JobContext* job = page->pJob;
  RECT r{0, 0, static_cast<LONG>(job->Settings.dwPrintableWidth), static_cast<LONG>(job->Settings.dwPrintableLength)};
  RectOffset(r, -page->ptOffset.x, -page->ptOffset.y);
  (void)PlayClip(page, r);
  PageModuleOps* ops = JobContextRow(job, job->lRowInUse);
  if (!ops || !ops->FormOverlay) return 0;
  const POINT at{page->ptOffset.x - page->ptMargin.x, page->ptOffset.y - page->ptMargin.y};
  return ops->FormOverlay(job, &at, pass);
}

bool ReplayPage(JobPage* page) {
  if (!page->szPath[0]) return true;
  if (!MapPage(page)) return false;
  if (!page->pView) return true;  // a page file of 4 bytes or fewer
  JobContext* job = page->pJob;
  ResetPathState(job);
  Prologue(page);
  // A page with raw printer data is decoded to find it before anything is drawn;
  // later bands find it sent. With image merging the page's first replay makes its
  // merger before the decode pass, which lists the blits, and merges right after.
  const bool raw = !(page->dwFlags & KLJP_RAW_SENT) && MayHoldRawData(page);
  page->dwFlags |= KLJP_RAW_SENT;
  const bool merging = (job->dwOptions & KLJO_IMAGE_MERGE) != 0;
  const bool first = merging && !page->pMerger && !page->pRecords;
  if (first) page->pMerger = ImageMergerCreate(job);
  if ((job->dwOptions & KLJO_BANDED) || merging || raw) {
    if (!DecodePage(page)) return false;
  }
  if (first) (void)ImageMergerMerge(page->pMerger);
  if (raw && !SendRawData(page)) return false;
  JobPage* cur = CurrentPage(job);
  if (cur && (cur->dwFlags & KLJP_OUTSIDE_BAND)) return true;
  ResetPathState(job);
  bool ok;
  if (job->dwOptions & KLJO_BANDED) ok = BandRoad(page);
  else if (page->pRecords) ok = ListRoad(page);
  else ok = StreamRoad(page);
  ResetPathState(job);
  if (!ok) return false;
  return Epilogue(page);
}

}  // namespace jc

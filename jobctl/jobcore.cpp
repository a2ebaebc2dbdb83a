// Heaps, object tables, glyph limits and slot caches of a job.
#include "jobcore.h"

#include <initializer_list>

#include "bodies.h"
#include "slotcache.h"

namespace jc {

// Builds and tears down a job's private heaps, object tables and slot caches. Heap and slot cache
// creation undo themselves on failure, while table creation leaves its partial result to the
// caller. HEAP_NO_SERIALIZE means the heaps take no lock, so two threads must not use one at once.
bool CreateJobHeaps(JobContext* job) {
  job->hPageHeap = HeapCreate(HEAP_NO_SERIALIZE, KLJC_PAGE_HEAP_INITIAL, KLJC_PAGE_HEAP_MAX);
  // A failed step leaves later handles untouched, so they must be null on entry or a stale one
  // passes for success.
  if (job->hPageHeap) job->hRecordHeap = HeapCreate(HEAP_NO_SERIALIZE, KLJC_RECORD_HEAP_INITIAL, KLJC_RECORD_HEAP_MAX);
  if (job->hRecordHeap) job->hBodyHeap = HeapCreate(HEAP_NO_SERIALIZE, KLJC_BODY_HEAP_INITIAL, KLJC_BODY_HEAP_MAX);
  if (job->hBodyHeap) return true;
  DestroyJobHeaps(job);
  return false;
}

void DestroyJobHeaps(JobContext* job) {
  for (HANDLE* h : {&job->hPageHeap, &job->hRecordHeap, &job->hBodyHeap}) {
    if (*h) HeapDestroy(*h);
    *h = nullptr;
  }
}

bool CreateObjectTables(JobContext* job) {
  const DWORD capacity[KLPM_CACHES] = {job->Settings.dwPenTableSize, job->Settings.dwBrushTableSize,
                                       job->Settings.dwGlyphCacheSize, job->Settings.dwBitmapTableSize};
  bool ok = true;
  for (int k = 0; k < KLPM_CACHES; ++k) {
    job->apTable[k] = ObjectTableCreate(capacity[k]);
    // The loop goes on after a failure, so no entry keeps an old pointer.
    ok = ok && job->apTable[k];
  }
  return ok;
}

void DestroyObjectTables(JobContext* job) {
  for (ObjectTable*& t : job->apTable) {
    ObjectTableDestroy(t);
    t = nullptr;
  }
}

void ClearSlotMarks(JobContext* job) {
  for (ObjectTable* t : job->apTable) ObjectTableClearSlotMarks(t);
}

void SetGlyphLimits(JobContext* job) {
  // Each axis is judged alone: 600 by 300 dpi gives 128 and 64.
  job->dwGlyphLimitX = job->Settings.Private.wXResolution == 300 ? 64 : 128;
  job->dwGlyphLimitY = job->Settings.Private.wYResolution == 300 ? 64 : 128;
}

bool MakeSlotCaches(PageModuleOps* ops) {
  bool ok = true;
  for (PageModuleCacheWord& w : ops->Cache) {
    const DWORD capacity = w.dwCapacity;
    // After a failure the remaining words become null, so FreeSlotCaches never takes a leftover
    // capacity for a pointer.
    w.pCache = ok ? SlotCacheCreate(capacity) : nullptr;
    ok = ok && w.pCache;
  }
  if (!ok) FreeSlotCaches(ops);
  return ok;
}

void FreeSlotCaches(PageModuleOps* ops) {
  for (PageModuleCacheWord& w : ops->Cache) {
    SlotCacheFree(w.pCache);
    w.pCache = nullptr;
  }
}

}  // namespace jc

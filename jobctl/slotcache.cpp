// Slot caches: creation, placement of a body and the most-recently-used list.
#include "slotcache.h"

#include <cstring>

namespace jc {

// Hands out 1-based slot numbers by writing them into the first four bytes of a body, and links
// the entries by index from lNewest down to lReplaceNext, the next one to be reused.
// SlotCachePlace fills free entries in order through LinkNew, then reuses the oldest;
// SlotCacheTouch moves an entry to the front when it is used again. KLBO_SLOT on an object tells
// that those four bytes now hold a slot and no longer a plain body id.
SlotCache* SlotCacheCreate(DWORD capacity) {
  const unsigned long long bytes = SlotCacheBytes(capacity);
  if (bytes > 0x7FFFFFFFull) return nullptr;
  auto* cache = static_cast<SlotCache*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(bytes)));
  if (!cache) return nullptr;
  cache->lCapacity = static_cast<LONG>(capacity);
  cache->lNewest = -1;
  cache->lReplaceNext = 0;
  cache->lInUse = 0;
  return cache;
}

void SlotCacheFree(SlotCache* cache) {
  if (cache) GlobalFree(cache);
}

DWORD BodyId(const BodyObject* object) {
  if (!object || !object->pBody || object->dwSize < 4) return 0;
  DWORD id;
  std::memcpy(&id, object->pBody, 4);
  return id;
}

void SetBodyId(BodyObject* object, DWORD id) {
  if (object && object->pBody && object->dwSize >= 4) std::memcpy(object->pBody, &id, 4);
}

void SlotCacheTouch(SlotCache* cache, LONG i) {
  if (!cache || i < 0 || i >= cache->lInUse || cache->lNewest == i) return;
  SlotCacheEntry* e = SlotCacheEntries(cache);
  // Both links are read before the insertion at the head overwrites them. With entries 2, 1, 0
  // from newest to oldest, touching 0 makes it the head, leaves 1 without an older neighbour and
  // sets lReplaceNext to 1.
  const LONG older = e[i].lOlder;
  const LONG newer = e[i].lNewer;  // not -1: i is not the head
  e[cache->lNewest].lNewer = i;
  e[i].lOlder = cache->lNewest;
  e[i].lNewer = -1;
  cache->lNewest = i;
  if (newer < 0) return;  // a broken list: nothing to close
  if (older >= 0) {
    e[older].lNewer = newer;
    e[newer].lOlder = older;
  } else {
    e[newer].lOlder = -1;
    cache->lReplaceNext = newer;
  }
}

// Links a fresh entry in front of the list.
static void LinkNew(SlotCache* cache, LONG i) {
  SlotCacheEntry* e = SlotCacheEntries(cache);
  e[i].lOlder = cache->lNewest;
  e[i].lNewer = -1;
  if (cache->lNewest >= 0) e[cache->lNewest].lNewer = i;
  cache->lNewest = i;
}

static void GiveSlot(BodyObject* object, DWORD slot) {
  SetBodyId(object, slot);
  object->dwFlags |= KLBO_SLOT;
}

void SlotCachePlace(SlotCache* cache, BodyObject* object, DWORD inherited) {
  if (!object || !object->pBody) return;
  if (!cache || cache->lCapacity <= 0) {
    SetBodyId(object, 0);
    object->dwFlags &= ~KLBO_SLOT;
    return;
  }
  SlotCacheEntry* e = SlotCacheEntries(cache);
  const DWORD id = BodyId(object);
  if (object->dwFlags & KLBO_SLOT) {
    const DWORD slot = id & KLPM_SLOT_MASK;
    SetBodyId(object, slot | KLPM_SLOT_HELD);
    if (slot >= 1 && slot <= static_cast<DWORD>(cache->lInUse)) SlotCacheTouch(cache, static_cast<LONG>(slot - 1));
    return;
  }
  if (id == 0) return;
  // A new version takes over the entry of its predecessor, so no other body is evicted for it.
  if (inherited >= 1 && inherited <= static_cast<DWORD>(cache->lInUse)) {
    const LONG i = static_cast<LONG>(inherited - 1);
    e[i].pObject = object;
    GiveSlot(object, inherited);
    SlotCacheTouch(cache, i);
    return;
  }
  if (cache->lInUse < cache->lCapacity) {
    const LONG i = cache->lInUse++;
    e[i].pObject = object;
    GiveSlot(object, static_cast<DWORD>(i) + 1);
    LinkNew(cache, i);
    return;
  }
  const LONG i = cache->lReplaceNext;
  // The evicted body loses its flag, so a later SlotCachePlace finds it a new entry instead of
  // claiming a slot that now belongs to another body.
  if (e[i].pObject && e[i].pObject != object) e[i].pObject->dwFlags &= ~KLBO_SLOT;
  e[i].pObject = object;
  GiveSlot(object, static_cast<DWORD>(i) + 1);
  SlotCacheTouch(cache, i);
}

}  // namespace jc

// The controller's slot caches: one per body kind per loaded page module, built from
// the module's four cache words; they give bodies 1-based printer slot numbers and
// keep the entries in most-recently-used order.
#pragma once

#include "kl/jobctx.h"

namespace jc {

// A zero-filled cache of `capacity` entries (header and entries in one GlobalAlloc
// block), or NULL when the block cannot be had. A capacity above what a 32-bit block
// holds gives NULL as well.
SlotCache* SlotCacheCreate(DWORD capacity);
void SlotCacheFree(SlotCache* cache);

// Gives the body of `object` its slot number before the page module sees it. A NULL
// cache behaves as capacity 0 (the body id becomes 0: drawn once). `inherited` is
// the slot of an older version of the body (0: none).
void SlotCachePlace(SlotCache* cache, BodyObject* object, DWORD inherited);

// Makes entry `index` the most recently used.
void SlotCacheTouch(SlotCache* cache, LONG index);

// The body id of an object (0 when it has no body).
DWORD BodyId(const BodyObject* object);
void SetBodyId(BodyObject* object, DWORD id);

}  // namespace jc

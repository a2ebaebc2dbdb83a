// Glyph cache of the journal recorder: block bank formatting, queue operations,
// glyph lookup and entry with eviction by class, and the cache lifecycle.
#include "glyphcache.h"

#include "kl/plugin.h"

namespace {

// The class queue of a glyph handle, by its bits 8..15: 0 and 1 share class 1 so
// that glyphs with handles below 0x200 survive eviction longest.
GlyphQueue* ClassQueue(GlyphCache* cache, HGLYPH hg) {
  ULONG c = (hg >> 8) & 0xFF;
  return &cache->classQueue[c <= 1 ? 0 : c == 2 ? 1 : 2];
}

// Every insertion goes to the front: callers set the cursor to the first block.
void InsertFront(GlyphBlock* block, GlyphQueue* queue) {
  queue->cursor = queue->first;
  InsertEntry(block, queue);
}

void EmptyQueue(GlyphQueue* queue) { queue->first = queue->last = queue->cursor = nullptr; }

// Formats the bank the cache holds: count 0, class queues empty, every block free.
BOOL FormatBank(GlyphCache* cache) {
  cache->count = 0;
  for (GlyphQueue& q : cache->classQueue) EmptyQueue(&q);
  return ConfigBlankBank(cache->bank, GLYPH_BANK_BLOCK_SIZE, GLYPH_BANK_BLOCKS, &cache->freeQueue) != nullptr;
}

}  // namespace

GlyphQueue* ConfigBlankBank(void* bank, ULONG blockSize, ULONG blockCount, GlyphQueue* queue) {
  // A block narrower than its fields would let the last one run past the bank; ids
  // are 16-bit.
  if (!bank || !queue || blockCount == 0 || blockCount > 0xFFFF || blockSize < sizeof(GlyphBlock) ||
      blockSize % alignof(GlyphBlock) != 0)
    return nullptr;
  EmptyQueue(queue);
  BYTE* base = static_cast<BYTE*>(bank);
  auto at = [&](ULONG i) { return reinterpret_cast<GlyphBlock*>(base + static_cast<size_t>(i) * blockSize); };
  for (ULONG i = 0; i < blockCount; ++i) {
    GlyphBlock* b = at(i);
    b->cacheId = static_cast<USHORT>(i + 1);
    b->reserved = 0;
    b->prev = i > 0 ? at(i - 1) : nullptr;
    b->next = i + 1 < blockCount ? at(i + 1) : nullptr;
    b->hg = 0;
    b->fontUniq = 0;
  }
  queue->first = queue->cursor = at(0);
  queue->last = at(blockCount - 1);
  return queue;
}

GlyphQueue* CreateQueue(GlyphQueue* queue) {
  if (!queue) {
    queue = static_cast<GlyphQueue*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(GlyphQueue), KLPDEV_POOL_TAG));
    if (!queue) return nullptr;
  }
  EmptyQueue(queue);
  return queue;
}

void InsertEntry(GlyphBlock* block, GlyphQueue* queue) {
  if (!queue->first) {
    block->next = block->prev = nullptr;
    queue->first = queue->last = queue->cursor = block;
    return;
  }
  GlyphBlock* before = queue->cursor;
  if (!before) {  // no cursor: after the last block
    block->prev = queue->last;
    block->next = nullptr;
    queue->last->next = block;
    queue->last = block;
  } else {
    block->next = before;
    block->prev = before->prev;
    if (before->prev)
      before->prev->next = block;
    else
      queue->first = block;
    before->prev = block;
  }
  queue->cursor = block;
}

GlyphBlock* TakeEntry(GlyphBlock* block, GlyphQueue* queue) {
  if (!queue->first) return nullptr;
  if (!block) block = queue->cursor;
  if (!block) return nullptr;
  if (block == queue->cursor) queue->cursor = block->next;
  if (block->prev)
    block->prev->next = block->next;
  else
    queue->first = block->next;
  if (block->next)
    block->next->prev = block->prev;
  else
    queue->last = block->prev;
  block->next = block->prev = nullptr;
  if (!queue->first) EmptyQueue(queue);
  return block;
}

ULONG SearchGlyph(GlyphCache* cache, HGLYPH hg, FONTOBJ* font) {
  if (!cache || !cache->bank || !font || font->iUniq == 0) return 0;
  GlyphQueue* q = ClassQueue(cache, hg);
  for (GlyphBlock* b = q->first; b; b = b->next) {
    if (b->hg == hg && b->fontUniq == font->iUniq) {
      TakeEntry(b, q);
      InsertFront(b, q);
      return b->cacheId;
    }
  }
  return 0;
}

void AdjustGlyphCacheInfo(GlyphCache* cache) {
  while (cache->count >= cache->capacity) {
    GlyphBlock* victim = nullptr;
    for (int c = GLYPH_CACHE_CLASSES - 1; c >= 0 && !victim; --c) {
      GlyphQueue* q = &cache->classQueue[c];
      if (q->last) victim = TakeEntry(q->last, q);
    }
    if (!victim) {  // the count claims glyphs no queue holds: nothing left to evict
      cache->count = 0;
      return;
    }
    InsertFront(victim, &cache->freeQueue);
    --cache->count;
  }
}

ULONG CacheGlyph(GlyphCache* cache, HGLYPH hg, FONTOBJ* font) {
  if (!cache || !cache->bank || !font || font->iUniq == 0) return 0;
  AdjustGlyphCacheInfo(cache);
  GlyphQueue* freeQ = &cache->freeQueue;
  GlyphBlock* b = TakeEntry(freeQ->first, freeQ);
  if (!b) return 0;
  b->hg = hg;
  b->fontUniq = font->iUniq;
  ++cache->count;
  InsertFront(b, ClassQueue(cache, hg));
  return b->cacheId;
}

BOOL StartGlyphCache(GlyphCache* cache, LONG capacity) {
  FreeGlyphCache(cache);
  if (capacity < 1 || capacity > static_cast<LONG>(GLYPH_BANK_BLOCKS)) return FALSE;
  cache->bank = static_cast<GlyphBlock*>(EngAllocMem(FL_ZERO_MEMORY, GLYPH_BANK_SIZE, KLPDEV_POOL_TAG));
  if (!cache->bank) return FALSE;
  cache->capacity = capacity;
  if (!FormatBank(cache)) {
    FreeGlyphCache(cache);
    return FALSE;
  }
  return TRUE;
}

BOOL ResetGlyphCache(GlyphCache* cache) {
  if (!cache->bank || !FormatBank(cache)) {
    FreeGlyphCache(cache);
    return FALSE;
  }
  return TRUE;
}

void FreeGlyphCache(GlyphCache* cache) {
  if (cache->bank) EngFreeMem(cache->bank);
  *cache = GlyphCache{};
}

// The journal recorder's glyph cache: a bank of fixed blocks, doubly linked queues of
// them (ConfigBlankBank, CreateQueue, InsertEntry, TakeEntry), the lookup and entry of
// glyphs by (glyph handle, font unique id) in three class queues kept most recently
// used first (SearchGlyph, CacheGlyph, AdjustGlyphCacheInfo), and the cache's
// document and page lifecycle (StartGlyphCache, ResetGlyphCache, FreeGlyphCache).
//
// The reader of the journal keeps a table of the same capacity and replaces an entry
// whenever a GlyphObj names its id, so every id handed out here must name exactly the
// glyph the recorder last defined under it.
#pragma once

#include <cstddef>

#include "klwin/winddi.h"

#define GLYPH_BANK_BLOCKS 2001u      // blocks of a bank; one more than the usual capacity
#define GLYPH_BANK_BLOCK_SIZE 20u    // bytes per block as the bank is formatted
#define GLYPH_BANK_SIZE 40020u       // GLYPH_BANK_BLOCKS * GLYPH_BANK_BLOCK_SIZE
#define GLYPH_CACHE_CLASSES 3u

// One block of the bank. The cache id is the block's number counted from 1 and never
// changes, so a block carries its id through every reuse.
struct GlyphBlock {
  USHORT cacheId;
  USHORT reserved;
  GlyphBlock* next;
  GlyphBlock* prev;
  HGLYPH hg;
  ULONG fontUniq;
};
static_assert(sizeof(GlyphBlock) == GLYPH_BANK_BLOCK_SIZE);
static_assert(offsetof(GlyphBlock, next) == 4 && offsetof(GlyphBlock, prev) == 8);
static_assert(offsetof(GlyphBlock, hg) == 12 && offsetof(GlyphBlock, fontUniq) == 16);
static_assert(GLYPH_BANK_SIZE == GLYPH_BANK_BLOCKS * GLYPH_BANK_BLOCK_SIZE);

// A queue of blocks linked both ways; empty when all three pointers are null.
struct GlyphQueue {
  GlyphBlock* first;
  GlyphBlock* last;
  GlyphBlock* cursor;
};
static_assert(sizeof(GlyphQueue) == 12);

// The cache as the recorder's private state holds it: the bank, the capacity taken
// from the PDEV, the number of cached glyphs, the free queue and the class queues
// (index 0 = class 1: handle bits 8..15 of 0 or 1; 1 = class 2: value 2; 2 = class 3).
struct GlyphCache {
  GlyphBlock* bank;
  LONG capacity;
  LONG count;
  GlyphQueue freeQueue;
  GlyphQueue classQueue[GLYPH_CACHE_CLASSES];
};
static_assert(sizeof(GlyphCache) == 60);
static_assert(offsetof(GlyphCache, freeQueue) == 12 && offsetof(GlyphCache, classQueue) == 24);

// Formats blockCount blocks of blockSize bytes at bank into queue, in order: block i
// gets cache id i + 1 and is linked to blocks i - 1 and i + 1; the first block is the
// queue's first and cursor, the last its last. The bank must hold blockCount *
// blockSize bytes. Returns queue, or NULL (queue untouched) when bank or queue is
// NULL, blockCount is 0 or above 0xFFFF, or a block does not fit blockSize (smaller
// than a GlyphBlock or not a multiple of its alignment).
GlyphQueue* ConfigBlankBank(void* bank, ULONG blockSize, ULONG blockCount, GlyphQueue* queue);

// Empties queue and returns it; with NULL, allocates an empty one (engine memory, pool
// tag "Dklm", freed with EngFreeMem) and returns it, or NULL when memory is short.
GlyphQueue* CreateQueue(GlyphQueue* queue);

// Links block into queue just before the cursor and makes it the cursor (before the
// first it becomes the first; with no cursor in a non-empty queue it goes after the
// last). An empty queue gets the block as first, last and cursor.
void InsertEntry(GlyphBlock* block, GlyphQueue* queue);

// Unlinks block (NULL: the cursor's block) from queue and returns it, or NULL when
// the queue is empty. When the taken block was the cursor, the cursor moves to its
// next block. The block must be in queue.
GlyphBlock* TakeEntry(GlyphBlock* block, GlyphQueue* queue);

// The cache id of the glyph (hg, font's unique id), moved to the front of its class
// queue; 0 when it is not cached, when the cache has no bank, or when font is NULL or
// its unique id is 0 (such fonts never use the cache).
ULONG SearchGlyph(GlyphCache* cache, HGLYPH hg, FONTOBJ* font);

// Enters the glyph (after a SearchGlyph miss), evicting the least recently used glyph
// of the highest class present when the cache is full, and returns its cache id
// (1..capacity; a full cache gives the id of the glyph just evicted). 0 when the cache
// has no bank or no free block, or font is NULL or its unique id is 0.
ULONG CacheGlyph(GlyphCache* cache, HGLYPH hg, FONTOBJ* font);

// Evicts glyphs until the count is below the capacity: the last block of class 3, else
// of class 2, else of class 1, each put at the front of the free queue.
void AdjustGlyphCacheInfo(GlyphCache* cache);

// Start of document: allocates a zero-filled bank of GLYPH_BANK_SIZE bytes (engine
// memory, "Dklm"), sets the capacity, count 0, empties the class queues and formats
// the bank into the free queue. 1 on success; 0 (nothing left allocated, cache zeroed)
// when memory is short or capacity is not within 1..GLYPH_BANK_BLOCKS. A previous
// bank of the cache is freed first.
[[nodiscard]] BOOL StartGlyphCache(GlyphCache* cache, LONG capacity);

// Start of a page that may be reordered: count 0, class queues emptied, bank formatted
// again, capacity kept. 1 on success; 0 when there is no bank (the cache is then freed).
[[nodiscard]] BOOL ResetGlyphCache(GlyphCache* cache);

// Frees the bank (when there is one) and zeroes the cache.
void FreeGlyphCache(GlyphCache* cache);

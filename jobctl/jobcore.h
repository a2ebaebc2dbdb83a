// The per-job pieces of the replay core: the three private heaps, the four object
// tables, the glyph limits, and the slot caches behind a page module's cache words.
#pragma once

#include "kl/jobctx.h"

namespace jc {

// Heap sizes: the page heap holds one group of four pages.
#define KLJC_PAGE_HEAP_INITIAL 368u
#define KLJC_PAGE_HEAP_MAX 1472u
#define KLJC_RECORD_HEAP_INITIAL 1048576u
#define KLJC_RECORD_HEAP_MAX 67108864u
#define KLJC_BODY_HEAP_INITIAL 4080u
#define KLJC_BODY_HEAP_MAX 25165824u

// Creates the page, record and body heaps in that order; false (with those made
// destroyed) when one cannot be had.
[[nodiscard]] bool CreateJobHeaps(JobContext* job);
void DestroyJobHeaps(JobContext* job);

// The four object tables with the capacities of the JobSettings copy (+20 pens, +24
// brushes, +28 glyphs, +32 bitmaps); false when a table cannot be had (the tables
// made stay for DestroyObjectTables).
[[nodiscard]] bool CreateObjectTables(JobContext* job);
// Releases every object held and frees the tables.
void DestroyObjectTables(JobContext* job);
// Clears the slot mark of every object held (page modules unloaded).
void ClearSlotMarks(JobContext* job);

// Glyph limits: 64 dots for a 300-dpi axis, else 128.
void SetGlyphLimits(JobContext* job);

// Replaces the four capacity words of a started module's PageModuleOps by slot
// caches of those capacities. False when a cache cannot be had: the words then hold
// no cache (NULL), so the module must be ended.
[[nodiscard]] bool MakeSlotCaches(PageModuleOps* ops);
// Frees the caches and clears the words (before the module's EndDoc or AbortDoc).
void FreeSlotCaches(PageModuleOps* ops);

}  // namespace jc

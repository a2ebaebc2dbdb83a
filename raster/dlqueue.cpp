// Download queues of cached bitmaps, patterns and palettes: filled when they are
// defined, sent in one download section ahead of the next band that is flushed (serial
// pages) or moved into the host band's lists before it is played (host-rendered pages).
#include <cstring>

#include "hostband.h"
#include "image.h"

// Blocks are appended at the tail, so following link visits the bitmaps in the order they were
// queued. An entry with a nonzero format owns its coded data, while the raw 1-bit rows of format 0
// are borrowed and not freed by the queue.
struct IMMDCachedQueueBlock {
  IMMDCachedQueueBlock* link;
  DWORD count;
  struct Entry {
    BYTE width, height;
    DWORD format;
    WORD id;
    // With a nonzero format this starts with a 4-byte length that counts itself; with format 0 it
    // is bare rows of (width + 7) / 8 bytes.
    BYTE* data;
  } entries[100];
};

// New blocks are pushed at the head, so the head is the one block with room left and the oldest
// comes last. The data pointers are borrowed and must stay valid until the pattern is written or
// dropped.
struct IMMDPatternQueueBlock {
  IMMDPatternQueueBlock* link;
  DWORD count;
  struct Entry {
    WORD width, height, id;
    const BYTE* data;
  } entries[50];
};

// Chained like the pattern blocks, but each entry owns its colour array until it is written,
// dropped or handed to the host band.
struct IMMDPaletteQueueBlock {
  IMMDPaletteQueueBlock* link;
  DWORD count;
  struct Entry {
    WORD id;
    // One less than the number of colours, so that 256 fits into a byte.
    BYTE countMinus1;
    BYTE* entries;
  } entries[25];
};

namespace immd {

namespace {

// These must equal the array sizes in the three block structs; a larger value would let the queue
// functions write past the entries.
constexpr DWORD kCachedPerBlock = 100, kPatternsPerBlock = 50, kPalettesPerBlock = 25;

// Data bytes of a cached bitmap's download: the coded block or the 1-bit rows.
DWORD CachedDataBytes(LONG w, LONG h, DWORD format, const BYTE* data) {
  // An impossible length word gives 0 here, which QueueCached turns into a refusal.
  if (format != 0) return CodedLength(data);
  return static_cast<DWORD>((w + 7) / 8) * static_cast<DWORD>(h);
}

// Ids below 0x4000 take one bit a pixel, higher ones four bytes. A 32 x 32 pattern counts 1024 / 8
// = 128 bytes under id 5 and 1024 * 4 = 4096 bytes under id 0x4000.
DWORD PatternDataBytes(LONG w, LONG h, DWORD id) {
  uint64_t bits = static_cast<uint64_t>(w) * static_cast<DWORD>(h);
  return static_cast<DWORD>(id < 0x4000 ? bits / 8 : bits * 4);
}

}  // namespace

// On success the queue takes over a coded block; on an error nothing has been queued and the data
// is still the caller's to free.
IMMDResult QueueCached(IMMDOutContext* out, LONG w, LONG h, DWORD format, DWORD id, BYTE* data) {
  // Width, height and format are 8-bit fields on the wire.
  if (w < 0 || w > 0xFF || h < 0 || h > 0xFF || format > 0xFF || id > 0xFFFF || !data) return IMMD_ERR_PARAM;
  DWORD bytes = CachedDataBytes(w, h, format, data);
  if (format != 0 && bytes == 0) return IMMD_ERR_PARAM;
  // The walk ends at the last block, or at the null head of an empty queue. Gaps that
  // DropCachedDownload leaves in earlier blocks are not refilled, which keeps the order of
  // definition.
  IMMDCachedQueueBlock** at = &out->cachedQueue;
  while (*at && (*at)->link) at = &(*at)->link;
  IMMDCachedQueueBlock* block = *at;
  if (!block || block->count == kCachedPerBlock) {
    // Neither link nor count is set below, so this relies on Alloc returning zeroed memory.
    auto* fresh = static_cast<IMMDCachedQueueBlock*>(Alloc(sizeof(IMMDCachedQueueBlock)));
    if (!fresh) return IMMD_ERR_MEMORY;
    if (block) {
      block->link = fresh;
    } else {
      *at = fresh;
    }
    block = fresh;
  }
  block->entries[block->count++] = {static_cast<BYTE>(w), static_cast<BYTE>(h), format, static_cast<WORD>(id), data};
  // Keeps the wire size in step with WriteDownloads: an 8-byte head and the data padded to 4. A
  // raw 10 x 3 bitmap has 2 * 3 = 6 data bytes and adds 8 + 8 = 16.
  out->cachedBytes += 8 + Round4(bytes);
  return IMMD_OK;
}

IMMDResult QueuePattern(IMMDOutContext* out, LONG w, LONG h, DWORD id, const BYTE* data) {
  // The serial download carries the width in 8 bits; host playback reads the record.
  if (w < 0 || w > (SerialType(out->pageType) ? 0xFF : 0xFFFF) || h < 0 || h > 0xFFFF || id > 0xFFFF)
    return IMMD_ERR_PARAM;
  // A null pointer is accepted only for a pattern without pixels, for which WriteDownloads sends
  // no data.
  if (!data && w * h != 0) return IMMD_ERR_PARAM;
  IMMDPatternQueueBlock* head = out->patternQueue;
  if (!head || head->count == kPatternsPerBlock) {
    auto* fresh = static_cast<IMMDPatternQueueBlock*>(Alloc(sizeof(IMMDPatternQueueBlock)));
    if (!fresh) return IMMD_ERR_MEMORY;
    fresh->link = head;
    out->patternQueue = head = fresh;
  }
  head->entries[head->count++] = {static_cast<WORD>(w), static_cast<WORD>(h), static_cast<WORD>(id), data};
  out->patternBytes += 8 + PatternDataBytes(w, h, id);
  return IMMD_OK;
}

IMMDResult QueuePalette(IMMDOutContext* out, DWORD id, DWORD countMinus1, BYTE* entries) {
  if (id > 0xFFFF || countMinus1 > 0xFF || !entries) return IMMD_ERR_PARAM;
  IMMDPaletteQueueBlock* head = out->paletteQueue;
  if (!head || head->count == kPalettesPerBlock) {
    auto* fresh = static_cast<IMMDPaletteQueueBlock*>(Alloc(sizeof(IMMDPaletteQueueBlock)));
    if (!fresh) return IMMD_ERR_MEMORY;
    fresh->link = head;
    out->paletteQueue = head = fresh;
  }
  head->entries[head->count++] = {static_cast<WORD>(id), static_cast<BYTE>(countMinus1), entries};
  // A 4-byte head and 4 bytes a colour: countMinus1 = 0 adds 8 bytes, 255 adds 1028.
  out->paletteBytes += 4 + 4 * (countMinus1 + 1);
  return IMMD_OK;
}

// Removes each queued bitmap with this id and closes the gaps in place, so the others keep their
// order. A block may end up with no entries and still stay linked.
void DropCachedDownload(IMMDOutContext* out, DWORD id) {
  for (IMMDCachedQueueBlock* b = out->cachedQueue; b; b = b->link) {
    DWORD kept = 0;
    for (DWORD i = 0; i < b->count; ++i) {
      auto& e = b->entries[i];
      if (e.id != id) {
        b->entries[kept++] = e;
        continue;
      }
      // This has to run before the Free, because the size of a coded block is read from its own
      // length word. It takes back exactly what QueueCached added.
      out->cachedBytes -= 8 + Round4(CachedDataBytes(e.width, e.height, e.format, e.data));
      if (e.format != 0) Free(e.data);
    }
    b->count = kept;
  }
}

void WriteDownloads(IMMDOutContext* out) {
  IMMDOutStream* s = &out->stream;
  for (IMMDCachedQueueBlock* b = out->cachedQueue; b; b = b->link) {
    for (DWORD i = 0; i < b->count; ++i) {
      auto& e = b->entries[i];
      PutByte(s, DL_LOAD_CACHED);
      PutByte(s, e.width);
      PutByte(s, e.height);
      PutByte(s, static_cast<BYTE>(e.format));
      Put16(s, e.id);
      PutByte(s, 0);
      PutByte(s, 0);
      if (e.format != 0) {
        DWORD len = CodedLength(e.data);
        Put32(s, len);
        // The length word has already gone out through Put32, so the copy starts behind it. A
        // length of 13 gives 4 + 9 bytes and 3 of padding, 16 in all.
        PutBlock(s, e.data + 4, len - 4);
        PutPad(s, Round4(len) - len);
        Free(e.data);  // coded blocks belong to the download
        // Cleared so that DropDownloads, called at the end, does not free the block a second time.
        e.data = nullptr;
      } else {
        DWORD n = CachedDataBytes(e.width, e.height, 0, e.data);
        PutBlock(s, e.data, n);
        PutPad(s, Round4(n) - n);
      }
    }
  }
  for (IMMDPatternQueueBlock* b = out->patternQueue; b; b = b->link) {
    for (DWORD i = 0; i < b->count; ++i) {
      auto& e = b->entries[i];
      PutByte(s, DL_LOAD_PATTERN);
      PutByte(s, static_cast<BYTE>(e.width));
      Put16(s, e.height);
      Put16(s, e.id);
      PutByte(s, 0);
      PutByte(s, 0);
      DWORD n = PatternDataBytes(e.width, e.height, e.id);
      if (n) PutBlock(s, e.data, n);
    }
  }
  for (IMMDPaletteQueueBlock* b = out->paletteQueue; b; b = b->link) {
    for (DWORD i = 0; i < b->count; ++i) {
      auto& e = b->entries[i];
      PutByte(s, DL_LOAD_PALETTE);
      PutByte(s, e.countMinus1);
      Put16(s, e.id);
      PutBlock(s, e.entries, 4 * (e.countMinus1 + 1u));
      Free(e.entries);
      e.entries = nullptr;
    }
  }
  DropDownloads(out, kQueueAll);
}

// Empties the queues chosen by the bits in queues and zeroes their byte totals, freeing the data
// that the entries own along with the blocks.
void DropDownloads(IMMDOutContext* out, DWORD queues) {
  if (queues & kQueueCached) {
    for (IMMDCachedQueueBlock* b = out->cachedQueue; b;) {
      for (DWORD i = 0; i < b->count; ++i) {
        if (b->entries[i].format != 0) Free(b->entries[i].data);
      }
      IMMDCachedQueueBlock* next = b->link;
      Free(b);
      b = next;
    }
    out->cachedQueue = nullptr;
    out->cachedBytes = 0;
  }
  if (queues & kQueuePatterns) {
    for (IMMDPatternQueueBlock* b = out->patternQueue; b;) {
      IMMDPatternQueueBlock* next = b->link;
      Free(b);
      b = next;
    }
    out->patternQueue = nullptr;
    out->patternBytes = 0;
  }
  if (!(queues & kQueuePalettes)) return;
  for (IMMDPaletteQueueBlock* b = out->paletteQueue; b;) {
    for (DWORD i = 0; i < b->count; ++i) Free(b->entries[i].entries);
    IMMDPaletteQueueBlock* next = b->link;
    Free(b);
    b = next;
  }
  out->paletteQueue = nullptr;
  out->paletteBytes = 0;
}

}  // namespace immd

// ---- moving downloads into the host band ------------------------------------------------

namespace immd {

namespace {

// Reverses a list of queue blocks (pattern and palette blocks are pushed at the head,
// so their oldest block comes last).
template <typename Block>
Block* Reverse(Block* b) {
  Block* out = nullptr;
  while (b) {
    Block* next = b->link;
    b->link = out;
    out = b;
    b = next;
  }
  return out;
}

// Moves the entries of the blocks (oldest block first) by move(entry), which returns
// false when memory runs out; the entries not moved stay queued in their order.
template <typename Block, typename Move>
IMMDResult MoveAll(Block** head, bool pushedAtHead, DWORD* total, Move move) {
  // The oldest block has to go first, so that when an id was defined twice the later definition is
  // moved last and replaces the earlier one.
  Block* b = pushedAtHead ? Reverse(*head) : *head;
  while (b) {
    DWORD i = 0;
    while (i < b->count && move(b->entries[i])) ++i;
    if (i < b->count) {
      // The entries before i already belong to the band and must not be moved or freed again, so
      // the rest slide down to index 0.
      std::memmove(b->entries, b->entries + i, (b->count - i) * sizeof b->entries[0]);
      b->count -= i;
      *head = pushedAtHead ? Reverse(b) : b;
      return IMMD_ERR_MEMORY;
    }
    Block* next = b->link;
    Free(b);
    b = next;
  }
  *head = nullptr;
  *total = 0;
  return IMMD_OK;
}

// The search starts behind head, where the caller has just put the new entry, so the new entry
// cannot match itself. It stops at the first match.
template <typename Entry, typename Same, typename Release>
void UnlinkFirstOlder(Entry* head, Same same, Release release) {
  for (Entry** at = &head->link; *at; at = &(*at)->link) {
    if (same(*at)) {
      Entry* old = *at;
      *at = old->link;
      release(old);
      return;
    }
  }
}

// A nonzero top byte in key marks rows that were allocated for this entry; raw rows are borrowed
// and left alone.
void ReleaseCached(CachedBitmapEntry* e) {
  if (e->key >> 24) Free(e->rows);
  Free(e);
}

}  // namespace

IMMDResult MoveCachedDownloads(IMMDOutContext* out) {
  IMMDHostBand* band = out->hostBand;
  return MoveAll(&out->cachedQueue, false, &out->cachedBytes, [&](IMMDCachedQueueBlock::Entry& q) {
    auto* e = static_cast<CachedBitmapEntry*>(Alloc(sizeof(CachedBitmapEntry)));
    if (!e) return false;
    e->width = q.width;
    e->height = q.height;
    e->key = q.id;
    e->rows = q.data;
    if (q.format == 3) {
      const uint64_t bytes = static_cast<uint64_t>((q.width + 7) / 8) * q.height;
      BYTE* rows = bytes ? static_cast<BYTE*>(Alloc(bytes)) : nullptr;
      if (bytes && !rows) {
        // q.data has not been touched yet, so the entry can stay queued and be moved by a later
        // call.
        Free(e);
        return false;
      }
      // A block that does not describe its bitmap leaves it blank.
      if (rows && !BitRunDecode(q.width, q.height, q.data, CodedLength(q.data), rows)) std::memset(rows, 0, bytes);
      Free(q.data);
      q.data = nullptr;
      e->rows = rows;
      // Marks the decoded rows as owned, for ReleaseCached. The id keeps the low 16 bits, which is
      // why the comparison below masks the key.
      e->key |= 0xFF000000u;
    } else if (q.format != 0) {
      // Only the bit-run code and raw rows are downloads of cached bitmaps.
      Free(q.data);
      Free(e);
      // Returning true counts the entry as dealt with and lets MoveAll go on; false would stop it
      // as if memory had run out.
      return true;
    }
    e->link = band->cachedBitmaps;
    band->cachedBitmaps = e;
    UnlinkFirstOlder(e, [&](const CachedBitmapEntry* o) { return (o->key & 0xFFFF) == q.id; }, ReleaseCached);
    return true;
  });
}

IMMDResult MovePatternDownloads(IMMDOutContext* out) {
  IMMDHostBand* band = out->hostBand;
  return MoveAll(&out->patternQueue, true, &out->patternBytes, [&](const IMMDPatternQueueBlock::Entry& q) {
    auto* e = static_cast<PatternEntry*>(Alloc(sizeof(PatternEntry)));
    if (!e) return false;
    e->data = q.data;
    e->width = q.width;
    e->height = q.height;
    e->id = q.id;
    // The kind follows from the id alone: 0 for id 0, 1 for the one-bit ids below 0x4000, 32 for
    // the rest.
    e->kind = q.id == 0 ? 0 : (q.id < 0x4000 ? 1 : 32);
    e->link = band->patterns;
    band->patterns = e;
    UnlinkFirstOlder(e, [&](const PatternEntry* o) { return o->id == q.id; }, [](PatternEntry* o) { Free(o); });
    return true;
  });
}

IMMDResult MovePaletteDownloads(IMMDOutContext* out) {
  IMMDHostBand* band = out->hostBand;
  return MoveAll(&out->paletteQueue, true, &out->paletteBytes, [&](IMMDPaletteQueueBlock::Entry& q) {
    auto* e = static_cast<PaletteEntry*>(Alloc(sizeof(PaletteEntry)));
    if (!e) return false;
    e->countMinus1 = q.countMinus1;
    e->id = q.id;
    e->colours = reinterpret_cast<DWORD*>(q.entries);
    // The colours now belong to the band's entry, whose release function below frees them.
    q.entries = nullptr;
    e->link = band->palettes;
    band->palettes = e;
    UnlinkFirstOlder(e, [&](const PaletteEntry* o) { return o->id == q.id; }, [](PaletteEntry* o) {
      Free(o->colours);
      Free(o);
    });
    return true;
  });
}

}  // namespace immd

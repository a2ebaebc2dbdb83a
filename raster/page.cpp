// Pages and bands: IMMDNewPage, IMMDNextBand, IMMDClosePage, IMMDDisposePage, band
// lists made on first use, open span records, and the release chains that free the
// memory records point to once no band can read it any more.
#include <cstring>

#include "immdapi.h"
#include "hostband.h"

namespace immd {

// ---- release chains -------------------------------------------------------------

IMMDResult ReserveRelease(ReleaseChain** chain) {
  ReleaseChain* head = *chain;
  if (head && head->count < head->capacity) return IMMD_OK;
  WORD capacity = 16;
  auto* block = static_cast<ReleaseChain*>(Alloc(sizeof(ReleaseChain)));
  if (!block) {
    capacity = 8;
    block = static_cast<ReleaseChain*>(Alloc(offsetof(ReleaseChain, blocks) + 8 * sizeof(void*)));
  }
  if (!block) return IMMD_ERR_MEMORY;
  block->capacity = capacity;
  block->link = head;
  *chain = block;
  return IMMD_OK;
}

void StoreRelease(void* block, ReleaseChain** chain) {
  ReleaseChain* head = *chain;
  head->blocks[head->count++] = block;
}

IMMDResult DeferRelease(void* block, ReleaseChain** chain) {
  IMMDResult r = ReserveRelease(chain);
  if (r != IMMD_OK) return r;
  StoreRelease(block, chain);
  return IMMD_OK;
}

void ReleaseChainNow(ReleaseChain** chain) {
  ReleaseChain* c = *chain;
  while (c) {
    for (WORD i = 0; i < c->count; ++i) Free(c->blocks[i]);
    ReleaseChain* next = c->link;
    Free(c);
    c = next;
  }
  *chain = nullptr;
}

// ---- slots ------------------------------------------------------------------------

void ResetSlot(BandSlot* slot) {
  slot->list = nullptr;
  slot->ropSent = 0xA8;
  slot->chain = nullptr;
  slot->openSpans = nullptr;
  slot->oneBitSent = 0x000000;
  slot->zeroBitSent = 0xFFFFFF;
  slot->foregroundSent = 0x000000;
  slot->backgroundSent = 0xFFFFFF;
  slot->patternTransparencySent = 1;
  slot->patternIdSent = 0;
  slot->imageTransparencySent = 1;
  slot->paletteSent = 0xFFFFFFFFu;
  slot->spanTop = 0;
}

namespace {

void WidenRange(SHORT* first, SHORT* last, LONG band) {
  if (band < *first) *first = static_cast<SHORT>(band);
  if (band > *last) *last = static_cast<SHORT>(band);
}

// Frees a slot's list, releases its chain and frees its span record.
void ClearSlot(BandSlot* slot) {
  FreeBandList(slot->list);
  ReleaseChainNow(&slot->chain);
  Free(slot->openSpans);
  ResetSlot(slot);
}

// The error that lost the band, or 0.
IMMDResult FlushSlot(Page* page, LONG band, IMMDOutputProc proc, void* user) {
  BandSlot* slot = &page->slots[band];
  (void)DlEndBand(slot->list, page->out);  // a full node is the only failure; the list's end then ends the band
  IMMDResult r = FlushBand(proc, user, band, slot->list, page->out);
  ClearSlot(slot);
  return r;
}

// The bands IMMDNextBand and IMMDClosePage flush: the window on banded pages, the
// touched bands otherwise, never past the last band of the page. True when a band
// was lost.
bool FlushRange(Page* page, IMMDOutputProc proc, void* user, SHORT* rangeLast) {
  bool banded = BandedType(page->type);
  LONG first = banded ? page->windowFirst : page->touchedFirst;
  LONG last = banded ? page->windowLast : page->touchedLast;
  if (last > page->bandCount - 1) last = page->bandCount - 1;
  *rangeLast = static_cast<SHORT>(last);
  if (first == kEmpty) return false;
  if (first < 0) first = 0;
  bool lost = false;
  for (LONG b = first; b <= last; ++b) {
    if (b == page->bandCount - 1) continue;
    if (page->slots[b].list && FlushSlot(page, b, proc, user) != IMMD_OK) lost = true;
  }
  return lost;
}

// Banded pages: lists drawn outside the window are dropped unsent.
void DiscardTouched(Page* page) {
  if (page->touchedFirst == kEmpty) return;
  for (LONG b = page->touchedFirst; b <= page->touchedLast && b < page->bandCount - 1; ++b) {
    if (page->slots[b].list) ClearSlot(&page->slots[b]);
  }
}

// Frees the whole page: states, every slot still holding something, pools, chains.
void EndPage(IMMDHandle h) {
  IMMDPageContainer* c = h->page;
  Page* page = c->page;
  FreeAllGStates(c);
  for (LONG b = 0; b < page->slotCount; ++b) {
    BandSlot* slot = &page->slots[b];
    if (slot->list || slot->chain || slot->openSpans) ClearSlot(slot);
  }
  PathPoolFree(page);
  FreeWindowRegion(page);
  ReleaseChainNow(&page->pageChain);
  HostBandEndPage(h->out->hostBand);
  Free(page);
  Free(c);
  h->page = nullptr;
  Free(h->pageWork);
  h->pageWork = nullptr;
  h->cacheEnabled = 1;
}

}  // namespace

IMMDResult EnsureBandList(BandSlot* slot, LONG band, Page* page) {
  if (slot->list) return IMMD_OK;
  BandList* list = NewBandList(page->keptWidth, static_cast<WORD>(page->bandHeight), static_cast<WORD>(band),
                               (page->keptWidth - 1) * page->bandHeight * 4, page->out);
  if (!list) return IMMD_ERR_MEMORY;
  slot->list = list;
  WidenRange(&page->touchedFirst, &page->touchedLast, band);
  return IMMD_OK;
}

namespace {

IMMDResult FlushSpanRecord(BandSlot* slot, LONG band, Page* page) {
  IMMDResult r = PrepareState(slot, band * page->bandHeight, page);
  if (r != IMMD_OK) return r;
  SpanRecord* rec = slot->openSpans;
  if (!rec || rec->count == 0) return IMMD_OK;
  if (rec->count < kSpansPerRecord) {
    rec = static_cast<SpanRecord*>(ResizeBlock(rec, SpanRecordBytes(rec->count), 0));
    slot->openSpans = rec;
  }
  r = ReserveRelease(&slot->chain);
  if (r == IMMD_OK) r = DlSpans(slot->list, rec, page->out);
  if (r != IMMD_OK) return r;
  StoreRelease(rec, &slot->chain);
  slot->openSpans = nullptr;
  return IMMD_OK;
}

}  // namespace

IMMDResult SpanOut(LONG x1, LONG x2, LONG y, Page* page) {
  if (y < 0 || x1 < 0 || x2 < x1 || x2 > 0xFFFF || x2 - x1 + 1 > 0xFFFF) return IMMD_ERR_PARAM;
  LONG band = y / page->bandHeight;
  LONG row = y % page->bandHeight;
  if (band >= page->slotCount || x2 >= page->keptWidth) return IMMD_ERR_PARAM;
  BandSlot* slot = &page->slots[band];
  IMMDResult r = EnsureBandList(slot, band, page);
  if (r != IMMD_OK) return r;
  if (slot->openSpans && slot->openSpans->count >= kSpansPerRecord) {
    r = FlushSpanRecord(slot, band, page);
    if (r != IMMD_OK) return r;
  }
  if (!slot->openSpans) {
    slot->openSpans = static_cast<SpanRecord*>(Alloc(sizeof(SpanRecord)));
    if (!slot->openSpans) return IMMD_ERR_MEMORY;
  }
  slot->spanTop = band * page->bandHeight;
  SpanRecord* rec = slot->openSpans;
  WORD* s = rec->spans[rec->count++];
  s[0] = static_cast<WORD>(row);
  s[1] = static_cast<WORD>(x1);
  s[2] = static_cast<WORD>(x2 - x1 + 1);
  WidenRange(&page->spanFirst, &page->spanLast, band);
  return IMMD_OK;
}

IMMDResult FlushSpans(Page* page) {
  IMMDResult r = IMMD_OK;
  if (page->spanFirst != kEmpty) {
    for (LONG b = page->spanFirst; b <= page->spanLast; ++b) {
      BandSlot* slot = &page->slots[b];
      if (!slot->openSpans) continue;
      r = FlushSpanRecord(slot, b, page);
      if (r != IMMD_OK) break;
    }
  }
  page->spanFirst = kEmpty;
  page->spanLast = -1;
  return r;
}

// Hands a block to the chain of the highest band that holds a list: bands are
// flushed in increasing order, and the page's last band (and the extra row slot
// below it) only when the page ends, so every band that can read the block has been
// sent by then. With no list anywhere the page keeps the block until it ends.
IMMDResult ReleaseWithLastBand(void* block, Page* page) {
  ReleaseChain** chain = &page->pageChain;
  LONG extra = page->slotCount - 1;
  LONG last = page->bandCount - 1;
  if (page->slots[extra].list) {
    chain = &page->slots[extra].chain;
  } else if (page->slots[last].list) {
    chain = &page->slots[last].chain;
  } else if (page->touchedFirst != kEmpty) {
    for (LONG b = page->touchedLast; b >= page->touchedFirst; --b) {
      if (page->slots[b].list) {
        chain = &page->slots[b].chain;
        break;
      }
    }
  }
  IMMDResult r = DeferRelease(block, chain);
  if (r != IMMD_OK) Free(block);
  return r;
}

}  // namespace immd

using namespace immd;

// Opens a page of the given type. IMMD_ERR_PARAM for a type outside 0..9 and while a
// page is open; IMMD_ERR_MEMORY with nothing made when memory runs out.
IMMDResult IMMDNewPage(SHORT type, IMMDHandle h) {
  if (!h || type < 0 || type > 9 || h->page) return IMMD_ERR_PARAM;
  // Screened bands are sent as two strips of 32 rows: taller bands would lose rows.
  if ((type == 6 || type == 7) && h->bandHeight > 64) return IMMD_ERR_PARAM;
  IMMDOutContext* out = h->out;
  LONG slots = h->bandCount + 1;
  auto* c = static_cast<IMMDPageContainer*>(Alloc(sizeof(IMMDPageContainer)));
  auto* page = static_cast<Page*>(Alloc(sizeof(Page) + static_cast<uint64_t>(slots) * sizeof(BandSlot)));
  bool newHost = false;
  if (c && page && type >= 2) {
    const LONG width = h->keptWidth - 1;
    if (!out->hostBand) {
      out->hostBand = HostBandCreate(width, h->bandHeight);
      newHost = out->hostBand != nullptr;
    } else {
      out->hostBand = HostBandReset(width, h->bandHeight, out->hostBand);
    }
    // The planes are made again at the page's size.
    FreePlaneBuffer(out);
  }
  GState* state = (c && page && (type < 2 || out->hostBand)) ? NewGState(h) : nullptr;
  if (!state) {
    if (newHost) {
      HostBandFree(out->hostBand);
      out->hostBand = nullptr;
    }
    Free(page);
    Free(c);
    return IMMD_ERR_MEMORY;
  }
  page->out = out;
  page->instance = h;
  page->type = type;
  page->scan.clipAlways = type == 3;
  page->setup.rop = page->setup.maskRop = 0xA8;
  page->setup.foreground = 0x000000;
  page->setup.background = 0xFFFFFF;
  page->setup.oneBit = 0x000000;
  page->setup.zeroBit = 0xFFFFFF;
  page->setup.patternTransparency = 1;
  page->setup.imageTransparency = 1;
  page->setup.paletteId = 0xFFFFFFFFu;
  page->keptWidth = h->keptWidth;
  page->keptHeight = h->keptHeight;
  page->bandHeight = h->bandHeight;
  page->bandCount = h->bandCount;
  page->slotCount = slots;
  page->resolution = h->resolution;
  page->touchedFirst = page->windowFirst = page->spanFirst = kEmpty;
  page->touchedLast = page->windowLast = page->spanLast = -1;
  page->options = h->options;
  page->matrixClass = 3;
  page->roundingOrientation = -1;
  page->slots = reinterpret_cast<BandSlot*>(page + 1);
  for (LONG b = 0; b < slots; ++b) ResetSlot(&page->slots[b]);
  c->top = state;
  c->page = page;

  h->page = c;
  h->windowCounter = 0;
  out->pageType = type;
  out->windowFirst = 0;
  out->windowIndex = 0;
  out->windowBands = static_cast<SHORT>(slots);

  IMMDResult r = IMMDSetScreen(nullptr, 1, h);
  if (r != IMMD_OK) {
    (void)IMMDDisposePage(h);
    if (newHost) {
      HostBandFree(out->hostBand);
      out->hostBand = nullptr;
    }
    return r;
  }
  return IMMD_OK;
}

// Sends the bands drawn so far (banded pages: the window just drawn) and opens the
// next window of `bands` bands. IMMD_ERR_PARAM without a page or for bands < 1;
// IMMD_ERR_MEMORY when a band of the window could not be sent (the window moves on).
IMMDResult IMMDNextBand(LONG bands, IMMDOutputProc proc, void* user, IMMDHandle h) {
  Page* page = OpenPage(h);
  if (!page || bands < 1) return IMMD_ERR_PARAM;
  SHORT rangeLast;
  LONG previousLast = page->windowLast;
  const bool lost = FlushRange(page, proc, user, &rangeLast);
  if (BandedType(page->type)) DiscardTouched(page);

  // Windows follow one another whatever their sizes.
  LONG first = previousLast + 1;
  LONG last = previousLast + bands;
  if (first > kEmpty - 1) first = kEmpty - 1;
  if (last > kEmpty - 1 || last < first) last = kEmpty - 1;
  if (rangeLast != page->bandCount - 1) {
    IMMDOutContext* out = page->out;
    out->windowFirst = static_cast<SHORT>(first);
    out->windowIndex = static_cast<SHORT>(h->windowCounter);
    out->windowBands = static_cast<SHORT>(bands > 0x7FFF ? 0x7FFF : bands);
    h->windowCounter++;
  }
  page->touchedFirst = kEmpty;
  page->touchedLast = -1;
  page->windowFirst = static_cast<SHORT>(first);
  page->windowLast = static_cast<SHORT>(last);
  IMMDResult r = ResetClipToWindow(page);
  return lost ? IMMD_ERR_MEMORY : r;
}

// Sends what remains of the page, the last band with the page's delete records,
// and ends the page. IMMD_ERR_MEMORY when a band could not be sent (the page ends).
IMMDResult IMMDClosePage(IMMDOutputProc proc, void* user, IMMDHandle h) {
  Page* page = OpenPage(h);
  if (!page) return IMMD_ERR_PARAM;
  FreeAllGStates(h->page);
  SHORT rangeLast;
  bool lost = FlushRange(page, proc, user, &rangeLast);

  LONG last = page->bandCount - 1;
  BandSlot* slot = &page->slots[last];
  bool existed = slot->list != nullptr;
  if (EnsureBandList(slot, last, page) == IMMD_OK) {
    RetireCachedBitmaps(slot, page);
    (void)ReleasePatterns(slot, page);
    (void)ReleasePalettes(slot, page);
    if (existed) (void)DlEndBand(slot->list, page->out);
    if (FlushBand(proc, user, last, slot->list, page->out) != IMMD_OK) lost = true;
    ClearSlot(slot);
  } else {
    RetireCachedBitmaps(nullptr, page);
    (void)ReleasePatterns(nullptr, page);
    (void)ReleasePalettes(nullptr, page);
    DropDownloads(page->out, kQueuePatterns | kQueuePalettes);
  }
  if (BandedType(page->type)) DiscardTouched(page);
  EndPage(h);
  return lost ? IMMD_ERR_MEMORY : IMMD_OK;
}

// Ends the page without sending anything.
IMMDResult IMMDDisposePage(IMMDHandle h) {
  Page* page = OpenPage(h);
  if (!page) return IMMD_ERR_PARAM;
  FreeAllGStates(h->page);
  RetireCachedBitmaps(nullptr, page);
  (void)ReleasePatterns(nullptr, page);
  (void)ReleasePalettes(nullptr, page);
  // The page's pattern and palette ids start again on the next page: their queued
  // downloads must not go out with it.
  DropDownloads(page->out, kQueuePatterns | kQueuePalettes);
  EndPage(h);
  return IMMD_OK;
}

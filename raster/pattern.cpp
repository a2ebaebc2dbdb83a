// The page's pattern list: IMMDSetScreen without a tile (the empty pattern every
// page starts with), pattern registration with its download, and the release of the
// page's patterns and palettes at page end.
#include "immdapi.h"
#include "rasterint.h"

namespace immd {

namespace {

// Finds or makes the page's empty pattern (id 0) and queues its download.
IMMDResult RegisterEmpty(IMMDHandle h) {
  IMMDPatternEntry** at = &h->pagePatterns;
  for (; *at; at = &(*at)->link) {
    if ((*at)->bits == 0) return IMMD_OK;
  }
  auto* e = static_cast<IMMDPatternEntry*>(Alloc(sizeof(IMMDPatternEntry)));
  if (!e) return IMMD_ERR_MEMORY;
  e->id = 0;
  IMMDResult r = QueuePattern(h->out, 0, 0, 0, nullptr);
  if (r != IMMD_OK) {
    Free(e);
    return r;
  }
  *at = e;
  return IMMD_OK;
}

}  // namespace

IMMDResult RegisterEmptyPattern(GState* state, IMMDHandle h) {
  IMMDResult r = RegisterEmpty(h);
  if (r != IMMD_OK) return r;
  state->patternData = nullptr;
  state->patternWidth = state->patternHeight = state->patternRowBytes = 0;
  state->patternBits = 0;
  return IMMD_OK;
}

IMMDResult ReleasePatterns(BandSlot* slot, Page* page) {
  IMMDInstance* h = page->instance;
  IMMDPatternEntry* e = h->pagePatterns;
  if (!e) return IMMD_OK;
  bool dropQueue = false;
  while (e) {
    IMMDPatternEntry* next = e->link;
    if (e->data) {
      // The band is flushed after this, with any download still queued: the data
      // must outlive that flush.
      if (!slot || DeferRelease(e->data, &slot->chain) != IMMD_OK) {
        Free(e->data);
        dropQueue = true;
      }
    }
    Free(e);
    e = next;
  }
  h->pagePatterns = nullptr;
  if (dropQueue) DropDownloads(page->out, kQueuePatterns);
  return slot ? DlDeletePatterns(slot->list, page->out) : IMMD_OK;
}

IMMDResult ReleasePalettes(BandSlot* slot, Page* page) {
  IMMDInstance* h = page->instance;
  IMMDPaletteEntry* e = h->pagePalettes;
  if (!e) return IMMD_OK;
  while (e) {
    IMMDPaletteEntry* next = e->link;
    Free(e);
    e = next;
  }
  h->pagePalettes = nullptr;
  return slot ? DlDeletePalettes(slot->list, page->out) : IMMD_OK;
}

}  // namespace immd

using namespace immd;

// Sets the fill pattern of the current state. Without a tile the state gets no
// pattern (the page's empty pattern) and `mode` as its pattern transparency.
// IMMD_ERR_PARAM for an unusable tile; tiles are not turned into patterns by this
// build and are refused too.
IMMDResult IMMDSetScreen(const IMMDImage* tile, DWORD mode, IMMDHandle h) {
  GState* st = TopState(h);
  if (!st) return IMMD_ERR_PARAM;
  if (!tile) {
    IMMDResult r = RegisterEmptyPattern(st, h);
    if (r != IMMD_OK) return r;
    st->patternColourKind = 2;
    st->patternTransparency = static_cast<WORD>(mode);
    return IMMD_OK;
  }
  return IMMD_ERR_PARAM;
}

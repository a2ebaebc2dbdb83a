// The rasteriser instance: IMMDInit, IMMDEnd and IMMDGetCMInfo, and the module's
// global-memory helpers.
#include <cstring>

#include "immdapi.h"
#include "image.h"
#include "hostband.h"

namespace immd {

void* Alloc(uint64_t bytes) {
  if (bytes == 0 || bytes > 0x7FFFFFFFull) return nullptr;
  return GlobalAlloc(GPTR, static_cast<SIZE_T>(bytes));
}

void* AllocUnfilled(uint64_t bytes) {
  if (bytes == 0 || bytes > 0x7FFFFFFFull) return nullptr;
  return GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(bytes));
}

void Free(void* block) {
  if (block) GlobalFree(block);
}

DWORD BlockSize(const void* block) { return block ? GlobalSize(GlobalHandle(block)) : 0; }

void* ResizeBlock(void* block, DWORD bytes, DWORD offset) {
  DWORD old = BlockSize(block);
  if (bytes == 0) bytes = old;
  // An offset past the old end keeps nothing of it.
  DWORD keep = offset < old ? old - offset : 0;
  if (keep > bytes) keep = bytes;
  void* fresh = Alloc(bytes);
  if (fresh) {
    if (keep) std::memcpy(fresh, static_cast<BYTE*>(block) + offset, keep);
    Free(block);
    return fresh;
  }
  if (old < bytes) return nullptr;
  if (offset != 0 && keep) std::memmove(block, static_cast<BYTE*>(block) + offset, keep);
  return block;
}

Page* OpenPage(IMMDHandle h) { return h && h->page ? h->page->page : nullptr; }
GState* TopState(IMMDHandle h) { return h && h->page ? h->page->top : nullptr; }

}  // namespace immd

using namespace immd;

namespace {

constexpr LONG kMaxWidth = 65534;       // kept width + 1 must fit the 16-bit x fields
constexpr LONG kMaxBandHeight = 256;    // rows within a band are 8-bit fields
constexpr LONG kMaxBandCount = 32765;   // band numbers are 16-bit with 0x7FFF as "none"

void FreeScreens(IMMDOutContext* out) {
  for (IMMDScreen& s : out->screens) {
    Free(s.levels);
    s.levels = nullptr;
  }
}

void FreeOutContext(IMMDOutContext* out) {
  if (!out) return;
  DropDownloads(out, kQueueAll);
  // Every flush leaves the stream empty; anything left over is dropped, never sent
  // through a procedure whose user pointer may be gone.
  out->stream.fill = out->stream.writePos = 0;
  FreeScreens(out);
  Free(out->emitterWork);
  Free(out->stream.buffer);
  HostBandFree(out->hostBand);
  Free(out);
}

}  // namespace

// Makes an instance for pages of width x height pixels cut into bands of bandHeight
// rows. Null for sizes the display list cannot carry and when memory runs out;
// nothing is left allocated then.
IMMDHandle IMMDInit(LONG width, LONG height, SHORT bandHeight, WORD resolution, WORD options) {
  if (width <= 0 || height <= 0 || bandHeight <= 0) return nullptr;
  if (width > kMaxWidth || bandHeight > kMaxBandHeight) return nullptr;
  int64_t bands = (static_cast<int64_t>(height) + bandHeight - 1) / bandHeight;
  if (bands > kMaxBandCount) return nullptr;

  auto* h = static_cast<IMMDInstance*>(Alloc(sizeof(IMMDInstance)));
  if (!h) return nullptr;
  auto* out = static_cast<IMMDOutContext*>(Alloc(sizeof(IMMDOutContext)));
  BYTE* buffer = static_cast<BYTE*>(Alloc(IMMD_STREAM_BYTES));
  if (!out || !buffer) {
    Free(buffer);
    Free(out);
    Free(h);
    return nullptr;
  }
  out->pageType = -1;
  out->stream.buffer = buffer;
  out->stream.capacity = IMMD_STREAM_BYTES;
  out->options = options;
  out->windowFirst = out->windowIndex = out->windowBands = -1;
  for (DWORD& w : out->cmWords) w = 0xFFFFFFFFu;

  h->out = out;
  h->keptWidth = width + 1;
  h->keptHeight = height + 1;
  h->bandHeight = bandHeight;
  h->bandCount = static_cast<LONG>(bands);
  h->resolution = resolution;
  h->cacheSlotCount = 32;
  h->cacheEnabled = 1;
  h->options = options;
  return h;
}

// Ends the instance; a page still open is disposed of (nothing is sent). Returns 0.
DWORD IMMDEnd(IMMDHandle h) {
  if (!h) return 0;
  if (h->page) (void)IMMDDisposePage(h);
  FreeImageCache(h);
  FreeOutContext(h->out);
  Free(h->pageWork);
  Free(h);
  return 0;
}

// Takes the colour record of the host-rendered page types, once per instance.
// IMMD_ERR_PARAM off those types and for screens that cannot be converted (no
// thresholds, or more than 0xFF0000 of them, which would make every step 0) or whose
// rows or shift are not whole cells of three thresholds.
IMMDResult IMMDGetCMInfo(const IMMDCMInfo* info, IMMDHandle h) {
  Page* page = OpenPage(h);
  if (!page || !info) return IMMD_ERR_PARAM;
  if (page->type < 4 || page->type > 9) return IMMD_ERR_PARAM;
  IMMDOutContext* out = h->out;
  if (out->colorProc != 0) return IMMD_OK;

  IMMDScreen made[4] = {};
  if (page->type == 6 || page->type == 7) {
    for (int i = 0; i < 4; ++i) {
      const IMMDScreen& src = info->screens[i];
      int64_t n = static_cast<int64_t>(src.rowLength) * src.rows;
      bool usable = src.rowLength > 0 && src.rows > 0 && n <= 0xFF0000 && src.levels && src.rowLength % 3 == 0 &&
                    src.shift % 3 == 0;
      DWORD* t = usable ? static_cast<DWORD*>(Alloc(static_cast<uint64_t>(n) * 4)) : nullptr;
      if (!t) {
        for (int k = 0; k < i; ++k) Free(made[k].levels);
        return usable ? IMMD_ERR_MEMORY : IMMD_ERR_PARAM;
      }
      DWORD b = 0xFF0000u / static_cast<DWORD>(n);
      for (int64_t k = 0; k < n; ++k) {
        DWORD level = static_cast<DWORD>(src.levels[k]);
        t[k] = b / 2 + b * (level - 1);
      }
      made[i] = src;
      made[i].levels = reinterpret_cast<LONG*>(t);
    }
    FreeScreens(out);
    for (int i = 0; i < 4; ++i) out->screens[i] = made[i];
  }
  for (int i = 0; i < 3; ++i) out->cmWords[i] = info->words[i];
  if (IMMDHostBand* band = out->hostBand) {
    band->imageTag = static_cast<DWORD>(info->tags[0]) << 24;
    band->fillTag = static_cast<DWORD>(info->tags[1]) << 24;
    band->bitmapTag = static_cast<DWORD>(info->tags[2]) << 24;
    band->clearValue = band->fillTag | 0xFFFFFFu;
  }
  out->colorProc = (page->type == 8 || page->type == 9) ? static_cast<UINT_PTR>(-1)
                                                         : reinterpret_cast<UINT_PTR>(info->colorProc);
  // A null procedure must not read as "not yet taken".
  if (out->colorProc == 0) out->colorProc = static_cast<UINT_PTR>(-1);
  out->resolution = page->resolution;
  return IMMD_OK;
}

// Screens and patterns: IMMDSetScreen turns a 1-bit or 24-bit tile by the current
// matrix, widens 1-bit tiles to whole words, anchors the pattern on the page and
// registers it in the page's pattern list, which hands out ids and queues one
// download per distinct pattern; the release of the page's patterns and palettes at
// page end.
#include <cstring>

#include "image.h"
#include "immdapi.h"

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

// Finds the page's entry equal to p (its data freed) or appends one with the next id
// and queues its download; the registered data, or null (p's data freed) when an
// entry, an id or the download cannot be had.
BYTE* RegisterPattern(const IMMDPatternEntry& p, IMMDHandle h) {
  IMMDPatternEntry** at = &h->pagePatterns;
  const IMMDPatternEntry* last = nullptr;
  for (; *at; at = &(*at)->link) {
    const IMMDPatternEntry* e = *at;
    last = e;
    if (e->bits != p.bits || e->width != p.width || e->height != p.height) continue;
    bool same = true;
    const DWORD n = static_cast<DWORD>(p.width) * static_cast<DWORD>(p.height);
    if (p.bits == 1) {
      same = std::memcmp(e->data, p.data, static_cast<size_t>(p.rowBytes) * static_cast<DWORD>(p.height)) == 0;
    } else {
      for (DWORD k = 0; k < n && same; ++k) same = std::memcmp(e->data + 4 * k, p.data + 4 * k, 3) == 0;
    }
    if (same) {
      Free(p.data);
      return e->data;
    }
  }
  // Ids run in list order; bits 14 and 15 mark 32-bit colour patterns, so the
  // fourteen low bits run out after 0x3FFF.
  DWORD id;
  if (!last) {
    id = p.bits == 24 ? 0xC000 : 1;
  } else {
    if ((last->id & 0x3FFF) == 0x3FFF) {
      Free(p.data);
      return nullptr;
    }
    id = ((last->id & 0x3FFFu) + 1) | (p.bits == 24 ? 0xC000u : 0);
  }
  auto* e = static_cast<IMMDPatternEntry*>(Alloc(sizeof(IMMDPatternEntry)));
  if (!e || QueuePattern(h->out, p.width, p.height, id, p.data) != IMMD_OK) {
    Free(e);
    Free(p.data);
    return nullptr;
  }
  *e = p;
  e->link = nullptr;
  e->id = static_cast<WORD>(id);
  *at = e;
  return e->data;
}

LONG Mod(int64_t a, LONG m) {
  const int64_t r = a % m;
  return static_cast<LONG>(r < 0 ? r + m : r);
}

// The column and row shifts that put tile pixel (0, 0) on a fixed page anchor.
void AnchorShifts(const Matrix& m, IMMDHandle h, LONG w, LONG hgt, LONG* g, LONG* e) {
  const LONG a = h->resolution / 6;
  if (m.m11 == 0 && m.m12 == 1 && m.m21 == -1 && m.m22 == 0) {
    *g = Mod(static_cast<int64_t>(h->keptWidth) + a + 1, w);
    *e = Mod(-a, hgt);
  } else if (m.m11 == 0 && m.m12 == -1 && m.m21 == 1 && m.m22 == 0) {
    *g = Mod(-a, w);
    *e = Mod(static_cast<int64_t>(h->keptHeight) + a + 1, hgt);
  } else {
    *g = Mod(-a, w);
    *e = Mod(-a, hgt);
  }
}

// new(x, y) = old((x - g) mod w, (y - e) mod h), into a new block; null when memory
// runs out.
BYTE* Rotate(const BYTE* old, LONG w, LONG hgt, LONG rowBytes, BYTE bits, LONG g, LONG e) {
  BYTE* out = static_cast<BYTE*>(Alloc(static_cast<uint64_t>(rowBytes) * static_cast<DWORD>(hgt)));
  if (!out) return nullptr;
  for (LONG y = 0; y < hgt; ++y) {
    const BYTE* src = old + static_cast<int64_t>(Mod(static_cast<int64_t>(y) - e, hgt)) * rowBytes;
    BYTE* dst = out + static_cast<int64_t>(y) * rowBytes;
    if (bits == 24) {
      // Words: the row's last g words come first.
      std::memcpy(dst, src + 4 * static_cast<int64_t>(w - g), 4 * static_cast<size_t>(g));
      std::memcpy(dst + 4 * static_cast<int64_t>(g), src, 4 * static_cast<size_t>(w - g));
      continue;
    }
    for (LONG x = 0; x < w; ++x) {
      const LONG c = Mod(static_cast<int64_t>(x) - g, w);
      if ((src[c >> 3] >> (7 - (c & 7))) & 1) dst[x >> 3] = static_cast<BYTE>(dst[x >> 3] | 0x80 >> (x & 7));
    }
  }
  return out;
}

// A 1-bit turned tile repeated across 32 d pixels, d its width without up to five
// factors of 2: rows of whole 32-bit words.
BYTE* Widen(const IMMDCachedBitmap* t, LONG* width, LONG* rowBytes) {
  LONG d = t->width;
  for (int k = 0; k < 5 && d % 2 == 0; ++k) d /= 2;
  const LONG W = 32 * d, n = 4 * d;
  BYTE* out = static_cast<BYTE*>(Alloc(static_cast<uint64_t>(n) * static_cast<DWORD>(t->height)));
  if (!out) return nullptr;
  const LONG tileBytes = (t->width + 7) / 8;
  for (LONG y = 0; y < t->height; ++y) {
    const BYTE* src = t->rows + static_cast<int64_t>(y) * tileBytes;
    BYTE* dst = out + static_cast<int64_t>(y) * n;
    if (t->width % 8 == 0) {
      for (LONG k = 0; k < n; k += tileBytes) std::memcpy(dst + k, src, static_cast<size_t>(tileBytes));
      continue;
    }
    for (LONG x = 0; x < W; ++x) {
      const LONG c = x % t->width;
      if ((src[c >> 3] >> (7 - (c & 7))) & 1) dst[x >> 3] = static_cast<BYTE>(dst[x >> 3] | 0x80 >> (x & 7));
    }
  }
  *width = W;
  *rowBytes = n;
  return out;
}

// Anchors the pattern (its data freed when a rotated copy replaces it), registers it
// and makes it the state's pattern.
IMMDResult Install(IMMDPatternEntry p, GState* st, IMMDHandle h) {
  LONG g, e;
  AnchorShifts(st->matrix, h, p.width, p.height, &g, &e);
  if (g || e) {
    BYTE* rotated = Rotate(p.data, p.width, p.height, p.rowBytes, p.bits, g, e);
    Free(p.data);
    if (!rotated) return IMMD_ERR_MEMORY;
    p.data = rotated;
  }
  BYTE* data = RegisterPattern(p, h);
  if (!data) return IMMD_ERR_MEMORY;
  st->patternData = data;
  st->patternWidth = p.width;
  st->patternHeight = p.height;
  st->patternRowBytes = p.rowBytes;
  st->patternBits = p.bits;
  return IMMD_OK;
}

// The turn of a 24-bit tile: by class, else by the matrix against its scale factor.
Turn TileTurn(const Matrix& m) {
  if (m.cls == 3 || m.cls == 2 || m.cls == -3 || m.cls == -2) return TurnOfClass(m.cls);
  const float s = m.scale;
  if (m.m11 == 0 && m.m12 == s && m.m21 == -s && m.m22 == 0) return Turn::A;
  if (m.m11 == -s && m.m12 == 0 && m.m21 == 0 && m.m22 == -s) return Turn::Half;
  if (m.m11 == 0 && m.m12 == -s && m.m21 == s && m.m22 == 0) return Turn::B;
  return Turn::Copy;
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

// Sets the fill pattern of the current state: without a tile no pattern (the page's
// empty pattern) with `mode` as its pattern transparency; a 1-bit tile (drawn in the
// state's colours, `mode` its transparency) or a 24-bit tile (opaque). IMMD_ERR_PARAM
// for an unusable tile; IMMD_ERR_MEMORY when memory runs out, when a 1-bit tile's
// matrix is not a quarter turn (times the scale factor), or when the page's pattern
// ids run out; the state's pattern is then unchanged.
IMMDResult IMMDSetScreen(const IMMDImage* tile, DWORD mode, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st) return IMMD_ERR_PARAM;
  if (!tile) {
    IMMDResult r = RegisterEmptyPattern(st, h);
    if (r != IMMD_OK) return r;
    st->patternColourKind = 2;
    st->patternTransparency = static_cast<WORD>(mode);
    return IMMD_OK;
  }
  const BYTE bits = tile->bitsPerPixel;
  if (tile->height < 1 || tile->height > 255 || tile->rowBytes <= 0 || tile->width < 1 || !tile->data ||
      (bits != 1 && bits != 24) || tile->rowBytes < PackedBytes(tile->width, bits == 24 ? 32 : 1))
    return IMMD_ERR_PARAM;
  const Matrix& m = st->matrix;
  IMMDPatternEntry p{};
  p.bits = bits;
  if (bits == 1) {
    const float part[4] = {m.m11, m.m12, m.m21, m.m22};
    IMMDCachedBitmap* t = TurnBitmap(tile->width, tile->height, tile->data, tile->rowBytes, part, m.scale, false);
    if (!t) return IMMD_ERR_MEMORY;
    p.height = t->height;
    p.data = Widen(t, &p.width, &p.rowBytes);
    Free(t);
    if (!p.data) return IMMD_ERR_MEMORY;
    // The serial download carries the width in 8 bits.
    if (SerialType(page->type) && p.width > 0xFF) {
      Free(p.data);
      return IMMD_ERR_PARAM;
    }
    IMMDResult r = Install(p, st, h);
    if (r != IMMD_OK) return r;
    st->patternTransparency = static_cast<WORD>(mode);
    return IMMD_OK;
  }
  IMMDImage turned;
  if (!TurnImage(tile, TileTurn(m), &turned)) return IMMD_ERR_MEMORY;
  if (SerialType(page->type) && turned.width > 0xFF) {
    Free(turned.data);
    return IMMD_ERR_PARAM;
  }
  bool black = true, white = true;
  for (LONG k = 0, n = turned.width * turned.height; k < n && (black || white); ++k) {
    const BYTE* px = turned.data + 4 * k;
    black = black && px[0] == 0 && px[1] == 0 && px[2] == 0;
    white = white && px[0] == 0xFF && px[1] == 0xFF && px[2] == 0xFF;
  }
  p.data = turned.data;
  p.width = turned.width;
  p.height = turned.height;
  p.rowBytes = turned.rowBytes;
  IMMDResult r = Install(p, st, h);
  if (r != IMMD_OK) return r;
  st->patternTransparency = 1;
  st->patternColourKind = black ? 0 : (white ? 1 : 2);
  return IMMD_OK;
}

// The image cache: numbered slots of turned 1-bit bitmaps that outlive pages,
// downloaded once (in the bit-run code when that is shorter) and drawn by reference;
// the retiring of replaced and cleared bitmaps at page end.
#include <cstring>

#include "image.h"
#include "hostband.h"
#include "immdapi.h"

namespace immd {

namespace {

void ReleaseBitmap(IMMDCachedBitmap* b, BandSlot* band, Page* page) {
  // A queued download still reads the rows, and host playback keeps them until
  // the delete is played: the band's chain frees them after it has been sent.
  if (band && DeferRelease(b, &band->chain) == IMMD_OK) return;
  DropCachedDownload(page->out, b->id);
  // The host band must not keep rows that go now.
  HostBandForgetCached(page->out->hostBand, b->id);
  Free(b);
}

// The delete record and the release of one bitmap.
IMMDResult Retire(IMMDCachedBitmap* b, BandSlot* band, Page* page) {
  if (band) {
    IMMDResult r = DlDeleteCached(band->list, b->id, page->out);
    if (r != IMMD_OK) return r;
  }
  ReleaseBitmap(b, band, page);
  return IMMD_OK;
}

}  // namespace

BYTE* BitRunEncode(LONG w, LONG h, const BYTE* rows) {
  if (w < 0 || h <= 0 || !rows) return nullptr;
  const LONG b = (w + 7) / 8;
  auto row = [&](LONG i) { return rows + static_cast<int64_t>(i) * b; };
  auto same = [&](LONG i, LONG j) { return b == 0 || std::memcmp(row(i), row(j), static_cast<size_t>(b)) == 0; };
  // Codes one row into out (or only counts when out is null).
  auto code = [&](LONG i, BYTE* out) {
    DWORD n = 0;
    auto put = [&](DWORD v) {
      if (out) out[n] = static_cast<BYTE>(v);
      ++n;
    };
    const BYTE* p = row(i);
    DWORD colour = 0, run = 0;
    for (LONG k = 0; k < b; ++k) {
      const BYTE v = p[k];
      if ((v == 0x00 || v == 0xFF) && k + 1 < b) {  // eight pixels of one colour at once
        const DWORD c = v ? 1 : 0;
        if (c != colour) {
          put(run);
          run = 0;
          colour = c;
        }
        run += 8;
        if (run >= 256) {
          put(255);
          put(0);
          run -= 255;
        }
        continue;
      }
      const LONG bits = k + 1 < b ? 8 : w - 8 * k;
      for (LONG j = 0; j < bits; ++j) {
        const DWORD c = (v >> (7 - j)) & 1;
        if (c != colour) {
          put(run);
          run = 0;
          colour = c;
        }
        if (++run == 256) {
          put(255);
          put(0);
          run = 1;
        }
      }
    }
    put(run);
    return n;
  };
  // The groups, in one pass that counts and one that writes.
  auto groups = [&](BYTE* out) {
    DWORD n = 0;
    for (LONG i = 0; i < h;) {
      if (i + 1 < h && same(i, i + 1)) {
        LONG k = 1;
        while (i + k < h && k < 129 && same(i, i + k)) ++k;
        if (out) out[n] = static_cast<BYTE>(1 - k);
        n += 1 + code(i, out ? out + n + 1 : nullptr);
        i += k;
        continue;
      }
      LONG k = 0;
      while (i + k < h && k < 128 && !(i + k + 1 < h && same(i + k, i + k + 1))) ++k;
      if (out) out[n] = static_cast<BYTE>(k - 1);
      ++n;
      for (LONG j = 0; j < k; ++j) n += code(i + j, out ? out + n : nullptr);
      i += k;
    }
    return n;
  };
  const uint64_t length = groups(nullptr);
  if (length + 4 >= static_cast<uint64_t>(h) * static_cast<DWORD>(b)) return nullptr;
  auto* block = static_cast<BYTE*>(Alloc(length + 4));
  if (!block) return nullptr;
  const DWORD total = static_cast<DWORD>(length + 4);
  std::memcpy(block, &total, 4);
  groups(block + 4);
  return block;
}

bool BitRunDecode(LONG w, LONG h, const BYTE* block, DWORD codeBytes, BYTE* out) {
  if (w < 0 || h < 0 || codeBytes < 4) return false;
  DWORD length;
  std::memcpy(&length, block, 4);
  if (length < 4 || length > codeBytes) return false;
  const LONG b = (w + 7) / 8;
  std::memset(out, 0, static_cast<size_t>(b) * static_cast<DWORD>(h));
  DWORD at = 4;
  auto rowCode = [&](BYTE* row) {
    LONG pos = 0;
    DWORD colour = 0;
    do {
      if (at >= length) return false;
      const LONG n = block[at++];
      if (n > w - pos) return false;
      if (colour)
        for (LONG k = pos; k < pos + n; ++k) row[k >> 3] = static_cast<BYTE>(row[k >> 3] | 0x80 >> (k & 7));
      pos += n;
      colour ^= 1;
    } while (pos < w);
    return true;
  };
  for (LONG y = 0; y < h;) {
    if (at >= length) return false;
    const int head = static_cast<signed char>(block[at++]);
    BYTE* row = out + static_cast<int64_t>(y) * b;
    if (head >= 0) {
      for (int k = 0; k <= head && y < h; ++k, ++y)
        if (!rowCode(out + static_cast<int64_t>(y) * b)) return false;
      continue;
    }
    if (!rowCode(row)) return false;
    // 1 - head rows in all, the copies stopping at the bitmap's last row.
    LONG copies = -head;
    for (++y; copies > 0 && y < h; --copies, ++y) std::memcpy(out + static_cast<int64_t>(y) * b, row, static_cast<size_t>(b));
  }
  return true;
}

void FreeImageCache(IMMDInstance* h) {
  if (!h->cacheSlots) return;
  for (WORD s = 0; s < h->cacheSlotCount; ++s) {
    for (IMMDCachedBitmap* b = h->cacheSlots[s].newest; b;) {
      IMMDCachedBitmap* next = b->link;
      Free(b);
      b = next;
    }
  }
  Free(h->cacheSlots);
  h->cacheSlots = nullptr;
}

IMMDResult RetireCachedBitmaps(BandSlot* band, Page* page) {
  IMMDInstance* h = page->instance;
  if (!h->cacheSlots) return IMMD_OK;
  IMMDResult r = IMMD_OK;
  for (WORD s = 0; s < h->cacheSlotCount && r == IMMD_OK; ++s) {
    IMMDCacheSlot& slot = h->cacheSlots[s];
    IMMDCachedBitmap** at = slot.used ? (slot.newest ? &slot.newest->link : nullptr) : &slot.newest;
    while (at && *at && r == IMMD_OK) {
      IMMDCachedBitmap* b = *at;
      *at = b->link;
      r = Retire(b, band, page);
      if (r != IMMD_OK) {
        // Kept for the next page end: put it back.
        b->link = *at;
        *at = b;
      }
    }
  }
  h->cacheEnabled = 1;
  return r;
}

}  // namespace immd

using namespace immd;

IMMDResult IMMDSetImageCacheInfo(WORD count, IMMDHandle h) {
  if (!h) return IMMD_ERR_PARAM;
  if (!h->cacheSlots) {
    h->cacheSlotCount = count;
    h->cacheEnabled = 1;
  }
  return IMMD_OK;
}

// Stores a 1-bit bitmap of w x h0 (1..248 each; rows of (w + 7) / 8 bytes) in a
// slot, turned by the current matrix. Only raw rows (format 0) are taken. Any
// failure to store disables the cache until the page ends (IMMD_ERR_MEMORY).
IMMDResult IMMDSetImageCache(WORD format, SHORT w, SHORT h0, DWORD, const BYTE* bits, WORD slot, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st || !bits) return IMMD_ERR_PARAM;
  if (w < 1 || w > 248 || h0 < 1 || h0 > 248 || slot >= h->cacheSlotCount || format != 0) return IMMD_ERR_PARAM;
  if (!h->cacheEnabled) return IMMD_ERR_MEMORY;
  if (!h->cacheSlots) {
    h->cacheSlots = static_cast<IMMDCacheSlot*>(Alloc(static_cast<uint64_t>(h->cacheSlotCount) * sizeof(IMMDCacheSlot)));
    if (!h->cacheSlots) {
      h->cacheEnabled = 0;
      return IMMD_ERR_MEMORY;
    }
  }
  const Matrix& m = st->matrix;
  const float part[4] = {m.m11, m.m12, m.m21, m.m22};
  IMMDCachedBitmap* b = TurnBitmap(w, h0, bits, (w + 7) / 8, part, m.scale, true);
  // A scaled size past the download's 8-bit fields cannot be sent.
  if (b && (b->width > 0xFF || b->height > 0xFF)) {
    Free(b);
    b = nullptr;
  }
  if (!b) {
    h->cacheEnabled = 0;
    return IMMD_ERR_MEMORY;
  }
  IMMDCacheSlot& s = h->cacheSlots[slot];
  DWORD id = slot;
  if (s.newest && s.newest->id + h->cacheSlotCount < 0x10000) id = s.newest->id + h->cacheSlotCount;
  b->id = id;
  b->format = format;
  b->link = s.newest;
  s.newest = b;
  s.used = 1;
  BYTE* data = b->rows;
  DWORD sent = 0;
  if (!h->out->hostBand) {
    BYTE* coded = BitRunEncode(b->width, b->height, b->rows);
    if (coded) {
      data = coded;
      sent = 3;
    }
  }
  IMMDResult r = QueueCached(h->out, b->width, b->height, sent, id, data);
  if (r != IMMD_OK) {
    if (data != b->rows) Free(data);
    s.newest = b->link;
    Free(b);
    s.used = 0;
    h->cacheEnabled = 0;
    return IMMD_ERR_MEMORY;
  }
  return IMMD_OK;
}

IMMDResult IMMDPutImageCache(LONG x, LONG y, WORD slot, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st) return IMMD_ERR_PARAM;
  if (slot >= h->cacheSlotCount || !h->cacheSlots || !h->cacheSlots[slot].used || !h->cacheSlots[slot].newest)
    return IMMD_ERR_PARAM;
  const IMMDCachedBitmap* b = h->cacheSlots[slot].newest;
  FPoint in{static_cast<float>(x), static_cast<float>(y)}, f;
  st->matrix.point(&in, &f, &st->matrix);
  const double tx = static_cast<double>(f.x) - b->originX, ty = static_cast<double>(f.y) - b->originY;
  auto six = [](double v) {
    double t = v * 16.0;
    if (t > 0x3FFFFFFF) t = 0x3FFFFFFF;
    if (t < -0x3FFFFFFF) t = -0x3FFFFFFF;
    return static_cast<LONG>(t);
  };
  LONG box[4] = {six(tx), six(tx + b->width), six(ty), six(ty + b->height)};  // xmin, xmax, ymin, ymax
  const ClipRegionData& clip = st->clip;
  if (!clip.current || page->roundingOrientation == -1) return IMMD_OK;
  if (TrapezoidBoxRelation(box, clip.box, clip.simple) == 1) return IMMD_OK;
  if (!clip.simple) {
    // Through the mask-image path under the identity, the caller's rows kept.
    Matrix saved = st->matrix;
    float savedScale = st->lastScale;
    st->lastScale = 1;
    const LONG identity[6] = {1, 0, 0, 1, 0, 0};
    IMMDResult r = IMMDSetMatrix(identity, h);
    IMMDImage img{b->rows, b->width, b->height, (b->width + 7) / 8, 1};
    if (r == IMMD_OK) r = IMMDPutImageMask(&img, static_cast<LONG>(tx + 0.5), static_cast<LONG>(ty + 0.5), 0, h);
    const float f6[6] = {saved.m11, saved.m12, saved.m21, saved.m22, saved.dx, saved.dy};
    (void)SetMatrixFloat(f6, saved.scale, h);
    st->lastScale = savedScale;
    return r;
  }
  const LONG X0 = box[0] / 16, Y0 = box[2] / 16;
  LONG clipped[4] = {box[0], box[1], box[2], box[3]};
  if (clipped[0] < clip.box[0]) clipped[0] = clip.box[0];
  if (clipped[1] > clip.box[1]) clipped[1] = clip.box[1];
  if (clipped[2] < clip.box[2]) clipped[2] = clip.box[2];
  if (clipped[3] > clip.box[3]) clipped[3] = clip.box[3];
  SetupCachedImage(st, page);
  const LONG L = clipped[0] / 16, R = clipped[1] / 16, T = clipped[2] / 16, B = clipped[3] / 16;
  LONG width = R - L, rows = B - T;
  if (width <= 0 || rows <= 0 || L < 0 || T < 0) return IMMD_OK;
  LONG sourceX = L - X0, sourceRow = T - Y0;
  LONG band = T / page->bandHeight, row = T % page->bandHeight;
  LONG inBand = rows < page->bandHeight - row ? rows : page->bandHeight - row;
  while (rows > 0) {
    if (band >= page->slotCount) return IMMD_ERR_PARAM;
    BandSlot* slotOf = &page->slots[band];
    IMMDResult r = EnsureBandList(slotOf, band, page);
    if (r == IMMD_OK) r = PrepareDrawing(DrawKind::Cached, slotOf, band * page->bandHeight, 0, 0, page);
    if (r == IMMD_OK) r = DlDrawCached(slotOf->list, row, L, width, inBand, sourceRow, sourceX, b->id, page->out);
    if (r != IMMD_OK) return r;
    rows -= inBand;
    sourceRow += inBand;
    row = 0;
    ++band;
    inBand = rows < page->bandHeight ? rows : page->bandHeight;
  }
  return IMMD_OK;
}

IMMDResult IMMDClearImageCache(WORD slot, IMMDHandle h) {
  if (!OpenPage(h) || slot >= h->cacheSlotCount) return IMMD_ERR_PARAM;
  if (h->cacheSlots) h->cacheSlots[slot].used = 0;
  return IMMD_OK;
}

// The host band and its playback: the band made with the instance's first
// host-rendered page and reset at every later one, the records of each band's list
// played into its pixels from the same starting state, and the finished band sent by
// the page type's mode.
#include "hostband.h"

#include <algorithm>
#include <cstring>

#include "codec.h"
#include "image.h"

namespace immd {

namespace {

// Also serves as a mask that keeps the 24 colour bits of a palette entry.
constexpr DWORD kWhite = 0x00FFFFFFu;

// Pixels per row, with the row rounded up to a multiple of 8 bytes, so the result is even: width
// 101 gives 408 bytes, or 102 pixels.
LONG StrideOf(LONG width) { return ((width * 4 + 7) & ~7) / 4; }

// The product is formed in 64 bits, so a large band cannot wrap to a small allocation.
uint64_t PixelBytes(LONG stride, LONG rows) { return 4ull * static_cast<DWORD>(stride) * static_cast<DWORD>(rows); }

void FreePatterns(IMMDHostBand* band) {
  for (PatternEntry* e = band->patterns; e;) {
    // The link is read before the entry holding it is freed; the other list walks here do the
    // same.
    PatternEntry* next = e->link;
    Free(e);
    e = next;
  }
  band->patterns = nullptr;
}

void FreePalette(PaletteEntry* e) {
  Free(e->colours);
  Free(e);
}

void FreePalettes(IMMDHostBand* band) {
  for (PaletteEntry* e = band->palettes; e;) {
    PaletteEntry* next = e->link;
    FreePalette(e);
    e = next;
  }
  band->palettes = nullptr;
}

// The low 24 bits of the key are the id. A nonzero top byte says the entry owns its rows;
// otherwise they are left alone.
void FreeCached(CachedBitmapEntry* e) {
  if (e->key >> 24) Free(e->rows);
  Free(e);
}

// Sets up an empty rectangle: the minima start at the far edge and the maxima at 0, so the first
// drawing can pull both to its own bounds.
void ResetRect(IMMDHostBand* band) {
  band->minX = band->width - 1;
  band->maxX = 0;
  band->minY = band->height - 1;
  band->maxY = 0;
}

}  // namespace

// Returns null for an empty size or a failed allocation. Lists, mode and work buffer are not set
// here, so they depend on Alloc returning zeroed memory.
IMMDHostBand* HostBandCreate(LONG width, LONG height) {
  if (width <= 0 || height <= 0) return nullptr;
  auto* band = static_cast<IMMDHostBand*>(Alloc(sizeof(IMMDHostBand)));
  if (!band) return nullptr;
  band->stride = StrideOf(width);
  band->pixels = static_cast<DWORD*>(AllocUnfilled(PixelBytes(band->stride, height)));
  band->context = static_cast<IMMDPlaybackContext*>(Alloc(sizeof(IMMDPlaybackContext)));
  if (!band->pixels || !band->context) {
    Free(band->pixels);
    Free(band->context);
    Free(band);
    return nullptr;
  }
  band->width = width;
  band->height = height;
  band->imageTag = 3u << 24;
  band->fillTag = 1u << 24;
  band->bitmapTag = 2u << 24;
  band->clearValue = kWhite;
  ResetRect(band);
  // The default palette, mapping index 0x80 to 0x808080. It outlives resets, since HostBandReset
  // keeps the context.
  for (DWORD i = 0; i < 256; ++i) band->context->grey[i] = i * 0x010101u;
  return band;
}

// Reuses the band for the next page and reallocates only when the size changes. On failure the
// band itself is freed and null returned, so the caller must replace its pointer with the result.
// Cached bitmaps survive; patterns and palettes do not.
IMMDHostBand* HostBandReset(LONG width, LONG height, IMMDHostBand* band) {
  if (width != band->width || height != band->height) {
    const LONG stride = StrideOf(width);
    Free(band->pixels);
    band->pixels = static_cast<DWORD*>(AllocUnfilled(PixelBytes(stride, height)));
    bool ok = band->pixels != nullptr;
    // Replaced only if there already was one. This runs even when the pixels failed, so that both
    // pointers are either new or null when HostBandFree gets them.
    if (band->workBuffer) {
      Free(band->workBuffer);
      band->workBuffer = static_cast<BYTE*>(AllocUnfilled(PixelBytes(stride, height + 2)));
      ok = ok && band->workBuffer;
    }
    if (!ok) {
      HostBandFree(band);
      return nullptr;
    }
    band->stride = stride;
  }
  band->width = width;
  band->height = height;
  ResetRect(band);
  FreePatterns(band);
  FreePalettes(band);
  // A page of another family chooses its own mode.
  band->mode = 0;
  return band;
}

// Patterns and palettes last for one page. Cached bitmaps stay until a record or
// HostBandForgetCached removes them, or the band is freed.
void HostBandEndPage(IMMDHostBand* band) {
  if (!band) return;
  FreePatterns(band);
  FreePalettes(band);
}

void HostBandFree(IMMDHostBand* band) {
  if (!band) return;
  HostBandEndPage(band);
  for (CachedBitmapEntry* e = band->cachedBitmaps; e;) {
    CachedBitmapEntry* next = e->link;
    FreeCached(e);
    e = next;
  }
  Free(band->workBuffer);
  Free(band->pixels);
  Free(band->context);
  Free(band);
}

// Compares the low 16 bits of the key and removes every match, whereas the DL_DELETE_CACHED record
// compares 24 bits and removes the first one.
void HostBandForgetCached(IMMDHostBand* band, DWORD id) {
  if (!band) return;
  // Walks the addresses of the links, so the head needs no special case. After a removal the
  // position stays, because it already refers to the next entry.
  for (CachedBitmapEntry** at = &band->cachedBitmaps; *at;) {
    CachedBitmapEntry* e = *at;
    if ((e->key & 0xFFFF) != id) {
      at = &e->link;
      continue;
    }
    *at = e->link;
    FreeCached(e);
  }
}

// Gives each band the same starting state, so its list can be played without regard to the bands
// before it. The recording side has to assume these same defaults.
void BeginBandPlayback(IMMDPlaybackContext* c, IMMDHostBand* band) {
  // The first row filled, the others copied from it (the block copy is the faster).
  const size_t stride = static_cast<size_t>(band->stride);
  // The full stride is filled, padding included, because EndBand looks for ink in the padding as
  // well.
  FillPixels(band->pixels, stride, band->clearValue);
  for (LONG y = 1; y < band->height; ++y) std::memcpy(band->pixels + y * stride, band->pixels, stride * 4);
  ResetRect(band);
  c->pixels = band->pixels;
  c->width = band->width;
  c->height = band->height;
  c->stride = band->stride;
  c->patternData = nullptr;
  c->patternWidth = c->patternHeight = c->patternPitch = c->patternKind = c->patternPhase = 0;
  // The same code, 0xA8, that NewGState gives a page's first state.
  c->rop = c->maskRop = IMMDRop3Table[0xA8];
  c->imageOpaque = c->patternOpaque = 1;
  // 1.0 in 16.16: one source pixel per output pixel.
  c->xStep = c->yStep = 0x10000;
  c->imageColor1 = 0x000000;
  c->imageColor0 = kWhite;
  c->foreground = 0x000000;
  c->background = kWhite;
  c->sourceX = c->sourceY = 0;
  c->palette = c->grey;
  // These point into the band, so bounds written through the context land directly in the band's
  // rectangle.
  c->minX = &band->minX;
  c->maxX = &band->maxX;
  c->minY = &band->minY;
  c->maxY = &band->maxY;
  c->imageTag = band->imageTag;
  c->fillTag = band->fillTag;
  c->bitmapTag = band->bitmapTag;
}

// ---- the record walk -------------------------------------------------------------------

namespace {

// The colour follows the opcode byte, lowest byte first: 0x11, 0x22, 0x33 gives 0x332211.
DWORD Colour(const BYTE* r) { return r[1] | static_cast<DWORD>(r[2]) << 8 | static_cast<DWORD>(r[3]) << 16; }

// Id 0 selects no pattern, while an id missing from the list keeps the current one.
void SetPattern(IMMDPlaybackContext* c, const IMMDHostBand* band, DWORD id, DWORD phase) {
  if (id == 0) {
    c->patternData = nullptr;
    c->patternWidth = c->patternHeight = c->patternPitch = c->patternKind = c->patternPhase = 0;
    return;
  }
  const PatternEntry* e = band->patterns;
  while (e && e->id != id) e = e->link;
  if (!e) return;  // unknown: unchanged
  c->patternData = e->data;
  c->patternWidth = e->width;
  c->patternHeight = e->height;
  c->patternKind = e->kind;
  // Kind 1 counts its pitch in 32-bit words, other kinds in pixels. A kind 1 pattern 64 wide has
  // pitch 2; one 20 wide has pitch 0 and is turned off below.
  c->patternPitch = e->kind == 1 ? e->width / 32 : e->width;
  c->patternPhase = static_cast<LONG>(phase);
  // A pattern without a whole word or a row draws as none.
  if (!e->data || c->patternPitch == 0 || e->height == 0) c->patternKind = 0;
}

// The colours are copied into the context, so deleting the palette later does not disturb the
// current one. An unknown id changes nothing.
void SetPalette(IMMDPlaybackContext* c, const IMMDHostBand* band, DWORD id) {
  const PaletteEntry* e = band->palettes;
  while (e && e->id != id) e = e->link;
  if (!e) return;
  // Bytes past the palette's last entry read as grey, never past its colours.
  const DWORD n = e->countMinus1 + 1u;
  for (DWORD i = 0; i < 256; ++i) c->paletteTable[i] = i < n ? e->colours[i] & kWhite : c->grey[i];
  c->palette = c->paletteTable;
}

// The entry is taken out of the list before release frees it. Without a match the list stays as it
// is.
template <typename Entry, typename Same, typename Release>
void UnlinkFirst(Entry** head, Same same, Release release) {
  for (Entry** at = head; *at; at = &(*at)->link) {
    if (same(*at)) {
      Entry* e = *at;
      *at = e->link;
      release(e);
      return;
    }
  }
}

// The data of a coded 32-bit or 8-bit image, decoded into the work buffer.
IMMDResult Decoded(const IMMDHostBand* band, const BYTE* block, LONG w, LONG h, bool rgb, Source* out) {
  if (!band->workBuffer) return IMMD_ERR_MEMORY;
  // Computed in 64 bits from the record's size, at 4 bytes a pixel for colour and 1 for grey, and
  // checked before the decoder writes anything.
  const uint64_t need = static_cast<uint64_t>(w) * static_cast<DWORD>(h) * (rgb ? 4 : 1);
  // A decoded image must fit in the work buffer.
  if (need > PixelBytes(band->stride, band->height + 2)) return IMMD_ERR_PARAM;
  const DWORD length = CodedLength(block);
  if (length == 0) return IMMD_ERR_PARAM;
  // The coded length includes the block's first four bytes, which the decoders do not get.
  const BOOL ok = rgb ? DecodeImageRGB(block + 4, length - 4, w, h, reinterpret_cast<DWORD*>(band->workBuffer))
                      : DecodeImageGray(block + 4, length - 4, w, h, band->workBuffer);
  if (!ok) return IMMD_ERR_MEMORY;
  *out = {band->workBuffer, w, h, rgb ? 4 * w : w};
  return IMMD_OK;
}

// The source of an image record's pixels by its flags.
Source ImageSource(const BYTE* data, BYTE flags, LONG w, LONG h) {
  if (flags & kImage32) return {data, w, h, 4 * w};
  if (flags & kImage8) return {data, w, h, w};
  // A 1-bit row occupies whole bytes, and the source width is rounded up to match: w = 13 gives 2
  // bytes and a width of 16.
  const LONG rowBytes = (w + 7) / 8;
  return {data, 8 * rowBytes, h, rowBytes};
}

// Sends the finished band by the mode; the error that loses it, or 0.
IMMDResult EndBand(IMMDHostBand* band, LONG bandInWindow, const BandList* list, IMMDOutContext* out) {
  const DWORD n = static_cast<DWORD>(band->stride) * static_cast<DWORD>(band->height);
  // A band without ink is not sent, and that counts as success.
  if (!BandHasInk(n, band->pixels)) return IMMD_OK;
  const DWORD number = list->band;
  IMMDOutStream* s = &out->stream;
  switch (band->mode) {
    case kModeRaw:
      EmitRawBand(s, number, band);
      return IMMD_OK;
    case kModeRaster:
      EmitRasterBlock(s, number, band->pixels, band->stride, band->height, band->workBuffer);
      return IMMD_OK;
    default: {
      void* planes[4] = {};
      // The second argument is the band's first row within the window: band 2 at height 64 starts
      // at row 128.
      IMMDResult r = ConvertBandColours(band, bandInWindow * band->height, out, planes);
      if (r != IMMD_OK) return r;
      if (band->mode == kModePlanes) {
        EmitPlanes(s, number, planes);
      } else {
        EmitScreenStrips(s, number, planes);
      }
      return IMMD_OK;
    }
  }
}

}  // namespace

// Plays the records in order, each case setting the size by which the walk moves on. Records that
// change state affect those after them; records that draw also set drawn, without which nothing is
// sent. The first error ends playback and the band is not sent.
IMMDResult PlayBandRecords(IMMDHostBand* band, BandList* list, LONG bandInWindow, IMMDOutContext* out) {
  IMMDPlaybackContext* c = band->context;
  BeginBandPlayback(c, band);
  bool drawn = false;
  BandSpan spans[kSpansPerRecord];
  for (DisplayListNode* node = list->first; node; node = node->link) {
    const BYTE* r = node->area;
    // The walk starts anew at each node's area, so a record has to lie within one node.
    for (bool more = true; more;) {
      IMMDResult err = IMMD_OK;
      DWORD size = 0;
      switch (r[0]) {
        case DL_SET_ROP:
          c->rop = IMMDRop3Table[r[1]];
          size = 2;
          break;
        case DL_SET_MASK_ROP:
          c->maskRop = IMMDRop3Table[r[1]];
          size = 2;
          break;
        // Takes a whole pixel and shifts it to 16.16, setting the row to 0; DL_SOURCE_ORIGIN below
        // brings the row too, and an x with all its 32 bits.
        case DL_SOURCE_X:
          c->sourceX = static_cast<DWORD>(Load<WORD>(r + 2)) << 16;
          c->sourceY = 0;
          size = 4;
          break;
        case DL_SOURCE_ORIGIN:
          c->sourceY = Load<WORD>(r + 2);
          c->sourceX = Load<DWORD>(r + 4);
          size = 8;
          break;
        case DL_SET_PATTERN:
          SetPattern(c, band, Load<WORD>(r + 2), r[1]);
          size = 4;
          break;
        case DL_DELETE_PATTERNS:
          FreePatterns(band);
          size = 1;
          break;
        // A second byte of 0xFF addresses the pattern's mode, other values the image's; a nonzero
        // word means opaque.
        case DL_SET_MODE:
          (r[1] == 0xFF ? c->patternOpaque : c->imageOpaque) = Load<WORD>(r + 2) != 0;
          size = 4;
          break;
        case DL_IMAGE_COLOR1: c->imageColor1 = Colour(r), size = 4; break;
        case DL_IMAGE_COLOR0: c->imageColor0 = Colour(r), size = 4; break;
        case DL_FOREGROUND: c->foreground = Colour(r), size = 4; break;
        case DL_BACKGROUND: c->background = Colour(r), size = 4; break;
        case DL_SET_PALETTE:
          SetPalette(c, band, Load<WORD>(r + 2));
          size = 4;
          break;
        case DL_DELETE_PALETTES:
          FreePalettes(band);
          size = 1;
          break;
        case DL_DELETE_PALETTE: {
          const WORD id = Load<WORD>(r + 2);
          UnlinkFirst(&band->palettes, [&](const PaletteEntry* e) { return e->id == id; }, FreePalette);
          size = 4;
          break;
        }
        case DL_DELETE_CACHED: {
          const WORD id = Load<WORD>(r + 1);
          UnlinkFirst(&band->cachedBitmaps, [&](const CachedBitmapEntry* e) { return (e->key & 0xFFFFFF) == id; },
                      FreeCached);
          size = 4;
          break;
        }
        case DL_IMAGE: {
          const BYTE flags = r[4];
          const LONG h = r[5], w = Load<WORD>(r + 6);
          const BYTE* data = Load<const BYTE*>(r + 8);
          Source src = ImageSource(data, flags, w, h);
          // A nonzero low half of the flags means coded data. It is decoded first, and src then
          // points at the work buffer instead of the record's data.
          if ((flags & 0x0F) && (flags & (kImage32 | kImage8))) {
            err = Decoded(band, data, w, h, (flags & kImage32) != 0, &src);
          } else if (flags & 0x0F) {
            err = IMMD_ERR_PARAM;  // 1-bit images have no code
          }
          // Leaves the switch with size 0; the check after it returns the error before the walk
          // moves on.
          if (err != IMMD_OK) break;
          if (flags & kImage32) {
            RenderImage32(c, Load<WORD>(r + 2), r[1], w, h, src);
          } else if (flags & kImage8) {
            RenderImage8(c, Load<WORD>(r + 2), r[1], w, h, src);
          } else {
            RenderImage1(c, Load<WORD>(r + 2), r[1], w, h, src);
          }
          drawn = true;
          size = 12;
          break;
        }
        case DL_BITMAP: {
          const LONG h = r[5], w = Load<WORD>(r + 6);
          RenderBitmap1(c, Load<WORD>(r + 2), r[1], w, h, ImageSource(Load<const BYTE*>(r + 8), 0, w, h));
          drawn = true;
          size = 12;
          break;
        }
        case DL_SPANS: {
          const auto* rec = Load<const SpanRecord*>(r + 4);
          // Clamped to the capacity of the local array, whatever count the record holds.
          const LONG n = std::min<LONG>(Load<WORD>(r + 2), kSpansPerRecord);
          for (LONG i = 0; i < n; ++i) {
            const WORD* s = rec->spans[i];
            // Start and length become start and inclusive end: start 10 with length 5 gives 10 to
            // 14.
            spans[i] = {s[1], static_cast<LONG>(s[1]) + s[2] - 1, s[0]};
          }
          RenderSpans(c, spans, n);
          drawn = true;
          size = 8;
          break;
        }
        case DL_RECT:
          RenderRect(c, Load<WORD>(r + 2), r[1], Load<WORD>(r + 4), r[6]);
          drawn = true;
          size = 8;
          break;
        case DL_MASKED_IMAGE: {
          const BYTE flags = r[4];
          const LONG h = r[5], w = Load<WORD>(r + 6);
          const Source src = ImageSource(Load<const BYTE*>(r + 8), flags, w, h);
          // The mask has one bit per pixel whatever the image's depth, so its row length comes
          // from w, not from the image.
          const Source mask{Load<const BYTE*>(r + 12), src.width, h, (w + 7) / 8};
          const LONG x = Load<WORD>(r + 2), row = r[1];
          if (flags & kImage32) {
            RenderMasked32(c, x, row, w, h, src, mask);
          } else if (flags & kImage8) {
            RenderMasked8(c, x, row, w, h, src, mask);
          } else {
            RenderMasked1(c, x, row, w, h, src, mask);
          }
          drawn = true;
          size = 16;
          break;
        }
        case DL_SCALED_IMAGE: {
          const LONG sh = Load<WORD>(r + 12), sw = Load<WORD>(r + 14);
          const BYTE* data = Load<const BYTE*>(r + 16);
          Source src{data, sw, sh, 4 * sw};
          if (r[6] != 0) err = Decoded(band, data, sw, sh, true, &src);
          if (err != IMMD_OK) break;
          // The steps carry only their fraction: 0 stands for 1.0.
          const DWORD xs = Load<WORD>(r + 8), ys = Load<WORD>(r + 10);
          // The step is source distance per output pixel, so 0x8000 doubles the image. With 16
          // bits stored it cannot exceed 1.0.
          c->xStep = xs ? xs : 0x10000;
          c->yStep = ys ? ys : 0x10000;
          RenderImage32(c, Load<WORD>(r + 2), r[1], Load<WORD>(r + 4), r[7], src);
          // Back to 1.0, because the unscaled image records do not set the steps themselves.
          c->xStep = c->yStep = 0x10000;
          drawn = true;
          size = 20;
          break;
        }
        case DL_DRAW_CACHED: {
          const DWORD id = Load<WORD>(r + 10);
          const CachedBitmapEntry* e = band->cachedBitmaps;
          while (e && (e->key & 0xFFFFFF) != id) e = e->link;
          const LONG sourceRow = r[6];
          // Drawing an id that is not cached, or starting past its last row, fails the band. This
          // also keeps the height computed below positive.
          if (!e || sourceRow >= e->height || !e->rows) {
            err = IMMD_ERR_PARAM;
            break;
          }
          // Overwrites the source origin, which stays in force for the records that follow.
          c->sourceX = static_cast<DWORD>(Load<WORD>(r + 8)) << 16;
          c->sourceY = 0;
          const LONG rowBytes = (e->width + 7) / 8;
          const Source src{e->rows + static_cast<size_t>(sourceRow) * rowBytes, 8 * rowBytes, e->height - sourceRow,
                           rowBytes};
          RenderBitmap1(c, Load<WORD>(r + 2), r[1], r[4], r[5], src);
          drawn = true;
          size = 12;
          break;
        }
        // Has no effect in playback and is stepped over.
        case DL_SECTION:
          size = 8;
          break;
        case DL_END_BAND:
          return drawn ? EndBand(band, bandInWindow, list, out) : IMMD_OK;
        default:
          more = false;  // the node's end, or a record this walk does not know
          break;
      }
      // Checked before moving on, as a failed record may have left size at 0.
      if (err != IMMD_OK) return err;
      r += size;
    }
  }
  // A list whose end-of-band record could not be stored ends its band here.
  return drawn ? EndBand(band, bandInWindow, list, out) : IMMD_OK;
}

// The mode is chosen from the page type at the first band after a reset, which sets it to 0, and
// then holds for the rest of the page.
IMMDResult PlayBand(IMMDHostBand* band, IMMDOutContext* out, LONG bandInWindow, BandList* list) {
  if (band->mode == 0) {
    switch (out->pageType) {
      case 2:
      case 3: band->mode = kModeRaw; break;
      case 4:
      case 5: band->mode = kModePlanes; break;
      case 8:
      case 9: band->mode = kModeRaster; break;
      default: band->mode = kModeScreened; break;
    }
  }
  if (band->mode == kModeRaster && !band->workBuffer)
    band->workBuffer = static_cast<BYTE*>(AllocUnfilled(PixelBytes(band->stride, band->height + 2)));
  // An empty list skips even the clearing of the pixels.
  if (list->counted == 0) return IMMD_OK;
  return PlayBandRecords(band, list, bandInWindow, out);
}

}  // namespace immd

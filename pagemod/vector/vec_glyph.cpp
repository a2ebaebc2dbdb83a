// DsplDrawBitImage: host-rendered 1-bit glyphs, each defined once in the printer glyph
// slot its id names and drawn from there afterwards.
#include <cstdint>
#include <cstring>

#include "vec_media.h"

namespace vec {

namespace {

// The command templates of the two builds (group I in monochrome, F in colour).
#if defined(KL_VEC_COLOUR)
#define KL_GLYPH_GROUP "F"
#else
#define KL_GLYPH_GROUP "I"
#endif

}  // namespace

DWORD DrawBitImageSlot(JobContext* job, const void* record, const void* glyph) {
  if (!job || !Ctx(job) || !record || !glyph) return 0;
  VectorContext* v = Ctx(job);
  DrawGlyphBmpRecord r;
  std::memcpy(&r, record, sizeof r);
  GlyphObj g;
  std::memcpy(&g, glyph, sizeof g);
  const BYTE* rows = static_cast<const BYTE*>(glyph) + sizeof g;
  OutputChannel* ch = Channel(job);

  // A body whose byte count is not its rows would desynchronise the stream: skipped.
  const bool shaped = g.lWidth > 0 && g.lHeight > 0 &&
                      (static_cast<uint64_t>(g.lWidth) + 7) / 8 * static_cast<uint64_t>(g.lHeight) == g.dwBitmapBytes;
  // Slots 1..capacity of the module's own count; anything else is drawn once.
  const bool held = (static_cast<DWORD>(g.lId) & KLPM_SLOT_HELD) != 0;
  const DWORD number = static_cast<DWORD>(g.lId) & KLPM_SLOT_MASK;
  const bool inRange = number >= 1 && number <= v->glyphCapacity;
  if (!(held && inRange) && !shaped) return Flush(job);

  if constexpr (kColour) {
    SetBrushSlot(job, v, 1, 1, r.dwColor, 0, 0, false);
    SetRop(job, v, 1, 0xB8);
  } else {
    SetPattern(job, v, 1, 0, 100);
    SetGrey(job, v, 1, static_cast<LONG>(GreyLevel(r.dwColor)));
    SetRop(job, v, 3, 0xB8);
  }
  SetPosition(job, v, r.x, r.y, true);

  if (!(held && inRange)) {
    // Defined (and drawn) or drawn once: compressed when that fits the raw size.
    BYTE* packed = static_cast<BYTE*>(HeapAlloc(v->heap, HEAP_NO_SERIALIZE, g.dwBitmapBytes));
    if (!packed) return 0;  // out of memory
    const DWORD length = v->compressGlyph(static_cast<DWORD>(g.lWidth), static_cast<DWORD>(g.lHeight), rows, packed,
                                          g.dwBitmapBytes);
    const BYTE* data = length ? packed : rows;
    const DWORD bytes = length ? length : g.dwBitmapBytes;
    SetCompression(job, v, length ? 3 : 0);
    if (!held && inRange)
      (void)Kpl(job, v, GS "%ul;%ul;%ul;%ul;%uldb{" KL_GLYPH_GROUP, bytes, number - 1, static_cast<DWORD>(g.lWidth),
                static_cast<DWORD>(g.lHeight), 0u);
    else
      (void)Kpl(job, v, GS "%ul;%ul;%ul;%ulbi{" KL_GLYPH_GROUP, bytes, static_cast<DWORD>(g.lWidth),
                static_cast<DWORD>(g.lHeight), 0u);
    (void)ch->WriteBYTE(ch, data, bytes);
    HeapFree(v->heap, HEAP_NO_SERIALIZE, packed);
  }
  if (inRange) (void)Kpl(job, v, GS "%uldb" KL_GLYPH_GROUP, number - 1);
  return Flush(job);
}

}  // namespace vec

// Fuzz target of the device-font resource readers: font lists (516), font metrics
// (517) with their width table, prebuilt IFIMETRICS (519) and glyph sets (520).
//
// Input: byte 0 picks the reader (low two bits: 0 font list, 1 font metrics,
// 2 IFIMETRICS, 3 glyph set), the rest is the resource. Each reader runs on a
// copy of exactly the resource's bytes, aligned as the resource module hands its
// data over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fonts.h"

namespace {

// Touches every byte a reader said it may use, so that a wrong bound shows.
volatile ULONG gSink;

void FontList(const BYTE* p, ULONG cb) {
  const KLFontListEntry* entries = nullptr;
  ULONG count = 0;
  if (!KLFontListEntries(p, cb, &entries, &count)) return;
  for (ULONG i = 0; i < count; ++i) gSink = gSink + entries[i].fontId + entries[i].charSet;
}

void FontMetrics(const BYTE* p, ULONG cb) {
  KLFontMetricsView fm;
  if (!KLReadFontMetrics(p, cb, &fm)) return;
  for (ULONG i = 0; i < fm.wSelectLength; ++i) gSink = gSink + fm.pSelect[i];
  for (ULONG g = 0; g < 0x110; ++g) gSink = gSink + KLFontTableWidth(&fm, g);
  DeviceFontEntry entry;
  std::memset(&entry, 0, sizeof entry);
  if (KLPFMtoIFI(&entry, 600, 600, p, cb, 1)) gSink = gSink + static_cast<ULONG>(entry.lHeight);
}

void IfiMetrics(const BYTE* p, ULONG cb) {
  if (!KLCheckIFIMetrics(p, cb)) return;
  const IFIMETRICS* ifi = reinterpret_cast<const IFIMETRICS*>(p);
  for (PTRDIFF off : {ifi->dpwszFamilyName, ifi->dpwszStyleName, ifi->dpwszFaceName, ifi->dpwszUniqueName})
    for (const BYTE* s = p + off; KLReadU16(s) != 0; s += 2) gSink = gSink + *s;
}

void GlyphSet(const BYTE* p, ULONG cb) {
  FD_GLYPHSET* set = KLCopyGlyphSet(p, cb);
  if (!set) return;
  for (ULONG r = 0; r < set->cRuns; ++r)
    for (ULONG g = 0; g < set->awcrun[r].cGlyphs; ++g) gSink = gSink + set->awcrun[r].phg[g];
  EngFreeMem(set);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t which = data[0] & 3;
  const ULONG cb = static_cast<ULONG>(size - 1);
  // Exactly cb bytes (malloc aligns them), so a read past the resource is caught.
  BYTE* p = static_cast<BYTE*>(std::malloc(cb ? cb : 1));
  if (!p) return 0;
  std::memcpy(p, data + 1, cb);
  switch (which) {
    case 0: FontList(p, cb); break;
    case 1: FontMetrics(p, cb); break;
    case 2: IfiMetrics(p, cb); break;
    case 3: GlyphSet(p, cb); break;
  }
  std::free(p);
  return 0;
}

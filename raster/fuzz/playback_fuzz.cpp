// Plays fuzzed display lists into host bands: a header (page type, band size, tags)
// and then records, each an opcode byte and its fields, written through the band
// list writers; image data, masks, coded blocks and downloads (cached bitmaps in
// either format, 1-bit and colour patterns, palettes) come from the input in blocks
// of exactly the size their records imply. The band is then played and sent as its
// page type's mode sends it; nothing may be read or written outside the blocks, and
// nothing may be left allocated.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <windows.h>

#include "hostband.h"
#include "immdapi.h"

using namespace immd;

namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  uint32_t U8() { return at < n ? p[at++] : 0; }
  uint32_t U16() { return U8() | U8() << 8; }
  uint32_t U32() { return U16() | U16() << 16; }
  bool Done() const { return at >= n; }
};

// Blocks the records point at, freed at the end (the band's own blocks are the
// rasteriser's).
struct Blocks {
  std::vector<void*> held;
  ~Blocks() {
    for (void* b : held) GlobalFree(b);
  }
  BYTE* Take(Input& in, size_t bytes) {
    auto* b = static_cast<BYTE*>(GlobalAlloc(GPTR, bytes ? bytes : 1));
    for (size_t i = 0; i < bytes && !in.Done(); ++i) b[i] = static_cast<BYTE>(in.U8());
    held.push_back(b);
    return b;
  }
  // A coded block: its length word counts itself and at most the bytes given.
  BYTE* Coded(Input& in, size_t bytes) {
    BYTE* b = Take(in, bytes + 4);
    const DWORD length = 4 + in.U16() % static_cast<DWORD>(bytes + 1);
    std::memcpy(b, &length, 4);
    return b;
  }
};

DWORD Sink(DWORD, DWORD, const BYTE*, DWORD, void*, void*) { return 0; }

DWORD Planes(DWORD, DWORD, DWORD, DWORD rows, DWORD width, const DWORD* pixels, BYTE** planes) {
  const DWORD W = (width + 7) / 8 * 8, stride = (width + 1) & ~1u;
  for (DWORD y = 0; y < rows; ++y)
    for (DWORD x = 0; x < W; ++x)
      for (int k = 0; k < 4; ++k)
        planes[k][y * W + x] = x < width ? static_cast<BYTE>(pixels[y * stride + x] >> (8 * k)) : 0;
  return 0;
}

void Record(Input& in, Blocks& blocks, BandList* list, IMMDOutContext* out) {
  const DWORD w = in.U8() % 80 + 1, h = in.U8() % 20 + 1, row = in.U8() % 20, x = in.U8() % 80;
  switch (in.U8() % 22) {
    case 0: (void)DlSetRop(list, in.U8(), out); break;
    case 1: (void)DlSetMaskRop(list, in.U8(), out); break;
    case 2: (void)DlSourceX(list, in.U8() % 8, out); break;
    case 3: (void)DlSourceOrigin(list, in.U16(), in.U32() & 0x00FFFFFF, out); break;
    case 4: (void)DlSetPattern(list, in.U8(), in.U8() % 3 == 0 ? 0xC000 | in.U8() % 4 : in.U8() % 4, out); break;
    case 5: (void)DlDeletePatterns(list, out); break;
    case 6: (void)DlSetMode(list, in.U8() & 1 ? 0xFF : 0, in.U8() & 1, out); break;
    case 7: (void)DlColour(list, static_cast<BYTE>(DL_IMAGE_COLOR1 + in.U8() % 4), in.U32(), out); break;
    case 8: (void)DlSetPalette(list, in.U8() % 4, out); break;
    case 9: (void)DlDeletePalettes(list, out); break;
    case 10: (void)DlDeletePalette(list, in.U8() % 4, out); break;
    case 11: (void)DlDeleteCached(list, in.U8() % 4, out); break;
    case 12: {
      const BYTE kind = static_cast<BYTE>(in.U8() % 3 == 0 ? kImage32 : (in.U8() & 1 ? kImage8 : 0));
      const bool coded = kind && (in.U8() & 1);
      const size_t bytes = (kind == kImage32 ? 4 * w : kind == kImage8 ? w : (w + 7) / 8) * h;
      const BYTE codec = kind == kImage32 ? 2 : 6;
      BYTE* data = coded ? blocks.Coded(in, bytes) : blocks.Take(in, bytes);
      (void)DlImage(list, row, x, static_cast<BYTE>(kind | (coded ? codec : 0)), h, w, data, out);
      break;
    }
    case 13: (void)DlBitmap(list, row, x, h, w, blocks.Take(in, (w + 7) / 8 * h), out); break;
    case 14: {
      auto* spans = reinterpret_cast<SpanRecord*>(blocks.Take(in, sizeof(SpanRecord)));
      spans->count = static_cast<WORD>(spans->count % kSpansPerRecord + 1);
      (void)DlSpans(list, spans, out);
      break;
    }
    case 15: (void)DlRect(list, row, x, w, h, out); break;
    case 16: {
      const BYTE kind = static_cast<BYTE>(in.U8() % 3 == 0 ? kImage32 : (in.U8() & 1 ? kImage8 : 0));
      const size_t bytes = (kind == kImage32 ? 4 * w : kind == kImage8 ? w : (w + 7) / 8) * h;
      BYTE* image = blocks.Take(in, bytes);
      (void)DlMaskedImage(list, row, x, kind, h, w, image, blocks.Take(in, (w + 7) / 8 * h), out);
      break;
    }
    case 17: {
      const DWORD sw = in.U8() % 40 + 1, sh = in.U8() % 20 + 1;
      const bool coded = in.U8() & 1;
      BYTE* data = coded ? blocks.Coded(in, 4 * sw * sh) : blocks.Take(in, 4 * sw * sh);
      (void)DlScaledImage(list, row, x, w, coded ? 2 : 0, h, in.U16(), in.U16(), sh, sw, data, out);
      break;
    }
    case 18:
      (void)DlDrawCached(list, row, x, w, h, in.U8() % 8, in.U8() % 64, in.U8() % 4, out);
      break;
    case 19: {
      const LONG cw = static_cast<LONG>(in.U8() % 64 + 1), ch = static_cast<LONG>(in.U8() % 16 + 1);
      const size_t bytes = static_cast<size_t>((cw + 7) / 8) * ch;
      if (in.U8() & 1) {
        (void)QueueCached(out, cw, ch, 3, in.U8() % 4, blocks.Coded(in, bytes + 8));
        blocks.held.pop_back();  // the download owns a coded block
      } else {
        (void)QueueCached(out, cw, ch, 0, in.U8() % 4, blocks.Take(in, bytes));
      }
      break;
    }
    case 20: {
      const bool colour = in.U8() & 1;
      const DWORD pw = colour ? in.U8() % 40 + 1 : 32 * (in.U8() % 3 + 1), ph = in.U8() % 16 + 1;
      const DWORD id = colour ? 0xC000 | in.U8() % 4 : in.U8() % 4;
      (void)QueuePattern(out, static_cast<LONG>(pw), static_cast<LONG>(ph), id,
                         blocks.Take(in, colour ? 4 * pw * ph : pw / 8 * ph));
      break;
    }
    case 21: {
      const DWORD count = in.U8();
      auto* colours = static_cast<BYTE*>(GlobalAlloc(GPTR, 4 * (count + 1)));
      for (DWORD i = 0; i < 4 * (count + 1) && !in.Done(); ++i) colours[i] = static_cast<BYTE>(in.U8());
      if (QueuePalette(out, in.U8() % 4, count, colours) != IMMD_OK) GlobalFree(colours);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const SHORT type = static_cast<SHORT>(2 + in.U8() % 8);
  const LONG width = static_cast<LONG>(in.U8() % 120 + 1);
  const SHORT bandHeight = static_cast<SHORT>(in.U8() % 64 + 1);
  IMMDHandle h = IMMDInit(width, 4 * bandHeight, bandHeight, 600, 0);
  if (!h) return 0;
  if (IMMDNewPage(type, h) != IMMD_OK) {
    IMMDEnd(h);
    return 0;
  }
  if (type >= 4 && (in.U8() & 3) != 0) {
    static LONG levels[6] = {1, 2, 3, 4, 5, 6};
    IMMDCMInfo info{};
    for (int k = 0; k < 3; ++k) info.tags[k] = static_cast<BYTE>(in.U8());
    for (auto& s : info.screens) s = {0, static_cast<LONG>(3 * (in.U8() % 2)), 3 * static_cast<LONG>(in.U8() % 2 + 1), 1, levels};
    info.colorProc = &Planes;
    (void)IMMDGetCMInfo(&info, h);
  }
  IMMDOutContext* out = h->out;
  {
    Blocks blocks;
    for (int band = 0; band < 4 && !in.Done(); ++band) {
      BandList* list = NewBandList(h->keptWidth, static_cast<WORD>(bandHeight), static_cast<WORD>(band), 0, out);
      if (!list) break;
      const uint32_t records = in.U8() % 48;
      for (uint32_t r = 0; r < records && !in.Done(); ++r) Record(in, blocks, list, out);
      if (in.U8() & 1) (void)DlEndBand(list, out);
      (void)FlushBand(&Sink, nullptr, band, list, out);
      FreeBandList(list);
    }
    // The downloads still queued read the blocks: they go before the blocks do.
    (void)IMMDDisposePage(h);
    DropDownloads(out, kQueueAll);
    IMMDEnd(h);
  }
  return 0;
}

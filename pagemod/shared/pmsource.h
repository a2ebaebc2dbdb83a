// The source bitmap of a blit as the page modules read it: its header checked against
// its own sizes and the record's source rectangle, its rows, colour table and pixels,
// and the expansion of run-length coded rows. Shared by the vector and the
// host-rendered modules.
#pragma once

#include <cstdint>

#include "kl/journal.h"
#include "kl/klpack.h"

namespace pm {

struct Source {
  BitmapObj h{};
  DWORD flags = 0;  // +16: bit 0 pixels in R, G, B order
  const BYTE* body = nullptr;
  const BYTE* table = nullptr;
  DWORD entries = 0;  // colour-table entries (4 bytes each)
  const BYTE* bits = nullptr;
  DWORD rowBytes = 0;  // distance between rows (after an RLE expansion: the DIB stride)
  LONG sx = 0, sy = 0, sw = 0, sh = 0;
  LONG dx = 0, dy = 0, dw = 0, dh = 0;
  bool rgbOrder() const { return (flags & 1) != 0; }
};

enum class Check { Ok, Bad };

// Reads and checks the source body of a blit record. Ready pixels (compression
// 0x8000) are only checked to bring image bytes; the caller checks their rows.
Check ReadSource(const BitBltRecord& r, const BYTE* body, Source* s);

inline uint64_t DibStride(LONG width, DWORD bpp) { return ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4; }
inline uint64_t PackedRow(LONG width, DWORD bpp) { return (static_cast<uint64_t>(width) * bpp + 7) / 8; }

// The bytes an RLE expansion of the source needs: top-down rows of the DIB stride
// (each 4-byte aligned, as the expander writes them); 0 when beyond 2^31 - 1.
uint64_t RleBytes(const Source& s);
// Expands the RLE source into out (RleBytes(s) bytes) and points the source at it.
bool ExpandRle(KLExpandRLEProc expand, Source* s, BYTE* out);

// The colour index of pixel x of a 1-, 4- or 8-bit row.
DWORD Index(const BYTE* row, LONG x, DWORD bpp);
// Blue, green, red of pixel x of a 16-, 24- or 32-bit row (bit fields read through
// the colour table's masks).
void Bgr(const Source& s, const BYTE* row, LONG x, BYTE out[3]);

}  // namespace pm

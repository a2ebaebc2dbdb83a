// The pattern module: six hatch bitmaps and four dash tables, both drawn to the job's
// resolution. Hatch lines are a line spacing apart, three spacings to a tile, so the
// tile's width is not always a whole number of bytes; dash tables scale with the
// resolution and the pen width.
#include <windows.h>

#include "kl/ptngen.h"
#include "klwin/exports.h"

namespace {

constexpr DWORD kMaxUnit = 64;  // dots of the dash unit at most (large widths and resolutions)

bool Ink(DWORD index, DWORD x, DWORD y, DWORD spacing, DWORD side) {
  bool h = y % spacing == 0;
  bool v = x % spacing == 0;
  bool f = (x + side - y) % spacing == 0;  // top left to bottom right
  bool b = (x + y) % spacing == 0;         // bottom left to top right
  switch (index) {
    case 0: return h;
    case 1: return v;
    case 2: return f;
    case 3: return b;
    case 4: return h || v;
    default: return f || b;
  }
}

DWORD Hatch(const PtnRequest* r) {
  if (r->dwIndex > 5) return 0;
  DWORD res = r->dwResX ? r->dwResX : 300;
  DWORD spacing = res / 75;
  if (spacing < 2) spacing = 2;
  if (spacing > 32) spacing = 32;
  DWORD side = 3 * spacing;
  if (r->pBuffer) {
    DWORD rowBytes = (side + 7) / 8;
    for (DWORD y = 0; y < side; ++y)
      for (DWORD i = 0; i < rowBytes; ++i) {
        BYTE b = 0;
        for (DWORD bit = 0; bit < 8; ++bit) {
          DWORD x = i * 8 + bit;
          if (x < side && Ink(r->dwIndex, x, y, spacing, side)) b |= static_cast<BYTE>(0x80 >> bit);
        }
        r->pBuffer[y * rowBytes + i] = b;
      }
  }
  return side << 16 | side;
}

DWORD Style(const PtnRequest* r) {
  static constexpr DWORD kTables[4][6] = {
      {6, 2}, {1, 1}, {6, 2, 1, 2}, {6, 2, 1, 2, 1, 2}};
  static constexpr DWORD kCounts[4] = {2, 2, 4, 6};
  if (r->dwIndex < 1 || r->dwIndex > 4) return 0;
  DWORD unit = (r->dwResX ? r->dwResX : 300) / 100;
  DWORD width = r->dwPenWidth ? r->dwPenWidth : 1;
  unit = unit * (width < kMaxUnit ? width : kMaxUnit);
  if (unit == 0) unit = 1;
  if (unit > kMaxUnit) unit = kMaxUnit;
  DWORD n = kCounts[r->dwIndex - 1];
  if (r->pBuffer) {
    auto* out = reinterpret_cast<DWORD*>(r->pBuffer);
    for (DWORD i = 0; i < n; ++i) out[i] = kTables[r->dwIndex - 1][i] * unit;
  }
  return n;
}

}  // namespace

extern "C" DWORD GetHatchPtnOrLineStyle(const PtnRequest* request) {
  if (!request) return 0;
  if (request->dwKind == KLPTN_KIND_HATCH) return Hatch(request);
  if (request->dwKind == KLPTN_KIND_STYLE) return Style(request);
  return 0;
}

KL_EXPORT_TABLE_BEGIN
KL_EXPORT(KLPTN_ORD_GET, GetHatchPtnOrLineStyle)
KL_EXPORT_TABLE_END

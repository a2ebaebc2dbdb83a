// The source reader of the page modules' blits.
#include "pmsource.h"

#include <cstring>

namespace pm {

namespace {
// Turns the body of a blit record into a Source whose pointers lead straight into that body, then
// reads single pixels from it. ReadSource comes first, since the later functions take its checked
// sizes and depths as given. A run-length coded source also needs ExpandRle, with a buffer sized
// by RleBytes, before Index can read its rows. Nothing here allocates or frees, so the body and
// the buffer must outlive the Source.
constexpr uint64_t kLimit = 0x7FFFFFFFu;  // larger buffers are refused
}

Check ReadSource(const BitBltRecord& r, const BYTE* body, Source* s) {
  std::memcpy(&s->h, body, sizeof s->h);
  s->body = body;
  std::memcpy(&s->flags, body + 16, 4);
  const BitmapObj& h = s->h;
  s->sx = r.lSrcLeft, s->sy = r.lSrcTop, s->sw = r.lSrcWidth, s->sh = r.lSrcHeight;
  s->dx = r.lDestLeft, s->dy = r.lDestTop, s->dw = r.lDestWidth, s->dh = r.lDestHeight;
  const DWORD bpp = h.wBitsPerPixel;
  if (h.lWidth <= 0 || h.lHeight <= 0 || h.lColorTableSize < 0 || h.lImageSize < 0 || h.lRowBytes < 0) return Check::Bad;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return Check::Bad;
  // A body announced with its size must hold what its header claims.
  const uint64_t claimed = sizeof(BitmapObj) + static_cast<uint64_t>(h.lColorTableSize) + h.lImageSize;
  if (r.lSourceSize > 0 && claimed > static_cast<uint64_t>(r.lSourceSize)) return Check::Bad;
  // The sums are 64-bit so that a large offset plus a width cannot wrap. With lWidth 100, sx 90
  // and sw 20 reach 110 and are refused, while sw 10 just fits.
  if (s->sw <= 0 || s->sh <= 0 || s->sx < 0 || s->sy < 0 || static_cast<int64_t>(s->sx) + s->sw > h.lWidth ||
      static_cast<int64_t>(s->sy) + s->sh > h.lHeight)
    return Check::Bad;
  s->table = body + sizeof(BitmapObj);
  s->entries = static_cast<DWORD>(h.lColorTableSize) / 4;
  s->bits = s->table + h.lColorTableSize;
  s->rowBytes = static_cast<DWORD>(h.lRowBytes);
  switch (h.wCompression) {
    case KLJ_BMP_RGB:
    case KLJ_BMP_BITFIELDS:
      // Bgr copies three 4-byte masks from the table, so with fewer entries it would read beyond
      // the table.
      if (h.wCompression == KLJ_BMP_BITFIELDS && ((bpp != 16 && bpp != 32) || s->entries < 3)) return Check::Bad;
      // Rows need only be packed to whole bytes: 10 pixels of 24 bits pass with 30 bytes, though
      // their DIB stride is 32.
      if (s->rowBytes < PackedRow(h.lWidth, bpp) ||
          static_cast<uint64_t>(s->rowBytes) * h.lHeight > static_cast<uint64_t>(h.lImageSize))
        return Check::Bad;
      return Check::Ok;
    case KLJ_BMP_RLE8:
    case KLJ_BMP_RLE4:
      // An RLE source without its byte count would leave the expander unbounded.
      if (bpp != (h.wCompression == KLJ_BMP_RLE8 ? 8u : 4u) || h.lImageSize == 0) return Check::Bad;
      return Check::Ok;
    case 0x8000:
      return h.lImageSize > 0 ? Check::Ok : Check::Bad;
    default:
      return Check::Bad;
  }
}

uint64_t RleBytes(const Source& s) {
  const uint64_t bytes = DibStride(s.h.lWidth, s.h.wBitsPerPixel) * static_cast<uint64_t>(s.h.lHeight);
  return bytes > kLimit ? 0 : bytes;
}

bool ExpandRle(KLExpandRLEProc expand, Source* s, BYTE* out) {
  const uint64_t stride = DibStride(s->h.lWidth, s->h.wBitsPerPixel);
  // Pixels the expander does not write keep index 0.
  std::memset(out, 0, stride * s->h.lHeight);
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = s->h.lWidth;
  bih.biHeight = -s->h.lHeight;  // rows out top-down (the data start with the bottom line)
  bih.biPlanes = 1;
  bih.biBitCount = s->h.wBitsPerPixel;
  bih.biCompression = s->h.wCompression == KLJ_BMP_RLE8 ? BI_RLE8 : BI_RLE4;
  bih.biSizeImage = static_cast<DWORD>(s->h.lImageSize);
  if (!expand(&bih, s->bits, out)) return false;
  // Changed only on success. wCompression still says RLE, so a second call would take the expanded
  // rows for coded ones.
  s->bits = out;
  s->rowBytes = static_cast<DWORD>(stride);
  return true;
}

DWORD Index(const BYTE* row, LONG x, DWORD bpp) {
  switch (bpp) {
    // The leftmost pixel is the top bit: x = 10 reads byte 1 shifted right by 5.
    case 1: return row[x >> 3] >> (7 - (x & 7)) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4;
    default: return row[x];
  }
}

namespace {
// A channel of a bit-field pixel scaled to 0..255.
DWORD Field(DWORD px, DWORD mask) {
  // A zero mask has no set bit at which the loop below could stop.
  if (!mask) return 0;
  int shift = 0;
  while (!(mask >> shift & 1)) ++shift;
  const DWORD top = mask >> shift;
  // For mask 0xF800 top is 31, so a field of 16 gives 16 * 255 / 31 = 131 and 31 gives 255. The
  // product is 64-bit because a wide mask would overflow 32 bits.
  return static_cast<DWORD>((static_cast<uint64_t>((px & mask) >> shift) * 255) / top);
}
}  // namespace

void Bgr(const Source& s, const BYTE* row, LONG x, BYTE out[3]) {
  const DWORD bpp = s.h.wBitsPerPixel;
  if (bpp == 24) {
    const BYTE* p = row + 3 * x;
    out[0] = s.rgbOrder() ? p[2] : p[0];
    out[1] = p[1];
    out[2] = s.rgbOrder() ? p[0] : p[2];
    return;
  }
  DWORD px = 0;
  if (bpp == 16)
    px = row[2 * x] | static_cast<DWORD>(row[2 * x + 1]) << 8;
  else
    std::memcpy(&px, row + 4 * x, 4);
  if (s.h.wCompression == KLJ_BMP_BITFIELDS) {
    DWORD m[3];
    std::memcpy(m, s.table, 12);  // red, green, blue masks
    out[0] = static_cast<BYTE>(Field(px, m[2]));
    out[1] = static_cast<BYTE>(Field(px, m[1]));
    out[2] = static_cast<BYTE>(Field(px, m[0]));
    return;
  }
  if (bpp == 16) {  // 5-5-5
    const DWORD b = px & 31, g = px >> 5 & 31, r = px >> 10 & 31;
    // Repeating the upper bits at the bottom fills the range: 31 gives 248 | 7 = 255, and 16 gives
    // 128 | 4 = 132.
    out[0] = static_cast<BYTE>(b << 3 | b >> 2);
    out[1] = static_cast<BYTE>(g << 3 | g >> 2);
    out[2] = static_cast<BYTE>(r << 3 | r >> 2);
    return;
  }
  out[0] = static_cast<BYTE>(px), out[1] = static_cast<BYTE>(px >> 8), out[2] = static_cast<BYTE>(px >> 16);
}

}  // namespace pm

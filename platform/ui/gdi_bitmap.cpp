// Bitmaps: the checked reader of DIB headers (every size is checked before a pixel
// is touched), device-dependent bitmaps, DIB sections, moving pixels between DIBs
// and bitmaps, and the block transfers BitBlt, StretchBlt, MaskBlt, StretchDIBits
// and SetDIBitsToDevice, all through the engine's EngBitBlt, EngCopyBits and
// EngStretchBlt with the raster operation the caller gives.
#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "gdi_draw.h"
#include "kl/bitmap.h"
#include "kl/bytes.h"

namespace kl::ui::gdi {

namespace {

// Pixels from a caller's DIB take one path: ReadDibInfo turns the header into a Dib with size, row
// length and Format, DibSurface lends the caller's memory to the engine as a surface, and an
// EngXlate converts colours while the engine copies. BitBlt and StretchBlt meet in Blt, which maps
// both rectangles to surfaces and trims the source; StretchDIBits does the same for a DIB, and
// both end in BlitLocked, which picks the engine call. Helpers with Locked in their names, and Add
// and PutDib, run under the window manager's lock, which the public functions take before they
// look up a handle.
constexpr uint64_t kMaxImage = 0x10000000;  // 256 MB of pixels at most

// The table is taken over as it is, so the caller must already have sized it to one entry for each
// pixel value.
Format IndexedOf(ULONG bpp, std::vector<COLORREF> table) {
  Format f;
  f.kind = Format::Indexed;
  f.bpp = bpp;
  f.table = std::move(table);
  return f;
}

}  // namespace

// Checks run from the header's size through geometry, masks and colour table, and the first
// failure returns false with out partly filled, so out counts only after true. avail is the number
// of readable bytes at p. Callers whose API carries no length pass UINT64_MAX; the range checks
// then cannot bind, and the caller's memory must really hold what the header describes. pal
// matters for DIB_PAL_COLORS alone and may be null.
bool ReadDibInfo(const void* p, uint64_t avail, UINT usage, const Palette* pal, Dib* out) {
  *out = Dib{};
  const BYTE* b = static_cast<const BYTE*>(p);
  if (!b || avail < 4) return false;
  const DWORD size = KLReadU32(b);
  BITMAPINFOHEADER& h = out->bih;
  // The core header has 16-bit unsigned sizes, so such a DIB cannot be top-down. Its fields are
  // widened into an info header to let the rest of the function handle one layout.
  if (size == sizeof(BITMAPCOREHEADER)) {
    if (avail < size) return false;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = KLReadU16(b + 4);
    h.biHeight = KLReadU16(b + 6);
    h.biPlanes = KLReadU16(b + 8);
    h.biBitCount = KLReadU16(b + 10);
    h.biCompression = BI_RGB;
  } else {
    // The info header and its later versions (which begin the same way).
    if (size < sizeof(BITMAPINFOHEADER) || size > 1024 || avail < size) return false;
    // Just the common first 40 bytes are kept and biSize is set to match; the local size still
    // holds the real length, which the offsets below need.
    std::memcpy(&h, b, sizeof h);
    h.biSize = sizeof(BITMAPINFOHEADER);
  }
  const bool core = size == sizeof(BITMAPCOREHEADER);
  const ULONG bpp = h.biBitCount;
  // The lowest LONG has no positive counterpart, so it must be refused before the height is
  // negated below.
  if (h.biPlanes != 1 || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == LONG(0x80000000)) return false;
  // This list also bounds the shift that works out maxColors.
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  // Run-length compressed DIBs stop here, since the code below counts on rows of a fixed length.
  if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32))) return false;
  out->cx = h.biWidth;
  out->cy = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  out->topDown = h.biHeight < 0;
  out->stride = KLDibRowBytes(static_cast<uint64_t>(out->cx), bpp);
  // Done in 64 bits: even the largest width and height at 32 bits a pixel give a product just
  // under 2^64, so the limit below tests the true size and not a wrapped one.
  out->imageBytes = out->stride * static_cast<uint64_t>(out->cy);
  if (out->imageBytes > kMaxImage) return false;
  // A size the header gives must hold the rows.
  if (h.biSizeImage && h.biCompression == BI_RGB && h.biSizeImage < out->imageBytes) return false;
  // Offset of the next part to read: it starts behind the header, moves past separate masks if
  // there are some, and then marks the colour table.
  uint64_t at = size;
  Format& f = out->fmt;
  f.bpp = bpp;
  if (h.biCompression == BI_BITFIELDS) {
    // The masks follow an info header; later headers hold them at the same place,
    // so a longer header must be long enough to hold them.
    if (size == sizeof(BITMAPINFOHEADER)) {
      if (!KLRangeInside(at, 12, avail)) return false;
      // With a 40-byte header the masks take bytes 40 to 51 and the table starts at 52. In a
      // longer header the masks lie inside it, so the offset stays put.
      at += 12;
    } else if (size < sizeof(BITMAPINFOHEADER) + 12) {
      return false;
    }
    f.kind = Format::Fields;
    for (int i = 0; i < 3; ++i) f.masks[i] = KLReadU32(b + sizeof(BITMAPINFOHEADER) + 4 * i);
    // A channel without bits could not be converted, so an empty mask is refused.
    if (!f.masks[0] || !f.masks[1] || !f.masks[2]) return false;
  } else if (bpp == 16) {
    f.kind = Format::Fields;
    // Without masks a 16-bit pixel is five bits each of red, green and blue from the top down,
    // with the highest bit unused.
    f.masks[0] = 0x7C00;
    f.masks[1] = 0x03E0;
    f.masks[2] = 0x001F;
  } else if (bpp > 8) {
    f.kind = Format::Bgr;
  }
  const uint64_t maxColors = bpp <= 8 ? (1u << bpp) : 0;
  // A core header has no colour count, so its table is taken as full.
  uint64_t colors = core ? maxColors : h.biClrUsed;
  // Zero means a full table, and a count that is too large is cut: an 8-bit DIB claiming 300
  // colours is read with 256.
  if (bpp <= 8 && (colors == 0 || colors > maxColors)) colors = maxColors;
  if (bpp > 8 && colors > 256) return false;  // an optional table, skipped
  // Bytes for one entry: a 16-bit palette index, a three-byte colour after a core header, or a
  // four-byte one.
  const uint64_t entry = usage == DIB_PAL_COLORS ? 2 : core ? 3 : 4;
  // Covers the whole table at once, so the loop below needs no check of its own.
  if (!KLRangeInside(at, colors * entry, avail)) return false;
  if (bpp <= 8) {
    std::vector<COLORREF> table;
    for (uint64_t i = 0; i < colors; ++i) {
      const BYTE* e = b + at + i * entry;
      if (usage == DIB_PAL_COLORS) {
        const WORD idx = KLReadU16(e);
        // An index past the palette's end, or no palette at all, gives black.
        const PALETTEENTRY pe = pal && idx < pal->entries.size() ? pal->entries[idx] : PALETTEENTRY{};
        table.push_back(RGB(pe.peRed, pe.peGreen, pe.peBlue));
      } else {
        // Entries are stored blue, green, red.
        table.push_back(RGB(e[2], e[1], e[0]));
      }
    }
    // A short table is filled up with black so that a pixel value always finds an entry: a 4-bit
    // DIB with 3 colours still gets 16.
    table.resize(static_cast<size_t>(maxColors), 0);
    f = IndexedOf(bpp, std::move(table));
  }
  // Where the pixels start in a packed DIB: a 40-byte header with 256 four-byte colours gives 40 +
  // 1024 = 1064. An optional table of a true-colour DIB is counted too, though its colours are not
  // read.
  out->headerBytes = at + colors * entry;
  // The count of entries present in the DIB, before the padding with black.
  out->colors = static_cast<ULONG>(colors);
  return true;
}

// Adds to ReadDibInfo the check that the pixels fit in size as well. The pointer in bits is set on
// success alone and points into the caller's memory, so it lasts no longer than p does.
bool ReadPackedDib(const void* p, uint64_t size, UINT usage, const Palette* pal, Dib* out, const BYTE** bits) {
  if (!ReadDibInfo(p, size, usage, pal, out)) return false;
  if (!KLRangeInside(out->headerBytes, out->imageBytes, size)) return false;
  *bits = static_cast<const BYTE*>(p) + out->headerBytes;
  return true;
}

// The engine surface works directly on the caller's pixels, which must outlive this object. The
// const_cast serves both directions: SetDIBits only reads through the surface, while GetDIBits has
// the engine write through it into the caller's buffer. Failure shows in ok(), which callers test
// before they use so().
DibSurface::DibSurface(const Dib& d, const void* bits) {
  HBITMAP hb = EngCreateBitmap(SIZEL{d.cx, d.cy}, static_cast<LONG>(d.stride), d.fmt.EngFormat(),
                               d.topDown ? BMF_TOPDOWN : 0, const_cast<void*>(bits));
  if (!hb) return;
  hs_ = reinterpret_cast<HSURF>(hb);
  so_ = EngLockSurface(hs_);
}

// The lock must go before the surface it belongs to is deleted. The pixel memory stays with the
// caller.
DibSurface::~DibSurface() {
  if (so_) EngUnlockSurface(so_);
  if (hs_) EngDeleteSurface(hs_);
}

// dev is in the destination's device coordinates and srcRect in pixels of the source surface;
// either may run backwards, which mirrors the image. Operations without a source become a fill and
// may pass a null src. Equal sizes go to EngBitBlt, a scaled plain copy to EngStretchBlt, and any
// other scaled operation through a temporary bitmap.
bool BlitLocked(const Dc& dst, const Target& td, const RECT& dev, SURFOBJ* src, const Format& srcFmt, COLORREF srcBk,
                const RECT& srcRect, DWORD rop, int stretchMode) {
  // The three-way operation code is in bits 16 to 23: SRCCOPY, 0x00CC0020, gives 0xCC.
  const BYTE r3 = static_cast<BYTE>(rop >> 16);
  RECT d = dev;
  OffsetRect(&d, td.org.x, td.org.y);
  // The code is a truth table whose index has the source as bit 1, so the source matters if
  // entries two apart differ. 0xCC gives (0x33 ^ 0xCC) & 0x33 = 0x33, used; PATCOPY's 0xF0 gives
  // (0x3C ^ 0xF0) & 0x33 = 0, unused.
  const bool usesSource = ((r3 >> 2) ^ r3) & 0x33;
  // Clipping needs a rectangle with its corners in order, while d keeps the direction for
  // mirroring.
  RECT ordered{std::min(d.left, d.right), std::min(d.top, d.bottom), std::max(d.left, d.right), std::max(d.top, d.bottom)};
  if (!usesSource) return FillLocked(dst, td, One(ordered), dst.st.brush.get(), r3);
  Rects area = AndRect(td.clip, ordered);
  // Nothing visible to draw counts as success.
  if (area.empty()) return true;
  if (td.fmt->monoDdb && src && srcFmt.kind != Format::Indexed) {
    // Colour into a one-bit bitmap: the source's background colour becomes 1, every
    // other colour 0, however light (masks are made so); the nearest of black and
    // white would lose light colours. Made one bit a pixel first, then copied.
    const LONG x0 = std::min(srcRect.left, srcRect.right), y0 = std::min(srcRect.top, srcRect.bottom);
    const LONG w = std::abs(srcRect.right - srcRect.left), h = std::abs(srcRect.bottom - srcRect.top);
    const Format mono = MonoFormat();
    auto bits = NewBitmap(std::max<LONG>(w, 1), std::max<LONG>(h, 1), mono);
    if (!bits) return false;
    // The high byte of a COLORREF is not part of the colour and would spoil the comparison.
    const COLORREF bk = srcBk & 0x00FFFFFF;
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x)
        WritePixel(bits->so, x, y, (ColorOf(srcFmt, ReadPixel(src, x0 + x, y0 + y)) & 0x00FFFFFF) == bk ? 1 : 0);
    // Moved to the new bitmap's origin but with its direction kept, so a mirrored copy stays
    // mirrored.
    const RECT from{srcRect.left - x0, srcRect.top - y0, srcRect.right - x0, srcRect.bottom - y0};
    // This relies on MonoFormat being an indexed format: the second pass then skips this branch
    // instead of calling itself again.
    return BlitLocked(dst, td, dev, bits->so, mono, srcBk, from, rop, stretchMode);
  }
  EngXlate xl;
  if (!xl.Between(srcFmt, *td.fmt, Resolve(dst, dst.st.text), Resolve(dst, dst.st.bk), srcBk)) return false;
  EngClip clip(area);
  if (!clip.ok()) return false;
  td.Touch(Bounds(area));
  const LONG sw = srcRect.right - srcRect.left, sh = srcRect.bottom - srcRect.top;
  const LONG dw = d.right - d.left, dh = d.bottom - d.top;
  // The same test for the pattern, bit 2 of the index: 0xCC gives (0x0C ^ 0xCC) & 0x0F = 0 and
  // needs no brush, while PATINVERT's 0x5A gives 0x0F and does.
  const bool usesPattern = ((r3 >> 4) ^ r3) & 0x0F;
  EngBrush br;
  if (usesPattern && !br.Make(dst, td, dst.st.brush.get())) return false;
  // The sizes are signed, so a copy mirrored on one axis has sw equal to -dw and takes the
  // stretching path.
  if (sw == dw && sh == dh) {
    RECTL rd{d.left, d.top, d.right, d.bottom};
    POINTL ps{srcRect.left, srcRect.top};
    return EngBitBlt(td.so, src, nullptr, clip.get(), xl.get(), &rd, &ps, nullptr, usesPattern ? br.get() : nullptr,
                     &br.org, Rop4Of(rop)) != FALSE;
  }
  RECTL rs{srcRect.left, srcRect.top, srcRect.right, srcRect.bottom};
  POINTL org{0, 0};
  // Any stretch mode other than HALFTONE is drawn as COLORONCOLOR.
  const ULONG mode = stretchMode == HALFTONE ? HALFTONE : COLORONCOLOR;
  // EngStretchBlt takes no raster operation, so it can draw straight to the destination only for a
  // plain copy.
  if (r3 == 0xCC) {
    RECTL rd{d.left, d.top, d.right, d.bottom};
    return EngStretchBlt(td.so, src, nullptr, clip.get(), xl.get(), nullptr, &org, &rd, &rs, nullptr, mode) != FALSE;
  }
  // Another operation: stretched into a bitmap of the destination's format first.
  auto tmp = NewBitmap(ordered.right - ordered.left, ordered.bottom - ordered.top, *td.fmt);
  if (!tmp) return false;
  // Relative to the temporary bitmap, direction kept: a destination from 50 back to 10 becomes 40
  // back to 0.
  RECTL rt{d.left - ordered.left, d.top - ordered.top, d.right - ordered.left, d.bottom - ordered.top};
  // Colours are translated in this step, which is why the blit below passes no translation.
  // Clipping waits for that blit too.
  if (!EngStretchBlt(tmp->so, src, nullptr, nullptr, xl.get(), nullptr, &org, &rt, &rs, nullptr, mode)) return false;
  RECTL rd{ordered.left, ordered.top, ordered.right, ordered.bottom};
  POINTL ps{0, 0};
  return EngBitBlt(td.so, tmp->so, nullptr, clip.get(), nullptr, &rd, &ps, nullptr, usesPattern ? br.get() : nullptr,
                   &br.org, Rop4Of(rop)) != FALSE;
}

}  // namespace kl::ui::gdi

using namespace kl::ui;
using namespace kl::ui::gdi;
using kl::Fail;

namespace {

// The handle table receives the bitmap here, so the lock must be held.
HBITMAP Add(std::shared_ptr<Bitmap> b) { return reinterpret_cast<HBITMAP>(AddLocked(std::move(b))); }

// Copies rows of a DIB into a bitmap (SetDIBits) through the engine's translation.
bool PutDib(Bitmap& bm, const Dib& d, const void* bits, UINT start, UINT lines) {
  DibSurface src(d, bits);
  if (!src.ok()) return false;
  EngXlate xl;
  if (!xl.Between(d.fmt, bm.fmt, 0, RGB(255, 255, 255), RGB(255, 255, 255))) return false;
  // Scan lines count from the bottom of a bottom-up DIB.
  const LONG first = d.topDown ? static_cast<LONG>(start) : d.cy - static_cast<LONG>(start + lines);
  // Example: the first 4 lines of a bottom-up DIB 10 rows high give first = 6, so rows 6 to 9 are
  // written. The rectangle is also cut to the smaller of DIB and bitmap.
  RECTL r{0, std::max<LONG>(first, 0), std::min(d.cx, bm.Width()), std::min<LONG>(first + static_cast<LONG>(lines), std::min(d.cy, bm.Height()))};
  // No overlap leaves nothing to copy and is no failure.
  if (r.bottom <= r.top || r.right <= r.left) return true;
  // A DIB row lands on the bitmap row of the same number, counted from the top.
  POINTL at{0, r.top};
  return EngCopyBits(bm.so, src.so(), nullptr, xl.get(), &r, &at) != FALSE;
}

// Depths other than 1 all come out in the screen's format, whatever the caller asked for.
Format BitmapFormatFor(UINT bpp) {
  if (bpp == 1) return MonoFormat();
  return ScreenFormat();
}

}  // namespace

// ---------------------------------------------------------------------------
// Making bitmaps

KLAPI HBITMAP CreateBitmap(int cx, int cy, UINT planes, UINT bpp, const void* bits) noexcept try {
  if (cx < 0 || cy < 0 || planes != 1 || (bpp != 1 && bpp != 16 && bpp != 24 && bpp != 32 && bpp != 4 && bpp != 8))
    return Fail<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr);
  Guard g = Lock();
  // An empty size yields the handle of the shared stock bitmap and makes no new object.
  if (cx == 0 || cy == 0) return reinterpret_cast<HBITMAP>(HandleOfLocked(StockBitmapLocked().get()));
  // Counted at four bytes a pixel for every depth, in 64 bits so that it cannot wrap: 8192 by 8192
  // is exactly the limit and still passes.
  if (static_cast<uint64_t>(cx) * static_cast<uint64_t>(cy) * 4 > 0x10000000)
    return Fail<HBITMAP>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  Format f = BitmapFormatFor(bpp);
  auto b = NewBitmap(cx, cy, f);
  if (!b) return Fail<HBITMAP>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  if (bits && (bpp == 1 || bpp == 32)) {
    // Device-dependent rows are whole 16-bit words.
    const size_t row = (static_cast<size_t>(cx) * bpp + 15) / 16 * 2;
    // Bytes that hold pixels, without the padding: a one-bit row 17 pixels wide takes 4 bytes in
    // the caller's data, of which 3 are copied. The surface advances by its own lDelta, so the two
    // row lengths may differ.
    const size_t copy = (static_cast<size_t>(cx) * bpp + 7) / 8;
    for (int y = 0; y < cy; ++y)
      std::memcpy(static_cast<BYTE*>(b->so->pvScan0) + static_cast<ptrdiff_t>(y) * b->so->lDelta,
                  static_cast<const BYTE*>(bits) + row * static_cast<size_t>(y), copy);
  } else if (f.monoDdb) {
    // A one-bit bitmap made without pixels starts with all bits 0.
    std::memset(b->so->pvBits, 0, b->so->cjBits);
  }
  return Add(b);
} KL_CATCH(nullptr)

KLAPI HBITMAP CreateBitmapIndirect(const BITMAP* bm) noexcept try {
  if (!bm) return Fail<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr);
  // bmWidthBytes is not passed on; CreateBitmap works out the row length from width and depth.
  return CreateBitmap(bm->bmWidth, bm->bmHeight, bm->bmPlanes, bm->bmBitsPixel, bm->bmBits);
} KL_CATCH(nullptr)

KLAPI HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) noexcept try {
  bool mono;
  {
    Guard g = Lock();
    Dc* dc = FindDcLocked(hdc);
    if (!dc) return Fail<HBITMAP>(ERROR_INVALID_HANDLE, nullptr);
    // A memory DC makes bitmaps like the one selected into it.
    mono = dc->kind == Dc::Memory && dc->bitmap && dc->bitmap->fmt.monoDdb;
  }
  // Called after the block above has released the lock, as CreateBitmap takes it itself.
  return CreateBitmap(cx, cy, 1, mono ? 1 : 32, nullptr);
} KL_CATCH(nullptr)

KLAPI HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* bmi, UINT usage, void** bits, HANDLE section,
                               DWORD) noexcept try {
  // Cleared first, so a failure below leaves the caller with null.
  if (bits) *bits = nullptr;
  // Pixels in a caller's file mapping are not supported.
  if (section) return Fail<HBITMAP>(ERROR_NOT_SUPPORTED, nullptr);
  Guard g = Lock();
  // A missing or unknown DC is no error here; it only means that palette indices find no palette.
  Dc* dc = hdc ? FindDcLocked(hdc) : nullptr;
  Dib d;
  if (!ReadDibInfo(bmi, UINT64_MAX, usage, dc ? dc->st.palette.get() : nullptr, &d))
    return Fail<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr);
  BITMAPINFOHEADER h = d.bih;
  // Stores the count that was really read, so a zero or oversized one does not reach the new
  // section.
  h.biClrUsed = d.colors;
  auto b = NewDibSection(h, d.fmt);
  if (!b) return Fail<HBITMAP>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  // The caller gets a pointer into memory the bitmap owns, not a copy.
  if (bits) *bits = b->dibBits.get();
  return Add(b);
} KL_CATCH(nullptr)

KLAPI HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* bih, DWORD init, const void* bits, const BITMAPINFO* bmi,
                             UINT usage) noexcept try {
  if (!bih) return Fail<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr);
  const LONG cx = bih->biWidth, cy = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
  // Only size and depth class are taken from this header; the layout of the pixels comes from bmi.
  HBITMAP hb = CreateBitmap(cx, cy, 1, bih->biBitCount == 1 ? 1 : 32, nullptr);
  if (!hb) return nullptr;
  if ((init & CBM_INIT) && bits && bmi && !SetDIBits(hdc, hb, 0, static_cast<UINT>(cy), bits, bmi, usage)) {
    // The new bitmap has no other owner yet and would leak if it were not deleted here.
    DeleteObject(hb);
    return Fail<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr);
  }
  return hb;
} KL_CATCH(nullptr)

// ---------------------------------------------------------------------------
// Pixels between DIBs and bitmaps

KLAPI int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, const void* bits, const BITMAPINFO* bmi,
                    UINT usage) noexcept try {
  Guard g = Lock();
  auto bm = ObjectAsLocked<Bitmap>(hbm, OBJ_BITMAP);
  Dc* dc = hdc ? FindDcLocked(hdc) : nullptr;
  if (!bm || !bits) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  Dib d;
  if (!ReadDibInfo(bmi, UINT64_MAX, usage, dc ? dc->st.palette.get() : nullptr, &d))
    return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  if (start >= static_cast<UINT>(d.cy)) return 0;
  // start is below the height at this point, so the subtraction cannot wrap: height 100, start 90
  // and 20 lines leave 10.
  lines = std::min<UINT>(lines, static_cast<UINT>(d.cy) - start);
  return PutDib(*bm, d, bits, start, lines) ? static_cast<int>(lines) : 0;
} KL_CATCH(0)

KLAPI int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO bmi,
                    UINT usage) noexcept try {
  Guard g = Lock();
  auto bm = ObjectAsLocked<Bitmap>(hbm, OBJ_BITMAP);
  // A core header is too short to hold the fields written below.
  if (!bm || !bmi || bmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  BITMAPINFOHEADER& h = bmi->bmiHeader;
  // A zero bit count asks for a description: the header is filled in and neither pixels nor
  // colours are written.
  if (h.biBitCount == 0) {
    // The bitmap's own description.
    h.biWidth = bm->Width();
    // A positive height describes the rows as bottom-up.
    h.biHeight = bm->Height();
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bm->fmt.bpp);
    h.biCompression = bm->fmt.kind == Format::Fields ? BI_BITFIELDS : BI_RGB;
    h.biSizeImage = static_cast<DWORD>(KLDibRowBytes(static_cast<uint64_t>(bm->Width()), bm->fmt.bpp) *
                                       static_cast<uint64_t>(bm->Height()));
    h.biClrUsed = 0;
    return bm->Height();
  }
  if (usage != DIB_RGB_COLORS) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  // The colour table GDI writes for an indexed destination: the bitmap's own when
  // it has as many bits, else black and white, or the default palette's colours.
  const ULONG bpp = h.biBitCount;
  if (bpp <= 8) {
    std::vector<COLORREF> table;
    if (bm->fmt.kind == Format::Indexed && bm->fmt.bpp == bpp) {
      table = bm->fmt.table;
    } else if (bpp == 1) {
      table = {RGB(0, 0, 0), RGB(255, 255, 255)};
    } else {
      auto pal = DefaultPaletteLocked();
      for (const PALETTEENTRY& e : pal->entries) table.push_back(RGB(e.peRed, e.peGreen, e.peBlue));
    }
    // Cut or padded with black to exactly 2^bpp entries. The caller's bmiColors needs room for
    // them all, 256 at 8 bits, even when no pixels are asked for.
    table.resize(size_t{1} << bpp, 0);
    // Zero stands for a full table, which is what the loop below writes.
    h.biClrUsed = 0;
    for (size_t i = 0; i < table.size(); ++i)
      bmi->bmiColors[i] = RGBQUAD{GetBValue(table[i]), GetGValue(table[i]), GetRValue(table[i]), 0};
  }
  Dib d;
  // Must come after the table is written: the format is read back from bmi, so pixels are matched
  // to the same colours the caller receives.
  if (!ReadDibInfo(bmi, UINT64_MAX, DIB_RGB_COLORS, nullptr, &d)) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  h.biSizeImage = static_cast<DWORD>(d.imageBytes);
  // Without a pixel buffer the call still fills in the image size and the colour table.
  if (!bits) return d.cy;
  if (start >= static_cast<UINT>(d.cy)) return 0;
  lines = std::min<UINT>(lines, static_cast<UINT>(d.cy) - start);
  DibSurface dst(d, bits);
  if (!dst.ok()) return 0;
  EngXlate xl;
  if (!xl.Between(bm->fmt, d.fmt, 0, RGB(255, 255, 255), RGB(255, 255, 255))) return 0;
  const LONG first = d.topDown ? static_cast<LONG>(start) : d.cy - static_cast<LONG>(start + lines);
  RECTL r{0, first, std::min(d.cx, bm->Width()), std::min<LONG>(first + static_cast<LONG>(lines), bm->Height())};
  // The lines asked for may lie wholly below the bitmap's last row; the buffer is then left alone.
  if (r.bottom <= r.top || r.right <= 0) return 0;
  POINTL at{0, first};
  return EngCopyBits(dst.so(), bm->so, nullptr, xl.get(), &r, &at) ? static_cast<int>(lines) : 0;
} KL_CATCH(0)

KLAPI LONG GetBitmapBits(HBITMAP hbm, LONG cb, LPVOID out) noexcept try {
  Guard g = Lock();
  auto bm = ObjectAsLocked<Bitmap>(hbm, OBJ_BITMAP);
  if (!bm || cb < 0) return Fail<LONG>(ERROR_INVALID_PARAMETER, 0);
  const size_t row = (static_cast<size_t>(bm->Width()) * bm->fmt.bpp + 15) / 16 * 2;
  const size_t total = row * static_cast<size_t>(bm->Height());
  if (!out) return static_cast<LONG>(total);
  // A small buffer gets as many bytes as fit, and the last row may be cut short.
  const size_t n = std::min<size_t>(total, static_cast<size_t>(cb));
  const size_t have = (static_cast<size_t>(bm->Width()) * bm->fmt.bpp + 7) / 8;
  BYTE* o = static_cast<BYTE*>(out);
  for (size_t at = 0, y = 0; at < n; at += row, ++y) {
    const BYTE* src = static_cast<const BYTE*>(bm->so->pvScan0) + static_cast<ptrdiff_t>(y) * bm->so->lDelta;
    // Zeroed before the copy, so the padding at a row's end reads as 0 and not as leftover memory.
    // With 4-byte rows and cb = 10, the third pass touches only 2 bytes.
    std::memset(o + at, 0, std::min(row, n - at));
    std::memcpy(o + at, src, std::min({have, row, n - at}));
  }
  return static_cast<LONG>(n);
} KL_CATCH(0)

KLAPI BOOL GetBitmapDimensionEx(HBITMAP hbm, LPSIZE size) noexcept try {
  Guard g = Lock();
  if (!ObjectAsLocked<Bitmap>(hbm, OBJ_BITMAP) || !size) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  *size = SIZE{0, 0};  // no dimension was ever set
  return TRUE;
} KL_CATCH(FALSE)

// ---------------------------------------------------------------------------
// Block transfers

namespace {

// Coordinates come in logical units of each DC. The return is TRUE when there is nothing to draw
// on or nothing to copy, and FALSE for a bad handle, a scaled source that leaves its surface, or a
// failure in BlitLocked.
BOOL Blt(HDC hdst, int x, int y, int w, int h, HDC hsrc, int xs, int ys, int ws, int hs, DWORD rop) {
  Guard g = Lock();
  Dc* dst = FindDcLocked(hdst);
  if (!dst) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  Target td;
  if (!TargetLocked(*dst, &td)) return TRUE;
  // Both corners are mapped, so the DC's scaling and flipped axes carry over, and right may end up
  // less than left.
  const RECT dev = RECT{ToDevice(*dst, x, y).x, ToDevice(*dst, x, y).y, ToDevice(*dst, x + w, y + h).x,
                        ToDevice(*dst, x + w, y + h).y};
  const BYTE r3 = static_cast<BYTE>(rop >> 16);
  // An operation without a source never looks at hsrc, so it may be null, as for a pattern fill.
  if (!(((r3 >> 2) ^ r3) & 0x33)) return BlitLocked(*dst, td, dev, nullptr, Format{}, 0, RECT{}, rop, dst->st.stretchMode);
  Dc* src = FindDcLocked(hsrc);
  if (!src) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  Target ts;
  // A destination without a surface passed above as success, but a source without one has no
  // pixels to give.
  if (!TargetLocked(*src, &ts)) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  POINT s0 = ToDevice(*src, xs, ys), s1 = ToDevice(*src, xs + ws, ys + hs);
  // The source's origin is added here because BlitLocked adds only the destination's.
  RECT sr{s0.x + ts.org.x, s0.y + ts.org.y, s1.x + ts.org.x, s1.y + ts.org.y};
  // The source stays within its surface.
  if (std::min(sr.left, sr.right) < 0 || std::min(sr.top, sr.bottom) < 0 ||
      std::max(sr.left, sr.right) > ts.so->sizlBitmap.cx || std::max(sr.top, sr.bottom) > ts.so->sizlBitmap.cy) {
    RECT bounds{0, 0, ts.so->sizlBitmap.cx, ts.so->sizlBitmap.cy};
    if (ws == w && hs == h) {
      // An unscaled copy draws the part that exists.
      RECT c;
      RECT o{std::min(sr.left, sr.right), std::min(sr.top, sr.bottom), std::max(sr.left, sr.right), std::max(sr.top, sr.bottom)};
      if (!IntersectRect(&c, &o, &bounds)) return TRUE;
      // The destination loses as much as the source: a source from -3 to 7 is cut to 0 to 7, and
      // drawing starts 3 pixels further right.
      RECT nd{dev.left + (c.left - o.left), dev.top + (c.top - o.top), dev.left + (c.right - o.left), dev.top + (c.bottom - o.top)};
      return BlitLocked(*dst, td, nd, ts.so, *ts.fmt, Resolve(*src, src->st.bk), c, rop, dst->st.stretchMode);
    }
    // Trimming a scaled copy would need fractions of a destination pixel, so it fails instead.
    return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  }
  return BlitLocked(*dst, td, dev, ts.so, *ts.fmt, Resolve(*src, src->st.bk), sr, rop, dst->st.stretchMode);
}

}  // namespace

KLAPI BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC src, int xs, int ys, DWORD rop) noexcept try {
  return Blt(hdc, x, y, cx, cy, src, xs, ys, cx, cy, rop);
} KL_CATCH(FALSE)

KLAPI BOOL StretchBlt(HDC hdc, int x, int y, int w, int h, HDC src, int xs, int ys, int ws, int hs, DWORD rop) noexcept try {
  return Blt(hdc, x, y, w, h, src, xs, ys, ws, hs, rop);
} KL_CATCH(FALSE)

KLAPI BOOL MaskBlt(HDC hdc, int x, int y, int w, int h, HDC src, int xs, int ys, HBITMAP mask, int xm, int ym,
                   DWORD rop) noexcept try {
  if (!mask) return BitBlt(hdc, x, y, w, h, src, xs, ys, rop);
  // Where the mask is 1 the foreground operation (the low byte's), elsewhere the
  // background one (the high byte's): drawn as two blits through the mask.
  return Fail<BOOL>(ERROR_NOT_SUPPORTED, FALSE);
} KL_CATCH(FALSE)

KLAPI int StretchDIBits(HDC hdc, int x, int y, int w, int h, int xs, int ys, int ws, int hs, const void* bits,
                        const BITMAPINFO* bmi, UINT usage, DWORD rop) noexcept try {
  Guard g = Lock();
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return Fail<int>(ERROR_INVALID_HANDLE, 0);
  Dib d;
  if (!bits || !ReadDibInfo(bmi, UINT64_MAX, usage, dc->st.palette.get(), &d))
    return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  Target t;
  // With nothing to draw on, the call still reports the DIB's full height, as a finished one does.
  if (!TargetLocked(*dc, &t)) return d.cy;
  DibSurface src(d, bits);
  if (!src.ok()) return Fail<int>(ERROR_NOT_ENOUGH_MEMORY, 0);
  // Source coordinates count from the DIB's bottom-left for a bottom-up DIB.
  RECT sr = d.topDown ? RECT{xs, ys, xs + ws, ys + hs} : RECT{xs, d.cy - ys - hs, xs + ws, d.cy - ys};
  RECT bounds{0, 0, d.cx, d.cy}, c;
  RECT o{std::min(sr.left, sr.right), std::min(sr.top, sr.bottom), std::max(sr.left, sr.right), std::max(sr.top, sr.bottom)};
  if (!IntersectRect(&c, &o, &bounds) || !EqualRect(&c, &o)) {
    // As in Blt, a scaled source must lie wholly inside the DIB.
    if (ws != w || hs != h) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    if (!IntersectRect(&c, &o, &bounds)) return d.cy;
  }
  POINT p0 = ToDevice(*dc, x, y);
  // Each side moves in by what was cut from the source: a DIB 10 wide read from 6 with a width of
  // 8 keeps 6 to 10, so the right edge comes in by 4.
  RECT dev{p0.x + (c.left - o.left), p0.y + (c.top - o.top), p0.x + w - (o.right - c.right), p0.y + h - (o.bottom - c.bottom)};
  // For a scaled copy nothing was cut, so the whole rectangle is used.
  if (ws != w || hs != h) dev = RECT{p0.x, p0.y, p0.x + w, p0.y + h};
  return BlitLocked(*dc, t, dev, src.so(), d.fmt, RGB(255, 255, 255), c, rop, dc->st.stretchMode) ? d.cy : 0;
} KL_CATCH(0)

KLAPI int SetDIBitsToDevice(HDC hdc, int x, int y, DWORD w, DWORD h, int xs, int ys, UINT, UINT lines, const void* bits,
                            const BITMAPINFO* bmi, UINT usage) noexcept try {
  const int n = StretchDIBits(hdc, x, y, static_cast<int>(w), static_cast<int>(h), xs, ys, static_cast<int>(w),
                              static_cast<int>(h), bits, bmi, usage, SRCCOPY);
  // StretchDIBits reports the DIB's height, so a success is turned into the count of lines the
  // caller passed.
  return n ? static_cast<int>(lines) : 0;
} KL_CATCH(0)

KLAPI HBRUSH CreateDIBPatternBrushPt(const void* packed, UINT usage) noexcept try {
  Guard g = Lock();
  Dib d;
  const BYTE* bits = nullptr;
  // A packed DIB given without its size: its header says how large it is.
  if (!packed || !ReadDibInfo(packed, UINT64_MAX, usage, DefaultPaletteLocked().get(), &d))
    return Fail<HBRUSH>(ERROR_INVALID_PARAMETER, nullptr);
  bits = static_cast<const BYTE*>(packed) + d.headerBytes;
  // The pixels are copied into a bitmap of the DIB's own format, so the brush does not depend on
  // the packed memory afterwards.
  auto bm = NewBitmap(d.cx, d.cy, d.fmt);
  if (!bm) return Fail<HBRUSH>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  if (!PutDib(*bm, d, bits, 0, static_cast<UINT>(d.cy))) return Fail<HBRUSH>(ERROR_INVALID_PARAMETER, nullptr);
  auto b = std::make_shared<Brush>();
  b->style = BS_DIBPATTERNPT;
  // The brush shares ownership of the bitmap, which gets no handle of its own.
  b->pattern = bm;
  return reinterpret_cast<HBRUSH>(AddLocked(b));
} KL_CATCH(nullptr)

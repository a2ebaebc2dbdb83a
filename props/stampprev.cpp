// The stamp-mark dialog's preview: the page fitted into its control, a text mark
// drawn in a font made from the device font's metrics and scaled to the page, or a
// bitmap mark read from its file, reduced to at most 128 pixels, tinted with the
// stamp's colour and density and placed by size and position. Every size a bitmap
// file or a metrics record gives is checked against the bytes that hold it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kl/bitmap.h"
#include "klwin/wingdi.h"

#include "kl/bytes.h"
#include "kl/fontrecord.h"
#include "pages.h"

namespace {

DWORD Rd32(const BYTE* p) { return KLReadU32(p); }
WORD Rd16(const BYTE* p) { return KLReadU16(p); }
void Wr32(BYTE* p, DWORD v) { std::memcpy(p, &v, 4); }
void Wr16(BYTE* p, WORD v) { std::memcpy(p, &v, 2); }

// Both conditions are needed: an 8-bit device without RC_PALETTE has no palette to realise, and
// deeper displays take RGB colours directly.
bool PaletteDisplay(HDC dc) {
  return GetDeviceCaps(dc, BITSPIXEL) <= 8 && (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE);
}

// The colours of a table entry or a text lightened toward white by the density.
BYTE Lighten(BYTE c, DWORD density) { return static_cast<BYTE>(255 - (255 - c) * density / 100); }

// The stamp's text or file inside its field, terminated.
void FieldText(const StampMark& m, CHAR (&out)[sizeof m.szText + 1]) {
  std::memcpy(out, m.szText, sizeof m.szText);
  out[sizeof m.szText] = 0;
}

using StampMetrics = KLFontRecord;

// The record's fields, its width table checked to cover first..last and the default
// character: false for a record too short or a table that leaves it.
bool ReadMetrics(const BYTE* m, DWORD cb, StampMetrics* out) {
  if (!KLReadFontRecord(m, cb, out)) return false;
  // Only a proportional font outside the DBCS charsets has its table checked. For first 32 and
  // last 126 the span is 95, so entries must be at least 95, and the default character's index
  // must lie below entries as well.
  if (out->Proportional() && !KLDbcsCharSet(out->charSet)) {
    if (out->last < out->first) return false;
    const DWORD span = static_cast<DWORD>(out->last - out->first) + 1;
    if (span > out->entries || out->defIndex >= out->entries) return false;
  }
  return true;
}

// The metrics of a font id from the resource module, copied; false when missing or
// malformed.
bool LoadMetrics(HMODULE res, WORD fontId, void** block, StampMetrics* out) {
  *block = res ? KLGetResource(res, fontId, KLRT_FONTMETRICS) : nullptr;
  // On success the block stays with the caller, who must release it with KLFreeResource. On
  // failure it is released here and *block is null.
  if (*block && ReadMetrics(static_cast<const BYTE*>(*block), KLResourceSize(*block), out)) return true;
  KLFreeResource(*block);
  *block = nullptr;
  return false;
}

// The page rectangle of the preview in the control's client coordinates.
struct PageBox {
  LONG left, top, right, bottom;
  LONG Width() const { return right - left; }
  LONG Height() const { return bottom - top; }
};

// Fits the paper at 90% of the control along whichever side runs out first and centres it. A 2100
// x 2970 portrait page in a 100 x 100 control has a ratio of 141 against 100, so the length
// becomes 90, the width 90 * 2100 / 2970 = 63, and the box runs from 18 to 81 across and 5 to 95
// down.
PageBox FitPage(const RECT& client, const DEVMODEW& dm) {
  const bool landscape = dm.dmOrientation == DMORIENT_LANDSCAPE;
  // A paper size of zero or less counts as 1, since both values are used as divisors below.
  const LONGLONG W = dm.dmPaperWidth > 0 ? dm.dmPaperWidth : 1, L = dm.dmPaperLength > 0 ? dm.dmPaperLength : 1;
  const LONGLONG cw = client.right, ch = client.bottom;
  // W and L stay in portrait terms. Landscape swaps the control's sides instead, so EL is the room
  // along the paper's length and EW the room along its width.
  const LONGLONG EL = landscape ? cw : ch, EW = landscape ? ch : cw;
  LONGLONG lSide, wSide;
  if (EW > 0 && L * 100 / W > EL * 100 / EW) {
    lSide = (EL * 90 + 50) / 100;
    wSide = lSide * W / L;
  } else {
    wSide = (EW * 90 + 50) / 100;
    lSide = wSide * L / W;
  }
  // The sides are turned back here: in landscape the paper's length runs across the control.
  const LONG pw = static_cast<LONG>(landscape ? lSide : wSide), ph = static_cast<LONG>(landscape ? wSide : lSide);
  PageBox b;
  b.left = static_cast<LONG>((cw - pw) / 2);
  b.right = b.left + pw;
  b.top = static_cast<LONG>((ch - ph) / 2);
  b.bottom = b.top + ph;
  return b;
}

// A palette of the system's colours with c in the first free entry, selected and
// realised; the index to draw c with in *index. NULL when the system palette cannot
// be read.
HPALETTE TextPalette(HDC dc, COLORREF c, UINT* index, HPALETTE* old) {
  const int size = GetDeviceCaps(dc, SIZEPALETTE);
  const int reserved = GetDeviceCaps(dc, NUMRESERVED);
  if (size <= 0 || size > 256) return nullptr;
  BYTE buf[sizeof(LOGPALETTE) + 256 * sizeof(PALETTEENTRY)] = {};
  auto* lp = reinterpret_cast<LOGPALETTE*>(buf);
  lp->palVersion = 0x300;
  lp->palNumEntries = static_cast<WORD>(size);
  const UINT got = GetSystemPaletteEntries(dc, 0, static_cast<UINT>(size), lp->palPalEntry);
  if (!got) return nullptr;
  // With 20 reserved colours and a fuller palette the colour goes into entry 20. When exactly the
  // 20 reserved entries were read, it replaces the last of them, entry 19.
  int at = static_cast<int>(got) == reserved ? reserved - 1 : reserved;
  if (at < 0 || at >= size) at = 0;
  lp->palPalEntry[at] = PALETTEENTRY{GetRValue(c), GetGValue(c), GetBValue(c), 0};
  HPALETTE pal = CreatePalette(lp);
  if (!pal) return nullptr;
  *old = SelectPalette(dc, pal, FALSE);
  RealizePalette(dc);
  *index = GetNearestPaletteIndex(pal, c);
  return pal;
}

// The text mark on the page box.
BOOL DrawTextMark(HDC dc, UiData* ui, const StampMark& m, const PageBox& page, bool landscape) {
  CHAR text[sizeof m.szText + 1];
  FieldText(m, text);
  const DWORD n = static_cast<DWORD>(std::strlen(text));
  // This is the side that carries the paper's length in either orientation, less 2 pixels for the
  // outline.
  const LONG target = (landscape ? page.Width() : page.Height()) - 2;
  // The low word is the width of the whole text fitted to the target, the high word the matching
  // height.
  const DWORD measured = KLGetStampStringSize(ui->resModule, m.wFontId, target > 0 ? static_cast<DWORD>(target) : 0,
                                              text);
  void* block = nullptr;
  StampMetrics mt{};
  // An empty text measures 0 and leaves here, so the division by n below never meets a zero.
  if (!measured || !LoadMetrics(ui->resModule, m.wFontId, &block, &mt)) return FALSE;
  // The block can go already, because only the plain values copied into mt are used from here on.
  KLFreeResource(block);
  const LONG fh = static_cast<LONG>(HIWORD(measured) * static_cast<DWORD>(m.wSize) / 100);
  // The average width of one character at the stamp's percentage: 200 pixels over 10 characters at
  // size 50 give 20 * 50 / 100 = 10.
  const LONG fw = static_cast<LONG>(LOWORD(measured) / n * m.wSize / 100);
  // GDI reads a zero height or width as a request for its own default, so a mark too small to see
  // is skipped and still counts as drawn.
  if (!fh || !fw) return TRUE;
  LOGFONTA lf{};
  lf.lfHeight = fh;
  lf.lfWidth = fw;
  // The stamp's angle is in whole degrees, LOGFONT's in tenths: 45 becomes 450.
  lf.lfEscapement = lf.lfOrientation = m.sAngle * 10;
  // Bit 1 of the style forces bold and bit 2 italic; with a bit clear the font record's own value
  // holds.
  lf.lfWeight = (m.wStyle & 1) ? FW_BOLD : mt.weight;
  lf.lfItalic = (m.wStyle & 2) ? 1 : mt.italic;
  lf.lfUnderline = mt.underline;
  lf.lfStrikeOut = mt.strikeOut;
  lf.lfCharSet = mt.charSet;
  // The family in the high four bits passes through. In the record a low part of 1 means variable
  // pitch, while GDI's value 1 is FIXED_PITCH, so the low part is translated rather than copied.
  lf.lfPitchAndFamily =
      static_cast<BYTE>((mt.pitchAndFamily & 0xF0) | ((mt.pitchAndFamily & 0x0F) == 1 ? VARIABLE_PITCH : FIXED_PITCH));
  HFONT font = CreateFontIndirectA(&lf);
  if (!font) return FALSE;
  HGDIOBJ oldFont = SelectObject(dc, font);
  SIZE ext{};
  // The extent is that of the unturned text; the centred case below allows for the angle itself.
  GetTextExtentPoint32A(dc, text, static_cast<int>(n), &ext);
  LONG x = 0, y = 0;
  switch (m.wPosition) {
    case 1: x = page.left, y = page.top; break;
    case 2: x = page.right - ext.cx, y = page.top; break;
    case 3: x = page.left, y = page.bottom - ext.cy; break;
    case 4: x = page.right - ext.cx, y = page.bottom - ext.cy; break;
    default: {
      x = page.left + (page.Width() - ext.cx) / 2 + 1;
      y = page.top + (page.Height() - ext.cy) / 2 + 1;
      if (m.sAngle) {
        // Turned about the text's centre.
        const double xh = ext.cx * 0.5, yh = ext.cy * 0.5, r = std::sqrt(xh * xh + yh * yh);
        // TextOut turns the text about its top left corner, so that corner is moved to keep the
        // centre still. The angle a points from the corner to the turned centre, with y upwards.
        // An 80 x 20 text at 90 degrees moves by 40 - 10 = 30 across and 10 + 40 = 50 down, before
        // truncation.
        const double a = m.sAngle * 0.017453292519444445 - std::atan2(yh, xh);
        x += static_cast<LONG>(std::trunc(xh - r * std::cos(a)));
        y += static_cast<LONG>(std::trunc(yh + r * std::sin(a)));
      }
      break;
    }
  }
  const DWORD d = m.wDensity;
  // Density 100 keeps the colour and 0 gives white: a component of 55 at density 50 becomes 255 -
  // 200 * 50 / 100 = 155.
  COLORREF colour = RGB(Lighten(GetRValue(m.dwColor), d), Lighten(GetGValue(m.dwColor), d),
                        Lighten(GetBValue(m.dwColor), d));
  HPALETTE pal = nullptr;
  HPALETTE oldPal = nullptr;
  if (PaletteDisplay(dc)) {
    UINT index = 0;
    // If the palette cannot be made, the plain RGB colour is used and GDI picks the nearest match.
    if ((pal = TextPalette(dc, colour, &index, &oldPal))) colour = PALETTEINDEX(index);
  }
  const LONG halfW = page.Width() / 2, halfH = page.Height() / 2;
  // Position 0 counts the offset in hundredths of half the page, the others in fiftieths. On a
  // page 200 wide an offset of 30 moves the text 30 pixels at position 0 and 60 at a corner.
  const LONG div = m.wPosition == 0 ? 100 : 50;
  x += halfW * m.sXOffset / div;
  y += halfH * m.sYOffset / div;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  TextOutA(dc, x, y, text, static_cast<int>(n));
  if (pal) {
    // The palette, and the font below, must be out of the DC before they are deleted.
    SelectPalette(dc, oldPal, FALSE);
    DeleteObject(pal);
  }
  SelectObject(dc, oldFont);
  DeleteObject(font);
  return TRUE;
}

BOOL DrawBitmapMark(HWND hDlg, HDC dc, UiData* ui, const StampMark& m, const PageBox& page) {
  // Without a picture the page is left blank, which is not a failure.
  if (!ui->stampBits) return TRUE;
  RECT r;
  if (!ModifyWaterMarkPos(&r, ui, &m)) return TRUE;
  // The offsets and the rectangle are percentages of the area inside the outline, and the final 1
  // steps over the line. With left 18, inner width 98, offset 10 and r.left 20, x is 18 + 9 + 19 +
  // 1 = 47.
  const LONG iw = page.Width() - 2, ih = page.Height() - 2;
  const SHORT x = static_cast<SHORT>(page.left + iw * m.sXOffset / 100 + iw * r.left / 100 + 1);
  const SHORT y = static_cast<SHORT>(page.top + ih * m.sYOffset / 100 + ih * r.top / 100 + 1);
  const SHORT w = static_cast<SHORT>(page.Width() * (r.right - r.left) / 100);
  const SHORT h = static_cast<SHORT>(page.Height() * (r.bottom - r.top) / 100);
  SetStretchBltMode(dc, COLORONCOLOR);
  HPALETTE pal = nullptr, oldPal = nullptr;
  if (PaletteDisplay(dc) && (pal = CreateBIPalette(reinterpret_cast<const BITMAPINFOHEADER*>(ui->stampBits)))) {
    oldPal = SelectPalette(dc, pal, FALSE);
    RealizePalette(dc);
  }
  StretchDIBits(dc, x, y, w, h, 0, 0, GetDibWidth(ui->stampBits), GetDibHeight(ui->stampBits),
                GetDibBitsAddr(ui->stampBits), reinterpret_cast<const BITMAPINFO*>(ui->stampBits), DIB_RGB_COLORS,
                SRCCOPY);
  if (pal) {
    SelectPalette(dc, oldPal, FALSE);
    DeleteObject(pal);
  }
  (void)hDlg;
  return TRUE;
}

// Both blocks come from ui->heap and belong to ui. Clearing the pointers makes a second call
// harmless, and the callers that load a new picture rely on that.
void FreePictures(UiData* ui) {
  if (ui->stampPrevBits) HeapFree(ui->heap, 0, ui->stampPrevBits);
  if (ui->stampBits) HeapFree(ui->heap, 0, ui->stampBits);
  ui->stampPrevBits = ui->stampBits = nullptr;
  ui->stampBitsSize = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Picture functions of a packed DIB (a header of 40 or 108 bytes).

DWORD GetDibInfoHeaderSize(const BYTE* dib) { return Rd32(dib); }
// Only the low word is kept; the parser refuses widths above 0xFFFF, so nothing is lost for a
// parsed picture.
WORD GetDibWidth(const BYTE* dib) { return LOWORD(Rd32(dib + 4)); }
DWORD GetDibHeight(const BYTE* dib) {
  if (GetDibInfoHeaderSize(dib) == sizeof(BITMAPCOREHEADER)) return Rd16(dib + 6);
  const LONG h = static_cast<LONG>(Rd32(dib + 8));
  // A negative height marks a top-down picture. The subtraction is unsigned because negating the
  // lowest LONG would overflow.
  return h < 0 ? 0u - static_cast<DWORD>(h) : static_cast<DWORD>(h);
}
DWORD DibNumColors(const BYTE* dib) {
  const bool core = GetDibInfoHeaderSize(dib) == sizeof(BITMAPCOREHEADER);
  const WORD bits = core ? Rd16(dib + 10) : Rd16(dib + 14);
  // A count stored in the header wins over the one implied by the bit depth, at any depth.
  // KLParseStampDib writes the count back so that this agrees with the table it copied.
  if (!core && Rd32(dib + 32)) return Rd32(dib + 32);
  switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}
// The bytes between the header and the pixels. With BI_BITFIELDS a 40-byte header is followed by
// three 4-byte masks; a 108-byte header holds its masks itself.
DWORD PaletteSize(const BYTE* dib) {
  if (GetDibInfoHeaderSize(dib) == sizeof(BITMAPINFOHEADER)) {
    const WORD bits = Rd16(dib + 14);
    if ((bits == 16 || bits == 32) && Rd32(dib + 16) == BI_BITFIELDS) return 12;
  }
  return DibNumColors(dib) * 4;
}
const BYTE* GetDibBitsAddr(const BYTE* dib) { return dib + GetDibInfoHeaderSize(dib) + PaletteSize(dib); }

// Swaps red and blue, turning a COLORREF into the byte order of a DIB table entry: red 0x0000FF
// becomes 0xFF0000. This is done only for black and six pure colours; every other value, white
// included, becomes black.
DWORD ChangeRGB(DWORD colour) {
  switch (colour) {
    case 0x000000: case 0xFF0000: case 0xFFFF00: case 0xFF00FF: case 0x0000FF: case 0x00FFFF: case 0x00FF00:
      return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// The bitmap file.

int KLParseStampDib(const BYTE* f, DWORD n, HANDLE heap, BYTE** out, DWORD* outSize) {
  *out = nullptr;
  *outSize = 0;
  // The 18 bytes are the 14-byte file header and the size field of the header after it, which is
  // read next.
  if (!f || n < 18 || f[0] != 'B' || f[1] != 'M') return KLDIB_NOT_BITMAP;
  const DWORD hs = Rd32(f + 14);
  BYTE head[108] = {};
  ULONGLONG at = 14 + static_cast<ULONGLONG>(hs);
  DWORD entry = 4;
  if (hs == sizeof(BITMAPCOREHEADER)) {
    // The core header becomes an info header; its table has 3-byte entries.
    if (n < at) return KLDIB_NOT_BITMAP;
    // From here on the checks read only head, so both kinds of header go through the same code.
    Wr32(head, sizeof(BITMAPINFOHEADER));
    Wr32(head + 4, Rd16(f + 18));
    Wr32(head + 8, Rd16(f + 20));
    Wr16(head + 12, Rd16(f + 22));
    Wr16(head + 14, Rd16(f + 24));
    entry = 3;
  } else if (hs == sizeof(BITMAPINFOHEADER) || hs == 108) {
    if (n < at) return KLDIB_NOT_BITMAP;
    std::memcpy(head, f + 14, hs);
  } else {
    return KLDIB_NOT_BITMAP;
  }
  const DWORD outHead = hs == sizeof(BITMAPCOREHEADER) ? sizeof(BITMAPINFOHEADER) : hs;
  const LONG width = static_cast<LONG>(Rd32(head + 4)), height = static_cast<LONG>(Rd32(head + 8));
  const WORD planes = Rd16(head + 12), bits = Rd16(head + 14);
  const DWORD comp = Rd32(head + 16);
  // The lowest LONG has no positive counterpart, so it is refused as a height along with zero.
  // Other negative heights are allowed.
  if (planes != 1 || width <= 0 || width > 0xFFFF || height == 0 || height == LONG(0x80000000))
    return KLDIB_NOT_BITMAP;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return KLDIB_NOT_BITMAP;
  const bool fields = comp == BI_BITFIELDS;
  if (!(comp == BI_RGB || (comp == BI_RLE8 && bits == 8) || (comp == BI_RLE4 && bits == 4) ||
        (fields && (bits == 16 || bits == 32))))
    return KLDIB_NOT_BITMAP;
  // The product is made in 64 bits so that large sizes cannot wrap and then pass the range check
  // below.
  const ULONGLONG rows = KLDibRowBytes(static_cast<ULONGLONG>(width), bits) *
                         static_cast<ULONGLONG>(height < 0 ? -static_cast<LONGLONG>(height) : height);
  // Uncompressed rows are always as many as the header's sizes make; a compressed
  // picture takes the size its header gives.
  ULONGLONG image = Rd32(head + 20);
  if (image == 0 || comp == BI_RGB || fields) image = rows;
  Wr32(head + 20, static_cast<DWORD>(image > 0xFFFFFFFFull ? 0 : image));
  DWORD colours = Rd32(head + 32);
  if (!colours) colours = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
  // The count is stored even when it was implied, so later readers of the block find the pixels by
  // the same table size as used here.
  Wr32(head + 32, colours);
  if (hs == sizeof(BITMAPCOREHEADER)) Wr32(head + 36, colours);
  const DWORD masks = fields && hs == sizeof(BITMAPINFOHEADER) ? 12 : 0;
  const ULONGLONG table = static_cast<ULONGLONG>(colours) * entry;
  // Every part must lie inside the file.
  if (!KLRangeInside(at, masks, n) || !KLRangeInside(at + masks, table, n) ||
      !KLRangeInside(at + masks + table, image, n))
    return KLDIB_NOT_BITMAP;
  // The block can be longer than the file, since a core header grows from 12 to 40 bytes and each
  // entry from 3 to 4. With 256 colours, 14 + 12 + 768 bytes before the pixels become 40 + 1024,
  // which is 270 more.
  const ULONGLONG total = outHead + masks + static_cast<ULONGLONG>(colours) * 4 + image;
  if (total > KL_STAMP_FILE_MAX + 1024ull * 4 + 256) return KLDIB_NOT_BITMAP;
  BYTE* block = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, static_cast<SIZE_T>(total)));
  if (!block) return KLDIB_NO_MEMORY;
  std::memcpy(block, head, outHead);
  BYTE* p = block + outHead;
  std::memcpy(p, f + at, masks);
  p += masks;
  const BYTE* t = f + at + masks;
  // Three bytes are copied from either kind of entry; the fourth stays zero from HEAP_ZERO_MEMORY.
  for (DWORD i = 0; i < colours; ++i, p += 4, t += entry) std::memcpy(p, t, 3);
  std::memcpy(p, f + at + masks + table, static_cast<size_t>(image));
  *out = block;
  *outSize = static_cast<DWORD>(total);
  return KLDIB_OK;
}

// Loads the file, parses it into stampPrevBits, has CreateSmallDIB replace that with the reduced
// copy, then allocates stampBits at the same size. stampBits is still all zeros on return, so
// DensityControl must run before anything draws it. On failure ui holds no picture.
int ReadDib(HWND hWnd, LPCSTR file, UiData* ui) {
  // The pictures of an earlier file go, whatever this one gives.
  FreePictures(ui);
  HANDLE h = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE || !h) return KLDIB_CANNOT_OPEN;
  int result = KLDIB_OK;
  DWORD high = 0;
  const DWORD size = GetFileSize(h, &high);
  BYTE start[14 + 40] = {};
  DWORD got = 0;
  if (!ReadFile(h, start, sizeof start, &got, nullptr)) result = KLDIB_CANNOT_OPEN;
  const DWORD hs = got >= 18 ? Rd32(start + 14) : 0;
  // The signature is tested before the size, so a huge file of another kind is reported as not a
  // bitmap rather than too large.
  if (result == KLDIB_OK && (got < 18 || start[0] != 'B' || start[1] != 'M' ||
                             (hs != sizeof(BITMAPCOREHEADER) && hs != sizeof(BITMAPINFOHEADER) && hs != 108)))
    result = KLDIB_NOT_BITMAP;
  if (result == KLDIB_OK && (high || size > KL_STAMP_FILE_MAX)) result = KLDIB_TOO_LARGE;
  BYTE* whole = nullptr;
  if (result == KLDIB_OK && !(whole = static_cast<BYTE*>(HeapAlloc(ui->heap, 0, size ? size : 1))))
    result = KLDIB_NO_MEMORY;
  if (result == KLDIB_OK) {
    std::memcpy(whole, start, got);
    DWORD rest = 0;
    // A read that ends early counts as a file that cannot be opened, so the parser only sees
    // complete data.
    if (size > got && (!ReadFile(h, whole + got, size - got, &rest, nullptr) || rest != size - got))
      result = KLDIB_CANNOT_OPEN;
  }
  CloseHandle(h);
  BYTE* block = nullptr;
  DWORD blockSize = 0;
  if (result == KLDIB_OK) result = KLParseStampDib(whole, size, ui->heap, &block, &blockSize);
  if (whole) HeapFree(ui->heap, 0, whole);
  if (result != KLDIB_OK) return result;
  // CreateSmallDIB takes its source from this field and frees it when it succeeds, so it must be
  // set first.
  ui->stampPrevBits = block;
  ui->stampBitsSize = static_cast<LONG>(blockSize);
  const LONG reduced = CreateSmallDIB(hWnd, ui->stampBitDepth == 1 ? 1 : 8, ui);
  if (reduced <= 0 || !(ui->stampBits = static_cast<BYTE*>(HeapAlloc(ui->heap, HEAP_ZERO_MEMORY, reduced)))) {
    FreePictures(ui);
    return KLDIB_NO_MEMORY;
  }
  // From now on this is the length of both blocks, which DensityControl uses for its copy.
  ui->stampBitsSize = reduced;
  return KLDIB_OK;
}

// Redraws stampPrevBits through a screen-compatible bitmap as a 1-bit or 8-bit DIB and puts that
// in its place. Returns the new block's size, or 0 on failure with the old block still in ui.
LONG CreateSmallDIB(HWND hWnd, int bitCount, UiData* ui) {
  const BYTE* src = ui->stampPrevBits;
  if (!src) return 0;
  const DWORD w = GetDibWidth(src), h = GetDibHeight(src);
  if (!w || !h) return 0;
  // The longer side always becomes 128, so small pictures are enlarged: 640 x 480 gives 128 x 96
  // and 64 x 32 gives 128 x 64. The minimum of 1 keeps a 1000 x 2 picture from losing its height.
  const LONG nw = w >= h ? 128 : static_cast<LONG>(std::max<ULONGLONG>(1, w * 128ull / h));
  const LONG nh = w >= h ? static_cast<LONG>(std::max<ULONGLONG>(1, h * 128ull / w)) : 128;
  const DWORD colours = bitCount == 1 ? 2 : 256;
  const DWORD rowBytes = static_cast<DWORD>(KLDibRowBytes(static_cast<ULONGLONG>(nw), static_cast<unsigned>(bitCount)));
  const DWORD size = sizeof(BITMAPINFOHEADER) + colours * 4 + rowBytes * static_cast<DWORD>(nh);
  HDC screen = GetDC(hWnd);
  HDC mem = screen ? CreateCompatibleDC(screen) : nullptr;
  HBITMAP bm = screen ? CreateCompatibleBitmap(screen, nw, nh) : nullptr;
  BYTE* out = static_cast<BYTE*>(HeapAlloc(ui->heap, HEAP_ZERO_MEMORY, size));
  bool ok = mem && bm && out;
  if (ok) {
    HGDIOBJ old = SelectObject(mem, bm);
    SetStretchBltMode(mem, COLORONCOLOR);
    HPALETTE pal = nullptr, oldPal = nullptr;
    if (PaletteDisplay(screen) && (pal = CreateBIPalette(reinterpret_cast<const BITMAPINFOHEADER*>(src)))) {
      oldPal = SelectPalette(mem, pal, FALSE);
      RealizePalette(mem);
    }
    ok = StretchDIBits(mem, 0, 0, nw, nh, 0, 0, static_cast<int>(w), static_cast<int>(h), GetDibBitsAddr(src),
                       reinterpret_cast<const BITMAPINFO*>(src), DIB_RGB_COLORS, SRCCOPY) != 0;
    if (pal) SelectPalette(mem, oldPal, FALSE);
    // GetDIBits requires that the bitmap is not selected into a DC, so it comes out before the
    // call below.
    SelectObject(mem, old);
    if (pal) DeleteObject(pal);
    auto* bih = reinterpret_cast<BITMAPINFOHEADER*>(out);
    bih->biSize = sizeof(BITMAPINFOHEADER);
    bih->biWidth = nw;
    bih->biHeight = nh;
    bih->biPlanes = 1;
    bih->biBitCount = static_cast<WORD>(bitCount);
    bih->biCompression = BI_RGB;
    // Besides the pixels this fills the colour table behind the header, which is why the pixels
    // are placed after room for all the entries.
    ok = ok && GetDIBits(mem, bm, 0, static_cast<UINT>(nh), out + sizeof(BITMAPINFOHEADER) + colours * 4,
                         reinterpret_cast<BITMAPINFO*>(out), DIB_RGB_COLORS) == nh;
    bih->biClrUsed = colours;
  }
  if (bm) DeleteObject(bm);
  if (mem) DeleteDC(mem);
  if (screen) ReleaseDC(hWnd, screen);
  if (!ok) {
    if (out) HeapFree(ui->heap, 0, out);
    return 0;
  }
  // The old picture is freed only now that its replacement is complete; src is not valid past this
  // line.
  HeapFree(ui->heap, 0, ui->stampPrevBits);
  ui->stampPrevBits = out;
  return static_cast<LONG>(size);
}

// The caller owns the returned palette. Null means there is nothing to select, and the callers
// then draw without one.
HPALETTE CreateBIPalette(const BITMAPINFOHEADER* bih) {
  if (!bih || bih->biSize != sizeof(BITMAPINFOHEADER)) return nullptr;
  const BYTE* dib = reinterpret_cast<const BYTE*>(bih);
  const DWORD n = DibNumColors(dib);
  BYTE buf[sizeof(LOGPALETTE) + 256 * sizeof(PALETTEENTRY)] = {};
  auto* lp = reinterpret_cast<LOGPALETTE*>(buf);
  lp->palVersion = 0x300;
  if (n && n <= 256) {
    const BYTE* t = dib + bih->biSize;
    lp->palNumEntries = static_cast<WORD>(n);
    // Table entries are stored blue, green, red, and PALETTEENTRY wants red first.
    for (DWORD i = 0; i < n; ++i) lp->palPalEntry[i] = PALETTEENTRY{t[4 * i + 2], t[4 * i + 1], t[4 * i], 0};
    return CreatePalette(lp);
  }
  if (bih->biBitCount == 24) {
    lp->palNumEntries = 256;
    BYTE r = 0, g = 0, b = 0;
    for (int i = 0; i < 256; ++i) {
      lp->palPalEntry[i] = PALETTEENTRY{r, g, b, 0};
      // Builds an even spread of 8 reds, 8 greens and 4 blues, 256 in all. Each byte wraps to 0 at
      // 256 and carries into the next: entry 8 is (0, 32, 0) and entry 64 is (0, 0, 64).
      if ((r = static_cast<BYTE>(r + 32)) == 0 && (g = static_cast<BYTE>(g + 32)) == 0) b = static_cast<BYTE>(b + 64);
    }
    return CreatePalette(lp);
  }
  return nullptr;
}

// Starts again from the untouched copy each time, so repeated density changes do not add up. Only
// the colour table is altered, which recolours the whole picture because CreateSmallDIB makes
// 1-bit and 8-bit pictures only.
BOOL DensityControl(HWND hWnd, UiData* ui) {
  if (!ui->stampPrevBits || !ui->stampBits) return FALSE;
  std::memcpy(ui->stampBits, ui->stampPrevBits, static_cast<size_t>(ui->stampBitsSize));
  BYTE* dib = ui->stampBits;
  BYTE* table = dib + GetDibInfoHeaderSize(dib);
  const DWORD n = DibNumColors(dib);
  const StampMark& m = ui->devmode->priv.Stamp;
  if (Rd16(dib + 14) == 1 && n >= 2) {
    const DWORD s0 = table[0] + table[1] + table[2], s1 = table[4] + table[5] + table[6];
    const DWORD white = 0x00FFFFFF, colour = ChangeRGB(m.dwColor);
    // The entry with the larger sum of components is taken as the background and turns white; the
    // other takes the stamp's colour. On a tie entry 0 gets the colour.
    Wr32(table, s0 > s1 ? white : colour);
    Wr32(table + 4, s0 > s1 ? colour : white);
  }
  DWORD d = m.wDensity > 100 ? 100 : m.wDensity;
  HDC dc = GetDC(hWnd);
  // A display with 4 bits a pixel or fewer shows the mark at full strength.
  if (dc && GetDeviceCaps(dc, BITSPIXEL) <= 4) d = 100;
  if (dc) ReleaseDC(hWnd, dc);
  if (d != 100)
    for (DWORD i = 0; i < n && i < 256; ++i)
      for (int k = 0; k < 3; ++k) table[4 * i + k] = Lighten(table[4 * i + k], d);
  return TRUE;
}

// Stores the picture's width as a percentage of its height, 133 for 640 x 480, capped at 0xFFFF.
// On failure it returns 0 and leaves stampScale alone.
WORD CalcMarkRatio(UiData* ui, const StampMark* m) {
  CHAR file[sizeof m->szText + 1];
  FieldText(*m, file);
  HANDLE h = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE || !h) return 0;
  BYTE b[14 + 40] = {};
  DWORD got = 0;
  const BOOL read = ReadFile(h, b, sizeof b, &got, nullptr);
  CloseHandle(h);
  // 26 bytes reach the end of a core header; the longer headers need all 54, checked below.
  if (!read || got < 26 || b[0] != 'B' || b[1] != 'M') return 0;
  ULONGLONG w, hgt;
  if (Rd32(b + 14) == sizeof(BITMAPCOREHEADER)) {
    w = Rd16(b + 18), hgt = Rd16(b + 20);
  } else {
    if (got < sizeof b) return 0;
    const LONG lw = static_cast<LONG>(Rd32(b + 18)), lh = static_cast<LONG>(Rd32(b + 22));
    w = lw < 0 ? 0 : static_cast<ULONGLONG>(lw);
    hgt = lh < 0 ? 0ull - static_cast<ULONGLONG>(static_cast<LONGLONG>(lh)) : static_cast<ULONGLONG>(lh);
  }
  if (!hgt) return 0;
  const ULONGLONG r = w * 100 / hgt;
  ui->stampScale = static_cast<WORD>(r > 0xFFFF ? 0xFFFF : r);
  return ui->stampScale;
}

// Gives the mark's rectangle in percent of the page, not in pixels. It is false only when the
// paper size is not positive.
BOOL ModifyWaterMarkPos(RECT* out, UiData* ui, const StampMark* m) {
  const DEVMODEW& dm = ui->devmode->dm;
  const bool landscape = dm.dmOrientation == DMORIENT_LANDSCAPE;
  const LONGLONG H = landscape ? dm.dmPaperLength : dm.dmPaperWidth, V = landscape ? dm.dmPaperWidth : dm.dmPaperLength;
  if (H <= 0 || V <= 0) return FALSE;
  // Zero means not measured yet; InitializeShowStampMark resets it so that a new file is measured
  // afresh.
  if (!ui->stampScale) CalcMarkRatio(ui, m);
  const LONGLONG R = ui->stampScale, size = m->wSize;
  LONGLONG w, h;
  // The size applies to the side that fills the page first, and the other follows from both
  // ratios. On 2100 x 2970 paper the page ratio is 70, so a picture of ratio 133 at size 50 gets w
  // = 50 and h = 35 * 100 / 133 = 26.
  if (R < H * 100 / V) {
    h = size;
    w = (size * V / H) * R / 100;
  } else {
    w = size;
    h = (size * H / V) * 100 / R;
  }
  switch (m->wPosition) {
    case 1: *out = RECT{0, 0, LONG(w), LONG(h)}; break;
    case 2: *out = RECT{LONG(100 - w), 0, 100, LONG(h)}; break;
    case 3: *out = RECT{0, LONG(100 - h), LONG(w), 100}; break;
    case 4: *out = RECT{LONG(100 - w), LONG(100 - h), 100, 100}; break;
    default: {
      // Centred by equal margins, so an odd size grows by one: a width of 51 gives a margin of 24
      // and a rectangle from 24 to 76.
      const LONG l = static_cast<LONG>((100 - w) / 2), t = static_cast<LONG>((100 - h) / 2);
      *out = RECT{l, t, 100 - l, 100 - t};
      break;
    }
  }
  return TRUE;
}

// Scales the font so that the text spans the target and packs height and width into one DWORD.
// Returns 0 for a null or empty text, missing metrics or a text of no width.
DWORD KLGetStampStringSize(HMODULE res, WORD fontId, DWORD target, LPCSTR text) {
  if (!text || !*text) return 0;
  void* block = nullptr;
  StampMetrics mt{};
  if (!LoadMetrics(res, fontId, &block, &mt)) return 0;
  const ULONGLONG total = KLFontRecordTextSum(mt, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text)));
  KLFreeResource(block);
  if (!total) return 0;
  // The scale is in thousandths, rounded down. A text of 700 units for a target of 300 gives 428,
  // a width of 299, and for a font height of 16 a height of 6.
  ULONGLONG s = target * 1000ull / total;
  ULONGLONG width = total * s / 1000;
  while (width > target && s > 1) width = total * --s / 1000;
  ULONGLONG height = mt.height * s / 1000;
  // Each value must fit its own 16 bits, or the width would spill into the height.
  if (width > 0xFFFF) width = 0xFFFF;
  if (height > 0xFFFF) height = 0xFFFF;
  return static_cast<DWORD>(height << 16 | width);
}

// Loads the stamp's picture afresh, in an order that matters: the bit depth must be set before
// ReadDib, which reduces to it, and DensityControl needs both blocks that ReadDib leaves.
BOOL InitializeShowStampMark(HWND hWnd, UiData* ui) {
  FreePictures(ui);
  ui->stampScale = 0;
  const StampMark& m = ui->devmode->priv.Stamp;
  CHAR name[260] = {};  // the store's names fit 260 bytes
  // Holds the result of the comparison: 1 when the call returns 1, which selects a 1-bit picture,
  // otherwise 0, which selects 8 bits. A missing function also gives 0.
  ui->stampBitDepth = ui->pGetSubName && ui->pGetSubName(ui->tagHandle, m.wTagId, name, KLTAG_KIND_STAMP) == 1;
  CHAR file[sizeof m.szText + 1];
  FieldText(m, file);
  if (ReadDib(hWnd, file, ui) != KLDIB_OK) return FALSE;
  return DensityControl(hWnd, ui);
}

// The fonts are cleared as well as deleted, so this may be called more than once.
void FreeStampData(UiData* ui) {
  FreePictures(ui);
  if (ui->boldFont) DeleteObject(ui->boldFont);
  if (ui->italicFont) DeleteObject(ui->italicFont);
  ui->boldFont = ui->italicFont = nullptr;
}

BOOL SetWaterBitmap(HWND hDlg, UiData* ui) {
  HWND c = GetDlgItem(hDlg, IDC_ST_PREVIEW);
  HDC dc = c ? GetDC(c) : nullptr;
  if (!dc) return FALSE;
  RECT client;
  GetClientRect(c, &client);
  // The fill leaves the control's outermost pixel on each side as it is.
  RECT inside{1, 1, client.right - 1, client.bottom - 1};
  FillRect(dc, &inside, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  const PageBox page = FitPage(client, ui->devmode->dm);
  const int saved = SaveDC(dc);
  SelectObject(dc, GetStockObject(BLACK_PEN));
  MoveToEx(dc, page.left, page.top, nullptr);
  LineTo(dc, page.right, page.top);
  LineTo(dc, page.right, page.bottom);
  LineTo(dc, page.left, page.bottom);
  LineTo(dc, page.left, page.top);
  // The mark may reach past the page, so drawing is confined to the inside of the outline. The
  // right and bottom edges of a clip rectangle are exclusive, which already leaves those lines
  // out.
  IntersectClipRect(dc, page.left + 1, page.top + 1, page.right, page.bottom);
  const StampMark& m = ui->devmode->priv.Stamp;
  const BOOL ok = m.wKind == 1 ? DrawTextMark(dc, ui, m, page, ui->devmode->dm.dmOrientation == DMORIENT_LANDSCAPE)
                               : DrawBitmapMark(hDlg, dc, ui, m, page);
  // Brings back the earlier pen and clip region before the DC is released.
  RestoreDC(dc, saved);
  ReleaseDC(c, dc);
  return ok;
}

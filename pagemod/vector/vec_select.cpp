// Pens and brushes: the selection that drives the cached state, the line styles,
// hatch patterns and pattern bitmaps downloaded for them, and the colour module's
// palettes and colour patterns.
#include <cstring>

#include "kl/ptngen.h"
#include "kl/bytes.h"
#include "vec_internal.h"

namespace vec {

namespace {

constexpr DWORD kStyleMask = 0xF;
constexpr DWORD kNullStyle = 5;
constexpr DWORD kInsideFrame = 6;
constexpr DWORD kUserStyle = 7;
constexpr DWORD kAlternate = 8;
constexpr LONG kPatternSide = 4096;  // pattern bitmaps larger than this are not sent
// The flag is read from two fields: in a brush's lId it suppresses the pattern download, and in a
// pen's dwStyle it decides whether the pen colour or brush slot 2 carries the colour.
constexpr DWORD kTopBit = 0x80000000u;

// The pattern module for one request and its release.
struct Ptn {
  HMODULE lib = nullptr;
  // Points into the loaded module, so it may be called only while this Ptn is alive; the
  // destructor unloads the module at the end of the caller's scope.
  GetHatchPtnOrLineStyleProc get = nullptr;
  ~Ptn() {
    if (lib) FreeLibrary(lib);
  }
  bool Open(VectorContext* v) {
    // LoadRole's failure is told apart by the last error, so a stale out-of-memory code from
    // earlier work has to be cleared first or it would set lostBuffer for a module that is merely
    // absent.
    SetLastError(ERROR_SUCCESS);
    lib = LoadRole(v->dataFile, KLSROLE_PTNGENMODULE);
    // A module that cannot be had for want of memory fails the call; one the printer
    // lacks leaves the pattern out.
    if (!lib && GetLastError() == ERROR_NOT_ENOUGH_MEMORY) v->lostBuffer = 1;
    if (lib) get = reinterpret_cast<GetHatchPtnOrLineStyleProc>(GetProcAddress(lib, MAKEINTRESOURCEA(KLPTN_ORD_GET)));
    return get != nullptr;
  }
};

// The buffer starts out null, and callers use the request twice: the first get returns a count or
// size, then pBuffer is set and a second get fills it.
PtnRequest Request(const VectorContext* v, DWORD kind, DWORD index, DWORD width) {
  return PtnRequest{v->baseResX, v->baseResY, v->resX, v->resY, width, kind, index, nullptr};
}

constexpr unsigned long long kBlockLimit = 0x1000000;  // larger blocks are refused

// Owns one zeroed block and frees it at scope end. p is null for zero bytes, for kBlockLimit or
// more, and when the heap is exhausted, so callers must test it. The heap is used without
// serialization, so no other thread may use it at the same time.
struct HeapBlock {
  HANDLE heap;
  BYTE* p;
  HeapBlock(HANDLE h, unsigned long long bytes)
      : heap(h),
        p(bytes && bytes < kBlockLimit
              ? static_cast<BYTE*>(HeapAlloc(h, HEAP_ZERO_MEMORY | HEAP_NO_SERIALIZE, static_cast<SIZE_T>(bytes)))
              : nullptr) {}
  ~HeapBlock() {
    if (p) HeapFree(heap, HEAP_NO_SERIALIZE, p);
  }
};

void Data(JobContext* job, const BYTE* data, DWORD bytes) {
  OutputChannel* ch = Channel(job);
  if (bytes) (void)ch->WriteBYTE(ch, data, bytes);
}

// GS "n;d;d;...dlG": the lone GS, the style number, the dash values.
void DefineStyleCommand(JobContext* job, VectorContext* v, LONG number, const LONG* dashes, int count) {
  PiecesBegin(job, v);
  PiecesParam(job, number);
  OutputChannel* ch = Channel(job);
  // The last dash gets no semicolon because the command letters follow it directly: style 5 with
  // dashes 1 and 1 ends as "1;1dlG".
  for (int i = 0; i < count; ++i) (void)ch->Printf(ch, i + 1 < count ? "%l;" : "%l", dashes[i]);
  (void)PiecesEnd(job, "dlG");
}

void DefineStyle(JobContext* job, VectorContext* v, DWORD style, LONG width) {
  StyleRecord& r = v->draw.styles[style];
  // The dash lengths depend on pen width and resolution, so a style already defined for both is
  // not sent again.
  if (r.width == width && r.res == v->resX) return;
  Ptn ptn;
  if (!ptn.Open(v)) return;
  PtnRequest q = Request(v, KLPTN_KIND_STYLE, style, static_cast<DWORD>(width));
  DWORD count = ptn.get(&q);
  // An answer beyond what a style holds defines nothing: its buffer would be unbounded.
  if (count == 0 || count > static_cast<DWORD>(kMaxDashes)) return;
  LONG dashes[kMaxDashes] = {};
  q.pBuffer = reinterpret_cast<BYTE*>(dashes);
  if (ptn.get(&q) == 0) return;
  DefineStyleCommand(job, v, static_cast<LONG>(style), dashes, static_cast<int>(count));
  // Recorded only after the command has gone out. The early returns above leave the old record in
  // place, so the next selection with this width tries again.
  r.width = width;
  r.res = v->resX;
}

// The grey of a colour-table entry as stored (blue first: 0x00RRGGBB).
DWORD TableGrey(DWORD e) { return ((e >> 16 & 0xFF) * 30 + (e >> 8 & 0xFF) * 59 + (e & 0xFF) * 11) / 100; }

// A BitmapObj checked against the bytes the body holds.
struct BmpView {
  // The pointers refer into the caller's body and nothing is copied, so the view must not outlive
  // it.
  const BitmapObj* h = nullptr;
  const BYTE* table = nullptr;
  DWORD tableBytes = 0;
  const BYTE* image = nullptr;
  LONG width = 0, height = 0;  // height: |lHeight|
  DWORD rowBytes = 0, bpp = 0;
  DWORD usedRow = 0;           // (bpp * width + 7) / 8
};

// Fills the view only when all checks pass; on false it stays as it was. Later code indexes table
// and image without further range checks and relies on this.
bool View(const BitmapObj* b, LONGLONG bytes, BmpView* out) {
  if (!b || bytes < static_cast<LONGLONG>(sizeof(BitmapObj))) return false;
  LONGLONG table = b->lColorTableSize, image = b->lImageSize;
  // Both sizes are non-negative and the sum is 64-bit, so large values cannot wrap round and pass.
  if (table < 0 || image < 0 || static_cast<LONGLONG>(sizeof(BitmapObj)) + table + image > bytes) return false;
  DWORD bpp = b->wBitsPerPixel;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  if (b->wCompression != KLJ_BMP_RGB && b->wCompression != KLJ_BMP_BITFIELDS) return false;
  // Widened before the sign is changed, because the most negative LONG has no positive
  // counterpart.
  LONGLONG w = b->lWidth, h = b->lHeight < 0 ? -static_cast<LONGLONG>(b->lHeight) : b->lHeight;
  if (w <= 0 || h <= 0 || w > kPatternSide || h > kPatternSide) return false;
  // Rounds up to whole bytes: a 1-bit row 10 pixels wide uses (10 + 7) / 8 = 2 bytes.
  LONGLONG used = (bpp * w + 7) / 8;
  if (b->lRowBytes < used || static_cast<LONGLONG>(b->lRowBytes) * h > image) return false;
  out->h = b;
  out->table = reinterpret_cast<const BYTE*>(b + 1);
  out->tableBytes = static_cast<DWORD>(table);
  out->image = out->table + table;
  out->width = static_cast<LONG>(w);
  out->height = static_cast<LONG>(h);
  out->rowBytes = static_cast<DWORD>(b->lRowBytes);
  out->bpp = bpp;
  out->usedRow = static_cast<DWORD>(used);
  return true;
}

// An entry beyond the table reads as 0 with present set to false, so callers can tell it from a
// real black. The bytes are copied out because the table may lie at any alignment.
DWORD TableEntry(const BmpView& bv, DWORD i, bool* present) {
  DWORD e = 0;
  *present = i * 4 + 4 <= bv.tableBytes;
  if (*present) std::memcpy(&e, bv.table + 4 * i, 4);
  return e;
}

// Ink (1) or paper (0) of one pixel of a pattern for the monochrome printer. A 1-bit
// pattern keeps its bits, inverted unless its second colour is the darker; deeper
// patterns are cut at half grey.
bool MonoInk(const BmpView& bv, LONG x, LONG y, bool invert) {
  const BYTE* row = bv.image + static_cast<size_t>(y) * bv.rowBytes;
  DWORD bpp = bv.bpp;
  // The leftmost pixel is the top bit of its byte: x = 10 reads row[1] shifted right by 5.
  if (bpp == 1) return ((row[x / 8] >> (7 - x % 8) & 1) != 0) != invert;
  DWORD grey;
  if (bpp <= 8) {
    // In 4-bit rows the even pixel sits in the high half of the byte and the odd one in the low
    // half.
    DWORD bits = bpp == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4) & 0xF) : row[x];
    bool present;
    DWORD e = TableEntry(bv, bits, &present);
    // An index with no colour in the table counts as white and therefore stays paper.
    grey = present ? TableGrey(e) : 255;
  } else if (bpp == 16) {
    DWORD p = static_cast<DWORD>(row[2 * x]) | static_cast<DWORD>(row[2 * x + 1]) << 8;
    // Each five-bit field is stretched to 0..255: 31 becomes 255 and 16 becomes 131.
    DWORD r = (p >> 10 & 31) * 255 / 31, g = (p >> 5 & 31) * 255 / 31, b = (p & 31) * 255 / 31;
    grey = (r * 30 + g * 59 + b * 11) / 100;
  } else {
    const BYTE* px = row + static_cast<size_t>(x) * (bpp / 8);
    grey = (px[2] * 30u + px[1] * 59u + px[0] * 11u) / 100;
  }
  // Full red has grey 76 and prints as ink; full green has grey 150 and stays paper.
  return grey < 128;
}

void MonoPattern(JobContext* job, VectorContext* v, const BmpView& bv, DWORD number) {
  bool present0, present1;
  DWORD e0 = TableEntry(bv, 0, &present0), e1 = TableEntry(bv, 1, &present1);
  // With black first and white second, e1 is not below e0, so the bits are inverted and the 0 bits
  // become ink. Equal colours or a missing second entry invert as well.
  bool invert = !present1 || !(e1 < e0);
  LONG w = bv.width, h = bv.height;
  LONG side;
  // A pattern 8 wide and at least 8 high is cut to its first 8 rows and tiled to 32 by 32 from 600
  // dpi up, else to 16 by 16. Other sizes get a square with the longer edge as its side.
  bool tile8 = w == 8 && h >= 8;
  if (tile8)
    side = v->resX >= 600 ? 32 : 16;
  else
    side = w > h ? w : h;
  // Tiling needs both edges to divide the side: 4 by 16 repeats four times across a 16 square,
  // while 12 by 16 is drawn once at the top left.
  bool repeat = tile8 || (side % w == 0 && side % h == 0);
  LONG srcH = tile8 ? 8 : h;
  DWORD rowOut = static_cast<DWORD>((side + 7) / 8);
  HeapBlock out(v->heap, static_cast<unsigned long long>(rowOut) * side);
  if (!out.p) return;
  for (LONG y = 0; y < side; ++y)
    for (LONG x = 0; x < side; ++x) {
      LONG sx = x, sy = y;
      if (repeat) {
        sx = x % w;
        sy = y % srcH;
      } else if (x >= w || y >= h) {
        // The block was allocated zeroed, so skipped pixels remain paper.
        continue;
      }
      if (MonoInk(bv, sx, sy, invert)) out.p[static_cast<size_t>(y) * rowOut + x / 8] |= static_cast<BYTE>(0x80 >> x % 8);
    }
  // The announced length must equal the bytes that follow: a side of 32 gives 4 bytes a row and
  // 128 in all.
  DWORD bytes = rowOut * static_cast<DWORD>(side);
  (void)Kpl(job, v, GS "%ul;%ul;%ul;%ulsp{E", bytes, number, static_cast<DWORD>(side), static_cast<DWORD>(side));
  Data(job, out.p, bytes);
}

DWORD PatternFormat(DWORD bpp) {
  switch (bpp) {
    case 1: return 10;
    case 4: return 12;
    case 8: return 13;
    case 16:
    case 24:
    case 32: return 1;
    default: return 0;
  }
}

void ColourPattern(JobContext* job, VectorContext* v, const BmpView& bv, LONGLONG bodyBytes, DWORD number) {
  DWORD format = PatternFormat(bv.bpp);
  if (!format) return;
  // The palette goes out before the pattern because the pattern header names its id. Depths above
  // 8 bits have no palette and get id 0.
  DWORD id = Palette(job, v, bv.h, static_cast<DWORD>(bodyBytes), true);
  // The count is what is sent: each row's used bytes, not its stride.
  DWORD count = bv.usedRow * static_cast<DWORD>(bv.height);
  (void)Kpl(job, v, GS "%ul;%ul;%ul;%ul;%ul;%ul;%ulcp{E", count, number, 2u, static_cast<DWORD>(bv.width),
            static_cast<DWORD>(bv.height), format, id);
  // Row by row, so the padding is left out: a 24-bit row 10 pixels wide sends 30 bytes even if its
  // stride is 32.
  for (LONG y = 0; y < bv.height; ++y) Data(job, bv.image + static_cast<size_t>(y) * bv.rowBytes, bv.usedRow);
}

DWORD SolidBrush(JobContext* job, VectorContext* v, DWORD colour, int a, int b) {
  if constexpr (kColour) {
    SetBrushSlot(job, v, a, 1, colour, 0, 0, false);
  } else {
    SetPattern(job, v, b, 0, 100);
    SetGrey(job, v, a, static_cast<LONG>(GreyLevel(colour)));
  }
  return 1;
}

DWORD HatchBrush(JobContext* job, VectorContext* v, const BrushObj* brush, int a, int b) {
  DWORD index = brush->wHatchStyle;
  // No hatch of that index: the brush fills with its colour.
  if (index >= static_cast<DWORD>(kHatches)) return SolidBrush(job, v, brush->dwColor, a, b);
  // The number is also a bit position in a 32-bit mask, so patternBase plus the index must stay
  // below 32.
  DWORD number = index + v->patternBase;
  HatchRecord& rec = v->draw.hatches[index];
  // A download is reused only if the bit is set and both colours and the resolution match; a
  // change in any of them sends the hatch again under the same number.
  bool have = (v->draw.downloaded >> number & 1) && rec.foreground == static_cast<LONG>(brush->dwColor) &&
              rec.background == static_cast<LONG>(brush->dwBackColor) && rec.res == v->resX;
  if (!have) {
    Ptn ptn;
    if (!ptn.Open(v)) return 1;
    PtnRequest q = Request(v, KLPTN_KIND_HATCH, index, 0);
    DWORD size = ptn.get(&q);
    // The answer packs width in the high half and height in the low half: 0x00200020 is 32 by 32,
    // which takes 4 * 32 = 128 bytes.
    DWORD w = size >> 16, h = size & 0xFFFF;
    if (w == 0 || h == 0) return 1;
    // Rows are whole bytes: (width + 7) / 8 each.
    DWORD bytes = (w + 7) / 8 * h;
    HeapBlock buf(v->heap, bytes);
    // HeapBlock gives null both for a refused size and for exhausted memory; only the second fails
    // the call.
    if (!buf.p && bytes < kBlockLimit) {
      v->lostBuffer = 1;  // out of memory: the brush would name no pattern; the call fails
      return 0;
    }
    if (buf.p) {
      q.pBuffer = buf.p;
      if (ptn.get(&q) != 0) {
        if constexpr (kColour)
          (void)Kpl(job, v, GS "%ul;%ul;%ul;%ul;%ulsp{E", bytes, number, 0u, w, h);
        else
          (void)Kpl(job, v, GS "%ul;%ul;%ul;%ulsp{E", bytes, number, w, h);
        Data(job, buf.p, bytes);
        // Record and bit are set only once the data has been sent, so a failed fill is not taken
        // for a download later.
        rec = HatchRecord{static_cast<LONG>(brush->dwColor), static_cast<LONG>(brush->dwBackColor), v->resX};
        v->draw.downloaded |= 1u << number;
      }
    }
  }
  if constexpr (kColour) {
    // The pattern number travels in the high 16 bits and a flag of 1 or 2 in the low ones: number
    // 3 with b nonzero gives 0x30001.
    SetBrushSlot(job, v, a, 2, brush->dwColor, brush->dwBackColor, number << 16 | (b ? 1u : 2u), false);
  } else {
    SetPattern(job, v, b, 1, static_cast<LONG>(number << 16));
    SetGrey(job, v, a, static_cast<LONG>(GreyLevel(brush->dwColor)));
  }
  return 1;
}

DWORD PatternBrush(JobContext* job, VectorContext* v, const BrushObj* brush, int a, int b) {
  DWORD first = static_cast<DWORD>(brush->lId);
  // The top bit is dropped before the offset is added, so 1 and 0x80000001 both give number 7. The
  // first form downloads the bitmap; the second only selects the number.
  DWORD number = ((first & 0x7FFFFFFF) + 6) & 0xFFFF;
  const auto* bmp = reinterpret_cast<const BitmapObj*>(brush + 1);
  BmpView bv;
  bool viewed = View(bmp, brush->lBitmapSize, &bv);
  if (!(first & kTopBit) && viewed) {
    // Both branches are compiled in each build (the other one is never taken).
    if (kColour)
      ColourPattern(job, v, bv, brush->lBitmapSize, number);
    else
      MonoPattern(job, v, bv, number);
  }
  if constexpr (kColour) {
    (void)b;
    SetBrushSlot(job, v, a, 3, 0, 0, number << 16, true);
  } else {
    SetPattern(job, v, b, 1, static_cast<LONG>(number << 16));
    DWORD grey = 0;
    if (viewed) {
      bool p0, p1;
      DWORD e0 = TableEntry(bv, 0, &p0), e1 = TableEntry(bv, 1, &p1);
      // The lower of the first two entries, by the same comparison that decides inversion in
      // MonoPattern, so the grey belongs to the colour whose bits became ink. Without a usable
      // bitmap or table it stays 0.
      if (p0) grey = TableGrey(p1 && e1 < e0 ? e1 : e0);
    }
    SetGrey(job, v, a, static_cast<LONG>(grey));
  }
  return 1;
}

}  // namespace

// Returns 0 for a missing or null pen and 1 once the line state is set. Any dash definition is
// sent before SetLine names its number.
DWORD SelectPen(JobContext* job, VectorContext* v, const PenObj* pen, bool colourPart) {
  if (!pen) return 0;
  DWORD style = pen->dwStyle & kStyleMask;
  if (style == kNullStyle) return 0;
  LONG cap = 1, join = 1;
  // Cap and join are read from bits 8 to 11 and 12 to 15 for geometric pens only; other pens keep
  // 1 and 1. Values outside the mapping give 0.
  if (pen->dwStyle & KLJ_PEN_GEOMETRIC) {
    DWORD c = pen->dwStyle >> 8 & 0xF, j = pen->dwStyle >> 12 & 0xF;
    cap = c == 0 ? 1 : c == 1 ? 2 : 0;
    join = j == 0 ? 1 : j == 1 ? 2 : j == 2 ? 3 : 0;
  }
  LONG width = pen->lWidth > 0 ? pen->lWidth : 1;
  LONG printer = style == 0 || style == kInsideFrame ? 0 : style <= 4 ? static_cast<LONG>(style) : 5;
  DrawState& d = v->draw;
  if (style >= 1 && style <= 4) {
    DefineStyle(job, v, style, width);
  } else if (style == kAlternate) {
    // Number 5 holds one definition at a time, and style5Kind tells whose it is: 1 for the
    // alternate dots, 2 for user dashes. Changing it here makes the next user pen define its
    // dashes again.
    if (d.style5Kind != 1) {
      const LONG dots[2] = {1, 1};
      DefineStyleCommand(job, v, 5, dots, 2);
      d.style5Kind = 1;
      d.style5Count = 0;
    }
  } else if (style == kUserStyle) {
    LONG count = pen->lStyleCount;
    if (count <= 0) {
      printer = 0;  // a user style without dashes is a solid line
    } else {
      if (count > kMaxDashes) count = kMaxDashes;
      // The dashes follow the packed pen body at any offset: read them byte-wise.
      const BYTE* given = reinterpret_cast<const BYTE*>(pen + 1);
      LONG dashes[kMaxDashes];
      // Dashes of non-geometric pens are scaled by whole dots per 1/72 inch: at 600 dpi the factor
      // is 600 / 72 = 8, so a dash of 3 becomes 24. The product is formed in 64 bits and then
      // saturated.
      LONG scale = (pen->dwStyle & KLJ_PEN_GEOMETRIC) ? 1 : v->resX / 72;
      for (LONG i = 0; i < count; ++i)
        dashes[i] = SaturatedLong(int64_t{KLReadI32(given + 4 * static_cast<size_t>(i))} * scale);
      // The scaled dashes are compared, so a change of resolution that alters the factor also
      // forces a new definition. The count is tested first, which keeps memcmp within what was
      // stored.
      bool same = d.style5Kind == 2 && d.style5Count == count &&
                  std::memcmp(d.style5, dashes, sizeof(LONG) * static_cast<size_t>(count)) == 0;
      if (!same) {
        DefineStyleCommand(job, v, 5, dashes, static_cast<int>(count));
        d.style5Kind = 2;
        d.style5Count = count;
        std::memcpy(d.style5, dashes, sizeof(LONG) * static_cast<size_t>(count));
      }
    }
  }
  SetLine(job, v, width, cap, join, printer);
  if constexpr (kColour) {
    // When colourPart is false the colour build leaves pen colour and brush slot 2 untouched and
    // changes only the line. Otherwise one of the two gets the pen's colour and the other white.
    if (colourPart) {
      if (pen->dwStyle & kTopBit) {
        SetPenColour(job, v, pen->dwColor);
        SetBrushSlot(job, v, 2, 1, 0xFFFFFF, 0, 0, false);
      } else {
        SetPenColour(job, v, 0xFFFFFF);
        SetBrushSlot(job, v, 2, 1, pen->dwColor, 0, 0, false);
      }
    }
  } else {
    (void)colourPart;
    SetPattern(job, v, 1, 0, 100);
    SetGrey(job, v, 1, static_cast<LONG>(GreyLevel(pen->dwColor)));
  }
  return 1;
}

// Returns 0 for a missing brush or an unknown kind; a hollow brush counts as success although it
// changes no state.
DWORD SelectBrush(JobContext* job, VectorContext* v, const BrushObj* brush, int a, int b) {
  if (!brush) return 0;
  switch (brush->wBrushKind) {
    case KLJ_BRUSH_SOLID: return SolidBrush(job, v, brush->dwColor, a, b);
    case 1: return 1;  // hollow: nothing to select
    case KLJ_BRUSH_HATCH: return HatchBrush(job, v, brush, a, b);
    case KLJ_BRUSH_PATTERN: return PatternBrush(job, v, brush, a, b);
    default: return 0;
  }
}

// Returns the id that a later command can name, 1 for patterns and 2 otherwise, or 0 with nothing
// sent when the depth has no palette.
DWORD Palette(JobContext* job, VectorContext* v, const BitmapObj* bmp, DWORD bytes, bool pattern) {
  if (!bmp || bytes < sizeof(BitmapObj)) return 0;
  DWORD bpp = bmp->wBitsPerPixel;
  if (bpp != 1 && bpp != 4 && bpp != 8) return 0;
  DWORD id = pattern ? 1 : 2;
  DWORD entries = 1u << bpp;
  // The table sent is what the body holds, in whole entries.
  LONGLONG table = bmp->lColorTableSize < 0 ? 0 : bmp->lColorTableSize;
  // The declared table size is cut to what follows the header, so Data does not read past the
  // given bytes.
  LONGLONG held = static_cast<LONGLONG>(bytes) - static_cast<LONGLONG>(sizeof(BitmapObj));
  if (table > held) table = held;
  // Clearing the low two bits drops a partial entry: 10 bytes become 8, sent as two entries.
  DWORD t = static_cast<DWORD>(table) & ~3u;
  (void)Kpl(job, v, GS "%ul;%ul;%ul;%ul;%ulplr{E", 0u, id, 2u, entries, 0u);
  (void)Kpl(job, v, GS "%ul;%ul;%ul;%ul;%ulplr{E", t, id, 2u, entries, t / 4);
  Data(job, reinterpret_cast<const BYTE*>(bmp + 1), t);
  return id;
}

}  // namespace vec

// The host-rendered module's paths, shapes, clips, pens and brushes: DsplBeginPath,
// DsplEndPath, DsplDrawObject (with the scan-line groups) and DsplSetClip, turned
// into rasteriser calls, with the caches of the values last sent.
#include <cstring>

#include "host_internal.h"
#include "kl/bytes.h"

namespace host {

namespace {

// Pen styles run from 0 to 15 and ROP codes from 0 to 255, so neither can equal this mark; the
// first comparison after a reset fails and the value is sent.
constexpr LONG kUnknownWord = 0xFFFF;
constexpr DWORD kPenNull = 5, kPenSolid = 0, kPenInside = 6, kPenUser = 7, kPenAlternate = 8;
constexpr DWORD kStyleGap = 0x80000000u;
constexpr SHORT kMaxRun = 0x7FFF;  // the rasteriser takes a signed 16-bit count
// Also the size of the answer buffer for the styles the pattern callback works out; longer lists
// are cut to this.
constexpr DWORD kMaxDashes = 10;

// Object types.
constexpr DWORD kBezier = 1, kArc = 3, kScanLine = 4, kScanList = 5, kRects = 6, kEllipse = 7, kPolyline = 18,
                kPolygonWinding = 20, kPolygonEvenOdd = 22, kPie = 23, kChord = 39, kRoundRect = 72,
                kScanOpen = 80, kScanEnd = 81, kDot = 0x100, kPolygonsWinding = 0x4014, kPolygonsEvenOdd = 0x4016;

constexpr WORD kEvenOdd = 0, kWinding = 1;

// Leaves the enclosing function with false, so it belongs in functions that return bool: in
// BrushSetUp, false would read as kind 0, a solid brush. Caches are written after the TRY that
// sends the value, so a refused call is not remembered as sent.
#define TRY(call)                                 \
  do {                                            \
    if ((call) != IMMD_OK) return false;          \
  } while (0)

IMMDHandle H(HostContext* c) { return c->instance; }

DWORD PenStyle(const BYTE* pen) { return KLReadU32(pen + 4) & 0xF; }

// The points of a shape as 32-bit points (a 16-bit shape's are widened into the
// point buffer, which is kept when it is small).
struct Points {
  HostContext* c;
  const BYTE* data;
  bool wide;
  // Owned here and freed by the destructor, which is why Points is handed on by reference: a copy
  // would free the same block twice.
  IMMDPoint* temp = nullptr;
  ~Points() {
    if (temp) GlobalFree(temp);
  }
  // No range check: i must lie within the shape's count. 16-bit coordinates are sign-extended, so
  // 0xFFFF becomes -1.
  IMMDPoint At(DWORD i) const {
    if (wide) return IMMDPoint{KLReadI32(data + 8 * i), KLReadI32(data + 8 * i + 4)};
    return IMMDPoint{static_cast<SHORT>(KLReadU16(data + 4 * i)), static_cast<SHORT>(KLReadU16(data + 4 * i + 2))};
  }
  // n points from i on, as 32-bit points; NULL when no buffer could be had.
  const IMMDPoint* Wide(DWORD i, DWORD n) {
    IMMDPoint* buf;
    // Small requests share one buffer in the context, allocated at its full size the first time.
    // The result therefore holds only until the next call to Wide, even one made through another
    // Points.
    if (n <= kKeptPoints) {
      if (c->draw.pointCapacity < kKeptPoints) {
        if (c->draw.points) GlobalFree(c->draw.points);
        c->draw.points = static_cast<IMMDPoint*>(GlobalAlloc(GMEM_FIXED, kKeptPoints * sizeof(IMMDPoint)));
        c->draw.pointCapacity = c->draw.points ? kKeptPoints : 0;
        if (!c->draw.points) return nullptr;
      }
      buf = c->draw.points;
    } else {
      // A larger request replaces the one before it, so a long polyline sent in several runs holds
      // a single block at a time.
      if (temp) GlobalFree(temp);
      temp = static_cast<IMMDPoint*>(GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(n) * sizeof(IMMDPoint)));
      if (!temp) return nullptr;
      buf = temp;
    }
    for (DWORD k = 0; k < n; ++k) buf[k] = At(i + k);
    return buf;
  }
};

// Points of 16 bits copied out of a packed record into an aligned block (the
// rasteriser reads them as records).
struct Copy16 {
  IMMDPoint16* p = nullptr;
  explicit Copy16(const BYTE* from, DWORD n) {
    // At least one record is allocated, so a null p means that memory ran out and not that n was
    // zero.
    p = static_cast<IMMDPoint16*>(GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(n ? n : 1) * sizeof(IMMDPoint16)));
    if (p && n) std::memcpy(p, from, static_cast<size_t>(n) * sizeof(IMMDPoint16));
  }
  ~Copy16() {
    if (p) GlobalFree(p);
  }
  Copy16(const Copy16&) = delete;
  Copy16& operator=(const Copy16&) = delete;
};

// Lines to n points from i on, in runs the rasteriser's count can carry.
bool LinesTo(HostContext* c, Points& p, DWORD i, DWORD n) {
  // Reached from Shape for a one-point polygon, where count - 1 is 0.
  if (n == 0) return c->immd.LinesTo(nullptr, 0, H(c)) == IMMD_OK;  // refused, as a lone point must be
  while (n) {
    // 40000 points, for example, go as a run of 32767 and a run of 7233. Each run continues from
    // the last point of the one before.
    const DWORD run = n > static_cast<DWORD>(kMaxRun) ? kMaxRun : n;
    if (p.wide) {
      const IMMDPoint* q = p.Wide(i, run);
      if (!q) return false;
      TRY(c->immd.LinesTo(q, static_cast<SHORT>(run), H(c)));
    } else {
      Copy16 q(p.data + 4 * static_cast<size_t>(i), run);
      if (!q.p) return false;
      TRY(c->immd.LinesTo16(q.p, static_cast<SHORT>(run), H(c)));
    }
    i += run, n -= run;
  }
  return true;
}

// 16-bit shapes keep to the 16-bit calls, as in LinesTo and Bezier, so they need no widening.
bool MoveTo(HostContext* c, const Points& p, DWORD i) {
  const IMMDPoint q = p.At(i);
  if (p.wide) return c->immd.MoveTo(q.x, q.y, H(c)) == IMMD_OK;
  return c->immd.MoveTo16(static_cast<SHORT>(q.x), static_cast<SHORT>(q.y), H(c)) == IMMD_OK;
}

// Takes the three points from i on, continuing from the current point; the caller makes sure that
// i + 2 is still inside the shape.
bool Bezier(HostContext* c, Points& p, DWORD i) {
  if (p.wide) {
    const IMMDPoint q[3] = {p.At(i), p.At(i + 1), p.At(i + 2)};
    return c->immd.Bezier3To(q, H(c)) == IMMD_OK;
  }
  IMMDPoint16 q[3];
  std::memcpy(q, p.data + 4 * static_cast<size_t>(i), sizeof q);
  return c->immd.Bezier3To16(q, H(c)) == IMMD_OK;
}

bool Same(IMMDPoint a, IMMDPoint b) { return a.x == b.x && a.y == b.y; }

}  // namespace

// Turns a mix code of 1 to 16 into the ROP3 byte that depends on pattern and destination alone.
// Code 13 picks entry 12, 0xF0 (copy the pattern), and code 11 gives 0xAA (leave the destination).
// Anything out of range, such as the mix of 0 that path shapes get, also becomes 0xF0.
DWORD Rop3OfRop2(DWORD rop2) {
  static const BYTE kRop3[16] = {0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F,
                                 0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF};
  return rop2 >= 1 && rop2 <= 16 ? kRop3[rop2 - 1] : 0xF0;
}

// The definite values here, such as foreground 0, width 1, cap 0x200 and miter limit 10, count as
// already sent: a first request for the same value makes no call. They must therefore match the
// state the rasteriser is in at that moment. The allocated buffers and scanState are left alone;
// FreeDrawBuffers deals with those.
void ResetDrawState(HostContext* c) {
  DrawState& d = c->draw;
  d.pathDepth = 0;
  d.openFigures = 0;
  d.foreground = 0;
  d.background = 0xFFFFFF;
  d.penStyle = kUnknownWord;
  d.lineWidth = 1;
  d.lineCap = 0x200;
  d.lineJoin = -1;
  d.miterLimit = 10;
  d.brushKind = kUnknownWord;
  d.hatchIndex = kUnknownWord;
  d.screenMode = -1;
  d.rop = kUnknownWord;
  d.pushDepth = 0;
  d.pendingClip = 0;
  d.pendingRule = 0;
  d.clipState = 0xFFFF;
  d.clipRect = RECT{-1, -1, -1, -1};
}

// Needed whenever the rasteriser's state changes behind the caches, as after PopGState in
// ApplyClip: a value cached since the push would otherwise be taken as current and not sent again.
// The clip fields are left to the caller.
void InvalidateCaches(HostContext* c) {
  DrawState& d = c->draw;
  d.foreground = d.background = -1;
  d.penStyle = kUnknownWord;
  d.lineWidth = d.lineCap = d.lineJoin = d.miterLimit = -1;
  d.brushKind = d.hatchIndex = kUnknownWord;
  d.screenMode = -1;
  d.rop = kUnknownWord;
}

void InvalidateForBand(HostContext* c) {
  InvalidateCaches(c);
  DrawState& d = c->draw;
  d.clipState = 0xFFFF;
  d.clipRect = RECT{-1, -1, -1, -1};
  d.pathDepth = d.openFigures = 0;
  // The count is dropped without any PopGState, so the pushed states must already be gone when
  // this runs.
  d.pushDepth = 0;
  d.pendingClip = 0;
}

// Counts down after each successful pop, so after a failure pushDepth still tells how many states
// remain. The caches are not touched here.
bool PopPushed(HostContext* c) {
  while (c->draw.pushDepth > 0) {
    if (!c->instance || c->immd.PopGState(H(c)) != IMMD_OK) return false;
    --c->draw.pushDepth;
  }
  return true;
}

// Pointers and capacity are cleared along with the blocks, so a second call does nothing and Wide
// allocates afresh. Clearing scanState also drops a scan group that is still waiting, without
// painting it.
void FreeDrawBuffers(HostContext* c) {
  DrawState& d = c->draw;
  if (d.points) GlobalFree(d.points);
  if (d.penCopy) GlobalFree(d.penCopy);
  if (d.brushCopy) GlobalFree(d.brushCopy);
  d.points = nullptr, d.penCopy = nullptr, d.brushCopy = nullptr;
  d.pointCapacity = 0;
  d.scanState = 0;
}

// Compares only the low 24 bits, so two colours that differ in the top byte count as the same. A
// which of 0 is the foreground; other values use the background's cache.
bool SetColour(HostContext* c, DWORD colour, WORD which) {
  LONG& cached = which == 0 ? c->draw.foreground : c->draw.background;
  const LONG value = static_cast<LONG>(colour & 0xFFFFFF);
  if (cached == value) return true;
  const DWORD bytes = colour;  // the three low bytes in memory order
  TRY(c->immd.SetColor(&bytes, which, H(c)));
  cached = value;
  return true;
}

bool SetRop(HostContext* c, DWORD rop3) {
  if (c->draw.rop == static_cast<LONG>(rop3)) return true;
  TRY(c->immd.SetLogicalFunc(static_cast<WORD>(rop3), H(c)));
  c->draw.rop = static_cast<LONG>(rop3);
  return true;
}

// Takes off any hatch or pattern before a pen is used, since the pen's colour would otherwise be
// painted through the last brush's screen. Recording kind 0 makes the next hatch brush send its
// screen again.
bool NoScreen(HostContext* c) {
  if (c->draw.brushKind == 0) return true;
  TRY(c->immd.SetScreen(nullptr, 1, H(c)));
  c->draw.brushKind = 0;
  c->draw.screenMode = 1;
  return true;
}

namespace {

// A colour-table entry (blue, green, red, 0) as a colour whose memory bytes are red,
// green, blue.
DWORD EntryColour(const BYTE* e) { return static_cast<DWORD>(e[2]) | static_cast<DWORD>(e[1]) << 8 | static_cast<DWORD>(e[0]) << 16; }

// The hatch's screen; false when it is to be taken as solid; *ok false on an IMMD error.
bool Hatch(HostContext* c, DWORD index, DWORD opaque, bool* ok) {
  // The callback is asked twice: with no buffer it answers the tile's size, width in the high word
  // and height in the low word; with a buffer it fills in the bits. An answer of 0x00200020 is a
  // tile of 32 by 32 with rows of (32 + 7) / 8 = 4 bytes.
  PtnRequest q{c->outResX, c->outResY, c->resX, c->resY, 0, KLPTN_KIND_HATCH, index, nullptr};
  const DWORD size = c->pattern(&q);
  const LONG w = static_cast<LONG>(size >> 16), h = static_cast<LONG>(size & 0xFFFF);
  if (!size || w <= 0 || h <= 0 || h > 255) return false;
  const DWORD bytes = static_cast<DWORD>(w) * static_cast<DWORD>(h);
  BYTE* buf = static_cast<BYTE*>(GlobalAlloc(GPTR, bytes));
  if (!buf) return false;
  q.pBuffer = buf;
  (void)c->pattern(&q);
  IMMDImage tile{buf, w, h, (w + 7) / 8, 1};
  *ok = c->immd.SetScreen(&tile, opaque, H(c)) == IMMD_OK;
  GlobalFree(buf);
  return true;
}

// A pattern bitmap's screen; false when it is to be taken as solid.
bool PatternScreen(HostContext* c, const BYTE* bmp, DWORD size, DWORD opaque, DWORD* mode, bool* ok) {
  // The bitmap's header is checked against the size given in the brush before any of its rows are
  // read. Every refusal here returns false with *ok untouched, and BrushSetUp then falls back to a
  // solid brush.
  if (size < sizeof(BitmapObj)) return false;
  BitmapObj h;
  std::memcpy(&h, bmp, sizeof h);
  if (h.lWidth <= 0 || h.lHeight <= 0 || h.lHeight > 255 || h.lColorTableSize < 0 || h.lRowBytes < 0) return false;
  // Summed in 64 bits, so large table or row sizes cannot wrap round to a small total and pass.
  if (static_cast<unsigned long long>(sizeof h) + static_cast<DWORD>(h.lColorTableSize) +
          static_cast<unsigned long long>(static_cast<DWORD>(h.lRowBytes)) * static_cast<DWORD>(h.lHeight) >
      size)
    return false;
  if (h.wBitsPerPixel == 1) {
    // The table size is in bytes: 8 is the two entries that BrushSetUp reads as the pattern's
    // colours.
    if (h.lColorTableSize < 8 || static_cast<DWORD>(h.lRowBytes) < static_cast<DWORD>((h.lWidth + 7) / 8)) return false;
    const LONG row = (h.lWidth + 7) / 8;
    BYTE* buf = static_cast<BYTE*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(row) * h.lHeight));
    if (!buf) return false;
    const BYTE* bits = bmp + sizeof h + h.lColorTableSize;
    // Drops the padding of the source rows: a tile 8 pixels wide stored in 4-byte rows is packed
    // to 1 byte a row, the stride given to the rasteriser.
    for (LONG y = 0; y < h.lHeight; ++y) std::memcpy(buf + y * row, bits + static_cast<size_t>(y) * h.lRowBytes, row);
    // A two-colour pattern is sent as opaque whatever the caller asked, and *mode reports this so
    // that BrushSetUp sends the background colour too.
    IMMDImage tile{buf, h.lWidth, h.lHeight, row, 1};
    *ok = c->immd.SetScreen(&tile, 1, H(c)) == IMMD_OK;
    GlobalFree(buf);
    *mode = 1;
    return true;
  }
  // The pixels come back in a block that this function must free, at 4 bytes a pixel. Null means
  // that the pattern is taken as solid.
  BYTE* px = PatternPixels(bmp, size);
  if (!px) return false;
  IMMDImage tile{px, h.lWidth, h.lHeight, 4 * h.lWidth, 24};
  *ok = c->immd.SetScreen(&tile, opaque, H(c)) == IMMD_OK;
  GlobalFree(px);
  *mode = opaque;
  return true;
}

}  // namespace

// Makes a brush current and returns its kind, or -1 when there is nothing to fill with. An error
// also gives -1, so callers must look at *ok first. The record holds the kind at 4, hatch index at
// 6, foreground at 8, background at 12, pattern size at 16 and the pattern itself from 20.
LONG BrushSetUp(HostContext* c, const BYTE* brush, DWORD opaque, bool* ok) {
  *ok = true;
  DrawState& d = c->draw;
  LONG kind = KLReadU16(brush + 4);
  const LONG hatch = KLReadU16(brush + 6);
  DWORD fg = KLReadU32(brush + 8), bg = KLReadU32(brush + 12);
  // A pattern brush (kind 3) is sent every time, because two different bitmaps share the same
  // kind. A hatch must match in index as well, and all kinds must match in opacity.
  const bool cached = kind == d.brushKind && kind != 3 && d.screenMode == static_cast<LONG>(opaque) &&
                      (kind != 2 || hatch == d.hatchIndex);
  DWORD mode = opaque;
  bool hollow = false;
  if (cached) {
    hollow = kind == 1;
    if (hollow) mode = 0;
  } else if (kind == 1) {
    if (c->immd.SetScreen(nullptr, 0, H(c)) != IMMD_OK) return *ok = false, -1;
    mode = 0;
    hollow = true;
  } else {
    bool screened = false;
    if (kind == 2 && hatch >= 0 && hatch <= 5) screened = Hatch(c, static_cast<DWORD>(hatch), opaque, ok);
    if (kind == 3) {
      const DWORD size = KLReadU32(brush + 16);
      screened = PatternScreen(c, brush + 20, size, opaque, &mode, ok);
      // A 1-bit pattern carries its own two colours, which replace those of the brush: entry 1
      // becomes the foreground and entry 0 the background.
      if (screened && size >= sizeof(BitmapObj) + 8 && KLReadU16(brush + 20 + 20) == 1) {
        const BYTE* table = brush + 20 + sizeof(BitmapObj);
        fg = EntryColour(table + 4);
        bg = EntryColour(table);
      }
    }
    // Hatch and PatternScreen can return true although the rasteriser refused the screen, so *ok
    // is tested before screened.
    if (!*ok) return -1;
    if (!screened) {
      // A solid brush, or a hatch or pattern that could not be had.
      if (c->immd.SetScreen(nullptr, opaque, H(c)) != IMMD_OK) return *ok = false, -1;
      mode = opaque;
      // The cache must describe what was really sent. Since it then says solid, the next use of
      // the same hatch or pattern tries to get its screen again.
      if (kind != 0) kind = 0;
    }
  }
  d.brushKind = kind;
  d.hatchIndex = hatch;
  d.screenMode = static_cast<LONG>(mode);
  if (!SetColour(c, fg, 0)) return *ok = false, -1;
  // With a transparent screen (mode 0) the background colour is not sent and its cache keeps the
  // earlier value.
  if (mode != 0 && !SetColour(c, bg, 1)) return *ok = false, -1;
  return hollow ? -1 : kind;
}

// Builds a record of 20 zero bytes, which is kind 0 with no pattern, and puts the colour at offset
// 8. As it is set up opaque, the background colour becomes 0 as well.
bool SolidBrush(HostContext* c, DWORD colour) {
  BYTE brush[20] = {};
  std::memcpy(brush + 8, &colour, 4);
  bool ok;
  (void)BrushSetUp(c, brush, 1, &ok);
  return ok;
}

namespace {

// Dashes, width, cap, join, miter and colour of a pen; false on an IMMD error.
bool PenSetUp(HostContext* c, const BYTE* pen, bool backgroundPass) {
  DrawState& d = c->draw;
  const DWORD word = KLReadU32(pen + 4), style = word & 0xF;
  if (style == kPenNull) return true;
  // A user style is sent each time, because its lengths may differ from those of the last user pen
  // although the style number is the same.
  if (static_cast<LONG>(style) != d.penStyle || style == kPenUser) {
    // One spare slot lies on each side of the lengths, so the gap form below can add its zeros
    // without moving them.
    LONG dashes[kMaxDashes + 2] = {};
    LONG* lengths = dashes + 1;
    DWORD n = 0;
    if (style >= 1 && style <= 4) {
      DWORD answer[kMaxDashes] = {};
      PtnRequest q{c->outResX, c->outResY, c->resX, c->resY, KLReadU32(pen + 12), KLPTN_KIND_STYLE, style,
                   reinterpret_cast<BYTE*>(answer)};
      // For a style request the callback returns the number of lengths, not a size as it does for
      // a hatch.
      n = c->pattern(&q);
      if (n > kMaxDashes) n = kMaxDashes;
      for (DWORD i = 0; i < n; ++i) lengths[i] = static_cast<LONG>(answer[i]);
    } else if (style == kPenUser) {
      DWORD count = KLReadU32(pen + 24);
      if (count > kMaxDashes) count = kMaxDashes;
      const bool geometric = (word & 0xF0000) != 0;
      for (DWORD i = 0; i < count; ++i) {
        long long v = KLReadI32(pen + 32 + 4 * i);
        // Lengths of a pen without any of the 0xF0000 bits are scaled by a whole factor: with a
        // resX of 600 it is 600 / 72 = 8, so a length of 3 becomes 24. The product is held in 64
        // bits and clamped on the next line.
        if (!geometric) v *= c->resX / 72;
        lengths[i] = static_cast<LONG>(v < -0x7FFFFFFFLL ? -0x7FFFFFFFLL : v > 0x7FFFFFFFLL ? 0x7FFFFFFFLL : v);
      }
      n = count;
    } else if (style == kPenAlternate) {
      lengths[0] = lengths[1] = 1;
      n = 2;
    }
    // Zeros at both ends swap dashes and gaps: lengths 4, 2 are sent as 0, 4, 2, 0, so the 4 falls
    // on a gap and the 2 on a dash.
    if ((word & kStyleGap) && n > 0) {
      dashes[0] = 0;
      dashes[n + 1] = 0;
      TRY(c->immd.SetLineDash(dashes, static_cast<WORD>(n + 2), 0, H(c)));
    } else {
      // A solid pen arrives here with n = 0, and the empty list removes the dashes of the pen
      // before it.
      TRY(c->immd.SetLineDash(lengths, static_cast<WORD>(n), 0, H(c)));
    }
    d.penStyle = static_cast<LONG>(style);
  }
  if (!NoScreen(c)) return false;
  LONG width = KLReadI32(pen + 12);
  // Widths 0 and 1 are one case, the thinnest line, so switching between them sends nothing.
  if (width == 1) width = 0;
  if (width != d.lineWidth) {
    TRY(c->immd.SetLineWidth(width, H(c)));
    d.lineWidth = width;
  }
  const LONG cap = static_cast<LONG>(word & 0xF00);
  if (cap != d.lineCap) {
    // The cap bits 0, 0x100 and 0x200 go out as 1, 2 and 0. The cache keeps the pen's own bits,
    // not the value sent.
    TRY(c->immd.SetLineCap(cap == 0 ? 1 : cap == 0x100 ? 2 : 0, H(c)));
    d.lineCap = cap;
  }
  const LONG join = static_cast<LONG>(word & 0xF000);
  if (join != d.lineJoin) {
    TRY(c->immd.SetLineJoin(join == 0 ? 0 : join == 0x1000 ? 1 : 2, H(c)));
    d.lineJoin = join;
  }
  const LONG miter = KLReadI32(pen + 8);
  // The limit matters only for a join that is neither 0 nor 0x1000. A limit of 0 leaves the last
  // one in force.
  if (join != 0 && join != 0x1000 && miter != 0 && miter != d.miterLimit) {
    TRY(c->immd.SetMiterLimit(miter, H(c)));
    d.miterLimit = miter;
  }
  // Both passes set the rasteriser's foreground, since that is what a stroke uses; only the field
  // read from the pen differs.
  return SetColour(c, KLReadU32(pen + (backgroundPass ? 20 : 16)), 0);
}

// Paints the current path, the fill first so that the outline lies on top. The low byte of mix is
// the foreground's code and the next byte the background's. A mix of 0x0D0D gives 0xF0 twice and
// an opaque brush; 0x0B0D gives 0xF0 and 0xAA and a transparent one.
bool Paint(HostContext* c, const BYTE* pen, const BYTE* brush, WORD rule, DWORD mix) {
  const DWORD fg = Rop3OfRop2(mix & 0xFF), bg = Rop3OfRop2(mix >> 8 & 0xFF);
  const bool stroke = pen && PenStyle(pen) != kPenNull;
  if (brush) {
    bool ok;
    const LONG kind = BrushSetUp(c, brush, fg == bg ? 1 : 0, &ok);
    if (!ok) return false;
    if (kind >= 0) {
      // Sent before each painting call that is not the last one on this path, here because a
      // stroke follows the fill.
      if (stroke) TRY(c->immd.SealedPath(H(c)));
      if (!SetRop(c, fg)) return false;
      TRY(c->immd.Fill(rule, H(c)));
    }
  }
  if (stroke) {
    const DWORD style = PenStyle(pen);
    // A styled pen with its own background mix is stroked twice, first in the background colour
    // and then in the foreground colour. The first pass is left out when the background ROP is
    // 0xAA, which would change nothing.
    if (fg != bg && bg != 0xAA && style != kPenSolid && style != kPenInside) {
      if (!PenSetUp(c, pen, true) || !SetRop(c, bg)) return false;
      TRY(c->immd.SealedPath(H(c)));
      TRY(c->immd.Stroke(H(c)));
    }
    if (!PenSetUp(c, pen, false) || !SetRop(c, fg)) return false;
    TRY(c->immd.Stroke(H(c)));
  }
  return true;
}

bool ClipRect(HostContext* c, const RECT& r) {
  DrawState& d = c->draw;
  // A rectangle of four zeros asks for no change: the clip in force stays and counts as success.
  if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) return true;
  // The remembered rectangle is valid only in state 1. After a path clip or a pop the same
  // rectangle has to be sent again.
  if (d.clipState == 1 && std::memcmp(&d.clipRect, &r, sizeof r) == 0) return true;
  // Worked out in 64 bits, because the difference of two 32-bit edges can overflow; a size that
  // does not fit is refused.
  const long long ww = static_cast<long long>(r.right) - r.left, hh = static_cast<long long>(r.bottom) - r.top;
  if (ww < -0x7FFFFFFFLL || ww > 0x7FFFFFFF || hh < -0x7FFFFFFFLL || hh > 0x7FFFFFFF) return false;
  const LONG w = static_cast<LONG>(ww), h = static_cast<LONG>(hh);
  // This throws away the path being built, so a clip must be applied before a shape's own path is
  // started, as DrawObject and ScanLines do.
  TRY(c->immd.NewPath(H(c)));
  // A rectangle without width or height is sent as a single line from corner to corner, not as a
  // rectangle.
  if (w == 0 || h == 0) {
    TRY(c->immd.MoveTo(r.left, r.top, H(c)));
    const IMMDPoint to{r.right, r.bottom};
    TRY(c->immd.LinesTo(&to, 1, H(c)));
  } else {
    TRY(c->immd.RectPath(r.left, r.top, w, h, H(c)));
  }
  TRY(c->immd.ClosePath(H(c)));
  TRY(c->immd.Clip(kEvenOdd, H(c)));
  d.clipRect = r;
  d.clipState = 1;
  return true;
}

}  // namespace

// The pointer is either a real RECT or a small code in its place, so it must not be read before
// KlpmClipIsCode has ruled out a code. A code with nothing pending or pushed to act on makes no
// call and succeeds.
bool ApplyClip(HostContext* c, const RECT* clip) {
  DrawState& d = c->draw;
  if (!KlpmClipIsCode(clip)) return ClipRect(c, *clip);
  const uintptr_t code = reinterpret_cast<uintptr_t>(clip);
  if (code == KLPM_CLIP_RESET) {
    if (d.pushDepth > 0) {
      TRY(c->immd.PopGState(H(c)));
      --d.pushDepth;
      InvalidateCaches(c);
      d.clipState = 3;
    }
  } else if (code == KLPM_CLIP_RESTORE) {
    if (d.pendingClip) {
      // Uses the path that EndPath left pending. The clip is set before the push, so the saved
      // state contains it and a later pop brings it back.
      TRY(c->immd.Clip(d.pendingRule, H(c)));
      TRY(c->immd.PushGState(H(c)));
      ++d.pushDepth;
      d.pendingClip = 0;
      d.clipState = 2;
    } else if (d.pushDepth > 0) {
      // Popping and pushing again returns to the saved path clip, undoing rectangles set since,
      // and keeps one saved copy for the next time. pushDepth therefore stays as it is.
      TRY(c->immd.PopGState(H(c)));
      InvalidateCaches(c);
      TRY(c->immd.PushGState(H(c)));
      d.clipState = 3;
    }
  }
  return true;
}

DWORD SetClip(JobContext* job, const RECT* clip) {
  HostContext* c = Ctx(job);
  if (!c || !c->instance) return 0;
  return ApplyClip(c, clip) ? 1 : 0;
}

DWORD BeginPath(JobContext* job, DWORD kind) {
  (void)kind;
  HostContext* c = Ctx(job);
  if (!c || !c->instance) return 0;
  // Only the outermost call starts a new path; nested ones just count, so their pieces join the
  // same path.
  if (c->draw.pathDepth == 0 && c->immd.NewPath(H(c)) != IMMD_OK) return 0;
  ++c->draw.pathDepth;
  return 1;
}

// In action the low byte 2 asks for closing and the next byte gives the fill rule, 1 for even-odd
// and anything else for winding: 0x0102 closes and fills even-odd.
DWORD EndPath(JobContext* job, DWORD action, DWORD mix, const void* pen, const void* brush) {
  HostContext* c = Ctx(job);
  if (!c || !c->instance) return 0;
  DrawState& d = c->draw;
  const bool close = (action & 0xFF) == 2;
  // The end of a nested path paints nothing. Clearing openFigures makes the next polyline or curve
  // begin with its own MoveTo.
  if (d.pathDepth > 1) {
    if (close && d.openFigures && c->immd.ClosePath(H(c)) != IMMD_OK) return 0;
    --d.pathDepth;
    d.openFigures = 0;
    return 1;
  }
  const WORD rule = (action >> 8 & 0xFF) == 1 ? kEvenOdd : kWinding;
  bool ok = true;
  // Without pen and brush the path is meant as a clip. It stays in the rasteriser until ApplyClip
  // gets KLPM_CLIP_RESTORE, so no other path may be started in between.
  if (!pen && !brush) {
    if (d.openFigures) ok = c->immd.ClosePath(H(c)) == IMMD_OK;
    d.pendingClip = 1;
    d.pendingRule = rule;
  } else {
    if (close && d.openFigures) ok = c->immd.ClosePath(H(c)) == IMMD_OK;
    ok = ok && Paint(c, static_cast<const BYTE*>(pen), static_cast<const BYTE*>(brush), rule, mix);
  }
  // The path counts as finished even after an error, so the next BeginPath starts a new one.
  d.pathDepth = 0;
  d.openFigures = 0;
  return ok ? 1 : 0;
}

namespace {

// The copy belongs to the caller. Scan groups need it because they are painted in later calls than
// the one that supplied the pen and brush.
BYTE* CopyBody(const BYTE* body, DWORD bytes) {
  BYTE* copy = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, bytes));
  if (copy) std::memcpy(copy, body, bytes);
  return copy;
}

bool FlushScan(HostContext* c) {
  DrawState& d = c->draw;
  if (!(d.scanState & kScanWaiting)) return true;
  // Cleared before painting, so rows that fail are not painted a second time by the next flush.
  d.scanState &= static_cast<WORD>(~kScanWaiting);
  d.openFigures = 0;
  const DWORD fg = Rop3OfRop2(d.pendingMix & 0xFF), bg = Rop3OfRop2(d.pendingMix >> 8 & 0xFF);
  if (d.brushCopy) {
    TRY(c->immd.ClosePath(H(c)));
    bool ok;
    const LONG kind = BrushSetUp(c, d.brushCopy, fg == bg ? 1 : 0, &ok);
    if (!ok) return false;
    // A hollow brush leaves the gathered rows unpainted, which is not an error.
    if (kind < 0) return true;
    // Every segment as a one-dot line in the brush's colour or pattern.
    TRY(c->immd.SetLineDash(nullptr, 0, 0, H(c)));
    // The dashes were changed without going through PenSetUp, so the style is marked unknown and
    // the next pen sends its own.
    d.penStyle = kUnknownWord;
    TRY(c->immd.SetLineWidth(0, H(c)));
    d.lineWidth = 0;
    if (!SetRop(c, fg)) return false;
    TRY(c->immd.Stroke(H(c)));
    return true;
  }
  if (d.penCopy) return Paint(c, d.penCopy, nullptr, kEvenOdd, d.pendingMix);
  return true;
}

// Adds the segments of one row: n x-pairs of 16 bits, wherever they lie.
bool Row(HostContext* c, const BYTE* pairs, SHORT y, DWORD n) {
  Copy16 q(pairs, n);
  if (!q.p) return false;
  for (DWORD at = 0; at < n;) {
    const DWORD run = n - at > static_cast<DWORD>(kMaxRun) ? kMaxRun : n - at;
    TRY(c->immd.ScanLines16(q.p + at, y, static_cast<SHORT>(run), H(c)));
    at += run;
  }
  return true;
}

// A group runs from kScanOpen through any number of row records to kScanEnd. Its rows gather in
// one path, which is painted when the mix or clip changes or the group ends. Rows outside a group
// are painted at once with the pen or brush of their own call.
DWORD ScanLines(HostContext* c, DWORD type, DWORD count, DWORD mix, bool wide, const BYTE* data, const BYTE* pen,
                const BYTE* brush, const RECT* clip) {
  DrawState& d = c->draw;
  if (type == kScanOpen) {
    FreeDrawBuffers(c);
    d.scanState = kScanGroup;
    d.pathDepth = 0;
    d.openFigures = 0;
    if (pen) {
      // 32 bytes of fixed fields and 4 for each dash length, the layout that PenSetUp reads.
      d.penCopy = CopyBody(pen, 32 + 4 * KLReadU32(pen + 24));
      if (!d.penCopy) return 0;
      d.scanState |= kScanPen;
    }
    if (brush) {
      d.brushCopy = CopyBody(brush, 20 + KLReadU32(brush + 16));
      if (!d.brushCopy) return 0;
      d.scanState |= kScanBrush;
    }
    return c->immd.NewPath(H(c)) == IMMD_OK ? 1 : 0;
  }
  if (type == kScanEnd) {
    const bool ok = FlushScan(c);
    if (d.penCopy) GlobalFree(d.penCopy);
    if (d.brushCopy) GlobalFree(d.brushCopy);
    d.penCopy = d.brushCopy = nullptr;
    d.scanState = 0;
    return ok ? 1 : 0;
  }
  // A clip code other than reset counts as unchanged; a rectangle does so only if it is the one
  // last set.
  const bool same = KlpmClipIsCode(clip) ? reinterpret_cast<uintptr_t>(clip) != KLPM_CLIP_RESET
                                         : d.clipState == 1 && std::memcmp(&d.clipRect, clip, sizeof(RECT)) == 0;
  if (same) {
    // Rows with the same mix simply join the waiting path. Otherwise the old rows are painted
    // first, while pendingMix still holds their mix.
    if (mix != d.pendingMix || !(d.scanState & kScanWaiting)) {
      if (!FlushScan(c) || c->immd.NewPath(H(c)) != IMMD_OK) return 0;
    }
  } else {
    // The order matters: waiting rows belong to the old clip, so they are painted before it
    // changes, and setting a clip rectangle uses up the path, so the new one starts last.
    if (!FlushScan(c) || !ApplyClip(c, clip) || c->immd.NewPath(H(c)) != IMMD_OK) return 0;
  }
  d.pendingMix = mix;
  if (type == kScanLine) {
    if (count >= 1) {
      Points p{c, data, wide};
      // The first point supplies the row's y; each point after it is a start and end x. A count of
      // 1 thus adds no segments.
      const SHORT y = static_cast<SHORT>(p.At(0).y);
      // The x-pairs as 16-bit pairs.
      const DWORD n = count - 1;
      if (wide) {
        auto* pairs = static_cast<IMMDPoint16*>(GlobalAlloc(GMEM_FIXED, (n ? n : 1) * sizeof(IMMDPoint16)));
        if (!pairs) return 0;
        for (DWORD i = 0; i < n; ++i) {
          const IMMDPoint q = p.At(1 + i);
          pairs[i] = IMMDPoint16{static_cast<SHORT>(q.x), static_cast<SHORT>(q.y)};
        }
        const bool ok = n == 0 || Row(c, reinterpret_cast<const BYTE*>(pairs), y, n);
        GlobalFree(pairs);
        if (!ok) return 0;
      } else if (n && !Row(c, data + 4, y, n)) {
        return 0;
      }
    }
  } else {
    const BYTE* at = data;
    for (DWORD e = 0; e < count; ++e) {
      // An entry is three 16-bit words (number of x values, top, bottom), the x values and one
      // closing word. With n = 4 that is 6 + 8 + 2 = 16 bytes, matching 8 + 4 * 2 below.
      const SHORT n = static_cast<SHORT>(KLReadU16(at));
      const SHORT top = static_cast<SHORT>(KLReadU16(at + 2)), bottom = static_cast<SHORT>(KLReadU16(at + 4));
      if (n < 2) {
        at += 12;
        continue;
      }
      const DWORD pairs = static_cast<DWORD>(n / 2);
      const BYTE* xs = at + 6;
      // The bottom row is excluded, but the top one is drawn in any case: 10 to 13 gives rows 10,
      // 11 and 12, and 10 to 10 gives row 10.
      for (LONG y = top; y == top || y < bottom; ++y)
        if (!Row(c, xs, static_cast<SHORT>(y), pairs)) return 0;
      at += 8 + 4 * pairs;
    }
  }
  d.scanState |= kScanWaiting;
  if (!(d.scanState & kScanGroup)) {
    d.scanState = 0;
    const bool ok = brush ? Paint(c, nullptr, brush, kEvenOdd, mix) : Paint(c, pen, nullptr, kEvenOdd, mix);
    d.openFigures = 0;
    return ok ? 1 : 0;
  }
  return 1;
}

bool Arc(HostContext* c, Points& p, DWORD type, DWORD count) {
  // With too few points the rasteriser gets a null record, and its answer decides the result.
  if (count < 4) return c->immd.ArcTo(nullptr, H(c)) == IMMD_OK;
  const IMMDPoint* q = p.Wide(0, 4);
  if (!q) return false;
  IMMDArc arc{q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y, q[3].x, q[3].y};
  if (type == kArc) {
    TRY(c->immd.ArcTo(&arc, H(c)));
    // An arc leaves its figure open, so a following polyline joins on to it; pies and chords leave
    // none open.
    ++c->draw.openFigures;
  } else {
    TRY(type == kPie ? c->immd.FanPath(&arc, H(c)) : c->immd.BowPath(&arc, H(c)));
    c->draw.openFigures = 0;
  }
  return true;
}

// Only adds to the current path; painting is left to DrawObject or EndPath. *rule is written for
// polygons alone, so the caller must set a default.
bool Shape(HostContext* c, DWORD type, DWORD count, Points& p, const BYTE* pen, WORD* rule) {
  DrawState& d = c->draw;
  const bool nullPen = pen && PenStyle(pen) == kPenNull;
  switch (type) {
    case kArc:
    case kPie:
    case kChord:
      return Arc(c, p, type, count);
    case kEllipse: {
      if (count < 2) return c->immd.EllipsePath(nullptr, H(c)) == IMMD_OK;
      const IMMDPoint* q = p.Wide(0, 2);
      if (!q) return false;
      const LONG box[4] = {q[0].x, q[0].y, q[1].x, q[1].y};
      TRY(c->immd.EllipsePath(box, H(c)));
      d.openFigures = 0;
      return true;
    }
    case kRects:
      for (DWORD i = 0; i + 1 < count; i += 2) {
        const IMMDPoint a = p.At(i), b = p.At(i + 1);
        long long w = static_cast<long long>(b.x) - a.x, h = static_cast<long long>(b.y) - a.y;
        // With a null pen the box is one unit smaller each way: 10 to 20 gives a width of 9. This
        // comes before the test for empty boxes, so one of width 1 vanishes. A missing pen does
        // not shrink it.
        if (nullPen) --w, --h;
        if (w > 0 && h > 0 && w <= 0x7FFFFFFF && h <= 0x7FFFFFFF)
          TRY(c->immd.RectPath(a.x, a.y, static_cast<LONG>(w), static_cast<LONG>(h), H(c)));
      }
      d.openFigures = 0;
      return true;
    case kRoundRect: {
      if (count < 3) return true;
      const IMMDPoint a = p.At(0), b = p.At(1), e = p.At(2);
      long long ww = static_cast<long long>(b.x) - a.x, hh = static_cast<long long>(b.y) - a.y;
      if (nullPen) --ww, --hh;
      if (ww <= 0 || hh <= 0 || ww > 0x7FFFFFFF || hh > 0x7FFFFFFF) return true;
      const LONG w = static_cast<LONG>(ww), h = static_cast<LONG>(hh);
      // The third point is the corner ellipse's full size, so it is halved and then held to half
      // the box: 40 across on a box 30 wide gives a radius of 15.
      const LONG rx = e.x / 2 < w / 2 ? e.x / 2 : w / 2, ry = e.y / 2 < h / 2 ? e.y / 2 : h / 2;
      if (rx != 0 && ry != 0)
        TRY(c->immd.RoundRectPath(a.x, a.y, w, h, rx, ry, H(c)));
      else
        TRY(c->immd.RectPath(a.x, a.y, w, h, H(c)));
      d.openFigures = 0;
      return true;
    }
    case kPolygonWinding:
    case kPolygonEvenOdd:
      *rule = type == kPolygonWinding ? kWinding : kEvenOdd;
      if (count < 1) return c->immd.LinesTo(nullptr, 0, H(c)) == IMMD_OK;
      if (!MoveTo(c, p, 0) || !LinesTo(c, p, 1, count - 1)) return false;
      TRY(c->immd.ClosePath(H(c)));
      d.openFigures = 0;
      return true;
    case kPolygonsWinding:
    case kPolygonsEvenOdd: {
      *rule = type == kPolygonsWinding ? kWinding : kEvenOdd;
      // count point counts, then the points as 16-bit pairs.
      const BYTE* counts = p.data;
      // at runs on through all the polygons: with counts 3 and 4 the second one starts at point 3.
      // These points are 16-bit whatever the header's wide flag says.
      Points pts{c, p.data + 4 * static_cast<size_t>(count), false};
      DWORD at = 0;
      for (DWORD i = 0; i < count; ++i) {
        const DWORD n = KLReadU32(counts + 4 * i);
        if (n == 0) continue;
        if (!MoveTo(c, pts, at) || !LinesTo(c, pts, at + 1, n - 1)) return false;
        at += n;
      }
      TRY(c->immd.ClosePath(H(c)));
      d.openFigures = 0;
      return true;
    }
    case kPolyline: {
      if (count == 0) return true;
      DWORD first = 0;
      if (d.openFigures == 0) {
        if (!MoveTo(c, p, 0)) return false;
        first = 1;
      } else if (Same(p.At(0), d.lastPoint) && (d.lastType == kPolyline || d.lastType == kBezier)) {
        first = 1;
      }
      if (count > first && !LinesTo(c, p, first, count - first)) return false;
      d.lastPoint = p.At(count - 1);
      ++d.openFigures;
      return true;
    }
    case kBezier: {
      if (count == 0) return true;
      DWORD i = 0;
      if (d.openFigures == 0) {
        if (!MoveTo(c, p, 0)) return false;
        d.lastPoint = p.At(0);
        i = 1;
      } else if (count % 3 != 0) {
        if (Same(p.At(0), d.lastPoint) && (d.lastType == kPolyline || d.lastType == kBezier)) {
          i = 1;
        } else {
          if (!LinesTo(c, p, 0, 1)) return false;
          d.lastPoint = p.At(0);
          i = 1;
        }
      }
      for (; i + 3 <= count; i += 3) {
        if (!Bezier(c, p, i)) return false;
        d.lastPoint = p.At(i + 2);
      }
      // One or two points left over are joined by straight lines, leaving out a first one that
      // repeats the end of the last curve.
      if (i < count) {
        if (Same(p.At(i), d.lastPoint)) ++i;
        if (i < count && !LinesTo(c, p, i, count - i)) return false;
        d.lastPoint = p.At(count - 1);
      }
      ++d.openFigures;
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

DWORD DrawObject(JobContext* job, const void* header, const void* points, const void* pen, const void* brush,
                 const RECT* clip) {
  HostContext* c = Ctx(job);
  if (!c || !c->instance || !header) return 0;
  const BYTE* hd = static_cast<const BYTE*>(header);
  const DWORD type = KLReadU16(hd + 2);
  const bool wide = (KLReadU16(hd + 4) & 1) != 0;
  const DWORD count = KLReadU32(hd + 6);
  // A path shape (the controller's own path pieces included) is the shorter header:
  // it carries no mix, and nothing past its count may be read.
  const DWORD mix = KLReadU16(hd) == KLJR_PATHSHAPE ? 0 : KLReadU16(hd + 22);
  const BYTE* data = static_cast<const BYTE*>(points);
  const BYTE* penBody = static_cast<const BYTE*>(pen);
  const BYTE* brushBody = static_cast<const BYTE*>(brush);
  DrawState& d = c->draw;
  if (type == kScanLine || type == kScanList || type == kScanOpen || type == kScanEnd)
    return ScanLines(c, type, count, mix, wide, data, penBody, brushBody, clip);
  const bool known = type == kBezier || type == kArc || type == kRects || type == kEllipse || type == kPolyline ||
                     type == kPolygonWinding || type == kPolygonEvenOdd || type == kPie || type == kChord ||
                     type == kRoundRect || type == kDot || type == kPolygonsWinding || type == kPolygonsEvenOdd;
  // Unknown types are passed over and reported as done, so they do not stop the job.
  if (!known) return 1;
  if ((count > 0 || type == kDot) && !data) return 0;
  // Inside a path the clip argument is not applied and nothing is painted, since either would
  // disturb the path that EndPath is to finish.
  const bool inPath = d.pathDepth > 0;
  if (!inPath) {
    if (!ApplyClip(c, clip)) return 0;
    // A dot needs no path: two 16-bit coordinates and then its colour are read from the data, and
    // it is painted directly.
    if (type == kDot) {
      const SHORT x = static_cast<SHORT>(KLReadU16(data)), y = static_cast<SHORT>(KLReadU16(data + 2));
      if (!SetColour(c, KLReadU32(data + 4), 0) || !SetRop(c, Rop3OfRop2(mix & 0xFF))) return 0;
      return c->immd.DotPaint(x, y, H(c)) == IMMD_OK ? 1 : 0;
    }
    if (c->immd.NewPath(H(c)) != IMMD_OK) return 0;
  } else if (type == kDot) {
    return 1;
  }
  Points p{c, data, wide};
  WORD rule = kEvenOdd;
  if (!Shape(c, type, count, p, penBody, &rule)) return 0;
  // Set after Shape, which compares against the type of the shape before this one.
  d.lastType = type;
  if (!inPath) {
    const bool ok = Paint(c, penBody, brushBody, rule, mix);
    d.openFigures = 0;
    if (!ok) return 0;
  }
  return 1;
}

}  // namespace host

// The engine's drawing basics: pixel access (GetBits, ReadPixel, WritePixel), mixes
// (Rop3FromMix), rectangles and clip enumeration (Intersect, Ordered, ClipRects,
// ClipBounds), colour translation (Xlate), brush patterns (MakePattern), the span
// painter, temporary bitmaps, the device hooks, and DrawCoverage with its ways onto
// device-managed surfaces.
#include <algorithm>
#include <climits>

#include "engdraw_internal.h"

namespace kl::eng::draw {

// Succeeds only for a bitmap whose pixels can be addressed directly. On failure *out is untouched
// and no error is set; the caller chooses the error or a fallback. The result borrows the
// surface's memory, so the surface must outlive it.
bool GetBits(const SURFOBJ* pso, Bits* out) {
  if (!pso || !pso->pvScan0 || pso->iType != STYPE_BITMAP) return false;
  // Run-length encoded rows have no fixed stride, so a pixel cannot be found from x and y.
  if (pso->iBitmapFormat == BMF_4RLE || pso->iBitmapFormat == BMF_8RLE) return false;
  ULONG bpp = FormatBits(pso->iBitmapFormat);
  // Insisting on positive sizes also protects the pattern code, which divides by the width and
  // height in Mod.
  if (!bpp || pso->sizlBitmap.cx <= 0 || pso->sizlBitmap.cy <= 0) return false;
  *out = Bits{};
  out->scan0 = static_cast<BYTE*>(pso->pvScan0);
  out->delta = pso->lDelta;
  out->bpp = bpp;
  out->cx = pso->sizlBitmap.cx;
  out->cy = pso->sizlBitmap.cy;
  return true;
}

// Subtracts the origin first: with oy = 100, y = 103 is the fourth row in memory. The product is
// signed and pointer-wide because delta may be negative for a bottom-up bitmap.
static inline BYTE* RowOf(const Bits& b, LONG y) { return b.scan0 + static_cast<ptrdiff_t>(y - b.oy) * b.delta; }

// There is no bounds check: x and y must lie inside the bitmap, which callers ensure by clipping,
// by Inside or by Mod. Wider pixels are assembled byte by byte, low byte first, so rows need no
// alignment.
ULONG ReadPixel(const Bits& b, LONG x, LONG y) {
  const BYTE* row = RowOf(b, y);
  LONG c = x - b.ox;
  switch (b.bpp) {
    // The leftmost pixel is the highest bit: column 10 is bit 5 of byte 1.
    case 1: return (row[c >> 3] >> (7 - (c & 7))) & 1;
    // The even column is the high half of the byte, so column 5 is the low half of byte 2.
    case 4: return (c & 1) ? row[c >> 1] & 0x0F : row[c >> 1] >> 4;
    case 8: return row[c];
    case 16: return row[2 * c] | (static_cast<ULONG>(row[2 * c + 1]) << 8);
    case 24: return row[3 * c] | (static_cast<ULONG>(row[3 * c + 1]) << 8) | (static_cast<ULONG>(row[3 * c + 2]) << 16);
    default:
      return row[4 * c] | (static_cast<ULONG>(row[4 * c + 1]) << 8) | (static_cast<ULONG>(row[4 * c + 2]) << 16) |
             (static_cast<ULONG>(row[4 * c + 3]) << 24);
  }
}

// Below 8 bits per pixel the byte is read, changed and stored again to keep the neighbouring
// pixels. Bits of v above the depth are dropped.
void WritePixel(const Bits& b, LONG x, LONG y, ULONG v) {
  BYTE* row = RowOf(b, y);
  LONG c = x - b.ox;
  switch (b.bpp) {
    case 1: {
      BYTE m = static_cast<BYTE>(0x80 >> (c & 7));
      row[c >> 3] = static_cast<BYTE>((v & 1) ? (row[c >> 3] | m) : (row[c >> 3] & ~m));
      return;
    }
    case 4: {
      BYTE& t = row[c >> 1];
      t = (c & 1) ? static_cast<BYTE>((t & 0xF0) | (v & 0x0F)) : static_cast<BYTE>((t & 0x0F) | ((v & 0x0F) << 4));
      return;
    }
    default:
      // Low byte first, the order ReadPixel expects: 0x112233 at 24 bits is stored as 33 22 11.
      for (ULONG k = 0; k < b.bpp / 8; ++k) row[c * static_cast<LONG>(b.bpp / 8) + static_cast<LONG>(k)] =
          static_cast<BYTE>(v >> (8 * k));
  }
}

// Turns a two-operand mix into a ROP3 that ignores the source. Mix 13 (copy pen) gives table 12,
// binary 1100, true exactly where P is 1, hence 0xF0; mix 7 (xor) gives table 6 and hence 0x5A.
BYTE Rop3FromMix(ULONG r2) {
  // The code less one is the truth table over (P << 1 | D).
  // Code 16 (white) is 0 in four bits and wraps to table 15.
  ULONG t = ((r2 & 0x0F) + 15) & 0x0F;
  BYTE rop = 0;
  // i runs over P << 2 | S << 1 | D, and the S bit is left out of the look-up, so each table bit
  // lands in two places of the code. That lets the painter pass 0 as the source.
  for (int i = 0; i < 8; ++i) {
    int p = (i >> 2) & 1, d = i & 1;
    if (t & (1u << (p << 1 | d))) rop = static_cast<BYTE>(rop | (1 << i));
  }
  return rop;
}

// Right and bottom are exclusive, so rectangles that only touch give false. *out is written either
// way and may be inverted on false. Because r is complete before the store, out may be one of the
// inputs, as EngBitBlt does with its area.
bool Intersect(const RECTL& a, const RECTL& b, RECTL* out) {
  RECTL r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
  *out = r;
  return r.left < r.right && r.top < r.bottom;
}

RECTL Ordered(const RECTL& r) {
  return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
          std::max(r.top, r.bottom)};
}

// Fills out with non-empty rectangles inside bound. True with an empty list means there is nothing
// to draw; false means the enumeration could not start.
bool ClipRects(CLIPOBJ* pco, const RECTL& bound, std::vector<RECTL>* out) {
  out->clear();
  RECTL r;
  if (!pco || pco->iDComplexity == DC_TRIVIAL) {
    // Intersecting bound with itself is a test for emptiness: an empty bound adds no rectangle.
    if (Intersect(bound, bound, &r)) out->push_back(r);
    return true;
  }
  if (pco->iDComplexity == DC_RECT) {
    if (Intersect(pco->rclBounds, bound, &r)) out->push_back(r);
    return true;
  }
  if (CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, 0) == 0xFFFFFFFFu) return false;
  // A count followed by rectangles, the layout CLIPOBJ_bEnum fills. A region of more than 16
  // rectangles arrives in several batches.
  struct {
    ULONG c;
    RECTL arcl[16];
  } er;
  bool more;
  do {
    more = CLIPOBJ_bEnum(pco, sizeof er, reinterpret_cast<ULONG*>(&er));
    // The second limit keeps the loop inside arcl whatever count comes back. A batch of 0 adds
    // nothing, and the outer loop goes on as long as more is true.
    for (ULONG i = 0; i < er.c && i < 16; ++i)
      if (Intersect(er.arcl[i], bound, &r)) out->push_back(r);
  } while (more);
  return true;
}

// Works from the clip's bounding box without enumerating, so the result may be larger than the
// clip region itself. An empty intersection is replaced by a zero rectangle, since Intersect can
// leave an inverted one.
RECTL ClipBounds(CLIPOBJ* pco, const RECTL& bound) {
  RECTL r = bound;
  if (pco && pco->iDComplexity != DC_TRIVIAL && !Intersect(pco->rclBounds, bound, &r)) r = {0, 0, 0, 0};
  return r;
}

// ---------------------------------------------------------------------------
// Colour translation

void Xlate::Init(XLATEOBJ* pxlo, ULONG srcBpp) {
  // A null or trivial translation becomes a null xo_, which passes values through unchanged.
  // Otherwise the pointer is kept, so the object must outlive this one.
  xo_ = (pxlo && !(pxlo->flXlate & XO_TRIVIAL)) ? pxlo : nullptr;
  table_.clear();
  // The remembered pair belongs to the previous translation and must not answer for the new one.
  haveLast_ = false;
  if (xo_ && srcBpp <= 8) {
    // An indexed source: every value once, so a pixel costs a table look-up.
    table_.resize(1u << srcBpp);
    for (ULONG i = 0; i < table_.size(); ++i) table_[i] = XLATEOBJ_iXlate(xo_, i);
  }
}

ULONG Xlate::operator()(ULONG v) const {
  if (!xo_) return v;
  // An index beyond the table gives 0 instead of reading past its end.
  if (!table_.empty()) return v < table_.size() ? table_[v] : 0;
  // Runs of one colour cost a single translation call. haveLast_ is needed because any value, 0
  // included, can be the first real input. The cache is written although the operator is const, so
  // one Xlate must not be shared between threads.
  if (haveLast_ && v == lastIn_) return lastOut_;
  lastIn_ = v;
  lastOut_ = XLATEOBJ_iXlate(xo_, v);
  haveLast_ = true;
  return lastOut_;
}

// ---------------------------------------------------------------------------
// Brushes

namespace {

// Brings negative offsets back into the tile: Mod(-3, 8) is -3 + 8 = 5. m must be positive, which
// GetBits ensures for pattern and mask sizes.
LONG Mod(LONG a, LONG m) {
  LONG r = a % m;
  return r < 0 ? r + m : r;
}

}  // namespace

// A null brush succeeds and leaves the default pattern. For a pattern brush the bits point into
// the brush's own surfaces without a copy, so the brush must outlive *out.
bool MakePattern(BRUSHOBJ* pbo, const POINTL* org, Pattern* out) {
  *out = Pattern{};
  if (org) out->org = *org;
  if (!pbo) return true;
  if (pbo->iSolidColor != 0xFFFFFFFFu) {
    out->color = pbo->iSolidColor;
    return true;
  }
  SURFOBJ *pattern = nullptr, *mask = nullptr;
  XLATEOBJ* xlo = nullptr;
  if (!BrushSource(pbo, &pattern, &mask, &xlo) || !GetBits(pattern, &out->bits))
    return Fail(ERROR_INVALID_PARAMETER, false);
  out->solid = false;
  out->xlate.Init(xlo, out->bits.bpp);
  // A mask that cannot be read or is not 1 bit deep is dropped, not reported: its zero bpp then
  // makes MaskAt answer true everywhere.
  if (mask && !(GetBits(mask, &out->mask) && out->mask.bpp == 1)) out->mask = Bits{};
  return true;
}

ULONG Pattern::At(LONG x, LONG y) const {
  if (solid) return color;
  // The pixel at org takes tile pixel (0, 0), and the one to its left takes the last column.
  // Translation comes after the read, since the tile is stored in its own colours.
  return xlate(ReadPixel(bits, Mod(x - org.x, bits.cx), Mod(y - org.y, bits.cy)));
}

bool Pattern::MaskAt(LONG x, LONG y) const {
  if (!mask.bpp) return true;
  // The mask tiles by its own size from the same origin, so it may differ in size from the
  // pattern.
  return ReadPixel(mask, Mod(x - org.x, mask.cx), Mod(y - org.y, mask.cy)) != 0;
}

// Paints x0 up to but not including x1. Nothing checks against dst here: the clip rectangles must
// already lie inside it, as DrawCoverage ensures by limiting them to the surface.
void Painter::Span(LONG y, LONG x0, LONG x1) const {
  ULONG pm = PixelMask(dst.bpp);
  bool readD = RopUsesDest(rop), readP = RopUsesPattern(rop);
  // A solid brush without the page: one value for the whole span.
  const bool constant = !readD && (!readP || pat->solid);
  const ULONG value = constant ? Rop3(rop, readP ? pat->color : 0, 0, 0) & pm : 0;
  // Each rectangle is painted on its own, so for a mix that reads the page they must not overlap,
  // or the shared pixels would be mixed twice.
  for (const RECTL& c : clip) {
    if (y < c.top || y >= c.bottom) continue;
    LONG a = std::max(x0, c.left), e = std::min(x1, c.right);
    if (constant) {
      for (LONG x = a; x < e; ++x) WritePixel(dst, x, y, value);
      continue;
    }
    for (LONG x = a; x < e; ++x) {
      ULONG d = readD ? ReadPixel(dst, x, y) : 0;
      ULONG p = readP ? pat->At(x, y) : 0;
      WritePixel(dst, x, y, Rop3(rop, p, 0, d) & pm);
    }
  }
}

// ---------------------------------------------------------------------------
// Temporary bitmaps and the device

TempBitmap::~TempBitmap() {
  // The lock goes before the surface it refers to. The separate tests cover a Create that got a
  // handle but no lock.
  if (so_) EngUnlockSurface(so_);
  if (h_) EngDeleteSurface(h_);
}

// Meant for one call per object, since a second would overwrite the handles without releasing
// them. After a failure the destructor frees whatever was obtained.
bool TempBitmap::Create(const RECTL& r, ULONG iFormat) {
  SIZEL sz = {r.right - r.left, r.bottom - r.top};
  h_ = reinterpret_cast<HSURF>(EngCreateBitmap(sz, 0, iFormat, BMF_TOPDOWN, nullptr));
  if (!h_) return false;
  so_ = EngLockSurface(h_);
  if (!so_ || !GetBits(so_, &bits_)) return Fail(ERROR_NOT_ENOUGH_MEMORY, false);
  // With the origin at r's corner, callers use the coordinates of the real surface: for r starting
  // at (100, 50), pixel (100, 50) is the first in memory. The SURFOBJ itself still counts from 0.
  bits_.ox = r.left;
  bits_.oy = r.top;
  return true;
}

// A bitmap without pixel memory counts as device-managed too; a null surface does not.
bool IsDeviceSurface(const SURFOBJ* pso) { return pso && (pso->iType != STYPE_BITMAP || !pso->pvScan0); }

PFN_DrvCopyBits DeviceCopyBits(const SURFOBJ* pso) {
  // A device-managed surface is read and written only through the driver, which
  // must give DrvCopyBits for it; an engine bitmap only when its association asks.
  auto s = FindSurface(pso);
  if (!s || (!IsDeviceSurface(pso) && !(s->hooks & HOOK_COPYBITS))) return nullptr;
  return reinterpret_cast<PFN_DrvCopyBits>(SurfaceHook(pso, INDEX_DrvCopyBits));
}

// Unlike DeviceCopyBits, the hook flag is required even for a device-managed surface; without it
// DrawCoverage goes on to DrvCopyBits.
PFN_DrvBitBlt DeviceBitBlt(const SURFOBJ* pso) {
  auto s = FindSurface(pso);
  if (!s || !(s->hooks & HOOK_BITBLT)) return nullptr;
  return reinterpret_cast<PFN_DrvBitBlt>(SurfaceHook(pso, INDEX_DrvBitBlt));
}

namespace {
struct ActiveCall {
  const SURFOBJ* pso;
  ULONG index;
};
// One stack per thread, so a driver call running on another thread is not mistaken for re-entry.
thread_local std::vector<ActiveCall> t_calls;
}  // namespace

// The object must live in a scope around the driver call: the destructor removes the newest entry,
// which is right only while calls nest, and also runs when an exception leaves the scope.
DriverCall::DriverCall(const SURFOBJ* pso, ULONG index) { t_calls.push_back({pso, index}); }
DriverCall::~DriverCall() { t_calls.pop_back(); }
// Surface and function must both match, so a DrvBitBlt in progress does not block DrvCopyBits on
// the same surface.
bool DriverCall::Active(const SURFOBJ* pso, ULONG index) {
  for (const ActiveCall& c : t_calls)
    if (c.pso == pso && c.index == index) return true;
  return false;
}

// r is in the source's coordinates and should be non-empty and inside it, as the callers arrange
// by intersecting first. The fetched bits keep those coordinates through their origin.
bool FetchDevice(SURFOBJ* psoSrc, const RECTL& r, TempBitmap* out) {
  PFN_DrvCopyBits copy = DeviceCopyBits(psoSrc);
  if (!copy || DriverCall::Active(psoSrc, INDEX_DrvCopyBits)) return Fail(ERROR_NOT_SUPPORTED, false);
  if (!out->Create(r, psoSrc->iBitmapFormat)) return false;
  // The driver sees the bitmap from 0: for r = {10, 20, 30, 25} it is asked to fill {0, 0, 20, 5}
  // from point (10, 20).
  RECTL whole = {0, 0, r.right - r.left, r.bottom - r.top};
  POINTL at = {r.left, r.top};
  DriverCall call(psoSrc, INDEX_DrvCopyBits);
  if (!copy(out->so(), psoSrc, nullptr, nullptr, &whole, &at)) return Fail(ERROR_INVALID_FUNCTION, false);
  return true;
}

namespace {

// Passes the spans of a coverage function to a Painter. It holds only a reference, so the painter
// must outlive it.
class PaintSink : public SpanSink {
 public:
  explicit PaintSink(const Painter& p) : p_(p) {}
  void Span(LONG y, LONG x0, LONG x1) override { p_.Span(y, x0, x1); }

 private:
  const Painter& p_;
};

}  // namespace

// Tries three ways in turn: painting an engine bitmap directly, handing the driver's DrvBitBlt a
// mask, or reading the area back, painting it and copying it out. fn runs at most once, and not at
// all when nothing is visible.
BOOL DrawCoverage(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix, const RECTL& bounds,
                  CoverageFn fn, void* ctx) {
  if (!pso) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  RECTL area;
  if (!Intersect(ClipBounds(pco, bounds), SurfaceRect(pso), &area)) return TRUE;
  // Only the low byte of the mix, the foreground one, is used.
  BYTE rop = Rop3FromMix(mix & 0xFF);
  Pattern pat;
  // A mix that ignores the brush, such as inversion (0x55), works with a null or unusable one.
  if (RopUsesPattern(rop) && !MakePattern(pbo, pptlBrushOrg, &pat)) return FALSE;
  Painter painter;
  painter.pat = &pat;
  painter.rop = rop;
  if (!IsDeviceSurface(pso)) {
    if (!GetBits(pso, &painter.dst)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (!ClipRects(pco, area, &painter.clip)) return FALSE;
    PaintSink sink(painter);
    sink.limit = area;
    fn(ctx, sink);
    return TRUE;
  }
  POINTL zero = {0, 0};
  PFN_DrvBitBlt blt = DeviceBitBlt(pso);
  // If the driver calls back from inside its own DrvBitBlt for this surface, this test fails and
  // the work goes on through DrvCopyBits instead of recursing.
  if (blt && !DriverCall::Active(pso, INDEX_DrvBitBlt)) {
    // The coverage as a mask: the driver draws the brush where it is 1 and leaves
    // the page where it is 0, clipping with the call's own clip object.
    TempBitmap mask;
    if (!mask.Create(area, BMF_1BPP)) return FALSE;
    // Colour 1 with ROP 0xF0 simply sets each covered bit of the mask.
    Pattern one;
    one.color = 1;
    Painter mp;
    mp.dst = mask.bits();
    mp.clip = {area};
    mp.pat = &one;
    mp.rop = 0xF0;
    PaintSink sink(mp);
    sink.limit = area;
    fn(ctx, sink);
    DriverCall call(pso, INDEX_DrvBitBlt);
    // The high byte 0xAA keeps the page where the mask is 0; for a copy pen the code is 0xAAF0.
    // The mask point is zero because the mask starts at area's corner.
    return blt(pso, nullptr, mask.so(), pco, nullptr, &area, nullptr, &zero, pbo, pptlBrushOrg,
               static_cast<ROP4>(0xAA00u | rop));
  }
  PFN_DrvCopyBits copy = DeviceCopyBits(pso);
  if (!copy || DriverCall::Active(pso, INDEX_DrvCopyBits)) return Fail(ERROR_NOT_SUPPORTED, FALSE);
  TempBitmap t;
  // The whole area is written back, including pixels no span touches, so it must first hold the
  // current page.
  if (!FetchDevice(pso, area, &t)) return FALSE;
  painter.dst = t.bits();
  if (!ClipRects(pco, area, &painter.clip)) return FALSE;
  PaintSink sink(painter);
  sink.limit = area;
  fn(ctx, sink);
  DriverCall call(pso, INDEX_DrvCopyBits);
  // The source point is zero because the driver counts the temporary bitmap from its own corner,
  // while area places it on the surface.
  return copy(pso, t.so(), pco, nullptr, &area, &zero);
}

}  // namespace kl::eng::draw

// What the engine's drawing files share: pixel access on engine bitmaps, raster
// operations and mixes, clip rectangles, brush patterns, the span painter, and the
// way a drawing reaches a device-managed surface (through a temporary bitmap and
// the driver's DrvCopyBits or DrvBitBlt).
#pragma once

#include <cstdint>
#include <vector>

#include "eng_internal.h"

namespace kl::eng {

// What an engine-made brush was made of, for the engine's own drawing: its pattern
// (the hatch bitmap the engine made for a hatch brush), its mask and the
// translation of the pattern's colours (either may be NULL). False for a brush the
// engine did not make.
[[nodiscard]] bool BrushSource(BRUSHOBJ* pbo, SURFOBJ** ppattern, SURFOBJ** pmask, XLATEOBJ** pxlo);

}  // namespace kl::eng

namespace kl::eng::draw {

// An engine bitmap seen through device coordinates: the pixel of device point
// (x, y) is at column x - ox, row y - oy of the bits.
struct Bits {
  BYTE* scan0 = nullptr;
  LONG delta = 0;
  ULONG bpp = 0;
  LONG cx = 0, cy = 0;
  LONG ox = 0, oy = 0;
  RECTL Bounds() const { return {ox, oy, ox + cx, oy + cy}; }
};

// The bits of a bitmap surface (formats 1 to 32 bits per pixel, not RLE); false for
// a device-managed surface or a surface without bits.
[[nodiscard]] bool GetBits(const SURFOBJ* pso, Bits* out);
// All bits of one pixel of the depth.
inline ULONG PixelMask(ULONG bpp) { return bpp >= 32 ? 0xFFFFFFFFu : (1u << bpp) - 1; }
// Device point (x, y), which must lie inside the bits.
ULONG ReadPixel(const Bits& b, LONG x, LONG y);
void WritePixel(const Bits& b, LONG x, LONG y, ULONG v);

// A ternary raster operation applied bit by bit: bit i of rop3 is the result for
// pattern, source and destination bits (P << 2 | S << 1 | D).
inline ULONG Rop3(BYTE rop, ULONG p, ULONG s, ULONG d) {
  switch (rop) {  // the common ones without the general sum
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFFFFu;
    case 0xCC: return s;
    case 0xF0: return p;
    case 0xAA: return d;
    case 0x66: return s ^ d;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    case 0x5A: return p ^ d;
    default: break;
  }
  ULONG r = 0;
  for (int i = 0; i < 8; ++i)
    if (rop & (1 << i)) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r;
}
// Whether the result depends on the pattern, the source, the destination.
inline bool RopUsesPattern(BYTE r) { return ((r >> 4) ^ r) & 0x0F; }
inline bool RopUsesSource(BYTE r) { return ((r >> 2) ^ r) & 0x33; }
inline bool RopUsesDest(BYTE r) { return ((r >> 1) ^ r) & 0x55; }
// The ternary operation of a binary mix code (R2_BLACK 1 ... R2_WHITE 16) over
// pattern and destination; other codes are taken by their low four bits, and a
// mix of 0 (none given) copies the pattern.
BYTE Rop3FromMix(ULONG r2);

[[nodiscard]] bool Intersect(const RECTL& a, const RECTL& b, RECTL* out);
// The whole of a surface.
inline RECTL SurfaceRect(const SURFOBJ* pso) { return {0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy}; }
// Whether device point (x, y) lies inside the bits.
inline bool Inside(const Bits& b, LONG x, LONG y) {
  return x >= b.ox && y >= b.oy && x < b.ox + b.cx && y < b.oy + b.cy;
}
// Left <= right and top <= bottom.
RECTL Ordered(const RECTL& r);

// The rectangles of a clip object inside bound (device coordinates, non-empty,
// disjoint as the clip gives them). A missing or trivial clip is bound itself. False
// when the clip cannot be enumerated (the error is set).
[[nodiscard]] bool ClipRects(CLIPOBJ* pco, const RECTL& bound, std::vector<RECTL>* out);
// The clip's bounds inside bound (the whole of bound for a trivial clip).
RECTL ClipBounds(CLIPOBJ* pco, const RECTL& bound);

// A colour translation as a function of the source value: a table for indexed
// sources, the object's own mapping otherwise.
class Xlate {
 public:
  void Init(XLATEOBJ* pxlo, ULONG srcBpp);
  ULONG operator()(ULONG v) const;

 private:
  XLATEOBJ* xo_ = nullptr;
  std::vector<ULONG> table_;
  mutable ULONG lastIn_ = 0, lastOut_ = 0;
  mutable bool haveLast_ = false;
};

// The colour a brush gives at a device point: its solid colour, or its pattern
// (translated by the brush's translation) laid from the brush origin.
struct Pattern {
  bool solid = true;
  ULONG color = 0;
  Bits bits;
  Xlate xlate;
  POINTL org = {0, 0};
  Bits mask;  // the brush's own mask (implicit mask of a ROP4); bpp 0 when none
  ULONG At(LONG x, LONG y) const;
  bool MaskAt(LONG x, LONG y) const;
};
// Fills *out from a brush. A NULL brush gives solid 0. False with
// ERROR_INVALID_PARAMETER for a pattern brush whose pattern the engine cannot read.
[[nodiscard]] bool MakePattern(BRUSHOBJ* pbo, const POINTL* org, Pattern* out);

// Paints spans and pixels of coverage through the clip rectangles with a pattern
// and the foreground operation of a mix.
struct Painter {
  Bits dst;
  std::vector<RECTL> clip;
  const Pattern* pat = nullptr;
  BYTE rop = 0xF0;
  // [x0, x1) on row y.
  void Span(LONG y, LONG x0, LONG x1) const;
  void Pixel(LONG x, LONG y) const { Span(y, x, x + 1); }
};

// A drawing that covers pixels (fills, strokes, lines, glyphs): it hands its
// coverage to a span sink, so one rasterisation serves an engine bitmap and the
// mask sent to a device.
class SpanSink {
 public:
  virtual ~SpanSink() = default;
  virtual void Span(LONG y, LONG x0, LONG x1) = 0;
  // The area where spans can land; a drawing may leave out rows outside it.
  RECTL limit = {-0x7FFFFFFF, -0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
};

// Draws coverage onto pso through pco with brush pbo and mix; bounds holds every
// span the drawing produces (device coordinates). On an engine bitmap the spans
// are painted in place. On a device-managed surface they become a 1-bit mask that
// goes to the driver's DrvBitBlt (ROP4 background 0xAA, foreground from the mix);
// without DrvBitBlt the area is read back with DrvCopyBits, painted and written back.
using CoverageFn = void (*)(void* ctx, SpanSink& sink);
[[nodiscard]] BOOL DrawCoverage(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix, const RECTL& bounds,
                  CoverageFn fn, void* ctx);

// A bitmap the engine makes for one drawing and deletes with it.
class TempBitmap {
 public:
  TempBitmap() = default;
  TempBitmap(const TempBitmap&) = delete;
  TempBitmap& operator=(const TempBitmap&) = delete;
  ~TempBitmap();
  // A top-down zero-filled bitmap of the size of r whose bits answer device
  // coordinates of r. False with the error set.
  [[nodiscard]] bool Create(const RECTL& r, ULONG iFormat);
  SURFOBJ* so() const { return so_; }
  const Bits& bits() const { return bits_; }

 private:
  HSURF h_ = nullptr;
  SURFOBJ* so_ = nullptr;
  Bits bits_;
};

// The driver hooks of a device-managed surface, as its association allows.
PFN_DrvCopyBits DeviceCopyBits(const SURFOBJ* pso);
PFN_DrvBitBlt DeviceBitBlt(const SURFOBJ* pso);
// True for a surface the engine cannot draw into itself (no bits).
bool IsDeviceSurface(const SURFOBJ* pso);

// Marks a driver hook the engine is calling for a surface, for the length of the
// call: a driver that hands the same call on the same surface back to the engine
// from inside it is refused instead of being called again without end.
class DriverCall {
 public:
  DriverCall(const SURFOBJ* pso, ULONG index);
  ~DriverCall();
  DriverCall(const DriverCall&) = delete;
  DriverCall& operator=(const DriverCall&) = delete;
  static bool Active(const SURFOBJ* pso, ULONG index);
};

// Copies r of a device-managed source into a temporary bitmap of the source's
// format through the driver's DrvCopyBits (the bitmap's bits answer the source's
// coordinates). False with the error set.
[[nodiscard]] bool FetchDevice(SURFOBJ* psoSrc, const RECTL& r, TempBitmap* out);

// The engine's bit-block transfer between bitmaps: every argument as EngBitBlt
// takes it, the target and source given as bits. prclTrg is well ordered.
void BltBits(const Bits& dst, const std::vector<RECTL>& clip, const Bits* src, XLATEOBJ* pxlo, const RECTL& rclTrg,
             const POINTL& ptlSrc, const Bits* mask, const POINTL& ptlMask, const Pattern& pat, ROP4 rop4);

}  // namespace kl::eng::draw

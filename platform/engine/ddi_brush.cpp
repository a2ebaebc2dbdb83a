// Brush, colour-translation and transform objects: BRUSHOBJ_pvGetRbrush,
// BRUSHOBJ_pvAllocRbrush, BRUSHOBJ_ulGetBrushColor, XLATEOBJ_iXlate,
// XLATEOBJ_piVector, XLATEOBJ_cGetPalette, XFORMOBJ_iGetXform,
// XFORMOBJ_iGetFloatObjXform, XFORMOBJ_bApplyXform, the host's constructors
// KLEngCreateBrush, KLEngCreateXlate, KLEngCreateXform with their Delete functions,
// and BrushSource for the engine's drawing.
#include <cmath>
#include <cstring>
#include <new>

#include "eng_internal.h"
#include "engdraw_internal.h"
#include "klwin/enghost.h"

namespace kl::eng {
namespace {

// Keeps the engine's private data behind three structures that drivers see: brushes, colour
// translations and transforms. The create functions embed the public structure in a larger one,
// register its address and hand that out; the entry points look the address up again to reach the
// private part. A brush is realised by the driver on first request and the result is kept. A
// translation uses its given table, or else goes through 8-bit red, green and blue. Surfaces and
// translations passed to a brush are borrowed and must outlive its use.
constexpr ULONG kRbrushTag = 0x73726247u;  // "Gbrs"

struct Brush {
  BRUSHOBJ bo = {};
  // Supplies the DrvRealizeBrush hook and is passed to it.
  SURFOBJ* target = nullptr;
  // Either the caller's surface or the locked hatch bitmap held in ownPattern.
  SURFOBJ* pattern = nullptr;
  SURFOBJ* mask = nullptr;
  XLATEOBJ* xlo = nullptr;
  // A hatch style, or for a solid brush the dither request; handed to the driver unchanged.
  ULONG hatch = 0;
  HSURF ownPattern = nullptr;  // the hatch bitmap the engine made
  PVOID rbrush = nullptr;      // engine block of the realisation
  bool realizing = false;
  // Counts attempts, including those the driver fails.
  ULONG realizeCalls = 0;
};

struct Xlate {
  XLATEOBJ xo = {};
  // Private copies, apart from vector, which XLATEOBJ_piVector computes. xo.pulXlate points into
  // table, so table must not be resized after creation.
  std::vector<ULONG> table, srcPal, dstPal, vector;
  bool vectorMade = false;
};

struct Xform {
  XFORMOBJ xo = {};
  XFORML m = {};
};

// A null result stands for a structure the engine did not register; some callers then fall back to
// its public fields.
Brush* AsBrush(BRUSHOBJ* p) { return AsRegistered<Brush>(ObjKind::Brush, p); }
Xlate* AsXlate(XLATEOBJ* p) { return AsRegistered<Xlate>(ObjKind::Xlate, p); }
Xform* AsXform(XFORMOBJ* p) { return AsRegistered<Xform>(ObjKind::Xform, p); }

// 8 x 8 hatch rows, bit 7 leftmost; set bits are background (index 1).
BYTE HatchRow(ULONG hatch, int y) {
  // Built with set bits as the line and inverted on return. Row 3 of HS_FDIAGONAL is 0x80 >> 3 =
  // 0x10 and comes back as 0xEF; an unknown hatch gives a row of plain background. y must be 0 to
  // 7.
  BYTE line = 0;
  switch (hatch) {
    case HS_HORIZONTAL: line = y == 3 ? 0xFF : 0x00; break;
    case HS_VERTICAL: line = 0x10; break;
    case HS_FDIAGONAL: line = static_cast<BYTE>(0x80 >> y); break;
    case HS_BDIAGONAL: line = static_cast<BYTE>(0x01 << y); break;
    case HS_CROSS: line = y == 3 ? 0xFF : 0x10; break;
    case HS_DIAGCROSS: line = static_cast<BYTE>((0x80 >> y) | (0x01 << y)); break;
  }
  return static_cast<BYTE>(~line);
}

// Channel value of a masked colour scaled to 8 bits, and back, rounding.
ULONG FromMask(ULONG v, ULONG mask) {
  // A zero mask has no lowest set bit and would make m the divisor 0.
  if (!mask) return 0;
  int shift = __builtin_ctz(mask);
  uint64_t m = mask >> shift, x = (v & mask) >> shift;
  // With mask 0xF800, m is 31 and field value 16 gives (4080 + 15) / 31 = 132. The 64-bit type
  // keeps a wide mask from overflowing the product.
  return static_cast<ULONG>((x * 255 + m / 2) / m);
}

ULONG ToMask(ULONG c8, ULONG mask) {
  if (!mask) return 0;
  int shift = __builtin_ctz(mask);
  uint64_t m = mask >> shift;
  // The inverse scaling: 132 with mask 0xF800 gives (4092 + 127) / 255 = 16, placed as 0x8000. The
  // shift binds tighter than &, so the mask clips the placed value.
  return static_cast<ULONG>(((c8 & 0xFF) * m + 127) / 255) << shift & mask;
}

// Source colour to r, g, b by palette type.
void Decode(ULONG type, const std::vector<ULONG>& pal, ULONG c, ULONG* r, ULONG* g, ULONG* b) {
  switch (type) {
    // Palette entries hold red in the low byte, so the entry found is split as PAL_RGB. An index
    // past the palette becomes black.
    case PAL_INDEXED: c = c < pal.size() ? pal[c] : 0; [[fallthrough]];
    case PAL_RGB: *r = c & 0xFF, *g = (c >> 8) & 0xFF, *b = (c >> 16) & 0xFF; return;
    case PAL_BGR: *b = c & 0xFF, *g = (c >> 8) & 0xFF, *r = (c >> 16) & 0xFF; return;
    case PAL_BITFIELDS:
      if (pal.size() >= 3) {
        *r = FromMask(c, pal[0]), *g = FromMask(c, pal[1]), *b = FromMask(c, pal[2]);
        return;
      }
      // An unknown type or fewer than three masks gives black as well.
      break;
  }
  *r = *g = *b = 0;
}

ULONG Encode(ULONG type, const std::vector<ULONG>& pal, ULONG r, ULONG g, ULONG b) {
  switch (type) {
    case PAL_RGB: return r | (g << 8) | (b << 16);
    case PAL_BGR: return b | (g << 8) | (r << 16);
    case PAL_BITFIELDS: return pal.size() >= 3 ? ToMask(r, pal[0]) | ToMask(g, pal[1]) | ToMask(b, pal[2]) : 0;
    case PAL_INDEXED: {
      // The nearest entry by squared distance; the first of equals wins.
      ULONG best = 0;
      // -1 means no entry has been measured yet; an empty palette therefore returns 0.
      long bestD = -1;
      for (size_t i = 0; i < pal.size(); ++i) {
        long dr = static_cast<long>(pal[i] & 0xFF) - static_cast<long>(r);
        long dg = static_cast<long>((pal[i] >> 8) & 0xFF) - static_cast<long>(g);
        long db = static_cast<long>((pal[i] >> 16) & 0xFF) - static_cast<long>(b);
        // Grey 128 against black and white gives 3 * 128 * 128 = 49152 and 3 * 127 * 127 = 48387,
        // so white is chosen.
        long d = dr * dr + dg * dg + db * db;
        if (bestD < 0 || d < bestD) bestD = d, best = static_cast<ULONG>(i);
      }
      return best;
    }
  }
  return 0;
}

// Works on one colour without a table. 0xFF in PAL_BGR is pure blue and becomes 0xFF0000 in
// PAL_RGB.
ULONG Translate(const Xlate& x, ULONG c) {
  ULONG r, g, b;
  Decode(x.xo.iSrcType, x.srcPal, c, &r, &g, &b);
  return Encode(x.xo.iDstType, x.dstPal, r, g, b);
}

}  // namespace
}  // namespace kl::eng

using kl::Fail;
using namespace kl::eng;

// ---------------------------------------------------------------------------
// BRUSHOBJ

KLAPI BRUSHOBJ* KLEngCreateBrush(SURFOBJ* psoTarget, ULONG iSolidColor, ULONG iHatch, SURFOBJ* psoPattern,
                                 SURFOBJ* psoMask, XLATEOBJ* pxlo) noexcept try {
  // 0xFFFFFFFF in iSolidColor marks a brush that is not solid.
  bool solid = iSolidColor != 0xFFFFFFFFu;
  // A brush that is not solid needs a known hatch or a pattern surface.
  if (!solid && iHatch >= HS_DDI_MAX && !psoPattern)
    return Fail(ERROR_INVALID_PARAMETER, static_cast<BRUSHOBJ*>(nullptr));
  // With a solid colour, iHatch may be non-zero only when it carries the dither flag.
  if (solid && iHatch && !(iHatch & RB_DITHERCOLOR))
    return Fail(ERROR_INVALID_PARAMETER, static_cast<BRUSHOBJ*>(nullptr));
  std::unique_ptr<Brush> owner(new (std::nothrow) Brush);  // freed when anything below fails or throws
  if (!owner) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<BRUSHOBJ*>(nullptr));
  Brush* b = owner.get();
  b->bo.iSolidColor = iSolidColor;
  b->target = psoTarget;
  b->pattern = psoPattern;
  b->mask = psoMask;
  b->xlo = pxlo;
  b->hatch = iHatch;
  // A pattern given by the caller takes precedence over the hatch, and no bitmap is made.
  if (!solid && iHatch < HS_DDI_MAX && !psoPattern) {
    SIZEL sz = {8, 8};
    // Eight pixels at one bit each need one byte, padded to a four-byte row. Top-down order puts
    // row y at y * lDelta.
    b->ownPattern = reinterpret_cast<HSURF>(EngCreateBitmap(sz, 4, BMF_1BPP, BMF_TOPDOWN, nullptr));
    SURFOBJ* so = b->ownPattern ? EngLockSurface(b->ownPattern) : nullptr;
    if (!so) {
      // owner frees the structure alone, so the bitmap has to be deleted here.
      if (b->ownPattern) EngDeleteSurface(b->ownPattern);
      return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<BRUSHOBJ*>(nullptr));
    }
    for (int y = 0; y < 8; ++y) static_cast<BYTE*>(so->pvScan0)[y * so->lDelta] = HatchRow(iHatch, y);
    b->pattern = so;
  }
  Register(ObjKind::Brush, &b->bo);
  return &owner.release()->bo;
} KL_CATCH(nullptr)

bool kl::eng::BrushSource(BRUSHOBJ* pbo, SURFOBJ** ppattern, SURFOBJ** pmask, XLATEOBJ** pxlo) {
  // The outputs are written only for a registered brush. A solid brush can have a null pattern.
  Brush* b = AsBrush(pbo);
  if (!b) return false;
  *ppattern = b->pattern;
  *pmask = b->mask;
  *pxlo = b->xlo;
  return true;
}

KLAPI VOID KLEngDeleteBrush(BRUSHOBJ* pbo) noexcept try {
  Brush* b = AsBrush(pbo);
  if (!b) return;
  // Taken out of the registry first, so look-ups stop finding the brush before its memory goes.
  Unregister(ObjKind::Brush, pbo);
  // Just the engine's own hatch bitmap is deleted; the caller's surfaces are left alone.
  if (b->ownPattern) EngDeleteSurface(b->ownPattern);
  if (b->rbrush) EngFreeMem(b->rbrush);
  delete b;
} KL_CATCH_VOID

KLAPI ULONG KLEngBrushRealizeCount(BRUSHOBJ* pbo) noexcept try {
  Brush* b = AsBrush(pbo);
  return b ? b->realizeCalls : 0;
} KL_CATCH(0u)

KLAPI PVOID BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj) noexcept try {
  Brush* b = AsBrush(pbo);
  if (!b) return Fail(ERROR_INVALID_PARAMETER, static_cast<PVOID>(nullptr));
  // A size of 0 is raised to 1, because a non-null block is what marks the brush as realised.
  PVOID mem = EngAllocMem(FL_ZERO_MEMORY, cj ? cj : 1, kRbrushTag);
  if (!mem) return nullptr;
  // The old block is freed after the new one exists, so a failed allocation leaves the earlier
  // realisation in place.
  if (b->rbrush) EngFreeMem(b->rbrush);
  b->rbrush = mem;
  // BRUSHOBJ_pvGetRbrush tests and returns this public field, so it has to change together with
  // rbrush.
  b->bo.pvRbrush = mem;
  return mem;
} KL_CATCH(nullptr)

KLAPI PVOID BRUSHOBJ_pvGetRbrush(BRUSHOBJ* pbo) noexcept try {
  Brush* b = AsBrush(pbo);
  // A structure the engine did not make is answered from its own field, without realising
  // anything.
  if (!b) return pbo ? pbo->pvRbrush : nullptr;
  if (b->bo.pvRbrush) return b->bo.pvRbrush;
  bool solid = b->bo.iSolidColor != 0xFFFFFFFFu;
  // A plain solid brush has no realisation; iSolidColor carries what the driver needs.
  if (solid && !(b->hatch & RB_DITHERCOLOR)) return nullptr;
  if (b->realizing) return nullptr;  // a driver asking again from inside DrvRealizeBrush
  auto realize = reinterpret_cast<PFN_DrvRealizeBrush>(SurfaceHook(b->target, INDEX_DrvRealizeBrush));
  if (!realize) return nullptr;
  b->realizing = true;
  ++b->realizeCalls;
  // The driver is expected to call BRUSHOBJ_pvAllocRbrush in here, which sets pvRbrush. If it
  // returns TRUE without doing so, the result is null and the next request tries again.
  BOOL ok = realize(pbo, b->target, b->pattern, b->mask, b->xlo, b->hatch);
  b->realizing = false;
  if (!ok) {
    // Drops a block allocated before the driver failed, so a half-filled realisation is not
    // returned later.
    if (b->rbrush) EngFreeMem(b->rbrush);
    b->rbrush = nullptr;
    b->bo.pvRbrush = nullptr;
  }
  return b->bo.pvRbrush;
} KL_CATCH(nullptr)

KLAPI ULONG BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* pbo) noexcept { return pbo ? pbo->iSolidColor : 0xFFFFFFFFu; }

KLAPI HANDLE BRUSHOBJ_hGetColorTransform(BRUSHOBJ* pbo) noexcept {
  (void)pbo;
  return nullptr;
}

// ---------------------------------------------------------------------------
// XLATEOBJ

KLAPI XLATEOBJ* KLEngCreateXlate(const KL_XLATE_SPEC* s) noexcept try {
  // A count without its array is refused, except cEntries for an indexed source, whose table can
  // be computed from the palettes. Bit-field types need exactly three masks.
  if (!s || (s->cEntries && !s->pulXlate && s->iSrcType != PAL_INDEXED) || (s->cSrcPal && !s->pulSrcPal) ||
      (s->cDstPal && !s->pulDstPal) || s->cEntries > 65536 || s->cSrcPal > 65536 || s->cDstPal > 65536 ||
      (s->iSrcType == PAL_BITFIELDS && s->cSrcPal != 3) || (s->iDstType == PAL_BITFIELDS && s->cDstPal != 3))
    return Fail(ERROR_INVALID_PARAMETER, static_cast<XLATEOBJ*>(nullptr));
  std::unique_ptr<Xlate> owner(new (std::nothrow) Xlate);  // freed when anything below fails or throws
  if (!owner) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<XLATEOBJ*>(nullptr));
  Xlate* x = owner.get();
  static ULONG uniq = 0;
  x->xo.iUniq = ++uniq;
  x->xo.flXlate = s->flXlate;
  x->xo.iSrcType = s->iSrcType;
  x->xo.iDstType = s->iDstType;
  // Table and palettes are copied, so the caller may free its arrays after the call.
  if (s->pulXlate) x->table.assign(s->pulXlate, s->pulXlate + s->cEntries);
  if (s->pulSrcPal) x->srcPal.assign(s->pulSrcPal, s->pulSrcPal + s->cSrcPal);
  if (s->pulDstPal) x->dstPal.assign(s->pulDstPal, s->pulDstPal + s->cDstPal);
  // Without a table, an indexed source reports its palette size, which is also the length of the
  // table XLATEOBJ_piVector builds.
  x->xo.cEntries = s->pulXlate ? s->cEntries : (s->iSrcType == PAL_INDEXED ? static_cast<ULONG>(x->srcPal.size()) : 0);
  x->xo.pulXlate = x->table.empty() ? nullptr : x->table.data();
  Register(ObjKind::Xlate, &x->xo);
  return &owner.release()->xo;
} KL_CATCH(nullptr)

KLAPI VOID KLEngDeleteXlate(XLATEOBJ* pxlo) noexcept try { DeleteRegistered<Xlate>(ObjKind::Xlate, pxlo); } KL_CATCH_VOID

KLAPI ULONG* XLATEOBJ_piVector(XLATEOBJ* pxlo) noexcept try {
  Xlate* x = AsXlate(pxlo);
  if (!x) return pxlo ? pxlo->pulXlate : nullptr;
  if (x->xo.pulXlate) return x->xo.pulXlate;
  // Sources that are not indexed have no list of colours to tabulate.
  if (x->xo.iSrcType != PAL_INDEXED || x->srcPal.empty()) return nullptr;
  if (!x->vectorMade) {
    x->vector.resize(x->srcPal.size());
    // Both palettes stay fixed after creation, so the results are computed once and kept. The
    // pointer returned belongs to the object and ends with it.
    for (size_t i = 0; i < x->srcPal.size(); ++i) x->vector[i] = Translate(*x, static_cast<ULONG>(i));
    x->vectorMade = true;
  }
  return x->vector.data();
} KL_CATCH(nullptr)

KLAPI ULONG XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor) noexcept try {
  // A missing or trivial translation leaves the colour as it is, without a look-up in the
  // registry.
  if (!pxlo || (pxlo->flXlate & XO_TRIVIAL)) return iColor;
  Xlate* x = AsXlate(pxlo);
  if (!x) {
    // For a structure the engine did not make, an index outside the public table passes through
    // unchanged; for a registered one it gives 0.
    if (pxlo->pulXlate && iColor < pxlo->cEntries) return pxlo->pulXlate[iColor];
    return iColor;
  }
  if (x->xo.pulXlate) return iColor < x->xo.cEntries ? x->xo.pulXlate[iColor] : 0;
  if (x->xo.iSrcType == PAL_INDEXED) {
    ULONG* v = XLATEOBJ_piVector(pxlo);
    // The range test follows the call because XLATEOBJ_piVector is what fills vector.
    return v && iColor < x->vector.size() ? v[iColor] : 0;
  }
  return Translate(*x, iColor);
} KL_CATCH(0u)

KLAPI ULONG XLATEOBJ_cGetPalette(XLATEOBJ* pxlo, ULONG iPal, ULONG cPal, ULONG* pPal) noexcept try {
  Xlate* x = AsXlate(pxlo);
  if (!x) return Fail(ERROR_INVALID_PARAMETER, 0u);
  const std::vector<ULONG>* src = nullptr;
  switch (iPal) {
    case XO_SRCPALETTE: src = &x->srcPal; break;
    case XO_DESTPALETTE:
    case XO_DESTDCPALETTE: src = &x->dstPal; break;
    // Masks are stored in the palette vectors, so a request for bit fields is answered only if the
    // type says that they are masks.
    case XO_SRCBITFIELDS: src = x->xo.iSrcType == PAL_BITFIELDS ? &x->srcPal : nullptr; break;
    case XO_DESTBITFIELDS: src = x->xo.iDstType == PAL_BITFIELDS ? &x->dstPal : nullptr; break;
  }
  if (!src || src->empty()) return 0;
  // A null buffer asks for the number of entries; otherwise at most cPal of them are copied and
  // the number copied is returned.
  if (!pPal) return static_cast<ULONG>(src->size());
  ULONG n = std::min<ULONG>(cPal, static_cast<ULONG>(src->size()));
  if (n) std::memcpy(pPal, src->data(), n * 4);
  return n;
} KL_CATCH(0u)

KLAPI HANDLE XLATEOBJ_hGetColorTransform(XLATEOBJ* pxlo) noexcept {
  (void)pxlo;
  return nullptr;
}

// ---------------------------------------------------------------------------
// XFORMOBJ

KLAPI XFORMOBJ* KLEngCreateXform(const XFORML* pxform) noexcept try {
  if (!pxform) return Fail(ERROR_INVALID_PARAMETER, static_cast<XFORMOBJ*>(nullptr));
  std::unique_ptr<Xform> owner(new (std::nothrow) Xform);  // freed when anything below fails or throws
  if (!owner) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<XFORMOBJ*>(nullptr));
  Xform* x = owner.get();
  x->m = *pxform;
  Register(ObjKind::Xform, &x->xo);
  return &owner.release()->xo;
} KL_CATCH(nullptr)

KLAPI VOID KLEngDeleteXform(XFORMOBJ* pxo) noexcept try { DeleteRegistered<Xform>(ObjKind::Xform, pxo); } KL_CATCH_VOID

static ULONG Complexity(const XFORML& m) {
  // Exact comparison: a factor that differs from 1 by the smallest step already counts as scaling.
  bool unit = m.eM11 == 1.0f && m.eM22 == 1.0f && m.eM12 == 0.0f && m.eM21 == 0.0f;
  if (unit) return m.eDx == 0.0f && m.eDy == 0.0f ? GX_IDENTITY : GX_OFFSET;
  // The offset plays no part here, so GX_SCALE may come with one. A quarter turn has non-zero eM12
  // and eM21 and is GX_GENERAL.
  return m.eM12 == 0.0f && m.eM21 == 0.0f ? GX_SCALE : GX_GENERAL;
}

KLAPI ULONG XFORMOBJ_iGetXform(XFORMOBJ* pxo, XFORML* pxform) noexcept try {
  Xform* x = AsXform(pxo);
  if (!x) return Fail(ERROR_INVALID_PARAMETER, DDI_ERROR);
  // The matrix is optional; a caller may ask for the complexity alone.
  if (pxform) *pxform = x->m;
  return Complexity(x->m);
} KL_CATCH(DDI_ERROR)

KLAPI ULONG XFORMOBJ_iGetFloatObjXform(XFORMOBJ* pxo, FLOATOBJ_XFORM* pfxo) noexcept try {
  Xform* x = AsXform(pxo);
  if (!x) return Fail(ERROR_INVALID_PARAMETER, DDI_ERROR);
  if (pfxo) {
    FLOATOBJ_SetFloat(&pfxo->eM11, x->m.eM11);
    FLOATOBJ_SetFloat(&pfxo->eM12, x->m.eM12);
    FLOATOBJ_SetFloat(&pfxo->eM21, x->m.eM21);
    FLOATOBJ_SetFloat(&pfxo->eM22, x->m.eM22);
    FLOATOBJ_SetFloat(&pfxo->eDx, x->m.eDx);
    FLOATOBJ_SetFloat(&pfxo->eDy, x->m.eDy);
  }
  return Complexity(x->m);
} KL_CATCH(DDI_ERROR)

static LONG RoundL(double v) {
  // Converting a double outside the LONG range is undefined, so such values are clamped first.
  if (v >= 2147483647.0) return 0x7FFFFFFF;
  if (v <= -2147483648.0) return static_cast<LONG>(0x80000000u);
  // Halves go up: 2.5 gives 3 and -2.5 gives -2.
  return static_cast<LONG>(std::floor(v + 0.5));
}

KLAPI BOOL XFORMOBJ_bApplyXform(XFORMOBJ* pxo, ULONG iMode, ULONG cPoints, PVOID pvIn, PVOID pvOut) noexcept try {
  Xform* x = AsXform(pxo);
  // Null arrays are accepted when there are no points.
  if (!x || (cPoints && (!pvIn || !pvOut)) || iMode > XF_INV_FXTOL) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const XFORML& m = x->m;
  // A point is x' = x * eM11 + y * eM21 + eDx, y' = x * eM12 + y * eM22 + eDy.
  double a = m.eM11, b = m.eM12, c = m.eM21, d = m.eM22, dx = m.eDx, dy = m.eDy;
  bool inverse = iMode == XF_INV_LTOL || iMode == XF_INV_FXTOL;
  double det = a * d - b * c;
  // A zero determinant means the matrix flattens the plane, so there is no inverse to apply.
  // Forward modes still work.
  if (inverse && det == 0.0) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const auto* in = static_cast<const POINTL*>(pvIn);
  auto* out = static_cast<POINTL*>(pvOut);
  for (ULONG i = 0; i < cPoints; ++i) {
    // Both coordinates are read before either is written, so pvIn and pvOut may be the same array.
    double px = in[i].x, py = in[i].y;
    // Fixed-point coordinates count sixteenths of a unit.
    if (iMode == XF_INV_FXTOL) px /= 16.0, py /= 16.0;
    double qx, qy;
    if (!inverse) {
      qx = px * a + py * c + dx;
      qy = px * b + py * d + dy;
    } else {
      // Undoes the offset first and the matrix second, the reverse of the forward order. With
      // scale 2 and eDx 10, x = 5 maps to 20, and back as (20 - 10) * 2 / 4 = 5.
      double ux = px - dx, uy = py - dy;
      qx = (ux * d - uy * c) / det;
      qy = (uy * a - ux * b) / det;
    }
    // Scaled before rounding, so the fraction survives in sixteenths: 2.5 becomes 40.
    if (iMode == XF_LTOFX) qx *= 16.0, qy *= 16.0;
    out[i].x = RoundL(qx);
    out[i].y = RoundL(qy);
  }
  return TRUE;
} KL_CATCH(FALSE)

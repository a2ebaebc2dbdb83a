// The engine's bit-block transfers: BltBits (every ROP4 between engine bitmaps of 1
// to 32 bits per pixel, with source translation, mask and brush, through the clip
// rectangles), EngBitBlt and EngCopyBits, which reach device-managed surfaces
// through the driver's DrvCopyBits.
#include <algorithm>
#include <cstring>

#include "engdraw_internal.h"

namespace kl::eng::draw {

void BltBits(const Bits& dst, const std::vector<RECTL>& clip, const Bits* src, XLATEOBJ* pxlo, const RECTL& rclTrg,
             const POINTL& ptlSrc, const Bits* mask, const POINTL& ptlMask, const Pattern& pat, ROP4 rop4) {
  const BYTE fg = static_cast<BYTE>(rop4), bg = static_cast<BYTE>(rop4 >> 8);
  const bool useMask = fg != bg;
  const bool useSrc = src && (RopUsesSource(fg) || RopUsesSource(bg));
  const ULONG pm = PixelMask(dst.bpp);
  const LONG sdx = ptlSrc.x - rclTrg.left, sdy = ptlSrc.y - rclTrg.top;
  const LONG mdx = ptlMask.x - rclTrg.left, mdy = ptlMask.y - rclTrg.top;
  Xlate xl;
  if (useSrc) xl.Init(pxlo, src->bpp);

  // A source on the target's own bits is read before anything is written, so
  // overlapping rectangles copy what was there. Only the pixels the clip lets
  // through are kept: the target rectangle itself may reach far past the surface.
  std::vector<ULONG> snap;
  const bool overlap = useSrc && src->scan0 == dst.scan0;
  RECTL sr = {0, 0, 0, 0};
  if (overlap) {
    bool any = false;
    for (const RECTL& c : clip) {
      RECTL r;
      if (!Intersect(c, rclTrg, &r)) continue;
      sr = any ? RECTL{std::min(sr.left, r.left), std::min(sr.top, r.top), std::max(sr.right, r.right),
                       std::max(sr.bottom, r.bottom)}
               : r;
      any = true;
    }
    snap.assign(static_cast<size_t>(sr.right - sr.left) * static_cast<size_t>(sr.bottom - sr.top), 0);
    for (LONG y = sr.top; y < sr.bottom; ++y)
      for (LONG x = sr.left; x < sr.right; ++x)
        if (Inside(*src, x + sdx, y + sdy))
          snap[static_cast<size_t>(y - sr.top) * static_cast<size_t>(sr.right - sr.left) + (x - sr.left)] =
              ReadPixel(*src, x + sdx, y + sdy);
  }

  // Fast paths for whole-byte pixels, giving the general path's pixels: a plain
  // copy between bitmaps of one depth without translation, and a constant fill.
  const bool bytes = dst.bpp >= 8 && !useMask;
  const bool plainCopy = bytes && fg == 0xCC && src && !overlap && src->bpp == dst.bpp &&
                         (!pxlo || (pxlo->flXlate & XO_TRIVIAL));
  const bool constant = bytes && (fg == 0x00 || fg == 0xFF || (fg == 0xF0 && pat.solid));
  const ULONG fill = (fg == 0xF0 ? pat.color : fg == 0xFF ? 0xFFFFFFFFu : 0) & pm;
  const size_t bpx = dst.bpp / 8;

  for (const RECTL& c : clip) {
    RECTL r;
    if (!Intersect(c, rclTrg, &r)) continue;
    if (plainCopy && Inside(*src, r.left + sdx, r.top + sdy) && Inside(*src, r.right - 1 + sdx, r.bottom - 1 + sdy)) {
      for (LONG y = r.top; y < r.bottom; ++y)
        std::memcpy(dst.scan0 + static_cast<ptrdiff_t>(y - dst.oy) * dst.delta + (r.left - dst.ox) * bpx,
                    src->scan0 + static_cast<ptrdiff_t>(y + sdy - src->oy) * src->delta + (r.left + sdx - src->ox) * bpx,
                    static_cast<size_t>(r.right - r.left) * bpx);
      continue;
    }
    if (constant) {
      BYTE px[4] = {static_cast<BYTE>(fill), static_cast<BYTE>(fill >> 8), static_cast<BYTE>(fill >> 16),
                    static_cast<BYTE>(fill >> 24)};
      for (LONG y = r.top; y < r.bottom; ++y) {
        BYTE* row = dst.scan0 + static_cast<ptrdiff_t>(y - dst.oy) * dst.delta + (r.left - dst.ox) * bpx;
        for (LONG x = r.left; x < r.right; ++x, row += bpx) std::memcpy(row, px, bpx);
      }
      continue;
    }
    for (LONG y = r.top; y < r.bottom; ++y) {
      for (LONG x = r.left; x < r.right; ++x) {
        ULONG s = 0;
        if (useSrc) {
          // A source point outside the source leaves the target pixel alone.
          if (!Inside(*src, x + sdx, y + sdy)) continue;
          s = xl(overlap ? snap[static_cast<size_t>(y - sr.top) * static_cast<size_t>(sr.right - sr.left) +
                                (x - sr.left)]
                         : ReadPixel(*src, x + sdx, y + sdy));
        }
        bool m = true;
        if (useMask) {
          if (mask)
            m = Inside(*mask, x + mdx, y + mdy) && ReadPixel(*mask, x + mdx, y + mdy) != 0;
          else
            m = pat.MaskAt(x, y);
        }
        const BYTE rop = m ? fg : bg;
        if (rop == 0xAA) continue;
        ULONG d = RopUsesDest(rop) ? ReadPixel(dst, x, y) : 0;
        ULONG p = RopUsesPattern(rop) ? pat.At(x, y) : 0;
        WritePixel(dst, x, y, Rop3(rop, p, s, d) & pm);
      }
    }
  }
}

}  // namespace kl::eng::draw

using kl::Fail;
using namespace kl::eng;
using namespace kl::eng::draw;

// Bit-block transfer onto an engine bitmap or a device-managed surface. The target
// rectangle is taken well ordered and limited to the target; a source is needed
// when either ROP3 of rop4 uses it (a device-managed source is read through
// DrvCopyBits), a brush when either uses the pattern; the low ROP3 applies where
// the mask (psoMask, else the brush's own mask, else everywhere) is 1, the high one
// where it is 0. A device-managed target is drawn on a temporary bitmap (read back
// first when the operation needs the page) and written back with DrvCopyBits and
// the call's clip. FALSE with ERROR_INVALID_PARAMETER for missing or unreadable
// arguments, ERROR_NOT_SUPPORTED when a device surface has no DrvCopyBits.
KLAPI BOOL EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
                     POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) noexcept try {
  if (!psoTrg || !prclTrg) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const BYTE fg = static_cast<BYTE>(rop4), bg = static_cast<BYTE>(rop4 >> 8);
  const bool needSrc = RopUsesSource(fg) || RopUsesSource(bg);
  const bool needPat = RopUsesPattern(fg) || RopUsesPattern(bg);
  const bool needMask = fg != bg;
  if (needSrc && (!psoSrc || !pptlSrc)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  RECTL trg = Ordered(*prclTrg), area;
  if (!Intersect(trg, SurfaceRect(psoTrg), &area) || !Intersect(area, ClipBounds(pco, area), &area)) return TRUE;

  Pattern pat;
  if (needPat && !MakePattern(pbo, pptlBrush, &pat)) return FALSE;

  Bits mask;
  POINTL ptlMask = pptlMask ? *pptlMask : POINTL{0, 0};
  const bool haveMask = needMask && psoMask;
  if (haveMask && (!GetBits(psoMask, &mask) || mask.bpp != 1)) return Fail(ERROR_INVALID_PARAMETER, FALSE);

  Bits src;
  TempBitmap fetched;
  POINTL ptlSrc = pptlSrc ? *pptlSrc : POINTL{0, 0};
  if (needSrc) {
    if (IsDeviceSurface(psoSrc)) {
      RECTL want = {ptlSrc.x, ptlSrc.y, ptlSrc.x + (trg.right - trg.left), ptlSrc.y + (trg.bottom - trg.top)}, have;
      if (!Intersect(want, SurfaceRect(psoSrc), &have)) return TRUE;
      if (!FetchDevice(psoSrc, have, &fetched)) return FALSE;
      src = fetched.bits();
    } else if (!GetBits(psoSrc, &src)) {
      return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
  }

  if (!IsDeviceSurface(psoTrg)) {
    Bits dst;
    std::vector<RECTL> clip;
    if (!GetBits(psoTrg, &dst)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (!ClipRects(pco, area, &clip)) return FALSE;
    BltBits(dst, clip, needSrc ? &src : nullptr, pxlo, trg, ptlSrc, haveMask ? &mask : nullptr, ptlMask, pat, rop4);
    return TRUE;
  }

  PFN_DrvCopyBits copy = DeviceCopyBits(psoTrg);
  if (!copy || DriverCall::Active(psoTrg, INDEX_DrvCopyBits)) return Fail(ERROR_NOT_SUPPORTED, FALSE);
  TempBitmap t;
  const bool readBack = needMask || RopUsesDest(fg) || RopUsesDest(bg);
  if (readBack ? !FetchDevice(psoTrg, area, &t) : !t.Create(area, psoTrg->iBitmapFormat)) return FALSE;
  std::vector<RECTL> clip;
  if (!ClipRects(pco, area, &clip)) return FALSE;
  BltBits(t.bits(), clip, needSrc ? &src : nullptr, pxlo, trg, ptlSrc, haveMask ? &mask : nullptr, ptlMask, pat, rop4);
  POINTL zero = {0, 0};
  DriverCall call(psoTrg, INDEX_DrvCopyBits);
  return copy(psoTrg, t.so(), pco, nullptr, &area, &zero);
} KL_CATCH(FALSE)

// Copies prclDest's size from pptlSrc of the source. Between engine bitmaps the
// engine copies (translating through pxlo, clipped by pco); when either surface is
// device-managed the copy is the driver's DrvCopyBits, called with the arguments as
// given. A driver that hands such a call back to the engine from inside its own
// DrvCopyBits gets FALSE with ERROR_NOT_SUPPORTED.
KLAPI BOOL EngCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                       POINTL* pptlSrc) noexcept try {
  if (!psoDest || !psoSrc || !prclDest || !pptlSrc) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  SURFOBJ* device = IsDeviceSurface(psoDest) ? psoDest : IsDeviceSurface(psoSrc) ? psoSrc : nullptr;
  if (!device)
    return EngBitBlt(psoDest, psoSrc, nullptr, pco, pxlo, prclDest, pptlSrc, nullptr, nullptr, nullptr, 0xCCCC);
  PFN_DrvCopyBits copy = DeviceCopyBits(device);
  if (!copy || DriverCall::Active(device, INDEX_DrvCopyBits)) return Fail(ERROR_NOT_SUPPORTED, FALSE);
  RECTL r = Ordered(*prclDest);
  if (r.left == r.right || r.top == r.bottom) return TRUE;
  DriverCall call(device, INDEX_DrvCopyBits);
  return copy(psoDest, psoSrc, pco, pxlo, &r, pptlSrc);
} KL_CATCH(FALSE)

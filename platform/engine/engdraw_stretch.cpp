// The engine's stretching transfer, EngStretchBlt: source rectangle mapped exactly
// onto a destination rectangle that may be mirrored, sampled by the stretch mode
// (BLACKONWHITE, WHITEONBLACK, COLORONCOLOR, HALFTONE), with an optional source mask;
// device-managed destinations receive the result through DrvCopyBits.
#include <algorithm>

#include "engdraw_internal.h"

namespace kl::eng::draw {
namespace {

// The source span [first, end) of destination step i of n over a source of length
// len starting at s0: the pixels whose centres fall into the destination pixel,
// at least the one under its centre.
void SourceSpan(LONG i, LONG n, LONG s0, LONG len, LONG* first, LONG* end) {
  int64_t a = static_cast<int64_t>(i) * len / n, b = static_cast<int64_t>(i + 1) * len / n;
  int64_t c = (static_cast<int64_t>(2 * i + 1) * len) / (2 * static_cast<int64_t>(n));
  if (b <= a) a = c, b = c + 1;
  *first = s0 + static_cast<LONG>(a);
  *end = s0 + static_cast<LONG>(b);
}

LONG CentreSample(LONG i, LONG n, LONG s0, LONG len) {
  return s0 + static_cast<LONG>((static_cast<int64_t>(2 * i + 1) * len) / (2 * static_cast<int64_t>(n)));
}

struct Stretch {
  const Bits* src;
  const Bits* mask;
  POINTL maskOrg;  // mask pixel of the source rectangle's top-left
  RECTL rclSrc;    // well ordered
  RECTL rclDst;    // well ordered
  bool flipX, flipY;
  ULONG mode;
  Xlate xl;
};

// The destination value of destination pixel (x, y); false where the mask keeps the
// destination or the source point lies outside the source.
bool Sample(const Stretch& s, const Bits& dst, LONG x, LONG y, ULONG* out) {
  const LONG dw = s.rclDst.right - s.rclDst.left, dh = s.rclDst.bottom - s.rclDst.top;
  const LONG sw = s.rclSrc.right - s.rclSrc.left, sh = s.rclSrc.bottom - s.rclSrc.top;
  LONG i = x - s.rclDst.left, j = y - s.rclDst.top;
  if (s.flipX) i = dw - 1 - i;
  if (s.flipY) j = dh - 1 - j;
  const Bits& b = *s.src;
  LONG cx = CentreSample(i, dw, s.rclSrc.left, sw), cy = CentreSample(j, dh, s.rclSrc.top, sh);
  if (s.mask) {
    LONG mx = s.maskOrg.x + (cx - s.rclSrc.left), my = s.maskOrg.y + (cy - s.rclSrc.top);
    if (!Inside(*s.mask, mx, my) || !ReadPixel(*s.mask, mx, my)) return false;
  }
  const bool box = s.mode == BLACKONWHITE || s.mode == WHITEONBLACK ||
                   (s.mode == HALFTONE && (dst.bpp == 24 || dst.bpp == 32));
  if (!box) {
    if (!Inside(b, cx, cy)) return false;
    *out = s.xl(ReadPixel(b, cx, cy));
    return true;
  }
  LONG x0, x1, y0, y1;
  SourceSpan(i, dw, s.rclSrc.left, sw, &x0, &x1);
  SourceSpan(j, dh, s.rclSrc.top, sh, &y0, &y1);
  x0 = std::max(x0, b.ox), y0 = std::max(y0, b.oy);
  x1 = std::min(x1, b.ox + b.cx), y1 = std::min(y1, b.oy + b.cy);
  if (x0 >= x1 || y0 >= y1) return false;
  if (s.mode == HALFTONE) {
    // The average colour of the source pixels, channel by channel of the
    // destination's bytes, rounded to nearest.
    uint64_t sum[4] = {0, 0, 0, 0}, n = 0;
    for (LONG py = y0; py < y1; ++py)
      for (LONG px = x0; px < x1; ++px, ++n) {
        ULONG v = s.xl(ReadPixel(b, px, py));
        for (int k = 0; k < 4; ++k) sum[k] += (v >> (8 * k)) & 0xFF;
      }
    ULONG v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<ULONG>((sum[k] + n / 2) / n) << (8 * k);
    *out = v;
    return true;
  }
  // Shrinking keeps black (AND) or white (OR) pixels of the dropped ones.
  ULONG v = s.mode == BLACKONWHITE ? 0xFFFFFFFFu : 0;
  for (LONG py = y0; py < y1; ++py)
    for (LONG px = x0; px < x1; ++px) {
      ULONG t = s.xl(ReadPixel(b, px, py));
      v = s.mode == BLACKONWHITE ? (v & t) : (v | t);
    }
  *out = v;
  return true;
}

void StretchInto(const Bits& dst, const std::vector<RECTL>& clip, const Stretch& s) {
  const ULONG pm = PixelMask(dst.bpp);
  for (const RECTL& c : clip) {
    RECTL r;
    if (!Intersect(c, s.rclDst, &r)) continue;
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) {
        ULONG v;
        if (Sample(s, dst, x, y, &v)) WritePixel(dst, x, y, v & pm);
      }
  }
}

}  // namespace
}  // namespace kl::eng::draw

using kl::Fail;
using namespace kl::eng;
using namespace kl::eng::draw;

// Stretches prclSrc of the source onto prclDest. A destination rectangle whose
// right is left of its left (or bottom above its top) mirrors the image in that
// direction; a reversed source rectangle mirrors likewise. Each destination pixel
// takes the source pixel under its centre (COLORONCOLOR and, onto 16 bits per pixel
// or fewer, HALFTONE), the AND (BLACKONWHITE) or OR (WHITEONBLACK) of the source
// pixels it covers, or their average colour (HALFTONE onto 24 and 32 bits per pixel).
// With psoMask (1 bit per pixel, pptlMask its pixel of the source rectangle's
// top-left) the source is copied where the mask is 1 only. Colour adjustment and
// the halftone origin are accepted and not used. A device-managed source is read
// through DrvCopyBits; a device-managed destination is drawn on a temporary bitmap
// of its format (read back first only with a mask) and handed to the driver's
// DrvCopyBits with the call's clip. FALSE with ERROR_INVALID_PARAMETER for missing,
// empty or unreadable arguments or an unknown mode, ERROR_NOT_SUPPORTED when a
// device surface has no DrvCopyBits.
KLAPI BOOL EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                         COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                         ULONG iMode) noexcept try {
  (void)pca;
  (void)pptlHTOrg;
  if (!psoDest || !psoSrc || !prclDest || !prclSrc || iMode < BLACKONWHITE || iMode > HALFTONE)
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  Stretch s;
  s.rclDst = Ordered(*prclDest);
  s.rclSrc = Ordered(*prclSrc);
  s.flipX = (prclDest->right < prclDest->left) != (prclSrc->right < prclSrc->left);
  s.flipY = (prclDest->bottom < prclDest->top) != (prclSrc->bottom < prclSrc->top);
  s.mode = iMode;
  if (s.rclDst.left == s.rclDst.right || s.rclDst.top == s.rclDst.bottom || s.rclSrc.left == s.rclSrc.right ||
      s.rclSrc.top == s.rclSrc.bottom)
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  RECTL area;
  if (!Intersect(s.rclDst, SurfaceRect(psoDest), &area) || !Intersect(area, ClipBounds(pco, area), &area)) return TRUE;

  Bits mask;
  s.mask = nullptr;
  s.maskOrg = pptlMask ? *pptlMask : POINTL{0, 0};
  if (psoMask) {
    if (!GetBits(psoMask, &mask) || mask.bpp != 1) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    s.mask = &mask;
  }

  Bits src;
  TempBitmap fetched;
  if (IsDeviceSurface(psoSrc)) {
    RECTL have;
    if (!Intersect(s.rclSrc, SurfaceRect(psoSrc), &have)) return TRUE;
    if (!FetchDevice(psoSrc, have, &fetched)) return FALSE;
    src = fetched.bits();
  } else if (!GetBits(psoSrc, &src)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  s.src = &src;
  s.xl.Init(pxlo, src.bpp);

  std::vector<RECTL> clip;
  if (!ClipRects(pco, area, &clip)) return FALSE;
  if (!IsDeviceSurface(psoDest)) {
    Bits dst;
    if (!GetBits(psoDest, &dst)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    StretchInto(dst, clip, s);
    return TRUE;
  }
  PFN_DrvCopyBits copy = DeviceCopyBits(psoDest);
  if (!copy || DriverCall::Active(psoDest, INDEX_DrvCopyBits)) return Fail(ERROR_NOT_SUPPORTED, FALSE);
  TempBitmap t;
  if (psoMask ? !FetchDevice(psoDest, area, &t) : !t.Create(area, psoDest->iBitmapFormat)) return FALSE;
  StretchInto(t.bits(), clip, s);
  POINTL zero = {0, 0};
  DriverCall call(psoDest, INDEX_DrvCopyBits);
  return copy(psoDest, t.so(), pco, nullptr, &area, &zero);
} KL_CATCH(FALSE)

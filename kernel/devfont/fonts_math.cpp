// Font arithmetic shared by the kernel driver and its plug-ins (kldevfont):
// KLGetOrientation (escapement of a font transform), KLHypot (integer hypotenuse
// rounded up), KLrdiv (division rounded half up).
#include <cmath>
#include <cstdint>

#include "kl/devfont.h"

ULONG KLHypot(LONG x, LONG y) {
  const uint64_t s = static_cast<uint64_t>(static_cast<int64_t>(x) * x) + static_cast<uint64_t>(static_cast<int64_t>(y) * y);
  // The root of s fits 32 bits (s < 2^63); the float guess is corrected both ways.
  uint64_t h = static_cast<uint64_t>(std::sqrt(static_cast<double>(s)));
  while (h > 0 && (h - 1) * (h - 1) >= s) --h;
  while (h * h < s) ++h;
  return static_cast<ULONG>(h);
}

ULONG KLrdiv(ULONG a, ULONG b) {
  if (b == 0) return 0;
  return static_cast<ULONG>((2 * static_cast<uint64_t>(a) + b) / (2 * static_cast<uint64_t>(b)));
}

namespace {

// atan(z) for 0 <= z <= 1 by its continued fraction, eight levels deep:
// z / (1 + 1z^2 / (3 + 4z^2 / (5 + ... (15 + 64z^2 / 17)))).
double ContinuedAtan(double z) {
  const double z2 = z * z;
  double t = 17.0;
  for (int k = 8; k >= 1; --k) t = (2 * k - 1) + k * k * z2 / t;
  return z / t;
}

}  // namespace

LONG KLGetOrientation(XFORMOBJ* pxo) {
  if (!pxo) return 0;
  POINTL in = {10000, 0}, out = {0, 0};
  if (!XFORMOBJ_bApplyXform(pxo, XF_LTOL, 1, &in, &out)) return 0;
  const LONG x = out.x, y = out.y;
  if (y == 0) return x < 0 ? 1800 : 0;
  if (x == 0) return y < 0 ? 900 : 2700;
  // First-quadrant angle of (|x|, |y|) from the smaller over the larger component,
  // with pi as 355/113 as the angle's conversion to tenths of a degree uses.
  const double ax = std::fabs(static_cast<double>(x)), ay = std::fabs(static_cast<double>(y));
  const double halfPi = 355.0 / 113.0 / 2.0;
  const double a = ay <= ax ? ContinuedAtan(ay / ax) : halfPi - ContinuedAtan(ax / ay);
  const LONG base = static_cast<LONG>(std::lround(a * 1800.0 * 113.0 / 355.0));
  // Quadrant of (x, -y): the page's y runs downward, angles run counter-clockwise.
  LONG deg;
  if (x > 0) deg = y < 0 ? base : 3600 - base;
  else deg = y < 0 ? 1800 - base : 1800 + base;
  return deg >= 3600 ? deg - 3600 : deg;
}

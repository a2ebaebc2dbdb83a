// Tone and colour correction: the tone tables built from the analysis (linear
// stretch, tone curve and contrast splines, skin-class and sky-class tables, gamma),
// and the correction stage that corrects each row of its region over a window of
// five rows (colour-noise smoothing, sharpening) or of one.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "enhance_internal.h"

namespace enh {

namespace {

// Tone correction in two halves: BuildToneSet turns the analysis figures into lookup tables, gains
// and thresholds, and CorrectionStage applies them to the rows it pulls from the stage below. A
// fetched row is stored as red, green, blue bytes in a ring of five. When a filter is on, it is
// also stored as luminance with red and blue differences, which Filter smooths and sharpens before
// ToneRow maps the result. The tables build on one another: stretch, curve, contrast, class
// tables, then gamma. Init must succeed before Begin, and Begin fixes the window that First and
// Next rely on.
LONG Clamp(long long v, LONG lo, LONG hi) { return static_cast<LONG>(v < lo ? lo : v > hi ? hi : v); }

// 5000 x ln p, rounded, for the 97 primes up to 509.
const LONG kLnPrime[97] = {
    3466,  5493,  8047,  9730,  11989, 12825, 14166, 14722, 15677, 16836, 17170, 18055, 18568, 18806, 19251,
    19851, 20388, 20554, 21023, 21313, 21452, 21847, 22094, 22443, 22874, 23076, 23174, 23364, 23457, 23637,
    24221, 24376, 24600, 24672, 25020, 25086, 25281, 25469, 25590, 25766, 25937, 25992, 26261, 26313, 26416,
    26467, 26759, 27036, 27125, 27169, 27255, 27382, 27424, 27627, 27745, 27861, 27974, 28011, 28120, 28192,
    28227, 28401, 28634, 28699, 28731, 28795, 29011, 29100, 29247, 29275, 29332, 29417, 29527, 29608, 29688,
    29740, 29818, 29920, 29970, 30069, 30189, 30213, 30331, 30354, 30422, 30468, 30535, 30623, 30667, 30689,
    30732, 30859, 30941, 30982, 31063, 31103, 31162};
const LONG kSmallPrimes[9] = {2, 3, 5, 7, 11, 13, 17, 19, 23};

// 5000 x ln n for 1 <= n <= 511, from the prime table: the small primes divided out,
// and a prime left above 23 found by counting the odd numbers from 29 that no small
// prime divides (counted once for all n).
void Ln5000Table(long long out[512]) {
  int index[512] = {};
  int count = 9;
  // Trial division by the odd primes up to 23 is enough, because the next possible factor pair, 29
  // x 29 = 841, lies beyond the table. Index 9 therefore belongs to 29, matching kLnPrime[9].
  for (LONG q = 29; q < 512; q += 2) {
    bool prime = true;
    for (int i = 1; i < 9 && prime; ++i) prime = q % kSmallPrimes[i] != 0;
    if (prime) index[q] = count++;
  }
  out[0] = 0;
  for (LONG k = 1; k < 512; ++k) {
    LONG n = k;
    long long sum = 0;
    // Logarithms of factors add up: 12 = 2 x 2 x 3 gives 3466 + 3466 + 5493 = 12425, and 58 = 2 x
    // 29 gives 3466 + 16836 = 20302.
    for (int i = 0; i < 9; ++i)
      while (n % kSmallPrimes[i] == 0) {
        n /= kSmallPrimes[i];
        sum += kLnPrime[i];
      }
    if (n > 1) sum += kLnPrime[std::min(index[n], 96)];
    out[k] = sum;
  }
}

// Applies a spline through the points to entries 1..254 of a table.
void ApplyCurve(BYTE* table, const LONG* xs, const LONG* ys, int n) {
  // The curve is composed with what the table already holds, so the order of calls matters.
  // Entries 0 and 255 stay fixed.
  for (int i = 1; i < 255; ++i) table[i] = static_cast<BYTE>(Spline(xs, ys, n, table[i]));
}

// The two class tables' shifts: k_c brought to the corrected scale, then the shift.
struct ClassShifts {
  // s[0] is the plain difference for table 0; s[1] to s[3] are limited to -16..16, and only these
  // three count towards `largest`.
  LONG s[4];
  LONG largest;
};
// k[c] sends the class mean through the same stretch as the main table, then adds a quarter of the
// distance by which the channel mean and the luminance mean together miss twice the target.
ClassShifts Shifts(const WorkParams& w, const Correction& v, int meansAt, const LONG base[4]) {
  LONG k[4];
  for (int c = 0; c < 4; ++c)
    k[c] = Clamp((static_cast<long long>(v.v[meansAt + c]) * v.v[c] >> 8) + w.d[0] - v.v[4 + c] +
                     ((2 * w.d[5] - v.v[12 + c] - v.v[12]) >> 2),
                 1, 254);
  ClassShifts r{};
  r.s[0] = base[0] - k[0];
  for (int c = 1; c < 4; ++c) {
    // The right shift rounds down, so a difference of 7 gives 0 but -1 gives -1. With base 426,
    // k[0] 180 and k[c] 230, the shift is 16 >> 3 = 2.
    r.s[c] = Clamp((base[c] - k[0] - k[c]) >> 3, -16, 16);
    r.largest = std::max(r.largest, std::abs(r.s[c]));
  }
  return r;
}

// Bends the finished main table around 192, moving that level by the class shift. The main table
// must already hold curve and contrast, but not yet gamma.
void ClassTables(const BYTE main[4][256], const ClassShifts& sh, BYTE out[4][256]) {
  for (int c = 0; c < 4; ++c) {
    const LONG xs[3] = {0, 192, 255}, ys[3] = {0, 192 + sh.s[c], 255};
    out[c][0] = 0;
    out[c][255] = 255;
    for (int i = 1; i < 255; ++i) out[c][i] = static_cast<BYTE>(Spline(xs, ys, 3, main[c][i]));
  }
}

}  // namespace

// Finds, in logarithms, the smallest odd c that passes the test for each i, and stores (c - 1) /
// 2. A d4 above 100 darkens: with 200, i = 100 stops at c = 79 and gives 39, while 100 leaves it
// at 100.
void GammaTable(LONG d4, BYTE out[256]) {
  long long ln[512];
  Ln5000Table(ln);
  const long long a = static_cast<long long>(d4) * 2048 / 100;
  out[0] = 0;
  out[255] = 255;
  // c is kept from one i to the next, since the threshold only rises with i. Its limit of 511 is
  // the last logarithm in the table and yields 255.
  LONG c = 1;
  for (LONG i = 1; i < 255; ++i) {
    const long long rhs = a * ln[i];
    while (c < 511 && !(2048 * ln[c] + 27706 * a - 63855256 > rhs)) c += 2;
    out[i] = static_cast<BYTE>(std::min<LONG>((c - 1) / 2, 255));
  }
}

// Takes up to four points with ascending xs; the arrays hold no more. At a point the result is its
// y, limited to 0..255. For (0,0), (64,96), (255,255) and x = 32, m[1] is -7853 and the result is
// 50, where a straight line would give 48.
LONG Spline(const LONG* xs, const LONG* ys, int n, LONG x) {
  // Second derivatives (y scaled by 1 000 000) of the natural spline; 64-bit
  // throughout, so that no product of the scaled values wraps.
  constexpr long long kScale = 1000000;
  long long y[4], h[3], m[4] = {};
  for (int k = 0; k < n; ++k) y[k] = ys[k] * kScale;
  // A gap of at least 1 keeps the divisions below defined when two points share an x.
  for (int k = 0; k + 1 < n; ++k) h[k] = std::max<long long>(xs[k + 1] - xs[k], 1);
  auto rhs = [&](int k) { return 6 * ((y[k + 1] - y[k]) * h[k - 1] - (y[k] - y[k - 1]) * h[k]) / (h[k - 1] * h[k]); };
  if (n == 3) {
    m[1] = rhs(1) / (2 * (h[0] + h[1]));
  } else if (n == 4) {
    // The end points have second derivative 0, which leaves two equations for the inner points,
    // solved by determinants.
    const long long a11 = 2 * (h[0] + h[1]), a22 = 2 * (h[1] + h[2]), r1 = rhs(1), r2 = rhs(2);
    const long long det = a11 * a22 - h[1] * h[1];
    m[1] = (r1 * a22 - h[1] * r2) / det;
    m[2] = (a11 * r2 - h[1] * r1) / det;
  }
  // The segment holding x, by bisection.
  int lo = 0, hi = n - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (x < xs[mid]) hi = mid;
    else lo = mid;
  }
  const long long hk = h[lo], t = x - xs[lo], u = hk - t;
  const long long num = m[lo] * u * u * u + m[lo + 1] * t * t * t + (6 * y[lo] - m[lo] * hk * hk) * u +
                        (6 * y[lo + 1] - m[lo + 1] * hk * hk) * t;
  return Clamp(num / (6 * hk) / kScale, 0, 255);
}

bool BuildToneSet(const WorkParams& wp, const Correction& v, LONG width, LONG height, ToneSet* t) {
  *t = ToneSet{};
  // Works on a copy: the modes, steps and strengths adjusted below apply to this tone set, and
  // ToneRow must read them from here rather than from the caller's parameters.
  t->w = wp;
  WorkParams& w = t->w;
  LONG* d = w.d;
  // Sharpening threshold and gain from the share and size of strong steps.
  const long long v30 = static_cast<long long>(v.v[0]) * v.v[30] >> 8;
  const long long v29 = static_cast<long long>(v.v[0]) * v.v[29] >> 8;
  // Both values are divisors below. A false return makes the stage's Init fail.
  if (v30 == 0 || v29 <= 0) return false;
  long long f2 = 400 / v30;
  // The gain grows with the shorter side. With v29 = 10 and a side of 480, 15 x 480 / 960 gives 7;
  // a d[10] of 5 leaves it unchanged, and it is stored as 7 x 256 / 10 = 179, about 0.7 in 1/256
  // units.
  long long f1 = std::max<long long>(150 / v29, 5) * std::min(width, height) / 960;
  f2 = d[9] * f2 / 5;
  f1 = f1 * d[10] / 5;
  t->f1 = Clamp(f1, 5, 30) * 256 / 10;
  t->f2 = Clamp(f2, 5, 20);
  // No colour classes in very busy pictures.
  if (v30 > 50) w.mode = 0;
  // These changes must come before d[7] is used for the saturation gain and d[6] for the contrast.
  // With both classes on, d[6] is halved twice.
  if (w.mode & KLENH_MODE_SKIN) {
    d[6] /= 2;
    d[7] /= 2;
    w.steps &= ~KLENH_STEP_SATURATION;
  }
  if (w.mode & KLENH_MODE_SKY) {
    d[6] /= 2;
    d[7] += 1;
  }
  const long long v28 = static_cast<long long>(v.v[0]) * v.v[28] / 256;
  long long f0 = v28 > 0 ? 1000 / v28 : 0;
  // The limit of 30 percent makes the stored gain at most 76 of 256. With v28 = 50 and d[7] = 5,
  // 20 percent becomes 51.
  f0 = Clamp(d[7] * f0 / 5, 0, 30);
  t->f0 = static_cast<LONG>(f0 * 256 / 100);
  if (t->f0 == 0) w.steps &= ~KLENH_STEP_SATURATION;

  // Linear stretch.
  for (int c = 0; c < 4; ++c) {
    BYTE* tab = t->main[c];
    tab[0] = 0;
    tab[255] = 255;
    // With scale 320, offset 20 and d[0] = 5, level 100 becomes 5 + 125 - 20 = 110. The limits
    // keep inner levels off pure black and white.
    for (long long i = 1; i < 255; ++i) tab[i] = static_cast<BYTE>(Clamp(d[0] + (i * v.v[c] >> 8) - v.v[4 + c], 1, 254));
  }
  // Tone curve and contrast.
  if ((w.steps & KLENH_STEP_CURVE) || w.kind == 2) {
    const LONG mY = v.v[12], target = d[5], e = d[8];
    for (int c = 0; c < 4; ++c) {
      const LONG mean = v.v[12 + c];
      // The curve has one movable point: in the shadows for a channel darker than the target,
      // otherwise in the highlights. Kind 2 uses the shadow point throughout.
      const LONG x = mean < target || w.kind == 2 ? 64 : 192;
      LONG y = x;
      if (w.steps & KLENH_STEP_CURVE) {
        // d[8] weighs the channel's own mean against the luminance mean. With target 128, means
        // 100 and 90 and a weight of 5, the shift is (140 + 190) / 20 = 16. When the picture is
        // not darker than the target, the luminance part counts half.
        const LONG shift = mY < target ? ((target - mY) * (10 - e) + (target - mean) * e) / 20
                                       : ((target - mY) * (10 - e) + 2 * (target - mean) * e) / 40;
        y += Clamp(shift, -32, 64);
      }
      // ToneRow feeds luminance through these tables for kind 2, so raising red and lowering blue
      // here gives the grey picture a warm tint.
      if (w.kind == 2) y += c == 1 ? 25 : c == 3 ? -25 : 0;
      const LONG xs[3] = {0, x, 255}, ys[3] = {0, y, 255};
      ApplyCurve(t->main[c], xs, ys, 3);
      // The test also keeps the square root's unsigned argument positive. With v[8] = 15 and d[6]
      // = 5, b is 7, so 64 drops to 57 and 192 rises to 199.
      if (v.v[8] < 64) {
        const long long b = static_cast<long long>(Isqrt(static_cast<unsigned long long>(64 - v.v[8]))) * d[6] / 5;
        if (b > 0 && w.kind != 1) {
          const LONG cx[4] = {0, 64, 192, 255}, cy[4] = {0, static_cast<LONG>(64 - b), static_cast<LONG>(192 + b), 255};
          ApplyCurve(t->main[c], cx, cy, 4);
        }
      }
    }
  }
  // Colour-class tables: skin, then sky (their mode bit, class means, shift bases,
  // largest shift and tables).
  struct Class {
    LONG bit;
    int meansAt;
    LONG base[4];
    LONG* largest;
    BYTE (*tables)[256];
  } classes[2] = {{KLENH_MODE_SKIN, 24, {202, 426, 396, 388}, &t->f6, t->skin},
                  {KLENH_MODE_SKY, 20, {99, 161, 197, 295}, &t->f5, t->sky}};
  for (const Class& k : classes) {
    if (!(w.mode & k.bit)) continue;
    const ClassShifts sh = Shifts(w, v, k.meansAt, k.base);
    *k.largest = sh.largest;
    // Without a shift the class tables are not built and hold zeros, so the mode bit must go to
    // keep gamma and ToneRow away from them.
    if (sh.largest == 0) w.mode &= ~k.bit;
    else ClassTables(t->main, sh, k.tables);
  }
  // Gamma.
  if (d[4] != 100) {
    BYTE gamma[256];
    GammaTable(d[4], gamma);
    // Gamma goes over the main and class tables alike, so that ToneRow's differences between them
    // are taken on the same scale.
    auto apply = [&](BYTE* tab) {
      for (int i = 1; i < 255; ++i) tab[i] = gamma[tab[i]];
    };
    for (int c = 0; c < 4; ++c) {
      apply(t->main[c]);
      if (w.mode & KLENH_MODE_SKIN) apply(t->skin[c]);
      if (w.mode & KLENH_MODE_SKY) apply(t->sky[c]);
    }
  }
  return true;
}

// Corrects red, green, blue bytes in place: tables first, then the class blends, then saturation
// on the result.
void ToneRow(const ToneSet& t, const Luminance& lum, BYTE* rgb, LONG width) {
  const WorkParams& w = t.w;
  const bool tables = (w.steps & KLENH_STEP_TABLES) != 0, saturate = (w.steps & KLENH_STEP_SATURATION) != 0;
  // The reach is a distance in thousandths of colour share, at most 16 x 8 = 128.
  const LONG skinReach = t.f6 * 8, skyReach = t.f5 * 8;
  for (LONG x = 0; x < width; ++x, rgb += 3) {
    LONG r = rgb[0], g = rgb[1], b = rgb[2];
    if (tables) {
      const LONG Y = (lum.r[r] + lum.g[g] + lum.b[b]) >> 7;
      LONG nr, ng, nb;
      if (w.kind == 2) {
        nr = t.main[1][Y], ng = t.main[2][Y], nb = t.main[3][Y];
      } else {
        nr = t.main[1][r], ng = t.main[2][g], nb = t.main[3][b];
      }
      if (w.mode != 0 && Y > 64) {
        const LONG s = r + g + b;
        const LONG rp = s ? r * 1000 / s : 0, bp = s ? b * 1000 / s : 0;
        // Adds the class table's difference from the main table, fading linearly with distance.
        // With reach 64, distance 16 and a difference of 8, it adds 48 x 8 / 64 = 6. Contributions
        // of both classes add up.
        auto blend = [&](const BYTE cls[4][256], LONG reach, LONG dist) {
          if (dist >= reach) return;
          nr += (reach - dist) * (cls[1][r] - t.main[1][r]) / reach;
          ng += (reach - dist) * (cls[2][g] - t.main[2][g]) / reach;
          nb += (reach - dist) * (cls[3][b] - t.main[3][b]) / reach;
        };
        auto dist = [](LONG dx, LONG dy) {
          return static_cast<LONG>(Isqrt(static_cast<unsigned long long>(dx * dx + dy * dy)));
        };
        if (w.mode & KLENH_MODE_SKIN) {
          // Distance from a line segment in the plane of red and blue shares, (335, 324) to (500,
          // 211). Beyond an end it is the distance to that end; between them it is the gap in the
          // blue share only. Shares 400 and 300 give 201600 / 10000 = 20.
          const LONG dd = rp <= 335   ? dist(rp - 335, bp - 324)
                          : rp >= 500 ? dist(rp - 500, bp - 211)
                                      : std::abs(bp * 10000 + rp * 6844 - 5536000) / 10000;
          blend(t.skin, skinReach, dd);
        }
        if (w.mode & KLENH_MODE_SKY) {
          const LONG dd = rp <= 180   ? dist(rp - 180, bp - 503)
                          : rp >= 290 ? dist(rp - 290, bp - 380)
                                      : std::abs(rp * 11149 + bp * 10000 - 7038000) / 10000;
          blend(t.sky, skyReach, dd);
        }
      }
      // The limits are needed before the saturation step, which uses these values as indexes into
      // the luminance tables.
      r = Clamp(nr, 0, 255), g = Clamp(ng, 0, 255), b = Clamp(nb, 0, 255);
    }
    if (saturate) {
      const LONG Y = (lum.r[r] + lum.g[g] + lum.b[b]) >> 7;
      // Moves each channel away from luminance, red by half as much. With f0 = 51 and a difference
      // of 40, green gains 7 and red 3.
      r = Clamp(r + (t.f0 * (r - Y) >> 9), 0, 255);
      g = Clamp(g + (t.f0 * (g - Y) >> 8), 0, 255);
      b = Clamp(b + (t.f0 * (b - Y) >> 8), 0, 255);
    }
    rgb[0] = static_cast<BYTE>(r), rgb[1] = static_cast<BYTE>(g), rgb[2] = static_cast<BYTE>(b);
  }
}

// ---------------------------------------------------------------------------
// The correction stage

namespace {

// Owns the lower stage and its buffers. Rows come back in the picture's own channel order and
// cover only the requested columns.
class CorrectionStage : public Stage {
 public:
  CorrectionStage(ImageBody* img, Stage* lower) : img_(img), lower_(lower) {}
  ~CorrectionStage() override {
    Unmake(lower_);
    Free(tones_);
    for (int i = 0; i < 5; ++i) {
      Free(out_[i]);
      Free(rgb_[i]);
      Free(yuv_[i]);
    }
    Free(work_);
  }
  bool Init() {
    tones_ = static_cast<ToneSet*>(Alloc(sizeof(ToneSet)));
    if (!tones_ || !BuildToneSet(img_->w, img_->v, img_->src.lWidth, img_->src.lHeight, tones_)) return false;
    // Either filter needs two neighbours on each side; without them one row is enough and the
    // luminance buffers are not allocated.
    window_ = tones_->w.flagA || tones_->w.flagB ? 5 : 1;
    margin_ = window_ == 5 ? 2 : 0;
    const unsigned long long w = static_cast<unsigned long long>(img_->src.lWidth);
    for (int i = 0; i < 5; ++i) {
      // Leaves room for the row to start up to two pixels in and then widen to the picture's pixel
      // size.
      if (!(out_[i] = static_cast<BYTE*>(Alloc(img_->srcBytes * (w + 4) + 10)))) return false;
      if (!(rgb_[i] = static_cast<BYTE*>(Alloc(3 * (w + 2))))) return false;
      if (window_ == 5 && !(yuv_[i] = static_cast<LONG*>(Alloc(3 * sizeof(LONG) * (w + 2))))) return false;
    }
    // Filter results, and the vertical sums of the running means and the blur.
    if (window_ == 5 && !(work_ = static_cast<LONG*>(Alloc(6 * sizeof(LONG) * (w + 2))))) return false;
    return true;
  }
  // Bounds are inclusive. The lower stage is asked for the region plus the margin, cut at the
  // picture's edges.
  bool Begin(LONG left, LONG top, LONG right, LONG bottom) override {
    l_ = left, t_ = top, r_ = right, b_ = bottom;
    wl_ = std::max(left - margin_, 0);
    wt_ = std::max(top - margin_, 0);
    wr_ = std::min(right + margin_, img_->src.lWidth - 1);
    wb_ = std::min(bottom + margin_, img_->src.lHeight - 1);
    return lower_->Begin(wl_, wt_, wr_, wb_);
  }
  const BYTE* First() override {
    // One row before the window means nothing is fetched yet, which makes FetchTo start the lower
    // stage with First.
    fetched_ = wt_ - 1;
    row_ = t_;
    ring_ = 0;
    return Produce();
  }
  const BYTE* Next() override {
    if (row_ < img_->src.lHeight - 1) ++row_;
    // Results rotate through five buffers, so a returned row stays intact over the next four
    // calls.
    ring_ = (ring_ + 1) % 5;
    return Produce();
  }

 private:
  // Five consecutive rows take five different slots. The row must not lie above wt_, or the index
  // would be negative; RowAt ensures that.
  int Slot(LONG row) const { return static_cast<int>((row - wt_) % 5); }
  // Picture rows above and below the picture repeat its first and last.
  LONG RowAt(LONG row) const { return std::clamp(row, wt_, wb_); }

  // Fetches the lower rows up to `row` into the window ring.
  void FetchTo(LONG row) {
    const Channels ch = ChannelsOf(img_->src.dwFormat);
    const int n = img_->srcBytes;
    const LONG width = wr_ - wl_ + 1;
    const Luminance& lum = EngineLuminance(img_->engine);
    while (fetched_ < row) {
      const BYTE* src = fetched_ < wt_ ? lower_->First() : lower_->Next();
      ++fetched_;
      BYTE* rgb = rgb_[Slot(fetched_)];
      for (LONG x = 0; x < width; ++x, src += n) {
        rgb[3 * x] = src[ch.r], rgb[3 * x + 1] = src[ch.g], rgb[3 * x + 2] = src[ch.b];
      }
      if (window_ != 5) continue;
      LONG* yuv = yuv_[Slot(fetched_)];
      for (LONG x = 0; x < width; ++x) {
        const LONG r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
        const LONG Y = (lum.r[r] + lum.g[g] + lum.b[b]) >> 7;
        yuv[3 * x] = Y, yuv[3 * x + 1] = r - Y, yuv[3 * x + 2] = b - Y;
      }
    }
  }

  const BYTE* Produce() {
    // Fetching row + 2 overwrites the slot of row - 3, so the ring then holds just the rows the
    // filter reads.
    FetchTo(RowAt(row_ + margin_));
    const LONG width = wr_ - wl_ + 1;
    BYTE* centre = rgb_[Slot(RowAt(row_))];
    // The row worked on: a copy, so that the window keeps the lower stage's values.
    BYTE* row = out_[ring_];
    std::memcpy(row, centre, static_cast<size_t>(width) * 3);
    if (window_ == 5) Filter(row, width);
    // Skips the margin columns on the left, which served only as neighbours for the filter.
    const LONG from = l_ - wl_, count = r_ - l_ + 1;
    BYTE* mine = row + 3 * from;
    ToneRow(*tones_, EngineLuminance(img_->engine), mine, count);
    // Back into the picture's channel order, in place from the right (a pixel of 4
    // bytes never overtakes its 3 source bytes).
    const Channels ch = ChannelsOf(img_->src.dwFormat);
    const int n = img_->srcBytes;
    if (n == 3 && ch.r == 0) return mine;
    for (LONG x = count - 1; x >= 0; --x) {
      // All three bytes are read before any is written, because source and target overlap.
      const BYTE r = mine[3 * x], g = mine[3 * x + 1], b = mine[3 * x + 2];
      BYTE* p = mine + static_cast<size_t>(x) * n;
      p[ch.r] = r, p[ch.g] = g, p[ch.b] = b;
      // The four byte offsets add up to 6, so subtracting the three in use leaves the spare one.
      if (n == 4) p[6 - ch.r - ch.g - ch.b] = 0;  // the byte no channel uses
    }
    return mine;
  }

  // Smoothing and sharpening of the centre row, written as red, green, blue bytes.
  void Filter(BYTE* row, LONG width) {
    const LONG* w5[5];
    for (int k = 0; k < 5; ++k) w5[k] = yuv_[Slot(RowAt(row_ - 2 + k))];
    const LONG* c = w5[2];
    LONG* newY = work_;
    LONG* newR = work_ + (width + 2);
    LONG* newB = work_ + 2 * (width + 2);
    LONG* colR = work_ + 3 * (width + 2);
    LONG* colB = work_ + 4 * (width + 2);
    LONG* colY = work_ + 5 * (width + 2);
    const bool smooth = tones_->w.flagA != 0, sharpen = tones_->w.flagB != 0;
    for (LONG x = 0; x < width; ++x) {
      // Defaults for pixels that no filter changes, including the two outer columns on each side.
      newY[x] = c[3 * x], newR[x] = c[3 * x + 1], newB[x] = c[3 * x + 2];
      LONG sr = 0, sb = 0, sy = 0;
      static const LONG kBlur[5] = {1, 4, 8, 4, 1};
      for (int k = 0; k < 5; ++k) {
        sr += w5[k][3 * x + 1];
        sb += w5[k][3 * x + 2];
        sy += kBlur[k] * w5[k][3 * x];
      }
      colR[x] = sr, colB[x] = sb, colY[x] = sy;
    }
    // The five-column sums need two neighbours each way. Rows narrower than five pixels pass
    // through unfiltered.
    for (LONG x = 2; x <= width - 3; ++x) {
      const LONG Y = c[3 * x];
      if (smooth) {
        const LONG* up = w5[1];
        const LONG* down = w5[3];
        const bool edge = std::abs(Y - c[3 * (x + 1)]) > 32 || std::abs(Y - up[3 * x]) > 32 ||
                          std::abs(Y - c[3 * (x - 1)]) > 32 || std::abs(Y - down[3 * x]) > 32;
        for (int k = 1; k <= 2; ++k) {
          LONG* target = k == 1 ? newR : newB;
          // Even areas take the mean of 25 colour differences. Near a luminance step the median is
          // used instead, since a mean would mix the colours of both sides.
          if (!edge) {
            const LONG* col = k == 1 ? colR : colB;
            target[x] = (col[x - 2] + col[x - 1] + col[x] + col[x + 1] + col[x + 2]) / 25;
            continue;
          }
          LONG v[25];
          int n = 0;
          for (int j = 0; j < 5; ++j)
            for (LONG i = x - 2; i <= x + 2; ++i) v[n++] = w5[j][3 * i + k];
          // A Shell sort, after which v[12] is the middle of the 25 values.
          for (int gap : {12, 6, 3, 1})
            for (int i = gap; i < 25; ++i)
              for (int j = i; j >= gap && v[j - gap] > v[j]; j -= gap) std::swap(v[j], v[j - gap]);
          target[x] = v[12];
        }
      }
      if (sharpen) {
        const LONG* down = w5[3];
        const LONG f2 = tones_->f2;
        if (std::abs(Y - c[3 * (x + 1)]) > f2 || std::abs(Y - down[3 * x]) > f2 ||
            std::abs(Y - down[3 * (x + 1)]) > f2 || std::abs(Y - down[3 * (x - 1)]) > f2) {
          // The weights sum to 18 x 18 = 324, doubled to match 648, so a flat area keeps its
          // value. With Y = 120, blurred 110 and f1 = 179, the pixel rises by 1790 >> 8 = 6.
          const LONG blurred =
              2 * (colY[x - 2] + 4 * colY[x - 1] + 8 * colY[x] + 4 * colY[x + 1] + colY[x + 2]) / 648;
          newY[x] = Clamp(Y + ((Y - blurred) * tones_->f1 >> 8), 0, 255);
        }
      }
    }
    for (LONG x = 0; x < width; ++x) {
      const LONG Y = newY[x], dr = newR[x], db = newB[x];
      row[3 * x] = static_cast<BYTE>(Clamp(Y + dr, 0, 255));
      // Green is not stored but recovered from luminance and the two differences: with dr = 20 and
      // db = -10, it is Y - (520 >> 6) = Y - 8.
      row[3 * x + 1] = static_cast<BYTE>(Clamp(Y - ((32 * dr + 12 * db) >> 6), 0, 255));
      row[3 * x + 2] = static_cast<BYTE>(Clamp(Y + db, 0, 255));
    }
  }

  ImageBody* img_;
  Stage* lower_;
  ToneSet* tones_ = nullptr;
  int window_ = 1, margin_ = 0;
  BYTE* out_[5] = {};
  // rgb_ and yuv_ are indexed by Slot of the picture row, out_ by ring_; the two rotations are
  // independent.
  BYTE* rgb_[5] = {};
  LONG* yuv_[5] = {};
  LONG* work_ = nullptr;
  LONG l_ = 0, t_ = 0, r_ = 0, b_ = 0, wl_ = 0, wt_ = 0, wr_ = 0, wb_ = 0;
  // row_ is the picture row being returned, fetched_ the last one taken from the lower stage.
  LONG row_ = 0, fetched_ = 0;
  int ring_ = 0;
};

}  // namespace

Stage* MakeCorrectionStage(ImageBody* img, Stage* lower) { return MakeStage<CorrectionStage>(lower, img, lower); }

}  // namespace enh

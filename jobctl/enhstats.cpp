// Image statistics and analysis: a sampling grid over every fed picture into
// histograms of luminance and colour (all, edge, skin-class and sky-class samples),
// strong luminance steps and saturation, and the analysis that decides whether the
// picture needs correcting and gives the correction values.
#include <algorithm>
#include <cstdlib>

#include "enhance_internal.h"

namespace enh {

// Doubling r while halving m ends with r no lower than the whole root, and Newton steps then fall
// until they stop falling. For 10, r starts at 4, moves to 3 and stays, so 3 is returned. Zero
// must leave early, since the iteration would reach r = 0 and divide by it.
unsigned long long Isqrt(unsigned long long n) {
  if (n == 0) return 0;
  unsigned long long r = 1, m = n;
  while (r < m) {
    r <<= 1;
    m >>= 1;
  }
  for (;;) {
    const unsigned long long next = (r + n / r) >> 1;
    if (next >= r) return r;
    r = next;
  }
}

// Adds to the counts already in s, so several pictures can share one set of statistics. The step
// must be positive; a picture smaller than it still gives one row and one column.
void Sample(Statistics* s, const Luminance& lum, LONG mode, LONG step, const EnhImageDesc& d, const BYTE* pixels) {
  const Channels ch = ChannelsOf(d.dwFormat);
  const LONG rows = std::max<LONG>(d.lHeight / step, 1), cols = std::max<LONG>(d.lWidth / step, 1);
  for (LONG j = 0; j < rows; ++j) {
    const BYTE* row = pixels + static_cast<size_t>(j) * step * d.lRowBytes;
    LONG prevY = 0;
    for (LONG i = 0; i < cols; ++i) {
      const BYTE* p = row + static_cast<size_t>(i) * step * ch.bytes;
      const LONG r = p[ch.r], g = p[ch.g], b = p[ch.b];
      const LONG L = lum.r[r] + lum.g[g] + lum.b[b];
      const LONG Y = L >> 7;
      // The first sample of a row has no left neighbour and gets 5, which passes both the edge and
      // the step test below. prevY is updated before the skip, so a sample next to a black or
      // white one is still measured against it.
      const LONG t = i == 0 ? 5 : std::abs(Y - prevY);
      prevY = Y;
      if (L < 128 || Y == 255) continue;
      const LONG sum = r + g + b;
      // L carries seven fraction bits, so this admits Y from 129 up. The class tests use red and
      // blue shares in thousandths: 200, 150, 120 gives rp 425 and bp 255, and |2550000 + 2908700
      // - 5536000| = 77300 lies within the skin band. The red ranges of skin and sky don't
      // overlap, so no sample enters both.
      if (mode != 0 && L > 16511) {
        const LONG rp = r * 1000 / sum, bp = b * 1000 / sum;
        if ((mode & KLENH_MODE_SKIN) && rp >= 336 && rp < 500 && std::abs(bp * 10000 + rp * 6844 - 5536000) < 100000) {
          ++s->skin[0][Y], ++s->skin[1][r], ++s->skin[2][g], ++s->skin[3][b];
          ++s->skinCount;
        }
        if ((mode & KLENH_MODE_SKY) && rp > 180 && rp < 290 && std::abs(rp * 11149 + bp * 10000 - 7038000) < 200000) {
          ++s->sky[0][Y], ++s->sky[1][r], ++s->sky[2][g], ++s->sky[3][b];
          ++s->skyCount;
        }
      }
      ++s->all[0][Y], ++s->all[1][r], ++s->all[2][g], ++s->all[3][b];
      ++s->count;
      if (t > 2) {
        ++s->edge[0][Y], ++s->edge[1][r], ++s->edge[2][g], ++s->edge[3][b];
        ++s->edgeCount;
      }
      if (t > 4) {
        ++s->steps[t];
        ++s->stepCount;
      }
      const LONG m = std::min({r, g, b});
      // Grey gives 0 and a colour with one channel at zero gives 256, one past a byte's range;
      // 200, 150, 120 gives 59.
      const LONG q = (sum - 3 * m) * 256 / sum;
      if (q > 16 && L > 4223) {
        ++s->sat[q];
        ++s->satCount;
      }
    }
  }
}

namespace {

// Replaces every bin above the threshold by its neighbours' mean, keeping the total.
void FlattenPeaks(DWORD* h, int bins, DWORD threshold, DWORD* total) {
  for (int i = 0; i < bins; ++i) {
    if (h[i] <= threshold) continue;
    // Bins change in place from the left, so h[i - 1] may already be flattened while h[i + 1] is
    // still raw. With 10, 100, 20 and a threshold of 50 the middle becomes 15 and the total drops
    // by 85. If v exceeds h[i], the unsigned subtraction wraps and the total correctly grows.
    const DWORD v = i == 0 ? h[1] : i == bins - 1 ? h[bins - 2] : (h[i - 1] + h[i + 1]) >> 1;
    *total -= h[i] - v;
    h[i] = v;
  }
}

// Mean bin of a histogram over its count (64-bit sums: no count wraps them).
LONG MeanBin(const DWORD* h, int bins, DWORD count) {
  if (count == 0) return 0;
  unsigned long long sum = 0;
  for (int i = 0; i < bins; ++i) sum += static_cast<unsigned long long>(i) * h[i];
  return static_cast<LONG>(sum / count);
}

}  // namespace

// Flattens the histograms in s and may clear bits in w->steps and w->mode, even when it then
// returns early, so a second call on the same statistics starts from altered data. The results and
// the trace are written only on success.
EnhResult Analyse(Statistics* s, WorkParams* w, Correction* out, AnalysisTrace* trace) {
  Correction v{};
  AnalysisTrace tr{};
  const LONG* d = w->d;
  // Parameters of a kind outside the three leave nothing to correct with.
  if (!w->derived || d[2] <= 0 || d[3] <= 0 || d[1] - d[0] <= 0) return kEnhNothingToCorrect;
  if (s->edgeCount < s->count / 20) return kEnhNothingToCorrect;
  for (int c = 0; c < 4; ++c) {
    // Flattening removes a different amount from each channel, so each needs its own total;
    // s->count stays the raw sample count for the percentages below.
    tr.total[c] = s->count;
    tr.edgeTotal[c] = s->edgeCount;
  }
  const DWORD t1 = s->count / 20, t2 = s->edgeCount / 20;
  for (int c = 0; c < 4; ++c) {
    FlattenPeaks(s->all[c], 256, t1, &tr.total[c]);
    FlattenPeaks(s->edge[c], 256, t2, &tr.edgeTotal[c]);
  }
  FlattenPeaks(s->sat, 512, s->satCount / 20, &s->satCount);
  if (s->count == 0) return kEnhNothingToCorrect;
  for (int c = 0; c < 4; ++c)
    if (tr.edgeTotal[c] < tr.total[c] / 20) return kEnhNothingToCorrect;
  int levels = 0;
  for (int i = 0; i < 255; ++i) levels += s->all[0][i] != 0;
  if (levels < 64) return kEnhNothingToCorrect;
  if (s->satCount == 0) w->steps &= ~KLENH_STEP_SATURATION;

  // Cut points and edge means per channel.
  for (int c = 0; c < 4; ++c) {
    // d[2] and d[3] are divisors: a total of 10000 with a divisor of 100 lets 100 samples fall
    // below the cut, and the bin that takes the running sum past 100 becomes the cut point.
    const DWORD lowTail = tr.total[c] / static_cast<DWORD>(d[2]), highTail = tr.total[c] / static_cast<DWORD>(d[3]);
    LONG lo = 0, hi = 255;
    unsigned long long run = 0;
    for (int i = 0; i < 256; ++i)
      if ((run += s->all[c][i]) > lowTail) {
        lo = i;
        break;
      }
    run = 0;
    for (int i = 255; i >= 0; --i)
      if ((run += s->all[c][i]) > highTail) {
        hi = i;
        break;
      }
    if (tr.edgeTotal[c] == 0) return kEnhNothingToCorrect;
    tr.lo[c] = lo;
    tr.hi[c] = hi;
    tr.mean[c] = MeanBin(s->edge[c], 256, tr.edgeTotal[c]);
  }
  // Luminance always spans at least 25 to 220, which keeps its divisor for the gain at 195 or
  // more. The colour channels have no such floor and are checked later.
  tr.lo[0] = std::min<LONG>(tr.lo[0], 25);
  tr.hi[0] = std::max<LONG>(tr.hi[0], 220);

  // Spread of the edge samples' luminance.
  unsigned long long spread = 0;
  for (int i = 0; i < 256; ++i) {
    const long long dev = i - tr.mean[0];
    spread += static_cast<unsigned long long>(s->edge[0][i]) * static_cast<unsigned long long>(dev * dev / 10);
  }
  // The standard deviation, computed in tenths of the squared deviation; deviations of up to 3
  // therefore count as zero. It is scaled by the luminance gain further down.
  v.v[8] = static_cast<LONG>(Isqrt(spread / tr.edgeTotal[0] * 10));

  // Colour classes with enough samples.
  if (w->mode & KLENH_MODE_SKIN) {
    // The percentage is truncated, so a class needs 11 percent: 109 of 1000 samples drop it, 110
    // keep it.
    if (static_cast<unsigned long long>(s->skinCount) * 100 / s->count <= 10) {
      w->mode &= ~KLENH_MODE_SKIN;
    } else {
      for (int c = 0; c < 4; ++c) v.v[24 + c] = MeanBin(s->skin[c], 256, s->skinCount);
    }
  }
  if (w->mode & KLENH_MODE_SKY) {
    if (static_cast<unsigned long long>(s->skyCount) * 100 / s->count <= 10) {
      w->mode &= ~KLENH_MODE_SKY;
    } else {
      for (int c = 0; c < 4; ++c) v.v[20 + c] = MeanBin(s->sky[c], 256, s->skyCount);
    }
  }
  v.v[28] = MeanBin(s->sat, 512, s->satCount);
  v.v[30] = static_cast<LONG>(static_cast<unsigned long long>(s->stepCount) * 100 / s->count);
  if (s->stepCount == 0) return kEnhNothingToCorrect;
  v.v[29] = MeanBin(s->steps, 256, s->stepCount);

  // Tone profiles in eleven bands, and how far red, green and blue agree.
  static const int kBandEnd[11] = {13, 38, 64, 89, 115, 140, 166, 191, 217, 242, 255};
  LONG band[4][11];
  for (int c = 0; c < 4; ++c) {
    // i runs on across the bands, so each bin falls in exactly one of them. Shares are rounded to
    // whole percent: 126 of 1000 gives 13.
    int i = 0;
    for (int k = 0; k < 11; ++k) {
      unsigned long long sum = 0;
      for (; i <= kBandEnd[k]; ++i) sum += s->all[c][i];
      band[c][k] = static_cast<LONG>((sum * 1000 / tr.total[c] + 5) / 10);
    }
  }
  long long length[4] = {};
  for (int c = 1; c < 4; ++c) {
    unsigned long long sq = 0;
    for (LONG b : band[c]) sq += static_cast<unsigned long long>(b) * b;
    length[c] = static_cast<long long>(Isqrt(sq));
    if (length[c] == 0) return kEnhNothingToCorrect;
  }
  const long long range = d[1] - d[0];
  LONG agreement = 0;
  static const int kPairs[3][2] = {{1, 2}, {2, 3}, {1, 3}};
  for (int p = 0; p < 3; ++p) {
    const int x = kPairs[p][0], y = kPairs[p][1];
    long long dot = 0;
    for (int k = 0; k < 11; ++k) dot += static_cast<long long>(band[x][k]) * band[y][k];
    // The cosine between two band profiles in percent, scaled by the luminance span over the
    // target range. A dot product of 1500 with lengths 50 and 40 gives 75, and a span of 220 over
    // a range of 240 makes it 68. The lowest pair decides.
    const long long a = dot * 100 / (length[x] * length[y]) * (tr.hi[0] - tr.lo[0]) / range;
    agreement = p == 0 ? static_cast<LONG>(a) : std::min(agreement, static_cast<LONG>(a));
  }
  tr.agreement = agreement;

  // Gains and offsets.
  LONG gain[4], off[4];
  for (int c = 0; c < 4; ++c) {
    const LONG r = tr.hi[c] - tr.lo[c];
    if (r <= 0) return kEnhNothingToCorrect;
    // Gains are in 1/256: a range of 240 over a span of 200 gives 307, about 1.2.
    gain[c] = static_cast<LONG>(range * 256 / r);
  }
  const LONG e = d[8];
  LONG largest = 0;
  for (int c = 1; c < 4; ++c) {
    // e is the channel's own share in tenths, the rest coming from luminance: with e = 3, gains
    // 300 and 260 blend to 272.
    gain[c] = (gain[c] * e + (10 - e) * gain[0]) / 10;
    largest = std::max(largest, gain[c]);
  }
  if (largest > 307)
    for (int c = 1; c < 4; ++c) gain[c] = std::max<LONG>(gain[c] * 307 / largest, 255);
  // Offsets must follow the blending and limiting of the gains, because each is the low cut point
  // after its final gain.
  for (int c = 0; c < 4; ++c) off[c] = tr.lo[c] * gain[c] >> 8;
  for (int c = 1; c < 4; ++c) off[c] = (off[c] * e + (10 - e) * off[0]) / 10;
  for (int c = 0; c < 4; ++c) {
    v.v[c] = gain[c];
    v.v[4 + c] = off[c];
    // The edge mean after correction, with the low cut point landing near d[0]. For a cut of 20,
    // gain 307 and mean 120, the offset is 23 and the result d[0] + 143 - 23.
    v.v[12 + c] = d[0] + (tr.mean[c] * gain[c] >> 8) - off[c];
  }
  v.v[8] = gain[0] * v.v[8] >> 8;
  // A cast in only part of the tones: luminance only.
  if (agreement < 40 || w->kind == 2)
    for (int c = 1; c < 4; ++c) {
      // Giving the colours the luminance gain, offset and mean makes all channels move alike, so
      // the colour balance isn't shifted by separate channel corrections.
      v.v[c] = v.v[0];
      v.v[4 + c] = v.v[4];
      v.v[12 + c] = v.v[12];
    }
  *out = v;
  if (trace) *trace = tr;
  return kEnhOk;
}

}  // namespace enh

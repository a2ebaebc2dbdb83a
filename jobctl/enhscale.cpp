// Image enlargement: the factor chosen from the device resolution and the stretch,
// the interpolation tables of the four-tap kernels (sharp or linear), and the stage
// that makes k x k output pixels of every source pixel.
#include <algorithm>
#include <cstring>

#include "enhance_internal.h"

namespace enh {

// The tables of one factor and kernel kind: one table (weight x v) per distinct
// weight, and for every phase the table of each of its four taps.
struct KernelTables {
  int phases;            // k - 1
  LONG weight[3][4];     // per phase i / k, on the source pixels x - 1 .. x + 2
  const LONG* tap[3][4];
  int distinct;
  LONG table[6][256];
};

namespace {

// Weights in 1/1024 for the phases 1/k .. (k - 1)/k.
const LONG kSharp[3][3][4] = {
    {{-342, 854, 854, -342}},
    {{-197, 869, 459, -107}, {-107, 459, 869, -197}},
    {{-127, 913, 279, -41}, {-284, 796, 796, -284}, {-41, 279, 913, -127}},
};
const LONG kLinear[3][3][4] = {
    {{0, 512, 512, 0}},
    {{0, 682, 341, 0}, {0, 341, 682, 0}},
    {{0, 768, 256, 0}, {0, 512, 512, 0}, {0, 256, 768, 0}},
};

LONG Clamp255(LONG v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

KernelTables* BuildKernels(int k, bool sharp) {
  auto* t = static_cast<KernelTables*>(Alloc(sizeof(KernelTables)));
  if (!t) return nullptr;
  t->phases = k - 1;
  const LONG(*w)[4] = (sharp ? kSharp : kLinear)[k - 2];
  for (int p = 0; p < t->phases; ++p)
    for (int i = 0; i < 4; ++i) {
      const LONG weight = w[p][i];
      t->weight[p][i] = weight;
      int found = -1;
      for (int d = 0; d < t->distinct; ++d)
        if (t->table[d][1] == weight) found = d;
      if (found < 0) {
        found = t->distinct++;
        for (LONG v = 0; v < 256; ++v) t->table[found][v] = weight * v;
      }
      t->tap[p][i] = t->table[found];
    }
  return t;
}

Enlargement ChooseEnlargement(LONG srcWidth, LONG srcHeight, LONG dstHeight, DWORD resolution) {
  // All in 64 bits and with a positive destination height: the effective resolution
  // of a tall picture squeezed into a few rows must neither wrap nor divide by 0.
  const unsigned long long R = resolution, dpi = R >> 16, dh = static_cast<unsigned long long>(std::max<LONG>(dstHeight, 1));
  const unsigned long long s = static_cast<unsigned long long>(srcHeight) * 65536 / dh * dpi;
  unsigned long long base = 0, limit = 0;
  switch (dpi) {
    case 300: base = 150, limit = 300; break;
    case 360: base = 180, limit = 360; break;
    case 600: base = 200, limit = 600; break;
    case 720: base = 240, limit = 720; break;
    default: break;
  }
  int k = 1;
  if (base) {
    base <<= 16, limit <<= 16;
    k = 4;
    for (int f = 1; f <= 4; ++f)
      if (f * s >= base) {
        k = f;
        break;
      }
    if (k * s > limit) --k;
    k = std::clamp(k, 1, 4);
  }
  Enlargement e{};
  e.factor = k;
  auto clamp32 = [](unsigned long long v) { return static_cast<DWORD>(std::min<unsigned long long>(v, 0xFFFFFFFFull)); };
  if (k == 1) {
    e.width = srcWidth;
    e.height = srcHeight;
    e.resolution = clamp32(s);
  } else {
    e.width = k * (srcWidth - 1) + 1;
    e.height = k * (srcHeight - 1) + 1;
    e.resolution = clamp32(R / dh * static_cast<unsigned long long>(e.height));
  }
  return e;
}

// ---------------------------------------------------------------------------
// The enlargement stage

namespace {

class EnlargeStage : public Stage {
 public:
  EnlargeStage(ImageBody* img, Stage* lower, bool sharp) : img_(img), lower_(lower), sharp_(sharp) {}
  ~EnlargeStage() override {
    Unmake(lower_);
    for (BYTE* b : out_) Free(b);
    for (BYTE* b : win_) Free(b);
    for (LONG* v : vsum_) Free(v);
  }
  bool Init() {
    k_ = img_->factor;
    n_ = img_->outBytes;
    ch_ = ChannelsOf(img_->src.dwFormat);
    const unsigned long long outRow = (static_cast<unsigned long long>(img_->out.lWidth) + 20) * n_;
    for (int j = 0; j < k_; ++j)
      if (!(out_[j] = static_cast<BYTE*>(Alloc(outRow)))) return false;
    const unsigned long long srcRow = (static_cast<unsigned long long>(img_->src.lWidth) + 4) * img_->srcBytes;
    for (BYTE*& b : win_)
      if (!(b = static_cast<BYTE*>(Alloc(srcRow)))) return false;
    for (int j = 1; j < k_; ++j)
      if (!(vsum_[j - 1] = static_cast<LONG*>(Alloc((static_cast<unsigned long long>(img_->src.lWidth) + 4) * 3 * sizeof(LONG)))))
        return false;
    tables_ = EngineKernels(img_->engine, k_, sharp_);
    return tables_ != nullptr;
  }
  bool Begin(LONG x0, LONG y0, LONG x1, LONG y1) override {
    x0_ = x0, y0_ = y0, x1_ = x1, y1_ = y1;
    const LONG sw = img_->src.lWidth, sh = img_->src.lHeight;
    lx0_ = std::max(x0 / k_ - 1, 0);
    ly0_ = std::max(y0 / k_ - 1, 0);
    lx1_ = std::min(x1 / k_ + 3, sw - 1);
    ly1_ = std::min(y1 / k_ + 2, sh - 1);
    return lower_->Begin(lx0_, ly0_, lx1_, ly1_);
  }
  const BYTE* First() override {
    fetched_ = ly0_ - 1;
    sy_ = y0_ / k_;
    phase_ = y0_ % k_;
    Band();
    return Row();
  }
  const BYTE* Next() override {
    if (++phase_ == k_) {
      phase_ = 0;
      if (sy_ < img_->src.lHeight - 1) ++sy_;
      Band();
    }
    return Row();
  }

 private:
  const BYTE* Row() const { return out_[phase_] + static_cast<size_t>(x0_ % k_) * n_; }

  // The source row `row` (rows past the region repeat its nearest row).
  const BYTE* Source(LONG row) {
    row = std::clamp(row, ly0_, ly1_);
    const size_t bytes = static_cast<size_t>(lx1_ - lx0_ + 1) * img_->srcBytes;
    while (fetched_ < row) {
      const BYTE* src = fetched_ < ly0_ ? lower_->First() : lower_->Next();
      ++fetched_;
      std::memcpy(win_[(fetched_ - ly0_) % 5], src, bytes);
    }
    return win_[(row - ly0_) % 5];
  }

  // The k output rows of source row sy_, for the source columns of the region. The
  // vertical kernels run once per column (unrounded sums in 1/1024), and every
  // output pixel takes one horizontal kernel over four of them.
  void Band() {
    switch (k_) {
      case 2: BandOf<2>(); break;
      case 3: BandOf<3>(); break;
      default: BandOf<4>(); break;
    }
  }
  // Every sum fits 32 bits: a vertical sum is at most 255 x 2392 (the largest sum of
  // absolute weights of a phase), and a horizontal one of those at most 1.46 x 10^9.
  template <int K>
  void BandOf() {
    const BYTE* rows[4];
    for (int u = 0; u < 4; ++u) rows[u] = Source(sy_ - 1 + u);
    const int sn = img_->srcBytes;
    const LONG first = x0_ / K, last = x1_ / K, cols = lx1_ - lx0_ + 1;
    const int offs[3] = {ch_.r, ch_.g, ch_.b};
    for (int j = 1; j < K; ++j) {
      const LONG* const* tv = tables_->tap[j - 1];
      LONG* v = vsum_[j - 1];
      for (LONG x = 0; x < cols; ++x)
        for (int c = 0; c < 3; ++c) {
          const size_t at = static_cast<size_t>(x) * sn + offs[c];
          v[3 * x + c] = tv[0][rows[0][at]] + tv[1][rows[1][at]] + tv[2][rows[2][at]] + tv[3][rows[3][at]];
        }
    }
    const BYTE* r1 = rows[1];
    for (LONG sx = first; sx <= last; ++sx) {
      LONG tap[4];
      for (int t = 0; t < 4; ++t) tap[t] = std::clamp(sx - 1 + t, lx0_, lx1_) - lx0_;
      const size_t at = static_cast<size_t>(sx - first) * K * n_;
      for (int c = 0; c < 3; ++c) {
        const int o = offs[c];
        const BYTE p0 = r1[tap[0] * sn + o], p1 = r1[tap[1] * sn + o], p2 = r1[tap[2] * sn + o], p3 = r1[tap[3] * sn + o];
        BYTE* o0 = out_[0] + at + o;
        o0[0] = p1;
        for (int i = 1; i < K; ++i) {
          const LONG* const* tw = tables_->tap[i - 1];
          o0[static_cast<size_t>(i) * n_] =
              static_cast<BYTE>(Clamp255((tw[0][p0] + tw[1][p1] + tw[2][p2] + tw[3][p3] + 512) >> 10));
        }
        for (int j = 1; j < K; ++j) {
          const LONG* v = vsum_[j - 1];
          const LONG v0 = v[3 * tap[0] + c], v1 = v[3 * tap[1] + c], v2 = v[3 * tap[2] + c], v3 = v[3 * tap[3] + c];
          BYTE* oj = out_[j] + at + o;
          oj[0] = static_cast<BYTE>(Clamp255((v1 + 512) >> 10));
          for (int i = 1; i < K; ++i) {
            const LONG* w = tables_->weight[i - 1];
            oj[static_cast<size_t>(i) * n_] =
                static_cast<BYTE>(Clamp255((w[0] * v0 + w[1] * v1 + w[2] * v2 + w[3] * v3 + 0x80000) >> 20));
          }
        }
      }
    }
  }

  ImageBody* img_;
  Stage* lower_;
  bool sharp_;
  const KernelTables* tables_ = nullptr;
  int k_ = 1, n_ = 3;
  Channels ch_{};
  BYTE* out_[4] = {};
  BYTE* win_[5] = {};
  LONG* vsum_[3] = {};  // per phase j / k: the vertical sums of every column, red, green, blue
  LONG x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0, lx0_ = 0, ly0_ = 0, lx1_ = 0, ly1_ = 0;
  LONG sy_ = 0, fetched_ = 0;
  int phase_ = 0;
};

}  // namespace

Stage* MakeEnlargeStage(ImageBody* img, Stage* lower, bool sharp) {
  return MakeStage<EnlargeStage>(lower, img, lower, sharp);
}

}  // namespace enh

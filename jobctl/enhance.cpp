// The image enhancement engine's calls: the engine and image objects, the geometry,
// feeding the statistics, the fragment store, the source stage that composes rows
// from it, the pipeline and the rendering of a region.
#include <algorithm>
#include <cstring>

#include "enhance_internal.h"

// One engine serves many images: they copy its work parameters when opened and share its luminance
// and kernel tables through a pointer. The engine must therefore outlive the calls that still use
// it for an image.
struct EnhEngine {
  LONG enhance, resample;
  EnhanceParams params;
  enh::WorkParams work;
  enh::KernelTables* kernels[2][3];  // [sharp][factor - 2], built on first use
  enh::Luminance* lum;
};

struct EnhImage : enh::ImageBody {};

namespace enh {

namespace {

// Sides beyond this are refused, so that every row buffer and every product of
// sizes stays far inside 32 bits.
constexpr LONG kMaxSide = 1 << 18;

// The value must equal KLENH_DPI of one of the six listed resolutions; EnhSetGeometry refuses
// anything in between.
bool IsResolution(DWORD r) {
  for (DWORD d : {120u, 180u, 300u, 360u, 600u, 720u})
    if (r == KLENH_DPI(d)) return true;
  return false;
}

}  // namespace

// Gives the byte offsets of red, green and blue and then the pixel size in bytes. An unknown order
// code falls through to blue first with three bytes, so callers that must refuse such a code go
// through OrderAgrees first.
Channels ChannelsOf(DWORD format) {
  switch (format & 0xFFFF) {
    case KLENH_ORDER_RGB: return {0, 1, 2, 3};
    case KLENH_ORDER_XRGB: return {1, 2, 3, 4};
    case KLENH_ORDER_BGRX: return {2, 1, 0, 4};
    default: return {2, 1, 0, 3};
  }
}

// Accepts a format when its order code is one of the four known ones and the stated depth matches
// it. KLENH_ORDER_XRGB has 4 bytes, for instance, so it needs 32 bits per pixel and 24 is refused.
bool OrderAgrees(DWORD format, LONG bpp) {
  const DWORD code = format & 0xFFFF;
  if (code != KLENH_ORDER_RGB && code != KLENH_ORDER_BGR && code != KLENH_ORDER_XRGB && code != KLENH_ORDER_BGRX)
    return false;
  return ChannelsOf(format).bytes * 8 == bpp;
}

// GPTR memory comes back zeroed, and the engine, image and statistics rely on that because no
// constructor runs for them. A request for zero bytes gives null, which callers read as out of
// memory.
void* Alloc(unsigned long long bytes) {
  if (bytes == 0 || bytes > 0x7FFFFFF0ull) return nullptr;
  return GlobalAlloc(GPTR, static_cast<SIZE_T>(bytes));
}

// GlobalFree returns null on success, so true means released. A null block counts as released,
// which lets cleanup code pass pointers that were never filled.
bool Free(void* block) { return !block || GlobalFree(block) == nullptr; }

// Turns caller parameters into the working set, starting from defaults when p is null. The order
// matters: the switches for kind 2 are cleared before the smoothing adjustment at the end looks at
// flagA.
void MakeWorkParams(const EnhanceParams* p, WorkParams* w) {
  *w = WorkParams{};
  if (p) {
    w->kind = p->lKind;
    w->flagA = p->lFlagA != 0;
    w->flagB = p->lFlagB != 0;
    w->mode = p->lMode;
  }
  w->steps = KLENH_STEP_TABLES | KLENH_STEP_CURVE | KLENH_STEP_SATURATION;
  static const LONG kDerived[3][11] = {
      {0, 255, 500, 500, 100, 106, 5, 5, 3, 5, 5},
      {0, 255, 500, 500, 133, 128, 0, 0, 3, 5, 5},
      {0, 255, 500, 500, 120, 128, 3, 0, 0, 5, 5},
  };
  // An unknown kind keeps its flags and mode but gets no table row, and derived stays at its
  // default.
  if (w->kind < 0 || w->kind > 2) return;
  std::memcpy(w->d, kDerived[w->kind], sizeof w->d);
  w->derived = true;
  // A toned monochrome picture: no colour smoothing, saturation or colour classes.
  if (w->kind == 2) {
    w->flagA = 0;
    w->steps &= ~KLENH_STEP_SATURATION;
    w->mode = 0;
  }
  // With smoothing on, the last two entries move from 5 and 5 to 6 and 4. Kind 2 has already
  // cleared flagA, so it keeps 5 and 5.
  if (w->flagA) {
    w->d[9] += 1;
    w->d[10] -= 1;
  }
}

// ---------------------------------------------------------------------------
// Engine internals

const Luminance& EngineLuminance(const EnhEngine* e) { return *e->lum; }

KernelTables* BuildKernels(int k, bool sharp);

// Returns the kernels for enlargement factor k, which must be 2 to 4, building them on the first
// request. A failed build leaves the slot null, so the next request tries again. The engine owns
// the tables and EnhDestroy frees them; callers must not.
const KernelTables* EngineKernels(EnhEngine* e, int k, bool sharp) {
  if (k < 2 || k > 4) return nullptr;
  KernelTables*& t = e->kernels[sharp ? 1 : 0][k - 2];
  if (!t) t = BuildKernels(k, sharp);
  return t;
}

// ---------------------------------------------------------------------------
// The fragment store

namespace {

constexpr DWORD kNodesPerBlock = 256;

// Grows an array of pointers to hold `need` entries; false without memory.
template <typename T>
bool Reserve(T**& array, DWORD& room, DWORD count, DWORD need) {
  if (need <= room) return true;
  // Room starts at 16 and doubles: from 16 entries, a need of 300 gives 512. This keeps the cost
  // of adding pointers one at a time low.
  DWORD grown = room ? room : 16;
  while (grown < need) grown *= 2;
  auto* bigger = static_cast<T**>(Alloc(static_cast<unsigned long long>(grown) * sizeof(T*)));
  if (!bigger) return false;
  // The first count entries are carried over. A caller that passes zero, as SourceStage::Begin
  // does, gives up the old contents.
  if (count) std::memcpy(bigger, array, count * sizeof(T*));
  Free(array);
  array = bigger;
  room = grown;
  return true;
}

// Hands out a cleared node from the free list, adding a block of 256 when the list is empty.
// Blocks never move or shrink until FreeStore, so pointers to nodes held in the live list stay
// valid as the store grows.
Fragment* TakeNode(ImageBody* img) {
  if (!img->freeList) {
    // Room for the block's pointer is secured before the block itself, so a block that was
    // allocated can always be recorded and later freed.
    if (!Reserve(img->blocks, img->blockRoom, img->blockCount, img->blockCount + 1)) return nullptr;
    auto* block = static_cast<Fragment*>(Alloc(sizeof(Fragment) * kNodesPerBlock));
    if (!block) return nullptr;
    img->blocks[img->blockCount++] = block;
    // Pushing from the end backwards leaves block[0] at the head, so nodes are handed out in
    // address order.
    for (DWORD i = kNodesPerBlock; i-- > 0;) {
      block[i].nextFree = img->freeList;
      img->freeList = &block[i];
    }
  }
  Fragment* f = img->freeList;
  img->freeList = f->nextFree;
  *f = Fragment{};
  return f;
}

// Orders by top row, then by order of arrival. The top row comes first because SourceStage::Begin
// does a binary search on it.
bool BeforeInStore(const Fragment* a, const Fragment* b) {
  return a->y != b->y ? a->y < b->y : a->serial < b->serial;
}

// Nodes live inside the blocks, so freeing the blocks releases them all. A failed release clears
// ok but does not stop the rest.
void FreeStore(ImageBody* img, bool* ok) {
  for (DWORD i = 0; i < img->blockCount; ++i)
    if (!Free(img->blocks[i])) *ok = false;
  if (!Free(img->blocks) || !Free(img->live)) *ok = false;
  img->blocks = nullptr;
  img->live = nullptr;
  img->blockCount = img->blockRoom = img->liveCount = img->liveRoom = 0;
  img->freeList = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The source stage: rows composed from the fragments at their absolute columns.

class SourceStage : public Stage {
 public:
  // Allocation is left to Init, which can report failure. The row pointers start as null, so the
  // destructor copes with a stage that was only partly set up.
  explicit SourceStage(ImageBody* img) : img_(img) {}
  ~SourceStage() override {
    for (BYTE* r : rows_) Free(r);
    Free(overlap_);
  }
  bool Init() {
    // Compose writes up to two pixels past the region's last column, so the buffers are wider than
    // the picture.
    const unsigned long long bytes = (static_cast<unsigned long long>(img_->src.lWidth) + 4) * img_->srcBytes;
    for (BYTE*& r : rows_)
      if (!(r = static_cast<BYTE*>(Alloc(bytes)))) return false;
    rowBytes_ = static_cast<DWORD>(bytes);
    return true;
  }
  // Picks the fragments that meet the region, whose bounds are inclusive, and readies them for one
  // pass from top to bottom. It must run before First, and again whenever the store or the region
  // changes, because overlap_ holds pointers to live nodes.
  bool Begin(LONG left, LONG top, LONG right, LONG bottom) override {
    l_ = left, t_ = top, r_ = right, b_ = bottom;
    overlapCount_ = 0;
    if (!Reserve(overlap_, overlapRoom_, 0, img_->liveCount)) return false;
    if (!img_->liveSorted) {
      std::sort(img_->live, img_->live + img_->liveCount, BeforeInStore);
      img_->liveSorted = true;
    }
    // Fragments start at most `tallest` rows above the region and at its bottom row.
    const long long from = static_cast<long long>(top) - img_->tallest + 1;
    Fragment** begin = img_->live;
    Fragment** end = img_->live + img_->liveCount;
    Fragment** lo = std::lower_bound(begin, end, from, [](const Fragment* f, long long y) { return f->y < y; });
    // The list is sorted by top row, so the first fragment that starts below the region ends the
    // scan.
    for (Fragment** p = lo; p != end && (*p)->y <= bottom; ++p) {
      Fragment* f = *p;
      const bool meets = f->x <= right && f->x + f->width - 1 >= left && f->y + f->height - 1 >= top;
      f->outside = !meets;
      if (!meets) continue;
      // These marks belong to one pass. Left over from an earlier region, finished would make
      // Compose skip a fragment that is needed again.
      f->finished = f->touched = false;
      overlap_[overlapCount_++] = f;
    }
    // Later fragments are drawn over earlier ones: store order.
    std::sort(overlap_, overlap_ + overlapCount_,
              [](const Fragment* a, const Fragment* b) { return a->serial < b->serial; });
    return true;
  }
  // Starts at the region's top row and returns a pointer to column l_. The buffers themselves are
  // indexed by absolute picture column.
  const BYTE* First() override {
    for (BYTE* r : rows_) std::memset(r, 0, rowBytes_);
    ring_ = 0;
    row_ = t_;
    Compose(row_, rows_[ring_]);
    return rows_[ring_] + static_cast<size_t>(l_) * img_->srcBytes;
  }
  // Composes the next row into the next of five buffers, so a returned row stays intact through
  // the following four calls. At the picture's last row it stops advancing and returns that row
  // again, which repeats the bottom edge for a caller that reads beyond it.
  const BYTE* Next() override {
    if (row_ < img_->src.lHeight - 1) {
      ++row_;
      ring_ = (ring_ + 1) % 5;
      Compose(row_, rows_[ring_]);
    }
    return rows_[ring_] + static_cast<size_t>(l_) * img_->srcBytes;
  }

 private:
  // Builds picture row y in buf. Rows must be asked for in ascending order within a pass, because
  // a fragment marked finished is not looked at again.
  void Compose(LONG y, BYTE* buf) {
    const int n = img_->srcBytes;
    // The region and its two extra columns start at 255, so places that no fragment covers come
    // out white.
    std::memset(buf + static_cast<size_t>(l_) * n, 255, static_cast<size_t>(r_ - l_ + 3) * n);
    const bool bottomUp = (img_->src.dwFormat & KLENH_BOTTOM_UP) != 0;
    for (DWORD i = 0; i < overlapCount_; ++i) {
      Fragment* f = overlap_[i];
      if (f->finished) continue;
      if (y < f->y || y > f->y + f->height - 1) {
        // The fragment was used on an earlier row and y has now left it, so later rows can skip
        // it. One that has not been touched yet may still begin further down.
        if (f->touched) f->finished = true;
        continue;
      }
      f->touched = true;
      // A bottom-up fragment has its lowest picture row first in memory. With f->y 95 and height
      // 5, picture row 99 is memory row 0 and row 95 is memory row 4.
      const LONG memRow = bottomUp ? f->y + f->height - 1 - y : y - f->y;
      const LONG from = std::max(f->x, l_), to = std::min(f->x + f->width - 1, r_);
      if (from > to) continue;
      const BYTE* src = f->first + static_cast<size_t>(memRow) * f->rowBytes + static_cast<size_t>(from - f->x) * n;
      std::memcpy(buf + static_cast<size_t>(from) * n, src, static_cast<size_t>(to - from + 1) * n);
    }
    // The region's last column is repeated into the two to its right.
    BYTE* last = buf + static_cast<size_t>(r_) * n;
    std::memcpy(last + n, last, n);
    std::memcpy(last + 2 * n, last, n);
  }

  ImageBody* img_;
  BYTE* rows_[5] = {};
  DWORD rowBytes_ = 0;
  Fragment** overlap_ = nullptr;
  DWORD overlapCount_ = 0, overlapRoom_ = 0;
  LONG l_ = 0, t_ = 0, r_ = 0, b_ = 0;
  LONG row_ = 0;
  int ring_ = 0;
};

SourceStage* MakeSourceStage(ImageBody* img) {
  SourceStage* s = Make<SourceStage>(img);
  if (s && !s->Init()) {
    Unmake(s);
    return nullptr;
  }
  return s;
}

}  // namespace enh

using namespace enh;

namespace {

// Builds the pipeline of a ready image: kEnhOk or kEnhMemory (nothing left made).
EnhResult BuildPipeline(EnhImage* img) {
  SourceStage* source = MakeSourceStage(img);
  if (!source) return kEnhMemory;
  // With factor 1 and no enhancement the source stage stays on top, and EnhRender copies the
  // composed rows unchanged.
  Stage* top = source;
  if (img->factor > 1) {
    // The enlargement's kernel takes flag B; the correction below does not sharpen too.
    const bool sharp = img->w.flagB != 0;
    img->w.flagB = 0;
    if (img->enhance && !(top = MakeCorrectionStage(img, top))) return kEnhMemory;
    top = MakeEnlargeStage(img, top, sharp);
  } else if (img->enhance) {
    top = MakeCorrectionStage(img, top);
  }
  if (!top) return kEnhMemory;
  img->top = top;
  img->source = source;
  // State 3 is what EnhAddFragment, EnhRender and EnhReleaseFragments require.
  img->state = 3;
  return kEnhOk;
}

// A row must hold at least the picture's width in pixels; padding is allowed. The product is taken
// in 64 bits so that a huge width cannot wrap and pass.
bool ValidPictureDesc(const EnhImageDesc& d, int bytes) {
  return d.lWidth > 0 && d.lHeight > 0 && d.lRowBytes >= 0 &&
         static_cast<unsigned long long>(d.lRowBytes) >= static_cast<unsigned long long>(d.lWidth) * bytes;
}

}  // namespace

// At least one of enhance and resample must be 1, and parameters are required only for enhancing.
// Without them the zeroed params are used to derive the work parameters.
EnhResult EnhCreate(LONG enhance, LONG resample, const EnhanceParams* parameters, EnhEngine** engine) {
  if (!engine) return kEnhNullPointer;
  *engine = nullptr;
  if ((enhance != 0 && enhance != 1) || (resample != 0 && resample != 1)) return kEnhBadValue;
  if (!enhance && !resample) return kEnhBadValue;
  if (enhance && !parameters) return kEnhNullPointer;
  auto* e = static_cast<EnhEngine*>(Alloc(sizeof(EnhEngine)));
  if (!e) return kEnhMemory;
  e->lum = static_cast<Luminance*>(Alloc(sizeof(Luminance)));
  if (!e->lum) {
    Free(e);
    return kEnhMemory;
  }
  // The weights 38, 76 and 14 add up to 128, so the three entries for a white pixel sum to 255 *
  // 128 = 32640. Tables spare three multiplications per sampled pixel.
  for (LONG v = 0; v < 256; ++v) {
    e->lum->r[v] = 38 * v;
    e->lum->g[v] = 76 * v;
    e->lum->b[v] = 14 * v;
  }
  e->enhance = enhance;
  e->resample = resample;
  if (enhance) e->params = *parameters;
  MakeWorkParams(&e->params, &e->work);
  *engine = e;
  return kEnhOk;
}

EnhResult EnhDestroy(EnhEngine* engine) {
  if (!engine) return kEnhNullHandle;
  bool ok = true;
  for (auto& kind : engine->kernels)
    for (KernelTables* t : kind)
      if (!Free(t)) ok = false;
  if (!Free(engine->lum)) ok = false;
  if (!Free(engine)) ok = false;
  return ok ? kEnhOk : kEnhReleaseFailed;
}

// Creates an image in state 0. Parameters given here replace the engine's for this image alone;
// null takes a copy of the engine's derived set.
EnhResult EnhOpenImage(EnhEngine* engine, const EnhanceParams* parameters, EnhImage** image) {
  if (!engine) return kEnhNullHandle;
  if (!image) return kEnhNullPointer;
  *image = nullptr;
  auto* img = static_cast<EnhImage*>(Alloc(sizeof(EnhImage)));
  if (!img) return kEnhMemory;
  img->engine = engine;
  img->enhance = engine->enhance != 0;
  img->factor = 1;
  img->sampleStep = 2;
  img->liveSorted = true;
  if (parameters) MakeWorkParams(parameters, &img->w);
  else img->w = engine->work;
  *image = img;
  return kEnhOk;
}

// Fixes sizes, enlargement factor and margins, once per image. It may come before or after the
// last EnhFeed; whichever comes second builds the pipeline.
EnhResult EnhSetGeometry(EnhImage* img, LONG mode, const EnhImageDesc* source, EnhImageDesc* destination,
                         DWORD* resolution, LONG one, LONG* marginLeft, LONG* marginTop, LONG* marginRight,
                         LONG* marginBottom) {
  if (!img) return kEnhNullHandle;
  if (mode < 0 || mode > 2) return kEnhBadValue;
  if (!source || !destination || !marginLeft || !marginTop || !marginRight || !marginBottom || !resolution)
    return kEnhNullPointer;
  if (img->geometrySet) return kEnhOutOfOrder;
  if (!IsResolution(*resolution)) return kEnhBadResolution;
  if (one != 1) return kEnhNotOne;
  if (!OrderAgrees(source->dwFormat, source->lBitsPerPixel)) return kEnhBadSourceOrder;
  if (!OrderAgrees(destination->dwFormat, destination->lBitsPerPixel)) return kEnhBadDestOrder;
  // Source and output must share one channel order, so rows can pass through the stages without
  // their bytes being rearranged.
  if ((source->dwFormat & 0xFFFF) != (destination->dwFormat & 0xFFFF)) return kEnhOrderMismatch;
  if (source->lWidth < 1 || source->lHeight < 1 || source->lWidth > kMaxSide || source->lHeight > kMaxSide)
    return kEnhBadValue;
  // An engine made without resampling treats each request as mode 0, which keeps the source size.
  if (!img->engine->resample) mode = 0;
  if (mode != 0 && destination->lHeight < 1) return kEnhBadValue;
  EnhImageDesc out = *destination;
  int factor = 1;
  DWORD outResolution = *resolution;
  if (mode == 0) {
    if (!img->enhance) return kEnhNothingToDo;
    out.lWidth = source->lWidth;
    out.lHeight = source->lHeight;
  } else {
    const Enlargement e = ChooseEnlargement(source->lWidth, source->lHeight, destination->lHeight, *resolution);
    if (e.factor == 1 && !img->enhance) return kEnhNothingToDo;
    factor = e.factor;
    out.lWidth = e.width;
    out.lHeight = e.height;
    outResolution = e.resolution;
  }
  img->factor = factor;
  img->scaling = mode == 2 || factor != 1;
  // Context margins: the source pixels read beyond a region.
  LONG a = 0, b = 0;
  if (img->scaling && factor != 1) {
    // Smoothing together with enlargement needs the widest context, 3 pixels before and 4 after
    // the region; enlargement alone needs 1 and 2.
    const bool smoothing = img->enhance && img->w.flagA;
    a = smoothing ? 3 : 1;
    b = smoothing ? 4 : 2;
  } else if (img->enhance && (img->w.flagA || img->w.flagB)) {
    a = b = 2;
  }
  img->margins[0] = img->margins[1] = a;
  img->margins[2] = img->margins[3] = b;
  *marginLeft = *marginTop = a;
  *marginRight = *marginBottom = b;
  img->src = *source;
  img->srcBytes = ChannelsOf(source->dwFormat).bytes;
  // The stored source row size is the tight one. Fragments carry their own row size, so the
  // caller's value is not needed here.
  img->src.lRowBytes = source->lWidth * img->srcBytes;
  img->dst = *destination;
  img->dstBytes = ChannelsOf(destination->dwFormat).bytes;
  img->out = out;
  img->outBytes = img->dstBytes;
  if (mode == 0) {
    destination->lWidth = out.lWidth;
    destination->lHeight = out.lHeight;
  } else {
    // Mode 1 reports the chosen size back to the caller. Mode 2 leaves the caller's size as it
    // was, but both report the resolution.
    if (mode == 1) {
      destination->lWidth = out.lWidth;
      destination->lHeight = out.lHeight;
    }
    *resolution = outResolution;
  }
  // The sampling step grows with the shorter side: 2400 by 3600 pixels gives 2400 / 1000 + 1 = 3.
  // Before the geometry is set, the step of 2 from EnhOpenImage applies.
  img->sampleStep = std::min(source->lWidth, source->lHeight) / 1000 + 1;
  img->geometrySet = true;
  if (img->state == 2) return BuildPipeline(img);
  return kEnhOk;
}

// Gathers statistics over any number of calls and analyses them when last is 1. Description or
// pixels may be null, so a final call can close the feeding without adding a picture.
EnhResult EnhFeed(EnhImage* img, const EnhImageDesc* description, const BYTE* pixels, LONG last) {
  if (!img) return kEnhNullHandle;
  if (last != 0 && last != 1) return kEnhBadValue;
  if (img->state >= 2) return kEnhOutOfOrder;
  if (description && pixels && !ValidPictureDesc(*description, ChannelsOf(description->dwFormat).bytes))
    return kEnhBadValue;
  if (img->state == 0) {
    img->stats = static_cast<Statistics*>(Alloc(sizeof(Statistics)));
    if (!img->stats) return kEnhMemory;
    img->state = 1;
  }
  if (description && pixels)
    Sample(img->stats, EngineLuminance(img->engine), img->w.mode, img->sampleStep, *description, pixels);
  if (!last) return kEnhOk;
  EnhResult r = Analyse(img->stats, &img->w, &img->v, nullptr);
  // The picture needs no correction, so a pipeline built afterwards leaves the correction stage
  // out.
  if (r == kEnhNothingToCorrect) img->enhance = false;
  // The statistics are finished with whatever the analysis returned, and state 2 refuses further
  // feeding.
  const bool freed = Free(img->stats);
  img->stats = nullptr;
  img->state = 2;
  if (r != kEnhOk) return r;
  if (!freed) return kEnhReleaseFailed;
  if (img->geometrySet) return BuildPipeline(img);
  return kEnhOk;
}

// Records where a fragment lies, clipped to the picture. The pixels are not copied: rendering
// reads them through f->first, so the caller's buffer must stay in place until the fragment is
// released or the image is closed.
EnhResult EnhAddFragment(EnhImage* img, LONG x, LONG y, const EnhImageDesc* description, const BYTE* pixels) {
  if (!img) return kEnhNullHandle;
  if (!description || !pixels) return kEnhNullPointer;
  if (!img->geometrySet) return kEnhNoGeometry;
  if (img->state != 3) return kEnhNotReady;
  const LONG w = description->lWidth, h = description->lHeight;
  if (w < 1 || h < 1) return kEnhOk;  // nothing to keep
  if (description->lRowBytes < 0 ||
      static_cast<unsigned long long>(description->lRowBytes) < static_cast<unsigned long long>(w) * img->srcBytes)
    return kEnhBadValue;
  const long long sw = img->src.lWidth, sh = img->src.lHeight;
  // These sums are 64 bits wide because x and y come from the caller and may lie near the limits
  // of a LONG.
  const long long right = static_cast<long long>(x) + w - 1, bottom = static_cast<long long>(y) + h - 1;
  // Wholly outside the picture: accepted and ignored.
  if (x >= sw || y >= sh || right < 0 || bottom < 0) return kEnhOk;
  const long long x0 = std::max<long long>(x, 0), y0 = std::max<long long>(y, 0);
  const long long kw = std::min(sw - 1, right) - x0 + 1, kh = std::min(sh - 1, bottom) - y0 + 1;
  long long cutRows = 0;
  // Counts the rows to skip at the start of memory, which for bottom-up data are the lowest ones.
  // In a picture 100 rows high, a fragment at y 95 with 10 rows ends at 104, so 5 rows are skipped
  // and 95 to 99 remain.
  if (img->src.dwFormat & KLENH_BOTTOM_UP) cutRows = std::max<long long>(bottom - (sh - 1), 0);
  else cutRows = y < 0 ? -static_cast<long long>(y) : 0;
  const long long cutCols = x < 0 ? -static_cast<long long>(x) : 0;
  // The list entry is reserved before a node is taken; the other way round, a failure here would
  // leave a node in neither the live nor the free list.
  if (!Reserve(img->live, img->liveRoom, img->liveCount, img->liveCount + 1)) return kEnhMemory;
  Fragment* f = TakeNode(img);
  if (!f) return kEnhMemory;
  f->inUse = true;
  f->x = static_cast<LONG>(x0);
  f->y = static_cast<LONG>(y0);
  f->width = static_cast<LONG>(kw);
  f->height = static_cast<LONG>(kh);
  f->rowBytes = description->lRowBytes;
  f->first = pixels + cutRows * description->lRowBytes + cutCols * img->srcBytes;
  f->serial = img->serial++;
  // Comparing with the last entry is enough: a list in order stays so if the new fragment belongs
  // after it. Otherwise the next Begin sorts once, however many were added.
  if (img->liveCount && !BeforeInStore(img->live[img->liveCount - 1], f)) img->liveSorted = false;
  img->live[img->liveCount++] = f;
  img->tallest = std::max(img->tallest, f->height);
  return kEnhOk;
}

// Renders the part of the output that starts at x, y and has output's size. The four unnamed
// values are ignored.
EnhResult EnhRender(EnhImage* img, LONG, LONG, LONG, LONG, const EnhImageDesc* output, BYTE* pixels, LONG x, LONG y) {
  if (!img) return kEnhNullHandle;
  if (!output || !pixels) return kEnhNullPointer;
  if (!img->geometrySet) return kEnhNoGeometry;
  if (img->state != 3) return kEnhNotReady;
  const int n = img->outBytes;
  if (output->lWidth < 1 || output->lHeight < 1) return kEnhOk;
  if (!ValidPictureDesc(*output, n)) return kEnhBadValue;
  // Only the part of the region inside the output geometry is produced.
  const long long x0 = std::max<long long>(x, 0), y0 = std::max<long long>(y, 0);
  // Bounds become inclusive here. With x -2 and width 10 the columns produced are 0 to 7, and the
  // copy below starts two pixels into each output row; what lies outside the geometry is left
  // untouched in the caller's buffer.
  const long long x1 = std::min<long long>(static_cast<long long>(x) + output->lWidth, img->out.lWidth) - 1;
  const long long y1 = std::min<long long>(static_cast<long long>(y) + output->lHeight, img->out.lHeight) - 1;
  if (x0 > x1 || y0 > y1) return kEnhOk;
  if (!img->top->Begin(static_cast<LONG>(x0), static_cast<LONG>(y0), static_cast<LONG>(x1), static_cast<LONG>(y1)))
    return kEnhMemory;
  const bool bottomUp = (output->dwFormat & KLENH_BOTTOM_UP) != 0;
  const size_t bytes = static_cast<size_t>(x1 - x0 + 1) * n;
  for (long long row = y0; row <= y1; ++row) {
    const BYTE* src = row == y0 ? img->top->First() : img->top->Next();
    // Row positions count from the requested y, not the clipped y0. For a bottom-up output of 10
    // rows at y 20, picture row 20 goes to memory row 9.
    const long long at = bottomUp ? output->lHeight - 1 - (row - y) : row - y;
    std::memcpy(pixels + at * output->lRowBytes + (x0 - x) * n, src, bytes);
  }
  return kEnhOk;
}

// Drops fragments that lie wholly inside the inclusive rectangle, judged by their clipped
// position; one that sticks out by a pixel is kept whole. Survivors move down in their old order,
// so liveSorted stays true if it was.
EnhResult EnhReleaseFragments(EnhImage* img, LONG left, LONG top, LONG right, LONG bottom) {
  if (!img) return kEnhNullHandle;
  if (!img->geometrySet) return kEnhNoGeometry;
  if (img->state != 3) return kEnhNotReady;
  DWORD kept = 0;
  LONG tallest = 0;
  for (DWORD i = 0; i < img->liveCount; ++i) {
    Fragment* f = img->live[i];
    const bool inside = f->x >= left && f->y >= top && static_cast<long long>(f->x) + f->width - 1 <= right &&
                        static_cast<long long>(f->y) + f->height - 1 <= bottom;
    if (!inside) {
      img->live[kept++] = f;
      tallest = std::max(tallest, f->height);
      continue;
    }
    *f = Fragment{};
    // The node returns to the free list for TakeNode to reuse; its block stays allocated until the
    // image is closed.
    f->nextFree = img->freeList;
    img->freeList = f;
  }
  img->liveCount = kept;
  // Recomputed from the survivors, so that Begin's search does not keep reaching back for a tall
  // fragment that is gone.
  img->tallest = tallest;
  return kEnhOk;
}

// The pipeline goes first, since its source stage points into the image and its store. A failed
// release is remembered and the remaining parts are still freed.
EnhResult EnhCloseImage(EnhImage* img) {
  if (!img) return kEnhNullHandle;
  bool ok = Unmake(img->top);
  if (!Free(img->stats)) ok = false;
  FreeStore(img, &ok);
  if (!Free(img)) ok = false;
  return ok ? kEnhOk : kEnhReleaseFailed;
}

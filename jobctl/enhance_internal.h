// Inside the image enhancement engine: its parameters, statistics, correction values,
// tone tables, the row stages of its pipeline and the engine and image objects. The
// engine's files share it; its tests read the values it computes.
#pragma once

#include <new>

#include "enhance.h"

namespace enh {

// Byte offsets of red, green and blue and the bytes of a pixel of a channel-order
// code; a code outside the four is read as code 2.
struct Channels {
  int r, g, b, bytes;
};
Channels ChannelsOf(DWORD format);
// Whether the format's code is one of the four and its bytes agree with bpp.
bool OrderAgrees(DWORD format, LONG bpp);

// A zero-filled block; NULL when it cannot be had (or the size does not fit).
void* Alloc(unsigned long long bytes);
// Frees a block of Alloc; false when the platform refused (NULL is fine).
bool Free(void* block);
template <typename T, typename... A>
T* Make(A&&... a) {
  void* p = Alloc(sizeof(T));
  return p ? new (p) T(static_cast<A&&>(a)...) : nullptr;
}
template <typename T>
bool Unmake(T* p) {
  if (!p) return true;
  p->~T();
  return Free(p);
}

// The working parameter set: the caller's six words, the correction steps and the
// eleven parameters derived from the kind.
#define KLENH_STEP_TABLES 0x1
#define KLENH_STEP_CURVE 0x2
#define KLENH_STEP_SATURATION 0x4
#define KLENH_MODE_SKY 0x2
#define KLENH_MODE_SKIN 0x4
struct WorkParams {
  LONG kind, flagA, flagB, mode, reserved[2];
  LONG steps;
  LONG d[11];    // D0 output low, D1 output high, D2/D3 cut divisors, D4 gamma x 100,
                 // D5 target mean, D6 contrast, D7 saturation, D8 coupling,
                 // D9/D10 sharpening threshold and gain scales
  bool derived;  // d[] was set (the kind is 0, 1 or 2)
};
// The set for the caller's parameters (all zero for NULL).
void MakeWorkParams(const EnhanceParams* p, WorkParams* w);

// The statistics accumulators. Channels in the order Y, red, green, blue.
struct Statistics {
  DWORD all[4][256], edge[4][256], skin[4][256], sky[4][256];
  DWORD steps[256];
  DWORD count, edgeCount, skinCount, skyCount, stepCount;
  DWORD sat[512];
  DWORD satCount;
};
// The engine's luminance tables: 38 v, 76 v and 14 v.
struct Luminance {
  LONG r[256], g[256], b[256];
};
// Samples every step-th row and column of a picture into s.
void Sample(Statistics* s, const Luminance& lum, LONG mode, LONG step, const EnhImageDesc& d, const BYTE* pixels);

// The correction values V0..V30 of the analysis.
struct Correction {
  LONG v[31];
};
// What the analysis worked out on the way (the tests compare it).
struct AnalysisTrace {
  DWORD total[4], edgeTotal[4];
  LONG lo[4], hi[4], mean[4];
  LONG agreement;
};
// The analysis over the statistics (whose histograms it smooths in place): 0, or
// kEnhNothingToCorrect. It clears the mode bits and steps it finds no use for in w.
EnhResult Analyse(Statistics* s, WorkParams* w, Correction* v, AnalysisTrace* trace);

unsigned long long Isqrt(unsigned long long n);

// The tables and filter settings of the correction stage.
struct ToneSet {
  WorkParams w;        // the stage's copy, with the changes the build makes
  BYTE main[4][256];   // Y, red, green, blue
  BYTE skin[4][256];
  BYTE sky[4][256];
  LONG f0;             // saturation boost (1/256)
  LONG f1;             // sharpening gain (1/256)
  LONG f2;             // sharpening threshold
  LONG f5, f6;         // largest sky-class and skin-class shift
};
// Builds the set from the analysis for a picture of width x height; false when the
// picture's step values round to nothing.
bool BuildToneSet(const WorkParams& w, const Correction& v, LONG width, LONG height, ToneSet* t);
// The gamma table for the exponent d4 / 100 (one per image: no table is shared).
void GammaTable(LONG d4, BYTE out[256]);
// The natural cubic spline through n (2..4) points, at x (clamped to 0..255 after).
LONG Spline(const LONG* xs, const LONG* ys, int n, LONG x);
// Corrects one pixel row of width pixels (red, green, blue bytes) by the tone
// tables and the saturation step, in place.
void ToneRow(const ToneSet& t, const Luminance& lum, BYTE* rgb, LONG width);

// A row stage of the pipeline: a region (inclusive, inside the stage's geometry) is
// begun, then its rows are handed up one by one, each pointing at the region's
// first pixel and valid until the next call.
class Stage {
 public:
  virtual ~Stage() = default;
  // False without memory.
  virtual bool Begin(LONG left, LONG top, LONG right, LONG bottom) = 0;
  virtual const BYTE* First() = 0;
  virtual const BYTE* Next() = 0;
};

// The fragment store and the source stage over it.
struct Fragment {
  bool inUse, outside, finished, touched;
  LONG x, y, width, height;  // in the source geometry, clipped to it
  LONG rowBytes;
  const BYTE* first;         // first kept pixel
  DWORD serial;              // store order
  Fragment* nextFree;
};
class SourceStage;

// The interpolation tables of one factor and kernel kind: table[w][v] = weight w x v.
struct KernelTables;

struct EnhEngineBody;

// The image object.
struct ImageBody {
  EnhEngine* engine;
  Stage* top;
  SourceStage* source;
  bool geometrySet;
  bool scaling;
  bool enhance;
  int state;  // 0 opened, 1 feeding, 2 analysed, 3 ready
  EnhImageDesc src, dst, out;
  int srcBytes, dstBytes, outBytes;
  LONG margins[4];
  int factor;
  WorkParams w;
  Correction v;
  Statistics* stats;
  LONG sampleStep;
  // The fragments (kept here so that they live from the first registration until
  // the image closes, whatever the pipeline).
  Fragment** blocks;      // blocks of 256 nodes
  DWORD blockCount, blockRoom;
  Fragment* freeList;
  Fragment** live;        // fragments in use, by (y, serial) once sorted
  DWORD liveCount, liveRoom;
  bool liveSorted;
  LONG tallest;           // the largest height of a fragment in use
  DWORD serial;
};

// Engine internals the stages use.
const Luminance& EngineLuminance(const EnhEngine* e);
// The tables of factor k (2..4) and kernel kind, built on first use; NULL without memory.
const KernelTables* EngineKernels(EnhEngine* e, int k, bool sharp);

// The factor, output size and output resolution of an enlargement (modes 1 and 2).
struct Enlargement {
  int factor;
  LONG width, height;
  DWORD resolution;
};
Enlargement ChooseEnlargement(LONG srcWidth, LONG srcHeight, LONG dstHeight, DWORD resolution);

// A stage of type T made from the arguments and initialised (its Init), owning
// `lower`; NULL without memory, and then `lower` is freed too.
template <typename T, typename... A>
Stage* MakeStage(Stage* lower, A&&... a) {
  T* s = Make<T>(static_cast<A&&>(a)...);
  if (!s) {
    Unmake(lower);
    return nullptr;
  }
  if (!s->Init()) {
    Unmake(s);
    return nullptr;
  }
  return s;
}

// Stage makers; NULL without memory. A stage owns the stage below it, and a maker
// that fails frees it.
SourceStage* MakeSourceStage(ImageBody* img);
Stage* MakeCorrectionStage(ImageBody* img, Stage* lower);
Stage* MakeEnlargeStage(ImageBody* img, Stage* lower, bool sharp);

}  // namespace enh

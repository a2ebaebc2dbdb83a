// What the rasteriser's files share inside the module: memory helpers, the page and
// its band slots, release chains, span records, band lists and their writers, the
// output stream, graphics states with their matrices, and paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <windows.h>

#include "kl/immd.h"
#include "scan.h"

namespace immd {

// ---- memory -------------------------------------------------------------------
// Zero-filled global blocks; null when the size overflows or memory runs out.
void* Alloc(uint64_t bytes);
// For buffers the caller writes whole: not zero-filled.
void* AllocUnfilled(uint64_t bytes);
void Free(void* block);  // null is ignored
DWORD BlockSize(const void* block);
// A block of `bytes` (the old size when 0) holding the old contents from offset on.
void* ResizeBlock(void* block, DWORD bytes, DWORD offset);

// ---- release chains -----------------------------------------------------------
struct ReleaseChain {
  ReleaseChain* link;
  WORD capacity;  // 16, or 8 when a 16-entry block could not be had
  WORD count;
  void* blocks[16];
};
// Makes sure one more pointer can be stored without allocating.
IMMDResult ReserveRelease(ReleaseChain** chain);
void StoreRelease(void* block, ReleaseChain** chain);  // after ReserveRelease
IMMDResult DeferRelease(void* block, ReleaseChain** chain);
void ReleaseChainNow(ReleaseChain** chain);

// ---- span records -------------------------------------------------------------
constexpr int kSpansPerRecord = 64;
struct SpanRecord {
  WORD count;
  WORD spans[kSpansPerRecord][3];  // row within the band, first column, length
};
constexpr DWORD SpanRecordBytes(DWORD count) { return 2 + 6 * count; }

// ---- band lists -----------------------------------------------------------------
constexpr DWORD kNodeBytes = 268;
constexpr DWORD kNodeArea = 256;  // a record must end within the node's first 256 bytes
constexpr DWORD kNodeHeader = 8;
constexpr LONG kSectionLimit = 204796;
constexpr BYTE kNodeEnd = 0xFF;

struct DisplayListNode {
  DisplayListNode* link;
  DWORD writePos;  // offset from the node's start
  BYTE area[kNodeBytes - kNodeHeader];
};
static_assert(sizeof(DisplayListNode) == kNodeBytes && offsetof(DisplayListNode, area) == kNodeHeader);

struct BandList {
  DisplayListNode* first;
  DisplayListNode* current;
  LONG width;  // page width + 1
  WORD bandHeight;
  WORD band;
  LONG counted;  // wire bytes of all records so far
  LONG bandBytes;
  LONG sectionLimit;
  LONG sectionStart;
  BYTE* pendingLength;  // length word of the open section marker, or null
};

// Opcodes.
enum : BYTE {
  DL_IMAGE = 0x82,
  DL_BITMAP = 0x83,
  DL_SPANS = 0x84,
  DL_RECT = 0x85,
  DL_END_BAND = 0x87,
  DL_MASKED_IMAGE = 0x88,
  DL_SCALED_IMAGE = 0x92,
  DL_DRAW_CACHED = 0xC1,
  DL_SET_ROP = 0xA0,
  DL_SET_MASK_ROP = 0xB0,
  DL_SOURCE_X = 0xA1,
  DL_SOURCE_ORIGIN = 0xB1,
  DL_SET_PATTERN = 0xA3,
  DL_DELETE_PATTERNS = 0xA4,
  DL_SET_MODE = 0xA5,
  DL_IMAGE_COLOR1 = 0xA6,
  DL_IMAGE_COLOR0 = 0xA7,
  DL_FOREGROUND = 0xA8,
  DL_BACKGROUND = 0xA9,
  DL_SET_PALETTE = 0xAB,
  DL_DELETE_PALETTES = 0xAC,
  DL_DELETE_PALETTE = 0xAD,
  DL_DELETE_CACHED = 0xC2,
  DL_LOAD_CACHED = 0xC0,
  DL_LOAD_PATTERN = 0xA2,
  DL_LOAD_PALETTE = 0xAA,
  DL_SECTION = 0xD0,
};

// DL_IMAGE flags.
constexpr BYTE kImage32 = 0x40;
constexpr BYTE kImage8 = 0x80;

inline bool SerialType(LONG type) { return type == 0 || type == 1; }
inline bool BandedType(LONG type) { return type == 1 || type == 2 || type == 4 || type == 6 || type == 8; }
inline DWORD Round4(DWORD n) { return (n + 3) & ~3u; }
// A value of a stored record, read from its unaligned place.
template <typename T>
T Load(const BYTE* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Splits a cubic (x0 y0 x1 y1 x2 y2 x3 y3) at its middle into halves l and r.
// 16.16 points halve with a shift, so flattening stays in whole fixed units.
inline int64_t HalfSum(int64_t a, int64_t b) { return (a + b) >> 1; }
inline double HalfSum(double a, double b) { return (a + b) * 0.5; }
template <typename T>
void SplitCubic(const T* p, T* l, T* r) {
  for (int k = 0; k < 2; ++k) {
    T l1 = HalfSum(p[k], p[2 + k]), h = HalfSum(p[2 + k], p[4 + k]), r2 = HalfSum(p[4 + k], p[6 + k]);
    T l2 = HalfSum(l1, h), r1 = HalfSum(h, r2), m = HalfSum(l2, r1);
    l[k] = p[k];
    l[2 + k] = l1;
    l[4 + k] = l2;
    l[6 + k] = m;
    r[k] = m;
    r[2 + k] = r1;
    r[4 + k] = r2;
    r[6 + k] = p[6 + k];
  }
}

BandList* NewBandList(LONG width, WORD bandHeight, WORD band, LONG bandBytes, IMMDOutContext* out);
void FreeBandList(BandList* list);

// The writers. Bulk data is taken by pointer; the band's release chains own it.
// Operands a field cannot carry are refused with IMMD_ERR_PARAM, never truncated.
IMMDResult DlSection(BandList* list, IMMDOutContext* out);
IMMDResult DlImage(BandList* list, LONG row, LONG x, BYTE flags, LONG h, LONG w, const BYTE* data,
                   IMMDOutContext* out);
IMMDResult DlBitmap(BandList* list, LONG row, LONG x, LONG h, LONG w, const BYTE* bits, IMMDOutContext* out);
IMMDResult DlSpans(BandList* list, const SpanRecord* spans, IMMDOutContext* out);
IMMDResult DlRect(BandList* list, LONG row, LONG x, LONG w, LONG h, IMMDOutContext* out);
IMMDResult DlEndBand(BandList* list, IMMDOutContext* out);
IMMDResult DlMaskedImage(BandList* list, LONG row, LONG x, BYTE flags, LONG h, LONG w, const BYTE* image,
                         const BYTE* mask, IMMDOutContext* out);
IMMDResult DlScaledImage(BandList* list, LONG row, LONG x, LONG dw, BYTE codec, LONG dh, DWORD xStep,
                         DWORD yStep, LONG sh, LONG sw, const BYTE* data, IMMDOutContext* out);
IMMDResult DlDrawCached(BandList* list, LONG row, LONG x, LONG w, LONG h, LONG sourceRow, LONG sourceX,
                        DWORD id, IMMDOutContext* out);
IMMDResult DlSetRop(BandList* list, DWORD rop, IMMDOutContext* out);
IMMDResult DlSetMaskRop(BandList* list, DWORD rop, IMMDOutContext* out);
IMMDResult DlSourceX(BandList* list, LONG x, IMMDOutContext* out);
IMMDResult DlSourceOrigin(BandList* list, DWORD phase, DWORD x, IMMDOutContext* out);
IMMDResult DlSetPattern(BandList* list, DWORD phase, DWORD id, IMMDOutContext* out);
IMMDResult DlDeletePatterns(BandList* list, IMMDOutContext* out);
IMMDResult DlSetMode(BandList* list, BYTE which, DWORD word, IMMDOutContext* out);
IMMDResult DlColour(BandList* list, BYTE opcode, DWORD colour, IMMDOutContext* out);  // A6..A9
IMMDResult DlSetPalette(BandList* list, DWORD id, IMMDOutContext* out);
IMMDResult DlDeletePalettes(BandList* list, IMMDOutContext* out);
IMMDResult DlDeletePalette(BandList* list, DWORD id, IMMDOutContext* out);
IMMDResult DlDeleteCached(BandList* list, DWORD id, IMMDOutContext* out);

// Wire length of a coded block whose first word (machine order) is its own length;
// 0 when the word is below 4.
DWORD CodedLength(const BYTE* block);

// ---- download queues ------------------------------------------------------------
IMMDResult QueueCached(IMMDOutContext* out, LONG w, LONG h, DWORD format, DWORD id, BYTE* data);
IMMDResult QueuePattern(IMMDOutContext* out, LONG w, LONG h, DWORD id, const BYTE* data);
IMMDResult QueuePalette(IMMDOutContext* out, DWORD id, DWORD countMinus1, BYTE* entries);
// Withdraws the queued downloads of a cached bitmap that goes before it was sent.
void DropCachedDownload(IMMDOutContext* out, DWORD id);
// Writes every queued download into the stream (serial pages) and empties the queues.
void WriteDownloads(IMMDOutContext* out);
// Empties the queues named without writing (coded blocks and palette entries are freed).
constexpr DWORD kQueueCached = 1, kQueuePatterns = 2, kQueuePalettes = 4, kQueueAll = 7;
void DropDownloads(IMMDOutContext* out, DWORD queues);

// ---- output stream --------------------------------------------------------------
void PutByte(IMMDOutStream* s, BYTE b);
void Put16(IMMDOutStream* s, DWORD v);
void Put32(IMMDOutStream* s, DWORD v);
void PutBlock(IMMDOutStream* s, const BYTE* data, DWORD n);
void PutPad(IMMDOutStream* s, DWORD n);
void PutChecksum(IMMDOutStream* s);
void StreamFlush(IMMDOutStream* s, DWORD code);
void StreamBegin(IMMDOutStream* s, DWORD band, DWORD length);  // the 0x101 call

// Sends one band: downloads, then the band's sections (serial pages), or moves the
// downloads into the host band and plays the band there (host-rendered pages). The
// error that lost the band, or 0.
IMMDResult FlushBand(IMMDOutputProc proc, void* user, LONG band, BandList* list, IMMDOutContext* out);

// ---- matrices ----------------------------------------------------------------------
struct FPoint {
  float x, y;
};
struct Matrix;
typedef void (*Transform)(const FPoint* in, FPoint* out, const Matrix* m);
struct Matrix {
  float m11, m12, m21, m22, dx, dy;
  float inv[6];  // same layout
  LONG cls;
  float det;
  float E, F, G;
  SHORT sign;
  WORD unitScale;
  float scale;
  Transform point;
  Transform vector;
};
void IdentityMatrix(Matrix* m);
// Fills class, inverse, metric and transforms from the six entries and det.
void CompleteMatrix(Matrix* m);
LONG ClassOf(float m11, float m12, float m21, float m22);

// ---- paths -------------------------------------------------------------------------
struct FloatBox {
  float xmin, xmax, ymin, ymax;
};
enum : LONG { IMMD_SEG_LINE = 0, IMMD_SEG_CURVE = 1, IMMD_SEG_ARC = 2 };
struct Segment {
  Segment* prev;
  Segment* next;
  LONG kind;
  float p[6];  // line: end; curve: c1, c2, end; arc: a, b, c
  LONG radius, sweep;  // arc only (16.16)
};
constexpr DWORD kLineBytes = 12 + 8;
constexpr DWORD kCurveBytes = 12 + 24;
constexpr DWORD kArcBytes = sizeof(Segment);
struct Subpath {
  Subpath* prev;
  Subpath* next;
  Segment* firstOwn;
  Segment* last;
  Segment* firstWalk;
  WORD closed;
  float sx, sy;
  FloatBox box;
  Segment* continues;  // a copy's: the copied subpath's last segment at the push
};
struct Path {
  Subpath* firstOwn;
  Subpath* last;
  Subpath* firstWalk;
  FloatBox box;
  WORD sealed;
  float cx, cy;
};
constexpr DWORD kPoolArea = 548;
struct PathPoolBlock {
  PathPoolBlock* prev;
  DWORD used;
  BYTE area[kPoolArea];
};
static_assert(sizeof(PathPoolBlock) == 556);

// ---- graphics state ------------------------------------------------------------------
using ClipRegion = ClipRegionData;
struct GState {
  GState* link;
  WORD depth;
  LONG keptWidth, keptHeight;
  Matrix matrix;
  Path path;
  ClipRegion clip;
  float hw;
  WORD dashCount;
  float* dashes;
  WORD dashNext;
  WORD dashOn;
  float dashRemaining;
  WORD dashOwnerDepth;
  WORD dashFixedFlag;
  LONG cap;
  LONG join;
  float miterLimit;
  float flatness;
  float hwMiter;
  WORD patternTransparency;
  BYTE* patternData;
  LONG patternWidth, patternHeight, patternRowBytes;
  BYTE patternBits;
  DWORD foreground;
  DWORD background;
  LONG patternColourKind;
  WORD imageTransparency;
  DWORD oneBitColour;
  DWORD zeroBitColour;
  DWORD rop;
  DWORD rop2;
  float lastScale;
  LONG hwFixed;
  LONG* dashesFixed;
  LONG dashRemainingFixed;
  LONG miterFixed;
  LONG flatnessFixed;
  LONG hwMiterFixed;
};

// ---- page ----------------------------------------------------------------------------
// The pair of block and row renderers a set-up chose.
enum class Renderer : LONG {
  None,  // no pixel renderer (cached bitmaps, fitted images): the previous pair stays
  Solid,
  StrokeUnion,
  Image1,
  ImageIndexed,
  Image24Unit,
  Image24,
  ImageScaled,
  Masked1,
  MaskedIndexed,
  Masked24,
  MaskUnit,
  MaskQuarter,
  MaskHalf,
  MaskThreeQuarter,
  MaskGeneral,
};

struct RenderSetup {
  DWORD rop;
  DWORD maskRop;
  DWORD foreground;
  DWORD background;
  DWORD oneBit;
  DWORD zeroBit;
  DWORD patternId;
  LONG patternHeight;
  WORD patternTransparency;
  WORD imageTransparency;
  DWORD paletteId;
  DWORD requestedRop;
  LONG colourKind;
  DWORD requestedMaskRop;
  IMMDImage source;
  IMMDImage mask;
  LONG sourceSharing;  // 0 copy rows, 1 records may point into the source, 2 one does
  LONG inverse[6];     // m11, m12, m21, m22 in 16.16; tx, ty
  int64_t origin[2];   // tx, ty in 16.16 as the renderers step from them (64-bit)
  Renderer renderer;
  bool largeVariant;  // the renderer's 64-bit form, for large pages
};

struct RoundPen;
struct SpanUnionData;

struct BandSlot {
  BandList* list;
  DWORD ropSent;
  ReleaseChain* chain;
  SpanRecord* openSpans;
  DWORD oneBitSent;
  DWORD zeroBitSent;
  DWORD foregroundSent;
  DWORD backgroundSent;
  WORD patternTransparencySent;
  DWORD patternIdSent;
  WORD imageTransparencySent;
  DWORD paletteSent;
  LONG spanTop;
};
void ResetSlot(BandSlot* slot);

struct Page {
  IMMDOutContext* out;
  IMMDInstance* instance;
  LONG type;
  ReleaseChain* pageChain;
  RenderSetup setup;
  PathPoolBlock* poolFirst;
  PathPoolBlock* poolCurrent;
  LONG keptWidth, keptHeight;
  LONG bandHeight;
  LONG slotCount;  // band count + 1: the clip admits the row numbered height
  LONG bandCount;
  WORD resolution;
  SHORT touchedFirst, touchedLast;
  SHORT windowFirst, windowLast;
  DWORD options;
  SHORT spanFirst, spanLast;
  SHORT matrixClass;
  LONG roundingOrientation;
  BandSlot* slots;
  Scan scan;
  ClipRegionData window;  // the band window as a clip region
  RoundPen* pens;                 // round pens made on this page (freed with its chain)
  SpanUnionData* strokeUnion;     // the span union of the stroke being drawn, or null
};

}  // namespace immd

// The page container the instance points at.
struct IMMDPageContainer {
  immd::GState* top;
  immd::Page* page;
};

struct IMMDPatternEntry {
  IMMDPatternEntry* link;
  BYTE* data;
  LONG width, height, rowBytes;
  BYTE bits;
  WORD id;
};

struct IMMDPaletteEntry {
  IMMDPaletteEntry* link;
  WORD id;
  BYTE* entries;
};

namespace immd {

constexpr SHORT kEmpty = 0x7FFF;

// The open page of an instance, or null.
Page* OpenPage(IMMDHandle h);
GState* TopState(IMMDHandle h);

IMMDResult EnsureBandList(BandSlot* slot, LONG band, Page* page);
IMMDResult SpanOut(LONG x1, LONG x2, LONG y, Page* page);
IMMDResult FlushSpans(Page* page);
IMMDResult ReleaseWithLastBand(void* block, Page* page);

// State-delta cache.
IMMDResult PrepareState(BandSlot* slot, LONG bandTop, Page* page);
enum class DrawKind {
  Spans,
  Rect,
  Bitmap,
  Cached,
  Image32,
  Image8,
  Image1,
  Masked32,
  Masked8,
  Masked1,
  Scaled,
};
// The state records that go before a drawing record of the given kind. sourceX is
// the DL_SOURCE_X value; for DL_SCALED_IMAGE, phase and sourceX are the origin.
IMMDResult PrepareDrawing(DrawKind kind, BandSlot* slot, LONG bandTop, LONG sourceX, DWORD phase, Page* page);

// Graphics states.
GState* NewGState(IMMDInstance* instance);
void FreeGState(GState* state, Page* page);
void FreeAllGStates(IMMDPageContainer* container);
IMMDResult SetMatrixFloat(const float f[6], float scale, IMMDHandle h);

// Paths.
void* PathPoolAlloc(DWORD bytes, Page* page);
void PathPoolRelease(void* record, Page* page);
void PathPoolFree(Page* page);
void DiscardPath(Path* path, Page* page);
// The end of a fill, stroke or clip: a sealed path is kept once, any other (and
// every path of a failed call) is discarded.
void FinishPathUse(GState* state, Page* page, IMMDResult result);
IMMDResult CopyOpenSubpath(GState* copy, Page* page);
// Records of a subpath (the shape calls build theirs with these).
void Grow(FloatBox* b, float x, float y);
void GrowBox(FloatBox* b, const FloatBox& o);
Subpath* NewSubpath(Page* page);
void StartSubpath(float x, float y, Subpath* s);
void AppendSegment(Segment* seg, Subpath* s);
void AppendSubpath(Path* p, Subpath* s);
IMMDResult AddLineSegment(float x, float y, Subpath* s, Page* page);
IMMDResult AddCurveSegment(const FPoint pts[3], Subpath* s, Page* page);

// Patterns and palettes of the page.
IMMDResult RegisterEmptyPattern(GState* state, IMMDHandle h);
IMMDResult ReleasePatterns(BandSlot* slot, Page* page);
IMMDResult ReleasePalettes(BandSlot* slot, Page* page);
IMMDResult RetireCachedBitmaps(BandSlot* slot, Page* page);

// Clip geometry the window and page orientation reset (built with the clip code).
IMMDResult ResetClipToWindow(Page* page);
IMMDResult OrientationFixed(GState* state, Page* page);
void FreeClipRegion(GState* state);
void FreeWindowRegion(Page* page);  // and the page's scan pools

// The path walk and its pieces.
IMMDResult WalkPath(const FloatBox& box, const GState* state, Scan* s);
IMMDResult AddClippedLine(double px, double py, double qx, double qy, Scan* s);
LONG ArcSteps(LONG radius, LONG sweep, LONG flatness);

// Renderer set-up of fills and the solid renderers.
DWORD ReduceRop(DWORD rop, bool noSource, LONG colourKind);
void SetupColours(const GState* state, Page* page);
void SetupFill(GState* state, Page* page);
// A page wider or taller than 32767 pixels (its kept sizes) takes the renderers'
// 64-bit forms.
bool LargePage(const Page* page);
// A ROP3 whose result does not depend on the source.
bool SourceIndependent(DWORD rop);
// The image set-ups: copy what the renderers read and choose them.
void SetupImage(const IMMDImage* source, const LONG inverse[6], GState* state, Page* page);
void SetupScaledImage(const IMMDImage* source, const LONG inverse[6], GState* state, Page* page);
void SetupMaskedImage(const IMMDImage* source, const IMMDImage* mask, const LONG inverse[6], GState* state,
                      Page* page);
void SetupMaskImage(const IMMDImage* mask, const LONG inverse[6], GState* state, Page* page);
void SetupCachedImage(GState* state, Page* page);
void SetupPlain(GState* state, Page* page);
// Installs the procedures of the chosen renderer in the page's scan state.
void InstallRenderer(Renderer renderer, Page* page);
IMMDResult RenderSolidBlock(LONG x0, LONG x1, LONG y0, LONG y1, void* page);
IMMDResult RenderSpanRow(LONG x0, LONG x1, LONG y, void* page);

}  // namespace immd

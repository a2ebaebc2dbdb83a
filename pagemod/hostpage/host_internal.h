// What the host-rendered page module's files share: the HostPageContext with the
// rasteriser's bound entries and the drawing state, and the slots of each file.
#pragma once

#include <windows.h>

#include <cstddef>

#include "kl/bands.h"
#include "kl/immdapi.h"
#include "kl/jobctx.h"
#include "kl/klpack.h"
#include "kl/ptngen.h"

namespace host {

constexpr int kRow = KLJC_ROW_HOST;
constexpr LONG kBandRows = 64;
constexpr WORD kImageCacheSlots = 500;
constexpr DWORD kKeptPoints = 512;  // a point buffer up to this size is kept for later calls

// The rasteriser's entries, bound by ordinal.
struct Immd {
  decltype(&IMMDInit) Init;
  decltype(&IMMDEnd) End;
  decltype(&IMMDNewPage) NewPage;
  decltype(&IMMDClosePage) ClosePage;
  decltype(&IMMDDisposePage) DisposePage;
  decltype(&IMMDNextBand) NextBand;
  decltype(&IMMDNewPath) NewPath;
  decltype(&IMMDMoveTo) MoveTo;
  decltype(&IMMDLinesTo) LinesTo;
  decltype(&IMMDArcTo) ArcTo;
  decltype(&IMMDBezier3To) Bezier3To;
  decltype(&IMMDClosePath) ClosePath;
  decltype(&IMMDRectPath) RectPath;
  decltype(&IMMDRoundRectPath) RoundRectPath;
  decltype(&IMMDEllipsePath) EllipsePath;
  decltype(&IMMDFanPath) FanPath;
  decltype(&IMMDBowPath) BowPath;
  decltype(&IMMDScanLines) ScanLines;
  decltype(&IMMDStroke) Stroke;
  decltype(&IMMDFill) Fill;
  decltype(&IMMDDotPaint) DotPaint;
  decltype(&IMMDSetLineWidth) SetLineWidth;
  decltype(&IMMDSetLineDash) SetLineDash;
  decltype(&IMMDSetLineCap) SetLineCap;
  decltype(&IMMDSetLineJoin) SetLineJoin;
  decltype(&IMMDSetMiterLimit) SetMiterLimit;
  decltype(&IMMDSetColor) SetColor;
  decltype(&IMMDSetScreen) SetScreen;
  decltype(&IMMDSetBackground) SetBackground;
  decltype(&IMMDSetMatrix) SetMatrix;
  decltype(&IMMDSetLogicalFunc) SetLogicalFunc;
  decltype(&IMMDClip) Clip;
  decltype(&IMMDClearClip) ClearClip;
  decltype(&IMMDPushGState) PushGState;
  decltype(&IMMDPopGState) PopGState;
  decltype(&IMMDSealedPath) SealedPath;
  decltype(&IMMDSetImageTable) SetImageTable;
  decltype(&IMMDPutImage) PutImage;
  decltype(&IMMDPutImageMask) PutImageMask;
  decltype(&IMMDSetImageCacheInfo) SetImageCacheInfo;
  decltype(&IMMDSetImageCache) SetImageCache;
  decltype(&IMMDPutImageCache) PutImageCache;
  decltype(&IMMDClearImageCache) ClearImageCache;
  decltype(&IMMDPutImageWithMask) PutImageWithMask;
  decltype(&IMMDSetLogicalFunc2) SetLogicalFunc2;
  decltype(&IMMDGetCMInfo) GetCMInfo;
  decltype(&IMMDSetScale) SetScale;
  decltype(&IMMDMoveTo16) MoveTo16;
  decltype(&IMMDLinesTo16) LinesTo16;
  decltype(&IMMDBezier3To16) Bezier3To16;
  decltype(&IMMDScanLines16) ScanLines16;
  decltype(&IMMDFitImage) FitImage;
};
static_assert(sizeof(Immd) == 52 * sizeof(void*));

// The drawing state: the last values sent to the rasteriser, paths, clips and the
// scan-line group.
struct DrawState {
  DWORD pathDepth;
  DWORD openFigures;
  LONG foreground, background;  // colours, -1 unknown
  LONG penStyle;                // 0xFFFF unknown
  LONG lineWidth, lineCap, lineJoin, miterLimit;
  LONG brushKind, hatchIndex;   // 0xFFFF unknown
  LONG screenMode;              // -1 unknown
  LONG rop;                     // 0xFFFF unknown
  WORD pushDepth;
  WORD pendingClip, pendingRule;
  WORD clipState;               // 1 rectangle, 2 path pushed, 3 restored; 0xFFFF none
  RECT clipRect;
  WORD scanState;               // kScan* bits
  BYTE* penCopy;                // bodies of the scan-line group (GlobalAlloc)
  BYTE* brushCopy;
  DWORD pendingMix;
  IMMDPoint* points;            // point buffer kept for later calls
  DWORD pointCapacity;
  IMMDPoint lastPoint;
  DWORD lastType;
};

constexpr WORD kScanGroup = 1, kScanBrush = 2, kScanPen = 4, kScanWaiting = 8;

// The module's context: its PageModuleOps first, so the context is the table.
struct HostContext {
  PageModuleOps ops;
  DWORD outputPaper;            // JobSettings +18 as a u32
  LONG width, height;           // printable size in dots, as the rasteriser's page is turned
  LONG margin;
  WORD resX, resY;
  WORD outResX, outResY;        // the band output module's resolution pair
  LONG bandHeight;
  int orientation;              // 1..4
  DWORD windows;                // band windows a page
  int windowState;              // 1 first, 2 between, 3 after the last
  LONG windowRows;
  RECT window;
  WORD rasterOptions;
  HMODULE rasterModule, patternModule, compressModule, bandsModule, structModule;
  DWORD structLoaded;           // the structure module was loaded on its own (UIModuleI)
  Immd immd;
  IMMDHandle instance;
  DWORD pageOpen;
  GetHatchPtnOrLineStyleProc pattern;
  WORD imageCacheCount;
  DrawState draw;
  SHORT pageType;
  KLBandInitJobProc InitJob;
  KLBandDestroyJobProc DestroyJob;
  KLBandInitPageProc InitPage;
  KLBandNextPageProc NextPage;
  KLBandOutProc BandOut;
  KLBandCreateStructProc CreateStruct;
  KLBandDestroyStructProc DestroyStruct;
  OutputJob* outputJob;
  JobContext* job;
};
static_assert(offsetof(HostContext, ops) == 0 && offsetof(HostContext, outputPaper) == KLPM_OPS_SIZE);

inline HostContext* Ctx(JobContext* job) {
  return job ? reinterpret_cast<HostContext*>(JobContextRow(job, kRow)) : nullptr;
}

// ---- paths, shapes, clips, pens and brushes (host_draw.cpp) ----
DWORD BeginPath(JobContext* job, DWORD kind);
DWORD EndPath(JobContext* job, DWORD action, DWORD mix, const void* pen, const void* brush);
DWORD DrawObject(JobContext* job, const void* header, const void* points, const void* pen, const void* brush,
                 const RECT* clip);
DWORD SetClip(JobContext* job, const RECT* clip);
// The state reset of a page, the invalidation after a band window and after a
// restored graphics state.
void ResetDrawState(HostContext* c);
void InvalidateForBand(HostContext* c);
void InvalidateCaches(HostContext* c);
// Pops every graphics state the clip code pushed; false on the first error.
bool PopPushed(HostContext* c);
// Frees the point buffer and the scan-line group's copies.
void FreeDrawBuffers(HostContext* c);
// Shared with the image slots: the clip argument, colours, the raster operation
// and the brush set-up. Each returns false on an IMMD error.
bool ApplyClip(HostContext* c, const RECT* clip);
bool SetColour(HostContext* c, DWORD colour, WORD which);
bool SetRop(HostContext* c, DWORD rop3);
// The brush kind, or -1 for hollow; *ok false on an IMMD error.
LONG BrushSetUp(HostContext* c, const BYTE* brush, DWORD opaque, bool* ok);
// The solid brush of a colour, opaque.
bool SolidBrush(HostContext* c, DWORD colour);
bool NoScreen(HostContext* c);
// The ROP3 of a ROP2 code.
DWORD Rop3OfRop2(DWORD rop2);

// ---- images, glyphs and text (host_image.cpp) ----
DWORD BitBlt(JobContext* job, const void* record, const void* source, const void* mask, const void* brush);
DWORD DrawBitImage(JobContext* job, const void* record, const void* glyph);
DWORD TextOut(JobContext* job, const void* record, const void* extra, const RECT* clip, const void* opaque,
              const void* glyphs);
// A pattern bitmap of more than 1 bit a pixel as width x height 32-bit pixels
// (GlobalAlloc), or NULL.
BYTE* PatternPixels(const BYTE* bitmap, DWORD bitmapBytes);

}  // namespace host

extern "C" DWORD DsplStartDoc(JobContext* job);
extern "C" DWORD KLDataOut(DWORD code, DWORD band, const BYTE* data, DWORD length, void* user, void* extra);

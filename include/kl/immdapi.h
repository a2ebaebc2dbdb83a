// The rasteriser's exported calls, as the export table, the module's tests and the
// host-rendered page module see them. Every call takes the instance last; 16-bit
// arguments arrive as 32-bit values.
#pragma once

#include "kl/immd.h"

extern "C" {

// Instance.
IMMDHandle IMMDInit(LONG width, LONG height, SHORT bandHeight, WORD resolution, WORD options);
DWORD IMMDEnd(IMMDHandle h);
// Despite the name, data flows into the rasteriser: info is const and brings the words, tags,
// screens and colorProc. The output context's colorProc stays 0 until this call has taken effect.
IMMDResult IMMDGetCMInfo(const IMMDCMInfo* info, IMMDHandle h);

// Pages and bands.
IMMDResult IMMDNewPage(SHORT type, IMMDHandle h);
// Bands leave through proc, which gets user back on each call. Its result is ignored, so a sink
// that fails to write has to note that in user itself. Serial data comes in chunks of at most 2048
// bytes, so 5000 bytes need at least three calls and the sink must append.
IMMDResult IMMDClosePage(IMMDOutputProc proc, void* user, IMMDHandle h);
IMMDResult IMMDDisposePage(IMMDHandle h);
// The instance counts ceil(height / bandHeight) bands: a height of 1000 with bands of 128 gives 8,
// the last one covering 104 rows.
IMMDResult IMMDNextBand(LONG bands, IMMDOutputProc proc, void* user, IMMDHandle h);

// Paths.
IMMDResult IMMDNewPath(IMMDHandle h);
IMMDResult IMMDMoveTo(LONG x, LONG y, IMMDHandle h);
// n is a signed 16-bit count, so one call takes at most 32767 points and a longer polyline has to
// be split.
IMMDResult IMMDLinesTo(const IMMDPoint* points, SHORT n, IMMDHandle h);
IMMDResult IMMDArcTo(const IMMDArc* arc, IMMDHandle h);
IMMDResult IMMDBezier3To(const IMMDPoint* points, IMMDHandle h);
IMMDResult IMMDClosePath(IMMDHandle h);
// The height is called h0 here and below because h is the instance.
IMMDResult IMMDRectPath(LONG x, LONG y, LONG w, LONG h0, IMMDHandle h);
IMMDResult IMMDRoundRectPath(LONG x, LONG y, LONG w, LONG h0, LONG rx, LONG ry, IMMDHandle h);
IMMDResult IMMDEllipsePath(const LONG* box, IMMDHandle h);
IMMDResult IMMDFanPath(const IMMDArc* arc, IMMDHandle h);
IMMDResult IMMDBowPath(const IMMDArc* arc, IMMDHandle h);
IMMDResult IMMDScanLines(const IMMDPoint* pairs, LONG y, SHORT n, IMMDHandle h);
// The 16-bit forms hold coordinates of -32768 to 32767 only; larger ones need the LONG calls.
IMMDResult IMMDMoveTo16(SHORT x, SHORT y, IMMDHandle h);
IMMDResult IMMDLinesTo16(const IMMDPoint16* points, SHORT n, IMMDHandle h);
IMMDResult IMMDBezier3To16(const IMMDPoint16* points, IMMDHandle h);
IMMDResult IMMDScanLines16(const IMMDPoint16* pairs, SHORT y, SHORT n, IMMDHandle h);
IMMDResult IMMDSealedPath(IMMDHandle h);

// Drawing.
IMMDResult IMMDStroke(IMMDHandle h);
IMMDResult IMMDFill(WORD rule, IMMDHandle h);
IMMDResult IMMDDotPaint(LONG x, LONG y, IMMDHandle h);
IMMDResult IMMDClip(WORD rule, IMMDHandle h);
IMMDResult IMMDClearClip(IMMDHandle h);

// Graphics state.
IMMDResult IMMDSetLineWidth(LONG width, IMMDHandle h);
IMMDResult IMMDSetLineDash(const LONG* dashes, WORD n, DWORD offset, IMMDHandle h);
IMMDResult IMMDSetLineCap(WORD cap, IMMDHandle h);
IMMDResult IMMDSetLineJoin(WORD join, IMMDHandle h);
IMMDResult IMMDSetMiterLimit(LONG limit, IMMDHandle h);
IMMDResult IMMDSetColor(const DWORD* colour, WORD which, IMMDHandle h);
IMMDResult IMMDSetScreen(const IMMDImage* tile, DWORD mode, IMMDHandle h);
IMMDResult IMMDSetBackground(WORD mode, IMMDHandle h);
IMMDResult IMMDSetMatrix(const LONG* m, IMMDHandle h);
IMMDResult IMMDSetLogicalFunc(WORD rop, IMMDHandle h);
IMMDResult IMMDSetLogicalFunc2(WORD rop, IMMDHandle h);
IMMDResult IMMDSetScale(float scale, IMMDHandle h);
IMMDResult IMMDPushGState(IMMDHandle h);
IMMDResult IMMDPopGState(IMMDHandle h);

// Images, the image cache and tables.
IMMDResult IMMDSetImageTable(WORD kind, const DWORD* table, DWORD* id, IMMDHandle h);
// The caller may free image->data only after IMMD_ERR_PARAM; freeing it after IMMD_ERR_MEMORY
// would be a double free, as the block has already changed hands. A 1-bit row 33 pixels wide needs
// rowBytes of at least 5, a 24-bit one 132.
IMMDResult IMMDPutImage(const IMMDImage* image, LONG x, LONG y, LONG w, LONG h0, IMMDHandle h);
// Ownership passes only with own = 1.
IMMDResult IMMDPutImageMask(const IMMDImage* image, LONG x, LONG y, WORD own, IMMDHandle h);
IMMDResult IMMDSetImageCacheInfo(WORD count, IMMDHandle h);
// The unused argument must still be passed, since bits and slot follow it by position.
IMMDResult IMMDSetImageCache(WORD format, SHORT w, SHORT h0, DWORD unused, const BYTE* bits, WORD slot,
                             IMMDHandle h);
IMMDResult IMMDPutImageCache(LONG x, LONG y, WORD slot, IMMDHandle h);
IMMDResult IMMDClearImageCache(WORD slot, IMMDHandle h);
// Image and mask change owner together, so after IMMD_ERR_PARAM the caller has both blocks to
// free.
IMMDResult IMMDPutImageWithMask(const IMMDImage* image, const IMMDImage* mask, LONG x, LONG y, LONG w, LONG h0,
                                IMMDHandle h);
IMMDResult IMMDFitImage(const IMMDImage* image, LONG x, LONG y, LONG w, LONG h0, IMMDHandle h);

// Entries that do nothing.
DWORD IMMDStartDoc(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e);
DWORD IMMDEndDoc(DWORD a);
DWORD IMMDPassThrough(DWORD a, DWORD b, DWORD c);
BOOL DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved);

}  // extern "C"

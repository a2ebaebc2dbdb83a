// The job controller's per-job block and the page-module interface: JobContext with
// its JobOption and JobStatus bits, the PageModuleOps table every page module fills in
// DsplStartDoc, the SlotCache the controller puts behind its four cache words, the
// body object that wraps a pen, brush, glyph or bitmap body, and the bitmap side file.
// Included by the job controller, by every page module and by the 95/98 replay road.
// 32-bit layouts: every pointer and handle is 4 bytes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "kl/journal.h"

struct OutputChannel;
struct JobContext;
struct JobPage;      // job controller's page (private)
struct ObjectTable;  // job controller's object table (private)
struct SlotCache;

// ---------------------------------------------------------------------------
// JobOption (JobContext::dwOptions)

#define KLJO_DECODE_MODE_MASK 0x000000FFu  // decode mode of the running decode pass (1)
#define KLJO_NUP_FRAME 0x00000100u         // N-up page frame
#define KLJO_STAMP 0x00000200u             // stamp the pages
#define KLJO_STAMP_FIRST 0x00000400u       // the stamp is drawn before the page content
#define KLJO_FORM_OVERLAY 0x00000800u      // DsplFormOverlay before and after every page
#define KLJO_IMAGE_MERGE 0x00001000u       // image merge and enhancement
#define KLJO_AUTO_MONO 0x00002000u         // automatic monochrome detection
#define KLJO_SKIP_BLANK 0x00004000u        // blank pages are skipped
#define KLJO_PRINT_MODE3 0x00010000u       // print mode 3
#define KLJO_BANDED 0x00020000u            // banded replay: DsplNextBand is looped
#define KLJO_LAST_BAND 0x00040000u         // the running replay pass is the sheet's last band

// ---------------------------------------------------------------------------
// JobStatus (JobContext::dwStatus): only gains bits during a job.

#define KLJST_MEMORY 0x00000001u      // memory, mapping or view exhausted (message 503)
#define KLJST_PLAY 0x00000004u        // a page-module operation or a replay failed (507)
#define KLJST_PAGE 0x00000008u        // a page file or record is bad, or a stamp file is missing (505)
#define KLJST_BLANK_SCAN 0x00000100u  // blank-page scan: constructors take no bodies, move no points
#define KLJST_SHOWN 0x80000000u       // the job's message has been shown

#define KLJC_MSG_MEMORY 503
#define KLJC_MSG_PAGE 505
#define KLJC_MSG_PLAY 507

// ---------------------------------------------------------------------------
// Page-module rows of the JobContext.

#define KLJC_ROW_COLOR 0  // colour vector module (PrnPageModule)
#define KLJC_ROW_HOST 1   // host-rendered module (DrvPageModule)
#define KLJC_ROW_MONO 2   // monochrome vector module (MonoModule)
#define KLJC_ROWS 3
#define KLJC_ROW_NONE (-1)

// Export ordinals of a page module.
#define KLPM_ORD_START_DOC 1
#define KLPM_ORD_DLL_ENTRY 100
#define KLPM_ORD_DATA_OUT 1000  // host-rendered module's band sink

// ---------------------------------------------------------------------------
// Slot results and argument codes.

// DsplNextBand: 0 failure, KLPM_BAND_LAST the last band, any other value more follow.
#define KLPM_BAND_MORE 1u
#define KLPM_BAND_LAST 2u

// A clip argument is a RECT pointer or one of these codes in its place.
#define KLPM_CLIP_RESTORE 0u  // back to the previous clip
#define KLPM_CLIP_RESET 1u    // DsplSetClip only: reset the clip
#define KLPM_CLIP_NONE 2u     // no clip (clip size 0)
inline const RECT* KlpmClipCode(uintptr_t code) { return reinterpret_cast<const RECT*>(code); }
inline bool KlpmClipIsCode(const RECT* clip) { return reinterpret_cast<uintptr_t>(clip) <= KLPM_CLIP_NONE; }

// DsplFormOverlay passes.
#define KLPM_OVERLAY_BEFORE 0u
#define KLPM_OVERLAY_AFTER 1u

// A body's first u32 as the page module receives it: 0 draw once; n > 0 store the
// body in slot n and draw it; n | KLPM_SLOT_HELD draw what slot n holds.
#define KLPM_SLOT_HELD 0x80000000u
#define KLPM_SLOT_MASK 0x7FFFFFFFu

// ---------------------------------------------------------------------------
// PageModuleOps: 72 bytes at the start of a page module's context. Every slot takes
// the JobContext first and returns non-zero for success, 0 for failure (DsplNextBand:
// 0, KLPM_BAND_MORE or KLPM_BAND_LAST). Records, parts and bodies are the controller's
// bytes (journal layouts); bodies are NULL when the record brings none.

typedef DWORD (*DsplStartDocProc)(JobContext* job);
typedef DWORD (*DsplEndDocProc)(JobContext* job);
typedef DWORD (*DsplAbortDocProc)(JobContext* job);
typedef DWORD (*DsplStartPageProc)(JobContext* job, void* zeros8);
typedef DWORD (*DsplEndPageProc)(JobContext* job);
typedef DWORD (*DsplNextBandProc)(JobContext* job, RECT* band);
typedef DWORD (*DsplBeginPathProc)(JobContext* job, DWORD pathKind);
typedef DWORD (*DsplEndPathProc)(JobContext* job, DWORD action, DWORD mix, const void* pen, const void* brush);
typedef DWORD (*DsplTextOutProc)(JobContext* job, const void* record, const void* extra, const RECT* clip,
                                 const void* opaque, const void* glyphs);
typedef DWORD (*DsplDrawBitImageProc)(JobContext* job, const void* record, const void* glyph);
typedef DWORD (*DsplDrawObjectProc)(JobContext* job, const void* header, const void* points, const void* pen,
                                    const void* brush, const RECT* clip);
typedef DWORD (*DsplBitBltProc)(JobContext* job, const void* record, const void* source, const void* mask,
                                const void* brush);
typedef DWORD (*DsplSetClipProc)(JobContext* job, const RECT* clip);
typedef DWORD (*DsplFormOverlayProc)(JobContext* job, const POINT* offset, DWORD pass);

// Words 14..17: the module's capacities until DsplStartDoc returns, then the
// controller's SlotCache pointers (which the module must not read).
union PageModuleCacheWord {
  DWORD dwCapacity;
  SlotCache* pCache;
};
static_assert(sizeof(PageModuleCacheWord) == 4);

#define KLPM_CACHE_PEN 0
#define KLPM_CACHE_BRUSH 1
#define KLPM_CACHE_GLYPH 2
#define KLPM_CACHE_BITMAP 3  // bitmap sources and masks
#define KLPM_CACHES 4

struct PageModuleOps {
  DsplStartDocProc StartDoc;          // 0: the DsplStartDoc entry itself; never called through here
  DsplEndDocProc EndDoc;              // 4
  DsplAbortDocProc AbortDoc;          // 8
  DsplStartPageProc StartPage;        // 12
  DsplEndPageProc EndPage;            // 16
  DsplNextBandProc NextBand;          // 20
  DsplBeginPathProc BeginPath;        // 24
  DsplEndPathProc EndPath;            // 28
  DsplTextOutProc TextOut;            // 32
  DsplDrawBitImageProc DrawBitImage;  // 36
  DsplDrawObjectProc DrawObject;      // 40
  DsplBitBltProc BitBlt;              // 44
  DsplSetClipProc SetClip;            // 48
  DsplFormOverlayProc FormOverlay;    // 52
  PageModuleCacheWord Cache[KLPM_CACHES];  // 56: pens, brushes, glyphs, bitmaps
};

#define KLPM_OPS_SIZE 72u
#define KLPM_SLOTS 14

static_assert(sizeof(PageModuleOps) == KLPM_OPS_SIZE);
static_assert(offsetof(PageModuleOps, StartDoc) == 0);
static_assert(offsetof(PageModuleOps, EndDoc) == 4);
static_assert(offsetof(PageModuleOps, AbortDoc) == 8);
static_assert(offsetof(PageModuleOps, StartPage) == 12);
static_assert(offsetof(PageModuleOps, EndPage) == 16);
static_assert(offsetof(PageModuleOps, NextBand) == 20);
static_assert(offsetof(PageModuleOps, BeginPath) == 24);
static_assert(offsetof(PageModuleOps, EndPath) == 28);
static_assert(offsetof(PageModuleOps, TextOut) == 32);
static_assert(offsetof(PageModuleOps, DrawBitImage) == 36);
static_assert(offsetof(PageModuleOps, DrawObject) == 40);
static_assert(offsetof(PageModuleOps, BitBlt) == 44);
static_assert(offsetof(PageModuleOps, SetClip) == 48);
static_assert(offsetof(PageModuleOps, FormOverlay) == 52);
static_assert(offsetof(PageModuleOps, Cache) == 56);

// ---------------------------------------------------------------------------
// Body object: a pen, brush, glyph or bitmap body as the controller holds it (in its
// body heap). The body bytes begin with the body's u32 id, which the controller
// replaces by the slot number before the page module sees it.

#define KLBO_SLOT 0x00000001u   // the body's id holds a slot number of a slot cache
#define KLBO_OWNED 0x80000000u  // pBody is a private copy the object frees

struct BodyObject {
  DWORD dwSize;       // 0: bytes of the body
  BYTE* pBody;        // 4: the body (in the mapped page, or a private copy); NULL: none
  DWORD dwFlags;      // 8: KLBO_*
  BodyObject* pNext;  // 12: the next (newer) body entered under the same id
};
static_assert(sizeof(BodyObject) == 16);
static_assert(offsetof(BodyObject, pBody) == 4 && offsetof(BodyObject, dwFlags) == 8);
static_assert(offsetof(BodyObject, pNext) == 12);

// ---------------------------------------------------------------------------
// SlotCache: a most-recently-used list of capacity entries giving bodies 1-based slot
// numbers; its entries follow the 16-byte header.

struct SlotCacheEntry {
  LONG lOlder;          // 0: index of the older neighbour, -1 none
  LONG lNewer;          // 4: index of the newer neighbour, -1 none
  BodyObject* pObject;  // 8: the body object in this slot
};

struct SlotCache {
  LONG lCapacity;     // 0
  LONG lNewest;       // 4: index of the most recently used entry; -1 when empty
  LONG lReplaceNext;  // 8: index of the least recently used entry (the next to reuse); 0 at first
  LONG lInUse;        // 12: entries in use
  // SlotCacheEntry[lCapacity] follows.
};

#define KLSC_HEADER_SIZE 16u
#define KLSC_ENTRY_SIZE 12u

static_assert(sizeof(SlotCacheEntry) == KLSC_ENTRY_SIZE);
static_assert(offsetof(SlotCacheEntry, lNewer) == 4 && offsetof(SlotCacheEntry, pObject) == 8);
static_assert(sizeof(SlotCache) == KLSC_HEADER_SIZE);
static_assert(offsetof(SlotCache, lNewest) == 4 && offsetof(SlotCache, lReplaceNext) == 8);
static_assert(offsetof(SlotCache, lInUse) == 12);

inline SlotCacheEntry* SlotCacheEntries(SlotCache* cache) {
  return reinterpret_cast<SlotCacheEntry*>(reinterpret_cast<BYTE*>(cache) + KLSC_HEADER_SIZE);
}
// Bytes of a cache of `capacity` entries (64-bit: no capacity overflows it).
inline unsigned long long SlotCacheBytes(unsigned long long capacity) {
  return KLSC_HEADER_SIZE + KLSC_ENTRY_SIZE * capacity;
}

// ---------------------------------------------------------------------------
// BitmapSideFile: a temporary file named in a BitBltRecord's bitmap field (ObjectRef
// KLJ_REF_SIDEFILE, the NUL-terminated name behind the header) holding one whole
// BitmapObj: its 32-byte header, then the colour table and the image.

typedef BitmapObj BitmapSideFileHeader;
#define KL_SIDEFILE_HEADER_SIZE 32u
static_assert(sizeof(BitmapSideFileHeader) == KL_SIDEFILE_HEADER_SIZE);

// ---------------------------------------------------------------------------
// JobContext: the 1000-byte per-job block (zero-filled GlobalAlloc) that JCStartDoc
// returns and every page-module slot receives first.

struct JobContext {
  JobSettings Settings;            // 0: 376 + private size bytes copied; the rest zero
  BYTE abPad[2];                   // 842
  OutputChannel* pChannel;         // 844: the page modules write through it
  DWORD dwPages;                   // 848: pages received by JCSendPage
  HMODULE hResModule;              // 852: model resource module
  PageModuleOps* apRow[KLJC_ROWS];   // 856: PageModuleOps of rows 0, 1, 2
  DWORD dwOptions;                 // 868: KLJO_*
  const BYTE* pExtra;              // 872: start-document extra bytes, or NULL
  HMODULE ahPageModule[KLJC_ROWS];   // 876: page-module library of rows 0, 1, 2
  LONG lRowInUse;                  // 888: KLJC_ROW_NONE before the first sheet
  DWORD dwPageIndex;               // 892: page being worked on within the group (0..3)
  JobPage* apGroup[4];             // 896: the pages of the current group
  ObjectTable* apTable[KLPM_CACHES];  // 912: pens, brushes, glyphs, bitmaps
  HANDLE hPageHeap;                // 928
  HANDLE hRecordHeap;              // 932
  HANDLE hBodyHeap;                // 936
  POINTL ptLast;                   // 940: last point of the previous path-data record
  const BYTE* pOpenPath;           // 948: open new-style path: the BeginNewPathRecord bytes
  BodyObject* pOpenPathPen;        // 952
  BodyObject* pOpenPathBrush;      // 956
  DWORD dwOpenPathFlags;           // 960: its class flags
  DWORD dwPathDepth;               // 964
  RECT rcPathBounds;               // 968
  DWORD dwGlyphLimitX;             // 984: widest glyph that may be cached
  DWORD dwGlyphLimitY;             // 988: tallest glyph that may be cached
  DWORD dwStatus;                  // 992: KLJST_*
  DWORD dwReserved;                // 996
};

#define KLJC_SIZE 1000u

static_assert(sizeof(JobContext) == KLJC_SIZE);
static_assert(offsetof(JobContext, Settings) == 0);
static_assert(offsetof(JobContext, pChannel) == 844);
static_assert(offsetof(JobContext, dwPages) == 848);
static_assert(offsetof(JobContext, hResModule) == 852);
static_assert(offsetof(JobContext, apRow) == 856);
static_assert(offsetof(JobContext, dwOptions) == 868);
static_assert(offsetof(JobContext, pExtra) == 872);
static_assert(offsetof(JobContext, ahPageModule) == 876);
static_assert(offsetof(JobContext, lRowInUse) == 888);
static_assert(offsetof(JobContext, dwPageIndex) == 892);
static_assert(offsetof(JobContext, apGroup) == 896);
static_assert(offsetof(JobContext, apTable) == 912);
static_assert(offsetof(JobContext, hPageHeap) == 928);
static_assert(offsetof(JobContext, hRecordHeap) == 932);
static_assert(offsetof(JobContext, hBodyHeap) == 936);
static_assert(offsetof(JobContext, ptLast) == 940);
static_assert(offsetof(JobContext, pOpenPath) == 948);
static_assert(offsetof(JobContext, pOpenPathPen) == 952);
static_assert(offsetof(JobContext, pOpenPathBrush) == 956);
static_assert(offsetof(JobContext, dwOpenPathFlags) == 960);
static_assert(offsetof(JobContext, dwPathDepth) == 964);
static_assert(offsetof(JobContext, rcPathBounds) == 968);
static_assert(offsetof(JobContext, dwGlyphLimitX) == 984);
static_assert(offsetof(JobContext, dwGlyphLimitY) == 988);
static_assert(offsetof(JobContext, dwStatus) == 992);
static_assert(offsetof(JobContext, dwReserved) == 996);

// The PageModuleOps of a row, or NULL.
inline PageModuleOps* JobContextRow(const JobContext* job, int row) {
  return row >= 0 && row < KLJC_ROWS ? job->apRow[row] : nullptr;
}

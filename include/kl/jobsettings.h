// The job description the graphics driver writes at the start of every document
// (JobSettings) and the spool-stream records that carry it or raw printer data:
// StartDocRecord, ResetPDEVRecord, PassThroughRecord. Included by the writer (the
// graphics driver) and by every reader (spooler-side hooks, replay program, job
// controller, page modules). Packed little-endian, no padding.
#pragma once

#include <windows.h>

#include <cstddef>

#include "devmode.h"

// Record kinds of the spool stream (the first u16 of each record).
#define KLJR_STARTDOC 0x0101u
#define KLJR_RESETPDEV 0x0106u
#define KLJR_PASSTHROUGH 0x0107u

#define KLJS_SIZE 842u                  // sizeof(JobSettings)
#define KLJS_PRIVATE_OFFSET 376u        // JobSettings offset of the devmode's private part
#define KLJS_PRIVATE_SHIFT 156u         // devmode offset d lies at JobSettings d + 156
#define KLJS_DATAFILE_CCH 260u
#define KLJS_DOCNAME_CCH 64u            // at most 63 bytes and the NUL
#define KLJS_GLYPH_CACHE_DEFAULT 2000u  // glyph-cache capacity set at each start of document
#define KLJR_STARTDOC_SIZE 848u         // kind + extra length + JobSettings (without extra bytes)
#define KLJR_PASSTHROUGH_HEADER_SIZE 12u
#define KLJR_PASSTHROUGH_TAG "KOLVA"    // six bytes with its NUL

#pragma pack(push, 1)

struct JobSettings {
  WORD wModelId;             // 0: model id (bit 14: band output through the UI module)
  DWORD dwPrintableWidth;    // 2: printable width in dots, zoom applied
  DWORD dwPrintableLength;   // 6: printable length in dots, zoom applied
  DWORD dwOutputWidth;       // 10: output paper width in dots when scaling to it, else paper
                             //     width minus twice the left margin (before zoom)
  DWORD dwOutputLength;      // 14: the same for the length (top margin)
  WORD wOutputPaperCode;     // 18: printer code of the output paper (0: none)
  DWORD dwPenTableSize;      // 20: always 0
  DWORD dwBrushTableSize;    // 24: always 0
  DWORD dwGlyphCacheSize;    // 28: glyph-cache capacity (2000)
  DWORD dwBitmapTableSize;   // 32: always 0
  WORD dmOrientation;        // 36: 1 portrait
  WORD dmPaperSize;          // 38: as mapped to the model (256 = user-defined size)
  SHORT dmCopies;            // 40
  WORD dmDefaultSource;      // 42: as mapped
  WORD dmColor;              // 44: 1 monochrome, 2 colour
  WORD dmCollate;            // 46: 1 on
  DWORD dwPrinterMemory;     // 48: kilobytes (KLDeviceProperty)
  CHAR szDataFile[KLJS_DATAFILE_CCH];  // 52: ANSI path of the printer data file
  CHAR szDocName[KLJS_DOCNAME_CCH];    // 312: NUL-terminated; empty in a ResetPDEVRecord
  DevmodePrivate Private;    // 376: the private part of the devmode in force; its first
                             //      u16 (wPrivateSize) is the number of bytes copied
};

// A StartDocRecord (kind KLJR_STARTDOC) or ResetPDEVRecord (kind KLJR_RESETPDEV):
// dwExtraSize bytes of extra data follow the record (0 from the graphics driver).
struct StartDocRecord {
  WORD wKind;          // 0
  DWORD dwExtraSize;   // 2
  JobSettings Settings;  // 6
};
typedef StartDocRecord ResetPDEVRecord;

// The header of a PassThroughRecord: dwCount bytes of raw printer data follow it, in
// later spooler buffers (the header is flushed on its own).
struct PassThroughRecord {
  WORD wKind;        // 0: KLJR_PASSTHROUGH
  DWORD dwCount;     // 2
  CHAR szTag[6];     // 6: "KOLVA" and a NUL
};

#pragma pack(pop)

static_assert(sizeof(JobSettings) == KLJS_SIZE);
static_assert(offsetof(JobSettings, wModelId) == 0);
static_assert(offsetof(JobSettings, dwPrintableWidth) == 2);
static_assert(offsetof(JobSettings, dwPrintableLength) == 6);
static_assert(offsetof(JobSettings, dwOutputWidth) == 10);
static_assert(offsetof(JobSettings, dwOutputLength) == 14);
static_assert(offsetof(JobSettings, wOutputPaperCode) == 18);
static_assert(offsetof(JobSettings, dwPenTableSize) == 20);
static_assert(offsetof(JobSettings, dwBrushTableSize) == 24);
static_assert(offsetof(JobSettings, dwGlyphCacheSize) == 28);
static_assert(offsetof(JobSettings, dwBitmapTableSize) == 32);
static_assert(offsetof(JobSettings, dmOrientation) == 36);
static_assert(offsetof(JobSettings, dmPaperSize) == 38);
static_assert(offsetof(JobSettings, dmCopies) == 40);
static_assert(offsetof(JobSettings, dmDefaultSource) == 42);
static_assert(offsetof(JobSettings, dmColor) == 44);
static_assert(offsetof(JobSettings, dmCollate) == 46);
static_assert(offsetof(JobSettings, dwPrinterMemory) == 48);
static_assert(offsetof(JobSettings, szDataFile) == 52);
static_assert(offsetof(JobSettings, szDocName) == 312);
static_assert(offsetof(JobSettings, Private) == KLJS_PRIVATE_OFFSET);
static_assert(sizeof(DevmodePrivate) == KLJS_SIZE - KLJS_PRIVATE_OFFSET);
// The private fields the readers quote by their JobSettings offset.
static_assert(offsetof(JobSettings, Private.wPrintMode) == 382);
static_assert(offsetof(JobSettings, Private.wColorProcess) == 386);
static_assert(offsetof(JobSettings, Private.wXResolution) == 388);
static_assert(offsetof(JobSettings, Private.wYResolution) == 390);
static_assert(offsetof(JobSettings, Private.wLayout) == 394);
static_assert(offsetof(JobSettings, Private.wZoomTarget) == 408);
static_assert(offsetof(JobSettings, Private.wMergeKind) == 410);
static_assert(offsetof(JobSettings, Private.lOverlayFormId) == 430);
static_assert(offsetof(JobSettings, Private.wFormMode) == 434);
static_assert(offsetof(JobSettings, Private.Manual.wAdjustKind) == 504);
static_assert(offsetof(JobSettings, Private.Manual.wFlags) == 506);
static_assert(offsetof(JobSettings, Private.Stamp) == 514);
static_assert(offsetof(JobSettings, Private.wPaperKind) == 830);
static_assert(offsetof(JobSettings, Private.wPaperKind) == offsetof(PrivateDevmode, priv.wPaperKind) + KLJS_PRIVATE_SHIFT);

static_assert(sizeof(StartDocRecord) == KLJR_STARTDOC_SIZE);
static_assert(offsetof(StartDocRecord, wKind) == 0);
static_assert(offsetof(StartDocRecord, dwExtraSize) == 2);
static_assert(offsetof(StartDocRecord, Settings) == 6);
static_assert(offsetof(StartDocRecord, Settings.Private) == 382);
static_assert(sizeof(PassThroughRecord) == KLJR_PASSTHROUGH_HEADER_SIZE);
static_assert(offsetof(PassThroughRecord, dwCount) == 2);
static_assert(offsetof(PassThroughRecord, szTag) == 6);

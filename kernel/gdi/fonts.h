// Device fonts of the kernel graphics driver: the device-font table, the checked
// readers of the model's font resources (516 font lists, 517 font metrics, 519
// prebuilt IFIMETRICS, 520 glyph sets, 515 substitution tables), the shared glyph
// sets, the TrueType substitution table and the font arithmetic the plug-ins share.
// Functions: fonts_load.cpp (table, metrics, substitution table), fonts_ifi.cpp
// (prebuilt IFIMETRICS), fonts_query.cpp (the engine's font queries, glyph sets),
// and, shared with the page plug-ins, kl/devfont.h (prebuilt IFIMETRICS, font
// arithmetic; built in kernel/devfont). The engine hooks are declared in driver.h.
#pragma once

#include "driver.h"
#include "kl/devfont.h"

#ifndef ERROR_NO_DATA
#define ERROR_NO_DATA 232L  // DrvQueryFontTree: the fonts have no kerning pairs
#endif

// Character-set code of a device font (driver information +12): double-byte.
#define KL_FONT_CHARSET_CODE_DBCS 20
// DrvQueryFontData mode 3 fills this many bytes.
#define KL_DEVICEMETRICS_SIZE 124
static_assert(sizeof(FD_DEVICEMETRICS) == KL_DEVICEMETRICS_SIZE);

// ---------------------------------------------------------------------------
// Font resources, read in place and checked against their size

// Font list (516): WORD count, then 32-byte KLFontListEntry records.
// 1 and the entries when the count fits the resource, else 0.
BOOL KLFontListEntries(const void* list, ULONG cbList, const KLFontListEntry** entries, ULONG* count);

// What the driver reads of a font-metrics record (517), every offset and count of
// it checked against the record's size.
struct KLFontMetricsView {
  BYTE bCharSet;          // +20
  BOOL fProportional;     // +26 bit 0: a width table follows
  BYTE bFirst, bLast;     // +32, +33
  BYTE bDefaultIndex;     // +34: index into the width table outside first..last
  const BYTE* pWidths;    // u16 widths (unaligned) from +58, cWidths of them
  ULONG cWidths;          // last - first + 2; 0 without a table
  WORD wHeightUnit;       // +4: the unit of the height table's size (non-zero)
  SHORT sHeight;          // height table +10: the font's size in wHeightUnit
  WORD wSelectLength;     // driver information +4 (at most KL_FONT_SELECT_MAX)
  const BYTE* pSelect;    // driver information +6
  WORD wCharSetCode;      // driver information +12
};
// Parses a 517 record of cb bytes: 1 and the view, or 0 when any part the driver
// reads lies outside the record, the table is inverted, the height unit is 0, the
// size is not positive or the select command exceeds KL_FONT_SELECT_MAX bytes.
BOOL KLReadFontMetrics(const void* metrics, ULONG cb, KLFontMetricsView* out);
// The width-table entry of code g (the default index outside first..last or at
// 256 and above); 0 for a font without a table.
ULONG KLFontTableWidth(const KLFontMetricsView* fm, ULONG g);

// ---------------------------------------------------------------------------
// The device-font table

// Fills one entry from its metrics record: number, height (base resolution Y x size
// / unit), select command and character-set code; id fields are the caller's.
// 1, or 0 (entry untouched) when the record fails KLReadFontMetrics.
BOOL KLPFMtoIFI(DeviceFontEntry* entry, ULONG ulBaseResX, ULONG ulBaseResY, const void* metrics, ULONG cbMetrics,
                ULONG ulEntry);
// Adds the fonts of one font list (516 record of cbList bytes) to the table after
// its *pcEntries entries: a font is taken when the ANSI code page is the device's,
// its character set is not the device's, or the device's is 0; a native font of
// the device's character set adds a vertical entry (metrics id + 2000) too. A full
// table (100 entries) takes no more fonts: the rest are left out and 1 returned.
// 0 when the list or a font's metrics (517) are missing or malformed; the entries
// made stay counted in *pcEntries.
BOOL KLAddFontList(PDEV* pdev, const void* list, ULONG cbList, ULONG* pcEntries);

// ---------------------------------------------------------------------------
// Glyph sets and font queries

// Builds the glyph set of the font kind into its shared slot: the double-byte set
// (pSJGlyphSet, from resource 520 of the ANSI code page) when fDoubleByte is set and
// the ANSI code page is 932, 936, 949 or 950, else the single-byte set
// (pAnsiGlyphSet, from 520/437). A slot already set is kept (never replaced). The
// caller holds hGlyphSetSemaphore. 1 when the slot holds a set; 0 when the resource
// is missing or malformed or memory is short.
BOOL KLCreateGlyphSet(PDEV* pdev, BOOL fDoubleByte);
// A copy (EngAllocMem, tag "Dklm") of the FD_GLYPHSET in cb bytes at p with each
// run's handle array pointed at its place behind the run table; NULL when a count
// or size does not fit, the runs overlap or are out of order, or memory is short.
FD_GLYPHSET* KLCopyGlyphSet(const void* p, ULONG cb);

// Loads the PDEV's TrueType substitution table: the printer data values
// "KLNumberTTSTable" (4 bytes, non-zero) and "KLTTSTable" (exactly count x 128
// bytes), else the model's default table (515 of the model code). 1 loaded; 0 with
// the table freed, the pointer cleared and KLPDEVF_TT_SUBST cleared. A table left
// from an earlier document is freed first.
BOOL LoadTTSubstTable(PDEV* pdev);

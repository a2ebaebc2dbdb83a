// The plug-in contract of the kernel graphics driver: the PDEV and its magic,
// DriverMode and PDEV flag bits, KernelModuleType, KernelModuleRecord with its
// PluginSlotTable, the PluginSlot numbers of the page plug-ins, the device-font
// table entry, and the inline accessors. Included by the driver (klcgdi) and by the
// page plug-ins, which read the PDEV directly and keep their private state at its end.
#pragma once

#include <windows.h>

#include <cstddef>

#include "devmode.h"
#include "devprop.h"
#include "forms.h"
#include "klmodel.h"
#include "kl/klout.h"
#include "klwin/winddi.h"

// ---------------------------------------------------------------------------
// Constants

#define KLPDEV_MAGIC 0xCCCCu      // PDEV.dwMagic while the PDEV is valid
#define KLPDEV_POOL_TAG 'mlkD'    // "Dklm" in memory: the driver, plug-ins, compression
#define KL_DEVICE_FONT_MAX 100    // entries of the device-font table
#define KL_FONT_SELECT_MAX 100    // bytes of a device font's select command
#define KL_DOCNAME_SIZE 64        // ANSI document name, at most 63 characters and a NUL
#define KL_PLUGIN_SLOT_COUNT 64   // function pointers of a PluginSlotTable
#define KL_KM_PATH_CCH 260        // wide characters of a module path (terminator included)

// DriverMode (PDEV.dwDriverMode): the low word selects the page plug-in.
#define KLDRVMODE_MODE_MASK 0x0000FFFFu
#define KLDRVMODE_RASTER 1u              // raster plug-in (image-page record)
#define KLDRVMODE_JOURNAL 3u             // journal recorder (journal record)
#define KLDRVMODE_COLOR 0x00010000u
#define KLDRVMODE_DEVICE_FONT 0x00020000u
#define KLDRVMODE_REORDER 0x00040000u    // pages may be reordered

// PDEV flags (PDEV.dwFlags). Devmode offsets are those of PrivateDevmode.
#define KLPDEVF_MANUAL_BIT1 0x00000004u   // ManualSetting flags (350) bit 1
#define KLPDEVF_FONT_BIT1 0x00000008u     // font flags (270) bit 1: shift double-byte device text
#define KLPDEVF_GLYPH_CACHE 0x00000010u   // font flags (270) bit 2
#define KLPDEVF_TT_SUBST 0x00000020u      // device-font mode and font flags (270) bit 0
#define KLPDEVF_ZOOM 0x00000040u          // layout (238) bit 0: scale to an output paper
#define KLPDEVF_REVERSE 0x00000100u       // layout (238) bit 4: reverse orientation
#define KLPDEVF_MERGE 0x00001000u         // layout (238) bit 3: page merge
#define KLPDEVF_FREE_RATIO 0x00002000u    // layout (238) bit 1: free zoom ratio
#define KLPDEVF_STARTDOC 0x20000000u      // start-document record written
#define KLPDEVF_RESET_PENDING 0x80000000u // made by DrvResetPDEV, no document started yet

// KernelModuleType: the argument of InitKernelModule.
enum KernelModuleType : ULONG {
  KLKM_IMAGE_PAGE = 1,     // raster plug-in
  KLKM_PRINTER_PAGE = 2,   // no DriverMode selects it
  KLKM_JOURNAL = 3,        // journal recorder
  KLKM_RESOURCE = 4,       // per-model resource module, loaded as data
  KLKM_COMPRESS = 5,       // compression library, bound by entry names
  KLKM_COLOR_MANAGE = 6,   // no caller
  KLKM_OUTPUT = 7,         // kernel output channel
};

// PluginSlot: the slots of a page plug-in's PluginSlotTable. Each slot takes the
// arguments of the engine hook that calls it and returns that hook's result.
enum PluginSlot : ULONG {
  KLPS_ENABLE_PDEV = 0,        // (PDEV*, PrivateDevmode*, GDIINFO*, DEVINFO*) -> BOOL
  KLPS_DISABLE_PDEV = 1,       // (PDEV*)
  KLPS_ENABLE_SURFACE = 2,     // (PDEV*) -> HSURF
  KLPS_DISABLE_SURFACE = 3,    // (PDEV*)
  KLPS_RESET_PDEV = 4,         // (old PDEV*, new PDEV*) -> BOOL; never called
  KLPS_START_DOC = 5,          // (SURFOBJ*, LPWSTR, DWORD) -> BOOL
  KLPS_END_DOC = 6,            // (SURFOBJ*, FLONG) -> BOOL
  KLPS_START_PAGE = 7,         // (SURFOBJ*) -> BOOL
  KLPS_START_BANDING = 8,      // (SURFOBJ*, POINTL*) -> BOOL
  KLPS_NEXT_BAND = 9,          // (SURFOBJ*, POINTL*) -> BOOL
  KLPS_TEXT_OUT = 10,          // the DrvTextOut arguments
  KLPS_BIT_BLT = 11,           // the DrvBitBlt arguments
  KLPS_STRETCH_BLT = 12,       // the DrvStretchBlt arguments
  KLPS_STROKE_PATH = 13,       // the DrvStrokePath arguments
  KLPS_FILL_PATH = 14,         // the DrvFillPath arguments
  KLPS_STROKE_AND_FILL_PATH = 15,
  KLPS_LINE_TO = 16,           // the DrvLineTo arguments
  KLPS_COPY_BITS = 17,         // the DrvCopyBits arguments
  KLPS_REALIZE_BRUSH = 18,     // the DrvRealizeBrush arguments
  KLPS_SEND_PAGE = 19,         // (SURFOBJ*) -> BOOL
  KLPS_DITHER_COLOR = 20,      // (PDEV*, ULONG mode, ULONG rgb, ULONG* out) -> ULONG
};

// ---------------------------------------------------------------------------
// Records

// The function pointers a module's KlEnable fills, indexed by slot number (PluginSlot
// for page plug-ins, OutputSlot for the output channel; the compression module's
// slot 0 is KLGetCompressBufferSize and slot 1 KLCompressImage). Unlisted slots stay 0.
struct PluginSlotTable {
  PVOID fn[KL_PLUGIN_SLOT_COUNT];
};

// One loaded module: zero until loaded.
struct KernelModuleRecord {
  HANDLE hModule;         // EngLoadImage handle; EngLoadModule handle for the resource module
  PluginSlotTable slots;
};

// KlEnable of a kernel module (export ordinal 1): stores its functions into the
// table at their slot numbers and returns the bytes of private state it wants at
// the end of the PDEV.
typedef ULONG (*KlEnableProc)(PVOID* slotTable);

// One entry of the device-font table (numbered from 1).
struct DeviceFontEntry {
  ULONG ulEntry;          // entry number
  WORD wFontId;
  WORD wCharSetCode;      // 20 = double-byte
  ULONG ulVertical;       // 1 for the vertical entry of a double-byte font
  LONG lHeight;           // device units
  WORD wMetricsId;        // the font id, or font id + 2000 for the vertical entry
  WORD wSelectLength;     // bytes of bSelect in use
  BYTE bSelect[KL_FONT_SELECT_MAX];
};

// The page geometry (45 u32). Sizes in dots unless said.
struct PDEVGeometry {
  ULONG ulModelId;
  ULONG ulOrientation;       // dmOrientation, 1 portrait
  ULONG ulPaperSource;       // mapped
  ULONG ulPaperSize;         // dmPaperSize
  ULONG ulPaperWidth;
  ULONG ulPaperLength;
  ULONG ulFormWidth;         // 0.1 mm
  ULONG ulFormLength;        // 0.1 mm
  ULONG ulLeftMargin;
  ULONG ulTopMargin;
  ULONG ulPrintableWidth;    // replaced by the zoomed value when GDIINFO is built
  ULONG ulPrintableLength;
  ULONG ulOutputPaper;       // model paper id or 256
  ULONG ulOutputPaperCode;   // printer code of the output paper
  ULONG ulZoomX;             // thousandths
  ULONG ulZoomY;
  ULONG ulBaseResX;
  ULONG ulBaseResY;
  ULONG ulResX;
  ULONG ulResY;
  ULONG ulCopies;            // dmCopies
  ULONG ulScale;             // dmScale
  ULONG ulPrinterMemory;     // KLDeviceProperty
  ULONG ulGlyphCacheCapacity;  // 2000 at each start of document
  ULONG ulPenTableSize;      // always 0
  ULONG ulBrushTableSize;    // always 0
  ULONG ulBitmapTableSize;   // always 0
  ULONG ulColorVariantHigh;  // private word 228, high byte
  ULONG ulColorVariantLow;   // private word 228, low byte
  ULONG ulRasterCompress;    // private word 230: the raster CompressMethod choice
  ULONG ulOutputPaperWidth;
  ULONG ulOutputPaperLength;
  ULONG ulFontOptionCount;
  ULONG ulFontListIds[5];
  ULONG ulModelCode;         // LogPrinter
  KLSubstTableW* pTTSubstTable;  // TrueType substitution table (EngAllocMem), NULL when none
  ULONG ulDeviceFonts;       // entries of the device-font table in use
  ULONG ulDeviceFontsFromLists;
  ULONG ulDeviceFontsFromOptions;
  ULONG ulReserved[2];       // the block keeps its 45 words
};

// The per-device context: one zero-filled EngAllocMem block (tag "Dklm"), handed to
// the engine as the DHPDEV; the loaded page plug-in's private state follows the
// fixed part (KLPdevPrivate).
struct PDEV {
  ULONG dwMagic;             // KLPDEV_MAGIC while valid
  HANDLE hDriverFile;        // the driver's own file as data, held for the PDEV's life
  HDEV hdev;                 // the engine's device (DrvEnablePDEV, then DrvCompletePDEV)
  CHAR szDataFile[MAX_PATH]; // ANSI path of the printer data file
  HPALETTE hPalette;         // made by the plug-in's EnablePDEV
  ULONG dwCodePage;          // KLDeviceProperty
  BYTE bCharSet;             // KLDeviceProperty
  OutputChannel* pChannel;   // opened by DrvEnableSurface
  HANDLE hPrinter;           // last argument of DrvEnablePDEV
  ULONG dwDriverMode;        // KLDRVMODE_*
  ULONG dwFlags;             // KLPDEVF_*
  KernelModuleRecord resource;     // KLKM_RESOURCE
  KernelModuleRecord output;       // KLKM_OUTPUT
  KernelModuleRecord compress;     // KLKM_COMPRESS
  KernelModuleRecord colorManage;  // KLKM_COLOR_MANAGE
  KernelModuleRecord imagePage;    // KLKM_IMAGE_PAGE
  KernelModuleRecord printerPage;  // KLKM_PRINTER_PAGE
  KernelModuleRecord journal;      // KLKM_JOURNAL
  PrivateDevmode devmode;    // the devmode in force (some public fields mapped)
  PDEVGeometry geo;
  DeviceFontEntry fonts[KL_DEVICE_FONT_MAX];  // entries 1..100 at index 0..99
  CHAR szDocName[KL_DOCNAME_SIZE];
  HSURF hSurface;            // made by the plug-in's EnableSurface
  // the plug-in's private state follows
};

static_assert(sizeof(PluginSlotTable) == 256 && sizeof(KernelModuleRecord) == 260);
static_assert(sizeof(DeviceFontEntry) == 120 && offsetof(DeviceFontEntry, bSelect) == 20);
static_assert(offsetof(DeviceFontEntry, lHeight) == 12 && offsetof(DeviceFontEntry, wMetricsId) == 16);
static_assert(sizeof(PDEVGeometry) == 45 * 4);
static_assert(offsetof(PDEVGeometry, ulZoomX) == 14 * 4 && offsetof(PDEVGeometry, ulResX) == 18 * 4);
static_assert(offsetof(PDEVGeometry, ulGlyphCacheCapacity) == 23 * 4);
static_assert(offsetof(PDEVGeometry, ulRasterCompress) == 29 * 4);
static_assert(offsetof(PDEVGeometry, ulFontListIds) == 33 * 4 && offsetof(PDEVGeometry, pTTSubstTable) == 39 * 4);
static_assert(offsetof(PDEVGeometry, ulDeviceFontsFromOptions) == 42 * 4);
static_assert(offsetof(PDEV, hDriverFile) == 4 && offsetof(PDEV, hdev) == 8);
static_assert(offsetof(PDEV, szDataFile) == 12 && offsetof(PDEV, hPalette) == 272);
static_assert(offsetof(PDEV, dwCodePage) == 276 && offsetof(PDEV, bCharSet) == 280);
static_assert(offsetof(PDEV, pChannel) == 284 && offsetof(PDEV, hPrinter) == 288);
static_assert(offsetof(PDEV, dwDriverMode) == 292 && offsetof(PDEV, dwFlags) == 296);
static_assert(offsetof(PDEV, resource) == 300 && offsetof(PDEV, output) == 560);
static_assert(offsetof(PDEV, compress) == 820 && offsetof(PDEV, imagePage) == 1340);
static_assert(offsetof(PDEV, journal) == 1860 && offsetof(PDEV, devmode) == 2120);
static_assert(offsetof(PDEV, geo) == 2808 && offsetof(PDEV, fonts) == 2988);
static_assert(offsetof(PDEV, szDocName) == 14988 && offsetof(PDEV, hSurface) == 15052);
static_assert(sizeof(PDEV) == 15056);

// ---------------------------------------------------------------------------
// Access helpers (inline: the plug-ins use them too)

// The PDEV of a device handle, or NULL when it is missing or not valid (magic).
inline PDEV* KLValidPDEV(DHPDEV dhpdev) {
  PDEV* p = reinterpret_cast<PDEV*>(dhpdev);
  return p && p->dwMagic == KLPDEV_MAGIC ? p : nullptr;
}
// The PDEV behind a surface (its dhpdev), or NULL when either is missing or invalid.
inline PDEV* KLSurfacePDEV(SURFOBJ* pso) { return pso ? KLValidPDEV(pso->dhpdev) : nullptr; }

// The plug-in's private state at the end of the PDEV.
template <class T>
inline T* KLPdevPrivate(PDEV* p) {
  return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(p) + sizeof(PDEV));
}

// The page plug-in record of the DriverMode (image page for 1, journal for 3), or
// NULL for any other mode.
inline KernelModuleRecord* KLPluginRecord(PDEV* p) {
  switch (p->dwDriverMode & KLDRVMODE_MODE_MASK) {
    case KLDRVMODE_RASTER: return &p->imagePage;
    case KLDRVMODE_JOURNAL: return &p->journal;
    default: return nullptr;
  }
}

// Slot n of a record as a function of type Fn, or NULL when the module did not
// fill it (or rec is NULL).
template <class Fn>
inline Fn KLRecordSlot(const KernelModuleRecord* rec, ULONG slot) {
  return rec && slot < KL_PLUGIN_SLOT_COUNT ? reinterpret_cast<Fn>(rec->slots.fn[slot]) : nullptr;
}
// Plug-in slot n of the DriverMode's record, or NULL.
template <class Fn>
inline Fn KLPluginSlot(PDEV* p, ULONG slot) {
  return KLRecordSlot<Fn>(KLPluginRecord(p), slot);
}

// Writes through output slot 3 (WriteBYTE) / flushes through slot 6 on the PDEV's
// channel: the channel's result, 0 when the output module has no such slot.
inline DWORD KLPdevWrite(PDEV* p, const void* bytes, DWORD count) {
  auto fn = reinterpret_cast<KLOUTWriteBYTEProc>(p->output.slots.fn[KLOUT_SLOT_WRITE_BYTE]);
  return fn ? fn(p->pChannel, static_cast<const BYTE*>(bytes), count) : 0;
}
inline DWORD KLPdevFlush(PDEV* p) {
  auto fn = reinterpret_cast<KLOUTFlushPrinterProc>(p->output.slots.fn[KLOUT_SLOT_FLUSH_PRINTER]);
  return fn ? fn(p->pChannel) : 0;
}

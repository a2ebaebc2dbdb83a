// The driver's DEVMODE (PrivateDevmode): its record layout, the model default and
// validation against the model and the installed options (KLGetDefDevmode,
// KLValidateDevMode and its single validators).
#pragma once

#include <windows.h>

#include <cstddef>

#include "klmodel.h"

struct KLDeviceProperty;
struct FormBase;

// Sizes and versions of the current record.
#define KLDM_PUBLIC_SIZE 220
#define KLDM_PRIVATE_SIZE 466
#define KLDM_TOTAL_SIZE 686
#define KLDM_SPEC_VERSION 0x401
#define KLDM_DRIVER_VERSION 0x110

// Layout flags (wLayout, devmode offset 238).
#define KLLAYOUT_ZOOM 0x0001u
#define KLLAYOUT_FREE_RATIO 0x0002u
#define KLLAYOUT_DUPLEX 0x0004u
#define KLLAYOUT_MERGE 0x0008u
#define KLLAYOUT_REVERSE_ORIENT 0x0010u
#define KLLAYOUT_DUPLEX_AUX 0x0020u       // cleared together with the duplex bit
#define KLLAYOUT_TURN_ORIENT 0x0040u
#define KLLAYOUT_MERGE_FRAME 0x0080u
#define KLLAYOUT_STAMP 0x0100u
#define KLLAYOUT_STAMP_FIRST 0x0200u
#define KLLAYOUT_REVERSE_ORDER 0x0800u    // reverse page order; excludes the first-page-only stamp
#define KLLAYOUT_BIT11 KLLAYOUT_REVERSE_ORDER  // its first name, still used
#define KLLAYOUT_CENTER_ZOOM 0x1000u
#define KLLAYOUT_NO_AUTO_MONO 0x4000u     // no automatic monochrome

// Font flags (wFontFlags, 270).
#define KLFONT_SUBSTITUTE 0x0001u
#define KLFONT_BIT1 0x0002u
#define KLFONT_GLYPH_CACHE 0x0004u

// Job flags (wJobFlags, 272).
#define KLJOB_PANEL 0x0001u           // operator-panel values used
#define KLJOB_HOST_VARIANT 0x0002u    // the colour variant may choose host rendering
#define KLJOB_AUTO_MONO 0x0008u       // automatic monochrome detection
#define KLJOB_SKIP_BLANK 0x0100u      // blank-page skipping
#define KLJOB_NO_MONITOR 0x0400u      // do not start the status monitor
#define KLJOB_MANUAL_FEED 0x1000u
#define KLJOB_MANUAL_FEED_CONT 0x2000u  // continuous manual feed

// Manual-setting flags (ManualSetting.wFlags, 350).
#define KLMS_ALWAYS 0x0002u
#define KLMS_RI_SWITCH 0x0008u
#define KLMS_TONER_SAVE 0x0010u

#pragma pack(push, 1)

// One colour-matching record: six adjustments (brightness, contrast, saturation,
// cyan, magenta, yellow; -25..25), the screen word (1, 2) and the intent (2..4).
struct CMInfo {
  SHORT sAdjust[6];
  SHORT sScreen;
  SHORT sIntent;
};

// Devmode 284..357; also the data of a manual-setting entry of the tag store.
struct ManualSetting {
  WORD wTagId;         // 284
  WORD wColorMode;     // 286: 0, 2, 3
  WORD wXResolution;   // 288: copy of 232
  WORD wYResolution;   // 290: copy of 234
  WORD wColor;         // 292: copy of dmColor
  WORD wValueA;        // 294: 1..4
  WORD wValueB;        // 296: 1..5
  WORD wHalftoneMode;  // 298: 0..4
  CMInfo CMInfos[3];   // 300, 316, 332
  WORD wAdjustKind;    // 348: 1, 2, 4
  WORD wFlags;         // 350: KLMS_*
  WORD wVariant;       // 352: 0..2
  WORD wEnhanceKind;   // 354: 0..2 (used with adjust kind 2)
  WORD wEnhanceFlags;  // 356
};

// Devmode 358..643; also the data of a stamp entry of the tag store.
struct StampMark {
  WORD wTagId;         // 358
  WORD wKind;          // 360: 1 text, 0 bitmap file
  WORD wFlags;         // 362
  CHAR szText[260];    // 364: text or bitmap path, NUL-terminated
  WORD wFontId;        // 624
  WORD wStyle;         // 626
  DWORD dwColor;       // 628: COLORREF, at most 0xFFFFFF
  WORD wDensity;       // 632: 0..100
  SHORT sAngle;        // 634: -180..180
  WORD wPosition;      // 636: 0..4
  WORD wSize;          // 638: 0..100
  SHORT sXOffset;      // 640: -50..50
  SHORT sYOffset;      // 642: -50..50
};

// The 466 private bytes (devmode 220..685); the JobSettings carry them from +376.
struct DevmodePrivate {
  WORD wPrivateSize;     // 220: 466
  WORD wManual;          // 222: manual setting in use
  WORD wQuality;         // 224: 1 = 600 dpi, 0 = 300 dpi
  WORD wPrintMode;       // 226: 0, 2, 3
  WORD wColorVariant;    // 228
  WORD wColorProcess;    // 230: 21 or 30
  WORD wXResolution;     // 232
  WORD wYResolution;     // 234
  WORD wPaperType;       // 236
  WORD wLayout;          // 238: KLLAYOUT_*
  WORD wDestination;     // 240
  WORD wFreeUnit;        // 242: 1 = 0.1 mm, 0 = 0.01 inch
  WORD wFreeWidth;       // 244
  WORD wFreeLength;      // 246
  WORD wZoomX;           // 248: percent
  WORD wZoomY;           // 250
  WORD wZoomTarget;      // 252: form number
  WORD wMergeKind;       // 254: 1..3
  WORD wMergeOrder;      // 256
  WORD wMergeSubOrder;   // 258
  WORD wBindEdge;        // 260: 0..2
  WORD wBindMargin1;     // 262
  WORD wBindMargin2;     // 264
  SHORT sPanel1;         // 266: operator-panel value 1
  SHORT sPanel2;         // 268: operator-panel value 2
  WORD wFontFlags;       // 270: KLFONT_*
  WORD wJobFlags;        // 272: KLJOB_*
  LONG lOverlayFormId;   // 274
  WORD wFormMode;        // 278: 0..3
  WORD wFormSubMode;     // 280: 0, 1 (form mode 2)
  WORD wOverlayOption;   // 282
  ManualSetting Manual;  // 284
  StampMark Stamp;       // 358
  BYTE Carried1[30];     // 644
  WORD wPaperKind;       // 674
  BYTE Carried2[10];     // 676
};

#pragma pack(pop)

// The record is 2-byte aligned so that it has no padding (686 bytes): its public
// part may sit at an address that is not a multiple of 4. Take it as a DEVMODEW*
// with KLPublicPart (not &pdm->dm); code that reads a DEVMODEW* of unknown origin
// reads it through KLDEVMODEW2, for which 2-byte alignment is enough.
typedef DEVMODEW KLDEVMODEW2 __attribute__((aligned(2)));

#pragma pack(push, 2)
struct PrivateDevmode {
  DEVMODEW dm;
  DevmodePrivate priv;
};
#pragma pack(pop)

// The devmode as a DEVMODEW* for calls that take one.
inline DEVMODEW* KLPublicPart(PrivateDevmode* pdm) { return reinterpret_cast<DEVMODEW*>(pdm); }
inline const DEVMODEW* KLPublicPart(const PrivateDevmode* pdm) { return reinterpret_cast<const DEVMODEW*>(pdm); }

static_assert(sizeof(CMInfo) == 16);
static_assert(sizeof(ManualSetting) == 74);
static_assert(sizeof(StampMark) == 286);
static_assert(sizeof(DevmodePrivate) == KLDM_PRIVATE_SIZE);
static_assert(sizeof(DEVMODEW) == KLDM_PUBLIC_SIZE);
static_assert(sizeof(PrivateDevmode) == KLDM_TOTAL_SIZE && alignof(PrivateDevmode) == 2);
static_assert(offsetof(PrivateDevmode, dm.dmSpecVersion) == 64);
static_assert(offsetof(PrivateDevmode, dm.dmDriverVersion) == 66);
static_assert(offsetof(PrivateDevmode, dm.dmSize) == 68);
static_assert(offsetof(PrivateDevmode, dm.dmDriverExtra) == 70);
static_assert(offsetof(PrivateDevmode, dm.dmFields) == 72);
static_assert(offsetof(PrivateDevmode, dm.dmOrientation) == 76);
static_assert(offsetof(PrivateDevmode, dm.dmPaperSize) == 78);
static_assert(offsetof(PrivateDevmode, dm.dmPaperLength) == 80);
static_assert(offsetof(PrivateDevmode, dm.dmPaperWidth) == 82);
static_assert(offsetof(PrivateDevmode, dm.dmScale) == 84);
static_assert(offsetof(PrivateDevmode, dm.dmCopies) == 86);
static_assert(offsetof(PrivateDevmode, dm.dmDefaultSource) == 88);
static_assert(offsetof(PrivateDevmode, dm.dmPrintQuality) == 90);
static_assert(offsetof(PrivateDevmode, dm.dmColor) == 92);
static_assert(offsetof(PrivateDevmode, dm.dmDuplex) == 94);
static_assert(offsetof(PrivateDevmode, dm.dmYResolution) == 96);
static_assert(offsetof(PrivateDevmode, dm.dmCollate) == 100);
static_assert(offsetof(PrivateDevmode, dm.dmFormName) == 102);
static_assert(offsetof(PrivateDevmode, priv.wPrivateSize) == 220);
static_assert(offsetof(PrivateDevmode, priv.wManual) == 222);
static_assert(offsetof(PrivateDevmode, priv.wQuality) == 224);
static_assert(offsetof(PrivateDevmode, priv.wPrintMode) == 226);
static_assert(offsetof(PrivateDevmode, priv.wColorVariant) == 228);
static_assert(offsetof(PrivateDevmode, priv.wColorProcess) == 230);
static_assert(offsetof(PrivateDevmode, priv.wXResolution) == 232);
static_assert(offsetof(PrivateDevmode, priv.wYResolution) == 234);
static_assert(offsetof(PrivateDevmode, priv.wPaperType) == 236);
static_assert(offsetof(PrivateDevmode, priv.wLayout) == 238);
static_assert(offsetof(PrivateDevmode, priv.wDestination) == 240);
static_assert(offsetof(PrivateDevmode, priv.wFreeUnit) == 242);
static_assert(offsetof(PrivateDevmode, priv.wFreeWidth) == 244);
static_assert(offsetof(PrivateDevmode, priv.wFreeLength) == 246);
static_assert(offsetof(PrivateDevmode, priv.wZoomX) == 248);
static_assert(offsetof(PrivateDevmode, priv.wZoomY) == 250);
static_assert(offsetof(PrivateDevmode, priv.wZoomTarget) == 252);
static_assert(offsetof(PrivateDevmode, priv.wMergeKind) == 254);
static_assert(offsetof(PrivateDevmode, priv.wMergeOrder) == 256);
static_assert(offsetof(PrivateDevmode, priv.wMergeSubOrder) == 258);
static_assert(offsetof(PrivateDevmode, priv.wBindEdge) == 260);
static_assert(offsetof(PrivateDevmode, priv.wBindMargin1) == 262);
static_assert(offsetof(PrivateDevmode, priv.wBindMargin2) == 264);
static_assert(offsetof(PrivateDevmode, priv.sPanel1) == 266);
static_assert(offsetof(PrivateDevmode, priv.sPanel2) == 268);
static_assert(offsetof(PrivateDevmode, priv.wFontFlags) == 270);
static_assert(offsetof(PrivateDevmode, priv.wJobFlags) == 272);
static_assert(offsetof(PrivateDevmode, priv.lOverlayFormId) == 274);
static_assert(offsetof(PrivateDevmode, priv.wFormMode) == 278);
static_assert(offsetof(PrivateDevmode, priv.wFormSubMode) == 280);
static_assert(offsetof(PrivateDevmode, priv.wOverlayOption) == 282);
static_assert(offsetof(PrivateDevmode, priv.Manual) == 284);
static_assert(offsetof(PrivateDevmode, priv.Manual.wColorMode) == 286);
static_assert(offsetof(PrivateDevmode, priv.Manual.wHalftoneMode) == 298);
static_assert(offsetof(PrivateDevmode, priv.Manual.CMInfos) == 300);
static_assert(offsetof(PrivateDevmode, priv.Manual.wAdjustKind) == 348);
static_assert(offsetof(PrivateDevmode, priv.Manual.wFlags) == 350);
static_assert(offsetof(PrivateDevmode, priv.Manual.wVariant) == 352);
static_assert(offsetof(PrivateDevmode, priv.Manual.wEnhanceKind) == 354);
static_assert(offsetof(PrivateDevmode, priv.Manual.wEnhanceFlags) == 356);
static_assert(offsetof(PrivateDevmode, priv.Stamp) == 358);
static_assert(offsetof(PrivateDevmode, priv.Stamp.szText) == 364);
static_assert(offsetof(PrivateDevmode, priv.Stamp.wFontId) == 624);
static_assert(offsetof(PrivateDevmode, priv.Stamp.dwColor) == 628);
static_assert(offsetof(PrivateDevmode, priv.Stamp.wDensity) == 632);
static_assert(offsetof(PrivateDevmode, priv.Stamp.sAngle) == 634);
static_assert(offsetof(PrivateDevmode, priv.Stamp.wPosition) == 636);
static_assert(offsetof(PrivateDevmode, priv.Stamp.wSize) == 638);
static_assert(offsetof(PrivateDevmode, priv.Stamp.sXOffset) == 640);
static_assert(offsetof(PrivateDevmode, priv.Stamp.sYOffset) == 642);
static_assert(offsetof(PrivateDevmode, priv.Carried1) == 644);
static_assert(offsetof(PrivateDevmode, priv.wPaperKind) == 674);
static_assert(offsetof(PrivateDevmode, priv.Carried2) == 676);

// Copies the model's default devmode (the first 686 bytes of resource type 523,
// id = model id) into out. 1 on success; 0 when the resource is missing or short.
[[nodiscard]] BOOL KLGetDefDevmode(HMODULE hModule, WORD wModelId, PrivateDevmode* out);

// Brings every field of pdm into the ranges the model (pLogPrinter, a KLGetResource
// block) and the installed options (pProperty; NULL: none) allow, in place, against
// the forms of pFormBase (may be NULL: only the user-defined size is supported),
// whose last entry receives the user-defined size. hPrinter is not used by the
// checks. Without the model's default devmode nothing is changed.
void KLValidateDevMode(HMODULE hModule, const LogPrinter* pLogPrinter, PrivateDevmode* pdm,
                       const KLDeviceProperty* pProperty, HANDLE hPrinter, FormBase* pFormBase,
                       const PaperTable* pPaperTable);

// The single validators, run by KLValidateDevMode in this order; each takes the
// model record, the devmode and the default devmode or the device property.
BOOL SupportSource(const LogPrinter* pLogPrinter, WORD wSource, const KLDeviceProperty* pProperty);
void ValidateSource(const LogPrinter* pLogPrinter, PrivateDevmode* pdm, const KLDeviceProperty* pProperty);
BOOL SupportDestination(const LogPrinter* pLogPrinter, WORD wDestination);
void ValidateDestination(const LogPrinter* pLogPrinter, PrivateDevmode* pdm);
void ValidateFreeSize(const LogPrinter* pLogPrinter, PrivateDevmode* pdm, FormBase* pFormBase);
// Form 256 (the user-defined size) is always supported; any other form must be in
// the FormBase and, with fSkip, not marked outside the model's size range.
BOOL SupportPaper(WORD wForm, const FormBase* pFormBase, BOOL fSkip);
void ValidatePaper(HMODULE hModule, const LogPrinter* pLogPrinter, PrivateDevmode* pdm,
                   const FormBase* pFormBase, const PaperTable* pPaperTable);
void ValidatePaperType(const LogPrinter* pLogPrinter, PrivateDevmode* pdm, const PrivateDevmode* pDef);
void ValidatePaperKind(const LogPrinter* pLogPrinter, PrivateDevmode* pdm, const PrivateDevmode* pDef);
void ValidateResolution(const LogPrinter* pLogPrinter, PrivateDevmode* pdm);
void ValidatePanel(const LogPrinter* pLogPrinter, PrivateDevmode* pdm, const PrivateDevmode* pDef);
void ValidateZoom(PrivateDevmode* pdm, const FormBase* pFormBase);
void ValidateDuplex(const LogPrinter* pLogPrinter, PrivateDevmode* pdm, const KLDeviceProperty* pProperty);
void ValidatePageMerge(PrivateDevmode* pdm);
void ValidateLayout(const LogPrinter* pLogPrinter, PrivateDevmode* pdm, const KLDeviceProperty* pProperty,
                    const FormBase* pFormBase);
void ValidateOverlayForm(PrivateDevmode* pdm, const PrivateDevmode* pDef);
void ValidateFont(PrivateDevmode* pdm);
// A font id of one of the model's font lists or of an installed font option.
BOOL ValidateFontId(HMODULE hModule, const LogPrinter* pLogPrinter, WORD wFontId,
                    const KLDeviceProperty* pProperty);
void ValidateStampMark(HMODULE hModule, const LogPrinter* pLogPrinter, PrivateDevmode* pdm,
                       const PrivateDevmode* pDef, const KLDeviceProperty* pProperty);
void ValidateCMInfo(CMInfo* pInfo, const CMInfo* pDef);
void ValidateManualSetting(const LogPrinter* pLogPrinter, PrivateDevmode* pdm, const PrivateDevmode* pDef);
void AdjustDevmode(const LogPrinter* pLogPrinter, PrivateDevmode* pdm);

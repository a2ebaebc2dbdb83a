// The graphics engine's device driver interface: the objects a graphics driver
// receives (SURFOBJ, CLIPOBJ, PATHOBJ, BRUSHOBJ, XLATEOBJ, XFORMOBJ, FONTOBJ, STROBJ,
// FLOATOBJ), the blocks it fills (GDIINFO, DEVINFO, DRVENABLEDATA, IFIMETRICS,
// GLYPHDATA, FD_GLYPHSET, FD_DEVICEMETRICS), the hook numbers and prototypes, and
// the engine's service functions (CLIPOBJ_*, PATHOBJ_*, BRUSHOBJ_*, XLATEOBJ_*,
// XFORMOBJ_*, FONTOBJ_*, STROBJ_*, FLOATOBJ_*, Eng*), with the layer's test hooks.
// Layouts are those of the 32-bit engine; every size is checked below.
#pragma once

#include "klwin/codepage.h"
#include "klwin/devmode.h"
#include "klwin/gdi.h"
#include "klwin/memory.h"
#include "klwin/module.h"
#include "klwin/spool.h"
#include "klwin/types.h"

// ---------------------------------------------------------------------------
// Scalar types and handles

typedef LONG FIX;             // 28.4 fixed point
typedef FIX* PFIX;
typedef ULONG HGLYPH;
typedef HGLYPH* PHGLYPH;
typedef ULONG ROP4;
typedef ULONG MIX;
typedef FLOAT FLOATL;         // the engine's float argument type
typedef SHORT FWORD;          // font design units
typedef LONG PTRDIFF;         // byte offset from the start of a block
typedef PTRDIFF* PPTRDIFF;
// A hook's address; void (*)(void) so casts to and from the real types stay
// free of -Wcast-function-type.
typedef void (*PFN)(void);

KL_DECLARE_HANDLE(HSURF);
KL_DECLARE_HANDLE(DHSURF);
KL_DECLARE_HANDLE(DHPDEV);
KL_DECLARE_HANDLE(HDEV);
KL_DECLARE_HANDLE(HSEMAPHORE);
typedef HANDLE HFF;
typedef HANDLE HFC;

#define HGLYPH_INVALID ((HGLYPH)-1)

typedef struct _POINTFIX { FIX x, y; } POINTFIX, *PPOINTFIX;
typedef struct _RECTFX { FIX xLeft, yTop, xRight, yBottom; } RECTFX, *PRECTFX;
typedef struct _POINTE { FLOATL x, y; } POINTE, *PPOINTE;
// 64-bit coordinates, aligned as the engine's compiler aligns LARGE_INTEGER.
typedef struct _POINTQF {
  alignas(8) LARGE_INTEGER x;
  alignas(8) LARGE_INTEGER y;
} POINTQF, *PPOINTQF;

typedef union _FLOAT_LONG {
  FLOATL e;
  LONG l;
} FLOAT_LONG, *PFLOAT_LONG;

static_assert(sizeof(POINTFIX) == 8 && sizeof(RECTFX) == 16 && sizeof(POINTE) == 8);
static_assert(sizeof(POINTQF) == 16 && alignof(POINTQF) == 8 && sizeof(FLOAT_LONG) == 4);

// GDI records the engine shares with applications.
#ifndef KL_HAVE_LOGFONT
#define KL_HAVE_LOGFONT 1
#define LF_FACESIZE 32
typedef struct tagLOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *PLOGFONTW, *LPLOGFONTW;
typedef struct tagLOGFONTA {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  CHAR lfFaceName[LF_FACESIZE];
} LOGFONTA, *PLOGFONTA, *LPLOGFONTA;
static_assert(sizeof(LOGFONTW) == 92 && sizeof(LOGFONTA) == 60);
#endif

#ifndef KL_HAVE_COLORADJUSTMENT
#define KL_HAVE_COLORADJUSTMENT 1
typedef struct tagCOLORADJUSTMENT {
  WORD caSize;
  WORD caFlags;
  WORD caIlluminantIndex;
  WORD caRedGamma;
  WORD caGreenGamma;
  WORD caBlueGamma;
  WORD caReferenceBlack;
  WORD caReferenceWhite;
  SHORT caContrast;
  SHORT caBrightness;
  SHORT caColorfulness;
  SHORT caRedGreenTint;
} COLORADJUSTMENT, *PCOLORADJUSTMENT, *LPCOLORADJUSTMENT;
static_assert(sizeof(COLORADJUSTMENT) == 24);
#endif

#ifndef KL_HAVE_PANOSE
#define KL_HAVE_PANOSE 1
typedef struct tagPANOSE {
  BYTE bFamilyType;
  BYTE bSerifStyle;
  BYTE bWeight;
  BYTE bProportion;
  BYTE bContrast;
  BYTE bStrokeVariation;
  BYTE bArmStyle;
  BYTE bLetterform;
  BYTE bMidline;
  BYTE bXHeight;
} PANOSE, *LPPANOSE;
static_assert(sizeof(PANOSE) == 10);
#endif

// Stretch modes (DrvStretchBlt iMode).
#ifndef BLACKONWHITE
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#endif

// Character sets tested by drivers.
#ifndef ANSI_CHARSET
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SYMBOL_CHARSET 2
#define SHIFTJIS_CHARSET 128
#define HANGEUL_CHARSET 129
#define GB2312_CHARSET 134
#define CHINESEBIG5_CHARSET 136
#define OEM_CHARSET 255
#endif

// ---------------------------------------------------------------------------
// Driver enabling: DRVENABLEDATA, DRVFN, hook numbers

#define DDI_DRIVER_VERSION_NT4 0x00020000u
#define DDI_DRIVER_VERSION_SP3 0x00020003u
#define DDI_DRIVER_VERSION_NT5 0x00030000u
#define ENGINE_VERSION_NT4 DDI_DRIVER_VERSION_NT4

typedef struct _DRVFN {
  ULONG iFunc;
  PFN pfn;
} DRVFN, *PDRVFN;

typedef struct tagDRVENABLEDATA {
  ULONG iDriverVersion;
  ULONG c;
  DRVFN* pdrvfn;
} DRVENABLEDATA, *PDRVENABLEDATA;

static_assert(sizeof(DRVFN) == 8 && sizeof(DRVENABLEDATA) == 12);

#define INDEX_DrvEnablePDEV 0L
#define INDEX_DrvCompletePDEV 1L
#define INDEX_DrvDisablePDEV 2L
#define INDEX_DrvEnableSurface 3L
#define INDEX_DrvDisableSurface 4L
#define INDEX_DrvAssertMode 5L
#define INDEX_DrvOffset 6L
#define INDEX_DrvResetPDEV 7L
#define INDEX_DrvDisableDriver 8L
#define INDEX_DrvCreateDeviceBitmap 10L
#define INDEX_DrvDeleteDeviceBitmap 11L
#define INDEX_DrvRealizeBrush 12L
#define INDEX_DrvDitherColor 13L
#define INDEX_DrvStrokePath 14L
#define INDEX_DrvFillPath 15L
#define INDEX_DrvStrokeAndFillPath 16L
#define INDEX_DrvPaint 17L
#define INDEX_DrvBitBlt 18L
#define INDEX_DrvCopyBits 19L
#define INDEX_DrvStretchBlt 20L
#define INDEX_DrvSetPalette 22L
#define INDEX_DrvTextOut 23L
#define INDEX_DrvEscape 24L
#define INDEX_DrvDrawEscape 25L
#define INDEX_DrvQueryFont 26L
#define INDEX_DrvQueryFontTree 27L
#define INDEX_DrvQueryFontData 28L
#define INDEX_DrvSetPointerShape 29L
#define INDEX_DrvMovePointer 30L
#define INDEX_DrvLineTo 31L
#define INDEX_DrvSendPage 32L
#define INDEX_DrvStartPage 33L
#define INDEX_DrvEndDoc 34L
#define INDEX_DrvStartDoc 35L
#define INDEX_DrvGetGlyphMode 37L
#define INDEX_DrvSynchronize 38L
#define INDEX_DrvSaveScreenBits 40L
#define INDEX_DrvGetModes 41L
#define INDEX_DrvFree 42L
#define INDEX_DrvDestroyFont 43L
#define INDEX_DrvQueryFontCaps 44L
#define INDEX_DrvLoadFontFile 45L
#define INDEX_DrvUnloadFontFile 46L
#define INDEX_DrvFontManagement 47L
#define INDEX_DrvQueryTrueTypeTable 48L
#define INDEX_DrvQueryTrueTypeOutline 49L
#define INDEX_DrvGetTrueTypeFile 50L
#define INDEX_DrvQueryFontFile 51L
#define INDEX_DrvMovePanning 52L
#define INDEX_DrvQueryAdvanceWidths 53L
#define INDEX_DrvSetPixelFormat 54L
#define INDEX_DrvDescribePixelFormat 55L
#define INDEX_DrvSwapBuffers 56L
#define INDEX_DrvStartBanding 57L
#define INDEX_DrvNextBand 58L
#define INDEX_DrvGetDirectDrawInfo 59L
#define INDEX_DrvEnableDirectDraw 60L
#define INDEX_DrvDisableDirectDraw 61L
#define INDEX_DrvQuerySpoolType 62L
#define INDEX_LAST 63L  // hook numbers run below this

// ---------------------------------------------------------------------------
// GDIINFO and DEVINFO: what DrvEnablePDEV tells the engine about the device

typedef LONG LDECI4;  // a fixed decimal with four places (1.0 = 10000)

typedef struct _CIECHROMA {
  LDECI4 x;
  LDECI4 y;
  LDECI4 Y;
} CIECHROMA;

typedef struct _COLORINFO {
  CIECHROMA Red;
  CIECHROMA Green;
  CIECHROMA Blue;
  CIECHROMA Cyan;
  CIECHROMA Magenta;
  CIECHROMA Yellow;
  CIECHROMA AlignmentWhite;
  LDECI4 RedGamma;
  LDECI4 GreenGamma;
  LDECI4 BlueGamma;
  LDECI4 MagentaInCyanDye;
  LDECI4 YellowInCyanDye;
  LDECI4 CyanInMagentaDye;
  LDECI4 YellowInMagentaDye;
  LDECI4 CyanInYellowDye;
  LDECI4 MagentaInYellowDye;
} COLORINFO, *PCOLORINFO;

static_assert(sizeof(CIECHROMA) == 12 && sizeof(COLORINFO) == 120);

typedef struct _GDIINFO {
  ULONG ulVersion;
  ULONG ulTechnology;
  ULONG ulHorzSize;
  ULONG ulVertSize;
  ULONG ulHorzRes;
  ULONG ulVertRes;
  ULONG cBitsPixel;
  ULONG cPlanes;
  ULONG ulNumColors;
  ULONG flRaster;
  ULONG ulLogPixelsX;
  ULONG ulLogPixelsY;
  ULONG flTextCaps;
  ULONG ulDACRed;
  ULONG ulDACGreen;
  ULONG ulDACBlue;
  ULONG ulAspectX;
  ULONG ulAspectY;
  ULONG ulAspectXY;
  LONG xStyleStep;
  LONG yStyleStep;
  LONG denStyleStep;
  POINTL ptlPhysOffset;
  SIZEL szlPhysSize;
  ULONG ulNumPalReg;
  COLORINFO ciDevice;
  ULONG ulDevicePelsDPI;
  ULONG ulPrimaryOrder;
  ULONG ulHTPatternSize;
  ULONG ulHTOutputFormat;
  ULONG flHTFlags;
  ULONG ulVRefresh;
  ULONG ulBltAlignment;
  ULONG ulPanningHorzRes;
  ULONG ulPanningVertRes;
} GDIINFO, *PGDIINFO;

static_assert(sizeof(GDIINFO) == 264);
static_assert(offsetof(GDIINFO, xStyleStep) == 76 && offsetof(GDIINFO, ptlPhysOffset) == 88);
static_assert(offsetof(GDIINFO, szlPhysSize) == 96 && offsetof(GDIINFO, ciDevice) == 108);
static_assert(offsetof(GDIINFO, ulDevicePelsDPI) == 228 && offsetof(GDIINFO, flHTFlags) == 244);
static_assert(offsetof(GDIINFO, ulPanningVertRes) == 260);

#define GDI_DRIVER_VERSION 0x4000u
#define DT_PLOTTER 0
#define DT_RASDISPLAY 1
#define DT_RASPRINTER 2
#define DT_RASCAMERA 3
#define DT_CHARSTREAM 4

#define PRIMARY_ORDER_ABC 0u
#define PRIMARY_ORDER_ACB 1u
#define PRIMARY_ORDER_BAC 2u
#define PRIMARY_ORDER_BCA 3u
#define PRIMARY_ORDER_CBA 4u
#define PRIMARY_ORDER_CAB 5u

#define HT_PATSIZE_2x2 0u
#define HT_PATSIZE_2x2_M 1u
#define HT_PATSIZE_4x4 2u
#define HT_PATSIZE_4x4_M 3u
#define HT_PATSIZE_6x6 4u
#define HT_PATSIZE_6x6_M 5u
#define HT_PATSIZE_8x8 6u
#define HT_PATSIZE_8x8_M 7u
#define HT_PATSIZE_10x10 8u
#define HT_PATSIZE_10x10_M 9u
#define HT_PATSIZE_12x12 10u
#define HT_PATSIZE_12x12_M 11u
#define HT_PATSIZE_14x14 12u
#define HT_PATSIZE_14x14_M 13u
#define HT_PATSIZE_16x16 14u
#define HT_PATSIZE_16x16_M 15u

#define HT_FORMAT_1BPP 0u
#define HT_FORMAT_4BPP 2u
#define HT_FORMAT_4BPP_IRGB 3u
#define HT_FORMAT_8BPP 4u
#define HT_FORMAT_16BPP 5u
#define HT_FORMAT_24BPP 6u
#define HT_FORMAT_32BPP 7u

#define HT_FLAG_SQUARE_DEVICE_PEL 0x00000001u
#define HT_FLAG_HAS_BLACK_DYE 0x00000002u
#define HT_FLAG_ADDITIVE_PRIMS 0x00000004u
#define HT_FLAG_OUTPUT_CMY 0x00000100u

typedef struct tagDEVINFO {
  FLONG flGraphicsCaps;
  LOGFONTW lfDefaultFont;
  LOGFONTW lfAnsiVarFont;
  LOGFONTW lfAnsiFixFont;
  ULONG cFonts;
  ULONG iDitherFormat;
  USHORT cxDither;
  USHORT cyDither;
  HPALETTE hpalDefault;
} DEVINFO, *PDEVINFO;

static_assert(sizeof(DEVINFO) == 296);
static_assert(offsetof(DEVINFO, lfAnsiVarFont) == 96 && offsetof(DEVINFO, lfAnsiFixFont) == 188);
static_assert(offsetof(DEVINFO, cFonts) == 280 && offsetof(DEVINFO, cxDither) == 288);
static_assert(offsetof(DEVINFO, hpalDefault) == 292);

#define GCAPS_BEZIERS 0x00000001u
#define GCAPS_GEOMETRICWIDE 0x00000002u
#define GCAPS_ALTERNATEFILL 0x00000004u
#define GCAPS_WINDINGFILL 0x00000008u
#define GCAPS_HALFTONE 0x00000010u
#define GCAPS_COLOR_DITHER 0x00000020u
#define GCAPS_HORIZSTRIKE 0x00000040u
#define GCAPS_VERTSTRIKE 0x00000080u
#define GCAPS_OPAQUERECT 0x00000100u
#define GCAPS_VECTORFONT 0x00000200u
#define GCAPS_MONO_DITHER 0x00000400u
#define GCAPS_ASYNCCHANGE 0x00000800u
#define GCAPS_ASYNCMOVE 0x00001000u
#define GCAPS_DONTJOURNAL 0x00002000u
#define GCAPS_DIRECTDRAW 0x00004000u
#define GCAPS_ARBRUSHOPAQUE 0x00008000u
#define GCAPS_PANNING 0x00010000u
#define GCAPS_HIGHRESTEXT 0x00040000u
#define GCAPS_PALMANAGED 0x00080000u
#define GCAPS_DITHERONREALIZE 0x00200000u
#define GCAPS_NO64BITMEMACCESS 0x00400000u
#define GCAPS_FORCEDITHER 0x00800000u
#define GCAPS_GRAY16 0x01000000u

// ---------------------------------------------------------------------------
// Surfaces

// iBitmapFormat
#define BMF_1BPP 1L
#define BMF_4BPP 2L
#define BMF_8BPP 3L
#define BMF_16BPP 4L
#define BMF_24BPP 5L
#define BMF_32BPP 6L
#define BMF_4RLE 7L
#define BMF_8RLE 8L
#define BMF_JPEG 9L
#define BMF_PNG 10L

// EngCreateBitmap flags and SURFOBJ fjBitmap
#define BMF_TOPDOWN 0x0001u
#define BMF_NOZEROINIT 0x0002u
#define BMF_DONTCACHE 0x0004u
#define BMF_USERMEM 0x0008u
#define BMF_KMSURFACE 0x0010u

// SURFOBJ iType
#define STYPE_BITMAP 0
#define STYPE_DEVICE 1
#define STYPE_DEVBITMAP 3

typedef struct _SURFOBJ {
  DHSURF dhsurf;
  HSURF hsurf;
  DHPDEV dhpdev;
  HDEV hdev;
  SIZEL sizlBitmap;
  ULONG cjBits;
  PVOID pvBits;
  PVOID pvScan0;
  LONG lDelta;
  ULONG iUniq;
  ULONG iBitmapFormat;
  USHORT iType;
  USHORT fjBitmap;
} SURFOBJ, *PSURFOBJ;

static_assert(sizeof(SURFOBJ) == 52);
static_assert(offsetof(SURFOBJ, sizlBitmap) == 16 && offsetof(SURFOBJ, pvScan0) == 32);
static_assert(offsetof(SURFOBJ, lDelta) == 36 && offsetof(SURFOBJ, iBitmapFormat) == 44);
static_assert(offsetof(SURFOBJ, iType) == 48 && offsetof(SURFOBJ, fjBitmap) == 50);

// EngAssociateSurface hooks
#define HOOK_BITBLT 0x00000001u
#define HOOK_STRETCHBLT 0x00000002u
#define HOOK_PLGBLT 0x00000004u
#define HOOK_TEXTOUT 0x00000008u
#define HOOK_PAINT 0x00000010u
#define HOOK_STROKEPATH 0x00000020u
#define HOOK_FILLPATH 0x00000040u
#define HOOK_STROKEANDFILLPATH 0x00000080u
#define HOOK_LINETO 0x00000100u
#define HOOK_COPYBITS 0x00000400u
#define HOOK_MOVEPANNING 0x00000800u
#define HOOK_SYNCHRONIZE 0x00001000u
#define HOOK_STRETCHBLTROP 0x00002000u
#define HOOK_FLAGS 0x00003BFFu

// ---------------------------------------------------------------------------
// Palettes and colour translation

#define PAL_INDEXED 0x00000001u
#define PAL_BITFIELDS 0x00000002u
#define PAL_RGB 0x00000004u    // 0x00BBGGRR: red in the low byte
#define PAL_BGR 0x00000008u    // 0x00RRGGBB: blue in the low byte
#define PAL_CMYK 0x00000010u

typedef struct _XLATEOBJ {
  ULONG iUniq;
  FLONG flXlate;
  USHORT iSrcType;
  USHORT iDstType;
  ULONG cEntries;
  ULONG* pulXlate;
} XLATEOBJ, *PXLATEOBJ;

static_assert(sizeof(XLATEOBJ) == 20 && offsetof(XLATEOBJ, cEntries) == 12);

#define XO_TRIVIAL 0x00000001u
#define XO_TABLE 0x00000002u
#define XO_TO_MONO 0x00000004u
#define XO_FROM_CMYK 0x00000008u

// XLATEOBJ_cGetPalette
#define XO_SRCPALETTE 1u
#define XO_DESTPALETTE 2u
#define XO_DESTDCPALETTE 3u
#define XO_SRCBITFIELDS 4u
#define XO_DESTBITFIELDS 5u

// ---------------------------------------------------------------------------
// Brushes

typedef struct _BRUSHOBJ {
  ULONG iSolidColor;  // 0xFFFFFFFF when the brush is not solid
  PVOID pvRbrush;
  FLONG flColorType;
} BRUSHOBJ, *PBRUSHOBJ;

static_assert(sizeof(BRUSHOBJ) == 12);

#define HS_HORIZONTAL 0
#define HS_VERTICAL 1
#define HS_FDIAGONAL 2
#define HS_BDIAGONAL 3
#define HS_CROSS 4
#define HS_DIAGCROSS 5
#define HS_DDI_MAX 6
// DrvRealizeBrush iHatch: the engine asks for a dithered solid colour.
#define RB_DITHERCOLOR 0x80000000u

// DrvDitherColor
#define DM_DEFAULT 0x00000001u
#define DM_MONOCHROME 0x00000002u
#define DCR_SOLID 0u
#define DCR_DRIVER 1u
#define DCR_HALFTONE 2u

// ---------------------------------------------------------------------------
// Clipping

typedef struct _CLIPOBJ {
  ULONG iUniq;
  RECTL rclBounds;
  BYTE iDComplexity;
  BYTE iFComplexity;
  BYTE iMode;
  BYTE fjOptions;
} CLIPOBJ, *PCLIPOBJ;

static_assert(sizeof(CLIPOBJ) == 24 && offsetof(CLIPOBJ, iDComplexity) == 20);

// iDComplexity
#define DC_TRIVIAL 0
#define DC_RECT 1
#define DC_COMPLEX 3
// iFComplexity
#define FC_RECT 1
#define FC_RECT4 2
#define FC_COMPLEX 3
// iMode
#define TC_RECTANGLES 0
#define TC_PATHOBJ 2
// fjOptions
#define OC_BANK_CLIP 1

// CLIPOBJ_cEnumStart
#define CT_RECTANGLES 0L
#define CD_RIGHTDOWN 0x00000000u
#define CD_LEFTDOWN 0x00000001u
#define CD_RIGHTUP 0x00000002u
#define CD_LEFTUP 0x00000003u
#define CD_ANY 0x00000004u
#define CD_LEFTWARDS 1u
#define CD_UPWARDS 2u

typedef struct _ENUMRECTS {
  ULONG c;
  RECTL arcl[1];
} ENUMRECTS;

static_assert(sizeof(ENUMRECTS) == 20);

// ---------------------------------------------------------------------------
// Paths and line attributes

typedef struct _PATHOBJ {
  FLONG fl;
  ULONG cCurves;
} PATHOBJ, *PPATHOBJ;

typedef struct _PATHDATA {
  FLONG flags;
  ULONG count;
  POINTFIX* pptfx;
} PATHDATA, *PPATHDATA;

static_assert(sizeof(PATHOBJ) == 8 && sizeof(PATHDATA) == 12);

// PATHOBJ fl
#define PO_BEZIERS 0x00000001u
#define PO_ELLIPSE 0x00000002u
#define PO_ALL_INTEGERS 0x00000004u
#define PO_ENUM_AS_INTEGERS 0x00000008u
// PATHDATA flags
#define PD_BEGINSUBPATH 0x00000001u
#define PD_ENDSUBPATH 0x00000002u
#define PD_RESETSTYLE 0x00000004u
#define PD_CLOSEFIGURE 0x00000008u
#define PD_BEZIERS 0x00000010u
#define PD_ALL 0x0000001Fu

// DrvFillPath flOptions
#define FP_ALTERNATEMODE 1u
#define FP_WINDINGMODE 2u

typedef struct _LINEATTRS {
  FLONG fl;
  ULONG iJoin;
  ULONG iEndCap;
  FLOAT_LONG elWidth;
  FLOATL eMiterLimit;
  ULONG cstyle;
  PFLOAT_LONG pstyle;
  FLOAT_LONG elStyleState;
} LINEATTRS, *PLINEATTRS;

static_assert(sizeof(LINEATTRS) == 32 && offsetof(LINEATTRS, pstyle) == 24);

#define LA_GEOMETRIC 0x00000001u
#define LA_ALTERNATE 0x00000002u
#define LA_STARTGAP 0x00000004u
#define LA_STYLED 0x00000008u
#define JOIN_ROUND 0L
#define JOIN_BEVEL 1L
#define JOIN_MITER 2L
#define ENDCAP_ROUND 0L
#define ENDCAP_SQUARE 1L
#define ENDCAP_BUTT 2L

// ---------------------------------------------------------------------------
// Floating point and transforms

// The engine's opaque float. The layer keeps an IEEE single in the first word;
// drivers use only the FLOATOBJ_* functions on it.
typedef struct _FLOATOBJ {
  ULONG ul1;
  ULONG ul2;
} FLOATOBJ, *PFLOATOBJ;

typedef struct _FLOATOBJ_XFORM {
  FLOATOBJ eM11;
  FLOATOBJ eM12;
  FLOATOBJ eM21;
  FLOATOBJ eM22;
  FLOATOBJ eDx;
  FLOATOBJ eDy;
} FLOATOBJ_XFORM, *PFLOATOBJ_XFORM;

typedef struct _XFORML {
  FLOATL eM11;
  FLOATL eM12;
  FLOATL eM21;
  FLOATL eM22;
  FLOATL eDx;
  FLOATL eDy;
} XFORML, *PXFORML;

typedef struct _XFORMOBJ {
  ULONG ulReserved;
} XFORMOBJ, *PXFORMOBJ;

static_assert(sizeof(FLOATOBJ) == 8 && sizeof(FLOATOBJ_XFORM) == 48 && sizeof(XFORML) == 24);
static_assert(sizeof(XFORMOBJ) == 4);

// XFORMOBJ_iGetXform complexity
#define GX_IDENTITY 0L
#define GX_OFFSET 1L
#define GX_SCALE 2L
#define GX_GENERAL 3L
// XFORMOBJ_bApplyXform modes
#define XF_LTOL 0L
#define XF_INV_LTOL 1L
#define XF_LTOFX 2L
#define XF_INV_FXTOL 3L

// ---------------------------------------------------------------------------
// Fonts: IFIMETRICS, glyph sets, glyphs, FONTOBJ, STROBJ

typedef struct _FONTSIM {
  PTRDIFF dpBold;
  PTRDIFF dpItalic;
  PTRDIFF dpBoldItalic;
} FONTSIM, *PFONTSIM;

typedef struct _FONTDIFF {
  BYTE jReserved1;
  BYTE jReserved2;
  BYTE jReserved3;
  BYTE bWeight;
  USHORT usWinWeight;
  USHORT fsSelection;
  FWORD fwdAveCharWidth;
  FWORD fwdMaxCharInc;
  POINTL ptlCaret;
} FONTDIFF, *PFONTDIFF;

typedef struct _IFIEXTRA {
  ULONG ulIdentifier;
  PTRDIFF dpFontSig;
  ULONG cig;
  PTRDIFF dpDesignVector;
  PTRDIFF dpAxesInfoW;
  ULONG aulReserved[1];
} IFIEXTRA, *PIFIEXTRA;

typedef struct _IFIMETRICS {
  ULONG cjThis;
  ULONG cjIfiExtra;
  PTRDIFF dpwszFamilyName;
  PTRDIFF dpwszStyleName;
  PTRDIFF dpwszFaceName;
  PTRDIFF dpwszUniqueName;
  PTRDIFF dpFontSim;
  LONG lEmbedId;
  LONG lItalicAngle;
  LONG lCharBias;
  PTRDIFF dpCharSets;
  BYTE jWinCharSet;
  BYTE jWinPitchAndFamily;
  USHORT usWinWeight;
  ULONG flInfo;
  USHORT fsSelection;
  USHORT fsType;
  FWORD fwdUnitsPerEm;
  FWORD fwdLowestPPEm;
  FWORD fwdWinAscender;
  FWORD fwdWinDescender;
  FWORD fwdMacAscender;
  FWORD fwdMacDescender;
  FWORD fwdMacLineGap;
  FWORD fwdTypoAscender;
  FWORD fwdTypoDescender;
  FWORD fwdTypoLineGap;
  FWORD fwdAveCharWidth;
  FWORD fwdMaxCharInc;
  FWORD fwdCapHeight;
  FWORD fwdXHeight;
  FWORD fwdSubscriptXSize;
  FWORD fwdSubscriptYSize;
  FWORD fwdSubscriptXOffset;
  FWORD fwdSubscriptYOffset;
  FWORD fwdSuperscriptXSize;
  FWORD fwdSuperscriptYSize;
  FWORD fwdSuperscriptXOffset;
  FWORD fwdSuperscriptYOffset;
  FWORD fwdUnderscoreSize;
  FWORD fwdUnderscorePosition;
  FWORD fwdStrikeoutSize;
  FWORD fwdStrikeoutPosition;
  BYTE chFirstChar;
  BYTE chLastChar;
  BYTE chDefaultChar;
  BYTE chBreakChar;
  WCHAR wcFirstChar;
  WCHAR wcLastChar;
  WCHAR wcDefaultChar;
  WCHAR wcBreakChar;
  POINTL ptlBaseline;
  POINTL ptlAspect;
  POINTL ptlCaret;
  RECTL rclFontBox;
  BYTE achVendId[4];
  ULONG cKerningPairs;
  ULONG ulPanoseCulture;
  PANOSE panose;
} IFIMETRICS, *PIFIMETRICS;

static_assert(sizeof(FONTSIM) == 12 && sizeof(FONTDIFF) == 20 && sizeof(IFIEXTRA) == 24);
static_assert(sizeof(IFIMETRICS) == 184);
static_assert(offsetof(IFIMETRICS, dpCharSets) == 40 && offsetof(IFIMETRICS, jWinCharSet) == 44);
static_assert(offsetof(IFIMETRICS, flInfo) == 48 && offsetof(IFIMETRICS, fwdUnitsPerEm) == 56);
static_assert(offsetof(IFIMETRICS, fwdAveCharWidth) == 76 && offsetof(IFIMETRICS, chFirstChar) == 108);
static_assert(offsetof(IFIMETRICS, wcFirstChar) == 112 && offsetof(IFIMETRICS, ptlBaseline) == 120);
static_assert(offsetof(IFIMETRICS, rclFontBox) == 144 && offsetof(IFIMETRICS, achVendId) == 160);
static_assert(offsetof(IFIMETRICS, panose) == 172);

// IFIMETRICS flInfo
#define FM_INFO_TECH_TRUETYPE 0x00000001u
#define FM_INFO_TECH_BITMAP 0x00000002u
#define FM_INFO_TECH_STROKE 0x00000004u
#define FM_INFO_TECH_OUTLINE_NOT_TRUETYPE 0x00000008u
#define FM_INFO_ARB_XFORMS 0x00000010u
#define FM_INFO_1BPP 0x00000020u
#define FM_INFO_4BPP 0x00000040u
#define FM_INFO_8BPP 0x00000080u
#define FM_INFO_16BPP 0x00000100u
#define FM_INFO_24BPP 0x00000200u
#define FM_INFO_32BPP 0x00000400u
#define FM_INFO_INTEGER_WIDTH 0x00000800u
#define FM_INFO_CONSTANT_WIDTH 0x00001000u
#define FM_INFO_NOT_CONTIGUOUS 0x00002000u
#define FM_INFO_TECH_MM 0x00004000u
#define FM_INFO_RETURNS_OUTLINES 0x00008000u
#define FM_INFO_RETURNS_STROKES 0x00010000u
#define FM_INFO_RETURNS_BITMAPS 0x00020000u
#define FM_INFO_DSIG 0x00040000u
#define FM_INFO_RIGHT_HANDED 0x00080000u
#define FM_INFO_INTEGRAL_SCALING 0x00100000u
#define FM_INFO_90DEGREE_ROTATIONS 0x00200000u
#define FM_INFO_OPTICALLY_FIXED_PITCH 0x00400000u
#define FM_INFO_DO_NOT_ENUMERATE 0x00800000u
#define FM_INFO_ISOTROPIC_SCALING_ONLY 0x01000000u
#define FM_INFO_ANISOTROPIC_SCALING_ONLY 0x02000000u
#define FM_INFO_FAMILY_EQUIV 0x08000000u
#define FM_INFO_DBCS_FIXED_PITCH 0x10000000u
#define FM_INFO_NONNEGATIVE_AC 0x20000000u
#define FM_INFO_IGNORE_TC_RA_ABLE 0x40000000u
#define FM_INFO_TECH_TYPE1 0x80000000u

// IFIMETRICS fsSelection
#define FM_SEL_ITALIC 0x0001u
#define FM_SEL_UNDERSCORE 0x0002u
#define FM_SEL_NEGATIVE 0x0004u
#define FM_SEL_OUTLINED 0x0008u
#define FM_SEL_STRIKEOUT 0x0010u
#define FM_SEL_BOLD 0x0020u
#define FM_SEL_REGULAR 0x0040u

typedef struct _WCRUN {
  WCHAR wcLow;
  USHORT cGlyphs;
  HGLYPH* phg;
} WCRUN, *PWCRUN;

typedef struct _FD_GLYPHSET {
  ULONG cjThis;
  FLONG flAccel;
  ULONG cGlyphsSupported;
  ULONG cRuns;
  WCRUN awcrun[1];
} FD_GLYPHSET, *PFD_GLYPHSET;

static_assert(sizeof(WCRUN) == 8 && sizeof(FD_GLYPHSET) == 24 && offsetof(FD_GLYPHSET, awcrun) == 16);

#define GS_UNICODE_HANDLES 0x00000001u
#define GS_8BIT_HANDLES 0x00000002u
#define GS_16BIT_HANDLES 0x00000004u

typedef struct _FD_KERNINGPAIR {
  WCHAR wcFirst;
  WCHAR wcSecond;
  FWORD fwdKern;
} FD_KERNINGPAIR;

static_assert(sizeof(FD_KERNINGPAIR) == 6);

typedef struct _FD_XFORM {
  FLOATL eXX;
  FLOATL eXY;
  FLOATL eYX;
  FLOATL eYY;
} FD_XFORM, *PFD_XFORM;

typedef struct _FD_DEVICEMETRICS {
  FLONG flRealizedType;
  POINTE pteBase;
  POINTE pteSide;
  LONG lD;
  FIX fxMaxAscender;
  FIX fxMaxDescender;
  POINTL ptlUnderline1;
  POINTL ptlStrikeOut;
  POINTL ptlULThickness;
  POINTL ptlSOThickness;
  ULONG cxMax;
  ULONG cyMax;
  ULONG cjGlyphMax;
  FD_XFORM fdxQuantized;
  LONG lNonLinearExtLeading;
  LONG lNonLinearIntLeading;
  LONG lNonLinearMaxCharWidth;
  LONG lNonLinearAvgCharWidth;
  LONG lMinA;
  LONG lMinC;
  LONG lMinD;
  LONG alReserved[1];
} FD_DEVICEMETRICS, *PFD_DEVICEMETRICS;

static_assert(sizeof(FD_XFORM) == 16 && sizeof(FD_DEVICEMETRICS) == 124);
static_assert(offsetof(FD_DEVICEMETRICS, lD) == 20 && offsetof(FD_DEVICEMETRICS, cxMax) == 64);
static_assert(offsetof(FD_DEVICEMETRICS, fdxQuantized) == 76);

typedef struct _GLYPHBITS {
  POINTL ptlOrigin;
  SIZEL sizlBitmap;
  BYTE aj[1];  // rows of ceil(cx / 8) bytes, most significant bit leftmost
} GLYPHBITS, *PGLYPHBITS;

typedef union _GLYPHDEF {
  GLYPHBITS* pgb;
  PATHOBJ* ppo;
} GLYPHDEF, *PGLYPHDEF;

typedef struct _GLYPHPOS {
  HGLYPH hg;
  GLYPHDEF* pgdf;
  POINTL ptl;
} GLYPHPOS, *PGLYPHPOS;

typedef struct _GLYPHDATA {
  GLYPHDEF gdf;
  HGLYPH hg;
  FIX fxD;
  FIX fxA;
  FIX fxAB;
  FIX fxInkTop;
  FIX fxInkBottom;
  RECTL rclInk;
  POINTQF ptqD;
} GLYPHDATA, *PGLYPHDATA;

static_assert(sizeof(GLYPHBITS) == 20 && offsetof(GLYPHBITS, aj) == 16 && sizeof(GLYPHPOS) == 16);
static_assert(sizeof(GLYPHDATA) == 64 && offsetof(GLYPHDATA, rclInk) == 28 && offsetof(GLYPHDATA, ptqD) == 48);

typedef struct _FONTOBJ {
  ULONG iUniq;
  ULONG iFace;
  ULONG cxMax;
  FLONG flFontType;
  ULONG_PTR iTTUniq;
  ULONG_PTR iFile;
  SIZE sizLogResPpi;
  ULONG ulStyleSize;
  PVOID pvConsumer;
  PVOID pvProducer;
} FONTOBJ, *PFONTOBJ;

static_assert(sizeof(FONTOBJ) == 44 && offsetof(FONTOBJ, sizLogResPpi) == 24);

// FONTOBJ flFontType
#define FO_TYPE_RASTER 0x00000001u
#define FO_TYPE_DEVICE 0x00000002u
#define FO_TYPE_TRUETYPE 0x00000004u
#define FO_TYPE_OPENTYPE 0x00000008u
#define FO_SIM_BOLD 0x00002000u
#define FO_SIM_ITALIC 0x00004000u
#define FO_EM_HEIGHT 0x00008000u
#define FO_GRAY16 0x00010000u
#define FO_NOGRAY16 0x00020000u
#define FO_NOHINTS 0x00040000u
#define FO_NO_CHOICE 0x00080000u

// FONTOBJ_cGetGlyphs iMode and DrvGetGlyphMode results
#define FO_HGLYPHS 0L
#define FO_GLYPHBITS 1L
#define FO_PATHOBJ 2L

typedef struct _FONTINFO {
  ULONG cjThis;
  FLONG flCaps;
  ULONG cGlyphsSupported;
  ULONG cjMaxGlyph1;
  ULONG cjMaxGlyph4;
  ULONG cjMaxGlyph8;
  ULONG cjMaxGlyph32;
} FONTINFO, *PFONTINFO;

static_assert(sizeof(FONTINFO) == 28);

#define FO_DEVICE_FONT 1L
#define FO_OUTLINE_CAPABLE 2L

// DrvQueryFontTree iMode
#define QFT_LIGATURES 1L
#define QFT_KERNPAIRS 2L
#define QFT_GLYPHSET 3L
// DrvQueryFontData iMode
#define QFD_GLYPHANDBITMAP 1L
#define QFD_GLYPHANDOUTLINE 2L
#define QFD_MAXEXTENTS 3L
#define QFD_TT_GLYPHANDBITMAP 4L
#define QFD_TT_GRAY1_BITMAP 5L
#define QFD_TT_GRAY2_BITMAP 6L
#define QFD_TT_GRAY4_BITMAP 8L
#define QFD_TT_GRAY8_BITMAP 9L
#define QFD_TT_MONO_BITMAP QFD_TT_GRAY1_BITMAP
#define FD_ERROR 0xFFFFFFFFu
// DrvQueryAdvanceWidths iMode
#define QAW_GETWIDTHS 0u
#define QAW_GETEASYWIDTHS 1u

typedef struct _STROBJ {
  ULONG cGlyphs;
  FLONG flAccel;
  ULONG ulCharInc;
  RECTL rclBkGround;
  GLYPHPOS* pgp;      // all positions at once, or NULL: enumerate with STROBJ_bEnum
  LPWSTR pwszOrg;
} STROBJ, *PSTROBJ;

static_assert(sizeof(STROBJ) == 36 && offsetof(STROBJ, pgp) == 28);

// STROBJ flAccel
#define SO_FLAG_DEFAULT_PLACEMENT 0x00000001u
#define SO_HORIZONTAL 0x00000002u
#define SO_VERTICAL 0x00000004u
#define SO_REVERSED 0x00000008u
#define SO_ZERO_BEARINGS 0x00000010u
#define SO_CHAR_INC_EQUAL_BM_BASE 0x00000020u
#define SO_MAXEXT_EQUAL_BM_SIDE 0x00000040u
#define SO_DO_NOT_SUBSTITUTE_DEVICE_FONT 0x00000080u
#define SO_GLYPHINDEX_TEXTOUT 0x00000100u
#define SO_ESC_NOT_ORIENT 0x00000200u
#define SO_DXDY 0x00000400u
#define SO_CHARACTER_EXTRA 0x00000800u
#define SO_BREAK_EXTRA 0x00001000u

// DrvEndDoc fl
#define ED_ABORTDOC 0x00000001u

// ---------------------------------------------------------------------------
// The driver's hooks, as the engine calls them

typedef BOOL (*PFN_DrvEnableDriver)(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded);
typedef DHPDEV (*PFN_DrvEnablePDEV)(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns,
                                    ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev,
                                    LPWSTR pwszDeviceName, HANDLE hDriver);
typedef VOID (*PFN_DrvCompletePDEV)(DHPDEV dhpdev, HDEV hdev);
typedef VOID (*PFN_DrvDisablePDEV)(DHPDEV dhpdev);
typedef HSURF (*PFN_DrvEnableSurface)(DHPDEV dhpdev);
typedef VOID (*PFN_DrvDisableSurface)(DHPDEV dhpdev);
typedef BOOL (*PFN_DrvResetPDEV)(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
typedef VOID (*PFN_DrvDisableDriver)(VOID);
typedef BOOL (*PFN_DrvStartDoc)(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId);
typedef BOOL (*PFN_DrvEndDoc)(SURFOBJ* pso, FLONG fl);
typedef BOOL (*PFN_DrvStartPage)(SURFOBJ* pso);
typedef BOOL (*PFN_DrvSendPage)(SURFOBJ* pso);
typedef BOOL (*PFN_DrvStartBanding)(SURFOBJ* pso, POINTL* pptl);
typedef BOOL (*PFN_DrvNextBand)(SURFOBJ* pso, POINTL* pptl);
typedef ULONG (*PFN_DrvEscape)(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
typedef BOOL (*PFN_DrvRealizeBrush)(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask,
                                    XLATEOBJ* pxlo, ULONG iHatch);
typedef ULONG (*PFN_DrvDitherColor)(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul);
typedef BOOL (*PFN_DrvTextOut)(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                               RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                               MIX mix);
typedef BOOL (*PFN_DrvBitBlt)(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                              RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo,
                              POINTL* pptlBrush, ROP4 rop4);
typedef BOOL (*PFN_DrvStretchBlt)(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                                  XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest,
                                  RECTL* prclSrc, POINTL* pptlMask, ULONG iMode);
typedef BOOL (*PFN_DrvStrokePath)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                                  POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix);
typedef BOOL (*PFN_DrvFillPath)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                                MIX mix, FLONG flOptions);
typedef BOOL (*PFN_DrvStrokeAndFillPath)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo,
                                         BRUSHOBJ* pboStroke, LINEATTRS* plineattrs, BRUSHOBJ* pboFill,
                                         POINTL* pptlBrushOrg, MIX mixFill, FLONG flOptions);
typedef BOOL (*PFN_DrvLineTo)(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2,
                              RECTL* prclBounds, MIX mix);
typedef BOOL (*PFN_DrvCopyBits)(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                                POINTL* pptlSrc);
typedef PIFIMETRICS (*PFN_DrvQueryFont)(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG_PTR* pid);
typedef PVOID (*PFN_DrvQueryFontTree)(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG iMode, ULONG_PTR* pid);
typedef LONG (*PFN_DrvQueryFontData)(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH hg, GLYPHDATA* pgd,
                                     PVOID pv, ULONG cjSize);
typedef ULONG (*PFN_DrvGetGlyphMode)(DHPDEV dhpdev, FONTOBJ* pfo);
typedef BOOL (*PFN_DrvQueryAdvanceWidths)(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH* phg, PVOID pvWidths,
                                          ULONG cGlyphs);

// ---------------------------------------------------------------------------
// Engine services: errors and semaphores

// The engine's last error of the calling thread (shared with GetLastError).
KLAPI VOID EngSetLastError(ULONG iError) noexcept;
KLAPI ULONG EngGetLastError(VOID) noexcept;

// A recursive lock. EngCreateSemaphore returns NULL when memory is short.
KLAPI HSEMAPHORE EngCreateSemaphore(VOID) noexcept;
KLAPI VOID EngAcquireSemaphore(HSEMAPHORE hsem) noexcept;
KLAPI VOID EngReleaseSemaphore(HSEMAPHORE hsem) noexcept;
KLAPI VOID EngDeleteSemaphore(HSEMAPHORE hsem) noexcept;
// TRUE while the calling thread holds the semaphore.
KLAPI BOOL EngIsSemaphoreOwnedByCurrentThread(HSEMAPHORE hsem) noexcept;

// ---------------------------------------------------------------------------
// Engine services: surfaces and palettes

// A bitmap owned by the engine. lWidth is the row step in bytes (0: the natural
// step rounded up to 4 bytes); BMF_TOPDOWN puts row 0 first in memory; pvBits NULL
// lets the engine allocate zero-filled bits (BMF_NOZEROINIT leaves them as they
// come), otherwise the caller's bits are used and stay the caller's. NULL with
// ERROR_INVALID_PARAMETER for an unknown format or an empty or overflowing size,
// ERROR_NOT_ENOUGH_MEMORY when the bits cannot be allocated.
KLAPI HBITMAP EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits) noexcept;
// A surface the driver manages (no bits); dhsurf is the driver's own handle for it.
KLAPI HSURF EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) noexcept;
KLAPI HBITMAP EngCreateDeviceBitmap(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) noexcept;
// Binds a surface to a device: its hdev and dhpdev become the device's, and the
// hooked drawing calls go to the driver. FALSE with ERROR_INVALID_HANDLE for an
// unknown surface or device.
KLAPI BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) noexcept;
// Deletes a surface made by any of the creators above (also a locked one; its
// SURFOBJ must not be used afterwards).
KLAPI BOOL EngDeleteSurface(HSURF hsurf) noexcept;
// The SURFOBJ of a surface (NULL for an unknown handle); every lock needs an unlock.
KLAPI SURFOBJ* EngLockSurface(HSURF hsurf) noexcept;
KLAPI VOID EngUnlockSurface(SURFOBJ* pso) noexcept;
// Marks a device surface as drawn in bands (DrvStartBanding/DrvNextBand).
KLAPI BOOL EngMarkBandingSurface(HSURF hsurf) noexcept;
// Fills prcl (clipped to the surface) of a bitmap surface with the colour index.
KLAPI BOOL EngEraseSurface(SURFOBJ* pso, RECTL* prcl, ULONG iColor) noexcept;

// A palette: PAL_INDEXED with cColors entries (pulColors NULL: all 0), PAL_BITFIELDS
// with the three masks, PAL_RGB or PAL_BGR. NULL with ERROR_INVALID_PARAMETER for
// another mode or an indexed palette without colours.
KLAPI HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed, FLONG flGreen,
                                FLONG flBlue) noexcept;
KLAPI BOOL EngDeletePalette(HPALETTE hpal) noexcept;
// Copies up to cColors entries of an indexed palette into pulColors and returns the
// number copied; pulColors NULL returns the palette's entry count.
KLAPI ULONG EngQueryPalette(HPALETTE hpal, ULONG* piMode, ULONG cColors, ULONG* pulColors) noexcept;

// ---------------------------------------------------------------------------
// Engine services: the printer and the device

// The printer data file and the graphics driver of the engine device, as full
// Windows paths owned by the engine (valid while the device lives). NULL with
// ERROR_INVALID_HANDLE for an unknown device.
KLAPI LPWSTR EngGetPrinterDataFileName(HDEV hdev) noexcept;
KLAPI LPWSTR EngGetDriverName(HDEV hdev) noexcept;
// GetPrinterDataW, GetPrinterW and EnumFormsW on the printer handle the engine gave
// DrvEnablePDEV, with the same results and size protocol.
KLAPI DWORD EngGetPrinterData(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD cSize,
                              LPDWORD pcbNeeded) noexcept;
KLAPI BOOL EngGetPrinter(HANDLE hPrinter, DWORD dwLevel, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) noexcept;
KLAPI BOOL EngEnumForms(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                        LPDWORD pcReturned) noexcept;

// ---------------------------------------------------------------------------
// Object services

// Starts an enumeration of the clip region's rectangles (bAll is accepted; the whole
// region is given), in the order iDirection asks. Returns the number of rectangles
// when it is at most cLimit (0: no limit), else 0xFFFFFFFF.
KLAPI ULONG CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL bAll, ULONG iType, ULONG iDirection, ULONG cLimit) noexcept;
// Writes the next rectangles into the ENUMRECTS at pul (as many as cj bytes hold,
// at most the test batch size). TRUE while more follow; FALSE with the last batch,
// which may be empty. A trivial clip has no rectangles.
KLAPI BOOL CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pul) noexcept;
// The region as a path of closed rectangles (28.4); free it with EngDeletePath.
// NULL when memory is short.
KLAPI PATHOBJ* CLIPOBJ_ppoGetPath(CLIPOBJ* pco) noexcept;

KLAPI VOID PATHOBJ_vEnumStart(PATHOBJ* ppo) noexcept;
// The next run of points (within one subpath) in ppd. TRUE while more follow.
KLAPI BOOL PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd) noexcept;
KLAPI VOID PATHOBJ_vGetBounds(PATHOBJ* ppo, PRECTFX prectfx) noexcept;
// Path building (engine-made paths). Each appends to the path; FALSE when memory is
// short.
KLAPI BOOL PATHOBJ_bMoveTo(PATHOBJ* ppo, POINTFIX ptfx) noexcept;
KLAPI BOOL PATHOBJ_bPolyLineTo(PATHOBJ* ppo, POINTFIX* pptfx, ULONG cptfx) noexcept;
KLAPI BOOL PATHOBJ_bPolyBezierTo(PATHOBJ* ppo, POINTFIX* pptfx, ULONG cptfx) noexcept;
KLAPI BOOL PATHOBJ_bCloseFigure(PATHOBJ* ppo) noexcept;
KLAPI PATHOBJ* EngCreatePath(VOID) noexcept;
KLAPI VOID EngDeletePath(PATHOBJ* ppo) noexcept;

// The driver's realisation of the brush, realising it through DrvRealizeBrush of
// the brush's device when it has none yet; NULL for a solid brush or when the
// realisation fails.
KLAPI PVOID BRUSHOBJ_pvGetRbrush(BRUSHOBJ* pbo) noexcept;
// Memory for the realisation (owned by the brush, freed with it); it becomes
// pvRbrush. NULL when memory is short.
KLAPI PVOID BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj) noexcept;
// The brush's solid colour as it was made; 0xFFFFFFFF for a pattern brush.
KLAPI ULONG BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* pbo) noexcept;
KLAPI HANDLE BRUSHOBJ_hGetColorTransform(BRUSHOBJ* pbo) noexcept;

// The destination colour of a source colour (index or value).
KLAPI ULONG XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor) noexcept;
// The translation table of an indexed source (pulXlate when present, else computed
// and held by the object); NULL when the source is not indexed.
KLAPI ULONG* XLATEOBJ_piVector(XLATEOBJ* pxlo) noexcept;
// Copies up to cPal entries of the source or destination palette (XO_SRCPALETTE,
// XO_DESTPALETTE, XO_DESTDCPALETTE) or its three masks (XO_SRCBITFIELDS,
// XO_DESTBITFIELDS) into pPal; returns the number copied, or the palette's size
// when pPal is NULL; 0 when there is no such palette.
KLAPI ULONG XLATEOBJ_cGetPalette(XLATEOBJ* pxlo, ULONG iPal, ULONG cPal, ULONG* pPal) noexcept;
KLAPI HANDLE XLATEOBJ_hGetColorTransform(XLATEOBJ* pxlo) noexcept;

// The transform's matrix and its complexity (GX_*); 0xFFFFFFFF (DDI_ERROR) on a
// NULL object.
KLAPI ULONG XFORMOBJ_iGetXform(XFORMOBJ* pxo, XFORML* pxform) noexcept;
KLAPI ULONG XFORMOBJ_iGetFloatObjXform(XFORMOBJ* pxo, FLOATOBJ_XFORM* pfxo) noexcept;
// Applies the transform (XF_LTOL, XF_LTOFX: forward; XF_INV_*: inverse) to cPoints
// points, rounding to the nearest integer. FALSE for a singular inverse.
KLAPI BOOL XFORMOBJ_bApplyXform(XFORMOBJ* pxo, ULONG iMode, ULONG cPoints, PVOID pvIn, PVOID pvOut) noexcept;
#define DDI_ERROR 0xFFFFFFFFu

// Glyph bits (FO_GLYPHBITS) or outlines (FO_PATHOBJ) of cGlyph (1) glyphs: *ppvGlyph
// receives a GLYPHDATA owned by the font. Returns the number of glyphs given (0 when
// the glyph is unknown).
KLAPI ULONG FONTOBJ_cGetGlyphs(FONTOBJ* pfo, ULONG iMode, ULONG cGlyph, HGLYPH* phg, PVOID* ppvGlyph) noexcept;
KLAPI XFORMOBJ* FONTOBJ_pxoGetXform(FONTOBJ* pfo) noexcept;
KLAPI IFIMETRICS* FONTOBJ_pifi(FONTOBJ* pfo) noexcept;
KLAPI FD_GLYPHSET* FONTOBJ_pfdg(FONTOBJ* pfo) noexcept;
KLAPI VOID FONTOBJ_vGetInfo(FONTOBJ* pfo, ULONG cjSize, FONTINFO* pfi) noexcept;
// The number of glyph handles of the font; phg NULL or room for all of them.
KLAPI ULONG FONTOBJ_cGetAllGlyphHandles(FONTOBJ* pfo, HGLYPH* phg) noexcept;
KLAPI PVOID FONTOBJ_pvTrueTypeFontFile(FONTOBJ* pfo, ULONG* pcjFile) noexcept;

KLAPI VOID STROBJ_vEnumStart(STROBJ* pstro) noexcept;
// The next batch of glyph positions (an array owned by the string). TRUE while more
// follow; FALSE with the last batch, which may be empty.
KLAPI BOOL STROBJ_bEnum(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos) noexcept;
KLAPI DWORD STROBJ_dwGetCodePage(STROBJ* pstro) noexcept;

// FLOATOBJ arithmetic (IEEE single precision).
KLAPI VOID FLOATOBJ_SetFloat(PFLOATOBJ pf, FLOATL f) noexcept;
KLAPI VOID FLOATOBJ_SetLong(PFLOATOBJ pf, LONG l) noexcept;
// The float's bits as a LONG.
KLAPI LONG FLOATOBJ_GetFloat(PFLOATOBJ pf) noexcept;
// Truncated toward zero.
KLAPI LONG FLOATOBJ_GetLong(PFLOATOBJ pf) noexcept;
KLAPI VOID FLOATOBJ_AddFloat(PFLOATOBJ pf, FLOATL f) noexcept;
KLAPI VOID FLOATOBJ_AddLong(PFLOATOBJ pf, LONG l) noexcept;
KLAPI VOID FLOATOBJ_Add(PFLOATOBJ pf, PFLOATOBJ pf1) noexcept;
KLAPI VOID FLOATOBJ_SubFloat(PFLOATOBJ pf, FLOATL f) noexcept;
KLAPI VOID FLOATOBJ_SubLong(PFLOATOBJ pf, LONG l) noexcept;
KLAPI VOID FLOATOBJ_Sub(PFLOATOBJ pf, PFLOATOBJ pf1) noexcept;
KLAPI VOID FLOATOBJ_MulFloat(PFLOATOBJ pf, FLOATL f) noexcept;
KLAPI VOID FLOATOBJ_MulLong(PFLOATOBJ pf, LONG l) noexcept;
KLAPI VOID FLOATOBJ_Mul(PFLOATOBJ pf, PFLOATOBJ pf1) noexcept;
KLAPI VOID FLOATOBJ_DivFloat(PFLOATOBJ pf, FLOATL f) noexcept;
KLAPI VOID FLOATOBJ_DivLong(PFLOATOBJ pf, LONG l) noexcept;
KLAPI VOID FLOATOBJ_Div(PFLOATOBJ pf, PFLOATOBJ pf1) noexcept;
KLAPI VOID FLOATOBJ_Neg(PFLOATOBJ pf) noexcept;
KLAPI BOOL FLOATOBJ_Equal(PFLOATOBJ pf, PFLOATOBJ pf1) noexcept;
KLAPI BOOL FLOATOBJ_EqualLong(PFLOATOBJ pf, LONG l) noexcept;
KLAPI BOOL FLOATOBJ_GreaterThan(PFLOATOBJ pf, PFLOATOBJ pf1) noexcept;
KLAPI BOOL FLOATOBJ_GreaterThanLong(PFLOATOBJ pf, LONG l) noexcept;
KLAPI BOOL FLOATOBJ_LessThan(PFLOATOBJ pf, PFLOATOBJ pf1) noexcept;
KLAPI BOOL FLOATOBJ_LessThanLong(PFLOATOBJ pf, LONG l) noexcept;

// ---------------------------------------------------------------------------
// Engine drawing services: the engine's own rendering into its bitmaps. A
// device-managed target or source is reached through the driver's DrvCopyBits (and
// DrvBitBlt with a 1-bit mask for fills, strokes and text) when the surface's
// association hooks it. Each returns FALSE with the error set: ERROR_INVALID_PARAMETER
// for missing or unreadable arguments, ERROR_NOT_SUPPORTED for a device surface the
// engine cannot reach. Rectangles are bottom-right exclusive; EngStretchBlt's
// destination may be reversed to mirror.

KLAPI BOOL EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                     RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                     ROP4 rop4) noexcept;
KLAPI BOOL EngCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                       POINTL* pptlSrc) noexcept;
KLAPI BOOL EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                         COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                         POINTL* pptlMask, ULONG iMode) noexcept;
KLAPI BOOL EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                      RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) noexcept;
KLAPI BOOL EngStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                         POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) noexcept;
KLAPI BOOL EngFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                       FLONG flOptions) noexcept;
KLAPI BOOL EngStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                                LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                                FLONG flOptions) noexcept;
KLAPI BOOL EngLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2,
                     RECTL* prclBounds, MIX mix) noexcept;

// ---------------------------------------------------------------------------
// Test hooks of the object services

// Enumerations (CLIPOBJ_bEnum, PATHOBJ_bEnum, STROBJ_bEnum) give at most maxItems
// items per call (rectangles, points, glyphs; 0: as many as fit). A Bézier run is
// cut at whole curves (3 points) with a subpath's start point riding with its first
// curve, so such a batch may hold up to 4 points when maxItems is smaller. Flags:
#define KL_ENUM_EMPTY_BEFORE 0x00000001u  // an empty batch (TRUE, 0 items) before each batch
#define KL_ENUM_EMPTY_LAST 0x00000002u    // the items end with TRUE, then an empty last batch
KLAPI VOID KLTestSetEnumBatch(ULONG maxItems, ULONG flags) noexcept;
// Surfaces and palettes alive in the engine (a test checks the driver deleted what
// it made).
KLAPI ULONG KLTestEngLiveSurfaces(VOID) noexcept;
KLAPI ULONG KLTestEngLivePalettes(VOID) noexcept;

// GDI for applications: device contexts of windows and memory, bitmaps (device
// dependent, DIB sections, bitmaps and icons of resource modules), pens, brushes,
// fonts, regions and palettes, and the drawing functions (lines, shapes, paths,
// block transfers with ternary raster operations, text), with the drawing helpers
// of USER (system colours, FillRect, DrawEdge, DrawFocusRect, DrawTextW, icons).
// Everything draws through the graphics engine's surfaces and TrueType fonts, the
// code printing uses. Coordinates are device pixels moved by the window and
// viewport origins (MM_TEXT only).
#pragma once

#include "klwin/gdi.h"
#include "klwin/types.h"
#include "klwin/winddi.h"  // LOGFONTW/A, stretch modes, character sets, hatch styles

// ---------------------------------------------------------------------------
// Raster operations, mixes, modes

#define SRCCOPY 0x00CC0020u
#define SRCPAINT 0x00EE0086u
#define SRCAND 0x008800C6u
#define SRCINVERT 0x00660046u
#define SRCERASE 0x00440328u
#define NOTSRCCOPY 0x00330008u
#define NOTSRCERASE 0x001100A6u
#define MERGECOPY 0x00C000CAu
#define MERGEPAINT 0x00BB0226u
#define PATCOPY 0x00F00021u
#define PATPAINT 0x00FB0A09u
#define PATINVERT 0x005A0049u
#define DSTINVERT 0x00550009u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

#define R2_BLACK 1
#define R2_NOTMERGEPEN 2
#define R2_MASKNOTPEN 3
#define R2_NOTCOPYPEN 4
#define R2_MASKPENNOT 5
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_NOTMASKPEN 8
#define R2_MASKPEN 9
#define R2_NOTXORPEN 10
#define R2_NOP 11
#define R2_MERGENOTPEN 12
#define R2_COPYPEN 13
#define R2_MERGEPENNOT 14
#define R2_MERGEPEN 15
#define R2_WHITE 16

#define TRANSPARENT 1
#define OPAQUE 2
#define ALTERNATE 1
#define WINDING 2
#define STRETCH_ANDSCANS BLACKONWHITE
#define STRETCH_ORSCANS WHITEONBLACK
#define STRETCH_DELETESCANS COLORONCOLOR
#define STRETCH_HALFTONE HALFTONE
#define MM_TEXT 1

#define TA_NOUPDATECP 0
#define TA_UPDATECP 1
#define TA_LEFT 0
#define TA_RIGHT 2
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
#define TA_BASELINE 24

#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004
#define ETO_GLYPH_INDEX 0x0010

#define GDI_ERROR 0xFFFFFFFFu
#define CLR_INVALID 0xFFFFFFFFu
#define HGDI_ERROR ((HANDLE)(LONG_PTR)-1)

// ---------------------------------------------------------------------------
// Objects

#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_MEMDC 10

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define DEFAULT_PALETTE 15
#define SYSTEM_FIXED_FONT 16
#define DEFAULT_GUI_FONT 17

#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_DASHDOT 3
#define PS_DASHDOTDOT 4
#define PS_NULL 5
#define PS_INSIDEFRAME 6
#define PS_STYLE_MASK 0x0000000F

#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL
#define BS_HATCHED 2
#define BS_PATTERN 3
#define BS_DIBPATTERN 5
#define BS_DIBPATTERNPT 6

#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1
#define CBM_INIT 0x04L

#define PC_RESERVED 0x01
#define PC_EXPLICIT 0x02
#define PC_NOCOLLAPSE 0x04
#define PALETTERGB(r, g, b) (0x02000000u | RGB(r, g, b))
#define PALETTEINDEX(i) ((COLORREF)(0x01000000u | (DWORD)(WORD)(i)))

// Region results and combinations.
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

typedef struct tagBITMAPCOREHEADER {
  DWORD bcSize;
  WORD bcWidth;
  WORD bcHeight;
  WORD bcPlanes;
  WORD bcBitCount;
} BITMAPCOREHEADER, *LPBITMAPCOREHEADER;

typedef struct tagRGBTRIPLE {
  BYTE rgbtBlue;
  BYTE rgbtGreen;
  BYTE rgbtRed;
} RGBTRIPLE;

typedef struct tagDIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
} DIBSECTION, *LPDIBSECTION;

typedef struct tagLOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
} LOGPEN, *LPLOGPEN;

typedef struct tagLOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
} LOGBRUSH, *LPLOGBRUSH;

typedef struct tagPALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
} PALETTEENTRY, *LPPALETTEENTRY;

typedef struct tagLOGPALETTE {
  WORD palVersion;
  WORD palNumEntries;
  PALETTEENTRY palPalEntry[1];
} LOGPALETTE, *LPLOGPALETTE;

typedef struct tagICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
} ICONINFO, *PICONINFO;

static_assert(sizeof(BITMAP) == 24 && sizeof(BITMAPCOREHEADER) == 12 && sizeof(RGBTRIPLE) == 3);
static_assert(sizeof(DIBSECTION) == 84 && sizeof(LOGPEN) == 16 && sizeof(LOGBRUSH) == 12);
static_assert(sizeof(PALETTEENTRY) == 4 && sizeof(LOGPALETTE) == 8 && sizeof(ICONINFO) == 20);

// ---------------------------------------------------------------------------
// Fonts

#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#define FF_SCRIPT 0x40
#define FF_DECORATIVE 0x50
#define OUT_DEFAULT_PRECIS 0
#define OUT_TT_PRECIS 4
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
// tmPitchAndFamily bits.
#define TMPF_FIXED_PITCH 0x01
#define TMPF_VECTOR 0x02
#define TMPF_TRUETYPE 0x04
// EnumFontsW font types.
#define RASTER_FONTTYPE 0x0001
#define DEVICE_FONTTYPE 0x0002
#define TRUETYPE_FONTTYPE 0x0004

typedef struct tagTEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
} TEXTMETRICW, *PTEXTMETRICW, *LPTEXTMETRICW;

typedef struct tagTEXTMETRICA {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
} TEXTMETRICA, *PTEXTMETRICA, *LPTEXTMETRICA;

static_assert(sizeof(TEXTMETRICW) == 60 && sizeof(TEXTMETRICA) == 56);

typedef int (*FONTENUMPROCW)(const LOGFONTW* lplf, const TEXTMETRICW* lptm, DWORD dwType, LPARAM lpData);

// ---------------------------------------------------------------------------
// Device capabilities

#define DRIVERVERSION 0
#define TECHNOLOGY 2
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMBRUSHES 16
#define NUMPENS 18
#define NUMFONTS 22
#define NUMCOLORS 24
#define CURVECAPS 28
#define LINECAPS 30
#define POLYGONALCAPS 32
#define TEXTCAPS 34
#define CLIPCAPS 36
#define RASTERCAPS 38
#define ASPECTX 40
#define ASPECTY 42
#define ASPECTXY 44
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define NUMRESERVED 106
#define COLORRES 108
#define PHYSICALWIDTH 110
#define PHYSICALHEIGHT 111
#define PHYSICALOFFSETX 112
#define PHYSICALOFFSETY 113

#define DT_PLOTTER 0
#define DT_RASDISPLAY 1
#define DT_RASPRINTER 2

#define RC_BITBLT 0x0001
#define RC_BANDING 0x0002
#define RC_SCALING 0x0004
#define RC_BITMAP64 0x0008
#define RC_DI_BITMAP 0x0080
#define RC_PALETTE 0x0100
#define RC_DIBTODEV 0x0200
#define RC_STRETCHBLT 0x0800
#define RC_STRETCHDIB 0x2000

// ---------------------------------------------------------------------------
// Device contexts

KLAPI HDC CreateCompatibleDC(HDC hdc) noexcept;
KLAPI BOOL DeleteDC(HDC hdc) noexcept;
KLAPI int SaveDC(HDC hdc) noexcept;
KLAPI BOOL RestoreDC(HDC hdc, int nSavedDC) noexcept;
KLAPI int GetDeviceCaps(HDC hdc, int index) noexcept;
KLAPI HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) noexcept;
KLAPI HGDIOBJ GetCurrentObject(HDC hdc, UINT type) noexcept;
KLAPI BOOL DeleteObject(HGDIOBJ ho) noexcept;
KLAPI HGDIOBJ GetStockObject(int i) noexcept;
KLAPI int GetObjectW(HANDLE h, int c, LPVOID pv) noexcept;
KLAPI int GetObjectA(HANDLE h, int c, LPVOID pv) noexcept;
KLAPI DWORD GetObjectType(HGDIOBJ h) noexcept;

KLAPI COLORREF SetTextColor(HDC hdc, COLORREF color) noexcept;
KLAPI COLORREF GetTextColor(HDC hdc) noexcept;
KLAPI COLORREF SetBkColor(HDC hdc, COLORREF color) noexcept;
KLAPI COLORREF GetBkColor(HDC hdc) noexcept;
KLAPI int SetBkMode(HDC hdc, int mode) noexcept;
KLAPI int GetBkMode(HDC hdc) noexcept;
KLAPI int SetROP2(HDC hdc, int rop2) noexcept;
KLAPI int GetROP2(HDC hdc) noexcept;
KLAPI int SetStretchBltMode(HDC hdc, int mode) noexcept;
KLAPI int GetStretchBltMode(HDC hdc) noexcept;
KLAPI int SetPolyFillMode(HDC hdc, int mode) noexcept;
KLAPI int GetPolyFillMode(HDC hdc) noexcept;
KLAPI UINT SetTextAlign(HDC hdc, UINT align) noexcept;
KLAPI UINT GetTextAlign(HDC hdc) noexcept;
KLAPI int SetMapMode(HDC hdc, int mode) noexcept;
KLAPI int GetMapMode(HDC hdc) noexcept;
KLAPI BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT lppt) noexcept;
KLAPI BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT lppt) noexcept;
KLAPI BOOL GetWindowOrgEx(HDC hdc, LPPOINT lppt) noexcept;
KLAPI BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) noexcept;
KLAPI BOOL GetViewportOrgEx(HDC hdc, LPPOINT lppt) noexcept;
KLAPI BOOL OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) noexcept;
KLAPI BOOL OffsetWindowOrgEx(HDC hdc, int x, int y, LPPOINT lppt) noexcept;
KLAPI BOOL LPtoDP(HDC hdc, LPPOINT lppt, int c) noexcept;
KLAPI BOOL DPtoLP(HDC hdc, LPPOINT lppt, int c) noexcept;
KLAPI BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) noexcept;
KLAPI BOOL GetCurrentPositionEx(HDC hdc, LPPOINT lppt) noexcept;
// The window a DC of GetDC, GetWindowDC or BeginPaint draws in (NULL for others).
KLAPI HWND WindowFromDC(HDC hdc) noexcept;

// ---------------------------------------------------------------------------
// Pens, brushes, regions, palettes

KLAPI HPEN CreatePen(int style, int width, COLORREF color) noexcept;
KLAPI HPEN CreatePenIndirect(const LOGPEN* plpen) noexcept;
KLAPI HBRUSH CreateSolidBrush(COLORREF color) noexcept;
KLAPI HBRUSH CreateHatchBrush(int hatch, COLORREF color) noexcept;
KLAPI HBRUSH CreatePatternBrush(HBITMAP hbm) noexcept;
KLAPI HBRUSH CreateDIBPatternBrushPt(const void* lpPackedDIB, UINT iUsage) noexcept;
KLAPI HBRUSH CreateBrushIndirect(const LOGBRUSH* plbrush) noexcept;

KLAPI HRGN CreateRectRgn(int x1, int y1, int x2, int y2) noexcept;
KLAPI HRGN CreateRectRgnIndirect(const RECT* lprect) noexcept;
KLAPI BOOL SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom) noexcept;
KLAPI int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode) noexcept;
KLAPI int OffsetRgn(HRGN hrgn, int x, int y) noexcept;
KLAPI int GetRgnBox(HRGN hrgn, LPRECT lprc) noexcept;
KLAPI BOOL PtInRegion(HRGN hrgn, int x, int y) noexcept;
KLAPI BOOL RectInRegion(HRGN hrgn, const RECT* lprect) noexcept;
KLAPI BOOL EqualRgn(HRGN hrgn1, HRGN hrgn2) noexcept;
KLAPI BOOL FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr) noexcept;
KLAPI BOOL PaintRgn(HDC hdc, HRGN hrgn) noexcept;
KLAPI BOOL FrameRgn(HDC hdc, HRGN hrgn, HBRUSH hbr, int w, int h) noexcept;
KLAPI BOOL InvertRgn(HDC hdc, HRGN hrgn) noexcept;

// The clip region of a DC: in device coordinates, on top of the window's own part.
KLAPI int SelectClipRgn(HDC hdc, HRGN hrgn) noexcept;
KLAPI int ExtSelectClipRgn(HDC hdc, HRGN hrgn, int mode) noexcept;
KLAPI int GetClipRgn(HDC hdc, HRGN hrgn) noexcept;
KLAPI int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) noexcept;
KLAPI int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) noexcept;
KLAPI int OffsetClipRgn(HDC hdc, int x, int y) noexcept;
KLAPI int GetClipBox(HDC hdc, LPRECT lprect) noexcept;
KLAPI BOOL PtVisible(HDC hdc, int x, int y) noexcept;
KLAPI BOOL RectVisible(HDC hdc, const RECT* lprect) noexcept;

// Palettes. The display is a true-colour one (no RC_PALETTE): a selected palette
// names the colours of PALETTEINDEX values and of DIB_PAL_COLORS tables, and
// RealizePalette maps nothing.
KLAPI HPALETTE CreatePalette(const LOGPALETTE* plpal) noexcept;
KLAPI HPALETTE CreateHalftonePalette(HDC hdc) noexcept;
KLAPI HPALETTE SelectPalette(HDC hdc, HPALETTE hPal, BOOL bForceBkgd) noexcept;
KLAPI UINT RealizePalette(HDC hdc) noexcept;
KLAPI UINT GetPaletteEntries(HPALETTE hpal, UINT iStart, UINT cEntries, LPPALETTEENTRY pPalEntries) noexcept;
KLAPI UINT SetPaletteEntries(HPALETTE hpal, UINT iStart, UINT cEntries, const PALETTEENTRY* pPalEntries) noexcept;
KLAPI UINT GetNearestPaletteIndex(HPALETTE h, COLORREF color) noexcept;
KLAPI UINT GetSystemPaletteEntries(HDC hdc, UINT iStart, UINT cEntries, LPPALETTEENTRY pPalEntries) noexcept;
KLAPI COLORREF GetNearestColor(HDC hdc, COLORREF color) noexcept;

// ---------------------------------------------------------------------------
// Bitmaps

KLAPI HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) noexcept;
KLAPI HBITMAP CreateBitmapIndirect(const BITMAP* pbm) noexcept;
KLAPI HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) noexcept;
KLAPI HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                               DWORD offset) noexcept;
KLAPI HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* pbmih, DWORD flInit, const void* pjBits,
                             const BITMAPINFO* pbmi, UINT iUsage) noexcept;
KLAPI int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi,
                    UINT usage) noexcept;
KLAPI int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits, const BITMAPINFO* lpbmi,
                    UINT ColorUse) noexcept;
KLAPI int StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc, int SrcWidth,
                        int SrcHeight, const void* lpBits, const BITMAPINFO* lpbmi, UINT iUsage, DWORD rop) noexcept;
KLAPI int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT StartScan,
                            UINT cLines, const void* lpvBits, const BITMAPINFO* lpbmi, UINT ColorUse) noexcept;
KLAPI LONG GetBitmapBits(HBITMAP hbit, LONG cb, LPVOID lpvBits) noexcept;
KLAPI BOOL GetBitmapDimensionEx(HBITMAP hbit, LPSIZE lpsize) noexcept;

// ---------------------------------------------------------------------------
// Drawing

KLAPI BOOL LineTo(HDC hdc, int x, int y) noexcept;
KLAPI BOOL Polyline(HDC hdc, const POINT* apt, int cpt) noexcept;
KLAPI BOOL PolylineTo(HDC hdc, const POINT* apt, DWORD cpt) noexcept;
KLAPI BOOL PolyBezier(HDC hdc, const POINT* apt, DWORD cpt) noexcept;
KLAPI BOOL PolyBezierTo(HDC hdc, const POINT* apt, DWORD cpt) noexcept;
KLAPI BOOL Polygon(HDC hdc, const POINT* apt, int cpt) noexcept;
KLAPI BOOL PolyPolygon(HDC hdc, const POINT* apt, const INT* asz, int csz) noexcept;
KLAPI BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) noexcept;
KLAPI BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) noexcept;
KLAPI BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) noexcept;
KLAPI COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) noexcept;
KLAPI COLORREF GetPixel(HDC hdc, int x, int y) noexcept;

KLAPI BOOL BeginPath(HDC hdc) noexcept;
KLAPI BOOL EndPath(HDC hdc) noexcept;
KLAPI BOOL AbortPath(HDC hdc) noexcept;
KLAPI BOOL CloseFigure(HDC hdc) noexcept;
KLAPI BOOL StrokePath(HDC hdc) noexcept;
KLAPI BOOL FillPath(HDC hdc) noexcept;
KLAPI BOOL StrokeAndFillPath(HDC hdc) noexcept;

KLAPI BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) noexcept;
KLAPI BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) noexcept;
KLAPI BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc,
                      int wSrc, int hSrc, DWORD rop) noexcept;
KLAPI BOOL MaskBlt(HDC hdcDest, int xDest, int yDest, int width, int height, HDC hdcSrc, int xSrc, int ySrc,
                   HBITMAP hbmMask, int xMask, int yMask, DWORD rop) noexcept;

// ---------------------------------------------------------------------------
// Text

KLAPI HFONT CreateFontIndirectW(const LOGFONTW* lplf) noexcept;
KLAPI HFONT CreateFontIndirectA(const LOGFONTA* lplf) noexcept;
KLAPI HFONT CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                        DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                        DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName) noexcept;
KLAPI BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm) noexcept;
KLAPI BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA lptm) noexcept;
KLAPI int GetTextFaceW(HDC hdc, int c, LPWSTR lpName) noexcept;
KLAPI BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) noexcept;
KLAPI BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl) noexcept;
KLAPI BOOL GetTextExtentExPointW(HDC hdc, LPCWSTR lpszString, int cchString, int nMaxExtent, LPINT lpnFit,
                                 LPINT lpnDx, LPSIZE lpSize) noexcept;
KLAPI BOOL GetCharWidth32W(HDC hdc, UINT iFirst, UINT iLast, LPINT lpBuffer) noexcept;
KLAPI BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c) noexcept;
KLAPI BOOL TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c) noexcept;
KLAPI BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c,
                       const INT* lpDx) noexcept;
KLAPI BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCSTR lpString, UINT c,
                       const INT* lpDx) noexcept;
KLAPI int SetTextCharacterExtra(HDC hdc, int extra) noexcept;
// Every face of the platform's fonts (lpLogfont NULL or empty) or the faces of
// that name, one call each with the face's LOGFONTW and TEXTMETRICW at 16 pixels.
KLAPI int EnumFontsW(HDC hdc, LPCWSTR lpLogfont, FONTENUMPROCW lpProc, LPARAM lParam) noexcept;
KLAPI int EnumFontFamiliesW(HDC hdc, LPCWSTR lpLogfont, FONTENUMPROCW lpProc, LPARAM lParam) noexcept;
KLAPI int AddFontResourceW(LPCWSTR lpszFilename) noexcept;

// ---------------------------------------------------------------------------
// USER's drawing: system colours, rectangles, edges, frame controls, text in
// rectangles, icons and images of resource modules

#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_DESKTOP COLOR_BACKGROUND
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_BTNSHADOW 16
#define COLOR_3DSHADOW COLOR_BTNSHADOW
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_BTNHILIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DHIGHLIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DHILIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
#define COLOR_HOTLIGHT 26
#define COLOR_GRADIENTACTIVECAPTION 27
#define COLOR_GRADIENTINACTIVECAPTION 28

// The classic scheme's colours; the brushes are the system's (DeleteObject leaves
// them). A colour index past the table gives 0 and a NULL brush.
KLAPI DWORD GetSysColor(int nIndex) noexcept;
KLAPI HBRUSH GetSysColorBrush(int nIndex) noexcept;

KLAPI int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) noexcept;
KLAPI int FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr) noexcept;
KLAPI BOOL InvertRect(HDC hDC, const RECT* lprc) noexcept;
KLAPI BOOL DrawFocusRect(HDC hDC, const RECT* lprc) noexcept;

#define BDR_RAISEDOUTER 0x0001
#define BDR_SUNKENOUTER 0x0002
#define BDR_RAISEDINNER 0x0004
#define BDR_SUNKENINNER 0x0008
#define BDR_OUTER (BDR_RAISEDOUTER | BDR_SUNKENOUTER)
#define BDR_INNER (BDR_RAISEDINNER | BDR_SUNKENINNER)
#define EDGE_RAISED (BDR_RAISEDOUTER | BDR_RAISEDINNER)
#define EDGE_SUNKEN (BDR_SUNKENOUTER | BDR_SUNKENINNER)
#define EDGE_ETCHED (BDR_SUNKENOUTER | BDR_RAISEDINNER)
#define EDGE_BUMP (BDR_RAISEDOUTER | BDR_SUNKENINNER)
#define BF_LEFT 0x0001
#define BF_TOP 0x0002
#define BF_RIGHT 0x0004
#define BF_BOTTOM 0x0008
#define BF_TOPLEFT (BF_TOP | BF_LEFT)
#define BF_BOTTOMRIGHT (BF_BOTTOM | BF_RIGHT)
#define BF_RECT (BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM)
#define BF_MIDDLE 0x0800
#define BF_SOFT 0x1000
#define BF_ADJUST 0x2000
#define BF_FLAT 0x4000
#define BF_MONO 0x8000
KLAPI BOOL DrawEdge(HDC hdc, LPRECT qrc, UINT edge, UINT grfFlags) noexcept;

#define DFC_CAPTION 1
#define DFC_SCROLL 3
#define DFC_BUTTON 4
#define DFCS_CAPTIONCLOSE 0x0000
#define DFCS_CAPTIONHELP 0x0004
#define DFCS_SCROLLUP 0x0000
#define DFCS_SCROLLDOWN 0x0001
#define DFCS_SCROLLLEFT 0x0002
#define DFCS_SCROLLRIGHT 0x0003
#define DFCS_SCROLLCOMBOBOX 0x0005
#define DFCS_BUTTONCHECK 0x0000
#define DFCS_BUTTONRADIO 0x0004
#define DFCS_BUTTON3STATE 0x0008
#define DFCS_BUTTONPUSH 0x0010
#define DFCS_INACTIVE 0x0100
#define DFCS_PUSHED 0x0200
#define DFCS_CHECKED 0x0400
#define DFCS_FLAT 0x4000
#define DFCS_MONO 0x8000
KLAPI BOOL DrawFrameControl(HDC hdc, LPRECT lprc, UINT uType, UINT uState) noexcept;

#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
#define DT_TABSTOP 0x00000080
#define DT_NOCLIP 0x00000100
#define DT_EXTERNALLEADING 0x00000200
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800
#define DT_EDITCONTROL 0x00002000
#define DT_PATH_ELLIPSIS 0x00004000
#define DT_END_ELLIPSIS 0x00008000
#define DT_WORD_ELLIPSIS 0x00040000
#define DT_HIDEPREFIX 0x00100000
// Text in a rectangle: lines broken at CR/LF (and at words with DT_WORDBREAK),
// '&' marking the mnemonic (underlined; "&&" is one '&') unless DT_NOPREFIX, tabs
// every 8 average widths with DT_EXPANDTABS, aligned and clipped as the flags say,
// "..." at the end with DT_END_ELLIPSIS. Returns the height of the text;
// DT_CALCRECT only measures (the rectangle's right and bottom are set).
KLAPI int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format) noexcept;
KLAPI int DrawTextA(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format) noexcept;
// Text drawn grey (COLOR_GRAYTEXT) for a disabled look when pfnOutput is NULL;
// the flags DSS_DISABLED and DST_TEXT/DST_PREFIXTEXT are what is supported.
#define DST_TEXT 0x0001
#define DST_PREFIXTEXT 0x0002
#define DST_BITMAP 0x0004
#define DSS_NORMAL 0x0000
#define DSS_DISABLED 0x0020
typedef BOOL (*DRAWSTATEPROC)(HDC hdc, LPARAM lData, WPARAM wData, int cx, int cy);
KLAPI BOOL DrawStateW(HDC hdc, HBRUSH hbrFore, DRAWSTATEPROC qfnCallBack, LPARAM lData, WPARAM wData, int x, int y,
                      int cx, int cy, UINT uFlags) noexcept;

#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
#define IDI_HAND MAKEINTRESOURCEW(32513)
#define IDI_QUESTION MAKEINTRESOURCEW(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEW(32515)
#define IDI_ASTERISK MAKEINTRESOURCEW(32516)
#define IDI_ERROR IDI_HAND
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_INFORMATION IDI_ASTERISK

#define LR_DEFAULTCOLOR 0x00000000
#define LR_MONOCHROME 0x00000001
#define LR_LOADFROMFILE 0x00000010
#define LR_LOADTRANSPARENT 0x00000020
#define LR_DEFAULTSIZE 0x00000040
#define LR_LOADMAP3DCOLORS 0x00001000
#define LR_CREATEDIBSECTION 0x00002000
#define LR_SHARED 0x00008000

#define DI_MASK 0x0001
#define DI_IMAGE 0x0002
#define DI_NORMAL 0x0003
#define DI_DEFAULTSIZE 0x0008

// A bitmap of a module (RT_BITMAP), as a bitmap compatible with the screen. The
// bitmap's header, colour table and bits are checked against the resource's size
// before a pixel is read; a damaged one gives NULL with ERROR_INVALID_DATA.
KLAPI HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName) noexcept;
KLAPI HBITMAP LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName) noexcept;
// An icon of a module (RT_GROUP_ICON and its RT_ICON images, the size nearest
// 32 x 32), or with hInstance NULL one of the system's IDI_* icons.
KLAPI HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) noexcept;
KLAPI HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) noexcept;
// IMAGE_BITMAP (from a module, or a .bmp file with LR_LOADFROMFILE; a DIB section
// with LR_CREATEDIBSECTION) and IMAGE_ICON. cx, cy: the icon size wanted (0: the
// default size); a bitmap is stretched to them when given.
KLAPI HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad) noexcept;
KLAPI HANDLE LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad) noexcept;
KLAPI HICON CreateIconIndirect(const ICONINFO* piconinfo) noexcept;
KLAPI BOOL GetIconInfo(HICON hIcon, PICONINFO piconinfo) noexcept;
KLAPI BOOL DestroyIcon(HICON hIcon) noexcept;
KLAPI HICON CopyIcon(HICON hIcon) noexcept;
KLAPI BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon) noexcept;
KLAPI BOOL DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT istepIfAniCur,
                      HBRUSH hbrFlickerFreeDraw, UINT diFlags) noexcept;

// ---------------------------------------------------------------------------
// For tests

// GDI objects made and not yet freed: pens, brushes, bitmaps, regions, palettes,
// icons, fonts of CreateFontIndirect not yet deleted, and DCs not yet released or
// deleted (stock objects and the system's brushes are not counted).
KLAPI DWORD KLTestGdiLiveObjects(void) noexcept;
// Reads a packed DIB (file FALSE: header, colour table, rows, as a module's
// RT_BITMAP holds it) or a .bmp file's bytes (file TRUE) of size bytes the way
// LoadBitmapW and LoadImageW do, as a bitmap and as a DIB section (and a packed DIB
// also as an icon image), and frees what it made; TRUE when both bitmaps were made.
KLAPI BOOL KLTestReadDib(const void* data, DWORD size, BOOL file) noexcept;

// The graphics engine host: enables a printer's graphics driver through
// DrvEnableDriver and issues the calls a document makes, in the engine's order
// (KLEngHostOpen ... KLEngHostClose), and the constructors of the engine objects
// tests and the main job hand to the driver's drawing hooks (KLEngCreateClip,
// KLEngCreatePath, KLEngCreateBrush, KLEngCreateXlate, KLEngCreateXform,
// KLEngCreateFont, KLEngCreateString and their Delete functions), and the engine's
// TrueType fonts and strings (KLEngCreateTrueTypeFont, KLEngCreateTrueTypeString).
//
// Order of calls on the driver:
//   KLEngHostOpen:   DrvEnableDriver, DrvEnablePDEV, DrvCompletePDEV, DrvEnableSurface
//   KLEngHostStartDoc: StartDocPrinterW, DrvStartDoc(surface, name, job id)
//   KLEngHostStartPage: StartPagePrinter (page-start mark), DrvStartPage
//   KLEngHostStartBanding, KLEngHostNextBand: DrvStartBanding, DrvNextBand
//   KLEngHostSendPage:  DrvSendPage, EndPagePrinter (page-end mark)
//   KLEngHostEndDoc:  DrvEndDoc(surface, 0), EndDocPrinter
//   KLEngHostAbortDoc: DrvEndDoc(surface, ED_ABORTDOC), AbortPrinter
//   KLEngHostReset:   DrvEnablePDEV (new), DrvCompletePDEV (new), DrvResetPDEV(old, new),
//                     DrvDisableSurface (old), DrvDisablePDEV (old), DrvEnableSurface (new),
//                     and inside a document DrvStartDoc(new surface, NULL, 0)
//   KLEngHostClose:   (KLEngHostAbortDoc when a document is open), DrvDisableSurface,
//                     DrvDisablePDEV, DrvDisableDriver when exported, module unloaded,
//                     printer closed
// DrvDisablePDEV is called for every PDEV that DrvEnablePDEV returned, whatever
// failed after it.
// The printer's configuration file (DRIVER_INFO_2 pConfigFile), loaded with
// LoadLibraryW at KLEngHostOpen and unloaded at close, gets DrvDocumentEvent as GDI
// sends it: DOCUMENTEVENT_STARTDOC (pvIn holds the address of a DOCINFOW with the
// document and output names) before StartDocPrinterW, DOCUMENTEVENT_STARTPAGE before
// the page-start mark, DOCUMENTEVENT_ENDPAGE before DrvSendPage, DOCUMENTEVENT_ENDDOC
// or DOCUMENTEVENT_ABORTDOC before DrvEndDoc; the printer handle is the host's, the
// device context the host handle. DOCUMENTEVENT_FAILURE from the first two fails
// the call with ERROR_PRINT_CANCELLED. A printer without that library or entry
// prints without the events.
#pragma once

#include "klwin/spool.h"
#include "klwin/types.h"
#include "klwin/winddi.h"

typedef struct KLEngHost_* HKLENGHOST;

// Opens the printer, loads its graphics driver (DRIVER_INFO_2 pDriverPath) with
// EngLoadImage, binds DrvEnableDriver, creates the engine device (which
// EngGetDriverName and EngGetPrinterDataFileName answer from the printer's driver
// path and data file) and enables PDEV and surface. pDevMode may be NULL (the
// driver then takes the printer's). DrvEnablePDEV gets the printer name as the
// logical address, the driver (model) name as the device name, HS_DDI_MAX pattern
// slots, a 264-byte GDIINFO and a 296-byte DEVINFO (zero-filled), and the printer
// handle as its last argument. NULL on failure with the error set: ERROR_INVALID_PRINTER_NAME,
// ERROR_MOD_NOT_FOUND (no driver module), ERROR_PROC_NOT_FOUND (no DrvEnableDriver
// or a mandatory hook missing), ERROR_INVALID_FUNCTION (DrvEnableDriver refused,
// or DrvEnablePDEV or DrvEnableSurface failed; their own error is kept when they
// set one).
KLAPI HKLENGHOST KLEngHostOpen(LPCWSTR pPrinterName, const DEVMODEW* pDevMode) noexcept;
KLAPI HKLENGHOST KLEngHostOpenA(LPCSTR pPrinterName, const DEVMODEW* pDevMode) noexcept;
// Starts a spool job on the printer and the driver's document. pOutputFile may be
// NULL. Returns the job id, 0 on failure (the spool job is aborted again when
// DrvStartDoc fails).
KLAPI DWORD KLEngHostStartDoc(HKLENGHOST h, LPCWSTR pDocName, LPCWSTR pOutputFile) noexcept;
// Marks the page start in the spool file and calls DrvStartPage; the driver's result.
KLAPI BOOL KLEngHostStartPage(HKLENGHOST h) noexcept;
// DrvSendPage, then the page-end mark (also when the driver failed); the driver's result.
KLAPI BOOL KLEngHostSendPage(HKLENGHOST h) noexcept;
// A page on a banding surface (EngMarkBandingSurface) is drawn band by band:
// after KLEngHostStartPage, KLEngHostStartBanding gives the first band's origin,
// the caller draws the page into it, and KLEngHostNextBand gives the next origin
// until it is (-1, -1); then KLEngHostSendPage. FALSE with ERROR_NOT_SUPPORTED
// when the driver has no banding hooks; otherwise the driver's result.
KLAPI BOOL KLEngHostIsBanding(HKLENGHOST h) noexcept;
KLAPI BOOL KLEngHostStartBanding(HKLENGHOST h, POINTL* pptl) noexcept;
KLAPI BOOL KLEngHostNextBand(HKLENGHOST h, POINTL* pptl) noexcept;
// DrvEndDoc and EndDocPrinter; FALSE when either failed.
KLAPI BOOL KLEngHostEndDoc(HKLENGHOST h) noexcept;
KLAPI BOOL KLEngHostAbortDoc(HKLENGHOST h) noexcept;
// Replaces the PDEV by one made for pDevMode (ResetDC). On failure of the new PDEV
// the old one stays in force and FALSE is returned.
KLAPI BOOL KLEngHostReset(HKLENGHOST h, const DEVMODEW* pDevMode) noexcept;
// Ends everything (see the order above) and frees the host. NULL is accepted.
KLAPI VOID KLEngHostClose(HKLENGHOST h) noexcept;

// Accessors. The hook of a DDI index (NULL when the driver did not give one).
KLAPI PFN KLEngHostHook(HKLENGHOST h, ULONG iFunc) noexcept;
KLAPI const DRVENABLEDATA* KLEngHostDriverData(HKLENGHOST h) noexcept;
KLAPI DHPDEV KLEngHostPdev(HKLENGHOST h) noexcept;
KLAPI HDEV KLEngHostDevice(HKLENGHOST h) noexcept;
KLAPI HSURF KLEngHostSurface(HKLENGHOST h) noexcept;
// The locked SURFOBJ of the driver's surface (valid until the surface changes).
KLAPI SURFOBJ* KLEngHostSurfObj(HKLENGHOST h) noexcept;
KLAPI HANDLE KLEngHostPrinter(HKLENGHOST h) noexcept;
// The GDIINFO and DEVINFO the driver filled for the PDEV in force.
KLAPI const GDIINFO* KLEngHostGdiInfo(HKLENGHOST h) noexcept;
KLAPI const DEVINFO* KLEngHostDevInfo(HKLENGHOST h) noexcept;
// The Windows path of the current (or last) job's spool file.
KLAPI BOOL KLEngHostSpoolFile(HKLENGHOST h, LPSTR pPath, DWORD cch) noexcept;

// ---------------------------------------------------------------------------
// Engine objects for the drawing hooks. Each constructor copies what it is given;
// NULL with ERROR_INVALID_PARAMETER for inconsistent input, ERROR_NOT_ENOUGH_MEMORY
// when memory is short. Delete functions accept NULL.

// A clip object. DC_TRIVIAL: no rectangles needed (rclBounds = prcl[0] when c > 0,
// else the whole plane); DC_RECT: exactly one rectangle; DC_COMPLEX: one or more
// rectangles (iFComplexity FC_RECT4 up to four, else FC_COMPLEX), rclBounds their
// union. iUniq is the region's unique id (0: none).
KLAPI CLIPOBJ* KLEngCreateClip(BYTE iDComplexity, const RECTL* prcl, ULONG c, ULONG iUniq) noexcept;
KLAPI VOID KLEngDeleteClip(CLIPOBJ* pco) noexcept;

// A path from runs given as PATHDATA (flags PD_*, count, points), the way an
// unbatched enumeration would return them: a run within one subpath; PD_BEZIERS
// runs hold 1 + 3k points when they begin a subpath, else 3k. Free with
// EngDeletePath.
KLAPI PATHOBJ* KLEngCreatePath(const PATHDATA* pRuns, ULONG cRuns) noexcept;

// A brush on the device of psoTarget. iSolidColor other than 0xFFFFFFFF makes a
// solid brush (iHatch then 0, or RB_DITHERCOLOR | colour to let
// BRUSHOBJ_pvGetRbrush realise it). Otherwise iHatch below HS_DDI_MAX is a hatch
// (the 8 x 8 1-bit pattern is made when psoPattern is NULL: index 0 on the hatch
// lines, 1 elsewhere), and iHatch HS_DDI_MAX or more a pattern brush of psoPattern.
// pxlo translates the pattern's colours; the brush keeps the pointers it is given.
KLAPI BRUSHOBJ* KLEngCreateBrush(SURFOBJ* psoTarget, ULONG iSolidColor, ULONG iHatch, SURFOBJ* psoPattern,
                                 SURFOBJ* psoMask, XLATEOBJ* pxlo) noexcept;
KLAPI VOID KLEngDeleteBrush(BRUSHOBJ* pbo) noexcept;
// Times DrvRealizeBrush was called for the brush.
KLAPI ULONG KLEngBrushRealizeCount(BRUSHOBJ* pbo) noexcept;

// A colour translation. Palette entries of indexed palettes are 0x00BBGGRR (red in
// the low byte); a PAL_BITFIELDS palette is its three masks (red, green, blue).
typedef struct _KL_XLATE_SPEC {
  FLONG flXlate;          // XO_TRIVIAL, XO_TABLE, ...
  USHORT iSrcType;        // PAL_*
  USHORT iDstType;
  ULONG cEntries;         // the table (XO_TABLE); NULL pulXlate with an indexed source
  const ULONG* pulXlate;  //   leaves pulXlate NULL (XLATEOBJ_piVector computes it)
  ULONG cSrcPal;
  const ULONG* pulSrcPal;
  ULONG cDstPal;
  const ULONG* pulDstPal;
} KL_XLATE_SPEC;
KLAPI XLATEOBJ* KLEngCreateXlate(const KL_XLATE_SPEC* pSpec) noexcept;
KLAPI VOID KLEngDeleteXlate(XLATEOBJ* pxlo) noexcept;

KLAPI XFORMOBJ* KLEngCreateXform(const XFORML* pxform) noexcept;
KLAPI VOID KLEngDeleteXform(XFORMOBJ* pxo) noexcept;

// A font object. The FONTOBJ fields are copied from pfo; pifi, pxo, pfdg stay the
// caller's. The glyphs' GLYPHDATA (gdf.pgb: the glyph's bits, copied with the
// GLYPHBITS header and ceil(cx / 8) x cy bytes) answer FONTOBJ_cGetGlyphs.
typedef struct _KL_FONT_SPEC {
  FONTOBJ fo;
  IFIMETRICS* pifi;
  XFORMOBJ* pxo;
  FD_GLYPHSET* pfdg;
  ULONG cGlyphs;
  const GLYPHDATA* pgd;
  PVOID pvTrueTypeFile;
  ULONG cjTrueTypeFile;
} KL_FONT_SPEC;
KLAPI FONTOBJ* KLEngCreateFont(const KL_FONT_SPEC* pSpec) noexcept;
KLAPI VOID KLEngDeleteFont(FONTOBJ* pfo) noexcept;

// A string object of cGlyphs glyph positions (copied). bAllAtOnce makes pgp point
// to all of them; otherwise pgp is NULL and STROBJ_bEnum gives them in batches.
// Each GLYPHPOS's pgdf is set to the font's glyph definition when pfo is given.
typedef struct _KL_STRING_SPEC {
  ULONG cGlyphs;
  const GLYPHPOS* pgp;
  FLONG flAccel;
  ULONG ulCharInc;
  RECTL rclBkGround;
  LPCWSTR pwszOrg;        // cGlyphs characters (may be NULL)
  FONTOBJ* pfo;
  BOOL bAllAtOnce;
  DWORD dwCodePage;
} KL_STRING_SPEC;
KLAPI STROBJ* KLEngCreateString(const KL_STRING_SPEC* pSpec) noexcept;
KLAPI VOID KLEngDeleteString(STROBJ* pstro) noexcept;

// ---------------------------------------------------------------------------
// TrueType fonts the engine renders itself (FreeType), and strings laid out in them

// A font object of a TrueType face at an em height in device pixels. pFace is a
// host path, a Windows path, or a bare file name looked up in the system's DejaVu
// font folder ("DejaVuSans.ttf"). The glyph handles are the face's glyph indices:
// FONTOBJ_cGetGlyphs gives any of them as 1-bit GLYPHBITS (rows of ceil(cx / 8)
// bytes, origin relative to the glyph's point on the baseline; a blank glyph is a
// 1 x 1 empty bitmap) or as a PATHOBJ of closed figures in 28.4 device units around
// the point, and fails for a handle past the face's last glyph. FONTOBJ_pifi gives
// IFIMETRICS from the face's tables, FONTOBJ_pfdg the Unicode-to-handle runs of its
// character map, FONTOBJ_pxoGetXform the notional-to-device transform (font units,
// y downward, to device pixels). flSim (FO_SIM_BOLD, FO_SIM_ITALIC) is recorded in
// flFontType only. Free with KLEngDeleteFont. NULL with ERROR_INVALID_PARAMETER for
// a bad height, ERROR_FILE_NOT_FOUND for a face that cannot be opened,
// ERROR_BAD_FORMAT for a file that is not a scalable face, ERROR_NOT_ENOUGH_MEMORY
// when memory runs out (FreeType's own failed allocations included).
typedef struct _KL_TRUETYPE_SPEC {
  LPCSTR pFace;
  LONG lEmHeight;        // 1 .. 4096 device pixels
  const XFORML* pxform;  // a further 2 x 2 device transform (rotation, slant); NULL: upright
  ULONG iUniq;           // the FONTOBJ's unique id
  FLONG flSim;
  SIZE sizLogResPpi;     // the device resolution; 0 x 0: 600 x 600
} KL_TRUETYPE_SPEC;
KLAPI FONTOBJ* KLEngCreateTrueTypeFont(const KL_TRUETYPE_SPEC* pSpec) noexcept;

// A string object of cwc characters in a font of KLEngCreateTrueTypeFont: each
// character becomes the glyph its character map names (glyph 0 for characters it
// lacks), each glyph position's definition is the glyph's bits. pptlPos NULL lays
// the string out by default placement: the first glyph at ptlOrigin and each next
// one further by the glyph's advance (SO_FLAG_DEFAULT_PLACEMENT, SO_HORIZONTAL for
// upright text, ulCharInc the advance of a fixed-pitch upright face); otherwise
// glyph i is at pptlPos[i]. rclBkGround spans the advances between the face's
// ascender and descender. Free with KLEngDeleteString. NULL with
// ERROR_INVALID_PARAMETER for another font or a NULL text.
KLAPI STROBJ* KLEngCreateTrueTypeString(FONTOBJ* pfo, LPCWSTR pwsz, ULONG cwc, POINTL ptlOrigin, const POINTL* pptlPos,
                                        BOOL bAllAtOnce) noexcept;

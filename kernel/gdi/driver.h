// The kernel graphics driver's private declarations: the functions its source files
// call across one another, the driver globals and its engine hooks. The PDEV and the
// rest of the plug-in contract come from kl/plugin.h.
#pragma once

#include "kl/plugin.h"

// Module directory and binding (modules.cpp).
// Loads the module of type into its record of the PDEV and binds it; types 1-3
// need pcbPrivate (set to 0 first, then to KlEnable's result). 1 loaded; 0 failed
// with the record's handle left 0 and nothing left loaded.
BOOL InitKernelModule(PDEV* pdev, ULONG type, ULONG* pcbPrivate);
// Unloads every module record of the PDEV (images and the resource module) and
// clears the records.
void KLUnloadKernelModules(PDEV* pdev);

// Device setup (setup*.cpp).
BOOL KLSetPDevice(HANDLE hPrinter, PDEV* pdev, const LogPrinter* pLogPrinter, const KLDeviceProperty* pProperty,
                  const PrivateDevmode* pdm, const FormBase* pFormBase, const PaperTable* pPaperTable);
ULONG SetDriverMode(WORD dmColor, WORD wPrintMode, WORD wWord352);
void KLSetGDIINFO(PDEV* pdev, const PrivateDevmode* pdm, const FormBase* pFormBase, ULONG cjGdiInfo,
                  GDIINFO* pGdiInfo);
BOOL KLSetDevInfo(DEVINFO* pDevInfo, ULONG cjDevInfo, PDEV* pdev, const GDIINFO* pGdiInfo);
BOOL KLAdjustPDevice(HANDLE hPrinter, PDEV* pdev, const LogPrinter* pLogPrinter, const KLDeviceProperty* pProperty,
                     const PrivateDevmode* pdm, const FormBase* pFormBase, const PaperTable* pPaperTable);
// Repairs the device property block in place against the model.
void KLValidateProperty(HANDLE hResModule, const LogPrinter* pLogPrinter, KLDeviceProperty* pProperty,
                        HANDLE hPrinter, const FormBase* pFormBase);

// Device fonts (fonts*.cpp): fills the device-font table; the number of fonts, 0 on
// failure (the counts then give the entries made).
ULONG KLLoadIFIMetrics(PDEV* pdev, const LogPrinter* pLogPrinter, ULONG flag);
PIFIMETRICS DrvQueryFont(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG_PTR* pid);
PVOID DrvQueryFontTree(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG iMode, ULONG_PTR* pid);
LONG DrvQueryFontData(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH hg, GLYPHDATA* pgd, PVOID pv, ULONG cjSize);
BOOL DrvQueryAdvanceWidths(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH* phg, PVOID pvWidths, ULONG cGlyphs);

// Driver globals (enable.cpp): the semaphore made by DrvEnableDriver, under which the
// two glyph sets shared by every device font are built once (EngAllocMem blocks;
// the semaphore and both sets are freed when the driver module is unloaded).
extern HSEMAPHORE hGlyphSetSemaphore;
extern FD_GLYPHSET* pSJGlyphSet;
extern FD_GLYPHSET* pAnsiGlyphSet;

// Entry, PDEV and surface hooks (enable.cpp); drawing and banding hooks, forwarded to
// the page plug-in (dispatch.cpp).
DHPDEV DrvEnablePDEV(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns, ULONG cjCaps,
                     ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev, LPWSTR pwszDeviceName,
                     HANDLE hDriver);
VOID DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev);
VOID DrvDisablePDEV(DHPDEV dhpdev);
HSURF DrvEnableSurface(DHPDEV dhpdev);
VOID DrvDisableSurface(DHPDEV dhpdev);
BOOL DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask, XLATEOBJ* pxlo,
                     ULONG iHatch);
ULONG DrvDitherColor(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul);
BOOL DrvLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* prclBounds,
               MIX mix);
BOOL DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                   LINEATTRS* plineattrs, MIX mix);
BOOL DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                 FLONG flOptions);
BOOL DrvStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                          LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                          FLONG flOptions);
BOOL DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
               POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4);
BOOL DrvCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest, POINTL* pptlSrc);
BOOL DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                   COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                   ULONG iMode);
BOOL DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);
ULONG DrvGetGlyphMode(DHPDEV dhpdev, FONTOBJ* pfo);
BOOL DrvStartBanding(SURFOBJ* pso, POINTL* pptl);
BOOL DrvNextBand(SURFOBJ* pso, POINTL* pptl);

// Document, page and escape hooks (docs*.cpp).
BOOL DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId);
BOOL DrvEndDoc(SURFOBJ* pso, FLONG fl);
BOOL DrvStartPage(SURFOBJ* pso);
BOOL DrvSendPage(SURFOBJ* pso);
BOOL DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
ULONG DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);

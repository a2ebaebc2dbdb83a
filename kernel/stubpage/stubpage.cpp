// A page plug-in for the graphics driver's tests: KlEnable fills every page-plug-in
// slot, and each slot appends its name to the log file named by the environment
// variable KL_STUBPAGE_LOG (host path) and succeeds, unless KL_STUBPAGE_FAIL (a
// comma-separated list of slot names) names it. KL_STUBPAGE_PRIVATE sets the private
// size KlEnable returns (default 64). Built with KL_STUBPAGE_NO_ENTRY=1 it exports
// no KlEnable and only the first of the compression library's two entries.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kl/plugin.h"

namespace {

// What the stub keeps at the end of the PDEV.
struct StubPrivate {
  ULONG marker;   // set by EnablePDEV: the block was handed over zero-filled
  HSURF surface;  // the device surface of EnableSurface
};
const ULONG kMarker = 0x5354554Bu;

bool Fails(const char* name) {
  const char* list = std::getenv("KL_STUBPAGE_FAIL");
  if (!list) return false;
  size_t n = std::strlen(name);
  for (const char* p = list; *p;) {
    const char* end = std::strchr(p, ',');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len == n && std::strncmp(p, name, n) == 0) return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

void Log(const char* name, const char* detail = "") {
  const char* path = std::getenv("KL_STUBPAGE_LOG");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s%s%s\n", name, *detail ? " " : "", detail);
    std::fclose(f);
  }
}

// Logs the call and gives its result: 1, or 0 when the slot is told to fail.
BOOL Call(const char* name) {
  bool fail = Fails(name);
  Log(name, fail ? "fail" : "");
  return fail ? FALSE : TRUE;
}

PDEV* SurfPDEV(SURFOBJ* pso) { return pso ? reinterpret_cast<PDEV*>(pso->dhpdev) : nullptr; }

BOOL StubEnablePDEV(PDEV* pdev, PrivateDevmode* pdm, GDIINFO* gdi, DEVINFO* devinfo) {
  auto* priv = KLPdevPrivate<StubPrivate>(pdev);
  char detail[96];
  std::snprintf(detail, sizeof detail, "magic=%lx zeroed=%d devmode=%d", static_cast<unsigned long>(pdev->dwMagic),
                priv->marker == 0 && priv->surface == nullptr, pdm == &pdev->devmode);
  bool fail = Fails("EnablePDEV");
  Log("EnablePDEV", fail ? "fail" : detail);
  if (fail) return FALSE;
  priv->marker = kMarker;
  HPALETTE pal = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  if (!pal) return FALSE;
  pdev->hPalette = pal;
  devinfo->hpalDefault = pal;
  return TRUE;
}
VOID StubDisablePDEV(PDEV* pdev) {
  Log("DisablePDEV", KLPdevPrivate<StubPrivate>(pdev)->marker == kMarker ? "marker" : "nomarker");
}
HSURF StubEnableSurface(PDEV* pdev) {
  if (!Call("EnableSurface")) return nullptr;
  SIZEL size = {static_cast<LONG>(pdev->geo.ulPrintableWidth ? pdev->geo.ulPrintableWidth : 1),
                static_cast<LONG>(pdev->geo.ulPrintableLength ? pdev->geo.ulPrintableLength : 1)};
  HSURF hsurf = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(pdev), size, BMF_24BPP);
  if (!hsurf) return nullptr;
  if (!EngAssociateSurface(hsurf, pdev->hdev, 0x5EB)) {
    EngDeleteSurface(hsurf);
    return nullptr;
  }
  KLPdevPrivate<StubPrivate>(pdev)->surface = hsurf;
  return hsurf;
}
VOID StubDisableSurface(PDEV* pdev) {
  Log("DisableSurface");
  auto* priv = KLPdevPrivate<StubPrivate>(pdev);
  if (priv->surface) EngDeleteSurface(priv->surface);
  priv->surface = nullptr;
}
BOOL StubResetPDEV(PDEV*, PDEV*) { return Call("ResetPDEV"); }
BOOL StubStartDoc(SURFOBJ*, LPWSTR, DWORD) { return Call("StartDoc"); }
BOOL StubEndDoc(SURFOBJ*, FLONG) { return Call("EndDoc"); }
BOOL StubStartPage(SURFOBJ*) { return Call("StartPage"); }
BOOL StubStartBanding(SURFOBJ*, POINTL* pptl) {
  if (pptl) *pptl = {0, 0};
  return Call("StartBanding");
}
BOOL StubNextBand(SURFOBJ*, POINTL* pptl) {
  // One band per page.
  if (pptl) *pptl = {-1, -1};
  return Call("NextBand");
}
BOOL StubTextOut(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*, POINTL*, MIX) {
  return Call("TextOut");
}
BOOL StubBitBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*, BRUSHOBJ*, POINTL*,
                ROP4) {
  return Call("BitBlt");
}
BOOL StubStretchBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*,
                    POINTL*, ULONG) {
  return Call("StretchBlt");
}
BOOL StubStrokePath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, POINTL*, LINEATTRS*, MIX) {
  return Call("StrokePath");
}
BOOL StubFillPath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX, FLONG) { return Call("FillPath"); }
BOOL StubStrokeAndFillPath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, LINEATTRS*, BRUSHOBJ*, POINTL*,
                           MIX, FLONG) {
  return Call("StrokeAndFillPath");
}
BOOL StubLineTo(SURFOBJ*, CLIPOBJ*, BRUSHOBJ*, LONG, LONG, LONG, LONG, RECTL*, MIX) { return Call("LineTo"); }
BOOL StubCopyBits(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*) { return Call("CopyBits"); }
BOOL StubRealizeBrush(BRUSHOBJ*, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) { return Call("RealizeBrush"); }
BOOL StubSendPage(SURFOBJ* pso) {
  // Every page leaves a mark in the stream, so the tests see the plug-in's bytes.
  PDEV* pdev = SurfPDEV(pso);
  static const BYTE kPageMark[] = {'S', 'T', 'U', 'B', 'P', 'A', 'G', 'E'};
  if (pdev) KLPdevWrite(pdev, kPageMark, sizeof kPageMark);
  return Call("SendPage");
}
ULONG StubDitherColor(PDEV*, ULONG, ULONG, ULONG*) { return Call("DitherColor"); }

struct SlotEntry {
  WORD slot;
  WORD zero;
  void* fn;
};
#define KL_SLOT(n, fn) {static_cast<WORD>(n), 0, reinterpret_cast<void*>(&fn)}
const SlotEntry kSlots[] = {
    KL_SLOT(KLPS_ENABLE_PDEV, StubEnablePDEV),       KL_SLOT(KLPS_DISABLE_PDEV, StubDisablePDEV),
    KL_SLOT(KLPS_ENABLE_SURFACE, StubEnableSurface), KL_SLOT(KLPS_DISABLE_SURFACE, StubDisableSurface),
    KL_SLOT(KLPS_RESET_PDEV, StubResetPDEV),         KL_SLOT(KLPS_START_DOC, StubStartDoc),
    KL_SLOT(KLPS_END_DOC, StubEndDoc),               KL_SLOT(KLPS_START_PAGE, StubStartPage),
    KL_SLOT(KLPS_START_BANDING, StubStartBanding),   KL_SLOT(KLPS_NEXT_BAND, StubNextBand),
    KL_SLOT(KLPS_TEXT_OUT, StubTextOut),             KL_SLOT(KLPS_BIT_BLT, StubBitBlt),
    KL_SLOT(KLPS_STRETCH_BLT, StubStretchBlt),       KL_SLOT(KLPS_STROKE_PATH, StubStrokePath),
    KL_SLOT(KLPS_FILL_PATH, StubFillPath),           KL_SLOT(KLPS_STROKE_AND_FILL_PATH, StubStrokeAndFillPath),
    KL_SLOT(KLPS_LINE_TO, StubLineTo),               KL_SLOT(KLPS_COPY_BITS, StubCopyBits),
    KL_SLOT(KLPS_REALIZE_BRUSH, StubRealizeBrush),   KL_SLOT(KLPS_SEND_PAGE, StubSendPage),
    KL_SLOT(KLPS_DITHER_COLOR, StubDitherColor),
};
#undef KL_SLOT

}  // namespace

extern "C" ULONG KlEnable(PVOID* slotTable) {
  Log("KlEnable");
  for (const SlotEntry& e : kSlots) slotTable[e.slot] = e.fn;
  const char* size = std::getenv("KL_STUBPAGE_PRIVATE");
  ULONG cb = size && *size ? static_cast<ULONG>(std::strtoul(size, nullptr, 0)) : 64u;
  return cb < sizeof(StubPrivate) ? sizeof(StubPrivate) : cb;
}

extern "C" DWORD KLGetCompressBufferSize(DWORD, LONG, LONG, LONG, LONG, const BITMAPINFOHEADER*) { return 0; }

KL_EXPORT_TABLE_BEGIN
#if KL_STUBPAGE_NO_ENTRY
KL_EXPORT(1, KLGetCompressBufferSize)
#else
KL_EXPORT(1, KlEnable)
#endif
KL_EXPORT_TABLE_END

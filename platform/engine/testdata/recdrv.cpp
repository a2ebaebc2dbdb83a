// A graphics driver for the engine host's tests: every hook appends a line to a
// call log, writes a marker through EngWritePrinter where a printer driver would
// write, and fails where RecDrvConfigure says (DrvEnableDriver, the Drv* hooks,
// RecDrvConfigure, RecDrvLog, RecDrvLastImage).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "klwin/winddi.h"
#include "recdrv.h"

namespace {

// Stands in for a printer driver and records what the engine asks of it. DrvEnableDriver hands
// over g_fns, and the hooks called through it append lines to g_log in call order. The enable hook
// makes a Pdev that carries the printer handle; hooks given a surface find it again through the
// surface's dhpdev. Bits of g_cfg.failMask choose what is refused, left out or logged in detail.
// This state belongs to the loaded module and has no lock, so calls must not overlap, and
// RecDrvConfigure has to run before the sequence it is meant to steer.
std::string g_log;
RecDrvConfig g_cfg = {};
// Counts enable attempts, refused ones included, and does not go down on disable, so serials stay
// unique until the next RecDrvConfigure.
int g_pdevs = 0;
// Raw pixel values, top row first: pixel (x, y) is at y * g_imageCx + x.
std::vector<ULONG> g_image;
LONG g_imageCx = 0, g_imageCy = 0;

constexpr DWORD kMagic = 0x52454344u;

// Lives in zero-filled engine memory with no constructor or destructor run, so it must stay plain
// data. The printer handle is borrowed; surf is owned from EnableSurface to DisableSurface.
struct Pdev {
  DWORD magic;
  int serial;
  HDEV hdev;
  HANDLE printer;
  HSURF surf;
};

void Log(const std::string& s) { g_log += s + "\n"; }

// Converts through the ANSI code page, so logged names depend on the one the test set. A null
// pointer logs differently from an empty string.
std::string Ansi(LPCWSTR w) {
  if (!w) return "(null)";
  char buf[520] = {};
  WideCharToMultiByte(CP_ACP, 0, w, -1, buf, sizeof buf, nullptr, nullptr);
  return buf;
}

bool Fails(DWORD bit) { return (g_cfg.failMask & bit) != 0; }

// Null for a surface that carries no live Pdev. RecCopyBits relies on this to tell the device side
// from the bitmap side.
Pdev* FromSurface(SURFOBJ* pso) {
  Pdev* p = pso ? reinterpret_cast<Pdev*>(pso->dhpdev) : nullptr;
  return p && p->magic == kMagic ? p : nullptr;
}

// The result and the written count are dropped, so a failed write does not fail the hook.
void Emit(Pdev* p, const std::string& bytes) {
  DWORD w = 0;
  EngWritePrinter(p->printer, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), &w);
}

DHPDEV RecEnablePDEV(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns, ULONG cjCaps,
                     ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev, LPWSTR pwszDeviceName, HANDLE hDriver) {
  int n = ++g_pdevs;
  Log("EnablePDEV " + std::to_string(n) + " dm=" + (pdm ? std::to_string(pdm->dmOrientation) : "none") +
      " caps=" + std::to_string(cjCaps) + " devinfo=" + std::to_string(cjDevInfo) + " pat=" + std::to_string(cPat));
  // Asked during the enable call, so the engine must already answer for hdev before CompletePDEV.
  Log("Names " + Ansi(EngGetDriverName(hdev)) + " | " + Ansi(EngGetPrinterDataFileName(hdev)) + " | " +
      Ansi(pwszDeviceName) + " | " + Ansi(pwszLogAddress));
  WCHAR value[] = u"RecValue";
  DWORD type = 0, need = 0;
  char data[32] = {};
  // Offers 31 of the 32 bytes, so after a success need is at most 31 and the string built from it
  // stays inside data.
  DWORD r = EngGetPrinterData(hDriver, value, &type, reinterpret_cast<BYTE*>(data), sizeof data - 1, &need);
  Log("PrinterData " + std::to_string(r) + " " + (r == 0 ? std::string(data, need) : std::string()));
  // An nth of 0 refuses every attempt; 2 lets serial 1 through and refuses serial 2. Nothing is
  // allocated yet, so a refusal leaves nothing to free.
  if (Fails(RECDRV_FAIL_ENABLEPDEV) &&
      (g_cfg.failEnablePdevNth == 0 || g_cfg.failEnablePdevNth == static_cast<DWORD>(n))) {
    EngSetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  auto* p = static_cast<Pdev*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(Pdev), 'vdrR'));
  if (!p) return nullptr;
  p->magic = kMagic;
  p->serial = n;
  p->hdev = hdev;
  p->printer = hDriver;
  auto* gdi = reinterpret_cast<GDIINFO*>(pdevcaps);
  // Each structure is filled only if the caller's buffer holds all of it; a shorter one is left
  // untouched.
  if (cjCaps >= sizeof(GDIINFO)) {
    gdi->ulVersion = 0x110;
    gdi->ulTechnology = DT_RASPRINTER;
    gdi->ulLogPixelsX = gdi->ulLogPixelsY = 600;
  }
  if (cjDevInfo >= sizeof(DEVINFO)) pdi->flGraphicsCaps = GCAPS_DITHERONREALIZE;
  for (ULONG i = 0; i < cPat; ++i) phsurfPatterns[i] = nullptr;
  return reinterpret_cast<DHPDEV>(p);
}

VOID RecCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  auto* p = reinterpret_cast<Pdev*>(dhpdev);
  // Compares before overwriting, so the log shows whether the engine changed the handle.
  // RecEnableSurface associates with the handle stored here.
  Log("CompletePDEV " + std::to_string(p->serial) + (p->hdev == hdev ? " same" : " other"));
  p->hdev = hdev;
}

VOID RecDisablePDEV(DHPDEV dhpdev) {
  auto* p = reinterpret_cast<Pdev*>(dhpdev);
  Log("DisablePDEV " + std::to_string(p->serial));
  p->magic = 0;
  EngFreeMem(p);
}

HSURF RecEnableSurface(DHPDEV dhpdev) {
  auto* p = reinterpret_cast<Pdev*>(dhpdev);
  if (Fails(RECDRV_FAIL_ENABLESURFACE)) {
    Log("EnableSurface " + std::to_string(p->serial) + " fail");
    return nullptr;
  }
  SIZEL sz = {100, 200};
  p->surf = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(p), sz, BMF_24BPP);
  // Each step needs the one before it, and the chain stops at the first failure. The surface is
  // returned even then; only the log's "unlinked" tells.
  BOOL assoc = p->surf && EngAssociateSurface(p->surf, p->hdev, HOOK_BITBLT | HOOK_TEXTOUT) &&
               EngMarkBandingSurface(p->surf);
  // Locked just to check that association put this PDEV and HDEV into the SURFOBJ.
  SURFOBJ* so = p->surf ? EngLockSurface(p->surf) : nullptr;
  bool linked = so && so->dhpdev == dhpdev && so->hdev == p->hdev;
  if (so) EngUnlockSurface(so);
  Log("EnableSurface " + std::to_string(p->serial) + (assoc && linked ? " linked" : " unlinked"));
  return p->surf;
}

VOID RecDisableSurface(DHPDEV dhpdev) {
  auto* p = reinterpret_cast<Pdev*>(dhpdev);
  Log("DisableSurface " + std::to_string(p->serial));
  if (p->surf) EngDeleteSurface(p->surf);
  // Cleared so that a repeated call does not delete the same surface twice.
  p->surf = nullptr;
}

BOOL RecResetPDEV(DHPDEV oldp, DHPDEV newp) {
  Log("ResetPDEV " + std::to_string(reinterpret_cast<Pdev*>(oldp)->serial) + " " +
      std::to_string(reinterpret_cast<Pdev*>(newp)->serial));
  return !Fails(RECDRV_FAIL_RESETPDEV);
}

BOOL RecStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId) {
  Pdev* p = FromSurface(pso);
  if (!p) return FALSE;
  Log("StartDoc " + std::to_string(p->serial) + " " + Ansi(pwszDocName) + " " + std::to_string(dwJobId));
  // Refused after logging but before emitting, so the log has the line and the printer gets no
  // bytes. PageHook and RecEndDoc emit first and fail afterwards.
  if (Fails(RECDRV_FAIL_STARTDOC)) return FALSE;
  Emit(p, "doc" + std::to_string(p->serial));
  return TRUE;
}

// A page hook: logged, its bytes emitted, then failed when the test asks.
BOOL PageHook(SURFOBJ* pso, const char* name, const char* bytes, DWORD failBit) {
  Pdev* p = FromSurface(pso);
  if (!p) return FALSE;
  Log(std::string(name) + " " + std::to_string(p->serial));
  Emit(p, bytes);
  return !Fails(failBit);
}

BOOL RecStartPage(SURFOBJ* pso) { return PageHook(pso, "StartPage", "page", RECDRV_FAIL_STARTPAGE); }

BOOL RecSendPage(SURFOBJ* pso) { return PageHook(pso, "SendPage", "sent", RECDRV_FAIL_SENDPAGE); }

BOOL RecEndDoc(SURFOBJ* pso, FLONG fl) {
  Pdev* p = FromSurface(pso);
  if (!p) return FALSE;
  Log("EndDoc " + std::to_string(p->serial) + " " + std::to_string(fl));
  Emit(p, "end");
  return !Fails(RECDRV_FAIL_ENDDOC);
}

BOOL RecRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask, XLATEOBJ* pxlo,
                     ULONG iHatch) {
  Pdev* p = FromSurface(psoTarget);
  char hatch[16];
  std::snprintf(hatch, sizeof hatch, "%X", static_cast<unsigned>(iHatch));
  Log(std::string("RealizeBrush ") + (p ? std::to_string(p->serial) : "?") + " " + hatch +
      (psoPattern ? " pattern" : " nopattern"));
  if (Fails(RECDRV_FAIL_REALIZE)) {
    BRUSHOBJ_pvAllocRbrush(pbo, 4);  // allocated, then refused: the engine drops it
    return FALSE;
  }
  // Room for two ULONGs: the hatch index, which RecBitBlt logs, and the pattern width, 0 without a
  // pattern.
  auto* r = static_cast<ULONG*>(BRUSHOBJ_pvAllocRbrush(pbo, 8));
  if (!r) return FALSE;
  r[0] = iHatch;
  r[1] = psoPattern ? static_cast<ULONG>(psoPattern->sizlBitmap.cx) : 0;
  return TRUE;
}

// Indexed by the BMF_ code, so BMF_24BPP (5) gives 24. Codes past the table, such as the RLE
// formats, give 0.
ULONG BitsOf(ULONG fmt) {
  static const ULONG bits[] = {0, 1, 4, 8, 16, 24, 32};
  return fmt < 7 ? bits[fmt] : 0;
}

// Pixel (x, y) of a bitmap surface, read from the format's own layout.
ULONG PixelAt(SURFOBJ* so, LONG x, LONG y) {
  // Widened before multiplying, and signed because lDelta is negative for a bottom-up bitmap.
  const BYTE* row = static_cast<const BYTE*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
  ULONG bpp = BitsOf(so->iBitmapFormat);
  // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5. At 4 bits, even
  // x is the high half.
  if (bpp == 1) return (row[x / 8] >> (7 - x % 8)) & 1;
  if (bpp == 4) return x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4;
  ULONG v = 0;
  // Lowest byte first: at 24 bits, x = 2 takes bytes 6, 7 and 8, with byte 6 in the low bits. An
  // unknown format gives 0.
  for (ULONG k = 0; k < bpp / 8; ++k) v |= static_cast<ULONG>(row[x * (bpp / 8) + k]) << (8 * k);
  return v;
}

// Replaces the previous image. Nothing is clipped, so the area must lie inside the bitmap; a zero
// or negative size keeps no pixels.
void KeepImage(SURFOBJ* so, LONG x0, LONG y0, LONG cx, LONG cy) {
  g_image.clear();
  g_imageCx = cx;
  g_imageCy = cy;
  for (LONG y = 0; y < cy; ++y)
    for (LONG x = 0; x < cx; ++x) g_image.push_back(PixelAt(so, x0 + x, y0 + y));
}

std::string RectText(const RECTL* r) {
  return r ? std::to_string(r->left) + "," + std::to_string(r->top) + "," + std::to_string(r->right) + "," +
                 std::to_string(r->bottom)
           : "none";
}

// Copies to and from the driver's surface. Reading the surface gives
// RECDRV_READBACK_COLOR; writing it keeps the source image.
BOOL RecCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest, POINTL* pptlSrc) {
  Pdev* dp = FromSurface(psoDest);
  Pdev* sp = FromSurface(psoSrc);
  // The destination wins: a copy between two driver surfaces logs as "todevice" and keeps no image
  // unless the source has bits.
  Pdev* p = dp ? dp : sp;
  if (!p) return FALSE;
  Log("CopyBits " + std::to_string(p->serial) + (dp ? " todevice" : " fromdevice"));
  if (Fails(RECDRV_LOG_DETAIL)) {
    char buf[160];
    // The format logged is that of the side opposite the device, and clip is -1 without a clip
    // object. The temporary strings live until snprintf returns.
    std::snprintf(buf, sizeof buf, "CopyArgs dst=%s src=%ld,%ld fmt=%lu clip=%d xlate=%s", RectText(prclDest).c_str(),
                  static_cast<long>(pptlSrc->x), static_cast<long>(pptlSrc->y),
                  static_cast<unsigned long>(dp ? psoSrc->iBitmapFormat : psoDest->iBitmapFormat),
                  pco ? pco->iDComplexity : -1, pxlo ? "yes" : "no");
    Log(buf);
  }
  if (dp && psoSrc->pvScan0) {
    // The size comes from the destination rectangle and the origin from the source point. Values
    // are kept untranslated, even when pxlo is given.
    KeepImage(psoSrc, pptlSrc->x, pptlSrc->y, prclDest->right - prclDest->left, prclDest->bottom - prclDest->top);
  } else if (!dp && psoDest->pvScan0) {
    RECTL all = {0, 0, psoDest->sizlBitmap.cx, psoDest->sizlBitmap.cy};
    return EngEraseSurface(psoDest, prclDest ? prclDest : &all, RECDRV_READBACK_COLOR);
  }
  return TRUE;
}

BOOL RecBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
               POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
  Pdev* p = FromSurface(psoTrg);
  if (!p) return FALSE;
  // Asking for the realized brush can make the engine call RecRealizeBrush, so its line may
  // precede the BitBlt line.
  auto* r = pbo ? static_cast<ULONG*>(BRUSHOBJ_pvGetRbrush(pbo)) : nullptr;
  char buf[64];
  std::snprintf(buf, sizeof buf, "BitBlt %d %s", p->serial, r ? std::to_string(r[0]).c_str() : "norbrush");
  Log(buf);
  if (Fails(RECDRV_LOG_DETAIL)) {
    char args[200];
    std::snprintf(args, sizeof args, "BltArgs rop=%04lX trg=%s src=%s mask=%s brush=%s", static_cast<unsigned long>(rop4),
                  RectText(prclTrg).c_str(), psoSrc ? "yes" : "no", psoMask ? "yes" : "no",
                  pbo ? (pbo->iSolidColor == 0xFFFFFFFFu ? "pattern" : std::to_string(pbo->iSolidColor).c_str()) : "no");
    Log(args);
    // Keeps the mask, not the source, so a test can see the coverage the engine sent.
    if (psoMask && psoMask->pvScan0 && pptlMask)
      KeepImage(psoMask, pptlMask->x, pptlMask->y, prclTrg->right - prclTrg->left, prclTrg->bottom - prclTrg->top);
  }
  (void)pco;
  (void)pxlo;
  (void)pptlSrc;
  (void)pptlBrush;
  return TRUE;
}

// Two bands of 100 rows, then the end of the page.
BOOL RecStartBanding(SURFOBJ* pso, POINTL* pptl) {
  Pdev* p = FromSurface(pso);
  if (!p) return FALSE;
  Log("StartBanding " + std::to_string(p->serial));
  *pptl = {0, 0};
  return TRUE;
}

// The position comes in through pptl, so no band state is kept: y = 0 gives {0, 100}, and 100
// gives {-1, -1}, which ends the page.
BOOL RecNextBand(SURFOBJ* pso, POINTL* pptl) {
  Pdev* p = FromSurface(pso);
  if (!p) return FALSE;
  Log("NextBand " + std::to_string(p->serial));
  *pptl = pptl->y == 0 ? POINTL{0, 100} : POINTL{-1, -1};
  return TRUE;
}

VOID RecDisableDriver(VOID) { Log("DisableDriver"); }

// Static, because DrvEnableDriver gives out its address. The casts hide signature mismatches from
// the compiler, so each hook must match its index exactly.
DRVFN g_fns[] = {
    {INDEX_DrvEnablePDEV, reinterpret_cast<PFN>(&RecEnablePDEV)},
    {INDEX_DrvCompletePDEV, reinterpret_cast<PFN>(&RecCompletePDEV)},
    {INDEX_DrvDisablePDEV, reinterpret_cast<PFN>(&RecDisablePDEV)},
    {INDEX_DrvEnableSurface, reinterpret_cast<PFN>(&RecEnableSurface)},
    {INDEX_DrvResetPDEV, reinterpret_cast<PFN>(&RecResetPDEV)},
    {INDEX_DrvStartDoc, reinterpret_cast<PFN>(&RecStartDoc)},
    {INDEX_DrvStartPage, reinterpret_cast<PFN>(&RecStartPage)},
    {INDEX_DrvSendPage, reinterpret_cast<PFN>(&RecSendPage)},
    {INDEX_DrvEndDoc, reinterpret_cast<PFN>(&RecEndDoc)},
    {INDEX_DrvRealizeBrush, reinterpret_cast<PFN>(&RecRealizeBrush)},
    {INDEX_DrvBitBlt, reinterpret_cast<PFN>(&RecBitBlt)},
    {INDEX_DrvCopyBits, reinterpret_cast<PFN>(&RecCopyBits)},
    {INDEX_DrvDisableDriver, reinterpret_cast<PFN>(&RecDisableDriver)},
    {INDEX_DrvStartBanding, reinterpret_cast<PFN>(&RecStartBanding)},
    {INDEX_DrvNextBand, reinterpret_cast<PFN>(&RecNextBand)},
    {1000, reinterpret_cast<PFN>(&RecDisableDriver)},                      // a number the engine does not know
    {INDEX_DrvDisableSurface, reinterpret_cast<PFN>(&RecDisableSurface)},  // last: may be left out
};

BOOL DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded) {
  Log("EnableDriver " + std::to_string(iEngineVersion) + " " + std::to_string(cj));
  if (Fails(RECDRV_FAIL_ENABLEDRIVER) || cj < sizeof(DRVENABLEDATA)) return FALSE;
  pded->iDriverVersion = DDI_DRIVER_VERSION_NT4;
  // All 17 entries, or 16 to drop the last one. DisableSurface must therefore stay at the end.
  pded->c = sizeof g_fns / sizeof g_fns[0] - (Fails(RECDRV_OMIT_DISABLESURFACE) ? 1 : 0);
  pded->pdrvfn = g_fns;
  return TRUE;
}

// Null means no failures. Serials restart at 1, while PDEVs still alive keep their old ones.
void RecDrvConfigure(const RecDrvConfig* cfg) {
  g_cfg = cfg ? *cfg : RecDrvConfig{};
  g_log.clear();
  g_pdevs = 0;
  g_image.clear();
  g_imageCx = g_imageCy = 0;
}

// Points into g_log, so the text must be copied before another hook logs or the driver is
// reconfigured.
const char* RecDrvLog() { return g_log.c_str(); }

// Both sizes are written even when null is returned for an empty image. The pointer holds until
// the next kept image or RecDrvConfigure.
const ULONG* RecDrvLastImage(LONG* pcx, LONG* pcy) {
  *pcx = g_imageCx;
  *pcy = g_imageCy;
  return g_image.empty() ? nullptr : g_image.data();
}

}  // namespace

// Tests look these functions up by name with GetProcAddress, so a rename here breaks them at run
// time, not at build time.
KL_EXPORT_TABLE_BEGIN
KL_EXPORT(1, DrvEnableDriver)
KL_EXPORT(2, RecDrvConfigure)
KL_EXPORT(3, RecDrvLog)
KL_EXPORT(4, RecDrvLastImage)
KL_EXPORT_TABLE_END

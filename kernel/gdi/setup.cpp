// The device's page geometry, zoom and DriverMode, the engine's GDIINFO and DEVINFO,
// and the mapping of paper source, paper and output paper to the model's numbers:
// SetDriverMode, KLSetPDevice, KLSetGDIINFO, KLSetDevInfo, KLAdjustPDevice,
// KLChangeSource.
#include <algorithm>
#include <cstring>

#include "klres.h"
#include "setup.h"

namespace {

constexpr ULONG kNoZoom = 1000;      // zoom factors are thousandths
constexpr ULONG kZoomEdge = 100;     // 0.1 mm taken off each form size before zooming
constexpr ULONG kRasterTechnology = 2;
constexpr ULONG kGdiVersion = 0x110;
constexpr ULONG kTextCaps = 0x1BD5;
constexpr FLONG kGraphicsCaps = 0x53F;

// Dots of a size in 0.1 mm at R dpi, rounded to the nearest dot.
ULONG DotsOf(ULONG tenthsMm, ULONG r) {
  return static_cast<ULONG>((static_cast<ULONGLONG>(r) * tenthsMm + 127) / 254);
}
// v x r / base (the model's base resolution is never 0 here).
ULONG Scaled(ULONG v, ULONG r, ULONG base) { return static_cast<ULONG>(static_cast<ULONGLONG>(v) * r / base); }
// v x zoom / 1000, signed (sizes that came out negative stay negative).
LONG Zoomed(LONG v, ULONG zoom) { return static_cast<LONG>(static_cast<LONGLONG>(v) * zoom / 1000); }

// A paper's size in dots at the device resolution, (width, length) as the page is
// turned: from the form's size when it has no model paper, else the model's
// printable size of that paper. 0 when the paper or its PaperTable record is missing.
BOOL PaperDots(WORD wForm, const FormBase* fb, const PaperTable* pt, const PDEVGeometry& g, bool portrait,
               bool* pModelPaper, ULONG* pWidth, ULONG* pLength) {
  WORD fw = 0, fl = 0;
  if (!KLGetFormMMSize(wForm, fb, &fw, &fl)) return 0;
  WORD paper = KLGetPrnFormId(wForm, fb);
  *pModelPaper = paper != KLFORM_NO_PAPER;
  if (!*pModelPaper) {
    *pWidth = DotsOf(portrait ? fw : fl, g.ulResX);
    *pLength = DotsOf(portrait ? fl : fw, g.ulResX);
    return 1;
  }
  ULONG_PTR printable = KLGetPaperInfo(pt, paper, KLPI_PRINTABLE);
  if (printable == 0) return 0;
  ULONG a = Scaled(static_cast<ULONG>(printable >> 16), g.ulResX, g.ulBaseResX);
  ULONG b = Scaled(static_cast<ULONG>(printable & 0xFFFF), g.ulResY, g.ulBaseResY);
  *pWidth = portrait ? a : b;
  *pLength = portrait ? b : a;
  return 1;
}

// The zoom of a page-merge sheet in thousandths: fx, fy for an output paper of
// W x L (0.1 mm, both above 100).
void MergeFactors(ULONG W, ULONG L, WORD kind, bool portrait, LONG* fx, LONG* fy) {
  LONG w = static_cast<LONG>(W), l = static_cast<LONG>(L);
  if (kind == 3) {
    *fx = (500 * w - 50000) / w;
    *fy = (500 * l - 50000) / l;
  } else if (portrait) {
    *fx = (500 * l - 50000) / w;
    *fy = (1000 * w - 100000) / l;
  } else {
    *fx = (1000 * w - 100000) / l;
    *fy = (500 * l - 50000) / w;
  }
}

// f x zoom / 1000, rounded down to a multiple of 10.
ULONG MergeZoom(LONG f, ULONG zoom) {
  LONGLONG z = static_cast<LONGLONG>(f) * zoom / 1000;
  return static_cast<ULONG>(z / 10 * 10);
}

}  // namespace

ULONG SetDriverMode(WORD dmColor, WORD wPrintMode, WORD wWord352) {
  ULONG mode;
  switch (wPrintMode) {
    case 0: mode = KLDRVMODE_RASTER; break;
    case 3: mode = KLDRVMODE_JOURNAL; break;
    case 2:
      if (dmColor == DMCOLOR_COLOR && wWord352 != 0) return KLDRVMODE_COLOR | KLDRVMODE_JOURNAL;
      [[fallthrough]];
    default: mode = KLDRVMODE_JOURNAL | KLDRVMODE_DEVICE_FONT; break;
  }
  if (dmColor == DMCOLOR_COLOR) mode |= KLDRVMODE_COLOR;
  return mode;
}

BOOL KLSetPDevice(HANDLE hPrinter, PDEV* pdev, const LogPrinter* pLogPrinter, const KLDeviceProperty* pProperty,
                  const PrivateDevmode* pdm, const FormBase* pFormBase, const PaperTable* pPaperTable) {
  if (!pdev || !pLogPrinter || !pProperty || !pdm) return 0;
  const DevmodePrivate& pv = pdm->priv;
  PDEVGeometry& g = pdev->geo;

  pdev->dwMagic = KLPDEV_MAGIC;
  pdev->dwCodePage = pProperty->dwCodePage;
  pdev->bCharSet = pProperty->bReserved6;  // the byte at 6 is the character set of the names
  pdev->hPalette = nullptr;
  pdev->hPrinter = hPrinter;
  pdev->dwDriverMode = SetDriverMode(pdm->dm.dmColor, pv.wPrintMode, pv.Manual.wVariant);
  bool deviceFonts = (pdev->dwDriverMode & KLDRVMODE_DEVICE_FONT) != 0;

  ULONG flags = 0;
  if (pv.Manual.wFlags & KLMS_ALWAYS) flags |= KLPDEVF_MANUAL_BIT1;
  if (pv.wFontFlags & KLFONT_BIT1) flags |= KLPDEVF_FONT_BIT1;
  if (pv.wFontFlags & KLFONT_GLYPH_CACHE) flags |= KLPDEVF_GLYPH_CACHE;
  if (deviceFonts && (pv.wFontFlags & KLFONT_SUBSTITUTE)) flags |= KLPDEVF_TT_SUBST;
  if (pv.wLayout & KLLAYOUT_ZOOM) flags |= KLPDEVF_ZOOM;
  if (pv.wLayout & KLLAYOUT_REVERSE_ORIENT) flags |= KLPDEVF_REVERSE;
  if (pv.wLayout & KLLAYOUT_MERGE) flags |= KLPDEVF_MERGE;
  if (pv.wLayout & KLLAYOUT_FREE_RATIO) flags |= KLPDEVF_FREE_RATIO;
  constexpr ULONG kSetupFlags = KLPDEVF_MANUAL_BIT1 | KLPDEVF_FONT_BIT1 | KLPDEVF_GLYPH_CACHE | KLPDEVF_TT_SUBST |
                                KLPDEVF_ZOOM | KLPDEVF_REVERSE | KLPDEVF_MERGE | KLPDEVF_FREE_RATIO;
  pdev->dwFlags = (pdev->dwFlags & ~kSetupFlags) | flags;

  // Font options: the non-zero ids among those the count names (at most five).
  UINT named = std::min<UINT>(pProperty->wFontOptionCount, KLDP_MAX_FONT_OPTIONS);
  ULONG options = 0;
  for (ULONG& id : g.ulFontListIds) id = 0;
  for (UINT i = 0; i < named; i++)
    if (pProperty->wFontOptionIds[i]) g.ulFontListIds[options++] = pProperty->wFontOptionIds[i];
  g.ulFontOptionCount = options;

  ULONG r = pv.wXResolution;
  g.ulModelCode = pLogPrinter->modelCode;
  g.ulModelId = pLogPrinter->modelId;
  g.ulOrientation = static_cast<WORD>(pdm->dm.dmOrientation);
  g.ulPaperSize = static_cast<WORD>(pdm->dm.dmPaperSize);
  g.ulCopies = static_cast<WORD>(pdm->dm.dmCopies);
  g.ulScale = static_cast<WORD>(pdm->dm.dmScale);
  g.ulPrinterMemory = pProperty->dwMemory;
  g.ulBaseResX = pLogPrinter->baseResX;
  g.ulBaseResY = pLogPrinter->baseResY;
  g.ulResX = r;
  g.ulResY = r;
  g.ulColorVariantHigh = pv.wColorVariant >> 8;
  g.ulColorVariantLow = pv.wColorVariant & 0xFFu;
  g.ulRasterCompress = pv.wColorProcess;
  // Every size below is divided by these: a device without them has no geometry.
  if (r == 0 || g.ulBaseResX == 0 || g.ulBaseResY == 0) return 0;

  // The paper: its size in dots, the margins and the printable area.
  bool portrait = pdm->dm.dmOrientation == DMORIENT_PORTRAIT;
  WORD paperForm = static_cast<WORD>(pdm->dm.dmPaperSize);
  WORD fw = 0, fl = 0;
  if (!KLGetFormMMSize(paperForm, pFormBase, &fw, &fl)) return 0;
  g.ulFormWidth = fw;
  g.ulFormLength = fl;
  ULONG mx = pLogPrinter->marginLeft, my = pLogPrinter->marginTop;
  g.ulLeftMargin = portrait ? Scaled(mx, r, g.ulBaseResX) : Scaled(my, r, g.ulBaseResY);
  g.ulTopMargin = portrait ? Scaled(my, r, g.ulBaseResY) : Scaled(mx, r, g.ulBaseResX);
  bool modelPaper = false;
  ULONG w = 0, l = 0;
  if (!PaperDots(paperForm, pFormBase, pPaperTable, g, portrait, &modelPaper, &w, &l)) return 0;
  if (modelPaper) {
    g.ulPrintableWidth = w;
    g.ulPrintableLength = l;
    g.ulPaperWidth = w + 2 * g.ulLeftMargin;
    g.ulPaperLength = l + 2 * g.ulTopMargin;
  } else {
    // A form no larger than its margins has no printable area.
    if (w <= 2 * g.ulLeftMargin || l <= 2 * g.ulTopMargin) return 0;
    g.ulPaperWidth = w;
    g.ulPaperLength = l;
    g.ulPrintableWidth = w - 2 * g.ulLeftMargin;
    g.ulPrintableLength = l - 2 * g.ulTopMargin;
  }

  // The output paper and the zoom onto it.
  WORD outputForm = (flags & KLPDEVF_ZOOM) ? pv.wZoomTarget : paperForm;
  g.ulOutputPaper = outputForm;
  ULONG zx = kNoZoom, zy = kNoZoom;
  if (flags & KLPDEVF_ZOOM) {
    WORD ow = 0, ol = 0;
    if (!KLGetFormMMSize(outputForm, pFormBase, &ow, &ol)) return 0;
    if (pv.wLayout & KLLAYOUT_FREE_RATIO) {
      zx = pv.wZoomX * 10u;
      zy = pv.wZoomY * 10u;
    } else if (ow > kZoomEdge && ol > kZoomEdge && fw > kZoomEdge && fl > kZoomEdge) {
      // Forms of 10 mm or less have nothing left to scale: they keep the zoom of 1000.
      ULONG pw = fw - kZoomEdge, pl = fl - kZoomEdge, qw = ow - kZoomEdge, ql = ol - kZoomEdge;
      if (portrait) {
        zx = qw * 1000 / pw;
        zy = ql * 1000 / pl;
      } else {
        zy = qw * 1000 / pw;
        zx = ql * 1000 / pl;
      }
    }
    bool outModel = false;
    if (!PaperDots(outputForm, pFormBase, pPaperTable, g, portrait, &outModel, &g.ulOutputPaperWidth,
                   &g.ulOutputPaperLength))
      return 0;
    zx = zy = std::min(zx, zy);
  }

  // Page merge: two or four pages on the output paper.
  if (flags & KLPDEVF_MERGE) {
    WORD W = 0, L = 0;
    if (!KLGetFormMMSize(outputForm, pFormBase, &W, &L)) return 0;
    // The factors shrink by a 10 mm border: a sheet of 10 mm or less keeps its zoom.
    if (W > kZoomEdge && L > kZoomEdge) {
      LONG fx = 0, fy = 0;
      MergeFactors(W, L, pv.wMergeKind, portrait, &fx, &fy);
      zx = MergeZoom(fx, zx);
      zy = MergeZoom(fy, zy);
    }
  }
  zx = zy = std::min(zx, zy);
  g.ulZoomX = zx;
  g.ulZoomY = zy;

  if (&pdev->devmode != pdm) pdev->devmode = *pdm;
  if ((pv.wLayout & KLLAYOUT_REVERSE_ORDER) || ((pv.wLayout & KLLAYOUT_MERGE) && pv.wMergeKind == 2))
    pdev->dwDriverMode |= KLDRVMODE_REORDER;
  return 1;
}

void KLSetGDIINFO(PDEV* pdev, const PrivateDevmode* /*pdm*/, const FormBase* /*pFormBase*/, ULONG cjGdiInfo,
                  GDIINFO* pGdiInfo) {
  if (!pdev) return;
  PDEVGeometry& g = pdev->geo;
  // Filled on the stack: the engine's block may be shorter than ours.
  GDIINFO gi = {};
  ULONG r = g.ulResX, zx = g.ulZoomX, zy = g.ulZoomY;
  ULONG scale = g.ulScale ? g.ulScale : 100;  // a scale of 0 would divide by zero: unscaled
  gi.ulVersion = kGdiVersion;
  gi.ulTechnology = kRasterTechnology;
  if (r) {
    ULONGLONG mmX = static_cast<ULONGLONG>(g.ulPrintableWidth) * 254 / (r * 10ull);
    ULONGLONG mmY = static_cast<ULONGLONG>(g.ulPrintableLength) * 254 / (r * 10ull);
    gi.ulHorzSize = static_cast<ULONG>((mmX * 100 + scale / 2) / scale);
    gi.ulVertSize = static_cast<ULONG>((mmY * 100 + scale / 2) / scale);
  }
  ULONGLONG dpiX = static_cast<ULONGLONG>(r) * zx / 1000, dpiY = static_cast<ULONGLONG>(r) * zy / 1000;
  gi.ulLogPixelsX = static_cast<ULONG>((dpiX * scale + 50) / 100);
  gi.ulLogPixelsY = static_cast<ULONG>((dpiY * scale + 50) / 100);
  gi.flTextCaps = kTextCaps;
  gi.ulAspectX = static_cast<ULONG>(dpiX);
  gi.ulAspectY = static_cast<ULONG>(dpiY);
  gi.ulAspectXY = static_cast<ULONG>(static_cast<ULONGLONG>(r) * zx / 100 * 1414 / 10000);
  gi.xStyleStep = 1;
  gi.yStyleStep = 1;
  gi.denStyleStep = static_cast<LONG>(static_cast<ULONGLONG>(r) * zx / 100 / 500);
  gi.ptlPhysOffset.x = Zoomed(static_cast<LONG>(g.ulLeftMargin), zx);
  gi.ptlPhysOffset.y = Zoomed(static_cast<LONG>(g.ulTopMargin), zy);
  gi.szlPhysSize.cx = Zoomed(static_cast<LONG>(g.ulPaperWidth), zx);
  gi.szlPhysSize.cy = Zoomed(static_cast<LONG>(g.ulPaperLength), zy);
  LONG resX = Zoomed(static_cast<LONG>(g.ulPaperWidth - 2 * g.ulLeftMargin), zx);
  LONG resY = Zoomed(static_cast<LONG>(g.ulPaperLength - 2 * g.ulTopMargin), zy);
  gi.ulHorzRes = static_cast<ULONG>(resX);
  gi.ulVertRes = static_cast<ULONG>(resY);
  g.ulPrintableWidth = static_cast<ULONG>(resX);
  g.ulPrintableLength = static_cast<ULONG>(resY);
  if (pGdiInfo) std::memcpy(pGdiInfo, &gi, std::min<ULONG>(cjGdiInfo, sizeof gi));
}

BOOL KLSetDevInfo(DEVINFO* pDevInfo, ULONG cjDevInfo, PDEV* pdev, const GDIINFO* /*pGdiInfo*/) {
  if (!pdev) return 1;
  DEVINFO di = {};
  di.flGraphicsCaps = kGraphicsCaps;
  di.cFonts = 0;
  LONG height = static_cast<LONG>(static_cast<ULONGLONG>(pdev->geo.ulResX) * 96 / 720);
  di.lfDefaultFont.lfHeight = height;
  di.lfAnsiVarFont.lfHeight = height;
  di.lfAnsiFixFont.lfHeight = height;
  di.lfDefaultFont.lfCharSet = GETACP() == pdev->dwCodePage ? pdev->bCharSet : 0;
  di.lfDefaultFont.lfPitchAndFamily = 0x12;
  di.lfAnsiVarFont.lfPitchAndFamily = 0x12;
  di.lfAnsiFixFont.lfPitchAndFamily = 0x31;
  if (pDevInfo) std::memcpy(pDevInfo, &di, std::min<ULONG>(cjDevInfo, sizeof di));
  return 1;
}

WORD KLChangeSource(const KLDeviceProperty* pProperty, const PrivateDevmode* pdm, WORD wOutputForm,
                    const LogPrinter* /*pLogPrinter*/) {
  WORD requested = static_cast<WORD>(pdm->dm.dmDefaultSource);
  if (!pProperty) return requested;
  UINT n = std::min<UINT>(pProperty->wSourceCount, KLDP_MAX_TRAYS);
  const KLTrayEntry* trays = pProperty->Trays;
  for (UINT i = 0; i < n; i++)
    if (static_cast<WORD>(trays[i].sSourceId) == requested) {
      if (static_cast<WORD>(trays[i].sFormNumber) == wOutputForm) return requested;
      break;
    }
  for (UINT i = 0; i < n; i++)
    if (static_cast<WORD>(trays[i].sFormNumber) == wOutputForm) return static_cast<WORD>(trays[i].sSourceId);
  for (UINT i = 0; i < n; i++)
    if (trays[i].sFormNumber != 0) return static_cast<WORD>(trays[i].sSourceId);
  return requested;
}

BOOL KLAdjustPDevice(HANDLE /*hPrinter*/, PDEV* pdev, const LogPrinter* pLogPrinter,
                     const KLDeviceProperty* pProperty, const PrivateDevmode* /*pdm*/, const FormBase* pFormBase,
                     const PaperTable* /*pPaperTable*/) {
  if (!pdev || !pLogPrinter) return 1;
  PrivateDevmode& dm = pdev->devmode;
  PDEVGeometry& g = pdev->geo;
  WORD outputForm = static_cast<WORD>(g.ulOutputPaper);

  WORD source = static_cast<WORD>(dm.dm.dmDefaultSource);
  if (source != KLSRC_AUTO && source != KLSRC_264 && source != KLSRC_MANUAL)
    source = KLChangeSource(pProperty, &dm, outputForm, pLogPrinter);

  auto modelPaperOf = [&](WORD form) {
    WORD id = KLGetPrnFormId(form, pFormBase);
    return id ? id : static_cast<WORD>(KLFORM_NO_PAPER);
  };
  WORD paper = modelPaperOf(static_cast<WORD>(dm.dm.dmPaperSize));
  WORD output = modelPaperOf(outputForm);

  KLSpan<KLModelPaper> papers;
  KLLpPapers(pLogPrinter, KLResourceSize(pLogPrinter), &papers);
  auto listed = [&](WORD id) -> const KLModelPaper* {
    for (const KLModelPaper& p : papers)
      if (p.paperId == id) return &p;
    return nullptr;
  };
  if (!listed(paper)) paper = KLFORM_NO_PAPER;
  ULONG code = 0;
  if (const KLModelPaper* hit = listed(output)) {
    code = hit->printerCode;
  } else {
    // Not a paper of the model: the printer is told its size as a free size.
    WORD ow = 0, ol = 0;
    if (KLGetFormMMSize(outputForm, pFormBase, &ow, &ol)) {
      dm.priv.wFreeWidth = ow;
      dm.priv.wFreeLength = ol;
      dm.priv.wFreeUnit = 1;
    }
    output = KLFORM_NO_PAPER;
  }

  dm.dm.dmDefaultSource = static_cast<SHORT>(source);
  dm.dm.dmPaperSize = static_cast<SHORT>(paper);
  dm.priv.wZoomTarget = output;
  g.ulPaperSource = source;
  g.ulOutputPaper = output;
  g.ulOutputPaperCode = code;
  return 1;
}

// The engine's device-font queries and the shared glyph sets: DrvQueryFont,
// DrvQueryFontTree, DrvQueryFontData, DrvQueryAdvanceWidths, KLCreateGlyphSet,
// KLCopyGlyphSet.
#include <cstdint>
#include <cstring>

#include "kl/error.h"
#include "fonts.h"
#include "klres.h"
#include "setup.h"

namespace {

// The table entry of a face number (1-based), or NULL when the face is not one of
// the PDEV's device fonts.
const DeviceFontEntry* FaceEntry(const PDEV* pdev, ULONG iFace) {
  const ULONG count = pdev->geo.ulDeviceFonts < KL_DEVICE_FONT_MAX ? pdev->geo.ulDeviceFonts : KL_DEVICE_FONT_MAX;
  if (iFace == 0 || iFace > count) return nullptr;
  const DeviceFontEntry* e = &pdev->fonts[iFace - 1];
  return e->ulEntry == iFace ? e : nullptr;
}

bool DoubleByteCodePage(UINT cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950; }

// The shared slot a font of this kind takes on this system: the double-byte set only
// where the ANSI code page is double-byte; elsewhere every font shares the
// single-byte set, so no build can stand in for the other kind's.
FD_GLYPHSET** GlyphSetSlot(BOOL fDoubleByte) {
  return fDoubleByte && DoubleByteCodePage(GETACP()) ? &pSJGlyphSet : &pAnsiGlyphSet;
}

// A shared set as another thread may just have published it (the set is written
// whole before its pointer).
FD_GLYPHSET* LoadSet(FD_GLYPHSET** slot) { return __atomic_load_n(slot, __ATOMIC_ACQUIRE); }

// A device font as the data queries read it.
struct DeviceFont {
  const DeviceFontEntry* entry;
  const IFIMETRICS* ifi;
  KLFontMetricsView fm;
  XFORMOBJ* pxo;
  bool native;  // double-byte font of the device's own character set
};

bool LoadDeviceFont(PDEV* pdev, FONTOBJ* pfo, DeviceFont* f) {
  if (!pfo) return false;
  f->entry = FaceEntry(pdev, pfo->iFace);
  if (!f->entry) return false;
  f->ifi = GetIFIMetrics(pdev->resource.hModule, f->entry->wMetricsId);
  ULONG cb = 0;
  const void* metrics = EngFindResource(pdev->resource.hModule, f->entry->wFontId, KLRT_FONTMETRICS, &cb);
  f->pxo = FONTOBJ_pxoGetXform(pfo);
  if (!f->ifi || !f->pxo || !KLReadFontMetrics(metrics, cb, &f->fm)) return false;
  f->native = pdev->bCharSet != 0 && f->fm.bCharSet == pdev->bCharSet;
  return f->ifi->fwdUnitsPerEm > 0;
}

// (x, y) in font units through the font transform, in 28.4 device units.
POINTFIX Fx(XFORMOBJ* pxo, LONG x, LONG y) {
  POINTL in = {x, y};
  POINTFIX out = {0, 0};
  if (!XFORMOBJ_bApplyXform(pxo, XF_LTOFX, 1, &in, &out)) out = {0, 0};
  return out;
}
// The length of a 28.4 vector rounded up to whole pixels, in 28.4.
FIX LengthFx(POINTFIX p) {
  const ULONG h = KLHypot(p.x, p.y);
  return h > 0x7FFFFFF0u ? 0x7FFFFFF0 : static_cast<FIX>((h + 15) & ~15u);
}
// The same in whole pixels.
LONG LengthPixels(POINTFIX p) { return LengthFx(p) >> 4; }

// Ascender and descender of the font in font units; a native double-byte font on
// a PDEV that shifts double-byte text splits its full height 1024 : 144.
void AscenderDescender(const PDEV* pdev, const DeviceFont& f, LONG* asc, LONG* desc) {
  *asc = f.ifi->fwdWinAscender;
  *desc = f.ifi->fwdWinDescender;
  if (f.native && (pdev->dwFlags & KLPDEVF_FONT_BIT1)) {
    const LONG total = *asc + *desc;
    if (total > 0) {
      *asc = static_cast<LONG>(KLrdiv(static_cast<ULONG>(total) * 1024, 1168));
      *desc = static_cast<LONG>(KLrdiv(static_cast<ULONG>(total) * 144, 1168));
    }
  }
}

// Whole pixels of a 28.4 value, toward minus and plus infinity.
LONG FloorDiv16(LONG v) { return static_cast<LONG>(v >> 4); }
LONG CeilDiv16(LONG v) { return static_cast<LONG>((static_cast<int64_t>(v) + 15) >> 4); }

LONG QueryGlyphMetrics(PDEV* pdev, const DeviceFont& f, HGLYPH hg, GLYPHDATA* pgd) {
  const ULONG g = hg;
  LONG w;
  if (f.native) w = f.ifi->fwdMaxCharInc;
  else if (f.fm.fProportional) w = static_cast<LONG>(KLFontTableWidth(&f.fm, g));
  else w = f.ifi->fwdAveCharWidth;
  if (f.native && g < 256) w /= 2;

  const POINTFIX adv = Fx(f.pxo, w, 0);
  FIX d = LengthFx(adv);
  // Full-width characters keep an even cell, so two half-width ones match them.
  if (f.native && g >= 256 && ((d >> 4) & 1)) d -= 16;
  LONG asc, desc;
  AscenderDescender(pdev, f, &asc, &desc);
  if (!pgd) return 0;

  std::memset(pgd, 0, sizeof *pgd);
  pgd->gdf.pgb = nullptr;
  pgd->hg = hg;
  pgd->fxD = d;
  pgd->fxA = 0;
  pgd->fxAB = d;
  pgd->ptqD.x.QuadPart = static_cast<LONGLONG>(adv.x) * (1LL << 28);
  pgd->ptqD.y.QuadPart = static_cast<LONGLONG>(adv.y) * (1LL << 28);
  // Up is (0, -1) in the transform's input, as the side vector (0, -1000) says.
  pgd->fxInkTop = LengthFx(Fx(f.pxo, 0, -asc));
  pgd->fxInkBottom = -LengthFx(Fx(f.pxo, 0, desc));
  const POINTFIX c[4] = {Fx(f.pxo, 0, -asc), Fx(f.pxo, w, -asc), Fx(f.pxo, 0, desc), Fx(f.pxo, w, desc)};
  LONG x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
  for (const POINTFIX& p : c) {
    x0 = p.x < x0 ? p.x : x0;
    x1 = p.x > x1 ? p.x : x1;
    y0 = p.y < y0 ? p.y : y0;
    y1 = p.y > y1 ? p.y : y1;
  }
  pgd->rclInk = {FloorDiv16(x0), FloorDiv16(y0), CeilDiv16(x1), CeilDiv16(y1)};
  if (KLGetOrientation(f.pxo) == 0 && pgd->rclInk.right - pgd->rclInk.left != (d >> 4)) pgd->rclInk.right -= 1;
  return 0;
}

// A unit vector along a 28.4 vector, divided by its length rounded up to pixels.
POINTE UnitVector(POINTFIX p) {
  const FIX len = LengthFx(p);
  if (len == 0) return {0.0f, 0.0f};
  return {static_cast<FLOATL>(p.x) / static_cast<FLOATL>(len), static_cast<FLOATL>(p.y) / static_cast<FLOATL>(len)};
}
POINTL Xl(XFORMOBJ* pxo, LONG x, LONG y) {
  POINTL in = {x, y}, out = {0, 0};
  if (!XFORMOBJ_bApplyXform(pxo, XF_LTOL, 1, &in, &out)) out = {0, 0};
  return out;
}

LONG QueryDeviceMetrics(PDEV* pdev, const DeviceFont& f, PVOID pv, ULONG cjSize) {
  if (!pv) return KL_DEVICEMETRICS_SIZE;
  if (cjSize < KL_DEVICEMETRICS_SIZE) {
    KL_FAIL(ERROR_INSUFFICIENT_BUFFER);
    return -1;
  }
  FD_DEVICEMETRICS dm;
  std::memset(&dm, 0, sizeof dm);
  dm.flRealizedType = 0;
  dm.pteBase = UnitVector(Fx(f.pxo, 1000, 0));
  dm.pteSide = UnitVector(Fx(f.pxo, 0, -1000));
  dm.lD = LengthPixels(Fx(f.pxo, f.ifi->fwdMaxCharInc, 0));
  dm.cxMax = f.fm.fProportional || f.native ? 0 : static_cast<ULONG>(dm.lD);
  LONG asc, desc;
  AscenderDescender(pdev, f, &asc, &desc);
  dm.fxMaxAscender = LengthFx(Fx(f.pxo, 0, -asc));
  dm.fxMaxDescender = LengthFx(Fx(f.pxo, 0, desc));
  // Positions are below (positive) or above (negative) the base line on the page.
  dm.ptlUnderline1 = Xl(f.pxo, 0, -f.ifi->fwdUnderscorePosition);
  dm.ptlULThickness = Xl(f.pxo, 0, f.ifi->fwdUnderscoreSize);
  dm.ptlStrikeOut = Xl(f.pxo, 0, -f.ifi->fwdStrikeoutPosition);
  dm.ptlSOThickness = Xl(f.pxo, 0, f.ifi->fwdStrikeoutSize);
  std::memcpy(pv, &dm, sizeof dm);
  return KL_DEVICEMETRICS_SIZE;
}

}  // namespace

PIFIMETRICS DrvQueryFont(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG_PTR* pid) {
  PDEV* pdev = KLValidPDEV(dhpdev);
  const DeviceFontEntry* e = pdev ? FaceEntry(pdev, iFace) : nullptr;
  const IFIMETRICS* ifi = e ? GetIFIMetrics(pdev->resource.hModule, e->wMetricsId) : nullptr;
  if (!ifi) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (pid) *pid = 0;
  // The metrics stay in the resource module the PDEV holds; the engine only reads them.
  return const_cast<PIFIMETRICS>(ifi);
}

FD_GLYPHSET* KLCopyGlyphSet(const void* p, ULONG cb) {
  if (!p || cb < offsetof(FD_GLYPHSET, awcrun)) return nullptr;
  FD_GLYPHSET head;
  std::memcpy(&head, p, offsetof(FD_GLYPHSET, awcrun));
  const uint64_t table = offsetof(FD_GLYPHSET, awcrun) + 8ull * head.cRuns;
  if (head.cjThis > cb || head.cRuns == 0 || table > head.cjThis) return nullptr;
  const BYTE* b = static_cast<const BYTE*>(p);
  // Runs in ascending order without overlap, their handles filling the rest.
  uint64_t glyphs = 0, next = 0;
  for (ULONG r = 0; r < head.cRuns; ++r) {
    WCRUN run;
    std::memcpy(&run, b + offsetof(FD_GLYPHSET, awcrun) + 8ull * r, sizeof run);
    if (run.cGlyphs == 0 || run.wcLow < next || run.wcLow + uint64_t{run.cGlyphs} > 0x10000) return nullptr;
    next = run.wcLow + uint64_t{run.cGlyphs};
    glyphs += run.cGlyphs;
  }
  if (glyphs != head.cGlyphsSupported || table + 4 * glyphs > head.cjThis) return nullptr;
  auto* set = static_cast<FD_GLYPHSET*>(EngAllocMem(0, head.cjThis, KLPDEV_POOL_TAG));
  if (!set) return nullptr;
  std::memcpy(set, p, head.cjThis);
  HGLYPH* handles = reinterpret_cast<HGLYPH*>(reinterpret_cast<BYTE*>(set) + table);
  for (ULONG r = 0; r < set->cRuns; ++r) {
    set->awcrun[r].phg = handles;
    handles += set->awcrun[r].cGlyphs;
  }
  return set;
}

BOOL KLCreateGlyphSet(PDEV* pdev, BOOL fDoubleByte) {
  if (!pdev) return FALSE;
  FD_GLYPHSET** slot = GlyphSetSlot(fDoubleByte);
  if (LoadSet(slot)) return TRUE;
  const UINT cp = slot == &pSJGlyphSet ? GETACP() : 437;
  ULONG cb = 0;
  const void* res = EngFindResource(pdev->resource.hModule, static_cast<int>(cp), KLRT_GLYPHSET, &cb);
  FD_GLYPHSET* set = KLCopyGlyphSet(res, cb);
  if (!set) return FALSE;
  __atomic_store_n(slot, set, __ATOMIC_RELEASE);
  return TRUE;
}

PVOID DrvQueryFontTree(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG iMode, ULONG_PTR* pid) {
  PDEV* pdev = KLValidPDEV(dhpdev);
  const DeviceFontEntry* e = pdev ? FaceEntry(pdev, iFace) : nullptr;
  if (!e) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (pid) *pid = 0;
  if (iMode == QFT_KERNPAIRS) {
    KL_FAIL(ERROR_NO_DATA);
    return nullptr;
  }
  if (iMode != QFT_GLYPHSET) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BOOL dbcs = e->wCharSetCode == KL_FONT_CHARSET_CODE_DBCS;
  FD_GLYPHSET** slot = GlyphSetSlot(dbcs);
  if (!LoadSet(slot)) {
    // Tested again under the semaphore: another thread may have built it meanwhile.
    EngAcquireSemaphore(hGlyphSetSemaphore);
    BOOL ok = LoadSet(slot) || KLCreateGlyphSet(pdev, dbcs);
    EngReleaseSemaphore(hGlyphSetSemaphore);
    if (!ok) {
      KL_FAIL(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  return LoadSet(slot);
}

LONG DrvQueryFontData(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH hg, GLYPHDATA* pgd, PVOID pv, ULONG cjSize) {
  PDEV* pdev = KLValidPDEV(dhpdev);
  DeviceFont f;
  if (!pdev || !LoadDeviceFont(pdev, pfo, &f) || (iMode != QFD_GLYPHANDBITMAP && iMode != QFD_MAXEXTENTS)) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return -1;
  }
  return iMode == QFD_GLYPHANDBITMAP ? QueryGlyphMetrics(pdev, f, hg, pgd) : QueryDeviceMetrics(pdev, f, pv, cjSize);
}

BOOL DrvQueryAdvanceWidths(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH* phg, PVOID pvWidths, ULONG cGlyphs) {
  if (iMode != QAW_GETWIDTHS && iMode != QAW_GETEASYWIDTHS) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const BOOL failure = iMode == QAW_GETEASYWIDTHS ? -1 : FALSE;
  PDEV* pdev = KLValidPDEV(dhpdev);
  DeviceFont f;
  if (!pdev || !LoadDeviceFont(pdev, pfo, &f)) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return failure;
  }
  if (cGlyphs == 0) return TRUE;
  if (!phg || !pvWidths || f.ifi->ptlAspect.y <= 0) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return failure;
  }
  const int64_t aspectY = f.ifi->ptlAspect.y;
  const int64_t resY = pdev->geo.ulResY;
  auto clampPx = [](int64_t v) { return static_cast<LONG>(v < 0 ? 0 : v > 0x7FFFFFF ? 0x7FFFFFF : v); };
  const LONG maxPx = clampPx(resY * f.entry->lHeight / aspectY);
  const LONG minPx = clampPx(resY * f.ifi->fwdLowestPPEm / aspectY);
  auto* widths = static_cast<USHORT*>(pvWidths);
  // Widths are 28.4 in 16 bits: anything wider than 4095 pixels is given as the most.
  auto put = [&](ULONG i, LONG px) { widths[i] = static_cast<USHORT>(px <= 0 ? 0 : px > 0xFFF ? 0xFFFF : px * 16); };
  if (f.fm.fProportional) {
    LONG em = LengthPixels(Fx(f.pxo, 0, f.ifi->fwdUnitsPerEm));
    em = em < minPx ? minPx : em > maxPx ? maxPx : em;
    for (ULONG i = 0; i < cGlyphs; ++i)
      put(i, static_cast<LONG>(int64_t{em} * KLFontTableWidth(&f.fm, phg[i]) / f.ifi->fwdUnitsPerEm));
    return TRUE;
  }
  LONG half = LengthPixels(Fx(f.pxo, f.ifi->fwdMaxCharInc / 2, 0));
  if (half < minPx) half = minPx;
  LONG full = LengthPixels(Fx(f.pxo, f.ifi->fwdMaxCharInc, 0)) & ~1;
  if (full > maxPx) full = maxPx;
  if (half > maxPx) half = maxPx;
  for (ULONG i = 0; i < cGlyphs; ++i) put(i, f.native && phg[i] > 255 ? full : half);
  return TRUE;
}

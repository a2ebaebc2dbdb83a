// The document, page and escape hooks and the records they write into the spool
// stream: DrvStartDoc, DrvEndDoc, DrvStartPage, DrvSendPage, DrvResetPDEV,
// DrvEscape, SendStartDocRecord, SendResetPDEVRecord, KLFillJobSettings.
#include <algorithm>
#include <cstring>

#include "kl/error.h"
#include "fonts.h"
#include "setup.h"

namespace {

// The escapes the driver answers.
constexpr ULONG kEscQuerySupport = 8;    // QUERYESCSUPPORT
constexpr ULONG kEscPhysPageSize = 12;   // GETPHYSPAGESIZE
constexpr ULONG kEscPrintingOffset = 13; // GETPRINTINGOFFSET
constexpr ULONG kEscPassThrough = 19;    // PASSTHROUGH
constexpr ULONG kEscTechnology = 20;     // GETTECHNOLOGY
constexpr char kTechnology[10] = "KPL";  // padded with NULs to the 10 bytes answered

bool ModeKnown(const PDEV* p) {
  ULONG mode = p->dwDriverMode & KLDRVMODE_MODE_MASK;
  return mode == KLDRVMODE_RASTER || mode == KLDRVMODE_JOURNAL;
}

bool Journal(const PDEV* p) { return (p->dwDriverMode & KLDRVMODE_MODE_MASK) == KLDRVMODE_JOURNAL; }

template <class Fn>
Fn Slot(const KernelModuleRecord& r, PluginSlot slot) {
  return reinterpret_cast<Fn>(r.slots.fn[slot]);
}

void FreeSubstTable(PDEV* p) {
  if (p->geo.pTTSubstTable) EngFreeMem(p->geo.pTTSubstTable);
  p->geo.pTTSubstTable = nullptr;
}

// Stores the document name in ANSI, at most 63 bytes (whole characters) and a NUL.
void StoreDocName(PDEV* p, LPCWSTR name) {
  ULONG units = 0;
  // Every character takes at least one byte: more units than that are never used.
  while (units < KL_DOCNAME_SIZE - 1 && name[units]) units++;
  CHAR buf[KL_DOCNAME_SIZE] = {};
  ULONG bytes = 0;
  EngUnicodeToMultiByteN(buf, KL_DOCNAME_SIZE - 1, &bytes, const_cast<PWSTR>(name), units * sizeof(WCHAR));
  bytes = std::min<ULONG>(bytes, KL_DOCNAME_SIZE - 1);
  std::memcpy(p->szDocName, buf, bytes);
  p->szDocName[bytes] = 0;
}

// Writes the record (kind, zero extra length, JobSettings) as one buffer of its
// own: the channel is flushed before and after it.
DWORD SendRecord(PDEV* p, WORD kind, BOOL withDocName) {
  auto* js = static_cast<JobSettings*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(JobSettings), KLPDEV_POOL_TAG));
  if (!js) return 0;
  KLFillJobSettings(p, js, withDocName);
  DWORD extra = 0;
  BOOL written = KLPdevFlush(p) && KLPdevWrite(p, &kind, sizeof kind) && KLPdevWrite(p, &extra, sizeof extra) &&
                 KLPdevWrite(p, js, sizeof *js);
  DWORD flushed = KLPdevFlush(p);
  EngFreeMem(js);
  return written ? flushed : 0;
}

// The two u32 answers of GETPHYSPAGESIZE / GETPRINTINGOFFSET: v x zoom / 1000,
// divided first as a signed value by 100, then as an unsigned one by 10.
ULONG EscZoomed(ULONG v, ULONG zoom) {
  LONG hundredths = static_cast<LONG>(static_cast<LONGLONG>(static_cast<LONG>(v)) * static_cast<LONG>(zoom) / 100);
  return static_cast<ULONG>(hundredths) / 10;
}

ULONG EscapeTwoWords(SURFOBJ* pso, ULONG cjOut, PVOID pvOut, bool offsets) {
  PDEV* p = KLSurfacePDEV(pso);
  if (!p) return KL_REFUSE(0);
  ULONG out[2];
  if (!pvOut || cjOut < sizeof out) return KL_REFUSE(0);
  const PDEVGeometry& g = p->geo;
  out[0] = EscZoomed(offsets ? g.ulLeftMargin : g.ulPaperWidth, g.ulZoomX);
  out[1] = EscZoomed(offsets ? g.ulTopMargin : g.ulPaperLength, g.ulZoomY);
  std::memcpy(pvOut, out, sizeof out);
  return 1;
}

ULONG PassThrough(SURFOBJ* pso, ULONG cjIn, PVOID pvIn) {
  PDEV* p = KLSurfacePDEV(pso);
  if (!p) return KL_REFUSE(0);
  if (!pvIn) return 0;
  WORD n;
  // The count must describe bytes the caller really gave.
  if (cjIn < sizeof n) return KL_REFUSE(0);
  std::memcpy(&n, pvIn, sizeof n);
  if (n > cjIn - sizeof n) return KL_REFUSE(0);
  PassThroughRecord head = {};
  head.wKind = KLJR_PASSTHROUGH;
  head.dwCount = n;
  std::memcpy(head.szTag, KLJR_PASSTHROUGH_TAG, sizeof head.szTag);
  BOOL ok = KLPdevFlush(p) && KLPdevWrite(p, &head, sizeof head) && KLPdevFlush(p) &&
            KLPdevWrite(p, static_cast<const BYTE*>(pvIn) + sizeof n, n) && KLPdevFlush(p);
  return ok ? n : 0;
}

}  // namespace

void KLFillJobSettings(const PDEV* p, JobSettings* js, BOOL withDocName) {
  std::memset(js, 0, sizeof *js);
  const PDEVGeometry& g = p->geo;
  const PrivateDevmode& dm = p->devmode;
  js->wModelId = static_cast<WORD>(g.ulModelId);
  js->dwPrintableWidth = g.ulPrintableWidth;
  js->dwPrintableLength = g.ulPrintableLength;
  if (p->dwFlags & KLPDEVF_ZOOM) {
    js->dwOutputWidth = g.ulOutputPaperWidth;
    js->dwOutputLength = g.ulOutputPaperLength;
  } else {
    js->dwOutputWidth = g.ulPaperWidth - 2 * g.ulLeftMargin;
    js->dwOutputLength = g.ulPaperLength - 2 * g.ulTopMargin;
  }
  js->wOutputPaperCode = static_cast<WORD>(g.ulOutputPaperCode);
  js->dwPenTableSize = g.ulPenTableSize;
  js->dwBrushTableSize = g.ulBrushTableSize;
  js->dwGlyphCacheSize = g.ulGlyphCacheCapacity;
  js->dwBitmapTableSize = g.ulBitmapTableSize;
  js->dmOrientation = static_cast<WORD>(dm.dm.dmOrientation);
  js->dmPaperSize = static_cast<WORD>(dm.dm.dmPaperSize);
  js->dmCopies = dm.dm.dmCopies;
  js->dmDefaultSource = static_cast<WORD>(dm.dm.dmDefaultSource);
  js->dmColor = static_cast<WORD>(dm.dm.dmColor);
  js->dmCollate = static_cast<WORD>(dm.dm.dmCollate);
  js->dwPrinterMemory = g.ulPrinterMemory;
  ULONG n = 0;
  while (n < KLJS_DATAFILE_CCH - 1 && p->szDataFile[n]) n++;
  std::memcpy(js->szDataFile, p->szDataFile, n);
  if (withDocName) {
    n = 0;
    while (n < KLJS_DOCNAME_CCH - 1 && p->szDocName[n]) n++;
    std::memcpy(js->szDocName, p->szDocName, n);
  }
  // The private part: as many bytes as its size word says, at most the 466 there are;
  // the word then gives what was copied, so that readers size the record by it.
  WORD priv = std::min<WORD>(dm.priv.wPrivateSize, KLDM_PRIVATE_SIZE);
  std::memcpy(&js->Private, &dm.priv, priv);
  js->Private.wPrivateSize = priv;
}

DWORD SendStartDocRecord(PDEV* pdev) { return SendRecord(pdev, KLJR_STARTDOC, TRUE); }
DWORD SendResetPDEVRecord(PDEV* pdev) { return SendRecord(pdev, KLJR_RESETPDEV, FALSE); }

BOOL DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId) {
  PDEV* p = KLSurfacePDEV(pso);
  if (!p || !ModeKnown(p)) return KL_REFUSE(FALSE);
  p->geo.ulGlyphCacheCapacity = KLJS_GLYPH_CACHE_DEFAULT;
  if (pwszDocName && pwszDocName[0]) StoreDocName(p, pwszDocName);

  // A document whose first record did not reach the spooler must not go on: the
  // stream would start without its job settings.
  if (!(p->dwFlags & KLPDEVF_STARTDOC)) {
    if (!SendStartDocRecord(p)) return FALSE;
    p->dwFlags = (p->dwFlags | KLPDEVF_STARTDOC) & ~KLPDEVF_RESET_PENDING;
  } else {
    if (!(p->dwFlags & KLPDEVF_RESET_PENDING)) return KL_REFUSE(FALSE);  // a second start of document
    if (!SendResetPDEVRecord(p)) return FALSE;
    p->dwFlags &= ~KLPDEVF_RESET_PENDING;
  }

  if ((p->dwDriverMode & KLDRVMODE_DEVICE_FONT) && (p->dwFlags & KLPDEVF_TT_SUBST)) {
    FreeSubstTable(p);
    if (!LoadTTSubstTable(p)) {
      FreeSubstTable(p);
      p->dwFlags &= ~KLPDEVF_TT_SUBST;
    }
  }
  if (!Journal(p)) return TRUE;
  auto fn = Slot<PFN_DrvStartDoc>(p->journal, KLPS_START_DOC);
  return fn ? fn(pso, pwszDocName, dwJobId) : KL_REFUSE(FALSE);
}

BOOL DrvEndDoc(SURFOBJ* pso, FLONG fl) {
  PDEV* p = KLSurfacePDEV(pso);
  if (!p || !ModeKnown(p)) return KL_REFUSE(FALSE);
  BOOL result = TRUE;
  FreeSubstTable(p);
  if (Journal(p)) {
    if (auto fn = Slot<PFN_DrvEndDoc>(p->journal, KLPS_END_DOC)) (void)fn(pso, fl);
    // The document's last bytes leave here: a failed flush fails the document.
    result = KLPdevFlush(p) ? TRUE : FALSE;
  }
  p->dwFlags &= ~KLPDEVF_STARTDOC;
  return result;
}

BOOL DrvStartPage(SURFOBJ* pso) {
  PDEV* p = KLSurfacePDEV(pso);
  KernelModuleRecord* r = p ? KLPluginRecord(p) : nullptr;
  auto fn = r ? Slot<PFN_DrvStartPage>(*r, KLPS_START_PAGE) : nullptr;
  if (!fn) return KL_REFUSE(FALSE);
  return fn(pso);
}

BOOL DrvSendPage(SURFOBJ* pso) {
  PDEV* p = KLSurfacePDEV(pso);
  if (!p) return KL_REFUSE(FALSE);
  if (pso->iType == STYPE_BITMAP) {
    auto fn = Slot<PFN_DrvSendPage>(p->imagePage, KLPS_SEND_PAGE);
    if (!fn || !fn(pso)) return KL_REFUSE(FALSE);
  }
  if (Journal(p)) {
    if (auto fn = Slot<PFN_DrvSendPage>(p->journal, KLPS_SEND_PAGE)) (void)fn(pso);
  }
  return KLPdevFlush(p) ? TRUE : FALSE;
}

BOOL DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew) {
  PDEV* oldp = KLValidPDEV(dhpdevOld);
  PDEV* newp = KLValidPDEV(dhpdevNew);
  if (!oldp || !newp) return KL_REFUSE(FALSE);
  if (oldp->dwFlags & KLPDEVF_STARTDOC) newp->dwFlags |= KLPDEVF_STARTDOC;
  newp->dwFlags |= KLPDEVF_RESET_PENDING;
  return TRUE;
}

ULONG DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  switch (iEsc) {
    case kEscQuerySupport: {
      ULONG asked;
      if (!pvIn || cjIn < sizeof asked) return KL_REFUSE(0);
      std::memcpy(&asked, pvIn, sizeof asked);
      return asked == kEscQuerySupport || asked == kEscPhysPageSize || asked == kEscPrintingOffset ||
             asked == kEscPassThrough || asked == kEscTechnology;
    }
    case kEscPhysPageSize: return EscapeTwoWords(pso, cjOut, pvOut, false);
    case kEscPrintingOffset: return EscapeTwoWords(pso, cjOut, pvOut, true);
    case kEscPassThrough: return PassThrough(pso, cjIn, pvIn);
    case kEscTechnology:
      if (pvOut) {
        if (cjOut < sizeof kTechnology) return KL_REFUSE(0);
        std::memcpy(pvOut, kTechnology, sizeof kTechnology);
      }
      return 1;
    default: return 0;
  }
}

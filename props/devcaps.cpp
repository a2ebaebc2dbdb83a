// Device capabilities: DrvDeviceCapabilities with its bin and paper listings
// (KLEnumBins, KLEnumPaperSizes), and DevQueryPrintEx.
#include "klstr.h"
#include "propexports.h"
#include "props.h"

namespace {

constexpr DWORD kFail = 0xFFFFFFFFu;

// What one answer needs of the printer, released when it ends.
struct Caps {
  HMODULE res = nullptr;
  LogPrinter* lp = nullptr;
  FormBase* forms = nullptr;
  KLDeviceProperty prop = {};
  PrivateDevmode dm = {};
  ~Caps() {
    KLFreeResource(forms);
    KLFreeResource(lp);
    KLFreeResDLL(res);
  }
};

// One bin: its source id and name string id.
struct Bin {
  WORD id;
  WORD nameId;
};

// Calls visit(bin) for every bin in the order the listing writes them: the sources
// of every model source group, then those of the installed option units (each
// unit's first group of that id). Returns the number of bins.
template <class F>
DWORD ForEachBin(const LogPrinter* lp, const KLDeviceProperty* prop, F visit) {
  const DWORD cb = KLResourceSize(lp);
  DWORD n = 0;
  KLOptionUnit g;
  for (UINT i = 0; KLLpSourceGroup(lp, cb, i, &g); ++i)
    for (UINT k = 0; k < g.header->sourceCount; ++k, ++n) visit(Bin{g.sourceIds[k].value, g.sources[k].nameStringId});
  // The property block holds three unit ids at most.
  const WORD units = prop->wUnitCount < KLDP_MAX_UNITS ? prop->wUnitCount : KLDP_MAX_UNITS;
  for (WORD u = 0; u < units; ++u) {
    for (UINT i = 0; KLLpOptionUnit(lp, cb, i, &g); ++i) {
      if (g.header->unitId != prop->wUnitIds[u]) continue;
      for (UINT k = 0; k < g.sources.count; ++k, ++n) visit(Bin{g.sources[k].sourceId, g.sources[k].nameStringId});
      break;
    }
  }
  return n;
}

// The extent of the free size in 0.1 mm: length << 16 | width, and the POINT.
DWORD Extent(const LogPrinter* lp, bool max, void* out) {
  const KLFreeSizeLimits* f = KLLpFreeSize(lp, KLResourceSize(lp));
  if (!f) return kFail;
  const LONG w = static_cast<LONG>((max ? f->maxWidth : f->minWidth) * 254u / lp->baseResX);
  const LONG l = static_cast<LONG>((max ? f->maxLength : f->minLength) * 254u / lp->baseResY);
  if (out) {
    POINT* p = static_cast<POINT*>(out);
    p->x = w;
    p->y = l;
  }
  return static_cast<DWORD>(l) << 16 | (static_cast<DWORD>(w) & 0xFFFFu);
}

}  // namespace

// The bins of the model and its installed options: without a buffer their number;
// with one their source ids (index 6) or names of 24 WCHARs (index 12). Both count
// what the listing writes, so a caller that sized its buffer by the count never
// gets more.
DWORD KLEnumBins(HMODULE hResModule, void* pOut, const KLDeviceProperty* pProperty, const LogPrinter* pLogPrinter,
                 WORD index) {
  const BOOL flag = !IsMotherLang(pLogPrinter->langId);
  DWORD i = 0;
  return ForEachBin(pLogPrinter, pProperty, [&](const Bin& b) {
    if (pOut && index == DC_BINS) {
      static_cast<WORD*>(pOut)[i] = b.id;
    } else if (pOut) {
      WCHAR* slot = static_cast<WCHAR*>(pOut) + i * CCHBINNAME;
      KLMemset(slot, 0, CCHBINNAME * sizeof(WCHAR));
      (void)KLLoadString(hResModule, b.nameId, slot, CCHBINNAME, flag);
    }
    ++i;
  });
}

DWORD KLEnumPaperSizes(const FormBase* pFormBase, WCHAR* pNames, WORD* pNumbers, POINT* pSizes) {
  for (WORD i = 0; i < pFormBase->wCount; ++i) {
    const FormEntry& e = pFormBase->Entries[i];
    if (pNames) {
      WCHAR* slot = pNames + static_cast<DWORD>(i) * CCHPAPERNAME;
      KLMemset(slot, 0, CCHPAPERNAME * sizeof(WCHAR));
      KLMemcpy(slot, e.szName, sizeof e.szName);
      slot[KLFORM_NAME_CCH - 1] = 0;
    }
    if (pNumbers) pNumbers[i] = e.wFormNumber;
    if (pSizes) pSizes[i] = POINT{e.lWidth, e.lLength};
  }
  return pFormBase->wCount;
}

extern "C" DWORD DrvDeviceCapabilities(HANDLE hPrinter, LPWSTR pDeviceName, WORD iDevCap, VOID* pvOutput,
                                       DEVMODEW* pDevMode) {
  (void)pDeviceName;
  Caps c;
  c.res = GetResModule(hPrinter);
  if (!c.res || !(c.lp = GetLogPrinter(hPrinter, c.res, nullptr))) return kFail;
  c.forms = KLGetFormBase(c.res, hPrinter, c.lp);
  if (!c.forms || !KLReadDeviceProperty(hPrinter, c.res, c.lp->modelId, &c.prop)) return kFail;
  auto* papers = static_cast<PaperTable*>(KLGetResource(c.res, KLRID_PAPERTABLE, KLRT_PAPERTABLE));
  if (!papers) return kFail;
  BOOL ok;
  if (KLIsCurrentDevmode(pDevMode)) {
    KLMemcpy(&c.dm, pDevMode, sizeof c.dm);
    KLValidateDevMode(c.res, c.lp, &c.dm, &c.prop, hPrinter, c.forms, papers);
    ok = TRUE;
  } else {
    ok = KLBuildDevmode(hPrinter, c.res, c.lp, pDevMode, &c.prop, c.forms, papers, &c.dm);
  }
  KLFreeResource(papers);
  if (!ok) return kFail;

  const LogPrinter* lp = c.lp;
  switch (iDevCap) {
    case DC_FIELDS: return c.dm.dm.dmFields;
    case DC_PAPERS: return KLEnumPaperSizes(c.forms, nullptr, static_cast<WORD*>(pvOutput), nullptr);
    case DC_PAPERSIZE: return KLEnumPaperSizes(c.forms, nullptr, nullptr, static_cast<POINT*>(pvOutput));
    case DC_MINEXTENT: return Extent(lp, false, pvOutput);
    case DC_MAXEXTENT: return Extent(lp, true, pvOutput);
    case DC_BINS:
    case DC_BINNAMES: return KLEnumBins(c.res, pvOutput, &c.prop, lp, iDevCap);
    case DC_DUPLEX:
      if (!(lp->features & KLLPF_DUPLEX_STANDARD)) return 0;
      return (lp->features & KLLPF_DUPLEX_BUILTIN) ? 1 : (c.prop.bFlags & KLDPF_DUPLEX);
    case DC_SIZE: return KLDM_PUBLIC_SIZE;
    case DC_EXTRA: return KLDM_PRIVATE_SIZE;
    case DC_VERSION: return KLDM_SPEC_VERSION;
    case DC_DRIVER: return KLDM_DRIVER_VERSION;
    case DC_FILEDEPENDENCIES:
      if (pvOutput) *static_cast<WCHAR*>(pvOutput) = 0;
      return 0;
    case DC_TRUETYPE: return 0;
    case DC_PAPERNAMES: return KLEnumPaperSizes(c.forms, static_cast<WCHAR*>(pvOutput), nullptr, nullptr);
    case DC_ORIENTATION: return 90;
    case DC_COPIES: return lp->maxCopies;
    default: return kFail;  // DC_ENUMRESOLUTIONS among them
  }
}

extern "C" BOOL DevQueryPrintEx(PDEVQUERYPRINT_INFO pInfo) {
  (void)pInfo;
  return TRUE;
}

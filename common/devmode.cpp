// The driver DEVMODE's default and its validation: KLGetDefDevmode,
// KLValidateDevMode and the single validators it runs (SupportSource ... AdjustDevmode).
#include "devmode.h"

#include "devprop.h"
#include "forms.h"
#include "klres.h"
#include "klstr.h"

namespace {

// Sources that count only when the printer has more than two sources in all.
constexpr WORD kAutoSource1 = 263;
constexpr WORD kAutoSource2 = 264;
constexpr WORD kPortrait = 1;

const KLDeviceProperty kNoProperty = {};

DWORD LpSize(const LogPrinter* lp) { return KLResourceSize(lp); }

template <class T, class F>
bool Contains(const KLSpan<T>& span, F pred) {
  for (const T& e : span)
    if (pred(e)) return true;
  return false;
}

template <class T>
bool InRange(T v, long lo, long hi) {
  return static_cast<long>(v) >= lo && static_cast<long>(v) <= hi;
}

// 1 found, 0 not in the list, -1 the list is missing or shorter than its count.
int FontListHas(HMODULE hModule, WORD wListId, WORD wFontId) {
  BYTE* list = static_cast<BYTE*>(KLGetResource(hModule, wListId, KLRT_FONTLIST));
  if (!list) return -1;
  DWORD cb = KLResourceSize(list);
  int found = cb < 2 ? -1 : 0;
  if (found == 0) {
    WORD count = *reinterpret_cast<const WORD*>(list);
    if (2 + static_cast<DWORD>(count) * sizeof(KLFontListEntry) > cb) count = static_cast<WORD>((cb - 2) / sizeof(KLFontListEntry));
    const KLFontListEntry* e = reinterpret_cast<const KLFontListEntry*>(list + 2);
    for (WORD i = 0; i < count && !found; i++)
      if (e[i].fontId == wFontId) found = 1;
  }
  KLFreeResource(list);
  return found;
}

// The form number of the FormBase entry linked to a model paper, or 0.
WORD FormOfModelPaper(const FormBase* fb, WORD wPaperId) {
  if (!fb || wPaperId == 0) return 0;
  for (UINT i = 0; i < fb->wCount; i++)
    if (fb->Entries[i].wFormNumber && fb->Entries[i].wModelPaper == wPaperId) return fb->Entries[i].wFormNumber;
  return 0;
}

void SetIntents(CMInfo* info, SHORT a, SHORT b, SHORT c) {
  info[0].sIntent = a;
  info[1].sIntent = b;
  info[2].sIntent = c;
}

void ValidatePublic(const LogPrinter* lp, PrivateDevmode* pdm, const PrivateDevmode* def) {
  DEVMODEW& dm = pdm->dm;
  DWORD f = dm.dmFields;
  if (!(f & DM_ORIENTATION) || !InRange(dm.dmOrientation, 1, 2)) dm.dmOrientation = def->dm.dmOrientation;
  if (!(f & DM_COPIES) || !InRange(dm.dmCopies, 1, lp->maxCopies)) dm.dmCopies = def->dm.dmCopies;
  if (!(f & DM_COLOR) || !InRange(dm.dmColor, 1, 2)) dm.dmColor = def->dm.dmColor;
  if (!(f & DM_COLLATE) || !InRange(dm.dmCollate, 0, 1)) dm.dmCollate = def->dm.dmCollate;
  if (!(f & DM_SCALE) || !InRange(dm.dmScale, 50, 200)) dm.dmScale = def->dm.dmScale;
}

}  // namespace

BOOL KLGetDefDevmode(HMODULE hModule, WORD wModelId, PrivateDevmode* out) {
  if (!out) return 0;
  BYTE* res = static_cast<BYTE*>(KLGetResource(hModule, wModelId, KLRT_DEFDEVMODE));
  if (!res) return 0;
  BOOL ok = KLResourceSize(res) >= KLDM_TOTAL_SIZE;
  if (ok) KLMemcpy(out, res, KLDM_TOTAL_SIZE);
  KLFreeResource(res);
  return ok;
}

BOOL SupportSource(const LogPrinter* lp, WORD wSource, const KLDeviceProperty* prop) {
  if (!prop) prop = &kNoProperty;
  WORD optCount = prop->wOptSourceCount < KLDP_MAX_OPT_SOURCES ? prop->wOptSourceCount : KLDP_MAX_OPT_SOURCES;
  KLSpan<KLSource> sources;
  KLLpSources(lp, LpSize(lp), &sources);
  bool auto_ok = sources.count + optCount > 2;
  if ((wSource != kAutoSource1 && wSource != kAutoSource2) || auto_ok)
    if (Contains(sources, [&](const KLSource& s) { return s.sourceId == wSource; })) return 1;
  if (prop->wUnitCount == 0) return 0;
  for (WORD i = 0; i < optCount; i++)
    if (prop->wOptSourceIds[i] == wSource) return 1;
  return 0;
}

void ValidateSource(const LogPrinter* lp, PrivateDevmode* pdm, const KLDeviceProperty* prop) {
  if (!(pdm->dm.dmFields & DM_DEFAULTSOURCE) ||
      !SupportSource(lp, static_cast<WORD>(pdm->dm.dmDefaultSource), prop))
    pdm->dm.dmDefaultSource = static_cast<SHORT>(lp->defaultSource);
}

BOOL SupportDestination(const LogPrinter* lp, WORD wDestination) {
  KLSpan<KLDestination> dests;
  KLLpDestinations(lp, LpSize(lp), &dests);
  return Contains(dests, [&](const KLDestination& d) { return d.destinationId == wDestination; });
}

void ValidateDestination(const LogPrinter* lp, PrivateDevmode* pdm) {
  if (!SupportDestination(lp, pdm->priv.wDestination)) pdm->priv.wDestination = lp->defaultDestination;
}

void ValidateFreeSize(const LogPrinter* lp, PrivateDevmode* pdm, FormBase* fb) {
  DevmodePrivate& p = pdm->priv;
  if (p.wFreeUnit != 0 && p.wFreeUnit != 1) p.wFreeUnit = 1;
  const KLFreeSizeLimits* lim = KLLpFreeSize(lp, LpSize(lp));
  DWORD x = lp->baseResX, y = lp->baseResY;
  if (lim && x && y) {
    // Limits in dots at the base resolution, rounded to the unit of the devmode.
    DWORD f = p.wFreeUnit == 1 ? 254 : 100;
    DWORD minW = (lim->minWidth * f + x / 2) / x, maxW = (lim->maxWidth * f + x / 2) / x;
    DWORD minL = (lim->minLength * f + y / 2) / y, maxL = (lim->maxLength * f + y / 2) / y;
    if (p.wFreeWidth < minW) p.wFreeWidth = static_cast<WORD>(minW);
    else if (p.wFreeWidth > maxW) p.wFreeWidth = static_cast<WORD>(maxW);
    if (p.wFreeLength < minL) p.wFreeLength = static_cast<WORD>(minL);
    else if (p.wFreeLength > maxL) p.wFreeLength = static_cast<WORD>(maxL);
  }
  if (!fb || fb->wCount == 0) return;
  FormEntry* user = &fb->Entries[fb->wCount - 1];
  if (user->wFormNumber != KLFORM_USER) return;
  user->lWidth = p.wFreeUnit == 1 ? p.wFreeWidth : static_cast<LONG>(Convertmminch(p.wFreeWidth, 0));
  user->lLength = p.wFreeUnit == 1 ? p.wFreeLength : static_cast<LONG>(Convertmminch(p.wFreeLength, 0));
  user->rcImageArea = {50, 50, user->lWidth - 50, user->lLength - 50};
}

BOOL SupportPaper(WORD wForm, const FormBase* fb, BOOL fSkip) {
  if (wForm == KLFORM_USER) return 1;
  const FormEntry* e = KLFindFormEntry(fb, wForm);
  if (!e) return 0;
  return !(fSkip && (e->wFlags & KLFORM_OUTSIDE));
}

void ValidatePaper(HMODULE hModule, const LogPrinter* lp, PrivateDevmode* pdm, const FormBase* fb,
                   const PaperTable* pt) {
  DEVMODEW& dm = pdm->dm;
  WORD paper = static_cast<WORD>(dm.dmPaperSize);
  if (!(dm.dmFields & DM_PAPERSIZE) || !SupportPaper(paper, fb, 0)) paper = lp->defaultPaper;
  if (dm.dmFields & DM_FORMNAME) {
    // The caller's name need not be terminated inside its 32 characters.
    WCHAR name[KLFORM_NAME_CCH + 1] = {};
    KLMemcpy(name, dm.dmFormName, sizeof dm.dmFormName);
    // A model paper's name gives the form linked to that paper: form numbers are
    // spooler positions, which need not equal the paper ids.
    WORD form = FormOfModelPaper(fb, KLGetPaperID(hModule, pt, name, !IsMotherLang(lp->langId)));
    if (!form) form = KLGetFormId(fb, name);
    paper = form ? form : lp->defaultPaper;
  }
  dm.dmPaperSize = static_cast<SHORT>(paper);
  const FormEntry* e = KLFindFormEntry(fb, paper);
  if (e) {
    KLMemcpy(dm.dmFormName, e->szName, sizeof dm.dmFormName);
    dm.dmPaperWidth = static_cast<SHORT>(e->lWidth);
    dm.dmPaperLength = static_cast<SHORT>(e->lLength);
  }
}

void ValidatePaperType(const LogPrinter* lp, PrivateDevmode* pdm, const PrivateDevmode* def) {
  KLSpan<KLPaperType> types;
  KLLpPaperTypes(lp, LpSize(lp), &types);
  if (!Contains(types, [&](const KLPaperType& t) { return t.type == pdm->priv.wPaperType; }))
    pdm->priv.wPaperType = def->priv.wPaperType;
}

void ValidatePaperKind(const LogPrinter* lp, PrivateDevmode* pdm, const PrivateDevmode* def) {
  KLSpan<KLPaperKind> kinds;
  KLLpPaperKinds(lp, LpSize(lp), &kinds);
  if (!Contains(kinds, [&](const KLPaperKind& k) { return k.kind == pdm->priv.wPaperKind; }))
    pdm->priv.wPaperKind = def->priv.wPaperKind;
}

void ValidateResolution(const LogPrinter* lp, PrivateDevmode* pdm) {
  KLSpan<KLShortEntry> shifts;
  KLLpResolutions(lp, LpSize(lp), &shifts);
  DevmodePrivate& p = pdm->priv;
  for (const KLShortEntry& s : shifts) {
    if (!InRange(s.value, 0, 15)) continue;
    if ((lp->baseResX >> s.value) == p.wXResolution) {
      p.wXResolution = static_cast<WORD>(lp->baseResX >> s.value);
      p.wYResolution = static_cast<WORD>(lp->baseResY >> s.value);
      return;
    }
  }
  int first = shifts.count && InRange(shifts[0].value, 0, 15) ? shifts[0].value : 0;
  p.wXResolution = p.wYResolution = static_cast<WORD>(lp->baseResY >> first);
}

void ValidatePanel(const LogPrinter* lp, PrivateDevmode* pdm, const PrivateDevmode* def) {
  DevmodePrivate& p = pdm->priv;
  if (!(lp->flags & KLLPFL_PANEL)) p.wJobFlags &= ~KLJOB_PANEL;
  const KLPanelRanges* r = KLLpPanelRanges(lp, LpSize(lp));
  if (!r || !InRange(p.sPanel1, r->min1, r->max1)) p.sPanel1 = def->priv.sPanel1;
  if (!r || !InRange(p.sPanel2, r->min2, r->max2)) p.sPanel2 = def->priv.sPanel2;
}

void ValidateZoom(PrivateDevmode* pdm, const FormBase* fb) {
  DevmodePrivate& p = pdm->priv;
  WORD paper = static_cast<WORD>(pdm->dm.dmPaperSize);
  // Zoom off, or onto a paper the model cannot take: no zoom at all.
  if (!(p.wLayout & KLLAYOUT_ZOOM) || !SupportPaper(p.wZoomTarget, fb, 1)) {
    p.wLayout &= ~(KLLAYOUT_ZOOM | KLLAYOUT_FREE_RATIO);
    p.wZoomTarget = paper;
    p.wZoomX = p.wZoomY = 100;
    return;
  }
  if (p.wLayout & KLLAYOUT_FREE_RATIO) {
    // Only the mean of the two ratios is held to 50..200.
    DWORD mean = (static_cast<DWORD>(p.wZoomX) + p.wZoomY) / 2;
    if (mean < 50) p.wZoomX = p.wZoomY = 50;
    else if (mean > 200) p.wZoomX = p.wZoomY = 200;
    return;
  }
  WORD ratio[2] = {100, 100};
  KLGetZoomRatio(fb, p.wZoomTarget, paper, ratio);
  p.wZoomX = ratio[0];
  p.wZoomY = ratio[1];
}

void ValidateDuplex(const LogPrinter* lp, PrivateDevmode* pdm, const KLDeviceProperty* prop) {
  if (!prop) prop = &kNoProperty;
  DEVMODEW& dm = pdm->dm;
  DevmodePrivate& p = pdm->priv;
  if (!(dm.dmFields & DM_DUPLEX) || !(prop->bFlags & KLDPF_DUPLEX)) {
    dm.dmFields &= ~static_cast<DWORD>(DM_DUPLEX);
    dm.dmDuplex = 1;
    p.wLayout &= ~(KLLAYOUT_DUPLEX | KLLAYOUT_DUPLEX_AUX);
    return;
  }
  if (!InRange(dm.dmDuplex, 1, 3)) dm.dmDuplex = 1;
  if (dm.dmDuplex == 1) {
    p.wLayout &= ~(KLLAYOUT_DUPLEX | KLLAYOUT_DUPLEX_AUX);
    return;
  }
  p.wLayout |= KLLAYOUT_DUPLEX;
  if (p.wBindEdge > 2) p.wBindEdge = dm.dmOrientation != kPortrait ? 1 : 0;
  if (p.wBindMargin1 > lp->maxBindingMargin) p.wBindMargin1 = 0;
  if (p.wBindMargin2 > lp->maxBindingMargin) p.wBindMargin2 = 0;
}

void ValidatePageMerge(PrivateDevmode* pdm) {
  DevmodePrivate& p = pdm->priv;
  if (p.Manual.wColorMode == 0) p.wLayout &= ~KLLAYOUT_MERGE;
  if (!(p.wLayout & KLLAYOUT_MERGE)) {
    p.wLayout &= ~KLLAYOUT_MERGE_FRAME;
    return;
  }
  bool portrait = pdm->dm.dmOrientation == kPortrait;
  WORD& order = p.wMergeOrder;
  if (p.wMergeKind == 1) {
    if (!InRange(order, 4, 6)) order = portrait ? 4 : 6;
    if (portrait && order == 6) order = 4;
    if (!portrait && order != 6) order = 6;
  } else if (p.wMergeKind == 3) {
    if (order >= 4) order = 0;
  } else if (p.wMergeKind == 2 && (p.wLayout & KLLAYOUT_DUPLEX)) {
    if (portrait) {
      if (order == 4) {
        p.wMergeSubOrder = 1;
      } else if (order == 5) {
        p.wMergeSubOrder = 0;
      } else {
        order = 4;
        p.wMergeSubOrder = 1;
      }
    } else if (order == 6) {
      if (p.wMergeSubOrder != 2 && p.wMergeSubOrder != 3) p.wMergeSubOrder = 2;
    } else {
      order = 6;
      p.wMergeSubOrder = 2;
    }
  } else {
    p.wLayout &= ~(KLLAYOUT_MERGE | KLLAYOUT_MERGE_FRAME);
  }
}

void ValidateLayout(const LogPrinter* lp, PrivateDevmode* pdm, const KLDeviceProperty* prop, const FormBase* fb) {
  ValidateZoom(pdm, fb);
  ValidateDuplex(lp, pdm, prop);
  ValidatePageMerge(pdm);
  if (pdm->priv.wLayout & KLLAYOUT_REVERSE_ORDER) pdm->priv.wLayout &= ~KLLAYOUT_STAMP_FIRST;
}

void ValidateOverlayForm(PrivateDevmode* pdm, const PrivateDevmode* def) {
  DevmodePrivate& p = pdm->priv;
  if (p.wFormMode > 3) p.wFormMode = def->priv.wFormMode;
  if (p.wFormMode == 2 && p.wFormSubMode > 1) p.wFormSubMode = def->priv.wFormSubMode;
}

void ValidateFont(PrivateDevmode* pdm) {
  DevmodePrivate& p = pdm->priv;
  p.wFontFlags |= KLFONT_BIT1 | KLFONT_GLYPH_CACHE;
  if (p.wFormMode == 2) p.wFontFlags &= ~KLFONT_GLYPH_CACHE;
}

BOOL ValidateFontId(HMODULE hModule, const LogPrinter* lp, WORD wFontId, const KLDeviceProperty* prop) {
  if (!prop) prop = &kNoProperty;
  KLSpan<KLWordEntry> lists;
  KLLpFontLists(lp, LpSize(lp), &lists);
  for (const KLWordEntry& id : lists) {
    int r = FontListHas(hModule, id.value, wFontId);
    if (r != 0) return r > 0;  // found, or a missing list ends the search
  }
  WORD n = prop->wFontOptionCount < KLDP_MAX_FONT_OPTIONS ? prop->wFontOptionCount : KLDP_MAX_FONT_OPTIONS;
  for (WORD i = 0; i < n; i++) {
    int r = FontListHas(hModule, prop->wFontOptionIds[i], wFontId);
    if (r != 0) return r > 0;
  }
  return 0;
}

void ValidateStampMark(HMODULE hModule, const LogPrinter* lp, PrivateDevmode* pdm, const PrivateDevmode* def,
                       const KLDeviceProperty* prop) {
  DevmodePrivate& p = pdm->priv;
  StampMark& s = p.Stamp;
  const StampMark& d = def->priv.Stamp;
  // Readers take the text as a C string: it ends inside its field.
  s.szText[sizeof s.szText - 1] = 0;
  if (!(p.wLayout & KLLAYOUT_STAMP)) {
    p.wLayout &= ~KLLAYOUT_STAMP_FIRST;
    return;
  }
  if (s.wKind > 1) s.wKind = d.wKind;
  if ((s.wKind == 1 && !ValidateFontId(hModule, lp, s.wFontId, prop)) || s.szText[0] == 0) {
    p.wLayout &= ~(KLLAYOUT_STAMP | KLLAYOUT_STAMP_FIRST);
    return;
  }
  if (s.dwColor > 0xFFFFFF) s.dwColor = d.dwColor;
  if (s.wDensity > 100) s.wDensity = d.wDensity;
  if (s.wPosition > 4) s.wPosition = d.wPosition;
  if (!InRange(s.sAngle, -180, 180)) s.sAngle = d.sAngle;
  if (s.wSize > 100) s.wSize = d.wSize;
  if (!InRange(s.sXOffset, -50, 50)) s.sXOffset = d.sXOffset;
  if (!InRange(s.sYOffset, -50, 50)) s.sYOffset = d.sYOffset;
}

void ValidateCMInfo(CMInfo* info, const CMInfo* def) {
  for (int i = 0; i < 6; i++)
    if (!InRange(info->sAdjust[i], -25, 25)) info->sAdjust[i] = def->sAdjust[i];
  if (info->sScreen != 1 && info->sScreen != 2) info->sScreen = def->sScreen;
  if (!InRange(info->sIntent, 2, 4)) info->sIntent = def->sIntent;
}

void ValidateManualSetting(const LogPrinter* lp, PrivateDevmode* pdm, const PrivateDevmode* def) {
  DevmodePrivate& p = pdm->priv;
  ManualSetting& m = p.Manual;
  const ManualSetting& d = def->priv.Manual;
  m.wXResolution = p.wXResolution;
  m.wYResolution = p.wYResolution;
  m.wColor = static_cast<WORD>(pdm->dm.dmColor);
  if (m.wColorMode != 0 && m.wColorMode != 2 && m.wColorMode != 3) m.wColorMode = d.wColorMode;
  if (!InRange(m.wValueA, 1, 4)) m.wValueA = d.wValueA;
  if (!InRange(m.wValueB, 1, 5)) m.wValueB = d.wValueB;
  if (m.wAdjustKind != 1 && m.wAdjustKind != 2 && m.wAdjustKind != 4) m.wAdjustKind = d.wAdjustKind;
  if (m.wHalftoneMode > 4) m.wHalftoneMode = d.wHalftoneMode;
  // The default comes from the resource module and may be damaged as well; the
  // mode indexes the intents table below, so it ends inside it either way.
  if (m.wHalftoneMode > 4) m.wHalftoneMode = 0;
  for (int i = 0; i < 3; i++) ValidateCMInfo(&m.CMInfos[i], &d.CMInfos[i]);
  if (m.wAdjustKind == 2) {
    m.wHalftoneMode = 4;
    if (m.wEnhanceKind > 2) m.wEnhanceKind = d.wEnhanceKind;
  } else if (m.wAdjustKind == 4) {
    m.wHalftoneMode = 1;
  }
  if (m.wAdjustKind != 1)
    for (CMInfo& c : m.CMInfos)
      for (SHORT& a : c.sAdjust) a = 0;
  // The colour-matching intent of each of the three records follows the halftone mode.
  static constexpr SHORT kIntents[5][3] = {{2, 2, 2}, {4, 4, 4}, {3, 3, 3}, {4, 3, 3}, {4, 4, 3}};
  const SHORT* in = kIntents[m.wHalftoneMode];
  SetIntents(m.CMInfos, in[0], in[1], in[2]);
  m.wFlags |= KLMS_ALWAYS;
  if (!(lp->flags & KLLPFL_RI)) m.wFlags &= ~KLMS_RI_SWITCH;
  if (!(lp->flags & KLLPFL_TONER_SAVE)) m.wFlags &= ~KLMS_TONER_SAVE;
  if (m.wVariant > 2) m.wVariant = 0;
}

void AdjustDevmode(const LogPrinter* lp, PrivateDevmode* pdm) {
  DevmodePrivate& p = pdm->priv;
  ManualSetting& m = p.Manual;
  if (pdm->dm.dmColor == 2) {
    if (p.wManual == 1) {
      if (m.wColorMode == 0) {
        p.wPrintMode = 0;
        p.wColorProcess = 21;
        p.wColorVariant = 0;
      } else if (m.wColorMode == 3) {
        p.wPrintMode = 3;
      } else {
        p.wPrintMode = 2;
        p.wColorProcess = 30;
      }
      bool hostVariant = (p.wJobFlags & KLJOB_HOST_VARIANT) != 0;
      if (!hostVariant || m.wVariant == 0) {
        p.wColorVariant = 0;
      } else if (m.wVariant == 1) {
        p.wColorVariant = 0;
        p.wFormMode = 0;
      }
    } else {
      p.wPrintMode = 2;
      p.wColorProcess = 30;
      m.wVariant = 1;
      p.wColorVariant = 0;
      m.wHalftoneMode = 4;
      SetIntents(m.CMInfos, 4, 4, 3);
      WORD res = p.wQuality == 1 ? 600 : 300;
      p.wXResolution = p.wYResolution = m.wXResolution = m.wYResolution = res;
    }
    if (p.wPaperType == 4)
      for (CMInfo& c : m.CMInfos) c.sScreen = 1;
  } else {
    p.wPrintMode = m.wColorMode != 0 ? 2 : 0;
  }
  if (lp->features & KLLPF_FORCE_PRINT_MODE2) p.wPrintMode = 2;
  if (p.wPrintMode == 0) {
    p.wLayout &= ~(KLLAYOUT_MERGE | KLLAYOUT_STAMP | KLLAYOUT_STAMP_FIRST | KLLAYOUT_CENTER_ZOOM);
    p.wFormMode = 0;
  }
}

void KLValidateDevMode(HMODULE hModule, const LogPrinter* lp, PrivateDevmode* pdm, const KLDeviceProperty* prop,
                       HANDLE hPrinter, FormBase* fb, const PaperTable* pt) {
  if (!lp || !pdm) return;
  PrivateDevmode def = {};
  if (!KLGetDefDevmode(hModule, lp->modelId, &def)) return;
  if (!prop) prop = &kNoProperty;
  DevmodePrivate& p = pdm->priv;

  ValidatePublic(lp, pdm, &def);
  ValidateSource(lp, pdm, prop);
  ValidateDestination(lp, pdm);
  ValidateFreeSize(lp, pdm, fb);
  ValidatePaper(hModule, lp, pdm, fb, pt);
  ValidatePaperType(lp, pdm, &def);
  ValidatePaperKind(lp, pdm, &def);
  if (p.wManual > 1) p.wManual = def.priv.wManual;
  if (p.wQuality > 1) p.wQuality = def.priv.wQuality;
  ValidateResolution(lp, pdm);
  ValidatePanel(lp, pdm, &def);
  ValidateLayout(lp, pdm, prop, fb);
  ValidateOverlayForm(pdm, &def);
  ValidateFont(pdm);
  ValidateStampMark(hModule, lp, pdm, &def, prop);
  ValidateManualSetting(lp, pdm, &def);
  AdjustDevmode(lp, pdm);
  // AdjustDevmode may end form registration; the font flags follow the final form mode.
  ValidateFont(pdm);
}

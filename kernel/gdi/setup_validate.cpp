// Repair of the printer's device property block against the model before the
// device is set up: KLValidateProperty and its steps KLValidateOPSList,
// KLValidateOptionSlot, KLValidateMemory.
#include <algorithm>
#include <iterator>

#include "klres.h"
#include "setup.h"

namespace {

// Total option sources beyond the standard ones: the block has room for this many.
constexpr UINT kMaxOptSources = KLDP_MAX_OPT_SOURCES;

// The id lists of the packed block are read and written element by element (no
// references into it: its fields are unaligned).
#define KL_ZERO_IDS(ids)                                                  \
  for (size_t i_ = 0; i_ < sizeof(ids) / sizeof((ids)[0]); i_++) (ids)[i_] = 0

// Keeps the non-zero ids of a slot-module list (KLDP_MAX_FONT_OPTIONS entries at
// ids) that the model's table lists and returns how many it kept; the others
// become 0.
#define KL_KEEP_KNOWN(ids, table) KeepKnown([&](size_t i) { return (ids)[i]; }, [&](size_t i) { (ids)[i] = 0; }, table)
template <class Get, class Clear>
WORD KeepKnown(Get get, Clear clear, const KLSpan<KLFontOption>& table) {
  WORD kept = 0;
  for (size_t i = 0; i < KLDP_MAX_FONT_OPTIONS; i++) {
    WORD id = get(i);
    if (!id) continue;
    bool known = std::any_of(table.begin(), table.end(), [&](const KLFontOption& o) { return o.id == id; });
    if (known)
      kept++;
    else
      clear(i);
  }
  return kept;
}

}  // namespace

void KLValidateOPSList(const LogPrinter* lp, KLDeviceProperty* prop) {
  prop->wOptSourceCount = 0;
  KL_ZERO_IDS(prop->wOptSourceIds);
  // The block holds three unit ids: a larger count is as damaged as one the model
  // cannot have.
  if (prop->wUnitCount > lp->optionUnitCount || prop->wUnitCount > KLDP_MAX_UNITS) {
    prop->wUnitCount = 0;
    KL_ZERO_IDS(prop->wUnitIds);
    return;
  }
  DWORD cb = KLResourceSize(lp);
  // Where each installed unit sits in the model's list (one pass over the groups).
  UINT where[KLDP_MAX_UNITS];
  std::fill(std::begin(where), std::end(where), ~0u);
  for (UINT j = 0; j < lp->optionUnitCount; j++) {
    KLOptionUnit unit;
    if (!KLLpOptionUnit(lp, cb, j, &unit)) break;
    for (UINT i = 0; i < prop->wUnitCount; i++)
      if (where[i] == ~0u && prop->wUnitIds[i] == unit.header->unitId) where[i] = j;
  }
  WORD kept = 0, sources = 0;
  for (UINT i = 0; i < prop->wUnitCount; i++) {
    KLOptionUnit unit;
    if (where[i] == ~0u || !KLLpOptionUnit(lp, cb, where[i], &unit)) continue;
    prop->wUnitIds[kept++] = prop->wUnitIds[i];
    // The sources a unit brings go into a list of six; sources beyond it are not kept.
    for (const KLSource& s : unit.sources)
      if (sources < kMaxOptSources) prop->wOptSourceIds[sources++] = s.sourceId;
  }
  for (UINT i = kept; i < KLDP_MAX_UNITS; i++) prop->wUnitIds[i] = 0;
  prop->wUnitCount = kept;
  prop->wOptSourceCount = sources;
}

void KLValidateOptionSlot(const LogPrinter* lp, KLDeviceProperty* prop) {
  DWORD cb = KLResourceSize(lp);
  KLSpan<KLFontOption> fontTable, romTable;
  KLLpFontOptions(lp, cb, &fontTable);
  KLLpOptionRoms(lp, cb, &romTable);
  UINT slots = lp->optionSlots;
  prop->wOptionSlots = static_cast<WORD>(slots);

  bool clear = slots == 0 || (prop->wFontOptionCount == 0 && prop->wRomCount == 0) ||
               (fontTable.count == 0 && romTable.count == 0) ||
               static_cast<UINT>(prop->wFontOptionCount) + prop->wRomCount > slots;
  if (!clear) {
    prop->wFontOptionCount = KL_KEEP_KNOWN(prop->wFontOptionIds, fontTable);
    prop->wRomCount = KL_KEEP_KNOWN(prop->wRomIds, romTable);
    clear = static_cast<UINT>(prop->wFontOptionCount) + prop->wRomCount > slots;
  }
  if (clear) {
    prop->wFontOptionCount = 0;
    prop->wRomCount = 0;
  }
  if (prop->wFontOptionCount == 0) KL_ZERO_IDS(prop->wFontOptionIds);
  if (prop->wRomCount == 0) KL_ZERO_IDS(prop->wRomIds);
}

void KLValidateMemory(const LogPrinter* lp, KLDeviceProperty* prop) {
  KLSpan<KLDwordEntry> sizes;
  KLLpMemorySizes(lp, KLResourceSize(lp), &sizes);
  if (sizes.count == 0) return;
  for (const KLDwordEntry& s : sizes)
    if (s.value == prop->dwMemory) return;
  prop->dwMemory = sizes[0].value;
}

void KLValidateProperty(HANDLE hResModule, const LogPrinter* pLogPrinter, KLDeviceProperty* pProperty,
                        HANDLE /*hPrinter*/, const FormBase* pFormBase) {
  if (!pLogPrinter || !pProperty) return;
  const LogPrinter* lp = pLogPrinter;
  KLDeviceProperty* prop = pProperty;
  DWORD cb = KLResourceSize(lp);

  KLValidateOPSList(lp, prop);
  KLValidateOptionSlot(lp, prop);
  KLValidateMemory(lp, prop);

  // Every source the model can have: its standard ones and those of all its units.
  KLSpan<KLSource> standard;
  KLLpSources(lp, cb, &standard);
  UINT total = standard.count;
  for (UINT j = 0; j < lp->optionUnitCount; j++) {
    KLOptionUnit unit;
    if (!KLLpOptionUnit(lp, cb, j, &unit)) break;
    total += unit.header->sourceCount;
  }
  prop->wSourceCount = static_cast<WORD>(std::min<UINT>(total, 0xFFFF));

  // Tray entries: the sources the printer has now, each with a form the model and
  // the form table know (or none).
  UINT walk = std::min<UINT>(standard.count + prop->wOptSourceCount, KLDP_MAX_TRAYS);
  BOOL notNative = !(GETACP() == prop->dwCodePage && IsMotherLang(lp->langId));
  UINT kept = 0;
  for (UINT i = 0; i < walk; i++) {
    KLTrayEntry t = prop->Trays[i];
    WORD source = static_cast<WORD>(t.sSourceId);
    if (source == KLSRC_AUTO || source == KLSRC_264 || !SupportSource(lp, source, prop)) continue;
    if (!SupportPaper(static_cast<WORD>(t.sFormNumber), pFormBase, TRUE)) {
      t.sFormNumber = 0;
      t.szFormName[0] = 0;
      KLLoadString(static_cast<HMODULE>(hResModule), 0, t.szFormName, 32, notNative);
    }
    prop->Trays[kept++] = t;
  }
  for (UINT i = kept; i < KLDP_MAX_TRAYS; i++) prop->Trays[i] = KLTrayEntry{};
  prop->wTrayCount = static_cast<WORD>(kept);

  if (lp->features & KLLPF_DUPLEX_STANDARD) prop->bFlags |= KLDPF_DUPLEX;
}

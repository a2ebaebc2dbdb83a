// The device-font table and the font resources it is made from: KLLoadIFIMetrics,
// KLAddFontList, KLPFMtoIFI, KLFontListEntries, KLReadFontMetrics, KLFontTableWidth,
// and the TrueType substitution table (LoadTTSubstTable).
#include <cstdint>
#include <cstring>

#include "fonts.h"
#include "klres.h"
#include "setup.h"

namespace {

// Builds the PDEV's table of device fonts from the model's font resources and loads its TrueType
// substitution table. KLLoadIFIMetrics picks the lists and hands each to KLAddFontList, which
// filters the fonts and has KLPFMtoIFI fill the next slot from a metrics record. Raw records are
// bounds-checked by KLFontListEntries and KLReadFontMetrics before use, and what these return
// points into the resource, so it lives no longer than that. One running entry count passes
// through the lists, so their order decides entry numbers and which fonts a full table leaves out.
const WCHAR kCountValue[] = u"KLNumberTTSTable";
const WCHAR kTableValue[] = u"KLTTSTable";

}  // namespace

BOOL KLFontListEntries(const void* list, ULONG cbList, const KLFontListEntry** entries, ULONG* count) {
  if (!list || cbList < 2) return FALSE;
  const BYTE* b = static_cast<const BYTE*>(list);
  const ULONG n = KLReadU16(b);
  // The product is taken in 64 bits before the check. Three 32-byte entries need 2 + 96 = 98
  // bytes; an empty list passes with count 0.
  if (!KLRangeInside(2, static_cast<uint64_t>(n) * sizeof(KLFontListEntry), cbList)) return FALSE;
  *entries = reinterpret_cast<const KLFontListEntry*>(b + 2);
  *count = n;
  return TRUE;
}

// Fills a local view and copies it out only at the end, so a rejected record leaves the caller's
// view untouched.
BOOL KLReadFontMetrics(const void* metrics, ULONG cb, KLFontMetricsView* out) {
  const BYTE* b = static_cast<const BYTE*>(metrics);
  if (!b || cb < 58) return FALSE;
  KLFontMetricsView v = {};
  v.bCharSet = b[20];
  v.fProportional = (b[26] & 1) != 0;
  v.bFirst = b[32];
  v.bLast = b[33];
  v.bDefaultIndex = b[34];
  uint64_t ext = 58;
  if (v.fProportional) {
    if (v.bLast < v.bFirst) return FALSE;
    // One width per code plus one extra entry, which the default index may select. Codes 32 to 126
    // give 96 widths, 192 bytes, so the block behind them starts at 58 + 192 = 250.
    v.cWidths = static_cast<ULONG>(v.bLast - v.bFirst) + 2;
    if (v.bDefaultIndex >= v.cWidths || !KLRangeInside(58, 2ull * v.cWidths, cb)) return FALSE;
    v.pWidths = b + 58;
    ext += 2ull * v.cWidths;
  }
  // The 28 bytes cover both offsets read next, at +4 and +24. Those offsets count from the start
  // of the record and are checked in turn.
  if (!KLRangeInside(ext, 28, cb)) return FALSE;
  const ULONG heights = KLReadU32(b + ext + 4), info = KLReadU32(b + ext + 24);
  if (!KLRangeInside(heights, 12, cb) || !KLRangeInside(info, 14, cb)) return FALSE;
  v.wHeightUnit = KLReadU16(b + 4);
  v.sHeight = static_cast<SHORT>(KLReadU16(b + heights + 10));
  if (v.wHeightUnit == 0 || v.sHeight <= 0) return FALSE;
  // The select command goes into a table field of KL_FONT_SELECT_MAX bytes.
  v.wSelectLength = KLReadU16(b + info + 4);
  if (v.wSelectLength > KL_FONT_SELECT_MAX || !KLRangeInside(info + 6ull, v.wSelectLength, cb)) return FALSE;
  v.pSelect = b + info + 6;
  v.wCharSetCode = KLReadU16(b + info + 12);
  *out = v;
  return TRUE;
}

ULONG KLFontTableWidth(const KLFontMetricsView* fm, ULONG g) {
  if (!fm->fProportional || fm->cWidths == 0) return 0;
  // With codes 32 to 126, code 65 reads entry 33, while code 200 reads the default index.
  // KLReadFontMetrics has checked both against the table.
  ULONG i = g >= fm->bFirst && g <= fm->bLast && g < 256 ? g - fm->bFirst : fm->bDefaultIndex;
  return KLReadU16(fm->pWidths + 2 * i);
}

BOOL KLPFMtoIFI(DeviceFontEntry* entry, ULONG ulBaseResX, ULONG ulBaseResY, const void* metrics, ULONG cbMetrics,
                ULONG ulEntry) {
  KLFontMetricsView fm;
  if (!entry || !KLReadFontMetrics(metrics, cbMetrics, &fm)) return FALSE;
  // Multiplied before dividing, in 64 bits, and rounded down: resolution 600, size 10 and unit 72
  // give 6000 / 72 = 83.
  const uint64_t height = static_cast<uint64_t>(ulBaseResY) * static_cast<uint64_t>(fm.sHeight) / fm.wHeightUnit;
  entry->ulEntry = ulEntry;
  entry->lHeight = height > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(height);
  entry->wSelectLength = fm.wSelectLength;
  std::memset(entry->bSelect, 0, sizeof entry->bSelect);
  std::memcpy(entry->bSelect, fm.pSelect, fm.wSelectLength);
  entry->wCharSetCode = fm.wCharSetCode;
  return TRUE;
}

BOOL KLAddFontList(PDEV* pdev, const void* list, ULONG cbList, ULONG* pcEntries) {
  const KLFontListEntry* fonts = nullptr;
  ULONG count = 0;
  if (!pdev || !pcEntries || !KLFontListEntries(list, cbList, &fonts, &count)) return FALSE;
  const UINT acp = GETACP();
  const BYTE deviceCharSet = pdev->bCharSet;
  for (ULONG i = 0; i < count; ++i) {
    const KLFontListEntry& f = fonts[i];
    // Fonts native to another system's code page are left out.
    if (!(acp == pdev->dwCodePage || f.charSet != deviceCharSet || deviceCharSet == 0)) continue;
    // Tested before the metrics are looked up, so a malformed font beyond a full table does not
    // fail the load.
    if (*pcEntries >= KL_DEVICE_FONT_MAX) return TRUE;
    ULONG cb = 0;
    const void* metrics = EngFindResource(pdev->resource.hModule, f.fontId, KLRT_FONTMETRICS, &cb);
    DeviceFontEntry& e = pdev->fonts[*pcEntries];
    // Entry numbers start at 1, one above the slot index. The count moves only after the slot is
    // filled, so a failure here leaves it uncounted.
    if (!metrics || !KLPFMtoIFI(&e, pdev->geo.ulBaseResX, pdev->geo.ulBaseResY, metrics, cb, *pcEntries + 1))
      return FALSE;
    e.wFontId = f.fontId;
    e.wMetricsId = f.fontId;
    e.ulVertical = 0;
    ++*pcEntries;
    if (deviceCharSet == 0 || f.charSet != deviceCharSet) continue;
    // The vertical form of a native double-byte font, when the table has room.
    if (f.fontId > 0xFFFF - KL_VERTICAL_FONT_METRICS_BASE) return FALSE;
    if (*pcEntries >= KL_DEVICE_FONT_MAX) return TRUE;
    DeviceFontEntry& v = pdev->fonts[*pcEntries];
    // Copies height, select command and font id from the horizontal entry; only the number,
    // vertical mark and metrics id differ.
    v = e;
    v.ulEntry = *pcEntries + 1;
    v.ulVertical = 1;
    v.wMetricsId = static_cast<WORD>(f.fontId + KL_VERTICAL_FONT_METRICS_BASE);
    ++*pcEntries;
  }
  return TRUE;
}

ULONG KLLoadIFIMetrics(PDEV* pdev, const LogPrinter* pLogPrinter, ULONG flag) {
  if (!pdev) return 0;
  ULONG made = 0, fromLists = 0;
  bool ok = true;
  // Every list appends through the same count. A list id above 16 bits is treated as missing, and
  // any failure clears ok, which stops both loops.
  auto addList = [&](ULONG listId) {
    ULONG cb = 0;
    const void* list = listId <= 0xFFFF ? EngFindResource(pdev->resource.hModule, static_cast<int>(listId),
                                                          KLRT_FONTLIST, &cb)
                                        : nullptr;
    ok = list && KLAddFontList(pdev, list, cb, &made);
  };
  if (flag) {
    KLSpan<KLWordEntry> ids;
    ok = pLogPrinter && KLLpFontLists(pLogPrinter, KLResourceSize(pLogPrinter), &ids);
    for (UINT i = 0; ok && i < ids.count; ++i) addList(ids[i].value);
    fromLists = made;
  }
  const ULONG options = pdev->geo.ulFontOptionCount < 5 ? pdev->geo.ulFontOptionCount : 5;
  for (ULONG i = 0; ok && i < options; ++i) addList(pdev->geo.ulFontListIds[i]);
  // The counts are stored even after a failure, when the function returns 0. With 12 fonts from
  // the lists and 3 from the options they are 15, 12 and 3.
  pdev->geo.ulDeviceFonts = made;
  pdev->geo.ulDeviceFontsFromLists = fromLists;
  pdev->geo.ulDeviceFontsFromOptions = made - fromLists;
  return ok ? made : 0;
}

BOOL LoadTTSubstTable(PDEV* pdev) {
  if (!pdev) return FALSE;
  // Clearing the pointer along with the free keeps a failed reload from leaving it on released
  // memory.
  if (pdev->geo.pTTSubstTable) {
    EngFreeMem(pdev->geo.pTTSubstTable);
    pdev->geo.pTTSubstTable = nullptr;
  }
  KLSubstTableW* table = nullptr;
  DWORD type = 0, needed = 0, count = 0;
  DWORD err = EngGetPrinterData(pdev->hPrinter, const_cast<LPWSTR>(kCountValue), &type,
                                reinterpret_cast<LPBYTE>(&count), sizeof count, &needed);
  if (err == ERROR_SUCCESS && needed == sizeof count && count != 0) {
    // The table's own count is 16 bits.
    const DWORD bytes = count * sizeof(KLSubstEntryW);
    // The product above can wrap for larger counts, but it is used only once a table was
    // allocated, thus for counts up to 0xFFFF. The 2 extra bytes hold the count word.
    if (count <= 0xFFFF)
      table = static_cast<KLSubstTableW*>(EngAllocMem(FL_ZERO_MEMORY, bytes + 2, KLPDEV_POOL_TAG));
    if (table) {
      table->count = static_cast<WORD>(count);
      err = EngGetPrinterData(pdev->hPrinter, const_cast<LPWSTR>(kTableValue), &type,
                              reinterpret_cast<LPBYTE>(table->entries), bytes, &needed);
      if (err != ERROR_SUCCESS || needed != bytes) {
        EngFreeMem(table);
        table = nullptr;
      }
    }
    // Names are compared as terminated strings: each keeps at most 31 characters.
    for (WORD i = 0; table && i < table->count; ++i) {
      KLSubstEntryW& e = table->entries[i];
      e.ttFace[31] = 0;
      e.printerFont[31] = 0;
    }
  } else {
    // Only the low 16 bits of the model code choose the default table.
    const WORD code = static_cast<WORD>(pdev->geo.ulModelCode);
    const int id = code == 1 || code == 1026 ? KLRID_TTSUBST_1026 : KLRID_TTSUBST_1027;
    ULONG cb = 0;
    const void* raw = EngFindResource(pdev->resource.hModule, id, KLRT_TTSUBST, &cb);
    KLSubstTableW* wide = raw ? KLConvertSubstTblRes(raw, cb) : nullptr;
    if (wide) {
      const ULONG bytes = 2 + static_cast<ULONG>(wide->count) * sizeof(KLSubstEntryW);
      // The converted table is released by KLFreeResource, so its content moves to a pool block
      // that EngFreeMem can release like the one read from printer data.
      table = static_cast<KLSubstTableW*>(EngAllocMem(FL_ZERO_MEMORY, bytes, KLPDEV_POOL_TAG));
      if (table) std::memcpy(table, wide, bytes);
      KLFreeResource(wide);
    }
  }
  if (!table) {
    // Only failure touches the flag; a successful load leaves it as it was.
    pdev->dwFlags &= ~KLPDEVF_TT_SUBST;
    return FALSE;
  }
  pdev->geo.pTTSubstTable = table;
  return TRUE;
}

// The prebuilt IFIMETRICS of the device fonts (resource 519): KLCheckIFIMetrics,
// GetIFIMetrics. Shared by the driver and the page plug-ins, which read the same
// resources, through the static library kldevfont.
#include <cstdint>
#include <initializer_list>

#include "kl/devfont.h"
#include "klmodel.h"

namespace {

// A terminated UTF-16 string at byte offset off of an IFIMETRICS of cj bytes.
bool NameInside(const BYTE* base, PTRDIFF off, ULONG cj) {
  if (off < static_cast<PTRDIFF>(sizeof(IFIMETRICS)) || (off & 1) || static_cast<ULONG>(off) >= cj) return false;
  for (ULONG at = static_cast<ULONG>(off); at + 2 <= cj; at += 2)
    if (KLReadU16(base + at) == 0) return true;
  return false;
}

}  // namespace

BOOL KLCheckIFIMetrics(const void* p, ULONG cb) {
  if (!p || (reinterpret_cast<uintptr_t>(p) & 3) || cb < sizeof(IFIMETRICS)) return FALSE;
  const IFIMETRICS* ifi = static_cast<const IFIMETRICS*>(p);
  const BYTE* b = static_cast<const BYTE*>(p);
  const ULONG cj = ifi->cjThis;
  if (cj < sizeof(IFIMETRICS) || cj > cb) return FALSE;
  if (ifi->cjIfiExtra && !KLRangeInside(sizeof(IFIMETRICS), ifi->cjIfiExtra, cj)) return FALSE;
  if (!NameInside(b, ifi->dpwszFamilyName, cj) || !NameInside(b, ifi->dpwszStyleName, cj) ||
      !NameInside(b, ifi->dpwszFaceName, cj) || !NameInside(b, ifi->dpwszUniqueName, cj))
    return FALSE;
  if (ifi->dpCharSets && (ifi->dpCharSets < 0 || static_cast<ULONG>(ifi->dpCharSets) >= cj)) return FALSE;
  if (ifi->dpFontSim) {
    if (ifi->dpFontSim < 0 || (ifi->dpFontSim & 3) || !KLRangeInside(ifi->dpFontSim, sizeof(FONTSIM), cj)) return FALSE;
    const FONTSIM* sim = reinterpret_cast<const FONTSIM*>(b + ifi->dpFontSim);
    for (PTRDIFF d : {sim->dpBold, sim->dpItalic, sim->dpBoldItalic})
      if (d && (d < 0 || (d & 3) || !KLRangeInside(static_cast<uint64_t>(ifi->dpFontSim) + d, sizeof(FONTDIFF), cj)))
        return FALSE;
  }
  return TRUE;
}

const IFIMETRICS* GetIFIMetrics(HANDLE hResModule, WORD wMetricsId) {
  if (!hResModule || !wMetricsId) return nullptr;
  ULONG cb = 0;
  const void* p = EngFindResource(hResModule, wMetricsId, KLRT_IFIMETRICS, &cb);
  return KLCheckIFIMetrics(p, cb) ? static_cast<const IFIMETRICS*>(p) : nullptr;
}

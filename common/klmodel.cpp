// Checked access to the model records: the LogPrinter sub-table accessors (KLLp*),
// the whole-record checks KLCheckLogPrinter, KLCheckPaperTable, KLCheckModelRange,
// and the printer interface's role-key table KLModuleRoleKey.
#include "klmodel.h"

namespace {

// The table of count entries of T at offset inside a record of cb bytes, or empty.
template <class T>
bool Table(const void* record, DWORD cb, DWORD offset, DWORD count, KLSpan<T>* out) {
  *out = {};
  if (count == 0) return true;
  // 64-bit sums: offset + count x size cannot wrap.
  if (static_cast<ULONGLONG>(offset) + static_cast<ULONGLONG>(count) * sizeof(T) > cb) return false;
  out->data = reinterpret_cast<const T*>(static_cast<const BYTE*>(record) + offset);
  out->count = count;
  return true;
}

template <class T>
const T* Block(const void* record, DWORD cb, DWORD offset) {
  if (static_cast<ULONGLONG>(offset) + sizeof(T) > cb) return nullptr;
  return reinterpret_cast<const T*>(static_cast<const BYTE*>(record) + offset);
}

bool HasRecord(const LogPrinter* lp, DWORD cb) { return lp && cb >= sizeof(LogPrinter); }

}  // namespace

#define KL_LP_TABLE(name, T, countExpr, offsetField)                    \
  BOOL name(const LogPrinter* lp, DWORD cbLp, KLSpan<T>* out) {        \
    *out = {};                                                          \
    if (!HasRecord(lp, cbLp)) return FALSE;                             \
    return Table(lp, cbLp, lp->offsetField, (countExpr), out);          \
  }

KL_LP_TABLE(KLLpResolutions, KLShortEntry, lp->resolutionCount, offResolutions)
KL_LP_TABLE(KLLpFontLists, KLWordEntry, lp->fontListCount, offFontLists)
KL_LP_TABLE(KLLpFontOptions, KLFontOption, lp->fontOptionCount, offFontOptions)
// The lookups use one entry less than the count field says.
KL_LP_TABLE(KLLpPapers, KLModelPaper, lp->paperCountPlusOne ? lp->paperCountPlusOne - 1u : 0u, offPapers)
KL_LP_TABLE(KLLpPaperList, KLModelPaper, lp->paperCountPlusOne, offPapers)
KL_LP_TABLE(KLLpPaperTypes, KLPaperType, lp->paperTypeCount, offPaperTypes)
KL_LP_TABLE(KLLpDestinations, KLDestination, lp->destinationCount, offDestinations)
KL_LP_TABLE(KLLpMemorySizes, KLDwordEntry, lp->memorySizeCount, offMemorySizes)
KL_LP_TABLE(KLLpOptionRoms, KLFontOption, lp->optionRomCount, offOptionRoms)
KL_LP_TABLE(KLLpFormOverlays, KLWordEntry, lp->formOverlayCount, offFormOverlays)
KL_LP_TABLE(KLLpPaperKinds, KLPaperKind, lp->paperKindCount, offPaperKinds)

const KLFreeSizeLimits* KLLpFreeSize(const LogPrinter* lp, DWORD cbLp) {
  return HasRecord(lp, cbLp) ? Block<KLFreeSizeLimits>(lp, cbLp, lp->offFreeSize) : nullptr;
}

const KLPanelRanges* KLLpPanelRanges(const LogPrinter* lp, DWORD cbLp) {
  return HasRecord(lp, cbLp) ? Block<KLPanelRanges>(lp, cbLp, lp->offPanelRanges) : nullptr;
}

BOOL KLLpSources(const LogPrinter* lp, DWORD cbLp, KLSpan<KLSource>* out) {
  *out = {};
  if (!HasRecord(lp, cbLp)) return FALSE;
  const KLSourceHeader* h = Block<KLSourceHeader>(lp, cbLp, lp->offSources);
  if (!h) return FALSE;
  return Table(lp, cbLp, h->offSourceEntries, h->sourceCount, out);
}

namespace {
// Walks the groups (option units or paper sources) from start in order up to group
// last, checking each; fills out with group last.
bool WalkGroups(const LogPrinter* lp, DWORD cb, DWORD start, UINT last, KLOptionUnit* out) {
  // Groups have variable length: each starts where the previous one's ids end.
  DWORD at = start;
  for (UINT i = 0; i <= last; ++i) {
    const KLOptionUnitHeader* h = Block<KLOptionUnitHeader>(lp, cb, at);
    if (!h) return false;
    KLSpan<KLWordEntry> ids;
    KLSpan<KLSource> sources;
    if (!Table(lp, cb, at + sizeof(KLOptionUnitHeader), h->sourceCount, &ids) ||
        !Table(lp, cb, h->offSourceEntries, h->sourceCount, &sources))
      return false;
    if (i == last) {
      out->header = h;
      out->sources = sources;
      out->sourceIds = ids;
    }
    at += sizeof(KLOptionUnitHeader) + 2u * h->sourceCount;
  }
  return true;
}
bool WalkOptionUnits(const LogPrinter* lp, DWORD cb, UINT last, KLOptionUnit* out) {
  return WalkGroups(lp, cb, lp->offOptionUnits, last, out);
}
}  // namespace

BOOL KLLpOptionUnit(const LogPrinter* lp, DWORD cbLp, UINT index, KLOptionUnit* out) {
  *out = {};
  if (!HasRecord(lp, cbLp) || index >= lp->optionUnitCount) return FALSE;
  if (WalkOptionUnits(lp, cbLp, index, out)) return TRUE;
  *out = {};
  return FALSE;
}

BOOL KLLpSourceGroup(const LogPrinter* lp, DWORD cbLp, UINT index, KLOptionUnit* out) {
  *out = {};
  if (!HasRecord(lp, cbLp) || index >= lp->sourceGroupCount) return FALSE;
  if (WalkGroups(lp, cbLp, lp->offSources, index, out)) return TRUE;
  *out = {};
  return FALSE;
}

WORD KLLpResolution(const LogPrinter* lp, DWORD cbLp, UINT index, WORD base) {
  KLSpan<KLShortEntry> shifts;
  if (!KLLpResolutions(lp, cbLp, &shifts) || index >= shifts.count) return 0;
  SHORT s = shifts[index].value;
  // A shift outside 0..15 has no meaning for a 16-bit resolution (and would be
  // undefined for negative values).
  if (s < 0 || s > 15) return 0;
  return static_cast<WORD>(base >> s);
}

BOOL KLCheckLogPrinter(const void* data, DWORD cb) {
  const LogPrinter* lp = static_cast<const LogPrinter*>(data);
  if (!HasRecord(lp, cb)) return FALSE;
  if (lp->baseResX == 0 || lp->baseResY == 0) return FALSE;
  KLSpan<KLShortEntry> res;
  KLSpan<KLWordEntry> words;
  KLSpan<KLFontOption> options;
  KLSpan<KLModelPaper> papers;
  KLSpan<KLPaperType> types;
  KLSpan<KLSource> sources;
  KLSpan<KLDestination> dests;
  KLSpan<KLDwordEntry> memory;
  KLSpan<KLPaperKind> kinds;
  if (!KLLpResolutions(lp, cb, &res) || !KLLpFontLists(lp, cb, &words) ||
      !KLLpFontOptions(lp, cb, &options) || !KLLpPapers(lp, cb, &papers) ||
      !KLLpPaperTypes(lp, cb, &types) || !KLLpSources(lp, cb, &sources) ||
      !KLLpDestinations(lp, cb, &dests) || !KLLpMemorySizes(lp, cb, &memory) ||
      !KLLpOptionRoms(lp, cb, &options) || !KLLpFormOverlays(lp, cb, &words) ||
      !KLLpPaperKinds(lp, cb, &kinds) || !KLLpFreeSize(lp, cb) || !KLLpPanelRanges(lp, cb))
    return FALSE;
  for (const KLShortEntry& s : res)
    if (s.value < 0 || s.value > 15) return FALSE;
  // One walk over all groups (not one per group: a record may claim 65535 groups).
  KLOptionUnit unit;
  return lp->optionUnitCount == 0 || WalkOptionUnits(lp, cb, lp->optionUnitCount - 1u, &unit);
}

BOOL KLCheckPaperTable(const void* data, DWORD cb) {
  if (!data || cb < KL_PAPERTABLE_HEADER_SIZE) return FALSE;
  const PaperTable* t = static_cast<const PaperTable*>(data);
  if (t->recordCount == 0) return FALSE;
  return static_cast<ULONGLONG>(t->recordCount) * sizeof(KLPaperRecord) + KL_PAPERTABLE_HEADER_SIZE <= cb;
}

BOOL KLCheckModelRange(const void* data, DWORD cb) { return data && cb >= 4; }

namespace {
struct RoleKey {
  DWORD role;
  LPCSTR key;
};
// The roles the printer interface's reader knows.
constexpr RoleKey kRoleKeys[] = {
    {KLROLE_RESOURCEMODULE, "ResourceModule"},   {KLROLE_USERIFMODULE, "UserIFModule"},
    {KLROLE_OUTPUTMODULE, "OutputModule"},       {KLROLE_UIRESOURCEMODULE, "UIResourceModule"},
    {KLROLE_TAGFILEMODULE, "TagFileModule"},     {KLROLE_FORM3MODULE, "Form3Module"},
    {KLROLE_HELPFILE, "HelpFile"},               {KLROLE_HELPFILES, "HelpFileS"},
    {KLROLE_DISPMSGMODULE, "DispMsgModule"},     {KLROLE_UMDMODULE, "UMDModule"},
    {KLROLE_MANUALSETDATA, "ManualSetData"},     {KLROLE_STAMPMARKDATA, "StampMarkData"},
    {KLROLE_MNLFILE, "MNLFile"},                 {KLROLE_STMFILE, "STMFile"},
    {KLROLE_TAGDATA, "TagData"},                 {KLROLE_STATUSPRINTMODULE, "StatusPrintModule"},
    {KLROLE_KLWSRUN, "KLWSRUN"},                 {KLROLE_KLWSENV, "KLWSENV"},
    {KLROLE_KLWSTMS, "KLWSTMS"},                 {KLROLE_KLWSRCV, "KLWSRCV"},
};
static_assert(sizeof(kRoleKeys) / sizeof(kRoleKeys[0]) == 20);

// The key of a role in one of the tables, or NULL.
template <size_t N>
LPCSTR KeyOfRole(const RoleKey (&table)[N], DWORD role) {
  for (const RoleKey& r : table)
    if (r.role == role) return r.key;
  return nullptr;
}
}  // namespace

LPCSTR KLModuleRoleKey(DWORD role) { return KeyOfRole(kRoleKeys, role); }

namespace {
// The roles the spool side's reader knows; role 1's key differs from the printer
// interface's.
constexpr RoleKey kSpoolRoleKeys[] = {
    {1, "SplResourceModule"}, {2, "UserIFModule"},     {6, "CompressModule"},    {7, "OutputModule"},
    {10, "OutputModule95"},   {11, "KjlGenModule"},    {12, "PtnGenModule"},     {13, "NameDBModuleP"},
    {14, "NameDBModuleI"},    {15, "MonoModule"},      {16, "DrvPageModule"},    {17, "PrnPageModule"},
    {19, "CMTableData"},      {20, "ColorTransModule"}, {24, "Form3Module"},     {25, "HelpFile"},
    {26, "HelpFileS"},        {27, "IMMDModule"},      {28, "JobConModule"},     {29, "CfgFileI"},
    {30, "DatFileI"},         {31, "UcfFileI"},        {32, "WatFileI"},         {33, "ReplayModuleI"},
    {34, "OutputModuleI"},    {35, "UIModuleI"},       {36, "UIRESModuleI"},     {37, "UIRES2ModuleI"},
    {38, "UtilModuleI"},      {39, "DispMsgModule"},   {40, "PrnInfoModuleI"},   {41, "PrnInfo2ModuleI"},
    {42, "PrnModelIDI"},      {43, "UMDModule"},       {44, "LangIDI"},          {45, "PWTModuleI"},
    {46, "PWT2ModuleI"},      {47, "ModelNameI"},      {48, "ICMCheckSumI"},     {49, "ProgressMeterI"},
    {50, "ExeNameI"},         {51, "ManualSetData"},   {52, "StampMarkData"},    {53, "MNLFile"},
    {54, "STMFile"},          {55, "TagData"},         {56, "RAWHandlerModule"}, {57, "PrePrnI"},
    {58, "PreviewUII"},       {59, "PrePrnJobConI"},   {60, "PrePrnUMRI"},       {61, "PrePrnIMMDI"},
    {62, "PrePrnOutputI"},    {65, "KLWSRUN"},         {66, "KLWSENV"},          {67, "KLWSTMS"},
    {68, "KLWSRCV"},
};
static_assert(sizeof(kSpoolRoleKeys) / sizeof(kSpoolRoleKeys[0]) == 57);
}  // namespace

LPCSTR KLSpoolModuleRoleKey(DWORD role) { return KeyOfRole(kSpoolRoleKeys, role); }

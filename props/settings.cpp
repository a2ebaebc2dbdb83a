// The settings exports: single settings of a devmode that an outside tool keeps in
// its own block, item by item (KLDD_GetCmdLevel, KLDD_GetRange, KLDD_GetData,
// KLDD_SetData, KLDD_GetDrivInfo, KLDD_GetOrgDevMode). Each call opens the printer
// named in the block, loads the model's resources, works on a copy of the block's
// devmode and releases everything; KLDD_SetData writes the copy back. A new value
// is checked against the range KLDD_GetRange gives for its item.
#include "kl/frmpinfo.h"
#include "klstr.h"
#include "propexports.h"
#include "props.h"

namespace {

// Record fields, read and written bytewise: records and blocks may sit anywhere.
SHORT G16(const void* r, DWORD at) {
  // The result is signed: a stored 0xFFFF comes back as -1, so callers that need an offset or a
  // paper number cast it back to WORD.
  SHORT v;
  KLMemcpy(&v, static_cast<const BYTE*>(r) + at, sizeof v);
  return v;
}
void P16(void* r, DWORD at, LONG v) {
  // Only the low 16 bits are kept, so 70000 would be stored as 4464; callers pass values that fit
  // a word.
  const SHORT s = static_cast<SHORT>(v);
  KLMemcpy(static_cast<BYTE*>(r) + at, &s, sizeof s);
}
LONG G32(const void* r, DWORD at) {
  LONG v;
  KLMemcpy(&v, static_cast<const BYTE*>(r) + at, sizeof v);
  return v;
}
void P32(void* r, DWORD at, LONG v) { KLMemcpy(static_cast<BYTE*>(r) + at, &v, sizeof v); }
// A list pointer kept in a record; NULL when the caller gave none.
BYTE* ListAt(const void* r, DWORD at) {
  // The pointer has the width of this build, 4 or 8 bytes, and so has the field it takes in the
  // record.
  BYTE* p;
  KLMemcpy(&p, static_cast<const BYTE*>(r) + at, sizeof p);
  return p;
}
void PutList16(const void* r, DWORD at, const WORD* v, DWORD n) {
  // Without a list nothing is copied, so a caller can ask for the count first and come back with a
  // list. The list must have room for n words, as the record carries no capacity.
  if (BYTE* list = ListAt(r, at))
    for (DWORD i = 0; i < n; ++i) P16(list, 2 * i, v[i]);
}
// A range of listed values: +0 their number, +2 = 2, the list at +4.
INT RangeList(void* r, LONG number, const WORD* v, DWORD n) {
  // number is what the caller reads as the count, while n is how many words are copied; the two
  // are passed separately.
  P16(r, 0, number);
  P16(r, 2, 2);
  PutList16(r, 4, v, n);
  return 0;
}
// A text field of a record (at most 260 bytes with its terminator), or NULL.
bool TextAt(const void* r, DWORD at, LPSTR out) {
  const BYTE* t = static_cast<const BYTE*>(r) + at;
  // True needs a terminator within the first 260 bytes. On false, out holds 260 copied bytes
  // without a terminator and must not be used as a string; out must have room for MAX_PATH
  // characters.
  for (DWORD i = 0; i < MAX_PATH; ++i) {
    out[i] = static_cast<CHAR>(t[i]);
    if (!t[i]) return true;
  }
  return false;
}

// What one call needs, released when it ends.
struct Ctx {
  // Everything starts as null because Open can stop at any step and the destructor runs all the
  // same.
  BYTE* block = nullptr;
  HANDLE h = nullptr;
  HMODULE res = nullptr;
  LogPrinter* lp = nullptr;
  DWORD cbLp = 0;
  PaperTable* pt = nullptr;
  FormBase* fb = nullptr;
  CHAR printer[MAX_PATH] = {};
  PrivateDevmode dm = {};
  ~Ctx() {
    // Release runs in the reverse of the order in Open: the resources go before the module they
    // were obtained with, and the printer handle goes last.
    KLFreeResource(fb);
    KLFreeResource(pt);
    KLFreeResource(lp);
    KLFreeResDLL(res);
    if (h) ClosePrinter(h);
  }
  // The offset is stored as a word but G16 gives it signed. Without the cast to WORD an offset of
  // 36864 would become negative and point in front of the block.
  BYTE* Public() const { return block + static_cast<WORD>(G16(block, KLDD_OFF_PUBLIC)); }
  BYTE* Private() const { return block + static_cast<WORD>(G16(block, KLDD_OFF_PRIVATE)); }
  // Writes both halves of the devmode back to where Open took them from, with the same sizes.
  // Until this runs the caller's devmode is untouched.
  void Store() const {
    KLMemcpy(Public(), &dm.dm, KLDM_PUBLIC_SIZE);
    KLMemcpy(Private(), &dm.priv, KLDM_PRIVATE_SIZE);
  }
  DevmodePrivate& P() { return dm.priv; }
};

// The common steps: the printer of the block, its resources and model, the devmode.
INT Open(BYTE* block, Ctx* c) {
  if (!block) return KLDD_BADARG;
  c->block = block;
  if (!TextAt(block, KLDD_OFF_PRINTER, c->printer)) return KLDD_BADARG;
  // Use access is enough, because settings are changed in the caller's block and not in the
  // printer itself.
  PRINTER_DEFAULTSA defaults = {nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!OpenPrinterA(c->printer, &c->h, &defaults)) {
    // Keeps the destructor from closing a handle that was never opened.
    c->h = nullptr;
    return KLDD_FAILED;
  }
  if (!(c->res = KLLoadResDLL(c->h))) return KLDD_FAILED;
  if (!(c->lp = GetLogPrinter(c->h, c->res, nullptr))) return KLDD_FAILED;
  // The size goes with lp to the KLLp functions that look up the model's lists.
  c->cbLp = KLResourceSize(c->lp);
  // A missing paper table or form base does not fail the call, since many items need neither.
  // Geometry, FormInfo and ConvertPaperToOrg test for null where they depend on one.
  c->pt = static_cast<PaperTable*>(KLGetResource(c->res, KLRID_PAPERTABLE, KLRT_PAPERTABLE));
  c->fb = KLGetFormBase(c->res, c->h, c->lp);
  // The two halves lie apart in the block at their own offsets and are brought together here, so
  // the rest of the code works on one structure.
  KLMemcpy(&c->dm.dm, c->Public(), KLDM_PUBLIC_SIZE);
  KLMemcpy(&c->dm.priv, c->Private(), KLDM_PRIVATE_SIZE);
  return KLDD_OK;
}

// ---------------------------------------------------------------------------
// Papers

// The caller's number of a model paper: 256 for the free size, else the word at 2
// of its PaperTable record.
WORD PaperNumber(const Ctx& c, WORD paperId) {
  return paperId == KLFORM_USER ? KLFORM_USER : static_cast<WORD>(KLGetPaperInfo(c.pt, paperId, KLPI_VALUE));
}

// ConvertPaperToDEVAPI: the caller's number of a form, 0 when it is not a model paper.
WORD ConvertPaperToDEVAPI(const Ctx& c, WORD form) {
  // Two steps are needed: the form base turns the form into a model paper id, and the model's own
  // list then decides whether that paper is offered. An id that resolves but is not in the list
  // still gives 0.
  const WORD paper = KLGetPrnFormId(form, c.fb);
  KLSpan<KLModelPaper> papers;
  if (paper && KLLpPaperList(c.lp, c.cbLp, &papers))
    for (const KLModelPaper& m : papers)
      if (m.paperId == paper) return PaperNumber(c, paper);
  return 0;
}

// ConvertPaperToOrg: the form of a caller's number, 0 when none.
WORD ConvertPaperToOrg(const Ctx& c, WORD number) {
  KLSpan<KLModelPaper> papers;
  // Number 0 stands for no paper in the answers of ConvertPaperToDEVAPI, so it is refused before
  // the search.
  if (!number || !KLLpPaperList(c.lp, c.cbLp, &papers)) return 0;
  for (const KLModelPaper& m : papers) {
    if (PaperNumber(c, m.paperId) != number) continue;
    // Ids up to KLFORM_USER serve directly as form numbers. A higher id is a model paper that has
    // to be reached through a form, so the form base is searched for an entry that refers to it.
    if (m.paperId <= KLFORM_USER) return m.paperId;
    for (WORD i = 0; c.fb && i < c.fb->wCount; ++i)
      if (c.fb->Entries[i].wModelPaper == m.paperId) return c.fb->Entries[i].wFormNumber;
    // The paper exists but no form leads to it, so there is nothing dmPaperSize could hold.
    return 0;
  }
  return 0;
}

// The callers' numbers of every model paper, in list order.
DWORD PaperNumbers(const Ctx& c, WORD* out, DWORD cap) {
  KLSpan<KLModelPaper> papers;
  if (!KLLpPaperList(c.lp, c.cbLp, &papers)) return 0;
  // Counts the numbers stored, not those found, so the result never exceeds cap and the caller can
  // walk its list with it.
  DWORD n = 0;
  for (const KLModelPaper& m : papers)
    if (n < cap) out[n++] = PaperNumber(c, m.paperId);
  return n;
}

LONG Mm(DWORD dots, WORD res) { return static_cast<LONG>(dots * 254u / res); }

// The free-size range in 0.1 mm, margins included: minimum width, length, maximum
// width, length.
bool FreeRange(const Ctx& c, LONG out[4]) {
  const KLFreeSizeLimits* f = KLLpFreeSize(c.lp, c.cbLp);
  if (!f) return false;
  const LogPrinter& l = *c.lp;
  // The margins are added in dots before the conversion, so each bound is rounded once. A minimum
  // of 1000 dots with margins of 50 and 50 at 300 per inch gives 1100 * 254 / 300 = 931.
  out[0] = Mm(f->minWidth + l.marginLeft + l.marginRight, l.baseResX);
  out[1] = Mm(f->minLength + l.marginTop + l.marginBottom, l.baseResY);
  out[2] = Mm(f->maxWidth + l.marginLeft + l.marginRight, l.baseResX);
  out[3] = Mm(f->maxLength + l.marginTop + l.marginBottom, l.baseResY);
  return true;
}

// The paper geometry of the devmode (0.1 mm): width, length, printable width and
// length, left and top margin, the caller's paper number.
INT Geometry(const Ctx& c, LONG out[7]) {
  const LogPrinter& l = *c.lp;
  const auto& p = c.dm.priv;
  const WORD form = static_cast<WORD>(c.dm.dm.dmPaperSize);
  if (form == KLFORM_USER) {
    // Unit 1 means the stored size is already in 0.1 mm; any other unit goes through Convertmminch
    // first.
    out[0] = p.wFreeUnit == 1 ? p.wFreeWidth : static_cast<LONG>(Convertmminch(p.wFreeWidth, FALSE));
    out[1] = p.wFreeUnit == 1 ? p.wFreeLength : static_cast<LONG>(Convertmminch(p.wFreeLength, FALSE));
    // The sheet less both margins: a width of 2100 with margins of 50 and 50 dots at 300 per inch
    // leaves 2100 - 84 = 2016.
    out[2] = out[0] - Mm(l.marginLeft + l.marginRight, l.baseResX);
    out[3] = out[1] - Mm(l.marginTop + l.marginBottom, l.baseResY);
  } else {
    // The paper table is needed for listed papers only; the free size above is worked out from the
    // devmode and the margins.
    if (!c.pt) return KLDD_FAILED;
    const WORD paper = KLGetPrnFormId(form, c.fb);
    // Both values pack the width into the high half and the length into the low half: 0x08340B9A
    // is 2100 by 2970. The size is already in 0.1 mm, while the printable area is in dots and has
    // to go through Mm.
    const ULONG_PTR size = KLGetPaperInfo(c.pt, paper, KLPI_SIZE);
    const ULONG_PTR dots = KLGetPaperInfo(c.pt, paper, KLPI_PRINTABLE);
    if (!paper || !size) return KLDD_NOTOFFERED;
    out[0] = static_cast<LONG>(size >> 16);
    out[1] = static_cast<LONG>(size & 0xFFFF);
    out[2] = Mm(static_cast<DWORD>(dots >> 16), l.baseResX);
    out[3] = Mm(static_cast<DWORD>(dots & 0xFFFF), l.baseResY);
  }
  out[4] = Mm(l.marginLeft, l.baseResX);
  out[5] = Mm(l.marginTop, l.baseResY);
  // This is 0 for a form whose paper the model does not list; the geometry is still returned and
  // the call still succeeds.
  out[6] = ConvertPaperToDEVAPI(c, form);
  return KLDD_OK;
}

// Sets the paper of items 30 and 202: a caller's number of a model paper, and for
// the free size its width and length within the range.
INT SetPaper(Ctx* c, WORD number, LONG width, LONG length) {
  // The paper can be set only in a devmode that declares its paper size field as used.
  if (!(c->dm.dm.dmFields & DM_PAPERSIZE)) return KLDD_BADARG;
  const WORD form = ConvertPaperToOrg(*c, number);
  if (!form) return KLDD_BADARG;
  if (form == KLFORM_USER) {
    LONG r[4];
    if (!FreeRange(*c, r)) return KLDD_FAILED;
    // The bounds are checked before the first write, so a refused size leaves the devmode as it
    // was. For a listed paper width and length are ignored.
    if (width < r[0] || width > r[2] || length < r[1] || length > r[3]) return KLDD_BADARG;
    // The caller's sizes are in 0.1 mm, so the unit has to be set along with them; otherwise
    // Geometry would convert them again. The public and private sizes are kept equal.
    c->P().wFreeUnit = 1;
    c->dm.dm.dmPaperWidth = static_cast<SHORT>(width);
    c->P().wFreeWidth = static_cast<WORD>(width);
    c->dm.dm.dmPaperLength = static_cast<SHORT>(length);
    c->P().wFreeLength = static_cast<WORD>(length);
  }
  c->dm.dm.dmPaperSize = static_cast<SHORT>(form);
  // dmFormName still holds the name of the former paper. Clearing its flag leaves dmPaperSize as
  // the field that counts.
  c->dm.dm.dmFields &= ~DM_FORMNAME;
  return KLDD_OK;
}

// GetZoomRatio: the fixed ratios of the zoom target against the paper.
bool ZoomRatios(Ctx* c) {
  WORD ratio[2];
  // Both papers are read from the devmode, so the zoom target and dmPaperSize must be set before
  // this is called. On failure the old ratios stay.
  if (!KLGetZoomRatio(c->fb, c->P().wZoomTarget, static_cast<WORD>(c->dm.dm.dmPaperSize), ratio)) return false;
  c->P().wZoomX = ratio[0];
  c->P().wZoomY = ratio[1];
  return true;
}

// Ends zooming and makes the output paper the same as the document paper. It reads dmPaperSize, so
// a new paper has to be set first, as items 30 and 202 do.
void ZoomOff(Ctx* c) {
  c->P().wLayout &= ~KLLAYOUT_ZOOM;
  c->P().wZoomX = c->P().wZoomY = 100;
  c->P().wZoomTarget = static_cast<WORD>(c->dm.dm.dmPaperSize);
}

// ---------------------------------------------------------------------------
// The form-overlay module and the tag store, loaded for one call

// SetPaperInfo: a paper record of the FrmPInfo (0.1 mm).
bool PaperInfo(const Ctx& c, WORD form, FrmPaperRecord* r) {
  // Clears the whole record, so fields that are not filled below go to the form-overlay module as
  // 0.
  KLMemset(r, 0, sizeof *r);
  const LogPrinter& l = *c.lp;
  const auto& p = c.dm.priv;
  const WORD paper = KLGetPrnFormId(form, c.fb);
  if (form == KLFORM_USER) {
    r->wWidth = p.wFreeWidth;
    r->wLength = p.wFreeLength;
    r->wPrintableWidth = static_cast<WORD>(p.wFreeWidth - Mm(l.marginLeft + l.marginRight, l.baseResX));
    r->wPrintableLength = static_cast<WORD>(p.wFreeLength - Mm(l.marginTop + l.marginBottom, l.baseResY));
  } else {
    const ULONG_PTR size = KLGetPaperInfo(c.pt, paper, KLPI_SIZE);
    const ULONG_PTR dots = KLGetPaperInfo(c.pt, paper, KLPI_PRINTABLE);
    // A paper without a size entry cannot be described, and FormInfo fails with it.
    if (!size) return false;
    r->wWidth = static_cast<WORD>(size >> 16);
    // The cast keeps the low half, which is the length.
    r->wLength = static_cast<WORD>(size);
    r->wPrintableWidth = static_cast<WORD>(Mm(static_cast<DWORD>(dots >> 16), l.baseResX));
    r->wPrintableLength = static_cast<WORD>(Mm(static_cast<DWORD>(dots & 0xFFFF), l.baseResY));
  }
  r->wPaperId = paper;
  return true;
}

// GetFormInfo: the FrmPInfo of the devmode.
bool FormInfo(const Ctx& c, FrmPInfo* f) {
  KLMemset(f, 0, sizeof *f);
  const auto& p = c.dm.priv;
  if (!c.pt || !c.fb) return false;
  f->wOrientation = c.dm.dm.dmOrientation == DMORIENT_PORTRAIT ? 1 : 2;
  // Document is the paper the page is made for and Output the zoom target it is printed on. Both
  // must resolve; without zoom ZoomOff has made them the same.
  if (!PaperInfo(c, static_cast<WORD>(c.dm.dm.dmPaperSize), &f->Document) || !PaperInfo(c, p.wZoomTarget, &f->Output))
    return false;
  // Merge kinds 1 and 2 put two pages on a sheet and kind 3 puts four. No merge, or another kind,
  // gives 0 rather than 1.
  f->wPagesPerSheet = !(p.wLayout & KLLAYOUT_MERGE) ? 0 : p.wMergeKind == 1 || p.wMergeKind == 2 ? 2
                                                       : p.wMergeKind == 3                    ? 4
                                                                                              : 0;
  f->wZoom = p.wZoomX;
  f->wXResolution = p.wXResolution;
  f->wTwo = 2;
  const bool colour = c.dm.dm.dmColor == DMCOLOR_COLOR;
  f->wColourCode = colour ? 1 : 2;
  f->wFormWord = p.wOverlayOption;
  f->wModelId = c.lp->modelId;
  // Print mode 0 gives 3 whether or not the devmode is in colour. Print mode 2 gives 2 in colour
  // but 0 in monochrome, and the other modes give 0.
  f->wColourMode = p.wPrintMode == 0 ? 3 : colour && p.wPrintMode == 2 ? 2 : 0;
  return true;
}

// The model's form-overlay values, handed to the form-overlay module.
WORD FontIds(const Ctx& c, WORD* out) {
  KLSpan<KLWordEntry> v;
  WORD n = 0;
  if (KLLpFormOverlays(c.lp, c.cbLp, &v))
    for (const KLWordEntry& e : v)
      if (n < 64) out[n++] = e.value;
  return n;
}

// Loads the form-overlay module for the length of one call. A function obtained from Bind can be
// called only while this object lives, because the destructor unloads the module.
struct FormModule {
  HMODULE m = nullptr;
  explicit FormModule(const Ctx& c) : m(LoadOurDll(c.printer, KLROLE_FORM3MODULE)) {}
  ~FormModule() {
    if (m) FreeLibrary(m);
  }
  template <class F>
  F Bind(WORD ordinal) const {
    // GetProcAddress takes an ordinal in the low word of the name pointer, with the rest zero. The
    // result is null when the module did not load or has no such ordinal, so callers test it.
    return m ? reinterpret_cast<F>(GetProcAddress(m, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal))))
             : nullptr;
  }
};

// Registers the overlay of a request through the form-overlay module's ordinal 14;
// the form id it returns, or 0 on failure.
bool SetForm(const Ctx& c, WORD request, WORD requestSub, LPCSTR name, DWORD value, DWORD* formId) {
  FrmPInfo info;
  WORD fonts[64];
  const WORD n = FontIds(c, fonts);
  FormModule fm(c);
  auto set = fm.Bind<KLFormSetProc>(KLFORM_ORD_SET);
  // The order of the chain matters: the function must exist and info must be filled before the
  // module is called. If an earlier test fails formId is not written, which is why callers start
  // it at 0.
  return set && FormInfo(c, &info) && set(&info, fonts, n, request, requestSub, name, value, 0, 0, formId);
}

// Opens the tag store for one call. A non-null th means that the module loaded, that the functions
// were all found and that the store opened, so after ok() the pointers can be used without further
// tests.
struct Tags {
  HMODULE m = nullptr;
  TagHandle* th = nullptr;
  PFN_KLTAGCloseTag close = nullptr;
  PFN_KLTAGGetSubID ids = nullptr;
  PFN_KLTAGGetSubName name = nullptr;
  PFN_KLTAGGetSubstance data = nullptr;
  PFN_KLTAGGetIDFromName find = nullptr;
  explicit Tags(const Ctx& c) : m(LoadOurDll(c.printer, KLROLE_TAGFILEMODULE)) {
    if (!m) return;
    auto open = reinterpret_cast<PFN_KLTAGOpenTag>(GetProcAddress(m, "KLTAGOpenTag"));
    close = reinterpret_cast<PFN_KLTAGCloseTag>(GetProcAddress(m, "KLTAGCloseTag"));
    ids = reinterpret_cast<PFN_KLTAGGetSubID>(GetProcAddress(m, "KLTAGGetSubID"));
    name = reinterpret_cast<PFN_KLTAGGetSubName>(GetProcAddress(m, "KLTAGGetSubName"));
    data = reinterpret_cast<PFN_KLTAGGetSubstance>(GetProcAddress(m, "KLTAGGetSubstance"));
    find = reinterpret_cast<PFN_KLTAGGetIDFromName>(GetProcAddress(m, "KLTAGGetIDFromName"));
    // th is set back to null when opening fails, whatever the call left in it, so the destructor
    // does not close a store that was not opened.
    if (open && close && ids && name && data && find && !open(&th, c.printer, IsMotherLang(c.lp->langId))) th = nullptr;
  }
  ~Tags() {
    // The store is closed before the module goes, because the close function lives in that module.
    if (th) close(th);
    if (m) FreeLibrary(m);
  }
  bool ok() const { return th != nullptr; }
};

// ---------------------------------------------------------------------------
// Item value tables

const WORD kMergeValues[] = {1, 3, 2, 4};
// 10 and 11 are colour, 12 and 13 monochrome; the odd value of each pair is the fine quality. Data
// builds the same numbers from the devmode.
const WORD kPresetValues[] = {10, 11, 12, 13};
// Mode 4 is colour mode 0; modes 2 and 3 are colour mode 2 with variant 0 and 1.
const WORD kManualModes[] = {2, 3, 4};
const WORD kPaperKindCodes[] = {1, 2, 4, 6, 7, 8, 9, 10};  // paper kinds 0..7
// The caller knows these two destinations as 1 and 2 in the data of item 230.
const WORD kDestinations[] = {300, 301};
// Stamp positions 0..4 and the colours of the stamp's colour codes.
const WORD kPositionCodes[] = {1, 2, 4, 8, 16};
// Used in both directions: Data looks up the code of a stored colour and SetStamp the colour of a
// code. A stored colour that is not listed reads as code 0, and an unknown code is stored as
// colour 0.
const struct {
  DWORD rgb;
  WORD code;
} kStampColours[] = {{0, 1}, {0xFF, 32}, {0xFF00, 8}, {0xFFFF, 64}, {0xFF0000, 2}, {0xFF00FF, 16}, {0xFFFF00, 4}};

// Limits a count read from a record to the size of the array it belongs to, so the loop stays
// inside even when the count is larger.
DWORD Count(DWORD n, DWORD cap) { return n < cap ? n : cap; }

// Sources of item 40: the model's first source group, then the optional sources.
DWORD Sources(const Ctx& c, WORD* out, DWORD cap) {
  // Item 40 uses this list both for its range and for its check, so a source that KLDD_GetRange
  // lists is one KLDD_SetData looks for. Ids that occur in both parts are listed twice.
  DWORD n = 0;
  KLOptionUnit g;
  if (KLLpSourceGroup(c.lp, c.cbLp, 0, &g))
    for (const KLWordEntry& id : g.sourceIds)
      if (n < cap) out[n++] = id.value;
  KLDeviceProperty prop;
  if (KLReadDeviceProperty(c.h, c.res, c.lp->modelId, &prop))
    for (WORD i = 0; i < Count(prop.wOptSourceCount, KLDP_MAX_OPT_SOURCES); ++i)
      if (n < cap) out[n++] = prop.wOptSourceIds[i];
  return n;
}

DWORD PaperTypes(const Ctx& c, WORD* out, DWORD cap) {
  KLSpan<KLPaperType> types;
  DWORD n = 0;
  if (KLLpPaperTypes(c.lp, c.cbLp, &types))
    for (const KLPaperType& t : types)
      if (n < cap) out[n++] = t.type == 1 ? 1000 : t.type == 4 ? 2 : 1;
  return n;
}

// An index for which the model gives no resolution is left out, so a 0 never enters the list and
// cannot be accepted as a value.
DWORD Resolutions(const Ctx& c, WORD* out, DWORD cap) {
  DWORD n = 0;
  for (UINT i = 0; i < c.lp->resolutionCount && n < cap; ++i)
    if (WORD r = KLLpResolution(c.lp, c.cbLp, i, c.lp->baseResX)) out[n++] = r;
  return n;
}

// The words are compared as positive numbers, so a negative x matches nothing.
bool In(const WORD* v, DWORD n, LONG x) {
  for (DWORD i = 0; i < n; ++i)
    if (v[i] == x) return true;
  return false;
}

// The overlay level of devmode 282 (bit 14 aside) as the caller's code, 0 for none.
WORD LevelCode(WORD level) {
  // Bit 14 is the colour mark SetLevel adds. Masking it out makes 0x4002 and 2 both answer 256.
  switch (level & ~0x4000u) {
    case 1: return 128;
    case 2: return 256;
    case 3: return 512;
    case 4: return 1024;
    default: return 0;
  }
}
// Devmode 282 from a caller's level code; false for another code.
bool SetLevel(Ctx* c, LONG code) {
  // Code 256 becomes level 2, and 0x4002 in a colour devmode. An unknown code returns before
  // anything is written. The colour mark follows dmColor as it is at the time of this call.
  WORD level = code == 128 ? 1 : code == 256 ? 2 : code == 512 ? 3 : code == 1024 ? 4 : 0;
  if (!level) return false;
  if (c->dm.dm.dmColor == DMCOLOR_COLOR) level |= 0x4000;
  c->P().wOverlayOption = level;
  return true;
}

// ---------------------------------------------------------------------------
// KLDD_GetRange

INT Range(Ctx* c, DWORD item, BYTE* r) {
  const LogPrinter& l = *c->lp;
  WORD list[256];
  switch (item) {
    case 10: P16(r, 0, l.maxCopies); return KLDD_OK;
    case 30:
    case 202: {
      LONG fr[4];
      // Both items need the free-size limits; a model without them fails here even though it may
      // list papers.
      if (!FreeRange(*c, fr)) return KLDD_FAILED;
      const DWORD n = PaperNumbers(*c, list, 256);
      if (item == 30) {
        // Item 30 uses words: the four bounds at +0 to +6, the number of papers at +8 and the list
        // pointer at +10.
        for (int i = 0; i < 4; ++i) P16(r, 2 * i, fr[i]);
        P16(r, 8, static_cast<LONG>(n));
        PutList16(r, 10, list, n);
      } else {
        // Item 202 is the same range in 32-bit fields. The caller must first put 1 and 4 into the
        // two leading fields, otherwise nothing is written.
        if (G32(r, 0) != 1 || G32(r, 4) != 4) return KLDD_BADARG;
        for (int i = 0; i < 4; ++i) P32(r, 8 + 4 * i, fr[i]);
        P32(r, 24, static_cast<LONG>(n));
        if (BYTE* out = ListAt(r, 28))
          for (DWORD i = 0; i < n; ++i) P32(out, 4 * i, list[i]);
      }
      return KLDD_OK;
    }
    case 40: {
      const DWORD n = Sources(*c, list, 256);
      return RangeList(r, static_cast<LONG>(n), list, n);
    }
    case 50: P16(r, 0, 2); return KLDD_OK;
    // PaperTypes fills the list while the arguments are evaluated, which is finished before
    // RangeList reads it. Item 170 works the same way.
    case 60: return RangeList(r, l.paperTypeCount, list, PaperTypes(*c, list, 256));
    case 90: return RangeList(r, 4, kMergeValues, 4);
    // The highest and lowest free zoom ratio in percent, the same limits SetZoom checks.
    case 120: P16(r, 2, 200); P16(r, 4, 50); return KLDD_OK;
    case 130: P16(r, 0, 7); return KLDD_OK;
    case 140:
      if (c->dm.dm.dmColor != DMCOLOR_MONOCHROME) return KLDD_NOTOFFERED;
      // The highest and lowest of two values, 1 to 4 and 1 to 5, matching the check of item 140 in
      // Set.
      P16(r, 6, 4);
      P16(r, 8, 1);
      P16(r, 10, 5);
      P16(r, 12, 1);
      KLMemset(r + 14, 0, 16);
      return KLDD_OK;
    case 160: {
      const bool duplex = l.features & KLLPF_DUPLEX_STANDARD;
      P16(r, 0, duplex ? l.maxBindingMargin : 0);
      P16(r, 4, duplex ? l.maxBindingMargin : 0);
      if (!duplex) P16(r, 6, 0);
      return KLDD_OK;
    }
    case 170: return RangeList(r, l.resolutionCount, list, Resolutions(*c, list, 256));
    // Switches: 1 is the highest value and 0 means off.
    case 180: case 210: case 220: case 250: P16(r, 0, 1); return KLDD_OK;
    case 190: {
      const KLPanelRanges* e = KLLpPanelRanges(c->lp, c->cbLp);
      if (!e) return KLDD_FAILED;
      // The two highest values come first, then the two lowest, then the step. Set applies that
      // one step to both values.
      P16(r, 0, e->max1);
      P16(r, 2, e->max2);
      P16(r, 4, e->min1);
      P16(r, 6, e->min2);
      P16(r, 8, e->step1);
      return KLDD_OK;
    }
    case 230: return RangeList(r, l.destinationCount, kDestinations, 2);
    case 240:
      // Here the record is input as well: the caller chooses in its first word which of three
      // lists it wants.
      switch (G16(r, 0)) {
        case 1: P16(r, 2, 4); P16(r, 4, 2); PutList16(r, 6, kPresetValues, 4); return KLDD_OK;
        case 3: P16(r, 2, 3); P16(r, 4, 2); PutList16(r, 6, kManualModes, 3); return KLDD_OK;
        case 2: {
          Tags t(*c);
          if (!t.ok()) return KLDD_FAILED;
          // The first call, without a buffer, gives the number of entries and the second fetches
          // the ids. The number is checked against 256 between the two so that the ids fit the
          // array, and a different number the second time fails the call.
          const WORD n = t.ids(t.th, nullptr, KLTAG_KIND_MANUAL);
          WORD ids[256];
          if (n > 256 || (n && t.ids(t.th, ids, KLTAG_KIND_MANUAL) != n)) return KLDD_FAILED;
          P16(r, 2, n);
          // The size of one list entry in bytes, where the other kinds give 2.
          P16(r, 4, 32);
          if (BYTE* out = ListAt(r, 6))
            for (WORD i = 0; i < n; ++i) {
              CHAR name[MAX_PATH];
              // An entry without a name becomes an empty text but keeps its place, so the list
              // still has n entries.
              if (t.name(t.th, ids[i], name, KLTAG_KIND_MANUAL) == KLTAG_NOT_FOUND) name[0] = 0;
              // Cuts the name to 31 characters so that it fits its 32-byte entry with the
              // terminator.
              name[31] = 0;
              KLMemset(out + 32 * i, 0, 32);
              KLStrcpy(reinterpret_cast<LPSTR>(out + 32 * i), name);
            }
          return KLDD_OK;
        }
        default: return KLDD_BADARG;
      }
    case 260: P16(r, 0, 116); return KLDD_OK;
    case 280: return RangeList(r, l.paperKindCount, kPaperKindCodes, 8);
    default: return KLDD_UNKNOWN;  // 20 and 270 have no range
  }
}

// ---------------------------------------------------------------------------
// KLDD_GetData

INT Data(Ctx* c, DWORD item, BYTE* r) {
  const DEVMODEW& dm = c->dm.dm;
  const DevmodePrivate& p = c->dm.priv;
  const DWORD fields = dm.dmFields;
  switch (item) {
    case 10:
      // A field the devmode does not declare as used has no value to give, so the item answers as
      // unknown.
      if (!(fields & DM_COPIES)) return KLDD_UNKNOWN;
      P16(r, 0, dm.dmCopies);
      return KLDD_OK;
    case 20:
      if (!(fields & DM_ORIENTATION)) return KLDD_UNKNOWN;
      P16(r, 0, dm.dmOrientation == DMORIENT_PORTRAIT ? 1 : 2);
      return KLDD_OK;
    case 30:
    case 202: {
      // For item 202 the leading fields are the caller's to fill, as in Range; the values follow
      // from +8.
      if (item == 202 && (G32(r, 0) != 1 || G32(r, 4) != 4)) return KLDD_BADARG;
      if (!(fields & DM_PAPERSIZE)) return KLDD_UNKNOWN;
      LONG g[7];
      // The geometry goes into a local array first, so on an error the caller's record stays as it
      // was.
      if (INT e = Geometry(*c, g)) return e;
      for (int i = 0; i < 7; ++i) item == 30 ? P16(r, 2 * i, g[i]) : P32(r, 8 + 4 * i, g[i]);
      return KLDD_OK;
    }
    case 40:
      if (!(fields & DM_DEFAULTSOURCE)) return KLDD_UNKNOWN;
      // A 32-bit field, as for the paper type of item 60; most other single values are words.
      P32(r, 0, dm.dmDefaultSource);
      return KLDD_OK;
    case 50: P16(r, 0, dm.dmColor == DMCOLOR_COLOR ? 2 : 1); return KLDD_OK;
    case 60: {
      // The reverse of the mapping in Set: type 0 is 1, type 1 is 1000 and type 4 is 2. A stored
      // type with no code is answered as a bad argument.
      const LONG v = p.wPaperType == 0 ? 1 : p.wPaperType == 1 ? 1000 : p.wPaperType == 4 ? 2 : 0;
      if (!v) return KLDD_BADARG;
      P32(r, 0, v);
      return KLDD_OK;
    }
    case 90:
      if (!(p.wLayout & KLLAYOUT_MERGE)) {
        P16(r, 0, 0);
        P16(r, 2, 0);
        return KLDD_OK;
      }
      P16(r, 4, (p.wLayout & KLLAYOUT_MERGE_FRAME) ? 1 : 0);
      if (p.wMergeKind == 3) {
        P16(r, 0, 4);
        // Undoes the table four in SetMerge: stored order 1 was the caller's 3 and stored order 2
        // the caller's 2. The line for two pages below does the same with 4, 5 and 6.
        P16(r, 2, p.wMergeOrder == 1 ? 3 : p.wMergeOrder == 2 ? 2 : p.wMergeOrder == 3 ? 4 : 1);
      } else {
        P16(r, 0, 2);
        P16(r, 2, p.wMergeOrder == 5 ? 3 : p.wMergeOrder == 6 ? 2 : 1);
      }
      return KLDD_OK;
    case 120:
      if (p.wLayout & KLLAYOUT_ZOOM) {
        // Mode 1 is a ratio the user chose and mode 3 one worked out from the two papers. A fixed
        // zoom can differ in width and length, so KLCheckZoomRatio is asked for the single value
        // to report.
        if (p.wLayout & KLLAYOUT_FREE_RATIO) {
          P16(r, 8, 1);
          P16(r, 0, p.wZoomX);
        } else {
          P16(r, 8, 3);
          P16(r, 10, (p.wLayout & KLLAYOUT_CENTER_ZOOM) ? 1 : 3);
          P16(r, 0, KLCheckZoomRatio(p.wZoomX, p.wZoomY));
        }
        P16(r, 6, ConvertPaperToDEVAPI(*c, p.wZoomTarget));
      } else {
        P16(r, 8, 0);
        P16(r, 0, p.wZoomX);
        P16(r, 6, ConvertPaperToDEVAPI(*c, static_cast<WORD>(dm.dmPaperSize)));
      }
      return KLDD_OK;
    case 130: {
      // Only form mode 1 with a registered form is an overlay of this item; the modes of item 260
      // answer 0 here.
      if (p.wFormMode != 1 || p.lOverlayFormId == 0) {
        P16(r, 0, 0);
        return KLDD_OK;
      }
      FrmPInfo info;
      WORD fonts[64];
      const WORD n = FontIds(*c, fonts);
      FormModule fm(*c);
      auto find = fm.Bind<KLFormFindProc>(KLFORM_ORD_FIND);
      DWORD slot = 0;
      CHAR path[KLFORM_PATH_SIZE] = {};
      WORD word = 0;
      // The module writes its part straight into the record from +4. The words before it are
      // filled only after success.
      if (!find || !FormInfo(*c, &info) ||
          !find(&info, n, fonts, static_cast<DWORD>(p.lOverlayFormId), &slot, path, &word, r + 4))
        return KLDD_FAILED;
      // The sign of the form id tells the kind: negative ids answer 2 and positive ones 4.
      P16(r, 0, p.lOverlayFormId < 0 ? 2 : 4);
      P16(r, 2, word);
      return KLDD_OK;
    }
    case 140:
      if (dm.dmColor != DMCOLOR_MONOCHROME) return KLDD_NOTOFFERED;
      // The constant that Set in turn demands in this field.
      P16(r, 0, 2);
      P16(r, 2, p.Manual.wValueA);
      P16(r, 4, p.Manual.wValueB);
      return KLDD_OK;
    case 160: {
      if (!(c->lp->features & KLLPF_DUPLEX_STANDARD)) return KLDD_NOTOFFERED;
      KLDeviceProperty prop;
      // The model's feature flag says duplex is possible, while the device property says whether
      // this printer has the unit. Without the unit duplex is answered as off, even when the
      // devmode has the layout bit.
      const bool unit = KLReadDeviceProperty(c->h, c->res, c->lp->modelId, &prop) && (prop.bFlags & KLDPF_DUPLEX);
      if (unit && (p.wLayout & KLLAYOUT_DUPLEX)) {
        P16(r, 0, 1);
        P16(r, 2, p.wBindEdge == 1 || p.wBindEdge == 2 ? p.wBindEdge : 0);
        P16(r, 4, p.wBindMargin1);
        P16(r, 6, p.wBindMargin2);
      } else {
        P16(r, 0, 0);
        P16(r, 4, 0);
        P16(r, 6, 0);
      }
      return KLDD_OK;
    }
    case 170: P16(r, 0, p.wXResolution); return KLDD_OK;
    case 180: P16(r, 0, (p.wLayout & KLLAYOUT_REVERSE_ORIENT) ? 1 : 0); return KLDD_OK;
    case 190: P16(r, 0, p.sPanel1); P16(r, 2, p.sPanel2); return KLDD_OK;
    case 210: P16(r, 0, (p.wLayout & KLLAYOUT_BIT11) ? 1 : 0); return KLDD_OK;
    case 220: P16(r, 0, dm.dmCollate == DMCOLLATE_TRUE ? 1 : 0); return KLDD_OK;
    case 230: P16(r, 0, p.wDestination == 301 ? 2 : 1); return KLDD_OK;
    case 240:
      if (p.wManual) {
        const WORD mode = p.Manual.wColorMode;
        // Colour mode 0 is the caller's 4, and mode 2 is 2 or 3 by the variant. Any other mode has
        // no code and is not offered.
        const LONG v = mode == 0 ? 4 : mode == 2 ? (p.Manual.wVariant ? 3 : 2) : 0;
        if (!v) return KLDD_NOTOFFERED;
        // A tag id means the setting came from a named entry, so the answer is kind 2 with the
        // name looked up again. Without one it is kind 3 and no name is written.
        if (p.Manual.wTagId) {
          Tags t(*c);
          CHAR name[MAX_PATH];
          if (!t.ok() || t.name(t.th, p.Manual.wTagId, name, KLTAG_KIND_MANUAL) == KLTAG_NOT_FOUND) return KLDD_FAILED;
          P16(r, 0, 2);
          KLStrcpy(reinterpret_cast<LPSTR>(r + 4), name);
        } else {
          P16(r, 0, 3);
        }
        P16(r, 2, v);
      } else {
        P16(r, 0, 1);
        // Monochrome adds 2 and fine quality adds 1 to 10, so fine monochrome is 13.
        P16(r, 2, 10 + (dm.dmColor != DMCOLOR_COLOR) * 2 + (p.wQuality ? 1 : 0));
      }
      return KLDD_OK;
    case 250: {
      if (!(p.wLayout & KLLAYOUT_STAMP)) {
        P16(r, 0, 0);
        return KLDD_OK;
      }
      const StampMark& s = p.Stamp;
      CHAR name[MAX_PATH] = {};
      // A stamp of no named entry has no name to look up.
      if (s.wTagId) {
        Tags t(*c);
        if (!t.ok() || t.name(t.th, s.wTagId, name, KLTAG_KIND_STAMP) == KLTAG_NOT_FOUND) return KLDD_FAILED;
      }
      P16(r, 0, 1);
      // The name has 32 bytes in the record, so it is cut to 31 characters and the terminator.
      name[31] = 0;
      KLMemset(r + 14, 0, 32);
      KLStrcpy(reinterpret_cast<LPSTR>(r + 14), name);
      // The stored position is an index and the caller's code a single bit: position 3 reads as 8.
      // An index past the table gives 0.
      P16(r, 2, s.wPosition < 5 ? kPositionCodes[s.wPosition] : 0);
      P16(r, 4, s.sXOffset);
      P16(r, 6, s.sYOffset);
      P16(r, 8, s.wSize);
      WORD colour = 0;
      for (const auto& k : kStampColours)
        if (k.rgb == s.dwColor) colour = k.code;
      P16(r, 10, colour);
      P16(r, 12, s.wDensity);
      if (s.wKind) {
        P16(r, 46, 1);
        P16(r, 48, s.wFontId);
        P16(r, 50, s.wStyle & 3);
        P16(r, 52, s.sAngle);
      } else {
        P16(r, 46, 0);
      }
      // The stored text is copied and terminated by force, because a devmode may hold a text that
      // fills its field to the last byte. Copying from the field directly could then run on past
      // it.
      CHAR text[sizeof s.szText];
      KLMemcpy(text, s.szText, sizeof text);
      text[sizeof text - 1] = 0;
      KLStrcpy(reinterpret_cast<LPSTR>(r + 54), text);
      return KLDD_OK;
    }
    case 260: {
      // Modes 68 and 96 are stored alike and told apart by the sign of the form id; 80 is marked
      // by the sub-mode and 72 has a form mode of its own. Everything else is 64, no overlay.
      const LONG v = p.wFormMode == 2 ? (p.wFormSubMode ? 80 : p.lOverlayFormId < 0 ? 68 : 96)
                   : p.wFormMode == 3 ? 72
                                      : 64;
      // Without a registered form there is nothing to ask the module for, so it is not loaded.
      if (v == 64 || p.lOverlayFormId == 0) {
        P16(r, 0, 64);
        return KLDD_OK;
      }
      FormModule fm(*c);
      auto info = fm.Bind<KLFormInfoProc>(KLFORM_ORD_INFO);
      if (!info || !info(static_cast<DWORD>(p.lOverlayFormId), r + 4)) return KLDD_FAILED;
      P16(r, 0, v);
      return KLDD_OK;
    }
    case 270: {
      const WORD code = LevelCode(p.wOverlayOption);
      if (!code) return KLDD_FAILED;
      // The level sits behind a text field of 260 bytes that begins at +4.
      P16(r, 264, code);
      return KLDD_OK;
    }
    case 280: {
      const WORD k = p.wPaperKind;
      // The index is tested before the table is used, so a stored kind past the eight entries
      // answers 2 and does not read beyond it.
      P16(r, 0, k == 0 ? 1 : k >= 2 && k <= 7 ? kPaperKindCodes[k] : 2);
      return KLDD_OK;
    }
    default: return KLDD_UNKNOWN;
  }
}

// ---------------------------------------------------------------------------
// KLDD_SetData

INT SetMerge(Ctx* c, const BYTE* r) {
  DevmodePrivate& p = c->P();
  const SHORT pages = G16(r, 0), order = G16(r, 2);
  if (pages == 0) {
    // Only the switch goes; kind and order stay in the devmode.
    p.wLayout &= ~KLLAYOUT_MERGE;
    return KLDD_OK;
  }
  // Indexed by the caller's order less one: order 2 of two pages is stored as 6 and order 3 of
  // four pages as 1. Data reverses both tables.
  static const WORD two[] = {4, 6, 5}, four[] = {0, 2, 1, 3};
  if ((pages != 2 && pages != 4) || order < 1 || order > (pages == 2 ? 3 : 4)) return KLDD_BADARG;
  p.wLayout |= KLLAYOUT_MERGE;
  p.wMergeKind = pages == 2 ? 1 : 3;
  p.wMergeOrder = pages == 2 ? two[order - 1] : four[order - 1];
  if (G16(r, 4) == 1) p.wLayout |= KLLAYOUT_MERGE_FRAME;
  else p.wLayout &= ~KLLAYOUT_MERGE_FRAME;
  return KLDD_OK;
}

INT SetZoom(Ctx* c, const BYTE* r) {
  DevmodePrivate& p = c->P();
  const SHORT mode = G16(r, 8);
  if (mode == 0) {
    ZoomOff(c);
    return KLDD_OK;
  }
  if (mode != 1 && mode != 3) return KLDD_BADARG;
  const WORD target = ConvertPaperToOrg(*c, static_cast<WORD>(G16(r, 6)));
  if (!target) return KLDD_BADARG;
  // Set before the ratios are worked out, because ZoomRatios takes the target from the devmode.
  p.wZoomTarget = target;
  if (mode == 1) {
    const SHORT ratio = G16(r, 0);
    if (ratio < 50 || ratio > 200) return KLDD_BADARG;
    p.wLayout |= KLLAYOUT_ZOOM | KLLAYOUT_FREE_RATIO;
    p.wZoomX = p.wZoomY = static_cast<WORD>(ratio);
    return KLDD_OK;
  }
  // The free-ratio bit must go, otherwise Data would report mode 1 and a later paper change would
  // not work out the ratios again.
  p.wLayout = static_cast<WORD>((p.wLayout | KLLAYOUT_ZOOM) & ~KLLAYOUT_FREE_RATIO);
  if (!ZoomRatios(c)) return KLDD_FAILED;
  if (G16(r, 10) == 1) p.wLayout |= KLLAYOUT_CENTER_ZOOM;
  else p.wLayout &= ~KLLAYOUT_CENTER_ZOOM;
  return KLDD_OK;
}

INT SetDuplex(Ctx* c, const BYTE* r) {
  DevmodePrivate& p = c->P();
  if (!(c->lp->features & KLLPF_DUPLEX_STANDARD)) return KLDD_NOTOFFERED;
  KLDeviceProperty prop;
  // Duplex must already be on in the devmode and the unit present. This item changes the edge and
  // margins of a duplex job or ends it, but does not start one.
  if (!KLReadDeviceProperty(c->h, c->res, c->lp->modelId, &prop) || !(prop.bFlags & KLDPF_DUPLEX) ||
      !(p.wLayout & KLLAYOUT_DUPLEX))
    return KLDD_BADARG;
  const SHORT duplex = G16(r, 0), edge = G16(r, 2), m1 = G16(r, 4), m2 = G16(r, 6);
  const SHORT most = static_cast<SHORT>(c->lp->maxBindingMargin);
  if (duplex < 0 || duplex > 2 || edge < 0 || edge > 2 || m1 < 0 || m1 > most || m2 < 0 || m2 > most)
    return KLDD_BADARG;
  if (duplex == 0) {
    p.wLayout &= ~KLLAYOUT_DUPLEX;
    p.wBindEdge = p.wBindMargin1 = p.wBindMargin2 = 0;
    return KLDD_BADARG;  // the devmode changed, the answer stays the bad-argument one
  }
  p.wLayout |= KLLAYOUT_DUPLEX;
  p.wBindEdge = static_cast<WORD>(edge);
  p.wBindMargin1 = static_cast<WORD>(m1);
  p.wBindMargin2 = static_cast<WORD>(m2);
  // Edge 1 in portrait and any other edge in landscape give horizontal; the two mixed cases give
  // vertical. Edge 1 in landscape, for example, compares true with false and becomes vertical.
  c->dm.dm.dmDuplex = (edge == 1) == (c->dm.dm.dmOrientation == DMORIENT_PORTRAIT) ? DMDUP_HORIZONTAL : DMDUP_VERTICAL;
  return KLDD_OK;
}

INT SetManual(Ctx* c, const BYTE* r) {
  DevmodePrivate& p = c->P();
  DEVMODEW& dm = c->dm.dm;
  const SHORT kind = G16(r, 0), v = G16(r, 2);
  switch (kind) {
    case 1: {
      if (!In(kPresetValues, 4, v)) return KLDD_BADARG;
      // Value 11 is colour and fine, so it gives quality 1 and 600 in both directions; value 12 is
      // neither and gives 300.
      const bool colour = v == 10 || v == 11, fine = v == 11 || v == 13;
      p.wManual = 0;
      dm.dmColor = colour ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
      p.Manual.wColorMode = 2;
      p.wQuality = fine ? 1 : 0;
      p.wXResolution = p.wYResolution = fine ? 600 : 300;
      return KLDD_OK;
    }
    case 2: {
      CHAR name[MAX_PATH];
      if (!TextAt(r, 4, name)) return KLDD_BADARG;
      Tags t(*c);
      if (!t.ok()) return KLDD_FAILED;
      const WORD id = t.find(t.th, name, KLTAG_KIND_MANUAL);
      // The entry is read into a local first, so a failed lookup or read leaves the manual setting
      // in the devmode intact.
      ManualSetting m;
      if (id == KLTAG_NOT_FOUND || !t.data(t.th, id, &m, sizeof m, KLTAG_KIND_MANUAL)) return KLDD_FAILED;
      p.wManual = 1;
      p.Manual = m;
      return KLDD_OK;
    }
    case 3:
      if (!In(kManualModes, 3, v)) return KLDD_BADARG;
      p.wManual = 1;
      // Without a tag id the setting counts as unnamed. An id left over from an earlier named
      // setting would make Data answer kind 2 with that name.
      p.Manual.wTagId = 0;
      dm.dmColor = DMCOLOR_COLOR;
      p.Manual.wColorMode = v == 4 ? 0 : 2;
      // Mode 4 has no variant, so the stored one is kept.
      if (v != 4) p.Manual.wVariant = v == 3 ? 1 : 0;
      return KLDD_OK;
    default: return KLDD_BADARG;
  }
}

INT SetStamp(Ctx* c, const BYTE* r) {
  DevmodePrivate& p = c->P();
  if (G16(r, 0) != 1) {
    // The stamp's values stay in the devmode; only its switch is cleared.
    p.wLayout &= ~KLLAYOUT_STAMP;
    return KLDD_OK;
  }
  CHAR text[MAX_PATH];
  // Everything that has a range is read and checked before the first write, so a refused record
  // leaves the old stamp in place.
  const SHORT x = G16(r, 4), y = G16(r, 6), size = G16(r, 8), density = G16(r, 12), angle = G16(r, 52);
  const bool textMark = G16(r, 46) != 0;
  // The record's values within the ranges a stamp mark has.
  if (!TextAt(r, 54, text) || x < -50 || x > 50 || y < -50 || y > 50 || size < 0 || size > 100 || density < 0 ||
      density > 100 || (textMark && (angle < -180 || angle > 180)))
    return KLDD_BADARG;
  StampMark& s = p.Stamp;
  p.wLayout |= KLLAYOUT_STAMP;
  const SHORT pos = G16(r, 2);
  // The reverse of kPositionCodes. Code 1 and any unlisted code give position 0.
  s.wPosition = pos == 2 ? 1 : pos == 4 ? 2 : pos == 8 ? 3 : pos == 16 ? 4 : 0;
  s.sXOffset = x;
  s.sYOffset = y;
  s.wSize = static_cast<WORD>(size);
  s.wDensity = static_cast<WORD>(density);
  s.wKind = textMark ? 1 : 0;
  // Font, style and angle belong to a text mark only. For the other kind they are neither checked
  // nor changed, just as Data leaves them out.
  if (textMark) {
    s.wFontId = static_cast<WORD>(G16(r, 48));
    s.wStyle = static_cast<WORD>(G16(r, 50) & 3);
    s.sAngle = angle;
  }
  KLMemset(s.szText, 0, sizeof s.szText);
  KLStrcpy(s.szText, text);
  s.dwColor = 0;
  for (const auto& k : kStampColours)
    if (k.code == G16(r, 10)) s.dwColor = k.rgb;
  return KLDD_OK;
}

INT SetOverlayMode(Ctx* c, const BYTE* r) {
  DevmodePrivate& p = c->P();
  const SHORT mode = G16(r, 0);
  if (mode == 64) {
    // Form mode 1 is not an overlay of this item, so Data then answers 64. A form mode of 0 stays
    // 0.
    if (p.wFormMode) p.wFormMode = 1;
    return KLDD_OK;
  }
  if (mode != 68 && mode != 72 && mode != 80 && mode != 96) return KLDD_BADARG;
  // The level comes first because SetForm passes it to the module, through the overlay option that
  // FormInfo copies from the devmode.
  if (!SetLevel(c, G16(r, 264))) return KLDD_BADARG;
  p.wFormMode = mode == 72 ? 3 : 2;
  p.wFormSubMode = mode == 80 ? 1 : 0;
  DWORD id = 0;
  if (!SetForm(*c, static_cast<WORD>(mode), static_cast<WORD>(G16(r, 264)), nullptr, 0, &id)) {
    // The form id still belongs to an earlier form; form mode 0 keeps it from being read with the
    // new mode.
    p.wFormMode = 0;
    return KLDD_FAILED;
  }
  p.lOverlayFormId = static_cast<LONG>(id);
  return KLDD_OK;
}

INT Set(Ctx* c, DWORD item, ULONG_PTR arg) {
  DEVMODEW& dm = c->dm.dm;
  DevmodePrivate& p = c->P();
  const DWORD fields = dm.dmFields;
  // Item 60 uses the argument as a 32-bit number. The others use its low word as a signed one, so
  // 0x1FFFF arrives as -1.
  const LONG value = item == 60 ? static_cast<LONG>(arg) : static_cast<SHORT>(arg);
  const BYTE* r = reinterpret_cast<const BYTE*>(arg);
  // The items whose argument is the address of a record. For the rest 0 is an ordinary value, so
  // null is refused for these alone.
  static const DWORD kRecordItems[] = {30, 90, 120, 130, 140, 160, 190, 202, 230, 240, 250, 260, 270};
  for (DWORD k : kRecordItems)
    if (k == item && !r) return KLDD_BADARG;
  WORD list[256];
  switch (item) {
    case 10:
      if (!(fields & DM_COPIES)) return KLDD_BADARG;
      if (value < 1 || value > c->lp->maxCopies) return KLDD_BADARG;
      dm.dmCopies = static_cast<SHORT>(value);
      return KLDD_OK;
    case 20:
      if (!(fields & DM_ORIENTATION)) return KLDD_BADARG;
      // Any value other than 1 selects landscape; there is no bad value for this item.
      dm.dmOrientation = value == 1 ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
      return KLDD_OK;
    case 30: {
      INT e = SetPaper(c, static_cast<WORD>(G16(r, 4)), G16(r, 0), G16(r, 2));
      if (e) return e;
      // A new paper affects the zoom. Without zoom the target must follow the paper, and a ratio
      // fixed by the two papers has to be worked out again. A free ratio stays as the user chose
      // it.
      if (!(p.wLayout & KLLAYOUT_ZOOM)) {
        ZoomOff(c);
      } else if (!(p.wLayout & KLLAYOUT_FREE_RATIO) && !ZoomRatios(c)) {
        return KLDD_FAILED;
      }
      return KLDD_OK;
    }
    case 202: {
      if (G32(r, 0) != 1 || G32(r, 4) != 4) return KLDD_BADARG;
      INT e = SetPaper(c, static_cast<WORD>(G32(r, 16)), G32(r, 8), G32(r, 12));
      if (e) return e;
      // Unlike item 30, this item ends any zoom.
      ZoomOff(c);
      return KLDD_OK;
    }
    case 40:
      if (!(fields & DM_DEFAULTSOURCE)) return KLDD_BADARG;
      if (!In(list, Sources(*c, list, 256), value)) return KLDD_BADARG;
      dm.dmDefaultSource = static_cast<SHORT>(value);
      return KLDD_OK;
    case 50:
      if (value != DMCOLOR_COLOR && value != DMCOLOR_MONOCHROME) return KLDD_BADARG;
      dm.dmColor = static_cast<SHORT>(value);
      return KLDD_OK;
    case 60: {
      // 0xFFFF marks a value without a type. A known value must also be among those the model
      // lists.
      const WORD type = value == 1 ? 0 : value == 2 ? 4 : value == 1000 ? 1 : 0xFFFF;
      if (type == 0xFFFF || !In(list, PaperTypes(*c, list, 256), value)) return KLDD_BADARG;
      p.wPaperType = type;
      return KLDD_OK;
    }
    case 90: return SetMerge(c, r);
    case 120: return SetZoom(c, r);
    case 130: {
      const SHORT kind = G16(r, 0);
      if (kind < 0 || kind > 7) return KLDD_BADARG;
      if (kind == 0) {
        p.wFormMode = 0;
        return KLDD_OK;
      }
      CHAR name[MAX_PATH];
      // The level has to be in the devmode before SetForm, which passes it on to the module.
      if (!TextAt(r, 4, name) || !SetLevel(c, G16(r, 264))) return KLDD_BADARG;
      DWORD id = 0;
      // An empty name is passed as null. The form mode and id are written only after the module
      // has accepted the request.
      if (!SetForm(*c, static_cast<WORD>(kind), 0, name[0] ? name : nullptr, static_cast<DWORD>(G16(r, 2)), &id))
        return KLDD_FAILED;
      p.wFormMode = 1;
      p.lOverlayFormId = static_cast<LONG>(id);
      return KLDD_OK;
    }
    case 140: {
      if (dm.dmColor != DMCOLOR_MONOCHROME) return KLDD_NOTOFFERED;
      const SHORT a = G16(r, 2), b = G16(r, 4);
      if (G16(r, 0) != 2 || a < 1 || a > 4 || b < 1 || b > 5) return KLDD_BADARG;
      p.Manual.wValueA = static_cast<WORD>(a);
      p.Manual.wValueB = static_cast<WORD>(b);
      return KLDD_OK;
    }
    case 160: return SetDuplex(c, r);
    case 170:
      if (!In(list, Resolutions(*c, list, 256), value)) return KLDD_BADARG;
      p.wXResolution = p.wYResolution = static_cast<WORD>(value);
      return KLDD_OK;
    case 180:
    case 210: {
      const WORD bit = item == 180 ? KLLAYOUT_REVERSE_ORIENT : KLLAYOUT_BIT11;
      if (value != 0 && value != 1) return KLDD_BADARG;
      p.wLayout = static_cast<WORD>(value ? p.wLayout | bit : p.wLayout & ~bit);
      return KLDD_OK;
    }
    case 190: {
      const KLPanelRanges* e = KLLpPanelRanges(c->lp, c->cbLp);
      if (!e) return KLDD_FAILED;
      // The step is the divisor of the test below, so 0 must not get that far.
      if (e->step1 <= 0) return KLDD_NOTOFFERED;
      const SHORT top = G16(r, 0), left = G16(r, 2);
      // Both values must be multiples of the step and within their own bounds: with a step of 5,
      // 10 can pass and 12 cannot.
      if (top % e->step1 || left % e->step1 || top < e->min1 || top > e->max1 || left < e->min2 || left > e->max2)
        return KLDD_BADARG;
      p.sPanel1 = top;
      p.sPanel2 = left;
      return KLDD_OK;
    }
    case 220:
      if (value != 0 && value != 1) return KLDD_BADARG;
      dm.dmCollate = static_cast<SHORT>(value);
      return KLDD_OK;
    case 230: {
      const SHORT v = G16(r, 0);
      KLSpan<KLDestination> dests;
      const WORD dest = v == 2 ? 301 : v == 1 ? 300 : 0;
      bool offered = false;
      if (dest && KLLpDestinations(c->lp, c->cbLp, &dests))
        for (const KLDestination& d : dests) offered = offered || d.destinationId == dest;
      if (!offered) return KLDD_BADARG;
      p.wDestination = dest;
      return KLDD_OK;
    }
    case 240: return SetManual(c, r);
    case 250: return SetStamp(c, r);
    case 260: return SetOverlayMode(c, r);
    // Changes the level alone; no form is registered again.
    case 270: return SetLevel(c, G16(r, 264)) ? KLDD_OK : KLDD_BADARG;
    case 280: {
      DWORD kind = 0;
      while (kind < 8 && kPaperKindCodes[kind] != value) ++kind;
      // The index found is the kind: value 6 is kind 3, which needs a model with at least four
      // kinds. An unlisted value ends the search at 8.
      if (kind == 8 || kind >= c->lp->paperKindCount) return KLDD_BADARG;
      p.wPaperKind = static_cast<WORD>(kind);
      return KLDD_OK;
    }
    default: return KLDD_UNKNOWN;
  }
}

}  // namespace

extern "C" {

INT KLDD_GetCmdLevel(DWORD dwIgnored, DWORD dwItem) {
  (void)dwIgnored;
  switch (dwItem) {
    case 10: case 20: case 30: case 40: case 120: case 130: case 140: case 202: return 2;
    case 50: case 60: case 90: case 160: case 170: case 180: case 190: case 210: case 220: case 230: case 240:
      return 3;
    // Items 250, 260, 270 and 280 also answer -1, although the data calls know them.
    default: return -1;
  }
}

INT KLDD_GetRange(BYTE* pBlock, DWORD dwItem, void* pRecord) {
  // Tested before Open, so a call without a record opens no printer.
  if (!pRecord) return KLDD_BADARG;
  Ctx c;
  if (INT e = Open(pBlock, &c)) return e;
  return Range(&c, dwItem, static_cast<BYTE*>(pRecord));
}

INT KLDD_GetData(BYTE* pBlock, DWORD dwItem, void* pRecord) {
  if (!pRecord) return KLDD_BADARG;
  Ctx c;
  if (INT e = Open(pBlock, &c)) return e;
  return Data(&c, dwItem, static_cast<BYTE*>(pRecord));
}

INT KLDD_SetData(BYTE* pBlock, DWORD dwItem, ULONG_PTR arg) {
  Ctx c;
  // The argument is not tested here, because whether it is a value or an address depends on the
  // item; Set decides that.
  if (INT e = Open(pBlock, &c)) return e;
  INT r = Set(&c, dwItem, arg);
  // The copy goes back after a failure too, as switching duplex off relies on: it changes the
  // devmode and still answers with an error. A path in Set that must leave the block unchanged
  // therefore has to check before it writes.
  if (r != KLDD_UNKNOWN) c.Store();
  return r;
}

// The text of the block at +2 and the word 40 at +0, never more than the 34 bytes
// the size query answers.
INT KLDD_GetDrivInfo(BYTE* pBlock, BYTE* pOut) {
  // The size query comes first and needs no block.
  if (!pOut) return KLDD_DRIVINFO_SIZE;
  if (!pBlock) return KLDD_BADARG;
  P16(pOut, 0, KLDD_DRIVINFO_WORD);
  DWORD i = 0;
  // Copies at most 31 characters, to +2 up to +32, which leaves the last of the 34 bytes for the
  // terminator.
  for (; i + 1 < KLDD_DRIVINFO_SIZE - 2 && pBlock[KLDD_OFF_TEXT + i]; ++i) pOut[2 + i] = pBlock[KLDD_OFF_TEXT + i];
  pOut[2 + i] = 0;
  return KLDD_DRIVINFO_SIZE;
}

INT KLDD_GetOrgDevMode(void* a, void* b) {
  (void)a;
  (void)b;
  // Neither argument is used and nothing is written; the answer is the same for every call.
  return 1;
}

}  // extern "C"

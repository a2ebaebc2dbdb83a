// The form table: KLGetFormBase and KLFillForm (the user table, or in kernel builds
// the kernel table from the engine's forms), KLAddForms (user builds), the entry
// rules both tables share (KLFormRangeAndArea, KLMatchModelPaper) and the FormBase
// queries (KLFindFormEntry, KLGetFormId, KLGetPrnFormId, KLGetFormImageArea,
// KLGetFormMMSize, KLGetFormName, KLGetZoomRatio).
#include "forms.h"

#include "klres.h"
#include "klstr.h"

namespace {

// The user-defined size takes the size of this paper and this string as its name.
constexpr WORD kUserSizePaper = 9;
constexpr UINT kUserSizeNameId = 20;
#if !defined(KL_BUILD_KERNEL)
// Model papers with ids above this are the model's own and are added to the spooler.
constexpr WORD kFirstOwnPaper = 515;
#endif
// Margin of an imageable area the spooler gives unusable (0.1 mm), and the distance
// from the edge below which the spooler's area counts as unusable (micrometres).
constexpr LONG kInset = 50;
constexpr LONG kMinEdgeUm = 5000;
// A form this close to the free-size range (micrometres) counts as inside it.
constexpr LONG kRangeSlack = 50;

UINT EntryLimit(const FormBase* fb) {
  UINT n = fb->wCount;
  if (fb->wCapacity && n > fb->wCapacity) n = fb->wCapacity;
  return n;
}

void InsetArea(FormEntry* e) {
  e->rcImageArea = {kInset, kInset, e->lWidth - kInset, e->lLength - kInset};
}

void CopyName(LPWSTR dst, LPCWSTR src) {
  UINT i = 0;
  if (src)
    for (; i < KLFORM_NAME_CCH - 1 && src[i]; i++) dst[i] = src[i];
  dst[i] = 0;
}

// The spooler's forms, level 1: the engine's in kernel builds.
BOOL SpoolerForms(HANDLE hPrinter, BYTE* block, DWORD cb, DWORD* pNeeded, DWORD* pCount) {
#if defined(KL_BUILD_KERNEL)
  return EngEnumForms(hPrinter, 1, block, cb, pNeeded, pCount);
#else
  return EnumFormsW(hPrinter, 1, block, cb, pNeeded, pCount);
#endif
}

DWORD LastError() {
#if defined(KL_BUILD_KERNEL)
  return EngGetLastError();
#else
  return GetLastError();
#endif
}

// The spooler's forms (level 1) in a new block (KLAllocBlock); NULL on failure.
FORM_INFO_1W* EnumForms(HANDLE hPrinter, DWORD* pCount) {
  DWORD needed = 0, count = 0;
  *pCount = 0;
  if (SpoolerForms(hPrinter, nullptr, 0, &needed, &count)) {
    // No forms at all: an empty list.
    return static_cast<FORM_INFO_1W*>(KLAllocBlock(sizeof(FORM_INFO_1W)));
  }
  if (LastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return nullptr;
  BYTE* block = static_cast<BYTE*>(KLAllocBlock(needed));
  if (!block) return nullptr;
  if (!SpoolerForms(hPrinter, block, needed, &needed, &count) ||
      static_cast<ULONGLONG>(count) * sizeof(FORM_INFO_1W) > needed) {
    KLFreeResource(block);
    return nullptr;
  }
  *pCount = count;
  return reinterpret_cast<FORM_INFO_1W*>(block);
}

BOOL NameFlag(const LogPrinter* lp) { return !IsMotherLang(lp->langId); }

}  // namespace

const FormEntry* KLFindFormEntry(const FormBase* pFormBase, WORD wForm) {
  if (!pFormBase) return nullptr;
  UINT n = EntryLimit(pFormBase);
  for (UINT i = 0; i < n; i++)
    if (pFormBase->Entries[i].wFormNumber == wForm) return &pFormBase->Entries[i];
  return nullptr;
}

WORD KLGetFormId(const FormBase* pFormBase, LPCWSTR pName) {
  if (!pFormBase || !pName) return 0;
  UINT n = EntryLimit(pFormBase);
  for (UINT i = 0; i < n; i++) {
    const FormEntry& e = pFormBase->Entries[i];
    if (e.wFormNumber && KLWStrcmp(e.szName, pName) == 0) return e.wFormNumber;
  }
  return 0;
}

WORD KLGetPrnFormId(WORD wForm, const FormBase* pFormBase) {
  const FormEntry* e = KLFindFormEntry(pFormBase, wForm);
  return e ? e->wModelPaper : 0;
}

BOOL KLGetFormImageArea(WORD wForm, const FormBase* pFormBase, RECT* pArea) {
  const FormEntry* e = KLFindFormEntry(pFormBase, wForm);
  if (!e || !pArea) return 0;
  *pArea = e->rcImageArea;
  return 1;
}

BOOL KLGetFormMMSize(WORD wForm, const FormBase* pFormBase, WORD* pWidth, WORD* pLength) {
  const FormEntry* e = KLFindFormEntry(pFormBase, wForm);
  if (!e) return 0;
  if (pWidth) *pWidth = static_cast<WORD>(e->lWidth);
  if (pLength) *pLength = static_cast<WORD>(e->lLength);
  return 1;
}

BOOL KLGetFormName(WORD wForm, const FormBase* pFormBase, LPWSTR pName) {
  const FormEntry* e = KLFindFormEntry(pFormBase, wForm);
  if (!e || !pName) return 0;
  CopyName(pName, e->szName);
  return 1;
}

BOOL KLGetZoomRatio(const FormBase* pFormBase, WORD wFormA, WORD wFormB, WORD pRatio[2]) {
  const FormEntry* a = KLFindFormEntry(pFormBase, wFormA);
  const FormEntry* b = KLFindFormEntry(pFormBase, wFormB);
  if (!a || !b || !pRatio || b->lWidth == 0 || b->lLength == 0) return 0;
  pRatio[0] = static_cast<WORD>(static_cast<LONGLONG>(a->lWidth) * 100 / b->lWidth);
  pRatio[1] = static_cast<WORD>(static_cast<LONGLONG>(a->lLength) * 100 / b->lLength);
  return 1;
}

WORD KLFormRangeAndArea(const FORM_INFO_1W* pForm, const LogPrinter* pLogPrinter, FormEntry* e) {
  // The free-size range in micrometres (dots x 25400 / base resolution).
  static const KLFreeSizeLimits kNone = {};
  const KLFreeSizeLimits* lim = KLLpFreeSize(pLogPrinter, KLResourceSize(pLogPrinter));
  if (!lim) lim = &kNone;
  LONG resX = pLogPrinter->baseResX ? pLogPrinter->baseResX : 1;
  LONG resY = pLogPrinter->baseResY ? pLogPrinter->baseResY : 1;
  LONG minW = lim->minWidth * 25400 / resX, maxW = lim->maxWidth * 25400 / resX;
  LONG minL = lim->minLength * 25400 / resY, maxL = lim->maxLength * 25400 / resY;

  const RECTL& a = pForm->ImageableArea;
  if (a.left < kMinEdgeUm || a.top < kMinEdgeUm || a.right > maxW - kMinEdgeUm || a.bottom > maxL - kMinEdgeUm)
    InsetArea(e);
  else
    e->rcImageArea = {a.left / 100, a.top / 100, a.right / 100, a.bottom / 100};

  LONG cx = pForm->Size.cx, cy = pForm->Size.cy;
  return cx >= minW - kRangeSlack && cx <= maxW + kRangeSlack && cy >= minL - kRangeSlack && cy <= maxL + kRangeSlack
             ? KLFORM_INSIDE
             : KLFORM_OUTSIDE;
}

UINT KLMatchModelPaper(const KLSpan<KLModelPaper>& papers, const PaperTable* pPaperTable, LONG width, LONG length) {
  for (UINT i = 0; i < papers.count; i++) {
    ULONG_PTR size = KLGetPaperInfo(pPaperTable, papers[i].paperId, KLPI_SIZE);
    if (size == 0) break;  // a paper missing from the table ends the search
    if (static_cast<LONG>(size >> 16) == width && static_cast<LONG>(size & 0xFFFF) == length) return i;
  }
  return papers.count;
}

#if defined(KL_BUILD_KERNEL)

namespace {

// The model's PaperTable inside the engine's mapped resource module, checked; NULL
// when missing or damaged.
const PaperTable* FindPaperTable(HMODULE hModule) {
  ULONG cb = 0;
  const void* data = EngFindResource(hModule, KLRID_PAPERTABLE, KLRT_PAPERTABLE, &cb);
  return data && KLCheckPaperTable(data, cb) ? static_cast<const PaperTable*>(data) : nullptr;
}

}  // namespace

BOOL KLFillForm(HMODULE hModule, const FORM_INFO_1W* pForm, FormBase* pFormBase, const LogPrinter* pLogPrinter,
                WORD wFormNumber, const PaperTable* pPaperTable, WORD wIndex, WORD /*wUnused*/, BOOL* pAdded) {
  if (!pForm || !pFormBase || !pLogPrinter || !pAdded) return 0;
  if (wIndex >= pFormBase->wCapacity) return 0;
  *pAdded = 0;

  // The first model paper of the form's size in 0.1 mm (the whole 32-bit sizes
  // compared); the list's count comes through KLLpPapers (a count of 0 is none).
  KLSpan<KLModelPaper> papers;
  KLLpPapers(pLogPrinter, KLResourceSize(pLogPrinter), &papers);
  LONG width = pForm->Size.cx / 100, length = pForm->Size.cy / 100;
  UINT hit = KLMatchModelPaper(papers, pPaperTable, width, length);
  const KLModelPaper* match = hit < papers.count ? &papers[hit] : nullptr;

  FormEntry* e = &pFormBase->Entries[wIndex];
  *e = FormEntry{};
  e->wFormNumber = wFormNumber;
  e->wModelPaper = match ? match->paperId : KLFORM_NO_PAPER;
  e->lWidth = width;
  e->lLength = length;
  e->wFlags = KLFormRangeAndArea(pForm, pLogPrinter, e);
  if (match) {
    UINT nameId = static_cast<UINT>(KLGetPaperInfo(pPaperTable, match->paperId, KLPI_NAMEID));
    KLLoadString(hModule, nameId, e->szName, KLFORM_NAME_CCH, NameFlag(pLogPrinter));
  }
  if (e->szName[0] == 0) CopyName(e->szName, pForm->pName);
  *pAdded = 1;
  return 1;
}

FormBase* KLGetFormBase(HMODULE hModule, HANDLE hPrinter, const LogPrinter* pLogPrinter) {
  if (!pLogPrinter) return nullptr;
  const PaperTable* table = FindPaperTable(hModule);
  if (!table) return nullptr;
  DWORD formCount = 0;
  FORM_INFO_1W* forms = EnumForms(hPrinter, &formCount);
  if (!forms) return nullptr;

  // Room for every spooler form taken and the user-defined size after them.
  DWORD taken = formCount < KLFORM_MAX_SPOOLER ? formCount : KLFORM_MAX_SPOOLER;
  DWORD capacity = taken + 1;
  auto* fb = static_cast<FormBase*>(KLAllocBlock(offsetof(FormBase, Entries) + capacity * sizeof(FormEntry)));
  if (!fb) {
    KLFreeResource(forms);
    return nullptr;
  }
  fb->wCapacity = static_cast<WORD>(capacity);

  WORD entries = 0;
  for (DWORD i = 0; i < taken; i++) {
    BOOL added = 0;
    if (!KLFillForm(hModule, &forms[i], fb, pLogPrinter, static_cast<WORD>(i + 1), table, entries, 0, &added)) {
      KLFreeResource(forms);
      KLFreeResource(fb);
      return nullptr;
    }
    if (added) entries++;
  }
  KLFreeResource(forms);

  FormEntry* user = &fb->Entries[entries];
  ULONG_PTR size = KLGetPaperInfo(table, kUserSizePaper, KLPI_SIZE);
  user->wFormNumber = KLFORM_USER;
  user->wModelPaper = KLFORM_NO_PAPER;
  user->lWidth = static_cast<LONG>(size >> 16);
  user->lLength = static_cast<LONG>(size & 0xFFFF);
  InsetArea(user);
  KLLoadString(hModule, kUserSizeNameId, user->szName, KLFORM_NAME_CCH, NameFlag(pLogPrinter));
  fb->wCount = static_cast<WORD>(entries + 1);
  return fb;
}

#else

BOOL KLFillForm(HMODULE hModule, const FORM_INFO_1W* pForm, FormBase* pFormBase,
                const LogPrinter* pLogPrinter, WORD wFormNumber, const PaperTable* pPaperTable,
                WORD wEntries, WORD* pMatched, BOOL* pAdded) {
  if (!pForm || !pFormBase || !pLogPrinter || !pMatched || !pAdded) return 0;
  *pAdded = 0;
  KLSpan<KLModelPaper> papers;
  KLLpPapers(pLogPrinter, KLResourceSize(pLogPrinter), &papers);

  LONG cx = pForm->Size.cx, cy = pForm->Size.cy;
  // A model paper of the same size (compared as 16-bit values in 0.1 mm).
  UINT match = KLMatchModelPaper(papers, pPaperTable, static_cast<WORD>(cx / 100), static_cast<WORD>(cy / 100));

  UINT index;
  if (match < papers.count) {
    if (match >= pFormBase->wCapacity) return 0;
    if (pFormBase->Entries[match].wFormNumber != 0) return 1;  // a second form of that size
    index = match;
  } else {
    if (wEntries < *pMatched) return 0;
    index = papers.count + (wEntries - *pMatched);
    if (index >= pFormBase->wCapacity) return 0;
  }
  if (match < papers.count) (*pMatched)++;

  FormEntry* e = &pFormBase->Entries[index];
  e->wFormNumber = wFormNumber;
  e->lWidth = cx / 100;
  e->lLength = cy / 100;
  e->wFlags |= KLFormRangeAndArea(pForm, pLogPrinter, e);
  e->wModelPaper = match < papers.count ? papers[match].paperId : KLFORM_NO_PAPER;

  e->szName[0] = 0;
  if (match < papers.count) {
    UINT nameId = static_cast<UINT>(KLGetPaperInfo(pPaperTable, papers[match].paperId, KLPI_NAMEID));
    KLLoadString(hModule, nameId, e->szName, KLFORM_NAME_CCH, NameFlag(pLogPrinter));
  }
  // A model paper without its name string keeps the spooler's name.
  if (e->szName[0] == 0) CopyName(e->szName, pForm->pName);
  *pAdded = 1;
  return 1;
}

FormBase* KLGetFormBase(HMODULE hModule, HANDLE hPrinter, const LogPrinter* pLogPrinter) {
  if (!pLogPrinter) return nullptr;
  DWORD formCount = 0;
  FORM_INFO_1W* forms = EnumForms(hPrinter, &formCount);
  if (!forms) return nullptr;
  KLSpan<KLModelPaper> papers;
  KLLpPapers(pLogPrinter, KLResourceSize(pLogPrinter), &papers);

  // Room for the reserved model-paper entries, every spooler form taken and the
  // user-defined size: unmatched forms go after the reserved entries.
  DWORD taken = formCount < KLFORM_MAX_SPOOLER ? formCount : KLFORM_MAX_SPOOLER;
  DWORD capacity = papers.count + taken + 1;
  if (capacity > 0xFFFF) capacity = 0xFFFF;
  FormBase* fb = static_cast<FormBase*>(
      KLAllocBlock(offsetof(FormBase, Entries) + capacity * sizeof(FormEntry)));
  PaperTable* table = fb ? static_cast<PaperTable*>(KLGetResource(hModule, KLRID_PAPERTABLE, KLRT_PAPERTABLE))
                         : nullptr;
  if (!table) {
    if (fb) KLFreeResource(fb);
    KLFreeResource(forms);
    return nullptr;
  }
  fb->wCapacity = static_cast<WORD>(capacity);

  WORD added = 0, matched = 0;
  BOOL ok = 1;
  // Form numbers stay below the user-defined size's 256: a spooler form past the
  // 255th is not taken, even when earlier ones were skipped as duplicates.
  for (DWORD i = 0; i < formCount && i < KLFORM_MAX_SPOOLER && added < KLFORM_MAX_SPOOLER; i++) {
    BOOL one = 0;
    if (!KLFillForm(hModule, &forms[i], fb, pLogPrinter, static_cast<WORD>(i + 1), table, added, &matched,
                    &one)) {
      ok = 0;
      break;
    }
    if (one) added++;
  }
  KLFreeResource(forms);
  if (!ok) {
    KLFreeResource(table);
    KLFreeResource(fb);
    return nullptr;
  }

  // Reserved entries of model papers no spooler form matched stay empty: close the
  // gaps so that the count covers every entry.
  UINT used = papers.count + (added - matched), n = 0;
  for (UINT i = 0; i < used && i < fb->wCapacity; i++) {
    if (fb->Entries[i].wFormNumber == 0) continue;
    if (n != i) fb->Entries[n] = fb->Entries[i];
    n++;
  }
  for (UINT i = n; i < fb->wCapacity; i++) fb->Entries[i] = FormEntry{};

  FormEntry* user = &fb->Entries[n];
  ULONG_PTR size = KLGetPaperInfo(table, kUserSizePaper, KLPI_SIZE);
  user->wFormNumber = KLFORM_USER;
  user->wModelPaper = KLFORM_NO_PAPER;
  user->lWidth = static_cast<WORD>(size >> 16);
  user->lLength = static_cast<WORD>(size);
  InsetArea(user);
  KLLoadString(hModule, kUserSizeNameId, user->szName, KLFORM_NAME_CCH, NameFlag(pLogPrinter));
  fb->wCount = static_cast<WORD>(n + 1);
  KLFreeResource(table);
  return fb;
}

BOOL KLAddForms(HMODULE hModule, HANDLE hPrinter, const LogPrinter* pLogPrinter,
                const PaperTable* pPaperTable) {
  if (!pLogPrinter || !pPaperTable) return 0;
  KLSpan<KLModelPaper> papers;
  KLLpPapers(pLogPrinter, KLResourceSize(pLogPrinter), &papers);
  DWORD formCount = 0;
  FORM_INFO_1W* forms = EnumForms(hPrinter, &formCount);
  BOOL ok = 1;
  for (const KLModelPaper& paper : papers) {
    if (paper.paperId < kFirstOwnPaper) continue;
    ULONG_PTR size = KLGetPaperInfo(pPaperTable, paper.paperId, KLPI_SIZE);
    if (size == 0) continue;
    WCHAR name[KLFORM_NAME_CCH] = {};
    UINT nameId = static_cast<UINT>(KLGetPaperInfo(pPaperTable, paper.paperId, KLPI_NAMEID));
    if (KLLoadString(hModule, nameId, name, KLFORM_NAME_CCH, NameFlag(pLogPrinter)) <= 0) {
      ok = 0;  // a form needs a name
      continue;
    }
    LONG cx = static_cast<LONG>(size >> 16) * 100, cy = static_cast<LONG>(size & 0xFFFF) * 100;
    FORM_INFO_1W fi = {};
    fi.Flags = FORM_PRINTER;
    fi.pName = name;
    fi.Size = {cx, cy};
    fi.ImageableArea = {0, 0, cx, cy};
    BOOL exists = 0;
    for (DWORD i = 0; forms && i < formCount && !exists; i++) {
      const FORM_INFO_1W& f = forms[i];
      exists = KLWStrcmp(f.pName, name) == 0 && f.Size.cx == cx && f.Size.cy == cy &&
               f.ImageableArea.right == cx && f.ImageableArea.bottom == cy;
    }
    if (exists) continue;
    if (!AddFormW(hPrinter, 1, reinterpret_cast<LPBYTE>(&fi)) &&
        !SetFormW(hPrinter, name, 1, reinterpret_cast<LPBYTE>(&fi)))
      ok = 0;
  }
  if (forms) KLFreeResource(forms);
  return ok;
}

#endif  // KL_BUILD_KERNEL

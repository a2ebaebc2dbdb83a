// The kernel form table and the kernel forms of the string helpers: the spooler's
// forms through the engine (EngEnumForms), strings and the PaperTable straight from
// the resource module the engine mapped. kgdi::KLGetFormBase, KLFreeFormBase,
// KLFillForm, IsMotherLang, GETACP (KLLoadString is shared: kernel/devfont).
#include <cstring>

#include "klres.h"
#include "setup.h"

namespace kgdi {

namespace {

// The user-defined size takes the size of this paper and this string as its name.
constexpr WORD kUserSizePaper = 9;
constexpr UINT kUserSizeNameId = 20;
// The user-defined size's imageable area: an inset of this many 0.1 mm on every side.
constexpr LONG kInset = 50;

void InsetArea(FormEntry* e) { e->rcImageArea = {kInset, kInset, e->lWidth - kInset, e->lLength - kInset}; }

void CopyName(LPWSTR dst, LPCWSTR src) {
  UINT i = 0;
  if (src)
    for (; i < KLFORM_NAME_CCH - 1 && src[i]; i++) dst[i] = src[i];
  dst[i] = 0;
}

// Strings of the model's language come from the mother-language set only when the
// engine's code page is that language's.
BOOL NotNative(const LogPrinter* lp) { return !IsMotherLang(lp->langId); }

// The model's PaperTable inside the mapped resource module, checked; NULL when
// missing or damaged.
const PaperTable* FindPaperTable(HANDLE hResModule) {
  ULONG cb = 0;
  const void* data = EngFindResource(hResModule, KLRID_PAPERTABLE, KLRT_PAPERTABLE, &cb);
  return data && KLCheckPaperTable(data, cb) ? static_cast<const PaperTable*>(data) : nullptr;
}

// The spooler's forms (level 1) in a new engine block, or NULL; *pCount forms.
FORM_INFO_1W* EnumForms(HANDLE hPrinter, DWORD* pCount) {
  DWORD needed = 0, count = 0;
  *pCount = 0;
  if (EngEnumForms(hPrinter, 1, nullptr, 0, &needed, &count))
    return static_cast<FORM_INFO_1W*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(FORM_INFO_1W), KLPDEV_POOL_TAG));
  if (EngGetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return nullptr;
  BYTE* block = static_cast<BYTE*>(EngAllocMem(FL_ZERO_MEMORY, needed, KLPDEV_POOL_TAG));
  if (!block) return nullptr;
  if (!EngEnumForms(hPrinter, 1, block, needed, &needed, &count) ||
      static_cast<ULONGLONG>(count) * sizeof(FORM_INFO_1W) > needed) {
    EngFreeMem(block);
    return nullptr;
  }
  *pCount = count;
  return reinterpret_cast<FORM_INFO_1W*>(block);
}

}  // namespace

UINT GETACP() {
  USHORT oem = 0, ansi = 0;
  EngGetCurrentCodePage(&oem, &ansi);
  return ansi;
}

BOOL IsMotherLang(LANGID langId) {
  WORD primary = PRIMARYLANGID(langId), sub = langId & 0xFC00u;
  switch (GETACP()) {
    case 932: return primary == 0x11;
    case 936: return primary == 0x04 && sub == 0x0800;
    case 949: return primary == 0x12;
    case 950: return primary == 0x04 && sub == 0x0400;
    default: return 0;
  }
}

BOOL KLFillForm(HANDLE hResModule, const FORM_INFO_1W* pForm, FormBase* pFormBase, const LogPrinter* pLogPrinter,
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
    KLLoadString(hResModule, nameId, e->szName, KLFORM_NAME_CCH, NotNative(pLogPrinter));
  }
  if (e->szName[0] == 0) CopyName(e->szName, pForm->pName);
  *pAdded = 1;
  return 1;
}

FormBase* KLGetFormBase(HANDLE hResModule, HANDLE hPrinter, const LogPrinter* pLogPrinter) {
  if (!pLogPrinter) return nullptr;
  const PaperTable* table = FindPaperTable(hResModule);
  if (!table) return nullptr;
  DWORD formCount = 0;
  FORM_INFO_1W* forms = EnumForms(hPrinter, &formCount);
  if (!forms) return nullptr;

  // Room for every spooler form taken and the user-defined size after them.
  DWORD taken = formCount < KLFORM_MAX_SPOOLER ? formCount : KLFORM_MAX_SPOOLER;
  DWORD capacity = taken + 1;
  auto* fb = static_cast<FormBase*>(
      EngAllocMem(FL_ZERO_MEMORY, offsetof(FormBase, Entries) + capacity * sizeof(FormEntry), KLPDEV_POOL_TAG));
  if (!fb) {
    EngFreeMem(forms);
    return nullptr;
  }
  fb->wCapacity = static_cast<WORD>(capacity);

  WORD entries = 0;
  for (DWORD i = 0; i < taken; i++) {
    BOOL added = 0;
    if (!KLFillForm(hResModule, &forms[i], fb, pLogPrinter, static_cast<WORD>(i + 1), table, entries, 0, &added)) {
      EngFreeMem(forms);
      EngFreeMem(fb);
      return nullptr;
    }
    if (added) entries++;
  }
  EngFreeMem(forms);

  FormEntry* user = &fb->Entries[entries];
  ULONG_PTR size = KLGetPaperInfo(table, kUserSizePaper, KLPI_SIZE);
  user->wFormNumber = KLFORM_USER;
  user->wModelPaper = KLFORM_NO_PAPER;
  user->lWidth = static_cast<LONG>(size >> 16);
  user->lLength = static_cast<LONG>(size & 0xFFFF);
  InsetArea(user);
  KLLoadString(hResModule, kUserSizeNameId, user->szName, KLFORM_NAME_CCH, NotNative(pLogPrinter));
  fb->wCount = static_cast<WORD>(entries + 1);
  return fb;
}

void KLFreeFormBase(FormBase* pFormBase) {
  if (pFormBase) EngFreeMem(pFormBase);
}

}  // namespace kgdi

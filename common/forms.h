// The driver's form table (FormBase), built from the spooler's forms and the model's
// papers, and the model's papers added to the spooler: KLGetFormBase, KLFillForm
// (user and kernel forms), KLAddForms (user builds), the entry rules
// KLFormRangeAndArea and KLMatchModelPaper, and the
// queries KLGetFormId, KLGetPrnFormId, KLGetFormImageArea,
// KLGetFormMMSize, KLGetFormName, KLGetZoomRatio.
#pragma once

#include <windows.h>

#include <cstddef>

#include "klmodel.h"

// The form number and model paper of the user-defined size, and of "no model paper".
#define KLFORM_USER 256
#define KLFORM_NO_PAPER 256
// Spooler forms get the form numbers 1..255; the table takes at most 255 of them.
#define KLFORM_MAX_SPOOLER 255
// FormEntry.wFlags: where the form lies against the model's free-size range.
#define KLFORM_OUTSIDE 0x0001u
#define KLFORM_INSIDE 0x0002u
#define KLFORM_NAME_CCH 32

struct FormEntry {
  WORD wFormNumber;    // 0: the dmPaperSize value; KLFORM_USER for the user-defined size
  WORD wModelPaper;    // 2: model paper id, KLFORM_NO_PAPER when none matches
  LONG lWidth;         // 4: 0.1 mm
  LONG lLength;        // 8
  RECT rcImageArea;    // 12: left, top, right, bottom (0.1 mm)
  WCHAR szName[KLFORM_NAME_CCH];  // 28
  WORD wFlags;         // 92: KLFORM_OUTSIDE / KLFORM_INSIDE
};

// A zero-filled block: the entry count, then the entries; the last entry is the
// user-defined size. wCapacity (in the padding before the entries) is the number of
// entries the block has room for; every writer checks it.
struct FormBase {
  WORD wCount;
  WORD wCapacity;
  FormEntry Entries[1];
};

static_assert(sizeof(FormEntry) == 96);
static_assert(offsetof(FormEntry, lWidth) == 4 && offsetof(FormEntry, lLength) == 8);
static_assert(offsetof(FormEntry, rcImageArea) == 12 && offsetof(FormEntry, szName) == 28);
static_assert(offsetof(FormEntry, wFlags) == 92);
static_assert(offsetof(FormBase, Entries) == 4);

#if defined(KL_BUILD_KERNEL)
// The kernel form table: the engine's forms (EngEnumForms, form numbers 1, 2, ... in
// enumeration order, at most 255), each through KLFillForm, then the user-defined
// size (form 256: the size of PaperTable paper 9, an inset of 5 mm on every side,
// string 20 in the model's language). The PaperTable is read in place from the
// engine's mapped module. Returns a KLAllocBlock block (free with KLFreeResource),
// or NULL: no memory, no form list, no sound PaperTable.
[[nodiscard]] FormBase* KLGetFormBase(HMODULE hModule, HANDLE hPrinter, const LogPrinter* pLogPrinter);
// Fills entry wIndex from one spooler form: its number, the first model paper of the
// same size in 0.1 mm (or 256), the sizes, the range flag and imageable area
// (KLFormRangeAndArea), and the paper's name string in the model's language or the
// form's own name. wUnused is not read. Returns 1 with *pAdded set, or 0 when an
// argument is missing or wIndex lies beyond the table's capacity.
BOOL KLFillForm(HMODULE hModule, const FORM_INFO_1W* pForm, FormBase* pFormBase, const LogPrinter* pLogPrinter,
                WORD wFormNumber, const PaperTable* pPaperTable, WORD wIndex, WORD wUnused, BOOL* pAdded);
#else
// Builds the form table of the printer: every spooler form (form numbers 1, 2, ...
// in enumeration order, at most 255) with its size, imageable area and name, linked
// to the model paper of the same size, then the user-defined size (form 256: the
// size of paper 9, string 20 as its name). Model papers that no spooler form matched
// leave no empty entries behind. pLogPrinter is a KLGetResource block (its tables
// are read within its size). Returns a GlobalAlloc block (free with
// KLFreeResource), or NULL: the spooler's form list cannot be read, no PaperTable,
// no memory. A spooler without forms gives a table of the user-defined size only.
[[nodiscard]] FormBase* KLGetFormBase(HMODULE hModule, HANDLE hPrinter, const LogPrinter* pLogPrinter);

// Fills the entry of one spooler form. A form of the size of model paper i takes the
// reserved entry i (the first "number of model papers" entries), or is skipped when
// that entry is taken already; any other form takes the next entry after the
// reserved ones. *pMatched counts the reserved entries taken so far (in/out);
// *pAdded says whether an entry was filled. Returns 1, or 0 when the entry would lie
// beyond the table's capacity or an argument is missing.
BOOL KLFillForm(HMODULE hModule, const FORM_INFO_1W* pForm, FormBase* pFormBase,
                const LogPrinter* pLogPrinter, WORD wFormNumber, const PaperTable* pPaperTable,
                WORD wEntries, WORD* pMatched, BOOL* pAdded);
#endif

// The parts of an entry that the spooler form (sizes in micrometres) and the model
// alone decide, shared by this table and the kernel driver's. pLogPrinter is a
// KLGetResource block (read within its size).
// Sets e->rcImageArea: the form's imageable area in 0.1 mm, or an inset of 5 mm on
// every side when that area comes within 5 mm of the form's top or left edge or of
// the model's largest free width or length (e->lWidth and e->lLength must be set).
// Returns the range flag: KLFORM_INSIDE when the form lies within 50 micrometres of
// the model's free-size range, else KLFORM_OUTSIDE.
WORD KLFormRangeAndArea(const FORM_INFO_1W* pForm, const LogPrinter* pLogPrinter, FormEntry* e);
// The position in papers of the first model paper whose PaperTable size (0.1 mm)
// equals width x length, or papers.count when none does; a paper the PaperTable
// lacks ends the search.
UINT KLMatchModelPaper(const KLSpan<KLModelPaper>& papers, const PaperTable* pPaperTable, LONG width, LONG length);

#if !defined(KL_BUILD_KERNEL)
// Adds the model's own papers (paper ids above 514) to the printer's forms, unless a
// form of the same name, size and imageable right and bottom exists; a failed
// AddFormW is retried as SetFormW. Returns 1 when every paper is present afterwards.
BOOL KLAddForms(HMODULE hModule, HANDLE hPrinter, const LogPrinter* pLogPrinter,
                const PaperTable* pPaperTable);
#endif

// Queries; each gives 0 for a NULL table or a form number not in it.
// The form number of the first entry whose name equals pName exactly.
WORD KLGetFormId(const FormBase* pFormBase, LPCWSTR pName);
// The model paper id of the form.
WORD KLGetPrnFormId(WORD wForm, const FormBase* pFormBase);
BOOL KLGetFormImageArea(WORD wForm, const FormBase* pFormBase, RECT* pArea);
// The low 16 bits of the width and length (0.1 mm); either output may be NULL.
BOOL KLGetFormMMSize(WORD wForm, const FormBase* pFormBase, WORD* pWidth, WORD* pLength);
// Copies the name (32 WCHARs with its terminator) into pName.
BOOL KLGetFormName(WORD wForm, const FormBase* pFormBase, LPWSTR pName);
// pRatio[0] = width of A x 100 / width of B, pRatio[1] likewise for the lengths.
// 1, or 0 (outputs untouched) when either form is absent or B has no size.
BOOL KLGetZoomRatio(const FormBase* pFormBase, WORD wFormA, WORD wFormB, WORD pRatio[2]);

// The entry of a form number, or NULL.
const FormEntry* KLFindFormEntry(const FormBase* pFormBase, WORD wForm);

// The printer page of the device sheets: the form loaded in each paper source (the
// tray entries of the device property block, which the graphics driver picks the
// paper source from at print time).
#include <cstring>

#include "klstr.h"
#include "pagectl.h"
#include "pages.h"

namespace {

using namespace klpage;

constexpr int kSourceCch = 66;          // a source name: 65 characters
constexpr int kFormCch = KLFORM_NAME_CCH;  // a form name: 31 characters and its end
constexpr WORD kAutoSource = 263;       // always the first entry
constexpr int kTabStop = 80;            // dialog units

// Caps the stored count at KLDP_MAX_TRAYS, so a larger wTrayCount never sends the loops or the
// line checks past the Trays array.
WORD Trays(const UiData* ui) {
  const WORD n = ui->deviceProperty->wTrayCount;
  return n < KLDP_MAX_TRAYS ? n : KLDP_MAX_TRAYS;
}

// String 0 of the model: the no-form choice.
void NoForm(const UiData* ui, LPWSTR out) { KLLoadString(ui->resModule, 0, out, kFormCch, !ui->motherLang); }

// The entry's form name as text, whether or not the stored one is ended.
void FormName(const KLTrayEntry& t, LPWSTR out) {
  // The bound comes before the character test: a field with all its characters in use has no zero
  // to stop at, and the copy then ends after kFormCch - 1 characters.
  int i = 0;
  for (; i < kFormCch - 1 && t.szFormName[i]; ++i) out[i] = t.szFormName[i];
  out[i] = 0;
}

// Turns a source id into an index that serves both Trays and the lines of the source list, which
// is filled in the same order. With 263 the answer is 0 whatever id the first entry holds; an
// unknown id or an empty table gives -1.
int EntryOf(const UiData* ui, WORD sourceId) {
  const WORD n = Trays(ui);
  if (n == 0) return -1;
  if (sourceId == kAutoSource) return 0;
  for (WORD i = 0; i < n; ++i)
    if (static_cast<WORD>(ui->deviceProperty->Trays[i].sSourceId) == sourceId) return i;
  return -1;
}

void SourceName(const UiData* ui, WORD sourceId, LPWSTR out, int cch) {
  KLLoadString(ui->resModule, TrayIdToNamestringId(ui->logPrinter, sourceId), out, cch, !ui->motherLang);
}

// Stores the chosen form in the tray entry of the selected line, then redraws the list from the
// entries. Without a selected line or form nothing changes.
void OnFormComboChange(HWND h, UiData* ui) {
  const int line = static_cast<int>(Item(h, IDC_PR_TRAYS, LB_GETCURSEL));
  const int form = static_cast<int>(Item(h, IDC_PR_FORMS, CB_GETCURSEL));
  if (line < 0 || line >= Trays(ui) || form < 0) return;
  KLTrayEntry& t = ui->deviceProperty->Trays[line];
  WCHAR name[kFormCch] = {};
  if (form == 0) {
    NoForm(ui, name);
    t.sFormNumber = 0;
  } else {
    // The length leaves out the ending zero, so 31 characters just fit the buffer of 32 and a
    // longer text is refused before it is copied. CB_ERR is negative and stops here too, with the
    // entry still untouched.
    const int len = static_cast<int>(Item(h, IDC_PR_FORMS, CB_GETLBTEXTLEN, static_cast<WPARAM>(form)));
    if (len < 0 || len >= kFormCch) return;
    Item(h, IDC_PR_FORMS, CB_GETLBTEXT, static_cast<WPARAM>(form), reinterpret_cast<LPARAM>(name));
    t.sFormNumber = static_cast<SHORT>(KLGetFormId(ui->formBase, name));
  }
  KLSetTrayFormName(&t, name);
  // Rebuilding the list drops its selection, so the call after it passes flag 1 to select the line
  // again.
  KLMakeAndDisplayTrayFormList(h, ui);
  KLShowCurrentSetting(h, ui, static_cast<WORD>(t.sSourceId), 1);
}

void ShowLine(HWND h, UiData* ui, int line, WORD flags) {
  if (line >= 0 && line < Trays(ui))
    KLShowCurrentSetting(h, ui, static_cast<WORD>(ui->deviceProperty->Trays[line].sSourceId), flags);
}

}  // namespace

const DWORD PrnHelpIDs[] = {
    KLDLG_PRINTER_OWN, KLDLG_PRINTER_OWN, IDC_PR_TRAYS, IDC_PR_TRAYS, IDC_PR_TRAYS_LABEL, IDC_PR_TRAYS_LABEL,
    IDC_PR_FORMS, IDC_PR_FORMS, IDC_PR_FORMS_LABEL, IDC_PR_FORMS_LABEL, IDC_PR_SOURCE, IDC_PR_SOURCE,
    IDC_PR_SOURCE_LABEL, IDC_PR_SOURCE_LABEL, IDC_ABOUT, IDC_ABOUT, 0, 0};

// Cuts the name to kFormCch - 1 characters and writes the whole zero-filled field, so nothing of a
// longer earlier name stays behind the new one.
void KLSetTrayFormName(KLTrayEntry* t, LPCWSTR name) {
  WCHAR field[kFormCch] = {};
  for (int i = 0; i < kFormCch - 1 && name[i]; ++i) field[i] = name[i];
  std::memcpy(t->szFormName, field, sizeof field);
}

// The no-form choice goes in first because OnFormComboChange reads index 0 as no form. Without a
// form base it is the only choice.
void KLPropMakePaperCombo(HWND h, UiData* ui) {
  Item(h, IDC_PR_FORMS, CB_RESETCONTENT);
  WCHAR none[kFormCch];
  NoForm(ui, none);
  Item(h, IDC_PR_FORMS, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(none));
  const FormBase* fb = ui->formBase;
  for (WORD i = 0; fb && i < fb->wCount; ++i) {
    const FormEntry& e = fb->Entries[i];
    // Skipped forms make combo positions differ from positions in Entries, which is why a choice
    // is looked up by its name and not by its index.
    if (e.wFlags & KLFORM_OUTSIDE) continue;
    WCHAR name[kFormCch];
    int k = 0;
    for (; k < kFormCch - 1 && e.szName[k]; ++k) name[k] = e.szName[k];
    name[k] = 0;
    Item(h, IDC_PR_FORMS, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
}

void KLMakeAndDisplayTrayFormList(HWND h, UiData* ui) {
  Item(h, IDC_PR_TRAYS, LB_RESETCONTENT);
  for (WORD i = 0; i < Trays(ui); ++i) {
    KLTrayEntry& t = ui->deviceProperty->Trays[i];
    // An entry without a form name holds the no-form string from now on.
    if (!t.szFormName[0]) {
      WCHAR none[kFormCch];
      NoForm(ui, none);
      KLSetTrayFormName(&t, none);
    }
    // Room for 65 characters of source name, the tab, and a form name with its end: 66 + 1 + 32 =
    // 99.
    WCHAR line[kSourceCch + 1 + kFormCch];
    SourceName(ui, static_cast<WORD>(t.sSourceId), line, kSourceCch);
    const int at = lstrlenW(line);
    line[at] = u'\t';
    FormName(t, line + at + 1);
    Item(h, IDC_PR_TRAYS, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
  }
}

// The flags add up: 1 selects the line in the list, 2 writes the source name, 4 selects the
// entry's form in the combo. So 7 does all three, and an unknown source changes nothing.
void KLShowCurrentSetting(HWND h, UiData* ui, WORD sourceId, WORD flags) {
  const int i = EntryOf(ui, sourceId);
  if (i < 0) return;
  const KLTrayEntry& t = ui->deviceProperty->Trays[i];
  if (flags & 2) {
    WCHAR name[kFormCch + 1];
    SourceName(ui, static_cast<WORD>(t.sSourceId), name, kFormCch + 1);
    SetDlgItemTextW(h, IDC_PR_SOURCE, name);
  }
  if (flags & 1) Item(h, IDC_PR_TRAYS, LB_SETCURSEL, static_cast<WPARAM>(i));
  if (flags & 4) {
    WCHAR name[kFormCch];
    FormName(t, name);
    // The search starts at the top of the combo. When no form matches, CB_ERR goes on to
    // CB_SETCURSEL, which clears the selection.
    const LRESULT at = Item(h, IDC_PR_FORMS, CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name));
    Item(h, IDC_PR_FORMS, CB_SETCURSEL, static_cast<WPARAM>(at));
  }
}

INT_PTR CALLBACK fnPrinterPage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    UiData* ui = KLPageBind(h, lParam);
    InitCommonControls();
    const INT stop = kTabStop;
    Item(h, IDC_PR_TRAYS, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&stop));
    KLPropMakePaperCombo(h, ui);
    KLMakeAndDisplayTrayFormList(h, ui);
    // Needs both lists filled, since it selects in each of them.
    KLShowCurrentSetting(h, ui, ui->logPrinter->defaultSource, 7);
    if (!ui->mayChange) Enable(h, IDC_PR_FORMS, false);
    KLDevicePageReady(h, ui, KLDEVPAGE_PRINTER, KLDEVREFRESH_PRINTER, KLTT_PRINTER);
    return TRUE;
  }
  UiData* ui = KLPageData(h);
  // Messages such as WM_SETFONT reach a dialog before WM_INITDIALOG has bound the data.
  if (!ui) return FALSE;
  switch (msg) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_PR_TRAYS:
          // Flags 6 leave out the list selection, which the user has just made.
          if (HIWORD(wParam) == LBN_SELCHANGE)
            ShowLine(h, ui, static_cast<int>(Item(h, IDC_PR_TRAYS, LB_GETCURSEL)), 6);
          break;
        case IDC_PR_FORMS:
          if (HIWORD(wParam) == CBN_SELCHANGE) OnFormComboChange(h, ui);
          break;
        case IDC_ABOUT:
          if (HIWORD(wParam) == BN_CLICKED) OnAboutBtnPushed(h, ui);
          break;
        default:
          break;
      }
      return TRUE;
    case WM_NOTIFY:
      switch (reinterpret_cast<NMHDR*>(lParam)->code) {
        case static_cast<UINT>(PSN_SETACTIVE):
          if (ui->devicePageRefresh & KLDEVREFRESH_PRINTER) {
            // Read before the rebuild, because LB_RESETCONTENT loses the selection.
            const int line = static_cast<int>(Item(h, IDC_PR_TRAYS, LB_GETCURSEL));
            KLPropMakePaperCombo(h, ui);
            KLMakeAndDisplayTrayFormList(h, ui);
            // A list now shorter than the line shown falls back to the default source.
            if (line >= 0 && line < Trays(ui))
              ShowLine(h, ui, line, 7);
            else
              KLShowCurrentSetting(h, ui, ui->logPrinter->defaultSource, 7);
            // Clears this page's bit alone, so refreshes still due under other bits stay pending.
            ui->devicePageRefresh &= static_cast<WORD>(~KLDEVREFRESH_PRINTER);
          }
          return KLPageAnswer(h, 0);
        case static_cast<UINT>(PSN_APPLY):
          return KLDevicePageApplied(h, ui, KLDEVPAGE_PRINTER, ui->printerPage);
        default:
          break;
      }
      break;
    default:
      break;
  }
  return KLPageCommon(h, ui, msg, wParam, lParam, KLPageKind{PrnHelpIDs, KLDLG_PRINTER_OWN, false, true});
}

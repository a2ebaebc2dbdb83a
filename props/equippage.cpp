// The equipment page of the device sheets: whether the printer's options are read
// from the printer or set by hand, the installed options dialog, the status sheet,
// and the installed-option summary that the option page shows too; and the steps
// every device page takes at its start and its apply.
#include <cstring>

#include "klstr.h"
#include "pagectl.h"
#include "pages.h"

namespace {

using namespace klpage;

// The longest option or unit name a summary line shows.
constexpr int kNameCch = 64;

bool MonitorPresent(const UiData* ui) { return (ui->uiFlags & KLUIF_MONITOR) != 0; }

void AddLine(HWND h, LPCWSTR text) { Item(h, IDC_EQ_OPTIONS, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)); }

void AddHeading(HWND h, const UiData* ui, UINT id) {
  WCHAR s[kNameCch];
  KLUiString(ui, id, s, kNameCch);
  AddLine(h, s);
}

// A line under a heading: four blanks, then the text.
void AddIndented(HWND h, LPCWSTR text) {
  // The eight extra places hold the four blanks and leave slack: a text from a kNameCch buffer has
  // at most 63 characters, so the line needs 68 of the 72 places. A caller with a longer text must
  // enlarge this buffer first, since wsprintfW is not told its size.
  WCHAR line[kNameCch + 8];
  wsprintfW(line, u"    %s", text);
  AddLine(h, line);
}

void AddUiItem(HWND h, const UiData* ui, UINT id) {
  WCHAR s[kNameCch];
  KLUiString(ui, id, s, kNameCch);
  AddIndented(h, s);
}

// One line per installed id that the table names (its first entry of that id); the
// none string when nothing is installed. The count of a stored block is bounded by
// its id array.
void AddOptions(HWND h, const UiData* ui, WORD count, const WORD* ids, const KLSpan<KLFontOption>& table) {
  // The caller's array holds KLDP_MAX_FONT_OPTIONS ids, so a larger stored count would read past
  // its end.
  if (count > KLDP_MAX_FONT_OPTIONS) count = KLDP_MAX_FONT_OPTIONS;
  if (count == 0) return AddUiItem(h, ui, IDS_OPTION_NONE);
  for (WORD i = 0; i < count; ++i)
    for (const KLFontOption& o : table)
      if (o.id == ids[i]) {
        WCHAR name[kNameCch];
        KLLoadString(ui->resModule, o.nameStringId, name, kNameCch, !ui->motherLang);
        AddIndented(h, name);
        // A second table entry with the same id adds no second line. An id that the table lacks
        // adds no line at all, not even the none string, because count was not zero.
        break;
      }
}

// Derives the radio pair and the set button from the flag in the device property, so it is called
// again after each change of that flag. Without a monitor the page shows the by-hand state and
// disables the other choice, but the stored flag stays as it was.
void InitGetStatusModeRadio(HWND h, UiData* ui) {
  const bool monitor = MonitorPresent(ui);
  const bool fromPrinter = monitor && (ui->deviceProperty->bFlags & KLDPF_FROM_PRINTER);
  Radio2(h, IDC_EQ_FROM_PRINTER, IDC_EQ_BY_HAND, !fromPrinter);
  Enable(h, IDC_EQ_SET, !fromPrinter);
  Enable(h, IDC_EQ_FROM_PRINTER, monitor);
}

// The list is emptied first because MakeOptionDeviceList only appends; without that every rebuild
// would repeat the whole summary.
void RebuildSummary(HWND h, UiData* ui) {
  Item(h, IDC_EQ_OPTIONS, LB_RESETCONTENT);
  MakeOptionDeviceList(h, ui);
}

}  // namespace

// Pairs of a control id and the help id shown for it, closed by a pair of zeros. A label takes the
// help id of the control it describes, as IDC_EQ_PCSET_LABEL does with IDC_EQ_PCSET.
const DWORD EquipHelpIDs[] = {
    KLDLG_EQUIPMENT_OWN, KLDLG_EQUIPMENT_OWN, IDC_EQ_FROM_PRINTER, IDC_EQ_FROM_PRINTER, IDC_EQ_BY_HAND,
    IDC_EQ_BY_HAND, IDC_EQ_SET, IDC_EQ_SET, IDC_EQ_OPTIONS, IDC_EQ_OPTIONS, IDC_EQ_FRAME, IDC_EQ_FRAME,
    IDC_STATUS_SHEET, IDC_STATUS_SHEET, IDC_EQ_STATUS_LABEL, IDC_STATUS_SHEET, IDC_EQ_PCSET, IDC_EQ_PCSET,
    IDC_EQ_PCSET_LABEL, IDC_EQ_PCSET, 0, 0};

// Called once the page's controls are filled: the page then shows current data, so its pending
// refresh is dropped, and its apply bit starts cleared until KLDevicePageApplied sets it.
void KLDevicePageReady(HWND hDlg, UiData* ui, DWORD applyBit, WORD refreshBit, int tipKind) {
  ui->deviceApplyMask &= ~applyBit;
  ui->devicePageRefresh &= static_cast<WORD>(~refreshBit);
  vHelpInit();
  DoCreateDialogTooltip(hDlg, tipKind);
}

// The page's apply bit is set before KLReportApply runs, so the mask already counts this page when
// the report is made.
INT_PTR KLDevicePageApplied(HWND hDlg, UiData* ui, DWORD applyBit, DWORD pageHandle) {
  vHelpDone(hDlg, ui);
  ui->deviceApplyMask |= applyBit;
  KLReportApply(ui, pageHandle);
  return KLPageAnswer(hDlg, PSNRET_NOERROR);
}

// Appends the summary to the IDC_EQ_OPTIONS list of the dialog h, so another page can use it if it
// has a list box of that id. Without a device property or a printer record nothing is added, not
// even the headings.
void MakeOptionDeviceList(HWND h, UiData* ui) {
  const KLDeviceProperty* p = ui->deviceProperty;
  const LogPrinter* lp = ui->logPrinter;
  if (!p || !lp) return;
  const DWORD cb = KLResourceSize(lp);
  WCHAR line[2 * kNameCch], unit[kNameCch], most[kNameCch];

  AddHeading(h, ui, IDS_SUM_MEMORY);
  KLUiString(ui, IDS_SUM_MEMORY_UNIT, unit, kNameCch);
  // Memory is shown divided by 1024, with the fraction dropped: a stored 65536 gives 64. A value
  // equal to maxMemory or above it also gets the text for the maximum.
  if (p->dwMemory < ui->maxMemory) {
    wsprintfW(line, u"    %d%s", static_cast<int>(p->dwMemory / 1024), unit);
  } else {
    KLUiString(ui, IDS_SUM_MEMORY_MAX, most, kNameCch);
    wsprintfW(line, u"    %d%s %s", static_cast<int>(p->dwMemory / 1024), unit, most);
  }
  AddLine(h, line);

  AddHeading(h, ui, IDS_SUM_UNITS);
  // The stored count is capped at the length of wUnitIds before it is used as an index.
  const WORD units = p->wUnitCount < KLDP_MAX_UNITS ? p->wUnitCount : KLDP_MAX_UNITS;
  if (units == 0) AddUiItem(h, ui, IDS_UNIT_NONE);
  for (WORD u = 0; u < units; ++u) {
    KLOptionUnit g;
    // Unlike AddOptions, this loop does not stop at a match, so each record entry with that unit
    // id gives a line. It ends early at the first entry that KLLpOptionUnit cannot read.
    for (UINT i = 0; i < lp->optionUnitCount && KLLpOptionUnit(lp, cb, i, &g); ++i)
      if (g.header->unitId == p->wUnitIds[u]) {
        WCHAR name[kNameCch];
        KLLoadString(ui->resModule, g.header->nameStringId, name, kNameCch, !ui->motherLang);
        AddIndented(h, name);
      }
  }

  AddHeading(h, ui, IDS_SUM_DISK);
  AddUiItem(h, ui, (p->bFlags & KLDPF_HARD_DISK) ? IDS_DISK_INSTALLED : IDS_DISK_NONE);

  KLSpan<KLFontOption> fonts, roms;
  KLLpFontOptions(lp, cb, &fonts);
  KLLpOptionRoms(lp, cb, &roms);
  // The id arrays lie unaligned in the packed block: they are read as copies.
  WORD ids[KLDP_MAX_FONT_OPTIONS];
  AddHeading(h, ui, IDS_SUM_FONTS);
  std::memcpy(ids, p->wFontOptionIds, sizeof ids);
  AddOptions(h, ui, p->wFontOptionCount, ids, fonts);
  AddHeading(h, ui, IDS_SUM_ROMS);
  // The buffer is reused with the same size, so wRomIds must be at least as long as
  // wFontOptionIds, and the cap in AddOptions serves both.
  std::memcpy(ids, p->wRomIds, sizeof ids);
  AddOptions(h, ui, p->wRomCount, ids, roms);
}

INT_PTR CALLBACK fnEquipPage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    UiData* ui = KLPageBind(h, lParam);
    InitGetStatusModeRadio(h, ui);
    MakeOptionDeviceList(h, ui);
    if (!ui->mayChange) {
      Enable(h, IDC_EQ_PCSET_LABEL, false);
      Enable(h, IDC_EQ_PCSET, false);
    }
    // This comes after the list is built, because it clears the refresh bit that would otherwise
    // make the first activation build it again.
    KLDevicePageReady(h, ui, KLDEVPAGE_EQUIP, KLDEVREFRESH_EQUIP, KLTT_EQUIP);
    return TRUE;
  }
  UiData* ui = KLPageData(h);
  // A dialog receives some messages, such as WM_SETFONT, before WM_INITDIALOG has bound the data;
  // they are left to the default handling.
  if (!ui) return FALSE;
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(wParam) != BN_CLICKED) return TRUE;
      switch (LOWORD(wParam)) {
        case IDC_EQ_FROM_PRINTER:
          // The choice goes straight into the shared device property, not at apply time; the
          // controls are then set again from it.
          ui->deviceProperty->bFlags |= KLDPF_FROM_PRINTER;
          InitGetStatusModeRadio(h, ui);
          break;
        case IDC_EQ_BY_HAND:
          ui->deviceProperty->bFlags &= static_cast<BYTE>(~KLDPF_FROM_PRINTER);
          InitGetStatusModeRadio(h, ui);
          break;
        case IDC_EQ_SET:
          DialogBoxParamW(ui->uiResModule, MAKEINTRESOURCEW(ui->motherLang ? KLDLG_INSTALLED_OWN : KLDLG_INSTALLED),
                          h, fnDeviceSetDlg, reinterpret_cast<LPARAM>(ui));
          // The summary is rebuilt whatever the dialog returned, so it always follows the device
          // property as it now stands.
          RebuildSummary(h, ui);
          break;
        case IDC_STATUS_SHEET:
          OnPushStatusSheetBtn(h, ui);
          break;
        case IDC_EQ_PCSET:
          OnPushPCSettingBtn(h, ui);
          break;
        default:
          break;
      }
      return TRUE;
    case WM_NOTIFY:
      switch (reinterpret_cast<NMHDR*>(lParam)->code) {
        // The PSN codes are negative while the notification's code is unsigned, hence the casts on
        // the labels.
        case static_cast<UINT>(PSN_SETACTIVE):
          // A set bit means the summary is out of date; it is rebuilt when the page next becomes
          // active, and the bit is cleared so that later activations leave the list alone.
          if (ui->devicePageRefresh & KLDEVREFRESH_EQUIP) {
            ui->devicePageRefresh &= static_cast<WORD>(~KLDEVREFRESH_EQUIP);
            RebuildSummary(h, ui);
          }
          return KLPageAnswer(h, 0);
        case static_cast<UINT>(PSN_APPLY):
          WriteSpoolDir(ui);
          return KLDevicePageApplied(h, ui, KLDEVPAGE_EQUIP, ui->equipmentPage);
        default:
          break;
      }
      break;
    default:
      break;
  }
  return KLPageCommon(h, ui, msg, wParam, lParam, KLPageKind{EquipHelpIDs, KLDLG_EQUIPMENT_OWN, false, true});
}

// The installed options dialog: the printer's memory, its paper-source unit (whose
// sources get tray entries after the standard ones), its font options and other
// option ROMs up to the model's option slots, and its hard disk, set by hand in the
// device property block. Cancel puts back the block as it was when the dialog
// opened.
#include <cstring>

#include "klstr.h"
#include "pagectl.h"
#include "pages.h"

namespace {

using namespace klpage;

constexpr WORD kAutoSource = 263;  // never has a tray entry
constexpr WORD kNewTrayForm = 9;   // the form of a new tray and its name string
constexpr UINT kNewTrayName = 7;
constexpr int kMaxSelected = 5;    // the selected option lines read

// A dialog procedure gets messages such as WM_SETFONT before WM_INITDIALOG, when the user data is
// still zero, so the result can be null and the caller must test it.
UiData* Data(HWND h) { return reinterpret_cast<UiData*>(GetWindowLongW(h, GWL_USERDATA)); }

// The data goes to the index the list box reports for the new line, and the selection handlers
// read it back as the line's id. A negative index means the line was not added, so no data is set.
int AddLine(HWND h, int id, LPCWSTR text, DWORD data) {
  const int i = static_cast<int>(Item(h, id, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
  if (i >= 0) Item(h, id, LB_SETITEMDATA, static_cast<WPARAM>(i), static_cast<LPARAM>(data));
  return i;
}

// The length is capped at the local buffer's 64 characters, so a larger cch cannot overrun it.
void AddNamed(HWND h, const UiData* ui, int id, WORD nameId, int cch, DWORD data) {
  WCHAR name[64];
  KLLoadString(ui->resModule, nameId, name, cch < 64 ? cch : 64, !ui->motherLang);
  AddLine(h, id, name, data);
}

// The installed options of the block, copied out of its unaligned arrays.
struct Installed {
  WORD fonts[KLDP_MAX_FONT_OPTIONS], roms[KLDP_MAX_ROMS];
  WORD nf, nr;
  // Both arrays are copied whole whatever the counts say; entries beyond a count are ignored
  // later, because In stops at it.
  explicit Installed(const KLDeviceProperty* p) : nf(p->wFontOptionCount), nr(p->wRomCount) {
    std::memcpy(fonts, p->wFontOptionIds, sizeof fonts);
    std::memcpy(roms, p->wRomIds, sizeof roms);
  }
  static bool In(const WORD* ids, WORD count, WORD id) {
    for (WORD i = 0; i < count && i < KLDP_MAX_FONT_OPTIONS; ++i)
      if (ids[i] == id) return true;
    return false;
  }
  bool Font(WORD id) const { return In(fonts, nf, id); }
  bool Rom(WORD id) const { return In(roms, nr, id); }
};

// A list line carries only an id, so this search is how the selection handler learns whether the
// id belongs to a font option or an option ROM.
bool InTable(const KLSpan<KLFontOption>& t, WORD id) {
  for (const KLFontOption& o : t)
    if (o.id == id) return true;
  return false;
}

void MakeMemoryCombo(HWND h, const UiData* ui) {
  KLSpan<KLDwordEntry> sizes;
  KLLpMemorySizes(ui->logPrinter, KLResourceSize(ui->logPrinter), &sizes);
  // If no size equals the block's dwMemory, the first entry is shown as chosen, but dwMemory
  // itself stays unchanged until the user picks a size.
  int chosen = 0;
  for (UINT i = 0; i < sizes.count; ++i) {
    WCHAR text[16];
    // The text is the value divided by 1024, while the item keeps the undivided value: 65536 shows
    // as 64 and is handed over as 65536.
    wsprintfW(text, u"%d", static_cast<int>(sizes[i].value / 1024));
    const int at = AddItem(h, IDC_DS_MEMORY, text, sizes[i].value);
    if (sizes[i].value == ui->deviceProperty->dwMemory) chosen = at;
  }
  Item(h, IDC_DS_MEMORY, CB_SETCURSEL, static_cast<WPARAM>(chosen));
}

void MakeOptionSourceList(HWND h, const UiData* ui) {
  WCHAR none[64];
  KLUiString(ui, IDS_UNIT_NONE, none, 64);
  // The "none" line carries 0, the id that makes KLSetSourceUnit remove the unit.
  AddLine(h, IDC_DS_UNITS, none, 0);
  const LogPrinter* lp = ui->logPrinter;
  int chosen = 0;
  KLOptionUnit g;
  for (UINT i = 0; i < lp->optionUnitCount && KLLpOptionUnit(lp, KLResourceSize(lp), i, &g); ++i) {
    AddNamed(h, ui, IDC_DS_UNITS, g.header->nameStringId, 61, g.header->unitId);
    if (g.header->unitId == ui->deviceProperty->wUnitIds[0]) chosen = static_cast<int>(i) + 1;
  }
  Item(h, IDC_DS_UNITS, LB_SETCURSEL, static_cast<WPARAM>(chosen));
}

// The line order is fixed: "none", then the font options, then the ROMs. The selection code below
// computes line numbers from it, so a change of order must be made in both places.
void MakeOptionRomList(HWND h, const UiData* ui) {
  const LogPrinter* lp = ui->logPrinter;
  const KLDeviceProperty* p = ui->deviceProperty;
  WCHAR none[64];
  KLUiString(ui, IDS_OPTION_NONE, none, 64);
  AddLine(h, IDC_DS_OPTIONS, none, 0);
  KLSpan<KLFontOption> fonts, roms;
  KLLpFontOptions(lp, KLResourceSize(lp), &fonts);
  KLLpOptionRoms(lp, KLResourceSize(lp), &roms);
  for (const KLFontOption& o : fonts) AddNamed(h, ui, IDC_DS_OPTIONS, o.nameStringId, 41, o.id);
  for (const KLFontOption& o : roms) AddNamed(h, ui, IDC_DS_OPTIONS, o.nameStringId, 41, o.id);
  if (p->wFontOptionCount == 0 && p->wRomCount == 0) {
    Item(h, IDC_DS_OPTIONS, LB_SETSEL, TRUE, 0);
    return;
  }
  const Installed now(p);
  for (UINT i = 0; i < fonts.count; ++i)
    if (now.Font(fonts[i].id)) Item(h, IDC_DS_OPTIONS, LB_SETSEL, TRUE, 1 + i);
  for (UINT i = 0; i < roms.count; ++i)
    if (now.Rom(roms[i].id)) Item(h, IDC_DS_OPTIONS, LB_SETSEL, TRUE, 1 + fonts.count + i);
}

// While this runs the block still holds the choice from before the click and the list box the one
// after it; comparing the two shows what the user just did.
void OnOptionRomListChange(HWND h, UiData* ui) {
  KLDeviceProperty* p = ui->deviceProperty;
  const LogPrinter* lp = ui->logPrinter;
  ui->devicePageRefresh |= KLDEVREFRESH_FONTS;
  INT sel[kMaxSelected] = {};
  const int n = static_cast<int>(Item(h, IDC_DS_OPTIONS, LB_GETSELITEMS, kMaxSelected, reinterpret_cast<LPARAM>(sel)));
  const bool installed = p->wFontOptionCount != 0 || p->wRomCount != 0;
  if (n == 1 && sel[0] == 0 && p->wFontOptionCount == 0) return;
  bool none = n <= 0;
  for (int i = 0; i < n && installed; ++i) none = none || sel[i] == 0;
  if (none) {
    // Index -1 deselects every line of a multiple-selection list box, so "none" ends up as the
    // sole selected line.
    Item(h, IDC_DS_OPTIONS, LB_SETSEL, FALSE, -1);
    Item(h, IDC_DS_OPTIONS, LB_SETSEL, TRUE, 0);
    p->wFontOptionCount = p->wRomCount = 0;
    KLMemset(p->wFontOptionIds, 0, sizeof p->wFontOptionIds);
    KLMemset(p->wRomIds, 0, sizeof p->wRomIds);
    return;
  }
  auto idOf = [&](int line) { return static_cast<WORD>(Item(h, IDC_DS_OPTIONS, LB_GETITEMDATA, static_cast<WPARAM>(line))); };
  if (n > lp->optionSlots) {
    // More than the printer has room for: the newly chosen line goes again.
    const Installed now(p);
    for (int i = 0; i < n; ++i) {
      const WORD id = idOf(sel[i]);
      if (now.Font(id) || now.Rom(id)) continue;
      Item(h, IDC_DS_OPTIONS, LB_SETSEL, FALSE, sel[i]);
      break;
    }
    return;
  }
  KLSpan<KLFontOption> fonts, roms;
  KLLpFontOptions(lp, KLResourceSize(lp), &fonts);
  KLLpOptionRoms(lp, KLResourceSize(lp), &roms);
  WORD nf = 0, nr = 0;
  // Clearing both arrays first leaves zeros behind the new entries when fewer options are chosen
  // than before.
  KLMemset(p->wFontOptionIds, 0, sizeof p->wFontOptionIds);
  KLMemset(p->wRomIds, 0, sizeof p->wRomIds);
  for (int i = 0; i < n; ++i) {
    // "None" was still selected from the empty state; it is deselected and takes no place in the
    // arrays.
    if (sel[i] == 0) {
      Item(h, IDC_DS_OPTIONS, LB_SETSEL, FALSE, 0);
      continue;
    }
    const WORD id = idOf(sel[i]);
    if (InTable(fonts, id))
      p->wFontOptionIds[nf++] = id;
    else if (InTable(roms, id))
      p->wRomIds[nr++] = id;
  }
  p->wFontOptionCount = nf;
  p->wRomCount = nr;
  ui->devicePageRefresh |= KLDEVREFRESH_EQUIP;
}

}  // namespace

// Pairs of a control id and a help id, equal here, closed by a pair of zeros.
const DWORD DSetDlgHelpIDs[] = {
    KLDLG_INSTALLED_OWN, KLDLG_INSTALLED_OWN, IDC_DS_MEMORY, IDC_DS_MEMORY, IDC_DS_MEMORY_LABEL,
    IDC_DS_MEMORY_LABEL, IDC_DS_MEMORY_UNIT, IDC_DS_MEMORY_UNIT, IDC_DS_UNITS, IDC_DS_UNITS, IDC_DS_UNITS_LABEL,
    IDC_DS_UNITS_LABEL, IDC_DS_OPTIONS, IDC_DS_OPTIONS, IDC_DS_OPTIONS_LABEL, IDC_DS_OPTIONS_LABEL, IDC_DS_DISK,
    IDC_DS_DISK, IDC_DS_HELP, IDC_DS_HELP, 0, 0};

// Entries of the standard sources are not rewritten, so their form settings survive a change of
// unit; everything after them is rebuilt or cleared. With standard sources 263, 1 and 2, trays
// starts at 2, and a unit with two ordinary sources fills Trays[2] and Trays[3], giving a count of
// 4.
void KLSetSourceUnit(UiData* ui, WORD unitId) {
  KLDeviceProperty* p = ui->deviceProperty;
  const LogPrinter* lp = ui->logPrinter;
  const DWORD cb = KLResourceSize(lp);
  // The standard sources' entries come first; the unit's follow them.
  KLSpan<KLSource> standard;
  KLLpSources(lp, cb, &standard);
  WORD trays = 0;
  for (const KLSource& s : standard)
    if (s.sourceId != kAutoSource && trays < KLDP_MAX_TRAYS) ++trays;
  if (unitId) {
    p->wUnitCount = 1;
    KLMemset(p->wUnitIds, 0, sizeof p->wUnitIds);
    p->wUnitIds[0] = unitId;
    KLMemset(p->wOptSourceIds, 0, sizeof p->wOptSourceIds);
    WORD recorded = 0;
    KLOptionUnit g;
    for (UINT i = 0; i < lp->optionUnitCount && KLLpOptionUnit(lp, cb, i, &g); ++i) {
      if (g.header->unitId != unitId) continue;
      for (const KLSource& s : g.sources) {
        // Six source words and ten tray entries: what a unit has beyond them is left out.
        if (recorded < KLDP_MAX_OPT_SOURCES) p->wOptSourceIds[recorded++] = s.sourceId;
        // The automatic source is recorded among the unit's sources but gets no tray. The loop
        // goes on when the trays are full, since later sources may still need recording.
        if (s.sourceId == kAutoSource || trays >= KLDP_MAX_TRAYS) continue;
        KLTrayEntry& t = p->Trays[trays++];
        KLMemset(&t, 0, sizeof t);
        t.sSourceId = static_cast<SHORT>(s.sourceId);
        t.sFormNumber = kNewTrayForm;
        WCHAR name[KLFORM_NAME_CCH];
        KLLoadString(ui->resModule, kNewTrayName, name, KLFORM_NAME_CCH, !ui->motherLang);
        KLSetTrayFormName(&t, name);
      }
      break;
    }
    p->wOptSourceCount = recorded;
  } else {
    // The unit's trays go: the count falls back to the standard sources' entries,
    // never below nought.
    const WORD now = p->wTrayCount < KLDP_MAX_TRAYS ? p->wTrayCount : KLDP_MAX_TRAYS;
    // A count of 4 with two standard trays falls to 2, while a count of 1 stays 1, so removal
    // never adds a tray.
    if (now < trays) trays = now;
    p->wUnitCount = 0;
    p->wOptSourceCount = 0;
    KLMemset(p->wUnitIds, 0, sizeof p->wUnitIds);
    KLMemset(p->wOptSourceIds, 0, sizeof p->wOptSourceIds);
  }
  // Clears what a previous unit left behind the last used entry.
  for (WORD i = trays; i < KLDP_MAX_TRAYS; ++i) KLMemset(&p->Trays[i], 0, sizeof p->Trays[i]);
  p->wTrayCount = trays;
  ui->devicePageRefresh |= KLDEVREFRESH_PRINTER | KLDEVREFRESH_EQUIP;
}

INT_PTR CALLBACK fnDeviceSetDlg(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    UiData* ui = KLDialogBind(h, lParam, KLTT_DEVSET);
    // The controls write straight into the block, so the copy must be taken before the user can
    // change anything.
    BackupDlgData(ui, ui->deviceProperty, sizeof *ui->deviceProperty);
    MakeMemoryCombo(h, ui);
    MakeOptionSourceList(h, ui);
    MakeOptionRomList(h, ui);
    Check(h, IDC_DS_DISK, (ui->deviceProperty->bFlags & KLDPF_HARD_DISK) != 0);
    return TRUE;
  }
  UiData* ui = Data(h);
  if (!ui) return FALSE;
  // Help requests do not arrive as WM_COMMAND, so they are handled before the filter below.
  if (KLPageHelpMessage(h, ui, msg, wParam, lParam, DSetDlgHelpIDs)) return TRUE;
  if (msg != WM_COMMAND) return FALSE;
  const int code = HIWORD(wParam);
  switch (LOWORD(wParam)) {
    case IDC_DS_MEMORY:
      if (code == CBN_SELCHANGE) {
        ui->deviceProperty->dwMemory = SelectedData(h, IDC_DS_MEMORY);
        ui->devicePageRefresh |= KLDEVREFRESH_EQUIP;
      }
      return TRUE;
    case IDC_DS_UNITS:
      if (code == LBN_SELCHANGE) {
        const int line = static_cast<int>(Item(h, IDC_DS_UNITS, LB_GETCURSEL));
        // LB_GETCURSEL gives a negative value when no line is selected; the unit then stays as it
        // is.
        if (line >= 0)
          KLSetSourceUnit(ui, static_cast<WORD>(Item(h, IDC_DS_UNITS, LB_GETITEMDATA, static_cast<WPARAM>(line))));
      }
      return TRUE;
    case IDC_DS_OPTIONS:
      if (code == LBN_SELCHANGE) OnOptionRomListChange(h, ui);
      return TRUE;
    case IDC_DS_DISK:
      if (code == BN_CLICKED) {
        // The flag is toggled first and the box is then set from it, so the two agree whatever the
        // box showed.
        ui->deviceProperty->bFlags ^= KLDPF_HARD_DISK;
        Check(h, IDC_DS_DISK, (ui->deviceProperty->bFlags & KLDPF_HARD_DISK) != 0);
      }
      return TRUE;
    case IDC_DS_HELP:
      if (code == BN_CLICKED) vShowHelp(h, ui, HELP_CONTEXT, KLDLG_INSTALLED_OWN, 0);
      return TRUE;
    case IDOK:
      // Both endings call RestoreDlgData to match the backup; the last argument is TRUE for Cancel
      // alone, where the old block comes back.
      RestoreDlgData(ui, ui->deviceProperty, sizeof *ui->deviceProperty, FALSE);
      KLDialogEnd(h, ui, KLTT_DEVSET, 1);
      return TRUE;
    case IDCANCEL:
      RestoreDlgData(ui, ui->deviceProperty, sizeof *ui->deviceProperty, TRUE);
      KLDialogEnd(h, ui, KLTT_DEVSET, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

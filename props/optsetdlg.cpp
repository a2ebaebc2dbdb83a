// The option settings dialog behind the option page's settings button: TrueType
// substitution, the top and left print offsets, the paper type and the size-free,
// automatic-colour and blank-page switches of the working devmode. Every change goes
// into the devmode at once; Cancel puts the whole devmode back.
#include <cstdio>
#include <cstring>

#include "klwin/wingdi.h"
#include "pagectl.h"
#include "pages.h"

namespace {

using namespace klpage;
// Commands here change the working devmode directly, and a backup makes that undoable.
// WM_INITDIALOG stores the UiData pointer, backs the devmode up and fills the controls. The fill
// functions read the devmode and the printer's flags and can be run again at any time, as the
// defaults button does. OK and Cancel both call RestoreDlgData, with FALSE to keep the changes and
// TRUE to undo them, and leave through End, which deletes the brush made at the start.
constexpr int kTipKind = 14;
constexpr int kPaperTypeCch = 33;
// The bits of wJobFlags that the check boxes own; OnDefaults resets these and leaves the rest of
// the word alone.
constexpr WORD kOptionBits = KLJOB_PANEL | KLJOB_AUTO_MONO | KLJOB_SKIP_BLANK;

PrivateDevmode* Dm(UiData* ui) { return ui->devmode; }

void InitializeShowFont(HWND h, UiData* ui) {
  DevmodePrivate& p = Dm(ui)->priv;
  // These colour settings exclude substitution. The flag is cleared in the devmode itself, so it
  // cannot stay set behind a disabled button.
  const bool raster = p.Manual.wColorMode == 0 || (p.Manual.wColorMode == 2 && p.Manual.wVariant == 1);
  if (raster) p.wFontFlags &= static_cast<WORD>(~KLFONT_SUBSTITUTE);
  Enable(h, IDC_OS_SUBST, !raster);
  const bool on = (p.wFontFlags & KLFONT_SUBSTITUTE) != 0;
  Radio2(h, IDC_OS_SUBST, IDC_OS_NO_SUBST, !on);
  // The substitution table's view is not in this module yet: its button stays off.
  Enable(h, IDC_OS_SUBST_TABLE, false);
}

// An offset in tenths as the dialog shows it: two significant digits, a point and
// at least one digit after it (15 is "1.5", 10 is "1.0").
void OffsetText(SHORT tenths, WCHAR* out, int cch) {
  // %.2g drops the point of a whole number, and the next step puts it back: 120 gives "12" and
  // then "12.0". At 1000 the result is "1e+02", to which nothing is added.
  char a[32];
  std::snprintf(a, sizeof a, "%.2g", tenths / 10.0);
  if (!std::strchr(a, '.') && !std::strchr(a, 'e')) std::strcat(a, ".0");
  // Cuts the text at cch - 1 characters and ends it, so cch must be at least 1.
  int i = 0;
  for (; a[i] && i < cch - 1; ++i) out[i] = static_cast<WCHAR>(a[i]);
  out[i] = 0;
}

// The member pointer names the devmode field the two controls edit, so one loop serves both
// offsets.
struct Offset {
  int spin, text;
  SHORT DevmodePrivate::*value;
};
// The order matters: entry 0 goes with min1, max1 and step1 of the panel ranges, entry 1 with
// min2, max2 and step2.
const Offset kOffsets[2] = {{IDC_OS_TOP, IDC_OS_TOP_TEXT, &DevmodePrivate::sPanel1},
                            {IDC_OS_LEFT, IDC_OS_LEFT_TEXT, &DevmodePrivate::sPanel2}};

void InitializeOffset(HWND h, UiData* ui) {
  const KLPanelRanges* r = KLLpPanelRanges(ui->logPrinter, KLResourceSize(ui->logPrinter));
  // Without offsets or ranges the controls are removed for good; a repeated call finds no windows
  // left to destroy.
  if (!(ui->logPrinter->flags & KLLPFL_OFFSETS) || !r) {
    for (const Offset& o : kOffsets)
      for (int id : {o.spin, o.text})
        if (HWND c = GetDlgItem(h, id)) DestroyWindow(c);
    return;
  }
  const SHORT range[2][3] = {{r->min1, r->max1, r->step1}, {r->min2, r->max2, r->step2}};
  for (int i = 0; i < 2; ++i) {
    const Offset& o = kOffsets[i];
    HWND spin = GetDlgItem(h, o.spin);
    if (!spin) continue;
    // A buddy marks a spin control that is already set up, so range and step are set once, while
    // position and text are refreshed on each call.
    if (!SendMessageW(spin, UDM_GETBUDDY, 0, 0)) {
      SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(h, o.text)), 0);
      SendMessageW(spin, UDM_SETRANGE32, static_cast<WPARAM>(range[i][0]), range[i][1]);
      // Zero seconds makes the step apply from the first click: a step of 5 moves the text by 0.5.
      UDACCEL accel{0, static_cast<UINT>(range[i][2])};
      SendMessageW(spin, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&accel));
    }
    const SHORT value = Dm(ui)->priv.*o.value;
    SendMessageW(spin, UDM_SETPOS32, 0, value);
    WCHAR text[16];
    OffsetText(value, text, 16);
    // Written after the position, so that it replaces any whole number the spin control puts in
    // its buddy.
    SetDlgItemTextW(h, o.text, text);
  }
}

void OnOffsetScroll(HWND h, UiData* ui, HWND from, WPARAM wParam) {
  const UINT code = LOWORD(wParam);
  if (code != SB_LINEUP && code != SB_LINEDOWN && code != SB_THUMBPOSITION) return;
  const KLPanelRanges* r = KLLpPanelRanges(ui->logPrinter, KLResourceSize(ui->logPrinter));
  if (!r) return;
  for (int i = 0; i < 2; ++i) {
    if (from != GetDlgItem(h, kOffsets[i].spin)) continue;
    // The control's own position is the new one whichever notification came.
    const int pos = static_cast<int>(SendMessageW(from, UDM_GETPOS32, 0, 0));
    const SHORT low = i ? r->min2 : r->min1, high = i ? r->max2 : r->max1;
    // A position out of range is not stored, and InitializeOffset then moves the control back:
    // with a range of -20 to 20, position 25 leaves the former value.
    if (pos >= low && pos <= high) Dm(ui)->priv.*kOffsets[i].value = static_cast<SHORT>(pos);
    InitializeOffset(h, ui);
  }
}

void MakePaperTypeCombo(HWND h, UiData* ui) {
  if (!(ui->logPrinter->flags & KLLPFL_PAPER_TYPES)) {
    for (int id : {IDC_OS_PAPER_TYPE_LABEL, IDC_OS_PAPER_TYPE})
      if (HWND c = GetDlgItem(h, id)) DestroyWindow(c);
    return;
  }
  // An open list is not rebuilt under the user's hand; OnCommand calls again when it closes.
  if (!GetDlgItem(h, IDC_OS_PAPER_TYPE) || Item(h, IDC_OS_PAPER_TYPE, CB_GETDROPPEDSTATE)) return;
  Item(h, IDC_OS_PAPER_TYPE, CB_RESETCONTENT);
  KLSpan<KLPaperType> types;
  if (KLLpPaperTypes(ui->logPrinter, KLResourceSize(ui->logPrinter), &types))
    for (const KLPaperType& t : types) {
      WCHAR name[kPaperTypeCch];
      KLLoadString(ui->resModule, t.nameStringId, name, kPaperTypeCch, !ui->motherLang);
      AddItem(h, IDC_OS_PAPER_TYPE, name, t.type);
    }
  // A stored type that is not offered shows as the first entry, but the devmode keeps it until the
  // user picks another.
  if (SelectData(h, IDC_OS_PAPER_TYPE, Dm(ui)->priv.wPaperType) < 0) Item(h, IDC_OS_PAPER_TYPE, CB_SETCURSEL, 0);
}

void InitializeChecks(HWND h, UiData* ui) {
  if (!(ui->logPrinter->flags & KLLPFL_PANEL))
    if (HWND c = GetDlgItem(h, IDC_OS_SIZE_FREE)) DestroyWindow(c);
  const WORD f = Dm(ui)->priv.wJobFlags;
  Check(h, IDC_OS_SIZE_FREE, (f & KLJOB_PANEL) != 0);
  Check(h, IDC_OS_AUTOCOLOR, (f & KLJOB_AUTO_MONO) != 0);
  Check(h, IDC_OS_SKIP_BLANK, (f & KLJOB_SKIP_BLANK) != 0);
}

void InitializeAll(HWND h, UiData* ui) {
  InitializeShowFont(h, ui);
  InitializeOffset(h, ui);
  MakePaperTypeCombo(h, ui);
  InitializeChecks(h, ui);
}

// Resets just the settings this dialog edits. InitializeAll may then clear the substitution flag
// again if the current colour mode excludes it.
void OnDefaults(HWND h, UiData* ui) {
  PrivateDevmode def;
  if (!KLGetDefDevmode(ui->resModule, ui->modelId, &def)) return;
  DevmodePrivate& p = Dm(ui)->priv;
  p.wFontFlags = static_cast<WORD>((p.wFontFlags & ~KLFONT_SUBSTITUTE) | (def.priv.wFontFlags & KLFONT_SUBSTITUTE));
  p.sPanel1 = def.priv.sPanel1;
  p.sPanel2 = def.priv.sPanel2;
  p.wPaperType = def.priv.wPaperType;
  p.wJobFlags = static_cast<WORD>((p.wJobFlags & ~kOptionBits) | (def.priv.wJobFlags & kOptionBits));
  InitializeAll(h, ui);
}

void End(HWND h, UiData* ui, INT_PTR result) {
  SetTTInstanceIndex(kTipKind);
  EndDialog(h, result);
  if (ui->windowBrush) DeleteObject(static_cast<HGDIOBJ>(ui->windowBrush));
  // EndDialog does not destroy the window at once; a null brush makes any later colour message
  // fall back to the default.
  ui->windowBrush = nullptr;
}

// The destination test comes first, so that a dialog that stays open still has its backup for
// Cancel.
void OnOk(HWND h, UiData* ui) {
  if (Dm(ui)->priv.wDestination == 300 && !SwitchToFaceup(h, ui, 5)) return;  // No: the dialog stays
  ui->documentPageRefresh |= KLPAGE_BASE;
  RestoreDlgData(ui, Dm(ui), sizeof(PrivateDevmode), FALSE);
  End(h, ui, IDOK);
}

void OnCancel(HWND h, UiData* ui) {
  RestoreDlgData(ui, Dm(ui), sizeof(PrivateDevmode), TRUE);
  End(h, ui, 0);
}

void OnCommand(HWND h, UiData* ui, int id, UINT code) {
  DevmodePrivate& p = Dm(ui)->priv;
  const bool click = code == BN_CLICKED;
  switch (id) {
    case IDOK:
      if (click) OnOk(h, ui);
      break;
    case IDCANCEL:
      if (click) OnCancel(h, ui);
      break;
    case IDC_DLG_HELP:
      if (click) vShowHelp(h, ui, HELP_CONTEXT, KLDLG_OPTSET_OWN, 0);
      break;
    case IDC_OS_SUBST:
    case IDC_OS_NO_SUBST:
      if (click) {
        if (id == IDC_OS_SUBST) p.wFontFlags |= KLFONT_SUBSTITUTE;
        else p.wFontFlags &= static_cast<WORD>(~KLFONT_SUBSTITUTE);
        InitializeShowFont(h, ui);
      }
      break;
    case IDC_OS_PAPER_TYPE:
      if (code == CBN_SELCHANGE) {
        int index = -1;
        const WORD type = static_cast<WORD>(SelectedData(h, IDC_OS_PAPER_TYPE, &index));
        if (index < 0) break;
        p.wPaperType = type;
        // Type 4 changes the Manual settings too; Cancel undoes this as well, since the backup
        // covers the whole devmode.
        if (type == 4) SetScreenMode(&p.Manual, 2);
      }
      if (code == CBN_CLOSEUP) MakePaperTypeCombo(h, ui);
      break;
    case IDC_OS_SIZE_FREE:
      // The three switches flip their bit without reading the box, and rely on InitializeChecks
      // having set both alike.
      if (click) p.wJobFlags ^= KLJOB_PANEL;
      break;
    case IDC_OS_AUTOCOLOR:
      if (click) p.wJobFlags ^= KLJOB_AUTO_MONO;
      break;
    case IDC_OS_SKIP_BLANK:
      if (click) p.wJobFlags ^= KLJOB_SKIP_BLANK;
      break;
    case IDC_OS_DEFAULTS:
      if (click) OnDefaults(h, ui);
      break;
    default:
      break;
  }
}

}  // namespace

const DWORD OptsetHelpIDs[] = {
    KLDLG_OPTSET_OWN, KLDLG_OPTSET_OWN, IDC_OS_SUBST, IDC_OS_SUBST, IDC_OS_NO_SUBST, IDC_OS_NO_SUBST,
    IDC_OS_SUBST_TABLE, IDC_OS_SUBST_TABLE, IDC_OS_FONT_LABEL, IDC_OS_FONT_LABEL, IDC_OS_TOP, IDC_OS_TOP,
    IDC_OS_TOP_TEXT, IDC_OS_TOP_TEXT, IDC_OS_TOP_LABEL, IDC_OS_TOP_LABEL, IDC_OS_LEFT, IDC_OS_LEFT,
    IDC_OS_LEFT_TEXT, IDC_OS_LEFT_TEXT, IDC_OS_LEFT_LABEL, IDC_OS_LEFT_LABEL, IDC_OS_OFFSET_LABEL,
    IDC_OS_OFFSET_LABEL, IDC_OS_PAPER_TYPE, IDC_OS_PAPER_TYPE, IDC_OS_PAPER_TYPE_LABEL, IDC_OS_PAPER_TYPE_LABEL,
    IDC_OS_SIZE_FREE, IDC_OS_SIZE_FREE, IDC_OS_AUTOCOLOR, IDC_OS_AUTOCOLOR, IDC_OS_SKIP_BLANK, IDC_OS_SKIP_BLANK,
    IDC_OS_DEFAULTS, IDC_OS_DEFAULTS, IDC_DLG_HELP, IDC_DLG_HELP, IDOK, IDOK, IDCANCEL, IDCANCEL, 0, 0};

INT_PTR CALLBACK fnOptSetDlg(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    auto* ui = reinterpret_cast<UiData*>(lParam);
    // Stored before the controls are filled, because messages sent meanwhile look it up. A LONG
    // holds it, so pointers must be 32 bits wide.
    SetWindowLongW(h, GWL_USERDATA, reinterpret_cast<LONG>(ui));
    SetWindowLongW(h, GWL_EXSTYLE, GetWindowLongW(h, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
    // Must precede InitializeAll, which can already clear the substitution flag; a later backup
    // would miss the original value.
    BackupDlgData(ui, ui->devmode, sizeof(PrivateDevmode));
    InitializeAll(h, ui);
    vHelpInit();
    DoCreateDialogTooltip(h, kTipKind);
    ui->windowBrush = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
    return TRUE;
  }
  UiData* ui = KLPageData(h);
  if (!ui) return FALSE;
  if (KLPageHelpMessage(h, ui, msg, wParam, lParam, OptsetHelpIDs)) return TRUE;
  switch (msg) {
    case WM_COMMAND:
      OnCommand(h, ui, LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_VSCROLL:
    case WM_HSCROLL:
      OnOffsetScroll(h, ui, reinterpret_cast<HWND>(lParam), wParam);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      const HWND c = reinterpret_cast<HWND>(lParam);
      if (!ui->windowBrush || (c != GetDlgItem(h, IDC_OS_TOP_TEXT) && c != GetDlgItem(h, IDC_OS_LEFT_TEXT))) return FALSE;
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
      // The system paints with the returned brush, so it has to stay alive while the dialog is in
      // use.
      return reinterpret_cast<INT_PTR>(ui->windowBrush);
    }
    default:
      return FALSE;
  }
}

// The page merge dialog (how many pages go on one sheet, their sequence and a
// frame around each) and the auto-fit dialog (a paper the printer supports for a
// document on a paper it cannot print on, reached by a fixed zoom).
#include <cstring>

#include "pagectl.h"
#include "pages.h"

using namespace klpage;

namespace {

// The two dialogs treat the working devmode in opposite ways. The merge dialog copies its settings
// into g_merge when it opens, changes them there and writes them to the devmode on OK, so Cancel
// has nothing to undo. The auto-fit dialog writes the chosen paper into the devmode at once; OK
// derives the zoom from it, and Cancel copies savedDevmode back. In both, WM_INITDIALOG has to
// bind the UiData before later messages can be handled.
constexpr int kTipMerge = 11, kTipAutoFit = 13;

// The working values: one set per process, so one merge dialog at a time.
struct Merge {
  // kind is 1 for two pages on a sheet and 3 for four; sequence is 4 to 6 for two pages and 0 to 3
  // for four.
  WORD kind, sequence, orientation;
  bool frame;
} g_merge;

// The sequence buttons and their pictures of each kind, with the sequence each sets.
struct SequenceButton {
  int button, picture;
  WORD sequence;
};
constexpr SequenceButton kTwoUp[] = {{IDC_PM_SEQ4, IDC_PM_PIC4, 4}, {IDC_PM_SEQ5, IDC_PM_PIC5, 5},
                                     {IDC_PM_SEQ6, IDC_PM_PIC6, 6}};
constexpr SequenceButton kFourUp[] = {{IDC_PM_SEQ0, IDC_PM_PIC0, 0}, {IDC_PM_SEQ1, IDC_PM_PIC1, 1},
                                      {IDC_PM_SEQ2, IDC_PM_PIC2, 2}, {IDC_PM_SEQ3, IDC_PM_PIC3, 3}};

// A value that is neither portrait nor landscape counts as not portrait, so OnChangePageRadio then
// takes 6 and 2.
bool Portrait(const UiData* ui) { return ui->devmode->dm.dmOrientation == DMORIENT_PORTRAIT; }

void InitializePageSequence(HWND h, UiData* ui) {
  for (const SequenceButton& b : kTwoUp) {
    Show(h, b.button, g_merge.kind == 1);
    Show(h, b.picture, g_merge.kind == 1);
  }
  for (const SequenceButton& b : kFourUp) {
    Show(h, b.button, g_merge.kind == 3);
    Show(h, b.picture, g_merge.kind == 3);
  }
  if (g_merge.kind == 3) {
    for (const SequenceButton& b : kFourUp) Check(h, b.button, g_merge.sequence == b.sequence);
    return;
  }
  for (const SequenceButton& b : kTwoUp) Check(h, b.button, g_merge.sequence == b.sequence);
  // Hidden buttons (a kind that is not offered) stay off.
  if (g_merge.kind != 1) return;
  // Portrait paper offers sequences 4 and 5, landscape paper offers 6 alone; a switch to two pages
  // therefore starts at 4 or 6.
  Enable(h, IDC_PM_SEQ6, ui->devmode->dm.dmOrientation == DMORIENT_LANDSCAPE);
  Enable(h, IDC_PM_SEQ4, Portrait(ui));
  Enable(h, IDC_PM_SEQ5, Portrait(ui));
}

void ShowKind(HWND h) {
  Check(h, IDC_PM_KIND2, g_merge.kind == 1);
  Check(h, IDC_PM_KIND4, g_merge.kind == 3);
}

// A change of kind also resets the sequence, since the old number has no button in the new kind:
// four pages with sequence 2, switched to two pages on portrait paper, give sequence 4 and
// orientation 0.
void OnChangePageRadio(HWND h, UiData* ui, int id) {
  if (id == IDC_PM_KIND2 && g_merge.kind == 3) {
    g_merge.kind = 1;
    g_merge.sequence = Portrait(ui) ? 4 : 6;
  } else if (id == IDC_PM_KIND4 && g_merge.kind != 3) {
    g_merge.kind = 3;
    g_merge.sequence = 0;
  } else {
    ShowKind(h);  // a click that changes nothing leaves the radios as they were
    return;
  }
  g_merge.orientation = Portrait(ui) ? 0 : 2;
  ShowKind(h);
  InitializePageSequence(h, ui);
}

// ---------------------------------------------------------------------------
// Auto-fit.

void FillPapers(HWND h, UiData* ui) {
  DevmodePrivate& p = ui->devmode->priv;
  Item(h, IDC_AF_PAPER, CB_RESETCONTENT);
  // The form number goes in as item data, so a paper is found by its number and not by its place
  // in the list.
  for (WORD i = 0; i < ui->formBase->wCount; ++i) {
    const FormEntry& e = ui->formBase->Entries[i];
    if (!(e.wFlags & KLFORM_OUTSIDE)) AddItem(h, IDC_AF_PAPER, e.szName, e.wFormNumber);
  }
  // A target missing from the list is replaced in the devmode too, so that OK works from the paper
  // shown. An empty list leaves the target as it was.
  if (SelectData(h, IDC_AF_PAPER, p.wZoomTarget) < 0 && Item(h, IDC_AF_PAPER, CB_GETCOUNT) > 0) {
    Item(h, IDC_AF_PAPER, CB_SETCURSEL, 0);
    p.wZoomTarget = static_cast<WORD>(Item(h, IDC_AF_PAPER, CB_GETITEMDATA, 0));
  }
}

void OnAutoFitOk(HWND h, UiData* ui) {
  DevmodePrivate& p = ui->devmode->priv;
  p.wLayout = static_cast<WORD>((p.wLayout | KLLAYOUT_ZOOM) & ~KLLAYOUT_FREE_RATIO);
  // Holds no values until KLGetZoomRatio succeeds; when it fails, the devmode keeps its former
  // zoom.
  WORD ratio[2];
  if (KLGetZoomRatio(ui->formBase, p.wZoomTarget, static_cast<WORD>(ui->devmode->dm.dmPaperSize), ratio))
    p.wZoomX = ratio[0], p.wZoomY = ratio[1];
  ui->documentPageRefresh |= KLPAGE_BASE | KLPAGE_LAYOUT;
  KLDialogEnd(h, ui, kTipAutoFit, IDOK);
}

// The dialog can be left this way when KLUIF_FIT_CANCEL is set. The whole devmode is put back, and
// not just the zoom target; without a savedDevmode nothing is copied.
void OnAutoFitCancel(HWND h, UiData* ui) {
  if (!(ui->uiFlags & KLUIF_FIT_CANCEL)) {
    // The stored paper cannot be printed: a paper must be chosen.
    KLDialogBox(h, ui, IDS_ZOOM_NEEDED, IDS_CAPTION, MB_OK | MB_ICONWARNING);
    return;
  }
  // The base page's working copy goes back to what it was before its paper change.
  if (ui->savedDevmode) std::memcpy(ui->devmode, ui->savedDevmode, sizeof(PrivateDevmode));
  ui->documentPageRefresh |= KLPAGE_BASE;
  KLDialogEnd(h, ui, kTipAutoFit, 0);
}

}  // namespace

// Pairs of control and help id, ended by two zeros.
const DWORD MergeHelpIDs[] = {
    KLDLG_MERGE_OWN, KLDLG_MERGE_OWN, IDC_PM_KIND2, IDC_PM_KIND2, IDC_PM_KIND4, IDC_PM_KIND4, IDC_PM_SEQ0,
    IDC_PM_SEQ0, IDC_PM_SEQ1, IDC_PM_SEQ1, IDC_PM_SEQ2, IDC_PM_SEQ2, IDC_PM_SEQ3, IDC_PM_SEQ3, IDC_PM_SEQ4,
    IDC_PM_SEQ4, IDC_PM_SEQ5, IDC_PM_SEQ5, IDC_PM_SEQ6, IDC_PM_SEQ6, IDC_PM_PIC0, IDC_PM_PIC0, IDC_PM_PIC1,
    IDC_PM_PIC1, IDC_PM_PIC2, IDC_PM_PIC2, IDC_PM_PIC3, IDC_PM_PIC3, IDC_PM_PIC4, IDC_PM_PIC4, IDC_PM_PIC5,
    IDC_PM_PIC5, IDC_PM_PIC6, IDC_PM_PIC6, IDC_PM_FRAME, IDC_PM_FRAME, IDC_PM_HELP, IDC_PM_HELP, IDC_PM_SEQ_HEAD,
    IDC_PM_SEQ_HEAD, IDC_PM_KIND_HEAD, IDC_PM_KIND_HEAD, IDOK, IDOK, IDCANCEL, IDCANCEL, 0, 0};

// The label shares the help of the paper list it stands beside.
const DWORD PaperSetHelpIDs[] = {
    KLDLG_AUTOFIT_OWN, KLDLG_AUTOFIT_OWN, IDC_AF_PAPER, IDC_AF_PAPER, IDC_AF_LABEL, IDC_AF_PAPER,
    IDC_AF_NOTE, IDC_AF_NOTE, IDOK, IDOK, IDCANCEL, IDCANCEL, 0, 0};

INT_PTR CALLBACK fnPageMergeDlg(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    UiData* ui = KLDialogBind(h, lParam, kTipMerge);
    const DevmodePrivate& p = ui->devmode->priv;
    g_merge = Merge{p.wMergeKind, p.wMergeOrder, p.wMergeSubOrder, (p.wLayout & KLLAYOUT_MERGE_FRAME) != 0};
    ShowKind(h);
    InitializePageSequence(h, ui);
    Check(h, IDC_PM_FRAME, g_merge.frame);
    return TRUE;
  }
  UiData* ui = KLPageData(h);
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no UiData is bound yet.
  if (!ui) return FALSE;
  if (KLPageHelpMessage(h, ui, msg, wParam, lParam, MergeHelpIDs)) return TRUE;
  if (msg == WM_DRAWITEM) return ShowDlgBitmap(h, ui, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
  if (msg != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
  const int id = LOWORD(wParam);
  // The comma expression stores the sequence first and then returns TRUE.
  for (const SequenceButton& b : kTwoUp)
    if (b.button == id) return g_merge.sequence = b.sequence, TRUE;
  for (const SequenceButton& b : kFourUp)
    if (b.button == id) return g_merge.sequence = b.sequence, TRUE;
  switch (id) {
    case IDC_PM_KIND2:
    case IDC_PM_KIND4:
      OnChangePageRadio(h, ui, id);
      return TRUE;
    case IDC_PM_FRAME:
      // Flips the value without reading the box; the two agree because WM_INITDIALOG set the box
      // from it.
      g_merge.frame = !g_merge.frame;
      return TRUE;
    case IDC_PM_HELP:
      vShowHelp(h, ui, HELP_CONTEXT, KLDLG_MERGE_OWN, 0);
      return TRUE;
    case IDOK: {
      DevmodePrivate& p = ui->devmode->priv;
      p.wMergeKind = g_merge.kind, p.wMergeOrder = g_merge.sequence, p.wMergeSubOrder = g_merge.orientation;
      // wLayout holds other layout bits as well, so the frame bit alone is set or cleared.
      if (g_merge.frame) p.wLayout |= KLLAYOUT_MERGE_FRAME;
      else p.wLayout &= static_cast<WORD>(~KLLAYOUT_MERGE_FRAME);
      KLDialogEnd(h, ui, kTipMerge, IDOK);
      return TRUE;
    }
    case IDCANCEL:
      KLDialogEnd(h, ui, kTipMerge, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK fnAutoFitPageDlg(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    UiData* ui = KLDialogBind(h, lParam, kTipAutoFit);
    FillPapers(h, ui);
    return TRUE;
  }
  UiData* ui = KLPageData(h);
  if (!ui) return FALSE;
  if (KLPageHelpMessage(h, ui, msg, wParam, lParam, PaperSetHelpIDs)) return TRUE;
  if (msg != WM_COMMAND) return FALSE;
  switch (LOWORD(wParam)) {
    case IDC_AF_PAPER:
      if (HIWORD(wParam) == CBN_SELCHANGE) {
        int index = -1;
        const DWORD form = SelectedData(h, IDC_AF_PAPER, &index);
        // The index, not the returned number, tells whether an entry is selected; without one the
        // former target stays.
        if (index >= 0) ui->devmode->priv.wZoomTarget = static_cast<WORD>(form);
      }
      return TRUE;
    case IDOK:
      if (HIWORD(wParam) == BN_CLICKED) OnAutoFitOk(h, ui);
      return TRUE;
    case IDCANCEL:
      if (HIWORD(wParam) == BN_CLICKED) OnAutoFitCancel(h, ui);
      return TRUE;
    default:
      return FALSE;
  }
}

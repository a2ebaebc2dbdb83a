// The layout page of the document sheets: zoom to another paper with a fixed or a
// free ratio and the fixed zoom's placement, page merge, the stamp mark and
// reverse orientation, edited in the sheet's working devmode at once. The free
// ratio field's accept-edits flag is kept in the page's window (DWL_USER).
#include "pagectl.h"
#include "pages.h"

namespace {

using namespace klpage;

// A reference into the working devmode: what the handlers assign through it is stored at once,
// with no separate step to save the controls.
DevmodePrivate& P(UiData* ui) { return ui->devmode->priv; }
WORD Paper(UiData* ui) { return static_cast<WORD>(ui->devmode->dm.dmPaperSize); }
// 0 stands for accepting, so a new dialog, whose DWL_USER starts at 0, accepts edits without being
// set up.
bool Accepting(HWND h) { return GetWindowLongW(h, DWL_USER) == 0; }
void SetAccepting(HWND h, bool on) { SetWindowLongW(h, DWL_USER, on ? 0 : 1); }

// Derives the fixed ratio from the paper and the zoom target. If no ratio is found, the old X and
// Y both stay.
void Recompute(UiData* ui) {
  WORD ratio[2];
  if (KLGetZoomRatio(ui->formBase, P(ui).wZoomTarget, Paper(ui), ratio)) P(ui).wZoomX = ratio[0], P(ui).wZoomY = ratio[1];
}

void InitZoomCheck(HWND h, UiData* ui) { Check(h, IDC_LA_ZOOM, P(ui).wLayout & KLLAYOUT_ZOOM); }

// Lists the forms that lack KLFORM_OUTSIDE, each with its form number as item data. If the stored
// target is not selected, the first form is, and its number is written to the devmode so that list
// and setting agree. With an empty list the target stays unchanged.
void InitFixZoomCombo(HWND h, UiData* ui) {
  Item(h, IDC_LA_TARGET, CB_RESETCONTENT);
  for (WORD i = 0; i < ui->formBase->wCount; ++i) {
    const FormEntry& e = ui->formBase->Entries[i];
    if (!(e.wFlags & KLFORM_OUTSIDE)) AddItem(h, IDC_LA_TARGET, e.szName, e.wFormNumber);
  }
  if (SelectData(h, IDC_LA_TARGET, P(ui).wZoomTarget) <= 0) {
    Item(h, IDC_LA_TARGET, CB_SETCURSEL, 0);
    const LRESULT first = Item(h, IDC_LA_TARGET, CB_GETITEMDATA, 0);
    if (first != CB_ERR) P(ui).wZoomTarget = static_cast<WORD>(first);
  }
  Enable(h, IDC_LA_TARGET, P(ui).wLayout & KLLAYOUT_ZOOM);
}

void InitFreeCheck(HWND h, UiData* ui) {
  Check(h, IDC_LA_FREE, P(ui).wLayout & KLLAYOUT_FREE_RATIO);
  Enable(h, IDC_LA_FREE, P(ui).wLayout & KLLAYOUT_ZOOM);
}

void InitFreeZoomEdit(HWND h, UiData* ui) {
  HWND edit = GetDlgItem(h, IDC_LA_RATIO);
  if (reinterpret_cast<HWND>(Item(h, IDC_LA_RATIO_SPIN, UDM_GETBUDDY)) != edit)
    Item(h, IDC_LA_RATIO_SPIN, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit));
  Item(h, IDC_LA_RATIO, EM_LIMITTEXT, 3);
  Item(h, IDC_LA_RATIO_SPIN, UDM_SETRANGE32, 50, 200);
  // Moving the spin control can rewrite its buddy edit, which sends EN_CHANGE. Unless edits are
  // refused meanwhile, OnFreeZoomEdit would store that one value as both X and Y and lose a ratio
  // that differs between them.
  SetAccepting(h, false);
  Item(h, IDC_LA_RATIO_SPIN, UDM_SETPOS32, 0, KLCheckZoomRatio(P(ui).wZoomX, P(ui).wZoomY));
  SetAccepting(h, true);
  const bool on = (P(ui).wLayout & KLLAYOUT_ZOOM) && (P(ui).wLayout & KLLAYOUT_FREE_RATIO);
  Enable(h, IDC_LA_RATIO, on);
  Enable(h, IDC_LA_RATIO_LABEL, on);
}

// Placement applies to the fixed zoom alone, so both buttons are off under a free ratio. With
// wColorMode 0 the centre flag is treated as unset for display but stays in wLayout.
void InitPlacement(HWND h, UiData* ui) {
  const WORD l = P(ui).wLayout;
  const bool mode = P(ui).Manual.wColorMode != 0;
  const bool on = (l & KLLAYOUT_ZOOM) && !(l & KLLAYOUT_FREE_RATIO) && mode;
  Radio2(h, IDC_LA_PLACE_CORNER, IDC_LA_PLACE_CENTRE, (l & KLLAYOUT_CENTER_ZOOM) && mode);
  Enable(h, IDC_LA_PLACE_CORNER, on);
  Enable(h, IDC_LA_PLACE_CENTRE, on);
}

void InitMerge(HWND h, UiData* ui) {
  // Comes before the reads below, so the controls show the devmode as the validation leaves it.
  ValidatePrnMode(ui->devmode);
  const bool mode = P(ui).Manual.wColorMode != 0;
  Check(h, IDC_LA_MERGE, P(ui).wLayout & KLLAYOUT_MERGE);
  Enable(h, IDC_LA_MERGE, mode);
  Enable(h, IDC_LA_MERGE_SET, mode && (P(ui).wLayout & KLLAYOUT_MERGE));
}

void InitStamp(HWND h, UiData* ui) {
  const bool mode = P(ui).Manual.wColorMode != 0;
  Check(h, IDC_LA_STAMP, P(ui).wLayout & KLLAYOUT_STAMP);
  Enable(h, IDC_LA_STAMP, mode);
  // The stamp-mark dialog is not in this module yet: its button stays off.
  Enable(h, IDC_LA_STAMP_SET, false);
}

void InitRevert(HWND h, UiData* ui) {
  // This changes the setting, not just the display: while wFormMode is non-zero, reverse
  // orientation is removed from the devmode.
  if (P(ui).wFormMode) P(ui).wLayout &= static_cast<WORD>(~KLLAYOUT_REVERSE_ORIENT);
  Check(h, IDC_LA_REVORIENT, P(ui).wLayout & KLLAYOUT_REVERSE_ORIENT);
  Enable(h, IDC_LA_REVORIENT, P(ui).wFormMode == 0);
}

// Also runs again when the page is activated with its refresh bit set, so every step must be
// repeatable: the list is emptied first and the buddy is set only when it differs.
void InitAll(HWND h, UiData* ui) {
  InitZoomCheck(h, ui);
  InitFixZoomCombo(h, ui);
  InitFreeCheck(h, ui);
  InitFreeZoomEdit(h, ui);
  InitPlacement(h, ui);
  InitMerge(h, ui);
  InitStamp(h, ui);
  InitRevert(h, ui);
}

void OnZoomCheck(HWND h, UiData* ui) {
  WORD& l = P(ui).wLayout;
  if (!Checked(h, IDC_LA_ZOOM)) {
    const FormEntry* e = KLFindFormEntry(ui->formBase, Paper(ui));
    // A paper marked KLFORM_OUTSIDE cannot go without zoom. The flag is left set, and
    // InitZoomCheck below puts the tick back after the message.
    if (e && (e->wFlags & KLFORM_OUTSIDE)) {
      ThrowMessage(h, ui, ui->motherLang, IDS_CAPTION, IDS_ZOOM_NEEDED, MB_ICONWARNING);
    } else {
      // Without zoom the target is the paper itself, so the ratio computed below is that of a
      // paper to itself.
      P(ui).wZoomTarget = Paper(ui);
      l &= static_cast<WORD>(~(KLLAYOUT_ZOOM | KLLAYOUT_FREE_RATIO));
    }
    ui->documentPageRefresh |= KLPAGE_BASE;
  } else {
    l |= KLLAYOUT_ZOOM;
  }
  Recompute(ui);
  InitZoomCheck(h, ui);
  InitFixZoomCombo(h, ui);
  InitFreeCheck(h, ui);
  InitFreeZoomEdit(h, ui);
  InitPlacement(h, ui);
  KLRefreshPicture(h, IDC_PIC_SETTINGS);
}

void OnFixZoomComboChange(HWND h, UiData* ui) {
  P(ui).wZoomTarget = static_cast<WORD>(SelectedData(h, IDC_LA_TARGET));
  if (P(ui).wDestination == 300) {
    SwitchToFaceup(h, ui, 3);
    ui->documentPageRefresh |= KLPAGE_BASE;
  }
  // A free ratio belongs to the user and survives a change of target; a fixed one follows the new
  // paper.
  if (!(P(ui).wLayout & KLLAYOUT_FREE_RATIO)) {
    Recompute(ui);
    InitFreeZoomEdit(h, ui);
  }
  KLRefreshPicture(h, IDC_PIC_SETTINGS);
}

// Switching on keeps the present ratio as the starting value and drops centring, which belongs to
// the fixed zoom. Switching off computes the ratio from the papers again, but does not bring
// centring back.
void OnFreeZoomCheck(HWND h, UiData* ui) {
  WORD& l = P(ui).wLayout;
  if (Checked(h, IDC_LA_FREE)) {
    l |= KLLAYOUT_FREE_RATIO;
    l &= static_cast<WORD>(~KLLAYOUT_CENTER_ZOOM);
  } else {
    l &= static_cast<WORD>(~KLLAYOUT_FREE_RATIO);
    Recompute(ui);
  }
  InitFreeCheck(h, ui);
  InitFreeZoomEdit(h, ui);
  InitPlacement(h, ui);
  KLRefreshPicture(h, IDC_PIC_SETTINGS);
}

void StoreRatio(UiData* ui, int v) { P(ui).wZoomX = P(ui).wZoomY = static_cast<WORD>(v); }

// While the user types, values are stored without a range check: 150 passes through 1 and 15, and
// correcting those would disturb the typing. The range 50 to 200 is enforced when the field loses
// focus, so 250 becomes 200, and 7 or an empty field becomes 50.
INT_PTR OnFreeZoomEdit(HWND h, UiData* ui, UINT code) {
  BOOL ok = FALSE;
  const INT v = static_cast<INT>(GetDlgItemInt(h, IDC_LA_RATIO, &ok, TRUE));
  if (code == EN_KILLFOCUS) {
    if (v > 200 || v < 50) {
      const int clamped = v > 200 ? 200 : 50;
      SetAccepting(h, false);
      SetDlgItemInt(h, IDC_LA_RATIO, static_cast<UINT>(clamped), FALSE);
      SetAccepting(h, true);
      StoreRatio(ui, clamped);
      KLRefreshPicture(h, IDC_PIC_SETTINGS);
      return FALSE;
    }
    StoreRatio(ui, v);
  } else if (code == EN_CHANGE && Accepting(h)) {
    WCHAR text[8] = {};
    GetDlgItemTextW(h, IDC_LA_RATIO, text, 8);
    if (ok && v < 0) {
      Item(h, IDC_LA_RATIO, EM_UNDO);
    } else if (ok) {
      // A readable number is stored but not written back, so the caret stays where it is.
      StoreRatio(ui, v);
    } else if (v != 0) {
      // Here the text did not convert cleanly but gave a number. The field is rewritten with that
      // number and the caret goes to position 3, the end of the longest text the field takes.
      SetAccepting(h, false);
      SetDlgItemInt(h, IDC_LA_RATIO, static_cast<UINT>(v), FALSE);
      SetAccepting(h, true);
      StoreRatio(ui, v);
      Item(h, IDC_LA_RATIO, EM_SETSEL, 3, 3);
    } else if (text[0]) {
      // Nothing usable was typed, so the field is emptied. Edits are refused meanwhile, because
      // the rewrite sends EN_CHANGE and would enter this function again.
      SetAccepting(h, false);
      SetDlgItemTextW(h, IDC_LA_RATIO, u"");
      SetAccepting(h, true);
    }
  }
  KLRefreshPicture(h, IDC_PIC_SETTINGS);
  return TRUE;
}

void OnMergeCheck(HWND h, UiData* ui) {
  DevmodePrivate& p = P(ui);
  if (!Checked(h, IDC_LA_MERGE)) {
    p.wLayout &= static_cast<WORD>(~KLLAYOUT_MERGE);
  } else {
    p.wLayout |= KLLAYOUT_MERGE;
    // For this kind the order has to suit the orientation: landscape takes 6, and portrait
    // replaces 6 with 4 but keeps any other order.
    if (p.wMergeKind == 1) {
      const bool landscape = ui->devmode->dm.dmOrientation == DMORIENT_LANDSCAPE;
      if (!landscape && p.wMergeOrder == 6) p.wMergeOrder = 4;
      if (landscape && p.wMergeOrder != 6) p.wMergeOrder = 6;
    }
  }
  InitMerge(h, ui);
  KLRefreshPicture(h, IDC_PIC_SETTINGS);
}

BOOL OnStampMarkCheck(HWND h, UiData* ui) {
  if (Checked(h, IDC_LA_STAMP)) {
    P(ui).wLayout |= KLLAYOUT_STAMP;
    if (SetStampmark(P(ui).Stamp.wTagId, ui) < 0) return FALSE;
  } else {
    P(ui).wLayout &= static_cast<WORD>(~KLLAYOUT_STAMP);
  }
  InitStamp(h, ui);
  KLRefreshPicture(h, IDC_PIC_STATE);
  return TRUE;
}

void OnCommand(HWND h, UiData* ui, int id, UINT code) {
  if (id == IDC_LA_TARGET) {
    if (code == CBN_SELCHANGE) OnFixZoomComboChange(h, ui);
    return;
  }
  // The list and the edit field report codes other than BN_CLICKED, so they must be handled before
  // the filter below.
  if (id == IDC_LA_RATIO) {
    OnFreeZoomEdit(h, ui, code);
    return;
  }
  if (code != BN_CLICKED) return;
  switch (id) {
    case IDC_LA_ZOOM: OnZoomCheck(h, ui); break;
    case IDC_LA_FREE: OnFreeZoomCheck(h, ui); break;
    case IDC_LA_PLACE_CENTRE: P(ui).wLayout |= KLLAYOUT_CENTER_ZOOM; break;
    case IDC_LA_PLACE_CORNER: P(ui).wLayout &= static_cast<WORD>(~KLLAYOUT_CENTER_ZOOM); break;
    case IDC_LA_MERGE: OnMergeCheck(h, ui); break;
    case IDC_LA_MERGE_SET:
      // The modal dialog gets the same UiData, so its changes may be in the devmode on return; the
      // picture is redrawn whatever the result.
      DialogBoxParamW(ui->uiResModule, MAKEINTRESOURCEW(ui->motherLang ? KLDLG_MERGE_OWN : KLDLG_MERGE), h,
                      fnPageMergeDlg, reinterpret_cast<LPARAM>(ui));
      KLRefreshPicture(h, IDC_PIC_SETTINGS);
      break;
    case IDC_LA_STAMP: OnStampMarkCheck(h, ui); break;
    case IDC_LA_REVORIENT:
      // Toggles the flag instead of reading the box; InitRevert then sets the box from the flag,
      // so the two stay in step.
      P(ui).wLayout ^= KLLAYOUT_REVERSE_ORIENT;
      InitRevert(h, ui);
      KLRefreshPicture(h, IDC_PIC_SETTINGS);
      break;
    default: break;
  }
}

}  // namespace

// The data must be bound before InitAll uses it. Messages the page does not finish itself go on to
// KLPageCommon, along with the page's help table.
INT_PTR CALLBACK fnLayoutPage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    UiData* ui = KLPageBind(h, lParam);
    InitAll(h, ui);
    KLPageReady(h, ui, KLPAGE_LAYOUT, 0, KLTT_LAYOUT, true);
    return TRUE;
  }
  UiData* ui = KLPageData(h);
  // The picture lists measure their item as they are made, before the page has its data.
  if (!ui) return msg == WM_MEASUREITEM && KLPictureMessage(h, nullptr, msg, lParam);
  switch (msg) {
    case WM_COMMAND:
      OnCommand(h, ui, LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_HSCROLL:
    case WM_VSCROLL:
      // Scroll messages can come from other controls too. The spin's position needs no clamping,
      // as its range was set to 50 to 200.
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(h, IDC_LA_RATIO_SPIN)) {
        StoreRatio(ui, static_cast<int>(Item(h, IDC_LA_RATIO_SPIN, UDM_GETPOS32)));
        KLRefreshPicture(h, IDC_PIC_SETTINGS);
      }
      return TRUE;
    case WM_NOTIFY:
      switch (reinterpret_cast<NMHDR*>(lParam)->code) {
        case static_cast<UINT>(PSN_APPLY):
          return KLPageApplied(h, ui, KLPAGE_LAYOUT, ui->layoutPage);
        case static_cast<UINT>(PSN_SETACTIVE):
          // Other pages request a redraw through this bit instead of touching the controls here,
          // as this page does for the base page with KLPAGE_BASE. The controls catch up when the
          // page is next shown, and the bit is then cleared.
          if (ui->documentPageRefresh & KLPAGE_LAYOUT) {
            InitAll(h, ui);
            ui->documentPageRefresh &= static_cast<WORD>(~KLPAGE_LAYOUT);
          }
          return KLPageAnswer(h, 0);
        default:
          break;
      }
      break;
    default:
      break;
  }
  return KLPageCommon(h, ui, msg, wParam, lParam, KLPageKind{LayoutHelpIDs, KLDLG_LAYOUT_OWN, true, true});
}

// The extended colour and quality dialog behind the base page's details button: the
// print mode, colour or monochrome, resolution, screen, colour-matching intent, the
// colour adjustments and the automatic correction of the working devmode's manual
// setting. Every change goes into the devmode at once; Cancel puts back the manual
// setting and the resolution words as they were when the dialog opened.
#include <cstring>

#include "pagectl.h"
#include "pages.h"

namespace {

using namespace klpage;
// The same number goes to DoCreateDialogTooltip when the dialog opens and to SetTTInstanceIndex
// when it closes, so both calls must go on using this constant.
constexpr int kTipKind = 17;
constexpr int kDescriptionCch = 1040;

// Returns a reference into the working devmode, not a copy: a write through it takes effect at
// once and only the backup can take it back.
ManualSetting& Ms(UiData* ui) { return ui->devmode->priv.Manual; }
// Colour and Mono are two separate tests because wColor may hold neither value; both are then
// false, and StoreAdjust ignores brightness and contrast.
bool Colour(UiData* ui) { return Ms(ui).wColor == DMCOLOR_COLOR; }
bool Mono(UiData* ui) { return Ms(ui).wColor == DMCOLOR_MONOCHROME; }

// What Cancel puts back: the manual setting and the four resolution words the
// dialog keeps in line with it.
struct Backup {
  ManualSetting manual;
  WORD xResolution, yResolution;
  // The public dmPrintQuality and dmYResolution, kept beside the private words because
  // InitializeResSliderbar writes both pairs.
  short printQuality, yResolutionPublic;
};

// The block stays on ui->manualSetBackup until RestoreManualSet frees it, so each call needs its
// matching restore; a second backup in between would overwrite the only pointer to the first.
void BackupManualSet(UiData* ui) {
  auto* b = static_cast<Backup*>(HeapAlloc(ui->heap, 0, sizeof(Backup)));
  ui->manualSetBackup = b;
  if (!b) return;  // the dialog runs on; Cancel then has nothing to put back
  const PrivateDevmode* pdm = ui->devmode;
  b->manual = pdm->priv.Manual;
  b->xResolution = pdm->priv.wXResolution;
  b->yResolution = pdm->priv.wYResolution;
  b->printQuality = pdm->dm.dmPrintQuality;
  b->yResolutionPublic = pdm->dm.dmYResolution;
}

// Runs for OK as well as Cancel: OK passes false, which skips the copying and only frees the
// block.
void RestoreManualSet(UiData* ui, bool restore) {
  auto* b = static_cast<Backup*>(ui->manualSetBackup);
  if (!b) return;
  if (restore) {
    // Only the fields held in Backup go back. A new control that writes to another part of the
    // devmode needs a field there too, or its change would survive Cancel.
    PrivateDevmode* pdm = ui->devmode;
    pdm->priv.Manual = b->manual;
    pdm->priv.wXResolution = b->xResolution;
    pdm->priv.wYResolution = b->yResolution;
    pdm->dm.dmPrintQuality = b->printQuality;
    pdm->dm.dmYResolution = b->yResolutionPublic;
  }
  HeapFree(ui->heap, 0, b);
  // With the pointer cleared, another call finds no backup and returns without freeing the block
  // twice.
  ui->manualSetBackup = nullptr;
}

// A list is rebuilt once it is closed (CBN_CLOSEUP): one rebuilt while it is held
// open would take the release of the pointer on another item.
bool Dropped(HWND h, int id) { return Item(h, id, CB_GETDROPPEDSTATE) != 0; }
// The value a list entry stands for travels as its item data, so handlers and selection go by that
// value and the entries may change their order.
void AddString(HWND h, int id, UiData* ui, UINT string, DWORD data) {
  WCHAR text[80];
  KLUiString(ui, string, text, 80);
  AddItem(h, id, text, data);
}
void ShowEnable(HWND h, int id, bool shown, bool enabled) {
  if (HWND c = GetDlgItem(h, id)) {
    ShowWindow(c, shown ? SW_SHOW : SW_HIDE);
    EnableWindow(c, enabled);
  }
}

// ---------------------------------------------------------------------------
// Print mode, colour and description.

void MakeModeCombo(HWND h, UiData* ui) {
  // The item data is a code that OnChangeModeCombo turns back into fields: 0 is raster, 2 plain
  // colour, 3 and 4 the two colour variants, 5 monochrome. The two switches must be changed
  // together.
  if (Dropped(h, IDC_EX_MODE)) return;
  const ManualSetting& m = Ms(ui);
  Item(h, IDC_EX_MODE, CB_RESETCONTENT);
  DWORD select;
  if (Colour(ui) && (ui->devmode->priv.wJobFlags & KLJOB_HOST_VARIANT)) {
    AddString(h, IDC_EX_MODE, ui, IDS_MODE_LIST_COLOR, 3);
    AddString(h, IDC_EX_MODE, ui, IDS_MODE_LIST_OTHER, 4);
    AddString(h, IDC_EX_MODE, ui, IDS_MODE_RASTER, 0);
    // For example, wColorMode 2 with wVariant 0 selects entry 4, and with wVariant 1 entry 3. Any
    // other mode except 0 also falls to entry 3.
    select = m.wColorMode == 0 ? 0 : (m.wColorMode == 2 && m.wVariant != 1) ? 4 : 3;
  } else {
    // Without the host variant there are just two entries, so every mode other than 0 is shown as
    // the first one.
    const DWORD first = Mono(ui) ? 5 : 2;
    AddString(h, IDC_EX_MODE, ui, Mono(ui) ? IDS_MODE_MONO : IDS_MODE_COLOR, first);
    AddString(h, IDC_EX_MODE, ui, IDS_MODE_RASTER, 0);
    select = m.wColorMode == 0 ? 0 : first;
  }
  SelectData(h, IDC_EX_MODE, select);
}

void InitializeMessageEdit(HWND h, UiData* ui) {
  const ManualSetting& m = Ms(ui);
  // Mode 3 has no description of its own; the text already in the box stays.
  if (m.wColorMode == 3) return;
  // Both ids stay 0 for a combination without a text, such as monochrome in mode 2, and the box is
  // then emptied rather than left with the previous description.
  UINT at300 = 0, at600 = 0;
  if (m.wColorMode == 0) {
    at300 = Colour(ui) ? IDS_EX_DESC_RASTER_300 : IDS_EX_DESC_RASTERMONO_300;
    at600 = Colour(ui) ? IDS_EX_DESC_RASTER_600 : IDS_EX_DESC_RASTERMONO_600;
  } else if (m.wColorMode == 2 && Colour(ui)) {
    const bool list = (ui->devmode->priv.wJobFlags & KLJOB_HOST_VARIANT) && m.wVariant == 1;
    at300 = list ? IDS_EX_DESC_LIST_300 : IDS_EX_DESC_COLOR_300;
    at600 = list ? IDS_EX_DESC_LIST_600 : IDS_EX_DESC_COLOR_600;
  }
  // The vertical resolution alone picks the text; a value other than 300 or 600 gives id 0 and an
  // empty box.
  const UINT id = m.wYResolution == 300 ? at300 : m.wYResolution == 600 ? at600 : 0;
  WCHAR text[kDescriptionCch];
  KLUiString(ui, id, text, kDescriptionCch);
  SetDlgItemTextW(h, IDC_EX_DESCRIPTION, id ? text : u"");
}

// ---------------------------------------------------------------------------
// Resolution.

// The slider's range: the smaller and the larger shift of the model's resolution
// table's first and last entry. The top position is the base resolution and each
// step down halves it, whichever way the model orders its table.
bool ResolutionRange(UiData* ui, int* low, int* high) {
  // Returns false without touching low and high when the model has no table or an empty one;
  // callers then leave the slider and the resolution alone. Only the two end entries are read, so
  // the table has to run in one direction. Ends of 1 and 0 give low 0 and high 1.
  KLSpan<KLShortEntry> t;
  if (!KLLpResolutions(ui->logPrinter, KLResourceSize(ui->logPrinter), &t) || !t.count) return false;
  const int first = t.data[0].value, last = t.data[t.count - 1].value;
  *low = first < last ? first : last;
  *high = first < last ? last : first;
  return true;
}

void InitializeResSliderbar(HWND h, UiData* ui) {
  PrivateDevmode* pdm = ui->devmode;
  int low = 0, high = 0;
  if (ResolutionRange(ui, &low, &high)) {
    Item(h, IDC_EX_RESOLUTION, TBM_SETRANGE, TRUE, MAKELONG(low, high));
    Item(h, IDC_EX_RESOLUTION, TBM_SETPAGESIZE, 0, high - low);
    // Just the two ends are used here: the base resolution goes to the top, anything else to the
    // bottom. With a base of 600 and a range of 0 to 1, a setting of 300 stands at 0.
    Item(h, IDC_EX_RESOLUTION, TBM_SETPOS, TRUE, pdm->priv.Manual.wYResolution == ui->logPrinter->baseResX ? high : low);
  }
  DevmodePrivate& p = pdm->priv;
  // The manual setting wins: when the private words differ from it, they and the public fields are
  // overwritten. This happens even while the dialog opens, so the backup has to exist by then.
  if (p.wXResolution != p.Manual.wXResolution || p.wYResolution != p.Manual.wYResolution) {
    pdm->dm.dmPrintQuality = static_cast<short>(p.Manual.wXResolution);
    p.wXResolution = p.Manual.wXResolution;
    pdm->dm.dmYResolution = static_cast<short>(p.Manual.wYResolution);
    p.wYResolution = p.Manual.wYResolution;
  }
}

// Declared ahead because the resolution slider's handler refreshes this list before its definition
// appears.
void MakeHalftoneCombo(HWND h, UiData* ui);

void OnChangeResSliderbar(HWND h, UiData* ui) {
  int low = 0, high = 0;
  if (!ResolutionRange(ui, &low, &high)) return;
  const int pos = static_cast<int>(Item(h, IDC_EX_RESOLUTION, TBM_GETPOS));
  // The distance from the top is the number of halvings. With a range of 0 to 1 and a base of 600,
  // position 1 gives shift 0 and 600 dpi, position 0 gives shift 1 and 300 dpi.
  const int shift = high - pos;
  // C++ leaves a shift by a negative count undefined, and more than 15 steps would leave nothing
  // of a 16-bit resolution, so such positions change nothing.
  if (shift < 0 || shift > 15) return;
  DevmodePrivate& p = ui->devmode->priv;
  const WORD res = static_cast<WORD>(ui->logPrinter->baseResX >> shift);
  p.wXResolution = p.Manual.wXResolution = p.wYResolution = p.Manual.wYResolution = res;
  InitializeMessageEdit(h, ui);
  MakeHalftoneCombo(h, ui);
}

// ---------------------------------------------------------------------------
// Screen and intent.

void MakeHalftoneCombo(HWND h, UiData* ui) {
  ManualSetting& m = Ms(ui);
  const bool paper4 = ui->devmode->priv.wPaperType == 4;
  // This function also writes: a colour setting on paper type 4 is forced to screen 2, the smooth
  // one, before the list is filled and then hidden.
  if (Colour(ui) && paper4) SetScreenMode(&m, 2);
  // An open list keeps its entries, but its visibility below is still brought up to date; the
  // CBN_CLOSEUP handler fills it later.
  if (!Dropped(h, IDC_EX_HALFTONE)) {
    Item(h, IDC_EX_HALFTONE, CB_RESETCONTENT);
    // The mixed screen is left out only when adjustment is manual and the intent is 0, the same
    // pairing OnChangeIntent asks about before it drops the matching.
    if (m.wHalftoneMode != 0 || m.wAdjustKind != 1) AddString(h, IDC_EX_HALFTONE, ui, IDS_EX_SCREEN_MIXED, 3);
    AddString(h, IDC_EX_HALFTONE, ui, IDS_SCREEN_FINE, 1);
    AddString(h, IDC_EX_HALFTONE, ui, IDS_SCREEN_SMOOTH, 2);
    WORD mode = 0;
    // When no stored screen can be read, or it is not among the entries, the first entry is shown;
    // the stored setting is not changed to match.
    if (!GetScreenMode(&m, &mode) || SelectData(h, IDC_EX_HALFTONE, mode) < 0) Item(h, IDC_EX_HALFTONE, CB_SETCURSEL, 0);
  }
  const bool shown = Colour(ui) && !paper4;
  Show(h, IDC_EX_HALFTONE, shown);
  Show(h, IDC_EX_HALFTONE_LABEL, shown);
}

void MakeColorMatchIntentCombo(HWND h, UiData* ui) {
  if (Dropped(h, IDC_EX_INTENT)) return;
  // Each row is a string id and the wHalftoneMode value it stands for, in the order shown to the
  // user. The value 0, no colour matching, comes last.
  static const WORD kIntents[][2] = {
      {IDS_EX_INTENT_4, 4}, {IDS_EX_INTENT_3, 3}, {IDS_EX_INTENT_1, 1}, {IDS_EX_INTENT_2, 2}, {IDS_EX_INTENT_0, 0}};
  Item(h, IDC_EX_INTENT, CB_RESETCONTENT);
  for (const auto& e : kIntents) AddString(h, IDC_EX_INTENT, ui, e[0], e[1]);
  SelectData(h, IDC_EX_INTENT, Ms(ui).wHalftoneMode);
}

// ---------------------------------------------------------------------------
// Colour adjustment.

// The six adjustments: edit box, slider, their labels and picture.
struct Adjust {
  int edit, bar;
  int labels[3];
  // Zero means the adjustment has no picture.
  int picture;
};
// The position in this table is the k passed around below and also the index into sAdjust, so the
// order is fixed: brightness, contrast, saturation, then the three components from 3 on.
const Adjust kAdjust[6] = {
    {IDC_EX_BRIGHT_EDIT, IDC_EX_BRIGHT, {IDC_EX_BRIGHT_LABEL, IDC_EX_BRIGHT_MIN, IDC_EX_BRIGHT_MAX}, 0},
    {IDC_EX_CONTRAST_EDIT, IDC_EX_CONTRAST, {IDC_EX_CONTRAST_LABEL, IDC_EX_CONTRAST_MIN, IDC_EX_CONTRAST_MAX}, 0},
    {IDC_EX_SAT_EDIT, IDC_EX_SAT, {IDC_EX_SAT_LABEL, IDC_EX_SAT_MIN, IDC_EX_SAT_MAX}, 0},
    {IDC_EX_CYAN_EDIT, IDC_EX_CYAN, {IDC_EX_CYAN_LABEL, IDC_EX_CYAN_MIN, IDC_EX_CYAN_MAX}, IDC_EX_CYAN_PIC},
    {IDC_EX_MAGENTA_EDIT, IDC_EX_MAGENTA, {IDC_EX_MAGENTA_LABEL, IDC_EX_MAGENTA_MIN, IDC_EX_MAGENTA_MAX},
     IDC_EX_MAGENTA_PIC},
    {IDC_EX_YELLOW_EDIT, IDC_EX_YELLOW, {IDC_EX_YELLOW_LABEL, IDC_EX_YELLOW_MIN, IDC_EX_YELLOW_MAX}, IDC_EX_YELLOW_PIC},
};
enum { kBrightness, kContrast, kSaturation };

// The slider's range and position for an adjustment. Brightness and contrast of a
// monochrome setting are its density (1..5, kept as 6 minus the position) and its
// contrast (1..4); the others are the first colour record's words, the three colour
// components shown negated.
void AdjustRange(UiData* ui, int k, int* low, int* high, int* pos) {
  // Only the first colour record is read; StoreAdjust writes the same value to every record, which
  // keeps the first one representative.
  const ManualSetting& m = Ms(ui);
  *low = -25, *high = 25;
  // The subtraction is its own inverse, so StoreAdjust uses it too: a stored density of 5 stands
  // at position 1, and position 4 is stored as 2.
  if (Mono(ui) && k == kBrightness) *low = 1, *high = 5, *pos = 6 - m.wValueB;
  else if (Mono(ui) && k == kContrast) *low = 1, *high = 4, *pos = m.wValueA;
  else *pos = k >= 3 ? -m.CMInfos[0].sAdjust[k] : m.CMInfos[0].sAdjust[k];
}

void InitializeTrackbar(HWND h, UiData* ui, int k) {
  int low, high, pos;
  AdjustRange(ui, k, &low, &high, &pos);
  Item(h, kAdjust[k].bar, TBM_SETRANGE, TRUE, MAKELONG(low, high));
  Item(h, kAdjust[k].bar, TBM_SETPAGESIZE, 0, 1);
  Item(h, kAdjust[k].bar, TBM_SETPOS, TRUE, pos);
  // The last argument makes the box show a signed number, so the cast of -7 to UINT still appears
  // as -7.
  SetDlgItemInt(h, kAdjust[k].edit, static_cast<UINT>(pos), TRUE);
}

// Stores an adjustment as a slider at position p shows it.
void StoreAdjust(UiData* ui, int k, int p) {
  ManualSetting& m = Ms(ui);
  // Brightness and contrast live in different fields for monochrome and colour. Saturation and the
  // components have no monochrome counterpart and go straight to the colour records.
  if (k == kBrightness || k == kContrast) {
    if (Mono(ui)) {
      if (k == kBrightness) m.wValueB = static_cast<WORD>(6 - p);
      else m.wValueA = static_cast<WORD>(p);
      return;
    }
    if (!Colour(ui)) return;
  }
  // The components are stored with the opposite sign: a cyan slider at 7 puts -7 in each record,
  // and AdjustRange turns it round again.
  for (CMInfo& c : m.CMInfos) c.sAdjust[k] = static_cast<SHORT>(k >= 3 ? -p : p);
}

void InitializeColorMatchButton(HWND h, UiData* ui) {
  const ManualSetting& m = Ms(ui);
  const WORD kind = m.wAdjustKind;
  const bool colour = Colour(ui), mono = Mono(ui);
  const bool intent = m.wHalftoneMode != 0, printMode = m.wColorMode != 0;
  // The automatic kind counts only with colour. A monochrome setting that still carries kind 2
  // therefore shows its adjustments, with the manual button checked.
  const bool automatic = kind == 2 && colour;
  Check(h, IDC_EX_ADJ_MANUAL, kind == 1 || mono);
  Check(h, IDC_EX_ADJ_AUTO, automatic);
  Check(h, IDC_EX_ADJ_FIXED, kind == 4 && colour);
  Enable(h, IDC_EX_ADJ_MANUAL, true);
  // Automatic correction is not offered in mode 0, which is why OnChangeModeCombo returns the kind
  // to 1 when raster is chosen.
  Enable(h, IDC_EX_ADJ_AUTO, printMode && colour);
  Enable(h, IDC_EX_ADJ_FIXED, colour);
  // Colour adjustments can be edited only with manual adjustment and a matching intent; intent 0
  // leaves them visible but off.
  const bool byHand = kind == 1 && intent && colour;
  for (int k = 0; k < 6; ++k) {
    // Monochrome keeps the first two adjustments in use, since density and contrast do not depend
    // on kind or intent.
    const bool enabled = k <= kContrast ? byHand || mono : byHand;
    ShowEnable(h, kAdjust[k].edit, !automatic, enabled);
    ShowEnable(h, kAdjust[k].bar, !automatic, enabled);
    for (int label : kAdjust[k].labels) ShowEnable(h, label, !automatic, enabled);
    if (kAdjust[k].picture) ShowEnable(h, kAdjust[k].picture, !automatic, true);
  }
  // The intent list does not depend on the intent itself, so after choosing no colour matching a
  // person can still choose another.
  ShowEnable(h, IDC_EX_INTENT, !automatic, kind == 1 && colour);
  ShowEnable(h, IDC_EX_INTENT_LABEL, !automatic, kind == 1 && colour);
  // Walks the ids as a range: they must stay consecutive from the group box to the sharpness box,
  // and an id added between them is shown only with automatic correction.
  for (int id = IDC_EX_AUTO_GROUP; id <= IDC_EX_SHARPNESS; ++id) ShowEnable(h, id, automatic, automatic);
}

// Opening the dialog sets up all six; switching between colour and monochrome passes 3, which
// covers the two whose ranges change, and saturation.
void InitSliders(HWND h, UiData* ui, int count) {
  // While this is set, OnColorMatingButton ignores a box losing the focus, so filling, hiding or
  // disabling controls cannot store a half-updated value.
  ui->initialising = 1;
  for (int k = 0; k < count; ++k) InitializeTrackbar(h, ui, k);
  InitializeColorMatchButton(h, ui);
  ui->initialising = 0;
}

// No clamping is needed here, as the position comes from a slider whose range InitializeTrackbar
// has set.
void OnColorMatingSliderbar(HWND h, UiData* ui, int k) {
  const int p = static_cast<int>(Item(h, kAdjust[k].bar, TBM_GETPOS));
  ui->initialising = 1;
  SetDlgItemInt(h, kAdjust[k].edit, static_cast<UINT>(p), TRUE);
  StoreAdjust(ui, k, p);
  ui->initialising = 0;
}

// An adjustment box left: a number is clamped to its range, stored, and shown as
// stored; anything else is undone.
void OnColorMatingButton(HWND h, UiData* ui, int k) {
  if (ui->initialising) return;
  BOOL ok = FALSE;
  // Read as a signed number, because colour adjustments go down to -25; ok stays false when the
  // text cannot be converted.
  int v = static_cast<int>(GetDlgItemInt(h, kAdjust[k].edit, &ok, TRUE));
  ui->initialising = 1;
  if (!ok) {
    Item(h, kAdjust[k].edit, EM_UNDO);
    ui->initialising = 0;
    return;
  }
  int low, high, pos;
  // Only the limits matter here; pos is filled in but not used.
  AdjustRange(ui, k, &low, &high, &pos);
  // Typing 0 for monochrome brightness becomes 1, which StoreAdjust keeps as density 5; typing 30
  // for a colour adjustment becomes 25.
  v = v < low ? low : v > high ? high : v;
  StoreAdjust(ui, k, v);
  Item(h, kAdjust[k].bar, TBM_SETPOS, TRUE, v);
  SetDlgItemInt(h, kAdjust[k].edit, static_cast<UINT>(v), TRUE);
  ui->initialising = 0;
}

// ---------------------------------------------------------------------------
// Check boxes and the automatic correction.

void InitializeSwitches(HWND h, UiData* ui) {
  const WORD flags = ui->logPrinter->flags, ms = Ms(ui).wFlags;
  if (HWND c = GetDlgItem(h, IDC_EX_RI)) {
    // A switch the model lacks is removed from the dialog for good. A later call, after a change
    // of colour, finds no window and skips it; the bit in wFlags is left as it was.
    if (!(flags & KLLPFL_RI)) DestroyWindow(c);
    else Check(h, IDC_EX_RI, (ms & KLMS_RI_SWITCH) != 0);
  }
  if (HWND c = GetDlgItem(h, IDC_EX_TONER_SAVE)) {
    if (!(flags & KLLPFL_TONER_SAVE)) DestroyWindow(c);
    else Check(h, IDC_EX_TONER_SAVE, (ms & KLMS_TONER_SAVE) != 0);
  }
}

void InitializeCorrection(HWND h, UiData* ui) {
  const ManualSetting& m = Ms(ui);
  // Relies on three consecutive ids; a kind outside 0 to 2 leaves all three unchecked.
  for (int i = 0; i < 3; ++i) Check(h, IDC_EX_TONE0 + i, m.wEnhanceKind == i);
  Check(h, IDC_EX_CAMERA, (m.wEnhanceFlags & 1) != 0);
  Check(h, IDC_EX_SHARPNESS, (m.wEnhanceFlags & 2) != 0);
}

// Bits are only added here. Cancel restores the devmode but does not take these marks back.
void RefreshPages(UiData* ui) { ui->documentPageRefresh |= KLPAGE_LAYOUT | KLPAGE_OPTION | KLPAGE_OVERLAY; }

void OnChangeModeCombo(HWND h, UiData* ui) {
  int index = -1;
  const DWORD data = SelectedData(h, IDC_EX_MODE, &index);
  if (index < 0) return;
  ManualSetting& m = Ms(ui);
  switch (data) {
    case 0: m.wColorMode = 0, m.wAdjustKind = 1; break;
    // Plain colour leaves wVariant alone, while the entries below set it.
    case 2: m.wColorMode = 2; break;
    case 3: m.wColorMode = 2, m.wVariant = 1; break;
    case 4:
    case 5: m.wColorMode = 2, m.wVariant = 0; break;
    default: return;
  }
  RefreshPages(ui);
  // If the list is still open at this point the call does nothing, and the rebuild follows on
  // CBN_CLOSEUP.
  MakeModeCombo(h, ui);
  InitializeMessageEdit(h, ui);
  InitializeColorMatchButton(h, ui);
  MakeHalftoneCombo(h, ui);
}

void OnTonerManuCheckButton(HWND h, UiData* ui, bool colour) {
  ManualSetting& m = Ms(ui);
  m.wColor = colour ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
  // A change of colour leaves raster mode: the mode becomes 2 whatever it was, with variant 1 for
  // colour and 0 for monochrome.
  m.wColorMode = 2;
  m.wVariant = colour ? 1 : 0;
  Radio2(h, IDC_EX_COLOR, IDC_EX_MONO, !colour);
  MakeModeCombo(h, ui);
  InitializeResSliderbar(h, ui);
  MakeHalftoneCombo(h, ui);
  MakeColorMatchIntentCombo(h, ui);
  // Brightness and contrast change both range and storage with the colour choice, for instance
  // from -25..25 to 1..5, so their sliders are set up again after wColor has been written.
  InitSliders(h, ui, kSaturation + 1);
  InitializeSwitches(h, ui);
  InitializeMessageEdit(h, ui);
  RefreshPages(ui);
}

void OnChangeIntent(HWND h, UiData* ui) {
  int index = -1;
  const WORD intent = static_cast<WORD>(SelectedData(h, IDC_EX_INTENT, &index));
  if (index < 0) return;
  ManualSetting& m = Ms(ui);
  WORD screen = 0;
  if (intent) {
    m.wHalftoneMode = intent;
  } else if (GetScreenMode(&m, &screen) && screen == 3) {
    if (ThrowMessage(h, ui, ui->motherLang, IDS_CAPTION, IDS_EX_SCREEN_GOES, MB_YESNO) == IDYES) {
      m.wHalftoneMode = 0;
      // With intent 0 the mixed screen is no longer in the list under manual adjustment, so the
      // screen moves to 2, which always is.
      SetScreenMode(&m, 2);
    }
  } else {
    m.wHalftoneMode = 0;
  }
  InitializeColorMatchButton(h, ui);
  // After No nothing was stored, so this puts the former intent back in the list. A list still
  // open gets it when it closes.
  MakeColorMatchIntentCombo(h, ui);
  MakeHalftoneCombo(h, ui);
}

void OnCheckColorIntentRadio(HWND h, UiData* ui, int id) {
  ManualSetting& m = Ms(ui);
  // Going back to manual keeps the intent the other kinds left behind: after fixed rendering it is
  // 1, after automatic correction 4.
  if (id == IDC_EX_ADJ_MANUAL) m.wAdjustKind = 1;
  if (id == IDC_EX_ADJ_AUTO) m.wAdjustKind = 2, m.wHalftoneMode = 4;
  if (id == IDC_EX_ADJ_FIXED) m.wAdjustKind = 4, m.wHalftoneMode = 1;
  MakeHalftoneCombo(h, ui);
  InitializeColorMatchButton(h, ui);
  MakeColorMatchIntentCombo(h, ui);
}

void OnInit(HWND h, UiData* ui) {
  SetWindowLongW(h, GWL_USERDATA, reinterpret_cast<LONG>(ui));
  SetWindowLongW(h, GWL_EXSTYLE, GetWindowLongW(h, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
  // The copy is taken before the controls are set up, since setting them up can
  // already bring the resolution words in line: Cancel leaves the devmode as the
  // dialog found it.
  BackupManualSet(ui);
  MakeModeCombo(h, ui);
  Radio2(h, IDC_EX_COLOR, IDC_EX_MONO, Ms(ui).wColor == DMCOLOR_MONOCHROME);
  InitializeResSliderbar(h, ui);
  MakeHalftoneCombo(h, ui);
  MakeColorMatchIntentCombo(h, ui);
  // Three characters are enough for the longest valid entry, -25.
  for (const Adjust& a : kAdjust) Item(h, a.edit, EM_LIMITTEXT, 3);
  InitSliders(h, ui, 6);
  InitializeSwitches(h, ui);
  InitializeMessageEdit(h, ui);
  InitializeCorrection(h, ui);
  if (HWND c = GetDlgItem(h, IDC_EX_HIDDEN)) ShowWindow(c, SW_HIDE);
  vHelpInit();
  DoCreateDialogTooltip(h, kTipKind);
}

void Close(HWND h, UiData* ui, bool ok) {
  // Restoring comes before EndDialog, so the devmode is settled when the dialog's caller receives
  // 1 for OK or 0 for Cancel.
  RestoreManualSet(ui, !ok);
  vHelpDone(h, ui);
  SetTTInstanceIndex(kTipKind);
  EndDialog(h, ok ? 1 : 0);
}

void OnCommand(HWND h, UiData* ui, int id, UINT code) {
  ManualSetting& m = Ms(ui);
  const bool click = code == BN_CLICKED;
  switch (id) {
    case IDOK:
    case IDCANCEL:
      if (click) Close(h, ui, id == IDOK);
      return;
    case IDC_DLG_HELP:
      if (click) vShowHelp(h, ui, HELP_CONTEXT, KLDLG_EXTCOLOR_OWN, 0);
      return;
    case IDC_EX_MODE:
      if (code == CBN_SELCHANGE) OnChangeModeCombo(h, ui);
      if (code == CBN_CLOSEUP) MakeModeCombo(h, ui);
      return;
    case IDC_EX_HALFTONE:
      if (code == CBN_SELCHANGE) {
        int index = -1;
        const WORD mode = static_cast<WORD>(SelectedData(h, IDC_EX_HALFTONE, &index));
        // Stored only for a real selection; the list's value has already been written when
        // CBN_CLOSEUP rebuilds it from the setting.
        if (index >= 0) SetScreenMode(&m, mode);
      }
      if (code == CBN_CLOSEUP) MakeHalftoneCombo(h, ui);
      return;
    case IDC_EX_INTENT:
      if (code == CBN_SELCHANGE) OnChangeIntent(h, ui);
      if (code == CBN_CLOSEUP) MakeColorMatchIntentCombo(h, ui);
      return;
    case IDC_EX_COLOR:
    case IDC_EX_MONO:
      if (click) OnTonerManuCheckButton(h, ui, id == IDC_EX_COLOR);
      return;
    case IDC_EX_ADJ_MANUAL:
    case IDC_EX_ADJ_AUTO:
    case IDC_EX_ADJ_FIXED:
      if (click) OnCheckColorIntentRadio(h, ui, id);
      return;
    case IDC_EX_RI:
      // A click flips the bit instead of reading the box, so box and bit must start out alike;
      // InitializeSwitches sees to that. The toner, camera and sharpness boxes work the same way.
      if (click) m.wFlags ^= KLMS_RI_SWITCH;
      return;
    case IDC_EX_TONER_SAVE:
      if (click) m.wFlags ^= KLMS_TONER_SAVE;
      return;
    case IDC_EX_TONE0:
    case IDC_EX_TONE1:
    case IDC_EX_TONE2:
      if (click) {
        // The kind is the distance from the first id, so the three ids must be consecutive and in
        // order.
        m.wEnhanceKind = static_cast<WORD>(id - IDC_EX_TONE0);
        if (HWND c = GetDlgItem(h, IDC_EX_TONE_PIC)) InvalidateRect(c, nullptr, TRUE);
      }
      return;
    case IDC_EX_CAMERA:
      if (click) m.wEnhanceFlags ^= 1;
      return;
    case IDC_EX_SHARPNESS:
      if (click) m.wEnhanceFlags ^= 2;
      return;
    default:
      break;
  }
  // A typed value is taken when its box loses the focus, not at each key, so a half-typed number
  // such as a lone minus sign is not judged too early.
  if (code == EN_KILLFOCUS)
    for (int k = 0; k < 6; ++k)
      if (kAdjust[k].edit == id) OnColorMatingButton(h, ui, k);
}

void OnScroll(HWND h, UiData* ui, HWND bar) {
  // Scroll messages carry the slider's window instead of its id, so the sender is found by
  // comparing handles.
  if (bar == GetDlgItem(h, IDC_EX_RESOLUTION)) {
    OnChangeResSliderbar(h, ui);
    return;
  }
  for (int k = 0; k < 6; ++k)
    if (bar == GetDlgItem(h, kAdjust[k].bar)) OnColorMatingSliderbar(h, ui, k);
}

}  // namespace

// Pairs of control id and help id, closed by a pair of zeros; the first pair is for the dialog
// itself. A control added to the dialog needs its own pair before the zeros.
const DWORD ManualHelpIDs[] = {
    KLDLG_EXTCOLOR_OWN, KLDLG_EXTCOLOR_OWN, IDC_EX_MODE, IDC_EX_MODE, IDC_EX_COLOR, IDC_EX_COLOR,
    IDC_EX_MONO, IDC_EX_MONO, IDC_EX_RESOLUTION, IDC_EX_RESOLUTION, IDC_EX_HALFTONE, IDC_EX_HALFTONE,
    IDC_EX_HALFTONE_LABEL, IDC_EX_HALFTONE_LABEL, IDC_EX_INTENT, IDC_EX_INTENT, IDC_EX_INTENT_LABEL,
    IDC_EX_INTENT_LABEL, IDC_EX_ADJ_MANUAL, IDC_EX_ADJ_MANUAL, IDC_EX_ADJ_AUTO, IDC_EX_ADJ_AUTO,
    IDC_EX_ADJ_FIXED, IDC_EX_ADJ_FIXED, IDC_EX_BRIGHT_EDIT, IDC_EX_BRIGHT_EDIT, IDC_EX_BRIGHT, IDC_EX_BRIGHT,
    IDC_EX_BRIGHT_LABEL, IDC_EX_BRIGHT_LABEL, IDC_EX_BRIGHT_MIN, IDC_EX_BRIGHT_MIN, IDC_EX_BRIGHT_MAX,
    IDC_EX_BRIGHT_MAX, IDC_EX_CONTRAST_EDIT, IDC_EX_CONTRAST_EDIT, IDC_EX_CONTRAST, IDC_EX_CONTRAST,
    IDC_EX_CONTRAST_LABEL, IDC_EX_CONTRAST_LABEL, IDC_EX_CONTRAST_MIN, IDC_EX_CONTRAST_MIN, IDC_EX_CONTRAST_MAX,
    IDC_EX_CONTRAST_MAX, IDC_EX_SAT_EDIT, IDC_EX_SAT_EDIT, IDC_EX_SAT, IDC_EX_SAT, IDC_EX_SAT_LABEL,
    IDC_EX_SAT_LABEL, IDC_EX_SAT_MIN, IDC_EX_SAT_MIN, IDC_EX_SAT_MAX, IDC_EX_SAT_MAX, IDC_EX_CYAN_EDIT,
    IDC_EX_CYAN_EDIT, IDC_EX_CYAN, IDC_EX_CYAN, IDC_EX_CYAN_LABEL, IDC_EX_CYAN_LABEL, IDC_EX_CYAN_PIC,
    IDC_EX_CYAN_PIC, IDC_EX_CYAN_MIN, IDC_EX_CYAN_MIN, IDC_EX_CYAN_MAX, IDC_EX_CYAN_MAX, IDC_EX_MAGENTA_EDIT,
    IDC_EX_MAGENTA_EDIT, IDC_EX_MAGENTA, IDC_EX_MAGENTA, IDC_EX_MAGENTA_LABEL, IDC_EX_MAGENTA_LABEL,
    IDC_EX_MAGENTA_PIC, IDC_EX_MAGENTA_PIC, IDC_EX_MAGENTA_MIN, IDC_EX_MAGENTA_MIN, IDC_EX_MAGENTA_MAX,
    IDC_EX_MAGENTA_MAX, IDC_EX_YELLOW_EDIT, IDC_EX_YELLOW_EDIT, IDC_EX_YELLOW, IDC_EX_YELLOW, IDC_EX_YELLOW_LABEL,
    IDC_EX_YELLOW_LABEL, IDC_EX_YELLOW_PIC, IDC_EX_YELLOW_PIC, IDC_EX_YELLOW_MIN, IDC_EX_YELLOW_MIN,
    IDC_EX_YELLOW_MAX, IDC_EX_YELLOW_MAX, IDC_EX_RI, IDC_EX_RI, IDC_EX_TONER_SAVE, IDC_EX_TONER_SAVE,
    IDC_EX_DESCRIPTION, IDC_EX_DESCRIPTION, IDC_EX_AUTO_GROUP, IDC_EX_AUTO_GROUP, IDC_EX_TONE0, IDC_EX_TONE0,
    IDC_EX_TONE1, IDC_EX_TONE1, IDC_EX_TONE2, IDC_EX_TONE2, IDC_EX_TONE_PIC, IDC_EX_TONE_PIC, IDC_EX_CAMERA,
    IDC_EX_CAMERA, IDC_EX_SHARPNESS, IDC_EX_SHARPNESS, IDC_EX_PIC1, IDC_EX_PIC1, IDC_EX_PIC2, IDC_EX_PIC2,
    IDC_EX_PIC3, IDC_EX_PIC3, IDC_DLG_HELP, IDC_DLG_HELP, IDOK, IDOK, IDCANCEL, IDCANCEL, 0, 0};

INT_PTR CALLBACK fnExtSetDlg(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Handled ahead of the lookup below, because the data pointer arrives with this message and
  // OnInit is what attaches it to the window.
  if (msg == WM_INITDIALOG) {
    OnInit(h, reinterpret_cast<UiData*>(lParam));
    return TRUE;
  }
  UiData* ui = KLPageData(h);
  // Messages sent before WM_INITDIALOG find no data and are left to the default handling.
  if (!ui) return FALSE;
  // Help messages are offered first; one that is taken goes no further.
  if (KLPageHelpMessage(h, ui, msg, wParam, lParam, ManualHelpIDs)) return TRUE;
  switch (msg) {
    case WM_COMMAND:
      OnCommand(h, ui, LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_HSCROLL:
    case WM_VSCROLL:
      OnScroll(h, ui, reinterpret_cast<HWND>(lParam));
      return TRUE;
    case WM_MEASUREITEM: {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      RECT rc{};
      // An owner-drawn item gets the full height of its control. The tone picture, and a control
      // whose size cannot be read, keep the height already in the structure.
      if (mi->CtlID != IDC_EX_TONE_PIC && GetClientRect(GetDlgItem(h, static_cast<int>(mi->CtlID)), &rc))
        mi->itemHeight = static_cast<UINT>(rc.bottom - rc.top);
      return TRUE;
    }
    case WM_DRAWITEM:
      return ShowDlgBitmap(h, ui, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    default:
      return FALSE;
  }
}

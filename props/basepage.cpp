// The base page of the document sheets: paper size, orientation, source, kind and
// output tray, copies, collation, reverse order, manual feed, colour and the quality
// mode. Every change goes into the sheet's working devmode at once; the sheet writes
// it out when it closes with OK. The only state of the page itself, the manual
// setting list's dropped flag, is kept in the page's window (DWL_USER), so that
// sheets on several threads keep apart.
#include <cstring>

#include "klstr.h"
#include "pagectl.h"
#include "pages.h"

namespace {

// 238 bit 14 as the base page keeps it: the printer collates.
constexpr WORD kPrinterCollates = 0x4000u;
// These are buffer sizes in characters, passed to KLLoadString along with the buffers they size in
// MakeSourceCombo and MakeKindCombo.
constexpr int kSourceNameCch = 21, kKindNameCch = 33;
const char kMonoDefault[] = "Monochrome Default";

PrivateDevmode* Dm(UiData* ui) { return ui->devmode; }
using namespace klpage;

// A list is rebuilt once it is closed: a list rebuilt while the user holds it open
// would take the release of the pointer on another item.
bool Dropped(HWND h, int id) { return Item(h, id, CB_GETDROPPEDSTATE) != 0; }

// Both pictures are redrawn together after colour and quality changes; handlers for paper, tray,
// copies and order redraw the settings picture alone.
void RefreshPictures(HWND h) {
  KLRefreshPicture(h, IDC_PIC_SETTINGS);
  KLRefreshPicture(h, IDC_PIC_STATE);
}
// The flag is set when the manual setting list opens and cleared once a choice or a cancel has
// been handled, so OnManualSetNameComboChange can tell a pick from an open list from one made with
// the keyboard on a closed list.
bool ListDropped(HWND h) { return GetWindowLongW(h, DWL_USER) != 0; }
void SetListDropped(HWND h, bool on) { SetWindowLongW(h, DWL_USER, on ? 1 : 0); }

// The resolution words follow the manual setting's.
void CopyResolution(PrivateDevmode* pdm) {
  if (pdm->priv.wXResolution != pdm->priv.Manual.wXResolution) pdm->priv.wXResolution = pdm->priv.Manual.wXResolution;
  if (pdm->priv.wYResolution != pdm->priv.Manual.wYResolution) pdm->priv.wYResolution = pdm->priv.Manual.wYResolution;
}
// Paper type 4 forces screen mode 2 on the manual setting. Loading a setting replaces the whole
// structure and so loses this, which is why callers run the rule again after each load.
void PaperTypeScreenRule(PrivateDevmode* pdm) {
  if (pdm->priv.wPaperType == 4) SetScreenMode(&pdm->priv.Manual, 2);
}
// Reads the stored setting into a local copy first, so a missing callback or a failed read leaves
// the devmode's manual setting as it was. On success the whole setting is replaced, and the caller
// must then bring the resolution words and the screen rule into line.
bool LoadManual(UiData* ui, WORD id) {
  ManualSetting ms;
  if (!ui->pGetSubstance || !ui->pGetSubstance(ui->tagHandle, id, &ms, sizeof ms, KLTAG_KIND_MANUAL)) return false;
  ui->devmode->priv.Manual = ms;
  return true;
}

// The form-overlay word pair of the model: first monochrome, then colour.
void SetOverlayWord(UiData* ui) {
  // At least two entries are required because the colour flag picks index 0 or 1. With fewer, the
  // overlay word keeps its value.
  KLSpan<KLWordEntry> v;
  if (KLLpFormOverlays(ui->logPrinter, KLResourceSize(ui->logPrinter), &v) && v.count >= 2)
    Dm(ui)->priv.wOverlayOption = v.data[Dm(ui)->dm.dmColor == DMCOLOR_COLOR ? 1 : 0].value;
}

// Rebuilds the list of named settings, offering just those whose colour equals the current manual
// colour. Item 0 carries the value 0 and means no named setting. If the count is 0 or 0xFFFF, or
// memory runs out, the old contents stay and only the visibility is updated.
void MakeManualSetNameCombo(HWND h, UiData* ui) {
  PrivateDevmode* pdm = Dm(ui);
  const bool manual = pdm->priv.wManual == 1;
  WORD count = ui->pGetSubID ? ui->pGetSubID(ui->tagHandle, nullptr, KLTAG_KIND_MANUAL) : 0;
  if (count && count != 0xFFFF) {
    auto* ids = static_cast<WORD*>(HeapAlloc(ui->heap, HEAP_ZERO_MEMORY, count * sizeof(WORD)));
    if (ids) {
      // The first call, with a null buffer, gave the count; this one fills the array. The loop
      // below is bounded by both numbers, so a second answer larger than the first, 0xFFFF
      // included, cannot run past the array.
      const WORD got = ui->pGetSubID(ui->tagHandle, ids, KLTAG_KIND_MANUAL);
      Item(h, IDC_BA_MANUALSET, CB_RESETCONTENT);
      WCHAR text[64];
      KLUiString(ui, IDS_MANUAL_NONE, text, 64);
      AddItem(h, IDC_BA_MANUALSET, text, 0);
      int select = 0;
      for (WORD i = 0; i < got && i < count; ++i) {
        ManualSetting ms;
        if (!ui->pGetSubstance(ui->tagHandle, ids[i], &ms, sizeof ms, KLTAG_KIND_MANUAL)) continue;
        // The colour must be written to the manual setting before the list is rebuilt, or the
        // entries of the previous colour are offered.
        if (ms.wColor != pdm->priv.Manual.wColor) continue;
        const bool current = ids[i] == pdm->priv.Manual.wTagId;
        CHAR name[64] = {};
        WCHAR wide[64];
        if (ui->pGetSubName(ui->tagHandle, ids[i], name, KLTAG_KIND_MANUAL) != 0xFFFF &&
            std::strcmp(name, kMonoDefault) != 0 && MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 64)) {
          const int at = AddItem(h, IDC_BA_MANUALSET, wide, ids[i]);
          // The selection stays on item 0 unless the current tag is found among the entries really
          // added. A tag of the other colour, or one whose name can't be read, therefore shows as
          // none.
          if (current) select = at;
        } else if (current) {
          select = 0;
        }
      }
      Item(h, IDC_BA_MANUALSET, CB_SETCURSEL, static_cast<WPARAM>(select));
      HeapFree(ui->heap, 0, ids);
    }
  }
  // This runs even when the list could not be rebuilt, so the control still follows the mode.
  Show(h, IDC_BA_MANUALSET, manual);
}

void InitModeButtons(HWND h, UiData* ui) {
  const bool manual = Dm(ui)->priv.wManual == 1;
  Radio2(h, IDC_BA_AUTO, IDC_BA_MANUAL, manual);
  MakeManualSetNameCombo(h, ui);
  Show(h, IDC_BA_EXTENDED, manual);
  Show(h, IDC_BA_SAVE, manual);
}

// The slider has two positions, 0 and 1, which are stored as they stand in wQuality. It and its
// two labels show in automatic mode, while the manual list and its buttons show in manual mode.
void InitTrackbar(HWND h, UiData* ui) {
  const bool automatic = Dm(ui)->priv.wManual == 0;
  Item(h, IDC_BA_LEVEL, TBM_SETRANGE, TRUE, MAKELONG(0, 1));
  Item(h, IDC_BA_LEVEL, TBM_SETPAGESIZE, 0, 1);
  Item(h, IDC_BA_LEVEL, TBM_SETPOS, TRUE, Dm(ui)->priv.wQuality);
  for (int id : {IDC_BA_LEVEL, IDC_BA_LEVEL_LOW, IDC_BA_LEVEL_HIGH}) Show(h, id, automatic);
}

// The manual setting's colour leads and dmColor follows it. The overlay word is chosen from
// dmColor, so it is looked up after the assignment and only when the colour has changed.
void InitToner(HWND h, UiData* ui) {
  PrivateDevmode* pdm = Dm(ui);
  if (pdm->dm.dmColor != static_cast<short>(pdm->priv.Manual.wColor)) {
    pdm->dm.dmColor = static_cast<short>(pdm->priv.Manual.wColor);
    SetOverlayWord(ui);
  }
  Radio2(h, IDC_BA_COLOR, IDC_BA_MONO, pdm->dm.dmColor != DMCOLOR_COLOR);
}

void MakeKindCombo(HWND h, UiData* ui) {
  // InitPage destroys this control on printers without the paper kind flag, and later calls then
  // end here.
  if (!GetDlgItem(h, IDC_BA_KIND) || Dropped(h, IDC_BA_KIND)) return;
  KLSpan<KLPaperKind> kinds;
  Item(h, IDC_BA_KIND, CB_RESETCONTENT);
  if (KLLpPaperKinds(ui->logPrinter, KLResourceSize(ui->logPrinter), &kinds))
    for (const KLPaperKind& k : kinds) {
      WCHAR name[kKindNameCch];
      KLLoadString(ui->resModule, k.nameStringId, name, kKindNameCch, !ui->motherLang);
      AddItem(h, IDC_BA_KIND, name, k.kind);
    }
  SelectData(h, IDC_BA_KIND, Dm(ui)->priv.wPaperKind);
  // The kind can be chosen only while the source is 263, so a change of source has to run this
  // function again.
  Enable(h, IDC_BA_KIND, Dm(ui)->dm.dmDefaultSource == 263);
}

// The two items carry 300 and 301. Any stored destination other than 301 is shown as the first
// item, without being changed in the devmode.
void MakeDestCombo(HWND h, UiData* ui) {
  if (Dropped(h, IDC_BA_DEST)) return;
  WCHAR text[64];
  Item(h, IDC_BA_DEST, CB_RESETCONTENT);
  KLUiString(ui, IDS_DEST_DEFAULT, text, 64);
  AddItem(h, IDC_BA_DEST, text, 300);
  KLUiString(ui, IDS_DEST_FACEUP, text, 64);
  AddItem(h, IDC_BA_DEST, text, 301);
  Item(h, IDC_BA_DEST, CB_SETCURSEL, Dm(ui)->priv.wDestination == 301 ? 1 : 0);
}

// Continuous feed is valid only together with manual feed. A continuous bit left without it is
// cleared first, so both check boxes show the corrected flags and the second is greyed.
void InitFeed(HWND h, UiData* ui) {
  WORD& f = Dm(ui)->priv.wJobFlags;
  if (!(f & KLJOB_MANUAL_FEED)) f &= static_cast<WORD>(~KLJOB_MANUAL_FEED_CONT);
  CheckDlgButton(h, IDC_BA_MANUALFEED, (f & KLJOB_MANUAL_FEED) ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(h, IDC_BA_CONTINUOUS, (f & KLJOB_MANUAL_FEED_CONT) ? BST_CHECKED : BST_UNCHECKED);
  Enable(h, IDC_BA_CONTINUOUS, (f & KLJOB_MANUAL_FEED) != 0);
}

// Lists the forms in table order, each carrying its form number as item data.
// OnFormSizeComboChange relies on the user-defined form being the last entry, both in this list
// and in the table.
void MakeFormSizeCombo(HWND h, UiData* ui) {
  if (Dropped(h, IDC_BA_SIZE)) return;
  Item(h, IDC_BA_SIZE, CB_RESETCONTENT);
  for (WORD i = 0; i < ui->formBase->wCount; ++i) {
    const FormEntry& e = ui->formBase->Entries[i];
    WCHAR name[KLFORM_NAME_CCH + 4];
    lstrcpynW(name, e.szName, KLFORM_NAME_CCH);
    // The copy above holds at most KLFORM_NAME_CCH - 1 characters, so the three dots and the
    // terminator fit in the four extra places. The dots are taken off again before the name goes
    // into the devmode.
    if (e.wFormNumber == KLFORM_USER) lstrcatW(name, u"...");
    AddItem(h, IDC_BA_SIZE, name, e.wFormNumber);
  }
  SelectData(h, IDC_BA_SIZE, static_cast<WORD>(Dm(ui)->dm.dmPaperSize));
}

// The reason sets or clears KLUIF_FIT_CANCEL before the dialog runs: 0 clears it, as when the page
// is first filled, and 1 sets it, as when the user picks a new size.
INT_PTR AutoFitPage(HWND h, UiData* ui, int reason) {
  if (reason) ui->uiFlags |= KLUIF_FIT_CANCEL;
  else ui->uiFlags &= ~KLUIF_FIT_CANCEL;
  return DialogBoxParamW(ui->uiResModule, MAKEINTRESOURCEW(ui->motherLang ? KLDLG_AUTOFIT_OWN : KLDLG_AUTOFIT), h,
                         fnAutoFitPageDlg, reinterpret_cast<LPARAM>(ui));
}

// Settles the size to be printed on for the current dmPaperSize, which must be set beforehand.
// With zoom on, the existing target is kept. Otherwise a form marked KLFORM_OUTSIDE goes to the
// fit dialog, and any other form, including one not found in the table, becomes its own target.
void ZoomTargetFor(HWND h, UiData* ui, int reason) {
  PrivateDevmode* pdm = Dm(ui);
  if (pdm->priv.wLayout & KLLAYOUT_ZOOM) return;
  const FormEntry* e = KLFindFormEntry(ui->formBase, static_cast<WORD>(pdm->dm.dmPaperSize));
  if (e && (e->wFlags & KLFORM_OUTSIDE)) AutoFitPage(h, ui, reason);
  else pdm->priv.wZoomTarget = static_cast<WORD>(pdm->dm.dmPaperSize);
}

// The check runs between a backup and a restore of the private data. If the backup fails, the
// target is left alone and the list is still rebuilt.
void CheckFormSize(HWND h, UiData* ui) {
  if (BackupPrivateData(ui, nullptr, nullptr)) {
    ZoomTargetFor(h, ui, 0);
    RestorePrivateData(ui, nullptr, nullptr, TRUE);
  }
  MakeFormSizeCombo(h, ui);
}

// Reverse orientation is dropped while a form mode is active, before the buttons are set.
void InitOrientation(HWND h, UiData* ui) {
  PrivateDevmode* pdm = Dm(ui);
  if (pdm->priv.wFormMode) pdm->priv.wLayout &= static_cast<WORD>(~KLLAYOUT_REVERSE_ORIENT);
  Radio2(h, IDC_BA_PORTRAIT, IDC_BA_LANDSCAPE, pdm->dm.dmOrientation == DMORIENT_LANDSCAPE);
}

// Fills the list with the printer's own source groups first, then the optional sources, and
// selects the devmode's source last, when all items are present.
void MakeSourceCombo(HWND h, UiData* ui) {
  const DWORD cb = KLResourceSize(ui->logPrinter);
  Item(h, IDC_BA_SOURCE, CB_RESETCONTENT);
  auto add = [&](const KLSource& s) {
    WCHAR name[kSourceNameCch];
    KLLoadString(ui->resModule, s.nameStringId, name, kSourceNameCch, !ui->motherLang);
    AddItem(h, IDC_BA_SOURCE, name, s.sourceId);
  };
  for (UINT g = 0; g < ui->logPrinter->sourceGroupCount; ++g) {
    KLOptionUnit unit;
    // The first group that cannot be read ends the built-in sources; those already added stay.
    if (!KLLpSourceGroup(ui->logPrinter, cb, g, &unit)) break;
    for (const KLSource& s : unit.sources) add(s);
  }
  // The optional sources the installed units bring.
  const UINT optional = ui->deviceProperty ? ui->deviceProperty->wOptSourceCount : 0;
  // The count is capped at the array's size. Empty slots with id 0, and ids for which no name
  // string is found, are passed over.
  for (UINT i = 0; i < optional && i < KLDP_MAX_OPT_SOURCES; ++i) {
    const WORD id = ui->deviceProperty->wOptSourceIds[i];
    if (!id) continue;
    if (WORD name = TrayIdToNamestringId(ui->logPrinter, id)) add(KLSource{id, name, {}});
  }
  SelectData(h, IDC_BA_SOURCE, static_cast<WORD>(Dm(ui)->dm.dmDefaultSource));
}

void InitCopies(HWND h, UiData* ui) {
  Item(h, IDC_BA_COPIES, EM_LIMITTEXT, 3);
  // The range is set before the position because an up-down control clamps its position to the
  // range in force. A maximum of 0 is treated as 1, which gives the range 1 to 1.
  Item(h, IDC_BA_COPIES_SPIN, UDM_SETRANGE32, 1, ui->logPrinter->maxCopies ? ui->logPrinter->maxCopies : 1);
  Item(h, IDC_BA_COPIES_SPIN, UDM_SETPOS32, 0, Dm(ui)->dm.dmCopies);
  SetDlgItemInt(h, IDC_BA_COPIES, static_cast<UINT>(Dm(ui)->dm.dmCopies), FALSE);
}

// The bit is derived afresh from dmCollate and the hard disk flag, never toggled. Without a disk,
// or without device properties, collation stays checked on the page but the printer's bit is
// cleared.
void KeepCollation(UiData* ui) {
  PrivateDevmode* pdm = Dm(ui);
  const bool printer = pdm->dm.dmCollate == 1 && ui->deviceProperty && (ui->deviceProperty->bFlags & KLDPF_HARD_DISK);
  if (printer) pdm->priv.wLayout |= kPrinterCollates;
  else pdm->priv.wLayout &= static_cast<WORD>(~kPrinterCollates);
}

void InitCollate(HWND h, UiData* ui) {
  KeepCollation(ui);
  CheckDlgButton(h, IDC_BA_COLLATE, Dm(ui)->dm.dmCollate == 1 ? BST_CHECKED : BST_UNCHECKED);
}

void InitReverse(HWND h, UiData* ui) {
  CheckDlgButton(h, IDC_BA_REVERSE, (Dm(ui)->priv.wLayout & KLLAYOUT_REVERSE_ORDER) ? BST_CHECKED : BST_UNCHECKED);
}

// Fills the page at start-up. Controls the model does not support are destroyed rather than
// hidden, so code that runs later must cope with their absence.
void InitPage(HWND h, UiData* ui) {
  const LogPrinter* lp = ui->logPrinter;
  InitModeButtons(h, ui);
  InitTrackbar(h, ui);
  InitToner(h, ui);
  if (!(lp->flags & 0x0008u)) {
    if (HWND c = GetDlgItem(h, IDC_BA_KIND)) DestroyWindow(c);
    if (HWND c = GetDlgItem(h, IDC_BA_KIND_LABEL)) DestroyWindow(c);
  }
  MakeKindCombo(h, ui);
  MakeDestCombo(h, ui);
  // This is bit 0 of the byte at offset 77 in the printer record, read by position. A change to
  // the structure's layout before that byte would make this test read something else.
  if (!(reinterpret_cast<const BYTE*>(lp)[77] & 1)) {
    if (HWND c = GetDlgItem(h, IDC_BA_MANUALFEED)) DestroyWindow(c);
    if (HWND c = GetDlgItem(h, IDC_BA_CONTINUOUS)) DestroyWindow(c);
  } else {
    InitFeed(h, ui);
  }
  MakeFormSizeCombo(h, ui);
  CheckFormSize(h, ui);
  InitOrientation(h, ui);
  MakeSourceCombo(h, ui);
  InitCopies(h, ui);
  InitCollate(h, ui);
  InitReverse(h, ui);
}

// Applies a newly picked paper size: the user-defined size is asked for first, then size and name
// go into the devmode, then zoom target and ratio, and at last the tray. With nothing selected or
// a failed backup it returns before touching the devmode.
void OnFormSizeComboChange(HWND h, UiData* ui) {
  int index = -1;
  const WORD form = static_cast<WORD>(SelectedData(h, IDC_BA_SIZE, &index));
  if (index < 0 || !BackupPrivateData(ui, nullptr, nullptr)) return;
  PrivateDevmode* pdm = Dm(ui);
  const int count = static_cast<int>(Item(h, IDC_BA_SIZE, CB_GETCOUNT));
  if (index == count - 1 && form == KLFORM_USER) {
    // The free size dialog answers IDOK after Cancel too (the devmode then keeps its
    // size): the user-defined entry is filled from the devmode either way.
    if (DialogBoxParamW(ui->uiResModule, MAKEINTRESOURCEW(ui->motherLang ? KLDLG_FREESIZE_OWN : KLDLG_FREESIZE), h,
                        fnFreeDlg, reinterpret_cast<LPARAM>(ui)) == IDOK) {
      FormEntry& e = ui->formBase->Entries[ui->formBase->wCount - 1];
      const BOOL mm = pdm->priv.wFreeUnit != 0;
      // A non-zero wFreeUnit means the stored figures are used as they are; otherwise both go
      // through Convertmminch first.
      const LONG w = mm ? pdm->priv.wFreeWidth : static_cast<LONG>(Convertmminch(pdm->priv.wFreeWidth, FALSE));
      const LONG l = mm ? pdm->priv.wFreeLength : static_cast<LONG>(Convertmminch(pdm->priv.wFreeLength, FALSE));
      e.lWidth = w, e.lLength = l;
      // The image area is inset by 50 on every side: a width of 2100 and a length of 2970 give the
      // rectangle 50, 50, 2050, 2920.
      e.rcImageArea = RECT{50, 50, w - 50, l - 50};
    }
  }
  // The size goes in before the zoom step, since both ZoomTargetFor and the ratio below read it
  // from the devmode.
  pdm->dm.dmPaperSize = static_cast<short>(form);
  WORD w = 0, l = 0;
  if (KLGetFormMMSize(form, ui->formBase, &w, &l)) pdm->dm.dmPaperWidth = static_cast<short>(w), pdm->dm.dmPaperLength = static_cast<short>(l);
  WCHAR text[KLFORM_NAME_CCH + 4] = {};
  Item(h, IDC_BA_SIZE, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
  if (form == KLFORM_USER) {
    const int n = lstrlenW(text);
    // Only a full run of three dots at the end is cut. The length test comes first, so a shorter
    // text is never indexed below its start.
    if (n >= 3 && text[n - 1] == u'.' && text[n - 2] == u'.' && text[n - 3] == u'.') text[n - 3] = 0;
  }
  // The name field is 32 characters and always ends with its terminator.
  lstrcpynW(pdm->dm.dmFormName, text, CCHFORMNAME);
  ZoomTargetFor(h, ui, 1);
  pdm = Dm(ui);
  // The ratio is worked out from the paper size to the zoom target just settled, unless the user
  // has set a free ratio. If no ratio can be found, the old one stays.
  if (!(pdm->priv.wLayout & KLLAYOUT_FREE_RATIO)) {
    WORD ratio[2];
    if (KLGetZoomRatio(ui->formBase, pdm->priv.wZoomTarget, static_cast<WORD>(pdm->dm.dmPaperSize), ratio))
      pdm->priv.wZoomX = ratio[0], pdm->priv.wZoomY = ratio[1];
  }
  RestorePrivateData(ui, nullptr, nullptr, TRUE);
  ui->documentPageRefresh |= KLPAGE_LAYOUT;
  pdm = Dm(ui);
  if (!(pdm->priv.wLayout & KLLAYOUT_ZOOM) && pdm->priv.wDestination == 300) {
    SwitchToFaceup(h, ui, 2);
    MakeDestCombo(h, ui);
  }
  MakeFormSizeCombo(h, ui);
  KLRefreshPicture(h, IDC_PIC_SETTINGS);
}

// Landscape has a single merge order above 3, namely 6, so 4 and 5 both become 6. Going back to
// portrait turns 6 into 4, so an order of 5 does not survive a round trip. Orders 1 to 3 are left
// alone.
void OnOrientation(HWND h, UiData* ui, bool landscape) {
  DevmodePrivate& p = Dm(ui)->priv;
  Dm(ui)->dm.dmOrientation = landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  if (landscape && p.wMergeOrder > 3) p.wMergeOrder = 6;
  if (!landscape && p.wMergeOrder == 6) p.wMergeOrder = 4;
  KLRefreshPicture(h, IDC_PIC_SETTINGS);
}

void OnDestTrayChange(HWND h, UiData* ui) {
  int index = -1;
  const DWORD data = SelectedData(h, IDC_BA_DEST, &index);
  if (index < 0) return;
  DevmodePrivate& p = Dm(ui)->priv;
  p.wDestination = static_cast<WORD>(data);
  // The checks are tried in this order, each only while the destination is still 300, so the first
  // that moves it to another tray ends them. The first code also carries the zoom bit. Picking 301
  // skips all three.
  const int checks[3] = {static_cast<int>((p.wLayout & KLLAYOUT_ZOOM) | 2), 1, 4};
  for (int k : checks)
    if (p.wDestination == 300) SwitchToFaceup(h, ui, k);
  MakeDestCombo(h, ui);
  KLRefreshPicture(h, IDC_PIC_SETTINGS);  // the output picture shows the tray
}

// While the user types, an acceptable number is stored and anything else is ignored, so a
// half-typed or empty field is not overwritten. When the field loses focus, a bad number is
// replaced by 1 in the field, the spin control and the devmode.
void OnCopies(HWND h, UiData* ui, UINT code) {
  BOOL ok = FALSE;
  const INT value = static_cast<INT>(GetDlgItemInt(h, IDC_BA_COPIES, &ok, TRUE));
  const UINT max = ui->logPrinter->maxCopies;
  if (code == EN_UPDATE) {
    if (ok && static_cast<UINT>(value) >= 1 && static_cast<UINT>(value) <= max) Dm(ui)->dm.dmCopies = static_cast<short>(value);
  } else if (!ok || value == 0 || static_cast<UINT>(value) > max) {
    Item(h, IDC_BA_COPIES_SPIN, UDM_SETPOS32, 0, 1);
    SetDlgItemInt(h, IDC_BA_COPIES, 1, FALSE);
    Dm(ui)->dm.dmCopies = 1;
  }
  KLRefreshPicture(h, IDC_PIC_SETTINGS);
}

// Printing in reverse order excludes the stamp on the first page only, so turning the order on
// drops that flag and tells the user. The check box is then set from the stored bit.
void OnBackwardCheck(HWND h, UiData* ui) {
  WORD& l = Dm(ui)->priv.wLayout;
  l ^= KLLAYOUT_REVERSE_ORDER;
  if ((l & KLLAYOUT_REVERSE_ORDER) && (l & KLLAYOUT_STAMP_FIRST)) {
    l &= static_cast<WORD>(~KLLAYOUT_STAMP_FIRST);
    ThrowMessage(nullptr, ui, ui->motherLang, IDS_CAPTION, IDS_STAMP_FIRST_OFF, MB_OK);
  }
  InitReverse(h, ui);
  KLRefreshPicture(h, IDC_PIC_SETTINGS);  // the output picture shows the order
}

// Chooses the manual setting that automatic mode uses, from the colour and the slider. Colour
// loads entry 1 at quality 0 and entry 7 at quality 1. Monochrome takes the monochrome default
// and, at quality 1, raises both resolutions to 600. If a lookup fails, the setting already there
// is the starting point.
void AutomaticChoice(UiData* ui) {
  PrivateDevmode* pdm = Dm(ui);
  pdm->priv.wManual = 0;
  if (pdm->priv.Manual.wColor == DMCOLOR_COLOR) {
    LoadManual(ui, pdm->priv.wQuality ? 7 : 1);
  } else if (pdm->priv.Manual.wColor == DMCOLOR_MONOCHROME) {
    ManualSetting ms;
    if (GetMonoDefManualSet(ui, &ms)) pdm->priv.Manual = ms;
    if (pdm->priv.wQuality == 1)
      pdm->priv.Manual.wXResolution = pdm->priv.Manual.wYResolution = pdm->priv.wXResolution =
          pdm->priv.wYResolution = 600;
  }
  // These two steps come last because they work on whatever setting was loaded or adjusted above.
  CopyResolution(pdm);
  PaperTypeScreenRule(pdm);
}

// Validation comes first, so the controls and pictures show the mode it leaves. The other pages
// are only marked here.
void AfterQualityChange(HWND h, UiData* ui) {
  ValidatePrnMode(Dm(ui));
  ui->documentPageRefresh |= KLPAGE_LAYOUT | KLPAGE_OPTION | KLPAGE_OVERLAY;
  InitModeButtons(h, ui);
  InitTrackbar(h, ui);
  RefreshPictures(h);
}

// Automatic replaces the manual setting with the one for the current colour and quality. Manual
// changes just the mode, so the user starts from the values that automatic left behind.
void OnModeCheckButton(HWND h, UiData* ui, int id) {
  if (id == IDC_BA_AUTO) {
    AutomaticChoice(ui);
    Item(h, IDC_BA_MANUALSET, CB_SETCURSEL, 0);
  } else {
    Dm(ui)->priv.wManual = 1;
  }
  AfterQualityChange(h, ui);
}

void OnTonerCheckButton(HWND h, UiData* ui, bool colour) {
  PrivateDevmode* pdm = Dm(ui);
  pdm->dm.dmColor = colour ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
  pdm->priv.Manual.wColorMode = 2;
  pdm->priv.Manual.wVariant = colour ? 1 : 0;
  // The new colour is stored before InitModeButtons runs, because the list of names is filtered by
  // it and AutomaticChoice branches on it.
  pdm->priv.Manual.wColor = static_cast<WORD>(pdm->dm.dmColor);
  SetOverlayWord(ui);
  // A named setting belongs to one colour, so the link to it is dropped when the colour changes.
  pdm->priv.Manual.wTagId = 0;
  Item(h, IDC_BA_MANUALSET, CB_SETCURSEL, 0);
  RefreshPictures(h);
  InitModeButtons(h, ui);
  if (pdm->priv.wManual == 0) AutomaticChoice(ui);
  ValidatePrnMode(pdm);
  ui->documentPageRefresh |= KLPAGE_LAYOUT | KLPAGE_OPTION | KLPAGE_OVERLAY;
}

// The extended colour and quality dialog. After OK the manual setting no longer
// matches a named entry; the colour buttons follow what the dialog chose.
void OnExtended(HWND h, UiData* ui) {
  // A result of 0 or -1, for a cancelled or failed dialog, leaves the tag alone. The controls are
  // refreshed in either case.
  if (DialogBoxParamW(ui->uiResModule, MAKEINTRESOURCEW(ui->motherLang ? KLDLG_EXTCOLOR_OWN : KLDLG_EXTCOLOR), h,
                      fnExtSetDlg, reinterpret_cast<LPARAM>(ui)) > 0) {
    Dm(ui)->priv.Manual.wTagId = 0;
    ValidatePrnMode(Dm(ui));
    MakeManualSetNameCombo(h, ui);
  }
  ui->documentPageRefresh |= KLPAGE_LAYOUT | KLPAGE_OPTION | KLPAGE_OVERLAY;
  InitModeButtons(h, ui);
  InitToner(h, ui);
  RefreshPictures(h);
}

// Item 0, the entry for none, is removed while the list is open and comes back with the rebuild
// after a choice or a cancel. The dropped flag tells which of the two forms the list has, so it is
// cleared only after the rebuild.
void OnManualSetNameComboChange(HWND h, UiData* ui, UINT code) {
  PrivateDevmode* pdm = Dm(ui);
  switch (code) {
    case CBN_DROPDOWN: {
      SetListDropped(h, true);
      Item(h, IDC_BA_MANUALSET, CB_DELETESTRING, 0);
      int select = 0;
      const int n = static_cast<int>(Item(h, IDC_BA_MANUALSET, CB_GETCOUNT));
      // Entries are matched by tag, since the deletion above has moved each one up by one place.
      // With no tag, or none that matches, the first real entry is selected.
      for (int i = 0; pdm->priv.Manual.wTagId && i < n; ++i)
        if (Item(h, IDC_BA_MANUALSET, CB_GETITEMDATA, static_cast<WPARAM>(i)) == pdm->priv.Manual.wTagId) select = i;
      Item(h, IDC_BA_MANUALSET, CB_SETCURSEL, static_cast<WPARAM>(select));
      break;
    }
    case CBN_SELENDOK: {
      // The high bit of GetKeyState says that the key is down. A choice reported with the list
      // closed and no arrow key held is not taken as the user's: the list is rebuilt from the
      // devmode and nothing is stored.
      const bool arrows = (GetKeyState(VK_UP) & 0x8000) || (GetKeyState(VK_DOWN) & 0x8000);
      if (!ListDropped(h) && !arrows) {
        MakeManualSetNameCombo(h, ui);
        return;
      }
      const WORD id = static_cast<WORD>(SelectedData(h, IDC_BA_MANUALSET));
      if (id) {
        if (LoadManual(ui, id)) {
          CopyResolution(pdm);
          PaperTypeScreenRule(pdm);
        }
      } else if (ListDropped(h)) {
        pdm->priv.Manual.wTagId = 0;
      } else {
        // Item 0 from a closed list with the keyboard: the first real entry.
        const WORD first = static_cast<WORD>(Item(h, IDC_BA_MANUALSET, CB_GETITEMDATA, 1));
        if (first != static_cast<WORD>(CB_ERR)) pdm->priv.Manual.wTagId = first;
      }
      // The loaded setting may bring its own colour, so the colour buttons and dmColor follow it
      // before the list is filtered again.
      InitToner(h, ui);
      RefreshPictures(h);
      MakeManualSetNameCombo(h, ui);
      SetListDropped(h, false);
      break;
    }
    case CBN_SELENDCANCEL:
      if (ListDropped(h)) {
        // The setting has not changed, but the entry for none must be put back and the stored
        // choice selected again.
        MakeManualSetNameCombo(h, ui);
        SetListDropped(h, false);
      }
      break;
    default:
      break;
  }
  ValidatePrnMode(pdm);
  ui->documentPageRefresh |= KLPAGE_LAYOUT | KLPAGE_OPTION | KLPAGE_OVERLAY;
}

void OnCommand(HWND h, UiData* ui, int id, UINT code) {
  PrivateDevmode* pdm = Dm(ui);
  const bool click = code == BN_CLICKED;
  switch (id) {
    case IDC_BA_SIZE:
      if (code == CBN_SELCHANGE) OnFormSizeComboChange(h, ui);
      // A rebuild asked for while the list is still open does nothing, so it is made up for when
      // the list closes. The kind and tray lists do the same.
      if (code == CBN_CLOSEUP) MakeFormSizeCombo(h, ui);
      break;
    case IDC_BA_PORTRAIT:
    case IDC_BA_LANDSCAPE:
      if (click) OnOrientation(h, ui, id == IDC_BA_LANDSCAPE);
      break;
    case IDC_BA_SOURCE:
      if (code == CBN_SELCHANGE) {
        pdm->dm.dmDefaultSource = static_cast<short>(SelectedData(h, IDC_BA_SOURCE));
        // The kind list is enabled or greyed according to the new source.
        MakeKindCombo(h, ui);
      }
      break;
    case IDC_BA_KIND:
      if (code == CBN_SELCHANGE) {
        pdm->priv.wPaperKind = static_cast<WORD>(SelectedData(h, IDC_BA_KIND));
        if (pdm->priv.wDestination == 300) {
          // A new paper kind may rule out the default tray, so it is checked at once when the
          // destination is 300.
          SwitchToFaceup(h, ui, 4);
          MakeDestCombo(h, ui);
        }
        MakeKindCombo(h, ui);
      }
      if (code == CBN_CLOSEUP) MakeKindCombo(h, ui);
      break;
    case IDC_BA_DEST:
      if (code == CBN_SELCHANGE) OnDestTrayChange(h, ui);
      if (code == CBN_CLOSEUP) MakeDestCombo(h, ui);
      break;
    case IDC_BA_COPIES:
      if (code == EN_UPDATE || code == EN_KILLFOCUS) OnCopies(h, ui, code);
      break;
    case IDC_BA_COLLATE:
      if (click) {
        // Any value other than 1 counts as off and becomes 1.
        pdm->dm.dmCollate = pdm->dm.dmCollate == 1 ? 0 : 1;
        InitCollate(h, ui);
        KLRefreshPicture(h, IDC_PIC_SETTINGS);  // the output picture shows the collation
      }
      break;
    case IDC_BA_REVERSE:
      if (click) OnBackwardCheck(h, ui);
      break;
    case IDC_BA_MANUALFEED:
      if (click) {
        pdm->priv.wJobFlags ^= KLJOB_MANUAL_FEED;
        if (!(pdm->priv.wJobFlags & KLJOB_MANUAL_FEED)) pdm->priv.wJobFlags &= static_cast<WORD>(~KLJOB_MANUAL_FEED_CONT);
        InitFeed(h, ui);
      }
      break;
    case IDC_BA_CONTINUOUS:
      if (click) {
        pdm->priv.wJobFlags ^= KLJOB_MANUAL_FEED_CONT;
        InitFeed(h, ui);
      }
      break;
    case IDC_BA_COLOR:
    case IDC_BA_MONO:
      if (click) OnTonerCheckButton(h, ui, id == IDC_BA_COLOR);
      break;
    case IDC_BA_AUTO:
    case IDC_BA_MANUAL:
      if (click) OnModeCheckButton(h, ui, id);
      break;
    case IDC_BA_MANUALSET:
      OnManualSetNameComboChange(h, ui, code);
      break;
    case IDC_BA_EXTENDED:
      if (click) OnExtended(h, ui);
      break;
    case IDC_ABOUT:
      if (click) OnAboutBtnPushed(h, ui);
      break;
    case IDC_BA_SAVE:
      if (click) {
        KLRunPresetDialog(h, ui, KLTAG_KIND_MANUAL);
        // The preset dialog works on the same stored settings that this list shows, so the list is
        // read again afterwards.
        MakeManualSetNameCombo(h, ui);
      }
      break;
    default:
      break;
  }
}

// Answers the sheet's request to apply. Without a form mode, or once the overlay has been
// confirmed, it just marks the page as applied and reports it. Otherwise the confirmation must
// succeed first, and each failure on the way keeps the sheet open.
LONG_PTR OnBaseApply(HWND h, UiData* ui) {
  PrivateDevmode* pdm = Dm(ui);
  // Shared by both successful ways out, so the apply mask is set and reported only when the page
  // accepts.
  auto done = [&] {
    ui->documentApplyMask |= KLPAGE_BASE;
    KLReportApply(ui, ui->basePage);
    return static_cast<LONG_PTR>(PSNRET_NOERROR);
  };
  if (pdm->priv.wFormMode == 0 || ui->overlayConfirmed) return done();
  // An active overlay is confirmed by the form-overlay module first; a page that
  // cannot ask, or is refused, keeps the sheet open (an answer of 0 would close it
  // as if all were well).
  typedef DWORD (*PFN_Confirm)(HWND, const FrmPInfo*, const char*, const char*, DWORD, DWORD);
  BYTE info[sizeof(FrmPInfo)];
  if (!ui->formEntries[6] || !GetFRMInfo(ui, info)) return PSNRET_INVALID_NOCHANGEPAGE;
  // The path and the name are released by different calls, GlobalFree and KLFreeResource. If
  // either cannot be had, the module is not asked and the answer stays 0, which counts as a
  // refusal.
  LPSTR path = GetDriverPath(ui->hPrinter);
  LPSTR name = nullptr;
  DWORD answer = 0;
  if (path && GetUserFriendlyName(ui->hPrinter, &name))
    answer = reinterpret_cast<PFN_Confirm>(ui->formEntries[6])(h, reinterpret_cast<const FrmPInfo*>(info), name, path,
                                                               static_cast<DWORD>(pdm->priv.lOverlayFormId),
                                                               pdm->priv.wFormMode);
  if (name) KLFreeResource(name);
  DeleteFRMInfo(info);
  if (path) GlobalFree(path);
  if (!answer) return PSNRET_INVALID_NOCHANGEPAGE;
  // Remembered in the shared sheet data, so a later apply does not ask again while the flag
  // stands.
  ui->overlayConfirmed = 1;
  ValidatePrnMode(pdm);
  // The resolutions are copied after validation, so the public and private fields both receive
  // what it left in the manual setting.
  pdm->dm.dmPrintQuality = static_cast<short>(pdm->priv.Manual.wXResolution);
  pdm->priv.wXResolution = pdm->priv.Manual.wXResolution;
  pdm->dm.dmYResolution = static_cast<short>(pdm->priv.Manual.wYResolution);
  pdm->priv.wYResolution = pdm->priv.Manual.wYResolution;
  return done();
}

}  // namespace

LONG_PTR OnBaseKillActive(HWND, UiData*) { return 0; }

// On creation the sheet data is bound to the window, the controls are filled from it, and only
// then is the page reported ready. Later messages fetch that data from the window; those not
// answered here go on to KLPageCommon.
INT_PTR CALLBACK fnBasePage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    UiData* ui = KLPageBind(h, lParam);
    SetListDropped(h, true);
    InitPage(h, ui);
    KLPageReady(h, ui, KLPAGE_BASE, KLPAGE_BASE, KLTT_BASE, true);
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
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(h, IDC_BA_LEVEL)) {
        // The slider position is stored before the mode handler runs, since AutomaticChoice reads
        // wQuality. Moving the slider thus always selects automatic mode.
        Dm(ui)->priv.wQuality = static_cast<WORD>(SendDlgItemMessageW(h, IDC_BA_LEVEL, TBM_GETPOS, 0, 0));
        OnModeCheckButton(h, ui, IDC_BA_AUTO);
      }
      return TRUE;
    case WM_NOTIFY:
      switch (reinterpret_cast<NMHDR*>(lParam)->code) {
        case static_cast<UINT>(PSN_APPLY):
          vHelpDone(h, ui);
          return KLPageAnswer(h, OnBaseApply(h, ui));
        case static_cast<UINT>(PSN_SETACTIVE):
          // A set bit means that shared settings shown here have changed elsewhere. It is cleared
          // and the affected controls are filled again when the page comes to the front, rather
          // than at the time of the change.
          if (ui->documentPageRefresh & KLPAGE_BASE) {
            ui->documentPageRefresh &= static_cast<WORD>(~KLPAGE_BASE);
            InitModeButtons(h, ui);
            MakeFormSizeCombo(h, ui);
            InitOrientation(h, ui);
            MakeDestCombo(h, ui);
            InitTrackbar(h, ui);
          }
          return KLPageAnswer(h, 0);
        default:
          break;
      }
      break;
    default:
      break;
  }
  return KLPageCommon(h, ui, msg, wParam, lParam, KLPageKind{BaseHelpIDs, KLDLG_BASE_OWN, true, true});
}

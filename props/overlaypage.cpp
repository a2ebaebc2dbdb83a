// The overlay page of the document sheets: form overlays on or off, printing over a
// stored form or registering the output as one, the form from the form-overlay
// module's list and that module's own dialogs; and the form information of the
// job (FrmPInfo) the module is handed.
#include <cstring>

#include "klstr.h"
#include "pagectl.h"
#include "pages.h"

namespace {

using namespace klpage;

// The page keeps the overlay mode and form id in the devmode and leaves the work on forms to
// functions of the form-overlay module, reached through pointers in UiData that may be null.
// InitOverlayCheck derives the controls' state from the mode, and MakeFormCombo refills the form
// list. Before one of the module's dialogs or its confirmation runs, a Call object gathers the
// job's form information through GetFRMInfo, and frees it when it goes out of scope. Applying the
// sheet with a mode on needs the module's confirmation once.
typedef DWORD (*PFN_ListNum)();
typedef DWORD (*PFN_List)(HWND, DWORD, DWORD, DWORD, DWORD*, DWORD*, char*);
typedef DWORD (*PFN_Details)(HWND, const FrmPInfo*, DWORD, const char*, const char*, const char*, LONG*);
typedef DWORD (*PFN_Create)(HWND, const FrmPInfo*, const char*, const char*, LONG*, WORD*, WORD*);
typedef DWORD (*PFN_Edit)(HWND, const FrmPInfo*, const char*, const char*, LONG*);
typedef DWORD (*PFN_Service)();
typedef DWORD (*PFN_Confirm)(HWND, const FrmPInfo*, const char*, const char*, DWORD, DWORD);
// Indexes into formEntries, in the order of the function types above. Entry cannot check that
// index and type belong together.
enum { kListNum, kList, kDetails, kCreate, kEdit, kService, kConfirm };
// Bytes per name in the module's list: the third name starts at byte 50.
constexpr DWORD kNameBytes = 25;

template <class F>
F Entry(const UiData* ui, int i) {
  // Makes no null test; the callers here test the slot first.
  return reinterpret_cast<F>(ui->formEntries[i]);
}

// A form's paper record: sizes, printable size from the paper table in 0.1 mm,
// and a new ANSI block with the form's name.
bool PaperRecord(UiData* ui, const PaperTable* pt, WORD form, FrmPaperRecord* r, bool withSize) {
  // A form without a paper number or a name fails before anything is allocated.
  const WORD paper = KLGetPrnFormId(form, ui->formBase);
  WCHAR wide[KLFORM_NAME_CCH];
  if (!paper || !KLGetFormName(form, ui->formBase, wide)) return false;
  if (withSize) {
    const ULONG_PTR size = KLGetPaperInfo(pt, paper, KLPI_SIZE);
    // Width is in the high word and length in the low word: 0x08340B9A is 2100 by 2970.
    r->wWidth = static_cast<WORD>(size >> 16);
    r->wLength = static_cast<WORD>(size);
  }
  const ULONG_PTR dots = KLGetPaperInfo(pt, paper, KLPI_PRINTABLE);
  const LogPrinter* lp = ui->logPrinter;
  RECT area;
  if (paper == KLFORM_NO_PAPER && KLGetFormImageArea(form, ui->formBase, &area)) {
    // A form without a paper of the model has no printable size in the paper
    // table: it carries its own imageable area.
    r->wPrintableWidth = static_cast<WORD>(area.right - area.left);
    r->wPrintableLength = static_cast<WORD>(area.bottom - area.top);
  } else if (lp->baseResX && lp->baseResY) {
    // Converts dots to tenths of a millimetre, 254 to the inch: 4800 dots at 600 per inch give
    // 4800 * 254 / 600 = 2032. The test above prevents a division by zero.
    r->wPrintableWidth = static_cast<WORD>((dots >> 16) * 254 / lp->baseResX);
    r->wPrintableLength = static_cast<WORD>((dots & 0xFFFF) * 254 / lp->baseResY);
  }
  // The record carries the form number, not the paper number looked up above.
  r->wPaperId = form;
  // The record owns this block until DeleteFRMInfo frees it. Nothing after it can fail the call,
  // so a false result leaves no block behind.
  auto* name = static_cast<char*>(GlobalAlloc(GPTR, MAX_PATH));
  if (!name) return false;
  WideCharToMultiByte(CP_ACP, 0, wide, -1, name, MAX_PATH, nullptr, nullptr);
  r->dwName = reinterpret_cast<DWORD>(name);
  return true;
}

// Holds what the module needs for one call. ok requires all three parts, but the destructor frees
// whichever exist, so a half-built object leaves nothing behind. It must not be copied, as the
// copy would free the same blocks again.
struct Call {
  BYTE info[sizeof(FrmPInfo)] = {};
  LPSTR path = nullptr;
  LPSTR name = nullptr;
  bool ok = false;
  explicit Call(UiData* ui) {
    if (!GetFRMInfo(ui, info)) return;
    path = GetDriverPath(ui->hPrinter);
    ok = path && GetUserFriendlyName(ui->hPrinter, &name);
  }
  ~Call() {
    if (name) KLFreeResource(name);
    if (path) GlobalFree(path);
    DeleteFRMInfo(info);
  }
  const FrmPInfo* Info() const { return reinterpret_cast<const FrmPInfo*>(info); }
};

void MakeFormCombo(HWND h, UiData* ui) {
  if (!ui->formEntries[kListNum] || !ui->formEntries[kList]) return;
  const DWORD count = Entry<PFN_ListNum>(ui, kListNum)();
  // Also keeps count - 1 below from wrapping round to the largest DWORD.
  if (!count) return;
  auto* ids = static_cast<DWORD*>(HeapAlloc(ui->heap, HEAP_ZERO_MEMORY, count * 4));
  auto* names = static_cast<char*>(HeapAlloc(ui->heap, HEAP_ZERO_MEMORY, count * kNameBytes));
  DWORD got = count;
  if (ids && names &&
      Entry<PFN_List>(ui, kList)(h, 0, count - 1, static_cast<DWORD>(ui->devmode->priv.lOverlayFormId), &got, ids,
                                 names)) {
    Item(h, IDC_OV_FORMS, CB_RESETCONTENT);
    // Bounded by count too, so a larger number from the module cannot lead past the buffers.
    for (DWORD i = 0; i < got && i < count; ++i) {
      // The extra zero byte ends a name that fills its 25 bytes.
      char one[kNameBytes + 1] = {};
      std::memcpy(one, names + i * kNameBytes, kNameBytes);
      WCHAR wide[kNameBytes + 1];
      MultiByteToWideChar(CP_ACP, 0, one, -1, wide, kNameBytes + 1);
      AddItem(h, IDC_OV_FORMS, wide, ids[i]);
    }
    // An unlisted id shows the first form, but the devmode keeps its id until the user selects
    // one.
    if (SelectData(h, IDC_OV_FORMS, static_cast<DWORD>(ui->devmode->priv.lOverlayFormId)) < 0)
      Item(h, IDC_OV_FORMS, CB_SETCURSEL, 0);
  }
  if (ids) HeapFree(ui->heap, 0, ids);
  if (names) HeapFree(ui->heap, 0, names);
}

void InitOverlayCheck(HWND h, UiData* ui) {
  DevmodePrivate& p = ui->devmode->priv;
  const bool forms = ui->logPrinter->formsWord != 0;
  const bool service = ui->formEntries[kService] && Entry<PFN_Service>(ui, kService)() != 0;
  // Without the service a stored mode 2 or 3 falls back to 1, as the register button is hidden
  // below; 0 stays off.
  if (!service && p.wFormMode) p.wFormMode = 1;
  const WORD mode = p.wFormMode;
  Check(h, IDC_OV_ON, mode != 0);
  Enable(h, IDC_OV_ON, p.Manual.wColor == DMCOLOR_COLOR || p.Manual.wColorMode == 2);
  for (int id : {IDC_OV_FORMS, IDC_OV_FORMS_LABEL, IDC_OV_REGISTER, IDC_OV_EDIT, IDC_OV_FRAME})
    Enable(h, id, forms && mode);
  // Details goes with modes 1 and 3, New with modes 2 and 3.
  Enable(h, IDC_OV_DETAILS, forms && mode && mode != 2);
  Enable(h, IDC_OV_NEW, forms && mode && mode != 1);
  Enable(h, IDC_OV_OVERLAY, forms && mode && service);
  for (int id : {IDC_OV_OVERLAY, IDC_OV_REGISTER, IDC_OV_NEW, IDC_OV_EDIT})
    if (HWND c = GetDlgItem(h, id)) ShowWindow(c, service ? SW_SHOW : SW_HIDE);
  if (HWND c = GetDlgItem(h, IDC_OV_MODE3)) ShowWindow(c, SW_HIDE);
  Check(h, IDC_OV_OVERLAY, mode == 1);
  Check(h, IDC_OV_REGISTER, mode == 2);
  Check(h, IDC_OV_MODE3, mode == 3);
}

void Reinit(HWND h, UiData* ui) {
  InitOverlayCheck(h, ui);
  MakeFormCombo(h, ui);
}

void OnOverlayCheck(HWND h, UiData* ui) {
  DevmodePrivate& p = ui->devmode->priv;
  if (p.wFormMode) {
    p.wFormMode = 0;
  } else {
    // These colour settings do not go with an overlay. The message offers no choice: the settings
    // change to mode 2, variant 0, and the overlay is turned on.
    if (p.Manual.wColorMode == 0 || (p.Manual.wColor == DMCOLOR_COLOR && p.Manual.wColorMode == 2 && p.Manual.wVariant == 1)) {
      ThrowMessage(h, ui, ui->motherLang, IDS_CAPTION, IDS_OVERLAY_MONO, MB_OK);
      p.Manual.wColorMode = 2;
      p.Manual.wVariant = 0;
      p.Manual.wTagId = 0;
      p.wManual = 1;
    }
    p.wFormMode = 1;
  }
  ui->documentPageRefresh |= KLPAGE_BASE | KLPAGE_LAYOUT;
  Reinit(h, ui);
  KLRefreshPicture(h, IDC_PIC_STATE);
}

void OnModuleDialog(HWND h, UiData* ui, int id) {
  DevmodePrivate& p = ui->devmode->priv;
  Call c(ui);
  if (!c.ok) return;
  if (id == IDC_OV_DETAILS && ui->formEntries[kDetails]) {
    DWORD option = ui->logPrinter->formsWord;
    const BYTE* dp = reinterpret_cast<const BYTE*>(ui->deviceProperty);
    // Bytes 19 and 20 form a little-endian word: 2 and 0 give 2. Without the property block v is
    // 0.
    const WORD v = dp ? static_cast<WORD>(dp[19] | dp[20] << 8) : 0;
    // Two bits of the option depend on v: 1 gives 0x1000, 2 gives neither, and other values, so
    // also a missing block, give 0x1800.
    option &= ~0x1800u;
    if (v == 1) option |= 0x1000u;
    else if (v != 2) option |= 0x1800u;
    WCHAR port[KL_PORTNAME_BYTES / 2];
    char portA[MAX_PATH];
    if (!KLGetPrinterPortName(ui->hPrinter, port, 4) ||
        !WideCharToMultiByte(CP_ACP, 0, port, -1, portA, MAX_PATH, nullptr, nullptr))
      return;
    // The module gets the address of the devmode's form id, so it can store the user's choice
    // there directly.
    Entry<PFN_Details>(ui, kDetails)(h, c.Info(), option, c.name, c.path, portA, &p.lOverlayFormId);
  } else if (id == IDC_OV_NEW && ui->formEntries[kCreate]) {
    Entry<PFN_Create>(ui, kCreate)(h, c.Info(), c.name, c.path, &p.lOverlayFormId, &p.wFormSubMode, &p.wOverlayOption);
  } else if (id == IDC_OV_EDIT && ui->formEntries[kEdit]) {
    // A zero from the edit function skips the refresh; the results of the other two are not looked
    // at.
    if (!Entry<PFN_Edit>(ui, kEdit)(h, c.Info(), c.name, c.path, &p.lOverlayFormId)) return;
  }
  MakeFormCombo(h, ui);
  KLRefreshPicture(h, IDC_PIC_STATE);
}

LONG_PTR OnOverlayApply(HWND h, UiData* ui) {
  const DevmodePrivate& p = ui->devmode->priv;
  // Once confirmed, later applies skip the question, since nothing on this page resets
  // overlayConfirmed.
  if (p.wFormMode != 0 && !ui->overlayConfirmed) {
    // A page that cannot ask the module, or is refused, keeps the sheet open.
    if (!ui->formEntries[kConfirm]) return PSNRET_INVALID_NOCHANGEPAGE;
    Call c(ui);
    if (!c.ok || !Entry<PFN_Confirm>(ui, kConfirm)(h, c.Info(), c.name, c.path,
                                                   static_cast<DWORD>(p.lOverlayFormId), p.wFormMode))
      return PSNRET_INVALID_NOCHANGEPAGE;
    ui->overlayConfirmed = 1;
  }
  ui->documentApplyMask |= KLPAGE_OVERLAY;
  KLReportApply(ui, ui->overlayPage);
  return PSNRET_NOERROR;
}

}  // namespace

BOOL GetFRMInfo(UiData* ui, BYTE* out) {
  auto* f = reinterpret_cast<FrmPInfo*>(out);
  // out must have room for a whole FrmPInfo. Clearing it first lets DeleteFRMInfo run after a
  // failure at any step, since a name not yet made is zero.
  std::memset(f, 0, sizeof *f);
  auto* pt = static_cast<PaperTable*>(KLGetResource(ui->resModule, 1025, 513));
  const PrivateDevmode* pdm = ui->devmode;
  const DevmodePrivate& p = pdm->priv;
  bool ok = pt != nullptr;
  if (pdm->dm.dmOrientation == DMORIENT_PORTRAIT || pdm->dm.dmOrientation == DMORIENT_LANDSCAPE)
    f->wOrientation = static_cast<WORD>(pdm->dm.dmOrientation);
  f->Document.wWidth = static_cast<WORD>(pdm->dm.dmPaperWidth);
  f->Document.wLength = static_cast<WORD>(pdm->dm.dmPaperLength);
  // withSize is false because width and length were just taken from the devmode.
  ok = ok && PaperRecord(ui, pt, static_cast<WORD>(pdm->dm.dmPaperSize), &f->Document, false);
  if (p.wLayout & KLLAYOUT_MERGE) {
    // Without merging the field stays 0.
    if (p.wMergeKind == 1) f->wPagesPerSheet = 2;
    else if (p.wMergeKind == 3) f->wPagesPerSheet = 4;
  }
  f->wZoom = KLCheckZoomRatio(p.wZoomX, p.wZoomY);
  if (ok && (p.wLayout & KLLAYOUT_ZOOM)) {
    ok = PaperRecord(ui, pt, p.wZoomTarget, &f->Output, true);
  } else if (ok) {
    // Without zoom the output paper is the document's. Ten bytes cover the five WORD fields; the
    // name needs a block of its own, because DeleteFRMInfo frees both and a shared one would be
    // freed twice.
    std::memcpy(&f->Output, &f->Document, 10);
    auto* copy = static_cast<char*>(GlobalAlloc(GPTR, MAX_PATH));
    ok = copy != nullptr;
    if (copy) {
      lstrcpynA(copy, reinterpret_cast<const char*>(f->Document.dwName), MAX_PATH);
      f->Output.dwName = reinterpret_cast<DWORD>(copy);
    }
  }
  f->wXResolution = p.wXResolution;
  f->wTwo = 2;
  f->wColourCode = pdm->dm.dmColor == DMCOLOR_COLOR ? 1 : 2;
  f->wFormWord = p.wOverlayOption;
  f->wModelId = ui->logPrinter->modelId;
  // Colour mode 0 gives 3; mode 2 gives 2 with colour output and 0 without; other modes give 0.
  f->wColourMode = p.Manual.wColorMode == 0 ? 3 : p.Manual.wColorMode == 2 ? (p.Manual.wColor == DMCOLOR_COLOR ? 2 : 0) : 0;
  if (pt) KLFreeResource(pt);
  if (!ok) DeleteFRMInfo(out);
  return ok;
}

void DeleteFRMInfo(BYTE* info) {
  auto* f = reinterpret_cast<FrmPInfo*>(info);
  for (FrmPaperRecord* r : {&f->Document, &f->Output})
    if (r->dwName) {
      GlobalFree(reinterpret_cast<HGLOBAL>(r->dwName));
      // A zeroed name makes a second call do nothing, as happens when Call's destructor follows a
      // failed GetFRMInfo.
      r->dwName = 0;
    }
}

INT_PTR CALLBACK fnOverlayPage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    UiData* ui = KLPageBind(h, lParam);
    Reinit(h, ui);
    KLPageReady(h, ui, KLPAGE_OVERLAY, KLPAGE_OVERLAY, KLTT_OVERLAY, true);
    return TRUE;
  }
  UiData* ui = KLPageData(h);
  // The picture lists measure their item as they are made, before the page has its data.
  if (!ui) return msg == WM_MEASUREITEM && KLPictureMessage(h, nullptr, msg, lParam);
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == IDC_OV_FORMS && HIWORD(wParam) == CBN_SELCHANGE) {
        int index = -1;
        const DWORD form = SelectedData(h, IDC_OV_FORMS, &index);
        if (index >= 0) ui->devmode->priv.lOverlayFormId = static_cast<LONG>(form);
        KLRefreshPicture(h, IDC_PIC_STATE);
      } else if (HIWORD(wParam) == BN_CLICKED) {
        if (id == IDC_OV_ON) OnOverlayCheck(h, ui);
        else if (id == IDC_OV_OVERLAY || id == IDC_OV_REGISTER || id == IDC_OV_MODE3) {
          // InitOverlayCheck has to follow, since Details and New depend on the mode stored here.
          ui->devmode->priv.wFormMode = id == IDC_OV_OVERLAY ? 1 : id == IDC_OV_REGISTER ? 2 : 3;
          InitOverlayCheck(h, ui);
        } else if (id == IDC_OV_DETAILS || id == IDC_OV_NEW || id == IDC_OV_EDIT) {
          OnModuleDialog(h, ui, id);
        }
      }
      return TRUE;
    }
    case WM_NOTIFY:
      switch (reinterpret_cast<NMHDR*>(lParam)->code) {
        case static_cast<UINT>(PSN_APPLY):
          vHelpDone(h, ui);
          // KLPageAnswer passes on the result, so a refusal reaches the property sheet.
          return KLPageAnswer(h, OnOverlayApply(h, ui));
        case static_cast<UINT>(PSN_SETACTIVE):
          if (ui->documentPageRefresh & KLPAGE_OVERLAY) {
            InitOverlayCheck(h, ui);
            // Clears this page's bit alone; other pages may still be waiting for theirs.
            ui->documentPageRefresh &= static_cast<WORD>(~KLPAGE_OVERLAY);
          }
          return KLPageAnswer(h, 0);
        default:
          break;
      }
      break;
    default:
      break;
  }
  // The overlay page leaves its thread's tool-tip slot to the other pages.
  return KLPageCommon(h, ui, msg, wParam, lParam, KLPageKind{OverlayHelpIDs, KLDLG_OVERLAY_OWN, true, false});
}

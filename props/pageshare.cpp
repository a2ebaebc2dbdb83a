// The functions the pages share: the apply report, strings and messages of the UI
// resource module, the settings picture's index and the settings list's lines,
// working copies of the devmode while a dialog edits it, the face-up check, stamp
// marks and manual settings from the tag store, the screen mode, and small
// look-ups.
#include <cstring>

#include "klstr.h"
#include "klwin/wingdi.h"
#include "pages.h"

namespace {

// ANSI names of the tag store, as long as its entries' names may be.
constexpr int kTagNameBytes = 64;
// GetMonoDefManualSet compares this name with strcmp, so a store entry matches only with the same
// case and spacing.
const char kMonoDefault[] = "Monochrome Default";

// The form-overlay module's list entries.
typedef DWORD (*PFN_FormListNum)();
typedef DWORD (*PFN_FormList)(HWND, DWORD, DWORD, DWORD, DWORD*, DWORD*, char*);
// Names arrive packed in records of this size without a promised terminator, so readers step by 25
// bytes and copy into a buffer one byte longer.
constexpr DWORD kFormNameBytes = 25;

// Tells whether a paper has to come out face up. A user form is judged by the devmode's size in
// tenths of a millimetre: 2100 x 1820 (210 x 182 mm) does not need it, 2099 x 1820 does. That size
// is used even when the paper passed in is the zoom target.
bool FaceUpPaper(const PrivateDevmode* pdm, WORD paper) {
  static const WORD kFaceUp[] = {6, 11, 20, 27, 28, 31, 34, 37, 43};
  for (WORD p : kFaceUp)
    if (p == paper) return true;
  return paper == KLFORM_USER && (pdm->dm.dmPaperWidth < 2100 || pdm->dm.dmPaperLength < 1820);
}

INT_PTR AboutProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM) {
  // TRUE lets the dialog manager give the focus to the first control.
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(hDlg, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

}  // namespace

// Without a sheet callback the apply goes unreported and nothing else happens.
void KLReportApply(UiData* ui, DWORD pageHandle) {
  if (ui && ui->sheetCallback)
    reinterpret_cast<PFNCOMPROPSHEET>(ui->sheetCallback)(ui->sheetHandle, CPSFUNC_SET_RESULT,
                                                            static_cast<LPARAM>(pageHandle), CPSUI_OK);
}

// Expects the lParam of a property page's WM_INITDIALOG, which points to the page's
// PROPSHEETPAGEW; the UiData travels in that structure's own lParam.
UiData* KLPageBind(HWND hDlg, LPARAM lParam) {
  auto* ui = reinterpret_cast<UiData*>(reinterpret_cast<const PROPSHEETPAGEW*>(lParam)->lParam);
  // The pointer is kept in a LONG, so this relies on 32-bit pointers.
  SetWindowLongW(hDlg, GWL_USERDATA, reinterpret_cast<LONG>(ui));
  return ui;
}

// Last step of a page's initialisation. It clears the page's apply bit, which KLPageApplied sets
// again, and its pending refresh bit, since the page has just been filled.
void KLPageReady(HWND hDlg, UiData* ui, DWORD applyBit, WORD refreshBit, int tipKind, bool pictures) {
  if (pictures) {
    InitCommonControls();
    KLInitPictures(hDlg, ui);
  }
  ui->documentApplyMask &= ~applyBit;
  ui->documentPageRefresh &= static_cast<WORD>(~refreshBit);
  vHelpInit();
  DoCreateDialogTooltip(hDlg, tipKind);
}

// Counterpart of KLPageReady for a successful apply: help is closed, the page's bit is set in the
// apply mask, and the sheet's owner is told before the page answers.
INT_PTR KLPageApplied(HWND hDlg, UiData* ui, DWORD applyBit, DWORD pageHandle) {
  vHelpDone(hDlg, ui);
  ui->documentApplyMask |= applyBit;
  KLReportApply(ui, pageHandle);
  return KLPageAnswer(hDlg, PSNRET_NOERROR);
}

// Fallback handling for the pages, with help first, then pictures, then notifications. TRUE means
// the message is used up. Every WM_NOTIFY that gets this far is answered, so a page that needs a
// different answer must handle the notification before calling this.
INT_PTR KLPageCommon(HWND hDlg, UiData* ui, UINT msg, WPARAM wParam, LPARAM lParam, const KLPageKind& kind) {
  if (KLPageHelpMessage(hDlg, ui, msg, wParam, lParam, kind.helpTable)) return TRUE;
  if (kind.pictures && KLPictureMessage(hDlg, ui, msg, lParam)) return TRUE;
  if (msg == WM_DESTROY) {
    if (kind.releasesTips) SetTTInstanceIndex(-1);
    return FALSE;
  }
  if (msg != WM_NOTIFY) return FALSE;
  switch (reinterpret_cast<const NMHDR*>(lParam)->code) {
    // The PSN codes are negative numbers while the header's code is unsigned, hence the casts in
    // these labels.
    case static_cast<UINT>(PSN_HELP):
      vShowHelp(hDlg, ui, HELP_CONTEXT, kind.helpContext, 0);
      return TRUE;
    // Answering 0 lets the cancel go ahead, so help is closed here.
    case static_cast<UINT>(PSN_QUERYCANCEL):
      vHelpDone(hDlg, ui);
      return KLPageAnswer(hDlg, 0);
    case static_cast<UINT>(PSN_KILLACTIVE):
      return KLPageAnswer(hDlg, OnBaseKillActive(hDlg, ui));
    default:
      return KLPageAnswer(hDlg, 0);
  }
}

// Returns the length loaded, or 0 with an empty buffer when there is no module or no such string,
// so callers may use the buffer without checking. With motherLang set, the id is moved by
// KLUI_MOTHERLANG_OFFSET to the second set of strings.
int KLUiString(const UiData* ui, UINT id, LPWSTR buffer, int cch) {
  if (cch > 0) buffer[0] = 0;
  if (!ui || !ui->uiResModule) return 0;
  return LoadStringW(ui->uiResModule, id + (ui->motherLang ? KLUI_MOTHERLANG_OFFSET : 0), buffer, cch);
}

// Selecting the picture's single item again makes the list box redraw it, which sends a new
// WM_DRAWITEM to the page.
void KLRefreshPicture(HWND hDlg, int id) { SendDlgItemMessageW(hDlg, id, LB_SETCURSEL, 0, 0); }

// The pictures are owner-drawn list boxes, which draw only items they have, so each gets one empty
// item to stand for the whole picture. Controls the dialog lacks are skipped.
void KLInitPictures(HWND hDlg, UiData* ui) {
  MakeComImageList(ui);
  for (int id : {IDC_PIC_SETTINGS, IDC_PIC_STATE})
    if (HWND h = GetDlgItem(hDlg, id)) {
      // Emptying first keeps a repeated call from leaving two items.
      SendMessageW(h, LB_RESETCONTENT, 0, 0);
      SendMessageW(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u""));
      SendMessageW(h, LB_SETCURSEL, 0, 0);
    }
}

// Returns TRUE only for measure and draw messages of the picture controls; any other goes back to
// the caller unhandled.
BOOL KLPictureMessage(HWND hDlg, UiData* ui, UINT msg, LPARAM lParam) {
  if (msg == WM_MEASUREITEM) {
    auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
    const int id = static_cast<int>(mi->CtlID);
    if (id != IDC_PIC_SETTINGS && id != IDC_PIC_STATE && id != IDC_PIC_PAGE) return FALSE;
    RECT rc{};
    GetClientRect(GetDlgItem(hDlg, id), &rc);
    // The single item is made as tall as the client area, so its drawing rectangle covers the
    // whole control.
    mi->itemHeight = static_cast<UINT>(rc.bottom - rc.top);
    return TRUE;
  }
  if (msg != WM_DRAWITEM) return FALSE;
  auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
  const RECT& r = dis->rcItem;
  switch (dis->CtlID) {
    case IDC_PIC_SETTINGS:
      DrawComImageList(dis->hwndItem, dis->hDC, ui, r.left, r.top, r.right, r.bottom);
      return TRUE;
    case IDC_PIC_STATE:
      ShowComStateList(dis->hDC, ui, r.left, r.top, r.right, r.bottom);
      return TRUE;
    case IDC_PIC_PAGE:
      ShowDlgBitmap(hDlg, ui, dis);
      return TRUE;
    default:
      return FALSE;
  }
}

// ---------------------------------------------------------------------------
// Pictures. The drawing goes through the device context the control hands over;
// the image lists and the bitmaps come from the UI resource module.

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);

// The list of a UiData handle.
HIMAGELIST Images(KLUIHANDLE h) { return reinterpret_cast<HIMAGELIST>(h); }

// A picture of the module added to a list with its mask: the picture copied into a
// one-bit bitmap of its size, where the copy's background colour (white) becomes
// the transparent part. A picture that cannot be read, or is not of the list's
// size, is added empty, so that the pictures after it keep their indices.
void AddPicture(HIMAGELIST list, HMODULE module, UINT id, int cx, int cy) {
  HBITMAP bmp = LoadBitmapW(module, MAKEINTRESOURCEW(id));
  BITMAP bm{};
  // GetObjectW runs only on a loaded bitmap, and the size is compared because ImageList_Add cuts a
  // bitmap into images by width: one twice as wide would add two images and shift every later
  // index.
  const bool usable = bmp && GetObjectW(bmp, sizeof bm, &bm) && bm.bmWidth == cx && bm.bmHeight == cy;
  if (!usable) {
    if (bmp) DeleteObject(bmp);
    bmp = CreateBitmap(cx, cy, 1, 32, nullptr);
  }
  HBITMAP mask = CreateBitmap(cx, cy, 1, 1, nullptr);
  HDC src = CreateCompatibleDC(nullptr), dst = CreateCompatibleDC(nullptr);
  if (bmp && mask && src && dst) {
    HGDIOBJ oldSrc = SelectObject(src, bmp), oldDst = SelectObject(dst, mask);
    if (!usable) PatBlt(src, 0, 0, cx, cy, WHITENESS);
    // In a blit from colour to one bit, pixels equal to the source's background colour become 1
    // and the rest 0. Without this call the mask would follow whatever background colour the DC
    // has.
    SetBkColor(src, kWhite);
    BitBlt(dst, 0, 0, cx, cy, src, 0, 0, SRCCOPY);
    // Both bitmaps must be out of their DCs before ImageList_Add uses them.
    SelectObject(src, oldSrc);
    SelectObject(dst, oldDst);
    // The list keeps its own copy, so the bitmaps can be deleted below.
    ImageList_Add(list, bmp, mask);
  }
  if (src) DeleteDC(src);
  if (dst) DeleteDC(dst);
  if (bmp) DeleteObject(bmp);
  if (mask) DeleteObject(mask);
}

// Resource ids run on from first, so image i of the list is resource first + i. Returns null if
// the list cannot be created. The caller owns the list; KLFreeImageLists destroys the two kept in
// UiData.
KLUIHANDLE MakeList(HMODULE module, UINT first, int count, int cx, int cy) {
  HIMAGELIST list = ImageList_Create(cx, cy, ILC_COLOR24 | ILC_MASK, count, 1);
  if (!list) return nullptr;
  for (int i = 0; i < count; ++i) AddPicture(list, module, first + static_cast<UINT>(i), cx, cy);
  return reinterpret_cast<KLUIHANDLE>(list);
}

// What the drawing functions share: the item's rectangle cleared to the window
// colour and drawing kept inside it, text in the window's text colour over it, in
// the control's font, and the height of one line.
class ItemCanvas {
 public:
  // SaveDC runs in the initialiser list, before the clip region, font and colours change, so the
  // destructor can undo all of them at once.
  ItemCanvas(HDC hdc, HWND hWnd, int left, int top, int right, int bottom) : hdc_(hdc), saved_(SaveDC(hdc)) {
    IntersectClipRect(hdc, left, top, right, bottom);
    const RECT rc{left, top, right, bottom};
    FillRect(hdc, &rc, GetSysColorBrush(COLOR_WINDOW));
    // A control without a font of its own answers null, and the DC's present font stays.
    if (hWnd)
      if (auto font = reinterpret_cast<HFONT>(SendMessageW(hWnd, WM_GETFONT, 0, 0))) SelectObject(hdc, font);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
    TEXTMETRICW tm{};
    // Measured after the font is selected, otherwise the line height would belong to another font.
    GetTextMetricsW(hdc, &tm);
    line_ = tm.tmHeight + tm.tmExternalLeading + 1;
  }
  ~ItemCanvas() { RestoreDC(hdc_, saved_); }
  // A copy would restore the same saved state a second time.
  ItemCanvas(const ItemCanvas&) = delete;
  ItemCanvas& operator=(const ItemCanvas&) = delete;
  int Line() const { return line_; }

 private:
  HDC hdc_;
  int saved_;
  int line_ = 0;
};

}  // namespace

// Creates only the lists that are still null, so it may be called for every page. A list that
// failed stays null, is tried again next time, and the drawing code leaves its pictures out. The
// result is TRUE in every case.
BOOL MakeComImageList(UiData* ui) {
  if (!ui || !ui->uiResModule) return TRUE;
  if (!ui->settingsImages)
    ui->settingsImages = MakeList(ui->uiResModule, KLBMP_SETTINGS_FIRST, KLBMP_SETTINGS_COUNT, KLBMP_SETTINGS_SIZE,
                                  KLBMP_SETTINGS_SIZE);
  if (!ui->outputImages)
    ui->outputImages =
        MakeList(ui->uiResModule, KLBMP_OUTPUT_FIRST, KLBMP_OUTPUT_COUNT, KLBMP_OUTPUT_WIDTH, KLBMP_OUTPUT_HEIGHT);
  return TRUE;
}

void KLFreeImageLists(UiData* ui) {
  // Clearing the handles lets MakeComImageList build the lists anew and keeps a second call from
  // destroying them twice.
  for (KLUIHANDLE* h : {&ui->settingsImages, &ui->outputImages})
    if (*h) ImageList_Destroy(Images(*h)), *h = nullptr;
}


// The index of the settings picture (0..105) and of its copies badge.
int KLSettingsPictureIndex(const PrivateDevmode* pdm, int* badge) {
  const DevmodePrivate& p = pdm->priv;
  const bool zoom = p.wLayout & KLLAYOUT_ZOOM, merge = p.wLayout & KLLAYOUT_MERGE;
  int index;
  if (pdm->dm.dmOrientation == DMORIENT_PORTRAIT) {
    // Rows are merge orders, columns are without and with zoom. Each entry starts a block of four:
    // +2 for reversed orientation, +1 for monochrome. Merge order 1 with zoom, reversed and
    // monochrome gives 98 + 2 + 1 = 101; the highest is 102 + 3 = 105.
    static const int kMerge[6][2] = {{50, 102}, {46, 98}, {42, 94}, {38, 90}, {30, 82}, {34, 86}};
    index = zoom ? 58 : 54;
    *badge = 1;
    // An order beyond the table keeps the plain picture, 54 or 58.
    if (merge && p.wMergeOrder < 6) {
      index = kMerge[p.wMergeOrder][zoom];
      if (p.wMergeOrder >= 4) *badge = 0;
    }
  } else {
    // Landscape has no pictures for orders 4 and 5; their -1 rows fall back to the plain 22 or 26.
    // Pictures start at 2 because images 0 and 1 are the badges.
    static const int kMerge[7][2] = {{18, 78}, {14, 74}, {10, 70}, {6, 66}, {-1, -1}, {-1, -1}, {2, 62}};
    index = zoom ? 26 : 22;
    *badge = 0;
    if (merge && p.wMergeOrder < 7 && kMerge[p.wMergeOrder][0] >= 0) {
      index = kMerge[p.wMergeOrder][zoom];
      if (p.wMergeOrder == 6) *badge = 1;
    }
  }
  if (p.wLayout & KLLAYOUT_REVERSE_ORIENT) index += 2;
  if (pdm->dm.dmColor == DMCOLOR_MONOCHROME) index += 1;
  return index;
}

// The output picture: how the pages lie in the tray the destination names.
int KLOutputPictureIndex(const PrivateDevmode* pdm) {
  const WORD dest = pdm->priv.wDestination;
  const bool reverse = (pdm->priv.wLayout & KLLAYOUT_REVERSE_ORDER) != 0;
  // Destination 300 needs reversed output to come out in order, 301 needs it unreversed. With
  // collating on, 300 reversed gives picture 2 and 300 unreversed gives 1; with it off they give 0
  // and 3. Other destinations always give 3.
  const bool inOrder = (reverse && dest == 300) || (!reverse && dest == 301);
  if (pdm->dm.dmCollate != DMCOLLATE_TRUE) return inOrder ? 0 : 3;
  if (inOrder) return 2;
  return dest == 300 || dest == 301 ? 1 : 3;
}

BOOL DrawComImageList(HWND hWnd, HDC hdc, UiData* ui, int left, int top, int right, int bottom) {
  // Made before the checks, so the item is cleared even when there is no devmode to show.
  ItemCanvas canvas(hdc, hWnd, left, top, right, bottom);
  if (!ui || !ui->devmode) return TRUE;
  const PrivateDevmode* pdm = ui->devmode;
  const int h = canvas.Line(), x = (right - KLBMP_SETTINGS_SIZE) / 2, y = top + 3 * h;
  auto text = [&](int line, const WCHAR* s) {
    RECT rc{left, top + line * h, right, top + (line + 1) * h};
    DrawTextW(hdc, s, -1, &rc, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  };
  // Zero filled and with room for one more character, so a form name that fills its field without
  // a terminator still ends.
  WCHAR name[KLFORM_NAME_CCH + 1] = {};
  std::memcpy(name, pdm->dm.dmFormName, sizeof pdm->dm.dmFormName);
  text(0, name);
  if (pdm->priv.wLayout & KLLAYOUT_ZOOM) {
    WCHAR label[40], line[80];
    KLUiString(ui, IDS_ZOOM, label, 40);
    wsprintfW(line, u" %s%d%%", label, KLCheckZoomRatio(pdm->priv.wZoomX, pdm->priv.wZoomY));
    text(1, line);
    WCHAR target[KLFORM_NAME_CCH + 1] = {};
    if (ui->formBase && KLGetFormName(pdm->priv.wZoomTarget, ui->formBase, target)) text(2, target);
  }
  int badge = 0;
  const int index = KLSettingsPictureIndex(pdm, &badge);
  if (ui->settingsImages) {
    ImageList_Draw(Images(ui->settingsImages), index, hdc, x, y, ILD_TRANSPARENT);
    // The badge is drawn second at the same place so that it lies over the settings picture, and
    // only for more than one copy.
    if (pdm->dm.dmCopies > 1) ImageList_Draw(Images(ui->settingsImages), badge, hdc, x, y, ILD_TRANSPARENT);
  }
  if (ui->outputImages)
    ImageList_Draw(Images(ui->outputImages), KLOutputPictureIndex(pdm), hdc, x, y + KLBMP_SETTINGS_SIZE,
                   ILD_TRANSPARENT);
  return TRUE;
}

// Fills up to max lines and returns how many were filled. It is not a pure query: an overlay form
// that has disappeared is replaced in the devmode. complete becomes false only when memory for the
// form list runs out; the lines made before that still count.
int KLStateLines(HWND hWnd, UiData* ui, WCHAR (*lines)[80], int max, bool* complete) {
  int n = 0;
  if (complete) *complete = true;
  auto add = [&](UINT id, const WCHAR* suffix) {
    if (n >= max) return;
    KLUiString(ui, id, lines[n], 80);
    // The suffix is added only when the whole fits with its terminator: 75 + 4 characters go in,
    // 75 + 5 do not.
    if (suffix && lstrlenW(lines[n]) + lstrlenW(suffix) < 80) lstrcatW(lines[n], suffix);
    ++n;
  };
  PrivateDevmode* pdm = ui->devmode;
  const ManualSetting& ms = pdm->priv.Manual;
  // The print mode.
  if (ms.wColorMode == 0)
    add(IDS_MODE_RASTER, nullptr);
  else if ((pdm->priv.wJobFlags & KLJOB_HOST_VARIANT) && ms.wColor == DMCOLOR_COLOR)
    add(ms.wVariant == 1 ? IDS_MODE_LIST_COLOR : IDS_MODE_LIST_OTHER, nullptr);
  else
    add(ms.wColor == DMCOLOR_MONOCHROME ? IDS_MODE_MONO : IDS_MODE_COLOR, nullptr);
  add(ms.wYResolution == ui->logPrinter->baseResX ? IDS_RES_BASE : IDS_RES_HIGH, nullptr);
  if (ms.wColor == DMCOLOR_COLOR) {
    WORD mode = 0;
    // If the three entries match no known mode, the line is left out.
    if (GetScreenMode(&ms, &mode)) add(mode == 1 ? IDS_SCREEN_FINE : mode == 2 ? IDS_SCREEN_SMOOTH : IDS_SCREEN_MIXED, nullptr);
    if (ms.wAdjustKind == 1 || ms.wAdjustKind == 2 || ms.wAdjustKind == 4)
      add(ms.wAdjustKind == 1 ? IDS_ADJ_MANUAL : ms.wAdjustKind == 2 ? IDS_ADJ_AUTO : IDS_ADJ_FIXED, nullptr);
  }
  // The text starts with a colon and a space; the on or off word is loaded behind them, leaving 38
  // of the 40 characters.
  WCHAR onOff[40] = u": ";
  if (ui->logPrinter->flags & 0x0002u) {
    KLUiString(ui, (ms.wFlags & 0x0008u) ? IDS_ON : IDS_OFF, onOff + 2, 38);
    add(IDS_RI_SWITCH, onOff);
  }
  if (ui->logPrinter->flags & 0x0004u) {
    KLUiString(ui, (ms.wFlags & 0x0010u) ? IDS_ON : IDS_OFF, onOff + 2, 38);
    add(IDS_TONER_SAVE, onOff);
  }
  // This line is written straight into lines[n] without the add helper, so the limit is checked
  // here. n moves on only if the name was found and converted.
  if ((pdm->priv.wLayout & KLLAYOUT_STAMP) && ui->pGetSubName && n < max) {
    CHAR name[kTagNameBytes] = {};
    if (ui->pGetSubName(ui->tagHandle, pdm->priv.Stamp.wTagId, name, KLTAG_KIND_STAMP) != 0xFFFF &&
        MultiByteToWideChar(CP_ACP, 0, name, -1, lines[n], 80))
      ++n;
  }
  if (pdm->priv.wFormMode && ui->formEntries[0] && ui->formEntries[1]) {
    const DWORD count = reinterpret_cast<PFN_FormListNum>(ui->formEntries[0])();
    if (count) {
      auto* ids = static_cast<DWORD*>(HeapAlloc(ui->heap, HEAP_ZERO_MEMORY, count * 4));
      auto* names = static_cast<char*>(HeapAlloc(ui->heap, HEAP_ZERO_MEMORY, count * kFormNameBytes));
      if (!ids || !names) {
        if (ids) HeapFree(ui->heap, 0, ids);
        if (names) HeapFree(ui->heap, 0, names);
        if (complete) *complete = false;
        return n;
      }
      // Holds the room in the arrays on the way in and is read as the number of entries
      // afterwards; the loop is bounded by count as well, so it cannot run past the arrays.
      DWORD got = count;
      if (reinterpret_cast<PFN_FormList>(ui->formEntries[1])(hWnd, 0, count - 1,
                                                              static_cast<DWORD>(pdm->priv.lOverlayFormId), &got,
                                                              ids, names) &&
          got) {
        // One-based, so that 0 can mean not found.
        DWORD pick = 0;
        for (DWORD i = 0; i < got && i < count; ++i)
          if (static_cast<LONG>(ids[i]) == pdm->priv.lOverlayFormId) pick = i + 1;
        // A form the module no longer lists gives way to its first one.
        if (!pick) pdm->priv.lOverlayFormId = static_cast<LONG>(ids[0]), pick = 1;
        char name[kFormNameBytes + 1] = {};
        // Entry 3, for example, starts at byte 2 * 25 = 50.
        std::memcpy(name, names + (pick - 1) * kFormNameBytes, kFormNameBytes);
        if (n < max && MultiByteToWideChar(CP_ACP, 0, name, -1, lines[n], 80)) ++n;
      }
      HeapFree(ui->heap, 0, ids);
      HeapFree(ui->heap, 0, names);
    }
  }
  return n;
}

// Returns FALSE when KLStateLines could not finish its list; the lines it did get are drawn all
// the same.
BOOL ShowComStateList(HDC hdc, UiData* ui, int left, int top, int right, int bottom) {
  HWND owner = WindowFromDC(hdc);
  ItemCanvas canvas(hdc, owner, left, top, right, bottom);
  if (!ui || !ui->devmode) return TRUE;
  WCHAR lines[12][80];
  bool complete = true;
  const int n = KLStateLines(owner, ui, lines, 12, &complete);
  // Lines from the third on sit 2 pixels lower, which sets the first two apart. With a line height
  // of 16 the second starts at top + 21 and the third at top + 39.
  for (int i = 0; i < n; ++i)
    TextOutW(hdc, left + 5, top + 5 + i * canvas.Line() + (i >= 2 ? 2 : 0), lines[i], lstrlenW(lines[i]));
  return complete;
}

// The controls with pictures of their own.
UINT KLDlgBitmapId(int controlId, const PrivateDevmode* pdm) {
  static const struct {
    WORD control, bitmap;
  } kFixed[] = {{6055, 2175}, {6158, 2182}, {6160, 2185}, {6165, 2186}, {6167, 2187}, {6169, 2183}, {6171, 2184},
                {6173, 2188}, {6413, 2226}, {6414, 2220}, {6419, 2170}, {6427, 2181}, {6433, 2227}, {6453, 2228}};
  for (const auto& f : kFixed)
    if (f.control == controlId) return f.bitmap;
  // This control's picture follows the enhance kind; without a devmode it shows the one for kind
  // 0.
  if (controlId == 6462) {
    const WORD kind = pdm ? pdm->priv.Manual.wEnhanceKind : 0;
    return kind == 1 ? 2311 : kind == 2 ? 2312 : 2310;
  }
  // CopyModuleBitmap takes 0 as no picture and draws nothing.
  return 0;
}

namespace {

// Copies a bitmap of the module into a DC: to (x, y) at its own size, or stretched
// to cx x cy when they are given.
BOOL CopyModuleBitmap(HDC hdc, HMODULE module, UINT id, int x, int y, int cx, int cy) {
  HBITMAP bmp = module && id ? LoadBitmapW(module, MAKEINTRESOURCEW(id)) : nullptr;
  if (!bmp) return FALSE;
  BITMAP bm{};
  GetObjectW(bmp, sizeof bm, &bm);
  HDC mem = CreateCompatibleDC(hdc);
  BOOL ok = FALSE;
  if (mem) {
    HGDIOBJ old = SelectObject(mem, bmp);
    if (cx <= 0 || cy <= 0 || (cx == bm.bmWidth && cy == bm.bmHeight)) {
      ok = BitBlt(hdc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
    } else {
      // COLORONCOLOR drops surplus rows and columns instead of combining them, which would spoil
      // the colours. The DC belongs to the caller, so its old mode is put back.
      const int mode = SetStretchBltMode(hdc, COLORONCOLOR);
      ok = StretchBlt(hdc, x, y, cx, cy, mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
      SetStretchBltMode(hdc, mode);
    }
    // A bitmap cannot be deleted while it is selected in a DC.
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  DeleteObject(bmp);
  return ok;
}

}  // namespace

BOOL ShowDlgBitmap(HWND, UiData* ui, const DRAWITEMSTRUCT* dis) {
  if (!ui || !dis) return TRUE;
  const RECT& r = dis->rcItem;
  CopyModuleBitmap(dis->hDC, ui->uiResModule, KLDlgBitmapId(static_cast<int>(dis->CtlID), ui->devmode), r.left,
                   r.top, r.right - r.left, r.bottom - r.top);
  return TRUE;
}

BOOL KLDrawBitMapButton(HDC hdc, HMODULE module, UINT bitmapId) {
  return CopyModuleBitmap(hdc, module, bitmapId, 0, 0, 0, 0);
}

// ---------------------------------------------------------------------------
// Messages and checks.

INT ThrowMessage(HWND hWnd, const UiData* ui, BOOL own, UINT caption, UINT text, UINT type) {
  WCHAR cap[MAX_PATH + 1], msg[MAX_PATH + 1];
  const UINT add = own ? KLUI_MOTHERLANG_OFFSET : 0;
  // Both strings must load, else no box appears and the result is -1, which matches no button.
  // Unlike KLUiString, the language follows the own argument and not ui->motherLang.
  if (!ui || !LoadStringW(ui->uiResModule, caption + add, cap, MAX_PATH + 1) ||
      !LoadStringW(ui->uiResModule, text + add, msg, MAX_PATH + 1))
    return -1;
  return MessageBoxW(hWnd, msg, cap, type);
}

// Returns TRUE if the settings need no change or the destination was switched to 301, and FALSE
// for an unknown kind or a refusal. Kinds 1 to 4 only inform the user and then switch; kind 5
// makes the same test as kind 1 but asks first.
BOOL SwitchToFaceup(HWND hWnd, UiData* ui, int kind) {
  PrivateDevmode* pdm = ui->devmode;
  bool needs;
  UINT text;
  switch (kind) {
    case 1:
    case 5:
      needs = pdm->priv.wPaperType == 1 || pdm->priv.wPaperType == 4, text = IDS_FACEUP_TYPE;
      break;
    case 2:
      needs = FaceUpPaper(pdm, static_cast<WORD>(pdm->dm.dmPaperSize)), text = IDS_FACEUP_PAPER;
      break;
    case 3:
      needs = FaceUpPaper(pdm, pdm->priv.wZoomTarget), text = IDS_FACEUP_PAPER;
      break;
    case 4:
      needs = pdm->priv.wPaperKind == 6 || pdm->priv.wPaperKind == 7, text = IDS_FACEUP_KIND;
      break;
    default:
      return FALSE;
  }
  if (!needs) return TRUE;
  const INT answer = ThrowMessage(hWnd, ui, ui->motherLang, IDS_CAPTION, text, kind == 5 ? MB_YESNO : MB_OK);
  // Anything but Yes refuses, including the -1 of a message that could not be shown.
  if (kind == 5 && answer != IDYES) return FALSE;
  pdm->priv.wDestination = 301;
  return TRUE;
}

// Returns the store's flag for the mark, or -1 on failure. The devmode's stamp is replaced only at
// the very end, so a failure leaves the old one whole.
LONG SetStampmark(WORD tagId, UiData* ui) {
  if (!ui || !ui->pGetSubName || !ui->pGetSubstance) return -1;
  CHAR name[kTagNameBytes] = {};
  const WORD flag = ui->pGetSubName(ui->tagHandle, tagId, name, KLTAG_KIND_STAMP);
  if (flag == 0xFFFF) return -1;
  StampMark mark;
  if (!ui->pGetSubstance(ui->tagHandle, tagId, &mark, sizeof mark, KLTAG_KIND_STAMP)) return -1;
  if (flag == 1 && mark.wKind == 0) {
    // A built-in bitmap mark is named from the system directory; a name that would
    // not fit the field with its terminator is refused, not cut.
    CHAR path[KL_STAMP_PATH_BYTES];
    const UINT n = GetSystemDirectoryA(path, sizeof path);
    // The text comes from the store and may lack a terminator; strlen below needs one.
    mark.szText[sizeof mark.szText - 1] = 0;
    const size_t len = std::strlen(mark.szText);
    // Counts directory, backslash, name and terminator: a directory of 19 characters and a name of
    // 5 need 26 bytes. If the buffer is too small, GetSystemDirectoryA returns the size it wants,
    // which this test refuses too.
    if (n == 0 || n + 1 + len + 1 > sizeof path) return -1;
    path[n] = '\\';
    std::memcpy(path + n + 1, mark.szText, len + 1);
    std::memcpy(mark.szText, path, n + 1 + len + 1);
  }
  ui->devmode->priv.Stamp = mark;
  return flag;
}

// Looks for the manual setting with the name in kMonoDefault that is also monochrome. out is
// written only when one is found.
BOOL GetMonoDefManualSet(UiData* ui, ManualSetting* out) {
  if (!ui || !ui->pGetSubID || !ui->pGetSubName || !ui->pGetSubstance) return FALSE;
  // Called without a buffer the entry gives the number of ids; the second call fills them in. The
  // loop respects both counts in case they differ.
  const WORD count = ui->pGetSubID(ui->tagHandle, nullptr, KLTAG_KIND_MANUAL);
  if (!count || count == 0xFFFF) return FALSE;
  auto* ids = static_cast<WORD*>(HeapAlloc(ui->heap, HEAP_ZERO_MEMORY, count * sizeof(WORD)));
  if (!ids) return FALSE;
  BOOL found = FALSE;
  const WORD got = ui->pGetSubID(ui->tagHandle, ids, KLTAG_KIND_MANUAL);
  for (WORD i = 0; i < got && i < count && !found; ++i) {
    CHAR name[kTagNameBytes] = {};
    ManualSetting ms;
    if (ui->pGetSubName(ui->tagHandle, ids[i], name, KLTAG_KIND_MANUAL) == 0xFFFF) continue;
    if (std::strcmp(name, kMonoDefault) != 0) continue;
    if (!ui->pGetSubstance(ui->tagHandle, ids[i], &ms, sizeof ms, KLTAG_KIND_MANUAL)) continue;
    if (ms.wColor != DMCOLOR_MONOCHROME) continue;
    *out = ms;
    found = TRUE;
  }
  HeapFree(ui->heap, 0, ids);
  return found;
}

// ---------------------------------------------------------------------------
// Working copies.

static DWORD FormBaseBytes(const FormBase* fb) { return 4 + (fb->wCount + 1u) * sizeof(FormEntry); }

// Puts copies in place of the devmode and form base, so dialog code goes on using the ui pointers
// while the originals wait in the saved fields. Each call must be paired with RestorePrivateData
// before the next one, or the saved originals would be overwritten. On failure ui is unchanged.
BOOL BackupPrivateData(UiData* ui, PrivateDevmode** ppDevmode, FormBase** ppFormBase) {
  auto* dm = static_cast<PrivateDevmode*>(HeapAlloc(ui->heap, 0, sizeof(PrivateDevmode)));
  auto* fb = static_cast<FormBase*>(HeapAlloc(ui->heap, 0, FormBaseBytes(ui->formBase)));
  if (!dm || !fb) {
    if (dm) HeapFree(ui->heap, 0, dm);
    if (fb) HeapFree(ui->heap, 0, fb);
    return FALSE;
  }
  std::memcpy(dm, ui->devmode, sizeof *dm);
  std::memcpy(fb, ui->formBase, FormBaseBytes(ui->formBase));
  // The copy has space for one entry more than wCount, whatever the original's capacity was.
  fb->wCapacity = static_cast<WORD>(fb->wCount + 1);
  ui->savedDevmode = ui->devmode;
  ui->savedFormBase = ui->formBase;
  ui->devmode = dm;
  ui->formBase = fb;
  if (ppDevmode) *ppDevmode = dm;
  if (ppFormBase) *ppFormBase = fb;
  return TRUE;
}

// Ends the editing begun by BackupPrivateData: keep writes the edited copies into the originals,
// otherwise they are dropped. The copies are freed either way, so pointers to them must be
// replaced, which the two out arguments do. Without a backup nothing happens and the out arguments
// stay untouched.
BOOL RestorePrivateData(UiData* ui, PrivateDevmode** ppDevmode, FormBase** ppFormBase, BOOL keep) {
  PrivateDevmode* copy = ui->devmode;
  FormBase* fcopy = ui->formBase;
  if (!ui->savedDevmode || !ui->savedFormBase) return TRUE;
  if (keep) {
    std::memcpy(ui->savedDevmode, copy, sizeof *copy);
    // The saved block keeps its own capacity; the copy never grows.
    const WORD capacity = ui->savedFormBase->wCapacity;
    std::memcpy(ui->savedFormBase, fcopy, FormBaseBytes(fcopy));
    ui->savedFormBase->wCapacity = capacity;
  }
  ui->devmode = ui->savedDevmode;
  ui->formBase = ui->savedFormBase;
  ui->savedDevmode = nullptr;
  ui->savedFormBase = nullptr;
  HeapFree(ui->heap, 0, copy);
  HeapFree(ui->heap, 0, fcopy);
  if (ppDevmode) *ppDevmode = ui->devmode;
  if (ppFormBase) *ppFormBase = ui->formBase;
  return TRUE;
}

// The new copy is made before the old one is freed, so a failed allocation leaves the earlier
// backup in place.
BOOL BackupDlgData(UiData* ui, const void* data, DWORD size) {
  void* copy = HeapAlloc(ui->heap, 0, size ? size : 1);
  if (!copy) return FALSE;
  std::memcpy(copy, data, size);
  if (ui->dialogBackup) HeapFree(ui->heap, 0, ui->dialogBackup);
  ui->dialogBackup = copy;
  return TRUE;
}

// Here keep means going back to the backup, while in RestorePrivateData it means keeping the
// edits. The backup's size is not stored, so size must not exceed the one given to BackupDlgData.
// The backup is released in both cases.
BOOL RestoreDlgData(UiData* ui, void* dest, DWORD size, BOOL keep) {
  if (!ui->dialogBackup) return TRUE;
  if (keep) std::memcpy(dest, ui->dialogBackup, size);
  HeapFree(ui->heap, 0, ui->dialogBackup);
  ui->dialogBackup = nullptr;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Small rules.

BOOL GetScreenMode(const ManualSetting* ms, WORD* mode) {
  // Reads the WORD at byte 12 of an entry; the first three entries together make the mode. Any
  // combination not listed below gives FALSE and leaves mode unset.
  auto v = [&](int i) { return *reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(&ms->CMInfos[i]) + 12); };
  const WORD a = v(0), b = v(1), c = v(2);
  if (a == 2 && b == 2 && c == 2) return *mode = 1, TRUE;
  if (a == 1 && b == 1 && c == 1) return *mode = 2, TRUE;
  if (a == 2 && b == 1 && c == 1) return *mode = 3, TRUE;
  return FALSE;
}

// Inverse of GetScreenMode: row mode - 1 goes into the same three WORDs, so mode 3 writes 2, 1, 1.
// Other bytes of the entries are kept, and a mode outside 1 to 3 changes nothing.
BOOL SetScreenMode(ManualSetting* ms, WORD mode) {
  static const WORD kModes[3][3] = {{2, 2, 2}, {1, 1, 1}, {2, 1, 1}};
  if (mode < 1 || mode > 3) return FALSE;
  for (int i = 0; i < 3; ++i) {
    const WORD value = kModes[mode - 1][i];
    std::memcpy(reinterpret_cast<BYTE*>(&ms->CMInfos[i]) + 12, &value, 2);
  }
  return TRUE;
}

// Without duplex only an active merge of kind 2 counts. With duplex the paper decides: certain
// form ids, or any paper type other than 0. flag is only ever set to 0.
BOOL IsPoorDevmode(const UiData* ui, DWORD* flag) {
  if (flag) *flag = 0;
  const DevmodePrivate& p = ui->devmode->priv;
  if (!(p.wLayout & KLLAYOUT_DUPLEX)) return p.wMergeKind == 2 && (p.wLayout & KLLAYOUT_MERGE);
  // With zoom on, the sheet printed on is the zoom target, not the document's paper.
  const WORD paper = (p.wLayout & KLLAYOUT_ZOOM) ? p.wZoomTarget : static_cast<WORD>(ui->devmode->dm.dmPaperSize);
  switch (KLGetPrnFormId(paper, ui->formBase)) {
    case 20: case 27: case 28: case 37: case 43: case 256: case 517:
      return TRUE;
    default:
      return p.wPaperType != 0;
  }
}

// Searches the source groups first and then the option units; the first match wins, and 0 means
// the source was not found.
WORD TrayIdToNamestringId(const LogPrinter* lp, WORD sourceId) {
  const DWORD cb = KLResourceSize(lp);
  for (UINT g = 0; g < lp->sourceGroupCount; ++g) {
    KLOptionUnit unit;
    // An unreadable group ends only this loop; the option units are still searched.
    if (!KLLpSourceGroup(lp, cb, g, &unit)) break;
    for (const KLSource& s : unit.sources)
      if (s.sourceId == sourceId) return s.nameStringId;
  }
  for (UINT u = 0; u < lp->optionUnitCount; ++u) {
    KLOptionUnit unit;
    if (!KLLpOptionUnit(lp, cb, u, &unit)) break;
    for (const KLSource& s : unit.sources)
      if (s.sourceId == sourceId) return s.nameStringId;
  }
  return 0;
}

// Removes settings the print mode cannot carry: mode 0 loses merge, stamp and form overlay, mode 2
// with variant 1 loses only the overlay. FALSE is returned only for a null devmode.
BOOL ValidatePrnMode(PrivateDevmode* pdm) {
  if (!pdm) return FALSE;
  DevmodePrivate& p = pdm->priv;
  if (p.wPrintMode == 0) {
    p.wLayout &= static_cast<WORD>(~(KLLAYOUT_MERGE | KLLAYOUT_STAMP));
    p.wFormMode = 0;
  } else if (p.wPrintMode == 2 && p.Manual.wVariant == 1) {
    p.wFormMode = 0;
  }
  return TRUE;
}

// The box is modal, so this returns after it closes, with TRUE whatever its result.
BOOL OnAboutBtnPushed(HWND hWnd, UiData* ui) {
  DialogBoxParamW(ui->uiResModule, MAKEINTRESOURCEW(ui->motherLang ? KLDLG_ABOUT_OWN : KLDLG_ABOUT), hWnd, AboutProc,
                  0);
  return TRUE;
}

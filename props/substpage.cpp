// The font substitution page of the device sheets and the read-only view of the
// same table: for each TrueType face of the screen, the printer font printed in its
// place when a document prints with device fonts. The table lives in two printer
// data values that the graphics driver reads at the start of each document.
#include <cstring>

#include "klwin/wingdi.h"

#include "kl/bytes.h"
#include "klstr.h"
#include "pagectl.h"
#include "pages.h"

namespace {

using namespace klpage;

const WCHAR kCountValue[] = u"KLNumberTTSTable";
const WCHAR kTableValue[] = u"KLTTSTable";
constexpr int kFaceChars = 32;              // of an entry's name fields
constexpr int kLineChars = 2 * kFaceChars + 2;  // face, tab, printer font
constexpr int kTabStop = 110;               // dialog units

// The controls a list build works on: the page's or the view's.
struct Ids {
  int list, fonts, face;
};
constexpr Ids kPageIds{IDC_FS_LIST, IDC_FS_FONTS, IDC_FS_FACE};
constexpr Ids kViewIds{IDC_FSV_LIST, IDC_FSV_FONTS, IDC_FSV_FACE};

// One font list of the model (type 516): a count, then 32-byte entries.
bool AddFontList(HWND h, int listId, UiData* ui, WORD id, bool charSetTest, bool* ok) {
  void* list = KLGetResource(ui->resModule, id, KLRT_FONTLIST);
  if (!list) return true;  // a list that cannot be loaded is skipped
  const DWORD cb = KLResourceSize(list);
  const BYTE* b = static_cast<const BYTE*>(list);
  const DWORD n = cb >= 2 ? KLReadU16(b) : 0;
  const auto* e = reinterpret_cast<const KLFontListEntry*>(b + 2);
  for (DWORD i = 0; cb >= 2 && i < n && 2 + (i + 1) * sizeof(KLFontListEntry) <= cb; ++i) {
    if (charSetTest && e[i].charSet == 128 && !ui->motherLang) continue;
    CHAR name[sizeof e[i].fontName + 1] = {};
    std::memcpy(name, e[i].fontName, sizeof e[i].fontName);
    WCHAR wide[kFaceChars] = {};
    if (!MultiByteToWideChar(CP_ACP, 0, name, -1, wide, kFaceChars)) {
      *ok = false;
      break;
    }
    wide[kFaceChars - 1] = 0;
    // An entry that an earlier one begins with the same text is not added again.
    if (Item(h, listId, CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(wide)) == CB_ERR)
      Item(h, listId, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide));
  }
  KLFreeResource(list);
  return *ok;
}

// The text of line i of a list box (empty when it has none or is too long).
void LineText(HWND h, int listId, int i, WCHAR (&out)[kLineChars + 1]) {
  out[0] = 0;
  const LRESULT n = Item(h, listId, LB_GETTEXTLEN, static_cast<WPARAM>(i));
  if (n < 0 || n > kLineChars) return;
  Item(h, listId, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(out));
}

// Splits a line at its tab (looked for in the first 64 characters) into the face
// and the printer font, each kept to its field.
void SplitLine(const WCHAR* line, WCHAR (&face)[kFaceChars], WCHAR (&font)[kFaceChars]) {
  face[0] = font[0] = 0;
  int tab = 0;
  while (tab < 2 * kFaceChars && line[tab] && line[tab] != u'\t') ++tab;
  const int cchFace = tab < kFaceChars - 1 ? tab : kFaceChars - 1;
  std::memcpy(face, line, cchFace * sizeof(WCHAR));
  face[cchFace] = 0;
  if (line[tab] != u'\t') return;
  lstrcpynW(font, line + tab + 1, kFaceChars);
}

struct ListBuild {
  HWND h;
  UiData* ui;
  Ids ids;
  WORD count;
  const KLSubstEntryW* table;
  // The face taken last: the screen lists a face once per character set. Kept per
  // build, so that one build's last face never hides the next build's first.
  WCHAR last[LF_FACESIZE];
};

int KLTTCallbackMakeNewFontList(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM data) {
  auto* b = reinterpret_cast<ListBuild*>(data);
  const WCHAR* face = lf->lfFaceName;
  if (!(type & TRUETYPE_FONTTYPE) || !face[0] || face[0] == u'@' || lstrcmpW(face, b->last) == 0) return 1;
  lstrcpynW(b->last, face, LF_FACESIZE);
  WCHAR font[kFaceChars] = {};
  LRESULT data0 = Item(b->h, b->ids.fonts, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(face));
  if (data0 != CB_ERR) {
    lstrcpynW(font, face, kFaceChars);  // the face is itself a printer font
  } else {
    data0 = 0;
    for (WORD i = 0; i < b->count; ++i) {
      if (lstrcmpW(b->table[i].ttFace, face) != 0) continue;
      const LRESULT at = Item(b->h, b->ids.fonts, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                              reinterpret_cast<LPARAM>(b->table[i].printerFont));
      if (at != CB_ERR) {
        data0 = at;
        lstrcpynW(font, b->table[i].printerFont, kFaceChars);
      }
      break;
    }
    if (data0 == 0) KLUiString(b->ui, IDS_NO_SUBST, font, kFaceChars);
  }
  WCHAR line[kLineChars + 1];
  lstrcpynW(line, face, kFaceChars);
  lstrcatW(line, u"\t");
  lstrcatW(line, font);
  const LRESULT i = Item(b->h, b->ids.list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
  if (i >= 0) Item(b->h, b->ids.list, LB_SETITEMDATA, static_cast<WPARAM>(i), data0);
  return 1;
}

BOOL BuildList(HWND h, UiData* ui, WORD count, const KLSubstEntryW* table, const Ids& ids) {
  HWND list = GetDlgItem(h, ids.list);
  if (!list) return FALSE;
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  ListBuild b{h, ui, ids, count, table, {}};
  HDC dc = GetDC(h);
  EnumFontsW(dc, nullptr, KLTTCallbackMakeNewFontList, reinterpret_cast<LPARAM>(&b));
  ReleaseDC(h, dc);
  int stop = kTabStop;
  SendMessageW(list, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&stop));
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  SendMessageW(list, LB_SETCURSEL, 0, 0);
  return TRUE;
}

BOOL MakeFonts(HWND h, UiData* ui, int listId) {
  Item(h, listId, CB_RESETCONTENT);
  WCHAR none[kFaceChars];
  KLUiString(ui, IDS_NO_SUBST, none, kFaceChars);
  Item(h, listId, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(none));
  bool ok = true;
  KLSpan<KLWordEntry> lists;
  if (KLLpFontLists(ui->logPrinter, KLResourceSize(ui->logPrinter), &lists))
    for (UINT i = 0; ok && i < lists.count; ++i) AddFontList(h, listId, ui, lists[i].value, true, &ok);
  const KLDeviceProperty* dp = ui->deviceProperty;
  const UINT options = dp ? (dp->wFontOptionCount < KLDP_MAX_FONT_OPTIONS ? dp->wFontOptionCount
                                                                          : KLDP_MAX_FONT_OPTIONS)
                          : 0;
  for (UINT i = 0; ok && i < options; ++i) AddFontList(h, listId, ui, dp->wFontOptionIds[i], false, &ok);
  return ok;
}

void ShowLine(HWND h, UiData* ui, int index, DWORD flags, const Ids& ids) {
  if (index < 0) return;
  const int data = static_cast<int>(Item(h, ids.list, LB_GETITEMDATA, static_cast<WPARAM>(index)));
  if (flags & 4) Item(h, ids.fonts, CB_SETCURSEL, static_cast<WPARAM>(data));
  WCHAR line[kLineChars + 1];
  LineText(h, ids.list, index, line);
  WCHAR face[kFaceChars], font[kFaceChars];
  SplitLine(line, face, font);
  if (flags & 1) {
    WCHAR chosen[kFaceChars] = {};
    const LRESULT n = Item(h, ids.fonts, CB_GETLBTEXTLEN, static_cast<WPARAM>(data));
    if (n >= 0 && n < kFaceChars) Item(h, ids.fonts, CB_GETLBTEXT, static_cast<WPARAM>(data), reinterpret_cast<LPARAM>(chosen));
    WCHAR rewritten[kLineChars + 1];
    lstrcpynW(rewritten, face, kFaceChars);
    lstrcatW(rewritten, u"\t");
    lstrcatW(rewritten, chosen);
    Item(h, ids.list, LB_DELETESTRING, static_cast<WPARAM>(index));
    const LRESULT at = Item(h, ids.list, LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(rewritten));
    if (at >= 0) Item(h, ids.list, LB_SETITEMDATA, static_cast<WPARAM>(at), data);
    Item(h, ids.list, LB_SETCURSEL, static_cast<WPARAM>(index));
    lstrcpynW(font, chosen, kFaceChars);
  }
  if (flags & 2) {
    SetDlgItemTextW(h, ids.face, face);
    Enable(h, ids.fonts, lstrcmpW(face, font) != 0 && ui->mayChange == 1);
  }
}

// The table of the list's lines whose item data is not 0, from the UiData's heap
// (NULL with *count 0 when there are none, or when memory is short: *noMemory).
KLSubstEntryW* TableFromList(HWND h, UiData* ui, WORD* count, bool* noMemory) {
  *count = 0;
  *noMemory = false;
  const int lines = static_cast<int>(Item(h, IDC_FS_LIST, LB_GETCOUNT));
  int used = 0;
  for (int i = 0; i < lines; ++i) used += Item(h, IDC_FS_LIST, LB_GETITEMDATA, static_cast<WPARAM>(i)) != 0;
  if (used == 0) return nullptr;
  auto* t = static_cast<KLSubstEntryW*>(HeapAlloc(ui->heap, HEAP_ZERO_MEMORY, used * sizeof(KLSubstEntryW)));
  if (!t) {
    *noMemory = true;
    return nullptr;
  }
  WORD n = 0;
  for (int i = 0; i < lines && n < used; ++i) {
    if (Item(h, IDC_FS_LIST, LB_GETITEMDATA, static_cast<WPARAM>(i)) == 0) continue;
    WCHAR line[kLineChars + 1];
    LineText(h, IDC_FS_LIST, i, line);
    SplitLine(line, t[n].ttFace, t[n].printerFont);
    ++n;
  }
  *count = n;
  return t;
}

// The stored table value as it is ("" in *bytes when there is none); false when it
// cannot be read.
bool StoredTable(UiData* ui, BYTE** bytes, DWORD* cb) {
  *bytes = nullptr;
  *cb = 0;
  DWORD type = 0, need = 0;
  WCHAR name[sizeof kTableValue / sizeof(WCHAR)];
  lstrcpyW(name, kTableValue);
  const DWORD r = GetPrinterDataW(ui->hPrinter, name, &type, nullptr, 0, &need);
  if (r == ERROR_FILE_NOT_FOUND || (r == ERROR_SUCCESS && need == 0)) return true;
  if (r != ERROR_MORE_DATA && r != ERROR_SUCCESS) return false;
  *bytes = static_cast<BYTE*>(HeapAlloc(ui->heap, 0, need));
  if (!*bytes || GetPrinterDataW(ui->hPrinter, name, &type, *bytes, need, &need) != ERROR_SUCCESS) return false;
  *cb = need;
  return true;
}

DWORD SetValue(UiData* ui, const WCHAR* value, DWORD type, const void* data, DWORD cb) {
  WCHAR name[32];
  lstrcpynW(name, value, 32);
  return SetPrinterDataW(ui->hPrinter, name, type, static_cast<LPBYTE>(const_cast<void*>(data)), cb);
}

// Stores the table: the entries first, then their count, so that a failed write
// never leaves a count that names a table of another size (the sheets refuse to
// open on one). When the count cannot be written, the table that was stored is put
// back.
BOOL StoreTable(UiData* ui, WORD count, const KLSubstEntryW* table) {
  BYTE* old = nullptr;
  DWORD cbOld = 0;
  const bool haveOld = StoredTable(ui, &old, &cbOld);
  const DWORD cb = count * static_cast<DWORD>(sizeof(KLSubstEntryW));
  static const BYTE kNone = 0;
  BOOL ok = SetValue(ui, kTableValue, REG_BINARY, table ? static_cast<const void*>(table) : &kNone, cb) == 0;
  if (ok) {
    const DWORD n = count;
    ok = SetValue(ui, kCountValue, REG_DWORD, &n, sizeof n) == 0;
    if (!ok && haveOld) {
      if (old) (void)SetValue(ui, kTableValue, REG_BINARY, old, cbOld);
      else {
        WCHAR name[sizeof kTableValue / sizeof(WCHAR)];
        lstrcpyW(name, kTableValue);
        (void)DeletePrinterDataW(ui->hPrinter, name);
      }
    }
  }
  if (old) HeapFree(ui->heap, 0, old);
  return ok;
}

// What the page and the view share of WM_INITDIALOG: the printer fonts, the lines
// from the UiData's table, line 0 shown.
void FillLists(HWND h, UiData* ui, const Ids& ids) {
  MakeFonts(h, ui, ids.fonts);
  BuildList(h, ui, ui->ttCount, ui->ttTable, ids);
}

}  // namespace

// ---------------------------------------------------------------------------

const DWORD SubstHelpIDs[] = {
    KLDLG_SUBST_OWN, KLDLG_SUBST_OWN, IDC_FS_LIST, IDC_FS_LIST, IDC_FS_LIST_LABEL, IDC_FS_LIST,
    IDC_FS_FONTS, IDC_FS_FONTS, IDC_FS_FONTS_LABEL, IDC_FS_FONTS, IDC_FS_FACE, IDC_FS_FACE,
    IDC_FS_FACE_LABEL, IDC_FS_FACE, IDC_FS_DEFAULTS, IDC_FS_DEFAULTS, IDC_ABOUT, IDC_ABOUT, 0, 0};

const DWORD ShowSubstHelpIDs[] = {
    KLDLG_SUBSTVIEW_OWN, KLDLG_SUBSTVIEW_OWN, IDC_FSV_LIST, IDC_FSV_LIST, IDC_FSV_LIST_LABEL, IDC_FSV_LIST,
    IDC_FSV_HELP, IDC_FSV_HELP, IDOK, IDOK, 0, 0};

BOOL MakePrinterFontCombo(HWND hWnd, UiData* ui, int listId) { return ui && MakeFonts(hWnd, ui, listId); }

BOOL MakeSubstitutionList(HWND hWnd, UiData* ui, WORD count, const KLSubstEntryW* table, int listId,
                          int fontListId) {
  if (!ui) return FALSE;
  const Ids ids{listId, fontListId, listId == IDC_FSV_LIST ? IDC_FSV_FACE : IDC_FS_FACE};
  return BuildList(hWnd, ui, table ? count : 0, table, ids);
}

void KLShowCurrentSubstSetting(HWND hWnd, UiData* ui, int index, DWORD flags) {
  if (ui) ShowLine(hWnd, ui, index, flags, kPageIds);
}

BOOL IsSubstTableChanged(WORD countA, const KLSubstEntryW* a, WORD countB, const KLSubstEntryW* b) {
  if (countA != countB) return TRUE;
  for (WORD i = 0; i < countA; ++i)
    if (lstrcmpW(a[i].ttFace, b[i].ttFace) != 0 || lstrcmpW(a[i].printerFont, b[i].printerFont) != 0) return TRUE;
  return FALSE;
}

BOOL KLNewWriteTTF2PrF(HWND hWnd, UiData* ui, WORD* pCount, KLSubstEntryW** ppTable) {
  if (!ui) return FALSE;
  WORD count = 0;
  bool noMemory = false;
  KLSubstEntryW* table = TableFromList(hWnd, ui, &count, &noMemory);
  if (noMemory) return FALSE;
  if (pCount && ppTable) {
    *pCount = 0;
    *ppTable = nullptr;
  }
  if (!IsSubstTableChanged(count, table, ui->ttCount, ui->ttTable)) {
    if (table) HeapFree(ui->heap, 0, table);
    return TRUE;
  }
  if (pCount && ppTable) {
    *pCount = count;
    *ppTable = table;
    return TRUE;
  }
  const BOOL ok = StoreTable(ui, count, table);
  if (table) HeapFree(ui->heap, 0, table);
  return ok;
}

INT_PTR CALLBACK fnSubstitutePage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    UiData* ui = KLPageBind(h, lParam);
    FillLists(h, ui, kPageIds);
    ShowLine(h, ui, 0, 6, kPageIds);
    if (!ui->mayChange) {
      Enable(h, IDC_FS_FONTS, false);
      Enable(h, IDC_FS_DEFAULTS, false);
    }
    ui->deviceApplyMask &= ~KLDEVPAGE_SUBST;
    ui->devicePageRefresh &= static_cast<WORD>(~KLDEVREFRESH_FONTS);
    KLPageReady(h, ui, 0, 0, KLTT_SUBST, false);
    return TRUE;
  }
  UiData* ui = KLPageData(h);
  if (!ui) return FALSE;
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam), code = HIWORD(wParam);
      const int line = static_cast<int>(Item(h, IDC_FS_LIST, LB_GETCURSEL));
      if (id == IDC_FS_LIST && code == LBN_SELCHANGE) {
        ShowLine(h, ui, line, 6, kPageIds);
      } else if (id == IDC_FS_FONTS && code == CBN_SELCHANGE) {
        const LRESULT chosen = Item(h, IDC_FS_FONTS, CB_GETCURSEL);
        if (line >= 0 && chosen >= 0) {
          Item(h, IDC_FS_LIST, LB_SETITEMDATA, static_cast<WPARAM>(line), chosen);
          ShowLine(h, ui, line, 3, kPageIds);
        }
      } else if (id == IDC_FS_DEFAULTS && code == BN_CLICKED) {
        // Shown only: nothing is stored until the sheet applies.
        WORD n = 0;
        KLSubstEntryW* def = KLGetDefaultSubstTable(ui->resModule, ui->logPrinter, ui->logPrinter->modelCode, &n);
        if (def) {
          MakeFonts(h, ui, IDC_FS_FONTS);
          BuildList(h, ui, n, def, kPageIds);
          ShowLine(h, ui, 0, 6, kPageIds);
          GlobalFree(def);
        }
      } else if (id == IDC_ABOUT && code == BN_CLICKED) {
        OnAboutBtnPushed(h, ui);
      }
      return TRUE;
    }
    case WM_NOTIFY: {
      const UINT code = reinterpret_cast<const NMHDR*>(lParam)->code;
      if (code == static_cast<UINT>(PSN_SETACTIVE)) {
        if (ui->devicePageRefresh & KLDEVREFRESH_FONTS) {
          // The installed font options changed: new printer fonts, and the lines
          // made again from what they say now.
          const int line = static_cast<int>(Item(h, IDC_FS_LIST, LB_GETCURSEL));
          WORD n = 0;
          bool noMemory = false;
          KLSubstEntryW* now = TableFromList(h, ui, &n, &noMemory);
          if (!noMemory) {
            MakeFonts(h, ui, IDC_FS_FONTS);
            BuildList(h, ui, n, now, kPageIds);
            Item(h, IDC_FS_LIST, LB_SETCURSEL, static_cast<WPARAM>(line < 0 ? 0 : line));
            ShowLine(h, ui, line < 0 ? 0 : line, 7, kPageIds);
          }
          if (now) HeapFree(ui->heap, 0, now);
          ui->devicePageRefresh &= static_cast<WORD>(~KLDEVREFRESH_FONTS);
        }
        return KLPageAnswer(h, 0);
      }
      if (code == static_cast<UINT>(PSN_APPLY)) {
        vHelpDone(h, ui);
        if (!KLNewWriteTTF2PrF(h, ui, nullptr, nullptr)) {
          // Said, and the sheet stays open: OK again retries, Cancel leaves.
          ThrowMessage(h, ui, ui->motherLang, IDS_CAPTION, IDS_SUBST_NOT_STORED, MB_OK | MB_ICONEXCLAMATION);
          return KLPageAnswer(h, PSNRET_INVALID_NOCHANGEPAGE);
        }
        ui->deviceApplyMask |= KLDEVPAGE_SUBST;
        KLReportApply(ui, ui->substitutionPage);
        return KLPageAnswer(h, PSNRET_NOERROR);
      }
      break;
    }
    default:
      break;
  }
  return KLPageCommon(h, ui, msg, wParam, lParam, KLPageKind{SubstHelpIDs, KLDLG_SUBST_OWN, false, true});
}

INT_PTR CALLBACK fnShowSubstDlg(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* ui = reinterpret_cast<UiData*>(msg == WM_INITDIALOG ? lParam : GetWindowLongW(h, DWL_USER));
  if (!ui) return FALSE;
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongW(h, DWL_USER, static_cast<LONG>(lParam));
      // Hidden only: Escape still reaches the dialog as Cancel, which closes it too.
      for (int id : {IDC_FSV_FACE_LABEL, IDC_FSV_FONTS_LABEL, IDC_FSV_FONTS, IDC_FSV_FACE, IDC_FSV_DEFAULTS, IDCANCEL})
        if (HWND c = GetDlgItem(h, id)) ShowWindow(c, SW_HIDE);
      SetWindowLongW(h, GWL_EXSTYLE, GetWindowLongW(h, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
      FillLists(h, ui, kViewIds);
      vHelpInit();
      DoCreateDialogTooltip(h, KLTT_SUBST_VIEW);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        vHelpDone(h, ui);
        EndDialog(h, IDOK);
      } else if (LOWORD(wParam) == IDC_FSV_HELP && HIWORD(wParam) == BN_CLICKED) {
        vShowHelp(h, ui, HELP_CONTEXT, KLDLG_SUBSTVIEW_OWN, 0);
      }
      return TRUE;
    case WM_DESTROY:
      SetTTInstanceIndex(KLTT_SUBST_VIEW);
      return FALSE;
    default:
      return KLPageHelpMessage(h, ui, msg, wParam, lParam, ShowSubstHelpIDs);
  }
}

INT_PTR KLShowSubstTable(HWND parent, UiData* ui) {
  if (!ui) return -1;
  return DialogBoxParamW(ui->uiResModule, MAKEINTRESOURCEW(ui->motherLang ? KLDLG_SUBSTVIEW_OWN : KLDLG_SUBSTVIEW),
                         parent, fnShowSubstDlg, reinterpret_cast<LPARAM>(ui));
}

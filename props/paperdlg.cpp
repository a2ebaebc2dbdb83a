// The free paper size dialog (unit, width and length of the user-defined size,
// kept within the model's range) and the preset dialog (named manual settings or
// stamp marks saved, replaced and deleted in the tag-data store), with what every
// small dialog of the sheets does at its start and end.
#include <cstdio>
#include <cstring>

#include "klstr.h"
#include "pagectl.h"
#include "pages.h"

using namespace klpage;

// ---------------------------------------------------------------------------
// What the small dialogs share.

UiData* KLDialogBind(HWND hDlg, LPARAM lParam, int tipKind) {
  auto* ui = reinterpret_cast<UiData*>(lParam);
  SetWindowLongW(hDlg, GWL_USERDATA, static_cast<LONG>(lParam));
  SetWindowLongW(hDlg, GWL_EXSTYLE, GetWindowLongW(hDlg, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
  vHelpInit();
  DoCreateDialogTooltip(hDlg, tipKind);
  return ui;
}

void KLDialogEnd(HWND hDlg, UiData* ui, int tipKind, INT_PTR result) {
  vHelpDone(hDlg, ui);
  SetTTInstanceIndex(tipKind);
  EndDialog(hDlg, result);
}

int KLDialogBox(HWND hWnd, const UiData* ui, UINT text, UINT caption, UINT type) {
  WCHAR msg[MAX_PATH + 1], cap[MAX_PATH + 1] = {};
  if (!KLUiString(ui, text, msg, MAX_PATH + 1)) return -1;
  if (caption) KLUiString(ui, caption, cap, MAX_PATH + 1);
  return MessageBoxW(hWnd, msg, cap, type);  // an empty caption where none is named
}

namespace {

// ---------------------------------------------------------------------------
// Free paper size.

constexpr int kTipFree = 9, kTipPreset = 10;
constexpr DWORD kFreeHelp = KLDLG_FREESIZE_OWN;
enum { kMinW, kMinL, kMaxW, kMaxL };

// The working values and limits: one set per process, so one dialog at a time.
struct FreeSize {
  WORD unit, width, length;
  WORD limits[2][4];  // [unit][kMinW..kMaxL]: 0 = 0.01 inch, 1 = 0.1 mm
} g_free;

// The limits of both units from the model's range in dots.
void ComputeLimits(const LogPrinter* lp) {
  const KLFreeSizeLimits* lim = KLLpFreeSize(lp, KLResourceSize(lp));
  const DWORD x = lp->baseResX, y = lp->baseResY;
  for (int u = 0; u < 2; ++u) {
    WORD* l = g_free.limits[u];
    if (!lim || !x || !y) {
      // A model without a range (or without a resolution) limits nothing.
      l[kMinW] = l[kMinL] = 1, l[kMaxW] = l[kMaxL] = 0xFFFF;
      continue;
    }
    const DWORD f = u ? 254 : 100;
    const DWORD minW = lim->minWidth * f + x / 2;
    l[kMinW] = static_cast<WORD>(minW / x + (minW % x ? 1 : 0));
    l[kMinL] = static_cast<WORD>((lim->minLength * f + y / 2) / y);
    l[kMaxW] = static_cast<WORD>((lim->maxWidth * f + x / 2) / x);
    const DWORD maxL = (lim->maxLength * f + y / 2) / y;
    l[kMaxL] = static_cast<WORD>(maxL - (u || !maxL ? 0 : 1));
  }
}

void SetRangeText(HWND h, int id, WORD lo, WORD hi) {
  char text[40];
  std::snprintf(text, sizeof text, "(%5d ... %5d)", lo, hi);
  WCHAR wide[40];
  int i = 0;
  for (; text[i]; ++i) wide[i] = static_cast<WCHAR>(text[i]);
  wide[i] = 0;
  SetDlgItemTextW(h, id, wide);
}

WORD Clamp(WORD v, WORD lo, WORD hi) { return v < lo ? lo : v > hi ? hi : v; }

void KLSizeDisp(HWND h, WORD unit, WORD width, WORD length) {
  const WORD* l = g_free.limits[unit ? 1 : 0];
  SetRangeText(h, IDC_FS_WIDTH_RANGE, l[kMinW], l[kMaxW]);
  SetRangeText(h, IDC_FS_LENGTH_RANGE, l[kMinL], l[kMaxL]);
  Item(h, IDC_FS_WIDTH, EM_LIMITTEXT, 5);
  Item(h, IDC_FS_LENGTH, EM_LIMITTEXT, 5);
  Item(h, IDC_FS_WIDTH_SPIN, UDM_SETRANGE32, l[kMinW], l[kMaxW]);
  Item(h, IDC_FS_LENGTH_SPIN, UDM_SETRANGE32, l[kMinL], l[kMaxL]);
  SetDlgItemInt(h, IDC_FS_WIDTH, Clamp(width, l[kMinW], l[kMaxW]), FALSE);
  SetDlgItemInt(h, IDC_FS_LENGTH, Clamp(length, l[kMinL], l[kMaxL]), FALSE);
  Radio2(h, IDC_FS_INCH, IDC_FS_MM, unit != 0);
}

// Both boxes within the working unit's limits become the working size; otherwise
// the focus goes to the first box out of range.
bool GetValue(HWND h) {
  const WORD* l = g_free.limits[g_free.unit ? 1 : 0];
  BOOL ok = FALSE;
  const UINT w = GetDlgItemInt(h, IDC_FS_WIDTH, &ok, FALSE);
  const UINT len = GetDlgItemInt(h, IDC_FS_LENGTH, &ok, FALSE);
  const bool wOk = w >= l[kMinW] && w <= l[kMaxW], lOk = len >= l[kMinL] && len <= l[kMaxL];
  if (wOk && lOk) {
    g_free.width = static_cast<WORD>(w), g_free.length = static_cast<WORD>(len);
    return true;
  }
  SetFocus(GetDlgItem(h, wOk ? IDC_FS_LENGTH : IDC_FS_WIDTH));
  return false;
}

void OnUnit(HWND h, WORD to) {
  if (g_free.unit == to) return;
  if (!GetValue(h)) {
    Radio2(h, IDC_FS_INCH, IDC_FS_MM, g_free.unit != 0);
    return;
  }
  const BOOL toInch = to == 0;
  g_free.unit = to;
  g_free.width = static_cast<WORD>(Convertmminch(g_free.width, toInch));
  g_free.length = static_cast<WORD>(Convertmminch(g_free.length, toInch));
  KLSizeDisp(h, g_free.unit, g_free.width, g_free.length);
}

// ---------------------------------------------------------------------------
// Presets.

bool Stamps(const UiData* ui) { return ui->presetTagKind == KLTAG_KIND_STAMP; }
WORD Kind(const UiData* ui) { return Stamps(ui) ? KLTAG_KIND_STAMP : KLTAG_KIND_MANUAL; }
WORD RecordBytes(const UiData* ui) { return Stamps(ui) ? KLTAG_STAMP_BYTES : KLTAG_MANUAL_BYTES; }
// The built-in entries the manual-setting list never shows.
int Skipped(const UiData* ui) { return Stamps(ui) ? 0 : 3; }
// The most user entries a kind keeps.
WORD MaxUserEntries(const UiData* ui) { return Stamps(ui) ? 20 : 10; }
constexpr WORD kStampBuiltInBitmap = 0x0002u;  // StampMark flag bit 1

// The ids of the kind, a new block of *count (NULL when there are none).
WORD* ReadIds(UiData* ui, WORD* count) {
  *count = ui->pGetSubID ? ui->pGetSubID(ui->tagHandle, nullptr, Kind(ui)) : 0;
  if (*count == 0 || *count == KLTAG_NOT_FOUND) return *count = 0, nullptr;
  auto* ids = static_cast<WORD*>(HeapAlloc(ui->heap, HEAP_ZERO_MEMORY, *count * sizeof(WORD)));
  if (!ids) return *count = 0, nullptr;
  const WORD got = ui->pGetSubID(ui->tagHandle, ids, Kind(ui));
  if (got < *count) *count = got;
  return ids;
}

void MakePresetList(HWND h, UiData* ui) {
  Item(h, IDC_PR_LIST, LB_RESETCONTENT);
  WORD count = 0;
  WORD* ids = ReadIds(ui, &count);
  for (int i = Skipped(ui); i < count; ++i) {
    CHAR name[KL_STAMP_PATH_BYTES] = {};
    WCHAR wide[KL_STAMP_PATH_BYTES];
    if (ui->pGetSubName(ui->tagHandle, ids[i], name, Kind(ui)) != 0) continue;
    if (!MultiByteToWideChar(CP_ACP, 0, name, -1, wide, KL_STAMP_PATH_BYTES)) continue;
    const LRESULT at = Item(h, IDC_PR_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide));
    if (at >= 0) Item(h, IDC_PR_LIST, LB_SETITEMDATA, static_cast<WPARAM>(at), ids[i]);
  }
  if (ids) HeapFree(ui->heap, 0, ids);
}

// The name box's text in the ANSI code page (at most cb - 1 bytes).
void NameText(HWND h, CHAR* out, int cb) {
  WCHAR wide[KL_STAMP_PATH_BYTES] = {};
  GetDlgItemTextW(h, IDC_PR_NAME, wide, KL_STAMP_PATH_BYTES);
  if (!WideCharToMultiByte(CP_ACP, 0, wide, -1, out, cb, nullptr, nullptr)) out[0] = 0;
  out[cb - 1] = 0;
}

void OnPresetEditChange(HWND h, UiData* ui) {
  CHAR name[KL_STAMP_PATH_BYTES];
  NameText(h, name, sizeof name);
  size_t cut = Stamps(ui) ? 24 : 16;
  if (std::strlen(name) > cut) {
    // A double-byte character is not split: the cut goes before its lead byte.
    if (IsDBCSLeadByte(static_cast<BYTE>(name[cut - 1]))) --cut;
    name[cut] = 0;
    WCHAR wide[KL_STAMP_PATH_BYTES];
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, KL_STAMP_PATH_BYTES)) {
      SetDlgItemTextW(h, IDC_PR_NAME, wide);
      const int n = lstrlenW(wide);
      Item(h, IDC_PR_NAME, EM_SETSEL, static_cast<WPARAM>(n), n);
    }
  }
  WCHAR text[KL_STAMP_PATH_BYTES] = {}, line[KL_STAMP_PATH_BYTES];
  GetDlgItemTextW(h, IDC_PR_NAME, text, KL_STAMP_PATH_BYTES);
  int select = -1;
  const int n = static_cast<int>(Item(h, IDC_PR_LIST, LB_GETCOUNT));
  for (int i = 0; i < n && select < 0; ++i) {
    if (Item(h, IDC_PR_LIST, LB_GETTEXTLEN, static_cast<WPARAM>(i)) >= KL_STAMP_PATH_BYTES) continue;
    Item(h, IDC_PR_LIST, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line));
    if (lstrcmpW(line, text) == 0) select = i;
  }
  Item(h, IDC_PR_LIST, LB_SETCURSEL, static_cast<WPARAM>(select));
}

void OnPresetListChange(HWND h) {
  const LRESULT i = Item(h, IDC_PR_LIST, LB_GETCURSEL);
  if (i < 0 || Item(h, IDC_PR_LIST, LB_GETTEXTLEN, static_cast<WPARAM>(i)) >= KL_STAMP_PATH_BYTES) return;
  WCHAR line[KL_STAMP_PATH_BYTES];
  Item(h, IDC_PR_LIST, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line));
  SetDlgItemTextW(h, IDC_PR_NAME, line);
}

// A refused change of the store: its error shown, nothing of the dialog's done.
void StoreRefused(HWND h, const UiData* ui, DWORD error) {
  WCHAR format[MAX_PATH + 1], text[MAX_PATH + 40], cap[MAX_PATH + 1];
  if (!KLUiString(ui, IDS_PRESET_NOT_STORED, format, MAX_PATH + 1)) return;
  wsprintfW(text, format, static_cast<UINT>(error));
  KLUiString(ui, IDS_CAPTION, cap, MAX_PATH + 1);
  MessageBoxW(h, text, cap, MB_OK | MB_ICONWARNING);
}

// The devmode's record of the kind.
void* Record(UiData* ui) {
  PrivateDevmode* pdm = ui->devmode;
  return Stamps(ui) ? static_cast<void*>(&pdm->priv.Stamp) : static_cast<void*>(&pdm->priv.Manual);
}

bool BuiltIn(UiData* ui, WORD id) {
  CHAR name[KL_STAMP_PATH_BYTES];
  return ui->pGetSubName(ui->tagHandle, id, name, Kind(ui)) == KLTAG_FLAG_BUILTIN;
}

// The store's answer to a save; false (with its error shown) when it refused.
bool Stored(HWND h, UiData* ui, WORD answer) {
  if (answer) return true;
  StoreRefused(h, ui, GetLastError());
  return false;
}

// Save: the record goes to the store as a copy, so that the store's own writing
// of the entry id into it leaves the devmode as it was; the stamp mark's changes
// reach the devmode only once the store has taken the record.
INT_PTR OnSaveButtonPushed(HWND h, UiData* ui) {
  CHAR name[KL_STAMP_PATH_BYTES];
  NameText(h, name, sizeof name);
  if (!name[0]) {
    KLDialogBox(h, ui, IDS_PRESET_NO_NAME, 0, MB_OK);
    return 0;
  }
  WORD count = 0;
  WORD* ids = ReadIds(ui, &count);
  if (!ids) return 0;
  PrivateDevmode* pdm = ui->devmode;
  BYTE record[KLTAG_STAMP_BYTES];
  std::memcpy(record, Record(ui), RecordBytes(ui));
  auto* stamp = reinterpret_cast<StampMark*>(record);
  INT_PTR result = 0;
  WORD users = 0;
  int match = -1;
  for (WORD i = 0; i < count && match < 0; ++i) {
    CHAR other[KL_STAMP_PATH_BYTES] = {};
    const WORD flag = ui->pGetSubName(ui->tagHandle, ids[i], other, Kind(ui));
    if (flag == 0) ++users;
    if (flag != KLTAG_NOT_FOUND && std::strcmp(other, name) == 0) match = i;
  }
  if (match >= 0 && BuiltIn(ui, ids[match])) {
    KLDialogBox(h, ui, IDS_PRESET_BUILTIN, 0, MB_OK);
  } else if (match >= 0) {
    if (KLDialogBox(h, ui, IDS_PRESET_REPLACE, 0, MB_OKCANCEL) == IDOK) {
      const bool fromBuiltIn = Stamps(ui) && BuiltIn(ui, pdm->priv.Stamp.wTagId);
      if (fromBuiltIn) {
        std::memset(stamp->szText, 0, sizeof stamp->szText);
        if (stamp->wKind == 0) stamp->wDensity = 100;
        stamp->wFlags &= static_cast<WORD>(~kStampBuiltInBitmap);
      }
      if (Stored(h, ui, ui->pSubChange(ui->tagHandle, ids[match], record, RecordBytes(ui), Kind(ui)))) {
        if (fromBuiltIn) {
          std::memset(pdm->priv.Stamp.szText, 0, sizeof pdm->priv.Stamp.szText);
          pdm->priv.Stamp.wDensity = stamp->wDensity;
          pdm->priv.Stamp.wFlags = stamp->wFlags;
        }
        result = IDOK;
      }
    }
  } else {
    if (users >= MaxUserEntries(ui)) {
      KLDialogBox(h, ui, Stamps(ui) ? IDS_STAMP_TOO_MANY : IDS_MANUAL_TOO_MANY, IDS_CAPTION, MB_OK);
    } else {
      // A built-in bitmap mark carries the system directory's path, which a user
      // entry must not keep; a text or a user bitmap keeps its text.
      const bool builtInBitmap = Stamps(ui) && stamp->wKind == 0 && BuiltIn(ui, pdm->priv.Stamp.wTagId);
      if (Stamps(ui)) {
        if (builtInBitmap) std::memset(stamp->szText, 0, sizeof stamp->szText);
        stamp->wFlags &= static_cast<WORD>(~kStampBuiltInBitmap);
      }
      if (Stored(h, ui, ui->pSubInsert(ui->tagHandle, record, name, RecordBytes(ui), Kind(ui)))) {
        if (Stamps(ui)) {
          if (builtInBitmap) std::memset(pdm->priv.Stamp.szText, 0, sizeof pdm->priv.Stamp.szText);
          pdm->priv.Stamp.wFlags = stamp->wFlags;
        }
        result = IDC_PR_SAVE;
      }
    }
  }
  HeapFree(ui->heap, 0, ids);
  return result;
}

INT_PTR OnDeleteButtonPushed(HWND h, UiData* ui) {
  WCHAR text[KL_STAMP_PATH_BYTES] = {};
  GetDlgItemTextW(h, IDC_PR_NAME, text, KL_STAMP_PATH_BYTES);
  const LRESULT found = Item(h, IDC_PR_LIST, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text));
  if (found < 0) {
    KLDialogBox(h, ui, IDS_PRESET_UNKNOWN, 0, MB_OK);
    return 0;
  }
  if (KLDialogBox(h, ui, IDS_PRESET_DELETE, IDS_PRESET_DELETE_CAP, MB_OKCANCEL) == IDOK) {
    // The selected line; a name that differs from it in case only has none, and
    // then the line found stands for it (no line's data is never taken as an id).
    LRESULT line = Item(h, IDC_PR_LIST, LB_GETCURSEL);
    if (line < 0) line = found;
    const WORD id = static_cast<WORD>(Item(h, IDC_PR_LIST, LB_GETITEMDATA, static_cast<WPARAM>(line)));
    if (ui->pSubDelete(ui->tagHandle, id, Kind(ui))) {
      DevmodePrivate& p = ui->devmode->priv;
      if (Stamps(ui) && p.Stamp.wTagId == id) p.Stamp.wTagId = 1;
      if (!Stamps(ui) && p.Manual.wTagId == id) p.Manual.wTagId = 0;
    } else {
      StoreRefused(h, ui, GetLastError());
    }
  }
  return IDC_PR_DELETE;
}

}  // namespace

const DWORD FreeHelpIDs[] = {
    KLDLG_FREESIZE_OWN, KLDLG_FREESIZE_OWN, IDC_FS_WIDTH, IDC_FS_WIDTH, IDC_FS_WIDTH_SPIN, IDC_FS_WIDTH_SPIN,
    IDC_FS_WIDTH_RANGE, IDC_FS_WIDTH_RANGE, IDC_FS_LENGTH, IDC_FS_LENGTH, IDC_FS_LENGTH_SPIN, IDC_FS_LENGTH_SPIN,
    IDC_FS_LENGTH_RANGE, IDC_FS_LENGTH_RANGE, IDC_FS_INCH, IDC_FS_INCH, IDC_FS_MM, IDC_FS_MM, IDC_FS_HELP,
    IDC_FS_HELP, IDC_FS_WIDTH_LABEL, IDC_FS_WIDTH_LABEL, IDC_FS_LENGTH_LABEL, IDC_FS_LENGTH_LABEL, IDC_FS_UNIT_HEAD,
    IDC_FS_UNIT_HEAD, IDC_FS_SIZE_HEAD, IDC_FS_SIZE_HEAD, IDC_FS_NOTE, IDC_FS_NOTE, IDOK, IDOK, IDCANCEL, IDCANCEL,
    0, 0};

const DWORD PresetDlgHelpIDs[] = {
    KLDLG_PRESET_OWN, KLDLG_PRESET_OWN, IDC_PR_NAME, IDC_PR_NAME, IDC_PR_LIST, IDC_PR_LIST, IDC_PR_SAVE,
    IDC_PR_SAVE, IDC_PR_DELETE, IDC_PR_DELETE, IDCANCEL, IDCANCEL, 0, 0};

INT_PTR CALLBACK fnFreeDlg(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    UiData* ui = KLDialogBind(h, lParam, kTipFree);
    ComputeLimits(ui->logPrinter);
    const DevmodePrivate& p = ui->devmode->priv;
    g_free.unit = p.wFreeUnit ? 1 : 0, g_free.width = p.wFreeWidth, g_free.length = p.wFreeLength;
    KLSizeDisp(h, g_free.unit, g_free.width, g_free.length);
    return TRUE;
  }
  UiData* ui = KLPageData(h);
  if (!ui) return FALSE;
  if (KLPageHelpMessage(h, ui, msg, wParam, lParam, FreeHelpIDs)) return TRUE;
  if (msg != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wParam)) {
    case IDC_FS_INCH:
      OnUnit(h, 0);
      return TRUE;
    case IDC_FS_MM:
      OnUnit(h, 1);
      return TRUE;
    case IDC_FS_HELP:
      vShowHelp(h, ui, HELP_CONTEXT, kFreeHelp, 0);
      return TRUE;
    case IDOK: {
      if (!GetValue(h)) return TRUE;
      DevmodePrivate& p = ui->devmode->priv;
      p.wFreeUnit = g_free.unit, p.wFreeWidth = g_free.width, p.wFreeLength = g_free.length;
      KLDialogEnd(h, ui, kTipFree, IDOK);
      return TRUE;
    }
    case IDCANCEL:
      KLDialogEnd(h, ui, kTipFree, IDOK);
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK fnPresetDlg(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    UiData* ui = KLDialogBind(h, lParam, kTipPreset);
    MakePresetList(h, ui);
    return TRUE;
  }
  UiData* ui = KLPageData(h);
  if (!ui) return FALSE;
  if (KLPageHelpMessage(h, ui, msg, wParam, lParam, PresetDlgHelpIDs)) return TRUE;
  if (msg != WM_COMMAND) return FALSE;
  const UINT code = HIWORD(wParam);
  switch (LOWORD(wParam)) {
    case IDC_PR_NAME:
      if (code == EN_CHANGE) OnPresetEditChange(h, ui);
      return TRUE;
    case IDC_PR_LIST:
      if (code == LBN_SELCHANGE) OnPresetListChange(h);
      return TRUE;
    case IDC_PR_SAVE:
      if (code == BN_CLICKED)
        if (const INT_PTR r = OnSaveButtonPushed(h, ui)) KLDialogEnd(h, ui, kTipPreset, r);
      return TRUE;
    case IDC_PR_DELETE:
      if (code == BN_CLICKED)
        if (const INT_PTR r = OnDeleteButtonPushed(h, ui)) KLDialogEnd(h, ui, kTipPreset, r);
      return TRUE;
    case IDCANCEL:
      KLDialogEnd(h, ui, kTipPreset, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR KLRunPresetDialog(HWND hWnd, UiData* ui, WORD kind) {
  ui->presetTagKind = kind;
  return DialogBoxParamW(ui->uiResModule, MAKEINTRESOURCEW(ui->motherLang ? KLDLG_PRESET_OWN : KLDLG_PRESET), hWnd,
                         fnPresetDlg, reinterpret_cast<LPARAM>(ui));
}

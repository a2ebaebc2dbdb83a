// The stamp-mark dialog: which stored stamp is used, its text or bitmap file, the
// device font and style, colour, density, angle, position, offsets, size and drawing
// order, edited in the sheet's working devmode with a live preview. OK writes the
// mark back into its tag-store entry; Cancel puts back the mark as it stood.
#include <cstring>
#include <iterator>

#include "klwin/commdlg.h"
#include "klwin/wingdi.h"

#include "kl/bytes.h"
#include "pagectl.h"
#include "pages.h"

namespace {

using namespace klpage;

constexpr int kTipKind = 12;
constexpr int kNameBytes = 260;  // the store's names, terminated
// Each colour is stored as its item's data and matched by exact value in InitColour. Entry i goes
// with string IDS_STAMP_COLOUR_FIRST + i, so this table and the strings must keep the same order.
constexpr DWORD kColours[7] = {0x000000, 0xFF0000, 0xFFFF00, 0xFF00FF, 0x0000FF, 0x00FFFF, 0x00FF00};
constexpr WORD kPositionData[5] = {0, 3, 1, 4, 2};  // of strings 125..129

// A reference into the working devmode, so each write through it changes the sheet's settings at
// once. That is why Cancel needs the copy taken by BackupStampMark.
StampMark& S(UiData* ui) { return ui->devmode->priv.Stamp; }
WORD& Layout(UiData* ui) { return ui->devmode->priv.wLayout; }
// Any kind other than 1 is handled as a bitmap mark.
bool TextMark(UiData* ui) { return S(ui).wKind == 1; }

// 0 user entry, 1 built-in, KLTAG_NOT_FOUND.
WORD EntryFlag(UiData* ui, WORD id) {
  // The name is needed only as a buffer for the call; the return value is what counts here.
  // Without a store function the entry counts as not found, so UserEntry is false and the editing
  // fields stay disabled.
  CHAR name[kNameBytes] = {};
  return ui->pGetSubName ? ui->pGetSubName(ui->tagHandle, id, name, KLTAG_KIND_STAMP) : KLTAG_NOT_FOUND;
}
bool UserEntry(UiData* ui) { return EntryFlag(ui, S(ui).wTagId) == 0; }
bool ReadEntry(UiData* ui, WORD id, StampMark* out) {
  return ui->pGetSubstance && ui->pGetSubstance(ui->tagHandle, id, out, sizeof *out, KLTAG_KIND_STAMP) != 0;
}

// The dialog's own WM_PAINT draws the preview through SetWaterBitmap, so the area under the
// preview control is invalidated in the dialog as well as in the control. UpdateWindow then paints
// at once instead of waiting for the message queue.
void Repaint(HWND h) {
  HWND c = GetDlgItem(h, IDC_ST_PREVIEW);
  if (!c) return;
  RECT r;
  GetWindowRect(c, &r);
  // The count of 2 treats the RECT as its two corner points, turning screen coordinates into the
  // dialog's own.
  MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&r), 2);
  InvalidateRect(c, nullptr, FALSE);
  InvalidateRect(h, &r, FALSE);
  UpdateWindow(h);
}

void SetField(UiData* ui, LPCWSTR text) {
  // At most what the field holds with its terminator, cut at a whole character.
  StampMark& m = S(ui);
  // WideCharToMultiByte returns 0 when the result does not fit, so one UTF-16 unit is dropped per
  // round until it does. With a 260-byte field and 200 characters of two bytes each, n falls from
  // 200 to 129, which gives 258 bytes and a terminator at index 258. At n == 0 the field becomes
  // empty, so the loop always ends with a terminated string.
  int n = lstrlenW(text);
  for (; n >= 0; --n) {
    const int got = n ? WideCharToMultiByte(CP_ACP, 0, text, n, m.szText, sizeof m.szText - 1, nullptr, nullptr) : 0;
    if (got > 0 || n == 0) {
      m.szText[got] = 0;
      return;
    }
  }
}

void ShowField(HWND h, int id, UiData* ui) {
  // One byte longer than the field and zeroed, so the text is terminated even if the stored field
  // is full to its last byte.
  CHAR text[sizeof S(ui).szText + 1] = {};
  std::memcpy(text, S(ui).szText, sizeof S(ui).szText);
  WCHAR wide[sizeof text];
  if (!MultiByteToWideChar(CP_ACP, 0, text, -1, wide, static_cast<int>(std::size(wide)))) wide[0] = 0;
  SetDlgItemTextW(h, id, wide);
}

// ---------------------------------------------------------------------------
// Device fonts: the model's font lists, then those of the installed font options.

template <class F>
void ForEachFont(UiData* ui, F&& f) {
  // Ids of the lists to walk, the model's first and then those of the font options. Ids beyond 64
  // are dropped, and the index in this array is the list number handed to the callback.
  WORD ids[64];
  UINT n = 0;
  KLSpan<KLWordEntry> lists;
  if (ui->logPrinter && KLLpFontLists(ui->logPrinter, KLResourceSize(ui->logPrinter), &lists))
    for (UINT i = 0; i < lists.count && n < std::size(ids); ++i) ids[n++] = KLReadU16(&lists[i]);
  if (const KLDeviceProperty* dp = ui->deviceProperty)
    for (UINT i = 0; i < dp->wFontOptionCount && i < KLDP_MAX_FONT_OPTIONS && n < std::size(ids); ++i)
      ids[n++] = dp->wFontOptionIds[i];
  for (UINT l = 0; l < n; ++l) {
    void* block = KLGetResource(ui->resModule, ids[l], KLRT_FONTLIST);
    const DWORD cb = KLResourceSize(block);
    // A list that cannot be loaded ends the walk; what came before stays.
    if (!block || cb < 2) {
      KLFreeResource(block);
      return;
    }
    // The block is a 16-bit count followed by the entries. The count is not taken at its word: fit
    // is the number of whole entries the resource size can hold, and the walk stays below both.
    const WORD count = KLReadU16(block);
    const auto* e = reinterpret_cast<const KLFontListEntry*>(static_cast<const BYTE*>(block) + 2);
    const UINT fit = (cb - 2) / sizeof(KLFontListEntry);
    for (UINT i = 0; i < count && i < fit; ++i) f(l, e[i]);
    KLFreeResource(block);
    // A count larger than the block holds ends the walk here: the entries that fit have been
    // passed on, but later lists are not visited.
    if (count > fit) return;
  }
}

// Names are compared over the width of the field only, so a name that fills it without a
// terminator still compares correctly.
bool SameName(const CHAR* a, const CHAR* b) { return std::strncmp(a, b, sizeof KLFontListEntry{}.fontName) == 0; }

// Counts runs of equal names within each list. A name that goes on into the next list counts
// again, while MakeFontTypeCombo merges it, so the result is an upper bound for the combo's items.
// Lists A, A, B and B, C give 4 here but three items there. Starting list at ~0 makes the first
// entry count even if its name is empty.
UINT KLGetFontNumber(UiData* ui) {
  UINT n = 0, list = ~0u;
  CHAR last[sizeof KLFontListEntry{}.fontName] = {};
  ForEachFont(ui, [&](UINT l, const KLFontListEntry& e) {
    if (l != list || !SameName(last, e.fontName)) ++n;
    list = l;
    std::memcpy(last, e.fontName, sizeof last);
  });
  return n;
}

// Collects the font ids of one name by style: v[0] plain, v[1] bold, v[2] italic, v[3] both. v[4]
// holds one bit per style found. ResolveStyle, ShowStyleButtons and OnStyleButton read this array,
// so it must be refilled whenever the font name changes. If a name has two entries of the same
// style, the later one wins.
void CheckDeviceFontAttribute(UiData* ui, const CHAR* name) {
  WORD* v = ui->stampFontVariants;
  std::memset(v, 0, sizeof ui->stampFontVariants);
  ForEachFont(ui, [&](UINT, const KLFontListEntry& e) {
    if (!SameName(e.fontName, name)) return;
    switch (e.styleCode) {
      case 1: v[1] = e.fontId, v[4] |= 0x0001; break;
      case 2: v[2] = e.fontId, v[4] |= 0x0002; break;
      case 3: v[3] = e.fontId, v[4] |= 0x8000; break;
      // Any style code other than 1, 2 or 3 is taken as the plain variant.
      default: v[0] = e.fontId, v[4] |= 0x4000; break;
    }
  });
}

bool HasStyle(const UiData* ui, WORD style) {
  // Indexed by style 0 to 3; the bits must match those set in CheckDeviceFontAttribute.
  static constexpr WORD kBit[4] = {0x4000, 0x0001, 0x0002, 0x8000};
  return (ui->stampFontVariants[4] & kBit[style & 3]) != 0;
}

// The stored style against the variants the font name has.
void ResolveStyle(UiData* ui) {
  StampMark& m = S(ui);
  const WORD style = m.wStyle & 3;
  if (HasStyle(ui, style)) return;
  // Each row lists the substitutes for a missing style in order of preference. For a missing
  // italic (2) the row is 0, 2's neighbours without itself, so a font with plain and bold gets
  // plain. If the name has no variants at all, style and font id stay as they are.
  static constexpr WORD kOrder[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
  // Bold italic falls back to bold before the table is asked, since its row would try plain first.
  if (style == 3 && HasStyle(ui, 1)) {
    m.wStyle = 1, m.wFontId = ui->stampFontVariants[1];
    return;
  }
  for (WORD v : kOrder[style])
    if (HasStyle(ui, v)) {
      m.wStyle = v, m.wFontId = ui->stampFontVariants[v];
      return;
    }
}

void ShowStyleButtons(HWND h, UiData* ui) {
  const WORD* v = ui->stampFontVariants;
  const WORD style = S(ui).wStyle;
  // Releasing a button puts v[0] back as the font id, so a style can be chosen only where the font
  // also has a plain id.
  Enable(h, IDC_ST_BOLD, HasStyle(ui, 1) && v[0]);
  Enable(h, IDC_ST_ITALIC, HasStyle(ui, 2) && v[0]);
  // BM_SETSTATE only draws the button as pressed or released; the style itself lives in the mark.
  Item(h, IDC_ST_BOLD, BM_SETSTATE, (style & 1) && HasStyle(ui, 1));
  Item(h, IDC_ST_ITALIC, BM_SETSTATE, (style & 2) && HasStyle(ui, 2));
}

// Fills the font list with one item per run of equal names. An item's data is an index into
// stampFontList, which holds the font id of the run's first entry. The array is allocated once and
// refilled on later calls. The stored font is then selected by name, and the style variants and
// buttons are brought into line with it.
void MakeFontTypeCombo(HWND h, UiData* ui) {
  const UINT count = KLGetFontNumber(ui);
  if (!ui->stampFontList && count)
    ui->stampFontList = static_cast<WORD*>(HeapAlloc(ui->heap, HEAP_ZERO_MEMORY, count * sizeof(WORD)));
  Item(h, IDC_ST_FONT, CB_RESETCONTENT);
  CHAR added[sizeof KLFontListEntry{}.fontName + 1] = {}, current[sizeof added] = {};
  UINT n = 0;
  bool any = false;
  ForEachFont(ui, [&](UINT, const KLFontListEntry& e) {
    // Tested before merged names are skipped, so the stored id is also found when it belongs to a
    // bold or italic entry that gets no item of its own.
    if (e.fontId == S(ui).wFontId) std::memcpy(current, e.fontName, sizeof e.fontName);
    if (any && SameName(added, e.fontName)) return;
    // Stops adding once the array is full or if it could not be allocated; OnFontChosen relies on
    // each item having its array element.
    if (!ui->stampFontList || n >= count) return;
    any = true;
    std::memcpy(added, e.fontName, sizeof e.fontName);
    WCHAR wide[sizeof added];
    if (!MultiByteToWideChar(CP_ACP, 0, added, -1, wide, static_cast<int>(std::size(wide)))) wide[0] = 0;
    AddItem(h, IDC_ST_FONT, wide, n);
    ui->stampFontList[n++] = e.fontId;
  });
  // The item of the stored font's name.
  WCHAR wide[sizeof current];
  if (!MultiByteToWideChar(CP_ACP, 0, current, -1, wide, static_cast<int>(std::size(wide)))) wide[0] = 0;
  // Searching by text from the start (-1) finds the item wherever the combo placed it. With no
  // match the selection is cleared below.
  const LRESULT at = current[0] ? Item(h, IDC_ST_FONT, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(wide))
                                : CB_ERR;
  Item(h, IDC_ST_FONT, CB_SETCURSEL, at == CB_ERR ? static_cast<WPARAM>(-1) : static_cast<WPARAM>(at));
  // These three run in this order: the variants must be known before the style can be checked
  // against them, and the buttons show the result.
  CheckDeviceFontAttribute(ui, current);
  ResolveStyle(ui);
  ShowStyleButtons(h, ui);
}

void OnFontChosen(HWND h, UiData* ui) {
  const DWORD index = SelectedData(h, IDC_ST_FONT);
  if (!ui->stampFontList) return;
  S(ui).wFontId = ui->stampFontList[index];
  // A new font starts as plain; the rebuild below reads its variants, and ResolveStyle picks
  // another style if it has no plain one.
  S(ui).wStyle = 0;
  MakeFontTypeCombo(h, ui);
  Repaint(h);
}

void OnStyleButton(HWND h, UiData* ui, WORD bit) {
  StampMark& m = S(ui);
  const WORD* v = ui->stampFontVariants;
  const WORD other = bit == 1 ? 2 : 1;
  if (m.wStyle & bit) {
    m.wStyle &= static_cast<WORD>(~bit);
    m.wFontId = v[0];
  } else if (m.wStyle & other) {
    // The other style is already on. With bold set and italic clicked, the mark becomes bold
    // italic (3) if the font has that variant; otherwise italic replaces bold.
    if (HasStyle(ui, 3)) {
      m.wStyle = 3, m.wFontId = v[3];
    } else {
      m.wStyle = bit, m.wFontId = v[bit];
    }
  } else {
    m.wStyle |= bit;
    if (HasStyle(ui, bit)) m.wFontId = v[bit];
  }
  ResolveStyle(ui);
  ShowStyleButtons(h, ui);
  Repaint(h);
}

// ---------------------------------------------------------------------------
// The other controls.

void InitAngle(HWND h, UiData* ui) {
  HWND edit = GetDlgItem(h, IDC_ST_ANGLE);
  // The buddy and the range are set up only the first time, as this function runs again after each
  // change of position, kind or font entry.
  if (reinterpret_cast<HWND>(Item(h, IDC_ST_ANGLE_SPIN, UDM_GETBUDDY)) != edit) {
    Item(h, IDC_ST_ANGLE_SPIN, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit));
    Item(h, IDC_ST_ANGLE_SPIN, UDM_SETRANGE32, static_cast<WPARAM>(-180), 180);
  }
  Item(h, IDC_ST_ANGLE, EM_LIMITTEXT, 3);
  // Only position 0 allows a turned mark; for the others the stored angle itself is cleared, not
  // just the display.
  if (S(ui).wPosition != 0) S(ui).sAngle = 0;
  Item(h, IDC_ST_ANGLE_SPIN, UDM_SETPOS32, 0, S(ui).sAngle);
  Enable(h, IDC_ST_ANGLE, S(ui).wPosition == 0 && TextMark(ui));
}

// Shows the controls of the current kind and hides the other's. Text and file can be edited only
// in user entries. Colour is hidden for a user's bitmap but stays for text and for built-in
// bitmaps. The style buttons are read from stampFontVariants, so for a text mark MakeFontTypeCombo
// must have run before.
void ApplyVisibility(HWND h, UiData* ui) {
  const bool text = TextMark(ui), user = UserEntry(ui);
  for (int id : {IDC_ST_FONT, IDC_ST_FONT_LABEL, IDC_ST_BOLD, IDC_ST_ITALIC, IDC_ST_ANGLE, IDC_ST_ANGLE_SPIN,
                 IDC_ST_ANGLE_LABEL, IDC_ST_TEXT, IDC_ST_TEXT_LABEL, IDC_ST_TEXT_NOTE})
    Show(h, id, text);
  Enable(h, IDC_ST_TEXT, text && user);
  if (text) {
    ShowStyleButtons(h, ui);
    Enable(h, IDC_ST_ANGLE, S(ui).wPosition == 0);
  }
  for (int id : {IDC_ST_FILE, IDC_ST_BROWSE, IDC_ST_FILE_LABEL, IDC_ST_FILE_NOTE}) Show(h, id, !text);
  Enable(h, IDC_ST_FILE, !text && user);
  Enable(h, IDC_ST_BROWSE, !text && user);
  const bool colour = text || !user;
  for (int id : {IDC_ST_COLOUR, IDC_ST_COLOUR_LABEL}) Show(h, id, colour);
}

void InitTypeRadios(HWND h, UiData* ui) {
  const bool user = UserEntry(ui), text = TextMark(ui);
  Radio2(h, IDC_ST_BITMAPMARK, IDC_ST_TEXTMARK, text);
  if (!(ui->logPrinter->features & KLLPF_STAMP_CHOICES)) return;
  // A user entry may switch between the kinds; for other entries only the button of the present
  // kind stays enabled. Models without the choice have both buttons hidden by OnInit.
  Enable(h, IDC_ST_BITMAPMARK, user || !text);
  Enable(h, IDC_ST_TEXTMARK, user || text);
}

void InitDensity(HWND h, UiData* ui) {
  Item(h, IDC_ST_DENSITY, TBM_SETRANGE, TRUE, MAKELONG(0, 100));
  Item(h, IDC_ST_DENSITY, TBM_SETPAGESIZE, 0, 1);
  const bool fixed = !TextMark(ui) && UserEntry(ui);
  // A user's bitmap has a fixed density, so 100 is written into the mark as well as shown on the
  // disabled slider.
  if (fixed) S(ui).wDensity = 100;
  Item(h, IDC_ST_DENSITY, TBM_SETPOS, TRUE, S(ui).wDensity);
  for (int id : {IDC_ST_DENSITY, IDC_ST_DENSITY_LABEL, IDC_ST_DENSITY_LOW, IDC_ST_DENSITY_HIGH}) Enable(h, id, !fixed);
}

void InitColour(HWND h, UiData* ui) {
  Item(h, IDC_ST_COLOUR, CB_RESETCONTENT);
  int selected = -1;
  for (int i = 0; i < 7; ++i) {
    WCHAR name[64];
    if (KLUiString(ui, IDS_STAMP_COLOUR_FIRST + static_cast<UINT>(i), name, 64) <= 0) name[0] = 0;
    AddItem(h, IDC_ST_COLOUR, name, kColours[i]);
    if (kColours[i] == S(ui).dwColor) selected = i;
  }
  // A stored colour outside the table leaves -1, which clears the selection and keeps the mark's
  // colour. Selecting by i relies on the items staying in the order they were added.
  Item(h, IDC_ST_COLOUR, CB_SETCURSEL, static_cast<WPARAM>(selected));
}

void InitPosition(HWND h, UiData* ui) {
  Item(h, IDC_ST_POSITION, CB_RESETCONTENT);
  for (int i = 0; i < 5; ++i) {
    WCHAR name[64];
    if (KLUiString(ui, IDS_STAMP_POSITION_FIRST + static_cast<UINT>(i), name, 64) <= 0) name[0] = 0;
    AddItem(h, IDC_ST_POSITION, name, kPositionData[i]);
  }
  // Selected by data, not by index, because the two differ: position 1 is the third item.
  SelectData(h, IDC_ST_POSITION, S(ui).wPosition);
}

// The offsets' ranges by position: horizontal then vertical minimum and maximum.
void OffsetRange(WORD position, int* hMin, int* hMax, int* vMin, int* vMax) {
  // Offsets point inwards from the edge the mark is tied to. Position 2 is at the top but not at
  // the left, so its horizontal range is -50 to 0 and its vertical range 0 to 50. Position 0
  // allows -50 to 50 both ways.
  const bool left = position == 1 || position == 3, top = position == 1 || position == 2;
  *hMin = position == 0 ? -50 : left ? 0 : -50;
  *hMax = position == 0 ? 50 : left ? 50 : 0;
  *vMin = position == 0 ? -50 : top ? 0 : -50;
  *vMax = position == 0 ? 50 : top ? 50 : 0;
}

void InitOffsets(HWND h, UiData* ui) {
  int hMin, hMax, vMin, vMax;
  StampMark& m = S(ui);
  OffsetRange(m.wPosition, &hMin, &hMax, &vMin, &vMax);
  // An offset outside its range goes to 0, not to the nearest limit: -10 at position 1, where the
  // range is 0 to 50, becomes 0. This changes the mark itself.
  if (m.sXOffset < hMin || m.sXOffset > hMax) m.sXOffset = 0;
  if (m.sYOffset < vMin || m.sYOffset > vMax) m.sYOffset = 0;
  const struct {
    int id, lo, hi, pos;
  } bars[] = {{IDC_ST_XOFFSET, hMin, hMax, m.sXOffset}, {IDC_ST_YOFFSET, vMin, vMax, m.sYOffset}};
  for (const auto& b : bars) {
    // The range is set before the position, since a trackbar clamps a position to its current
    // range. Only the last message asks for a redraw.
    Item(h, b.id, TBM_SETRANGEMIN, FALSE, b.lo);
    Item(h, b.id, TBM_SETRANGEMAX, FALSE, b.hi);
    Item(h, b.id, TBM_SETPAGESIZE, 0, 1);
    Item(h, b.id, TBM_SETPOS, TRUE, b.pos);
  }
}

void InitSize(HWND h, UiData* ui) {
  Item(h, IDC_ST_SIZE, TBM_SETRANGE, TRUE, MAKELONG(0, 100));
  Item(h, IDC_ST_SIZE, TBM_SETPAGESIZE, 0, 1);
  Item(h, IDC_ST_SIZE, TBM_SETPOS, TRUE, S(ui).wSize);
}

// Bit 0 set selects the under button, as in the click handlers of OnCommand.
void InitOrder(HWND h, UiData* ui) { Radio2(h, IDC_ST_OVER, IDC_ST_UNDER, S(ui).wFlags & 1); }

void InitFirstPage(HWND h, UiData* ui) {
  Check(h, IDC_ST_FIRSTPAGE, Layout(ui) & KLLAYOUT_STAMP_FIRST);
  Enable(h, IDC_ST_FIRSTPAGE, !(Layout(ui) & KLLAYOUT_REVERSE_ORDER));
}

// The text and file fields from the current entry, and what the kind of mark shows.
void InitializeSeting(HWND h, UiData* ui) {
  // The field holds 260 bytes with its terminator.
  Item(h, IDC_ST_TEXT, EM_LIMITTEXT, sizeof S(ui).szText - 1);
  Item(h, IDC_ST_FILE, EM_LIMITTEXT, sizeof S(ui).szText - 1);
  const LONG flag = SetStampmark(S(ui).wTagId, ui);
  // On failure the fields, fonts and visibility stay as they were.
  if (flag < 0) return;
  if (flag == 1 && !TextMark(ui)) SetDlgItemTextW(h, IDC_ST_FILE, u"");
  else ShowField(h, TextMark(ui) ? IDC_ST_TEXT : IDC_ST_FILE, ui);
  if (TextMark(ui)) {
    MakeFontTypeCombo(h, ui);
    InitAngle(h, ui);
  }
  ApplyVisibility(h, ui);
}

// Rebuilds the name list and loads the selected entry from the store over the working mark, so
// edits not yet stored are lost. Call it only when that is wanted. If the ids cannot be read, it
// returns before touching the list or the mark.
void MakeStampNameCombo(HWND h, UiData* ui) {
  WORD ids[KLTAG_LAST_ID + 1];
  const WORD count = ui->pGetSubID ? ui->pGetSubID(ui->tagHandle, nullptr, KLTAG_KIND_STAMP) : 0;
  // The first call with a null array asks for the count, the second fills the array; the count
  // must fit and be the same both times.
  if (count == 0 || count > std::size(ids) || ui->pGetSubID(ui->tagHandle, ids, KLTAG_KIND_STAMP) != count) return;
  Item(h, IDC_ST_NAME, CB_RESETCONTENT);
  // Starts at 1 because the store's first entry is kept for the defaults and not offered by name.
  for (WORD i = 1; i < count; ++i) {
    CHAR name[kNameBytes] = {};
    if (ui->pGetSubName(ui->tagHandle, ids[i], name, KLTAG_KIND_STAMP) == KLTAG_NOT_FOUND) continue;
    WCHAR wide[kNameBytes];
    if (!MultiByteToWideChar(CP_ACP, 0, name, -1, wide, kNameBytes)) wide[0] = 0;
    AddItem(h, IDC_ST_NAME, wide, ids[i]);
  }
  // If the mark's entry is no longer in the list, the first item is selected and becomes the mark
  // below.
  if (SelectData(h, IDC_ST_NAME, S(ui).wTagId) < 0) Item(h, IDC_ST_NAME, CB_SETCURSEL, 0);
  StampMark entry;
  const WORD id = static_cast<WORD>(SelectedData(h, IDC_ST_NAME));
  if (Item(h, IDC_ST_NAME, CB_GETCOUNT) > 0 && ReadEntry(ui, id, &entry)) {
    S(ui) = entry;
    // Set after the copy, so the mark carries the id it was read under whatever the stored record
    // holds.
    S(ui).wTagId = id;
  }
  InitDensity(h, ui);
  InitTypeRadios(h, ui);
  InitializeSeting(h, ui);
  SetFocus(GetDlgItem(h, IDC_ST_NAME));
}

// For changes of entry, kind or bitmap file, where the picture must be set up again. Handlers for
// position, style or typed text call Repaint alone.
void ReloadPicture(HWND h, UiData* ui) {
  InitializeShowStampMark(h, ui);
  Repaint(h);
}

// Besides filling the controls, this can alter the mark: InitDensity may force 100 and InitOffsets
// may reset offsets. Font, angle, text and file are left to InitializeSeting or the caller.
void InitControls(HWND h, UiData* ui) {
  InitFirstPage(h, ui);
  InitTypeRadios(h, ui);
  InitColour(h, ui);
  InitDensity(h, ui);
  InitPosition(h, ui);
  InitOffsets(h, ui);
  InitSize(h, ui);
  InitOrder(h, ui);
}

// ---------------------------------------------------------------------------
// Handlers.

void OnTypeRadio(HWND h, UiData* ui, bool text) {
  WCHAR buf[sizeof S(ui).szText + 1] = {};
  // Text and file name share szText, so switching the kind replaces it with what the newly chosen
  // kind's field holds.
  GetDlgItemTextW(h, text ? IDC_ST_TEXT : IDC_ST_FILE, buf, static_cast<int>(std::size(buf)));
  SetField(ui, buf);
  S(ui).wKind = text ? 1 : 0;
  InitTypeRadios(h, ui);
  if (text) {
    MakeFontTypeCombo(h, ui);
    InitAngle(h, ui);
  }
  ApplyVisibility(h, ui);
  InitColour(h, ui);
  InitDensity(h, ui);
  // The copy is taken anew, so a later Cancel returns to the mark as it is after the switch.
  BackupStampMark(ui);
  ReloadPicture(h, ui);
}

void OnPosition(HWND h, UiData* ui) {
  StampMark& m = S(ui);
  m.wPosition = static_cast<WORD>(SelectedData(h, IDC_ST_POSITION));
  if (m.wPosition) m.sAngle = 0;
  InitAngle(h, ui);
  // The ranges depend on the position, so old offsets are dropped before the sliders get their new
  // limits.
  m.sXOffset = m.sYOffset = 0;
  InitOffsets(h, ui);
  Repaint(h);
}

void OnAngleTyped(HWND h, UiData* ui) {
  BOOL ok = FALSE;
  // Unfinished input such as an empty field or a lone minus sign gives ok == FALSE and keeps the
  // last angle. A number beyond 180 either way, such as 999, is undone in the field.
  const INT v = static_cast<INT>(GetDlgItemInt(h, IDC_ST_ANGLE, &ok, TRUE));
  if (ok && (v < -180 || v > 180)) {
    Item(h, IDC_ST_ANGLE, EM_UNDO);
    return;
  }
  if (ok) S(ui).sAngle = static_cast<SHORT>(v);
  Repaint(h);
}

void OnBrowse(HWND h, UiData* ui) {
  CHAR file[sizeof S(ui).szText] = {};
  std::memcpy(file, S(ui).szText, sizeof file - 1);
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = h;
  // Pairs of description and pattern; the literal's own terminator supplies the second null that
  // ends the list.
  ofn.lpstrFilter = "BitMap File(*.bmp)\0*.bmp\0Rle File(*.rle)\0*.rle\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file - 1;
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_READONLY;
  GetOpenFileNameA(&ofn);
  file[sizeof file - 1] = 0;
  std::memcpy(S(ui).szText, file, sizeof file);
  ShowField(h, IDC_ST_FILE, ui);
  ReloadPicture(h, ui);
}

// Takes the defaults field by field so that the mark keeps its entry id, kind and text or file.
// The name list is not rebuilt here, as MakeStampNameCombo would read the stored entry back over
// these values.
void OnDefaults(HWND h, UiData* ui) {
  StampMark def;
  WORD ids[KLTAG_LAST_ID + 1];
  // The defaults entry is id 0, else the store's first entry (never listed).
  bool got = ReadEntry(ui, 0, &def);
  if (!got && ui->pGetSubID) {
    const WORD n = ui->pGetSubID(ui->tagHandle, nullptr, KLTAG_KIND_STAMP);
    // The tests run left to right, so the array is filled only when the count is known to fit.
    got = n && n <= std::size(ids) && ui->pGetSubID(ui->tagHandle, ids, KLTAG_KIND_STAMP) == n &&
          ReadEntry(ui, ids[0], &def);
  }
  if (!got) return;
  StampMark& m = S(ui);
  const bool builtIn = !UserEntry(ui);
  m.wFlags = def.wFlags;
  m.wFontId = def.wFontId;
  m.dwColor = def.dwColor;
  m.sAngle = def.sAngle;
  m.wPosition = def.wPosition;
  m.wSize = def.wSize;
  m.sXOffset = def.sXOffset;
  m.sYOffset = def.sYOffset;
  Layout(ui) &= static_cast<WORD>(~KLLAYOUT_STAMP_FIRST);
  // A user's bitmap keeps its fixed density of 100 and has bit 1 of the flags cleared; text and
  // built-in marks take the default density and have it set.
  if (builtIn || TextMark(ui)) {
    m.wFlags |= 2;
    m.wDensity = def.wDensity;
  } else {
    m.wFlags &= static_cast<WORD>(~2);
    m.wDensity = 100;
  }
  InitControls(h, ui);
  if (TextMark(ui)) {
    MakeFontTypeCombo(h, ui);
    InitAngle(h, ui);
  }
  ApplyVisibility(h, ui);
  ReloadPicture(h, ui);
}

void OnNameChosen(HWND h, UiData* ui) {
  SetDlgItemTextW(h, IDC_ST_TEXT, u"");
  SetDlgItemTextW(h, IDC_ST_FILE, u"");
  // Read before MakeStampNameCombo empties the list. If the entry cannot be read, the mark keeps
  // its former id and the rebuild selects that one again.
  const WORD id = static_cast<WORD>(SelectedData(h, IDC_ST_NAME));
  StampMark entry;
  if (ReadEntry(ui, id, &entry)) {
    S(ui) = entry;
    S(ui).wTagId = id;
  }
  MakeStampNameCombo(h, ui);
  InitControls(h, ui);
  ReloadPicture(h, ui);
}

void Close(HWND h, UiData* ui, bool cancel) {
  RestoreStampMark(ui, cancel);
  vHelpDone(h, ui);
  FreeStampData(ui);
  SetTTInstanceIndex(kTipKind);
  // OK and Cancel both end with IDOK, so the result does not tell the caller which it was; only
  // the devmode differs.
  EndDialog(h, IDOK);
}

void OnOk(HWND h, UiData* ui) {
  StampMark& m = S(ui);
  // An empty text or file name is refused with a message, and the dialog stays open with nothing
  // stored.
  if (!m.szText[0]) {
    WCHAR text[MAX_PATH + 1];
    if (KLUiString(ui, TextMark(ui) ? IDS_STAMP_NO_TEXT : IDS_STAMP_NO_FILE, text, MAX_PATH + 1) > 0)
      MessageBoxW(h, text, nullptr, MB_OK);
    return;
  }
  const WORD flag = EntryFlag(ui, m.wTagId);
  if (ui->pSubChange) {
    if (TextMark(ui) || flag == 0) {
      m.wFlags &= static_cast<WORD>(~2);
      ui->pSubChange(ui->tagHandle, m.wTagId, &m, sizeof m, KLTAG_KIND_STAMP);
    } else {
      // A built-in bitmap keeps its stored name, which is relative to the system
      // directory.
      StampMark stored;
      if (ReadEntry(ui, m.wTagId, &stored)) {
        // The stored name goes into a copy, so the working mark keeps its own szText. If the entry
        // cannot be read, nothing is written to the store.
        StampMark out = m;
        std::memcpy(out.szText, stored.szText, sizeof out.szText);
        out.wFlags |= 2;
        ui->pSubChange(ui->tagHandle, m.wTagId, &out, sizeof out, KLTAG_KIND_STAMP);
      }
    }
  }
  Close(h, ui, false);
}

void OnInit(HWND h, UiData* ui) {
  SetWindowLongW(h, GWL_USERDATA, reinterpret_cast<LONG_PTR>(ui));
  SetWindowLongW(h, GWL_EXSTYLE, GetWindowLongW(h, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
  if (!(ui->logPrinter->features & KLLPF_STAMP_CHOICES))
    for (int id : {IDC_ST_BITMAPMARK, IDC_ST_TEXTMARK, IDC_ST_UNDER_LABEL, IDC_ST_OVER_LABEL, IDC_ST_UNDER, IDC_ST_OVER})
      Show(h, id, false);
  LOGFONTW lf{};
  HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
  // The sample fonts take their height from the dialog's font, or -11 if it cannot be read.
  if (!dialogFont || !GetObjectW(dialogFont, sizeof lf, &lf)) lf.lfHeight = -11;
  lstrcpynW(lf.lfFaceName, u"Times New Roman", LF_FACESIZE);
  lf.lfPitchAndFamily = VARIABLE_PITCH | FF_ROMAN;
  lf.lfWeight = FW_BOLD;
  lf.lfItalic = 0;
  ui->boldFont = CreateFontIndirectW(&lf);
  // The same LOGFONT serves both fonts, so the weight must go back to normal before the italic one
  // is made. WM_SETFONT does not pass ownership, hence both handles are kept in ui.
  lf.lfWeight = FW_NORMAL;
  lf.lfItalic = 1;
  ui->italicFont = CreateFontIndirectW(&lf);
  Item(h, IDC_ST_BOLD, WM_SETFONT, reinterpret_cast<WPARAM>(ui->boldFont), FALSE);
  Item(h, IDC_ST_ITALIC, WM_SETFONT, reinterpret_cast<WPARAM>(ui->italicFont), FALSE);
  MakeStampNameCombo(h, ui);
  InitControls(h, ui);
  // Taken after the name list has loaded the stored entry into the mark, so Cancel returns to that
  // state and not to what the devmode held before the dialog opened.
  BackupStampMark(ui);
  InitializeShowStampMark(h, ui);
  vHelpInit();
  DoCreateDialogTooltip(h, kTipKind);
}

void OnCommand(HWND h, UiData* ui, int id, UINT code) {
  switch (id) {
    case IDOK: OnOk(h, ui); return;
    case IDCANCEL: Close(h, ui, true); return;
    case IDC_ST_HELP: vShowHelp(h, ui, HELP_CONTEXT, KLDLG_STAMP_OWN, 0); return;
    case IDC_ST_BOLD: OnStyleButton(h, ui, 1); return;
    case IDC_ST_ITALIC: OnStyleButton(h, ui, 2); return;
    case IDC_ST_ANGLE:
      // EN_UPDATE arrives before the field is redrawn, so a rejected number can be undone before
      // it shows.
      if (code == EN_UPDATE) OnAngleTyped(h, ui);
      return;
    case IDC_ST_FILE:
      // The path is not meant to be typed: focus moves on to the browse button, which sets the
      // file.
      if (code == EN_SETFOCUS) {
        Item(h, IDC_ST_FILE, EM_UNDO);
        SetFocus(GetDlgItem(h, IDC_ST_BROWSE));
      }
      return;
    case IDC_ST_TEXT:
      // A single-line edit also sends this when its text is set by code, so ShowField and the
      // clearing in OnNameChosen can lead here too.
      if (code == EN_CHANGE) {
        WCHAR buf[sizeof S(ui).szText + 1] = {};
        GetDlgItemTextW(h, IDC_ST_TEXT, buf, static_cast<int>(std::size(buf)));
        SetField(ui, buf);
        Repaint(h);
      }
      return;
    default: break;
  }
  // Notification codes overlap between control classes (BN_PAINT has the same value as
  // CBN_SELCHANGE), so the id must decide as well.
  if (code == CBN_SELCHANGE) {
    switch (id) {
      case IDC_ST_COLOUR: {
        int i = -1;
        const DWORD c = SelectedData(h, IDC_ST_COLOUR, &i);
        // With nothing selected, i stays -1 and the colour is kept. DensityControl then tints the
        // picture again before it is painted.
        if (i >= 0) S(ui).dwColor = c;
        DensityControl(h, ui);
        Repaint(h);
        return;
      }
      case IDC_ST_FONT: OnFontChosen(h, ui); return;
      case IDC_ST_NAME: OnNameChosen(h, ui); return;
      case IDC_ST_POSITION: OnPosition(h, ui); return;
      default: return;
    }
  }
  if (code != BN_CLICKED) return;
  switch (id) {
    case IDC_ST_BITMAPMARK: OnTypeRadio(h, ui, false); break;
    case IDC_ST_TEXTMARK: OnTypeRadio(h, ui, true); break;
    case IDC_ST_DEFAULT: OnDefaults(h, ui); break;
    case IDC_ST_BROWSE: OnBrowse(h, ui); break;
    case IDC_ST_UNDER: S(ui).wFlags |= 1; break;
    case IDC_ST_OVER: S(ui).wFlags &= static_cast<WORD>(~1); break;
    // Flipped on each click instead of being read from the box, so the box and the bit must start
    // out equal, which InitFirstPage sees to.
    case IDC_ST_FIRSTPAGE: Layout(ui) ^= KLLAYOUT_STAMP_FIRST; break;
    case IDC_ST_SAVE:
      if (KLRunPresetDialog(h, ui, KLTAG_KIND_STAMP) != IDCANCEL) {
        MakeStampNameCombo(h, ui);
        ReloadPicture(h, ui);
        InitDensity(h, ui);
      }
      break;
    default: break;
  }
}

void OnScroll(HWND h, UiData* ui, HWND bar) {
  StampMark& m = S(ui);
  const int id = GetDlgCtrlID(bar);
  const LONG pos = static_cast<LONG>(Item(h, id, TBM_GETPOS));
  switch (id) {
    case IDC_ST_DENSITY:
      // Scroll messages can repeat the same position; the picture is tinted again only when the
      // density has changed.
      if (pos != m.wDensity) {
        m.wDensity = static_cast<WORD>(pos);
        DensityControl(h, ui);
      }
      break;
    // The spin control does not answer to the trackbar message above, so its position is asked for
    // separately.
    case IDC_ST_ANGLE_SPIN: m.sAngle = static_cast<SHORT>(Item(h, id, UDM_GETPOS32)); break;
    case IDC_ST_XOFFSET: m.sXOffset = static_cast<SHORT>(pos); break;
    case IDC_ST_YOFFSET: m.sYOffset = static_cast<SHORT>(pos); break;
    case IDC_ST_SIZE: m.wSize = static_cast<WORD>(pos); break;
    default: return;
  }
  Repaint(h);
}

}  // namespace

// Replaces any earlier copy, so only the latest state can be restored. If the allocation fails
// there is no copy, and RestoreStampMark then leaves the edits in place even on Cancel.
BOOL BackupStampMark(UiData* ui) {
  if (ui->stampMarkBackup) HeapFree(ui->heap, 0, ui->stampMarkBackup);
  ui->stampMarkBackup = HeapAlloc(ui->heap, 0, sizeof(StampMark));
  if (!ui->stampMarkBackup) return FALSE;
  std::memcpy(ui->stampMarkBackup, &S(ui), sizeof(StampMark));
  return TRUE;
}

void RestoreStampMark(UiData* ui, BOOL cancel) {
  if (!ui->stampMarkBackup) return;
  if (cancel) std::memcpy(&S(ui), ui->stampMarkBackup, sizeof(StampMark));
  HeapFree(ui->heap, 0, ui->stampMarkBackup);
  // Cleared so that a second call does nothing and the next backup does not free the block again.
  ui->stampMarkBackup = nullptr;
}

INT_PTR CALLBACK fnStampDlg(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    OnInit(h, reinterpret_cast<UiData*>(lParam));
    return FALSE;  // the focus is on the name list
  }
  UiData* ui = KLPageData(h);
  // Messages that arrive before WM_INITDIALOG has stored the pointer get the default handling.
  if (!ui) return FALSE;
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint and EndPaint mark the area as painted; without them Windows would keep sending
      // WM_PAINT. Repaint reaches this case through UpdateWindow.
      BeginPaint(h, &ps);
      SetWaterBitmap(h, ui);
      EndPaint(h, &ps);
      return TRUE;
    }
    case WM_COMMAND: OnCommand(h, ui, LOWORD(wParam), HIWORD(wParam)); return TRUE;
    case WM_HSCROLL:
    case WM_VSCROLL: OnScroll(h, ui, reinterpret_cast<HWND>(lParam)); return TRUE;
    case WM_NOTIFY:
    case WM_HELP:
    case WM_CONTEXTMENU: return KLPageHelpMessage(h, ui, msg, wParam, lParam, StampHelpIDs);
    default: return FALSE;
  }
}

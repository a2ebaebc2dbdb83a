// The list box, and the dropped list of a combo box (the "ComboLBox" class): items
// with text and data, sorted or in order, single, multiple and extended selection,
// tab stops, LB_DIR, owner-drawn fixed and variable items (WM_MEASUREITEM,
// WM_DRAWITEM with the item's rectangle and state, WM_DELETEITEM), the keyboard and
// the pointer, LBN_SELCHANGE and LBN_DBLCLK.
#include <algorithm>
#include <new>

#include "controls_internal.h"
#include "dialog_internal.h"
#include "klwin/file.h"

namespace kl::ui {
namespace {

// Runs a list box from one window procedure: ListBoxProc fetches the window's ListData and each
// message reads or edits its items, selection and scroll position. Keyboard and pointer input goes
// through UserSelect, which sends LBN_SELCHANGE; the LB_ messages change the selection without
// that notice. Plain lists redraw by invalidating, while owner-drawn ones ask the window given by
// OwnerOf to measure and draw. Those calls and the notices run the parent's code, which may
// destroy the list, so steps that follow them check Alive first.
struct Item {
  std::u16string text;
  ULONG_PTR data = 0;
  // Used by multiple and extended lists only; a single-selection list goes by ListData::cur.
  bool sel = false;
  // Own height of an item in a variable-height list; 0 falls back to the list's itemHeight.
  UINT height = 0;
};

struct ListData : ControlData {
  std::vector<Item> items;
  int cur = -1;     // the selection of a single-selection list, the caret of the others
  int anchor = -1;  // where a Shift range starts
  // Index of the first item shown; ItemRect measures from it.
  int top = 0;
  UINT itemHeight = 16;
  HFONT font = nullptr;
  std::vector<int> tabs;  // pixels
  // redraw off holds back DrawOne and Refresh; tracking is set while a drag in a single-selection
  // list holds the capture.
  bool redraw = true, tracking = false, focused = false;
  HWND combo = nullptr;  // the combo box whose dropped list this is
};

using ListPtr = std::shared_ptr<ListData>;

bool OwnerDraw(DWORD s) { return (s & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0; }
// An owner-drawn list without LBS_HASSTRINGS holds bare values: the lParam of an add or a search
// is then the data itself, not a string pointer.
bool HasStrings(DWORD s) { return !OwnerDraw(s) || (s & LBS_HASSTRINGS); }
bool Multi(DWORD s) { return (s & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }
// A dropped list notifies whether or not it has LBS_NOTIFY.
bool Notifies(HWND h, const ListData& d) { return d.combo || (StyleOf(h) & LBS_NOTIFY); }

// Where owner-draw messages go, and as what.
struct Owner {
  HWND to, item;
  UINT type, id;
};
// A dropped list speaks for its combo box: messages go to the combo's parent with the combo's id
// and ODT_COMBOBOX, although the drawing is done in the list window.
Owner OwnerOf(HWND h, const ListData& d) {
  if (d.combo) return {ParentOf(d.combo), d.combo, ODT_COMBOBOX, static_cast<UINT>(GetDlgCtrlID(d.combo))};
  return {ParentOf(h), h, ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(h))};
}

int Count(const ListData& d) { return static_cast<int>(d.items.size()); }
bool Valid(const ListData& d, int i) { return i >= 0 && i < Count(d); }

// The result is at least 1, so walking down the rows always moves on.
UINT HeightOf(HWND h, const ListData& d, int i) {
  if ((StyleOf(h) & LBS_OWNERDRAWVARIABLE) && Valid(d, i) && d.items[static_cast<size_t>(i)].height)
    return d.items[static_cast<size_t>(i)].height;
  return std::max<UINT>(1, d.itemHeight);
}

// Adds up heights from the top item, so the cost grows with the distance. With rows of 16 and top
// 2, item 4 spans 32 to 48 and item 1, scrolled off above, spans -16 to 0.
RECT ItemRect(HWND h, const ListData& d, int i) {
  RECT c = ClientOf(h);
  int y = 0;
  if (i >= d.top)
    for (int k = d.top; k < i; ++k) y += static_cast<int>(HeightOf(h, d, k));
  else
    for (int k = i; k < d.top; ++k) y -= static_cast<int>(HeightOf(h, d, k));
  return RECT{0, y, c.right, y + static_cast<int>(HeightOf(h, d, i))};
}

// Counts a partly shown last row: a client 40 high with rows of 16 gives 3. It is at least 1 even
// for an empty list.
int VisibleCount(HWND h, const ListData& d) {
  RECT c = ClientOf(h);
  int n = 0, y = 0;
  for (int i = d.top; i < Count(d) && y < c.bottom; ++i, ++n) y += static_cast<int>(HeightOf(h, d, i));
  return std::max(1, n);
}

// The item at a client y (clamped to the items; -1 when there are none).
int ItemAt(HWND h, const ListData& d, int y) {
  if (d.items.empty()) return -1;
  int top = 0;
  for (int i = d.top; i < Count(d); ++i) {
    // With rows of 16 and top 2, y 20 falls in item 3. A negative y gives the top item and one
    // below the last row gives the last, so callers that need a real hit compare with ItemRect
    // too.
    int next = top + static_cast<int>(HeightOf(h, d, i));
    if (y < next) return std::max(i, 0);
    top = next;
  }
  return Count(d) - 1;
}

bool IsSelected(HWND h, const ListData& d, int i) {
  if (!Valid(d, i)) return false;
  return Multi(StyleOf(h)) ? d.items[static_cast<size_t>(i)].sel : i == d.cur;
}

UINT StateOf(HWND h, const ListData& d, int i) {
  UINT s = 0;
  if (IsSelected(h, d, i)) s |= ODS_SELECTED;
  if (d.focused && i == d.cur) s |= ODS_FOCUS;
  if (StyleOf(h) & WS_DISABLED) s |= ODS_DISABLED;
  return s;
}

// An owner-drawn item is drawn at once by its owner, with the action saying why; a plain one is
// only invalidated and waits for WM_PAINT. Nothing happens for items scrolled out of view.
void DrawOne(HWND h, const ListData& d, int i, UINT action) {
  if (!Valid(d, i) || !d.redraw || !IsWindowVisible(h)) return;
  RECT r = ItemRect(h, d, i);
  RECT c = ClientOf(h);
  if (r.bottom <= 0 || r.top >= c.bottom) return;
  if (!OwnerDraw(StyleOf(h))) {
    InvalidateRect(h, &r, TRUE);
    return;
  }
  Owner o = OwnerOf(h, d);
  DrawItem(o.to, o.type, o.id, static_cast<UINT>(i), action, StateOf(h, d, i), o.item, h, r,
           d.items[static_cast<size_t>(i)].data);
}

void Refresh(HWND h, const ListData& d) {
  if (d.redraw) InvalidateRect(h, nullptr, TRUE);
}

void EnsureVisible(HWND h, ListData& d, int i) {
  if (!Valid(d, i)) return;
  if (i < d.top) d.top = i;
  else if (i >= d.top + VisibleCount(h, d)) d.top = std::max(0, i - VisibleCount(h, d) + 1);
}

// Selects i in a single-selection list (-1: none), redrawing what changed.
void SetCur(HWND h, ListData& d, int i) {
  if (i == d.cur) return;
  const int old = d.cur;
  // Set before drawing, because StateOf goes by cur: the old item is then drawn unselected and the
  // new one selected.
  d.cur = i;
  EnsureVisible(h, d, i);
  DrawOne(h, d, old, ODA_SELECT);
  DrawOne(h, d, i, ODA_SELECT);
}

void Notify(HWND h, const ListData& d, WORD code) {
  if (Notifies(h, d)) NotifyParent(h, code);
}

void DeleteNote(HWND h, const ListData& d, int i) {
  const Item& it = d.items[static_cast<size_t>(i)];
  // An item of a plain list is announced only if it carries data.
  if (!it.data && !OwnerDraw(StyleOf(h))) return;
  Owner o = OwnerOf(h, d);
  DELETEITEMSTRUCT del{o.type, o.id, static_cast<UINT>(i), o.item, it.data};
  if (o.to) SendMessageW(o.to, WM_DELETEITEM, o.id, reinterpret_cast<LPARAM>(&del));
}

UINT Measure(HWND h, const ListData& d, int i, ULONG_PTR data) {
  Owner o = OwnerOf(h, d);
  RECT c = ClientOf(h);
  // The current height goes in as the default, so an owner that leaves the field alone, or a list
  // with no owner, keeps it.
  MEASUREITEMSTRUCT mi{o.type, o.id, static_cast<UINT>(i), static_cast<UINT>(c.right), d.itemHeight, data};
  if (o.to) SendMessageW(o.to, WM_MEASUREITEM, o.id, reinterpret_cast<LPARAM>(&mi));
  return mi.itemHeight;
}

int Insert(HWND h, ListData& d, int at, LPARAM lp, bool sorted);

// An item that does not fit in memory answers LB_ERRSPACE (and the error).
int InsertOrNoSpace(HWND h, ListData& d, int at, LPARAM lp, bool sorted) {
  try {
    return Insert(h, d, at, lp, sorted);
  } catch (const std::bad_alloc&) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return LB_ERRSPACE;
  }
}

// Puts one item in and returns its index; an index out of range, such as -1, means the end. The
// text or value comes from lp according to HasStrings.
int Insert(HWND h, ListData& d, int at, LPARAM lp, bool sorted) {
  const DWORD style = StyleOf(h);
  Item it;
  if (HasStrings(style)) it.text = TextOf(reinterpret_cast<LPCWSTR>(lp));
  else it.data = static_cast<ULONG_PTR>(lp);
  // Equal texts are passed over, so a duplicate lands after the ones there: "B" into a, b, b, c
  // goes to index 3. Bare values have nothing to sort by and keep the position asked for.
  if (sorted && HasStrings(style)) {
    at = 0;
    while (at < Count(d) && CompareNoCase(d.items[static_cast<size_t>(at)].text, it.text) <= 0) ++at;
  }
  if (at < 0 || at > Count(d)) at = Count(d);
  d.items.insert(d.items.begin() + at, it);
  // Caret and anchor stay with their items as these move down. -1 is below any position, so "none"
  // stays none.
  if (d.cur >= at) ++d.cur;
  if (d.anchor >= at) ++d.anchor;
  // Measured once it is in the list, so a WM_MEASUREITEM handler can already query the item.
  if (style & LBS_OWNERDRAWVARIABLE) d.items[static_cast<size_t>(at)].height = Measure(h, d, at, it.data);
  Refresh(h, d);
  return at;
}

// Searches from the item after start, wraps round and tries start itself last: with 4 items and
// start 2 the order is 3, 0, 1, 2. -1 or an index out of range begins at item 0. Bare values are
// compared whole, whatever exact says.
int Find(HWND h, const ListData& d, int start, LPARAM lp, bool exact) {
  const int n = Count(d);
  if (!n) return LB_ERR;
  const bool strings = HasStrings(StyleOf(h));
  const std::u16string s = strings ? TextOf(reinterpret_cast<LPCWSTR>(lp)) : u"";
  if (start < -1 || start >= n) start = -1;
  for (int k = 1; k <= n; ++k) {
    const Item& it = d.items[static_cast<size_t>((start + k) % n)];
    bool match = strings ? (exact ? CompareNoCase(it.text, s) == 0 : StartsWithNoCase(it.text, s))
                         : it.data == static_cast<ULONG_PTR>(lp);
    if (match) return (start + k) % n;
  }
  return LB_ERR;
}

// Selection by the user: the item and what Ctrl and Shift add to it.
void UserSelect(HWND h, ListData& d, int i, bool ctrl, bool shift, bool toggle) {
  const DWORD style = StyleOf(h);
  if (!Valid(d, i)) return;
  if (!Multi(style)) {
    // Choosing the current item again sends no notice.
    if (i != d.cur) {
      SetCur(h, d, i);
      Notify(h, d, LBN_SELCHANGE);
    }
    return;
  }
  // Here each item is switched on its own and Shift has no effect. Without toggle only the caret
  // moves, yet the notice is still sent.
  if (style & LBS_MULTIPLESEL) {
    if (toggle) d.items[static_cast<size_t>(i)].sel = !d.items[static_cast<size_t>(i)].sel;
  } else if (shift && Valid(d, d.anchor)) {
    // Shift alone replaces the selection with the range, Ctrl and Shift add to it. The anchor
    // stays put: from anchor 2, Shift on 5 selects 2 to 5, and then Shift on 1 selects 1 and 2.
    if (!ctrl)
      for (auto& it : d.items) it.sel = false;
    for (int k = std::min(d.anchor, i); k <= std::max(d.anchor, i); ++k) d.items[static_cast<size_t>(k)].sel = true;
  } else if (ctrl) {
    if (toggle) d.items[static_cast<size_t>(i)].sel = !d.items[static_cast<size_t>(i)].sel;
    d.anchor = i;
  } else {
    for (auto& it : d.items) it.sel = false;
    d.items[static_cast<size_t>(i)].sel = true;
    d.anchor = i;
  }
  d.cur = i;
  EnsureVisible(h, d, i);
  Refresh(h, d);
  // The notice comes last because the parent may destroy the list in its handler; h and d are not
  // used after it.
  Notify(h, d, LBN_SELCHANGE);
}

// Adds the files matching spec and, if asked, the drives. Returns the index of the last item
// added, or LB_ERR when nothing was.
int Dir(HWND h, ListData& d, UINT attrs, LPCWSTR spec) {
  int last = LB_ERR;
  const bool sorted = (StyleOf(h) & LBS_SORT) != 0;
  auto add = [&](const std::u16string& s) {
    last = Insert(h, d, -1, reinterpret_cast<LPARAM>(s.c_str()), sorted);
  };
  if (spec) {
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW(spec, &fd);
    if (f != INVALID_HANDLE_VALUE) {
      do {
        std::u16string name = fd.cFileName;
        const DWORD a = fd.dwFileAttributes;
        if (a & FILE_ATTRIBUTE_DIRECTORY) {
          // Folders appear in brackets and only on request; "." is left out, while ".." is kept as
          // "[..]".
          if ((attrs & DDL_DIRECTORY) && name != u".") add(u"[" + name + u"]");
          continue;
        }
        // These four DDL_ bits have the same values as the file attributes, so the two sets can be
        // compared directly.
        const DWORD special = a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
        const DWORD wanted = attrs & (DDL_READONLY | DDL_HIDDEN | DDL_SYSTEM | DDL_ARCHIVE);
        // Exclusive lists only files having one of the attributes asked for. Otherwise hidden and
        // system files need their flag, while read-only and archive files always appear:
        // DDL_HIDDEN gives ordinary and hidden files, and with DDL_EXCLUSIVE just the hidden ones.
        if (attrs & DDL_EXCLUSIVE) {
          if (special & wanted) add(name);
        } else if (!(a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) || (special & wanted)) {
          add(name);
        }
      } while (FindNextFileW(f, &fd));
      FindClose(f);
    }
  }
  if (attrs & DDL_DRIVES) {
    for (char c = 'a'; c <= 'z'; ++c) {
      char root[4] = {c, ':', '\\', 0};
      // 0 and 1 are the answers for an unknown drive and for no such root. Drive c is listed as
      // "[-c-]".
      if (GetDriveTypeA(root) > 1) add(u"[-" + std::u16string(1, static_cast<char16_t>(c)) + u"-]");
    }
  }
  return last;
}

void Keys(HWND h, ListData& d, UINT vk) {
  const DWORD style = StyleOf(h);
  if (d.items.empty()) return;
  const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
  // With no caret yet, an arrow key goes to item 0 instead of stepping from it.
  int from = Valid(d, d.cur) ? d.cur : 0, to = from;
  // One row less than is visible, so a row of the old page stays in view.
  const int page = std::max(1, VisibleCount(h, d) - 1);
  switch (vk) {
    case VK_UP: case VK_LEFT: to = Valid(d, d.cur) ? from - 1 : 0; break;
    case VK_DOWN: case VK_RIGHT: to = Valid(d, d.cur) ? from + 1 : 0; break;
    case VK_PRIOR: to = from - page; break;
    case VK_NEXT: to = from + page; break;
    case VK_HOME: to = 0; break;
    case VK_END: to = Count(d) - 1; break;
    case VK_SPACE:
      // Space acts on the caret item. In an extended list without Ctrl it makes that item the
      // whole selection; otherwise it toggles it.
      if (Multi(style)) UserSelect(h, d, from, ctrl || (style & LBS_MULTIPLESEL), false, true);
      return;
    default: return;
  }
  // Page and arrow steps may run past either end and stop at the first or last item.
  to = std::clamp(to, 0, Count(d) - 1);
  if (!Multi(style)) {
    UserSelect(h, d, to, false, false, false);
  } else if (style & LBS_MULTIPLESEL || ctrl) {
    d.cur = to;  // the caret moves alone
    EnsureVisible(h, d, to);
    Refresh(h, d);
  } else {
    UserSelect(h, d, to, false, shift, false);
  }
}

}  // namespace

std::vector<int> ListTabStops(HWND h) {
  ListPtr d = DataOf<ListData>(h);
  return d ? d->tabs : std::vector<int>{};
}

LRESULT ListBoxProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCREATE) {
    ListPtr made = AttachData<ListData>(h);
    // A combo box makes its list with itself as the creation parameter.
    auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
    // The class may be given as an atom, which is not a pointer to text, so that is ruled out
    // before comparing.
    if (cs && cs->lpszClass && !IS_INTRESOURCE(cs->lpszClass) && CompareNoCase(cs->lpszClass, u"ComboLBox") == 0)
      made->combo = static_cast<HWND>(cs->lpCreateParams);
  }
  // This shared pointer keeps the data alive until the message is done, even if a handler destroys
  // the window meanwhile.
  ListPtr d = DataOf<ListData>(h);
  if (!d) return DefWindowProcW(h, m, wp, lp);
  const DWORD style = StyleOf(h);
  // The count on entry. Cases that go on after calling the owner count again where it matters, as
  // LB_DELETESTRING does.
  const int n = Count(*d);
  const int i = static_cast<int>(wp);
  switch (m) {
    case WM_CREATE:
      d->itemHeight = static_cast<UINT>(FontHeight(nullptr));
      // A fixed-height list is measured once, here; variable heights are asked for item by item in
      // Insert.
      if (style & LBS_OWNERDRAWFIXED) d->itemHeight = Measure(h, *d, 0, 0);
      return 0;
    case WM_SETFONT:
      d->font = reinterpret_cast<HFONT>(wp);
      // In owner-drawn lists the owner decides the height, so a new font does not change it.
      if (!OwnerDraw(style)) d->itemHeight = static_cast<UINT>(FontHeight(d->font));
      if (lp) Refresh(h, *d);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(d->font);
    case WM_SETREDRAW:
      d->redraw = wp != 0;
      if (d->redraw) Refresh(h, *d);
      return DefWindowProcW(h, m, wp, lp);
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_ADDSTRING:
      return InsertOrNoSpace(h, *d, -1, lp, (style & LBS_SORT) != 0);
    case LB_INSERTSTRING:
      if (i != -1 && (i < 0 || i > n)) return LB_ERR;
      // Placed exactly where asked, -1 being the end, even in an LBS_SORT list.
      return InsertOrNoSpace(h, *d, i, lp, false);
    case LB_DELETESTRING:
      if (!Valid(*d, i)) return LB_ERR;
      DeleteNote(h, *d, i);
      // The WM_DELETEITEM handler may have destroyed the list or removed items, so both are
      // checked again before erasing.
      if (!Alive(h) || !Valid(*d, i)) return LB_ERR;
      d->items.erase(d->items.begin() + i);
      // Deleting the current item leaves none current; a later one follows its item up by one.
      if (d->cur == i) d->cur = -1;
      else if (d->cur > i) --d->cur;
      // An anchor on the deleted item moves to the one before: 3 becomes 2, and 0 becomes -1,
      // meaning none.
      if (d->anchor >= i) d->anchor = std::max(-1, d->anchor - 1);
      d->top = std::min(d->top, std::max(0, Count(*d) - 1));
      Refresh(h, *d);
      return Count(*d);
    case LB_RESETCONTENT:
      // Items are announced while still in the list, so each index sent matches its item.
      for (int k = 0; k < n; ++k) DeleteNote(h, *d, k);
      d->items.clear();
      d->cur = d->anchor = -1;
      d->top = 0;
      Refresh(h, *d);
      return 0;
    case LB_GETCOUNT:
      return n;
    case LB_GETTEXT: {
      if (!Valid(*d, i) || !lp) return LB_ERR;
      const Item& it = d->items[static_cast<size_t>(i)];
      if (!HasStrings(style)) {
        *reinterpret_cast<ULONG_PTR*>(lp) = it.data;
        return sizeof(ULONG_PTR);
      }
      // Like Windows: the caller's buffer holds LB_GETTEXTLEN characters and a terminator.
      auto* out = reinterpret_cast<WCHAR*>(lp);
      std::copy(it.text.begin(), it.text.end(), out);
      out[it.text.size()] = 0;
      return static_cast<LRESULT>(it.text.size());
    }
    case LB_GETTEXTLEN:
      if (!Valid(*d, i)) return LB_ERR;
      return HasStrings(style) ? static_cast<LRESULT>(d->items[static_cast<size_t>(i)].text.size()) : sizeof(ULONG_PTR);
    case LB_GETITEMDATA:
      return Valid(*d, i) ? static_cast<LRESULT>(d->items[static_cast<size_t>(i)].data) : LB_ERR;
    case LB_SETITEMDATA:
      if (!Valid(*d, i)) return LB_ERR;
      d->items[static_cast<size_t>(i)].data = static_cast<ULONG_PTR>(lp);
      return 0;
    case LB_SETCURSEL:
      if (Multi(style)) return LB_ERR;
      // -1 is the way to clear the selection, and it answers LB_ERR like any other invalid index.
      if (!Valid(*d, i)) {
        SetCur(h, *d, -1);
        return LB_ERR;
      }
      // Selecting the selected item again redraws it: pages refresh pictures that way.
      if (i == d->cur) DrawOne(h, *d, i, ODA_SELECT);
      else SetCur(h, *d, i);
      return i;
    case LB_GETCURSEL:
      return Valid(*d, d->cur) ? d->cur : LB_ERR;
    case LB_SETSEL: {
      if (!Multi(style)) return LB_ERR;
      const int k = static_cast<int>(lp);
      // -1 sets or clears every item and leaves the caret; a single index also moves the caret
      // there.
      if (k == -1) {
        for (auto& it : d->items) it.sel = wp != 0;
      } else {
        if (!Valid(*d, k)) return LB_ERR;
        d->items[static_cast<size_t>(k)].sel = wp != 0;
        d->cur = k;
      }
      Refresh(h, *d);
      return 0;
    }
    case LB_GETSEL:
      return Valid(*d, i) ? (IsSelected(h, *d, i) ? 1 : 0) : LB_ERR;
    case LB_GETSELCOUNT:
      if (!Multi(style)) return LB_ERR;
      return std::count_if(d->items.begin(), d->items.end(), [](const Item& it) { return it.sel; });
    case LB_GETSELITEMS: {
      if (!Multi(style)) return LB_ERR;
      auto* out = reinterpret_cast<int*>(lp);
      int got = 0;
      // i is the room in the caller's buffer, counted in ints, and the result is how many were
      // stored.
      for (int k = 0; k < n && got < i && out; ++k)
        if (d->items[static_cast<size_t>(k)].sel) out[got++] = k;
      return got;
    }
    case LB_SELITEMRANGE:
    case LB_SELITEMRANGEEX: {
      if (!Multi(style)) return LB_ERR;
      int a, b;
      bool on;
      if (m == LB_SELITEMRANGE) {
        // Both ends are packed into 16-bit words here, so this form reaches item 65535 at most.
        a = LOWORD(lp), b = HIWORD(lp), on = wp != 0;
      } else {
        // The order says what to do: 2 to 5 selects the range, 5 to 2 clears the same items.
        a = i, b = static_cast<int>(lp), on = a <= b;
      }
      if (a > b) std::swap(a, b);
      for (int k = std::max(0, a); k <= std::min(b, n - 1); ++k) d->items[static_cast<size_t>(k)].sel = on;
      Refresh(h, *d);
      return 0;
    }
    case LB_FINDSTRING:
      return Find(h, *d, i, lp, false);
    case LB_FINDSTRINGEXACT:
      return Find(h, *d, i, lp, true);
    case LB_SELECTSTRING: {
      if (Multi(style)) return LB_ERR;
      int k = Find(h, *d, i, lp, false);
      // When nothing matches, the selection stays as it was.
      if (k != LB_ERR) SetCur(h, *d, k);
      return k;
    }
    case LB_SETTOPINDEX:
      if (n && !Valid(*d, i)) return LB_ERR;
      d->top = std::max(0, i);
      Refresh(h, *d);
      return 0;
    case LB_GETTOPINDEX:
      return d->top;
    case LB_SETITEMHEIGHT:
      if (HIWORD(lp) || LOWORD(lp) == 0) return LB_ERR;
      if ((style & LBS_OWNERDRAWVARIABLE) && Valid(*d, i)) d->items[static_cast<size_t>(i)].height = LOWORD(lp);
      else d->itemHeight = LOWORD(lp);
      Refresh(h, *d);
      return 0;
    case LB_GETITEMHEIGHT:
      return static_cast<LRESULT>(HeightOf(h, *d, i));
    case LB_GETITEMRECT:
      // Item 0 of an empty list is allowed and gives the place the first item would take.
      if (!lp || (!Valid(*d, i) && !(i == 0 && n == 0))) return LB_ERR;
      *reinterpret_cast<RECT*>(lp) = ItemRect(h, *d, i);
      return 1;
    case LB_ITEMFROMPOINT: {
      RECT c = ClientOf(h);
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      int k = ItemAt(h, *d, pt.y);
      // ItemAt clamps, so a point below the last row is caught by its bottom edge: with 3 rows of
      // 16, y 60 answers item 2 with a high word of 1.
      bool outside = !PtInRect(&c, pt) || k < 0 || pt.y >= ItemRect(h, *d, k).bottom;
      return MAKELONG(std::max(0, k), outside ? 1 : 0);
    }
    case LB_SETTABSTOPS: {
      SIZE base = DialogBaseUnits(DialogOf(h));
      d->tabs.clear();
      auto* stops = reinterpret_cast<const int*>(lp);
      // Stops come in quarters of the dialog base width and are kept in pixels: 40 with a base
      // width of 8 is 80. A count of 0 stores one default stop of 32 units, here 64 pixels.
      for (int k = 0; k < i && stops; ++k) d->tabs.push_back(MulDivRound(stops[k], base.cx, 4));
      if (i == 0) d->tabs.push_back(MulDivRound(32, base.cx, 4));
      Refresh(h, *d);
      return TRUE;
    }
    case LB_SETCARETINDEX:
      if (!Valid(*d, i)) return LB_ERR;
      // In a single-selection list cur is the selection, so there the item is only scrolled into
      // view.
      if (Multi(style)) d->cur = i;
      EnsureVisible(h, *d, i);
      Refresh(h, *d);
      return 0;
    case LB_GETCARETINDEX:
      return Valid(*d, d->cur) ? d->cur : 0;
    case LB_SETANCHORINDEX:
      if (!Valid(*d, i)) return LB_ERR;
      d->anchor = i;
      return 0;
    case LB_GETANCHORINDEX:
      return d->anchor;
    case LB_DIR:
      return Dir(h, *d, static_cast<UINT>(wp), reinterpret_cast<LPCWSTR>(lp));
    case LB_INITSTORAGE:
      d->items.reserve(d->items.size() + wp);
      return static_cast<LRESULT>(d->items.capacity());
    case WM_SETFOCUS:
      d->focused = true;
      // focused is changed before drawing, since StateOf reads it for ODS_FOCUS; WM_KILLFOCUS does
      // the same.
      DrawOne(h, *d, d->cur, ODA_FOCUS);
      Notify(h, *d, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      d->focused = false;
      DrawOne(h, *d, d->cur, ODA_FOCUS);
      Notify(h, *d, LBN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      RECT c = ClientOf(h);
      if (d->combo) {
        // The dropped list holds the capture: a press outside it closes it unchosen.
        if (!PtInRect(&c, pt)) ComboListDone(d->combo, false);
        else UserSelect(h, *d, ItemAt(h, *d, pt.y), false, false, false);
        return 0;
      }
      if (GetFocus() != h) SetFocus(h);
      // Moving the focus runs other windows' handlers, which may destroy this one.
      if (!Alive(h)) return 0;
      const int k = ItemAt(h, *d, pt.y);
      // A click in the empty space below the last row selects nothing, although ItemAt names the
      // last item.
      if (Valid(*d, k) && pt.y < ItemRect(h, *d, k).bottom)
        UserSelect(h, *d, k, (wp & MK_CONTROL) != 0, (wp & MK_SHIFT) != 0, true);
      // The LBN_SELCHANGE handler may have destroyed the list.
      if (!Alive(h)) return 0;
      if (m == WM_LBUTTONDBLCLK) {
        Notify(h, *d, LBN_DBLCLK);
        return 0;
      }
      // Only a single-selection list follows the pointer while the button is held, and the capture
      // keeps moves coming from outside it.
      if (!Multi(style)) {
        d->tracking = true;
        SetCapture(h);
      }
      return 0;
    }
    case WM_MOUSEMOVE: {
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      RECT c = ClientOf(h);
      if (d->combo) {
        // In a dropped list the selection follows the pointer with no button pressed.
        if (PtInRect(&c, pt)) UserSelect(h, *d, ItemAt(h, *d, pt.y), false, false, false);
      } else if (d->tracking) {
        // y is kept within the client area, so dragging above the list picks its top row.
        UserSelect(h, *d, ItemAt(h, *d, std::clamp<LONG>(pt.y, 0, std::max<LONG>(0, c.bottom - 1))), false, false, false);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      RECT c = ClientOf(h);
      if (d->combo) {
        // A release inside chooses; the release of the click that dropped the list does not.
        if (PtInRect(&c, pt)) ComboListDone(d->combo, true);
        return 0;
      }
      if (d->tracking) {
        // Cleared first, as ReleaseCapture sends WM_CAPTURECHANGED back to this procedure.
        d->tracking = false;
        if (GetCapture() == h) ReleaseCapture();
      }
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Losing the capture to another window ends the drag as well.
      d->tracking = false;
      return 0;
    case WM_KEYDOWN: {
      if ((style & LBS_WANTKEYBOARDINPUT) && !d->combo) {
        Owner o = OwnerOf(h, *d);
        // The owner sees the key first: -2 means it has dealt with it, 0 or more is the item to
        // select, and -1 leaves the key to the usual handling below.
        LRESULT r = o.to ? SendMessageW(o.to, WM_VKEYTOITEM, MAKEWPARAM(wp, std::max(0, d->cur)),
                                        reinterpret_cast<LPARAM>(h))
                         : -1;
        if (r == -2 || !Alive(h)) return 0;
        if (r >= 0) {
          UserSelect(h, *d, static_cast<int>(r), false, false, false);
          return 0;
        }
      }
      if (wp == VK_UP || wp == VK_DOWN || wp == VK_LEFT || wp == VK_RIGHT || wp == VK_PRIOR || wp == VK_NEXT ||
          wp == VK_HOME || wp == VK_END || wp == VK_SPACE) {
        Keys(h, *d, static_cast<UINT>(wp));
        return 0;
      }
      return DefWindowProcW(h, m, wp, lp);
    }
    case WM_CHAR: {
      // Typing a letter selects the next item that starts with it.
      if (!HasStrings(style) || wp < 0x20 || Multi(style)) return 0;
      std::u16string s(1, static_cast<char16_t>(wp));
      // Searching on from the current item makes a repeated letter cycle: in apple, avocado,
      // banana, "a" goes from apple to avocado and then back to apple.
      int k = Find(h, *d, d->cur, reinterpret_cast<LPARAM>(s.c_str()), false);
      if (k != LB_ERR) UserSelect(h, *d, k, false, false, false);
      return 0;
    }
    case WM_VSCROLL: {
      int top = d->top;
      switch (LOWORD(wp)) {
        case SB_LINEUP: --top; break;
        case SB_LINEDOWN: ++top; break;
        case SB_PAGEUP: top -= VisibleCount(h, *d); break;
        case SB_PAGEDOWN: top += VisibleCount(h, *d); break;
        case SB_THUMBPOSITION: case SB_THUMBTRACK: top = HIWORD(wp); break;
        case SB_TOP: top = 0; break;
        case SB_BOTTOM: top = n - 1; break;
        default: break;
      }
      // The last item may become the top row; an empty list stays at 0.
      d->top = std::clamp(top, 0, std::max(0, n - 1));
      Refresh(h, *d);
      return 0;
    }
    case WM_PAINT: {
      std::function<void(HDC)> drawn;
      if (OwnerDraw(style))
        drawn = [&](HDC) {
          RECT c = ClientOf(h);
          Owner o = OwnerOf(h, *d);
          // Each draw runs the owner's code, so the window and the count are checked again for
          // every row.
          for (int k = d->top; k < Count(*d) && Alive(h); ++k) {
            RECT r = ItemRect(h, *d, k);
            if (r.top >= c.bottom) break;
            DrawItem(o.to, o.type, o.id, static_cast<UINT>(k), ODA_DRAWENTIRE, StateOf(h, *d, k), o.item, h, r,
                     d->items[static_cast<size_t>(k)].data);
          }
        };
      PaintControl(h, WM_CTLCOLORLISTBOX, drawn);
      return 0;
    }
    case WM_DESTROY:
      // The owner gets its WM_DELETEITEM for each item here, so it can free what the items' data
      // refers to.
      for (int k = 0; k < n; ++k) DeleteNote(h, *d, k);
      return 0;
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

}  // namespace kl::ui

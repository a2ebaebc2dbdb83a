// How windows look: the frames of windows (borders, client edges, the caption with
// its title and buttons, scroll-bar areas), the default colours of WM_CTLCOLOR*,
// backgrounds, and the faces of the standard controls, drawn plainly with GDI in the
// classic scheme: 3D frames, focus rectangles, check and radio marks, grey text for
// a disabled control, the highlight colours for a selection. Each face reads the
// control's state through its own messages, as any window could.
#include <algorithm>
#include <string>

#include "controls_internal.h"
#include "klwin/controls.h"
#include "klwin/wingdi.h"

namespace kl::ui {
namespace {

// The buffer takes the reported length plus one unit for the terminator and is then cut to the
// count GetWindowTextW returned, so text that shrinks between the two calls leaves no trailing
// zeros. A window without text gives an empty string.
std::u16string TextOfWindow(HWND h) {
  const int n = GetWindowTextLengthW(h);
  std::u16string s(static_cast<size_t>(std::max(n, 0)) + 1, 0);
  const int got = GetWindowTextW(h, s.data(), n + 1);
  s.resize(static_cast<size_t>(std::max(got, 0)));
  return s;
}

// The array starts zeroed, so if the call writes nothing the result is an empty string. That
// matches no name in DrawControlFace, and the window then gets a plain background.
std::u16string ClassOf(HWND h) {
  WCHAR name[64] = {};
  GetClassNameW(h, name, 64);
  return std::u16string(name);
}

// Only A to Z are folded, which is enough for the ASCII class names compared here. Both strings
// have to end together: "Button" against "Buttons" leaves the loop at i = 6 with an 's' still in
// b, so the result is false.
bool SameNoCase(const std::u16string& a, const char16_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

// The brushes of GetSysColorBrush belong to the system and are shared, so they are used without
// being deleted.
void Fill(HDC dc, const RECT& r, int color) { FillRect(dc, &r, GetSysColorBrush(color)); }

// Text in the control's font and the colours the DC was given, grey when disabled.
void Text(HDC dc, HWND h, const std::u16string& s, RECT r, UINT fmt, bool disabled) {
  // A control that was never given a font answers NULL; the font already in the DC is then used
  // and nothing needs selecting back.
  HFONT f = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
  HGDIOBJ old = f ? SelectObject(dc, f) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  if (disabled) {
    // Disabled text is drawn twice: a light copy one pixel down and right, then the grey text over
    // it, which gives the engraved look. In the other order the light copy would cover parts of
    // the grey letters.
    const COLORREF was = SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    RECT lit{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
    DrawTextW(dc, reinterpret_cast<LPCWSTR>(s.c_str()), static_cast<int>(s.size()), &lit, fmt);
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    DrawTextW(dc, reinterpret_cast<LPCWSTR>(s.c_str()), static_cast<int>(s.size()), &r, fmt);
    SetTextColor(dc, was);
  } else {
    DrawTextW(dc, reinterpret_cast<LPCWSTR>(s.c_str()), static_cast<int>(s.size()), &r, fmt);
  }
  // The font belongs to the control, which may delete it later, so it must not stay selected in
  // the DC.
  if (old) SelectObject(dc, old);
}

// The rectangle text takes (DT_CALCRECT) in the control's font.
RECT Measure(HDC dc, HWND h, const std::u16string& s, RECT r, UINT fmt) {
  HFONT f = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
  HGDIOBJ old = f ? SelectObject(dc, f) : nullptr;
  RECT m = r;
  // DT_CALCRECT draws nothing and only changes m. The width of r matters when fmt holds
  // DT_WORDBREAK, because it is the limit at which lines wrap. Pass the same format as for
  // drawing, or the two will not agree.
  DrawTextW(dc, reinterpret_cast<LPCWSTR>(s.c_str()), static_cast<int>(s.size()), &m, fmt | DT_CALCRECT);
  if (old) SelectObject(dc, old);
  return m;
}

// Three kinds of face share this function: the group box and the push button return early, and
// what is left is drawn as a check box or radio button. The pressed and checked state comes from
// BM_GETSTATE, so the function keeps none of its own.
void Button(HWND h, HDC dc, HBRUSH bg, const RECT& c) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
  // The type is a number in the low bits, not a set of flags, so it is compared with == after
  // masking. BS_PUSHLIKE, BS_LEFTTEXT and BS_MULTILINE are separate bits and are tested with &.
  const DWORD type = style & BS_TYPEMASK;
  const LRESULT state = SendMessageW(h, BM_GETSTATE, 0, 0);
  const bool disabled = style & WS_DISABLED, focus = GetFocus() == h;
  const std::u16string text = TextOfWindow(h);
  if (type == BS_GROUPBOX) {
    // An etched frame whose top runs through the middle of the title. Its inside is
    // left alone: the controls it groups lie there, and they are its siblings.
    const RECT t = Measure(dc, h, text, RECT{c.left + 8, c.top, c.right - 8, c.bottom}, DT_SINGLELINE);
    // With c.top = 0 and a title 13 pixels high, mid is 6, so the frame's top line starts six
    // pixels down and the title stands astride it.
    const LONG mid = c.top + (t.bottom - t.top) / 2;
    RECT frame{c.left, mid, c.right, c.bottom};
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    if (!text.empty()) {
      // The strip behind the title, two pixels wider on each side, interrupts the etched line. It
      // has to follow DrawEdge and precede the text; without a title the line stays unbroken.
      RECT behind{t.left - 2, c.top, t.right + 2, t.bottom};
      FillRect(dc, &behind, bg);
      Text(dc, h, text, t, DT_SINGLELINE | DT_LEFT, disabled);
    }
    return;
  }
  // Check boxes and radio buttons with BS_PUSHLIKE are drawn as push buttons too; the state that
  // would set their mark then keeps them pressed in.
  const bool push = type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || (style & BS_PUSHLIKE);
  if (push) {
    RECT r = c;
    const bool pushed = state & BST_PUSHED, checked = (style & BS_PUSHLIKE) && (state & BST_CHECKED);
    // A plain push button gets the outline only while it has the focus, a default one at all
    // times. The outline takes one pixel on each side, and r shrinks so that the face is drawn
    // inside it.
    if (type == BS_DEFPUSHBUTTON || (focus && type == BS_PUSHBUTTON)) {
      // The default button's black outline.
      FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
      InflateRect(&r, -1, -1);
    }
    // The pressed look is flat: one shadow line around the face colour in place of the raised
    // edge. A checked push-like button keeps it after the mouse button is let go.
    if (pushed || checked) {
      FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
      RECT in = r;
      InflateRect(&in, -1, -1);
      Fill(dc, in, COLOR_BTNFACE);
    } else {
      DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH);
    }
    RECT t = r;
    // The text moves only while the button is held down. One that is merely checked keeps its text
    // centred.
    if (pushed) OffsetRect(&t, 1, 1);
    // This replaces the text colour the DC came with, so a push button's text has the system
    // colour whatever was set before the call.
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    Text(dc, h, text, t, DT_CENTER | DT_VCENTER | DT_SINGLELINE, disabled);
    if (focus) {
      RECT f = r;
      // The focus rectangle lies three pixels inside r, and so clear of the edge; r is already
      // smaller where the black outline was drawn.
      InflateRect(&f, -3, -3);
      DrawFocusRect(dc, &f);
    }
    return;
  }
  // A check box or radio button: the mark, then the text beside it.
  FillRect(dc, &c, bg);
  const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
  const bool left = style & BS_LEFTTEXT;
  const LONG box = 13;
  // In a control 100 wide the mark spans 0 to 13 and the text begins at 17, after a gap of four.
  // With BS_LEFTTEXT the mark spans 87 to 100 and the text ends at 83.
  RECT mark = left ? RECT{c.right - box, c.top, c.right, c.bottom} : RECT{c.left, c.top, c.left + box, c.bottom};
  UINT dfcs = radio ? DFCS_BUTTONRADIO : DFCS_BUTTONCHECK;
  // The indeterminate state has no picture of its own here; it is drawn with the same mark as the
  // checked one.
  if (state & (BST_CHECKED | BST_INDETERMINATE)) dfcs |= DFCS_CHECKED;
  if (state & BST_PUSHED) dfcs |= DFCS_PUSHED;
  if (disabled) dfcs |= DFCS_INACTIVE;
  DrawFrameControl(dc, &mark, DFC_BUTTON, dfcs);
  RECT t = left ? RECT{c.left, c.top, c.right - box - 4, c.bottom} : RECT{c.left + box + 4, c.top, c.right, c.bottom};
  // DT_VCENTER works only together with DT_SINGLELINE, so wrapped text starts at the top of the
  // control instead of its middle.
  const UINT fmt = ((style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER) | DT_LEFT;
  Text(dc, h, text, t, fmt, disabled);
  if (focus && !text.empty()) {
    RECT m = Measure(dc, h, text, t, fmt);
    const LONG hgt = m.bottom - m.top;
    // Only the height and right edge come from the measurement; the vertical position is worked
    // out again to match centred text. For a control 20 high and text 13 high the top is (20 - 13)
    // / 2 - 1 = 2 and the bottom 2 + 13 + 2 = 17, one pixel of room above and below.
    RECT f{t.left - 1, (fmt & DT_VCENTER) ? (c.top + c.bottom - hgt) / 2 - 1 : t.top, m.right + 1, 0};
    f.bottom = f.top + hgt + 2;
    DrawFocusRect(dc, &f);
  }
}

// Rectangles, frames and etched lines return from the first switch before the background is
// filled, so a frame leaves its inside untouched. Images and text are drawn over a filled
// background.
void Static(HWND h, HDC dc, HBRUSH bg, const RECT& c) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
  // As with buttons, the type is a number under a mask; SS_NOPREFIX and SS_CENTERIMAGE are bits
  // outside it.
  const DWORD type = style & SS_TYPEMASK;
  switch (type) {
    case SS_BLACKRECT: Fill(dc, c, COLOR_WINDOWFRAME); return;
    case SS_GRAYRECT: Fill(dc, c, COLOR_BTNSHADOW); return;
    case SS_WHITERECT: Fill(dc, c, COLOR_WINDOW); return;
    case SS_BLACKFRAME: FrameRect(dc, &c, GetSysColorBrush(COLOR_WINDOWFRAME)); return;
    case SS_GRAYFRAME: FrameRect(dc, &c, GetSysColorBrush(COLOR_BTNSHADOW)); return;
    case SS_WHITEFRAME: FrameRect(dc, &c, GetSysColorBrush(COLOR_WINDOW)); return;
    case SS_ETCHEDHORZ: {
      // An etched edge is two lines thick, so the strip is two pixels high however tall the
      // control is.
      RECT r{c.left, c.top, c.right, c.top + 2};
      DrawEdge(dc, &r, EDGE_ETCHED, BF_TOP);
      return;
    }
    case SS_ETCHEDVERT: {
      RECT r{c.left, c.top, c.left + 2, c.bottom};
      DrawEdge(dc, &r, EDGE_ETCHED, BF_LEFT);
      return;
    }
    case SS_ETCHEDFRAME: {
      RECT r = c;
      DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT);
      return;
    }
    default: break;
  }
  FillRect(dc, &c, bg);
  if (type == SS_ICON || type == SS_BITMAP) {
    // The handle still belongs to the control or its owner, so it is drawn from and not destroyed
    // here.
    HANDLE img = reinterpret_cast<HANDLE>(SendMessageW(h, STM_GETIMAGE, type == SS_ICON ? IMAGE_ICON : IMAGE_BITMAP, 0));
    if (!img) return;
    if (type == SS_ICON) {
      // A width and height of 0 without DI_DEFAULTSIZE draw the icon at its own size.
      DrawIconEx(dc, c.left, c.top, reinterpret_cast<HICON>(img), 0, 0, 0, nullptr, DI_NORMAL);
    } else {
      HDC mem = CreateCompatibleDC(dc);
      // The structure starts zeroed, so if GetObjectW fails the copy below is 0 by 0 and draws
      // nothing.
      BITMAP bm{};
      GetObjectW(img, sizeof bm, &bm);
      // A bitmap can be selected into only one DC at a time. SelectObject answers NULL when it
      // fails, and the copy is then skipped. The earlier bitmap goes back before DeleteDC, which
      // frees the control's image for use elsewhere.
      HGDIOBJ old = SelectObject(mem, img);
      if (old) {
        BitBlt(dc, c.left, c.top, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
      }
      DeleteDC(mem);
    }
    return;
  }
  // Without SS_NOPREFIX, DrawTextW reads & as the mark of an underlined letter and does not show
  // it.
  UINT fmt = (style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
  switch (type) {
    case SS_CENTER: fmt |= DT_CENTER | DT_WORDBREAK; break;
    case SS_RIGHT: fmt |= DT_RIGHT | DT_WORDBREAK; break;
    case SS_SIMPLE:
    case SS_LEFTNOWORDWRAP: fmt |= DT_LEFT | DT_SINGLELINE; break;
    default: fmt |= DT_LEFT | DT_WORDBREAK; break;
  }
  // Vertical centring needs a single line, so it takes precedence over the wrapping chosen above.
  if (style & SS_CENTERIMAGE) fmt = (fmt & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
  Text(dc, h, TextOfWindow(h), c, fmt | DT_EXPANDTABS, style & WS_DISABLED);
}

// The whole text is drawn first in the DC's colours, then the selected part is painted over it.
// Selection and text are both placed from r, so a change to its margins moves them together.
void Edit(HWND h, HDC dc, HBRUSH bg, const RECT& c) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
  FillRect(dc, &c, bg);
  std::u16string text = TextOfWindow(h);
  const WCHAR pw = static_cast<WCHAR>(SendMessageW(h, EM_GETPASSWORDCHAR, 0, 0));
  // The text is masked before anything is drawn or measured. One mask character stands for each
  // original one, so the positions from EM_GETSEL still fit the string.
  if (pw && !(style & ES_MULTILINE)) text.assign(text.size(), pw);
  RECT r{c.left + 1, c.top + 1, c.right - 1, c.bottom};
  UINT fmt = DT_NOPREFIX | DT_EXPANDTABS | ((style & ES_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE);
  if (style & ES_CENTER) fmt |= DT_CENTER;
  else if (style & ES_RIGHT) fmt |= DT_RIGHT;
  const bool disabled = style & WS_DISABLED;
  // Disabled is passed as false on purpose of the call: the text keeps the colour the DC was given
  // instead of the engraved grey look.
  Text(dc, h, text, r, fmt, false);
  if (disabled) return;
  // The selection, single-line: its characters on the highlight colour.
  DWORD a = 0, b = 0;
  // The control writes both ends through the pointers; the end is the position after the last
  // selected character, so a == b means that nothing is selected.
  SendMessageW(h, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  // The check of b against the text length keeps substr within the string, should the text and the
  // selection not agree. Without the focus the selection shows only with ES_NOHIDESEL.
  if (a < b && b <= text.size() && !(style & ES_MULTILINE) && (GetFocus() == h || (style & ES_NOHIDESEL))) {
    // The highlight lies between the right edges of two measured prefixes. For "abcdef" with a = 2
    // and b = 4 these are "ab" and "abcd", and "cd" is then drawn again between them in the
    // highlight text colour.
    const RECT before = Measure(dc, h, text.substr(0, a), r, DT_NOPREFIX | DT_SINGLELINE);
    const RECT upto = Measure(dc, h, text.substr(0, b), r, DT_NOPREFIX | DT_SINGLELINE);
    RECT sel{before.right, r.top, upto.right, r.top + (upto.bottom - upto.top)};
    // With a = 0 the prefix is empty, so the edge comes straight from r and does not depend on how
    // empty text is measured.
    if (a == 0) sel.left = r.left;
    Fill(dc, sel, COLOR_HIGHLIGHT);
    const COLORREF was = SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    RECT t{sel.left, r.top, r.right, r.bottom};
    Text(dc, h, text.substr(a, b - a), t, DT_NOPREFIX | DT_SINGLELINE, false);
    SetTextColor(dc, was);
  }
}

// A row's text whose tabs go to the list's tab stops; past the last stop each tab
// moves on by the last stop's distance.
void TabbedText(HDC dc, HWND h, const std::u16string& s, const RECT& r, const std::vector<int>& stops) {
  constexpr UINT fmt = DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;
  LONG x = r.left;
  for (size_t from = 0;;) {
    const size_t tab = s.find(u'\t', from);
    // A piece ends before the next tab or at the end of the string. Two tabs in a row give an
    // empty piece, which still moves x on to another stop.
    const std::u16string piece = s.substr(from, tab == std::u16string::npos ? std::u16string::npos : tab - from);
    const RECT at{x, r.top, r.right, r.bottom};
    Text(dc, h, piece, at, fmt, false);
    if (tab == std::u16string::npos) return;
    // Stops are distances from the row's left edge, so the end of the piece is converted to the
    // same origin before the comparison.
    const int end = static_cast<int>(Measure(dc, h, piece, at, fmt).right - r.left);
    int next = 0;
    // The first stop beyond the text is taken, so the list has to be in ascending order. With
    // stops 40 and 80, text that ends exactly at 40 goes on to 80, since a stop must be strictly
    // greater.
    for (int stop : stops)
      if (stop > end) {
        next = stop;
        break;
      }
    if (!next) {
      // The list must not be empty, because back() is undefined then; List calls this function
      // only when it has stops. With stops 40 and 100 and text ending at 130, step is 100 and next
      // is (130 / 100 + 1) * 100 = 200. The lower limit of 1 prevents a division by zero.
      const int step = std::max(1, stops.back());
      next = (end / step + 1) * step;
    }
    x = r.left + next;
    from = tab + 1;
  }
}

// The rows of a list: each item's text, the selected ones on the highlight colour,
// the focus rectangle on the caret item when the list has the focus.
void List(HWND h, HDC dc, HBRUSH bg, const RECT& c, bool owner) {
  FillRect(dc, &c, bg);
  // An owner-drawn list gets only its background here; no row is read or drawn.
  if (owner) return;
  const int count = static_cast<int>(SendMessageW(h, LB_GETCOUNT, 0, 0));
  const int top = static_cast<int>(SendMessageW(h, LB_GETTOPINDEX, 0, 0));
  // The height is at least 1 so that y moves on with every row, even if the message answers 0 or
  // an error.
  const int itemH = std::max(1, static_cast<int>(SendMessageW(h, LB_GETITEMHEIGHT, 0, 0)));
  const int caret = static_cast<int>(SendMessageW(h, LB_GETCARETINDEX, 0, 0));
  const bool focus = GetFocus() == h;
  const std::vector<int> stops = (StyleOf(h) & LBS_USETABSTOPS) ? ListTabStops(h) : std::vector<int>{};
  // Drawing starts at the first scrolled-to item and stops at the bottom of the client area, so a
  // long list costs only its visible rows. The last one may be cut off. A count of LB_ERR, which
  // is -1, draws no rows.
  for (int i = std::max(top, 0), y = c.top; i < count && y < c.bottom; ++i, y += itemH) {
    const int len = static_cast<int>(SendMessageW(h, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0));
    // LB_GETTEXT also writes a terminator, hence the extra unit, which the resize below removes.
    // If the length is LB_ERR the row is drawn as empty text.
    std::u16string s(static_cast<size_t>(std::max(len, 0)) + 1, 0);
    SendMessageW(h, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<size_t>(std::max(len, 0)));
    RECT row{c.left, y, c.right, y + itemH};
    // LB_GETSEL answers -1 on an error, so the test is for greater than zero; a test for non-zero
    // would show such a row as selected.
    const bool sel = SendMessageW(h, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0;
    if (sel) Fill(dc, row, COLOR_HIGHLIGHT);
    // An unselected row sets the colour that is already there, so that the old value can be put
    // back in the same way for both cases. Without that, the rows after a selected one would keep
    // the highlight colour.
    const COLORREF was = SetTextColor(dc, sel ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetTextColor(dc));
    RECT t{row.left + 2, row.top, row.right - 1, row.bottom};
    if (stops.empty())
      Text(dc, h, s, t, DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER | DT_EXPANDTABS, false);
    else
      TabbedText(dc, h, s, t, stops);
    SetTextColor(dc, was);
    // DrawFocusRect inverts what lies under it, so it comes after the row's fill and text.
    if (focus && i == caret) DrawFocusRect(dc, &row);
  }
}

// The drop-down list draws its current item itself, while the other kinds get only the sunken edge
// and, unless simple, the arrow button. The field is coloured from the system colours, not from
// bg.
void Combo(HWND h, HDC dc, HBRUSH bg, const RECT& c) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
  // An index of -1 asks for the height of the selection field, not of an item in the list.
  const int itemH = std::max(1, static_cast<int>(SendMessageW(h, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0)));
  // The field: a sunken box as high as the selection field, the arrow button at its right.
  RECT field{c.left, c.top, c.right, std::min<LONG>(c.bottom, c.top + itemH + 6)};
  // The two low bits hold the kind of combo box as a number. The simple kind has no arrow, and its
  // edge surrounds the whole client area.
  if ((style & 3) == CBS_SIMPLE) field.bottom = c.bottom;
  RECT in = field;
  DrawEdge(dc, &in, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  if ((style & 3) == CBS_SIMPLE) return;
  const LONG arrowW = GetSystemMetrics(SM_CXVSCROLL);
  RECT arrow{in.right - arrowW, in.top, in.right, in.bottom};
  RECT box{in.left, in.top, arrow.left, in.bottom};
  if ((style & 3) == CBS_DROPDOWNLIST) {
    const bool disabled = style & WS_DISABLED, focus = GetFocus() == h;
    Fill(dc, box, disabled ? COLOR_BTNFACE : COLOR_WINDOW);
    const int cur = static_cast<int>(SendMessageW(h, CB_GETCURSEL, 0, 0));
    // CB_GETCURSEL answers -1 when nothing is chosen; the field then stays empty. For an
    // owner-drawn combo box the item is not drawn here either.
    if (cur >= 0 && !(style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE))) {
      const int len = static_cast<int>(SendMessageW(h, CB_GETLBTEXTLEN, static_cast<WPARAM>(cur), 0));
      std::u16string s(static_cast<size_t>(std::max(len, 0)) + 1, 0);
      SendMessageW(h, CB_GETLBTEXT, static_cast<WPARAM>(cur), reinterpret_cast<LPARAM>(s.data()));
      s.resize(static_cast<size_t>(std::max(len, 0)));
      RECT sel{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1};
      if (focus) Fill(dc, sel, COLOR_HIGHLIGHT);
      SetTextColor(dc, GetSysColor(focus ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
      RECT t{sel.left + 1, sel.top, sel.right, sel.bottom};
      Text(dc, h, s, t, DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER, disabled);
      if (focus) DrawFocusRect(dc, &sel);
    }
  }
  // The arrow looks pressed for as long as the list is open, not only while the mouse button is
  // down.
  const bool dropped = SendMessageW(h, CB_GETDROPPEDSTATE, 0, 0) != 0;
  DrawFrameControl(dc, &arrow, DFC_SCROLL,
                   DFCS_SCROLLCOMBOBOX | (dropped ? DFCS_PUSHED : 0) | ((style & WS_DISABLED) ? DFCS_INACTIVE : 0));
  (void)bg;
}

// The two buttons meet at the middle and leave no gap. In a control 17 high the upper one spans 0
// to 8 and the lower one 8 to 17, so an odd pixel goes to the second.
void UpDown(HWND h, HDC dc, const RECT& c) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
  const bool horz = style & UDS_HORZ;
  RECT a = c, b = c;
  if (horz) a.right = b.left = (c.left + c.right) / 2;
  else a.bottom = b.top = (c.top + c.bottom) / 2;
  const UINT off = (style & WS_DISABLED) ? DFCS_INACTIVE : 0;
  DrawFrameControl(dc, &a, DFC_SCROLL, (horz ? DFCS_SCROLLLEFT : DFCS_SCROLLUP) | off);
  DrawFrameControl(dc, &b, DFC_SCROLL, (horz ? DFCS_SCROLLRIGHT : DFCS_SCROLLDOWN) | off);
}

void Trackbar(HWND h, HDC dc, HBRUSH bg, const RECT& c) {
  FillRect(dc, &c, bg);
  RECT channel{}, thumb{};
  SendMessageW(h, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
  SendMessageW(h, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
  // If the control reports no channel, one four pixels high is placed in the middle. In a client
  // area of 200 by 30 it is 8, 13, 192, 17. An empty thumb gets no substitute and is left out.
  if (IsRectEmpty(&channel)) channel = RECT{c.left + 8, (c.top + c.bottom) / 2 - 2, c.right - 8, (c.top + c.bottom) / 2 + 2};
  DrawEdge(dc, &channel, EDGE_SUNKEN, BF_RECT | BF_MIDDLE);
  // The thumb comes after the channel because it has to cover the part it lies on.
  if (!IsRectEmpty(&thumb)) DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_SOFT);
  if (GetFocus() == h) {
    RECT f = c;
    DrawFocusRect(dc, &f);
  }
}

}  // namespace

// The caller gets its answer in two ways: the colours are set in the DC, and the brush is returned
// as the message result. Text background and brush use the same system colour, so text drawn
// opaquely shows no box around it.
LRESULT DefaultCtlColor(UINT msg, HDC dc) {
  // Fields and lists on the window colour, everything else on the face colour.
  const bool field = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
  SetBkColor(dc, GetSysColor(field ? COLOR_WINDOW : COLOR_BTNFACE));
  SetTextColor(dc, GetSysColor(field ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(field ? COLOR_WINDOW : COLOR_BTNFACE));
}

// The DC should already hold the text colours, for example from DefaultCtlColor, since several
// faces use them as they find them. The face is chosen by the exact class name, so a window of
// another class gets only the background, even if it behaves like a standard control.
void DrawControlFace(HWND h, HDC dc, HBRUSH bg) {
  RECT c;
  GetClientRect(h, &c);
  // The face functions pass the brush straight to FillRect, so a missing one is replaced once
  // here.
  if (!bg) bg = GetSysColorBrush(COLOR_BTNFACE);
  const std::u16string cls = ClassOf(h);
  if (SameNoCase(cls, u"Button")) Button(h, dc, bg, c);
  else if (SameNoCase(cls, u"Static")) Static(h, dc, bg, c);
  else if (SameNoCase(cls, u"Edit")) Edit(h, dc, bg, c);
  else if (SameNoCase(cls, u"ListBox") || SameNoCase(cls, u"ComboLBox"))
    List(h, dc, bg, c, (GetWindowLongW(h, GWL_STYLE) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0);
  else if (SameNoCase(cls, u"ComboBox")) Combo(h, dc, bg, c);
  else if (SameNoCase(cls, u"msctls_updown32")) UpDown(h, dc, c);
  else if (SameNoCase(cls, u"msctls_trackbar32")) Trackbar(h, dc, bg, c);
  else FillRect(dc, &c, bg);
}

// The frame is drawn from the outside in: each layer uses r and shrinks it for the next, so the
// order of the steps decides where everything lies. Hit testing takes its sizes from FrameLocked,
// and the widths used here have to agree with those.
void DrawWindowFrame(HWND h) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
  const DWORD ex = static_cast<DWORD>(GetWindowLongW(h, GWL_EXSTYLE));
  HDC dc = GetWindowDC(h);
  if (!dc) return;
  RECT wr;
  GetWindowRect(h, &wr);
  // A window DC has its origin at the window's corner, not the screen's. A window from 100, 50 to
  // 300, 200 gives 0, 0, 200, 150.
  RECT r{0, 0, wr.right - wr.left, wr.bottom - wr.top};
  // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so a window with a caption takes this
  // branch; WS_BORDER by itself takes the one below.
  if (style & (WS_THICKFRAME | WS_DLGFRAME) || (ex & WS_EX_DLGMODALFRAME)) {
    // A raised frame, then the face colour out to the frame's width.
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
    // The raised edge takes two pixels, so a sizing frame comes to four and a dialog frame to
    // three.
    const int more = (style & WS_THICKFRAME) ? 2 : 1;
    for (int i = 0; i < more; ++i) {
      FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      InflateRect(&r, -1, -1);
    }
  } else if (style & WS_BORDER) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    InflateRect(&r, -1, -1);
  }
  // Both bits must be set. A test for non-zero would give a caption to a window that has just a
  // border.
  if ((style & WS_CAPTION) == WS_CAPTION) {
    const int capH = GetSystemMetrics(SM_CYCAPTION);
    // The caption colour stops one row short, and the face colour fills that row: a height of 19
    // gives 18 rows of caption and one line.
    RECT cap{r.left, r.top, r.right, r.top + capH - 1};
    const bool active = GetActiveWindow() == h || !(style & WS_CHILD);
    Fill(dc, cap, active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
    RECT line{r.left, cap.bottom, r.right, cap.bottom + 1};
    Fill(dc, line, COLOR_BTNFACE);
    LONG textRight = cap.right - 2;
    RECT btn;
    // The button rectangle comes in screen coordinates and is moved to the window's own.
    // HitTestFrame asks the same function, so the picture and the place that reacts to the mouse
    // coincide.
    if (KLUiGetCaptionButtonRect(h, HTCLOSE, &btn)) {
      OffsetRect(&btn, -wr.left, -wr.top);
      DrawFrameControl(dc, &btn, DFC_CAPTION, DFCS_CAPTIONCLOSE);
      textRight = btn.left - 2;
    }
    // This follows the close button, so with both present the title ends before the help button;
    // that relies on the help button lying to the left.
    if (KLUiGetCaptionButtonRect(h, HTHELP, &btn)) {
      OffsetRect(&btn, -wr.left, -wr.top);
      DrawFrameControl(dc, &btn, DFC_CAPTION, DFCS_CAPTIONHELP);
      textRight = btn.left - 2;
    }
    // A negative height asks for characters 11 pixels high, not counting the internal leading. The
    // font is made for this one call, so it is selected out of the DC again and deleted below.
    HFONT f = CreateFontW(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"MS Shell Dlg");
    HGDIOBJ old = SelectObject(dc, f);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    const std::u16string title = TextOfWindow(h);
    RECT t{cap.left + 4, cap.top, textRight, cap.bottom};
    DrawTextW(dc, reinterpret_cast<LPCWSTR>(title.c_str()), static_cast<int>(title.size()), &t,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(dc, old);
    DeleteObject(f);
    // The client edge and the scroll bars start below the caption.
    r.top += capH;
  }
  if (ex & WS_EX_CLIENTEDGE) DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  if (ex & WS_EX_STATICEDGE) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  // Scroll-bar areas: the track and its two arrow buttons.
  const LONG sb = GetSystemMetrics(SM_CXVSCROLL);
  if (style & WS_VSCROLL) {
    // When both bars are there, each stops short of the corner where they would meet. In a space
    // 100 high with sb = 17 the vertical bar ends at 83.
    RECT bar{r.right - sb, r.top, r.right, r.bottom - ((style & WS_HSCROLL) ? sb : 0)};
    Fill(dc, bar, COLOR_SCROLLBAR);
    RECT up{bar.left, bar.top, bar.right, bar.top + sb}, down{bar.left, bar.bottom - sb, bar.right, bar.bottom};
    DrawFrameControl(dc, &up, DFC_SCROLL, DFCS_SCROLLUP);
    DrawFrameControl(dc, &down, DFC_SCROLL, DFCS_SCROLLDOWN);
  }
  if (style & WS_HSCROLL) {
    RECT bar{r.left, r.bottom - sb, r.right - ((style & WS_VSCROLL) ? sb : 0), r.bottom};
    Fill(dc, bar, COLOR_SCROLLBAR);
    RECT lf{bar.left, bar.top, bar.left + sb, bar.bottom}, rt{bar.right - sb, bar.top, bar.right, bar.bottom};
    DrawFrameControl(dc, &lf, DFC_SCROLL, DFCS_SCROLLLEFT);
    DrawFrameControl(dc, &rt, DFC_SCROLL, DFCS_SCROLLRIGHT);
  }
  ReleaseDC(h, dc);
}

}  // namespace kl::ui

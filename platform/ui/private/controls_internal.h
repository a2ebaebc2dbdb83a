// What the standard controls share: their window procedures, owner-draw and
// colour messages to the parent, and the links between a combo box and its list
// and between an up-down control and its buddy.
#pragma once

#include <functional>
#include <vector>

#include "ui.h"

namespace kl::ui {

// The window procedures of the classes (registered through Guarded).
LRESULT ButtonProc(HWND h, UINT m, WPARAM wp, LPARAM lp);
LRESULT StaticProc(HWND h, UINT m, WPARAM wp, LPARAM lp);
LRESULT EditProc(HWND h, UINT m, WPARAM wp, LPARAM lp);
LRESULT ListBoxProc(HWND h, UINT m, WPARAM wp, LPARAM lp);
LRESULT ComboBoxProc(HWND h, UINT m, WPARAM wp, LPARAM lp);
LRESULT UpDownProc(HWND h, UINT m, WPARAM wp, LPARAM lp);
LRESULT TrackBarProc(HWND h, UINT m, WPARAM wp, LPARAM lp);
LRESULT ToolTipProc(HWND h, UINT m, WPARAM wp, LPARAM lp);
LRESULT TabControlProc(HWND h, UINT m, WPARAM wp, LPARAM lp);

// A system window procedure as registered: what it throws becomes its result 0
// and the thread's last error.
template <LRESULT (*Proc)(HWND, UINT, WPARAM, LPARAM)>
LRESULT Guarded(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  try {
    return Proc(h, m, wp, lp);
  } catch (...) {
    Fail(ErrorFromException());
    return 0;
  }
}

// WM_PAINT of a control: ownerDraw (when given) sends its WM_DRAWITEM, else the
// parent is asked for the colours with colourMsg and the control draws its face.
void PaintControl(HWND h, UINT colourMsg, const std::function<void(HDC)>& ownerDraw = nullptr);

// Attaches data of type T to a window while it is made (WM_NCCREATE).
template <class T>
std::shared_ptr<T> AttachData(HWND h) {
  auto d = std::make_shared<T>();
  Guard g = Lock();
  if (Window* w = FindLocked(h)) w->data = d;
  return d;
}

// The window's style and whether it still exists.
DWORD StyleOf(HWND h);
bool Alive(HWND h);
RECT ClientOf(HWND h);
// Sends WM_DRAWITEM for an owner-drawn control or item, with a DC of `drawIn`.
void DrawItem(HWND owner, UINT ctlType, UINT ctlId, UINT itemId, UINT action, UINT state, HWND item, HWND drawIn,
              const RECT& rc, ULONG_PTR data);
// The tab stops a list box was given (LB_SETTABSTOPS), in pixels from the left of
// its text; empty when it was given none.
std::vector<int> ListTabStops(HWND h);
// Asks the parent for the control's colours (WM_CTLCOLOR*) while it paints.
// Asks the control's parent for its colours (the DC's text and background colours
// set, a brush for the background returned); the system's colours when it gives none.
HBRUSH CtlColor(HWND ctl, UINT msg, HDC dc);
// What DefWindowProc answers to WM_CTLCOLOR*: the classic scheme's colours.
LRESULT DefaultCtlColor(UINT msg, HDC dc);
// The face of a standard control on a background brush (ctldraw.cpp).
void DrawControlFace(HWND h, HDC dc, HBRUSH background);
// A window's frame: borders, edges, caption with title and buttons, scroll-bar areas.
void DrawWindowFrame(HWND h);
// The item height of a font's text in a control (the font's height).
int FontHeight(HFONT f);

// The image a static control shows for a template's resource id (SS_ICON,
// SS_BITMAP). The images of resource modules come with the drawing functions; until
// then there is none.
HANDLE LoadTemplateImage(HINSTANCE inst, WORD id, UINT type);

// A combo box's list: the list box tells its combo box that a click ended the drop
// (ok: an item was chosen).
void ComboListDone(HWND combo, bool ok);
// An up-down control's arrow key pressed or released in its buddy.
void UpDownKey(HWND updown, UINT vk, bool down);

// The ids a combo box gives its edit and list.
constexpr int kComboEditId = 1001, kComboListId = 1000;

}  // namespace kl::ui

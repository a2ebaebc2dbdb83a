// What the controls put on the screen. The window manager's device contexts draw
// nothing yet: until the drawing functions come, a control validates what it is
// asked to paint and keeps its state, the gauge only sizes itself, and text is
// measured as taking no room (so no line is shortened).
#include <cstring>

#include "controls.h"
#include "objmem.h"
#include "statuswnd.h"

namespace monplug {

RemainGauge::~RemainGauge() {
  for (int i = 0; i < count_; ++i) DeleteObject(elements_[i]);
  count_ = 0;
}

HBITMAP RemainGauge::Init(HBITMAP picture, int width, int height, COLORREF transparentColour) {
  HBITMAP previous = picture_;
  width_ = width;
  height_ = height;
  picture_ = picture;
  transparent_ = transparentColour;
  initialised_ = TRUE;
  if (m_hWnd) {
    // The client area becomes exactly width x height.
    RECT window, client;
    GetWindowRect(&window);
    GetClientRect(&client);
    const int cx = width + (window.right - window.left) - (client.right - client.left);
    const int cy = height + (window.bottom - window.top) - (client.bottom - client.top);
    SetWindowPos(nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  Redraw(FALSE);
  return previous;
}

void RemainGauge::Redraw(BOOL invalidate) {
  if (!initialised_) return;
  if (invalidate && m_hWnd) Invalidate(TRUE);
}

void RemainGauge::OnPaint() {
  PAINTSTRUCT ps;
  BeginPaint(m_hWnd, &ps);
  EndPaint(m_hWnd, &ps);
}

void BMP256Ctrl::OnPaint() {
  PAINTSTRUCT ps;
  BeginPaint(m_hWnd, &ps);
  EndPaint(m_hWnd, &ps);
}

void LevelBar::OnPaint() {
  RECT client;
  GetClientRect(&client);
  if (!EqualRect(&client, &clientRect)) {
    clientRect = client;
    Recompute();
  }
  PAINTSTRUCT ps;
  BeginPaint(m_hWnd, &ps);
  EndPaint(m_hWnd, &ps);
}

void ArrowButton::DrawItem(LPDRAWITEMSTRUCT) {}

int TextWidth(HWND, const char*) { return 0; }

HBITMAP LoadPicture(int) { return nullptr; }

}  // namespace monplug

// Device contexts of windows. A DC handle names the window it draws in and where
// its drawing lands; the drawing functions (GDI) keep their state here too. Until
// they exist a DC accepts being made and released and draws nothing.
#pragma once

#include "ui.h"

namespace kl::ui {

struct Dc {
  HDC h = nullptr;
  HWND hwnd = nullptr;
  bool wholeWindow = false;  // GetWindowDC: the origin is the window's corner, not the client's
  bool paint = false;        // made by BeginPaint
  RECT clip{};               // the part of the window it may draw in, window or client coordinates
};

// The DC behind a handle, or nullptr (the caller holds the lock).
Dc* FindDcLocked(HDC h);

}  // namespace kl::ui

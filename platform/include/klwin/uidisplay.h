// How a person sees the windows: a PNG file of any top-level window, the window's
// pixels for a test, and real X windows on the display DISPLAY names. Without a
// display every window is drawn in memory only (its own surface); KL_UI_SNAPSHOT,
// when it names a folder, receives a PNG of each top-level window as it is
// destroyed.
#pragma once

#include "klwin/types.h"
#include "klwin/window.h"

// Paints what is pending in the window's top-level window (on the calling thread's
// windows) and writes that window, frame included, as an 8-bit RGB PNG file at the
// host path.
KLAPI BOOL KLUiSnapshot(HWND hWnd, LPCSTR pszPngPath) noexcept;
// The same picture as cx x cy pixels 0x00RRGGBB, rows top first; FALSE with
// ERROR_INSUFFICIENT_BUFFER when the size is not the window's.
KLAPI BOOL KLUiWindowPixels(HWND hWnd, DWORD* pPixels, LONG cx, LONG cy) noexcept;

// Shows every visible top-level window as an X window on the display DISPLAY names
// (placed at the window's screen position; shared-memory images when the server
// offers them) and becomes the process's user: exposures repaint, the pointer and
// keys go into the input queue, closing an X window sends WM_CLOSE. FALSE with
// ERROR_NOT_SUPPORTED when DISPLAY is unset, ERROR_CONNECTION_REFUSED when the
// display cannot be opened. KLUiCloseDisplay gives the previous user back.
KLAPI BOOL KLUiOpenDisplay(void) noexcept;
KLAPI BOOL KLUiCloseDisplay(void) noexcept;
// The X window that shows a top-level window (0 when none), for tests.
KLAPI DWORD KLUiDisplayWindow(HWND hWnd) noexcept;

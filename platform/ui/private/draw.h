// What the common controls, the property-sheet frame and the file dialog draw,
// in a few primitives of their own: a filled box, a 3D frame, a label, a focus
// frame, and an image list's pixels, drawn through GDI (drawseam.cpp).
#pragma once

#include <string>
#include <vector>

#include "ui.h"

namespace kl::ui {

// The system colours the controls paint with.
enum class Shade { Face, Shadow, Light, Window, Text, GrayText, InfoBack, InfoText };

// A 3D frame: raised (a button, a tab), sunken (a field), etched (a group), or the
// raised frame of a tab, whose bottom edge is left open.
enum class Edge { Raised, Sunken, Etched, TabTop };

// How a label sits in its rectangle.
enum class Align { Left, Centre };

void FillBox(HDC dc, const RECT& r, Shade s);
void Frame3d(HDC dc, const RECT& r, Edge e);
void Label(HDC dc, const RECT& r, const std::u16string& text, HFONT font, Shade s, Align a);
void FocusFrame(HDC dc, const RECT& r);

// A bitmap's pixels, 0x00RRGGBB, rows top first; false when the handle is no bitmap.
bool BitmapPixels(HBITMAP bmp, SIZE* size, std::vector<DWORD>* pixels);
// cx by cy pixels (rows of stride pixels) put at (x, y); where mask is given, the
// pixels whose mask entry is set are left as they are.
void PutPixels(HDC dc, int x, int y, int cx, int cy, const DWORD* pixels, int stride, const std::vector<bool>* mask);

}  // namespace kl::ui

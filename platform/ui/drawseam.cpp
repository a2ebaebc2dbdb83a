// The drawing primitives of the common controls (draw.h), before the drawing
// functions exist: a DC draws nothing and there are no bitmap objects, so each
// primitive accepts its call and does nothing.
#include "draw.h"

namespace kl::ui {

void FillBox(HDC, const RECT&, Shade) {}
void Frame3d(HDC, const RECT&, Edge) {}
void Label(HDC, const RECT&, const std::u16string&, HFONT, Shade, Align) {}
void FocusFrame(HDC, const RECT&) {}

bool BitmapPixels(HBITMAP, SIZE*, std::vector<DWORD>*) { return Fail<bool>(ERROR_INVALID_HANDLE, false); }

void PutPixels(HDC, int, int, int, int, const DWORD*, int, const std::vector<bool>*) {}

}  // namespace kl::ui

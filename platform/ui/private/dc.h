// Device contexts: of windows (GetDC, GetWindowDC, BeginPaint: they draw on the
// top-level window's surface, limited to the window's visible part), of memory
// (CreateCompatibleDC: they draw on the bitmap selected into them) and of the
// screen (GetDC(NULL): it answers questions and draws nowhere). A DC keeps the
// attributes and objects the drawing functions use, SaveDC's stack and the path
// being recorded.
#pragma once

#include "gdi.h"

namespace kl::ui {

struct DcState {
  std::shared_ptr<gdi::Pen> pen;
  std::shared_ptr<gdi::Brush> brush;
  HFONT font = nullptr;
  std::shared_ptr<gdi::Palette> palette;
  COLORREF text = 0, bk = 0xFFFFFF;
  int bkMode = OPAQUE, rop2 = R2_COPYPEN, stretchMode = BLACKONWHITE, polyFill = ALTERNATE, charExtra = 0;
  UINT align = TA_LEFT | TA_TOP;
  POINT pos{}, windowOrg{}, viewportOrg{}, brushOrg{};
  std::optional<gdi::Rects> clip;  // the DC's clip region (device coordinates); none: no clip
};

// A path in device coordinates (28.4 fixed point), as PATHOBJ runs take it.
struct PathFigure {
  std::vector<POINTFIX> pts;
  std::vector<BYTE> bezier;  // per point after the first: part of a Bézier run
  bool closed = false;
};

struct Dc {
  enum Kind { Window, Memory, Screen };
  HDC h = nullptr;
  Kind kind = Window;
  HWND hwnd = nullptr;       // Window: the window it draws in
  bool wholeWindow = false;  // GetWindowDC: the origin is the window's corner, not the client's
  bool paint = false;        // made by BeginPaint
  // Window: the top-level window whose surface it draws on, the device origin on
  // that surface and the part it may draw in (surface coordinates).
  HWND top = nullptr;
  POINT org{};
  gdi::Rects visible;
  std::shared_ptr<gdi::Bitmap> bitmap;  // Memory: the bitmap selected
  DcState st;
  std::vector<DcState> saved;
  bool inPath = false, havePath = false;
  std::vector<PathFigure> path;
};

// The DC behind a handle, or nullptr (the caller holds the lock).
Dc* FindDcLocked(HDC h);
// A new DC of the kind (the caller holds the lock); its handle is in the table.
Dc* NewDcLocked(Dc::Kind kind);
void DeleteDcLocked(HDC h);
// DCs not yet released or deleted.
DWORD LiveDcsLocked();
// Limits BeginPaint's DC to the update rectangle (client coordinates).
void LimitPaintDcLocked(HDC h, const RECT& update);

}  // namespace kl::ui

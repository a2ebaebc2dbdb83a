// What GDI's files share: the objects behind GDI handles (pens, brushes, bitmaps,
// regions, palettes, icons) in one table, the pixel formats of bitmaps and how a
// colour becomes a pixel, regions as lists of disjoint rectangles, the surfaces of
// top-level windows, and the engine objects a drawing is made of. GDI's state is
// guarded by the window manager's mutex (every entry point takes it).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "klwin/wingdi.h"
#include "ui.h"

namespace kl::ui::gdi {

// ---- regions (gdi_region.cpp): disjoint rectangles, none empty ----
using Rects = std::vector<RECT>;
Rects And(const Rects& a, const Rects& b);
Rects Or(const Rects& a, const Rects& b);
Rects Diff(const Rects& a, const Rects& b);
Rects Xor(const Rects& a, const Rects& b);
Rects AndRect(const Rects& a, const RECT& r);
Rects DiffRect(const Rects& a, const RECT& r);
RECT Bounds(const Rects& a);
void Offset(Rects* a, LONG dx, LONG dy);
bool Contains(const Rects& a, LONG x, LONG y);
// The complexity GDI reports: NULLREGION, SIMPLEREGION, COMPLEXREGION.
int Complexity(const Rects& a);
inline Rects One(const RECT& r) { return (r.right > r.left && r.bottom > r.top) ? Rects{r} : Rects{}; }

// ---- pixel formats (gdi_format.cpp) ----
struct Format {
  enum Kind { Bgr, Fields, Indexed } kind = Bgr;
  ULONG bpp = 32;
  std::vector<COLORREF> table;  // Indexed: the colours of the indices
  DWORD masks[3] = {0xFF0000, 0xFF00, 0xFF};
  bool monoDdb = false;  // a device-dependent 1-bit bitmap: blits use text and background colours
  ULONG EngFormat() const;
};
Format ScreenFormat();
Format MonoFormat();
// The pixel nearest a colour (PALETTEINDEX and PALETTERGB values resolved by the
// caller); the colour of a pixel.
ULONG PixelOf(const Format& f, COLORREF c);
COLORREF ColorOf(const Format& f, ULONG pixel);
// Pixel access on an engine bitmap's bits (any of 1, 4, 8, 16, 24, 32 bits).
ULONG ReadPixel(const SURFOBJ* so, LONG x, LONG y);
void WritePixel(SURFOBJ* so, LONG x, LONG y, ULONG v);

// ---- objects (gdi_objects.cpp) ----
constexpr UINT kObjIcon = 0x100;  // icons share the table (they hold bitmaps)

struct Object {
  explicit Object(UINT t);
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  const UINT type;
  bool stock = false;  // never deleted
};

struct Pen : Object {
  Pen() : Object(OBJ_PEN) {}
  UINT style = PS_SOLID;
  int width = 0;
  COLORREF color = 0;
};

struct Bitmap;

struct Brush : Object {
  Brush() : Object(OBJ_BRUSH) {}
  UINT style = BS_SOLID;
  COLORREF color = 0;
  ULONG hatch = 0;
  std::shared_ptr<Bitmap> pattern;  // BS_PATTERN, BS_DIBPATTERNPT (a copy)
};

struct Bitmap : Object {
  Bitmap() : Object(OBJ_BITMAP) {}
  ~Bitmap() override;
  HSURF hs = nullptr;
  SURFOBJ* so = nullptr;
  Format fmt;
  bool dib = false;          // a DIB section: bits of its own, its header kept
  BITMAPINFOHEADER bih{};
  std::unique_ptr<BYTE[]> dibBits;
  int selected = 0;          // memory DCs it is selected into
  LONG Width() const { return so ? so->sizlBitmap.cx : 0; }
  LONG Height() const { return so ? so->sizlBitmap.cy : 0; }
};

struct Region : Object {
  Region() : Object(OBJ_REGION) {}
  Rects rects;
};

struct Palette : Object {
  Palette() : Object(OBJ_PAL) {}
  std::vector<PALETTEENTRY> entries;
};

struct Icon : Object {
  Icon() : Object(kObjIcon) {}
  std::shared_ptr<Bitmap> color, mask;  // the mask's 1 bits keep the screen
  int cx = 0, cy = 0;
  POINT hot{};
  bool isIcon = true;
};

HGDIOBJ AddLocked(std::shared_ptr<Object> o);
std::shared_ptr<Object> ObjectLocked(HGDIOBJ h);
template <class T>
std::shared_ptr<T> ObjectAsLocked(HGDIOBJ h, UINT type) {
  auto o = ObjectLocked(h);
  return o && o->type == type ? std::static_pointer_cast<T>(o) : nullptr;
}
HGDIOBJ HandleOfLocked(const Object* o);  // 0 for an object not in the table
void RemoveLocked(HGDIOBJ h);
std::shared_ptr<Pen> StockPenLocked(int i);
std::shared_ptr<Brush> StockBrushLocked(int i);
std::shared_ptr<Palette> DefaultPaletteLocked();
std::shared_ptr<Bitmap> StockBitmapLocked();  // the 1 x 1 monochrome bitmap of a new memory DC
// A bitmap of the format, zero-filled (white for a monochrome one is the caller's).
std::shared_ptr<Bitmap> NewBitmap(LONG cx, LONG cy, const Format& fmt);
// A DIB section over bits of its own for a header the caller has checked.
std::shared_ptr<Bitmap> NewDibSection(const BITMAPINFOHEADER& bih, const Format& fmt);
// Every object made and not yet destroyed (stock objects excluded).
DWORD LiveObjects();

// ---- the surfaces of top-level windows (gdi_window.cpp) ----
struct WindowSurface {
  ~WindowSurface();
  HSURF hs = nullptr;
  SURFOBJ* so = nullptr;
  LONG cx = 0, cy = 0;
  RECT dirty{};  // drawn on since the display last took it (surface coordinates)
  bool painted = false;
  void Touch(const RECT& r);
};
// The surface of a top-level window, made (or remade at a new size: the window is
// then invalidated with its frame) when needed; NULL for a window of no size.
std::shared_ptr<WindowSurface> SurfaceOfLocked(HWND top);
std::shared_ptr<WindowSurface> FindSurfaceLocked(HWND top);
void DropSurfaceLocked(HWND top);
// Where a window's DC draws: the top-level window, the device origin of its client
// area (or window corner) on that window's surface, and the part of the surface it
// may draw in (its own area inside its ancestors', less clipped children and
// siblings).
bool WindowAreaLocked(HWND h, bool whole, HWND* top, POINT* org, Rects* visible);

}  // namespace kl::ui::gdi

namespace kl::ui {
// ---- seeing windows (snapshot.cpp) ----
// Paints every invalid window of the calling thread in the top-level window's tree.
void PaintPendingTree(HWND top);
// A copy of the top-level window's surface (0x00RRGGBB rows) and what was drawn on
// it since the last copy (dirty: then reset); false when it has none.
bool SurfacePixels(HWND top, std::vector<DWORD>* px, LONG* cx, LONG* cy, RECT* dirty);
bool WritePng(const char* path, const std::vector<DWORD>& px, LONG cx, LONG cy);
// The PNG of a top-level window being destroyed, when KL_UI_SNAPSHOT asks for one.
void SnapshotOnDestroy(HWND top);
}  // namespace kl::ui

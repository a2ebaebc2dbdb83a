// How a GDI call becomes engine drawing: the surface a DC draws on with its
// origin and clip, logical to surface coordinates, colours resolved through the
// DC's palette into the surface's pixels, and the engine objects (clip, brush,
// colour translation, path) each drawing is made of, freed when it ends.
#pragma once

#include "dc.h"

namespace kl::ui::gdi {

// Where a DC's drawing lands. Surface coordinates: device coordinates + org.
struct Target {
  SURFOBJ* so = nullptr;
  const Format* fmt = nullptr;
  POINT org{};
  Rects clip;
  std::shared_ptr<WindowSurface> win;  // a window's surface (what was drawn is noted)
  std::shared_ptr<Bitmap> bmp;         // a memory DC's bitmap
  void Touch(const RECT& surfaceRect) const;
};
// The DC's target; false when the DC has nothing to draw on (a screen DC, a window
// of no size). An empty clip draws nothing and succeeds.
bool TargetLocked(const Dc& dc, Target* t);

// Logical to device coordinates (the window and viewport origins).
POINT ToDevice(const Dc& dc, LONG x, LONG y);
RECT ToDeviceRect(const Dc& dc, const RECT& r);  // ordered
// A COLORREF with PALETTEINDEX resolved through the DC's palette.
COLORREF Resolve(const Dc& dc, COLORREF c);

class EngClip {
 public:
  explicit EngClip(const Rects& r);
  ~EngClip();
  EngClip(const EngClip&) = delete;
  EngClip& operator=(const EngClip&) = delete;
  CLIPOBJ* get() const { return co_; }
  bool ok() const { return co_ != nullptr; }

 private:
  CLIPOBJ* co_ = nullptr;
};

class EngXlate {
 public:
  EngXlate() = default;
  ~EngXlate();
  EngXlate(const EngXlate&) = delete;
  EngXlate& operator=(const EngXlate&) = delete;
  // A table of destination pixels for each source index.
  bool Table(const std::vector<ULONG>& table);
  // From one format to another (NULL when nothing changes). Monochrome device
  // bitmaps take the DCs' colours: from one, 0 is the destination's text colour and
  // 1 its background; into one from a table, the source's background colour is 1.
  bool Between(const Format& src, const Format& dst, COLORREF dstText, COLORREF dstBk, COLORREF srcBk);
  XLATEOBJ* get() const { return xo_; }

 private:
  XLATEOBJ* xo_ = nullptr;
};

// A brush realised on a target: solid, hatched or a pattern; a NULL brush (or
// BS_NULL) makes nothing, and ok() stays false.
class EngBrush {
 public:
  EngBrush() = default;
  ~EngBrush();
  EngBrush(const EngBrush&) = delete;
  EngBrush& operator=(const EngBrush&) = delete;
  bool Make(const Dc& dc, const Target& t, const Brush* b);
  bool Solid(const Target& t, ULONG pixel);
  BRUSHOBJ* get() const { return bo_; }
  bool ok() const { return bo_ != nullptr; }
  POINTL org{};

 private:
  BRUSHOBJ* bo_ = nullptr;
  EngXlate xlate_;
};

// The engine's mix of a binary raster operation (foreground and background).
inline MIX MixOf(int rop2) { return static_cast<MIX>(rop2 | (rop2 << 8)); }
// The ROP4 of a ROP3 given as the low byte of a ternary raster-operation code's index.
inline ROP4 Rop4Of(DWORD rop) {
  const ULONG r3 = (rop >> 16) & 0xFF;
  return r3 | (r3 << 8);
}

// Fills surface rectangles (within the target's clip) with a brush and a ROP3
// (pattern and destination), or with a solid pixel.
bool FillLocked(const Dc& dc, const Target& t, const Rects& rects, const Brush* b, BYTE rop3);
bool FillPixelLocked(const Target& t, const Rects& rects, ULONG pixel, BYTE rop3);
// Strokes a path of surface points (28.4) with the DC's pen (nothing for a NULL pen).
bool StrokeLocked(const Dc& dc, const Target& t, const std::vector<PathFigure>& figs);
// Fills a path of surface points with the DC's brush by its fill mode.
bool FillPathLocked(const Dc& dc, const Target& t, const std::vector<PathFigure>& figs);
// A figure through device points, closed or open, moved onto the surface.
PathFigure Figure(const Target& t, const POINT* pts, size_t n, bool closed);

// ---- DIBs (gdi_bitmap.cpp) ----
// A DIB's description, read and checked: the header (a core header widened), the
// pixel format with its colour table or masks, and the sizes of its parts.
struct Dib {
  BITMAPINFOHEADER bih{};
  Format fmt;
  LONG cx = 0, cy = 0;
  bool topDown = false;
  uint64_t stride = 0, imageBytes = 0;
  uint64_t headerBytes = 0;  // header, masks and colour table
  ULONG colors = 0;          // entries of the colour table as given
};
// Reads a BITMAPINFO of avail bytes (UINT64_MAX: a caller's structure, trusted as
// long as its own fields agree). DIB_PAL_COLORS tables index pal. False for
// anything inconsistent: a header size, plane count, bit count or compression not
// known, a width or height of 0 or less, rows that come to more than 256 MB, a
// biSizeImage smaller than the rows, a table or masks past avail.
bool ReadDibInfo(const void* p, uint64_t avail, UINT usage, const Palette* pal, Dib* out);
// A packed DIB (header, table, then the rows) of size bytes: the rows must fit too.
bool ReadPackedDib(const void* p, uint64_t size, UINT usage, const Palette* pal, Dib* out, const BYTE** bits);

// An engine bitmap over a DIB's rows (not copied).
class DibSurface {
 public:
  DibSurface(const Dib& d, const void* bits);
  ~DibSurface();
  DibSurface(const DibSurface&) = delete;
  DibSurface& operator=(const DibSurface&) = delete;
  bool ok() const { return so_ != nullptr; }
  SURFOBJ* so() const { return so_; }

 private:
  HSURF hs_ = nullptr;
  SURFOBJ* so_ = nullptr;
};

// A block transfer onto a target: dev in device coordinates (not ordered: a
// mirrored destination flips), from src (NULL when the operation has no source)
// of format srcFmt, srcRect in its surface coordinates, by the ROP3 of rop,
// stretched when the sizes differ.
bool BlitLocked(const Dc& dst, const Target& td, const RECT& dev, SURFOBJ* src, const Format& srcFmt, COLORREF srcBk,
                const RECT& srcRect, DWORD rop, int stretchMode);

}  // namespace kl::ui::gdi

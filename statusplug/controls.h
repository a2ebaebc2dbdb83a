// The status window's own controls, attached to controls of its templates: the
// animated picture (BMP256Ctrl), the segmented gauge with its bars (RemainGauge,
// RemainElement), the two-colour level bar (LevelBar), the owner-drawn arrow button
// (ArrowButton) and the percentage label (PercentLabel). Colours are 0x00BBGGRR.
#pragma once

#include <windows.h>

#include "klmfc.h"

namespace monplug {

// The default colours of the bars: window text on the window's background.
constexpr COLORREF kWindowTextColour = 0x000000;
constexpr COLORREF kWindowColour = 0xFFFFFF;

// The filled and empty parts of a bar over rect (right and bottom exclusive) for a
// value within min..max, filling from the left (0), top (1), right (2) or bottom (3).
// FALSE, with both parts the whole rectangle, when the bar is empty.
BOOL SplitBar(const RECT& rect, int orientation, int value, int min, int max, RECT* filled, RECT* empty);

// Where a bitmap resource keeps its colours and bits, and whether it wants a palette.
struct DibLayout {
  int colours;        // the colour count of the header
  DWORD colourTable;  // offset of the colour table
  DWORD bits;         // offset of the pixel bits
  BOOL palette;       // 256 colours on a palette display of 5 to 8 bits per pixel
};
// FALSE for a resource too short for its header, colour table or bits.
BOOL LayoutOfDib(const BYTE* dib, DWORD size, int displayBits, BOOL paletteDisplay, DibLayout* out);

class RemainElement : public CObject {
  DECLARE_DYNAMIC(RemainElement)

 public:
  RemainElement(int orientation, const RECT& inclusive);
  void SetValue(int v) { value = v, Recompute(); }
  void SetMin(int v) { min = v, Recompute(); }
  void SetMax(int v) { max = v, Recompute(); }
  void SetRange(int lo, int hi) { min = lo, max = hi, Recompute(); }
  void SetForeColour(COLORREF c) { foreColour = c, Recompute(); }
  void SetBackColour(COLORREF c) { backColour = c, Recompute(); }
  void SetOrientation(int o) { orientation = o, Recompute(); }
  void SetBounds(const RECT& inclusive);

  int value = 0, max = 100, min = 0, orientation;
  COLORREF foreColour = kWindowTextColour, backColour = kWindowColour;
  RECT filledRect{}, emptyRect{}, bounds{};

 private:
  void Recompute();
};

class RemainGauge : public CStatic {
 public:
  static constexpr int kMaxElements = 8;
  RemainGauge() = default;
  ~RemainGauge() override;
  // Adds an element (owned); FALSE when there is no room or memory.
  BOOL AddElement(int orientation, const RECT& inclusive);
  RemainElement* Element(int index) const { return index >= 0 && index < count_ ? elements_[index] : nullptr; }
  int ElementCount() const { return count_; }
  void RemoveElement(int index);
  // The picture (not owned) shows where it is not transparentColour; returns the previous picture.
  HBITMAP Init(HBITMAP picture, int width, int height, COLORREF transparentColour);
  void Redraw(BOOL invalidate);
  void SetLevels(int count, int percent, BOOL invalidate);
  BOOL Initialised() const { return initialised_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 protected:
  void OnPaint();
  DECLARE_MESSAGE_MAP()

 private:
  RemainElement* elements_[kMaxElements] = {};
  int count_ = 0;
  int width_ = 0, height_ = 0;
  BOOL initialised_ = FALSE;
  COLORREF transparent_ = 0;
  HBITMAP picture_ = nullptr;
  // The drawing surface: a memory context holding the work bitmap (the bitmap it
  // held when made is put back before it goes), and the mask, white where the
  // picture is transparent.
  CDC surface_;
  HGDIOBJ firstBitmap_ = nullptr;
  CBitmap work_, mask_;
};

class BMP256Ctrl : public CStatic {
 public:
  static constexpr UINT_PTR kAnimationTimer = 20;
  static constexpr UINT kFrameMs = 500;
  ~BMP256Ctrl() override;
  void SetSize(int width, int height) { width_ = width, height_ = height; }
  int SetBitmap(int number);
  int SetFrames(int count, const int* numbers);
  void StopAnimation();
  int Bitmap() const { return bitmap_; }
  int FrameCount() const { return frameCount_; }
  const int* Frames() const { return frames_; }
  UINT_PTR Timer() const { return timer_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 protected:
  void OnTimer(UINT_PTR id);
  void OnPaint();
  DECLARE_MESSAGE_MAP()

 private:
  int width_ = 0, height_ = 0;
  int bitmap_ = 0;
  int* frames_ = nullptr;
  int index_ = 0, frameCount_ = 0;
  UINT_PTR timer_ = 0;
};

class LevelBar : public CStatic {
 public:
  explicit LevelBar(int orientation = 0) : orientation(orientation) {}
  void SetValue(int v, BOOL redraw) { value = v, Changed(redraw); }
  void SetMin(int v, BOOL redraw) { min = v, Changed(redraw); }
  void SetMax(int v, BOOL redraw) { max = v, Changed(redraw); }
  void SetRange(int lo, int hi, BOOL redraw) { min = lo, max = hi, Changed(redraw); }
  void SetForeColour(COLORREF c, BOOL redraw) { foreColour = c, Changed(redraw); }
  void SetBackColour(COLORREF c, BOOL redraw) { backColour = c, Changed(redraw); }
  void SetOrientation(int o, BOOL redraw) { orientation = o, Changed(redraw); }

  int value = 0, max = 100, min = 0, orientation;
  COLORREF foreColour = kWindowTextColour, backColour = kWindowColour;
  BOOL empty = TRUE;
  RECT filledRect{}, emptyRect{}, clientRect{};

 protected:
  void OnPaint();
  void OnSize(UINT type, int cx, int cy);
  DECLARE_MESSAGE_MAP()

 private:
  void Recompute();
  void Changed(BOOL redraw);
};

class ArrowButton : public CButton {
 public:
  // The caption from the current resource module.
  void SetCaption(UINT id) { caption.LoadString(id); }
  void SetArrow(int width, int height, int offset) { arrowWidth = width, arrowHeight = height, arrowOffset = offset; }
  void DrawItem(LPDRAWITEMSTRUCT item) override;

  int arrowOffset = 0, arrowHeight = 0, arrowWidth = 0;
  CString caption;

 protected:
  void OnSetFocus(HWND other);
  void OnKillFocus(HWND other);
  DECLARE_MESSAGE_MAP()
};

class PercentLabel : public CStatic {
 public:
  void SetPercent(int v, BOOL force);
  int value = 0;
};

}  // namespace monplug

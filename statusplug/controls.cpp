// The controls' state: bar splits, gauge levels, the picture's frames and their
// timer. Their drawing is in paint.cpp.
#include "controls.h"

#include <cstdio>
#include <cstring>

#include "objmem.h"

namespace monplug {

// Turns values and sizes into the rectangles, levels and frame numbers that the controls hold.
// RemainGauge::SetLevels shares a percentage among its elements, and each element splits its
// bounds again through SplitBar; LevelBar takes the same path over its client rectangle.
// BMP256Ctrl keeps its own copy of the frame numbers, which timer messages step through SetBitmap;
// SetFrames and StopAnimation kill the timer before they free that copy. BMP256Ctrl and LevelBar
// show a change by invalidating the window, so setters can run before one is attached.
BOOL SplitBar(const RECT& rect, int orientation, int value, int min, int max, RECT* filled, RECT* empty) {
  *filled = *empty = rect;
  // Catches a value at or below min and a range that is empty or reversed, so max - min is
  // positive in the division below.
  if ((value < max ? value : max) <= min) return FALSE;
  int start, end;
  switch (orientation) {
    case 1: start = rect.top, end = rect.bottom - 1; break;
    case 2: start = rect.right - 1, end = rect.left; break;
    case 3: start = rect.bottom - 1, end = rect.top; break;
    default: start = rect.left, end = rect.right - 1; break;
  }
  // pos is a pixel inside the bar, hence the + 1 where it becomes an exclusive edge. From the
  // right or bottom end - start is negative and the same formula runs backwards.
  const int pos = start + (value - min) * (end - start) / (max - min);
  switch (orientation) {
    case 1: filled->bottom = empty->top = pos + 1; break;
    case 2: filled->left = empty->right = pos; break;
    case 3: filled->top = empty->bottom = pos; break;
    default: filled->right = empty->left = pos + 1; break;
  }
  return TRUE;
}

BOOL LayoutOfDib(const BYTE* dib, DWORD size, int displayBits, BOOL paletteDisplay, DibLayout* out) {
  if (!dib || size < 12) return FALSE;
  DWORD header;
  std::memcpy(&header, dib, 4);
  if (header != 12 && (header < 16 || header > size)) return FALSE;
  WORD bitCount;
  // The 12-byte header has 16-bit sizes, so its bit count is at offset 10. The 16-byte minimum
  // above covers the other read, at 14.
  std::memcpy(&bitCount, dib + (header == 12 ? 10 : 14), 2);
  if (bitCount == 0 || bitCount > 32) return FALSE;
  DWORD used = 0;
  if (header >= 36) std::memcpy(&used, dib + 32, 4);
  const DWORD all = bitCount < 24 ? 1u << bitCount : 0;
  if (used > 256 || (all && used > all)) return FALSE;
  out->colours = static_cast<int>(used ? used : bitCount <= 16 ? 1u << bitCount : 0);
  out->colourTable = header;
  if (header == 12) {
    out->bits = 12 + (bitCount == 24 ? 0 : 3 * (1u << bitCount));
  } else {
    const DWORD colours = used ? used : (bitCount == 24 ? 0 : all);
    // Entries take 4 bytes here, against 3 after the 12-byte header: 8 bits with no count given
    // put the bits at 40 + 4 * 256 = 1064.
    out->bits = header + 4 * colours;
  }
  out->palette = out->colours == 256 && displayBits >= 5 && displayBits <= 8 && paletteDisplay;
  return out->bits <= size;
}

// ---- RemainElement ----
IMPLEMENT_DYNAMIC(RemainElement, CObject)

RemainElement::RemainElement(int o, const RECT& inclusive) : orientation(o) { SetBounds(inclusive); }

void RemainElement::SetBounds(const RECT& inclusive) {
  bounds = {inclusive.left, inclusive.top, inclusive.right + 1, inclusive.bottom + 1};
  Recompute();
}

// SplitBar leaves both parts whole for an empty bar, so the filled one is collapsed to nothing and
// the empty one keeps the full bounds.
void RemainElement::Recompute() {
  if (!SplitBar(bounds, orientation, value, min, max, &filledRect, &emptyRect)) {
    filledRect.right = filledRect.left;
    filledRect.bottom = filledRect.top;
  }
}

// ---- RemainGauge ----
BEGIN_MESSAGE_MAP(RemainGauge, CStatic)
  ON_WM_PAINT()
END_MESSAGE_MAP()

BOOL RemainGauge::AddElement(int orientation, const RECT& inclusive) {
  if (count_ >= kMaxElements) return FALSE;
  RemainElement* e = NewObject<RemainElement>(orientation, inclusive);
  if (!e) return FALSE;
  elements_[count_++] = e;
  return TRUE;
}

void RemainGauge::RemoveElement(int index) {
  if (index < 0 || index >= count_) return;
  DeleteObject(elements_[index]);
  // Closing the gap keeps slots 0 to count_ - 1 filled, which SetLevels relies on; later elements
  // move down one index.
  for (int i = index; i + 1 < count_; ++i) elements_[i] = elements_[i + 1];
  elements_[--count_] = nullptr;
}

void RemainGauge::SetLevels(int count, int percent, BOOL invalidate) {
  if (count <= 0) return;
  if (count > count_) count = count_;
  percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  int lo = 0;
  for (int i = 0; i < count; ++i) {
    // Each element covers the span lo..hi of the percentage. Three elements end at 33, 66 and 100,
    // so 50 % gives 100, 51 and 0. At most eight elements keep hi - lo above zero.
    const int hi = 100 * (i + 1) / count;
    const int v = percent >= hi ? 100 : percent > lo ? (percent - lo) * 100 / (hi - lo) : 0;
    elements_[i]->SetValue(v);
    lo = hi;
  }
  Redraw(invalidate);
}

// ---- BMP256Ctrl ----
BEGIN_MESSAGE_MAP(BMP256Ctrl, CStatic)
  ON_WM_TIMER()
  ON_WM_PAINT()
END_MESSAGE_MAP()

BMP256Ctrl::~BMP256Ctrl() { FreeBytes(frames_); }

int BMP256Ctrl::SetBitmap(int number) {
  bitmap_ = number;
  if (m_hWnd) Invalidate(TRUE);
  return 1;
}

int BMP256Ctrl::SetFrames(int count, const int* numbers) {
  if (count <= 0 || !numbers) return 0;
  if (timer_) {
    KillTimer(timer_);
    timer_ = 0;
  }
  FreeBytes(frames_);
  frames_ = nullptr;
  frameCount_ = 0;
  if (count == 1) {
    SetBitmap(numbers[0]);
    return 1;
  }
  frames_ = reinterpret_cast<int*>(NewBytes(static_cast<DWORD>(count) * sizeof(int)));
  // Without memory for the copy the last frame is shown still, and 0 tells the caller.
  if (!frames_) {
    SetBitmap(numbers[count - 1]);
    return 0;
  }
  for (int i = 0; i < count; ++i) frames_[i] = numbers[i];
  frameCount_ = count;
  index_ = 0;
  SetBitmap(frames_[0]);
  timer_ = SetTimer(kAnimationTimer, kFrameMs) ? kAnimationTimer : 0;
  return 1;
}

void BMP256Ctrl::StopAnimation() {
  if (timer_) KillTimer(timer_);
  timer_ = 0;
  FreeBytes(frames_);
  frames_ = nullptr;
  frameCount_ = 0;
}

void BMP256Ctrl::OnTimer(UINT_PTR id) {
  // A WM_TIMER already queued can arrive after KillTimer, when the frames are gone; the checks
  // keep it from indexing them.
  if (id != kAnimationTimer || !timer_ || frameCount_ == 0) {
    Default();
    return;
  }
  index_ = index_ + 1 < frameCount_ ? index_ + 1 : 0;
  SetBitmap(frames_[index_]);
}

// ---- LevelBar ----
BEGIN_MESSAGE_MAP(LevelBar, CStatic)
  ON_WM_PAINT()
  ON_WM_SIZE()
END_MESSAGE_MAP()

void LevelBar::Recompute() { empty = !SplitBar(clientRect, orientation, value, min, max, &filledRect, &emptyRect); }

void LevelBar::Changed(BOOL redraw) {
  Recompute();
  if (redraw && m_hWnd) Invalidate(FALSE);
}

void LevelBar::OnSize(UINT, int, int) {
  Default();
  GetClientRect(&clientRect);
  Changed(TRUE);
}

// ---- ArrowButton ----
BEGIN_MESSAGE_MAP(ArrowButton, CButton)
  ON_WM_SETFOCUS()
  ON_WM_KILLFOCUS()
END_MESSAGE_MAP()

void ArrowButton::OnSetFocus(HWND) {
  Default();
  ::InvalidateRect(GetParent(), nullptr, FALSE);
}

void ArrowButton::OnKillFocus(HWND) {
  Default();
  ::InvalidateRect(GetParent(), nullptr, FALSE);
}

// ---- PercentLabel ----
void PercentLabel::SetPercent(int v, BOOL force) {
  value = v;
  char text[16] = "";
  // The width of 3 pads 5 to two spaces and "5%".
  if (force || v != 0) std::snprintf(text, sizeof text, "%3d%%", v);
  SetWindowText(text);
}

}  // namespace monplug

// Image lists: images of one size kept as pixels (and masks) of their own, copied
// from the caller's bitmaps and drawn into a DC through the drawing primitives.
// Handles are checked against the live lists, so a destroyed or made-up handle is
// refused rather than followed.
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "draw.h"
#include "klwin/commctrl.h"

// Keeps a list's images side by side in one wide strip. A pixel row of the strip is cx * capacity
// long, not cx * count, and the mask shares that layout. The add calls read the caller's bitmaps
// first; AddPixels then takes the lock, finds the list, lets Reserve widen the strip and copies.
// ImageList_Draw goes the other way: it copies one image out under the lock and paints after
// releasing it. One mutex guards both the set of live lists and their contents.
struct KLImageList {
  int cx = 0, cy = 0;
  UINT flags = 0;
  int grow = 4;
  COLORREF bk = CLR_NONE;
  // One row of cx * count pixels per pixel row of an image, images side by side.
  std::vector<DWORD> pixels;
  std::vector<bool> mask;  // set: transparent
  int count = 0, capacity = 0;
};

namespace kl::ui {
namespace {

// Allocated once and not freed, so a call made while static objects are destroyed at exit still
// finds a mutex. Lists() does the same for the set.
std::mutex& ListsMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::set<KLImageList*>& Lists() {
  static auto* s = new std::set<KLImageList*>;
  return *s;
}

// The list behind a handle while the lock is held, or nullptr.
KLImageList* Live(HIMAGELIST h) {
  // The handle is only a key here and is not followed. The result holds only as long as the lock
  // does, since ImageList_Destroy deletes the list under the same mutex.
  return Lists().count(h) ? h : nullptr;
}

// Turns a COLORREF (0x00BBGGRR) into the 0x00RRGGBB order the pixels are compared and filled in:
// RGB(255, 0, 0) is 0x0000FF and becomes 0xFF0000. The top byte is dropped.
DWORD Swap(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// Makes room for n more images.
void Reserve(KLImageList& l, int n) {
  if (l.count + n <= l.capacity) return;
  // Grows by at least grow images: with 4 of 4 used and grow 4, adding one gives max(5, 8) = 8.
  const int cap = std::max(l.count + n, l.capacity + l.grow);
  const size_t oldRow = static_cast<size_t>(l.cx) * l.capacity, newRow = static_cast<size_t>(l.cx) * cap;
  std::vector<DWORD> px(newRow * l.cy, 0);
  std::vector<bool> mk(newRow * l.cy, false);
  // A wider strip has a longer stride, so rows move one by one: with cx 16 and capacity going from
  // 4 to 8, the first pixel of row 1 moves from 64 to 128.
  for (int y = 0; y < l.cy; ++y)
    for (size_t x = 0; x < oldRow; ++x) {
      px[y * newRow + x] = l.pixels[y * oldRow + x];
      mk[y * newRow + x] = l.mask[y * oldRow + x];
    }
  // Both new buffers exist by now, so a failed allocation leaves the list as it was.
  l.pixels.swap(px);
  l.mask.swap(mk);
  l.capacity = cap;
}

// Adds the images of a bitmap's pixels; maskOf says which pixels are transparent.
template <class MaskOf>
int AddPixels(HIMAGELIST h, const SIZE& size, const std::vector<DWORD>& px, MaskOf maskOf) {
  std::lock_guard<std::mutex> g(ListsMutex());
  KLImageList* l = Live(h);
  if (!l) return Fail<int>(ERROR_INVALID_HANDLE, -1);
  // Whole images only: a bitmap 50 wide gives 3 images of 16 and its last 2 columns are ignored,
  // as are rows below cy.
  const int n = size.cx / l->cx;
  if (n <= 0 || size.cy < l->cy) return Fail<int>(ERROR_INVALID_PARAMETER, -1);
  Reserve(*l, n);
  const size_t row = static_cast<size_t>(l->cx) * l->capacity;
  for (int k = 0; k < n; ++k)
    for (int y = 0; y < l->cy; ++y)
      for (int x = 0; x < l->cx; ++x) {
        const size_t from = static_cast<size_t>(y) * size.cx + static_cast<size_t>(k) * l->cx + x;
        // New images go after the existing ones: with cx 16, count 2, k 1, x 5 and y 0, pixel 21
        // of the bitmap lands at 53.
        const size_t to = static_cast<size_t>(y) * row + static_cast<size_t>(l->count + k) * l->cx + x;
        l->pixels[to] = px[from];
        // A list without ILC_MASK keeps its mask clear, so its images are opaque whatever mask or
        // key colour came with them.
        l->mask[to] = (l->flags & ILC_MASK) && maskOf(from);
      }
  const int first = l->count;
  l->count += n;
  return first;
}

}  // namespace
}  // namespace kl::ui

using namespace kl::ui;

KLAPI HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int cInitial, int cGrow) noexcept try {
  // Sizes a list can hold: every count of pixels below 2^28.
  if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096 || cInitial < 0 || cInitial > 4096 || cGrow < 0)
    return kl::Fail<HIMAGELIST>(ERROR_INVALID_PARAMETER, nullptr);
  auto l = std::make_unique<KLImageList>();
  l->cx = cx;
  l->cy = cy;
  l->flags = flags;
  l->grow = std::clamp(cGrow, 1, 4096);
  Reserve(*l, cInitial);
  std::lock_guard<std::mutex> g(ListsMutex());
  // Inserted before release(), so a failing insert still frees the list through the unique_ptr.
  Lists().insert(l.get());
  return l.release();
} KL_CATCH(nullptr)

KLAPI BOOL ImageList_Destroy(HIMAGELIST h) noexcept try {
  std::lock_guard<std::mutex> g(ListsMutex());
  if (!Live(h)) return kl::Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  Lists().erase(h);
  delete h;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI int ImageList_Add(HIMAGELIST h, HBITMAP image, HBITMAP mask) noexcept try {
  SIZE size{}, msize{};
  std::vector<DWORD> px, mk;
  if (!BitmapPixels(image, &size, &px)) return -1;
  // A mask smaller than the image in either direction is ignored, and the image is added opaque.
  const bool haveMask = mask && BitmapPixels(mask, &msize, &mk) && msize.cx >= size.cx && msize.cy >= size.cy;
  // A mask's white pixels are the transparent ones.
  return AddPixels(h, size, px, [&](size_t i) {
    if (!haveMask) return false;
    // The mask may be wider than the image, so the index is split and rebuilt: with widths 32 and
    // 40, pixel 35 is row 1, column 3, which is 43 in the mask. Any colour but black counts as
    // transparent.
    const size_t y = i / static_cast<size_t>(size.cx), x = i % static_cast<size_t>(size.cx);
    return (mk[y * static_cast<size_t>(msize.cx) + x] & 0xFFFFFF) != 0;
  });
} KL_CATCH(-1)

KLAPI int ImageList_AddMasked(HIMAGELIST h, HBITMAP image, COLORREF crMask) noexcept try {
  SIZE size{};
  std::vector<DWORD> px;
  if (!BitmapPixels(image, &size, &px)) return -1;
  const DWORD key = Swap(crMask);
  return AddPixels(h, size, px, [&](size_t i) { return (px[i] & 0xFFFFFF) == key; });
} KL_CATCH(-1)

KLAPI BOOL ImageList_Remove(HIMAGELIST h, int i) noexcept try {
  std::lock_guard<std::mutex> g(ListsMutex());
  KLImageList* l = Live(h);
  if (!l) return kl::Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  // -1 empties the list but keeps its capacity for later adds.
  if (i == -1) {
    l->count = 0;
    return TRUE;
  }
  if (i < 0 || i >= l->count) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  const size_t row = static_cast<size_t>(l->cx) * l->capacity;
  // Closes the gap in each row: removing image 1 of 5 moves images 2 to 4 into slots 1 to 3, so
  // later indexes drop by one. The old pixels in slot 4 stay until an add overwrites them.
  for (int y = 0; y < l->cy; ++y) {
    auto line = static_cast<size_t>(y) * row;
    std::copy(l->pixels.begin() + line + static_cast<size_t>(i + 1) * l->cx,
              l->pixels.begin() + line + static_cast<size_t>(l->count) * l->cx,
              l->pixels.begin() + line + static_cast<size_t>(i) * l->cx);
    std::copy(l->mask.begin() + line + static_cast<size_t>(i + 1) * l->cx,
              l->mask.begin() + line + static_cast<size_t>(l->count) * l->cx,
              l->mask.begin() + line + static_cast<size_t>(i) * l->cx);
  }
  --l->count;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI int ImageList_GetImageCount(HIMAGELIST h) noexcept try {
  std::lock_guard<std::mutex> g(ListsMutex());
  KLImageList* l = Live(h);
  return l ? l->count : 0;
} KL_CATCH(0)

KLAPI BOOL ImageList_GetIconSize(HIMAGELIST h, int* cx, int* cy) noexcept try {
  std::lock_guard<std::mutex> g(ListsMutex());
  KLImageList* l = Live(h);
  if (!l || !cx || !cy) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  *cx = l->cx;
  *cy = l->cy;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI COLORREF ImageList_SetBkColor(HIMAGELIST h, COLORREF bk) noexcept try {
  std::lock_guard<std::mutex> g(ListsMutex());
  KLImageList* l = Live(h);
  if (!l) return kl::Fail<COLORREF>(ERROR_INVALID_HANDLE, CLR_NONE);
  COLORREF old = l->bk;
  l->bk = bk;
  return old;
} KL_CATCH(CLR_NONE)

KLAPI COLORREF ImageList_GetBkColor(HIMAGELIST h) noexcept try {
  std::lock_guard<std::mutex> g(ListsMutex());
  KLImageList* l = Live(h);
  return l ? l->bk : CLR_NONE;
} KL_CATCH(CLR_NONE)

KLAPI BOOL ImageList_Draw(HIMAGELIST h, int i, HDC dc, int x, int y, UINT style) noexcept try {
  std::vector<DWORD> px;
  std::vector<bool> mk;
  int cx, cy;
  bool masked;
  {
    // The image is copied out so that PutPixels runs without this lock; the list may change or be
    // destroyed meanwhile.
    std::lock_guard<std::mutex> g(ListsMutex());
    KLImageList* l = Live(h);
    if (!l) return kl::Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (i < 0 || i >= l->count) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    cx = l->cx;
    cy = l->cy;
    const size_t row = static_cast<size_t>(l->cx) * l->capacity;
    px.resize(static_cast<size_t>(cx) * cy);
    mk.resize(px.size());
    for (int r = 0; r < cy; ++r)
      for (int c = 0; c < cx; ++c) {
        const size_t from = static_cast<size_t>(r) * row + static_cast<size_t>(i) * cx + c, to = static_cast<size_t>(r) * cx + c;
        px[to] = l->pixels[from];
        mk[to] = l->mask[from];
      }
    masked = (l->flags & ILC_MASK) != 0;
    // Tested before masked, so it works for a list without ILC_MASK too: its mask is clear and the
    // result is all black.
    if (style & ILD_MASK) {
      // The mask itself: black where the image shows, white where it is transparent.
      for (size_t k = 0; k < px.size(); ++k) px[k] = mk[k] ? 0xFFFFFF : 0;
      masked = false;
    } else if (masked && !(style & ILD_TRANSPARENT) && l->bk != CLR_NONE) {
      // Drawn whole, its transparent part in the list's background colour.
      const DWORD bk = Swap(l->bk == CLR_DEFAULT ? RGB(255, 255, 255) : l->bk);
      for (size_t k = 0; k < px.size(); ++k)
        if (mk[k]) px[k] = bk;
      masked = false;
    }
  }
  PutPixels(dc, x, y, cx, cy, px.data(), cx, masked ? &mk : nullptr);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI DWORD KLTestImageListCount(void) noexcept {
  std::lock_guard<std::mutex> g(ListsMutex());
  return static_cast<DWORD>(Lists().size());
}

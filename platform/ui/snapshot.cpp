// How a window is seen without a display: what is pending in a top-level window's
// tree is painted onto its surface, and the surface is written as a PNG file
// (libpng). KL_UI_SNAPSHOT names a folder where every top-level window is written as
// it is destroyed, as the person last saw it.
#include <png.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dc.h"
#include "klwin/uidisplay.h"

namespace kl::ui {

// A snapshot goes through three stages: pending painting is carried out for the top-level window
// and its descendants, the surface is copied into a plain pixel array under the lock, and the
// array is encoded as a PNG or handed to the caller. The two exported functions share the first
// two stages and accept a child window, which they resolve to its top-level window. Painting has
// to come before the copy, or the picture would show stale content.
void PaintPendingTree(HWND top) {
  {
    Guard g = Lock();
    gdi::SurfaceOfLocked(top);
  }
  // A window painted may make others invalid (a parent over its children): a few rounds.
  for (int round = 0; round < 8; ++round) {
    // Handles are gathered under the lock and painted after it is released, since painting runs
    // window procedures.
    std::vector<HWND> due;
    {
      Guard g = Lock();
      std::vector<HWND> tree{top};
      DescendantsLocked(top, &tree);
      for (HWND h : tree) {
        Window* w = FindLocked(h);
        // Windows of other threads, hidden ones and those with redraw off are passed over; they
        // stay invalid and do not keep the rounds going.
        if (w && w->invalid && w->thread == GetCurrentThreadId() && VisibleLocked(*w) && !w->noRedraw) due.push_back(h);
      }
    }
    if (due.empty()) return;
    for (HWND h : due) UpdateWindow(h);
  }
}

bool SurfacePixels(HWND top, std::vector<DWORD>* px, LONG* cx, LONG* cy, RECT* dirty) {
  Guard g = Lock();
  auto s = gdi::FindSurfaceLocked(top);
  if (!s || !s->so) return false;
  *cx = s->cx;
  *cy = s->cy;
  px->resize(static_cast<size_t>(s->cx) * static_cast<size_t>(s->cy));
  // Copied row by row because lDelta, the byte distance between rows, need not equal the packed
  // width; the signed offset also allows a negative one.
  for (LONG y = 0; y < s->cy; ++y) {
    const auto* row = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(s->so->pvScan0) +
                                                     static_cast<ptrdiff_t>(y) * s->so->lDelta);
    std::copy(row, row + s->cx, px->data() + static_cast<size_t>(y) * static_cast<size_t>(s->cx));
  }
  if (dirty) *dirty = s->dirty;
  // The dirty area is reset on every successful read, even when the caller passed null for it.
  s->dirty = RECT{};
  return true;
}

bool WritePng(const char* path, const std::vector<DWORD>& px, LONG cx, LONG cy) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row(static_cast<size_t>(cx) * 3);
  bool ok = png && info;
  // With no error handlers given, libpng reports a failure by jumping back here with a nonzero
  // value; the row buffer is created earlier so that the jump does not skip its destructor.
  if (ok && setjmp(png_jmpbuf(png))) {
    ok = false;
  } else if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(cx), static_cast<png_uint_32>(cy), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (LONG y = 0; y < cy; ++y) {
      for (LONG x = 0; x < cx; ++x) {
        const DWORD v = px[static_cast<size_t>(y) * static_cast<size_t>(cx) + static_cast<size_t>(x)];
        // Pixels are 0x00RRGGBB and PNG wants red first: 0x00123456 is written as 12, 34, 56, and
        // the top byte is dropped.
        row[3 * static_cast<size_t>(x)] = static_cast<png_byte>(v >> 16);
        row[3 * static_cast<size_t>(x) + 1] = static_cast<png_byte>(v >> 8);
        row[3 * static_cast<size_t>(x) + 2] = static_cast<png_byte>(v);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // fclose stands first so the file is closed even after a failed encode; its result counts
  // because buffered data may only fail to be written then.
  return std::fclose(f) == 0 && ok;
}

void SnapshotOnDestroy(HWND top) {
  const char* dir = std::getenv("KL_UI_SNAPSHOT");
  if (!dir || !*dir) return;
  {
    // Only a window that was drawn at some time.
    Guard g = Lock();
    if (!gdi::FindSurfaceLocked(top)) return;
  }
  static std::atomic<int> seq{0};
  WCHAR title[64] = {};
  GetWindowTextW(top, title, 64);
  std::string name;
  for (int i = 0; title[i] && name.size() < 40; ++i) {
    const WCHAR c = title[i];
    // The range test comes first, as isalnum is only defined for unsigned char values and EOF.
    // Other characters become underscores, so a title cannot add path separators: "Test printer"
    // gives "Test_printer".
    name.push_back((c < 0x80 && (std::isalnum(c) || c == '-')) ? static_cast<char>(c) : '_');
  }
  char file[32];
  // The running number keeps windows with the same title apart within one process, as in
  // 001-Test_printer.png.
  std::snprintf(file, sizeof file, "%03d-", ++seq);
  const std::string path = std::string(dir) + "/" + file + (name.empty() ? "window" : name) + ".png";
  KLUiSnapshot(top, path.c_str());
}

}  // namespace kl::ui

using namespace kl::ui;

KLAPI BOOL KLUiSnapshot(HWND h, LPCSTR path) noexcept try {
  if (!path) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  HWND top;
  {
    Guard g = Lock();
    // The desktop is refused, and the handle must be known before its top-level window is looked
    // up.
    if (!FindLocked(h) || h == S().desktop) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    top = TopLevelLocked(h);
  }
  PaintPendingTree(top);
  std::vector<DWORD> px;
  LONG cx = 0, cy = 0;
  if (!SurfacePixels(top, &px, &cx, &cy, nullptr)) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  if (!WritePng(path, px, cx, cy)) return kl::Fail<BOOL>(ERROR_WRITE_FAULT, FALSE);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL KLUiWindowPixels(HWND h, DWORD* pixels, LONG cx, LONG cy) noexcept try {
  HWND top;
  {
    Guard g = Lock();
    if (!FindLocked(h) || h == S().desktop) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    top = TopLevelLocked(h);
  }
  PaintPendingTree(top);
  std::vector<DWORD> px;
  LONG w = 0, ht = 0;
  if (!SurfacePixels(top, &px, &w, &ht, nullptr)) return kl::Fail<BOOL>(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  // The size must match the surface exactly, and it is checked before anything is copied, so a
  // mismatch leaves the caller's buffer untouched.
  if (!pixels || cx != w || cy != ht) return kl::Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
  std::copy(px.begin(), px.end(), pixels);
  return TRUE;
} KL_CATCH(FALSE)

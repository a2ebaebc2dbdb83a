// Test helpers around the compression calls: DibHeader, RoomyCapacity,
// RunCompressImage, RunCompressBits (see dec_mono_call.h).
#include "dec_mono_call.h"

#include <algorithm>
#include <cstring>

namespace kltest {

namespace {

constexpr size_t kWorkGuard = 64;
constexpr uint8_t kStale = 0xA5;

// A work area of `size` bytes filled with stale bytes, with a guard after it.
struct WorkArea {
  explicit WorkArea(size_t size) : size_(size), store_((size + kWorkGuard + 3) / 4, 0xA5A5A5A5u) {}
  void* data() { return store_.data(); }
  bool Intact() const {
    const auto* p = reinterpret_cast<const uint8_t*>(store_.data());
    for (size_t i = size_; i < size_ + kWorkGuard; ++i)
      if (p[i] != kStale) return false;
    return true;
  }
  size_t size_;
  std::vector<uint32_t> store_;
};

PackRun Finish(DWORD result, GuardedBuffer& out, const WorkArea& work) {
  PackRun r;
  r.result = result;
  r.guardsIntact = out.Intact() && work.Intact() && result <= out.capacity();
  if (result <= out.capacity()) r.bytes = out.Bytes(result);
  return r;
}

}  // namespace

BITMAPINFOHEADER DibHeader(const Image& img, bool bottomUp) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(h);
  h.biWidth = img.width;
  h.biHeight = bottomUp ? img.height : -img.height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(img.bpp);
  return h;
}

size_t RoomyCapacity(int w, int h, int bpp) {
  return static_cast<size_t>(w) * h * std::max(bpp, 8) / 8 * 3 + 1024;
}

PackRun RunCompressImage(DWORD method, const Image& img, int x, int y, int w, int h, size_t capacity, bool bottomUp,
                         DWORD rgbOrder) {
  const Image mem = bottomUp ? FlipRows(img) : img;
  const BITMAPINFOHEADER bih = DibHeader(img, bottomUp);
  // Bottom-up: the call's y counts memory rows, the first of which is the bottom.
  const int callY = bottomUp ? img.height - y - h : y;
  WorkArea work(KLGetCompressBufferSize(method, x, callY, w, h, &bih));
  GuardedBuffer out(capacity != kRoomy ? capacity : RoomyCapacity(w, h, img.bpp));
  DWORD r = KLCompressImage(method, x, callY, w, h, &bih, rgbOrder, mem.bits.data(), out.data(),
                            static_cast<DWORD>(out.capacity()), work.data());
  return Finish(r, out, work);
}

PackRun RunCompressBits(DWORD method, const Image& img, int x, int y, int w, int h, size_t capacity, bool bottomUp,
                        bool mirror, DWORD rgbOrder) {
  const Image mem = bottomUp ? FlipRows(img) : img;
  const LONG bw = mirror ? -img.width : img.width;
  const LONG bh = bottomUp ? -img.height : img.height;
  const int callY = bottomUp ? img.height - y - h : y;
  WorkArea work(KLGetCompressBitsBufferSize(method, x, callY, w, h, bw, bh, static_cast<DWORD>(img.bpp)));
  GuardedBuffer out(capacity != kRoomy ? capacity : RoomyCapacity(w, h, img.bpp));
  DWORD r = KLCompressBitsImage(method, x, callY, w, h, bw, bh, static_cast<DWORD>(img.bpp), rgbOrder,
                                mem.bits.data(), mem.stride, out.data(), static_cast<DWORD>(out.capacity()),
                                work.data());
  return Finish(r, out, work);
}

}  // namespace kltest

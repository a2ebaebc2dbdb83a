// Sending a band of the raster plug-in: the runs of columns (or rows) with ink,
// each trimmed to its ink and sent as one KPL image rectangle, compressed through the
// compression module when it can be and as raw rows otherwise; a grey band whole at
// its position.
#include <algorithm>

#include "imgprivate.h"
#include "kl/klpack.h"

namespace {

constexpr char kEnd[] = "\x1d" "ecrI";
constexpr ULONG kTag = KLPDEV_POOL_TAG;

struct Rect {
  LONG x, y, w, h;
};

// The band's pixels as the scan sees them.
struct Pixels {
  const BYTE* bits;
  LONG delta, width, height, bytes;  // bytes a pixel: 3 or 1
  bool White(LONG x, LONG y) const {
    const BYTE* p = bits + static_cast<LONG_PTR>(y) * delta + static_cast<LONG_PTR>(x) * bytes;
    for (LONG k = 0; k < bytes; ++k)
      if (p[k] != 0xFF) return false;
    return true;
  }
};

void Header(PDEV* pdev, ULONG method, const Rect& r) {
  if (ImgColour(pdev))
    ImgPrintf(pdev, "\x1d%ul;%ul;%ul;%ul;%ul;%ul;%ul;%uldcrI", 2ul, 101ul, 0ul, method, r.x, r.y, r.w, r.h);
  else
    ImgPrintf(pdev, "\x1d" "1;1;1;0;%ul;%ul;%ul;%ul;%ul;0scrI", method, r.w, r.h, r.w, r.h);
}

// The rectangle compressed; false when that cannot be done (the caller sends it raw).
bool CompressImageOut(PDEV* pdev, const Pixels& px, const Rect& r) {
  const ULONG method = ImgPriv(pdev)->ulCompressMethod;
  auto size = reinterpret_cast<KLGetCompressBufferSizeProc>(pdev->compress.slots.fn[0]);
  auto compress = reinterpret_cast<KLCompressImageProc>(pdev->compress.slots.fn[1]);
  if (!method || !size || !compress) return false;
  BITMAPINFOHEADER bih = {};
  bih.biSize = sizeof bih;
  bih.biWidth = px.width;
  bih.biHeight = -px.height;
  bih.biPlanes = 1;
  bih.biBitCount = static_cast<WORD>(8 * px.bytes);
  const DWORD arg = KLPACK_METHOD(method, 0);
  const DWORD workBytes = size(arg, r.x, r.y, r.w, r.h, &bih);
  const ULONGLONG raw = static_cast<ULONGLONG>(r.w) * r.h * px.bytes;
  if (!workBytes || raw == 0 || raw > 0x7FFFFFFFu) return false;
  void* work = EngAllocMem(0, workBytes, kTag);
  BYTE* out = work ? static_cast<BYTE*>(EngAllocMem(0, static_cast<ULONG>(raw), kTag)) : nullptr;
  DWORD n = 0;
  if (out) n = compress(arg, r.x, r.y, r.w, r.h, &bih, 0, px.bits, out, static_cast<DWORD>(raw), work);
  if (n) {
    Header(pdev, method, r);
    ImgPrintf(pdev, "\x1d%ul;%ulcr{I", n, static_cast<ULONG>(r.h));
    (void)KLPdevWrite(pdev, out, n);
    (void)KLPdevWrite(pdev, kEnd, 5);
  }
  if (out) EngFreeMem(out);
  if (work) EngFreeMem(work);
  return n != 0;
}

void ImageOut(PDEV* pdev, const Pixels& px, const Rect& r) {
  Header(pdev, ImgColour(pdev) ? 0 : ImgPriv(pdev)->ulCompressMethod, r);
  ImgPrintf(pdev, "\x1d%ul;%ulcu{I", static_cast<ULONG>(r.w * r.h * px.bytes), static_cast<ULONG>(r.h));
  for (LONG y = r.y; y < r.y + r.h; ++y)
    (void)KLPdevWrite(pdev, px.bits + static_cast<LONG_PTR>(y) * px.delta + static_cast<LONG_PTR>(r.x) * px.bytes,
                      static_cast<DWORD>(r.w * px.bytes));
  (void)KLPdevWrite(pdev, kEnd, 5);
}

void SendRect(PDEV* pdev, const Pixels& px, const Rect& r) {
  if (!CompressImageOut(pdev, px, r)) ImageOut(pdev, px, r);
}

// The colour band's runs of lines with ink (columns for strips of rows, rows for
// strips of columns), each trimmed across to its ink.
void SendColourBand(PDEV* pdev, const Pixels& px) {
  const bool columns = ImgRowBands(pdev);
  const LONG lines = columns ? px.width : px.height, across = columns ? px.height : px.width;
  auto white = [&](LONG line, LONG at) { return columns ? px.White(line, at) : px.White(at, line); };
  bool started = false;
  LONG line = 0;
  while (line < lines) {
    LONG first = -1, last = -1;
    LONG a = line;
    for (; a < lines; ++a) {
      LONG lo = -1, hi = -1;
      for (LONG k = 0; k < across; ++k)
        if (!white(a, k)) {
          if (lo < 0) lo = k;
          hi = k;
        }
      if (lo < 0) break;  // a blank line ends the run
      first = first < 0 ? lo : std::min(first, lo);
      last = std::max(last, hi);
    }
    if (a == line) {
      ++line;
      continue;
    }
    if (!started) {
      ImgPrintf(pdev, "\x1d%ul;%ul;%ul;%ullbaI", 0ul, ImgPriv(pdev)->ulBandCounter, 1ul, 1ul);
      started = true;
    }
    const Rect r = columns ? Rect{line, first, a - line, last - first + 1} : Rect{first, line, last - first + 1, a - line};
    SendRect(pdev, px, r);
    line = a;
  }
}

}  // namespace

BOOL ImgSendBand(PDEV* pdev) {
  ImgPrivate* p = ImgPriv(pdev);
  if (p->flags & IMGF_BAND_EMPTY) return TRUE;
  SURFOBJ* so = ImgLockBand(pdev);
  if (!so) return FALSE;
  const Pixels px{static_cast<const BYTE*>(so->pvScan0), so->lDelta, so->sizlBitmap.cx, so->sizlBitmap.cy,
                  ImgColour(pdev) ? 3 : 1};
  if (ImgColour(pdev)) {
    SendColourBand(pdev, px);
  } else {
    ImgPrintf(pdev, "\x1d%ulX\x1d%ulY", static_cast<ULONG>(p->lBandX), static_cast<ULONG>(p->lBandY));
    SendRect(pdev, px, Rect{0, 0, px.width, px.height});
  }
  EngUnlockSurface(so);
  return TRUE;
}

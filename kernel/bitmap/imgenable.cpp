// Device, surface, page and band slots of the raster plug-in: ImgEnablePDEV,
// ImgDisablePDEV, ImgEnableSurface, ImgDisableSurface, ImgResetPDEV, ImgStartPage,
// ImgStartBanding, ImgNextBand, ImgSendPage, ImgDitherColor, and the banding
// direction and page set-up they share.
#include <algorithm>
#include <cstring>

#include "imgprivate.h"
#include "kl/error.h"

namespace {

// The device's colour information, the same in both modes.
constexpr LONG kColourInfo[30] = {6380, 3350, 0, 2345, 6075, 0,    1410,  932,   0,     2000, 2450, 0, 5210, 2100, 0,
                                  4750, 5100, 0, 3127, 3290, 0, 12500, 12500, 12500, 585,  120,  0, 0,    0,    10000};
// ImgEnablePDEV copies the table over ciDevice as raw memory, so a size that differed from
// COLORINFO would overrun the field or leave its end unset.
static_assert(sizeof(kColourInfo) == sizeof(COLORINFO));

constexpr FLONG kSurfaceHooks = 0x4EB;  // BitBlt, StretchBlt, TextOut, the paths, CopyBits
static_assert(kSurfaceHooks == (HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_STROKEPATH | HOOK_FILLPATH |
                                HOOK_STROKEANDFILLPATH | HOOK_COPYBITS));
constexpr ULONG kGreyCapsExtra = 0x200000;
constexpr ULONG kWhite24 = 0xFFFFFF, kWhite8 = 0xFF;
constexpr LONG kGreyBandBytes = 1048576;

// 20 dots at the base resolution, in device pixels; a device finer than its base
// resolution keeps the full 20 (a quotient of 0 would divide by zero).
ULONG Pad(ULONG base, ULONG res) {
  // The quotient is a whole number: base 600 on a 300 device gives 2 and a pad of 10, while 600 on
  // 1200 gives 0, is raised to 1 and yields 20. A resolution of 0 ends at 20 as well.
  const ULONG q = res ? base / res : 0;
  return 20 / std::max<ULONG>(q, 1);
}

bool Portrait(const PDEV* pdev) { return pdev->geo.ulOrientation == DMORIENT_PORTRAIT; }
bool Reverse(const PDEV* pdev) { return (pdev->dwFlags & KLPDEVF_REVERSE) != 0; }

// Colour band rotation and compression; grey always method 10.
void SetupImagePage(PDEV* pdev) {
  ImgPrivate* p = ImgPriv(pdev);
  if (!ImgColour(pdev)) {
    p->ulCompressMethod = 10;
    return;
  }
  const PDEVGeometry& g = pdev->geo;
  const bool paper = g.ulOutputPaper != 256;
  // The turns add up before the wrap to one circle. Portrait on output paper code 1 has strips of
  // columns, so 90 + 180 = 270 is sent as 3; with the reverse flag 450 wraps to 90 and is sent as
  // 1.
  ULONG r = ImgRowBands(pdev) ? 0 : 90;
  if (Portrait(pdev) && paper && g.ulOutputPaperCode == 1) r += 180;
  if (Reverse(pdev)) r += 180;
  r %= 360;
  ImgPrintf(pdev, "\x1d%ullbdI", r / 90);
  const ULONG m = g.ulRasterCompress;
  // Any other method becomes 0, at which CompressImageOut declines and ImageOut sends the
  // rectangle as raw rows.
  p->ulCompressMethod = m == 20 || m == 21 || m == 22 ? m : 0;
}

}  // namespace

PDEV* ImgSurfacePDEV(SURFOBJ* pso) {
  PDEV* pdev = KLSurfacePDEV(pso);
  if (!pdev) KL_FAIL(ERROR_INVALID_PARAMETER);
  return pdev;
}

// Returns null before ImgEnableSurface has stored a bitmap and after ImgDisableSurface. The caller
// must unlock every non-null result; the drawing slots leave that to Band's destructor.
SURFOBJ* ImgLockBand(PDEV* pdev) {
  ImgPrivate* p = ImgPriv(pdev);
  return p->hBandBitmap ? EngLockSurface(reinterpret_cast<HSURF>(p->hBandBitmap)) : nullptr;
}

// White must be all 0xFF bytes here, because Pixels::White takes exactly that as blank when a
// colour band is scanned for ink. The erase does not go through Band, so it leaves IMGF_BAND_EMPTY
// as it was.
void ImgEraseBand(PDEV* pdev) {
  SURFOBJ* so = ImgLockBand(pdev);
  if (!so) return;
  RECTL all = {0, 0, so->sizlBitmap.cx, so->sizlBitmap.cy};
  EngEraseSurface(so, &all, ImgColour(pdev) ? kWhite24 : kWhite8);
  EngUnlockSurface(so);
}

void SetBandingDirection(PDEV* pdev) {
  const PDEVGeometry& g = pdev->geo;
  const bool portrait = Portrait(pdev), reverse = Reverse(pdev);
  ULONG d;
  if (g.ulOutputPaper == 256 || g.ulOutputPaperCode != 1)
    d = reverse ? (portrait ? IMG_BOTTOM_TO_TOP : IMG_LEFT_TO_RIGHT) : (portrait ? IMG_TOP_TO_BOTTOM : IMG_RIGHT_TO_LEFT);
  else
    d = reverse ? (portrait ? IMG_RIGHT_TO_LEFT : IMG_BOTTOM_TO_TOP) : (portrait ? IMG_LEFT_TO_RIGHT : IMG_TOP_TO_BOTTOM);
  // The bands must move across their strips: strips of columns go left or right,
  // strips of rows up or down, each in the sense the table gives.
  const bool forward = d == IMG_LEFT_TO_RIGHT || d == IMG_TOP_TO_BOTTOM;
  // Only the sense of the first choice survives when its axis does not fit the strips. Landscape
  // without output paper first gives right to left, but its strips are rows, so it becomes bottom
  // to top.
  if (ImgRowBands(pdev))
    d = forward ? IMG_TOP_TO_BOTTOM : IMG_BOTTOM_TO_TOP;
  else
    d = forward ? IMG_LEFT_TO_RIGHT : IMG_RIGHT_TO_LEFT;
  ImgPrivate* p = ImgPriv(pdev);
  // The old direction must be cleared first, since the values share bits: 2 left in place under 4
  // would read as 6, top to bottom.
  p->flags = (p->flags & ~IMGF_DIRECTION_MASK) | d;
}

BOOL ImgEnablePDEV(PDEV* pdev, PrivateDevmode* pdm, GDIINFO* pGdiInfo, DEVINFO* pDevInfo) {
  if (!pdev || !pdm || !pGdiInfo || !pDevInfo) return KL_REFUSE(FALSE);
  ImgPrivate* p = ImgPriv(pdev);
  std::memcpy(&pGdiInfo->ciDevice, kColourInfo, sizeof kColourInfo);
  pGdiInfo->cPlanes = 1;
  HPALETTE pal;
  if (ImgColour(pdev)) {
    pGdiInfo->cBitsPixel = 24;
    pGdiInfo->ulNumColors = 0xFFFFFF;
    pal = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
    pDevInfo->iDitherFormat = BMF_24BPP;
    const PDEVGeometry& g = pdev->geo;
    // The pads are set for colour only and widen the area on both sides: a printable width of 4800
    // with a pad of 20 gives 4840.
    p->ulPadX = Pad(g.ulBaseResX, g.ulResX);
    p->ulPadY = Pad(g.ulBaseResY, g.ulResY);
    p->ulAreaWidth = g.ulPrintableWidth + 2 * p->ulPadX;
    p->ulAreaHeight = g.ulPrintableLength + 2 * p->ulPadY;
  } else {
    pGdiInfo->cBitsPixel = 8;
    pGdiInfo->ulNumColors = 256;
    pGdiInfo->ulDevicePelsDPI = 300;
    pGdiInfo->ulPrimaryOrder = 0;
    pGdiInfo->ulHTPatternSize = 6;
    pGdiInfo->ulHTOutputFormat = 4;
    pGdiInfo->flHTFlags = 2;
    ULONG grey[256];
    // Entry i is grey level i, so a byte from ImgGrey serves directly as a pixel value and index
    // 255 is the white that ImgEraseBand fills with.
    for (ULONG i = 0; i < 256; ++i) grey[i] = i * 0x010101u;
    pal = EngCreatePalette(PAL_INDEXED, 256, grey, 0, 0, 0);
    pDevInfo->flGraphicsCaps |= kGreyCapsExtra;
    pDevInfo->iDitherFormat = BMF_8BPP;
    pDevInfo->cxDither = pDevInfo->cyDither = 6;
  }
  if (!pal) return FALSE;
  pDevInfo->hpalDefault = pal;
  pdev->hPalette = pal;
  // This size holds for colour; on the grey device ImgEnableSurface replaces it with the number of
  // lines it works out.
  p->ulBandSize = IMG_BAND_SIZE;
  p->ulBandCounter = 0;
  return TRUE;
}

VOID ImgDisablePDEV(PDEV*) {}

HSURF ImgEnableSurface(PDEV* pdev) {
  if (!pdev) return nullptr;
  ImgPrivate* p = ImgPriv(pdev);
  const bool colour = ImgColour(pdev);
  LONG w, h, step;
  if (colour) {
    w = static_cast<LONG>(p->ulAreaWidth);
    h = static_cast<LONG>(p->ulAreaHeight);
    (ImgRowBands(pdev) ? h : w) = static_cast<LONG>(IMG_BAND_SIZE);
    // Rows are rounded up to four bytes, as bitmap scan lines need: 64 pixels take 192 bytes, and
    // 5 pixels take 16 for their 15.
    step = (w + 1) * 3 / 4 * 4;
  } else {
    w = static_cast<LONG>(pdev->geo.ulPrintableWidth);
    step = (w + 3) / 4 * 4;
    // A band of about a megabyte; a page without width has none, and a row longer
    // than the megabyte no band of whole rows.
    LONG lines = step > 0 ? kGreyBandBytes / step / 4 * 4 : 0;
    // The count was cut to a multiple of four, so a step of 262144 bytes still gives 4 lines,
    // while 262148 gives 3, which is cut to 0 and refused.
    if (lines <= 0) {
      KL_FAIL(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    lines += lines % 64;
    h = lines;
    p->ulBandSize = static_cast<ULONG>(lines);
  }
  if (w <= 0 || h <= 0) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const ULONG format = colour ? BMF_24BPP : BMF_8BPP;
  const SIZEL size = {w, h};
  // Top-down order puts row 0 first in memory, which matches the negative height CompressImageOut
  // gives the compression module.
  HBITMAP band = EngCreateBitmap(size, step, format, BMF_TOPDOWN, nullptr);
  HSURF device = band ? EngCreateDeviceSurface(reinterpret_cast<DHSURF>(pdev), size, format) : nullptr;
  // The handles are stored only after all of these steps succeed, so a failure deletes what was
  // created and leaves no stale handle in the private state.
  if (!device || !EngMarkBandingSurface(device) || !EngAssociateSurface(device, pdev->hdev, kSurfaceHooks)) {
    if (device) EngDeleteSurface(device);
    if (band) EngDeleteSurface(reinterpret_cast<HSURF>(band));
    return nullptr;
  }
  p->hBandBitmap = band;
  p->hDeviceSurface = device;
  p->ulBitmapWidth = static_cast<ULONG>(w);
  p->ulBitmapHeight = static_cast<ULONG>(h);
  p->flags |= IMGF_SURFACE;
  return device;
}

VOID ImgDisableSurface(PDEV* pdev) {
  if (!pdev) return;
  ImgPrivate* p = ImgPriv(pdev);
  if (p->hBandBitmap) EngDeleteSurface(reinterpret_cast<HSURF>(p->hBandBitmap));
  if (p->hDeviceSurface) EngDeleteSurface(p->hDeviceSurface);
  // Clearing the handles makes a second call harmless and lets ImgLockBand return null instead of
  // locking a deleted bitmap.
  p->hBandBitmap = nullptr;
  p->hDeviceSurface = nullptr;
  p->flags &= ~IMGF_SURFACE;
}

BOOL ImgResetPDEV(PDEV*, PDEV*) { return TRUE; }

BOOL ImgStartPage(SURFOBJ* pso) {
  PDEV* pdev = ImgSurfacePDEV(pso);
  if (!pdev) return FALSE;
  ImgPrivate* p = ImgPriv(pdev);
  p->ulBandCounter = 0;
  SetupImagePage(pdev);
  ImgEraseBand(pdev);
  // The first drawing call clears this flag through Band; while it stays set, ImgSendBand returns
  // at once and sends nothing.
  p->flags |= IMGF_BAND_EMPTY;
  return TRUE;
}

BOOL ImgStartBanding(SURFOBJ* pso, POINTL* pptl) {
  PDEV* pdev = ImgSurfacePDEV(pso);
  if (!pdev || !pptl) return FALSE;
  ImgPrivate* p = ImgPriv(pdev);
  // The bitmap sizes read below are set only by ImgEnableSurface, so banding cannot start without
  // it.
  if (!(p->flags & IMGF_SURFACE)) return KL_REFUSE(FALSE);
  const LONG bw = static_cast<LONG>(p->ulBitmapWidth), bh = static_cast<LONG>(p->ulBitmapHeight);
  const LONG padX = static_cast<LONG>(p->ulPadX), padY = static_cast<LONG>(p->ulPadY);
  if (!ImgColour(pdev)) {
    p->lBandX = p->lBandY = 0;
    *pptl = {0, 0};
  } else {
    // The direction must be settled before the switch reads it, and ImgNextBand goes on using the
    // same value for the rest of the page.
    SetBandingDirection(pdev);
    // The reverse flag's far edge is the paper less both margins.
    const PDEVGeometry& g = pdev->geo;
    const bool rev = Reverse(pdev);
    p->lBandX = p->lBandY = 0;
    switch (ImgDirection(p)) {
      case IMG_RIGHT_TO_LEFT:
        p->lBandX = (rev ? static_cast<LONG>(g.ulPaperWidth - 2 * g.ulLeftMargin) : static_cast<LONG>(p->ulAreaWidth)) - bw;
        *pptl = {p->lBandX, -padY};
        break;
      case IMG_BOTTOM_TO_TOP:
        p->lBandY = (rev ? static_cast<LONG>(g.ulPaperLength - 2 * g.ulTopMargin) : static_cast<LONG>(p->ulAreaHeight)) - bh;
        *pptl = {-padX, p->lBandY};
        break;
      default:
        *pptl = {-padX, -padY};
        break;
    }
  }
  p->lBandEndX = p->lBandX + bw;
  p->lBandEndY = p->lBandY + bh;
  return TRUE;
}

BOOL ImgNextBand(SURFOBJ* pso, POINTL* pptl) {
  PDEV* pdev = ImgSurfacePDEV(pso);
  if (!pdev || !pptl) return FALSE;
  ImgPrivate* p = ImgPriv(pdev);
  if (!(p->flags & IMGF_SURFACE)) return KL_REFUSE(FALSE);
  // The finished band goes out before anything moves, because ImgSendBand reads the current
  // position and band counter. If the bitmap cannot be locked, the position stays unchanged.
  if (!ImgSendBand(pdev)) return FALSE;
  (void)KLPdevFlush(pdev);
  const LONG bw = static_cast<LONG>(p->ulBitmapWidth), bh = static_cast<LONG>(p->ulBitmapHeight);
  const LONG padX = static_cast<LONG>(p->ulPadX), padY = static_cast<LONG>(p->ulPadY);
  const LONG areaW = static_cast<LONG>(p->ulAreaWidth), areaH = static_cast<LONG>(p->ulAreaHeight);
  bool more;
  if (!ImgColour(pdev)) {
    const LONG length = static_cast<LONG>(pdev->geo.ulPrintableLength);
    p->lBandY += bh;
    p->lBandEndY = std::min(p->lBandEndY + bh, length);
    more = p->lBandY < length;
    *pptl = {0, p->lBandY};
  } else {
    switch (ImgDirection(p)) {
      case IMG_LEFT_TO_RIGHT:
        p->lBandX += bw;
        p->lBandEndX = std::min(p->lBandEndX + bw, areaW);
        // With an area of 200 and bands of 64, the origins are 0, 64, 128 and 192; the next, 256,
        // ends the page. The last band's end is cut to 200.
        more = p->lBandX < areaW;
        *pptl = {p->lBandX - padX, -padY};
        break;
      case IMG_RIGHT_TO_LEFT:
        p->lBandX -= bw;
        p->lBandEndX -= bw;
        // Going backwards, the band's end decides, as its origin may pass the edge: from 136 in an
        // area of 200 the origins run 72, 8, -56, and the last still ends at 8.
        more = p->lBandEndX >= 1;
        *pptl = {p->lBandX, -padY};
        break;
      case IMG_TOP_TO_BOTTOM:
        p->lBandY += bh;
        p->lBandEndY = std::min(p->lBandEndY + bh, areaH);
        more = p->lBandY < areaH;
        *pptl = {-padX, p->lBandY - padY};
        break;
      default:
        p->lBandY -= bh;
        p->lBandEndY -= bh;
        more = p->lBandEndY >= 1;
        *pptl = {-padX, p->lBandY};
        break;
    }
  }
  // An origin of -1, -1 tells the engine that no band follows.
  if (!more) {
    *pptl = {-1, -1};
  } else {
    ImgEraseBand(pdev);
  }
  ++p->ulBandCounter;
  // Set after the last band too, where nothing is erased, so that ImgSendPage does not send that
  // band again unless something was drawn since.
  p->flags |= IMGF_BAND_EMPTY;
  return TRUE;
}

BOOL ImgSendPage(SURFOBJ* pso) {
  PDEV* pdev = ImgSurfacePDEV(pso);
  if (!pdev) return FALSE;
  (void)ImgSendBand(pdev);
  (void)KLPdevFlush(pdev);
  return TRUE;
}

ULONG ImgDitherColor(PDEV*, ULONG iMode, ULONG rgb, ULONG* pul) {
  if (iMode != 1) return 2;
  if (!pul) return 0;
  const BYTE c = ImgGrey(rgb);
  auto* out = reinterpret_cast<BYTE*>(pul);
  // Six rows of six equal pixels, each padded to eight bytes, match the 6 by 6 dither size in
  // DEVINFO; pul must have room for 48 bytes. Pure red, for example, fills them with 38 * 255 >> 7
  // = 75.
  for (int row = 0; row < 6; ++row) {
    std::memset(out + 8 * row, c, 6);
    out[8 * row + 6] = out[8 * row + 7] = 0;
  }
  return 1;
}

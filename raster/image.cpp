// The image calls: image tables and palettes, IMMDPutImage, IMMDPutImageMask,
// IMMDPutImageWithMask and IMMDFitImage. Each places its image by the matrix D from
// image to device space, checks its device parallelogram against the clip, runs the
// renderer set-up with D's inverse and fills the parallelogram.
//
// Ownership: the blocks of an image call become the rasteriser's on every result
// but a refusal (IMMD_ERR_PARAM) before anything is drawn; IMMDPutImageMask's only
// when the caller gives them up (own = 1). A refusal after that reads as
// IMMD_ERR_MEMORY (see Taken).
#include <cmath>
#include <cstring>

#include "codec.h"
#include "image.h"
#include "immdapi.h"

namespace immd {

namespace {

// The affine map of image coordinates (u, v) to device space: x = a·u + c·v + e,
// y = b·u + d·v + f.
struct Affine {
  double a, b, c, d, e, f;
  void Apply(double u, double v, double* x, double* y) const {
    *x = a * u + c * v + e;
    *y = b * u + d * v + f;
  }
  double Det() const { return a * d - b * c; }
};

// D of an image of W x H put into the user rectangle (x, y, w, h0) under M.
Affine PlacedMatrix(const Matrix& m, double W, double H, double x, double y, double w, double h0) {
  const double sx = w / W, sy = h0 / H;
  return {m.m11 * sx, m.m12 * sx, m.m21 * sy, m.m22 * sy, m.m11 * x + m.m21 * y + m.dx, m.m12 * x + m.m22 * y + m.dy};
}

void Corners(const Affine& D, double W, double H, double c[4][2]) {
  D.Apply(0, 0, &c[0][0], &c[0][1]);
  D.Apply(W, 0, &c[1][0], &c[1][1]);
  D.Apply(W, H, &c[2][0], &c[2][1]);
  D.Apply(0, H, &c[3][0], &c[3][1]);
}

// The corners' box disjoint from the clip region's float box.
bool OutsideClip(const double c[4][2], const ClipRegionData& clip) {
  double x0 = c[0][0], x1 = x0, y0 = c[0][1], y1 = y0;
  for (int k = 1; k < 4; ++k) {
    x0 = std::fmin(x0, c[k][0]);
    x1 = std::fmax(x1, c[k][0]);
    y0 = std::fmin(y0, c[k][1]);
    y1 = std::fmax(y1, c[k][1]);
  }
  return x1 < clip.fbox[0] || x0 > clip.fbox[1] || y1 < clip.fbox[2] || y0 > clip.fbox[3];
}

LONG ToFixed(double v, double scale) {
  double t = std::trunc(v * scale);
  if (!(t < 2147483647.0)) t = 2147483647.0;
  if (!(t > -2147483647.0)) t = -2147483647.0;
  return static_cast<LONG>(t);
}

// D's inverse for the renderers: the 2 x 2 part in 16.16, the translation in 16.16
// or (sixteenths) in 28.4, and the translation in 64-bit 16.16 that the renderers
// step from (the same value, so a translation that needs more than 32 bits in 16.16
// is still exact).
void InverseFor(const Affine& D, bool sixteenths, LONG inv[6], int64_t origin[2]) {
  const double det = D.Det();
  const double i11 = D.d / det, i12 = -D.b / det, i21 = -D.c / det, i22 = D.a / det;
  const double tx = -(D.e * i11 + D.f * i21), ty = -(D.e * i12 + D.f * i22);
  inv[0] = ToFixed(i11, 65536);
  inv[1] = ToFixed(i12, 65536);
  inv[2] = ToFixed(i21, 65536);
  inv[3] = ToFixed(i22, 65536);
  auto wide = [](double v, double scale) {
    double t = std::trunc(v * scale);
    const double limit = 9.0e15;
    return static_cast<int64_t>(t > limit ? limit : (t < -limit ? -limit : t));
  };
  if (sixteenths) {
    inv[4] = ToFixed(tx, 16);
    inv[5] = ToFixed(ty, 16);
    origin[0] = wide(tx, 16) * 4096;
    origin[1] = wide(ty, 16) * 4096;
  } else {
    inv[4] = ToFixed(tx, 65536);
    inv[5] = ToFixed(ty, 65536);
    origin[0] = wide(tx, 65536);
    origin[1] = wide(ty, 65536);
  }
}

// The descriptor's sizes hold: positive, a row at least the packed row, and (for a
// block handed over) every row inside the block.
bool UsableImage(const IMMDImage* img, bool handedOver) {
  if (!img || !img->data || img->width <= 0 || img->height <= 0 || img->rowBytes <= 0) return false;
  const BYTE b = img->bitsPerPixel;
  if (b != 1 && b != 4 && b != 8 && b != 24) return false;
  if (img->rowBytes < PackedBytes(img->width, b == 24 ? 32 : b)) return false;
  const uint64_t bytes = static_cast<uint64_t>(img->rowBytes) * static_cast<DWORD>(img->height);
  return !handedOver || bytes <= BlockSize(img->data);
}

// The result of an image call once its blocks are the rasteriser's: a writer's late
// refusal of an operand (IMMD_ERR_PARAM) must not read as the refusal at entry that
// leaves the caller its blocks, or the caller frees them a second time.
IMMDResult Taken(IMMDResult r) { return r == IMMD_ERR_PARAM ? IMMD_ERR_MEMORY : r; }

// The image's data after the call: handed to the last band when a record points
// into it, freed otherwise.
IMMDResult ReleaseSource(BYTE* data, Page* page, IMMDResult r) {
  if (page->setup.sourceSharing == 2) {
    IMMDResult q = ReleaseWithLastBand(data, page);
    return Taken(r != IMMD_OK ? r : q);
  }
  Free(data);
  return Taken(r);
}

bool Indexed(BYTE bits) { return bits == 4 || bits == 8; }

// (u, v) of the turned image in the original image's coordinates.
Affine TurnBack(Turn t, double W, double H) {
  switch (t) {
    case Turn::A: return {0, -1, 1, 0, 0, H};     // u = v', v = H - u'
    case Turn::B: return {0, 1, -1, 0, W, 0};     // u = W - v', v = u'
    case Turn::Half: return {-1, 0, 0, -1, W, H};  // u = W - u', v = H - v'
    default: return {1, 0, 0, 1, 0, 0};
  }
}

// D after T: D'(p) = D(T(p)).
Affine Compose(const Affine& D, const Affine& T) {
  return {D.a * T.a + D.c * T.b, D.b * T.a + D.d * T.b, D.a * T.c + D.c * T.d, D.b * T.c + D.d * T.d,
          D.a * T.e + D.c * T.f + D.e, D.b * T.e + D.d * T.f + D.f};
}

}  // namespace

IMMDResult FillImageArea(const double c[4][2], GState* st, Page* page) {
  Scan* s = &page->scan;
  s->orientation = page->roundingOrientation;
  bool fixed = true;
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 2; ++j) fixed = fixed && c[k][j] >= 0 && c[k][j] <= 16384.0;
  IMMDResult r;
  if (fixed) {
    POINT p[4];
    for (int k = 0; k < 4; ++k) {
      p[k].x = static_cast<LONG>(c[k][0] * 65536.0);
      p[k].y = static_cast<LONG>(c[k][1] * 65536.0);
    }
    r = FillParallelogram(p, 0, &st->clip, s);
  } else {
    r = IMMD_OK;
    for (int k = 0; k < 4 && r == IMMD_OK; ++k)
      r = AddClippedLine(c[k][0], c[k][1], c[(k + 1) % 4][0], c[(k + 1) % 4][1], s);
    CloseFigure(s);
    if (r == IMMD_OK) r = FillEdges(1, &st->clip, 0, s);
    else ResetScan(s);
  }
  IMMDResult f = FlushSpans(page);
  return r != IMMD_OK ? r : f;
}

IMMDResult DeletePaletteAfterImage(Page* page) {
  if (page->setup.paletteId == 0xFFFFFFFFu) return IMMD_OK;
  LONG band;
  if (!BandedType(page->type)) {
    if (page->touchedFirst == kEmpty) return IMMD_OK;
    band = page->touchedLast;
  } else {
    if (page->windowFirst == kEmpty) return IMMD_OK;
    band = page->windowLast < page->bandCount - 1 ? page->windowLast : page->bandCount - 1;
  }
  BandSlot* slot = &page->slots[band];
  IMMDResult r = EnsureBandList(slot, band, page);
  if (r == IMMD_OK) r = DlDeletePalette(slot->list, page->setup.paletteId & 0xFFFF, page->out);
  // The palette is gone: a later image needs a table of its own.
  if (r == IMMD_OK) page->setup.paletteId = 0xFFFFFFFFu;
  return r;
}

}  // namespace immd

using namespace immd;

// Kind 2: the one-bit and zero-bit colours of 1-bit images (table[1], table[0]).
// Kinds 16 and 256: a palette of that many entries, registered on the page with the
// next palette id (0 first on every page) and made the current palette.
IMMDResult IMMDSetImageTable(WORD kind, const DWORD* table, DWORD* id, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st || !table) return IMMD_ERR_PARAM;
  if (kind == 2) {
    st->oneBitColour = table[1];
    st->zeroBitColour = table[0];
    return IMMD_OK;
  }
  if (kind != 16 && kind != 256) return IMMD_ERR_PARAM;
  const DWORD next = h->pagePalettes ? h->pagePalettes->id + 1u : 0;
  if (next > 0xFFFF) return IMMD_ERR_MEMORY;
  auto* node = static_cast<IMMDPaletteEntry*>(Alloc(sizeof(IMMDPaletteEntry)));
  auto* copy = node ? static_cast<BYTE*>(Alloc(4u * kind)) : nullptr;
  if (!copy) {
    Free(node);
    return IMMD_ERR_MEMORY;
  }
  std::memcpy(copy, table, 4u * kind);
  if (QueuePalette(h->out, next, kind - 1u, copy) != IMMD_OK) {
    Free(copy);
    Free(node);
    return IMMD_ERR_MEMORY;
  }
  node->id = static_cast<WORD>(next);
  node->link = h->pagePalettes;
  h->pagePalettes = node;
  page->setup.paletteId = next;
  if (id) *id = next;
  return IMMD_OK;
}

// Draws an image scaled into the user rectangle (x, y, w, h0). A zero target size
// draws nothing.
IMMDResult IMMDPutImage(const IMMDImage* image, LONG x, LONG y, LONG w, LONG h0, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st || !UsableImage(image, true)) return IMMD_ERR_PARAM;
  IMMDImage src = *image;
  if (w == 0 || h0 == 0 || !st->clip.current || page->roundingOrientation == -1) {
    Free(src.data);
    return IMMD_OK;
  }
  Affine D = PlacedMatrix(st->matrix, src.width, src.height, x, y, w, h0);
  double c[4][2];
  Corners(D, src.width, src.height, c);
  if (OutsideClip(c, st->clip)) {
    Free(src.data);
    return IMMD_OK;
  }
  // On serial pages an enlarged image under a quarter turn is turned upright first,
  // so that its records carry upright pixels (24-bit ones scaled by the receiver).
  const LONG cls = st->matrix.cls;
  bool scaled = false;
  if (SerialType(page->type) && (cls == 3 || cls == 2 || cls == -3 || cls == -2) &&
      ((std::fabs(D.a) > 1 && std::fabs(D.d) > 1) || (std::fabs(D.b) > 1 && std::fabs(D.c) > 1))) {
    const Turn t = TurnOfClass(cls);
    IMMDImage turned;
    bool ok = true;
    if (t != Turn::Copy) {
      ok = TurnImage(&src, t, &turned);
      if (ok) {
        D = Compose(D, TurnBack(t, src.width, src.height));
        Free(src.data);
        src = turned;
      }
    }
    // The receiver scales only upright, growing steps below one pixel.
    scaled = ok && src.bitsPerPixel == 24 && D.b == 0 && D.c == 0 && D.a > 1 && D.d > 1 &&
             src.rowBytes == 4 * src.width;
  }
  LONG inv[6];
  InverseFor(D, LargePage(page), inv, page->setup.origin);
  if (scaled) SetupScaledImage(&src, inv, st, page);
  else SetupImage(&src, inv, st, page);
  // Records may point into the source (the unit-scale and receiver-scaled forms).
  page->setup.sourceSharing = 1;
  IMMDResult r = IMMD_OK;
  if (page->setup.rop != 0xAA) {
    r = FillImageArea(c, st, page);
    if (r == IMMD_OK && SerialType(page->type) && Indexed(src.bitsPerPixel)) r = DeletePaletteAfterImage(page);
  }
  return ReleaseSource(src.data, page, r);
}

// Draws a 1-bit image one pixel per user unit from (x, y) in the pen colours, 1 bits
// only. own = 1 gives the data up to the rasteriser; with 0 the caller keeps it and
// no record refers to it after the call.
IMMDResult IMMDPutImageMask(const IMMDImage* image, LONG x, LONG y, WORD own, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st || !UsableImage(image, own == 1) || image->bitsPerPixel != 1) return IMMD_ERR_PARAM;
  const IMMDImage src = *image;
  const Matrix& m = st->matrix;
  auto done = [&](IMMDResult r) {
    if (own != 1) return r;
    return ReleaseSource(src.data, page, r);
  };
  const double det = static_cast<double>(m.m11) * m.m22 - static_cast<double>(m.m12) * m.m21;
  if (det == 0) return IMMD_ERR_PARAM;
  FPoint in{static_cast<float>(x), static_cast<float>(y)}, P;
  m.point(&in, &P, &m);
  const Affine D{m.m11, m.m12, m.m21, m.m22, P.x, P.y};
  double c[4][2];
  Corners(D, src.width, src.height, c);
  page->setup.sourceSharing = own == 1 ? 1 : 0;
  if (!st->clip.current || page->roundingOrientation == -1 || OutsideClip(c, st->clip)) return done(IMMD_OK);
  LONG inv[6];
  InverseFor(D, true, inv, page->setup.origin);
  SetupMaskImage(&src, inv, st, page);
  page->setup.sourceSharing = own == 1 ? 1 : 0;
  return done(FillImageArea(c, st, page));
}

// Draws an image through a 1-bit mask of its size into the user rectangle.
IMMDResult IMMDPutImageWithMask(const IMMDImage* image, const IMMDImage* mask, LONG x, LONG y, LONG w, LONG h0,
                                IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st || !UsableImage(image, true) || !UsableImage(mask, true) || mask->bitsPerPixel != 1 ||
      mask->width != image->width || mask->height != image->height)
    return IMMD_ERR_PARAM;
  const IMMDImage src = *image, msk = *mask;
  auto done = [&](IMMDResult r) {
    Free(src.data);
    if (msk.data != src.data) Free(msk.data);
    return Taken(r);
  };
  if (w == 0 || h0 == 0 || !st->clip.current || page->roundingOrientation == -1) return done(IMMD_OK);
  const Affine D = PlacedMatrix(st->matrix, src.width, src.height, x, y, w, h0);
  double c[4][2];
  Corners(D, src.width, src.height, c);
  if (OutsideClip(c, st->clip)) return done(IMMD_OK);
  LONG inv[6];
  InverseFor(D, LargePage(page), inv, page->setup.origin);
  SetupMaskedImage(&src, &msk, inv, st, page);
  page->setup.sourceSharing = 0;  // the records hold copies
  if (page->setup.rop == 0xAA && page->setup.maskRop == 0xAA) return done(IMMD_OK);
  IMMDResult r = FillImageArea(c, st, page);
  if (r == IMMD_OK && SerialType(page->type) && Indexed(src.bitsPerPixel)) r = DeletePaletteAfterImage(page);
  return done(r);
}

// Places an image as one record at the device point of (x, y), unclipped: 24-bit
// images scaled by the receiver into w x h0, 4- and 8-bit ones at their own size.
IMMDResult IMMDFitImage(const IMMDImage* image, LONG x, LONG y, LONG w, LONG h0, IMMDHandle h) {
  Page* page = OpenPage(h);
  GState* st = TopState(h);
  if (!page || !st || !UsableImage(image, true)) return IMMD_ERR_PARAM;
  const IMMDImage src = *image;
  const BYTE bits = src.bitsPerPixel;
  if (w < src.width || h0 < src.height || bits == 1) return IMMD_ERR_PARAM;
  if (Indexed(bits) && (w != src.width || h0 != src.height)) return IMMD_ERR_PARAM;
  FPoint in{static_cast<float>(x), static_cast<float>(y)}, f;
  st->matrix.point(&in, &f, &st->matrix);
  if (!(f.x >= 0 && f.y >= 0 && f.x < 2147483647.0f && f.y < 2147483647.0f)) return IMMD_ERR_PARAM;
  const LONG fx = static_cast<LONG>(f.x), fy = static_cast<LONG>(f.y);
  const LONG band = fy / page->bandHeight, row = fy % page->bandHeight;
  // The record must stay inside one band of the page, and inside 64 rows of its top.
  if (h0 + row > 64 || h0 + row > page->bandHeight || band >= page->slotCount || fx > page->keptWidth - w)
    return IMMD_ERR_PARAM;
  SetupPlain(st, page);
  if (page->setup.rop == 0xAA || page->roundingOrientation == -1 || !st->clip.current) {
    Free(src.data);
    return IMMD_OK;
  }
  BandSlot* slot = &page->slots[band];
  const LONG bandTop = band * page->bandHeight;
  IMMDResult r = EnsureBandList(slot, band, page);
  if (r == IMMD_OK) r = ReserveRelease(&slot->chain);
  if (r != IMMD_OK) {
    Free(src.data);
    return Taken(r);
  }
  // The record's data: tight rows (4-bit pixels one to a byte), coded on serial pages.
  BYTE* data = src.data;
  const LONG tight = bits == 24 ? 4 * src.width : src.width;
  if (bits == 4 || src.rowBytes != tight) {
    data = static_cast<BYTE*>(Alloc(static_cast<uint64_t>(tight) * static_cast<DWORD>(src.height)));
    if (!data) {
      Free(src.data);
      return IMMD_ERR_MEMORY;
    }
    for (LONG r0 = 0; r0 < src.height; ++r0) {
      const BYTE* s = src.data + static_cast<int64_t>(r0) * src.rowBytes;
      BYTE* d = data + static_cast<int64_t>(r0) * tight;
      if (bits == 4) {
        for (LONG c = 0; c < src.width; ++c) d[c] = (c & 1) ? s[c >> 1] & 15 : s[c >> 1] >> 4;
      } else {
        std::memcpy(d, s, static_cast<size_t>(tight));
      }
    }
    Free(src.data);
  }
  if (bits == 24) {
    BYTE codec = 0;
    if (SerialType(page->type)) {
      if (BYTE* coded = CodeImage(src.width, src.height, kCodeRGB, data)) {
        Free(data);
        data = coded;
        codec = static_cast<BYTE>(kCodeRGB);
      }
    }
    // Steps of the source per device pixel, their fraction bits (1.0 is sent as 0).
    const DWORD xs = static_cast<DWORD>((static_cast<uint64_t>(src.width) << 16) / static_cast<DWORD>(w)) & 0xFFFF;
    const DWORD ys = static_cast<DWORD>((static_cast<uint64_t>(src.height) << 16) / static_cast<DWORD>(h0)) & 0xFFFF;
    r = PrepareDrawing(DrawKind::Scaled, slot, bandTop, 0, 0, page);
    if (r == IMMD_OK)
      r = DlScaledImage(slot->list, row, fx, w, codec, h0, xs, ys, src.height, src.width, data, page->out);
  } else {
    r = PrepareDrawing(DrawKind::Image8, slot, bandTop, 0, 0, page);
    if (r == IMMD_OK) r = DlImage(slot->list, row, fx, kImage8, src.height, src.width, data, page->out);
  }
  if (r != IMMD_OK) {
    Free(data);
    return Taken(r);
  }
  StoreRelease(data, &slot->chain);
  return Taken(Indexed(bits) ? DeletePaletteAfterImage(page) : IMMD_OK);
}

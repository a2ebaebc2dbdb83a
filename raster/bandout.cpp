// The output of a finished host band: the raw band call, the four colour planes
// the caller's colour procedure fills (coded as DL_PLANE records, or screened to two
// bits a pixel as DL_SCREEN_STRIP records), and the band's pixels as one DL_RASTER
// record. Every record is a section of its own: the begin call with its length, the
// record bytes, the byte sum, the end call.
#include <algorithm>
#include <cstring>

#include "codec.h"
#include "hostband.h"

namespace immd {

namespace {

constexpr BYTE DL_PLANE = 0x86;
constexpr BYTE DL_RASTER = 0x89;
constexpr BYTE DL_SCREEN_STRIP = 0x96;

void BeginSection(IMMDOutStream* s, DWORD band, DWORD length) {
  s->sum = 0;
  StreamBegin(s, band & 0xFFFF, length);
}

void EndSection(IMMDOutStream* s) {
  PutChecksum(s);
  StreamFlush(s, IMMD_OUT_END);
}

void PutData(IMMDOutStream* s, const BYTE* data, DWORD n) {
  PutBlock(s, data, n);
  PutPad(s, Round4(n) - n);
}

// Rows of each plane in the plane buffer: screened planes store their second strip
// from row 32, so they hold 64 rows whatever the band height.
LONG PlaneRows(const IMMDHostBand* band) {
  return band->mode == kModeScreened ? std::max<LONG>(band->height, 64) : band->height;
}

void FreePlanes(void* planes[4]) {
  for (int k = 0; k < 4; ++k) {
    Free(planes[k]);
    planes[k] = nullptr;
  }
}

}  // namespace

LONG BandHasInk(DWORD count, const DWORD* pixels) {
  for (DWORD i = 0; i < count; ++i)
    if ((pixels[i] & 0x00FFFFFFu) != 0x00FFFFFFu) return -1;
  return 0;
}

void FreePlaneBuffer(IMMDOutContext* out) {
  Free(out->emitterWork);
  out->emitterWork = nullptr;
}

IMMDResult ConvertBandColours(IMMDHostBand* band, LONG bandRowOffset, IMMDOutContext* out, void* planes[4]) {
  // Without the caller's colour procedure there is nothing to fill the planes.
  if (out->colorProc == 0 || out->colorProc == static_cast<UINT_PTR>(-1)) return IMMD_ERR_PARAM;
  const LONG W = (band->width + 7) / 8 * 8, rows = PlaneRows(band);
  const uint64_t planeBytes = static_cast<uint64_t>(W) * static_cast<DWORD>(rows);
  if (!out->emitterWork) out->emitterWork = Alloc(4 * planeBytes);
  if (!out->emitterWork) return IMMD_ERR_MEMORY;
  BYTE* filled[4];
  for (int k = 0; k < 4; ++k) filled[k] = static_cast<BYTE*>(out->emitterWork) + k * planeBytes;
  reinterpret_cast<IMMDColorProc>(out->colorProc)(out->cmWords[0], out->cmWords[1], out->cmWords[2],
                                                  static_cast<DWORD>(band->height), static_cast<DWORD>(band->width),
                                                  band->pixels, filled);
  for (int k = 0; k < 4; ++k) planes[k] = filled[k];
  return CodeBandPlanes(band, bandRowOffset, W, out, planes);
}

IMMDResult CodeBandPlanes(IMMDHostBand* band, LONG bandRowOffset, LONG W, IMMDOutContext* out, void* planes[4]) {
  BYTE* plane[4];
  for (int k = 0; k < 4; ++k) {
    plane[k] = static_cast<BYTE*>(planes[k]);
    planes[k] = nullptr;
  }
  const LONG rows = band->height;
  if (band->mode != kModeScreened) {
    for (int k = 0; k < 4; ++k) {
      planes[k] = CodePlane(plane[k], W, rows);
      if (!planes[k]) {
        FreePlanes(planes);
        return IMMD_ERR_MEMORY;
      }
    }
    return IMMD_OK;
  }
  for (const IMMDScreen& sc : out->screens)
    if (!sc.levels) return IMMD_ERR_PARAM;  // screened pages need their screens
  // The screening's scratch is the band's pixels, which the planes have replaced;
  // a band too narrow for it borrows a block.
  const LONG M = 2 * ((W + 31) / 32);
  const uint64_t scratchBytes = 128ull * static_cast<DWORD>(M) + kStripTableBytes;
  BYTE* scratch = reinterpret_cast<BYTE*>(band->pixels);
  BYTE* borrowed = nullptr;
  if (4ull * static_cast<DWORD>(band->stride) * static_cast<DWORD>(rows) < scratchBytes) {
    scratch = borrowed = static_cast<BYTE*>(AllocUnfilled(scratchBytes));
    if (!scratch) return IMMD_ERR_MEMORY;
  }
  const DWORD words = static_cast<DWORD>(W / 4) * static_cast<DWORD>(rows);
  IMMDResult r = IMMD_OK;
  for (int k = 0; k < 4 && r == IMMD_OK; ++k) {
    if (PlaneIsEmpty(words, reinterpret_cast<const DWORD*>(plane[k]))) continue;
    planes[k] = ScreenAndCodePlane(plane[k], bandRowOffset, W, rows, &out->screens[k], scratch);
    if (!planes[k]) r = IMMD_ERR_MEMORY;
  }
  Free(borrowed);
  if (r != IMMD_OK) FreePlanes(planes);
  return r;
}

void EmitPlanes(IMMDOutStream* s, DWORD band, void* planes[4]) {
  for (DWORD p = 0; p < 4; ++p) {
    const auto* cp = static_cast<const CodedPlane*>(planes[p]);
    const DWORD n = static_cast<DWORD>(cp->length);
    BeginSection(s, band, Round4(n) + 44);
    PutByte(s, DL_PLANE);
    PutByte(s, 0);
    Put16(s, p);
    Put32(s, band & 0xFFFF);
    Put32(s, static_cast<DWORD>(cp->width));
    Put32(s, static_cast<DWORD>(cp->rows));
    Put32(s, n);
    for (int i = 0; i < 5; ++i) Put32(s, 0);
    PutData(s, cp->code, n);
    EndSection(s);
  }
  BeginSection(s, band, 44);
  PutByte(s, DL_PLANE);
  PutByte(s, 0xFF);
  Put16(s, 0);
  for (int i = 0; i < 9; ++i) Put32(s, 0);
  EndSection(s);
  FreePlanes(planes);
}

void EmitScreenStrips(IMMDOutStream* s, DWORD band, void* planes[4]) {
  LONG strips = 0;
  for (int p = 0; p < 4; ++p)
    if (planes[p]) strips = static_cast<const ScreenedPlane*>(planes[p])->strips;
  for (LONG st = 0; st < strips; ++st) {
    for (DWORD p = 0; p < 4; ++p) {
      const auto* sp = static_cast<const ScreenedPlane*>(planes[p]);
      if (!sp) continue;
      const ScreenStrip& strip = sp->strip[st];
      const DWORD n = static_cast<DWORD>(strip.length);
      BeginSection(s, band, Round4(n) + 20);
      PutByte(s, DL_SCREEN_STRIP);
      PutByte(s, static_cast<BYTE>((st & 1) | p << 6));
      Put16(s, strip.raw ? (0x10000u - (band & 0xFFFF)) & 0xFFFF : band & 0xFFFF);
      Put32(s, static_cast<DWORD>(strip.rowBits));
      Put32(s, static_cast<DWORD>(strip.rows));
      Put32(s, n);
      PutData(s, strip.data, n);
      EndSection(s);
    }
    if (st & 1) {
      BeginSection(s, band, 8);
      PutByte(s, DL_SCREEN_STRIP);
      PutByte(s, 0xFF);
      Put16(s, (band * static_cast<DWORD>(strips / 2) + static_cast<DWORD>(st / 2)) & 0xFFFF);
      EndSection(s);
    }
  }
  FreePlanes(planes);
}

void EmitRasterBlock(IMMDOutStream* s, DWORD band, const DWORD* pixels, LONG stride, LONG rows, BYTE* workBuffer) {
  DWORD n = static_cast<DWORD>(stride) * static_cast<DWORD>(rows) * 4;
  const BYTE* data = reinterpret_cast<const BYTE*>(pixels);
  BYTE flag = 0x00;
  if (workBuffer) {
    // The work buffer holds the code and, behind it, the coder's two rows.
    const LONG coded = CodeRasterPixels(data, stride, rows, workBuffer, n, workBuffer + n);
    if (coded >= 0) {
      n = static_cast<DWORD>(coded);
      data = workBuffer;
      flag = 0xFF;
    }
  }
  BeginSection(s, band, Round4(n) + 20);
  PutByte(s, DL_RASTER);
  PutByte(s, flag);
  Put16(s, band & 0xFFFF);
  Put32(s, static_cast<DWORD>(stride));
  Put32(s, static_cast<DWORD>(rows));
  Put32(s, n);
  PutData(s, data, n);
  EndSection(s);
}

void EmitRawBand(IMMDOutStream* s, DWORD band, IMMDHostBand* hb) {
  if (!s->proc) return;
  IMMDBandRect rect{hb->minX, hb->minY, hb->maxX, hb->maxY};
  s->proc(IMMD_OUT_BAND, band, reinterpret_cast<const BYTE*>(hb->pixels),
          static_cast<DWORD>(hb->stride) * static_cast<DWORD>(hb->height) * 4, s->user, &rect);
}

}  // namespace immd

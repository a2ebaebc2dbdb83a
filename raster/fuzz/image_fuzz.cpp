// Feeds the image calls fuzzed image descriptors, matrices and targets: a header
// (page type, options, matrix, scale) and then operations, each an opcode byte and
// its fields, with the image data taken from the input into a block of exactly the
// size given. Everything the rasteriser sends must read back through the test
// reader, and nothing may be left allocated.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <windows.h>

#include "dlreader.h"
#include "immdapi.h"

namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  uint32_t U8() { return at < n ? p[at++] : 0; }
  int32_t S8() { return static_cast<int8_t>(U8()); }
  uint32_t U16() { return U8() | U8() << 8; }
  int32_t S16() { return static_cast<int16_t>(U16()); }
  bool Done() const { return at >= n; }
};

// A descriptor with its data in a block of the size the input gives.
IMMDImage Image(Input& in, BYTE* forceBits = nullptr) {
  static const BYTE kBits[] = {1, 4, 8, 24, 2, 0};
  IMMDImage img{};
  img.width = in.S8();
  img.height = in.S8();
  img.rowBytes = in.S8();
  img.bitsPerPixel = forceBits ? *forceBits : kBits[in.U8() % 6];
  size_t bytes = in.U16() % 4096 + 1;
  img.data = static_cast<BYTE*>(GlobalAlloc(GPTR, bytes));
  for (size_t i = 0; i < bytes && !in.Done(); ++i) img.data[i] = static_cast<BYTE>(in.U8());
  return img;
}

// Data the caller keeps cannot be measured by the rasteriser: it holds its rows, as
// callers must.
void HoldRows(IMMDImage* img) {
  if (img->rowBytes <= 0 || img->height <= 0) return;
  const SIZE_T need = SIZE_T(img->rowBytes) * SIZE_T(img->height);
  if (GlobalSize(img->data) >= need) return;
  GlobalFree(img->data);
  img->data = static_cast<BYTE*>(GlobalAlloc(GPTR, need));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  static const SHORT kTypes[] = {0, 1, 3, 2};
  const SHORT type = kTypes[in.U8() % 4];
  const WORD options = in.U8() & 1 ? 0x8000 : 0;
  IMMDHandle h = IMMDInit(200, 150, 32, 600, options);
  if (!h) return 0;
  dlread::Capture cap;
  if (IMMDNewPage(type, h) == IMMD_OK) {
    // The first matrix is a quarter turn, which fixes the page's orientation.
    static const LONG kTurns[4][4] = {{1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0}};
    const LONG* t = kTurns[in.U8() % 4];
    LONG first[6] = {t[0], t[1], t[2], t[3], in.S8() + 100, in.S8() + 75};
    (void)IMMDSetMatrix(first, h);
    for (int op = 0; op < 12 && !in.Done(); ++op) {
      switch (in.U8() % 10) {
        case 0: {
          LONG m[6] = {in.S8() % 5, in.S8() % 5, in.S8() % 5, in.S8() % 5, in.S8(), in.S8()};
          (void)IMMDSetMatrix(m, h);
          break;
        }
        case 1:
          (void)IMMDSetScale(static_cast<float>(in.U8() + 1) / 64.0f, h);
          break;
        case 2: {
          IMMDImage img = Image(in);
          LONG x = in.S8(), y = in.S8(), w = in.S8(), hh = in.S8();
          if (IMMDPutImage(&img, x, y, w, hh, h) == IMMD_ERR_PARAM) GlobalFree(img.data);
          break;
        }
        case 3: {
          BYTE one = 1;
          IMMDImage img = Image(in, &one);
          const WORD own = in.U8() & 1;
          if (own == 0) HoldRows(&img);
          if (IMMDPutImageMask(&img, in.S8(), in.S8(), own, h) == IMMD_ERR_PARAM || own == 0) GlobalFree(img.data);
          break;
        }
        case 4: {
          IMMDImage img = Image(in);
          BYTE one = 1;
          IMMDImage mask = Image(in, &one);
          if (in.U8() & 1) {
            mask.width = img.width;
            mask.height = img.height;
          }
          LONG x = in.S8(), y = in.S8(), w = in.S8(), hh = in.S8();
          if (IMMDPutImageWithMask(&img, &mask, x, y, w, hh, h) == IMMD_ERR_PARAM) {
            GlobalFree(img.data);
            GlobalFree(mask.data);
          }
          break;
        }
        case 5: {
          IMMDImage img = Image(in);
          LONG x = in.S8(), y = in.S8(), w = in.U8(), hh = in.U8();
          if (IMMDFitImage(&img, x, y, w, hh, h) == IMMD_ERR_PARAM) GlobalFree(img.data);
          break;
        }
        case 6: {
          std::vector<BYTE> bits(9 * 65);  // rows of the largest bitmap the fields give
          for (BYTE& b : bits) b = static_cast<BYTE>(in.U8());
          const SHORT w = static_cast<SHORT>(in.S8() % 66), hh = static_cast<SHORT>(in.S8() % 66);
          const WORD slot = in.U8() % 40;
          (void)IMMDSetImageCache(0, w, hh, 0, bits.data(), slot, h);
          (void)IMMDPutImageCache(in.S8(), in.S8(), slot, h);
          if (in.U8() & 1) (void)IMMDClearImageCache(slot, h);
          break;
        }
        case 7: {
          static const BYTE kTile[] = {1, 24, 8};
          BYTE bits = kTile[in.U8() % 3];
          IMMDImage img = Image(in, &bits);
          HoldRows(&img);
          (void)IMMDSetScreen(&img, in.U8() & 1, h);
          GlobalFree(img.data);
          IMMDRectPath(0, 0, in.U8(), in.U8(), h);
          (void)IMMDFill(0, h);
          break;
        }
        case 8: {
          DWORD table[256];
          for (DWORD& e : table) e = in.U8() * 0x010101u;
          DWORD id;
          static const WORD kKinds[] = {2, 16, 256, 7};
          (void)IMMDSetImageTable(kKinds[in.U8() % 4], table, &id, h);
          break;
        }
        default: {
          LONG rop = static_cast<LONG>(in.U8());
          (void)IMMDSetLogicalFunc(static_cast<WORD>(rop), h);
          (void)IMMDSetLogicalFunc2(static_cast<WORD>(in.U8()), h);
          break;
        }
      }
    }
    (void)IMMDClosePage(&dlread::Capture::Proc, &cap, h);
  }
  IMMDEnd(h);
  if (type == 0 || type == 1) {
    dlread::Reader reader({32, 201});
    if (!reader.Read(cap.calls)) __builtin_trap();
  }
  return 0;
}

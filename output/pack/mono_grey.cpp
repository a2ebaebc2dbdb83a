// Grey (8-bit) coding with table A: left differences (KLPackMethod10) and 4x4
// Hadamard blocks (KLPackMethod11).
#include "pack_internal.h"

namespace {

void PutA(PackBitWriter& bw, BYTE symbol) { PackPutPrefix(bw, PackTableA(), symbol); }

}  // namespace

DWORD KLPackMethod10(PackParams* p) {
  if (p->bpp != 8) return 0;
  PackBitWriter bw(p->output, p->capacity);
  const PackPrefixCode& a = PackTableA();
  for (DWORD r = 0; r < p->height; ++r) {
    const BYTE* row = PackRowPtr(p, r);
    BYTE left = 0;
    for (DWORD i = 0; i < p->width; ++i) {
      PackPutPrefix(bw, a, static_cast<BYTE>(row[i] - left));
      left = row[i];
    }
    if (bw.Full()) return 0;
  }
  bw.FlushPartial();
  return bw.overflow ? 0 : bw.pos;
}

DWORD KLPackMethod11(PackParams* p) {
  if (p->bpp != 8) return 0;
  BYTE shifts[16] = {4, 4, 4, 5, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7};
  if (p->variant == 1)
    for (int k = 1; k < 16; ++k) ++shifts[k];
  PackBitWriter bw(p->output, p->capacity);
  for (DWORD top = 0; top < p->height; top += 4) {
    PackBlockPredictor pred;
    for (DWORD left = 0; left < p->width; left += 4) {
      // Blocks at the right and bottom edges repeat their last column and row.
      int x[4][4];
      for (DWORD r = 0; r < 4; ++r) {
        DWORD y = top + r < p->height ? top + r : p->height - 1;
        const BYTE* row = PackRowPtr(p, y);
        for (DWORD c = 0; c < 4; ++c) x[r][c] = row[left + c < p->width ? left + c : p->width - 1];
      }
      int16_t q[16];
      PackHadamard4x4(x, shifts, q);
      PackWriteBlock(bw, q, pred, PutA);
    }
    if (bw.Full()) return 0;
  }
  bw.FlushPartial();
  return bw.overflow ? 0 : bw.pos;
}

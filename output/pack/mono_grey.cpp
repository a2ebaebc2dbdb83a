// Grey (8-bit) coding with table A: left differences (KLPackMethod10) and 4x4
// Hadamard blocks (KLPackMethod11).
#include "pack_internal.h"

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
  const PackPrefixCode& a = PackTableA();
  auto put = [&bw, &a](BYTE symbol) { PackPutPrefix(bw, a, symbol); };
  for (DWORD top = 0; top < p->height; top += 4) {
    PackBlockPredictor pred;
    // Blocks at the bottom edge repeat their last row, at the right edge their last
    // column.
    const BYTE* rows[4];
    for (DWORD r = 0; r < 4; ++r) rows[r] = PackRowPtr(p, top + r < p->height ? top + r : p->height - 1);
    for (DWORD left = 0; left < p->width; left += 4) {
      int x[4][4];
      if (left + 4 <= p->width) {
        for (DWORD r = 0; r < 4; ++r) {
          const BYTE* from = rows[r] + left;
          x[r][0] = from[0];
          x[r][1] = from[1];
          x[r][2] = from[2];
          x[r][3] = from[3];
        }
      } else {
        for (DWORD r = 0; r < 4; ++r)
          for (DWORD c = 0; c < 4; ++c) x[r][c] = rows[r][left + c < p->width ? left + c : p->width - 1];
      }
      int16_t q[16];
      PackHadamard4x4(x, shifts, q);
      PackWriteBlockBy(q, pred, put);
    }
    if (bw.Full()) return 0;
  }
  bw.FlushPartial();
  return bw.overflow ? 0 : bw.pos;
}

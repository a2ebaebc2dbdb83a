// Helpers shared by the compression methods: PackFetchRow, PackTableA, PackTableB,
// PackHadamard4x4, PackWriteBlock, PackAlloc and PackFree.
#include <cstring>

#include <windows.h>

#include "kl/modmem.h"
#include "pack_internal.h"

namespace {

// Canonical code from counts per length 1..12 in the symbol order 0, 1, -1, 2, -2,
// ..., 127, -127, -128: values counted up within a length, doubled at each longer
// length, starting at 0.
constexpr PackPrefixCode BuildPrefixCode(const int (&counts)[12]) {
  PackPrefixCode t{};
  int rank = 0;
  uint32_t value = 0;
  for (int len = 1; len <= 12; ++len) {
    for (int i = 0; i < counts[len - 1]; ++i, ++rank, ++value) {
      // Rank 0 is symbol 0; odd ranks are +k, even ranks -k; rank 255 is -128.
      int sym = rank == 0 ? 0 : (rank % 2 ? (rank + 1) / 2 : -(rank / 2));
      if (rank == 255) sym = -128;
      BYTE b = static_cast<BYTE>(sym);
      t.code[b] = static_cast<WORD>(value);
      t.length[b] = static_cast<BYTE>(len);
      for (int k = 0; k < len; ++k)
        if (value >> (len - 1 - k) & 1u) t.stream[b] = static_cast<WORD>(t.stream[b] | 1u << k);
    }
    value <<= 1;
  }
  return t;
}

constexpr int kCountsA[12] = {0, 2, 1, 1, 3, 4, 5, 6, 12, 14, 24, 184};
constexpr int kCountsB[12] = {0, 1, 2, 2, 4, 4, 7, 9, 14, 17, 24, 172};
constexpr PackPrefixCode kTableA = BuildPrefixCode(kCountsA);
constexpr PackPrefixCode kTableB = BuildPrefixCode(kCountsB);
static_assert(kTableA.length[0x00] == 2 && kTableA.code[0x00] == 0);
static_assert(kTableA.length[0x01] == 2 && kTableA.code[0x01] == 1);
static_assert(kTableA.length[0xFF] == 3 && kTableA.code[0xFF] == 4 && kTableA.stream[0xFF] == 1);
static_assert(kTableA.length[0x80] == 12 && kTableB.length[0x80] == 12);

// The coefficient order (u vertical, v horizontal) of the Hadamard basis rows h0..h3.
constexpr BYTE kOrder[16][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {0, 2}, {1, 1}, {3, 0}, {0, 3},
                                {1, 2}, {2, 1}, {3, 1}, {1, 3}, {2, 2}, {3, 2}, {2, 3}, {3, 3}};
// The coefficient index of (u, v).
struct IndexTable {
  BYTE at[4][4];
  constexpr const BYTE* operator[](int u) const { return at[u]; }
};
constexpr IndexTable MakeIndexOf() {
  IndexTable t{};
  for (int k = 0; k < 16; ++k) t.at[kOrder[k][0]][kOrder[k][1]] = static_cast<BYTE>(k);
  return t;
}
constexpr IndexTable kIndexOf = MakeIndexOf();

}  // namespace

const PackPrefixCode& PackTableA() { return kTableA; }
const PackPrefixCode& PackTableB() { return kTableB; }

void PackFetchRow(const PackParams* p, DWORD r, BYTE* dst, bool honourMirror) {
  const BYTE* src = PackRowPtr(p, r);
  const DWORD bpp = p->bpp;
  const DWORD bits = p->width * bpp;
  const DWORD n = (bits + 7) / 8;
  if (n == 0) return;
  const DWORD off = p->bitOffset;
  if (honourMirror && p->mirror) {
    // Pixel i of the row is pixel w - 1 - i of the rectangle.
    std::memset(dst, 0, n);
    const DWORD mask = (1u << bpp) - 1u;
    for (DWORD i = 0; i < p->width; ++i) {
      DWORD from = off + (p->width - 1 - i) * bpp;
      DWORD v = (src[from / 8] >> (8 - bpp - from % 8)) & mask;
      DWORD to = i * bpp;
      dst[to / 8] |= static_cast<BYTE>(v << (8 - bpp - to % 8));
    }
    return;
  }
  if (off == 0) {
    std::memcpy(dst, src, n);
  } else {
    // Bytes the rectangle touches: its bits run from `off` to off + bits - 1.
    const DWORD last = (off + bits - 1) / 8;
    for (DWORD i = 0; i < n; ++i) {
      DWORD hi = static_cast<DWORD>(src[i]) << off;
      DWORD lo = i + 1 <= last ? src[i + 1] >> (8 - off) : 0;
      dst[i] = static_cast<BYTE>(hi | lo);
    }
  }
  const DWORD used = bits - 8 * (n - 1);  // 1..8 bits of the last byte
  dst[n - 1] &= static_cast<BYTE>(0xFF00u >> used);
}

// The basis is separable: two passes of 4-point butterflies (down the columns, then
// along the rows) give the same integers as the 16-term sums with a quarter of the
// work. Each butterfly is four sums and differences in place:
// h0 = + + + +, h1 = + + - -, h2 = + - - +, h3 = + - + -.
void PackHadamard4x4(const int x[4][4], const BYTE shifts[16], int16_t q[16]) {
  int t[4][4];  // t[u][col]: each column transformed along the rows
  auto column = [&](int col) {
    const int s0 = x[0][col] + x[1][col], s1 = x[2][col] + x[3][col];
    const int d0 = x[0][col] - x[1][col], d1 = x[2][col] - x[3][col];
    t[0][col] = s0 + s1;
    t[1][col] = s0 - s1;
    t[2][col] = d0 - d1;
    t[3][col] = d0 + d1;
  };
  int c[16];  // in coefficient-index order
  auto row = [&](int u) {
    const int s0 = t[u][0] + t[u][1], s1 = t[u][2] + t[u][3];
    const int d0 = t[u][0] - t[u][1], d1 = t[u][2] - t[u][3];
    c[kIndexOf[u][0]] = s0 + s1;
    c[kIndexOf[u][1]] = s0 - s1;
    c[kIndexOf[u][2]] = d0 - d1;
    c[kIndexOf[u][3]] = d0 + d1;
  };
  // Written out: the loops' indexing cost as much as the arithmetic.
  column(0), column(1), column(2), column(3);
  row(0), row(1), row(2), row(3);
  auto quantise = [&](int k) {
    const int s = shifts[k];
    const int16_t rounded = static_cast<int16_t>(c[k] + (1 << (s - 1)));
    q[k] = static_cast<int16_t>(rounded >> s);
  };
  quantise(0), quantise(1), quantise(2), quantise(3), quantise(4), quantise(5), quantise(6), quantise(7);
  quantise(8), quantise(9), quantise(10), quantise(11), quantise(12), quantise(13), quantise(14), quantise(15);
}

void PackWriteBlock(PackBitWriter& bw, const int16_t q[16], PackBlockPredictor& pred, PackSymbolWriter put) {
  PackWriteBlockBy(q, pred, [&bw, put](BYTE symbol) { put(bw, symbol); });
}

void* PackAlloc(DWORD bytes) { return KLModAlloc(bytes, KLPACK_POOL_TAG); }

void PackFree(void* p) { KLModFree(p); }

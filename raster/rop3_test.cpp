// The raster operations: every one of the 256 against the platform engine's own
// bit-block transfer on the same source, pattern and destination pixels, and the
// object tags of the results.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <windows.h>

#include "hostband.h"
#include "klseed.h"
#include "klwin/enghost.h"

using namespace immd;

namespace {

// Runs the ROP3 table through two tests. The first draws one row of pixels with each code, both
// through the engine's own blit and through the table, and compares the low 24 bits only. The
// second leaves the engine out and checks the top byte, which carries the object tag, against a
// hand-written list of operands, then a few whole results.
constexpr DWORD kColour = 0x00FFFFFFu;

// A top-down 32-bit engine bitmap of n x 1 pixels, locked.
struct EngRow {
  HBITMAP bitmap;
  SURFOBJ* so;
  explicit EngRow(LONG n) {
    bitmap = EngCreateBitmap({n, 1}, n * 4, BMF_32BPP, BMF_TOPDOWN, nullptr);
    // Null when either the creation or the lock fails, so a test must check so before it calls px.
    so = bitmap ? EngLockSurface(reinterpret_cast<HSURF>(bitmap)) : nullptr;
  }
  ~EngRow() {
    // The lock is given back before the surface is deleted, and each step is skipped if its half
    // of the constructor failed.
    if (so) EngUnlockSurface(so);
    if (bitmap) EngDeleteSurface(reinterpret_cast<HSURF>(bitmap));
  }
  DWORD* px() const { return static_cast<DWORD*>(so->pvScan0); }
};

TEST(Rop3, EveryOperationEqualsTheEnginesBitBlt) {
  KL_TEST_SEED_SCOPE(seed, 3121);
  std::mt19937 rng(seed);
  constexpr LONG n = 64;
  EngRow src(n), pat(n), dst(n);
  ASSERT_TRUE(src.so && pat.so && dst.so);
  std::vector<DWORD> s(n), p(n), d(n);
  for (LONG i = 0; i < n; ++i) {
    // Black and white operands among random ones, so that every tag rule is met.
    s[i] = i % 8 == 0 ? 0 : (i % 8 == 1 ? kColour : rng() & kColour);
    // The periods 5 and 8 share no factor, so any 40 pixels in a row hold every mix of black,
    // white and random operands: pixel 16 has a black source under a white pattern, pixel 25 a
    // white source under a black one.
    p[i] = i % 5 == 0 ? 0 : (i % 5 == 1 ? kColour : rng() & kColour);
    d[i] = rng() & kColour;
    src.px()[i] = s[i];
    pat.px()[i] = p[i];
  }
  BRUSHOBJ* brush = KLEngCreateBrush(nullptr, 0xFFFFFFFFu, HS_DDI_MAX, pat.so, nullptr, nullptr);
  ASSERT_NE(brush, nullptr);
  RECTL all{0, 0, n, 1};
  POINTL origin{0, 0};
  for (int rop = 0; rop < 256; ++rop) {
    // The blit before this one overwrote the row, and many operations read the destination, so
    // each code starts from the same pixels.
    for (LONG i = 0; i < n; ++i) dst.px()[i] = d[i];
    // A ROP4 holds one ROP3 for set mask bits and one for clear bits; with the same code in both
    // bytes, as 0x5A5A for 0x5A, no mask is needed.
    ASSERT_TRUE(EngBitBlt(dst.so, src.so, nullptr, nullptr, nullptr, &all, &origin, nullptr, brush, &origin,
                          static_cast<ROP4>(rop | rop << 8)));
    for (LONG i = 0; i < n; ++i) {
      const DWORD ours = IMMDRop3Table[rop](s[i] | 0x55000000u, p[i] | 0x66000000u, d[i] | 0x07000000u, 0x01000000u);
      ASSERT_EQ(ours & kColour, dst.px()[i] & kColour) << "rop " << std::hex << rop << " pixel " << std::dec << i;
    }
  }
  KLEngDeleteBrush(brush);
}

struct TagCase {
  int rop;
  DWORD s, p;
  bool keepsTag;
};

TEST(Rop3, TheDestinationKeepsItsTagWhereTheOperationLeavesItsColour) {
  // Conditional codes appear with the operand that keeps the tag and, for several, a near miss:
  // 0x0A keeps it for pattern 0 but not for 0x000001.
  const TagCase cases[] = {
      {0x00, 0x123456, 0x654321, false}, {0xFF, 0x123456, 0x654321, false}, {0xAA, 0x123456, 0x654321, true},
      {0x55, 0, 0, true},                {0x66, 0x123456, 0, true},         {0x99, 0, 0, true},
      {0xA5, 0, 0x123456, true},         {0x5A, 0x123456, 0x000000, true},  {0x5A, 0x123456, 0x010101, true},
      {0x0A, 0x123456, 0x000000, true},  {0x0A, 0x123456, 0x000001, false}, {0xFA, 0, 0x000000, true},
      {0x05, 0, 0x000000, true},         {0xF5, 0, 0x000000, true},         {0xF5, 0, 0xFFFFFF, false},
      {0xA0, 0, 0xFFFFFF, true},         {0xA0, 0, 0xFFFFFE, false},        {0x50, 0, 0xFFFFFF, true},
      {0x5F, 0, 0xFFFFFF, true},         {0xAF, 0, 0xFFFFFF, true},         {0x88, 0xFFFFFF, 0, true},
      {0x88, 0xFFFFF0, 0, false},        {0x44, 0xFFFFFF, 0, true},         {0x47, 0xFFFFFF, 0, true},
      {0x77, 0xFFFFFF, 0, true},         {0xB8, 0xFFFFFF, 0, true},         {0xBB, 0xFFFFFF, 0, true},
      {0xEE, 0x000000, 0, true},         {0xEE, 0x000100, 0, false},        {0x11, 0, 0, true},
      {0x15, 0, 0, true},                {0x1D, 0, 0, true},                {0x22, 0, 0, true},
      {0xDD, 0, 0, true},                {0xE2, 0, 0, true},                {0xEA, 0, 0, true},
      {0x33, 0x123456, 0, false},        {0x33, 0xFFFFFF, 0, false},        {0xCC, 0xFFFFFF, 0xFFFFFF, false},
      {0xF0, 0, 0, false},
  };
  const DWORD d = 0x07ABCDEFu, tag = 0x01000000u;
  for (const TagCase& k : cases) {
    // The operands' own top bytes never reach the result.
    const DWORD r = IMMDRop3Table[k.rop](k.s | 0x55000000u, k.p | 0x66000000u, d, tag);
    EXPECT_EQ(r >> 24, k.keepsTag ? 0x07u : 0x01u) << "rop " << std::hex << k.rop << " s " << k.s << " p " << k.p;
  }
  // The colours of the examples: 0x00 black, 0xFF white, 0xAA the pixel as it was.
  EXPECT_EQ(IMMDRop3Table[0x00](0x123456, 0, d, tag), 0x01000000u);
  EXPECT_EQ(IMMDRop3Table[0xFF](0x123456, 0, d, tag), 0x01FFFFFFu);
  EXPECT_EQ(IMMDRop3Table[0xAA](0x123456, 0, d, tag), d);
  // 0x5A is pattern xor destination, so a zero pattern gives back the whole pixel, tag 0x07
  // included.
  EXPECT_EQ(IMMDRop3Table[0x5A](0x123456, 0, d, tag), d);
}

}  // namespace

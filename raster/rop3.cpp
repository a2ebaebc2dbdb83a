// The 256 raster operations of host playback: the ternary function of each ROP3 code
// on the low 24 bits of source, pattern and destination, and the object tag of the
// result — the new tag, or the destination's where the operation leaves the pixel's
// colour as it was for the operand values that make it so.
#include <array>
#include <utility>

#include "hostband.h"

namespace immd {

namespace {

constexpr DWORD kColour = 0x00FFFFFFu;
constexpr DWORD kTag = 0xFF000000u;

// When the destination keeps its tag.
enum class Keep { Never, Always, PatternBlack, PatternWhite, SourceBlack, SourceWhite };

constexpr bool In(int code, std::initializer_list<int> list) {
  for (int c : list)
    if (c == code) return true;
  return false;
}

constexpr Keep KeepOf(int code) {
  if (In(code, {0x55, 0x5A, 0x66, 0x99, 0xA5, 0xAA})) return Keep::Always;
  if (In(code, {0x05, 0x0A, 0xF5, 0xFA})) return Keep::PatternBlack;
  if (In(code, {0x50, 0x5F, 0xA0, 0xAF})) return Keep::PatternWhite;
  if (In(code, {0x11, 0x15, 0x1D, 0x22, 0xDD, 0xE2, 0xEA, 0xEE})) return Keep::SourceBlack;
  if (In(code, {0x44, 0x47, 0x77, 0x88, 0xB8, 0xBB})) return Keep::SourceWhite;
  return Keep::Never;
}

// Bit (4p + 2s + d) of the code is the result for operand bits p, s, d: the OR of the
// minterms the code selects, folded at compile time.
template <int code>
inline DWORD Boolean(DWORD s, DWORD p, DWORD d) {
  DWORD r = 0;
  if constexpr ((code & 0x01) != 0) r |= ~p & ~s & ~d;
  if constexpr ((code & 0x02) != 0) r |= ~p & ~s & d;
  if constexpr ((code & 0x04) != 0) r |= ~p & s & ~d;
  if constexpr ((code & 0x08) != 0) r |= ~p & s & d;
  if constexpr ((code & 0x10) != 0) r |= p & ~s & ~d;
  if constexpr ((code & 0x20) != 0) r |= p & ~s & d;
  if constexpr ((code & 0x40) != 0) r |= p & s & ~d;
  if constexpr ((code & 0x80) != 0) r |= p & s & d;
  return r;
}

template <int code>
DWORD Rop(DWORD s, DWORD p, DWORD d, DWORD tag) {
  const DWORD colour = Boolean<code>(s, p, d) & kColour;
  constexpr Keep keep = KeepOf(code);
  if constexpr (keep == Keep::Always) return colour | (d & kTag);
  if constexpr (keep == Keep::PatternBlack) return colour | ((p & kColour) == 0 ? d & kTag : tag);
  if constexpr (keep == Keep::PatternWhite) return colour | ((p & kColour) == kColour ? d & kTag : tag);
  if constexpr (keep == Keep::SourceBlack) return colour | ((s & kColour) == 0 ? d & kTag : tag);
  if constexpr (keep == Keep::SourceWhite) return colour | ((s & kColour) == kColour ? d & kTag : tag);
  return colour | tag;
}

template <size_t... I>
constexpr std::array<RopFn, 256> MakeTable(std::index_sequence<I...>) {
  return {&Rop<static_cast<int>(I)>...};
}

}  // namespace

// The header declares it extern, so the constant table has external linkage.
constexpr std::array<RopFn, 256> IMMDRop3Table = MakeTable(std::make_index_sequence<256>());

}  // namespace immd

// The shared row coders of kl/rowcode.h: codes R and S as tables, the index-row
// coder and the predicted row coder.
#include "kl/rowcode.h"

namespace {

// A bit string given in stream order ("101": first 1, then 0, then 1).
constexpr KLCode C(const char* s) {
  uint32_t v = 0;
  int n = 0;
  for (; s[n]; ++n)
    if (s[n] == '1') v |= 1u << n;
  return {v, n};
}

// Code R category prefixes 0..8.
constexpr KLCode kPrefixR[9] = {C("101"), C("00"), C("01"), C("100"), C("110"),
                                C("1110"), C("11110"), C("111110"), C("1111110")};
// Code S category prefixes 0..8.
constexpr KLCode kPrefixS[9] = {C("00"), C("01"), C("10"), C("110"), C("1110"),
                                C("11110"), C("111110"), C("1111110"), C("1111111")};
static_assert(C("1111111").bits == kKLEndOfLiterals.bits && C("1111111").len == kKLEndOfLiterals.len);

// Category (bits of |v|) of a signed byte, and the whole code as one bit string.
constexpr int Category(int v) {
  int a = v < 0 ? -v : v, c = 0;
  while (a) {
    ++c;
    a >>= 1;
  }
  return c;
}
constexpr KLCode SignedCode(const KLCode* prefix, int v) {
  const int c = Category(v);
  if (c == 0 || c == 8) return prefix[c];
  const uint32_t extra = static_cast<uint32_t>(v > 0 ? v : v - 1) & ((1u << c) - 1);
  return {prefix[c].bits | extra << prefix[c].len, prefix[c].len + c};
}

struct SignedCodeTable {
  KLCode code[256];
};
constexpr SignedCodeTable MakeTable(const KLCode* prefix) {
  SignedCodeTable t{};
  for (int b = 0; b < 256; ++b) t.code[b] = SignedCode(prefix, static_cast<signed char>(b));
  return t;
}
constexpr SignedCodeTable kCodeR = MakeTable(kPrefixR);
constexpr SignedCodeTable kCodeS = MakeTable(kPrefixS);
static_assert(kCodeR.code[0xFF].bits == 0 && kCodeR.code[0xFF].len == 3);  // -1: 0 0, then 0
static_assert(kCodeS.code[0x80].len == 7 && kCodeS.code[0x7F].len == 14);

enum Segment { kCopy, kRepeat, kAlternate, kSingle, kStretch, kSingleRunB };
// Command codes by the class f of the last literal or alternate command (2, 3, 4).
constexpr KLCode kCommand[3][6] = {
    /* f 2 */ {C("0"), C("110"), C("10"), C("1110"), C("11110"), C("")},
    /* f 3 */ {C("110"), C("1110"), C("11110"), C("10"), C("0"), C("")},
    /* f 4 */ {C("110"), C("1110"), C("11110"), C("10"), C("11111"), C("0")},
};

// Run length L as code R of w (odd 2w + 1, even -2w, 0 as -128); runs that reach the
// row end are sent as 0, runs of 255 or more as chunks of 255 and the rest.
void PutRun(KLBitWriter& bw, int len, bool toRowEnd) {
  auto one = [&](int l) {
    const int w = l == 0 ? -128 : (l & 1) ? (l - 1) / 2 : -l / 2;
    const KLCode c = kCodeR.code[static_cast<uint8_t>(w)];
    bw.Bits(c.bits, c.len);
  };
  if (toRowEnd) {
    one(0);
    return;
  }
  while (len >= 255) {
    one(255);
    len -= 255;
  }
  one(len);
}

}  // namespace

const KLCode* KLCodeRTable() { return kCodeR.code; }
const KLCode* KLCodeSTable() { return kCodeS.code; }

bool KLRowRoom(const KLBitWriter& bw, uint64_t need) {
  const uint64_t used = static_cast<uint64_t>(bw.pos) + (bw.nbits > 0 ? 1 : 0);
  return !bw.overflow && used <= bw.capacity && bw.capacity - used >= need;
}

uint32_t KLFinishStream(KLBitWriter& bw) {
  bw.FlushPartial();
  return bw.overflow ? 0 : bw.pos;
}

void KLCodeIndexRow(KLBitWriter& bw, KLIndexState& s, KLSamples r, KLSamples above, bool first, int w,
                    bool markAtRowEnd) {
  auto predict = [&](int x) {
    if (first) return x == 0 ? 0 : r[x - 1];
    return x == 0 ? above[0] : (r[x - 1] + above[x]) >> 1;
  };
  auto literal = [&](int x) {
    const KLCode c = kCodeR.code[static_cast<uint8_t>(r[x] - predict(x))];
    bw.Bits(c.bits, c.len);
  };
  auto command = [&](Segment k) {
    const KLCode c = kCommand[s.f - 2][k];
    bw.Bits(c.bits, c.len);
  };
  auto runOf = [&](int x, int v) {
    int j = x;
    while (j < w && r[j] == v) ++j;
    return j - x;
  };

  int o = s.g;
  int x = 0;
  while (x < w) {
    const int v = r[x];
    if (v == above[x]) {  // copy run
      int j = x + 1;
      while (j < w && r[j] == above[j]) ++j;
      command(kCopy);
      PutRun(bw, j - x, j == w);
      if (r[j - 1] != o) s.e = o;
      o = r[j - 1];
      x = j;
      continue;
    }
    if (v == o) {  // repeat run
      const int len = runOf(x, v);
      command(kRepeat);
      PutRun(bw, len, x + len == w);
      s.NoteRun(len);
      x += len;
      continue;
    }
    if (v == s.e && (v - o > 7 || o - v > 7)) {  // alternate run
      const int len = runOf(x, v);
      command(kAlternate);
      PutRun(bw, len, x + len == w);
      s.Alternate(&o, v, len);
      x += len;
      continue;
    }
    // Literal stretch: one literal ends before a byte equal to it, more than one
    // before a byte equal to the last that is followed by one more equal byte.
    int j = x + 1;
    while (j < w) {
      if (r[j] == r[j - 1] && (j - x == 1 || (j + 1 < w && r[j + 1] == r[j]))) break;
      ++j;
    }
    // Every literal differs from the value before it, so each one that differs from
    // the last value makes that value the alternate: the stretch's first literal
    // against o, the others against the literal before them.
    s.e = o;
    if (j - x == 1) {
      const int len = j < w ? runOf(j, v) : 0;
      if (s.f == 4 && len > 0 && len == s.b) {
        // A single literal followed by a run of the remembered length b: one code.
        command(kSingleRunB);
        literal(x);
        s.NoteRun(len);
        o = v;
        x = j + len;
        continue;
      }
      command(kSingle);
      literal(x);
      s.f = 4;
    } else {
      command(kStretch);
      for (int k = x; k < j; ++k) {
        literal(k);
        if (k > x && r[k] != r[k - 1]) s.e = r[k - 1];
      }
      if (markAtRowEnd || j < w) bw.Bits(kKLEndOfLiterals.bits, kKLEndOfLiterals.len);
      s.f = 3;
    }
    o = r[j - 1];
    x = j;
    if (x < w) {  // the repeat run that ended the literals, without command code
      const int len = runOf(x, o);
      PutRun(bw, len, x + len == w);
      s.NoteRun(len);
      x += len;
    }
  }
  s.g = o;
}

void KLCodePredictedRow(KLBitWriter& bw, const uint8_t* row, const uint8_t* up, uint32_t w, int stride,
                        int channels) {
  int left[4] = {0, 0, 0, 0};
  for (uint32_t x = 0; x < w; ++x) {
    const uint8_t* px = row + static_cast<uint64_t>(stride) * x;
    const uint8_t* ux = up ? up + static_cast<uint64_t>(stride) * x : nullptr;
    for (int k = 0; k < channels; ++k) {
      const int v = px[k];
      const int pred = ux ? (left[k] + ux[k]) >> 1 : left[k];
      const KLCode c = kCodeS.code[static_cast<uint8_t>(v - pred)];
      bw.Bits(c.bits, c.len);
      left[k] = v;
    }
  }
}

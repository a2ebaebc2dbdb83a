// Test-side decoders of methods 30, 240, 241 and 242 and of the rasteriser's raster
// block: ReadCodeR, ReadCodeS, DecodeMethod241, DecodeRasterBlock, DecodeMethod30,
// DecodeMethod242, DecodeMethod240 (see dec_rle.h).
#include "dec_rle.h"

#include <cstdlib>
#include <string>

namespace kltest {

namespace {

int Extra(BitReader& br, int c) {
  const uint32_t e = br.Number(c);
  if (e & (1u << (c - 1))) return static_cast<int>(e);
  return static_cast<int>(e) - (1 << c) + 1;
}

int Ones(BitReader& br, int limit) {
  int k = 0;
  while (k < limit && br.Bit()) ++k;
  return k;
}

// Run length: code R of w; -128 is 0 (to the row end), odd lengths 2w + 1, even -2w.
int RunCode(BitReader& br) {
  const int w = ReadCodeR(br);
  if (w == kEndOfLiterals) throw DecodeError("end-of-literals mark where a run length belongs");
  if (w == -128) return 0;
  return w >= 0 ? 2 * w + 1 : -2 * w;
}

// A run's pixel count: 0 reaches the row end; 255 is followed by more chunks, the
// last below 255 (a rest of 0 ends the run there).
int RunLength(BitReader& br, int remaining) {
  int l = RunCode(br);
  if (l == 0) return remaining;
  int total = l;
  while (l == 255) {
    l = RunCode(br);
    total += l;
  }
  if (total > remaining) throw DecodeError("run beyond the row end");
  return total;
}

enum Cmd { kCopy, kRepeat, kAlternate, kSingle, kStretch, kSingleRunB };

Cmd ReadCommand(BitReader& br, int f) {
  if (f == 2) {
    switch (Ones(br, 4)) {  // 0, 10, 110, 1110, 11110
      case 0: return kCopy;
      case 1: return kAlternate;
      case 2: return kRepeat;
      case 3: return kSingle;
      default:
        if (br.Bit()) throw DecodeError("bad command after class 2");
        return kStretch;
    }
  }
  // f 3: 0 stretch; f 4: 0 literal + run of b; both: 10 single, 110 copy, 1110 repeat,
  // 11110 alternate; f 4: 11111 stretch.
  const int k = Ones(br, 5);
  switch (k) {
    case 0: return f == 3 ? kStretch : kSingleRunB;
    case 1: return kSingle;
    case 2: return kCopy;
    case 3: return kRepeat;
    case 4: return kAlternate;
    default:
      if (f == 3) throw DecodeError("bad command after class 3");
      return kStretch;
  }
}

// State of one channel, kept across its rows.
struct ChannelState {
  int g = 255, e = 0, f = 2, h = 1, b = 1;
};

void NoteRun(ChannelState& s, int len) {
  if (len == s.h) s.b = len;
  s.h = len;
}

// Decodes one row of `width` samples into out, with `above` the row above (zeros for
// the first) and first = this is the image's first row. With openEnd a literal
// stretch that reaches the row end has no end mark.
void DecodeRow(BitReader& br, ChannelState& s, const uint8_t* above, uint8_t* out, int width, bool first,
               bool openEnd = false) {
  int x = 0;
  int o = s.g;
  bool afterLiteral = false;
  auto predict = [&](int at) {
    if (first) return at == 0 ? 0 : static_cast<int>(out[at - 1]);
    return at == 0 ? static_cast<int>(above[0]) : (out[at - 1] + above[at]) >> 1;
  };
  auto literal = [&](int d) {
    const int v = (predict(x) + d) & 0xFF;
    out[x++] = static_cast<uint8_t>(v);
    return v;
  };
  auto fill = [&](int len, int v) {
    for (int i = 0; i < len; ++i) out[x++] = static_cast<uint8_t>(v);
  };
  while (x < width) {
    if (afterLiteral) {  // a repeat run of the last literal, without command code
      const int len = RunLength(br, width - x);
      fill(len, o);
      NoteRun(s, len);
      afterLiteral = false;
      continue;
    }
    const Cmd cmd = ReadCommand(br, s.f);
    switch (cmd) {
      case kCopy: {
        const int len = RunLength(br, width - x);
        for (int i = 0; i < len; ++i, ++x) out[x] = above[x];
        const int last = out[x - 1];
        if (last != o) s.e = o;
        o = last;
        break;
      }
      case kRepeat: {
        const int len = RunLength(br, width - x);
        fill(len, o);
        NoteRun(s, len);
        break;
      }
      case kAlternate: {
        const int len = RunLength(br, width - x);
        const int v = s.e;
        fill(len, v);
        s.e = o;
        o = v;
        s.f = 2;
        NoteRun(s, len);
        break;
      }
      case kSingle: {
        const int d = ReadCodeR(br);
        if (d == kEndOfLiterals) throw DecodeError("mark instead of a literal");
        s.e = o;  // the literal differs from the last value
        o = literal(d);
        s.f = 4;
        afterLiteral = true;
        break;
      }
      case kSingleRunB: {
        const int d = ReadCodeR(br);
        if (d == kEndOfLiterals) throw DecodeError("mark instead of a literal");
        s.e = o;  // the literal differs from the last value
        o = literal(d);
        if (s.b > width - x) throw DecodeError("implied run beyond the row end");
        const int len = s.b;
        fill(len, o);
        NoteRun(s, len);
        break;
      }
      case kStretch: {
        int d = ReadCodeR(br);
        if (d == kEndOfLiterals) throw DecodeError("empty literal stretch");
        s.e = o;  // the first literal differs from the last value
        int prev = literal(d);
        int count = 1;
        while (!(openEnd && x == width && count >= 2) && (d = ReadCodeR(br)) != kEndOfLiterals) {
          if (x >= width) throw DecodeError("literal stretch beyond the row end");
          const int v = literal(d);
          if (v != prev) s.e = prev;
          prev = v;
          ++count;
        }
        if (count < 2) throw DecodeError("stretch of one literal");
        o = prev;
        s.f = 3;
        afterLiteral = true;
        break;
      }
    }
  }
  s.g = o;
}

}  // namespace

int ReadCodeR(BitReader& br) {
  // 101 0 | 00 1 | 01 2 | 100 3 | 110 4 | 1110 5 | 11110 6 | 111110 7 | 1111110 8 | 1111111 end
  int c;
  if (!br.Bit()) {
    c = br.Bit() ? 2 : 1;
  } else if (!br.Bit()) {
    c = br.Bit() ? 0 : 3;
  } else {
    const int k = Ones(br, 5);  // after "11": 0 -> 4, 10 -> 5, ..., 11110 -> 8, 11111 -> end
    if (k == 5) return kEndOfLiterals;
    c = 4 + k;
  }
  if (c == 0) return 0;
  if (c == 8) return -128;
  return Extra(br, c);
}

int ReadCodeS(BitReader& br) {
  // 00 0 | 01 1 | 10 2 | 110 3 | 1110 4 | 11110 5 | 111110 6 | 1111110 7 | 1111111 8
  int c;
  if (!br.Bit()) c = br.Bit() ? 1 : 0;
  else if (!br.Bit()) c = 2;
  else c = 3 + Ones(br, 5);
  if (c == 0) return 0;
  if (c == 8) return -128;
  return Extra(br, c);
}

std::vector<uint8_t> DecodeMethod241(const uint8_t* p, size_t n, int width, int rows) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * rows);
  std::vector<uint8_t> zeros(width, 0);
  BitReader br(p, n);
  ChannelState s;
  for (int y = 0; y < rows; ++y) {
    uint8_t* row = out.data() + static_cast<size_t>(y) * width;
    DecodeRow(br, s, y == 0 ? zeros.data() : row - width, row, width, y == 0);
  }
  if (br.BytesUsed() != n) throw DecodeError("bytes after the codes: used " + std::to_string(br.BytesUsed()));
  if (!br.PadIsZero()) throw DecodeError("padding bits not zero");
  return out;
}

std::vector<uint8_t> DecodeRasterBlock(const uint8_t* p, size_t n, int width, int rows) {
  std::vector<uint8_t> channels[4], zeros(width, 0);
  for (auto& c : channels) c.assign(static_cast<size_t>(width) * rows, 0);
  BitReader br(p, n);
  ChannelState s[4];
  for (int y = 0; y < rows; ++y)
    for (int k = 0; k < 4; ++k) {
      uint8_t* row = channels[k].data() + static_cast<size_t>(y) * width;
      DecodeRow(br, s[k], y == 0 ? zeros.data() : row - width, row, width, y == 0, true);
      if (!br.PadIsZero()) throw DecodeError("channel row padding not zero");
      br.SkipToByte();
    }
  if (br.BytesUsed() != n) throw DecodeError("bytes after the codes");
  std::vector<uint8_t> out(static_cast<size_t>(width) * rows * 4);
  for (size_t i = 0; i < channels[0].size(); ++i) {
    const int b1 = channels[1][i];
    out[4 * i] = static_cast<uint8_t>(channels[0][i] + b1 + 128);
    out[4 * i + 1] = static_cast<uint8_t>(b1);
    out[4 * i + 2] = static_cast<uint8_t>(channels[2][i] + b1 + 128);
    out[4 * i + 3] = channels[3][i];
  }
  return out;
}

std::vector<uint8_t> DecodeMethod30(const uint8_t* p, size_t n, int width, int rows) {
  std::vector<uint8_t> planes[3];
  for (auto& pl : planes) pl.assign(static_cast<size_t>(width) * rows, 0);
  std::vector<uint8_t> zeros(width, 0);
  BitReader br(p, n);
  ChannelState s[3];
  for (int y = 0; y < rows; ++y)
    for (int k = 0; k < 3; ++k) {
      uint8_t* row = planes[k].data() + static_cast<size_t>(y) * width;
      DecodeRow(br, s[k], y == 0 ? zeros.data() : row - width, row, width, y == 0);
    }
  if (br.BytesUsed() != n) throw DecodeError("bytes after the codes");
  if (!br.PadIsZero()) throw DecodeError("padding bits not zero");
  std::vector<uint8_t> out(static_cast<size_t>(width) * rows * 3);
  for (size_t i = 0; i < planes[0].size(); ++i)
    for (int k = 0; k < 3; ++k) out[3 * i + k] = planes[k][i];
  return out;
}

std::vector<uint8_t> DecodeMethod242(const uint8_t* p, size_t n, int width, int rows, std::vector<int>* residuals) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * rows * 3);
  BitReader br(p, n);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k) {
        const size_t at = (static_cast<size_t>(y) * width + x) * 3 + k;
        const int left = x == 0 ? 0 : out[at - 3];
        const int pred = y == 0 ? left : (left + out[at - static_cast<size_t>(width) * 3]) >> 1;
        const int d = ReadCodeS(br);
        if (residuals) residuals->push_back(d);
        out[at] = static_cast<uint8_t>(pred + d);
      }
  if (br.BytesUsed() != n) throw DecodeError("bytes after the codes");
  if (!br.PadIsZero()) throw DecodeError("padding bits not zero");
  return out;
}

std::vector<uint8_t> DecodeMethod240(const uint8_t* p, size_t n, int bpp, int width, int rows) {
  std::vector<uint8_t> out;
  size_t at = 0;
  auto byte = [&]() {
    if (at >= n) throw DecodeError("RLE data end early");
    return p[at++];
  };
  for (int y = 0; y < rows; ++y) {
    int x = 0;
    for (;;) {
      const int count = byte(), value = byte();
      if (count > 0) {
        if (x + count > width) throw DecodeError("encoded run beyond the row at row " + std::to_string(y));
        for (int i = 0; i < count; ++i, ++x)
          out.push_back(static_cast<uint8_t>(bpp == 8 ? value : ((i & 1) ? value & 15 : value >> 4)));
        continue;
      }
      if (value == 0 || value == 1) {
        if (x != width) throw DecodeError("row of " + std::to_string(x) + " pixels at row " + std::to_string(y));
        if ((value == 1) != (y == rows - 1)) throw DecodeError("end of bitmap at the wrong row");
        break;
      }
      if (value == 2) throw DecodeError("delta in encoder output");
      if (x + value > width) throw DecodeError("absolute run beyond the row");
      const size_t bytes = bpp == 8 ? value : (value + 1) / 2;
      if (bytes > n - at) throw DecodeError("absolute run cut off");
      for (int i = 0; i < value; ++i, ++x) {
        const int b = p[at + (bpp == 8 ? i : i / 2)];
        out.push_back(static_cast<uint8_t>(bpp == 8 ? b : ((i & 1) ? b & 15 : b >> 4)));
      }
      if (bpp == 4 && (value & 1) && (p[at + bytes - 1] & 15) != 0) throw DecodeError("odd absolute run: low nibble not 0");
      at += bytes;
      if (bytes & 1) {
        if (byte() != 0) throw DecodeError("absolute run padding not 0");
      }
    }
  }
  if (at != n) throw DecodeError("bytes after the end of bitmap");
  return out;
}

}  // namespace kltest

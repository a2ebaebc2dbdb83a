// The drawing part of the vector modules' fuzz target: fuzzed bytes become a page of
// objects, paths and clips handed to the module's slots. Bodies and point arrays are
// built consistent in size, as the job controller hands them over; every field the
// module must check itself (object types, counts inside bitmaps, pen styles, hatch
// indexes, mixes, clip codes) is left to the fuzzer.
#include <cstdint>
#include <cstring>
#include <vector>

#include <windows.h>

#include "kl/jobctx.h"

namespace {

// Reading past the end yields 0 instead of failing, so an operation begun on the last byte still
// completes, its remaining choices all zero.
struct In {
  const uint8_t* p;
  size_t n, at = 0;
  uint8_t u8() { return at < n ? p[at++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  bool more() const { return at < n; }
};

// Records are appended field by field, low byte first, so no struct padding slips in and the
// block's length is exactly what was written.
struct Bytes {
  std::vector<uint8_t> b;
  void u32(uint32_t x) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(x >> 8 * i)); }
  void u16(uint16_t x) { b.push_back(static_cast<uint8_t>(x)), b.push_back(static_cast<uint8_t>(x >> 8)); }
  // An empty block becomes a null pointer, which is how an absent pen or brush, or an object with
  // no points, reaches the slot.
  const void* p() const { return b.empty() ? nullptr : b.data(); }
};

Bytes Pen(In& in) {
  Bytes x;
  if (in.u8() % 4 == 0) return x;
  uint32_t style = (in.u8() % 10) | (in.u8() & 1 ? KLJ_PEN_GEOMETRIC : 0) | static_cast<uint32_t>(in.u8() % 4) << 8 |
                   static_cast<uint32_t>(in.u8() % 4) << 12 | (in.u8() & 1 ? KLJ_PEN_STARTGAP : 0);
  // Only style 7 carries entries, 0 to 19 of them, each 4 bytes after the 32-byte head: an entry
  // byte of 25 gives 5 entries and a pen of 52 bytes.
  uint32_t entries = (style & 0xF) == 7 ? in.u8() % 20 : 0;
  x.u32(0), x.u32(style), x.u32(0), x.u32(in.u8()), x.u32(in.u8() * 0x10101u), x.u32(0), x.u32(entries), x.u32(0);
  for (uint32_t i = 0; i < entries; ++i) x.u32(in.u8());
  return x;
}

Bytes Brush(In& in) {
  Bytes x;
  int kind = in.u8() % 6;
  if (kind == 0) return x;
  uint32_t colour = in.u8() * 0x10203u, back = in.u8() * 0x30201u;
  // Kinds 1, 2, 4 and 5 write brush kinds 0, 1, 7 and 1 in a 20-byte record whose last field, the
  // bitmap size, is 0. Kind 3 goes on to the bitmap form below.
  if (kind != 3) {
    x.u32(0), x.u16(static_cast<uint16_t>(kind == 5 ? 1 : kind == 4 ? 7 : kind - 1)), x.u16(in.u8() % 8);
    x.u32(colour), x.u32(back), x.u32(0);
    return x;
  }
  static const uint16_t kBpp[] = {1, 4, 8, 16, 24, 32, 2};
  uint32_t id = in.u8() | (in.u8() & 1 ? 0x80000000u : 0);
  int32_t w = in.u8() % 40 - 2, h = static_cast<int8_t>(in.u8());
  uint16_t bpp = kBpp[in.u8() % 7];
  int32_t row = in.u8() % 24, table = in.u8() % 80, image = in.u8() * 2;
  uint32_t held = table + image;
  // The declared size covers the 32-byte bitmap header plus at most the bytes really appended, so
  // it can fall short of the table and image fields but never exceed the block. With table 8 and
  // image 32 it lies between 32 and 72.
  uint32_t declared = 32 + (in.u8() & 1 ? held : in.u8() % (held + 1));
  x.u32(id), x.u16(3), x.u16(0), x.u32(0), x.u32(0), x.u32(declared);
  x.u32(0), x.u32(static_cast<uint32_t>(w)), x.u32(static_cast<uint32_t>(h)), x.u32(static_cast<uint32_t>(row)), x.u32(0);
  x.u16(bpp), x.u16(in.u8() % 4), x.u32(static_cast<uint32_t>(table)), x.u32(static_cast<uint32_t>(image));
  for (uint32_t i = 0; i < held; ++i) x.b.push_back(in.u8());
  return x;
}

// Wide coordinates are sometimes multiplied by 8 to leave the 16-bit range: 5000 becomes 40000.
// Narrow ones stay unscaled because Points stores them in 16 bits.
int32_t Coord(In& in, bool wide) {
  int32_t v = static_cast<int16_t>(in.u16());
  return wide && (in.u8() & 1) ? v * 8 : v;
}

// The point data of an object and its count, in the layout of its type.
Bytes Points(In& in, uint16_t type, bool wide, uint32_t* count) {
  Bytes x;
  auto point = [&](int32_t px, int32_t py) {
    if (wide) {
      x.u32(static_cast<uint32_t>(px)), x.u32(static_cast<uint32_t>(py));
    } else {
      x.u16(static_cast<uint16_t>(px)), x.u16(static_cast<uint16_t>(py));
    }
  };
  // Here the count is of blocks, not points, and the wide flag is ignored. A block with k = 3
  // takes 6 + 6 + 2 = 14 bytes, the closing zero included.
  if (type == 5) {
    *count = in.u8() % 4;
    for (uint32_t b = 0; b < *count; ++b) {
      uint16_t k = in.u8() % 7;
      x.u16(k), x.u16(static_cast<uint16_t>(static_cast<int8_t>(in.u8()))),
          x.u16(static_cast<uint16_t>(static_cast<int8_t>(in.u8())));
      for (uint16_t i = 0; i < k; ++i) x.u16(in.u16() % 5000);
      x.u16(0);
    }
    return x;
  }
  // All the per-figure counts come before the first point, and the object's count is the number of
  // figures. Counts 2 and 3 with narrow points make 8 + 20 = 28 bytes.
  if (type == 0x4014 || type == 0x4016) {
    *count = in.u8() % 4;
    std::vector<uint32_t> counts;
    for (uint32_t i = 0; i < *count; ++i) counts.push_back(in.u8() % 6), x.u32(counts.back());
    for (uint32_t c : counts)
      for (uint32_t i = 0; i < c; ++i) point(Coord(in, wide), Coord(in, wide));
    return x;
  }
  *count = in.u8() % 12;
  for (uint32_t i = 0; i < *count; ++i) point(Coord(in, wide), Coord(in, wide));
  return x;
}

// The rectangle lives in the caller because the returned pointer must outlast this call. Its edges
// are drawn independently, so right may lie left of left.
const RECT* Clip(In& in, RECT* rect) {
  int c = in.u8() % 4;
  if (c < 3) return KlpmClipCode(static_cast<uintptr_t>(c));
  *rect = RECT{Coord(in, true), Coord(in, true), Coord(in, true), Coord(in, true)};
  return rect;
}

}  // namespace

void FuzzDrawing(PageModuleOps* ops, JobContext* job, const uint8_t* data, size_t size) {
  static const uint16_t kTypes[] = {1, 3, 4, 5, 6, 7, 18, 20, 22, 23, 39, 72, 0x4014, 0x4016, 80, 81, 99};
  In in{data, size};
  for (int op = 0; op < 64 && in.more(); ++op) {
    RECT rect;
    switch (in.u8() % 4) {
      case 0: {
        uint16_t type = kTypes[in.u8() % (sizeof kTypes / sizeof kTypes[0])];
        bool wide = in.u8() & 1;
        uint16_t mix = in.u16();
        uint32_t count = 0;
        Bytes pts = Points(in, type, wide, &count);
        Bytes pen = Pen(in), brush = Brush(in);
        Bytes h;
        // The third field must agree with the width Points used, 8 bytes a point for 1 and 4 for
        // 0; otherwise the slot would read past the point block.
        h.u16(0x0401), h.u16(type), h.u16(wide ? 1 : 0), h.u32(count), h.u32(0), h.u32(0), h.u32(0), h.u16(mix);
        (void)ops->DrawObject(job, h.p(), pts.p(), pen.p(), brush.p(), Clip(in, &rect));
        break;
      }
      // Operations are picked independently, so a path may be begun twice, ended without a
      // beginning, or interrupted by objects and clips.
      case 1: (void)ops->BeginPath(job, in.u8() % 4); break;
      case 2: {
        uint16_t action = in.u16(), mix = in.u16();
        Bytes pen = Pen(in), brush = Brush(in);
        (void)ops->EndPath(job, action, mix, pen.p(), brush.p());
        break;
      }
      default: (void)ops->SetClip(job, Clip(in, &rect)); break;
    }
  }
}

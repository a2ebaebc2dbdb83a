// The text, glyph, image and form-overlay part of the vector modules' fuzz target:
// fuzzed bytes become a job with or without a host form file and a page of device
// text, glyph bit images, blits and overlay passes. Every part and body is its own
// block of exactly the bytes its size fields give, as the job controller hands them
// over; the fields the module must check itself (text and glyph counts, flags, codes,
// glyph ids and sizes, bitmap sizes, depths, compressions and rectangles, raster
// operations, brush kinds, overlay offsets and passes) are left to the fuzzer.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "kl/jobctx.h"

namespace {

struct In {
  const uint8_t* p;
  size_t n, at = 0;
  uint8_t u8() { return at < n ? p[at++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
  bool more() const { return at < n; }
  // A value near the interesting edges more often than not.
  int32_t i32() {
    switch (u8() % 6) {
      case 0: return 0;
      case 1: return static_cast<int8_t>(u8());
      case 2: return static_cast<int16_t>(u16());
      case 3: return u8() & 1 ? INT32_MIN : INT32_MAX;
      default: return static_cast<int32_t>(u16() % 5000);
    }
  }
};

template <class T>
void Put(std::vector<uint8_t>& b, size_t at, const T& v) {
  if (b.size() < at + sizeof v) b.resize(at + sizeof v);
  std::memcpy(b.data() + at, &v, sizeof v);
}

void Fill(In& in, std::vector<uint8_t>& b, size_t from) {
  for (size_t i = from; i < b.size(); ++i) b[i] = in.u8();
}

// A block of its own for each part, so a read past it is seen.
const void* P(const std::vector<uint8_t>& b) { return b.empty() ? nullptr : b.data(); }

void TextOut(In& in, PageModuleOps* ops, JobContext* job) {
  static const WORD kFonts[] = {10, 11, 12, 30, 0, 999};
  TextOutRecord r{};
  r.wKind = 0x0301;
  r.x = in.i32(), r.y = in.i32();
  r.wFontNumber = kFonts[in.u8() % 6];
  r.lCharWidth = in.i32(), r.lEmHeight = in.i32();
  r.dwTextColor = in.u8() * 0x10305u;
  std::vector<uint8_t> extra, opaque, glyphs;
  if (in.u8() & 1) {
    const uint16_t rects = in.u8() % 4;
    TextExtraPart e{static_cast<WORD>(in.u8() & 7), 0, in.u16(), static_cast<WORD>(in.u8() & 1 ? rects : in.u16())};
    Put(extra, 0, e);
    extra.resize(sizeof e + 16u * rects);
    for (size_t i = sizeof e; i < extra.size(); i += 4) Put(extra, i, in.i32());
    r.lExtraSize = static_cast<LONG>(extra.size());
  }
  if (in.u8() & 1) {
    TextOpaquePart o{{in.i32(), in.i32(), in.i32(), in.i32()}, in.u8() * 0x20101u};
    Put(opaque, 0, o);
    r.lOpaqueSize = static_cast<LONG>(opaque.size());
  }
  if (in.u8() % 4) {
    const bool positioned = in.u8() & 1;
    const uint32_t n = in.u8() % 24;
    TextGlyphPart g{positioned ? -static_cast<LONG>(n) : static_cast<LONG>(n), in.i32(), in.i32()};
    if (in.u8() % 8 == 0) g.lMinusGlyphCount = in.i32();  // a count the part does not hold
    Put(glyphs, 0, g);
    if (positioned) {
      for (uint32_t i = 0; i < n; ++i) {
        const WORD code = in.u8() & 1 ? in.u16() : in.u8();
        TextGlyph t{code, in.i32(), in.i32()};
        Put(glyphs, glyphs.size(), t);
      }
    } else {
      glyphs.resize(sizeof g + n);
      Fill(in, glyphs, sizeof g);
    }
    r.lGlyphSize = static_cast<LONG>(glyphs.size());
  }
  RECT clip{in.i32(), in.i32(), in.i32(), in.i32()};
  const int code = in.u8() % 4;
  const RECT* c = code < 3 ? KlpmClipCode(static_cast<uintptr_t>(code)) : &clip;
  (void)ops->TextOut(job, &r, P(extra), c, P(opaque), P(glyphs));
}

void Glyph(In& in, PageModuleOps* ops, JobContext* job) {
  DrawGlyphBmpRecord r{};
  r.wKind = 0x0302;
  r.x = in.i32(), r.y = in.i32(), r.dwColor = in.u8() * 0x10101u;
  std::vector<uint8_t> body;
  if (in.u8() % 8) {
    LONG id;
    switch (in.u8() % 4) {
      case 0: id = 0; break;
      case 1: id = in.u8() % 40; break;
      case 2: id = static_cast<LONG>(0x80000000u | (in.u8() % 40)); break;
      default: id = static_cast<LONG>(in.u32()); break;
    }
    const LONG w = in.u8() % 70 - 2, h = in.u8() % 70 - 2;
    const DWORD rows = w > 0 && h > 0 ? static_cast<DWORD>((w + 7) / 8 * h) : 0;
    // Mostly the bytes the rows take; sometimes a count that disagrees with them.
    const DWORD bytes = in.u8() % 4 ? rows : in.u8() % 600;
    GlyphObj g{id, w, h, bytes};
    Put(body, 0, g);
    body.resize(sizeof g + bytes);
    // Runs of equal bytes now and then, so the glyph coder finds something.
    for (size_t i = sizeof g; i < body.size(); ++i) body[i] = (in.u8() & 3) && i > sizeof g ? body[i - 1] : in.u8();
    r.lGlyphSize = static_cast<LONG>(body.size());
  }
  (void)ops->DrawBitImage(job, &r, P(body));
}

std::vector<uint8_t> Brush(In& in) {
  std::vector<uint8_t> b;
  const int kind = in.u8() % 5;
  if (kind == 0) return b;
  BrushObj br{};
  br.dwColor = in.u8() * 0x10203u, br.dwBackColor = in.u8() * 0x30201u;
  if (kind == 1) br.wBrushKind = KLJ_BRUSH_SOLID;
  if (kind == 2) br.wBrushKind = KLJ_BRUSH_HATCH, br.wHatchStyle = in.u8() % 6;
  if (kind == 4) br.wBrushKind = static_cast<WORD>(in.u8() % 8);  // unknown or hollow kinds
  if (kind != 3) {
    Put(b, 0, br);
    return b;
  }
  // An 8 x 8 pattern of 1 bit with two colours.
  br.wBrushKind = KLJ_BRUSH_PATTERN;
  br.lId = static_cast<LONG>(in.u8() | (in.u8() & 1 ? 0x80000000u : 0));
  BitmapObj bm{};
  bm.lWidth = 8, bm.lHeight = 8, bm.lRowBytes = 4, bm.wBitsPerPixel = 1, bm.lColorTableSize = 8, bm.lImageSize = 32;
  br.lBitmapSize = static_cast<LONG>(sizeof bm + 40);
  Put(b, 0, br);
  Put(b, sizeof br, bm);
  b.resize(sizeof br + sizeof bm + 40);
  Fill(in, b, sizeof br + sizeof bm);
  return b;
}

void Blit(In& in, PageModuleOps* ops, JobContext* job) {
  static const WORD kBpp[] = {1, 4, 8, 16, 24, 32, 2};
  static const WORD kCompression[] = {KLJ_BMP_RGB, KLJ_BMP_RLE8, KLJ_BMP_RLE4, KLJ_BMP_BITFIELDS, 0x8000};
  BitBltRecord r{};
  r.wKind = 0x0501;
  r.lDestLeft = in.i32(), r.lDestTop = in.i32(), r.lDestWidth = in.i32(), r.lDestHeight = in.i32();
  static const WORD kRops[] = {0xCCCC, 0xF0F0, 0xAAF0, 0x5555, 0x0000, 0xFFFF, 0xEAEA, 0x8888, 0xE2E2};
  r.wRop4 = in.u8() & 1 ? kRops[in.u8() % 9] : in.u16();
  std::vector<uint8_t> source;
  if (in.u8() % 4) {
    BitmapObj b{};
    b.lWidth = in.u8() % 48 - 1, b.lHeight = in.u8() % 40 - 1;
    b.wBitsPerPixel = kBpp[in.u8() % 7];
    b.wCompression = in.u8() % 3 ? KLJ_BMP_RGB : kCompression[in.u8() % 5];
    const LONG stride = b.lWidth > 0 ? (b.lWidth * b.wBitsPerPixel + 31) / 32 * 4 : 0;
    b.lRowBytes = in.u8() % 4 ? stride : in.u8() % 64;
    b.lReserved = in.u8() & 1;  // pixels in R, G, B order
    const LONG table = b.wBitsPerPixel <= 8 ? 4 * (in.u8() % ((1 << b.wBitsPerPixel) + 1))
                       : b.wCompression == KLJ_BMP_BITFIELDS ? 12 : 0;
    b.lColorTableSize = table;
    const LONG rows = b.lRowBytes * (b.lHeight > 0 ? b.lHeight : 0);
    b.lImageSize = b.wCompression == KLJ_BMP_RGB || b.wCompression == KLJ_BMP_BITFIELDS
                       ? (in.u8() % 8 ? rows : in.u8() % 200)
                       : in.u8() % 200;
    Put(source, 0, b);
    source.resize(sizeof b + static_cast<size_t>(table) + static_cast<size_t>(b.lImageSize));
    for (size_t i = sizeof b; i < source.size(); ++i) source[i] = (in.u8() & 3) && i > sizeof b ? source[i - 1] : in.u8();
    r.lSourceSize = in.u8() % 8 ? static_cast<LONG>(source.size()) : 0;
    // Source rectangles mostly inside the bitmap, sometimes anywhere.
    if (in.u8() % 4) {
      const LONG w = b.lWidth > 0 ? b.lWidth : 1, h = b.lHeight > 0 ? b.lHeight : 1;
      r.lSrcLeft = in.u8() % w, r.lSrcTop = in.u8() % h;
      r.lSrcWidth = 1 + in.u8() % (w - r.lSrcLeft), r.lSrcHeight = 1 + in.u8() % (h - r.lSrcTop);
    } else {
      r.lSrcLeft = in.i32(), r.lSrcTop = in.i32(), r.lSrcWidth = in.i32(), r.lSrcHeight = in.i32();
    }
  }
  std::vector<uint8_t> brush = Brush(in);
  r.lBrushSize = static_cast<LONG>(brush.size());
  (void)ops->BitBlt(job, &r, P(source), nullptr, P(brush));
}

}  // namespace

// The job's form: form mode 1 with a host form file (a .VFP or .VFC whose bytes come
// from the input) in the layer the input gives, or no form. Writes the form-overlay
// stand-in's settings file; the rest of the input is left for the page.
size_t FuzzSlotsJob(JobSettings* js, const uint8_t* data, size_t size) {
  In in{data, size};
  const uint8_t form = in.u8();
  DeleteFileA("C:\\form3\\settings.txt");
  if (form & 1) {
    js->Private.wFormMode = 1;
    CreateDirectoryA("C:\\form3", nullptr);
    const char* file = form & 2 ? "C:\\form.vfp" : "C:\\form.vfc";
    std::string settings = std::string("form=") + (form & 4 ? "65535" : "12") + "\nlayer=" +
                           std::to_string(form >> 3 & 3) + "\npath=" + file + "\n";
    HANDLE h = CreateFileA("C:\\form3\\settings.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    DWORD put = 0;
    if (h != INVALID_HANDLE_VALUE) {
      WriteFile(h, settings.data(), static_cast<DWORD>(settings.size()), &put, nullptr);
      CloseHandle(h);
    }
    std::vector<uint8_t> bytes(in.u8() % 64);
    for (uint8_t& b : bytes) b = in.u8();
    h = CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
      CloseHandle(h);
    }
  }
  return in.at;
}

void FuzzSlots(PageModuleOps* ops, JobContext* job, const uint8_t* data, size_t size) {
  In in{data, size};
  for (int op = 0; op < 48 && in.more(); ++op) {
    switch (in.u8() % 4) {
      case 0: TextOut(in, ops, job); break;
      case 1: Glyph(in, ops, job); break;
      case 2: Blit(in, ops, job); break;
      default: {
        POINT offset{static_cast<LONG>(in.i32()), static_cast<LONG>(in.i32())};
        (void)ops->FormOverlay(job, in.u8() & 1 ? &offset : nullptr, in.u8() % 3);
        break;
      }
    }
  }
}

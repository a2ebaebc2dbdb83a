// Journal bodies and object headers for the vector modules' tests, built field by field
// in the journal's byte layout.
#pragma once

#include <initializer_list>
#include <vector>

#include <windows.h>

namespace vectest {

// Journal bodies and objects, built field by field.
struct Body {
  std::vector<BYTE> b;
  void u32(DWORD x) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(x >> 8 * i)); }
  void u16(WORD x) { b.push_back(static_cast<BYTE>(x)), b.push_back(static_cast<BYTE>(x >> 8)); }
  const void* p() const { return b.data(); }
};

inline Body Pen(DWORD style, LONG width, DWORD colour, std::vector<LONG> dashes = {}) {
  Body x;
  x.u32(0), x.u32(style), x.u32(0), x.u32(static_cast<DWORD>(width)), x.u32(colour), x.u32(0);
  x.u32(static_cast<DWORD>(dashes.size())), x.u32(0);
  for (LONG d : dashes) x.u32(static_cast<DWORD>(d));
  return x;
}

inline Body Brush(WORD kind, WORD hatch, DWORD colour, DWORD back = 0xFFFFFF) {
  Body x;
  x.u32(0), x.u16(kind), x.u16(hatch), x.u32(colour), x.u32(back), x.u32(0);
  return x;
}

// A pattern brush: its BitmapObj of w x h at bpp with the given table and rows.
inline Body PatternBrush(DWORD slot, LONG w, LONG h, WORD bpp, std::vector<DWORD> table, std::vector<BYTE> image,
                  LONG rowBytes, LONG declaredSize = -1) {
  Body x;
  LONG size = 32 + 4 * static_cast<LONG>(table.size()) + static_cast<LONG>(image.size());
  x.u32(slot), x.u16(3), x.u16(0), x.u32(0), x.u32(0), x.u32(static_cast<DWORD>(declaredSize >= 0 ? declaredSize : size));
  x.u32(0), x.u32(static_cast<DWORD>(w)), x.u32(static_cast<DWORD>(h)), x.u32(static_cast<DWORD>(rowBytes)), x.u32(0);
  x.u16(bpp), x.u16(0), x.u32(4 * static_cast<DWORD>(table.size())), x.u32(static_cast<DWORD>(image.size()));
  for (DWORD e : table) x.u32(e);
  x.b.insert(x.b.end(), image.begin(), image.end());
  return x;
}

// A ShapeRecord-shaped header of an object with i32 points.
inline Body Header(WORD type, DWORD count, WORD mix = 0x0D0D, bool wide = true) {
  Body x;
  x.u16(0x0401), x.u16(type), x.u16(wide ? 1 : 0), x.u32(count), x.u32(0), x.u32(0), x.u32(0), x.u16(mix);
  return x;
}
inline std::vector<LONG> Pts(std::initializer_list<LONG> v) { return std::vector<LONG>(v); }


}  // namespace vectest

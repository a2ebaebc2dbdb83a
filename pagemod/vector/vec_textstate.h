// The device-font state the text slot keeps for the whole job: two font sets (the
// double-byte character sets and all others), the text origin last sent and the font
// number the printer has current.
#pragma once

#include <windows.h>

namespace vec {

struct FontSet {
  LONG known;  // a font has been selected in this set
  LONG id;
  LONG width, height, slant, rotation, vertical;
  LONG halfWidth, halfHeight, halfSlant, halfRotation;  // double-byte half
};

struct TextState {
  FontSet sets[2];  // 0: double-byte sets, 1: the others
  LONG originX, originY;  // (0, 0) at job start
  LONG current;  // font number the printer has current; 0 none
};

}  // namespace vec

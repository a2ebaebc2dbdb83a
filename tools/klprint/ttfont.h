// TrueType faces for the main job's text calls: a font object of a TrueType font file
// at a size and resolution, with glyph handles and advances for a string
// (klp::TrueTypeFace).
#pragma once

#include <memory>
#include <string>

#include <windows.h>

namespace klp {

class TrueTypeFace {
 public:
  virtual ~TrueTypeFace() = default;
  // Opens the font file (host path) at size points for a device of dpiX x dpiY; the
  // font object gets the unique id uniq. NULL with *why when the face cannot be had.
  static std::unique_ptr<TrueTypeFace> Open(const std::string& path, ULONG size, ULONG dpiX, ULONG dpiY, ULONG uniq,
                                            std::string* why);
  // The engine's font object of the face (FO_TYPE_TRUETYPE), owned by this object.
  virtual FONTOBJ* Font() = 0;
  // Font units to device pixels.
  virtual double Scale() const = 0;
  // The glyph handle and the advance (28.4 device units) of each character of text.
  // false with *why when the face lacks a character.
  virtual bool Glyphs(const std::u16string& text, HGLYPH* glyphs, LONG* advances, std::string* why) = 0;
};

}  // namespace klp

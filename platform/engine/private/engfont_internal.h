// What the font objects and the engine's TrueType fonts share: a glyph source that
// answers FONTOBJ_cGetGlyphs, FONTOBJ_cGetAllGlyphHandles and FONTOBJ_vGetInfo for
// a font whose glyphs are made on demand, and the constructor of such a font.
#pragma once

#include "eng_internal.h"
#include "klwin/enghost.h"

namespace kl::eng {

class GlyphSource {
 public:
  virtual ~GlyphSource() = default;
  // The glyph's GLYPHDATA with its bits (FO_GLYPHBITS) or its outline
  // (FO_PATHOBJ), made on first use and owned by the source until it is destroyed.
  // nullptr with ERROR_INVALID_PARAMETER for a handle the face does not have,
  // another error when the glyph cannot be made.
  virtual GLYPHDATA* Glyph(HGLYPH hg, ULONG iMode) = 0;
  // The number of glyph handles; phg, when given, receives all of them.
  virtual ULONG AllHandles(HGLYPH* phg) = 0;
  // The size of the largest 1-bit GLYPHBITS of the face at the font's size.
  virtual ULONG MaxGlyphBits() = 0;
};

// A font object like KLEngCreateFont's whose glyphs come from src (spec->cGlyphs
// must be 0). The font owns src from then on, also when the call fails.
FONTOBJ* CreateSourcedFont(const KL_FONT_SPEC* spec, GlyphSource* src);

}  // namespace kl::eng

// Font and string objects: FONTOBJ_cGetGlyphs, FONTOBJ_pxoGetXform, FONTOBJ_pifi,
// FONTOBJ_pfdg, FONTOBJ_vGetInfo, FONTOBJ_cGetAllGlyphHandles,
// FONTOBJ_pvTrueTypeFontFile, STROBJ_vEnumStart, STROBJ_bEnum,
// STROBJ_dwGetCodePage, and the host's KLEngCreateFont, KLEngCreateString with
// their Delete functions; fonts with a glyph source (CreateSourcedFont) hand their
// glyphs to it.
#include <cstring>
#include <map>
#include <new>

#include "eng_internal.h"
#include "engfont_internal.h"
#include "klwin/enghost.h"

namespace kl::eng {
namespace {

// `def` points into `bits`, and `gd.gdf` repeats that pointer. Map nodes do not move, so the
// addresses given to drivers and strings hold as long as the font lives.
struct Glyph {
  GLYPHDATA gd = {};
  GLYPHDEF def = {};
  std::vector<ULONG> bits;  // GLYPHBITS header and rows, word-aligned
};

// Only the glyph bits are copied into the font. The metrics, transform, glyph set and TrueType
// data stay the caller's and are returned as the same pointers, so they must outlive the font.
struct Font {
  FONTOBJ fo = {};
  IFIMETRICS* pifi = nullptr;
  XFORMOBJ* pxo = nullptr;
  FD_GLYPHSET* pfdg = nullptr;
  PVOID tt = nullptr;
  ULONG cjTT = 0;
  std::map<HGLYPH, Glyph> glyphs;
  std::unique_ptr<GlyphSource> source;  // glyphs made on demand instead of the map
};

// Holds its own copies of the positions and the text, but each `pgdf` it looks up points into the
// font's glyph map, so the string has to be deleted before the font.
struct String {
  STROBJ so = {};
  std::vector<GLYPHPOS> pos;
  std::u16string text;
  DWORD codePage = 0;
  Batcher batch;
};

Font* AsFont(FONTOBJ* p) { return AsRegistered<Font>(ObjKind::Font, p); }
String* AsString(STROBJ* p) { return AsRegistered<String>(ObjKind::String, p); }

}  // namespace
}  // namespace kl::eng

using kl::Fail;
using namespace kl::eng;

// Copies the spec into a registered font. The unique_ptr owns it until the end, so a bad glyph
// halfway through the list frees what was built so far.
KLAPI FONTOBJ* KLEngCreateFont(const KL_FONT_SPEC* s) noexcept try {
  if (!s || (s->cGlyphs && !s->pgd)) return Fail(ERROR_INVALID_PARAMETER, static_cast<FONTOBJ*>(nullptr));
  auto f = std::unique_ptr<Font>(new (std::nothrow) Font);
  if (!f) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<FONTOBJ*>(nullptr));
  f->fo = s->fo;
  f->pifi = s->pifi;
  f->pxo = s->pxo;
  f->pfdg = s->pfdg;
  f->tt = s->pvTrueTypeFile;
  f->cjTT = s->cjTrueTypeFile;
  for (ULONG i = 0; i < s->cGlyphs; ++i) {
    const GLYPHDATA& in = s->pgd[i];
    // If a handle occurs twice, the later entry replaces the earlier one.
    Glyph& g = f->glyphs[in.hg];
    g.gd = in;
    if (const GLYPHBITS* gb = in.gdf.pgb) {
      // Bounding the size first keeps negative values out of the casts below and limits the bitmap
      // to 0x10000 by 0x10000 pixels before any memory is requested.
      if (gb->sizlBitmap.cx < 0 || gb->sizlBitmap.cy < 0 || gb->sizlBitmap.cx > 0x10000 || gb->sizlBitmap.cy > 0x10000)
        return Fail(ERROR_INVALID_PARAMETER, static_cast<FONTOBJ*>(nullptr));
      // Rows are one bit per pixel, padded to whole bytes: a 9 by 3 glyph takes 2 bytes a row, 6
      // in total.
      size_t rows = (static_cast<size_t>(gb->sizlBitmap.cx) + 7) / 8 * static_cast<size_t>(gb->sizlBitmap.cy);
      size_t bytes = offsetof(GLYPHBITS, aj) + rows;
      // Rounds up to whole words and adds a zero one: 22 bytes become 6 + 1 = 7 words. The vector
      // must have its final size before `def.pgb` takes its address.
      g.bits.assign((bytes + 3) / 4 + 1, 0);
      std::memcpy(g.bits.data(), gb, bytes);
      g.def.pgb = reinterpret_cast<GLYPHBITS*>(g.bits.data());
    } else {
      g.def.pgb = nullptr;
    }
    // Replaces the pointer copied from the caller with the font's own, so the caller may free its
    // bitmap after this call.
    g.gd.gdf = g.def;
  }
  Register(ObjKind::Font, &f->fo);
  return &f.release()->fo;
} KL_CATCH(nullptr)

FONTOBJ* kl::eng::CreateSourcedFont(const KL_FONT_SPEC* spec, GlyphSource* src) {
  std::unique_ptr<GlyphSource> own(src);
  if (!spec || spec->cGlyphs) return Fail(ERROR_INVALID_PARAMETER, static_cast<FONTOBJ*>(nullptr));
  FONTOBJ* fo = KLEngCreateFont(spec);
  if (fo) AsFont(fo)->source = std::move(own);
  return fo;
}

KLAPI VOID KLEngDeleteFont(FONTOBJ* pfo) noexcept try { DeleteRegistered<Font>(ObjKind::Font, pfo); } KL_CATCH_VOID

KLAPI ULONG FONTOBJ_cGetGlyphs(FONTOBJ* pfo, ULONG iMode, ULONG cGlyph, HGLYPH* phg, PVOID* ppvGlyph) noexcept try {
  Font* f = AsFont(pfo);
  if (!f || !phg || !ppvGlyph || cGlyph == 0 || (iMode != FO_GLYPHBITS && iMode != FO_PATHOBJ))
    return Fail(ERROR_INVALID_PARAMETER, 0u);
  *ppvGlyph = nullptr;
  if (f->source) {
    GLYPHDATA* gd = f->source->Glyph(phg[0], iMode);
    *ppvGlyph = gd;
    return gd ? 1u : 0u;
  }
  auto it = f->glyphs.find(phg[0]);
  // A font made from given glyphs has their bits only; outlines come from glyph sources.
  if (it == f->glyphs.end() || iMode != FO_GLYPHBITS || !it->second.def.pgb) return 0;
  *ppvGlyph = &it->second.gd;
  return 1;
} KL_CATCH(0u)

KLAPI XFORMOBJ* FONTOBJ_pxoGetXform(FONTOBJ* pfo) noexcept try {
  Font* f = AsFont(pfo);
  return f ? f->pxo : nullptr;
} KL_CATCH(nullptr)

KLAPI IFIMETRICS* FONTOBJ_pifi(FONTOBJ* pfo) noexcept try {
  Font* f = AsFont(pfo);
  return f ? f->pifi : nullptr;
} KL_CATCH(nullptr)

KLAPI FD_GLYPHSET* FONTOBJ_pfdg(FONTOBJ* pfo) noexcept try {
  Font* f = AsFont(pfo);
  return f ? f->pfdg : nullptr;
} KL_CATCH(nullptr)

KLAPI VOID FONTOBJ_vGetInfo(FONTOBJ* pfo, ULONG cjSize, FONTINFO* pfi) noexcept try {
  Font* f = AsFont(pfo);
  if (!f || !pfi || cjSize == 0) return;
  FONTINFO fi = {};
  fi.cjThis = sizeof fi;
  fi.flCaps = (f->fo.flFontType & FO_TYPE_DEVICE) ? FO_DEVICE_FONT : 0;
  // Counts map entries, including glyphs without bits, which FONTOBJ_cGetGlyphs does not deliver.
  // A source overrides the number below.
  fi.cGlyphsSupported = static_cast<ULONG>(f->glyphs.size());
  if (f->source) {
    fi.flCaps |= FO_OUTLINE_CAPABLE;
    fi.cGlyphsSupported = f->source->AllHandles(nullptr);
    fi.cjMaxGlyph1 = f->source->MaxGlyphBits();
  }
  for (const auto& [hg, g] : f->glyphs) {
    if (!g.def.pgb) continue;
    ULONG cx = static_cast<ULONG>(g.def.pgb->sizlBitmap.cx), cy = static_cast<ULONG>(g.def.pgb->sizlBitmap.cy);
    // The same size formula as in KLEngCreateFont, without the word padding: header plus rows.
    ULONG one = static_cast<ULONG>(offsetof(GLYPHBITS, aj)) + (cx + 7) / 8 * cy;
    fi.cjMaxGlyph1 = std::max(fi.cjMaxGlyph1, one);
  }
  // A caller with a shorter structure gets only the leading part, while cjThis still tells the
  // full size.
  std::memcpy(pfi, &fi, std::min<ULONG>(cjSize, sizeof fi));
} KL_CATCH_VOID

KLAPI ULONG FONTOBJ_cGetAllGlyphHandles(FONTOBJ* pfo, HGLYPH* phg) noexcept try {
  Font* f = AsFont(pfo);
  if (!f) return 0;
  // A null `phg` asks only for the count, so callers ask first, allocate that many handles and
  // call again. No buffer size is passed, so nothing here limits the writes. Map fonts list their
  // handles in ascending order.
  if (f->source) return f->source->AllHandles(phg);
  if (phg)
    for (const auto& [hg, g] : f->glyphs) *phg++ = hg;
  return static_cast<ULONG>(f->glyphs.size());
} KL_CATCH(0u)

KLAPI PVOID FONTOBJ_pvTrueTypeFontFile(FONTOBJ* pfo, ULONG* pcjFile) noexcept try {
  Font* f = AsFont(pfo);
  // The size is optional, and is set to 0 when the font is not recognised, matching the null
  // result.
  if (pcjFile) *pcjFile = f ? f->cjTT : 0;
  return f ? f->tt : nullptr;
} KL_CATCH(nullptr)

KLAPI STROBJ* KLEngCreateString(const KL_STRING_SPEC* s) noexcept try {
  if (!s || (s->cGlyphs && !s->pgp)) return Fail(ERROR_INVALID_PARAMETER, static_cast<STROBJ*>(nullptr));
  std::unique_ptr<String> owner(new (std::nothrow) String);  // freed when anything below fails or throws
  if (!owner) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<STROBJ*>(nullptr));
  String* t = owner.get();
  t->pos.assign(s->pgp, s->pgp + s->cGlyphs);
  // Without a font the `pgdf` values from the spec stay as given. With one they are overwritten,
  // and become null for handles the map lacks; for a sourced font that means all of them.
  if (Font* f = AsFont(s->pfo)) {
    for (GLYPHPOS& g : t->pos) {
      auto it = f->glyphs.find(g.hg);
      g.pgdf = it == f->glyphs.end() ? nullptr : &it->second.def;
    }
  }
  // The text is read as exactly cGlyphs UTF-16 units, one per glyph, so the caller's string must
  // be at least that long; it needs no terminator.
  if (s->pwszOrg) t->text.assign(s->pwszOrg, s->pwszOrg + s->cGlyphs);
  t->so.cGlyphs = s->cGlyphs;
  t->so.flAccel = s->flAccel;
  t->so.ulCharInc = s->ulCharInc;
  t->so.rclBkGround = s->rclBkGround;
  // A null pgp tells the driver to fetch the positions through STROBJ_bEnum. It is set only if the
  // spec wants them all at once and there are some.
  t->so.pgp = s->bAllAtOnce && !t->pos.empty() ? t->pos.data() : nullptr;
  t->so.pwszOrg = s->pwszOrg ? const_cast<LPWSTR>(t->text.c_str()) : nullptr;
  t->codePage = s->dwCodePage;
  Register(ObjKind::String, &t->so);
  return &owner.release()->so;
} KL_CATCH(nullptr)

KLAPI VOID KLEngDeleteString(STROBJ* pstro) noexcept try { DeleteRegistered<String>(ObjKind::String, pstro); } KL_CATCH_VOID

KLAPI VOID STROBJ_vEnumStart(STROBJ* pstro) noexcept try {
  if (String* t = AsString(pstro)) t->batch.Start(t->pos.size());
} KL_CATCH_VOID

KLAPI BOOL STROBJ_bEnum(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos) noexcept try {
  String* t = AsString(pstro);
  if (!t || !pc || !ppgpos) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Enumeration also works without a preceding STROBJ_vEnumStart; that call is needed only to
  // begin again.
  if (!t->batch.Started()) t->batch.Start(t->pos.size());
  size_t first = 0, n = 0;
  // The caller receives a pointer into `pos` and supplies no buffer, so there is no room to run
  // out of. Passing one more than the glyph count leaves the batch setting as the only limit.
  bool more = t->batch.Next(t->pos.size() + 1, &first, &n);
  *pc = static_cast<ULONG>(n);
  *ppgpos = t->pos.empty() ? nullptr : t->pos.data() + first;
  return more;
} KL_CATCH(FALSE)

KLAPI DWORD STROBJ_dwGetCodePage(STROBJ* pstro) noexcept try {
  String* t = AsString(pstro);
  return t ? t->codePage : 0;
} KL_CATCH(0u)

// The engine's text drawing, EngTextOut: the opaque rectangle, the glyph bits of a
// string (positions from the string object, default placement by the character
// increment) blended through the clip with the foreground brush and mix, and the
// extra rectangles (underlines, strike-outs).
#include <algorithm>
#include <cstring>

#include "engdraw_internal.h"

namespace kl::eng::draw {
namespace {

// One glyph's bits placed on the device: its top-left pixel and rows of
// ceil(cx / 8) bytes, most significant bit leftmost.
struct Placed {
  LONG x, y, cx, cy;
  const BYTE* rows;
};

void RunGlyphs(void* ctx, SpanSink& sink) {
  const auto* glyphs = static_cast<const std::vector<Placed>*>(ctx);
  for (const Placed& g : *glyphs) {
    const LONG stride = (g.cx + 7) / 8;
    for (LONG r = 0; r < g.cy; ++r) {
      const BYTE* row = g.rows + static_cast<ptrdiff_t>(r) * stride;
      LONG c = 0;
      while (c < g.cx) {
        while (c < g.cx && !(row[c >> 3] & (0x80 >> (c & 7)))) ++c;
        LONG start = c;
        while (c < g.cx && (row[c >> 3] & (0x80 >> (c & 7)))) ++c;
        if (c > start) sink.Span(g.y + r, g.x + start, g.x + c);
      }
    }
  }
}

void RunRects(void* ctx, SpanSink& sink) {
  for (const RECTL& r : *static_cast<const std::vector<RECTL>*>(ctx))
    for (LONG y = std::max(r.top, sink.limit.top); y < std::min(r.bottom, sink.limit.bottom); ++y)
      sink.Span(y, r.left, r.right);
}

BOOL FillRects(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* org, MIX mix, std::vector<RECTL>& rects) {
  if (rects.empty()) return TRUE;
  RECTL b = rects[0];
  for (const RECTL& r : rects)
    b = {std::min(b.left, r.left), std::min(b.top, r.top), std::max(b.right, r.right), std::max(b.bottom, r.bottom)};
  return DrawCoverage(pso, pco, pbo, org, mix, b, RunRects, &rects);
}

// Every glyph position of the string, the later ones computed from the first when
// the string has a constant character increment (the engine gives only the first
// position then).
bool Positions(STROBJ* pstro, std::vector<GLYPHPOS>* out) {
  out->clear();
  if (pstro->pgp) {
    out->assign(pstro->pgp, pstro->pgp + pstro->cGlyphs);
  } else {
    STROBJ_vEnumStart(pstro);
    ULONG c = 0;
    GLYPHPOS* gp = nullptr;
    bool more;
    do {
      more = STROBJ_bEnum(pstro, &c, &gp);
      if (c && !gp) return Fail(ERROR_INVALID_PARAMETER, false);
      out->insert(out->end(), gp, gp + c);
      if (out->size() > 0x100000) return Fail(ERROR_INVALID_PARAMETER, false);  // a string that never ends
    } while (more);
  }
  if (pstro->ulCharInc && !out->empty()) {
    LONG inc = static_cast<LONG>(pstro->ulCharInc);
    if (pstro->flAccel & SO_REVERSED) inc = -inc;
    const POINTL p0 = (*out)[0].ptl;
    for (size_t i = 1; i < out->size(); ++i) {
      LONG d = inc * static_cast<LONG>(i);
      (*out)[i].ptl = (pstro->flAccel & SO_VERTICAL) ? POINTL{p0.x, p0.y + d} : POINTL{p0.x + d, p0.y};
    }
  }
  return true;
}

}  // namespace
}  // namespace kl::eng::draw

using kl::Fail;
using namespace kl::eng;
using namespace kl::eng::draw;

// Draws a string: first prclOpaque (when given) with pboOpaque, then each glyph's
// bits at its position plus the glyph's origin with pboFore and the foreground mix,
// then the prclExtra rectangles (a list ended by an all-zero rectangle) with
// pboFore. Glyph bits come from the glyph position's definition or, without one,
// from FONTOBJ_cGetGlyphs. Onto a device-managed surface the opaque rectangle, the
// glyphs and the extra rectangles each reach the driver as one DrvBitBlt with a mask
// (or through DrvCopyBits). FALSE with ERROR_INVALID_PARAMETER when a glyph's bits
// cannot be had (nothing of the glyphs is drawn then).
KLAPI BOOL EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                      BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) noexcept try {
  if (!pso || !pstro) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (prclOpaque) {
    std::vector<RECTL> one = {Ordered(*prclOpaque)};
    if (!FillRects(pso, pco, pboOpaque, pptlOrg, 0x0D0D, one)) return FALSE;
  }

  std::vector<GLYPHPOS> pos;
  if (!Positions(pstro, &pos)) return FALSE;
  // The bits are copied: a font may reuse its glyph buffer on the next request.
  std::vector<std::vector<BYTE>> store;
  std::vector<Placed> glyphs;
  RECTL bounds = {0, 0, 0, 0};
  bool any = false;
  for (const GLYPHPOS& gp : pos) {
    const GLYPHBITS* gb = gp.pgdf ? gp.pgdf->pgb : nullptr;
    if (!gb) {
      HGLYPH hg = gp.hg;
      GLYPHDATA* gd = nullptr;
      if (!pfo || FONTOBJ_cGetGlyphs(pfo, FO_GLYPHBITS, 1, &hg, reinterpret_cast<PVOID*>(&gd)) != 1 || !gd ||
          !gd->gdf.pgb)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
      gb = gd->gdf.pgb;
    }
    LONG cx = gb->sizlBitmap.cx, cy = gb->sizlBitmap.cy;
    if (cx < 0 || cy < 0 || cx > 0x10000 || cy > 0x10000) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (cx == 0 || cy == 0) continue;
    size_t bytes = static_cast<size_t>((cx + 7) / 8) * static_cast<size_t>(cy);
    store.emplace_back(gb->aj, gb->aj + bytes);
    Placed p = {gp.ptl.x + gb->ptlOrigin.x, gp.ptl.y + gb->ptlOrigin.y, cx, cy, nullptr};
    glyphs.push_back(p);
    RECTL r = {p.x, p.y, p.x + cx, p.y + cy};
    bounds = any ? RECTL{std::min(bounds.left, r.left), std::min(bounds.top, r.top), std::max(bounds.right, r.right),
                         std::max(bounds.bottom, r.bottom)}
                 : r;
    any = true;
  }
  for (size_t i = 0; i < glyphs.size(); ++i) glyphs[i].rows = store[i].data();
  if (any && !DrawCoverage(pso, pco, pboFore, pptlOrg, mix, bounds, RunGlyphs, &glyphs)) return FALSE;

  if (prclExtra) {
    std::vector<RECTL> extra;
    for (const RECTL* r = prclExtra; r->left || r->top || r->right || r->bottom; ++r) {
      extra.push_back(Ordered(*r));
      if (extra.size() > 0x10000) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    if (!FillRects(pso, pco, pboFore, pptlOrg, mix, extra)) return FALSE;
  }
  return TRUE;
} KL_CATCH(FALSE)

// The journal recorder's TextOut slot and its glyph-bitmap path: JnlTextOut (brush
// realisation, colour detection, font choice, clip, then device text or glyph
// bitmaps batch by batch), DrawGlyphs, SendDrawGlyphBmp, GlyphObj_MakeOrFillFix,
// SendRects and GetExtraRects.
#include <cstdint>

#include "kl/error.h"
#include "jnltext.h"

namespace {

// Turns one text call into journal records along one of two routes. JnlTextOut realises the
// brushes, feeds colour detection, picks the font and sends the clip; device text then leaves
// whole through SendTextOut, while other text becomes an opaque box, glyph bitmaps and extra
// rectangles, in that order. DrawGlyphs places a batch and SendDrawGlyphBmp writes each glyph,
// both taking bits from GlyphObj_MakeOrFillFix. The glyph cache, the flags and the substituted
// font index live in JnlPrivate and outlast the call. Records go out as they are made, so a FALSE
// can leave earlier ones written.
LONG Wrap(int64_t v) { return static_cast<LONG>(static_cast<uint32_t>(v)); }

// The reference point start + steps x increment along the string's direction, in
// 32-bit modular arithmetic: far-off positions wrap instead of overflowing.
POINTL Advance(POINTL start, uint64_t steps, LONG inc, bool vertical) {
  // Negative increments work through the same product: 3 steps of -10 give 0xFFFFFFE2, which added
  // to 100 wraps to 70. Dropping the high half of steps does not change the result modulo 2^32.
  const uint32_t delta = static_cast<uint32_t>(steps) * static_cast<uint32_t>(inc);
  POINTL p = start;
  if (vertical) p.y = static_cast<LONG>(static_cast<uint32_t>(start.y) + delta);
  else p.x = static_cast<LONG>(static_cast<uint32_t>(start.x) + delta);
  return p;
}

// The font id of a device-font entry (1-based index into the PDEV's table).
ULONG EntryFontId(const PDEV* pdev, ULONG index) {
  // The index must already be checked as 1 or more, since 0 would read before the table. A
  // vertical entry with wFontId 5 yields 0x80000005.
  const DeviceFontEntry& e = pdev->fonts[index - 1];
  return e.wFontId | (e.ulVertical ? JNLTXT_FONTID_VERTICAL : 0u);
}

}  // namespace

ULONG GetExtraRects(const RECTL* prcl) {
  if (!prcl) return 0;
  ULONG n = 0;
  while (n < JNLTXT_EXTRA_MAX) {
    const RECTL& r = prcl[n];
    // Only four zeros end the list; an empty rectangle such as 5,5,5,5 is counted. The loop's cap
    // ends the scan of a longer list.
    if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) break;
    ++n;
  }
  return n;
}

BOOL SendRects(PDEV* pdev, BRUSHOBJ* pbo, const RECTL* prcl, BOOL fSingle, MIX mix) {
  if (!pdev || !pbo) return FALSE;
  // A single rectangle is taken as it is, without looking for a terminator, so one of four zeros
  // is still recorded.
  const ULONG rects = fSingle ? (prcl ? 1u : 0u) : GetExtraRects(prcl);
  if (rects == 0) return TRUE;
  ShapeRecord rec{};
  rec.wKind = KLJR_SHAPE;
  rec.wShape = KLJ_SHAPE_RECTANGLES;
  rec.wPointFlags = KLJ_SHAPE_POINTS32;
  // Each RECTL is written raw as its two corner points: 3 rectangles make 6 points, 48 bytes.
  rec.lPointCount = static_cast<LONG>(2 * rects);
  rec.lClipSize = 0;
  rec.lPenSize = 0;
  rec.lBrushSize = sizeof(BrushObj);
  rec.wMix = static_cast<WORD>(mix);
  BrushObj brush;
  BrushObj_CreateSolid(pdev, pbo->iSolidColor, &brush);
  JnlWriter w(pdev);
  // The reader finds the parts by the sizes in the header, so the points must come before the
  // brush, with no clip or pen part between them.
  w.Put(rec).Put(prcl, rects * static_cast<ULONG>(sizeof(RECTL))).Put(brush);
  return w.ok();
}

BOOL GlyphObj_MakeOrFillFix(FONTOBJ* pfo, HGLYPH hg, GlyphObj* pgo, GLYPHBITS** ppgb) {
  if (!pfo || !pgo || !ppgb) return FALSE;
  GLYPHDATA* pgd = nullptr;
  HGLYPH h = hg;
  if (FONTOBJ_cGetGlyphs(pfo, FO_GLYPHBITS, 1, &h, reinterpret_cast<PVOID*>(&pgd)) != 1 || !pgd || !pgd->gdf.pgb)
    return FALSE;
  GLYPHBITS* pgb = pgd->gdf.pgb;
  const LONG cx = pgb->sizlBitmap.cx, cy = pgb->sizlBitmap.cy;
  // Zero width or height is accepted and gives a header without bits.
  if (cx < 0 || cy < 0) return FALSE;
  // The record's size field holds 16 + the bits in 31 bits.
  const unsigned long long bits = KljGlyphBits(cx, cy);
  // A 10 x 12 glyph has 2 bytes a row, 24 bytes of bits and a recorded size of 40. The sum is
  // checked in 64 bits before the narrowing below; pgo is still untouched on failure.
  if (KljGlyphObjSize(bits) > 0x7FFFFFFF) return FALSE;
  pgo->lId = 0;
  pgo->lWidth = cx;
  pgo->lHeight = cy;
  pgo->dwBitmapBytes = static_cast<DWORD>(bits);
  *ppgb = pgb;
  return TRUE;
}

BOOL SendDrawGlyphBmp(PDEV* pdev, POINTL ptl, ULONG engineColor, FONTOBJ* pfo, const GLYPHPOS* pgp) {
  if (!pdev || !pfo || !pgp) return FALSE;
  JnlPrivate* priv = JnlPriv(pdev);
  // A font with iUniq 0 has no identity to key the cache by, so its glyphs are written in full
  // each time with id 0.
  const bool cached = (pdev->dwFlags & KLPDEVF_GLYPH_CACHE) && pfo->iUniq != 0;
  GlyphObj go{};
  GLYPHBITS* pgb = nullptr;
  ObjectRef size = 0;
  const ULONG hit = cached ? SearchGlyph(&priv->glyphCache, pgp->hg, pfo) : 0;
  if (hit) {
    size = KljRefTo(hit);
  } else {
    // The bits first: an id handed out for bits that never reach the journal would
    // make later references name a glyph the reader never saw.
    if (!GlyphObj_MakeOrFillFix(pfo, pgp->hg, &go, &pgb)) return FALSE;
    if (cached) go.lId = static_cast<LONG>(CacheGlyph(&priv->glyphCache, pgp->hg, pfo));
    size = static_cast<ObjectRef>(KljGlyphObjSize(go.dwBitmapBytes));
  }
  DrawGlyphBmpRecord rec{};
  rec.wKind = KLJR_DRAWGLYPHBMP;
  rec.x = ptl.x;
  rec.y = ptl.y;
  rec.dwColor = (priv->dwFlags & JNLF_BLACK_WHITE) ? JnlBlackWhiteColor(engineColor) : JnlRecordColor(pdev, engineColor);
  rec.lGlyphSize = size;
  JnlWriter w(pdev);
  w.Put(rec);
  // The sign of the size field tells the two forms apart: a positive size announces a GlyphObj and
  // its bits, a cache reference is not positive and stands alone. On a hit pgb is still null, so
  // this test also guards the dereference.
  if (size > 0) w.Put(go).Put(pgb->aj, go.dwBitmapBytes);
  return w.ok();
}

BOOL DrawGlyphs(PDEV* pdev, ULONG cGlyphs, GLYPHPOS* pgp, FONTOBJ* pfo, BRUSHOBJ* pboFore, POINTL ptlStart,
                LONG lCharInc, ULONG flPlacement, STROBJ* pstro, XFORMOBJ* pxo, CLIPOBJ* pco) {
  if (!pdev || !pfo || !pboFore || (cGlyphs && !pgp)) return FALSE;
  const bool fixed = (flPlacement & JNLTXT_PLACE_FIXED) != 0;
  const bool vertical = (flPlacement & JNLTXT_PLACE_VERTICAL) != 0;
  if (!fixed) {
    BOOL drawn = FALSE;
    // A batch the barcode recording has taken is finished even when drawn is FALSE; it is not
    // retried as plain bitmaps.
    if (JnlBarcodeBatch(pdev, cGlyphs, pgp, pfo, pboFore, pstro, pxo, pco, &drawn)) return drawn;
  }
  for (ULONG i = 0; i < cGlyphs; ++i) {
    const POINTL ref = fixed ? Advance(ptlStart, i, lCharInc, vertical) : pgp[i].ptl;
    GlyphObj go;
    GLYPHBITS* pgb = nullptr;
    // The bits are fetched here for their origin, even for a glyph that is already cached. With
    // the reference at 100,200 and an origin of 1,-12 the bitmap's top left is 101,188.
    if (!GlyphObj_MakeOrFillFix(pfo, pgp[i].hg, &go, &pgb)) return FALSE;
    const POINTL topLeft = {Wrap(static_cast<int64_t>(ref.x) + pgb->ptlOrigin.x),
                            Wrap(static_cast<int64_t>(ref.y) + pgb->ptlOrigin.y)};
    if (!SendDrawGlyphBmp(pdev, topLeft, pboFore->iSolidColor, pfo, &pgp[i])) return FALSE;
  }
  return TRUE;
}

BOOL JnlTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  (void)pptlOrg;
  PDEV* pdev = JnlSurfacePDEV(pso);
  if (!pdev) return FALSE;
  if (!pstro || !pfo || !pboFore || (prclOpaque && !pboOpaque)) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  JnlPrivate* priv = JnlPriv(pdev);
  // Cleared on each call, so a font that is not substituted does not inherit the index of an
  // earlier string.
  priv->ulSubstFont = 0;
  XFORMOBJ* pxo = FONTOBJ_pxoGetXform(pfo);

  const ULONG rop2 = mix & 0xFF;
  if (!JnlRealizeIfNeeded(pboFore, rop2) || !JnlRealizeIfNeeded(pboOpaque, rop2)) return FALSE;

  if (priv->dwFlags & JNLF_DETECT_MONO) {
    // One colour that is not grey settles the question. Otherwise a realised brush is examined:
    // the foreground, unless only the opaque brush has a realisation.
    if (!JnlIsGrey(pboFore->iSolidColor) || (pboOpaque && !JnlIsGrey(pboOpaque->iSolidColor))) {
      JnlColorSeen(pdev);
    } else {
      BRUSHOBJ* pbo = pboFore;
      if (!pboFore->pvRbrush && pboOpaque && pboOpaque->pvRbrush) pbo = pboOpaque;
      IsGlayImage(pdev, nullptr, nullptr, pbo);
    }
  }

  // Device text: a TrueType font a device font replaces, or a device font.
  ULONG fontId = 0;
  const IFIMETRICS* pifiDev = nullptr;
  bool deviceText = false;
  if ((pdev->dwFlags & KLPDEVF_TT_SUBST) && (pfo->flFontType & FO_TYPE_TRUETYPE)) {
    const ULONG index = KLGetSubstFontID(pdev, pfo);
    if (index) {
      priv->ulSubstFont = index;
      fontId = EntryFontId(pdev, index);
      pifiDev = JnlDeviceFontMetrics(pdev, index);
      if (!pifiDev) {
        KL_FAIL(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      deviceText = true;
    }
  }
  if (!deviceText && (pfo->flFontType & FO_TYPE_DEVICE)) {
    // The face index names an entry of the device-font table; one outside it names none.
    const ULONG count = pdev->geo.ulDeviceFonts < KL_DEVICE_FONT_MAX ? pdev->geo.ulDeviceFonts : KL_DEVICE_FONT_MAX;
    pifiDev = FONTOBJ_pifi(pfo);
    // iFace is 1-based like the substitution index, so 0 is refused before EntryFontId subtracts
    // one.
    if (pfo->iFace == 0 || pfo->iFace > count || !pifiDev) {
      KL_FAIL(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    fontId = EntryFontId(pdev, pfo->iFace);
    deviceText = true;
  }

  // The clip has to precede the records it limits, on both routes.
  if (!SendClip(pdev, pco)) return FALSE;

  if (deviceText) {
    // SendTextOut takes the opaque and extra rectangles into its own record, so this route returns
    // without calling SendRects.
    const BOOL ok = SendTextOut(pdev, fontId, pfo, pstro, pxo, prclExtra, prclOpaque, pboFore, pboOpaque, pifiDev);
    // The page holds device text once a TextOutRecord went out.
    if (ok) priv->dwFlags &= ~JNLF_NO_TEXT;
    return ok;
  }

  // Glyph bitmaps.
  if (prclOpaque && !SendRects(pdev, pboOpaque, prclOpaque, TRUE, mix)) return FALSE;
  ULONG placement = JNLTXT_PLACE_FIRST;
  // Fixed placement needs both the flag and a nonzero increment; otherwise each glyph's own
  // position is used.
  if (pstro->ulCharInc && (pstro->flAccel & SO_FLAG_DEFAULT_PLACEMENT)) placement |= JNLTXT_PLACE_FIXED;
  if (pstro->flAccel & SO_VERTICAL) placement |= JNLTXT_PLACE_VERTICAL;
  const bool vertical = (placement & JNLTXT_PLACE_VERTICAL) != 0;
  const LONG inc = static_cast<LONG>(pstro->ulCharInc);

  if (pstro->pgp) {
    // The count is tested first because the call reads pgp[0].
    if (pstro->cGlyphs &&
        !DrawGlyphs(pdev, pstro->cGlyphs, pstro->pgp, pfo, pboFore, pstro->pgp[0].ptl, inc, placement, pstro, pxo,
                    pco))
      return FALSE;
  } else {
    // Restarting makes the enumeration begin at the first glyph, even if the string was partly
    // enumerated before.
    STROBJ_vEnumStart(pstro);
    POINTL start = {0, 0};
    uint64_t done = 0;
    BOOL more;
    do {
      ULONG c = 0;
      GLYPHPOS* pgp = nullptr;
      more = STROBJ_bEnum(pstro, &c, &pgp);
      // In this do-while, continue jumps to the test of more, so an empty batch neither ends the
      // loop early nor uses up the first-glyph mark.
      if (c == 0) continue;
      if (!pgp) return FALSE;
      if (placement & JNLTXT_PLACE_FIRST) {
        start = pgp[0].ptl;
        placement &= ~JNLTXT_PLACE_FIRST;
      }
      // Under fixed placement only the string's first position is read, and later batches continue
      // from the running count: start 100, increment 12 and 5 glyphs done put the next batch at
      // 160.
      const POINTL batchStart = (placement & JNLTXT_PLACE_FIXED) ? Advance(start, done, inc, vertical) : pgp[0].ptl;
      if (!DrawGlyphs(pdev, c, pgp, pfo, pboFore, batchStart, inc, placement, pstro, pxo, pco)) return FALSE;
      done += c;
    } while (more);
  }

  // The extra rectangles come last, in the foreground colour, so they paint over the glyphs.
  if (prclExtra && GetExtraRects(prclExtra) && !SendRects(pdev, pboFore, prclExtra, FALSE, mix)) return FALSE;
  return TRUE;
}

// Paths, lines and pens of the journal recorder: the path-group writers
// (SendPathGroup, SendBeginNewPath, SendNewPathData, SendEndNewPath), SendLine, the
// PenObj builders (PenObj_GetFullSize, PenObj_CreateAndFillFull, TransCoordinate) and
// the slots JnlStrokePath, JnlFillPath, JnlStrokeAndFillPath and JnlLineTo.
#include <windows.h>

#include <algorithm>
#include <cmath>

#include "kl/error.h"
#include "kl/devfont.h"
#include "jnlprivate.h"

namespace {

// A style list longer than this is not a pen any engine makes; it also keeps the
// PenObj's size far from overflowing.
constexpr ULONG kMaxStyleEntries = 0x100000;
// Points converted per write of a NewPathDataRecord.
constexpr ULONG kPointChunk = 128;

// Truncates a float toward zero into the range a LONG holds (NaN gives 0), so no
// conversion of an engine float is undefined.
LONG TruncF(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 0x7FFFFFFF;
  if (v <= -2147483648.0) return static_cast<LONG>(0x80000000u);
  return static_cast<LONG>(v);
}

bool HasStyleList(const LINEATTRS* pla) { return pla->pstyle && pla->cstyle > 0; }
// The count field: the list's length, doubled when odd.
ULONG StyleCount(const LINEATTRS* pla) {
  if (!HasStyleList(pla)) return 0;
  return (pla->cstyle & 1) ? 2 * pla->cstyle : pla->cstyle;
}
bool WritesStyleEntries(const LINEATTRS* pla) { return HasStyleList(pla) && !(pla->fl & LA_ALTERNATE); }

// The transform's matrix, identity without a transform.
XFORML MatrixOf(XFORMOBJ* pxo) {
  XFORML m = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  if (pxo) {
    XFORML got;
    if (XFORMOBJ_iGetXform(pxo, &got) != DDI_ERROR) m = got;
  }
  return m;
}

// A 28.4 engine coordinate in device pixels, rounded toward minus infinity.
LONG FromFix(FIX v) { return v >> 4; }

}  // namespace

LONG TransCoordinate(const XFORML* pm, FLOATL length) {
  const double x = static_cast<double>(pm->eM11) * length;
  const double y = static_cast<double>(pm->eM12) * length;
  // Clamped well inside the range KLHypot squares without overflow.
  const LONG ix = std::clamp<LONG>(TruncF(x), -0x40000000, 0x40000000);
  const LONG iy = std::clamp<LONG>(TruncF(y), -0x40000000, 0x40000000);
  const ULONG h = KLHypot(ix, iy);
  return h < 1 ? 1 : static_cast<LONG>(std::min<ULONG>(h, 0x7FFFFFFF));
}

ULONG PenObj_GetFullSize(const LINEATTRS* pla) {
  if (!pla) return sizeof(PenObj);
  if (HasStyleList(pla) && pla->cstyle > kMaxStyleEntries) return 0;
  return sizeof(PenObj) + (WritesStyleEntries(pla) ? 4 * StyleCount(pla) : 0);
}

PenObj* PenObj_CreateAndFillFull(PDEV* pdev, LINEATTRS* pla, XFORMOBJ* pxo, BRUSHOBJ* pbo, ULONG* pcb) {
  if (!pla) return nullptr;
  const ULONG cb = PenObj_GetFullSize(pla);
  if (cb == 0) return nullptr;
  auto* pen = static_cast<PenObj*>(EngAllocMem(FL_ZERO_MEMORY, cb, KLPDEV_POOL_TAG));
  if (!pen) return nullptr;

  const ULONG solid = pbo ? pbo->iSolidColor : 0;
  pen->dwColor = (JnlPriv(pdev)->dwFlags & JNLF_BLACK_WHITE) ? JnlBlackWhiteColor(solid) : JnlRecordColor(pdev, solid);

  const bool geometric = (pla->fl & LA_GEOMETRIC) != 0;
  XFORML m = {};
  if (geometric) {
    m = MatrixOf(pxo);
    pen->dwStyle |= KLJ_PEN_GEOMETRIC;
    if (pla->iEndCap == ENDCAP_SQUARE) pen->dwStyle |= KLJ_PEN_CAP_SQUARE;
    else if (pla->iEndCap == ENDCAP_BUTT) pen->dwStyle |= KLJ_PEN_CAP_FLAT;
    if (pla->iJoin == JOIN_BEVEL) pen->dwStyle |= KLJ_PEN_JOIN_BEVEL;
    else if (pla->iJoin == JOIN_MITER) pen->dwStyle |= KLJ_PEN_JOIN_MITER;
    pen->lMiterLimit = TruncF(pla->eMiterLimit);
    pen->lWidth = TransCoordinate(&m, pla->elWidth.e);
  } else {
    if (pla->fl & LA_ALTERNATE) pen->dwStyle |= KLJ_PEN_ALTERNATE;
    pen->lWidth = pla->elWidth.l;
    pen->lStyleState = pla->elStyleState.l;
  }

  if (HasStyleList(pla)) {
    pen->dwStyle |= KLJ_PEN_STYLED;
    if (pla->fl & LA_STARTGAP) pen->dwStyle |= KLJ_PEN_STARTGAP;
    pen->lStyleCount = static_cast<LONG>(StyleCount(pla));
    if (pla->fl & LA_ALTERNATE) {
      pen->dwStyle |= KLJ_PEN_ALTERNATE;
    } else {
      LONG* out = reinterpret_cast<LONG*>(pen + 1);
      const ULONG k = StyleCount(pla);
      for (ULONG i = 0; i < k; ++i) {
        const FLOAT_LONG& s = pla->pstyle[i % pla->cstyle];  // an odd list is written twice
        out[i] = geometric ? TransCoordinate(&m, s.e) : s.l;
      }
    }
  }
  *pcb = cb;
  return pen;
}

BOOL SendBeginNewPath(PDEV* pdev, PATHOBJ* ppo, LONG lPathKind, XFORMOBJ* pxo, BRUSHOBJ* pboPen,
                      BRUSHOBJ* pboFill, LINEATTRS* pla, LONG lFillMode, MIX mix) {
  // Every body is had before the first byte goes out.
  JnlEngMem pen;
  ULONG cbPen = 0;
  if (pla && pboPen) {
    pen.p = PenObj_CreateAndFillFull(pdev, pla, pxo, pboPen, &cbPen);
    if (!pen.p) return FALSE;
  }
  // A solid fill brush is written from its colour even when the engine realised it.
  const BrushObj* rb =
      pboFill && pboFill->iSolidColor == 0xFFFFFFFFu ? BrushObj_Realisation(pboFill, false) : nullptr;
  BrushObj solid = {};
  if (pboFill && !rb) BrushObj_CreateSolid(pdev, pboFill->iSolidColor, &solid);

  RECTFX bounds = {};
  PATHOBJ_vGetBounds(ppo, &bounds);
  BeginNewPathRecord rec = {};
  rec.wKind = KLJR_BEGINNEWPATH;
  rec.lPathKind = lPathKind;
  rec.rclBounds = {FromFix(bounds.xLeft), FromFix(bounds.yTop), FromFix(bounds.xRight), FromFix(bounds.yBottom)};
  rec.lFillMode = lFillMode;
  rec.wMix = static_cast<WORD>(mix);
  rec.lPenSize = static_cast<LONG>(cbPen);
  rec.lBrushSize = !pboFill ? 0 : rb ? static_cast<LONG>(sizeof(BrushObj) + rb->lBitmapSize) : sizeof(BrushObj);

  JnlWriter w(pdev);
  w.Put(rec);
  if (pen.p) w.Put(pen.p, cbPen);
  if (rb)
    w.Put(rb, sizeof(BrushObj) + static_cast<ULONG>(rb->lBitmapSize));
  else if (pboFill)
    w.Put(solid);
  return w.ok();
}

BOOL SendNewPathData(PDEV* pdev, PATHOBJ* ppo) {
  JnlWriter w(pdev);
  PATHOBJ_vEnumStart(ppo);
  BOOL more;
  do {
    PATHDATA pd = {};
    more = PATHOBJ_bEnum(ppo, &pd);
    const ULONG n = pd.pptfx ? pd.count : 0;
    NewPathDataRecord rec = {};
    rec.wKind = KLJR_NEWPATHDATA;
    // Bit 31 would make a reader take 16-bit points: never written.
    rec.dwFlags = pd.flags & ~KLJ_PD_POINTS16;
    rec.dwPointCount = n;
    w.Put(rec);
    POINTL pts[kPointChunk];
    for (ULONG i = 0; i < n;) {
      const ULONG k = std::min(n - i, kPointChunk);
      for (ULONG j = 0; j < k; ++j) pts[j] = {FromFix(pd.pptfx[i + j].x), FromFix(pd.pptfx[i + j].y)};
      w.Put(pts, k * sizeof(POINTL));
      i += k;
    }
  } while (more);
  return w.ok();
}

BOOL SendEndNewPath(PDEV* pdev) {
  EndNewPathRecord rec = {KLJR_ENDNEWPATH};
  return JnlWriter(pdev).Put(rec).ok();
}

BOOL SendPathGroup(PDEV* pdev, PATHOBJ* ppo, LONG lPathKind, XFORMOBJ* pxo, BRUSHOBJ* pboPen, BRUSHOBJ* pboFill,
                   LINEATTRS* pla, LONG lFillMode, MIX mix) {
  if (!SendBeginNewPath(pdev, ppo, lPathKind, pxo, pboPen, pboFill, pla, lFillMode, mix)) return FALSE;
  BOOL ok = SendNewPathData(pdev, ppo);
  return SendEndNewPath(pdev) && ok;
}

BOOL SendLine(PDEV* pdev, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, MIX mix) {
  ShapeRecord rec = {};
  rec.wKind = KLJR_SHAPE;
  rec.wShape = KLJ_SHAPE_LINE;
  rec.wPointFlags = KLJ_SHAPE_POINTS32;
  rec.lPointCount = 2;
  rec.lPenSize = sizeof(PenObj);
  rec.wMix = static_cast<WORD>(mix);
  const POINTL pts[2] = {{x1, y1}, {x2, y2}};
  PenObj pen = {};
  pen.lWidth = 1;
  pen.dwColor = JnlRecordColor(pdev, pbo ? pbo->iSolidColor : 0);
  return JnlWriter(pdev).Put(rec).Put(pts).Put(pen).ok();
}

// ---------------------------------------------------------------------------
// Slots

namespace {

// The colour check of a path's or line's brush: only a solid or realised brush says
// anything about its colours.
void CheckBrushColor(PDEV* pdev, BRUSHOBJ* pbo) {
  if (pbo && (pbo->iSolidColor != 0xFFFFFFFFu || pbo->pvRbrush)) IsGlayImage(pdev, nullptr, nullptr, pbo);
}

// The device of a path slot: NULL (ERROR_INVALID_PARAMETER) without a device or a path.
PDEV* PathDevice(SURFOBJ* pso, PATHOBJ* ppo) {
  PDEV* pdev = JnlSurfacePDEV(pso);
  if (!pdev || !ppo) {
    KL_FAIL(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return pdev;
}

// What a drawing slot does before its records: realises the brush the mix draws with,
// checks the colours of the stroke brush (if any) and that brush, and sends the clip.
bool PrepareDraw(PDEV* pdev, BRUSHOBJ* pbo, MIX mix, CLIPOBJ* pco, BRUSHOBJ* pboStroke = nullptr) {
  if (!JnlRealizeIfNeeded(pbo, mix & 0xFF)) return false;
  CheckBrushColor(pdev, pboStroke);
  CheckBrushColor(pdev, pbo);
  return SendClip(pdev, pco);
}

}  // namespace

BOOL JnlStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL*,
                   LINEATTRS* pla, MIX mix) {
  PDEV* pdev = PathDevice(pso, ppo);
  if (!pdev) return FALSE;
  if (!PrepareDraw(pdev, pbo, mix, pco)) return FALSE;
  return SendPathGroup(pdev, ppo, KLJ_PATH_STROKE, pxo, pbo, nullptr, pla, KLJ_FILL_ALTERNATE, mix);
}

BOOL JnlFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL*, MIX mix, FLONG flOptions) {
  PDEV* pdev = PathDevice(pso, ppo);
  if (!pdev) return FALSE;
  if (!PrepareDraw(pdev, pbo, mix, pco)) return FALSE;
  return SendPathGroup(pdev, ppo, KLJ_PATH_FILL, nullptr, nullptr, pbo, nullptr, static_cast<LONG>(flOptions), mix);
}

BOOL JnlStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                          LINEATTRS* pla, BRUSHOBJ* pboFill, POINTL*, MIX mixFill, FLONG flOptions) {
  PDEV* pdev = PathDevice(pso, ppo);
  if (!pdev) return FALSE;
  if (!PrepareDraw(pdev, pboFill, mixFill, pco, pboStroke)) return FALSE;
  return SendPathGroup(pdev, ppo, KLJ_PATH_STROKEFILL, pxo, pboStroke, pboFill, pla, static_cast<LONG>(flOptions),
                       mixFill);
}

BOOL JnlLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL*, MIX mix) {
  PDEV* pdev = JnlSurfacePDEV(pso);
  if (!pdev) return FALSE;
  if (!PrepareDraw(pdev, pbo, mix, pco)) return FALSE;
  return SendLine(pdev, pbo, x1, y1, x2, y2, mix);
}

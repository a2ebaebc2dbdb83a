// What the journal recorder's source files share: its private state JnlPrivate at
// the end of the PDEV with the recorder flags, the raster-operation table, the
// record writer that goes through the PDEV's output channel, the holders of a call's
// engine memory and bitmaps (JnlEngMem, JnlEngBitmap), the clip cache and the
// record writers (SendClip, path groups, SendLine, SendBitBlt), the body builders
// (PenObj_*, BrushObj_*, TransCoordinate), the colour detection (IsGlayImage), the
// slots of the plug-in, and the barcode control hand-off of the text recording.
#pragma once

#include <cstddef>

#include "colour.h"
#include "glyphcache.h"
#include "kl/plugin.h"
#include "kl/journal.h"

// ---------------------------------------------------------------------------
// Private state

// Recorder flags (JnlPrivate.dwFlags).
#define JNLF_COMPLEX_CLIP 0x00000002u   // the last ClipRecord was of kind -4
#define JNLF_NO_TEXT 0x00000004u        // no TextOutRecord on the current page yet
#define JNLF_CAPTURE 0x00000008u        // a pattern-brush capture waits for JnlCopyBits
#define JNLF_DETECT_MONO 0x00000020u    // colour detection on, nothing coloured seen
#define JNLF_SEEN_COLOR 0x00000040u     // something coloured has been seen
#define JNLF_COLOR_DEVICE 0x00000080u
#define JNLF_BLACK_WHITE 0x00000100u    // black-and-white mode (monochrome device only)

struct BarCodeCtrl;  // the barcode control of a document (barcode recording)

// The block the graphics driver appends to its PDEV (KlEnable's result), zero-filled.
struct JnlPrivate {
  ULONG dwFlags;            // JNLF_*
  ULONG dwLastClipUniq;     // unique id of the last clip region sent as a clip path; 0 none
  RECTL rclLastClip;        // the last clip rectangle sent; all -1 when none
  ULONG ulSubstFont;        // device-font index replacing the TrueType font of the text call
  GlyphCache glyphCache;    // bank, capacity, count, free and class queues
  BRUSHOBJ* pboPending;     // the brush whose pattern capture is pending
  ULONG iHatchPending;      // the hatch value given to that realisation
  BarCodeCtrl* pBarCode;    // made by JnlStartDoc
};
static_assert(offsetof(JnlPrivate, dwLastClipUniq) == 4 && offsetof(JnlPrivate, rclLastClip) == 8);
static_assert(offsetof(JnlPrivate, ulSubstFont) == 24 && offsetof(JnlPrivate, glyphCache) == 28);
static_assert(offsetof(JnlPrivate, pboPending) == 88 && offsetof(JnlPrivate, pBarCode) == 96);
static_assert(sizeof(JnlPrivate) == 100);

inline JnlPrivate* JnlPriv(PDEV* pdev) { return KLPdevPrivate<JnlPrivate>(pdev); }
inline bool JnlIsColorDevice(const PDEV* pdev) { return (pdev->dwDriverMode & KLDRVMODE_COLOR) != 0; }

// ---------------------------------------------------------------------------
// Raster operations

// ROP3_ELEMENT_TABLE: for each ROP3, which operands its truth table depends on.
#define ROP3_USES_PATTERN 0x01u
#define ROP3_USES_SOURCE 0x02u
#define ROP3_USES_DEST 0x04u
extern const BYTE ROP3_ELEMENT_TABLE[256];

inline bool Rop3UsesPattern(ULONG rop3) { return (ROP3_ELEMENT_TABLE[rop3 & 0xFF] & ROP3_USES_PATTERN) != 0; }
inline bool Rop3UsesSource(ULONG rop3) { return (ROP3_ELEMENT_TABLE[rop3 & 0xFF] & ROP3_USES_SOURCE) != 0; }
// Either ROP3 of a ROP4 (low byte foreground, high byte background).
inline bool Rop4UsesPattern(ROP4 rop4) { return Rop3UsesPattern(rop4) || Rop3UsesPattern(rop4 >> 8); }
inline bool Rop4UsesSource(ROP4 rop4) { return Rop3UsesSource(rop4) || Rop3UsesSource(rop4 >> 8); }

// ---------------------------------------------------------------------------
// Writing records

// Writes the parts of a record through output slot 3 on the PDEV's channel and
// remembers whether every write was taken: a hook returns ok() after its last part,
// so a write that failed anywhere in the record fails the hook.
class JnlWriter {
 public:
  explicit JnlWriter(PDEV* pdev) : pdev_(pdev) {}
  JnlWriter& Put(const void* bytes, ULONG count) {
    if (count && !KLPdevWrite(pdev_, bytes, count)) ok_ = false;
    return *this;
  }
  template <class T>
  JnlWriter& Put(const T& value) { return Put(&value, sizeof value); }
  // The output slot and channel, for the streaming colour and image writers.
  KLOUTWriteBYTEProc WriteProc() const {
    return reinterpret_cast<KLOUTWriteBYTEProc>(pdev_->output.slots.fn[KLOUT_SLOT_WRITE_BYTE]);
  }
  OutputChannel* Channel() const { return pdev_->pChannel; }
  void Note(BOOL result) { if (!result) ok_ = false; }
  BOOL ok() const { return ok_ ? TRUE : FALSE; }

 private:
  PDEV* pdev_;
  bool ok_ = true;
};

// ---------------------------------------------------------------------------
// Engine resources of one call, released on every way out

// Engine memory (EngAllocMem), freed with EngFreeMem.
struct JnlEngMem {
  void* p = nullptr;
  JnlEngMem() = default;
  explicit JnlEngMem(void* mem) : p(mem) {}
  ~JnlEngMem() {
    if (p) EngFreeMem(p);
  }
  JnlEngMem(const JnlEngMem&) = delete;
  JnlEngMem& operator=(const JnlEngMem&) = delete;
};

// An engine bitmap, locked while it lives.
struct JnlEngBitmap {
  HSURF h = nullptr;
  SURFOBJ* so = nullptr;
  JnlEngBitmap() = default;
  ~JnlEngBitmap() {
    if (so) EngUnlockSurface(so);
    if (h) EngDeleteSurface(h);
  }
  JnlEngBitmap(const JnlEngBitmap&) = delete;
  JnlEngBitmap& operator=(const JnlEngBitmap&) = delete;
  // A bitmap of size and format with the given row step (0: the engine's) and
  // flags; false when it cannot be made or locked.
  bool Create(LONG cx, LONG cy, ULONG format, unsigned long long rowBytes, FLONG fl) {
    if (cx <= 0 || cy <= 0 || rowBytes > 0x7FFFFFFFull) return false;
    SIZEL size = {cx, cy};
    h = reinterpret_cast<HSURF>(EngCreateBitmap(size, static_cast<LONG>(rowBytes), format, fl, nullptr));
    if (h) so = EngLockSurface(h);
    return so != nullptr;
  }
};

// ---------------------------------------------------------------------------
// Record writers (jnlclip.cpp, jnlpath.cpp, jnlblt.cpp). Each takes the PDEV first
// and returns TRUE when every byte of its records was taken by the channel.

// The ClipRecord for a drawing call (NULL: no clipping), sent only when the clip
// differs from the last one sent on the page; a complex region is preceded by its
// clip-path group when its unique id changed (or is 0). FALSE, nothing written, when
// the region's path cannot be had.
BOOL SendClip(PDEV* pdev, CLIPOBJ* pco);
// Resets the clip cache at a page start: no clip sent yet.
void ResetClipCache(JnlPrivate* priv);

// A path group: the BeginNewPathRecord with the path bounds and its PenObj (when
// pla and pboPen are given) and BrushObj (when pboFill is given), one
// NewPathDataRecord per enumerated batch, the EndNewPathRecord. FALSE, nothing
// written, when a body cannot be allocated.
BOOL SendPathGroup(PDEV* pdev, PATHOBJ* ppo, LONG lPathKind, XFORMOBJ* pxo, BRUSHOBJ* pboPen, BRUSHOBJ* pboFill,
                   LINEATTRS* pla, LONG lFillMode, MIX mix);
BOOL SendBeginNewPath(PDEV* pdev, PATHOBJ* ppo, LONG lPathKind, XFORMOBJ* pxo, BRUSHOBJ* pboPen,
                      BRUSHOBJ* pboFill, LINEATTRS* pla, LONG lFillMode, MIX mix);
BOOL SendNewPathData(PDEV* pdev, PATHOBJ* ppo);
BOOL SendEndNewPath(PDEV* pdev);

// A ShapeRecord of shape 18 from (x1, y1) to (x2, y2) with a solid cosmetic PenObj of
// width 1 in the brush's colour.
BOOL SendLine(PDEV* pdev, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, MIX mix);

// A BitBltRecord with its source, mask and brush bodies, each present when the ROP4
// uses it and its arguments are given; then a flush of the channel. FALSE, nothing
// written, when a body cannot be had (the grey copy excepted: the source then goes in
// its own format).
BOOL SendBitBlt(PDEV* pdev, SURFOBJ* psoSrc, SURFOBJ* psoMask, BRUSHOBJ* pbo, XLATEOBJ* pxlo, RECTL* prclSrc,
                POINTL* pptlMask, POINTL* pptlBrush, RECTL* prclTrg, ROP4 rop4);

// ---------------------------------------------------------------------------
// Bodies (jnlpath.cpp, jnlbrush.cpp)

// Bytes of the PenObj of the line attributes as written; 0 when the style list is
// too long to be written.
ULONG PenObj_GetFullSize(const LINEATTRS* pla);
// A filled PenObj with its style entries (EngAllocMem, "Dklm", freed with
// EngFreeMem; *pcb its size), or NULL when memory is short or pla is NULL.
PenObj* PenObj_CreateAndFillFull(PDEV* pdev, LINEATTRS* pla, XFORMOBJ* pxo, BRUSHOBJ* pbo, ULONG* pcb);
// A length of world units in device pixels along the transform's x unit vector,
// rounded up, at least 1.
LONG TransCoordinate(const XFORML* pm, FLOATL length);

// Fills a solid BrushObj of the engine colour's record colour.
void BrushObj_CreateSolid(PDEV* pdev, ULONG engineColor, BrushObj* out);
// The brush's realisation when it has a valid one (not solid, or realised), else
// NULL; realises it through the engine first when realize is set and the brush is
// not solid.
const BrushObj* BrushObj_Realisation(BRUSHOBJ* pbo, bool realize);
// Bytes of the BrushObj the brush is written as: 20 for a solid brush, the
// realisation and its bitmap otherwise (realising it first), 0 when it has none.
ULONG BrushObj_GetFullSize(PDEV* pdev, BRUSHOBJ* pbo);
// Writes the BrushObj of the brush: its realisation when it is not solid or is
// realised, else a solid BrushObj of its solid colour.
void SendBrushObj(JnlWriter& w, PDEV* pdev, BRUSHOBJ* pbo);
// Realises a hatch (iHatch below HS_DDI_MAX) or a pattern brush of psoPattern into
// the brush's realisation (BRUSHOBJ_pvAllocRbrush) and returns it; NULL when memory
// is short or the pattern cannot be copied.
BrushObj* BrushObj_CreateHatchOrPtn(PDEV* pdev, LONG lId, BRUSHOBJ* pbo, SURFOBJ* psoPattern, XLATEOBJ* pxlo,
                                    ULONG iHatch);

// ---------------------------------------------------------------------------
// Colour detection (jnlcolordetect.cpp)

// While colour detection is on (JNLF_DETECT_MONO): TRUE when the brush and the
// source are grey; on the first colour found clears JNLF_DETECT_MONO, sets
// JNLF_SEEN_COLOR and returns FALSE. TRUE, nothing checked, when detection is off.
BOOL IsGlayImage(PDEV* pdev, SURFOBJ* psoSrc, XLATEOBJ* pxlo, BRUSHOBJ* pbo);
// Whether a record colour or engine colour is grey: its three low bytes are equal.
inline bool JnlIsGrey(ULONG c) { return (c & 0xFF) == ((c >> 8) & 0xFF) && (c & 0xFF) == ((c >> 16) & 0xFF); }
// Marks a colour as seen (the text recording's own brush check).
void JnlColorSeen(PDEV* pdev);

// Asks the engine to realise a brush that is neither solid nor realised, when the
// mix's or ROP's foreground operation uses the pattern. false when such a brush has
// no realisation afterwards: the drawing call then writes nothing and fails, since
// its brush could only be recorded wrongly.
[[nodiscard]] bool JnlRealizeIfNeeded(BRUSHOBJ* pbo, ULONG rop3);

// ---------------------------------------------------------------------------
// Barcode control hand-off (the text recording's barcode drawing owns its content)

// A zero-filled control, or NULL when memory is short.
BarCodeCtrl* CreateBarCodeCtrl();
// Stores the PDEV in the control and clears the rest.
void InitBarCodeCtrl(PDEV* pdev, BarCodeCtrl* ctrl);
// Frees the control's work buffer and the control, and sets *pctrl to NULL.
void DestroyBarCodeCtrl(BarCodeCtrl** pctrl);

// ---------------------------------------------------------------------------
// The plug-in's slots (PluginSlot numbers in KlEnable's table)

BOOL JnlEnablePDEV(PDEV* pdev, PrivateDevmode* pdm, GDIINFO* pGdiInfo, DEVINFO* pDevInfo);
VOID JnlDisablePDEV(PDEV* pdev);
HSURF JnlEnableSurface(PDEV* pdev);
VOID JnlDisableSurface(PDEV* pdev);
BOOL JnlResetPDEV(PDEV* pdevOld, PDEV* pdevNew);
BOOL JnlStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId);
BOOL JnlEndDoc(SURFOBJ* pso, FLONG fl);
BOOL JnlStartPage(SURFOBJ* pso);
BOOL JnlSendPage(SURFOBJ* pso);
BOOL JnlTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);
BOOL JnlBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
               POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4);
BOOL JnlStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                   COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                   ULONG iMode);
BOOL JnlStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                   LINEATTRS* pla, MIX mix);
BOOL JnlFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                 FLONG flOptions);
BOOL JnlStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                          LINEATTRS* pla, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill, FLONG flOptions);
BOOL JnlLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* prclBounds,
               MIX mix);
BOOL JnlCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest, POINTL* pptlSrc);
BOOL JnlRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask, XLATEOBJ* pxlo,
                     ULONG iHatch);

// The PDEV of a hook's surface; NULL, with engine error 87, when it is missing or not
// valid.
PDEV* JnlSurfacePDEV(SURFOBJ* pso);

// Binding of the journal recorder plug-in klcrecorder: KlEnable with the slot table
// JnlIndexAddress (exported by jnlexports.cpp), the raster-operation table
// ROP3_ELEMENT_TABLE and JnlSurfacePDEV.
#include <windows.h>

#include "kl/error.h"
#include "jnlprivate.h"

namespace {

// Bit i of a ROP3 is its result for pattern P = bit 2 of i, source S = bit 1 and
// destination D = bit 0. An operand counts when flipping it changes a result.
constexpr BYTE Rop3Elements(unsigned rop) {
  BYTE e = 0;
  if (((rop >> 4) ^ rop) & 0x0F) e |= ROP3_USES_PATTERN;
  if (((rop >> 2) ^ rop) & 0x33) e |= ROP3_USES_SOURCE;
  if (((rop >> 1) ^ rop) & 0x55) e |= ROP3_USES_DEST;
  return e;
}

static_assert(Rop3Elements(0xF0) == ROP3_USES_PATTERN && Rop3Elements(0xCC) == ROP3_USES_SOURCE);
static_assert(Rop3Elements(0xAA) == ROP3_USES_DEST && Rop3Elements(0x00) == 0);
static_assert(Rop3Elements(0xC0) == (ROP3_USES_PATTERN | ROP3_USES_SOURCE));

// One entry of the slot table: {u16 slot, u16 0, function}.
struct JnlSlotEntry {
  WORD wSlot;
  WORD wZero;
  void* pfn;
};
static_assert(sizeof(JnlSlotEntry) == 8);

#define JNL_SLOT(n, fn) {static_cast<WORD>(n), 0, reinterpret_cast<void*>(&fn)}
const JnlSlotEntry JnlIndexAddress[] = {
    JNL_SLOT(KLPS_ENABLE_PDEV, JnlEnablePDEV),
    JNL_SLOT(KLPS_DISABLE_PDEV, JnlDisablePDEV),
    JNL_SLOT(KLPS_ENABLE_SURFACE, JnlEnableSurface),
    JNL_SLOT(KLPS_DISABLE_SURFACE, JnlDisableSurface),
    JNL_SLOT(KLPS_RESET_PDEV, JnlResetPDEV),
    JNL_SLOT(KLPS_START_DOC, JnlStartDoc),
    JNL_SLOT(KLPS_END_DOC, JnlEndDoc),
    JNL_SLOT(KLPS_START_PAGE, JnlStartPage),
    JNL_SLOT(KLPS_TEXT_OUT, JnlTextOut),
    JNL_SLOT(KLPS_BIT_BLT, JnlBitBlt),
    JNL_SLOT(KLPS_STRETCH_BLT, JnlStretchBlt),
    JNL_SLOT(KLPS_STROKE_PATH, JnlStrokePath),
    JNL_SLOT(KLPS_FILL_PATH, JnlFillPath),
    JNL_SLOT(KLPS_STROKE_AND_FILL_PATH, JnlStrokeAndFillPath),
    JNL_SLOT(KLPS_LINE_TO, JnlLineTo),
    JNL_SLOT(KLPS_COPY_BITS, JnlCopyBits),
    JNL_SLOT(KLPS_REALIZE_BRUSH, JnlRealizeBrush),
    JNL_SLOT(KLPS_SEND_PAGE, JnlSendPage),
};
#undef JNL_SLOT
static_assert(sizeof(JnlIndexAddress) / sizeof(JnlIndexAddress[0]) == 18);

}  // namespace

const BYTE ROP3_ELEMENT_TABLE[256] = {
#define R(i) Rop3Elements(i)
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

PDEV* JnlSurfacePDEV(SURFOBJ* pso) {
  PDEV* pdev = KLSurfacePDEV(pso);
  if (!pdev) KL_FAIL(ERROR_INVALID_PARAMETER);
  return pdev;
}

// KlEnable (PluginSlotTable*): stores the recorder's functions at their slot numbers
// and returns the bytes of JnlPrivate the driver appends to its PDEV (0 for a NULL
// table). Slots the recorder does not list are left as they are.
extern "C" ULONG KlEnable(PVOID* slotTable) {
  if (!slotTable) return 0;
  for (const JnlSlotEntry& e : JnlIndexAddress) slotTable[e.wSlot] = e.pfn;
  return sizeof(JnlPrivate);
}

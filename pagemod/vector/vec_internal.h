// What the vector page module's files share: the module's build (monochrome or
// colour), the VectorContext with its state cache, the KPL encoder, the state setters
// and the job, page and band operations. One source builds klcvecmono and klcveccolor
// (KL_VEC_COLOUR).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "kl/jobctx.h"
#include "kl/kjl.h"
#include "kl/klout.h"
#include "kl/klpack.h"
#include "klres.h"
#include "vec_draw.h"
#include "vec_textstate.h"

// The GS byte that opens every page command; templates are GS "text".
#define GS "\x1D"

namespace vec {

#if defined(KL_VEC_COLOUR)
constexpr bool kColour = true;
constexpr int kRow = KLJC_ROW_COLOR;
constexpr DWORD kContextSize = 5008;
constexpr DWORD kGlyphCapacityStart = 10;
constexpr LONGLONG kReserveKb = 5792;
#else
constexpr bool kColour = false;
constexpr int kRow = KLJC_ROW_MONO;
constexpr DWORD kContextSize = 828;
constexpr DWORD kGlyphCapacityStart = 2000;
constexpr LONGLONG kReserveKb = 4056;
#endif

constexpr WORD kFormOverlay = 1;       // form mode: print with a form overlay
constexpr WORD kFormRegistration = 2;  // form mode: output for form registration
constexpr WORD kHostOverlay = 0xFFFF;  // form number of a host-side overlay file
constexpr LONG kUnknown = -1;          // a cached value that forces the next write

// The printer's graphics state as last sent. Zero at job start; kUnknown forces a write.
struct StateCache {
  LONG rop[6];           // raster operation per kind (1..4, colour 1..5)
  LONG patternFlag[2];   // monochrome pattern selection per kind 0, 1
  LONG patternValue[2];
  LONG grey[2];          // monochrome grey level per kind 0, 1
  LONG lineWidth, lineCap, lineJoin, lineStyle;
  LONG drawMode, clipMode, compression, fillRule;
  LONG x, y;             // current position
};

// One colour brush slot (keys 1..5).
struct BrushSlot {
  LONG mode;  // 1 solid, 2 hatch, 3 pattern bitmap
  LONG foreground;
  LONG background;
  LONG pattern;  // pattern number << 16 | low word
};

// The module's context: its PageModuleOps first, so the context is the table.
struct VectorContext {
  PageModuleOps ops;        // 0
  HANDLE heap;              // 72: every working buffer comes from it
  HMODULE resModule;        // the model resource module (the JobContext's)
  HMODULE compressModule;   // CompressModule, bound for the job
  KLGetCompressBufferSizeProc getCompressBufferSize;
  KLCompressImageProc compressImage;
  KLCompressGlyphProc compressGlyph;
  KLExpandRLEProc expandRle;
  WORD baseResX, baseResY;  // LogPrinter +44, +46
  WORD resX, resY;          // JobSettings +388, +390
  LONG originX, originY;    // page origin in job dots
  const char* dataFile;     // the JobSettings copy's data-file path
  DWORD compact;            // 1 while the output is in the compact form
  DWORD glyphCapacity;      // word 16 as computed
  WORD formMode;
  WORD formNumber;          // kHostOverlay: host-side overlay file
  WORD patternBase;         // hatch pattern numbers start here (16 in form mode 2)
  WORD overlayRunning;      // a printer-side overlay page ended (monochrome)
  DWORD pageCount;          // pages started in the job
  DWORD bandCount;          // colour: bands handed out in the page
  DWORD savedClip;          // a clip is saved (paths)
  DWORD pathDepth;
  TextState text;           // device-font state (text slot)
  WORD layerFlags;          // the form search's answer (bit 0 over, bit 1 under the content)
  WORD macroReady;          // the host form file is in the printer as macro 0
  char* overlayPath;        // the host form file (module heap, 260 bytes), or NULL
  StateCache state;
  DrawState draw;           // pens, brushes, patterns and paths
  DWORD lostBuffer;         // a working buffer could not be had: the drawing call fails
};
static_assert(offsetof(VectorContext, ops) == 0 && offsetof(VectorContext, heap) == KLPM_OPS_SIZE);
static_assert(sizeof(VectorContext) <= 828);

// The result of a drawing slot whose body gave `result`: 0 when a working buffer was
// lost anywhere in the call, whichever way the body left it. The mark is cleared, so
// that no later call fails in its place.
inline DWORD TakeLostBuffer(JobContext* job, DWORD result) {
  VectorContext* v = job ? reinterpret_cast<VectorContext*>(JobContextRow(job, kRow)) : nullptr;
  if (!v || !v->lostBuffer) return result;
  v->lostBuffer = 0;
  return 0;
}

// The colour module keeps its colour state behind the shared part.
struct ColourContext {
  VectorContext base;
  BrushSlot slots[6];  // keys 1..5 (0 unused)
  LONG penColour;      // last colour sent with the pen's fpE; marked unknown with the slots
};
static_assert(sizeof(ColourContext) <= 5008);

inline VectorContext* Ctx(JobContext* job) { return reinterpret_cast<VectorContext*>(JobContextRow(job, kRow)); }
inline ColourContext* Colour(VectorContext* v) { return reinterpret_cast<ColourContext*>(v); }
inline OutputChannel* Channel(JobContext* job) { return job->pChannel; }

// ---- KPL encoder (vec_kpl.cpp) ----

// Switches the compact form on (GS "1;1ecE" once) or off (the byte 0xF0 once).
void Compact(JobContext* job, VectorContext* v, bool on);

// A text command from a template: the compact form off, then Printf (or WriteStr for a
// template without conversions). Returns the channel's result.
template <class... A>
DWORD Kpl(JobContext* job, VectorContext* v, const char* templ, A... args) {
  Compact(job, v, false);
  OutputChannel* ch = Channel(job);
  if constexpr (sizeof...(A) == 0)
    return ch->WriteStr(ch, templ);
  else
    return ch->Printf(ch, templ, args...);
}

// The nibble packing of one compact command.
struct Packing {
  bool pending = false;
  BYTE nibble = 0;
};
// Whether a value has a compact form (magnitude below 65535).
inline bool Compactable(LONG v) { return v > -65535 && v < 65535; }
// a + b (or a - b) held to the LONG range: far-apart coordinates give a value that
// is no longer compactable, never a wrapped small one.
inline LONG SaturatedLong(int64_t v) {
  return static_cast<LONG>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}
// Appends the class and magnitude nibbles of each value; complete bytes are written.
// Every value must be Compactable.
void Numbers(OutputChannel* ch, Packing* p, int count, const LONG* values);
// Writes the name nibbles of one of the fifteen path names; a name outside the table
// is refused (0): its code would be the byte that leaves the compact form.
DWORD Name(OutputChannel* ch, Packing* p, const char* name);
// The code of a path name, 1..15, or 0.
int NameCode(const char* name);
// One path command: compact (values) unless form mode 2, a value without a compact
// form, or an unknown name; then text form with textValues (values when NULL),
// separated by ';' and followed by the name.
DWORD PathCommand(JobContext* job, VectorContext* v, const char* name, int count, const LONG* values,
                  const LONG* textValues);
// The code-table command of the compact form.
DWORD CodeTable(JobContext* job, VectorContext* v);
// The flush that ends a drawing slot. The compact form stays as it is, so that the
// next call's compact commands need no switch: every byte that is not a compact
// command (text commands, counted data, character bytes, the form feed, the job's
// closing lines) switches it off first, and the raw data the job controller writes
// inside a page follows the page clip, a text command.
DWORD Flush(JobContext* job);
// The piecewise text writer of form mode 2: the lone GS, leading parameters, points,
// then the name.
void PiecesBegin(JobContext* job, VectorContext* v);
void PiecesParam(JobContext* job, LONG value);
void PiecesPoint(JobContext* job, LONG x, LONG y, bool last);
DWORD PiecesEnd(JobContext* job, const char* name);

// ---- State setters (vec_state.cpp) ----

// (R * 30 + G * 59 + B * 11) / 100 of a colour 0x00BBGGRR.
DWORD GreyLevel(DWORD colour);
void SetRop(JobContext* job, VectorContext* v, int kind, LONG rop3);
void SetPattern(JobContext* job, VectorContext* v, int kind, LONG flag, LONG value);  // monochrome
void SetGrey(JobContext* job, VectorContext* v, int kind, LONG grey);                 // monochrome
void SetLine(JobContext* job, VectorContext* v, LONG width, LONG cap, LONG join, LONG style);
void SetDrawMode(JobContext* job, VectorContext* v, LONG mode);
void SetClipMode(JobContext* job, VectorContext* v, LONG mode);
void SetCompression(JobContext* job, VectorContext* v, LONG flag);
void SetFillRule(JobContext* job, VectorContext* v, LONG rule);
void SetPosition(JobContext* job, VectorContext* v, LONG x, LONG y, bool absolute);
void RelativeMove(JobContext* job, VectorContext* v, LONG dx, LONG dy, LONG escapement);
// Colour module: a brush slot and the pen colour.
void SetBrushSlot(JobContext* job, VectorContext* v, int key, LONG mode, DWORD fg, DWORD bg, DWORD pattern,
                  bool force);
void SetPenColour(JobContext* job, VectorContext* v, DWORD colour);
// The colour-matching setup of the colour job setup.
void ColourMatchingSetup(JobContext* job, VectorContext* v);
// Monochrome halftone screen and tone curve.
void HalftoneAndCurve(JobContext* job, VectorContext* v);
// The state reset after a form overlay or a printer-side overlay page.
void StateReset(JobContext* job, VectorContext* v);
// Marks of the job setup.
void MarkSetupUnknown(VectorContext* v);

// ---- Job, page and band operations (vec_job.cpp) ----

// The printer-memory budget's glyph capacity (word 16).
DWORD GlyphCapacity(const JobSettings& js, WORD resX, WORD resY);
// The unit command's value, 7200 / resolution as hundredths: "0.12", "0.06", "1.00".
void UnitText(WORD res, char (&out)[16]);
void JobSetup(JobContext* job, VectorContext* v, const LogPrinter* lp, const PaperTable* pt);
DWORD StartPage(JobContext* job, void* ignored);
DWORD EndPage(JobContext* job);
DWORD NextBand(JobContext* job, RECT* band);
// The end-of-job output and release of EndDoc and AbortDoc.
DWORD EndOfJob(JobContext* job, bool clearRow);

// ---- Module binding (vec_entry.cpp) ----
// Loads the library of a role from the job's module directory, or NULL.
HMODULE LoadRole(const char* dataFile, DWORD role);

}  // namespace vec

// The module's DsplStartDoc (export ordinal 1): makes the context, stores it in the
// module's row, binds the generator and the compression library and writes the start
// of the job. 1, or 0 with nothing left behind (no heap, row, library or resource).
extern "C" DWORD DsplStartDoc(JobContext* job);

// Recording page module: a stand-in for the three page modules. DsplStartDoc fills a
// PageModuleOps whose every slot writes one readable line (slot, arguments, the ids
// and bytes of the bodies given) to the job's OutputChannel, where printer bytes
// would go. Built once per JobContext row (KLRP_ROW). Switches come from the
// environment value KL_RECPAGE, read at each DsplStartDoc:
//   fail=<slot>      that slot fails (returns 0) every time ("StartDoc" included)
//   bands=<n>        DsplNextBand hands out n bands over the page length (default 1)
//   caps=p,b,g,m     the four cache capacities (default: the row's own)
// separated by ';'.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kl/jobctx.h"
#include "kl/klout.h"

#ifndef KLRP_ROW
#error KLRP_ROW must name the JobContext row (0 colour, 1 host, 2 mono)
#endif

namespace {

// The order is the slot numbering: the number each slot function passes to Begin and Emit indexes
// this array, and fail= stores the same index. Moving a name would mislabel lines and make a
// different slot fail.
const char* const kSlotNames[KLPM_SLOTS] = {"StartDoc", "EndDoc",     "AbortDoc",     "StartPage", "EndPage",
                                            "NextBand", "BeginPath",  "EndPath",      "TextOut",   "DrawBitImage",
                                            "DrawObject", "BitBlt",   "SetClip",      "FormOverlay"};

// The module's context: its table first, so the context pointer is the table's.
struct RecContext {
  PageModuleOps ops;
  int failSlot;   // -1: none
  DWORD bands;    // bands per page
  // Set to 0 by StartPage and again after the last band, so a page's bands are counted from the
  // top.
  DWORD band;     // bands handed out on this page
  DWORD calls;
};

// The row holds the address of ops, and the cast back to RecContext works only while ops is the
// first member. A NULL job or an empty row gives NULL, on which the slots return 0 without writing
// a line.
RecContext* Ctx(JobContext* job) {
  return job ? reinterpret_cast<RecContext*>(job->apRow[KLRP_ROW]) : nullptr;
}

// Copies the bytes because fields need not be aligned: RecDrawObject reads its 32-bit count at
// offset 6.
DWORD Rd32(const void* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}
WORD Rd16(const void* p) {
  WORD v;
  std::memcpy(&v, p, 2);
  return v;
}

// 32-bit FNV-1a: the xor comes before the multiply and the unsigned wrap-around is part of the
// result, so equal bytes give equal hashes from run to run.
DWORD Fnv(const BYTE* p, unsigned long long n) {
  DWORD h = 2166136261u;
  for (unsigned long long i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

void Add(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Add(std::string& s, const char* fmt, ...) {
  // One call adds at most 255 characters and cuts off the rest. Long dumps stay whole because Hex
  // makes a separate call for each byte.
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  s += buf;
}

// A NULL pointer prints "-", which keeps an argument that was not given apart from one whose bytes
// are zero.
void Hex(std::string& s, const char* name, const void* p, size_t n) {
  Add(s, " %s=", name);
  if (!p) {
    s += "-";
    return;
  }
  for (size_t i = 0; i < n; ++i) Add(s, "%02X", static_cast<const BYTE*>(p)[i]);
}

void Rect(std::string& s, const char* name, const RECT* r) {
  // A clip argument may be a small code carried in the pointer value itself, so this test must
  // come before any field is read.
  if (KlpmClipIsCode(r)) {
    Add(s, " %s=code%u", name, static_cast<unsigned>(reinterpret_cast<uintptr_t>(r)));
    return;
  }
  Add(s, " %s=(%ld,%ld,%ld,%ld)", name, static_cast<long>(r->left), static_cast<long>(r->top),
      static_cast<long>(r->right), static_cast<long>(r->bottom));
}

enum BodyKind { kPen, kBrush, kGlyph, kBitmap };

// Bodies vary in length, so the size is worked out from counts inside the body. The header fields
// must be readable and correct, since Body then hashes that many bytes.
unsigned long long BodySize(BodyKind kind, const BYTE* b) {
  switch (kind) {
    case kPen: return KljPenObjSize(Rd32(b + offsetof(PenObj, dwStyle)), static_cast<LONG>(Rd32(b + offsetof(PenObj, lStyleCount))));
    case kBrush: return KljBrushObjSize(static_cast<LONG>(Rd32(b + offsetof(BrushObj, lBitmapSize))));
    case kGlyph: return KljGlyphObjSize(Rd32(b + offsetof(GlyphObj, dwBitmapBytes)));
    case kBitmap:
      return KljBitmapObjSize(static_cast<LONG>(Rd32(b + offsetof(BitmapObj, lColorTableSize))),
                              static_cast<LONG>(Rd32(b + offsetof(BitmapObj, lImageSize))));
  }
  return 0;
}

// " pen=[id=0x00000003 32B fnv=1234ABCD]": the body's first u32 as given, its size
// and a hash of its bytes; bitmaps add their geometry.
void Body(std::string& s, const char* name, BodyKind kind, const void* body) {
  Add(s, " %s=", name);
  if (!body) {
    s += "-";
    return;
  }
  const BYTE* b = static_cast<const BYTE*>(body);
  const unsigned long long n = BodySize(kind, b);
  Add(s, "[id=0x%08lX %lluB fnv=%08lX", static_cast<unsigned long>(Rd32(b)), n, static_cast<unsigned long>(Fnv(b, n)));
  if (kind == kBitmap)
    Add(s, " %lux%lu bpp=%u row=%lu", static_cast<unsigned long>(Rd32(b + 4)), static_cast<unsigned long>(Rd32(b + 8)),
        Rd16(b + offsetof(BitmapObj, wBitsPerPixel)), static_cast<unsigned long>(Rd32(b + 12)));
  if (kind == kGlyph)
    Add(s, " %lux%lu", static_cast<unsigned long>(Rd32(b + 4)), static_cast<unsigned long>(Rd32(b + 8)));
  s += "]";
}

// Ends the line, writes it to the channel and gives the slot's result.
DWORD Emit(JobContext* job, int slot, std::string& s, DWORD result) {
  RecContext* c = Ctx(job);
  // The forced failure is applied before the result is printed, so the line shows what the caller
  // receives, as in "rec2 EndPage -> 0". Without a channel the line is dropped but the result
  // still counts.
  if (c && c->failSlot == slot) result = 0;
  Add(s, " -> %lu\n", static_cast<unsigned long>(result));
  OutputChannel* ch = job ? job->pChannel : nullptr;
  if (ch && ch->WriteBYTE) ch->WriteBYTE(ch, reinterpret_cast<const BYTE*>(s.data()), static_cast<DWORD>(s.size()));
  return result;
}

std::string Begin(int slot) {
  std::string s;
  Add(s, "rec%d %s", KLRP_ROW, kSlotNames[slot]);
  return s;
}

DWORD RecEndDoc(JobContext* job) {
  if (!Ctx(job)) return 0;
  std::string s = Begin(1);
  // Emit looks up failSlot through the job's row, so the line has to be written before the context
  // is freed. A forced failure changes only the result: the flush, the free and the clearing of
  // the row still happen.
  const DWORD r = Emit(job, 1, s, 1);
  if (job->pChannel && job->pChannel->FlushPrinter) job->pChannel->FlushPrinter(job->pChannel);
  GlobalFree(Ctx(job));
  job->apRow[KLRP_ROW] = nullptr;
  return r;
}

DWORD RecAbortDoc(JobContext* job) {
  if (!Ctx(job)) return 0;
  std::string s = Begin(2);
  // As in RecEndDoc, the line and the flush come before the free, and the context is freed even
  // when the result is forced to 0.
  const DWORD r = Emit(job, 2, s, 1);
  if (job->pChannel && job->pChannel->FlushPrinter) job->pChannel->FlushPrinter(job->pChannel);
  GlobalFree(Ctx(job));  // the row is left for the caller
  return r;
}

DWORD RecStartPage(JobContext* job, void* zeros) {
  if (!Ctx(job)) return 0;
  Ctx(job)->band = 0;
  std::string s = Begin(3);
  // Dumps the eight bytes as received rather than assuming their value; eight zero bytes print as
  // sixteen 0 digits.
  Hex(s, "arg", zeros, 8);
  return Emit(job, 3, s, 1);
}

DWORD RecEndPage(JobContext* job) {
  if (!Ctx(job)) return 0;
  std::string s = Begin(4);
  return Emit(job, 4, s, 1);
}

DWORD RecNextBand(JobContext* job, RECT* band) {
  RecContext* c = Ctx(job);
  if (!c || !band) return 0;
  const LONG width = static_cast<LONG>(job->Settings.dwPrintableWidth);
  const LONG length = static_cast<LONG>(job->Settings.dwPrintableLength);
  // Rounds the height up so that the bands cover the whole length. With length 7000 and 3 bands, h
  // is 7002 / 3 = 2334, the tops are 0, 2334 and 4668, and the last bottom is cut from 7002 to
  // 7000. ReadSwitches keeps bands at 1 or more, so the division is defined.
  const LONG h = (length + static_cast<LONG>(c->bands) - 1) / static_cast<LONG>(c->bands);
  const LONG top = h * static_cast<LONG>(c->band);
  *band = RECT{0, top, width, top + h > length ? length : top + h};
  // Counted before the comparison, so the third of 3 bands already answers KLPM_BAND_LAST. The
  // counter moves on even if Emit then forces the result to 0.
  ++c->band;
  const DWORD r = c->band >= c->bands ? KLPM_BAND_LAST : KLPM_BAND_MORE;
  if (r == KLPM_BAND_LAST) c->band = 0;
  std::string s = Begin(5);
  Rect(s, "band", band);
  return Emit(job, 5, s, r);
}

DWORD RecBeginPath(JobContext* job, DWORD kind) {
  if (!Ctx(job)) return 0;
  std::string s = Begin(6);
  Add(s, " kind=%lu", static_cast<unsigned long>(kind));
  return Emit(job, 6, s, 1);
}

// Pen and brush are both optional; a NULL one prints "-".
DWORD RecEndPath(JobContext* job, DWORD action, DWORD mix, const void* pen, const void* brush) {
  if (!Ctx(job)) return 0;
  std::string s = Begin(7);
  Add(s, " action=0x%lX mix=0x%04lX", static_cast<unsigned long>(action), static_cast<unsigned long>(mix));
  Body(s, "pen", kPen, pen);
  Body(s, "brush", kBrush, brush);
  return Emit(job, 7, s, 1);
}

DWORD RecTextOut(JobContext* job, const void* record, const void* extra, const RECT* clip, const void* opaque,
                 const void* glyphs) {
  if (!Ctx(job) || !record) return 0;
  std::string s = Begin(8);
  Hex(s, "rec", record, KLJR_TEXTOUT_SIZE);
  // The length of the extra block depends on the 16-bit value at its offset 6, so it is read only
  // when the block was given.
  Hex(s, "extra", extra, extra ? KljTextExtraSize(Rd16(static_cast<const BYTE*>(extra) + 6)) : 0);
  Rect(s, "clip", clip);
  Hex(s, "opaque", opaque, KLJ_TEXT_OPAQUE_SIZE);
  // The glyph block starts with its count negated: -5 means 5 glyphs, and a value of zero or more
  // is sized as none. Widening before the negation keeps the lowest 32-bit value from overflowing.
  const LONG minusN = glyphs ? static_cast<LONG>(Rd32(glyphs)) : 0;
  Hex(s, "glyphs", glyphs, glyphs ? KljTextGlyphSize(minusN < 0 ? -static_cast<long long>(minusN) : 0) : 0);
  return Emit(job, 8, s, 1);
}

DWORD RecDrawBitImage(JobContext* job, const void* record, const void* glyph) {
  // A missing record or glyph returns 0 with no line, unlike a failure forced by fail=, which is
  // recorded as "-> 0".
  if (!Ctx(job) || !record || !glyph) return 0;
  std::string s = Begin(9);
  Hex(s, "rec", record, KLJR_DRAWGLYPHBMP_SIZE);
  Body(s, "glyph", kGlyph, glyph);
  return Emit(job, 9, s, 1);
}

DWORD RecDrawObject(JobContext* job, const void* header, const void* points, const void* pen, const void* brush,
                    const RECT* clip) {
  if (!Ctx(job) || !header) return 0;
  const BYTE* h = static_cast<const BYTE*>(header);
  const WORD type = Rd16(h + 2);
  // Bit 0 of the word at offset 4 selects the point format: 8 bytes per point when set, 4 bytes
  // when clear.
  const bool wide = Rd16(h + 4) & 1;
  const DWORD n = Rd32(h + 6);
  std::string s = Begin(10);
  Add(s, " kind=0x%04X type=%u p32=%d n=%lu pts=", Rd16(h), type, wide ? 1 : 0, static_cast<unsigned long>(n));
  // Plain point lists show their first points; scans of regions and figure counts
  // only their count.
  if (!points) {
    s += "-";
  } else if (type != 5 && type != 0x4014 && type != 0x4016) {
    const BYTE* p = static_cast<const BYTE*>(points);
    // At most eight points are printed to keep the line short; with n=12 the first eight are
    // followed by "...", and n= still gives the full count.
    for (DWORD i = 0; i < n && i < 8; ++i) {
      LONG x, y;
      if (wide) {
        x = static_cast<LONG>(Rd32(p + 8 * i));
        y = static_cast<LONG>(Rd32(p + 8 * i + 4));
      } else {
        // The cast through SHORT keeps the sign: 0xFFFF prints as -1, not 65535.
        x = static_cast<SHORT>(Rd16(p + 4 * i));
        y = static_cast<SHORT>(Rd16(p + 4 * i + 2));
      }
      Add(s, "%s(%ld,%ld)", i ? "" : "", static_cast<long>(x), static_cast<long>(y));
    }
    if (n > 8) s += "...";
  }
  Body(s, "pen", kPen, pen);
  Body(s, "brush", kBrush, brush);
  if (clip) Rect(s, "clip", clip);
  else s += " clip=code0";
  return Emit(job, 10, s, 1);
}

// Only the record is required. Source, mask and brush each print "-" when NULL, so the line shows
// which operands the call had.
DWORD RecBitBlt(JobContext* job, const void* record, const void* source, const void* mask, const void* brush) {
  if (!Ctx(job) || !record) return 0;
  std::string s = Begin(11);
  Hex(s, "rec", record, KLJR_BITBLT_SIZE);
  Body(s, "source", kBitmap, source);
  Body(s, "mask", kBitmap, mask);
  Body(s, "brush", kBrush, brush);
  return Emit(job, 11, s, 1);
}

DWORD RecSetClip(JobContext* job, const RECT* clip) {
  if (!Ctx(job)) return 0;
  std::string s = Begin(12);
  Rect(s, "clip", clip);
  return Emit(job, 12, s, 1);
}

DWORD RecFormOverlay(JobContext* job, const POINT* offset, DWORD pass) {
  if (!Ctx(job)) return 0;
  std::string s = Begin(13);
  // A NULL offset leaves the field out altogether, where the body fields would print "-".
  if (offset) Add(s, " offset=(%ld,%ld)", static_cast<long>(offset->x), static_cast<long>(offset->y));
  Add(s, " pass=%lu", static_cast<unsigned long>(pass));
  return Emit(job, 13, s, 1);
}

// Reads the KL_RECPAGE switches into the context.
void ReadSwitches(RecContext* c) {
  const char* env = std::getenv("KL_RECPAGE");
  if (!env) return;
  std::string all = env;
  size_t at = 0;
  // An item ends at ';' or at the end of the text, and at = end + 1 then passes the size and stops
  // the loop. Empty and unknown items are ignored, and a repeated switch overrides the earlier
  // one.
  while (at <= all.size()) {
    size_t end = all.find(';', at);
    if (end == std::string::npos) end = all.size();
    const std::string item = all.substr(at, end - at);
    at = end + 1;
    if (item.rfind("fail=", 0) == 0) {
      for (int i = 0; i < KLPM_SLOTS; ++i)
        if (item.compare(5, std::string::npos, kSlotNames[i]) == 0) c->failSlot = i;
    } else if (item.rfind("bands=", 0) == 0) {
      const unsigned long n = std::strtoul(item.c_str() + 6, nullptr, 10);
      // Zero, text that is not a number and values above 10000 fall back to 1, which keeps the
      // divisor in RecNextBand valid.
      c->bands = n >= 1 && n <= 10000 ? static_cast<DWORD>(n) : 1;
    } else if (item.rfind("caps=", 0) == 0) {
      const char* p = item.c_str() + 5;
      // Capacities are taken in order and may stop early: "caps=5,6" sets the first two and leaves
      // the others at the row's defaults.
      for (int k = 0; k < KLPM_CACHES && *p; ++k) {
        char* next = nullptr;
        c->ops.Cache[k].dwCapacity = static_cast<DWORD>(std::strtoul(p, &next, 10));
        p = *next == ',' ? next + 1 : next;
      }
    }
  }
}

}  // namespace

extern "C" DWORD DsplStartDoc(JobContext* job) {
  if (!job) return 0;
  // GPTR zeroes the block, so band starts at 0 and the cache capacities not set below stay 0.
  auto* c = static_cast<RecContext*>(GlobalAlloc(GPTR, sizeof(RecContext)));
  if (!c) return 0;
  PageModuleOps& o = c->ops;
  o.StartDoc = &DsplStartDoc;
  o.EndDoc = &RecEndDoc;
  o.AbortDoc = &RecAbortDoc;
  o.StartPage = &RecStartPage;
  o.EndPage = &RecEndPage;
  o.NextBand = &RecNextBand;
  o.BeginPath = &RecBeginPath;
  o.EndPath = &RecEndPath;
  o.TextOut = &RecTextOut;
  o.DrawBitImage = &RecDrawBitImage;
  o.DrawObject = &RecDrawObject;
  o.BitBlt = &RecBitBlt;
  o.SetClip = &RecSetClip;
  o.FormOverlay = &RecFormOverlay;
  static const DWORD kGlyphCapacity[KLJC_ROWS] = {10, 500, 2000};
  o.Cache[KLPM_CACHE_GLYPH].dwCapacity = kGlyphCapacity[KLRP_ROW];
  // Needed because the zeroed value would select slot 0 and make StartDoc itself fail.
  c->failSlot = -1;
  c->bands = 1;
  // Runs after the defaults so that the switches override them, and before the StartDoc line so
  // that its caps= shows the capacities in force.
  ReadSwitches(c);
  // Must be set before Emit, which finds failSlot through this row; otherwise fail=StartDoc would
  // have no effect.
  job->apRow[KLRP_ROW] = &c->ops;
  std::string s = Begin(0);
  Add(s, " caps=%lu,%lu,%lu,%lu", static_cast<unsigned long>(o.Cache[0].dwCapacity),
      static_cast<unsigned long>(o.Cache[1].dwCapacity), static_cast<unsigned long>(o.Cache[2].dwCapacity),
      static_cast<unsigned long>(o.Cache[3].dwCapacity));
  // On a forced failure the line has already gone to the channel. The row is cleared and the
  // context freed here, so the caller has nothing to end or abort.
  if (!Emit(job, 0, s, 1)) {
    job->apRow[KLRP_ROW] = nullptr;
    GlobalFree(c);
    return 0;
  }
  return 1;
}

static BOOL RecDllEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }

// The slot functions are not exported; callers reach them through the table that DsplStartDoc puts
// in the job's row.
KL_EXPORT_TABLE_BEGIN
  KL_EXPORT(KLPM_ORD_START_DOC, DsplStartDoc)
  KL_EXPORT_AS(KLPM_ORD_DLL_ENTRY, "DllEntryPoint", RecDllEntry)
KL_EXPORT_TABLE_END

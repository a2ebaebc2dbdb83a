// The cached state setters: raster operations, monochrome patterns and grey levels,
// line attributes and style, draw mode, clip mode, image compression, fill rule,
// position and relative moves; the colour module's brush slots, pen colour and
// colour-matching setup; the monochrome halftone screen and tone curve; state resets.
#include "vec_internal.h"

namespace vec {

namespace {

// Colours are packed with red in the low byte, so 0x00332211 splits into 17, 34 and 51.
DWORD Red(DWORD c) { return c & 0xFF; }
DWORD Green(DWORD c) { return c >> 8 & 0xFF; }
DWORD Blue(DWORD c) { return c >> 16 & 0xFF; }

constexpr int kRopKinds = kColour ? 5 : 4;

// Forgets the cached rops, so the next SetRop of a kind is sent even when it repeats the last
// code.
void MarkRops(VectorContext* v) {
  for (int k = 1; k <= kRopKinds; ++k) v->state.rop[k] = kUnknown;
}

// The colour module's five brush slots and its pen colour; the monochrome module has none.
void MarkSlots(VectorContext* v) {
  if constexpr (kColour) {
    for (BrushSlot& s : Colour(v)->slots) s = BrushSlot{kUnknown, kUnknown, kUnknown, kUnknown};
    // The pen colour goes with the slots: the first pen after a reset is always sent.
    Colour(v)->penColour = kUnknown;
  } else {
    (void)v;
  }
}

}  // namespace

// The weights add up to 100, so white stays 255 and the result fits a byte. The division
// truncates: pure red gives 7650 / 100 = 76.
DWORD GreyLevel(DWORD colour) { return (Red(colour) * 30 + Green(colour) * 59 + Blue(colour) * 11) / 100; }

void SetRop(JobContext* job, VectorContext* v, int kind, LONG rop3) {
  if (kind < 1 || kind > kRopKinds || v->state.rop[kind] == rop3) return;
  (void)Kpl(job, v, GS "%ul;%ulwfE", static_cast<DWORD>(kind), static_cast<DWORD>(rop3));
  v->state.rop[kind] = rop3;
}

void SetPattern(JobContext* job, VectorContext* v, int kind, LONG flag, LONG value) {
  if (kind < 0 || kind > 1) return;
  if (v->state.patternFlag[kind] == flag && v->state.patternValue[kind] == value) return;
  // A non-zero flag sends the upper word: 3 << 16 goes out as 3, while flag 0 sends 100 as 100.
  // The cache keeps the full value, because that is what the next call compares.
  DWORD sent = flag ? static_cast<DWORD>(value) >> 16 : static_cast<DWORD>(value);
  (void)Kpl(job, v, GS "%ul;%ul;%ulspE", static_cast<DWORD>(kind), static_cast<DWORD>(flag), sent);
  v->state.patternFlag[kind] = flag;
  v->state.patternValue[kind] = value;
}

void SetGrey(JobContext* job, VectorContext* v, int kind, LONG grey) {
  if (kind < 0 || kind > 1 || v->state.grey[kind] == grey) return;
  (void)Kpl(job, v, GS "1;%ul;%ulccE", static_cast<DWORD>(kind), static_cast<DWORD>(grey));
  v->state.grey[kind] = grey;
}

void SetLine(JobContext* job, VectorContext* v, LONG width, LONG cap, LONG join, LONG style) {
  StateCache& s = v->state;
  // Width, cap and join share one command, so a change to any of them sends all three. The style
  // is cached and sent apart from them.
  if (s.lineWidth != width || s.lineCap != cap || s.lineJoin != join) {
    (void)Kpl(job, v, GS "%ul;%ul;%ullwG", static_cast<DWORD>(width), static_cast<DWORD>(cap),
              static_cast<DWORD>(join));
    s.lineWidth = width;
    s.lineCap = cap;
    s.lineJoin = join;
  }
  if (s.lineStyle != style) {
    (void)Kpl(job, v, GS "%ul;%ullpG", style == 0 ? 0u : 1u, static_cast<DWORD>(style));
    s.lineStyle = style;
  }
}

void SetDrawMode(JobContext* job, VectorContext* v, LONG mode) {
  if (v->state.drawMode == mode) return;
  (void)Kpl(job, v, GS "%uldmG", static_cast<DWORD>(mode));
  v->state.drawMode = mode;
}

void SetClipMode(JobContext* job, VectorContext* v, LONG mode) {
  if (v->state.clipMode == mode) return;
  (void)Kpl(job, v, GS "%ulcmE", static_cast<DWORD>(mode));
  v->state.clipMode = mode;
}

void SetCompression(JobContext* job, VectorContext* v, LONG flag) {
  if (v->state.compression == flag) return;
  (void)Kpl(job, v, kColour ? GS "%ulbcF" : GS "%ulbcI", static_cast<DWORD>(flag));
  v->state.compression = flag;
}

void SetFillRule(JobContext* job, VectorContext* v, LONG rule) {
  if (v->state.fillRule == rule) return;
  (void)Kpl(job, v, GS "%ulirG", static_cast<DWORD>(rule));
  v->state.fillRule = rule;
}

// X is sent on both paths, even when unchanged. Without absolute, Y is skipped if it equals the y
// of the last SetPosition; RelativeMove does not update that y, so a caller that has moved off the
// line must pass true.
void SetPosition(JobContext* job, VectorContext* v, LONG x, LONG y, bool absolute) {
  if (absolute) {
    (void)Kpl(job, v, GS "%lX" GS "%lY", x, y);
  } else {
    (void)Kpl(job, v, GS "%lX", x);
    if (y != v->state.y) (void)Kpl(job, v, GS "%lY", y);
  }
  v->state.x = x;
  v->state.y = y;
}

// Turns a move given along the text's own axes by the nearest quarter turn; escapement is in
// degrees. At 90 the move (1, -1) becomes x = -1, y = -1; at 270 (2, 3) becomes x = -3, y = 2.
// Angles up to 45 or above 315 leave it unturned.
void RelativeMove(JobContext* job, VectorContext* v, LONG dx, LONG dy, LONG escapement) {
  LONG x = dx, y = dy;
  if (escapement > 45 && escapement <= 135) {
    x = dy;
    y = -dx;
  } else if (escapement > 135 && escapement <= 225) {
    x = -dx;
    y = -dy;
  } else if (escapement > 225 && escapement <= 315) {
    x = -dy;
    y = dx;
  }
  if (x != 0) (void)Kpl(job, v, GS "%lH", x);
  if (y != 0) (void)Kpl(job, v, GS "%lV", y);
}

void SetBrushSlot(JobContext* job, VectorContext* v, int key, LONG mode, DWORD fg, DWORD bg, DWORD pattern,
                  bool force) {
  if constexpr (kColour) {
    if (key < 1 || key > 5) return;
    BrushSlot& s = Colour(v)->slots[key];
    BrushSlot want{mode, static_cast<LONG>(fg), static_cast<LONG>(bg), static_cast<LONG>(pattern)};
    // A change in any field counts, even one this mode does not send, such as the background in
    // mode 1; force skips the comparison.
    if (!force && s.mode == want.mode && s.foreground == want.foreground && s.background == want.background &&
        s.pattern == want.pattern)
      return;
    // Colours go out ahead of the slot command: mode 3 sends neither, mode 2 both, other modes the
    // foreground alone. The pattern is split into words, so (4 << 16) | 1 ends the command as 4;1.
    if (mode != 3)
      (void)Kpl(job, v, GS "%ul;%ul;%ul;%ul;%ul;%ulfpE", 1u, 2u, 3u, Red(fg), Green(fg), Blue(fg));
    if (mode == 2)
      (void)Kpl(job, v, GS "%ul;%ul;%ul;%ul;%ul;%ulbpE", 0u, 2u, 3u, Red(bg), Green(bg), Blue(bg));
    (void)Kpl(job, v, GS "%ul;%ul;%ul;%ul;%ulcpE", static_cast<DWORD>(key), 2u, static_cast<DWORD>(mode),
              pattern >> 16, pattern & 0xFFFF);
    s = want;
  } else {
    (void)job, (void)v, (void)key, (void)mode, (void)fg, (void)bg, (void)pattern, (void)force;
  }
}

void SetPenColour(JobContext* job, VectorContext* v, DWORD colour) {
  if constexpr (kColour) {
    ColourContext* c = Colour(v);
    if (c->penColour == static_cast<LONG>(colour)) return;
    (void)Kpl(job, v, GS "%ul;%ul;%ul;%ul;%ul;%ulfpE", 2u, 2u, 3u, Red(colour), Green(colour), Blue(colour));
    c->penColour = static_cast<LONG>(colour);
  } else {
    (void)job, (void)v, (void)colour;
  }
}

void ColourMatchingSetup(JobContext* job, VectorContext* v) {
  const ManualSetting& ms = job->Settings.Private.Manual;
  WORD m = ms.wHalftoneMode;
  // The screen counts when all three entries agree: 2, 2, 2 gives 2, but 1, 1, 2 gives 0, the same
  // as three zeros.
  LONG a = (ms.CMInfos[0].sScreen == ms.CMInfos[1].sScreen && ms.CMInfos[1].sScreen == ms.CMInfos[2].sScreen)
               ? ms.CMInfos[0].sScreen
               : 0;
  bool a12 = a == 1 || a == 2;
  if (m > 4) return;
  // M 0 with A 0, and M 0..2 with an A the printer has no screen for: nothing at all.
  if (m <= 2 && !(a12 || (a == 0 && m != 0))) return;

  auto cmm = [&](LONG x) { (void)Kpl(job, v, GS "%l;%lcmmE", 0L, x); };
  auto ccm = [&](DWORD k, DWORD i) { (void)Kpl(job, v, GS "%ul;%ul;%ulccmE", k, 2u, i); };
  // With a common screen of 1 or 2 a single entry under key 0 is sent; modes 0, 1 and 2 map to 2,
  // 4 and 3.
  if (m <= 2 && a12) {
    cmm(1);
    ccm(0, m == 0 ? 2 : m == 1 ? 4 : 3);
  } else if (m <= 2) {
    DWORD i = m == 1 ? 4 : 3;
    cmm(0);
    ccm(1, i);
    ccm(2, i);
    ccm(3, i);
  } else {
    cmm(0);
    ccm(1, 3);
    // Mode 3 yields 3, 3, 4 for the three keys and mode 4 yields 3, 4, 4.
    ccm(2, m == 3 ? 3 : 4);
    ccm(3, 4);
  }

  (void)Kpl(job, v, GS "%ul;%ul;%ul;%ulcam{E", 7u, 0u, 2u, 3u);
  // These seven bytes belong directly behind the command above, whose first number matches their
  // count. The adjustments come from the first entry even if the three differ, cut to the low
  // byte: -1 goes out as 0xFF.
  BYTE data[7] = {10};
  for (int i = 0; i < 6; ++i) data[1 + i] = static_cast<BYTE>(ms.CMInfos[0].sAdjust[i] & 0xFF);
  OutputChannel* ch = Channel(job);
  (void)ch->WriteBYTE(ch, data, sizeof data);

  auto ra = [&](DWORD k, DWORD x) { (void)Kpl(job, v, GS "%ul;%ulraE", k, x); };
  if (m <= 2) {
    if (a12) {
      ra(0, static_cast<DWORD>(a));
    } else {
      ra(1, 1);
      ra(2, 1);
      ra(3, 2);
    }
  } else if (a == 0) {
    ra(1, 1);
    ra(2, 1);
    ra(3, 2);
  } else if (a == 1) {
    ra(1, 1);
    ra(2, 1);
    ra(3, 1);
  } else if (a == 2) {
    ra(1, 2);
    ra(2, 2);
    ra(3, 2);
  } else {
    return;  // no screen setting: the setup ends without its tail
  }
  (void)Kpl(job, v, GS "%ulcmmE", 1u);
  (void)Kpl(job, v, GS "%ulcmmI", 0u);
}

void HalftoneAndCurve(JobContext* job, VectorContext* v) {
  const ManualSetting& ms = job->Settings.Private.Manual;
  static constexpr DWORD k600[4] = {141, 106, 71, 53};
  static constexpr DWORD kOther[4] = {106, 71, 71, 53};
  bool at600 = v->resX == 600;
  WORD contrast = ms.wValueA;
  // Contrast 1 to 4 picks an entry; 0 or anything higher gets the same value as contrast 1.
  // Contrast 2 gives 106 at 600 dpi and 71 at other resolutions.
  DWORD freq = (contrast >= 1 && contrast <= 4) ? (at600 ? k600 : kOther)[contrast - 1] : (at600 ? 141 : 106);
  (void)Kpl(job, v, GS "1;45;%ulhtmE", freq);
  static constexpr BYTE kCurves[5][8] = {
      {0, 0, 20, 40, 60, 80, 100, 100},
      {0, 0, 30, 40, 60, 70, 100, 100},
      {},
      {0, 0, 40, 30, 70, 60, 100, 100},
      {0, 0, 40, 20, 80, 60, 100, 100},
  };
  WORD density = ms.wValueB;
  // Density 3 has the empty row, which keeps row = density - 1 true for the others; 3, 0 and
  // values above 5 send no curve.
  if (density == 1 || density == 2 || density == 4 || density == 5) {
    (void)Kpl(job, v, GS "8;1ccr{E");
    OutputChannel* ch = Channel(job);
    (void)ch->WriteBYTE(ch, kCurves[density - 1], 8);
  }
}

// Forgets cached values, so the next setter call writes its command. The monochrome build also
// sends the screen and curve at once, as these have no cache. Line attributes, draw mode, clip
// mode and position stay cached.
void StateReset(JobContext* job, VectorContext* v) {
  StateCache& s = v->state;
  MarkRops(v);
  MarkSlots(v);
  s.compression = kUnknown;
  s.fillRule = kUnknown;
  if constexpr (kColour) {
    (void)job;
  } else {
    (void)Kpl(job, v, GS "%ultsE", 2u);
    s.patternFlag[0] = s.patternFlag[1] = kUnknown;
    s.patternValue[0] = s.patternValue[1] = kUnknown;
    s.grey[0] = s.grey[1] = kUnknown;
    HalftoneAndCurve(job, v);
  }
}

void MarkSetupUnknown(VectorContext* v) {
  StateCache& s = v->state;
  MarkSlots(v);
  if constexpr (kColour) {
    // Walks StateCache as a flat array of LONG, which holds while the struct has nothing but LONG
    // fields; a field of another type would be filled with fragments of kUnknown.
    LONG* all = reinterpret_cast<LONG*>(&s);
    for (size_t i = 0; i < sizeof(StateCache) / sizeof(LONG); ++i) all[i] = kUnknown;
  } else {
    // Here line attributes, clip mode, patterns, greys and position keep their cached values.
    s.drawMode = kUnknown;
    s.compression = kUnknown;
    s.fillRule = kUnknown;
    MarkRops(v);
  }
}

}  // namespace vec

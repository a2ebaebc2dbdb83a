// The vector module's pens, brushes, patterns, paths and clips: the state they keep in
// the VectorContext and the operations the drawing slots share.
#pragma once

#include <windows.h>

#include "kl/jobctx.h"

namespace vec {

struct VectorContext;

constexpr int kMaxDashes = 16;  // dash values of a line style at most
constexpr int kHatches = 6;     // hatch indexes 0..5

// A line style the printer holds (styles 1..4 by the pattern module, 5 the alternate
// or a user style).
struct StyleRecord {
  LONG width;  // pen width it was defined for; 0 never defined
  LONG res;
};
struct HatchRecord {
  LONG foreground, background, res;  // res 0: never downloaded
};

// Pens, brushes and paths of the job.
struct DrawState {
  StyleRecord styles[5];  // printer styles 1..4 (0 unused)
  LONG style5Kind;        // 0 nothing, 1 the alternate pattern, 2 a user style
  LONG style5Count;
  LONG style5[kMaxDashes];
  HatchRecord hatches[kHatches];
  DWORD downloaded;       // bit n: pattern number n downloaded
  // Paths.
  DWORD moveFirst;        // the next path piece starts with a move
  LONG pathKind;          // of the outermost DsplBeginPath
  LONG clipPathKind, clipKind;  // saved clip arguments
  RECT clipRect;          // the last clip rectangle
  DWORD haveClipRect;
  DWORD replacedClip;     // the clip rectangle was turned into a path clip
  DWORD forcedDraw;       // object types 80 and 81
  DWORD penless;          // colour: the object's pen is the null pen
};

// Selects the pen (its colour part in the colour module when colourPart): 0 for the
// null pen, else 1.
DWORD SelectPen(JobContext* job, VectorContext* v, const PenObj* pen, bool colourPart);
// Selects the brush. Monochrome: pattern kind p and grey kind g; colour: slot key and
// whether the background is transparent. 0 for an unknown brush type.
DWORD SelectBrush(JobContext* job, VectorContext* v, const BrushObj* brush, int a, int b);
// The colour module's palette of a bitmap body: its id, or 0.
DWORD Palette(JobContext* job, VectorContext* v, const BitmapObj* bmp, DWORD bytes, bool pattern);
// The clip argument of a drawing slot: a rectangle clip, or a code (0 restores the
// path clip when it was replaced or is not current).
void ClipArgument(JobContext* job, VectorContext* v, const RECT* clip);
// Mix word to ROP3.
LONG MixToRop3(DWORD mix);

DWORD DrawObject(JobContext* job, const void* header, const void* points, const void* pen, const void* brush,
                 const RECT* clip);
DWORD BeginPath(JobContext* job, DWORD kind);
DWORD EndPath(JobContext* job, DWORD action, DWORD mix, const void* pen, const void* brush);
DWORD SetClip(JobContext* job, const RECT* clip);

}  // namespace vec

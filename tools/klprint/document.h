// The main job's documents: a small readable description of drawing calls, one a
// line, that klprint plays through the graphics driver (klp::Document,
// klp::ParseDocument, klp::LoadDocument, klp::CallReader).
//
// A line holds a call and its arguments separated by blanks; "#" starts a comment;
// strings are in double quotes with the escapes \" \\ \n \r \t and \xHH; options are
// key=value words after the arguments, in any order. Colours are six hexadecimal
// digits RRGGBB; coordinates and pen widths are in 1/600 inch from the printable
// area's corner (device pixels of a 600-dpi page; the player scales them to the
// device's logical resolution, lower on a zoomed or merged page); sizes are points; files
// are named relative to the document's folder (a TrueType file also by its bare name
// in the system's DejaVu folder); images are 1-, 8- or 24-bit BMP files.
//
//   document "NAME"                  the document's name (first, at most once)
//   enhance [kind=0|1|2] [flags=0..7]
//                                    merge and enhance the job's photographs (the
//                                    devmode's image merge and enhancement, with its
//                                    kind and flags); before the first page, once
//   page                             starts a page (the open one is sent first)
//   reset portrait|landscape         sends the open page and resets the device (ResetDC);
//                                    the calls after it are not clipped
//   passthrough "BYTES"              raw printer data through the PASSTHROUGH escape
//   clip none | clip rect L T R B | clip region L T R B [L T R B ...]
//                                    the clipping of the calls that follow
//   line X1 Y1 X2 Y2 [color=]        DrvLineTo
//   polyline X,Y X,Y ... [PEN]       DrvStrokePath of an open figure
//   stroke SHAPE [PEN]               DrvStrokePath
//   fill SHAPE BRUSH [fill=alternate|winding]            DrvFillPath
//   strokefill SHAPE [PEN] BRUSH [fill=...]              DrvStrokeAndFillPath
//   text device FACE SIZE X Y "TEXT" [color=] [opaque=]  DrvTextOut, a device font
//   text truetype FILE SIZE X Y "TEXT" [color=] [opaque=] DrvTextOut, a TrueType face
//   blt FILE X Y [rop=HHHH]          DrvBitBlt of a BMP image
//   stretch FILE L T R B             DrvStretchBlt (R < L or B < T mirrors)
//   copy FILE X Y                    DrvCopyBits
//   patblt L T R B BRUSH [rop=HHHH]  DrvBitBlt of a brush (rop F0F0 unless given)
//
//   SHAPE: rect L T R B | ellipse L T R B | polygon X,Y X,Y X,Y ... |
//          bezier X,Y X,Y X,Y X,Y [X,Y X,Y X,Y ...]
//   PEN:   color=RRGGBB width=N (0 or 1 cosmetic, else geometric)
//          style=solid|dash|dot|dashdot|alternate join=round|bevel|miter cap=round|square|flat
//   BRUSH: brush=RRGGBB | brush=hatch:STYLE:RRGGBB[:RRGGBB] | brush=pattern:FILE
//          (STYLE horizontal, vertical, fdiagonal, bdiagonal, cross, diagcross; the
//          second colour is the background, white unless given)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include "bmp.h"

namespace klp {

// Ranges of the document's values.
constexpr long kMinCoord = -32768, kMaxCoord = 32767;
constexpr uint32_t kMaxPenWidth = 10000;
constexpr uint32_t kMinTextSize = 1, kMaxTextSize = 400;   // points (an em of at most 4096 pixels at 600 dpi)
constexpr size_t kMaxTextLength = 256;                      // UTF-16 units
constexpr size_t kMaxPoints = 10000;                        // of one shape
constexpr size_t kMaxPassThrough = 65535;                   // bytes (the escape's count is 16 bits)

enum class Op {
  Page,
  Reset,
  PassThrough,
  Clip,
  Line,
  StrokePath,
  FillPath,
  StrokeAndFillPath,
  Text,
  BitBlt,
  StretchBlt,
  CopyBits,
  PatBlt,
};
// The number of operations (the tables indexed by Op).
constexpr size_t kOpCount = static_cast<size_t>(Op::PatBlt) + 1;
// The document word of an operation ("page", "stroke", ...).
const char* OpName(Op op);

enum class PenStyle { Solid, Dash, Dot, DashDot, Alternate };

struct Pen {
  uint32_t color = 0;   // 0xRRGGBB
  uint32_t width = 1;   // 0 and 1: cosmetic
  PenStyle style = PenStyle::Solid;
  ULONG join = JOIN_ROUND;
  ULONG cap = ENDCAP_ROUND;
};

enum class BrushKind { None, Solid, Hatch, Pattern };

struct Brush {
  BrushKind kind = BrushKind::None;
  uint32_t color = 0;        // solid colour; hatch lines
  uint32_t background = 0xFFFFFF;  // hatch gaps
  ULONG hatch = 0;           // HS_*
  int image = -1;            // pattern: index into Document::images
};

// One figure of a path, in 28.4 device units.
struct Figure {
  std::vector<POINTFIX> points;
  bool beziers = false;   // points[0], then whole curves of 3
  bool closed = false;
};

enum class ClipKind { None, Rect, Region };

struct Call {
  Op op = Op::Page;
  int line = 0;                      // line of the document
  // Reset
  bool landscape = false;
  // PassThrough
  std::string bytes;
  // Clip
  ClipKind clip = ClipKind::None;
  std::vector<RECTL> rects;
  ULONG clipUniq = 0;                // a region's unique id (one per clip line)
  // Line: from (rect.left, rect.top) to (rect.right, rect.bottom)
  // Paths
  std::vector<Figure> figures;
  Pen pen;
  Brush brush;
  FLONG fillMode = FP_ALTERNATEMODE;
  // Text
  bool deviceFont = false;
  std::string face;                  // device family name, or host path of the font file
  uint32_t size = 0;                 // points
  std::u16string text;
  bool opaque = false;
  uint32_t opaqueColor = 0xFFFFFF;
  // Lines, text and images: position and rectangle
  POINTL at{0, 0};
  RECTL rect{0, 0, 0, 0};
  int image = -1;                    // index into Document::images
  ROP4 rop = 0xCCCC;
};

// What a document names as a whole, and its calls when it was parsed from text.
struct Document {
  std::string file;                  // as named to the parser (for messages)
  std::string name;                  // the document's name (UTF-8)
  std::u16string name16;             // the same in UTF-16
  std::vector<Call> calls;           // every call (ParseDocument); empty for a file (LoadDocument)
  std::vector<Image> images;
  std::vector<std::string> imageFiles;  // host paths, one per image
  // The device faces the calls name (each once, as spelt first) and the line of
  // their first use.
  std::vector<std::pair<std::string, int>> deviceFaces;
  size_t pages = 0;
  size_t callCount = 0;              // calls, whether held or not
  // Image merge and enhancement (an enhance line): its kind and flags.
  bool enhance = false;
  uint16_t enhanceKind = 0, enhanceFlags = 0;
  std::string source;                // host path of the file (LoadDocument), read again by CallReader
  std::string baseDir;               // the folder relative names are taken from
};

// Parses a document. baseDir is the folder relative names are taken from (host path;
// "" for the current folder). Images are read and checked here, so that a document
// that parses plays without file errors. false with *error "FILE:LINE: what is wrong".
bool ParseDocument(const std::string& text, const std::string& file, const std::string& baseDir, Document* out,
                   std::string* error);
// The host path of the bundled sample document (in the source tree).
const char* SampleDocumentPath();

// The message with every word longer than 200 bytes cut to its first 80 and its
// length, so that a huge bad token is not repeated whole.
std::string CutLongWords(const std::string& message);

// Reads and checks a document file (host path) a line at a time: *out holds what
// the document names as a whole but none of its calls, which a CallReader reads
// again from the file, so that a long document takes no more memory than a short one.
bool LoadDocument(const std::string& path, Document* out, std::string* error);

// Gives the calls of a document one at a time, in order: those it holds, or those of
// its file read afresh. A file that no longer reads as it did when it was loaded (a
// call, image or device face it did not have, another number of pages or calls) is
// an error: what the player made for the document stays right.
class CallReader {
 public:
  explicit CallReader(const Document& doc);
  ~CallReader();
  CallReader(const CallReader&) = delete;
  CallReader& operator=(const CallReader&) = delete;

  // The next call, valid until the next one is asked for; nullptr at the end (*error
  // empty) or on an error (*error "FILE:LINE: what is wrong").
  const Call* Next(std::string* error);

 private:
  struct State;
  const Document& doc_;
  size_t next_ = 0;               // calls given so far
  std::unique_ptr<State> state_;  // reading the file
};

}  // namespace klp

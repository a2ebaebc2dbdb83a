// Plays a parsed document through the graphics engine host into the printer's spool
// file: the engine objects of each call, the driver's hooks, and a job that is
// either printed whole or aborted with its spool file removed (klp::PlayDocument).
#pragma once

#include <string>
#include <vector>

#include "document.h"

namespace klp {

struct PlayOptions {
  const char* printer = nullptr;   // installed printer (ANSI name)
  // The devmode to print with in place of the printer's (686 bytes of the driver's
  // devmode); NULL: the printer's.
  const void* devmode = nullptr;
  bool raster = false;             // print mode 0: the driver renders bands on the host
};

// How the bands of a page printed in raster mode lay on it, as the driver gave their
// origins: band 0's origin, and each further band a band's size down (rows) or across
// (columns), in the direction of step (1 or -1).
struct RasterPage {
  bool columns = false;
  int step = 1;
  long bandSize = 0;
  long originX = 0, originY = 0;
  size_t bands = 0;
};

struct PlayResult {
  std::string spoolFile;           // Windows path of the job's spool file
  DWORD jobId = 0;
  size_t calls = 0;                // calls the driver took
  std::vector<RasterPage> rasterPages;  // raster mode: one a page
};

// Opens the printer through the engine host with its devmode (or the one of the
// options) set to journal printing with device fonts (print mode 2, manual colour setting of variant 0), or with
// options.raster to raster printing (print mode 0, manual colour setting 0: the pages
// are played band by band, each call moved by the band's origin, raw printer data
// in the first band only, and device text drawn in the engine's TrueType faces, as
// the device then has no fonts), looks up every device face and
// TrueType face the document names, starts the document, plays every call (each a
// driver hook with engine objects made for it), sends the last page and ends the
// document. On any failure the document is aborted, the spool file removed and
// false returned with *error "FILE:LINE: what failed" (or without a line when the
// printer itself cannot be opened).
bool PlayDocument(const Document& doc, const PlayOptions& options, PlayResult* result, std::string* error);

// A platform error as a message says it: "out of memory" when memory ran out, else
// "error N".
std::string ErrorText(DWORD error);

}  // namespace klp

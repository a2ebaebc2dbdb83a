// The reassembler of raster streams: the KPL image rectangles of a printer stream
// (the raster plug-in's "2;101" rectangles of BGR pixels, raw or in compression
// methods 20 and 21, or the host road's "2;102" bands of raw RGB pixels) put back
// into pages of RGB pixels, and a page written as a PNG file. Shared by the tests and
// the tool klraster2png.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace klrpng {

// Which image command the stream's bands come in.
enum class Kind { Rect101, Band102 };

// Where band n of a page lies: band 0's origin on the page, and each further band
// bandSize rows down (or columns across; step -1 for up or to the left).
struct Layout {
  bool columns = false;
  int step = 1;
  int bandSize = 64;
  int originX = 0, originY = 0;
  int width = 0, height = 0;  // the page; 0: as far as the rectangles reach
};

struct Page {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // rows top first, three bytes a pixel; white where nothing was sent
  size_t rectangles = 0;
};

struct Result {
  bool ok = false;
  std::string error;  // why the stream could not be read ("" when ok)
  std::vector<Page> pages;
};

// Reads the stream: a page ends at a form feed and before a page set-up command
// ("lbdI") that follows image data; "lbaI" starts band n; each "dcrI" of the kind
// with its "cr{" or "cu{" data is one rectangle in band coordinates. Pages without
// rectangles are kept (white, of the layout's size when it has one).
Result Reassemble(std::string_view stream, Kind kind, const Layout& layout);
// The same with a layout for each page (the last one for the pages after it).
Result Reassemble(std::string_view stream, Kind kind, const std::vector<Layout>& layouts);

// The page as an 8-bit RGB PNG file; false with *error.
bool WritePng(const Page& page, const std::string& path, std::string* error);

}  // namespace klrpng

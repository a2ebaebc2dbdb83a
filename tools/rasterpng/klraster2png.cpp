// klraster2png: a printer stream's raster bands as PNG pages (see rasterpng.h).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "rasterpng.h"

namespace {

const char kUsage[] =
    "usage: klraster2png [options] STREAM PREFIX\n"
    "Writes the pages of the raster bands in the printer stream STREAM as PREFIX-1.png,\n"
    "PREFIX-2.png, ...\n"
    "  --kind 101|102     the image rectangles of the raster plug-in (101, the default)\n"
    "                     or the bands of the host road (102)\n"
    "  --columns          bands are strips of columns (default: strips of rows)\n"
    "  --reverse          each band lies before the one sent before it (up, or to the left)\n"
    "  --band-size N      rows or columns a band (default 64)\n"
    "  --origin X,Y       band 0's origin on the page (default 0,0)\n"
    "  --size WxH         the page's size (default: as far as the bands reach)\n"
    "  --help             this text\n";

// Gives back 2, the exit status of bad arguments and of failed reads or writes alike, so main can
// return the call itself.
int Fail(const std::string& what) {
  std::fprintf(stderr, "klraster2png: %s\n", what.c_str());
  return 2;
}

// Reads two decimal numbers around sep: in "12,-5" strtol stops at the comma, then reads -5 from
// the character after it. *a may be changed even when the result is false, so the values count
// only on true.
bool Pair(const char* s, char sep, int* a, int* b) {
  char* end = nullptr;
  *a = static_cast<int>(std::strtol(s, &end, 10));
  if (!end || *end != sep) return false;
  *b = static_cast<int>(std::strtol(end + 1, &end, 10));
  // The second number must end the text, so "600x800mm" is refused.
  return end && !*end;
}

}  // namespace

int main(int argc, char** argv) {
  klrpng::Layout layout;
  klrpng::Kind kind = klrpng::Kind::Rect101;
  std::string files[2];
  int nfiles = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Steps i onto the option's value so the loop does not take it for an argument of its own;
    // call it once per option. Null when the option comes last.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--kind") {
      const char* v = value();
      if (!v || (std::string(v) != "101" && std::string(v) != "102")) return Fail("--kind takes 101 or 102");
      kind = std::string(v) == "101" ? klrpng::Kind::Rect101 : klrpng::Kind::Band102;
    } else if (a == "--columns") {
      layout.columns = true;
    } else if (a == "--reverse") {
      // The step multiplies the band's offset: with origin 100 and band size 64, band 1 starts at
      // 36.
      layout.step = -1;
    } else if (a == "--band-size") {
      const char* v = value();
      // A missing value becomes 0, as atoi makes of a word, so one test refuses both.
      layout.bandSize = v ? std::atoi(v) : 0;
      if (layout.bandSize <= 0) return Fail("--band-size takes a positive number");
    } else if (a == "--origin") {
      const char* v = value();
      if (!v || !Pair(v, ',', &layout.originX, &layout.originY)) return Fail("--origin takes X,Y");
    } else if (a == "--size") {
      const char* v = value();
      // Zero must not get through: in the layout it means a side measured from the rectangles.
      if (!v || !Pair(v, 'x', &layout.width, &layout.height) || layout.width <= 0 || layout.height <= 0)
        return Fail("--size takes WxH");
    } else if (!a.empty() && a[0] == '-') {
      return Fail("unknown option " + a + "\n" + kUsage);
    } else if (nfiles < 2) {
      files[nfiles++] = a;
    } else {
      return Fail(std::string("too many arguments\n") + kUsage);
    }
  }
  if (nfiles != 2) return Fail(std::string("a stream and a prefix are needed\n") + kUsage);
  // Binary, since raw image bytes lie between the commands and must arrive unchanged.
  std::ifstream in(files[0], std::ios::binary);
  if (!in) return Fail("cannot read " + files[0]);
  const std::string stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const klrpng::Result r = klrpng::Reassemble(stream, kind, layout);
  if (!r.ok) return Fail(files[0] + ": " + r.error);
  for (size_t p = 0; p < r.pages.size(); ++p) {
    const std::string out = files[1] + "-" + std::to_string(p + 1) + ".png";
    std::string error;
    // The first failure ends the run, and pages already written stay. Without --size a page with
    // no rectangles is 0 x 0, which WritePng refuses; with it, the page comes out white.
    if (!klrpng::WritePng(r.pages[p], out, &error)) return Fail(error);
    std::printf("%s: %d x %d, %zu rectangles\n", out.c_str(), r.pages[p].width, r.pages[p].height,
                r.pages[p].rectangles);
  }
  return 0;
}

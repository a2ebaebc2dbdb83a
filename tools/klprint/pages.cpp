// Pictures of a printed job's pages (see pages.h).
#include "pages.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kl/hostgeom.h"
#include "spoolwalk.h"

namespace klp {

// The match is exact and case-sensitive. On false, *mode keeps the value the caller gave it.
bool ParsePrintMode(const char* text, PrintMode* mode) {
  if (!std::strcmp(text, "vector")) *mode = PrintMode::Vector;
  else if (!std::strcmp(text, "host")) *mode = PrintMode::Host;
  else if (!std::strcmp(text, "raster")) *mode = PrintMode::Raster;
  else return false;
  return true;
}

// Walks the pixels of the upright page and looks up the source of each in the bands, rather than
// pushing band pixels forward, so a turn leaves no holes.
klrpng::Page UprightHostPage(const klrpng::Page& bands, const KLHostGeometry& g) {
  klrpng::Page page;
  // Codes 3 and 4 swap the sides: a geometry of 4800 x 6800 gives a page 6800 wide and 4800 high.
  const bool quarter = g.code == 3 || g.code == 4;
  page.width = quarter ? g.height : g.width;
  page.height = quarter ? g.width : g.height;
  page.rectangles = bands.rectangles;
  // White to begin with, so a pixel whose source lies outside the bands stays blank paper.
  page.rgb.assign(static_cast<size_t>(page.width) * page.height * 3, 0xFF);
  const LONG* m = g.matrix;
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x) {
      // The matrix leads from page to bands. With m = {0, 1, -1, 0, 99, 0}, page pixel (10, 20) is
      // read from dx = -20 + 99 = 79, dy = 10.
      const long dx = m[0] * x + m[2] * y + m[4], dy = m[1] * x + m[3] * y + m[5];
      if (dx < 0 || dy < 0 || dx >= bands.width || dy >= bands.height) continue;
      const uint8_t* from = &bands.rgb[(static_cast<size_t>(dy) * bands.width + dx) * 3];
      std::memcpy(&page.rgb[(static_cast<size_t>(y) * page.width + x) * 3], from, 3);
    }
  return page;
}

namespace {

// The geometry of each page of the spool file: its job part's settings.
bool HostGeometries(const std::string& spoolFile, std::vector<KLHostGeometry>* out, std::string* error) {
  // The settings last seen hold for each page start that follows: start-document, page, page,
  // reset, page gives three entries, the first two alike.
  klj::Reader reader;
  klj::SpoolFileCounts counts;
  klj::Error err;
  KLHostGeometry current{};
  bool have = false;
  const bool ok = klj::WalkSpoolFile(
      spoolFile.c_str(), reader,
      [&](const klj::Record& rec, const klj::SpoolPiece&) {
        // The size is checked first because the memcpy below reads a whole StartDocRecord, for
        // reset records too.
        if ((rec.kind == KLJR_STARTDOC || rec.kind == KLJR_RESETPDEV) && rec.size >= sizeof(StartDocRecord)) {
          StartDocRecord r;
          std::memcpy(&r, rec.bytes, sizeof r);
          current = KLHostPageGeometry(r.Settings, true);
          have = true;
        } else if (rec.kind == KLJR_STARTPAGE && have) {
          out->push_back(current);
        }
        return true;
      },
      &counts, &err);
  if (!ok) *error = "the spool file cannot be read: " + err.message;
  return ok;
}

}  // namespace

bool ReassemblePages(const PlayResult& played, const std::string& spoolFile, const DespoolResult& despooled, std::vector<klrpng::Page>* pages,
                     std::string* error) {
  std::ifstream in(despooled.portHost, std::ios::binary);
  std::string port((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators read the buffer directly and set no stream state, so a failure seen here comes
  // from opening the file.
  if (!in.eof() && in.fail()) {
    *error = "cannot read the port file " + despooled.portHost;
    return false;
  }
  if (despooled.portBefore > port.size()) {
    *error = "the port file " + despooled.portHost + " is shorter than before the job";
    return false;
  }
  // Drops what earlier jobs left: with 100 bytes before and 350 now, the last 250 are this job's.
  port.erase(0, static_cast<size_t>(despooled.portBefore));
  if (played.mode == PrintMode::Raster) {
    std::vector<klrpng::Layout> layouts;
    for (const RasterPage& r : played.rasterPages) {
      klrpng::Layout l;
      l.columns = r.columns;
      l.step = r.step;
      l.bandSize = static_cast<int>(r.bandSize);
      l.originX = static_cast<int>(r.originX);
      l.originY = static_cast<int>(r.originY);
      layouts.push_back(l);
    }
    // The reassembler is handed at least one layout, a default one if no page was reported.
    if (layouts.empty()) layouts.emplace_back();
    const klrpng::Result r = klrpng::Reassemble(port, klrpng::Kind::Rect101, layouts);
    if (!r.ok) {
      *error = "the printer stream cannot be put back into pages: " + r.error;
      return false;
    }
    *pages = r.pages;
    return true;
  }
  std::vector<KLHostGeometry> geometry;
  if (!HostGeometries(spoolFile, &geometry, error)) return false;
  std::vector<klrpng::Layout> layouts;
  for (const KLHostGeometry& g : geometry) {
    klrpng::Layout l;
    l.bandSize = 64;
    // The bands carry the margin on both sides: width 4800 with margin 50 makes 4900.
    l.width = static_cast<int>(g.width + 2 * g.margin);
    l.height = static_cast<int>(g.height + 2 * g.margin);
    layouts.push_back(l);
  }
  if (layouts.empty()) layouts.emplace_back();
  const klrpng::Result r = klrpng::Reassemble(port, klrpng::Kind::Band102, layouts);
  if (!r.ok) {
    *error = "the printer stream cannot be put back into pages: " + r.error;
    return false;
  }
  // Pages and geometries are paired by index below, so equal counts keep geometry[i] in range.
  if (r.pages.size() != geometry.size()) {
    *error = "the printer stream holds " + std::to_string(r.pages.size()) + " pages, the spool file " +
             std::to_string(geometry.size());
    return false;
  }
  // Reached only after the checks have passed, so a failed call leaves the caller's pages as they
  // were.
  pages->clear();
  for (size_t i = 0; i < r.pages.size(); ++i) pages->push_back(UprightHostPage(r.pages[i], geometry[i]));
  return true;
}

bool WritePagePictures(const PlayResult& played, const std::string& spoolFile, const DespoolResult& despooled,
                       const std::string& dir, FILE* out,
                       std::string* error) {
  if (played.mode == PrintMode::Vector) {
    *error = "a vector job's pages are commands, not pictures: print with --print-mode host or raster for --png";
    return false;
  }
  std::vector<klrpng::Page> pages;
  // Runs before the folder is made, so a stream that cannot be reassembled leaves no new folder
  // behind.
  if (!ReassemblePages(played, spoolFile, despooled, &pages, error)) return false;
  std::error_code ec;
  // The error_code form reports a file system error without throwing, and a folder that already
  // exists is no error.
  std::filesystem::create_directories(dir, ec);
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string file = (std::filesystem::path(dir) / ("page-" + std::to_string(i + 1) + ".png")).string();
    // Stops at the first page that fails; pictures already written stay in the folder.
    if (!klrpng::WritePng(pages[i], file, error)) return false;
    std::fprintf(out, "page %zu: %s (%d x %d)\n", i + 1, file.c_str(), pages[i].width, pages[i].height);
  }
  return true;
}

}  // namespace klp

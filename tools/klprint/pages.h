// Pictures of a printed job: each page of a host-rendered or raster job's printer
// stream put back together by the reassembler and written as a PNG file
// (klp::WritePagePictures); host-rendered pages are turned upright with the page
// module's own geometry.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "despool.h"
#include "kl/hostgeom.h"
#include "player.h"
#include "rasterpng.h"

namespace klp {

// "vector", "host" or "raster" as a mode; false for anything else.
bool ParsePrintMode(const char* text, PrintMode* mode);

// The pages of the port file's bytes of the job (from despooled.portBefore on),
// upright: raster pages placed by the layouts the player reported, host pages by the
// geometry of the job part (start-document or reset record of the spool file) they
// belong to. false with *error.
bool ReassemblePages(const PlayResult& played, const std::string& spoolFile, const DespoolResult& despooled, std::vector<klrpng::Page>* pages,
                     std::string* error);

// Writes DIR/page-N.png for each page (the folder is made when missing) and says so
// on out. A vector job has no pictures: false with *error.
bool WritePagePictures(const PlayResult& played, const std::string& spoolFile, const DespoolResult& despooled,
                       const std::string& dir, FILE* out,
                       std::string* error);

// The page of host bands (the rasteriser's page, margins included) as the document's
// page, through the page module's matrix.
klrpng::Page UprightHostPage(const klrpng::Page& bands, const KLHostGeometry& g);

}  // namespace klp

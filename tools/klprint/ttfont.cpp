// TrueType faces of the main job (TrueTypeFace::Open).
#include "ttfont.h"

namespace klp {

std::unique_ptr<TrueTypeFace> TrueTypeFace::Open(const std::string&, ULONG, ULONG, ULONG, ULONG, std::string* why) {
  if (why) *why = "the engine of this build has no TrueType fonts";
  return nullptr;
}

}  // namespace klp

// Fuzz target of the main job's document parser: any text is refused with a
// "FILE:LINE: " message or parses into calls of known lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Names are looked up beside the sample document, so that its images are read.
  static const std::string dir = std::filesystem::path(klp::SampleDocumentPath()).parent_path().string();
  std::string text(reinterpret_cast<const char*>(data), size);
  klp::Document doc;
  std::string error;
  if (klp::ParseDocument(text, "f.kld", dir, &doc, &error)) {
    if (doc.pages == 0) std::abort();
    for (const klp::Call& c : doc.calls)
      if (c.line < 1) std::abort();
  } else if (error.rfind("f.kld:", 0) != 0) {
    std::abort();
  }
  return 0;
}

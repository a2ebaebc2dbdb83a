// What the printer interface's fuzz targets share: a fresh root with the sample
// printer installed, once, and the driver's modules kept mapped.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "install.h"

namespace klpropsfuzz {

// The calls load and unload the driver's modules (the resource, tag-store and
// form-overlay modules); libFuzzer keeps reading the coverage counters of every
// module it saw, so each ELF module of the driver folder stays mapped.
inline void InstallOnce(const char* name) {
  static bool done = [name] {
    // Before the installation: it loads the printer interface for its event.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(KLSampleHostDriverDir(), ec)) {
      const std::string ext = e.path().extension().string();
      char magic[4] = {};
      std::ifstream in(e.path(), std::ios::binary);
      if ((ext == ".so" || ext == ".DLL") && in.read(magic, 4) && std::memcmp(magic, "\x7f" "ELF", 4) == 0 &&
          !dlopen(e.path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
        std::abort();
    }
    std::string root = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!mkdtemp(root.data()) || !KLPlatformSetRoot(root.c_str())) std::abort();
    KLTestSetSleepScale(0);  // the tag merge does not wait for the extractor
    if (!KLSampleInstallPrinter(nullptr)) std::abort();
    return true;
  }();
  (void)done;
}

}  // namespace klpropsfuzz

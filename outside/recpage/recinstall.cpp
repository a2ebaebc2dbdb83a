// Test driver folder with the recording page modules: KLRecPageMakeDriverDir,
// KLRecPageInstallPrinter.
#include "recinstall.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "install.h"

namespace {

// Both loops of KLRecPageMakeDriverDir depend on this list: the first leaves these names out, the
// second links them from the recording folder.
const char* const kPageModules[] = {"klcveccolor.so", "klchostpage.so", "klcvecmono.so"};

bool IsPageModule(const char* name) {
  for (const char* m : kPageModules)
    if (std::strcmp(name, m) == 0) return true;
  return false;
}

// symlink fails on a name that exists, so the old link goes first and a folder can be filled
// again. A failed unlink shows up only through symlink.
bool Link(const std::string& target, const std::string& link) {
  unlink(link.c_str());
  return symlink(target.c_str(), link.c_str()) == 0;
}

}  // namespace

std::string KLRecPageModuleDir() { return KL_RECPAGE_DIR; }
std::string KLRecPageRealDriverDir() { return KL_REAL_DRIVER_DIR; }

bool KLRecPageMakeDriverDir(const std::string& hostDir) {
  if (mkdir(hostDir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  DIR* d = opendir(KL_REAL_DRIVER_DIR);
  if (!d) return false;
  bool ok = true;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || IsPageModule(e->d_name)) continue;
    // After one failure ok short-circuits the remaining links, but the loop still runs out so that
    // closedir is reached.
    ok = ok && Link(std::string(KL_REAL_DRIVER_DIR) + "/" + e->d_name, hostDir + "/" + e->d_name);
  }
  closedir(d);
  for (const char* m : kPageModules) ok = ok && Link(std::string(KL_RECPAGE_DIR) + "/" + m, hostDir + "/" + m);
  return ok;
}

bool KLRecPageInstallPrinter(const std::string& hostDir) {
  if (!KLRecPageMakeDriverDir(hostDir)) return false;
  // The installer links the root's driver folder to KL_DRIVER_DIR: point it here for
  // the installation only.
  const char* old = std::getenv("KL_DRIVER_DIR");
  // The value is copied because setenv may invalidate the pointer getenv gave; old then only tells
  // unset from empty.
  const std::string saved = old ? old : "";
  setenv("KL_DRIVER_DIR", hostDir.c_str(), 1);
  const bool ok = KLSampleInstallPrinter(nullptr) != 0;
  // Restored whether or not the installation succeeded.
  if (old) setenv("KL_DRIVER_DIR", saved.c_str(), 1);
  else unsetenv("KL_DRIVER_DIR");
  return ok;
}

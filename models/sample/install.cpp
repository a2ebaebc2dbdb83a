// The sample printer's installer for a fresh Windows root: KLSampleInstallPrinter.
#include "install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {


// Creates every folder of a host path.
bool MakeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// Links the driver folder of the root to the build's driver directory.
bool LinkDriverDir() {
  char host[4096];
  if (!KLMapPathToHost(KL_SAMPLE_DRIVER_DIR, host, sizeof host)) return false;
  std::string link = host;
  struct stat st;
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return true;  // a real folder someone made: keep it
    unlink(link.c_str());
  }
  size_t slash = link.rfind('/');
  if (slash == std::string::npos || !MakeDirs(link.substr(0, slash))) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (symlink(KLSampleHostDriverDir(), link.c_str()) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// The model's default devmode (resource 523, id 560) when the module has it. False
// when the module cannot be loaded for want of memory: a printer installed without
// its devmode then would pass for one whose model has none.
bool ModelDevmode(std::vector<BYTE>* out) {
  std::vector<BYTE>& dm = *out;
  HMODULE res = LoadLibraryA(KL_SAMPLE_DRIVER_DIR "\\KLC560RS.DLL");
  if (!res) return GetLastError() != ERROR_NOT_ENOUGH_MEMORY;
  HRSRC r = FindResourceA(res, MAKEINTRESOURCEA(560), MAKEINTRESOURCEA(523));
  DWORD cb = r ? SizeofResource(res, r) : 0;
  HGLOBAL h = r ? LoadResource(res, r) : nullptr;
  const BYTE* p = h ? static_cast<const BYTE*>(LockResource(h)) : nullptr;
  if (p && cb >= 686) dm.assign(p, p + 686);
  FreeLibrary(res);
  return true;
}

}  // namespace

const char* KLSampleHostDriverDir() {
  const char* env = std::getenv("KL_DRIVER_DIR");
  return env && *env ? env : KL_DRIVER_DIR_DEFAULT;
}

BOOL KLSampleInstallPrinter(const KLSampleSetup* setup) {
  const KLSampleSetup defaults;
  if (!setup) setup = &defaults;
  if (!LinkDriverDir()) return FALSE;
  std::vector<BYTE> model;
  const DEVMODEW* dm = setup->devmode;
  if (!dm && setup->withModelDevmode) {
    if (!ModelDevmode(&model)) return FALSE;
    if (!model.empty()) dm = reinterpret_cast<const DEVMODEW*>(model.data());
  }
  KL_PRINTER_SETUP s{};
  s.pPrinterName = setup->printerName;
  s.pDriverName = KL_SAMPLE_DRIVER_NAME;
  s.pPortName = setup->portName;
  s.pShareName = setup->shareName;
  s.pDriverPath = KL_SAMPLE_DRIVER_DIR "\\klcgdi.so";
  s.pDataFile = KL_SAMPLE_DRIVER_DIR "\\KLC560.DAT";
  s.pConfigFile = KL_SAMPLE_DRIVER_DIR "\\klcprops.so";
  s.pDevMode = dm;
  // As AddPrinter: the printer interface hears of the new printer and names the
  // spooler-side hook library, writes the default device property and prepares
  // the tag data and the status monitor.
  s.Flags = KL_SETUP_REPLACE | KL_SETUP_INITIALIZE;
  return KLSpoolInstallPrinter(&s);
}

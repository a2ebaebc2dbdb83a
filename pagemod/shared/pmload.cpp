// The page modules' loader of a role's library.
#include "pmload.h"

#include <windows.h>

#include "klres.h"

HMODULE PmLoadRole(const char* dataFile, DWORD role) {
  CHAR path[MAX_PATH];
  if (!KLGetModuleName(0, role, path, dataFile)) return nullptr;
  return LoadLibraryA(path);
}

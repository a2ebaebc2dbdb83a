// The library of a role in the job's module directory, loaded: PmLoadRole. Shared by
// the page modules.
#pragma once

#include "klwin/types.h"

// Loads the file the data file's module directory names for the role; NULL when the
// role is absent or the library does not load.
HMODULE PmLoadRole(const char* dataFile, DWORD role);

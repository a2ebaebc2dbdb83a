// What the file area offers the other areas of the layer: the facts of a file
// handle (a started process inherits its standard handles by descriptor).
#pragma once

#include <string>

#include "klwin/types.h"

namespace kl {

// For a file HANDLE from CreateFileA/W: its host descriptor (owned by the handle's
// object; valid while the handle is open), its dwDesiredAccess as given to
// CreateFile (GENERIC_READ / GENERIC_WRITE bits), and its host path. Any output
// pointer may be NULL. True on success; false with ERROR_INVALID_HANDLE when h is
// not a file handle.
[[nodiscard]] bool FileInfoForHandle(HANDLE h, int* fd, DWORD* desiredAccess, std::string* hostPath);

}  // namespace kl

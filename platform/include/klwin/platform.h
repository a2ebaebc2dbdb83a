// The platform layer's own settings: the root folder under which Windows paths live,
// drive mappings, and the conversion between Windows and host paths.
#pragma once

#include "klwin/types.h"

// Makes hostDir the root of the Windows file system (drive C: is hostDir/c) and
// creates the system, Windows and temporary folders under it. The root is also
// taken from the environment variable KL_ROOT when no call has set it.
KLAPI BOOL KLPlatformSetRoot(const char* hostDir) noexcept;
// The host folder of the root (a static buffer of the layer).
KLAPI const char* KLPlatformRoot(void) noexcept;
// Maps drive letter to a host folder (for instance the build's driver directory).
// Drive Z: is the host's own "/" unless mapped otherwise; the environment variable
// KL_DRIVE_<letter> maps a drive too.
KLAPI BOOL KLPlatformMapDrive(char letter, const char* hostDir) noexcept;
// The host path of a Windows path (drive letters, "\" separators, names matched
// case-insensitively where the exact name is absent). Fails with
// ERROR_INSUFFICIENT_BUFFER when cch is too small and ERROR_INVALID_NAME for a
// path that cannot be mapped.
KLAPI BOOL KLMapPathToHost(LPCSTR winPath, char* hostOut, DWORD cch) noexcept;
// The Windows path of a host path ("X:\..." under a mapped drive or the root, else Z:).
KLAPI BOOL KLMapPathToWindows(const char* hostPath, LPSTR winOut, DWORD cch) noexcept;

// The Windows root of the tools that run the sample printer (klprint, klprops) and
// the devmode files they read.
#pragma once

#include <cstddef>
#include <string>

namespace klp {

// The size of the driver's devmode.
constexpr size_t kDevmodeBytes = 686;

// The driver's devmode of a file: exactly its 686 bytes, with the sizes they claim.
bool LoadDevmode(const std::string& path, std::string* bytes, std::string* error);

// The size of the printer's device property block (printer data "KLDeviceProperty").
constexpr size_t kDevicePropertyBytes = 747;

// The largest printer data value a file may give.
constexpr size_t kPrinterDataMaxBytes = 1 << 20;
// The bytes of a printer data value's file (at most kPrinterDataMaxBytes).
bool LoadPrinterData(const std::string& path, std::string* bytes, std::string* error);

// Makes the root folder when it is missing, holds it for the rest of the run (a
// second run on it waits, or refuses when told not to wait, naming the process that
// holds it), empties it when it is the tools' own or empty, and points the platform
// at it. The default root (byDefault) must be a folder of the user's, not a link.
// Messages name the program.
bool TakeRoot(const std::string& program, const std::string& root, bool byDefault, bool wait, std::string* error);

}  // namespace klp

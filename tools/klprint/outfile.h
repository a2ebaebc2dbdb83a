// Files klprint writes for a person (the printer stream, the spool file's copy, a
// devmode): each goes through a temporary file created afresh beside its target and
// renamed into place, so that it is whole or absent and no existing file or link
// but the target's own name is touched (klp::WriteOut, klp::CopyOut).
#pragma once

#include <string>
#include <string_view>

namespace klp {

// Writes bytes to the host path dest. false with *error "cannot write DEST: why".
bool WriteOut(std::string_view bytes, const std::string& dest, std::string* error);

// Copies the bytes of the host file src from offset on to the host path dest.
// false with *error "cannot write DEST: why".
bool CopyOut(const std::string& src, unsigned long long offset, const std::string& dest, std::string* error);

// Why a file could not be written at dest before anything is printed: its folder is
// missing or no folder, or dest is a folder. "" when it may be written.
std::string CannotWrite(const std::string& dest);

}  // namespace klp

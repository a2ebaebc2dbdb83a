// Names from fixed resource fields, made safe for commands that write them unquoted:
// PmCopyToken. Shared by the page modules and the job-language generator.
#pragma once

#include <cstddef>

#include "klwin/types.h"

enum PmTokenKind {
  PM_TOKEN_NAME,    // upper-case letters and digits (paper, source and kind names)
  PM_TOKEN_DIGITS,  // digits only (size numbers)
};

// Copies the text of a field of `field` bytes (up to its first NUL, or the whole
// field when it has none) into out, which holds at least field + 1 bytes. 1 when the
// text is not empty and every character is one the kind allows; otherwise 0 and out
// holds "". A blank, '=', a quote, '@', a line break or a control byte can never
// pass, so the caller leaves the option out instead of breaking its line.
BOOL PmCopyToken(const char* src, size_t field, char* out, size_t cap, PmTokenKind kind);

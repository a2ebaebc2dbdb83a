// What other areas of the layer use of the code-page tables: ANSI <-> UTF-16 of
// whole strings, and simple case mapping of UTF-16 characters.
#pragma once

#include <string>

#include "klwin/types.h"

namespace kl {

// The code page a CP_ACP/CP_OEMCP/CP_THREAD_ACP argument stands for.
UINT ResolveCodePage(UINT cp);
// True when b starts a double-byte character in code page cp (0 = ANSI).
bool IsLeadByte(UINT cp, BYTE b);
// Whole-string conversions in the ANSI code page (len -1: up to the terminator,
// which is not part of the result). Unmapped characters become the default ones.
std::u16string AnsiToWide(const char* s, int len = -1);
std::string WideToAnsi(const WCHAR* s, int len = -1);
// Simple one-to-one case mapping (Latin, Greek, Cyrillic, full-width Latin).
WCHAR UpperW(WCHAR c);
WCHAR LowerW(WCHAR c);

}  // namespace kl

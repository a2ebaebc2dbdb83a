// The process files' command-line splitter (also behind KLTestSplitCommandLine).
#pragma once

#include <string>
#include <vector>

namespace kl {

// Splits a command line into arguments by the rules of the Microsoft C runtime:
// the program name ends at the first blank outside quotes (quotes dropped,
// backslashes plain); in the arguments 2n backslashes before a quote give n
// backslashes and the quote delimits, 2n+1 give n and a literal quote, and "" inside
// quotes is a literal quote. Always at least one element (the program name).
std::vector<std::string> SplitCommandLine(const char* cmdLine);

}  // namespace kl

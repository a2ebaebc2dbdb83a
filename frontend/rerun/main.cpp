// klcrerun, the 95/98 replay program: started hidden by the thunk library with the
// JobHeaderFile's path as its one argument, it prints the job the 16-bit side
// announces in the PageList and ends. The program shows no window: where a dialog
// object would carry the run, this plain main does.
//
//   klcrerun HEADERFILE | --help
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "rerun.h"

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: klcrerun HEADERFILE\n"
      "Prints the 95/98 job whose JobHeaderFile is HEADERFILE (a Windows path) from the\n"
      "page files announced in its PageList. Exit status 0 when the job was printed.\n";
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // A header path never starts with '-' (the thunk library passes a drive path), so
  // such an argument is a mistyped option, not a file to look for.
  if (argc != 2 || argv[1][0] == '-') {
    if (argc == 2) std::fprintf(stderr, "klcrerun: unknown option %s\n", argv[1]);
    std::fputs(kUsage, stderr);
    return 2;
  }
  int r = klrr::Run(argv[1]);
  if (r != 0) std::fprintf(stderr, "klcrerun: the job of %s was not printed\n", argv[1]);
  return r;
}

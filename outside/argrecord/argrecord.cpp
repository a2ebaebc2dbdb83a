// Stand-in for the outside programs the system starts (the message program, the
// status monitor and its set-up program, the update program, the status-sheet
// program). It shows nothing: it appends its argument vector, one line with the
// arguments separated by a tab, to C:\<program name>.log under the root (the name of
// the program's own file, without a folder or extension: kldspmsg logs to
// C:\kldspmsg.log), so that tests and the main job see what was started and with
// what. "--help" alone prints what it does. Exit code 0, or 1 with a message on
// stderr when the log cannot be written.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "arglog.h"

int main(int argc, char** argv) {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n >= sizeof self) {
    std::fputs("cannot find the program's own name\n", stderr);
    return 1;
  }
  std::string name = self;
  name = name.substr(name.find_last_of("\\/") + 1);
  name = name.substr(0, name.find('.'));
  if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::printf("usage: %s [ARGUMENT]...\n"
                "A stand-in of an outside program: shows nothing and appends its arguments, one line\n"
                "separated by tabs, to C:\\%s.log under the root KL_ROOT.\n",
                name.c_str(), name.c_str());
    return 0;
  }
  return KLRecordArguments(name.c_str(), argc, argv) ? 0 : 1;
}

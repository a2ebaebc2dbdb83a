// Test helpers: running the build's programs, and the main job end to end.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kltest {

struct ProgramRun {
  int status = -1;  // the exit status; -1 when the program did not exit by itself
  std::string out, err;
};

// Runs a program (a path) with the arguments and extra environment entries, no shell
// between, and collects its standard output and error. It returns once the program
// and every program it started that kept them open have ended.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env);

// Starts a program looked for on PATH (args[0]) with its output and errors to
// /dev/null, without waiting: its process id, or -1 when it cannot start.
int SpawnQuiet(const std::vector<std::string>& args);

// What one run of the main job leaves behind.
struct PrintedJob {
  ProgramRun run;
  std::string spool;  // the copy of the spool file ("" when none was made)
  std::string port;   // the port file's bytes ("" when there is none)
};

// Prints a document (empty: the bundled sample) with klprint in the root folder
// `dir`/demo, keeps the spool file's copy at `dir`/copy.spl and reads the port file.
// driverDir defaults to the build's driver directory.
// extraArgs go to klprint after the others (e.g. {"--devmode", file}).
PrintedJob PrintDocument(const std::string& dir, const std::string& document = "",
                         const std::string& driverDir = "", const std::vector<std::string>& extraArgs = {});

}  // namespace kltest

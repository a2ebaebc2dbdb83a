// Running programs for tests without a shell, so paths and arguments need no quoting.
#include "klrun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "klroot.h"

extern char** environ;

namespace kltest {

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env, const std::string& scratchDir) {
  ProgramRun r;
  const std::string outPath = scratchDir + "/run-out.txt", errPath = scratchDir + "/run-err.txt";

  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : env) replaced = replaced || entry.rfind(name + "=", 0) == 0;
    if (!replaced) envText.push_back(entry);
  }
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> envp, argv;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText{program};
  argText.insert(argText.end(), args.begin(), args.end());
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    r.err = "cannot start " + program;
    return r;
  }
  int st = 0;
  if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  r.out = Slurp(outPath);
  r.err = Slurp(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return r;
}

PrintedJob PrintDocument(const std::string& dir, const std::string& document, const std::string& driverDir) {
  const std::string drv = driverDir.empty() ? DriverDir() : driverDir;
  const std::string root = dir + "/demo", copy = dir + "/copy.spl";
  std::vector<std::string> args;
  if (!document.empty()) args.push_back(document);
  args.insert(args.end(), {"-o", copy});
  std::vector<std::pair<std::string, std::string>> env{{"KL_ROOT", root}};
  if (!driverDir.empty()) env.emplace_back("KL_DRIVER_DIR", driverDir);
  PrintedJob job;
  job.run = RunProgram(drv + "/klprint", args, env, dir);
  job.spool = Slurp(copy);
  job.port = Slurp(root + "/c/ports/FILE.out");
  return job;
}

}  // namespace kltest

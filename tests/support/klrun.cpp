// Running programs for tests without a shell, so paths and arguments need no quoting.
#include "klrun.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "klroot.h"

// Starts programs with posix_spawn and gathers what they leave behind. RunProgram builds the
// environment and arguments, drains both pipes to their end and only then reaps the child.
// PrintDocument runs klprint through it and reads the job's files afterwards, relying on that wait
// for them to be complete. SpawnQuiet shares none of this: its child keeps running, and reaping it
// is left to the caller.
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

// args must hold at least the program's name, since argv[0] is what is looked up on PATH.
int SpawnQuiet(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const int r = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return r == 0 ? pid : -1;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env) {
  ProgramRun r;
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    // The "=" belongs to the match, so giving KL_ROOT does not drop a variable such as KL_ROOT_X.
    // Inherited entries are dropped rather than followed by a second one, because a lookup may
    // stop at the first.
    for (const auto& [name, value] : env) replaced = replaced || entry.rfind(name + "=", 0) == 0;
    if (!replaced) envText.push_back(entry);
  }
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> envp, argv;
  // Pointers are taken only once envText is complete; a growing vector could move its strings and
  // leave them dangling.
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText{program};
  argText.insert(argText.end(), args.begin(), args.end());
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Standard output and error are pipes read to their end: programs the run started
  // and left running (the message program) hold them too, so that when both end
  // every program of the run has ended and nothing writes in its folders any more.
  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of started programs; the copies made by dup2 as
  // descriptors 1 and 2 lack the flag and survive.
  if (pipe2(out, O_CLOEXEC) != 0) return r;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must go before the loop, or the reads would never see end of file.
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* text[2] = {&r.out, &r.err};
  // Counts the pipes still open. Both are polled together, so a program that fills one while the
  // other is silent cannot block for good.
  for (int open = spawned == 0 ? 2 : 0; open > 0;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, including a bare hang-up, which then returns 0. A closed pipe
      // has fd -1, which poll skips.
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        text[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Closes what the loop left open: both ends when the start failed, or the rest after a poll
  // error.
  for (const pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  if (spawned != 0) {
    r.err = "cannot start " + program;
    return r;
  }
  int st = 0;
  pid_t waited;
  // Waiting comes after the draining: a child blocked on a full pipe would never exit.
  while ((waited = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
  }
  // A child ended by a signal keeps status -1.
  if (waited == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

PrintedJob PrintDocument(const std::string& dir, const std::string& document, const std::string& driverDir,
                         const std::vector<std::string>& extraArgs) {
  const std::string drv = driverDir.empty() ? DriverDir() : driverDir;
  const std::string root = dir + "/demo", copy = dir + "/copy.spl";
  std::vector<std::string> args;
  if (!document.empty()) args.push_back(document);
  args.insert(args.end(), {"-v", "--spool-copy", copy});
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<std::pair<std::string, std::string>> env{{"KL_ROOT", root}};
  // Only a driver folder given by the caller is passed on; otherwise klprint inherits the
  // environment as it is.
  if (!driverDir.empty()) env.emplace_back("KL_DRIVER_DIR", driverDir);
  PrintedJob job;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // the copy's folder
  job.run = RunProgram(drv + "/klprint", args, env);
  // A job that failed early still returns, with "" for each file it did not make, so callers check
  // run.status.
  job.spool = Slurp(copy);
  job.port = Slurp(root + "/c/ports/FILE.out");
  return job;
}

}  // namespace kltest

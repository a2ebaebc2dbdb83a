// Starting and watching programs: the Windows command-line rules, program search,
// spawning with an argument vector (WinExec, CreateProcessA, WaitForSingleObject,
// GetExitCodeProcess, TerminateProcess, process and thread ids, KLTestSplitCommandLine).
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "klcore/core.h"
#include "klcore/time.h"
#include "klfiles/files.h"
#include "klwin/handle.h"
#include "klwin/platform.h"
#include "klwin/process.h"
#include "process_internal.h"

extern char** environ;

namespace kl {

std::vector<std::string> SplitCommandLine(const char* cmd) {
  std::vector<std::string> args;
  if (!cmd) return args;
  const char* p = cmd;
  // The program name: quotes group blanks and are dropped, backslashes are plain.
  {
    std::string arg;
    bool inQuotes = false;
    while (*p && (inQuotes || (*p != ' ' && *p != '\t'))) {
      if (*p == '"') {
        inQuotes = !inQuotes;
      } else {
        arg += *p;
      }
      ++p;
    }
    args.push_back(arg);
  }
  // The arguments: 2n backslashes before a quote give n and the quote delimits;
  // 2n+1 give n and a literal quote; "" inside quotes is a literal quote.
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    std::string arg;
    bool inQuotes = false;
    while (*p) {
      if (!inQuotes && (*p == ' ' || *p == '\t')) break;
      if (*p == '\\') {
        size_t n = 0;
        while (*p == '\\') {
          ++n;
          ++p;
        }
        if (*p == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++p;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (*p == '"') {
        if (inQuotes && p[1] == '"') {
          arg += '"';
          p += 2;
        } else {
          inQuotes = !inQuotes;
          ++p;
        }
        continue;
      }
      arg += *p++;
    }
    args.push_back(arg);
  }
  return args;
}

namespace {

// One started program. Handles of the process and of its main thread share it; when
// the last goes while the program still runs, a thread waits for it so that it
// leaves no zombie.
struct ProcState {
  pid_t pid = -1;
  int pidfd = -1;
  std::mutex lock;
  bool reaped = false;
  bool terminated = false;
  DWORD termCode = 0;
  DWORD exitCode = STILL_ACTIVE;

  ~ProcState() {
    if (pidfd >= 0) close(pidfd);
    if (!reaped && pid > 0 && owner == getpid()) {
      pid_t p = pid;
      // A thread cannot be had when memory runs out: the program then stays a zombie
      // until this process ends, which is better than ending it from a destructor.
      try {
        std::thread([p] {
          int st;
          while (waitpid(p, &st, 0) < 0 && errno == EINTR) {
          }
        }).detach();
      } catch (const std::system_error&) {
        int st;
        waitpid(p, &st, WNOHANG);
      }
    }
  }
  pid_t owner = getpid();  // a forked copy does not own the parent's children
};

struct ProcessObject : Object {
  ProcessObject(Kind k, std::shared_ptr<ProcState> s) : Object(k), state(std::move(s)) {}
  std::shared_ptr<ProcState> state;
};

DWORD ExitCodeFromStatus(ProcState& s, int st) {
  if (WIFEXITED(st)) return static_cast<DWORD>(WEXITSTATUS(st));
  if (WIFSIGNALED(st)) {
    if (s.terminated) return s.termCode;
    switch (WTERMSIG(st)) {
      case SIGSEGV: case SIGBUS: return 0xC0000005u;   // access violation
      case SIGILL: return 0xC000001Du;                 // illegal instruction
      case SIGFPE: return 0xC0000094u;                 // integer divide by zero
      case SIGABRT: return 3u;                         // what abort() exits with
      default: return 0xC000013Au;                     // ended from outside
    }
  }
  return 1;
}

// Collects the program's status if it has ended; true when it has.
bool Reap(ProcState& s) {
  std::lock_guard<std::mutex> g(s.lock);
  if (s.reaped) return true;
  int st = 0;
  pid_t r;
  do {
    r = waitpid(s.pid, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == s.pid) {
    s.exitCode = ExitCodeFromStatus(s, st);
    s.reaped = true;
  } else if (r < 0) {
    // Not our child any more (collected elsewhere): it has ended, status unknown.
    s.exitCode = s.terminated ? s.termCode : 0;
    s.reaped = true;
  }
  return s.reaped;
}

std::shared_ptr<ProcState> StateOf(HANDLE h) {
  Kind k;
  if (!HandleKind(h, &k) || (k != Kind::Process && k != Kind::Thread)) {
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto obj = Get<ProcessObject>(h, k);
  return obj ? obj->state : nullptr;
}

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool IsRegularFile(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EndsWithNoCase(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// True when the last component of a Windows name carries an extension.
bool HasExtension(const std::string& win) {
  size_t slash = win.find_last_of("\\/:");
  size_t dot = win.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// Finds the host file of one Windows program name; "x.exe" also as "x" because
// the programs are ELF files without extension.
bool FindProgramFile(const std::string& win, std::string* host) {
  std::vector<std::string> names{win};
  if (!HasExtension(win)) names.insert(names.begin(), win + ".exe");
  for (const std::string& name : names) {
    std::string h;
    if (HostPath(name.c_str(), &h) && IsRegularFile(h)) {
      *host = h;
      return true;
    }
    if (EndsWithNoCase(name, ".exe")) {
      std::string bare = name.substr(0, name.size() - 4);
      if (HostPath(bare.c_str(), &h) && IsRegularFile(h)) {
        *host = h;
        return true;
      }
    }
  }
  return false;
}

// The program's host path; a bare name (no folder) is searched for the way
// Windows does. Sets the Windows error on failure.
bool ResolveProgram(const std::string& win, bool addSearch, std::string* host) {
  if (win.empty()) return Fail(ERROR_PATH_NOT_FOUND, false);
  bool bare = win.find_first_of("\\/:") == std::string::npos;
  if (!bare || !addSearch) {
    if (FindProgramFile(win, host)) return true;
    std::string h;
    size_t cut = win.find_last_of("\\/");
    if (cut != std::string::npos && cut > 0) {
      std::string dirWin = win.substr(0, cut);
      if (dirWin.size() == 2 && dirWin[1] == ':') dirWin += '\\';
      if (!HostPath(dirWin.c_str(), &h) || !IsDirectory(h)) return Fail(ERROR_PATH_NOT_FOUND, false);
    }
    return Fail(ERROR_FILE_NOT_FOUND, false);
  }
  std::vector<std::string> dirs;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = 0;
    std::string exe = self;
    dirs.push_back(WindowsPath(exe.substr(0, exe.rfind('/'))));
  }
  dirs.push_back(CurrentDirectory());
  // The system and Windows folders the root is made with.
  dirs.push_back("C:\\WINNT\\system32");
  dirs.push_back("C:\\WINNT");
  for (std::string dir : dirs) {
    if (dir.empty()) continue;
    if (dir.back() != '\\') dir += '\\';
    if (FindProgramFile(dir + win, host)) return true;
  }
  return Fail(ERROR_FILE_NOT_FOUND, false);
}

// Environment of a started program: the caller's block (or ours), plus what makes
// the child's layer see the same root, drives and sleep scale.
std::vector<std::string> ChildEnvironment(const char* block, const std::string& cmdLine,
                                          const std::string& cwdWin) {
  std::vector<std::string> env;
  if (block) {
    for (const char* p = block; *p; p += std::strlen(p) + 1) env.emplace_back(p);
  } else {
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  }
  auto set = [&env](const std::string& name, const std::string& value) {
    std::string prefix = name + "=";
    for (std::string& e : env) {
      if (e.compare(0, prefix.size(), prefix) == 0) {
        e = prefix + value;
        return;
      }
    }
    env.push_back(prefix + value);
  };
  std::string root = RootDir();
  set("KL_ROOT", root);
  for (char d = 'A'; d <= 'Z'; ++d) {
    std::string host;
    char win[4] = {d, ':', '\\', 0};
    if (!HostPath(win, &host)) continue;
    std::string standard = d == 'Z' ? "/" : root + "/" + static_cast<char>(d - 'A' + 'a');
    if (host != standard) set(std::string("KL_DRIVE_") + d, host);
  }
  std::string scale = SleepScaleSetting();
  if (!scale.empty()) set("KL_SLEEP_SCALE", scale);
  set("KL_COMMAND_LINE", cmdLine);
  set("KL_CWD", cwdWin);
  return env;
}

BOOL Spawn(LPCSTR appName, LPCSTR cmdLine, BOOL inherit, DWORD flags, LPVOID envBlock, LPCSTR curDir,
           const STARTUPINFOA* si, PROCESS_INFORMATION* pi) {
  if ((!appName || !*appName) && (!cmdLine || !*cmdLine)) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  if (flags & (CREATE_SUSPENDED | DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS)) {
    return Fail<BOOL>(ERROR_NOT_SUPPORTED, FALSE);
  }
  std::string line = cmdLine && *cmdLine ? cmdLine : appName;
  std::vector<std::string> args = SplitCommandLine(line.c_str());
  std::string host;
  if (appName && *appName) {
    if (!ResolveProgram(appName, false, &host)) return FALSE;
  } else if (!ResolveProgram(args[0], true, &host)) {
    // An unquoted program path with blanks: like Windows, try each longer prefix
    // that ends before a blank ("C:\Program Files\x.exe a" -> "C:\Program Files\x.exe").
    DWORD firstError = GetLastError();
    bool found = false;
    if (line[0] != '"') {
      for (size_t i = args[0].size() + 1; i <= line.size() && !found; ++i) {
        if (i < line.size() && line[i] != ' ' && line[i] != '\t') continue;
        if (line[i - 1] == ' ' || line[i - 1] == '\t') continue;
        found = ResolveProgram(line.substr(0, i), true, &host);
      }
    }
    if (!found) return Fail<BOOL>(firstError, FALSE);
  }
  std::string cwdWin = curDir && *curDir ? curDir : CurrentDirectory();
  std::string cwdHost;
  if (!HostPath(cwdWin.c_str(), &cwdHost) || !IsDirectory(cwdHost)) {
    if (curDir && *curDir) return Fail<BOOL>(ERROR_DIRECTORY, FALSE);
    cwdHost.clear();
  }

  std::vector<std::string> env = ChildEnvironment(static_cast<const char*>(envBlock), line, cwdWin);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  if (si && (si->dwFlags & STARTF_USESTDHANDLES) && inherit) {
    HANDLE std3[3] = {si->hStdInput, si->hStdOutput, si->hStdError};
    for (int i = 0; i < 3; ++i) {
      int fd;
      if (std3[i] && std3[i] != INVALID_HANDLE_VALUE && FileInfoForHandle(std3[i], &fd, nullptr, nullptr)) {
        posix_spawn_file_actions_adddup2(&fa, fd, i);
      }
    }
  }
  // Windows hands a new program none of the caller's handles unless asked to.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!cwdHost.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwdHost.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, host.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (rc == ENOEXEC) return Fail<BOOL>(ERROR_BAD_EXE_FORMAT, FALSE);
    return Fail<BOOL>(ErrorFromErrno(rc), FALSE);
  }
  auto state = std::make_shared<ProcState>();
  state->pid = pid;
#ifdef SYS_pidfd_open
  state->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
  if (pi) {
    pi->hProcess = NewHandle(std::make_shared<ProcessObject>(Kind::Process, state));
    pi->hThread = NewHandle(std::make_shared<ProcessObject>(Kind::Thread, state));
    pi->dwProcessId = static_cast<DWORD>(pid);
    pi->dwThreadId = static_cast<DWORD>(pid);  // the main thread's id is the process id
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace
}  // namespace kl

KLAPI int KLTestSplitCommandLine(LPCSTR cmdLine, char** argvOut, int maxArgs, char* storage,
                                 DWORD storageSize) noexcept try {
  std::vector<std::string> args = kl::SplitCommandLine(cmdLine);
  if (static_cast<int>(args.size()) > maxArgs) return kl::Fail(ERROR_INSUFFICIENT_BUFFER, -1);
  DWORD used = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].size() + 1 > storageSize - used) return kl::Fail(ERROR_INSUFFICIENT_BUFFER, -1);
    std::memcpy(storage + used, args[i].c_str(), args[i].size() + 1);
    argvOut[i] = storage + used;
    used += static_cast<DWORD>(args[i].size() + 1);
  }
  return static_cast<int>(args.size());
} KL_CATCH(-1)

KLAPI BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                          BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                          LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) noexcept try {
  if (!lpProcessInformation) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  return kl::Spawn(lpApplicationName, lpCommandLine, bInheritHandles, dwCreationFlags, lpEnvironment,
                   lpCurrentDirectory, lpStartupInfo, lpProcessInformation);
} KL_CATCH(FALSE)

namespace {
std::atomic<KL_EXEC_RECORDER> gExecRecorder{nullptr};
}  // namespace

KLAPI void KLTestSetExecRecorder(KL_EXEC_RECORDER recorder) noexcept { gExecRecorder.store(recorder); }

KLAPI UINT WinExec(LPCSTR lpCmdLine, UINT) noexcept try {
  if (!lpCmdLine || !*lpCmdLine) return ERROR_FILE_NOT_FOUND;
  if (KL_EXEC_RECORDER recorder = gExecRecorder.load()) {
    const std::vector<std::string> args = kl::SplitCommandLine(lpCmdLine);
    std::string host;
    if (!kl::ResolveProgram(args[0], true, &host))
      return GetLastError() == ERROR_PATH_NOT_FOUND ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    recorder(lpCmdLine);
    return 33;
  }
  PROCESS_INFORMATION pi{};
  if (!kl::Spawn(nullptr, lpCmdLine, FALSE, 0, nullptr, nullptr, nullptr, &pi)) {
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
      case ERROR_PATH_NOT_FOUND: return ERROR_PATH_NOT_FOUND;
      case ERROR_BAD_EXE_FORMAT: return ERROR_BAD_FORMAT;
      default: return 0;
    }
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 33;
} KL_CATCH(0u)

KLAPI DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) noexcept try {
  auto s = kl::StateOf(hHandle);
  if (!s) return WAIT_FAILED;
  int64_t deadline = dwMilliseconds == INFINITE ? -1 : kl::MonotonicMs() + dwMilliseconds;
  int pause = 1;
  for (;;) {
    if (kl::Reap(*s)) return WAIT_OBJECT_0;
    int64_t left = deadline < 0 ? 1000 : deadline - kl::MonotonicMs();
    if (left <= 0) return WAIT_TIMEOUT;
    if (s->pidfd >= 0) {
      pollfd p{s->pidfd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
    } else {
      // Without a process descriptor: look again with a growing pause.
      int step = static_cast<int>(left < pause ? left : pause);
      usleep(static_cast<useconds_t>(step) * 1000);
      if (pause < 20) pause *= 2;
    }
  }
} KL_CATCH(WAIT_FAILED)

KLAPI BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) noexcept try {
  if (!lpExitCode) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  if (hProcess == GetCurrentProcess()) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto obj = kl::Get<kl::ProcessObject>(hProcess, kl::Kind::Process);
  if (!obj) return FALSE;
  kl::Reap(*obj->state);
  std::lock_guard<std::mutex> g(obj->state->lock);
  *lpExitCode = obj->state->exitCode;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) noexcept try {
  if (hProcess == GetCurrentProcess()) _exit(static_cast<int>(uExitCode & 0xFF));
  auto obj = kl::Get<kl::ProcessObject>(hProcess, kl::Kind::Process);
  if (!obj) return FALSE;
  kl::Reap(*obj->state);
  std::lock_guard<std::mutex> g(obj->state->lock);
  if (obj->state->reaped) return kl::Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
  obj->state->terminated = true;
  obj->state->termCode = uExitCode;
  kill(obj->state->pid, SIGKILL);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI HANDLE GetCurrentProcess(void) noexcept { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }
KLAPI HANDLE GetCurrentThread(void) noexcept { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }
KLAPI DWORD GetCurrentProcessId(void) noexcept { return static_cast<DWORD>(getpid()); }
KLAPI DWORD GetCurrentThreadId(void) noexcept { return static_cast<DWORD>(syscall(SYS_gettid)); }
KLAPI void ExitProcess(UINT uExitCode) noexcept { std::exit(static_cast<int>(uExitCode & 0xFF)); }

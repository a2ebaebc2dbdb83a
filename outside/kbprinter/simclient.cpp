// The simulated printer's client: fork and exec without a shell, the first output
// line, a control connection with bounded waits.
#include "simclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace kbsim {
namespace {

// The limit for the first output line, for each control answer and for the program's end.
constexpr int kWaitMs = 5000;

// Reads until a line end or the time is up; false on end of file or time-out.
bool ReadLine(int fd, std::string* buffered, std::string* line, int waitMs) {
  // Each poll counts as 100 ms even when it returns early, so the limit is a number of rounds:
  // 5000 ms allows 50. Bytes after the line end stay in *buffered for the next call.
  for (int waited = 0;;) {
    size_t nl = buffered->find('\n');
    if (nl != std::string::npos) {
      *line = buffered->substr(0, nl);
      buffered->erase(0, nl + 1);
      return true;
    }
    if (waited >= waitMs) return false;
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, 100);
    waited += 100;
    if (n <= 0) continue;
    char buf[512];
    ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) return false;
    buffered->append(buf, static_cast<size_t>(got));
  }
}

}  // namespace

SimPrinter::~SimPrinter() {
  if (pid_ > 0) Stop();
}

bool SimPrinter::Start(const std::string& program, const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) {
    error_ = "pipe failed";
    return false;
  }
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers lead into the strings of all, which must stay unchanged until execv. Both are
  // built before the fork, so the child allocates nothing.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execv(program.c_str(), argv.data());
    // _exit skips the exit handlers and stdio buffers inherited from the parent.
    _exit(127);
  }
  // With this copy open, the pipe would never report end of file when the child dies without
  // printing.
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    error_ = "fork failed";
    return false;
  }
  std::string buffered, line;
  bool got = ReadLine(out[0], &buffered, &line, kWaitMs);
  close(out[0]);
  unsigned data = 0, control = 0;
  if (!got || std::sscanf(line.c_str(), "kbprinter data=%u control=%u", &data, &control) != 2) {
    error_ = "no ports reported: \"" + line + "\"";
    // There is no control connection yet, so Stop() waits for the program to end by itself and
    // kills it after the limit.
    Stop();
    return false;
  }
  dataPort_ = static_cast<uint16_t>(data);
  controlPort_ = static_cast<uint16_t>(control);
  control_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(controlPort_);
  if (control_ < 0 || connect(control_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    error_ = "cannot reach the control port";
    Stop();
    return false;
  }
  return true;
}

std::string SimPrinter::Command(const std::string& line) {
  if (control_ < 0) return "";
  std::string text = line + "\n";
  // A partial send counts as no answer.
  if (send(control_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return "";
  std::string answer;
  if (!ReadLine(control_, &pending_, &answer, kWaitMs)) return "";
  return answer;
}

// Returns -1 when nothing is running, so a second call is harmless.
int SimPrinter::Stop() {
  if (pid_ <= 0) return -1;
  if (control_ >= 0) {
    Command("quit");
    close(control_);
    control_ = -1;
  }
  int status = 0;
  for (int waited = 0; waited < kWaitMs; waited += 10) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    timespec ts{0, 10 * 1000000};
    nanosleep(&ts, nullptr);
  }
  kill(pid_, SIGKILL);
  // Blocks until the killed child is collected, so no zombie stays behind.
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

}  // namespace kbsim

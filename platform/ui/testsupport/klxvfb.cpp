/*
 * Finds a free X display number, starts a server on it as a child process and owns that process
 * until the object goes. Start checks the tools on PATH, then tries up to twenty numbers, polling
 * each server's socket until the display opens. A positive pid_ means a child still to be stopped
 * and reaped; Start and the destructor both go by it.
 */
#include "klxvfb.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <windows.h>

#include "klrun.h"
#include "klwin/uidisplay.h"

namespace kltest {

bool OnPath(const char* tool) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= p.size();) {
    const size_t end = std::min(p.find(':', at), p.size());
    if (access((p.substr(at, end - at) + "/" + tool).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

XServer::~XServer() {
  KLUiCloseDisplay();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

bool XServer::Start(const std::vector<std::string>& also) {
  bool tools = OnPath("Xvfb");
  for (const std::string& t : also) tools = tools && OnPath(t.c_str());
  if (!tools) {
    why_ = "Xvfb";
    for (const std::string& t : also) why_ += " or " + t;
    why_ += " is not installed";
    return false;
  }
  // The first number depends on the process id, so tests running at once tend to start apart: pid
  // 12345 begins at 90 + 45 = 135.
  for (int n = 90 + getpid() % 100, tries = 0; tries < 20; ++n, ++tries) {
    const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
    if (access(sock.c_str(), F_OK) == 0 || access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0)
      continue;
    display_ = ":" + std::to_string(n);
    pid_ = SpawnQuiet({"Xvfb", display_, "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    if (pid_ <= 0) break;
    // The server is up once its socket answers (an outside process: waited for, briefly).
    setenv("DISPLAY", display_.c_str(), 1);
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        // The child is reaped here, so its id must not be signalled or waited for again.
        pid_ = -1;
        break;
      }
      if (access(sock.c_str(), F_OK) == 0 && KLUiOpenDisplay()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  why_ = "Xvfb did not start";
  return false;
}

}  // namespace kltest

// A private X server (Xvfb) for the tests that show windows on a real display: it
// starts on a free display number, sets DISPLAY and opens the window manager's
// display on it; it is stopped again when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kltest {

class XServer {
 public:
  XServer() = default;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer();
  // True once the display is open; false with the reason in Why() when Xvfb (or a
  // tool named in also) is not installed or no server starts.
  bool Start(const std::vector<std::string>& also = {});
  const std::string& Why() const { return why_; }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_, why_;
};

bool OnPath(const char* tool);

}  // namespace kltest

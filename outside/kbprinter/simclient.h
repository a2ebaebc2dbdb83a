// Starting and steering the simulated printer kbprinter from a test or the monitor
// host: its two ports, one control command at a time, and its end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kbsim {

class SimPrinter {
 public:
  SimPrinter() = default;
  SimPrinter(const SimPrinter&) = delete;
  SimPrinter& operator=(const SimPrinter&) = delete;
  ~SimPrinter();

  // Starts the program (a host path) with the extra arguments and reads the ports it
  // reports; false (with the reason in Error()) when it does not start or report
  // within a few seconds.
  bool Start(const std::string& program, const std::vector<std::string>& args = {});
  // Sends one control command and returns its answer line ("ok ..." / "err ...";
  // "" when the printer does not answer).
  std::string Command(const std::string& line);
  // "quit", then waits for the program (killing it when it does not end). Returns
  // its exit status, -1 when it had to be killed.
  int Stop();

  uint16_t DataPort() const { return dataPort_; }
  uint16_t ControlPort() const { return controlPort_; }
  const std::string& Error() const { return error_; }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  uint16_t dataPort_ = 0, controlPort_ = 0;
  std::string error_, pending_;
};

}  // namespace kbsim

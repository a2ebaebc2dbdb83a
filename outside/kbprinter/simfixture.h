// The test fixture of the status chain: a fresh root with KBAPI.DLL in its system
// folder, a simulated printer "P1" whose port KBAPI finds in the registry, Sleep on
// the test scale 0 (the platform clock runs without waiting) and a short reply
// deadline.
#pragma once

#include <string>

#include "klroot.h"
#include "simclient.h"

namespace kbsim {

// Puts KBAPI.DLL into the root's system folder (its host path) and points it at the
// simulated printer's data port for the printer name, with the reply deadline in ms.
void InstallKbapi(const std::string& systemHostDir, const char* printer, uint16_t port, unsigned replyTimeoutMs);

class SimRoot : public kltest::RootTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A control command that must succeed; its answer after "ok".
  std::string Sim(const std::string& command);
  // Registers the printer's TargetKey HKCU ...\KLLTarget\<subkey> with its "Name".
  void AddTarget(const std::string& printer, const std::string& subkey = "0");
  // The TargetKey's path of AddTarget.
  static std::string TargetKey(const std::string& subkey = "0");

  static constexpr const char* kPrinter = "P1";
  static constexpr unsigned kReplyTimeoutMs = 250;
  SimPrinter sim_;
};

}  // namespace kbsim

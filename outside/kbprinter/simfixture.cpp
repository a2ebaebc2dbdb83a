/*
 * Prepares a test root in which the driver DLL talks to a freshly started simulated printer.
 * SetUp() builds the root, starts the simulator and then writes its data port and the reply
 * timeout to the registry, since the port is known only once the program runs. TearDown() undoes
 * this in reverse order.
 */
#include "simfixture.h"

#include <filesystem>

#include <windows.h>

namespace kbsim {

void InstallKbapi(const std::string& system, const char* printer, uint16_t dataPort, unsigned replyTimeoutMs) {
  std::filesystem::create_directories(system);
  // Overwrites, so a repeated call does not fail on the existing copy.
  std::filesystem::copy_file(kltest::DriverDir() + "/KBAPI.DLL", system + "/KBAPI.DLL",
                             std::filesystem::copy_options::overwrite_existing);
  HKEY key;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Kolva\\KBAPI\\Ports", &key), ERROR_SUCCESS);
  DWORD port = dataPort;
  RegSetValueExA(key, printer, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Kolva\\KBAPI", &key), ERROR_SUCCESS);
  DWORD timeout = replyTimeoutMs;
  RegSetValueExA(key, "ReplyTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), sizeof timeout);
  RegCloseKey(key);
}

void SimRoot::SetUp() {
  RootTest::SetUp();
  KLTestSetSleepScale(0);
  ASSERT_TRUE(sim_.Start(kltest::DriverDir() + "/kbprinter")) << sim_.Error();
  InstallKbapi(HostPath("C:\\WINNT\\system32"), kPrinter, sim_.DataPort(), kReplyTimeoutMs);
}

void SimRoot::TearDown() {
  sim_.Stop();
  KLTestSetSleepScale(1);
  RootTest::TearDown();
}

std::string SimRoot::Sim(const std::string& command) {
  std::string answer = sim_.Command(command);
  // A refused command marks the test failed but lets it continue.
  EXPECT_EQ(answer.substr(0, 2), "ok") << command << " -> " << answer;
  // Skips "ok" and the space: "ok 12" gives "12", a bare "ok" gives "".
  return answer.size() > 3 ? answer.substr(3) : "";
}

std::string SimRoot::TargetKey(const std::string& subkey) {
  return "software\\KOLVA\\PWT3\\PWTData\\KLLTarget\\" + subkey;
}

void SimRoot::AddTarget(const std::string& printer, const std::string& subkey) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, TargetKey(subkey).c_str(), &key), ERROR_SUCCESS);
  RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(printer.c_str()),
                 static_cast<DWORD>(printer.size() + 1));
  // The size passed above includes the terminating zero, as REG_SZ data requires.
  RegCloseKey(key);
}

}  // namespace kbsim

// Fresh root folders for tests and the build's folders.
#include "klroot.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <windows.h>

namespace kltest {

// The environment wins (a test may point elsewhere); the build's own folders otherwise,
// so a test program also runs outside CTest.
static std::string Env(const char* name, const char* fallback) {
  // A variable set to nothing counts as unset.
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::string DriverDir() { return Env("KL_DRIVER_DIR", KL_BUILD_DRIVER_DIR); }
std::string SourceDir() { return Env("KL_SOURCE_DIR", KL_BUILD_SOURCE_DIR); }
std::string BinaryDir() { return Env("KL_BINARY_DIR", KL_BUILD_BINARY_DIR); }

std::string ArtefactPath(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(BinaryDir()) / "artefacts";
  std::error_code ignored;
  // A folder that already exists is no error, and a failure here only shows when the caller opens
  // the file.
  std::filesystem::create_directories(dir, ignored);
  return (dir / name).string();
}

void RootTest::SetUp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "klroot-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs a writable string of its own.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  // Set before the platform call: googletest runs TearDown even after a failed SetUp, and the
  // folder is then still removed.
  root_ = tmpl;
  ASSERT_TRUE(KLPlatformSetRoot(root_.c_str()));
}

void RootTest::TearDown() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of TearDown.
  std::filesystem::remove_all(root_, ec);
}

std::string RootTest::HostPath(const std::string& winPath) const {
  char buf[4096];
  // A path that cannot be mapped, or does not fit the buffer, must not be taken for a host path,
  // so the caller gets "".
  if (!KLMapPathToHost(winPath.c_str(), buf, sizeof buf)) return "";
  return buf;
}

void RootTest::WriteFile(const std::string& hostPath, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
  std::ofstream f(hostPath, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string RootTest::ReadFile(const std::string& hostPath) {
  std::ifstream f(hostPath, std::ios::binary);
  // A missing file reads as "", the same as an empty one.
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace kltest

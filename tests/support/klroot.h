// Test helpers: a fresh Windows root per test, and the build's folders.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kltest {

// The build's driver directory, source tree and binary tree (from the environment
// CTest gives every test).
std::string DriverDir();
std::string SourceDir();
std::string BinaryDir();
// A file in the build's folder of test artefacts (BinaryDir()/artefacts, made when
// missing): pictures a person looks at after the run.
std::string ArtefactPath(const std::string& name);

// Makes a new empty root folder and points the platform layer at it; removes it in
// TearDown. Host paths under the root: HostPath("C:\\x").
class RootTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string root_;
  // The host path of a Windows path under this root.
  std::string HostPath(const std::string& winPath) const;
  // Writes a whole file (host path).
  static void WriteFile(const std::string& hostPath, const std::string& bytes);
  static std::string ReadFile(const std::string& hostPath);
};

}  // namespace kltest

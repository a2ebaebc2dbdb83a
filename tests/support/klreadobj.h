// Test helper: the resources of a PE32 DLL as llvm-readobj lists them, an
// independent reader of what the platform's resource functions find.
#pragma once

#include <string>
#include <vector>

namespace kltest {

// One resource: type and name ("#<id>" for integers), language, bytes.
struct ReadobjResource {
  std::string type, name;
  int lang = -1;
  std::string data;
};

// The path of llvm-readobj the build found ("" when none).
std::string ReadobjPath();
// Every resource of the DLL; *total (when given) gets the count llvm-readobj states.
std::vector<ReadobjResource> ReadobjResources(const std::string& dll, int* total = nullptr);

}  // namespace kltest

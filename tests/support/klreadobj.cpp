// The resources of a PE32 DLL as llvm-readobj --coff-resources prints them.
#include "klreadobj.h"

#include <algorithm>
#include <regex>
#include <sstream>

#include "klrun.h"

namespace kltest {
namespace {

// "#<id>" for an integer type or name, else the name.
std::string Key(const std::string& line) {
  // A line such as "Type: VERSIONINFO (ID 16) [" gives "#16" and "Name: ID 1 [" gives "#1"; a line
  // with neither form gives its text, or "?" when that does not fit either.
  std::smatch m;
  if (std::regex_search(line, m, std::regex(R"(\(ID (\d+)\))")) ||
      std::regex_search(line, m, std::regex(R"(: ID (\d+) \[)"))) {
    return "#" + m[1].str();
  }
  if (std::regex_search(line, m, std::regex(R"(: (\S+) \[)"))) return m[1].str();
  return "?";
}

}  // namespace

std::string ReadobjPath() {
  // CMake's find_program leaves a value ending in NOTFOUND when it finds nothing, which becomes ""
  // here.
  std::string p = KL_BUILD_LLVM_READOBJ;
  return p.find("NOTFOUND") == std::string::npos ? p : "";
}

std::vector<ReadobjResource> ReadobjResources(const std::string& dll, int* total) {
  std::vector<ReadobjResource> out;
  if (ReadobjPath().empty()) return out;
  ProgramRun run = RunProgram(ReadobjPath(), {"--coff-resources", dll}, {});
  std::istringstream in(run.out);
  std::string type, name, s;
  bool inData = false;
  while (std::getline(in, s)) {
    std::smatch m;
    if (s.find("Total Number of Resources:") != std::string::npos) {
      if (total) *total = std::stoi(s.substr(s.find(':') + 1));
    } else if (s.find(" Type: ") != std::string::npos) {
      type = Key(s);
    } else if (s.find(" Name: ") != std::string::npos) {
      name = Key(s);
    } else if (s.find(" Language: ") != std::string::npos) {
      // The language line completes a resource. Type and name stay set, so a second language under
      // the same name gets them too; substr(1) drops the "#" of "#1033".
      out.push_back({type, name, std::stoi(Key(s).substr(1)), ""});
    } else if (s.find("Data (") != std::string::npos) {
      inData = true;
    } else if (inData && !out.empty() &&
               std::regex_search(s, m, std::regex(R"(^\s*[0-9A-F]{4}: ((?:[0-9A-F]{2,8} ?)+))"))) {
      std::string hex = m[1].str();
      hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
      // Two digits make a byte: "3031" adds 0x30 and 0x31 to the resource listed last.
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.back().data += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    } else if (inData && s.find(')') != std::string::npos) {
      // Tested after the row pattern, so a ")" in a row's character column does not end the data.
      inData = false;
    }
  }
  return out;
}

}  // namespace kltest

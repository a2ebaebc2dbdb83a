// klpdump: prints the printer stream of a port file (what klprint -o writes) item by
// item as the stream reader reads it: job-language lines, page-language commands
// with their parameters and the size of their data, compact commands, text and the
// form feeds that end the pages (numbered from 1), and says where and why a damaged
// stream stops. Exit status 0 when the file was read to its end, 1 on an unreadable,
// empty or damaged stream, 2 on bad arguments.
//
//   klpdump [-q] FILE | --help
//
// FILE is a host path; nothing else is read or written.
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <string>

#include "kplread.h"

namespace {

constexpr const char* kUsage =
    "usage: klpdump [-q] FILE\n"
    "Prints the printer stream in FILE (a port file, or what klprint -o writes) one item a\n"
    "line: its offset, then a job-language line, a page-language command (its parameters,\n"
    "name and group, and the size of its data), a compact command, text, or the form feed\n"
    "that ends a page (pages numbered from 1); at the end the number of each command.\n"
    "  -q      print only the pages and the numbers of the commands\n"
    "  --help  print this help and exit\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Bytes as they can be read on a terminal: printable ASCII as it is, others as \xHH.
std::string Shown(const std::string& bytes, size_t limit = 200) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (bytes.size() > limit) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

int Main(int argc, char** argv) {
  bool quiet = false;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "-q")) {
      quiet = true;
    } else if (argv[i][0] == '-' && argv[i][1]) {
      std::fprintf(stderr, "klpdump: unknown option %s\n", argv[i]);
      return Usage();
    } else if (file) {
      std::fprintf(stderr, "klpdump: one file at a time (%s, %s)\n", file, argv[i]);
      return Usage();
    } else {
      file = argv[i];
    }
  }
  if (!file) {
    std::fputs("klpdump: no FILE given\n", stderr);
    return Usage();
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    std::fprintf(stderr, "klpdump: %s: cannot read the file\n", file);
    return 1;
  }
  if (bytes.empty()) {
    std::fprintf(stderr, "klpdump: %s: the file is empty\n", file);
    return 1;
  }

  std::printf("== %s: %zu bytes\n", file, bytes.size());
  long page = 1;
  size_t pageItems = 0;
  std::map<std::string, size_t> counts;
  const kplread::Result r = kplread::Read(bytes, true, {}, [&](const kplread::Item& it) {
    ++pageItems;
    std::string line;
    switch (it.kind) {
      case kplread::Kind::KjlLine: line = "KJL      " + Shown(it.text); break;
      case kplread::Kind::Command: {
        line = "command  " + Shown(it.text);
        if (!it.data.empty()) line += "  + " + std::to_string(it.data.size()) + " bytes of data";
        ++counts[it.name + it.group];
        break;
      }
      case kplread::Kind::Compact: {
        line = "compact  " + it.name;
        for (const std::string& p : it.params) line += " " + p;
        ++counts[it.name];
        break;
      }
      case kplread::Kind::FormFeed:
        line = "form feed: page " + std::to_string(page) + " ends";
        if (quiet) std::printf("page %ld: %zu items\n", page, pageItems);
        ++page;
        pageItems = 0;
        break;
      case kplread::Kind::Text: line = "text     " + Shown(it.data); break;
      case kplread::Kind::Raw: line = "raw      " + Shown(it.data); break;
    }
    if (!quiet) std::printf("%08zx  %s\n", it.offset, line.c_str());
  });
  std::printf("%ld pages;", page - 1);
  for (const auto& [name, n] : counts) std::printf(" %zu %s", n, name.c_str());
  std::printf("\n");
  if (!r.ok) {
    std::fflush(stdout);
    std::fprintf(stderr, "klpdump: %s: the stream stops at offset %zu: %s\n", file, r.consumed, r.error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("klpdump: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "klpdump: %s\n", e.what());
  }
  return 1;
}

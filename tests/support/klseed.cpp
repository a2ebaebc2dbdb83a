// The seed of seeded random tests: TestSeed and SeedScope.
#include "klseed.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kltest {
namespace {

std::string Describe(unsigned seed) {
  return "seed " + std::to_string(seed) + " (KL_TEST_SEED=" + std::to_string(seed) + " replays it)";
}

}  // namespace

unsigned TestSeed(unsigned fallback) {
  const char* s = std::getenv("KL_TEST_SEED");
  if (!s || !*s) return fallback;
  char* end = nullptr;
  unsigned long v = std::strtoul(s, &end, 0);
  // A value that is not a number is a mistake of the caller: say so, keep the default.
  if (*end) {
    std::fprintf(stderr, "KL_TEST_SEED=%s is not a number; seed %u used\n", s, fallback);
    return fallback;
  }
  return static_cast<unsigned>(v);
}

SeedScope::SeedScope(unsigned fallback, const char* file, int line)
    : value_(TestSeed(fallback)), trace_(file, line, Describe(value_)) {
  std::printf("%s\n", Describe(value_).c_str());
  ::testing::Test::RecordProperty("seed", std::to_string(value_));
}

}  // namespace kltest

// The seed of a seeded random test: KL_TEST_SEED_SCOPE.
//
// Every seeded test has a fixed default seed, so a run is the same on every machine.
// The environment variable KL_TEST_SEED (decimal or 0x hex) replaces it, to replay
// a failure alone or to explore other seeds. The seed in use is printed when the
// test starts, named in every failure message of its scope and recorded as the
// test's "seed" property.
#pragma once

#include <gtest/gtest.h>

namespace kltest {

// The seed to use: KL_TEST_SEED when set, else fallback.
unsigned TestSeed(unsigned fallback);

class SeedScope {
 public:
  SeedScope(unsigned fallback, const char* file, int line);
  unsigned value() const { return value_; }
  operator unsigned() const { return value_; }

 private:
  unsigned value_;
  ::testing::ScopedTrace trace_;
};

}  // namespace kltest

// Declares `var`, the seed of this scope: KL_TEST_SEED_SCOPE(seed, 20240611);
#define KL_TEST_SEED_SCOPE(var, fallback) ::kltest::SeedScope var((fallback), __FILE__, __LINE__)

// Byte-building helpers of the sample model's generator: failing the run, and
// appending or patching packed little-endian values in a record (Fail, Append, Put).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace klsample {

using Bytes = std::vector<uint8_t>;

// The generator runs at build time: a table that cannot be written stops the build.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "klmodelgen: %s\n", what);
  std::exit(1);
}

// Appends a packed record and returns its offset.
template <class T>
size_t Append(Bytes& out, const T& v) {
  size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &v, sizeof(T));
  return at;
}

// Overwrites the value at a known offset (a table offset filled in later).
template <class T>
void Put(Bytes& out, size_t at, const T& v) {
  std::memcpy(out.data() + at, &v, sizeof(T));
}

}  // namespace klsample

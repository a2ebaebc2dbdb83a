// Test helpers of the journal tests: byte strings from hex text, and a little-endian
// byte builder that writes records field by field without the format's structures.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kljtest {

using Bytes = std::vector<uint8_t>;

// "03 02 0A000000" -> {0x03, 0x02, 0x0A, 0, 0, 0}; blanks and '|' separate nothing.
inline Bytes Hex(const char* text) {
  Bytes out;
  int hi = -1;
  for (const char* p = text; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9') v = *p - '0';
    else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

// Appends little-endian fields.
class Builder {
 public:
  Builder& u8(uint32_t v) { b_.push_back(static_cast<uint8_t>(v)); return *this; }
  Builder& u16(uint32_t v) { return u8(v).u8(v >> 8); }
  Builder& u32(uint32_t v) { return u16(v).u16(v >> 16); }
  Builder& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  Builder& rect(int32_t l, int32_t t, int32_t r, int32_t b) { return i32(l).i32(t).i32(r).i32(b); }
  Builder& zeros(size_t n) { b_.insert(b_.end(), n, 0); return *this; }
  Builder& bytes(const Bytes& v) { b_.insert(b_.end(), v.begin(), v.end()); return *this; }
  Builder& str(const char* s) { while (*s) u8(static_cast<uint8_t>(*s++)); return *this; }
  size_t size() const { return b_.size(); }
  const Bytes& get() const { return b_; }
  // Overwrites a u16 or u32 at `at` (for records whose sizes are known only later).
  void put16(size_t at, uint32_t v) { b_[at] = static_cast<uint8_t>(v); b_[at + 1] = static_cast<uint8_t>(v >> 8); }
  void put32(size_t at, uint32_t v) { put16(at, v); put16(at + 2, v >> 16); }

 private:
  Bytes b_;
};

}  // namespace kljtest

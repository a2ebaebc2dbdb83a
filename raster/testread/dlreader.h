// A reader of the rasteriser's output, written from the record descriptions alone
// for the tests: it checks the output procedure's calls (sections announced with
// their length, chunks of 1 to 2048 bytes, the closing byte sum), parses every
// section to its last byte, and checks that every id a band draws with was
// downloaded before and not deleted since.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace dlread {

struct Call {
  uint32_t code = 0;
  uint32_t band = 0;
  uint32_t length = 0;
  bool nullData = true;
  std::vector<uint8_t> data;
};

struct Record {
  uint8_t op = 0;
  std::vector<uint32_t> f;        // the record's fields in wire order (bytes 00 left out)
  std::vector<uint8_t> payload;   // data after the fixed fields, padding left out
};

struct Section {
  uint16_t band = 0;
  bool download = false;
  uint32_t announced = 0;
  std::vector<uint32_t> chunks;  // sizes of the 0x100 / 0x102 calls
  std::vector<uint8_t> bytes;    // the whole section, checksum included
  std::vector<Record> records;
};

struct Limits {
  uint32_t bandHeight = 256;  // rows must be below it
  uint32_t width = 65536;     // columns must be below it
};

class Reader {
 public:
  explicit Reader(Limits limits = {}) : limits_(limits) {}
  // Reads a run of calls; false with error() set at the first fault.
  bool Read(const std::vector<Call>& calls);
  const std::vector<Section>& sections() const { return sections_; }
  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& what);
  bool ParseSection(Section& s);
  bool ParseDownload(const uint8_t* p, size_t n, Section& s);
  bool ParseBand(const uint8_t* p, size_t n, Section& s);

  Limits limits_;
  std::vector<Section> sections_;
  std::string error_;
  std::set<uint32_t> patterns_, palettes_, cached_;
  bool bandEnded_ = false;
  int lastBand_ = -1;
};

// The output procedure tests hand to the rasteriser: records every call.
struct Capture {
  std::vector<Call> calls;
  static uint32_t Proc(uint32_t code, uint32_t band, const uint8_t* data, uint32_t length, void* user,
                       void* extra);
  // Opcodes of every record of every band section, in order.
  std::vector<uint8_t> BandOpcodes(const Reader& r) const;
};

}  // namespace dlread

// Fuzz target of the journal reader: the record walk with and without order checks
// and page-scoped glyph ids, over a bare stream or one cut into spooler buffers and
// pages, and the descriptions of every record it accepts.
//
// Input: byte 0 options (bit 0 check order, bit 1 page-scoped glyphs, bit 2 spooler
// buffers, bit 3 spooler pages), byte 1 the buffer length in units of 4 bytes less
// one, then the stream.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "reader.h"
#include "spoolwalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const size_t step = (static_cast<size_t>(data[1]) + 1) * 4;
  data += 2;
  size -= 2;
  klj::Options options;
  options.checkOrder = flags & 1;
  options.pageScopedGlyphs = flags & 2;
  klj::Reader reader(options);
  size_t described = 0;
  auto visit = [&](const klj::Record& rec) {
    described += klj::Describe(rec).size();
    for (const klj::Body& b : rec.bodies) described += klj::DescribeBody(b).size();
    return true;
  };
  if (!(flags & 4)) {
    if (reader.Walk(data, size, visit)) (void)reader.Finish();
    return 0;
  }
  // Spooler buffers of `step` bytes; with bit 3 every other run of 4 buffers is a page.
  klj::SpoolStream s;
  s.data.assign(data, data + size);
  for (size_t at = 0; at < size; at += step) {
    s.chunkStarts.push_back(at);
    s.chunkFileOffsets.push_back(at + 24);
  }
  if (flags & 8)
    for (size_t at = 0, n = 1; at < size; at += 8 * step, ++n)
      s.pages.push_back({static_cast<DWORD>(n), at, std::min(size, at + 4 * step)});
  klj::Error error;
  if (klj::WalkSpoolStream(s, reader, visit, &error)) (void)reader.Finish();
  for (size_t at : s.chunkStarts) described += klj::FileOffset(s, at);
  volatile size_t sink = described;
  (void)sink;
  return 0;
}

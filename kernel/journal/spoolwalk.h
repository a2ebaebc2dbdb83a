// The journal in a spool file: reads the file through the platform's spool-file
// reader into one stream of its data chunks with the spooler buffer boundaries and
// page marks (klj::ReadSpoolFile, klj::FileOffset), and walks that stream checking
// the framing the spooler-side hooks rely on (klj::WalkSpoolStream).
#pragma once

#include <vector>

#include "reader.h"

namespace klj {

struct SpoolStream {
  DWORD jobId = 0;
  std::vector<BYTE> data;                 // the data chunks, joined in file order
  std::vector<size_t> chunkStarts;        // stream offset of each data chunk (ascending)
  std::vector<size_t> chunkFileOffsets;   // file offset of each data chunk's first byte
  struct Page {
    DWORD number;                         // the page marks' number
    size_t start, end;                    // stream offsets of its start and end marks
  };
  std::vector<Page> pages;                // in file order
  size_t reservedChunks = 0;              // chunks of reserved tags, passed over
};

// Reads the spool file at a Windows path. false with *error (BadContainer and the
// platform's reason) when the file cannot be opened, a chunk is damaged or the page
// marks do not pair up (a start inside a page, an end of another page, a file that
// ends inside a page).
[[nodiscard]] bool ReadSpoolFile(const char* winPath, SpoolStream* out, Error* error);

// The file offset of a stream offset (the end of the data maps past the last chunk).
size_t FileOffset(const SpoolStream& s, size_t streamOffset);

// Walks the stream with `reader` (the data as one piece with its buffer boundaries)
// and checks that no start-document or reset record lies inside a spooler page and
// that each journal page lies whole inside one spooler page. false with *error
// (the reader's error, or BadFraming at the record's stream offset).
[[nodiscard]] bool WalkSpoolStream(const SpoolStream& s, Reader& reader, const Visitor& visit, Error* error);

}  // namespace klj

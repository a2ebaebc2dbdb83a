// The journal in a spool file: reads the file through the platform's spool-file
// reader into one stream of its data chunks with the spooler buffer boundaries and
// page marks (klj::ReadSpoolFile, klj::FileOffset), and walks that stream checking
// the framing the spooler-side hooks rely on (klj::WalkSpoolStream).
#pragma once

#include <functional>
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

// A stretch of the journal walked as one piece of the document: the data between
// two page marks of the spool file (or before the first and after the last).
struct SpoolPiece {
  size_t base = 0;                         // stream offset of its first byte
  size_t size = 0;
  std::vector<size_t> chunkStarts;         // its spooler buffers, as offsets in the piece (the first 0)
  long spoolerPage = -1;                   // the spooler page it lies in (0-based); -1 outside pages
  std::vector<size_t> pieceBases;          // stream offset of every piece walked so far, by piece number
};

// What the spool file held, counted while it was walked.
struct SpoolFileCounts {
  DWORD jobId = 0;
  size_t chunks = 0;                       // non-empty data chunks (spooler buffers)
  size_t bytes = 0;                        // journal bytes
  size_t pages = 0;                        // spooler pages
};

using PieceVisitor = std::function<bool(const Record&, const SpoolPiece&)>;

// Walks the journal of the spool file at a Windows path as ReadSpoolFile and
// WalkSpoolStream do together, holding only one piece (one spooler page) in memory:
// the reader walks each piece with its buffer boundaries; record offsets are the
// piece's (add piece.base), references name a piece by number (piece.pieceBases).
// The framing checks are WalkSpoolStream's; a record that crosses a page mark is
// cut by it and fails the walk. false with *error (stream offsets, piece 0).
[[nodiscard]] bool WalkSpoolFile(const char* winPath, Reader& reader, const PieceVisitor& visit,
                                 SpoolFileCounts* counts, Error* error);

}  // namespace klj

// Journal reader for tools and tests: walks a page journal record by record by the
// kinds and size fields alone, checks every length, count and reference against the
// bytes it holds, and reports each record with its body objects (klj::Reader,
// klj::KindName, klj::Describe, klj::DescribeBody). It reads a bare journal stream (a
// page file) or the data of a spool file (klj::WalkSpoolFile, spoolwalk.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kl/journal.h"

namespace klj {

// What stopped a walk.
enum class Status : uint16_t {
  Ok = 0,
  Truncated,     // a record's fixed header or fixed part ends past the bytes held
  PastEnd,       // a size or count field reaches past the bytes held
  UnknownKind,   // a kind without a record class
  BadSize,       // a size field disagrees with what the bytes it announces say
  BadValue,      // a field holds a value the format does not allow
  BadReference,  // a negative ObjectRef names no earlier body of its kind
  BadOrder,      // records out of page order (Options::checkOrder)
  BadFraming,    // a spool-stream record does not start a spooler buffer or is split
  BadContainer,  // the spool file around the journal is damaged
};

const char* StatusName(Status status);

// The four object tables a body belongs to.
enum class BodyKind : uint8_t { Pen = 0, Brush = 1, Glyph = 2, Bitmap = 3 };
const char* BodyKindName(BodyKind kind);

// One ObjectRef field of a record and what it brought.
struct Body {
  BodyKind kind = BodyKind::Pen;
  const char* field = "";        // "pen", "brush", "glyph", "source", "mask"
  ObjectRef ref = 0;             // the size field as written
  size_t offset = 0;             // inline body or side-file name: its offset in the piece
  size_t bytes = 0;              // bytes it takes behind the header (0 for a reference)
  const BYTE* data = nullptr;    // inline body (nullptr for references and side files)
  DWORD id = 0;                  // the body's id (low 31 bits of its first i32), or the id named
  bool stored = false;           // an inline body entered in its table under its id
  size_t definedPiece = 0;       // reference: the piece and offset of the body it names
  size_t definedAt = 0;
  std::string sideFile;          // ObjectRef 1 in a bitmap field
  bool inOldPath = false;        // taken inside an old-style path: sizes only, as the readers do
};

// One record (or, with kind 0, a run of raw printer data of a raster job part).
struct Record {
  size_t offset = 0;             // offset of its first byte in the piece
  size_t size = 0;               // bytes it takes, header and everything behind it
  WORD kind = 0;
  const BYTE* bytes = nullptr;
  long page = -1;                // 0-based page of the document; -1 outside pages
  std::vector<Body> bodies;
};

struct Options {
  // Check the order the recorder writes: pages do not nest, drawing records lie in a
  // page, a path group holds only path data, a clip of kind -4 follows a clip path of
  // the same page, and the document does not end inside a page or path.
  bool checkOrder = true;
  // Pages may be reordered: glyph ids live for one page.
  bool pageScopedGlyphs = false;
  // Object-table capacities (pen, brush, glyph, bitmap) until a StartDocRecord or
  // ResetPDEVRecord gives its own; bodies with a larger id are not entered.
  DWORD capacity[4] = {0, 0, KLJS_GLYPH_CACHE_DEFAULT, 0};
};

struct Error {
  Status status = Status::Ok;
  size_t piece = 0;              // which Walk call
  size_t offset = 0;             // offset in that piece of the record at fault
  std::string message;           // names the record, the field and the offending values
};

// Called for every record; returning false stops the walk (that is not an error).
using Visitor = std::function<bool(const Record&)>;

// A document's walk: one or more pieces (the journal of a spool file, or the page
// files of one job in order) share the object tables and the page state.
class Reader {
 public:
  explicit Reader(const Options& options = Options());

  // Walks [data, data + size) to its end, record by record. chunkStarts, when given,
  // holds the ascending offsets in the piece at which spooler buffers begin (the
  // first is 0): then the framing of the records the spooler-side hooks take apart is
  // checked, and a raster job part's raw data is passed over buffer by buffer up to
  // the next record. Result: true when the walk reached the end of the piece exactly
  // (or the visitor stopped it); false with error() set, no byte past data + size
  // having been read.
  [[nodiscard]] bool Walk(const BYTE* data, size_t size, const Visitor& visit,
                          const std::vector<size_t>* chunkStarts = nullptr);
  // Ends the document: with checkOrder, false when it ends inside a page or a path.
  [[nodiscard]] bool Finish();

  const Error& error() const { return error_; }
  size_t records() const { return records_; }
  long pages() const { return pages_; }

 private:
  struct Defined {
    size_t piece, offset;
  };
  struct Cursor;
  // The table of record kinds (reader.cpp): each kind's parse, order rule and state change.
  friend struct KindTable;

  bool Fail(Status status, size_t offset, std::string message);
  bool ParseRecord(const BYTE* data, size_t size, size_t off, const std::vector<size_t>* chunks, Record& rec);
  bool CheckOrder(const Record& rec);
  bool TakeBody(Cursor& c, BodyKind kind, const char* field, ObjectRef ref, Record& rec);
  bool CheckPen(const Cursor& c, const BYTE* p, size_t n);
  bool CheckBrush(const Cursor& c, const BYTE* p, size_t n);
  bool CheckBitmap(const Cursor& c, const BYTE* p, size_t n, bool mask, const char* what);
  bool CheckGlyph(const Cursor& c, const BYTE* p, size_t n);
  bool PointData(Cursor& c, DWORD objectType, bool points32, unsigned long long count, const char* what);
  void StartDocument(const BYTE* settings);

  Options options_;
  Error error_;
  size_t piece_ = 0;             // pieces walked so far
  size_t records_ = 0;
  long pages_ = 0;               // StartPageRecords of the document
  bool inPage_ = false;
  bool inNewPath_ = false;
  bool clipPathOnPage_ = false;
  unsigned oldPathDepth_ = 0;
  bool rawPart_ = false;         // the current job part is raster data, not a journal
  DWORD capacity_[4];
  std::unordered_map<DWORD, Defined> tables_[4];
};

// The name of a record kind ("TextOutRecord"), "raw data" for 0, NULL when unknown.
const char* KindName(WORD kind);
// One line of the record's key fields (no offset, no kind name, no bodies).
std::string Describe(const Record& rec);
// One line on a body: an inline body's fields, or what a reference or side file names.
std::string DescribeBody(const Body& body);

}  // namespace klj

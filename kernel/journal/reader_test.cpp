// The journal reader's walk: well-formed documents, a table of broken streams named
// after what they break, the invariants end-to-end tests rely on, truncation at every
// length and seeded random documents.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>

#include "reader.h"
#include "testwriter.h"
#include "klseed.h"

namespace {

using kljtest::Bytes;
using kljtest::JWriter;
using kljtest::Written;

// Test documents are built by JWriter, which keeps its own list of each record's offset, size and
// kind, and WalkBytes runs the reader over them and gathers what it reports into a WalkResult. The
// tests compare that result with the writer's list, so reader and writer check each other.
// ExpectInvariants needs no such list: it tests the walked records against the raw bytes. The
// table of broken streams mostly patches valid records in place and expects an exact status and
// record offset. The truncation and random tests apply the same checks to many generated streams.
struct WalkResult {
  bool ok = false;
  bool finished = false;
  klj::Error error;
  std::vector<klj::Record> records;
};

// Walks a heap copy of exactly the stream's size, so that a read past the end is
// caught by the sanitizer.
WalkResult WalkBytes(const Bytes& bytes, const klj::Options& options = klj::Options()) {
  // An empty stream still gets a one-byte block, so the reader receives a real pointer together
  // with size 0.
  std::unique_ptr<BYTE[]> copy(new BYTE[bytes.size() ? bytes.size() : 1]);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  klj::Reader reader(options);
  WalkResult r;
  r.ok = reader.Walk(copy.get(), bytes.size(), [&](const klj::Record& rec) {
    klj::Record keep = rec;
    // Offsets, sizes and ids stay in the kept record, so later checks look bytes up in the
    // caller's stream by offset instead of through these pointers.
    keep.bytes = nullptr;  // the copy goes away
    for (auto& b : keep.bodies) b.data = nullptr;
    r.records.push_back(keep);
    return true;
  });
  // Finish runs only after a successful walk, so a walk failure keeps its own error. The error is
  // read after this line and therefore also covers a failure reported by Finish.
  r.finished = r.ok && reader.Finish();
  r.error = reader.error();
  return r;
}

// The invariants every walk of a whole document keeps: records follow one another
// from offset 0 to the end exactly, and every negative reference names an inline body
// of the same kind and id that came earlier.
void ExpectInvariants(const Bytes& bytes, const std::vector<klj::Record>& records) {
  size_t at = 0;
  std::map<size_t, std::pair<klj::BodyKind, DWORD>> inlineBodies;
  for (const klj::Record& rec : records) {
    // A fatal assertion leaves only this helper, not the test that called it. It stops here
    // because one wrong offset would make all later comparisons meaningless.
    ASSERT_EQ(rec.offset, at) << "record " << klj::KindName(rec.kind);
    at += rec.size;
    for (const klj::Body& b : rec.bodies) {
      // Only bodies that really lie in the stream are entered. Sizes inside an old-style path
      // merely skip bytes, and a side file's body is elsewhere. A ref of 0 matches neither branch.
      if (b.ref > 0 && !b.inOldPath && b.sideFile.empty()) {
        EXPECT_GE(b.offset, rec.offset);
        EXPECT_LE(b.offset + b.bytes, rec.offset + rec.size);
        // The key is the body's own offset, not its record's, so a later reference must give
        // exactly the place where the body starts.
        inlineBodies[b.offset] = {b.kind, b.id};
      } else if (b.ref < 0) {
        auto it = inlineBodies.find(b.definedAt);
        ASSERT_NE(it, inlineBodies.end()) << "reference at " << rec.offset << " names no earlier body";
        EXPECT_LT(b.definedAt, rec.offset);
        EXPECT_EQ(it->second.first, b.kind);
        EXPECT_EQ(it->second.second, b.id);
        DWORD idInStream;
        // A referenced body starts with its id in four bytes. They are copied out because nothing
        // aligns a body's offset for a direct DWORD read.
        std::memcpy(&idInStream, bytes.data() + b.definedAt, 4);
        EXPECT_EQ(idInStream, b.id);
      }
    }
  }
  EXPECT_EQ(at, bytes.size());
}

void ExpectSameRecords(const std::vector<Written>& written, const std::vector<klj::Record>& walked) {
  // The loop below indexes both lists by the written count, so unequal lengths must end the helper
  // first.
  ASSERT_EQ(walked.size(), written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(walked[i].offset, written[i].offset) << "record " << i;
    EXPECT_EQ(walked[i].size, written[i].size) << "record " << i;
    EXPECT_EQ(walked[i].kind, written[i].kind) << "record " << i;
  }
}

// One page of every kind the recorder writes, as the recorder orders them.
JWriter FullDocument() {
  // Both the full walk and the truncation test use this document. A record kind added here is
  // therefore also cut at each of its bytes.
  JWriter w;
  w.startDoc();
  w.startPage();
  w.clipRect(0, 0, 100, 100);
  w.path(2, -1, true, {4, 0, 3});            // a batch with no points stays a record
  w.path(4, -1, false, {5});                 // clip path
  w.clipPath();
  w.path(1, 3 * 2, false, {2});              // a 3-entry style list written twice
  w.textOut(0, false, 5);                    // no extra rectangles, no opaque part
  w.textOut(2, true, 1);
  w.glyph(5, 9, 3);                          // defines cache id 5
  w.glyphRef(5);
  w.glyph(0, 8, 1);                          // drawn once
  w.rects(3);
  w.line();
  w.clipNone();
  w.bitblt(3, 2, true, true);
  w.bitblt(5, 1, false, false);
  w.passThrough("ABC");
  w.endPage(1);
  w.startPage();
  w.glyphRef(5);                             // ids live for the whole document
  w.endPage(0);
  return w;
}

TEST(JournalWalk, FullDocumentWalksToItsEnd) {
  JWriter w = FullDocument();
  WalkResult r = WalkBytes(w.bytes());
  ASSERT_TRUE(r.ok) << r.error.message;
  EXPECT_TRUE(r.finished) << r.error.message;
  ExpectSameRecords(w.records(), r.records);
  ExpectInvariants(w.bytes(), r.records);
  // Both references name the glyph of the first DrawGlyphBmpRecord.
  size_t defined = 0;
  // Two references are expected, one on each page, and both must give the offset of the single
  // stored body with id 5.
  int refs = 0;
  for (const klj::Record& rec : r.records) {
    if (rec.kind != KLJR_DRAWGLYPHBMP) continue;
    ASSERT_EQ(rec.bodies.size(), 1u);
    const klj::Body& b = rec.bodies[0];
    if (b.ref > 0 && b.id == 5) {
      EXPECT_TRUE(b.stored);
      defined = b.offset;
    } else if (b.ref == -5) {
      EXPECT_EQ(b.definedAt, defined);
      ++refs;
    } else {
      EXPECT_FALSE(b.stored);  // id 0 is never entered
    }
  }
  EXPECT_EQ(refs, 2);
  // Pages count from 0 and the closing EndPageRecord still belongs to its page, hence 1 for the
  // second page. Records before the first page carry -1.
  EXPECT_EQ(r.records.back().page, 1);
  EXPECT_EQ(r.records.front().page, -1);
}

TEST(JournalWalk, BodiesOfABlitAndAPathAreReportedInFieldOrder) {
  JWriter w;
  w.startPage();
  w.path(3, 2, true, {1});
  w.bitblt(3, 2, true, true);
  w.endPage();
  WalkResult r = WalkBytes(w.bytes());
  ASSERT_TRUE(r.ok) << r.error.message;
  // A path with one batch makes three records: index 1 opens the group and carries the pen and
  // brush, 2 holds the points and 3 ends it. The blit is therefore at index 4.
  const klj::Record& path = r.records[1];
  ASSERT_EQ(path.bodies.size(), 2u);
  EXPECT_STREQ(path.bodies[0].field, "pen");
  // The pen has a 32-byte fixed part and two style entries of 4 bytes: 32 + 2 * 4 = 40.
  EXPECT_EQ(path.bodies[0].bytes, 40u);
  EXPECT_STREQ(path.bodies[1].field, "brush");
  EXPECT_EQ(path.bodies[1].offset, path.bodies[0].offset + 40);
  const klj::Record& blt = r.records[4];
  ASSERT_EQ(blt.kind, KLJR_BITBLT);
  ASSERT_EQ(blt.bodies.size(), 3u);
  EXPECT_STREQ(blt.bodies[0].field, "source");
  EXPECT_STREQ(blt.bodies[1].field, "mask");
  EXPECT_STREQ(blt.bodies[2].field, "brush");
  // The first body starts right after the fixed part and the last one ends with the record, so
  // there is no gap before the bodies and nothing left over behind them.
  EXPECT_EQ(blt.bodies[0].offset, blt.offset + KLJR_BITBLT_SIZE);
  EXPECT_EQ(blt.bodies[2].offset + blt.bodies[2].bytes, blt.offset + blt.size);
}

// An alternate cosmetic line with a style list: the entries are counted but not
// written, and the pen size is 32.
TEST(JournalWalk, AlternatePenCarriesNoEntries) {
  JWriter w;
  w.startPage();
  w.begin(KLJR_SHAPE);
  // The fourth value, 32, is the pen size. Counting the four entries as written would demand 32 +
  // 4 * 4 = 48 and reject this record. The last four values are the two points, which stand before
  // the pen.
  w.builder().u16(18).u16(1).i32(2).i32(0).i32(32).i32(0).u16(0x0D0D).i32(0).i32(0).i32(5).i32(5);
  w.pen(4, true);
  w.end();
  w.endPage();
  WalkResult r = WalkBytes(w.bytes());
  ASSERT_TRUE(r.ok) << r.error.message;
  ExpectSameRecords(w.records(), r.records);
}

TEST(JournalWalk, ReadOnlyKindsAndSideFile) {
  JWriter w;
  w.startPage();
  w.begin(KLJR_STARTDOC_ALT1).end();
  w.begin(KLJR_BEGINPATH);
  w.builder().u32(1);
  w.end();
  w.begin(KLJR_PATHSHAPE);
  // Three points take 4 bytes each here, two 16-bit values packed into one i32, instead of the 8
  // bytes a point takes in a KLJR_SHAPE record.
  w.builder().u16(18).u16(0).u32(3).i32(0x00020001).i32(0x00040003).i32(0x00060005);  // 16-bit points
  w.end();
  w.begin(KLJR_ENDPATH);  // ends the old-style path first, so its bodies are taken
  // The 20 is the size of the solid brush that follows. It has to be read as a real body although
  // the record itself closes the old-style path.
  w.builder().u16(1).u16(0x0D0D).i32(0).i32(20);
  w.solidBrush(0);
  w.end();
  w.begin(KLJR_BITBLT);  // source from a side file
  // The source field holds 1, which is no byte size here: a NUL-ended file name follows the 56
  // fixed bytes in place of a bitmap.
  w.builder().i32(0).i32(0).i32(4).i32(4).i32(1).i32(0).i32(0).zeros(24).u16(0xCCCC).str("C:\\TEMP\\BMP1.TMP").u8(0);
  w.end();
  w.endPage();
  WalkResult r = WalkBytes(w.bytes());
  ASSERT_TRUE(r.ok) << r.error.message;
  ExpectSameRecords(w.records(), r.records);
  EXPECT_EQ(r.records[5].bodies[0].sideFile, "C:\\TEMP\\BMP1.TMP");
}

// Inside an old-style path the readers take no bodies: a positive size only skips
// that many bytes and a reference is not resolved.
TEST(JournalWalk, OldStylePathTakesNoBodies) {
  JWriter w;
  w.startPage();
  w.begin(KLJR_BEGINPATH);
  w.builder().u32(1);
  w.end();
  w.begin(KLJR_SHAPE);  // a brush "body" of 5 bytes and a pen reference to nothing
  // Outside an old-style path both fields would fail: -9 names no earlier body, and 5 bytes are
  // fewer than the 20 of a brush. The five bytes of text must still be skipped for the next record
  // to be found.
  w.builder().u16(18).u16(1).i32(2).i32(0).i32(-9).i32(5).u16(0x0D0D).zeros(16).str("JUNK!");
  w.end();
  w.begin(KLJR_ENDPATH);
  w.builder().u16(1).u16(0x0D0D).i32(0).i32(0);
  w.end();
  w.endPage();
  WalkResult r = WalkBytes(w.bytes());
  ASSERT_TRUE(r.finished) << r.error.message;
  ExpectSameRecords(w.records(), r.records);
  // The fields are still reported as bodies, marked inOldPath, so a visitor must test that flag
  // before it uses one.
  ASSERT_EQ(r.records[2].bodies.size(), 2u);
  EXPECT_TRUE(r.records[2].bodies[0].inOldPath);
  EXPECT_EQ(r.records[2].bodies[1].bytes, 5u);
}

// With pages that may be reordered, a glyph id lives for one page only.
TEST(JournalWalk, PageScopedGlyphIds) {
  JWriter w;
  w.startPage().glyph(7, 4, 4).glyphRef(7).endPage();
  w.startPage().glyphRef(7).endPage();
  EXPECT_TRUE(WalkBytes(w.bytes()).ok);
  klj::Options o;
  o.pageScopedGlyphs = true;
  WalkResult r = WalkBytes(w.bytes(), o);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.status, klj::Status::BadReference);
  // Index 2 is the reference on the defining page, which still resolves. Index 5 is the one on the
  // second page, where the id is no longer known.
  EXPECT_EQ(r.error.offset, w.records()[5].offset);
}

// A ResetPDEVRecord starts a new document: the glyphs of the last one are gone.
TEST(JournalWalk, ResetStartsANewDocument) {
  JWriter w;
  w.startDoc().startPage().glyph(3, 4, 4).endPage();
  w.startDoc(3, 2000, 0, KLJR_RESETPDEV).startPage().glyphRef(3).endPage();
  WalkResult r = WalkBytes(w.bytes());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.status, klj::Status::BadReference);
  // Records 0 to 3 are the first document, 4 is the reset and 5 the new page, so the reference is
  // record 6.
  EXPECT_EQ(r.error.offset, w.records()[6].offset);
}

// A raster job part (print mode 0) holds printer data, not records.
TEST(JournalWalk, RasterPartIsRawData) {
  JWriter w;
  w.startDoc(0);
  w.raw(kljtest::Hex("1D 01 02 03 04 05"));
  WalkResult r = WalkBytes(w.bytes());
  ASSERT_TRUE(r.ok) << r.error.message;
  // All the bytes after the start record come back as one record of kind 0, whatever their values.
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[1].kind, 0);
  EXPECT_EQ(r.records[1].size, 6u);
}

// ---------------------------------------------------------------------------
// Broken streams

struct BrokenCase {
  const char* name;
  // Writes the stream and, in many cases, then overwrites a field with put16 or put32 at an
  // absolute offset: the record's offset plus the field's place, counted from the 2-byte kind.
  std::function<void(JWriter&)> build;
  klj::Status status;
  int record;  // index of the written record at fault (-1: the end of the stream)
  // Passed on to Options::checkOrder. Entries that leave it out get true, which the BadOrder cases
  // depend on.
  bool checkOrder = true;
};

// The statuses follow a pattern: Truncated for a fixed part that is cut, PastEnd for an announced
// length that leaves the stream, BadSize for sizes that disagree with each other or with the
// content. A patch should leave just one rule broken, or another check may answer first.
const BrokenCase kBroken[] = {
    {"TruncatedKind", [](JWriter& w) { w.startPage().raw({0x01}); }, klj::Status::Truncated, -1},
    {"TruncatedHeader",
     [](JWriter& w) {
       w.startPage().begin(KLJR_TEXTOUT);
       // With the kind this gives 20 bytes, short of the 56 in a text record's fixed part.
       w.builder().zeros(18);
       w.end();
     },
     klj::Status::Truncated, 1},
    {"UnknownKind", [](JWriter& w) { w.startPage().begin(0x0999).end(); }, klj::Status::UnknownKind, 1},
    {"PassThroughLengthPastEnd",
     [](JWriter& w) {
       w.begin(KLJR_PASSTHROUGH);
       w.builder().u32(100).str("KOLVA").u8(0).str("short");
       w.end();
     },
     klj::Status::PastEnd, 0},
    {"PassThroughWrongTag",
     [](JWriter& w) {
       w.begin(KLJR_PASSTHROUGH);
       // A length of 0 rules out a length error, so only the tag can be at fault.
       w.builder().u32(0).str("KOLVB").u8(0);
       w.end();
     },
     klj::Status::BadValue, 0},
    {"StartDocExtraPastEnd",
     [](JWriter& w) {
       w.startDoc(3, 2000, 4);
       w.builder().put32(2, 400);
     },
     klj::Status::PastEnd, 0},
    {"StartDocShortPrivatePart", [](JWriter& w) { w.startDoc(3, 2000, 0, KLJR_STARTDOC, 400); },
     klj::Status::BadSize, 0},
    {"BlitSourceSizePastEnd",
     [](JWriter& w) {
       w.startPage().bitblt(4, 4, false, false);
       w.builder().put32(w.records()[1].offset + 18, 5000);
     },
     klj::Status::PastEnd, 1},
    {"BlitSourceSizeWrong",  // announces 4 bytes more than its BitmapObj holds
     [](JWriter& w) {
       w.startPage().bitblt(4, 4, false, false);
       // The blit now announces 76 bytes, while the bitmap's own header accounts for 32 + 4 rows
       // of 12 = 80.
       w.builder().put32(w.records()[1].offset + 18, 32 + 48 - 4);
     },
     klj::Status::BadSize, 1},
    {"BitmapImageShorterThanItsRows",
     [](JWriter& w) {
       w.startPage().bitblt(4, 4, false, false);  // rows of 12 bytes, image 48
       size_t src = w.records()[1].offset + 56;
       // The image length and the blit's source size are lowered together, to 40 and 72, so they
       // still agree. Only the row arithmetic, 4 * 12 = 48, can expose the change.
       w.builder().put32(src + 28, 40);
       w.builder().put32(w.records()[1].offset + 18, 32 + 40);
     },
     klj::Status::BadSize, 1},
    {"MaskWithColourTable",
     [](JWriter& w) {
       w.startPage().bitblt(2, 2, true, false);  // source 32 + 2 rows of 8, mask at 56 + 48
       size_t mask = w.records()[1].offset + 56 + 48;
       w.builder().put32(mask + 24, 8);
     },
     klj::Status::BadValue, 1},
    {"NegativeReferenceToALaterBody", [](JWriter& w) { w.startPage().glyphRef(7).glyph(7, 8, 8); },
     klj::Status::BadReference, 1},
    {"ReferenceToAnotherKind",  // a pen reference to the id of a glyph
     [](JWriter& w) {
       // The glyph does enter id 1, so the pen's -1 would resolve if the lookup compared ids
       // alone.
       w.startPage().glyph(1, 8, 8).begin(KLJR_SHAPE);
       w.builder().u16(18).u16(1).i32(2).i32(0).i32(-1).i32(0).u16(0x0D0D).zeros(16);
       w.end();
     },
     klj::Status::BadReference, 2},
    {"GlyphIdAboveCapacityIsNotEntered",
     [](JWriter& w) { w.startDoc(3, 10).startPage().glyph(11, 8, 8).glyphRef(11); }, klj::Status::BadReference,
     3},
    {"GlyphBitmapBytesWrong",
     [](JWriter& w) {
       w.startPage().glyph(0, 9, 2);  // ceil(9 / 8) * 2 = 4
       w.builder().put32(w.records()[1].offset + 18 + 12, 3);
     },
     klj::Status::BadSize, 1},
    {"GlyphSizeWrong",
     [](JWriter& w) {
       w.startPage().glyph(0, 8, 2).glyph(0, 8, 2);
       // An 8 x 2 glyph takes 16 bytes of header and 2 of bitmap, 18 in all, but 17 are announced.
       w.builder().put32(w.records()[1].offset + 14, 16 + 1);
     },
     klj::Status::BadSize, 1},
    {"PenSizeMissesItsEntries",
     [](JWriter& w) {
       w.startPage().path(1, 2, false, {1});
       w.builder().put32(w.records()[1].offset + 28, 32);
     },
     klj::Status::BadSize, 1},
    {"PenOddStyleCount",
     [](JWriter& w) {
       w.startPage().path(1, 2, false, {1});
       // The pen starts at 36 and its entry count lies 24 bytes in. The size is set to 32 + 4 = 36
       // to match one entry, which leaves the odd count as the only fault.
       w.builder().put32(w.records()[1].offset + 36 + 24, 1);
       w.builder().put32(w.records()[1].offset + 28, 36);
     },
     klj::Status::BadValue, 1},
    {"BrushSizeSmallerThanBrushObj",
     [](JWriter& w) {
       w.startPage().rects(1);
       w.builder().put32(w.records()[1].offset + 18, 16);
     },
     klj::Status::BadSize, 1},
    {"PatternBrushBitmapSizeWrong",
     [](JWriter& w) {
       w.startPage().bitblt(1, 1, false, true);
       // The 1 x 1 source takes 32 bytes and one row of 3 padded to 4, so the brush follows at 56
       // + 36. The sizes 70 and 90 = 20 + 70 agree with each other, and only the bitmap
       // contradicts them.
       size_t brush = w.records()[1].offset + 56 + 32 + 4;
       w.builder().put32(brush + 16, 70);
       w.builder().put32(w.records()[1].offset + 26, 90);
     },
     klj::Status::BadSize, 1},
    {"HatchStyleOutOfRange",
     [](JWriter& w) {
       w.startPage().rects(1);
       size_t brush = w.records()[1].offset + 24 + 16;
       // Style 2 is the Windows hatched brush, whose hatches run from 0 to 5, so 6 is the first
       // value out of range.
       w.builder().put16(brush + 4, 2);
       w.builder().put16(brush + 6, 6);
     },
     klj::Status::BadValue, 1},
    {"TextExtraSizeDisagreesWithCount",
     [](JWriter& w) {
       w.startPage().textOut(2, false, 1);
       // The extra part was sized for two rectangles, but its count now says one.
       w.builder().put16(w.records()[1].offset + 56 + 6, 1);
     },
     klj::Status::BadSize, 1},
    {"TextGlyphSizeDisagreesWithCount",
     [](JWriter& w) {
       w.startPage().textOut(0, false, 3);
       // The glyph part is 12 + 10 * 3 = 42 bytes long, which a count of -2 cannot account for.
       w.builder().put32(w.records()[1].offset + 56 + 8, static_cast<uint32_t>(-2));
     },
     klj::Status::BadSize, 1},
    {"TextOpaqueSizeNot20",
     [](JWriter& w) {
       w.startPage().textOut(0, true, 1);
       w.builder().put32(w.records()[1].offset + 48, 16);
     },
     klj::Status::BadSize, 1},
    {"TextGlyphPartPastEnd",
     [](JWriter& w) {
       w.startPage().textOut(0, false, 2);
       // Two glyphs need 32 bytes and 42 are announced, 10 beyond the end of the stream. PastEnd
       // is expected, so the range must be checked before size and count are compared.
       w.builder().put32(w.records()[1].offset + 52, 12 + 10 * 3);
     },
     klj::Status::PastEnd, 1},
    {"ClipKindUnknown",
     [](JWriter& w) {
       w.startPage().begin(KLJR_CLIP);
       w.builder().i32(8).zeros(8);
       w.end();
     },
     klj::Status::BadValue, 1},
    {"ClipRectangleTruncated",
     [](JWriter& w) {
       w.startPage().begin(KLJR_CLIP);
       // A rectangle needs 16 bytes after the clip kind and only 8 are there.
       w.builder().i32(16).zeros(8);
       w.end();
     },
     klj::Status::Truncated, 1},
    {"ClipRectangleNotNormalised", [](JWriter& w) { w.startPage().clipRect(10, 0, 5, 10); }, klj::Status::BadValue,
     1},
    {"ShapePointsPastEnd",
     [](JWriter& w) {
       w.startPage().rects(2);
       w.builder().put32(w.records()[1].offset + 6, 100);
     },
     klj::Status::PastEnd, 1},
    {"PathPointCountOverflows",
     [](JWriter& w) {
       w.startPage().path(2, -1, true, {2});
       // In 32 bits 8 * 0x20000001 comes to 8, which would seem to fit in the two points written.
       // Record 2 is the batch, as record 1 opens the group.
       w.builder().put32(w.records()[2].offset + 6, 0x20000001u);  // 8 * n wraps in 32 bits
     },
     klj::Status::PastEnd, 2},
    {"SideFileNameWithoutNul",
     [](JWriter& w) {
       w.startPage().begin(KLJR_BITBLT);
       // The search for the name's end must stop at the last byte of the stream.
       w.builder().i32(0).i32(0).i32(4).i32(4).i32(1).i32(0).i32(0).zeros(24).u16(0xCCCC).str("C:\\TEMP\\X");
       w.end();
     },
     klj::Status::PastEnd, 1},
    {"DrawingOutsideAPage", [](JWriter& w) { w.rects(1); }, klj::Status::BadOrder, 0},
    {"PageInsideAPage", [](JWriter& w) { w.startPage().startPage(); }, klj::Status::BadOrder, 1},
    {"EndPageWithoutStart", [](JWriter& w) { w.endPage(); }, klj::Status::BadOrder, 0},
    {"ClipPathKindWithoutClipPath", [](JWriter& w) { w.startPage().clipPath(); }, klj::Status::BadOrder, 1},
    {"ClipPathOfAnEarlierPage",
     [](JWriter& w) { w.startPage().path(4, -1, false, {3}).endPage().startPage().clipPath(); },
     klj::Status::BadOrder, 6},
    {"DrawingInsideAPathGroup",
     [](JWriter& w) {
       // The group is opened and never ended, so the shape that follows is the record at fault,
       // not the opening one.
       w.startPage().begin(KLJR_BEGINNEWPATH);
       w.builder().i32(2).rect(0, 0, 1, 1).i32(1).u16(0x0D0D).i32(0).i32(0);
       w.end().rects(1);
     },
     klj::Status::BadOrder, 2},
    {"PathDataOutsideAPathGroup",
     [](JWriter& w) {
       w.startPage().begin(KLJR_NEWPATHDATA);
       w.builder().u32(1).u32(0).zeros(8);
       w.end();
     },
     klj::Status::BadOrder, 1},
    {"StartDocInsideAPage", [](JWriter& w) { w.startPage().startDoc(); }, klj::Status::BadOrder, 1},
    {"PathBadKind",
     [](JWriter& w) {
       w.startPage().path(5, -1, false, {1});
     },
     klj::Status::BadValue, 1},
};

TEST(JournalWalk, BrokenStreams) {
  for (const BrokenCase& c : kBroken) {
    SCOPED_TRACE(c.name);
    JWriter w;
    c.build(w);
    klj::Options o;
    o.checkOrder = c.checkOrder;
    WalkResult r = WalkBytes(w.bytes(), o);
    // A fatal failure here ends the whole test, so the table's later entries are not tried.
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.status, c.status) << r.error.message;
    // For -1 the fault is the single stray byte at the end, where the cut record would have
    // started, so its offset is size - 1.
    size_t at = c.record < 0 ? w.size() - 1 : w.records()[static_cast<size_t>(c.record)].offset;
    EXPECT_EQ(r.error.offset, at) << r.error.message;
    char where[32];
    // The space after the number keeps offset 1 from matching a message about offset 12. The rfind
    // call at position 0 is a starts-with test.
    std::snprintf(where, sizeof where, "offset %zu ", at);
    EXPECT_EQ(r.error.message.rfind(where, 0), 0u) << r.error.message;
    // The walk reported the records before the fault and nothing after it.
    for (const klj::Record& rec : r.records) EXPECT_LT(rec.offset, at);
  }
}

TEST(JournalWalk, DocumentEndingInsideAPageOrPath) {
  JWriter open;
  open.startPage().rects(1);
  WalkResult r = WalkBytes(open.bytes());
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.finished);
  EXPECT_EQ(r.error.status, klj::Status::BadOrder);

  JWriter path;
  path.startPage().begin(KLJR_BEGINNEWPATH);
  path.builder().i32(2).rect(0, 0, 1, 1).i32(1).u16(0x0D0D).i32(0).i32(0);
  path.end();
  r = WalkBytes(path.bytes());
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.finished);
  // The page is open here too, so the message has to name the path group rather than the page.
  EXPECT_NE(r.error.message.find("path group"), std::string::npos) << r.error.message;

  klj::Options lax;
  lax.checkOrder = false;
  EXPECT_TRUE(WalkBytes(open.bytes(), lax).finished);
}

// Every prefix of a document: a walk ends with success only at a record boundary and
// otherwise reports the record the prefix cuts, never reading past the prefix.
TEST(JournalWalk, EveryTruncationIsCaught) {
  JWriter w = FullDocument();
  const Bytes& all = w.bytes();
  std::map<size_t, size_t> starts;  // record start -> its end
  for (const Written& rec : w.records()) starts[rec.offset] = rec.offset + rec.size;
  for (size_t n = 0; n < all.size(); ++n) {
    Bytes prefix(all.begin(), all.begin() + static_cast<long>(n));
    WalkResult r = WalkBytes(prefix);
    bool boundary = n == 0 || starts.count(n) != 0;
    if (boundary) {
      // Only ok is required, not finished, because a cut between two records can still leave a
      // page open.
      ASSERT_TRUE(r.ok) << "prefix " << n << ": " << r.error.message;
      continue;
    }
    ASSERT_FALSE(r.ok) << "prefix " << n;
    // Gives the last record starting at or before n. With starts 0, 40 and 60, n = 50 finds 60 and
    // steps back to 40. There is always one to step back to, since a record starts at 0.
    auto cut = std::prev(starts.upper_bound(n));
    EXPECT_EQ(r.error.offset, cut->first) << "prefix " << n << ": " << r.error.message;
    // Other statuses would mean that the reader judged a record's content before noticing that its
    // bytes run out.
    EXPECT_TRUE(r.error.status == klj::Status::Truncated || r.error.status == klj::Status::PastEnd)
        << "prefix " << n << ": " << r.error.message;
  }
}

// Seeded random documents of the recorder's record mix: the walk matches what was
// written and keeps the invariants.
TEST(JournalWalk, RandomDocuments) {
  KL_TEST_SEED_SCOPE(seed, 20261226);
  std::mt19937 rng(seed);
  // Returns 0 to n - 1, so n must be positive. The plain remainder is used on mt19937's
  // standardised sequence, whereas a library distribution may give different values on another
  // platform.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int doc = 0; doc < 50; ++doc) {
    JWriter w;
    w.startDoc();
    // Kept across pages because glyph ids last for the whole document under the default options.
    std::vector<int32_t> ids;
    for (int page = 0, pages = 1 + pick(3); page < pages; ++page) {
      w.startPage();
      // Starts afresh on each page, as a clip path from an earlier page is a BadOrder fault.
      bool clipPath = false;
      for (int i = 0, n = pick(20); i < n; ++i) {
        switch (pick(9)) {
          // Left and top stay below 10 while right and bottom start at 10, so the rectangle is
          // always normalised.
          case 0: w.clipRect(pick(10), pick(10), 10 + pick(10), 10 + pick(10)); break;
          case 1:
            w.path(4, -1, false, {static_cast<uint32_t>(pick(5))});
            clipPath = true;
            break;
          case 2:
            if (clipPath) w.clipPath(); else w.clipNone();
            break;
          case 3: {
            std::vector<uint32_t> batches(1 + static_cast<size_t>(pick(3)));
            for (auto& b : batches) b = static_cast<uint32_t>(pick(6));
            // Doubling keeps the style count even (0, 2 or 4), since the reader rejects odd ones.
            w.path(1 + pick(3), pick(2) ? -1 : 2 * pick(3), pick(2), batches);
            break;
          }
          case 4: w.textOut(static_cast<uint16_t>(pick(3)), pick(2), static_cast<uint32_t>(pick(6))); break;
          case 5: {
            // One glyph in three gets id 0 and cannot be referenced. The others go up to 2000,
            // which the capacity of the default startDoc must cover, or a later reference would
            // fail.
            int32_t id = pick(3) ? 1 + pick(2000) : 0;
            w.glyph(id, 1 + pick(20), 1 + pick(20));
            if (id) ids.push_back(id);
            break;
          }
          case 6:
            // Before the first stored glyph nothing is written, since a reference would name no
            // body.
            if (!ids.empty()) w.glyphRef(ids[static_cast<size_t>(pick(static_cast<int>(ids.size())))]);
            break;
          // The casts give both arms the type void, as the conditional operator requires.
          case 7: pick(2) ? (void)w.rects(1 + pick(3)) : (void)w.line(); break;
          case 8: w.bitblt(1 + pick(7), 1 + pick(4), pick(2), pick(2)); break;
        }
      }
      w.endPage(static_cast<uint16_t>(pick(4)));
    }
    WalkResult r = WalkBytes(w.bytes());
    ASSERT_TRUE(r.finished) << "document " << doc << ": " << r.error.message;
    ExpectSameRecords(w.records(), r.records);
    ExpectInvariants(w.bytes(), r.records);
  }
}

TEST(JournalWalk, DescriptionsNameTheKeyFields) {
  JWriter w;
  w.startPage().clipRect(1, 2, 3, 4).textOut(1, true, 2).glyph(5, 9, 3).glyphRef(5).endPage(3);
  Bytes bytes = w.bytes();
  klj::Reader reader;
  std::vector<std::string> lines;
  ASSERT_TRUE(reader.Walk(bytes.data(), bytes.size(), [&](const klj::Record& rec) {
    // The text is made inside the visitor, while the record's pointers still refer to the bytes
    // being walked.
    std::string s = std::string(klj::KindName(rec.kind)) + ": " + klj::Describe(rec);
    for (const auto& b : rec.bodies) s += " | " + klj::DescribeBody(b);
    lines.push_back(s);
    return true;
  }));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "ClipRecord: rectangle (1, 2, 3, 4)");
  EXPECT_NE(lines[2].find("2 glyphs, font offset (0, 5) 0x0041@(0,18) 0x0042@(10,18)"), std::string::npos)
      << lines[2];
  // The 22 bytes are a 16-byte header and 3 rows of ceil(9 / 8) = 2 bytes.
  EXPECT_NE(lines[3].find("glyph GlyphObj of 22 bytes, id 5 (entered): 9 x 3, 6 bitmap bytes"), std::string::npos)
      << lines[3];
  // The clip and text records before the glyph add no bodies, so the writer's first body offset is
  // the glyph's.
  EXPECT_NE(lines[4].find("reference to id 5 (piece 0, offset " + std::to_string(w.bodies()[0]) + ")"),
            std::string::npos)
      << lines[4];
  EXPECT_EQ(lines[5], "EndPageRecord: page flags 0x0003 text mono");
}

}  // namespace

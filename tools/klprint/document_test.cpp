// The document parser: the bundled sample, the calls and their values, and a table of
// bad lines, each named by file and line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "document.h"
#include "klroot.h"

namespace {

// Runs document text and files through the parser and checks what comes out: the calls with their
// values, or the exact message for input that is refused. Text goes straight to ParseDocument,
// whose result holds its calls; a file goes through LoadDocument, which leaves the calls out, and
// then through a CallReader that reads them again from disk. Tests that need files write them into
// a temporary folder named with the process id and remove it at the end. Images come from the
// source tree, so that folder has to be present when the tests run.
std::string ImagesDir() { return kltest::SourceDir() + "/tools/klprint"; }

// No file t.kld is opened: the name only labels messages, which is why the expected errors start
// with "t.kld:". It also becomes the document's name when the text has no document line.
bool Parse(const std::string& text, klp::Document* doc, std::string* error) {
  return klp::ParseDocument(text, "t.kld", ImagesDir(), doc, error);
}

// The bundled sample uses every kind of call, both font kinds and every brush kind.
TEST(DocumentTest, SampleUsesEveryKindOfCall) {
  klp::Document doc;
  std::string error;
  ASSERT_TRUE(klp::LoadDocument(klp::SampleDocumentPath(), &doc, &error)) << error;
  std::set<klp::Op> ops;
  std::set<klp::BrushKind> brushes;
  std::set<uint32_t> bpps;
  bool device = false, truetype = false, region = false, mirrored = false;
  EXPECT_TRUE(doc.calls.empty());  // a file's calls are read again as they are played
  klp::CallReader calls(doc);
  // A null call means either the end or an error, so the loop alone can't tell a full read from
  // one that broke off; the check that error is empty, further down, does.
  while (const klp::Call* call = calls.Next(&error)) {
    const klp::Call& c = *call;
    ops.insert(c.op);
    // Calls that take no brush keep the default kind None, so None belongs to the set expected
    // below.
    brushes.insert(c.brush.kind);
    // The conditional picks which of the two flags is assigned, so one text call sets just one of
    // them and both font kinds must occur.
    if (c.op == klp::Op::Text) (c.deviceFont ? device : truetype) = true;
    if (c.op == klp::Op::Clip && c.clip == klp::ClipKind::Region) region = true;
    if (c.op == klp::Op::StretchBlt && c.rect.right < c.rect.left) mirrored = true;
  }
  // Depths are taken from the document and not from the calls, since LoadDocument keeps the images
  // even though it holds no calls.
  for (const klp::Image& img : doc.images) bpps.insert(img.bpp);
  for (klp::Op op : {klp::Op::Page, klp::Op::Reset, klp::Op::PassThrough, klp::Op::Clip, klp::Op::Line,
                     klp::Op::StrokePath, klp::Op::FillPath, klp::Op::StrokeAndFillPath, klp::Op::Text,
                     klp::Op::BitBlt, klp::Op::StretchBlt, klp::Op::CopyBits, klp::Op::PatBlt})
    EXPECT_TRUE(ops.count(op)) << klp::OpName(op);
  EXPECT_EQ(brushes, (std::set<klp::BrushKind>{klp::BrushKind::None, klp::BrushKind::Solid, klp::BrushKind::Hatch,
                                               klp::BrushKind::Pattern}));
  EXPECT_EQ(bpps, (std::set<uint32_t>{1, 8, 24}));
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_TRUE(device && truetype && region && mirrored);
  EXPECT_EQ(doc.name, "klprint sample");
  EXPECT_EQ(doc.pages, 3u);
}

// What the calls say of a document file as a whole, and the same calls, whether the
// document is parsed from its text or read again from its file.
TEST(DocumentTest, AFileIsReadAgainIntoTheSameCalls) {
  std::ifstream in(klp::SampleDocumentPath(), std::ios::binary);
  // The extra parentheses around the first iterator keep this a variable; without them it would
  // declare a function.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  klp::Document parsed, loaded;
  std::string error;
  // The folder given here must lead to the same host paths as the one LoadDocument takes from the
  // file's own path, because imageFiles is compared as whole strings below.
  ASSERT_TRUE(klp::ParseDocument(text, klp::SampleDocumentPath(), ImagesDir(), &parsed, &error)) << error;
  ASSERT_TRUE(klp::LoadDocument(klp::SampleDocumentPath(), &loaded, &error)) << error;
  // A loaded document's calls are empty, so its callCount is the figure to compare with the number
  // of calls the parsed one holds.
  EXPECT_EQ(loaded.callCount, parsed.calls.size());
  EXPECT_EQ(loaded.pages, parsed.pages);
  EXPECT_EQ(loaded.imageFiles, parsed.imageFiles);
  EXPECT_EQ(loaded.deviceFaces, parsed.deviceFaces);
  // Two empty lists would also compare equal, so this makes sure the comparison above had faces to
  // compare.
  EXPECT_FALSE(loaded.deviceFaces.empty());
  klp::CallReader a(parsed), b(loaded);
  size_t n = 0;
  // The readers go in step, one over held calls and one over the file. Each pointer lasts only
  // until its own reader is asked again, so a pair is compared before the next is fetched. The
  // break skips the increment, which leaves n as the number of pairs.
  for (;; ++n) {
    const klp::Call* x = a.Next(&error);
    const klp::Call* y = b.Next(&error);
    // If one reader ends before the other, the test must stop here: going on would dereference a
    // null pointer.
    ASSERT_EQ(x == nullptr, y == nullptr) << "call " << n;
    if (!x) break;
    EXPECT_EQ(x->line, y->line);
    EXPECT_EQ(x->op, y->op);
    EXPECT_EQ(x->image, y->image);
    // Region ids have to come out the same on every reading, not merely differ from one another.
    EXPECT_EQ(x->clipUniq, y->clipUniq);
    EXPECT_EQ(x->text, y->text);
    EXPECT_EQ(x->figures.size(), y->figures.size());
  }
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(n, parsed.calls.size());
  EXPECT_EQ(b.Next(&error), nullptr);  // and stays at its end
}

// A document saved with a UTF-8 byte-order mark reads as one without: held as text
// and read from its file (twice: loaded, then played). The mark anywhere but at the
// start is no call.
TEST(DocumentTest, AByteOrderMarkBeforeTheFirstLineIsPassedOver) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string text = bom + "page\ntext device Courier 10 1 1 \"caf\xC3\xA9\"\n";
  klp::Document parsed, loaded;
  std::string error;
  ASSERT_TRUE(Parse(text, &parsed, &error)) << error;
  // Were the mark taken as part of the first word, that word would not be "page" and the parse
  // would fail; were it a call of its own, there would be three.
  ASSERT_EQ(parsed.calls.size(), 2u);
  EXPECT_EQ(parsed.calls[0].op, klp::Op::Page);
  // The two bytes C3 A9 become the single UTF-16 unit 00E9.
  EXPECT_EQ(parsed.calls[1].text, u"caf\u00E9");
  const std::string dir = (std::filesystem::temp_directory_path() / ("kld-bom-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before LoadDocument opens it.
  std::ofstream(dir + "/d.kld", std::ios::binary) << text;
  ASSERT_TRUE(klp::LoadDocument(dir + "/d.kld", &loaded, &error)) << error;
  EXPECT_EQ(loaded.pages, 1u);
  klp::CallReader calls(loaded);
  size_t n = 0;
  while (calls.Next(&error)) ++n;
  EXPECT_EQ(error, "");
  EXPECT_EQ(n, 2u);
  std::filesystem::remove_all(dir);
  // On the second line the three bytes stay part of the word, so the message repeats them in front
  // of "page".
  EXPECT_FALSE(Parse("page\n" + bom + "page\n", &parsed, &error));
  EXPECT_EQ(error, "t.kld:2: unknown call \"" + bom + "page\"");
}

// A document file that no longer reads as it did when it was loaded stops the
// reading with a message: what was made for it (images, faces) would not fit.
TEST(DocumentTest, AFileChangedAfterLoadingIsRefused) {
  const std::string dir = (std::filesystem::temp_directory_path() / ("kld-change-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(ImagesDir() + "/images/mono1.bmp", dir + "/m.bmp",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(ImagesDir() + "/images/logo8.bmp", dir + "/n.bmp",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string doc = dir + "/d.kld";
  const std::string before = "page\nblt m.bmp 1 1\ntext device Courier 10 1 1 \"a\"\n";
  // Each case replaces the file's text after loading. A new image, a new face, an extra call or a
  // line that no longer parses is reported with its line; missing calls show only once the file
  // has ended, so that message names the file alone.
  struct Case {
    std::string after, message;
  } cases[] = {
      {"page\nblt n.bmp 1 1\ntext device Courier 10 1 1 \"a\"\n",
       doc + ":2: the document changed while it was printed: image file n.bmp is new"},
      {"page\nblt m.bmp 1 1\ntext device Letter 10 1 1 \"a\"\n",
       doc + ":3: the document changed while it was printed: device font \"Letter\" is new"},
      {"page\nblt m.bmp 1 1\n", doc + ": the document changed while it was printed: it has other pages or calls"},
      {"page\nblt m.bmp 1 1\ntext device Courier 10 1 1 \"a\"\nline 0 0 1 1\n",
       doc + ":4: the document changed while it was printed: it has more calls"},
      {"page\nblt m.bmp 1 1\nline 0 0 1\n", doc + ":3: missing y2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    // The file is put back to its first state for each case, since the previous one left its
    // changed text there.
    std::ofstream(doc, std::ios::trunc) << before;
    klp::Document loaded;
    std::string error;
    ASSERT_TRUE(klp::LoadDocument(doc, &loaded, &error)) << error;
    // The change must fall between loading and reading: the loaded document still describes the
    // old text while the reader opens the new one.
    std::ofstream(doc, std::ios::trunc) << c.after;
    klp::CallReader calls(loaded);
    // Calls that still match are given out as usual before the first difference. In the case with
    // a new face, page and blt pass and the text line stops the reading.
    while (calls.Next(&error)) {
    }
    EXPECT_EQ(error, c.message);
    // After an error the reader stays stopped, so a caller that asks again gets no further calls.
    EXPECT_EQ(calls.Next(&error), nullptr);
  }
  std::filesystem::remove_all(dir);
}

// Values as the player hands them on: 28.4 points, closed figures, options, escapes.
TEST(DocumentTest, CallsCarryTheirValues) {
  klp::Document doc;
  std::string error;
  ASSERT_TRUE(Parse("page\n"
                    "  polyline 1,2 -3,4 width=7 style=dash join=bevel cap=flat color=A0B0C0   # comment\n"
                    "fill rect 10 20 30 40 brush=hatch:diagcross:112233 fill=winding\n"
                    "stroke bezier 0,0 1,1 2,1 3,0 4,-1 5,-1 6,0\n"
                    "stroke ellipse 0 0 20 10\n"
                    "passthrough \"a\\\"b\\\\c\\x1B\\n\"\n"
                    "text device Courier 12 5 6 \"\xC3\xA9t\xC3\xA9\" opaque=FFFFFF\n"
                    "clip region 0 0 10 10 20 20 30 30\n"
                    "clip region 0 0 10 10\n",
                    &doc, &error))
      << error;
  // Each of the nine lines gives one call, with page at index 0, so the call at index i stands on
  // line i + 1.
  ASSERT_EQ(doc.calls.size(), 9u);
  const klp::Call& poly = doc.calls[1];
  EXPECT_EQ(poly.line, 2);
  ASSERT_EQ(poly.figures.size(), 1u);
  EXPECT_FALSE(poly.figures[0].closed);
  // Coordinates are stored in sixteenths: -3 becomes -3 * 16 = -48, and 4 becomes 64.
  EXPECT_EQ(poly.figures[0].points[1].x, -48);
  EXPECT_EQ(poly.figures[0].points[1].y, 64);
  EXPECT_EQ(poly.pen.width, 7u);
  EXPECT_EQ(poly.pen.style, klp::PenStyle::Dash);
  EXPECT_EQ(poly.pen.join, static_cast<ULONG>(JOIN_BEVEL));
  // The document's word "flat" stands for the GDI constant ENDCAP_BUTT.
  EXPECT_EQ(poly.pen.cap, static_cast<ULONG>(ENDCAP_BUTT));
  EXPECT_EQ(poly.pen.color, 0xA0B0C0u);

  const klp::Call& fill = doc.calls[2];
  EXPECT_TRUE(fill.figures[0].closed);
  // A rectangle keeps its four corners and relies on the closed flag for the last side; the first
  // corner is not repeated.
  EXPECT_EQ(fill.figures[0].points.size(), 4u);
  EXPECT_EQ(fill.brush.kind, klp::BrushKind::Hatch);
  EXPECT_EQ(fill.brush.hatch, static_cast<ULONG>(HS_DIAGCROSS));
  EXPECT_EQ(fill.brush.color, 0x112233u);
  EXPECT_EQ(fill.brush.background, 0xFFFFFFu);
  EXPECT_EQ(fill.fillMode, static_cast<FLONG>(FP_WINDINGMODE));

  EXPECT_TRUE(doc.calls[3].figures[0].beziers);
  // A start point and two curves of three points each: 1 + 2 * 3 = 7.
  EXPECT_EQ(doc.calls[3].figures[0].points.size(), 7u);
  // The ellipse starts and ends at the right end of its horizontal axis, in 28.4.
  const klp::Figure& e = doc.calls[4].figures[0];
  // Four quarter curves after a start point: 1 + 4 * 3 = 13. For the box 0 0 20 10 the start is
  // (20, 5), stored as 320, 80. Point 3 ends the first quarter at the bottom middle, (10, 10),
  // stored as 160, 160, so the figure runs from the right end downwards first.
  ASSERT_EQ(e.points.size(), 13u);
  EXPECT_EQ(e.points.front().x, 320);
  EXPECT_EQ(e.points.front().y, 80);
  EXPECT_EQ(e.points[3].x, 160);
  EXPECT_EQ(e.points[3].y, 160);

  EXPECT_EQ(doc.calls[5].bytes, std::string("a\"b\\c\x1B\n"));
  EXPECT_EQ(doc.calls[6].text, u"\u00E9t\u00E9");
  EXPECT_TRUE(doc.calls[6].opaque);
  EXPECT_EQ(doc.calls[7].rects.size(), 2u);
  // The ids must differ even though both regions begin with the same rectangle, as a driver may
  // use the id to recognise a region it has already seen.
  EXPECT_NE(doc.calls[7].clipUniq, doc.calls[8].clipUniq);
  // With no document line, the file name given to the parser serves as the name.
  EXPECT_EQ(doc.name, "t.kld");
  EXPECT_FALSE(doc.enhance);

  // Image merge and enhancement is the document's, not a call.
  klp::Document merged;
  ASSERT_TRUE(Parse("enhance kind=2 flags=5\npage\n", &merged, &error)) << error;
  EXPECT_TRUE(merged.enhance);
  EXPECT_EQ(merged.enhanceKind, 2u);
  EXPECT_EQ(merged.enhanceFlags, 5u);
  // The page is the only call: the enhance line is neither held nor counted.
  EXPECT_TRUE(merged.calls.size() == 1 && merged.callCount == 1);
}

// The message is compared as the start of the whole error, file and line included, so an entry may
// leave off the tail of a long message.
struct BadCase {
  const char* text;
  const char* message;  // what follows "t.kld:LINE: "
};

// Every bad input is refused with the line it is on.
TEST(DocumentTest, BadLinesNameTheirLine) {
  // Most entries put a good line before the bad one, so that a line number stuck at 1 would show.
  // Several sit just past a limit: width 10001 against 10000, kind 3 against 2, five bezier points
  // where 4 or 7 would do. A document without a page has no single line to blame, so its message
  // names only the file. The empty stretch rectangle has right equal to left; right less than left
  // would be a mirrored image and is accepted.
  const BadCase cases[] = {
      {"page\nwobble 1 2\n", "t.kld:2: unknown call \"wobble\""},
      {"page\nblt images/none.bmp 0 0\n", "t.kld:2: image file images/none.bmp not found"},
      {"page\nblt images/../sample.kld 0 0\n", "t.kld:2: image file images/../sample.kld: not a BMP file"},
      {"page\nline 0 0 40000 0\n", "t.kld:2: x2 40000 is out of range (-32768..32767)"},
      {"page\nline 0 0 10 0 color=12345G\n", "t.kld:2: color \"12345G\" must be 6 hexadecimal digits"},
      {"page\npolyline 0,0 1,1 width=10001\n", "t.kld:2: width 10001 is out of range (0..10000)"},
      {"page\ntext device Courier 0 1 1 \"x\"\n", "t.kld:2: size 0 is out of range (1..400)"},
      {"page\nline 0 0 99999999999 0\n", "t.kld:2: x2 99999999999 is out of range"},
      {"line 0 0 1 1\n", "t.kld:1: line outside a page"},
      {"page\nreset portrait\nline 0 0 1 1\n", "t.kld:3: line outside a page"},
      {"page\nline 0 0 1 1 width=3\n", "t.kld:2: unknown option \"width\" of line"},
      {"page\nstroke rect 0 0 1 1 color=000000 color=FFFFFF\n", "t.kld:2: option \"color\" given twice"},
      {"page\nstroke rect 5 0 1 1\n", "t.kld:2: the shape rectangle must have right > left"},
      {"page\nstroke bezier 0,0 1,1 2,2 3,3 4,4\n", "t.kld:2: a bezier has 1 + 3k points"},
      {"page\nfill rect 0 0 1 1\n", "t.kld:2: missing option brush="},
      {"page\nfill rect 0 0 1 1 brush=hatch:zigzag:000000\n", "t.kld:2: hatch style \"zigzag\""},
      {"page\npassthrough \"abc\n", "t.kld:2: a string is not closed"},
      {"page\npassthrough \"\\q\"\n", "t.kld:2: unknown escape \\q"},
      {"page\ntext device Courier 10 1 1 \"\xC3\"\n", "t.kld:2: the text is not valid UTF-8"},
      {"page\ntext truetype NoSuchFace.ttf 10 1 1 \"x\"\n", "t.kld:2: font file NoSuchFace.ttf not found"},
      {"page\nline 1 2 3\n", "t.kld:2: missing y2"},
      {"page\nline 1 2 3 4 5\n", "t.kld:2: unexpected \"5\" after the arguments of line"},
      {"page\ndocument \"late\"\n", "t.kld:2: document must be the first call"},
      {"# nothing\n", "t.kld: the document has no page"},
      {"page\nclip oval 0 0 1 1\n", "t.kld:2: clip kind \"oval\""},
      {"page\nstretch images/mono1.bmp 0 0 0 10\n", "t.kld:2: the stretch rectangle is empty"},
      {"page\npatblt 0 0 10 10 brush=000000 rop=12\n", "t.kld:2: rop \"12\" must be 4 hexadecimal digits"},
      {"page\nenhance\n", "t.kld:2: enhance must come before the first page"},
      {"enhance\nenhance kind=1\npage\n", "t.kld:2: enhance given twice"},
      {"enhance kind=3\npage\n", "t.kld:1: kind 3 is out of range (0..2)"},
      {"enhance level=1\npage\n", "t.kld:1: unknown option \"level\" of enhance"},
      {"enhance\ndocument \"late\"\npage\n", "t.kld:2: document must be the first call"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.text);
    klp::Document doc;
    std::string error;
    EXPECT_FALSE(Parse(c.text, &doc, &error));
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
    // the error is printed when it doesn't match.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }
}

// One image file named in many ways (through "./", doubled slashes, a link) is
// read once, so that spellings cannot multiply the memory a document takes.
TEST(DocumentTest, AnImageSpeltManyWaysIsReadOnce) {
  const std::string dir = (std::filesystem::temp_directory_path() / ("kld-spell-" + std::to_string(getpid()))).string();
  // The folder sub stays empty but must exist, or the system could not resolve "sub/../a.bmp".
  std::filesystem::create_directories(dir + "/sub");
  std::filesystem::copy_file(ImagesDir() + "/images/logo8.bmp", dir + "/a.bmp",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::create_symlink(dir + "/a.bmp", dir + "/link.bmp");
  std::string text = "page\n";
  // Five spellings lead to the same file, the last through a symbolic link, so comparing
  // normalised names alone would not be enough to find them equal.
  for (const char* name : {"a.bmp", "./a.bmp", ".//a.bmp", "sub/../a.bmp", "link.bmp"})
    text += std::string("blt ") + name + " 1 1\n";
  klp::Document doc;
  std::string error;
  ASSERT_TRUE(klp::ParseDocument(text, "t.kld", dir, &doc, &error)) << error;
  EXPECT_EQ(doc.images.size(), 1u);
  for (const klp::Call& c : doc.calls)
    if (c.op == klp::Op::BitBlt) {
      // Sharing one image also means that each blt carries its index, 0, whatever spelling it
      // used.
      EXPECT_EQ(c.image, 0);
    }
  std::filesystem::remove_all(dir);
}

// A huge bad token is cut in its message, and the message still names the line.
TEST(DocumentTest, AHugeBadTokenIsCutInTheMessage) {
  const std::string token(1 << 20, 'x');
  // The token of 1,048,576 bytes stands once as the call's word and once as a coordinate, so the
  // cut is checked on two different messages.
  for (const std::string& text : {"page\n" + token + " 1 2\n", "page\nline 0 0 10 " + token + "\n"}) {
    klp::Document doc;
    std::string error;
    ASSERT_FALSE(Parse(text, &doc, &error));
    EXPECT_EQ(error.rfind("t.kld:2: ", 0), 0u) << error.substr(0, 100);
    EXPECT_LT(error.size(), 300u);
    // A cut word keeps its first 80 bytes. In the unknown call message the first of them is the
    // opening quote, which leaves 79 x before the dots and the length.
    EXPECT_NE(error.find(std::string(79, 'x') + "... ("), std::string::npos) << error;
  }
  // Short words are kept whole.
  EXPECT_EQ(klp::CutLongWords("unknown call \"frobnicate\""), "unknown call \"frobnicate\"");
}

// A missing document file is named; images are found beside the document.
TEST(DocumentTest, FilesAreTakenFromTheDocumentsFolder) {
  klp::Document doc;
  std::string error;
  EXPECT_FALSE(klp::LoadDocument("/nonexistent/x.kld", &doc, &error));
  // The failure comes before any line is read, so the message has the path but no line number.
  EXPECT_EQ(error, "/nonexistent/x.kld: cannot open the document");

  std::string dir = (std::filesystem::temp_directory_path() / ("kld-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(ImagesDir() + "/images/mono1.bmp", dir + "/m.bmp",
                             std::filesystem::copy_options::overwrite_existing);
  // The image is named without a folder, so it is found only if names are taken from the
  // document's folder and not from the current one.
  std::ofstream(dir + "/d.kld") << "page\nblt m.bmp 1 1\ncopy m.bmp 2 2\n";
  EXPECT_TRUE(klp::LoadDocument(dir + "/d.kld", &doc, &error)) << error;
  EXPECT_EQ(doc.images.size(), 1u);  // one image named twice is read once
  // A document is read a buffer at a time, up to its limit.
  {
    std::ofstream big(dir + "/big.kld", std::ios::binary);
    big << "page\n";
    const std::string comment = "# " + std::string(1021, 'c') + "\n";
    // Each comment line is 2 + 1021 + 1 = 1024 bytes. Starting from the 5 bytes of "page", the
    // loop stops at 5 + 16384 * 1024 = 16777221, five bytes over 16 MB. Comments keep the text
    // valid, so size is the only reason to refuse it. The block closes the stream before the file
    // is loaded.
    for (size_t n = 5; n <= (16u << 20); n += comment.size()) big << comment;
  }
  EXPECT_FALSE(klp::LoadDocument(dir + "/big.kld", &doc, &error));
  EXPECT_EQ(error, dir + "/big.kld: the document is larger than 16 MB");
  std::filesystem::remove_all(dir);
}

}  // namespace

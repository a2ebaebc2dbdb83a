// The player through the sample printer's driver: what each call hands the driver
// comes back out of the journal as the document said it (colours, hatch sides,
// image bytes, clip regions, glyph placement), and a failed call leaves no spool file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "document.h"
#include "install.h"
#include "kl/journal.h"
#include "klroot.h"
#include "player.h"
#include "reader.h"
#include "spoolwalk.h"

namespace {

// Journal records are packed: their fields are compared as values (unary +), since a
// reference to one may be misaligned.
template <class T>
T Load(const BYTE* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

class PlayerTest : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    ASSERT_TRUE(KLSampleInstallPrinter(nullptr)) << GetLastError();
  }

  // Prints the document and returns its journal's records (the spool stream stays in
  // stream_, which the records point into).
  std::vector<klj::Record> Print(const std::string& text) {
    std::string error;
    EXPECT_TRUE(klp::ParseDocument(text, "p.kld", kltest::SourceDir() + "/tools/klprint", &doc_, &error)) << error;
    klp::PlayOptions options;
    options.printer = KL_SAMPLE_PRINTER_NAME;
    klp::PlayResult result;
    EXPECT_TRUE(klp::PlayDocument(doc_, options, &result, &error)) << error;
    std::vector<klj::Record> records;
    klj::Error e;
    EXPECT_TRUE(klj::ReadSpoolFile(result.spoolFile.c_str(), &stream_, &e)) << e.message;
    klj::Reader reader;
    EXPECT_TRUE(klj::WalkSpoolStream(stream_, reader, [&](const klj::Record& r) {
      records.push_back(r);
      return true;
    }, &e)) << e.message;
    return records;
  }
  static std::vector<const klj::Record*> OfKind(const std::vector<klj::Record>& rs, WORD kind) {
    std::vector<const klj::Record*> out;
    for (const klj::Record& r : rs)
      if (r.kind == kind) out.push_back(&r);
    return out;
  }

  klp::Document doc_;
  klj::SpoolStream stream_;
};

// Colours reach the journal red-low (0x00BBGGRR); a hatch brush's lines (pattern
// value 0) are its colour, its gaps (value 1) its background.
TEST_F(PlayerTest, ColoursAndHatchSides) {
  auto rs = Print("page\nline 10 10 200 10 color=102030\n"
                  "fill rect 0 0 100 100 brush=hatch:cross:FF0000:00FF00\n");
  auto lines = OfKind(rs, KLJR_SHAPE);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0]->bodies.size(), 1u);
  EXPECT_EQ(+Load<PenObj>(lines[0]->bodies[0].data).dwColor, 0x302010u);
  auto paths = OfKind(rs, KLJR_BEGINNEWPATH);
  ASSERT_EQ(paths.size(), 1u);
  ASSERT_EQ(paths[0]->bodies.size(), 1u);
  BrushObj brush = Load<BrushObj>(paths[0]->bodies[0].data);
  EXPECT_EQ(+brush.wBrushKind, 2);
  EXPECT_EQ(+brush.wHatchStyle, HS_CROSS);
  EXPECT_EQ(+brush.dwColor, 0x0000FFu);      // the lines: red
  EXPECT_EQ(+brush.dwBackColor, 0x00FF00u);  // the gaps: green
  BeginNewPathRecord head = Load<BeginNewPathRecord>(paths[0]->bytes);
  EXPECT_EQ(+head.rclBounds.left, 0);
  EXPECT_EQ(+head.rclBounds.bottom, 100);
}

// An 8-bit image arrives with the file's palette as its colour table and the file's
// rows, top row first; a mirrored stretch is sent turned, into the upright rectangle.
TEST_F(PlayerTest, ImagesArriveAsTheFileHoldsThem) {
  auto rs = Print("page\nblt images/logo8.bmp 5 6\nstretch images/mono1.bmp 200 100 100 130\n");
  auto blts = OfKind(rs, KLJR_BITBLT);
  ASSERT_EQ(blts.size(), 2u);
  BitBltRecord r = Load<BitBltRecord>(blts[0]->bytes);
  EXPECT_EQ(+r.lDestLeft, 5);
  EXPECT_EQ(+r.lDestTop, 6);
  EXPECT_EQ(+r.lDestWidth, 64);
  EXPECT_EQ(+r.lDestHeight, 48);
  ASSERT_EQ(blts[0]->bodies.size(), 1u);
  const BYTE* src = blts[0]->bodies[0].data;
  BitmapObj bm = Load<BitmapObj>(src);
  ASSERT_EQ(+bm.wBitsPerPixel, 8);
  ASSERT_EQ(+bm.lColorTableSize, 64);
  const klp::Image& img = doc_.images[0];
  for (size_t i = 0; i < 16; ++i) {
    const BYTE* q = src + sizeof(BitmapObj) + 4 * i;  // blue, green, red, 0
    EXPECT_EQ(q[0], img.palette[i].b) << i;
    EXPECT_EQ(q[1], img.palette[i].g) << i;
    EXPECT_EQ(q[2], img.palette[i].r) << i;
  }
  ASSERT_EQ(static_cast<size_t>(bm.lImageSize), img.bits.size());
  EXPECT_EQ(std::memcmp(src + sizeof(BitmapObj) + 64, img.bits.data(), img.bits.size()), 0);

  BitBltRecord s = Load<BitBltRecord>(blts[1]->bytes);
  EXPECT_EQ(+s.lDestLeft, 100);
  EXPECT_EQ(+s.lDestTop, 100);
  EXPECT_EQ(+s.lDestWidth, 100);
  EXPECT_EQ(+s.lDestHeight, 30);
}

// A clip region used by two calls is sent as one clip path; the text's glyphs stand
// on the base line, each one advance further.
TEST_F(PlayerTest, ClipRegionsAndDeviceTextPlacement) {
  auto rs = Print("page\nclip region 0 0 50 50 60 60 90 90\n"
                  "fill rect 0 0 100 100 brush=000000\nline 0 0 99 99\n"
                  "text device Courier 12 300 400 \"AB\"\n");
  int clipPaths = 0, clipRefs = 0;
  for (const klj::Record& r : rs) {
    if (r.kind == KLJR_BEGINNEWPATH && Load<BeginNewPathRecord>(r.bytes).lPathKind == KLJ_PATH_CLIP) ++clipPaths;
    if (r.kind == KLJR_CLIP && Load<ClipRecord>(r.bytes).lClipKind == KLJ_CLIP_PATH) ++clipRefs;
  }
  EXPECT_EQ(clipPaths, 1);
  EXPECT_EQ(clipRefs, 3);  // the fill, the line and the text
  auto texts = OfKind(rs, KLJR_TEXTOUT);
  ASSERT_EQ(texts.size(), 1u);
  TextOutRecord t = Load<TextOutRecord>(texts[0]->bytes);
  ASSERT_EQ(+t.lGlyphSize, 12 + 10 * 2);
  const BYTE* g = texts[0]->bytes + sizeof(TextOutRecord) + t.lExtraSize + t.lClipSize + t.lOpaqueSize;
  TextGlyph a = Load<TextGlyph>(g + sizeof(TextGlyphPart)), b = Load<TextGlyph>(g + sizeof(TextGlyphPart) + 10);
  EXPECT_EQ(+a.wCode, 'A');
  EXPECT_EQ(+b.wCode, 'B');
  EXPECT_EQ(+a.x, 300);
  EXPECT_EQ(+a.y, 400);
  EXPECT_EQ(+b.y, 400);
  EXPECT_EQ(+b.x - a.x, t.lCharWidth);  // Courier: one fixed cell further
}

// A job whose spool file reaches the size a spool file can hold fails at the call
// that would take it further, says so, and leaves no spool file.
TEST_F(PlayerTest, ASpoolFileAtItsLimitFailsTheJob) {
  std::string text = "page\n";
  for (int i = 0; i < 40; ++i) text += "blt images/photo24.bmp " + std::to_string(i) + " 0\n";
  std::string error;
  ASSERT_TRUE(klp::ParseDocument(text, "p.kld", kltest::SourceDir() + "/tools/klprint", &doc_, &error)) << error;
  klp::PlayOptions options;
  options.printer = KL_SAMPLE_PRINTER_NAME;
  klp::PlayResult result;
  KLTestSetSpoolFileLimit(64 << 10);
  const bool played = klp::PlayDocument(doc_, options, &result, &error);
  KLTestSetSpoolFileLimit(0);
  EXPECT_FALSE(played);
  EXPECT_EQ(error.rfind("p.kld:", 0), 0u) << error;
  EXPECT_NE(error.find("failed: the spool file is full"), std::string::npos) << error;
  const std::string printers = HostPath("C:\\WINNT\\system32\\spool\\printers");
  for (const auto& e : std::filesystem::recursive_directory_iterator(printers))
    EXPECT_NE(e.path().extension(), ".SPL") << e.path();
  // The same document prints under the format's own limit.
  EXPECT_TRUE(klp::PlayDocument(doc_, options, &result, &error)) << error;
}

// A document the spooler cannot start (its spool file's header does not fit) fails
// with the spooler's reason and leaves no file of the job; one the driver refuses
// (its first record does not fit) is aborted and its spool file removed.
TEST_F(PlayerTest, ADocumentThatCannotBeStartedLeavesNoSpoolFile) {
  std::string error;
  ASSERT_TRUE(klp::ParseDocument("page\nline 0 0 9 9\n", "p.kld", "", &doc_, &error)) << error;
  klp::PlayOptions options;
  options.printer = KL_SAMPLE_PRINTER_NAME;
  const std::string printers = HostPath("C:\\WINNT\\system32\\spool\\printers");
  for (DWORD limit : {8u, 40u}) {
    SCOPED_TRACE(limit);
    klp::PlayResult result;
    KLTestSetSpoolFileLimit(limit);
    const bool played = klp::PlayDocument(doc_, options, &result, &error);
    KLTestSetSpoolFileLimit(0);
    EXPECT_FALSE(played);
    EXPECT_EQ(error, "p.kld: the document cannot be started: KLEngHostStartDoc failed: the spool file is full");
    for (const auto& e : std::filesystem::recursive_directory_iterator(printers))
      EXPECT_NE(e.path().extension(), ".SPL") << e.path();
  }
}

// A call the driver cannot take ends the job: the document is aborted, its spool file
// removed, and the message names the line.
TEST_F(PlayerTest, AFailedCallLeavesNoSpoolFile) {
  std::string error;
  ASSERT_TRUE(klp::ParseDocument("page\nline 0 0 9 9\npage\ntext device Courier 12 1 1 \"\xC4\x80\"\n", "p.kld", "",
                                 &doc_, &error))
      << error;
  klp::PlayOptions options;
  options.printer = KL_SAMPLE_PRINTER_NAME;
  klp::PlayResult result;
  EXPECT_FALSE(klp::PlayDocument(doc_, options, &result, &error));
  EXPECT_EQ(error, "p.kld:4: the device font \"Courier\" has no glyph for U+0100");
  const std::string printers = HostPath("C:\\WINNT\\system32\\spool\\printers");
  for (const auto& e : std::filesystem::recursive_directory_iterator(printers))
    EXPECT_NE(e.path().extension(), ".SPL") << e.path();
}

}  // namespace

// Image merging and enhancement through the whole print road: documents printed with
// klprint with merging on, their port files read back with the stream reader and
// the compression library's test decoders. The sample document's port file does not
// change (its photograph has nothing to correct); a photograph sent as 20 strips
// edge to edge prints as 20 images that stack into the photograph sent whole and
// corrected, at 1:1 and stretched four times (numpy finds no seam).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "dec_rle.h"
#include "kl/jobsettings.h"
#include "klphoto.h"
#include "klroot.h"
#include "klrun.h"
#include "klseed.h"
#include "kplread.h"
#include "reader.h"
#include "spoolwalk.h"

namespace {

namespace fs = std::filesystem;

// One image of the printer stream: its header values and its decoded rows (blue,
// green, red, tightly packed).
struct PrintedImage {
  long x = -1, y = -1;
  int sw = 0, sh = 0, dw = 0, dh = 0;
  std::string format, method;
  std::vector<uint8_t> rows;
};

std::vector<PrintedImage> Images(const std::string& port, std::string* error) {
  const kplread::Result r = kplread::Read(port);
  std::vector<PrintedImage> out;
  if (!r.ok) {
    *error = "the stream does not read: " + r.error;
    return out;
  }
  PrintedImage cur;
  std::vector<std::string> header;
  const kplread::Item* data = nullptr;
  for (const kplread::Item& it : r.items) {
    if (it.kind != kplread::Kind::Command) continue;
    if (it.group == 'X' && it.name.empty()) cur.x = std::stol(it.params[0]);
    if (it.group == 'Y' && it.name.empty()) cur.y = std::stol(it.params[0]);
    if (it.group != 'I') continue;
    if (it.name == "scr") header = it.params;
    if (it.name == "cr{" || it.name == "cu{") data = &it;
    if (it.name != "ecr") continue;
    if (header.size() != 9 || !data) {
      *error = "an image without its header or data";
      return {};
    }
    cur.format = header[1], cur.method = header[3];
    cur.sw = std::stoi(header[4]), cur.sh = std::stoi(header[5]);
    cur.dw = std::stoi(header[6]), cur.dh = std::stoi(header[7]);
    const std::vector<uint8_t> bytes(data->data.begin(), data->data.end());
    try {
      cur.rows = cur.method == "30" ? kltest::DecodeMethod30(bytes.data(), bytes.size(), cur.sw, cur.sh) : bytes;
    } catch (const std::exception& e) {
      *error = std::string("an image does not decode: ") + e.what();
      return {};
    }
    out.push_back(cur);
    cur = PrintedImage{};
    header.clear();
    data = nullptr;
  }
  return out;
}

// Red, green, blue rows of blue, green, red ones.
std::vector<uint8_t> Rgb(std::vector<uint8_t> bgr) {
  for (size_t i = 0; i + 2 < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
  return bgr;
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

class MergePrintTest : public kltest::RootTest {
 protected:
  // Prints a document (text) from its own folder `name` under the root.
  kltest::PrintedJob Print(const std::string& name, const std::string& text) {
    const std::string dir = root_ + "/" + name;
    fs::create_directories(dir + "/images");
    std::ofstream(dir + "/doc.kld") << text;
    for (const auto& [file, pixels] : bitmaps_)
      EXPECT_TRUE(kltest::WriteBmp24(dir + "/images/" + file, pixels.w, pixels.h, pixels.rgb.data()));
    return kltest::PrintDocument(dir, dir + "/doc.kld");
  }
  struct Bitmap {
    int w, h;
    std::vector<uint8_t> rgb;
  };
  std::vector<std::pair<std::string, Bitmap>> bitmaps_;
};

// The merger is on (the job's settings ask for it) and the port file is the one
// printed without it, byte for byte.
TEST_F(MergePrintTest, TheSampleDocumentPrintsTheSameWithMergingOn) {
  const kltest::PrintedJob plain = kltest::PrintDocument(root_ + "/plain");
  ASSERT_EQ(plain.run.status, 0) << plain.run.out << plain.run.err;
  std::ifstream in(kltest::SourceDir() + "/tools/klprint/sample.kld");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string line = "document \"klprint sample\"\n";
  ASSERT_NE(text.find(line), std::string::npos);
  text.insert(text.find(line) + line.size(), "enhance kind=1\n");
  const std::string dir = root_ + "/merged";
  fs::create_directories(dir);
  fs::copy(kltest::SourceDir() + "/tools/klprint/images", dir + "/images", fs::copy_options::recursive);
  std::ofstream(dir + "/sample.kld") << text;
  const kltest::PrintedJob merged = kltest::PrintDocument(dir, dir + "/sample.kld");
  ASSERT_EQ(merged.run.status, 0) << merged.run.out << merged.run.err;

  char win[MAX_PATH];
  ASSERT_TRUE(KLMapPathToWindows((dir + "/copy.spl").c_str(), win, sizeof win));
  klj::SpoolStream spool;
  klj::Error error;
  ASSERT_TRUE(klj::ReadSpoolFile(win, &spool, &error)) << error.message;
  int starts = 0;
  klj::Reader reader;
  ASSERT_TRUE(klj::WalkSpoolStream(spool, reader, [&](const klj::Record& r) {
    if (r.kind == KLJR_STARTDOC || r.kind == KLJR_RESETPDEV) {
      JobSettings s;
      std::memcpy(&s, r.bytes + offsetof(StartDocRecord, Settings), sizeof s);
      EXPECT_EQ(s.Private.Manual.wAdjustKind, 2);  // image merge and enhancement
      EXPECT_EQ(s.Private.Manual.wEnhanceKind, 1);
      ++starts;
    }
    return true;
  }, &error)) << error.message;
  EXPECT_EQ(starts, 2);
  ASSERT_FALSE(plain.port.empty());
  EXPECT_TRUE(merged.port == plain.port) << "port files of " << merged.port.size() << " and " << plain.port.size()
                                         << " bytes differ";
}

// A textured photograph sent whole and as 20 strips edge to edge, 1:1 and stretched
// four times (enlarged by 2 at 600 dpi): each strip prints its part of the picture
// of the photograph sent whole.
TEST_F(MergePrintTest, TwentyStripsPrintAsThePhotographSentWhole) {
  KL_TEST_SEED_SCOPE(seed, 4711);
  const int W = 200, H = 160, n = 20, sh = H / n;
  const std::vector<uint8_t> photo = kltest::Photo(W, H, seed);
  bitmaps_.push_back({"whole.bmp", {W, H, photo}});
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> strip(photo.begin() + static_cast<long>(i) * sh * W * 3,
                               photo.begin() + static_cast<long>(i + 1) * sh * W * 3);
    bitmaps_.push_back({"strip" + std::to_string(i) + ".bmp", {W, sh, strip}});
  }
  std::vector<uint8_t> corrected;  // the photograph corrected at 1:1
  for (int scale : {1, 4}) {
    SCOPED_TRACE(scale);
    const int X = 600, Y = 800;
    auto call = [&](const std::string& file, int top, int rows) {
      if (scale == 1) return "blt images/" + file + " " + std::to_string(X) + " " + std::to_string(top) + "\n";
      return "stretch images/" + file + " " + std::to_string(X) + " " + std::to_string(top) + " " +
             std::to_string(X + W * scale) + " " + std::to_string(top + rows * scale) + "\n";
    };
    const std::string head = "document \"strips\"\nenhance kind=1\npage\n";
    std::string strips = head;
    for (int i = 0; i < n; ++i) strips += call("strip" + std::to_string(i) + ".bmp", Y + i * sh * scale, sh);
    const kltest::PrintedJob whole = Print("whole" + std::to_string(scale), head + call("whole.bmp", Y, H));
    const kltest::PrintedJob parts = Print("strips" + std::to_string(scale), strips);
    ASSERT_EQ(whole.run.status, 0) << whole.run.out << whole.run.err;
    ASSERT_EQ(parts.run.status, 0) << parts.run.out << parts.run.err;
    std::string error;
    const std::vector<PrintedImage> one = Images(whole.port, &error);
    ASSERT_EQ(error, "");
    const std::vector<PrintedImage> many = Images(parts.port, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(many.size(), static_cast<size_t>(n));
    const PrintedImage& w = one[0];
    EXPECT_EQ(w.format, "101");
    EXPECT_EQ(w.dw, W * scale);
    EXPECT_EQ(w.sw, scale == 1 ? W : 2 * W - 1);
    EXPECT_EQ(w.sh, scale == 1 ? H : 2 * H - 1);

    const std::string dump = root_ + "/numpy" + std::to_string(scale);
    fs::create_directories(dump);
    Write(dump + "/whole.rgb", Rgb(w.rows));
    Write(dump + "/source.rgb", photo);
    std::ofstream meta(dump + "/strips.json");
    meta << "{\"width\":" << w.sw << ",\"height\":" << w.sh << ",\"sourceWidth\":" << W << ",\"sourceHeight\":" << H;
    if (scale == 1) {
      corrected = Rgb(w.rows);
    } else {
      ASSERT_EQ(corrected.size(), photo.size());
      Write(dump + "/corrected.rgb", corrected);
      meta << ",\"corrected\":\"corrected.rgb\",\"factor\":2";
    }
    meta << ",\"strips\":[";
    // Where each strip's part lies in the picture: its offset in the group scaled to
    // the picture, to the nearest row.
    const long long UH = static_cast<long long>(H) * scale;
    for (int i = 0; i < n; ++i) {
      const PrintedImage& s = many[i];
      EXPECT_EQ(s.y, Y + i * sh * scale);
      EXPECT_EQ(s.dh, sh * scale);
      const long long top = (UH + 2LL * i * sh * scale * w.sh) / (2 * UH);
      const std::string file = "strip" + std::to_string(i) + ".rgb";
      Write(dump + "/" + file, Rgb(s.rows));
      meta << (i ? "," : "") << "{\"file\":\"" << file << "\",\"top\":" << top << ",\"width\":" << s.sw
           << ",\"height\":" << s.sh << "}";
    }
    meta << "]}";
    meta.close();
    const kltest::ProgramRun check =
        kltest::RunProgram(KL_PYTHON3, {kltest::SourceDir() + "/jobctl/enhance_check.py", "strips", dump}, {});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    std::cout << check.out;
  }
}

}  // namespace

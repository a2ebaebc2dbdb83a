// Bodies, object tables and slot caches: the most-recently-used order, glyph ids past
// the cache's capacity, references across pages and module switches, versions of a
// body in two band passes, the conversion of 16- and 32-bit bitmaps checked against
// Pillow's reading of the same BMP pixels, and bitmap side files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "bodies.h"
#include "heap.h"
#include "jctest.h"
#include "slotcache.h"
#include "testwriter.h"

namespace {

using jctest::Field;
using jctest::SlotLines;
using kljtest::JWriter;

class BodyTest : public jctest::JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    StartJob();
  }
  // The glyph field's id of every DrawBitImage line, in order.
  std::vector<std::string> GlyphIds() const {
    std::vector<std::string> ids;
    for (const std::string& l : SlotLines(log_, "DrawBitImage")) ids.push_back(Field(l, "glyph").substr(4, 10));
    return ids;
  }
};

// A body of 16 bytes whose first u32 is its id.
struct FakeBody {
  BYTE bytes[16] = {};
  BodyObject object{};
  explicit FakeBody(DWORD id) {
    std::memcpy(bytes, &id, 4);
    object.dwSize = sizeof bytes;
    object.pBody = bytes;
  }
  DWORD id() const { return jc::BodyId(&object); }
};

TEST(SlotCache, TheLeastRecentlyUsedEntryIsReplacedAndItsBodyLosesItsSlot) {
  SlotCache* cache = jc::SlotCacheCreate(3);
  ASSERT_NE(cache, nullptr);
  FakeBody a(11), b(12), c(13), d(14);
  jc::SlotCachePlace(cache, &a.object, 0);
  jc::SlotCachePlace(cache, &b.object, 0);
  jc::SlotCachePlace(cache, &c.object, 0);
  EXPECT_EQ(a.id(), 1u);
  EXPECT_EQ(b.id(), 2u);
  EXPECT_EQ(c.id(), 3u);
  jc::SlotCachePlace(cache, &a.object, 0);  // a is used again: b is now the oldest
  EXPECT_EQ(a.id(), 1u | KLPM_SLOT_HELD);
  EXPECT_EQ(cache->lReplaceNext, 1);
  jc::SlotCachePlace(cache, &d.object, 0);
  EXPECT_EQ(d.id(), 2u);
  EXPECT_FALSE(b.object.dwFlags & KLBO_SLOT);
  jc::SlotCachePlace(cache, &b.object, 0);  // b comes back: c's slot, the oldest now
  EXPECT_EQ(b.id(), 3u);
  EXPECT_FALSE(c.object.dwFlags & KLBO_SLOT);
  // The list runs from the newest to the oldest with no gaps.
  const SlotCacheEntry* e = SlotCacheEntries(cache);
  EXPECT_EQ(cache->lNewest, 2);
  EXPECT_EQ(e[2].lOlder, 1);
  EXPECT_EQ(e[1].lOlder, 0);
  EXPECT_EQ(e[0].lOlder, -1);
  EXPECT_EQ(cache->lReplaceNext, 0);
  jc::SlotCacheFree(cache);
}

TEST(SlotCache, ANullOrEmptyCacheDrawsOnce) {
  FakeBody a(5), b(6);
  jc::SlotCachePlace(nullptr, &a.object, 0);
  EXPECT_EQ(a.id(), 0u);
  SlotCache* empty = jc::SlotCacheCreate(0);
  ASSERT_NE(empty, nullptr);
  jc::SlotCachePlace(empty, &b.object, 0);
  EXPECT_EQ(b.id(), 0u);
  jc::SlotCacheFree(empty);
  // 12 bytes per entry in 64 bits: no capacity wraps the block size.
  EXPECT_EQ(jc::SlotCacheCreate(0xFFFFFFFFu), nullptr);
}

TEST_F(BodyTest, AFailedCacheLeavesTheModuleWithoutCaches) {
  PageModuleOps ops{};
  ops.Cache[KLPM_CACHE_GLYPH].dwCapacity = 500;
  KLTestFailAllocation(3);  // the third of the four caches
  EXPECT_FALSE(jc::MakeSlotCaches(&ops));
  KLTestFailAllocation(0);
  for (const PageModuleCacheWord& w : ops.Cache) EXPECT_EQ(w.pCache, nullptr);
}

TEST_F(BodyTest, GlyphIdsPastTheCapacityReuseTheLeastRecentlyUsedSlot) {
  // The job's table keeps more ids than the module has slots.
  jc::DestroyObjectTables(job_);
  job_->Settings.dwGlyphCacheSize = 4000;
  ASSERT_TRUE(jc::CreateObjectTables(job_));
  LoadModule(KLJC_ROW_MONO);  // 2000 glyph slots
  JWriter w;
  for (int id = 1; id <= 2001; ++id) w.glyph(id, 8, 8);
  w.glyphRef(1).glyphRef(2001).glyphRef(3);
  ASSERT_TRUE(PlayPage(w.bytes()));
  std::vector<std::string> ids = GlyphIds();
  ASSERT_EQ(ids.size(), 2004u);
  EXPECT_EQ(ids[1999], "0x000007D0");
  EXPECT_EQ(ids[2000], "0x00000001");  // glyph 2001 takes glyph 1's slot
  EXPECT_EQ(ids[2001], "0x00000002");  // glyph 1 comes back: the oldest now is glyph 2's
  EXPECT_EQ(ids[2002], "0x80000001");
  EXPECT_EQ(ids[2003], "0x80000003");
}

TEST_F(BodyTest, ABodyPastTheTableIsDrawnOnceAndNeverLeftInASlot) {
  // Ids past the job's table stay with their record, which frees them: a slot given
  // to one would outlive it.
  jc::DestroyObjectTables(job_);
  job_->Settings.dwGlyphCacheSize = 2;
  ASSERT_TRUE(jc::CreateObjectTables(job_));
  LoadModule(KLJC_ROW_COLOR, "caps=0,0,2,0");
  JWriter w;
  w.glyph(5, 8, 8).glyph(6, 8, 8).glyph(7, 8, 8).glyph(1, 8, 8).glyph(2, 8, 8).glyph(8, 8, 8).glyphRef(1);
  ASSERT_TRUE(PlayPage(w.bytes()));
  EXPECT_EQ(GlyphIds(), (std::vector<std::string>{"0x00000000", "0x00000000", "0x00000000", "0x00000001",
                                                  "0x00000002", "0x00000000", "0x80000001"}));
}

TEST_F(BodyTest, AKeptBodyIsInItsSlotOnLaterPagesUntilTheModuleChanges) {
  LoadModule(KLJC_ROW_MONO);
  JWriter first, later;
  first.glyph(3, 8, 8);
  later.glyphRef(3);
  ASSERT_TRUE(PlayPage(first.bytes()));
  ASSERT_TRUE(PlayPage(later.bytes()));
  EXPECT_EQ(GlyphIds(), (std::vector<std::string>{"0x00000001", "0x80000001"}));
  UnloadModule();
  LoadModule(KLJC_ROW_MONO);
  ASSERT_TRUE(PlayPage(later.bytes()));
  EXPECT_EQ(GlyphIds(), (std::vector<std::string>{"0x00000001"}));  // sent again
}

TEST_F(BodyTest, VersionsOfABodyAcrossTwoBandPasses) {
  LoadModule(KLJC_ROW_MONO);
  JWriter w;
  w.glyph(7, 8, 8).glyphRef(7).glyph(7, 16, 8).glyphRef(7);
  SetPage(w.bytes());
  std::vector<jc::PlayRecord*> recs;
  for (DWORD off = 0; off < page_.dwFileSize;) {
    recs.push_back(jc::MakeRecord(job_, &page_, off));
    ASSERT_NE(recs.back(), nullptr);
    off += recs.back()->size();
  }
  for (int pass = 0; pass < 2; ++pass) {
    job_->dwOptions = pass == 1 ? KLJO_LAST_BAND | 1 : 1;
    for (jc::PlayRecord* r : recs) ASSERT_EQ(r->Play(), 1u);
  }
  std::vector<std::string> lines = SlotLines(log_, "DrawBitImage");
  ASSERT_EQ(lines.size(), 8u);
  // Each record plays the version it resolved when it was made, in both passes.
  const char* const want[] = {"[id=0x00000001 24B", "[id=0x80000001 24B", "[id=0x00000002 32B", "[id=0x80000002 32B",
                              "[id=0x80000001 24B", "[id=0x80000001 24B", "[id=0x80000002 32B", "[id=0x80000002 32B"};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(Field(lines[i], "glyph").substr(0, 18), want[i]) << lines[i];
  for (jc::PlayRecord* r : recs) jc::DestroyRecord(r);
  // The newer version is the table's entry now.
  BodyObject* entry = jc::ObjectTableGet(job_->apTable[jc::kGlyph], 7);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->pNext, nullptr);
  EXPECT_EQ(entry->dwSize, 32u);
  // Slot 1 lost its body: the next glyph takes it once slot 2 is newer.
  JWriter next;
  next.glyph(9, 8, 8).glyph(10, 8, 8);
  ASSERT_TRUE(PlayPage(next.bytes()));
  EXPECT_EQ(GlyphIds().back(), "0x00000004");
}

TEST_F(BodyTest, ANewerVersionInTheOnlyPassTakesOverTheOlderSlot) {
  LoadModule(KLJC_ROW_MONO);
  JWriter w;
  w.glyph(4, 8, 8).glyph(5, 8, 8).glyph(4, 16, 8).glyphRef(4);
  ASSERT_TRUE(PlayPage(w.bytes()));
  EXPECT_EQ(GlyphIds(), (std::vector<std::string>{"0x00000001", "0x00000002", "0x00000001", "0x80000001"}));
  EXPECT_EQ(Field(SlotLines(log_, "DrawBitImage")[3], "glyph").substr(15, 3), "32B");
}

// ---------------------------------------------------------------------------
// Conversion to 24 bits per pixel

// A BitBltRecord with one source bitmap of the given header fields, table and pixels.
kljtest::Bytes BlitOf(int32_t w, int32_t h, int32_t row, uint16_t bpp, uint16_t compression,
                      const std::vector<uint32_t>& masks, const kljtest::Bytes& pixels) {
  JWriter jw;
  jw.begin(0x0501);
  const int32_t table = static_cast<int32_t>(4 * masks.size());
  const int32_t size = 32 + table + static_cast<int32_t>(pixels.size());
  jw.builder().i32(0).i32(0).i32(w).i32(h).i32(size).i32(0).i32(0).i32(0).i32(0).i32(w).i32(h).i32(0).i32(0).u16(0xCCCC);
  jw.builder().i32(0).i32(w).i32(h).i32(row).i32(0).u16(bpp).u16(compression).i32(table).i32(static_cast<int32_t>(pixels.size()));
  for (uint32_t m : masks) jw.builder().u32(m);
  jw.builder().bytes(pixels);
  jw.end();
  return jw.bytes();
}

// A BMP file of the same pixels (rows bottom up, as the format keeps them).
std::string BmpOf(int32_t w, int32_t h, int32_t row, uint16_t bpp, uint16_t compression,
                  const std::vector<uint32_t>& masks, const kljtest::Bytes& pixels) {
  kljtest::Builder b;
  const uint32_t offBits = 14 + 40 + 4 * static_cast<uint32_t>(masks.size());
  b.u16('B' | 'M' << 8).u32(offBits + static_cast<uint32_t>(pixels.size())).u32(0).u32(offBits);
  b.u32(40).i32(w).i32(h).u16(1).u16(bpp).u32(compression).u32(static_cast<uint32_t>(pixels.size())).i32(2835).i32(2835).u32(0).u32(0);
  for (uint32_t m : masks) b.u32(m);
  for (int32_t y = h - 1; y >= 0; --y)
    b.bytes(kljtest::Bytes(pixels.begin() + y * row, pixels.begin() + (y + 1) * row));
  return std::string(b.get().begin(), b.get().end());
}

// Pillow's RGB reading of a BMP file: rows top down, 3 bytes a pixel, no padding.
std::string PillowRgb(const std::string& bmpPath) {
  const std::string out = bmpPath + ".rgb";
  const std::string cmd = std::string(KL_PYTHON3) +
                          " -c \"import sys; from PIL import Image; "
                          "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" '" +
                          bmpPath + "' '" + out + "'";
  if (std::system(cmd.c_str()) != 0) return "";
  std::ifstream f(out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Depth {
  const char* name;
  uint16_t bpp, compression;
  std::vector<uint32_t> masks;
};

class ConvertTest : public BodyTest, public ::testing::WithParamInterface<Depth> {};

TEST_P(ConvertTest, MatchesPillowOnTheSamePixels) {
  const Depth& d = GetParam();
  const int32_t w = 13, h = 5, row = (w * d.bpp / 8 + 3) / 4 * 4;
  std::mt19937 rng(1234);
  kljtest::Bytes pixels(static_cast<size_t>(row * h));
  for (uint8_t& p : pixels) p = static_cast<uint8_t>(rng());
  // Two known pixels at the start: full white and full blue of 5-5-5.
  if (d.bpp == 16 && d.masks.empty()) {
    pixels[0] = 0xFF, pixels[1] = 0x7F;
    pixels[2] = 0x1F, pixels[3] = 0x00;
  }
  LoadModule(KLJC_ROW_COLOR);
  SetPage(BlitOf(w, h, row, d.bpp, d.compression, d.masks, pixels));
  jc::PlayRecord* rec = jc::MakeRecord(job_, &page_, 0);
  ASSERT_NE(rec, nullptr);
  const BodyObject* src = static_cast<jc::BitmapRecord*>(rec)->SourceObject();
  ASSERT_NE(src, nullptr);
  const BitmapObj* hdr = reinterpret_cast<const BitmapObj*>(src->pBody);
  const int32_t outRow = (w * 3 + 3) / 4 * 4;
  EXPECT_EQ(hdr->wBitsPerPixel, 24);
  EXPECT_EQ(hdr->wCompression, 0);
  EXPECT_EQ(hdr->lColorTableSize, 0);
  EXPECT_EQ(hdr->lRowBytes, outRow);
  EXPECT_EQ(hdr->lImageSize, outRow * h);
  EXPECT_EQ(src->dwSize, static_cast<DWORD>(32 + outRow * h));

  const std::string bmp = root_ + "/" + d.name + ".bmp";
  WriteFile(bmp, BmpOf(w, h, row, d.bpp, d.compression, d.masks, pixels));
  const std::string rgb = PillowRgb(bmp);
  ASSERT_EQ(rgb.size(), static_cast<size_t>(w * h * 3)) << "Pillow could not read " << bmp;
  const BYTE* out = src->pBody + 32;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const BYTE* o = out + y * outRow + 3 * x;
      const char* p = rgb.data() + 3 * (y * w + x);
      ASSERT_EQ(o[2], static_cast<BYTE>(p[0])) << "red at " << x << "," << y;
      ASSERT_EQ(o[1], static_cast<BYTE>(p[1])) << "green at " << x << "," << y;
      ASSERT_EQ(o[0], static_cast<BYTE>(p[2])) << "blue at " << x << "," << y;
    }
    for (int32_t pad = 3 * w; pad < outRow; ++pad) EXPECT_EQ(out[y * outRow + pad], 0) << "row padding";
  }
  if (d.bpp == 16 && d.masks.empty()) {
    EXPECT_EQ(std::vector<BYTE>(out, out + 6), (std::vector<BYTE>{255, 255, 255, 255, 0, 0}));
  }
  jc::DestroyRecord(rec);
}

INSTANTIATE_TEST_SUITE_P(Depths, ConvertTest,
                         ::testing::Values(Depth{"rgb555", 16, 0, {}}, Depth{"rgb565", 16, 3, {0xF800, 0x07E0, 0x001F}},
                                           Depth{"bitfields555", 16, 3, {0x7C00, 0x03E0, 0x001F}},
                                           Depth{"rgbx", 32, 0, {}},
                                           Depth{"bitfields888", 32, 3, {0xFF0000, 0xFF00, 0xFF}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BodyTest, BitmapsThatCannotBeWidenedAreRefused) {
  LoadModule(KLJC_ROW_COLOR);
  const kljtest::Bytes px(8, 0x55);
  const kljtest::Bytes pages[] = {
      BlitOf(2, 2, 4, 16, 3, {0xF800, 0, 0x001F}, px),  // a mask of 0
      BlitOf(2, 2, 4, 16, 1, {}, px),                   // run-length 16 bits
  };
  for (const kljtest::Bytes& p : pages) {
    log_.clear();
    ASSERT_TRUE(PlayPage(p));
    EXPECT_EQ(Field(SlotLines(log_, "BitBlt")[0], "source"), "-");
  }
}

// ---------------------------------------------------------------------------
// Side files

class SideFileTest : public BodyTest {
 protected:
  // A BitBltRecord naming a side file, and the side file of a 2x1 16-bit bitmap.
  kljtest::Bytes Blit(const std::string& name) {
    JWriter w;
    w.begin(0x0501);
    w.builder().i32(0).i32(0).i32(2).i32(1).i32(1).i32(0).i32(0).i32(0).i32(0).i32(2).i32(1).i32(0).i32(0).u16(0xCCCC);
    w.builder().str(name.c_str()).u8(0);
    w.end();
    return w.bytes();
  }
  std::string SideFile(int32_t imageSize = 4) {
    kljtest::Builder b;
    b.i32(0).i32(2).i32(1).i32(4).i32(0).u16(16).u16(0).i32(0).i32(imageSize).u16(0x7FFF).u16(0x001F);
    return std::string(b.get().begin(), b.get().end());
  }
};

TEST_F(SideFileTest, TheNtRoadOpensNoSideFile) {
  LoadModule(KLJC_ROW_COLOR);
  WriteFile(HostPath("C:\\JOB\\A.BMP"), SideFile());
  page_.dwFlags = KLJP_DELETE;
  ASSERT_TRUE(PlayPage(Blit("C:\\JOB\\A.BMP")));
  EXPECT_EQ(Field(SlotLines(log_, "BitBlt")[0], "source"), "-");
  EXPECT_FALSE(ReadFile(HostPath("C:\\JOB\\A.BMP")).empty()) << "neither read nor deleted";
}

TEST_F(SideFileTest, OnlyFilesOfTheJobFolderWithATrueHeaderAreRead) {
  LoadModule(KLJC_ROW_COLOR);
  WriteFile(HostPath("C:\\JOB\\A.BMP"), SideFile());
  WriteFile(HostPath("C:\\JOB\\B.BMP"), SideFile(40));
  WriteFile(HostPath("C:\\OTHER\\C.BMP"), SideFile());
  page_.pszSideFileFolder = "C:\\JOB";
  page_.dwFlags = KLJP_DELETE;
  ASSERT_TRUE(PlayPage(Blit("C:\\JOB\\A.BMP")));
  EXPECT_NE(Field(SlotLines(log_, "BitBlt")[0], "source").find("2x1 bpp=24 row=8"), std::string::npos) << log_;
  EXPECT_FALSE(std::filesystem::exists(HostPath("C:\\JOB\\A.BMP"))) << "deleted once read";
  for (const char* name : {"C:\\JOB\\B.BMP", "C:\\JOB\\..\\OTHER\\C.BMP", "C:\\OTHER\\C.BMP", "C:\\JOB"}) {
    log_.clear();
    ASSERT_TRUE(PlayPage(Blit(name)));
    EXPECT_EQ(Field(SlotLines(log_, "BitBlt")[0], "source"), "-") << name;
  }
  EXPECT_FALSE(ReadFile(HostPath("C:\\OTHER\\C.BMP")).empty()) << "outside the folder: left alone";
}

}  // namespace

// The image merger through the page replay: page files of blits replayed into a page
// module of the test's own that keeps what each blit drew. A photograph plays the
// engine's picture for its destination; strips of one photograph play their parts of
// one picture; what is not merged plays as recorded; the group limits, the marks and
// the bodies the merger holds; every allocation failing in turn leaks nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "director.h"
#include "enhtest.h"
#include "jctest.h"
#include "merger.h"

namespace {

using enhtest::Picture;
using jctest::Bytes;

// What the page module was given for one blit.
struct Drawn {
  BitBltRecord rec;
  BitmapObj header;
  Bytes body;  // the whole source body (header, rows)
  // Rows without their padding, blue, green, red.
  Picture Pixels() const {
    Picture p{header.lWidth, header.lHeight, {}};
    for (int y = 0; y < p.h; ++y) {
      const BYTE* row = body.data() + sizeof(BitmapObj) + header.lColorTableSize + static_cast<size_t>(y) * header.lRowBytes;
      p.px.insert(p.px.end(), row, row + 3 * p.w);
    }
    return p;
  }
};
std::vector<Drawn>* g_drawn = nullptr;

DWORD Blt(JobContext*, const void* record, const void* source, const void*, const void*) {
  Drawn d{};
  std::memcpy(&d.rec, record, sizeof d.rec);
  if (source) {
    std::memcpy(&d.header, source, sizeof d.header);
    const size_t n = sizeof(BitmapObj) + d.header.lColorTableSize + static_cast<size_t>(d.header.lImageSize);
    d.body.assign(static_cast<const BYTE*>(source), static_cast<const BYTE*>(source) + n);
  }
  g_drawn->push_back(d);
  return 1;
}
DWORD Clip(JobContext*, const RECT*) { return 1; }

// One blit: where it draws, which part of which bitmap.
struct Blit {
  LONG dx, dy, dw, dh;
  LONG sx = 0, sy = 0, sw = 0, sh = 0;  // 0: the whole bitmap
  WORD rop = 0xCCCC;
  DWORD id = 0;          // the body's id
  bool reference = false;  // names the body by id instead of bringing it
  WORD bpp = 24;
};

// A BitmapObj of a picture: 24 bits (rows padded to 4 bytes) or, for the 8-bit case,
// the green bytes through a grey palette.
Bytes Body(const Picture& p, DWORD id, WORD bpp) {
  BitmapObj h{};
  h.lId = static_cast<LONG>(id);
  h.lWidth = p.w;
  h.lHeight = p.h;
  h.wBitsPerPixel = bpp;
  h.lRowBytes = bpp == 24 ? (p.w * 3 + 3) / 4 * 4 : (p.w + 3) / 4 * 4;
  h.lColorTableSize = bpp == 24 ? 0 : 1024;
  h.lImageSize = h.lRowBytes * p.h;
  Bytes b(sizeof h);
  std::memcpy(b.data(), &h, sizeof h);
  for (int i = 0; bpp == 8 && i < 256; ++i) b.insert(b.end(), {BYTE(i), BYTE(i), BYTE(i), 0});
  for (int y = 0; y < p.h; ++y) {
    Bytes row(h.lRowBytes);
    for (int x = 0; x < p.w; ++x) {
      if (bpp == 24) std::memcpy(&row[3 * x], p.At(x, y), 3);
      else row[x] = p.At(x, y)[1];
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

Bytes Record(const Blit& s, const Picture& bmp) {
  BitBltRecord r{};
  r.wKind = KLJR_BITBLT;
  r.lDestLeft = s.dx, r.lDestTop = s.dy, r.lDestWidth = s.dw, r.lDestHeight = s.dh;
  r.lSrcLeft = s.sx, r.lSrcTop = s.sy;
  r.lSrcWidth = s.sw ? s.sw : bmp.w, r.lSrcHeight = s.sh ? s.sh : bmp.h;
  r.wRop4 = s.rop;
  const Bytes body = s.reference ? Bytes{} : Body(bmp, s.id, s.bpp);
  r.lSourceSize = s.reference ? KljRefTo(s.id) : static_cast<ObjectRef>(body.size());
  Bytes out(sizeof r);
  std::memcpy(out.data(), &r, sizeof r);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Rows y0 .. y0 + h - 1 and columns x0 .. x0 + w - 1 of a picture.
Picture Crop(const Picture& p, int x0, int y0, int w, int h) {
  Picture c{w, h, {}};
  for (int y = y0; y < y0 + h; ++y) c.px.insert(c.px.end(), p.At(x0, y), p.At(x0, y) + 3 * w);
  return c;
}

class MergeTest : public jctest::JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    // Bitmaps kept under an id (the recorder sends none; page files may).
    job_->Settings.dwBitmapTableSize = 16;
    StartJob();
    ops_.BitBlt = &Blt;
    ops_.SetClip = &Clip;
    job_->apRow[0] = &ops_;
    job_->lRowInUse = 0;
    job_->dwOptions |= KLJO_IMAGE_MERGE;
    job_->Settings.Private.Manual.wEnhanceKind = 1;
    g_drawn = &drawn_;
  }
  void TearDown() override {
    job_->apRow[0] = nullptr;
    job_->lRowInUse = KLJC_ROW_NONE;
    g_drawn = nullptr;
    JobTest::TearDown();
  }

  // Replays a page of these records through the controller's page road; false when
  // the page fails. What was drawn is in drawn_.
  bool Replay(const std::vector<Bytes>& records) {
    Bytes page;
    for (const Bytes& r : records) page.insert(page.end(), r.begin(), r.end());
    const std::string win = "C:\\page" + std::to_string(++pages_) + ".pg";
    WriteFile(HostPath(win), std::string(page.begin(), page.end()));
    drawn_.clear();
    JobPage* p = jc::MakePage(job_, win.c_str(), 1);
    if (!p) return false;
    p->rcPage = p->rcBand = p->rcArea = RECT{0, 0, 4800, 6800};
    const bool ok = jc::ReplayPage(p);
    jc::ReleasePage(p);
    return ok;
  }

  // The engine's own picture of a photograph sent whole into w x h device pixels at
  // the job's resolution (the merger's parameters: kind 1, flags as given).
  Picture Whole(const Picture& photo, LONG w, LONG h, LONG flags = 0) {
    EnhanceParams p = enhtest::Params(1, flags);
    EnhEngine* e = nullptr;
    EXPECT_EQ(EnhCreate(1, 1, &p, &e), kEnhOk);
    Picture out = enhtest::Run(e, photo, 1, w, h, 600);
    EnhDestroy(e);
    return out;
  }

  PageModuleOps ops_{};
  std::vector<Drawn> drawn_;
  int pages_ = 0;
};

TEST_F(MergeTest, APhotographPlaysTheEnginesPictureForItsDestination) {
  const Picture photo = enhtest::PhotoPicture(60, 40, 1);
  for (LONG scale : {1, 4}) {
    SCOPED_TRACE(scale);
    ASSERT_TRUE(Replay({Record({100, 200, 60 * scale, 40 * scale}, photo)}));
    ASSERT_EQ(drawn_.size(), 1u);
    const Drawn& d = drawn_[0];
    const Picture want = Whole(photo, 60 * scale, 40 * scale);
    ASSERT_FALSE(want.px.empty());
    // Stretched four times at 600 dpi the engine enlarges by 2: 2 x 59 + 1 columns.
    EXPECT_EQ(d.header.lWidth, scale == 1 ? 60 : 119);
    EXPECT_EQ(d.header.lHeight, scale == 1 ? 40 : 79);
    EXPECT_EQ(d.Pixels().px, want.px);
    EXPECT_NE(d.Pixels().px, Crop(photo, 0, 0, 60, 40).px);
    // A header of its own: no id, 24 bits, no table, the rows it holds.
    EXPECT_EQ(d.header.lId, 0);
    EXPECT_EQ(d.header.wBitsPerPixel, 24);
    EXPECT_EQ(d.header.wCompression, KLJ_BMP_RGB);
    EXPECT_EQ(d.header.lColorTableSize, 0);
    EXPECT_EQ(d.header.lRowBytes, (d.header.lWidth * 3 + 3) / 4 * 4);
    EXPECT_EQ(d.header.lImageSize, d.header.lRowBytes * d.header.lHeight);
    // The recorded destination, the picture's own source rectangle.
    EXPECT_EQ(+d.rec.lDestLeft, 100);
    EXPECT_EQ(+d.rec.lDestWidth, 60 * scale);
    EXPECT_EQ(+d.rec.lSrcLeft, 0);
    EXPECT_EQ(+d.rec.lSrcWidth, d.header.lWidth);
    EXPECT_EQ(+d.rec.lSrcHeight, d.header.lHeight);
    EXPECT_EQ(static_cast<size_t>(d.rec.lSourceSize), d.body.size());
  }
}

TEST_F(MergeTest, WhatIsNotMergedPlaysAsRecorded) {
  const Picture photo = enhtest::PhotoPicture(40, 30, 2);
  Picture flat = Picture{40, 30, std::vector<uint8_t>(40 * 30 * 3, 120)};
  struct Case {
    const char* name;
    Blit blit;
    const Picture* bmp;
  } cases[] = {
      {"8 bits a pixel", {0, 0, 40, 30, 0, 0, 0, 0, 0xCCCC, 0, false, 8}, &photo},
      {"nothing to correct", {0, 0, 40, 30}, &flat},
      // Page files are outside input: a source rectangle past its bitmap is refused.
      {"source past the bitmap", {0, 0, 40, 30, 5, 0, 40, 30}, &photo},
      {"empty destination", {0, 0, 0, 30}, &photo},
      {"no source columns", {0, 0, 40, 30, 0, 0, -1, 30}, &photo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Replay({Record(c.blit, *c.bmp)}));
    ASSERT_EQ(drawn_.size(), 1u);
    EXPECT_EQ(drawn_[0].body, Body(*c.bmp, 0, c.blit.bpp));
  }
}

// Strips of one photograph, edge to edge: their parts, stacked, are the picture of
// the photograph sent whole.
TEST_F(MergeTest, StripsOfOnePhotographPlayTheirPartsOfOnePicture) {
  struct Case {
    const char* name;
    bool rows;        // a row of strips side by side, else a column of strips
    LONG scale;
    WORD flags;       // smoothing and sharpening reach across the strips' edges
    bool oneBitmap;   // strips cut from one shared bitmap
  } cases[] = {
      {"column 1:1", false, 1, 0, false},  {"row 1:1", true, 1, 0, false},
      {"column 1:1 smoothing and sharpening", false, 1, 3, false},
      {"row x2 smoothing and sharpening", true, 2, 3, false}, {"column x4", false, 4, 0, false},
      {"one bitmap cut into strips", false, 1, 0, true},
  };
  const int W = 48, H = 60, n = 6;
  const Picture photo = enhtest::PhotoPicture(W, H, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job_->Settings.Private.Manual.wEnhanceFlags = c.flags;
    const LONG k = c.scale;
    std::vector<Bytes> recs;
    for (int i = 0; i < n; ++i) {
      const int sw = c.rows ? W / n : W, sh = c.rows ? H : H / n;
      const int sx = c.rows ? i * sw : 0, sy = c.rows ? 0 : i * sh;
      Blit s{300 + sx * k, 500 + sy * k, sw * k, sh * k};
      if (c.oneBitmap) {
        s.sx = sx, s.sy = sy, s.sw = sw, s.sh = sh, s.id = 9, s.reference = i > 0;
        recs.push_back(Record(s, photo));
      } else {
        recs.push_back(Record(s, Crop(photo, sx, sy, sw, sh)));
      }
    }
    ASSERT_TRUE(Replay(recs));
    ASSERT_EQ(drawn_.size(), static_cast<size_t>(n));
    const Picture whole = Whole(photo, W * k, H * k, c.flags);
    ASSERT_FALSE(whole.px.empty());
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      // Where the strip's part lies in the picture of OW x OH: its offset, scaled, to the nearest pixel.
      const long long UW = W * k, UH = H * k, d = (c.rows ? W / n : H / n) * k * i;
      const int px = c.rows ? static_cast<int>((UW + 2 * d * whole.w) / (2 * UW)) : 0;
      const int py = c.rows ? 0 : static_cast<int>((UH + 2 * d * whole.h) / (2 * UH));
      const Picture part = drawn_[i].Pixels();
      ASSERT_LE(px + part.w, whole.w);
      ASSERT_LE(py + part.h, whole.h);
      EXPECT_EQ(part.px, Crop(whole, px, py, part.w, part.h).px);
    }
  }
}

TEST_F(MergeTest, AGapOfOnePixelCorrectsThisAndEveryLaterGroupAtItsOwnSize) {
  const Picture a = enhtest::PhotoPicture(30, 40, 4), b = enhtest::PhotoPicture(30, 40, 5);
  const Blit far{2000, 3000, 120, 160};
  // Alone, the far photograph is enlarged (one picture of its own).
  ASSERT_TRUE(Replay({Record(far, b)}));
  ASSERT_EQ(drawn_.size(), 1u);
  EXPECT_EQ(drawn_[0].header.lWidth, 59);
  // After a pair a pixel apart, every image keeps its source size, corrected.
  ASSERT_TRUE(Replay({Record({100, 100, 120, 160}, a), Record({221, 100, 120, 160}, b), Record(far, b)}));
  ASSERT_EQ(drawn_.size(), 3u);
  for (const Drawn& d : drawn_) {
    EXPECT_EQ(d.header.lWidth, 30);
    EXPECT_EQ(d.header.lHeight, 40);
  }
  EXPECT_NE(drawn_[0].Pixels().px, a.px);
  EXPECT_NE(drawn_[2].Pixels().px, b.px);
  // A raster operation other than a copy: corrected at its own size too.
  ASSERT_TRUE(Replay({Record({100, 100, 120, 160, 0, 0, 0, 0, 0x8888}, a)}));
  ASSERT_EQ(drawn_.size(), 1u);
  EXPECT_EQ(drawn_[0].header.lWidth, 30);
  EXPECT_NE(drawn_[0].Pixels().px, a.px);
}

TEST_F(MergeTest, TheGroupAfterThe1024thAndAllLaterOnesPlayAsRecorded) {
  const Picture photo = enhtest::PhotoPicture(24, 24, 6);
  std::vector<Bytes> recs;
  for (int i = 0; i < 1030; ++i) recs.push_back(Record({(i % 60) * 40, (i / 60) * 40, 24, 24}, photo));
  ASSERT_TRUE(Replay(recs));
  ASSERT_EQ(drawn_.size(), 1030u);
  const Bytes recorded = Body(photo, 0, 24);
  for (size_t i = 0; i < drawn_.size(); ++i) EXPECT_EQ(drawn_[i].body == recorded, i >= 1024) << i;
}

// One body drawn twice: the second record plays the recorded bitmap. On a later page
// (a merger of its own) the same body is corrected again.
TEST_F(MergeTest, ABodyIsCorrectedOncePerPage) {
  const Picture photo = enhtest::PhotoPicture(40, 30, 7);
  ASSERT_TRUE(Replay({Record({0, 0, 40, 30, 0, 0, 0, 0, 0xCCCC, 5}, photo),
                      Record({1000, 1000, 40, 30, 0, 0, 0, 0, 0xCCCC, 5, true}, photo)}));
  ASSERT_EQ(drawn_.size(), 2u);
  const Picture corrected = drawn_[0].Pixels();
  EXPECT_NE(corrected.px, photo.px);
  EXPECT_EQ(drawn_[1].Pixels().px, photo.px);
  ASSERT_TRUE(Replay({Record({0, 0, 40, 30, 0, 0, 0, 0, 0xCCCC, 5, true}, photo)}));
  ASSERT_EQ(drawn_.size(), 1u);
  EXPECT_EQ(drawn_[0].Pixels().px, corrected.px);
}

// A newer body under the id of an older one replaces it on the last band while the
// picture still reads the older one's pixels: the merger keeps it until the page goes.
TEST_F(MergeTest, ABodyReplacedOnTheLastBandStaysForThePicture) {
  const Picture photo = enhtest::PhotoPicture(40, 60, 8);
  // Smoothing and sharpening: each part reads two rows of the strips beside it.
  job_->Settings.Private.Manual.wEnhanceFlags = 3;
  std::vector<Bytes> recs;
  for (int i = 0; i < 3; ++i)
    recs.push_back(Record({0, 20 * i, 40, 20, 0, 0, 0, 0, 0xCCCC, i < 2 ? 7u : 0u}, Crop(photo, 0, 20 * i, 40, 20)));
  ASSERT_TRUE(Replay(recs));
  ASSERT_EQ(drawn_.size(), 3u);
  const Picture whole = Whole(photo, 40, 60, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(drawn_[i].Pixels().px, Crop(whole, 0, 20 * i, 40, 20).px) << i;
}

// A part made larger than its share (raised to its source size) stays inside the
// picture: the last strip of a column is cut at the picture's last row.
TEST_F(MergeTest, APartRaisedToItsSourceSizeIsCutAtThePicturesEdge) {
  const Picture photo = enhtest::PhotoPicture(30, 20, 9);
  ASSERT_TRUE(Replay({Record({0, 0, 30, 15}, Crop(photo, 0, 0, 30, 10)), Record({0, 15, 30, 5}, Crop(photo, 0, 10, 30, 10))}));
  ASSERT_EQ(drawn_.size(), 2u);
  const Picture whole = Whole(photo, 30, 20);
  ASSERT_EQ(whole.h, 20);
  // The first part covers 15 rows of 20; the second starts at row 15 and would hold
  // its 10 source rows: 5 are left.
  EXPECT_EQ(drawn_[0].Pixels().px, Crop(whole, 0, 0, 30, 15).px);
  EXPECT_EQ(drawn_[1].header.lHeight, 5);
  EXPECT_EQ(drawn_[1].Pixels().px, Crop(whole, 0, 15, 30, 5).px);
}

// The ratio of a blit stretched far: its product with 10000 does not fit 32 bits.
TEST_F(MergeTest, TheScaleRatioOfAFarStretchedBlitIsExact) {
  const Picture photo = enhtest::PhotoPicture(3, 2, 10);
  SetPage(Record({0, 0, 1000000, 2}, photo));
  ImageMerger* m = jc::ImageMergerCreate(job_);
  ASSERT_NE(m, nullptr);
  page_.pMerger = m;
  jc::PlayRecord* rec = jc::MakeRecord(job_, &page_, 0);
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(rec->Decode(), 1u);
  const jc::MergeFields& f = static_cast<jc::BitmapRecord*>(rec)->Merge();
  EXPECT_EQ(f.ratioX, 3333333333u);
  EXPECT_EQ(f.ratioY, 10000u);
  jc::ImageMergerDestroy(m);
  page_.pMerger = nullptr;
  jc::DestroyRecord(rec);
}

// Every allocation of a merged page failing in turn: the page plays (merged, in part
// or as recorded), and once it is released nothing it took is left.
TEST_F(MergeTest, EveryFailedAllocationLeavesNothingBehind) {
  const Picture photo = enhtest::PhotoPicture(32, 24, 11);
  const std::vector<Bytes> recs = {
      Record({0, 0, 16, 24}, Crop(photo, 0, 0, 16, 24)), Record({16, 0, 16, 24}, Crop(photo, 16, 0, 16, 24)),
      Record({1000, 0, 64, 48}, photo), Record({2000, 0, 32, 24, 0, 0, 0, 0, 0x8888}, photo)};
  const LONG live = KLTestLiveBlocks();
  const ULONG before = KLTestAllocationCount();
  ASSERT_TRUE(Replay(recs));
  const ULONG made = KLTestAllocationCount() - before;
  ASSERT_EQ(KLTestLiveBlocks(), live);
  ASSERT_EQ(drawn_.size(), 4u);
  for (ULONG nth = 1; nth <= made; ++nth) {
    SCOPED_TRACE(nth);
    KLTestFailAllocation(nth);
    (void)Replay(recs);
    KLTestFailAllocation(0);
    EXPECT_EQ(KLTestLiveBlocks(), live);
  }
}

}  // namespace

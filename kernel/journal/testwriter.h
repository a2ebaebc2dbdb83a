// Test-side journal writer: writes records field by field from the byte tables with
// the little-endian builder (none of the format's structures), and remembers where
// each record and inline body begins, so that tests can compare a walk with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kl/bitmap.h"
#include "testbytes.h"

namespace kljtest {

struct Written {
  size_t offset, size;
  uint16_t kind;
};

class JWriter {
 public:
  // StartDocRecord (or ResetPDEVRecord) with a zero-filled JobSettings block but for the
  // glyph-cache capacity (+28), the private size (+376) and the print mode (+382).
  JWriter& startDoc(uint16_t printMode = 3, uint32_t glyphCache = 2000, uint32_t extra = 0, uint16_t kind = 0x0101,
                    uint16_t privateSize = 466) {
    begin(kind);
    b_.u32(extra);
    size_t js = b_.size();
    b_.zeros(842);
    b_.put32(js + 28, glyphCache);
    b_.put16(js + 376, privateSize);
    b_.put16(js + 382, printMode);
    b_.zeros(extra);
    return end();
  }
  JWriter& passThrough(const std::string& data) {
    begin(0x0107);
    b_.u32(static_cast<uint32_t>(data.size())).str("KOLVA").u8(0).str(data.c_str());
    return end();
  }
  JWriter& startPage() { begin(0x0104); return end(); }
  JWriter& endPage(uint16_t flags = 0) { begin(0x0105); b_.u16(flags); return end(); }
  JWriter& clipRect(int32_t l, int32_t t, int32_t r, int32_t bt) {
    begin(0x0601);
    b_.i32(16).rect(l, t, r, bt);
    return end();
  }
  JWriter& clipNone() { begin(0x0601); b_.i32(0); return end(); }
  JWriter& clipPath() { begin(0x0601); b_.i32(-4); return end(); }

  // A path group: the BeginNewPathRecord with a pen of `penEntries` style entries
  // (none: penEntries < 0) and a solid brush (or none), one NewPathDataRecord per
  // batch size, the EndNewPathRecord.
  JWriter& path(int32_t kind, int penEntries, bool brush, const std::vector<uint32_t>& batches) {
    begin(0x0203);
    b_.i32(kind).rect(1, 2, 30, 40).i32(kind == 2 || kind == 3 ? 2 : 1).u16(kind == 4 ? 0x0D0D : 0x0D0D);
    b_.i32(penEntries >= 0 ? 32 + 4 * penEntries : 0).i32(brush ? 20 : 0);
    if (penEntries >= 0) pen(penEntries, false);
    if (brush) solidBrush(0x00FF0000);
    end();
    for (size_t i = 0; i < batches.size(); ++i) {
      begin(0x0403);
      uint32_t flags = (i == 0 ? 1u : 0u) | (i + 1 == batches.size() ? 2u : 0u);
      b_.u32(flags).u32(batches[i]).zeros(8);
      for (uint32_t p = 0; p < batches[i]; ++p) b_.i32(static_cast<int32_t>(10 + p)).i32(static_cast<int32_t>(20 + p));
      end();
    }
    begin(0x0204);
    return end();
  }
  // PenObj body: `entries` style entries (written unless alternate).
  void pen(int entries, bool alternate, uint32_t colour = 0) {
    body();
    uint32_t style = (entries > 0 ? 7u : 0u) | (alternate ? 8u : 0u);
    b_.i32(0).u32(style).i32(0).i32(1).u32(colour).i32(0).i32(entries).i32(0);
    if (!alternate)
      for (int i = 0; i < entries; ++i) b_.i32(3 + i);
  }
  void solidBrush(uint32_t colour) {
    body();
    b_.i32(0).u16(0).u16(0).u32(colour).u32(0).i32(0);
  }
  // Pattern BrushObj with an 8x8 1-bit BitmapObj, 2-entry colour table.
  void patternBrush() {
    body();
    b_.i32(0).u16(3).u16(0).u32(0).u32(0).i32(32 + 8 + 32);
    b_.i32(0).i32(8).i32(8).i32(4).i32(0).u16(1).u16(0).i32(8).i32(32);
    b_.u32(0).u32(0xFFFFFF).zeros(32);
  }

  // TextOutRecord with m extra rectangles, an opaque part or not, n glyphs.
  JWriter& textOut(uint16_t m, bool opaque, uint32_t n) {
    begin(0x0301);
    b_.i32(0).i32(0).rect(0, 0, 100, 20).u16(3).i32(12).i32(24).u32(0);
    b_.i32(8 + 16 * m).i32(0).i32(opaque ? 20 : 0).i32(static_cast<int32_t>(12 + 10 * n));
    b_.u16(0).u16(0).u16(0).u16(m);
    for (uint16_t i = 0; i < m; ++i) b_.rect(0, 18, 100, 19);
    if (opaque) b_.rect(0, 0, 100, 20).u32(0xFFFFFF);
    b_.i32(-static_cast<int32_t>(n)).i32(0).i32(5);
    for (uint32_t i = 0; i < n; ++i) b_.u16(0x41 + i).i32(static_cast<int32_t>(10 * i)).i32(18);
    return end();
  }
  // DrawGlyphBmpRecord with an inline GlyphObj of id `id`, w x h.
  JWriter& glyph(int32_t id, int32_t w, int32_t h) {
    begin(0x0302);
    uint32_t bytes = static_cast<uint32_t>((w + 7) / 8 * h);
    b_.i32(5).i32(6).u32(0).i32(static_cast<int32_t>(16 + bytes));
    body();
    b_.i32(id).i32(w).i32(h).u32(bytes);
    for (uint32_t i = 0; i < bytes; ++i) b_.u8(0xA5);
    return end();
  }
  JWriter& glyphRef(int32_t id) {
    begin(0x0302);
    b_.i32(5).i32(6).u32(0).i32(-id);
    return end();
  }
  // ShapeRecord of m rectangles with a solid brush.
  JWriter& rects(int32_t m) {
    begin(0x0401);
    b_.u16(6).u16(1).i32(2 * m).i32(0).i32(0).i32(20).u16(0x0D0D);
    for (int32_t i = 0; i < m; ++i) b_.i32(i).i32(i).i32(i + 10).i32(i + 10);
    solidBrush(0x00808080);
    return end();
  }
  // ShapeRecord of a line with a cosmetic pen of width 1.
  JWriter& line() {
    begin(0x0401);
    b_.u16(18).u16(1).i32(2).i32(0).i32(32).i32(0).u16(0x0D0D);
    b_.i32(0).i32(0).i32(50).i32(60);
    pen(0, false);
    return end();
  }
  // BitBltRecord with a 24-bit w x h source (rows padded to 4), optionally a 1-bit
  // mask and a pattern brush.
  JWriter& bitblt(int32_t w, int32_t h, bool mask, bool brush) {
    begin(0x0501);
    int32_t row = static_cast<int32_t>(KLDibRowBytes(static_cast<uint32_t>(w), 24));
    int32_t src = 32 + row * h;
    int32_t maskRow = static_cast<int32_t>(KLDibRowBytes(static_cast<uint32_t>(w), 1));
    int32_t msk = mask ? 32 + maskRow * h : 0;
    b_.i32(10).i32(20).i32(w).i32(h).i32(src).i32(msk).i32(brush ? 20 + 72 : 0);
    b_.i32(0).i32(0).i32(w).i32(h).i32(0).i32(0).u16(mask ? 0xAACC : (brush ? 0xF0F0 : 0xCCCC));
    body();
    b_.i32(0).i32(w).i32(h).i32(row).i32(0).u16(24).u16(0).i32(0).i32(row * h);
    for (int32_t i = 0; i < row * h; ++i) b_.u8(static_cast<uint8_t>(i));
    if (mask) {
      body();
      b_.i32(0).i32(w).i32(h).i32(maskRow).i32(0).u16(1).u16(0).i32(0).i32(maskRow * h);
      b_.zeros(static_cast<size_t>(maskRow * h));
    }
    if (brush) patternBrush();
    return end();
  }
  // Raw bytes (for broken streams).
  JWriter& raw(const Bytes& bytes) { b_.bytes(bytes); return *this; }

  // A record by hand: begin it, write its fields into builder(), end it.
  JWriter& begin(uint16_t kind) {
    cur_ = Written{b_.size(), 0, kind};
    b_.u16(kind);
    return *this;
  }
  JWriter& end() {
    cur_.size = b_.size() - cur_.offset;
    records_.push_back(cur_);
    return *this;
  }
  void body() { bodies_.push_back(b_.size()); }
  Builder& builder() { return b_; }

  const Bytes& bytes() const { return b_.get(); }
  const std::vector<Written>& records() const { return records_; }
  const std::vector<size_t>& bodies() const { return bodies_; }  // offsets of inline bodies
  size_t size() const { return b_.size(); }

 private:
  Builder b_;
  Written cur_{};
  std::vector<Written> records_;
  std::vector<size_t> bodies_;
};

}  // namespace kljtest

// Byte-oriented monochrome coding: doubled-byte runs (KLPackMethod3 and
// KLCompressGlyph) and row-difference commands (KLPackMethod4).
#include <cstring>

#include "pack_internal.h"

namespace {

// Doubled-byte run coding over one sequence of bytes fed in pieces: each stretch of
// equal bytes is sent as pieces of up to 257, a piece as its byte (alone) or as the
// byte twice and the count of further copies (0..255). The run still open at the end
// of a piece of input goes on into the next. The capacity is checked before every
// byte.
class RunCoder {
 public:
  RunCoder(BYTE* out, DWORD capacity) : out_(out), cap_(capacity) {}

  bool Feed(const BYTE* p, DWORD n) {
    DWORD i = 0;
    if (length_ != 0 && n > 0) {
      if (p[0] == value_) {
        i = PackRunEnd(p, 0, n);
        length_ += i;
        if (i == n) return true;
      }
      if (!Emit(value_, length_)) return false;
      length_ = 0;
    }
    while (i < n) {
      // Bytes that differ from the next go out as they are; the last byte may pair
      // with the next piece's first.
      const DWORD k = PackPairStart(p, i, n);
      const DWORD literals = (k == n ? n - 1 : k) - i;
      if (literals > 0) {
        if (cap_ - pos_ < literals || pos_ > cap_) return false;
        std::memcpy(out_ + pos_, p + i, literals);
        pos_ += literals;
        i += literals;
      }
      if (k == n) {
        value_ = p[i];
        length_ = 1;
        return true;
      }
      const DWORD j = PackRunEnd(p, i, n);
      if (j == n) {
        value_ = p[i];
        length_ = j - i;
        return true;
      }
      if (!Emit(p[i], j - i)) return false;
      i = j;
    }
    return true;
  }
  // Writes the run still open; false when it does not fit.
  bool Finish() { return length_ == 0 || Emit(value_, length_); }
  DWORD Written() const { return pos_; }

 private:
  bool Emit(BYTE b, uint64_t n) {
    while (n > 0) {
      if (n == 1) {
        if (pos_ >= cap_) return false;
        out_[pos_++] = b;
        return true;
      }
      const uint64_t piece = n < 257 ? n : 257;
      if (cap_ - pos_ < 3 || pos_ > cap_) return false;
      out_[pos_++] = b;
      out_[pos_++] = b;
      out_[pos_++] = static_cast<BYTE>(piece - 2);
      n -= piece;
    }
    return true;
  }

  BYTE* out_;
  DWORD cap_;
  DWORD pos_ = 0;
  BYTE value_ = 0;
  uint64_t length_ = 0;  // of the run still open
};

// Row-difference commands of one row against the row above.
class RowDiffCoder {
 public:
  explicit RowDiffCoder(PackBitWriter& bw) : bw_(bw) {}

  void Row(const BYTE* cur, const BYTE* above, DWORD n, bool firstRow) {
    // A row equal to the row above is all copies: the end-of-row byte alone.
    if (!firstRow && std::memcmp(cur, above, n) == 0) return;
    state_ = kNone;
    runCount_ = 0;
    pending_ = false;
    inGroup_ = false;
    for (DWORD i = 0; i < n; ++i) {
      // Fast paths over the long spans of text pages, giving the same commands as
      // the byte-by-byte steps below: inside a copy run every byte equal to the
      // byte above only lengthens it; while bytes are undecided (state none), a
      // byte equal to the byte above and to the next one stays undecided.
      if (!firstRow && !inGroup_) {
        const DWORD from = i;
        if (state_ == kCopy && !pending_) {
          while (i + 4 <= n && PackLoad4(cur + i) == PackLoad4(above + i)) i += 4;
          while (i < n && cur[i] == above[i]) ++i;
        } else if (pending_) {
          // cur[i..i+4] all equal and cur[i..i+3] equal to the bytes above.
          while (i + 5 <= n && PackLoad4(cur + i) == PackLoad4(above + i) && PackLoad4(cur + i) == PackLoad4(cur + i + 1)) i += 4;
          while (i + 1 < n && cur[i] == above[i] && cur[i] == cur[i + 1]) ++i;
        }
        runCount_ += i - from;
        if (i == n) break;
      }
      const BYTE v = cur[i];
      if (inGroup_) {
        if (v != above[i]) {
          group_[groupLen_++] = v;
          mask_ |= bit_;
        }
        bit_ <<= 1;
        if (bit_ == 0x80) WriteGroup();
        continue;
      }
      State k = (!firstRow && v == above[i]) ? kCopy : kNone;
      if (!(state_ == kCopy && k == kCopy) && i + 1 < n && v == cur[i + 1]) {
        // Equal to the next byte: a copy outside a repeat stays undecided between
        // copy and repeat; anything else begins or continues a repeat.
        if (k == kCopy && state_ != kRepeat) {
          ++runCount_;
          pending_ = true;
          continue;
        }
        k = kRepeat;
      }
      bool repeatWritten = false;
      if (pending_) {
        // The undecided bytes were copies after all, or they join the run of k
        // (a repeat of their own value, or a longer copy).
        pending_ = false;
        if (k == kNone) {
          WriteCopy(runCount_);
          runCount_ = 0;
        }
      } else if (state_ != kNone && state_ != k) {
        if (state_ == kRepeat) {
          WriteRepeat(runCount_ + 1, v);
          repeatWritten = true;
        } else {
          WriteCopy(runCount_);
        }
        runCount_ = 0;
      }
      if (repeatWritten) {
        state_ = kNone;
        continue;
      }
      state_ = k;
      if (k == kNone) {
        inGroup_ = true;
        groupLen_ = 1;
        group_[0] = v;
        mask_ = 0;
        bit_ = 1;
      } else {
        ++runCount_;
      }
    }
    if (pending_) state_ = kCopy;
    if (inGroup_) WriteGroup();
    if (state_ == kRepeat) WriteRepeat(runCount_, cur[n - 1]);
    // A copy run up to the row end is implied by the end-of-row byte.
  }

 private:
  enum State { kNone, kCopy, kRepeat };

  void Extension(DWORD rest) {
    while (rest >= 255) {
      bw_.Byte(255);
      rest -= 255;
    }
    bw_.Byte(static_cast<BYTE>(rest));
  }
  void WriteCopy(DWORD n) {
    if (n < 63) {
      bw_.Byte(static_cast<BYTE>(0x80 + n));
    } else {
      bw_.Byte(0xBF);
      Extension(n - 63);
    }
  }
  void WriteRepeat(DWORD n, BYTE value) {
    if (n < 63) {
      bw_.Byte(static_cast<BYTE>(0xC0 + n));
    } else {
      bw_.Byte(0xFF);
      Extension(n - 63);
    }
    bw_.Byte(value);
  }
  void WriteGroup() {
    bw_.Byte(mask_);
    for (int j = 0; j < groupLen_; ++j) bw_.Byte(group_[j]);
    inGroup_ = false;
  }

  PackBitWriter& bw_;
  State state_ = kNone;
  DWORD runCount_ = 0;
  bool pending_ = false;
  bool inGroup_ = false;
  BYTE group_[8] = {};
  int groupLen_ = 0;
  BYTE mask_ = 0;
  BYTE bit_ = 0;
};

}  // namespace

DWORD KLPackMethod3(PackParams* p) {
  if (p->bpp != 1) return 0;
  const DWORD n = PackRowBytes(p);
  BYTE* row = PackScratch(p);
  RunCoder rc(p->output, p->capacity);
  for (DWORD r = 0; r < p->height; ++r) {
    PackFetchRow(p, r, row, false);
    if (!rc.Feed(row, n)) return 0;
  }
  if (!rc.Finish()) return 0;
  return rc.Written();
}

extern "C" DWORD KLCompressGlyph(DWORD widthBits, DWORD rows, const BYTE* bits, BYTE* out, DWORD capacity) {
  if (!bits || !out) return 0;
  const uint64_t total = static_cast<uint64_t>((widthBits + 7ull) / 8) * rows;
  RunCoder rc(out, capacity);
  // In pieces a DWORD counts; the run coding goes on across them.
  for (uint64_t at = 0; at < total; at += 0x40000000u) {
    const DWORD piece = static_cast<DWORD>(total - at < 0x40000000u ? total - at : 0x40000000u);
    if (!rc.Feed(bits + at, piece)) return 0;
  }
  if (!rc.Finish()) return 0;
  return rc.Written();
}

DWORD KLPackMethod4(PackParams* p) {
  if (p->bpp != 1) return 0;
  const DWORD n = PackRowBytes(p);
  BYTE* cur = PackScratch(p);
  BYTE* above = cur + n;
  std::memset(above, 0, n);
  PackBitWriter bw(p->output, p->capacity);
  RowDiffCoder coder(bw);
  for (DWORD r = 0; r < p->height; ++r) {
    PackFetchRow(p, r, cur, false);
    coder.Row(cur, above, n, r == 0);
    if (bw.Full()) return 0;
    bw.Byte(0x80);
    BYTE* t = cur;
    cur = above;
    above = t;
  }
  return bw.overflow ? 0 : bw.pos;
}

// Byte-oriented monochrome coding: doubled-byte runs (KLPackMethod3 and
// KLCompressGlyph) and row-difference commands (KLPackMethod4).
#include <cstring>

#include "pack_internal.h"

namespace {

inline uint32_t Load4(const BYTE* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Doubled-byte run coding over one sequence of bytes fed in order: a byte equal to
// the one before it (the second of a pair) is followed by a count of further copies
// (0..255) that are not written. The capacity is checked before every byte.
class RunCoder {
 public:
  RunCoder(BYTE* out, DWORD capacity) : out_(out), cap_(capacity) {}

  bool Feed(BYTE b) {
    if (counting_) {
      if (b == last_ && count_ < 255) {
        ++count_;
        return true;
      }
      counting_ = false;
      if (!Emit(static_cast<BYTE>(count_))) return false;
      // The byte after a run (also the 258th equal byte) starts afresh.
      single_ = false;
    }
    if (single_ && b == last_) {
      counting_ = true;
      count_ = 0;
      single_ = false;
      return Emit(b);
    }
    last_ = b;
    single_ = true;
    return Emit(b);
  }
  // Writes the count of a run still open; false when it does not fit.
  bool Finish() {
    if (!counting_) return true;
    counting_ = false;
    return Emit(static_cast<BYTE>(count_));
  }
  DWORD Written() const { return pos_; }

 private:
  bool Emit(BYTE b) {
    if (pos_ >= cap_) return false;
    out_[pos_++] = b;
    return true;
  }

  BYTE* out_;
  DWORD cap_;
  DWORD pos_ = 0;
  BYTE last_ = 0;
  bool single_ = false;  // the last byte written may start a pair
  bool counting_ = false;
  int count_ = 0;
};

// Row-difference commands of one row against the row above.
class RowDiffCoder {
 public:
  explicit RowDiffCoder(PackBitWriter& bw) : bw_(bw) {}

  void Row(const BYTE* cur, const BYTE* above, DWORD n, bool firstRow) {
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
          while (i + 4 <= n && Load4(cur + i) == Load4(above + i)) i += 4;
          while (i < n && cur[i] == above[i]) ++i;
        } else if (pending_) {
          // cur[i..i+4] all equal and cur[i..i+3] equal to the bytes above.
          while (i + 5 <= n && Load4(cur + i) == Load4(above + i) && Load4(cur + i) == Load4(cur + i + 1)) i += 4;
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
    for (DWORD i = 0; i < n; ++i)
      if (!rc.Feed(row[i])) return 0;
  }
  if (!rc.Finish()) return 0;
  return rc.Written();
}

extern "C" DWORD KLCompressGlyph(DWORD widthBits, DWORD rows, const BYTE* bits, BYTE* out, DWORD capacity) {
  if (!bits || !out) return 0;
  const uint64_t total = static_cast<uint64_t>((widthBits + 7ull) / 8) * rows;
  RunCoder rc(out, capacity);
  for (uint64_t i = 0; i < total; ++i)
    if (!rc.Feed(bits[i])) return 0;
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

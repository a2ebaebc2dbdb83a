// DsplTextOut: device-font text. The font is selected and sized from the model's
// font metrics, codes are mapped through the per-font code tables, double-byte
// characters go to the second half of a double-byte font, bold is an overstrike.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vec_media.h"

namespace vec {

namespace {

bool DoubleByteSet(BYTE charSet) { return charSet == 128 || charSet == 129 || charSet == 134 || charSet == 136; }

using Metrics = FontMetricsView;

template <class T>
bool Get(const BYTE* p, DWORD size, uint64_t at, T* out) {
  // The offset is 64 bits wide so that a 32-bit offset from the block plus a constant cannot wrap
  // and pass the check; 0xFFFFFFFC + 12 would come out as 8.
  if (at + sizeof(T) > size) return false;
  std::memcpy(out, p + at, sizeof(T));
  return true;
}

// The bytes of a mapped code (up to the table's string).
struct Mapped {
  BYTE bytes[64];
  DWORD count = 0;
};

void MapCode(const Metrics& m, const BYTE* table, DWORD tableSize, DWORD code, Mapped* out) {
  if (code < m.first || code > m.last) code = static_cast<DWORD>(m.first) + m.defaultIndex;
  code &= 0xFF;
  // The code itself, as one byte, is the answer whenever the table is missing or too short, does
  // not cover the code or has a bad entry.
  out->count = 1;
  out->bytes[0] = static_cast<BYTE>(code);
  if (!table || tableSize < 4) return;
  WORD kind;
  std::memcpy(&kind, table, 2);
  const BYTE first = table[2], last = table[3];
  if (code < first || code > last) return;
  const DWORD i = code - first;
  if (kind == 1 && 4 + i < tableSize) {
    out->bytes[0] = table[4 + i];
  } else if (kind == 2 && 4 + 2 * i + 1 < tableSize) {
    out->bytes[0] = table[4 + 2 * i], out->bytes[1] = table[5 + 2 * i], out->count = 2;
  } else if (kind == 0) {
    // Kind 0 holds 16-bit offsets from the table's start, and entry i + 1 ends string i: 20 and 23
    // yield the three bytes at 20. Equal offsets yield no bytes.
    WORD from, to;
    if (!Get(table, tableSize, 4 + 2 * static_cast<uint64_t>(i), &from) ||
        !Get(table, tableSize, 4 + 2 * static_cast<uint64_t>(i) + 2, &to) || to < from || to > tableSize ||
        static_cast<DWORD>(to - from) > sizeof out->bytes)
      return;
    std::memcpy(out->bytes, table + from, to - from);
    out->count = to - from;
  }
}

// Shift JIS to JIS X 0208.
void ShiftJisToJis(BYTE lead, BYTE trail, BYTE out[2]) {
  // Extension characters outside the standard's rows print as the middle dot 0x2126; other invalid
  // pairs print as the blank 0x2121 below.
  if (lead == 0xFA || lead == 0xFB || (lead == 0xFC && trail <= 0x4B)) {
    out[0] = 0x21, out[1] = 0x26;
    return;
  }
  const bool leadOk = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead < 0xF0);
  const bool trailOk = (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC);
  if (!leadOk || !trailOk) {
    out[0] = 0x21, out[1] = 0x21;
    return;
  }
  // Two rows share a lead byte, and trails from 0x9F on belong to the second. 0x82 0xA0 gives 0x12
  // * 2 = 0x24 and 0xA0 - 0x7E = 0x22, while 0x81 0x40 gives 0x21 0x21.
  DWORD row = lead <= 0x9F ? lead - 0x70 : lead - 0xB0;
  row = row * 2;
  DWORD cell = trail;
  if (cell >= 0x9F) {
    cell -= 0x7E;
  } else {
    row -= 1;
    // Shift JIS skips trail 0x7F, so 0x7E and 0x80 must land next to each other, on 0x5F and 0x60.
    cell -= cell >= 0x80 ? 0x20 : 0x1F;
  }
  out[0] = static_cast<BYTE>(row);
  out[1] = static_cast<BYTE>(cell);
}

bool IsLeadByte(BYTE charSet, BYTE b) {
  if (charSet == 128) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  return b >= 0x81 && b <= 0xFE;
}

LONG Smaller(LONG v) { return v > 1 ? v - 1 : v; }  // bold sizes: never 0 or a wrap

// Holds the settings of one text call, while the font state the printer was sent outlives it in
// v_->text. The fields must be filled before Select, and Select must run before Single, Double and
// Advance, since it sets up the font and width_.
class Text {
 public:
  Text(JobContext* job, VectorContext* v) : job_(job), v_(v), ch_(Channel(job)) {}
  JobContext* job_;
  VectorContext* v_;
  OutputChannel* ch_;
  Metrics m_;
  const BYTE* table_ = nullptr;
  DWORD tableSize_ = 0;
  bool dbcs_ = false;
  bool bold_ = false;
  LONG base_ = 1;
  LONG escapement_ = 0;  // degrees
  LONG sentWidth_ = 0;   // width of the current font as last sent
  LONG width_ = 0;

  // With base 1 a double-byte font owns numbers 1 and 2 and any other font 3; a form's base of 16
  // gives 16, 17 and 18.
  LONG Number() const { return dbcs_ ? base_ : base_ + 2; }

  // Select uses op 0 after sending a font's attributes; op 1 goes back to a number already set up.
  // Both update the tracked current number, which later switches rely on.
  void Mc(DWORD op, LONG number) {
    (void)Kpl(job_, v_, GS "%ul;%ulmcF", op, static_cast<DWORD>(number));
    v_->text.current = number;
  }

  // Without old, all four values go out; with it, just those that differ. Angles arrive in tenths
  // of a degree and are sent whole: 3460 as 346.
  void Sizes(LONG w, LONG h, LONG slant, LONG rot, const FontSet* old) {
    if (!old || old->width != w) (void)Kpl(job_, v_, GS "%ulwmF", static_cast<DWORD>(w < 0 ? 0 : w));
    if (!old || old->height != h) (void)Kpl(job_, v_, GS "%ulhmF", static_cast<DWORD>(h < 0 ? 0 : h));
    if (!old || old->slant != slant) (void)Kpl(job_, v_, GS "%ulslF", static_cast<DWORD>(slant / 10));
    if (!old || old->rotation != rot) (void)Kpl(job_, v_, GS "%ulroF", static_cast<DWORD>(rot / 10));
  }

  void Select(const TextOutRecord& r, const TextExtraPart* extra, WORD fontId) {
    const WORD flags = extra ? extra->wTextFlags : 0;
    const bool vertical = (flags & KLJ_TEXT_VERTICAL) != 0;
    LONG w = r.lCharWidth, h = r.lEmHeight;
    LONG slant = (flags & KLJ_TEXT_ITALIC) ? 3460 : 0;
    LONG rot = extra ? extra->wEscapement % 3600 : 0;
    const LONG upSlant = slant, upRot = rot;
    // Vertical text swaps width and height and turns the font: rotation 0 becomes 900. Italic then
    // trades slant 3460 for 140 and rotation 900 for 760. Adding 3600 keeps the remainder from
    // going negative. The unturned angles are kept for number + 1.
    if (vertical) {
      rot = (rot + 3600 - 2700) % 3600;
      if (slant) {
        slant = 140;
        rot = (rot + 3600 - 140) % 3600;
      }
      const LONG t = w;
      w = h, h = t;
    }
    LONG hw = r.lCharWidth / 2, hh = r.lEmHeight;
    if (bold_) w = Smaller(w), h = Smaller(h), hw = Smaller(hw), hh = Smaller(hh);
    FontSet want{1, fontId, w, h, slant, rot, vertical ? 1 : 0, hw, hh, upSlant, upRot};
    FontSet& set = v_->text.sets[dbcs_ ? 0 : 1];
    const LONG number = Number();
    width_ = w;
    if (set.known && set.id == fontId) {
      const bool same = set.width == w && set.height == h && set.slant == slant && set.rotation == rot &&
                        set.vertical == want.vertical;
      if (same) {
        // The other set may have made another font current in the printer.
        const LONG cur = v_->text.current;
        // Either half of a double-byte font will do here, since Single and Double switch halves
        // themselves.
        if (cur != number && !(dbcs_ && cur == number + 1)) Mc(1, number);
        return;
      }
      // The differences below are taken against the values stored for number, so number + 1 must
      // not be the current font while they are sent.
      if (dbcs_ && v_->text.current == number + 1) Mc(1, number);
      if (set.vertical != want.vertical) (void)Kpl(job_, v_, vertical ? GS "2;2ssF" : GS "1;2ssF");
      Sizes(w, h, slant, rot, &set);
      Mc(0, number);
      if (dbcs_) {
        // Puts the stored half values in the fields Sizes compares, so the second half also sends
        // just its changes.
        FontSet oldHalf{1, fontId, set.halfWidth, set.halfHeight, set.halfSlant, set.halfRotation, 0, 0, 0, 0, 0};
        Sizes(hw, hh, upSlant, upRot, &oldHalf);
        Mc(0, number + 1);
      }
    } else {
      // For vertical text the command here replaces the first 7 bytes of the selection data.
      // ReadFontMetrics refuses shorter data, so the remaining length cannot go below 0.
      if (vertical) {
        (void)Kpl(job_, v_, GS "2;2ssF");
        (void)ch_->WriteBYTE(ch_, m_.select + 7, m_.selectLength - 7);
      } else {
        Compact(job_, v_, false);
        (void)ch_->WriteBYTE(ch_, m_.select, m_.selectLength);
      }
      Sizes(w, h, slant, rot, nullptr);
      Mc(0, number);
      if (dbcs_) {
        Sizes(hw, hh, upSlant, upRot, nullptr);
        Mc(0, number + 1);
      }
    }
    set = want;
  }

  // Sends one character's bytes, four times over for bold.
  void Bytes(const BYTE* b, DWORD n) {
    // Character bytes go out raw, so the stream must first leave the compact form.
    Compact(job_, v_, false);
    if (!bold_) {
      (void)ch_->WriteBYTE(ch_, b, n);
      return;
    }
    (void)Kpl(job_, v_, GS "%ulmP", 1u);
    (void)ch_->WriteBYTE(ch_, b, n);
    (void)Kpl(job_, v_, GS "%ulmP", 2u);
    // Together with the first print at (0, 0) these offsets are the corners of a one-unit square;
    // RelativeMove turns them with the text.
    static const LONG kMoves[3][2] = {{0, -1}, {1, 0}, {1, -1}};
    for (const auto& mv : kMoves) {
      (void)Kpl(job_, v_, GS "%ul;0cP", 1u);
      RelativeMove(job_, v_, mv[0], mv[1], escapement_);
      Compact(job_, v_, false);
      (void)ch_->WriteBYTE(ch_, b, n);
    }
    (void)Kpl(job_, v_, GS "%ul;0cP", 2u);
  }

  void Origin(LONG x, LONG y) {
    TextState& t = v_->text;
    // The context starts zero-filled: a first origin of (0, 0) is the printer's own.
    if (t.originX == x && t.originY == y) return;
    (void)Kpl(job_, v_, GS "%l;%lcoP", x, y);
    t.originX = x, t.originY = y;
  }

  // A double-byte character (lead, trail as the string has them).
  void Double(BYTE lead, BYTE trail) {
    if (v_->text.current != base_ + 1) Mc(1, base_ + 1);
    BYTE out[2] = {lead, trail};
    if (m_.charSet == 128) ShiftJisToJis(lead, trail, out);
    Bytes(out, 2);
  }
  void Single(DWORD code) {
    if (dbcs_ && v_->text.current != base_) Mc(1, base_);
    Mapped mp;
    MapCode(m_, table_, tableSize_, code, &mp);
    Bytes(mp.bytes, mp.count);
  }

  LONG Advance(DWORD code, bool dbl) {
    if (!dbl) {
      // The width table serves single-byte codes. A result of -1 falls through to an estimate,
      // where a single-byte character of a double-byte font takes half the width: 20 if a double
      // one takes 40.
      const LONG w = TableAdvance(m_, code, height_);
      if (w >= 0) return w;
    }
    return dbcs_ && !dbl ? width_ / 2 : width_;
  }
  LONG height_ = 0;
};

// Paints both the opaque background and the bars. The setters are cached, so further bars in the
// same colour send just the path command. 0xF0 is the Windows PATCOPY code.
void FillRect(JobContext* job, VectorContext* v, const RECTL& rc, DWORD colour) {
  if constexpr (kColour) {
    SetBrushSlot(job, v, 3, 1, colour, 0, 0, false);
    SetRop(job, v, 2, 0xF0);
  } else {
    SetPattern(job, v, 0, 0, 100);
    SetGrey(job, v, 0, static_cast<LONG>(GreyLevel(colour)));
    SetRop(job, v, 1, 0xF0);
  }
  SetDrawMode(job, v, 1);
  const LONG values[5] = {rc.left, rc.top, rc.right, rc.bottom, 0};
  (void)PathCommand(job, v, "rG", 5, values, nullptr);
}

}  // namespace

bool ReadFontMetrics(const BYTE* p, DWORD size, FontMetricsView* m) {
  if (!p || size < 58) return false;
  m->p = p, m->size = size;
  m->charSet = p[20];
  m->widths = (p[26] & 1) != 0;
  m->first = p[32], m->last = p[33], m->defaultIndex = p[34];
  std::memcpy(&m->cellHeight, p + 24, 2);
  if (m->last < m->first) return false;
  uint64_t ext = 58;
  // Codes 0x20 to 0x22 have four entries, the last for the default, so the offset table starts at
  // 58 + 8 = 66.
  if (m->widths) ext += 2u * (static_cast<DWORD>(m->last - m->first) + 2);
  DWORD info = 0, text = 0;
  WORD id = 0, length = 0;
  // The order of these tests matters: info must be read before the id and text offsets found
  // through it, and text before the length.
  if (!Get(p, size, ext + 24, &info) || !Get(p, size, static_cast<uint64_t>(info) + 12, &id) ||
      !Get(p, size, static_cast<uint64_t>(info) + 20, &text) || !Get(p, size, static_cast<uint64_t>(text) + 4, &length))
    return false;
  if (static_cast<uint64_t>(text) + 6 + length > size || length < 7) return false;
  m->codeTableId = id;
  // The view points into the caller's block, which must stay loaded as long as m is used.
  m->select = p + text + 6;
  m->selectLength = length;
  return true;
}

LONG TableAdvance(const FontMetricsView& m, DWORD code, LONG height) {
  if (!m.widths || !m.cellHeight) return -1;
  const DWORD index = code >= m.first && code <= m.last ? code - m.first : m.defaultIndex;
  // The table holds last - first + 2 entries (the last one the default's).
  if (index > static_cast<DWORD>(m.last - m.first) + 1) return -1;
  WORD w;
  std::memcpy(&w, m.p + 58 + 2 * index, 2);
  const int64_t scaled = static_cast<int64_t>(w) * height;
  // Adding half the cell height rounds to nearest: 333 * 30 = 9990, and 10490 / 1000 = 10.
  return static_cast<LONG>((scaled + m.cellHeight / 2) / m.cellHeight);
}

DWORD TextOutSlot(JobContext* job, const void* record, const void* extraPart, const RECT* clip, const void* opaque,
                  const void* glyphs) {
  if (!job || !Ctx(job) || !record) return 0;
  VectorContext* v = Ctx(job);
  ClipArgument(job, v, clip);
  TextOutRecord r;
  std::memcpy(&r, record, sizeof r);
  TextExtraPart extra{};
  DWORD rects = 0;
  if (extraPart) {
    std::memcpy(&extra, extraPart, sizeof extra);
    rects = extra.wExtraRectCount;
    // The bars must lie inside the part the record announces.
    if (r.lExtraSize > 0 && 8 + 16ull * rects > static_cast<uint64_t>(r.lExtraSize)) rects = 0;
  }
  if (opaque) {
    TextOpaquePart o;
    std::memcpy(&o, opaque, sizeof o);
    FillRect(job, v, o.rclOpaque, o.dwOpaqueColor);
  }

  BYTE* block = static_cast<BYTE*>(KLGetResource(v->resModule, r.wFontNumber, KLRT_FONTMETRICS));
  Text t(job, v);
  if (!block || !ReadFontMetrics(block, KLResourceSize(block), &t.m_)) {
    if (block) KLFreeResource(block);
    return 0;
  }
  BYTE* table = t.m_.codeTableId ? static_cast<BYTE*>(KLGetResource(v->resModule, t.m_.codeTableId, KLRT_FONTTABLE))
                                 : nullptr;
  t.table_ = table;
  t.tableSize_ = table ? KLResourceSize(table) : 0;
  t.dbcs_ = DoubleByteSet(t.m_.charSet);
  t.bold_ = extraPart && (extra.wTextFlags & KLJ_TEXT_BOLD);
  t.base_ = v->formMode == kFormRegistration ? 16 : 1;
  t.escapement_ = extraPart ? (extra.wEscapement % 3600) / 10 : 0;
  t.height_ = r.lEmHeight;

  if (glyphs) {
    TextGlyphPart gp;
    std::memcpy(&gp, glyphs, sizeof gp);
    const BYTE* items = static_cast<const BYTE*>(glyphs) + sizeof gp;
    // Counts are checked against the part the record announces.
    const uint64_t room = r.lGlyphSize > 12 ? static_cast<uint64_t>(r.lGlyphSize) - 12 : 0;
    // The sign picks the layout: -3 means three positioned records of 10 bytes, 3 means three
    // plain one-byte codes, and 0 prints nothing. 64 bits let the lowest LONG be negated.
    int64_t count = gp.lMinusGlyphCount;
    const bool positioned = count <= 0;
    const uint64_t n = positioned ? static_cast<uint64_t>(-count) : static_cast<uint64_t>(count);
    const bool fits = r.lGlyphSize <= 0 || (positioned ? n * 10 <= room : n <= room);

    LONG px = gp.lFontOffsetX, py = gp.lFontOffsetY;
    // In vertical text the second half gets its own origin, one character width away: at
    // escapement 0 x drops by lCharWidth, at 900 y grows by it.
    if (extraPart && (extra.wTextFlags & KLJ_TEXT_VERTICAL)) {
      const double a = (extra.wEscapement % 3600) / 10.0 * 3.14159265358979323846 / 180.0;
      px = SaturatedLong(int64_t{gp.lFontOffsetX} - std::llround(std::cos(a) * r.lCharWidth));
      py = SaturatedLong(int64_t{gp.lFontOffsetY} + std::llround(std::sin(a) * r.lCharWidth));
    }
    if (fits && n > 0) {
      if constexpr (kColour) {
        // FillRect uses slot 3 and rop 2 instead, so text and fills keep separate cache entries
        // and do not undo each other's settings.
        SetBrushSlot(job, v, 1, 1, r.dwTextColor, 0, 0, false);
        SetRop(job, v, 1, 0xB8);
      } else {
        SetPattern(job, v, 1, 0, 100);
        SetGrey(job, v, 1, static_cast<LONG>(GreyLevel(r.dwTextColor)));
        SetRop(job, v, 4, 0xB8);
      }
      t.Select(r, extraPart ? &extra : nullptr, r.wFontNumber);
      // Select can leave either half current, and the origin has to match that half.
      const bool dbHalf = t.dbcs_ && v->text.current == t.base_ + 1;
      if (dbHalf)
        t.Origin(px, py);
      else
        t.Origin(gp.lFontOffsetX, gp.lFontOffsetY);
      if (positioned) {
        LONG lastX = 0, lastY = 0, lastAdvance = 0;
        for (uint64_t i = 0; i < n; ++i) {
          TextGlyph g;
          std::memcpy(&g, items + 10 * i, sizeof g);
          const bool dbl = t.dbcs_ && g.wCode > 0xFF;
          if (i == 0 || g.y != lastY) {
            SetPosition(job, v, g.x, g.y, true);
          } else {
            // The gap is measured from where the last glyph should have ended: after x 100 with
            // advance 20, a glyph at 123 needs a move of 3. A difference of one unit is ignored.
            const int64_t gap = static_cast<int64_t>(g.x) - lastX - lastAdvance;
            if (gap > 1 || gap < -1) (void)Kpl(job, v, GS "%lH", static_cast<LONG>(gap));
          }
          if (dbl) {
            // Must come before Double, which makes the second half current and so would hide the
            // switch.
            if (v->text.current != t.base_ + 1) t.Origin(px, py);
            t.Double(static_cast<BYTE>(g.wCode), static_cast<BYTE>(g.wCode >> 8));
          } else {
            if (t.dbcs_ && v->text.current != t.base_) t.Origin(gp.lFontOffsetX, gp.lFontOffsetY);
            t.Single(g.wCode & 0xFF);
          }
          lastX = g.x, lastY = g.y, lastAdvance = t.Advance(g.wCode, dbl);
        }
      } else {
        // One start position is sent, and the characters then follow the printer's own advance.
        SetPosition(job, v, r.x, r.y, true);
        for (uint64_t i = 0; i < n; ++i) {
          const BYTE c = items[i];
          // A lead byte that ends the string has no trail byte: sent as a single code.
          if (t.dbcs_ && IsLeadByte(t.m_.charSet, c) && i + 1 < n) {
            t.Double(c, items[i + 1]);
            ++i;
          } else {
            t.Single(c);
          }
        }
      }
    }
  }

  if (extraPart && rects) {
    const BYTE* bars = static_cast<const BYTE*>(extraPart) + sizeof extra;
    for (DWORD i = 0; i < rects; ++i) {
      RECTL rc;
      std::memcpy(&rc, bars + 16 * i, sizeof rc);
      FillRect(job, v, rc, r.dwTextColor);
    }
  }
  // Freed this late because t points into both resources while characters are sent.
  if (table) KLFreeResource(table);
  KLFreeResource(block);
  return Flush(job);
}

}  // namespace vec

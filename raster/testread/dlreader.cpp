// The test reader of the rasteriser's output calls and sections.
#include "dlreader.h"

#include <cstring>

namespace dlread {

namespace {

// Reads big-endian fields from a byte range and remembers failure: once ok is false, numeric reads
// return 0 and the position stays put. Callers can therefore read a whole record and test ok once
// afterwards, but must not judge values before that test.
struct Cursor {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  bool ok = true;
  // at never passes n, so n - at cannot wrap, whereas at + k could for a huge k.
  bool Need(size_t k) {
    if (!ok || n - at < k) ok = false;
    return ok;
  }
  uint32_t U8() { return Need(1) ? p[at++] : 0; }
  uint32_t U16() {
    if (!Need(2)) return 0;
    uint32_t v = (uint32_t(p[at]) << 8) | p[at + 1];
    at += 2;
    return v;
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v = (uint32_t(p[at]) << 24) | (uint32_t(p[at + 1]) << 16) | (uint32_t(p[at + 2]) << 8) | p[at + 3];
    at += 4;
    return v;
  }
  // A non-zero byte clears ok just as running out of bytes does, so bad padding and truncation
  // reach the caller as the same failure.
  void Zero(size_t k) {
    if (!Need(k)) return;
    for (size_t i = 0; i < k; ++i)
      if (p[at + i] != 0) ok = false;
    at += k;
  }
  void Bytes(size_t k, std::vector<uint8_t>* out) {
    if (!Need(k)) return;
    out->insert(out->end(), p + at, p + at + k);
    at += k;
  }
};

// Bytes needed to reach the next multiple of 4: 5 gives 3, and the outer remainder turns the 4
// that 8 would give into 0.
size_t Pad4(size_t n) { return (4 - n % 4) % 4; }

}  // namespace

// Keeps the first message, so a later failure on the same reader does not replace it. It returns
// false so that callers can fail in one statement.
bool Reader::Fail(const std::string& what) {
  if (error_.empty()) error_ = what;
  return false;
}

// Joins the chunks between a 0x101 and its 0x102 into one section and parses it when it closes.
// Sections finished before a fault stay in sections_, and downloaded ids and band state carry over
// to later sections and later calls.
bool Reader::Read(const std::vector<Call>& calls) {
  bool open = false;
  Section cur;
  for (const Call& c : calls) {
    if (c.code == 0x101) {
      if (open) return Fail("a section begins inside another");
      if (!c.nullData) return Fail("0x101 carries data");
      // Starts afresh, since the previous section was moved into sections_.
      cur = Section{};
      cur.band = static_cast<uint16_t>(c.band);
      cur.announced = c.length;
      open = true;
      continue;
    }
    if (c.code != 0x100 && c.code != 0x102) return Fail("unknown output code");
    if (!open) return Fail("data outside a section");
    if (c.band != 0) return Fail("data call with a band number");
    if (c.length < 1 || c.length > 2048) return Fail("chunk size outside 1..2048");
    if (c.nullData || c.data.size() != c.length) return Fail("chunk length and data disagree");
    cur.chunks.push_back(c.length);
    cur.bytes.insert(cur.bytes.end(), c.data.begin(), c.data.end());
    // Tested on each chunk, so an overlong section fails at the chunk that exceeds the announced
    // length instead of waiting for 0x102.
    if (cur.bytes.size() > cur.announced) return Fail("section longer than announced");
    if (c.code == 0x102) {
      open = false;
      if (cur.bytes.size() != cur.announced) return Fail("section shorter than announced");
      if (!ParseSection(cur)) return false;
      sections_.push_back(std::move(cur));
    }
  }
  if (open) return Fail("a section was not ended");
  return true;
}

// The last four bytes hold the big-endian sum of the bytes before them, modulo 2^32. A body whose
// only non-zero byte is 0xA2 must end in 00 00 00 A2.
bool Reader::ParseSection(Section& s) {
  size_t n = s.bytes.size();
  if (n < 4) return Fail("section without its byte sum");
  uint32_t sum = 0;
  for (size_t i = 0; i < n - 4; ++i) sum += s.bytes[i];
  const uint8_t* t = &s.bytes[n - 4];
  uint32_t stored = (uint32_t(t[0]) << 24) | (uint32_t(t[1]) << 16) | (uint32_t(t[2]) << 8) | t[3];
  if (sum != stored) return Fail("byte sum mismatch");
  const uint8_t* p = s.bytes.data();
  size_t body = n - 4;
  // A section with nothing but its sum is valid. It still counts as a change of band, which lifts
  // the end mark left by the previous band.
  if (body == 0) {
    if (int(s.band) != lastBand_) {
      lastBand_ = s.band;
      bandEnded_ = false;
    }
    return true;
  }
  // The first opcode settles the kind of the whole section. The two parsers accept different
  // opcodes, so a section cannot mix downloads with band records.
  s.download = p[0] == 0xC0 || p[0] == 0xA2 || p[0] == 0xAA;
  return s.download ? ParseDownload(p, body, s) : ParseBand(p, body, s);
}

bool Reader::ParseDownload(const uint8_t* p, size_t n, Section& s) {
  Cursor c{p, n};
  while (c.ok && c.at < n) {
    Record r;
    r.op = static_cast<uint8_t>(c.U8());
    if (r.op == 0xC0) {
      uint32_t w = c.U8(), h = c.U8(), format = c.U8(), id = c.U16();
      c.Zero(2);
      r.f = {w, h, format, id};
      if (format != 0) {
        // The length counts its own four bytes: 6 means 2 bytes of data, then 2 of padding. A
        // length cut short reads as 0 and is refused here.
        uint32_t len = c.U32();
        if (len < 4) return Fail("coded bitmap length below 4");
        c.Bytes(len - 4, &r.payload);
        c.Zero(Pad4(len));
      } else {
        // Each row is rounded up to whole bytes: w 9 and h 3 take 2 * 3 = 6 bytes, then 2 zero
        // bytes.
        size_t k = size_t(h) * ((w + 7) / 8);
        c.Bytes(k, &r.payload);
        c.Zero(Pad4(k));
      }
      cached_.insert(id);
    } else if (r.op == 0xA2) {
      uint32_t w = c.U8(), h = c.U16(), id = c.U16();
      c.Zero(2);
      r.f = {w, h, id};
      // The id selects the data size: for 8 by 8, an id below 0x4000 takes 8 bytes and a higher
      // one 256. No padding follows.
      size_t k = id < 0x4000 ? size_t(w) * h / 8 : size_t(w) * h * 4;
      c.Bytes(k, &r.payload);
      patterns_.insert(id);
    } else if (r.op == 0xAA) {
      uint32_t count = c.U8(), id = c.U16();
      r.f = {count, id};
      // count is one less than the number of 4-byte entries, so 0 means 4 bytes and 255 means
      // 1024.
      c.Bytes((count + 1) * 4u, &r.payload);
      palettes_.insert(id);
    } else {
      return Fail("not a download record");
    }
    if (!c.ok) return Fail("download record runs past its section");
    s.records.push_back(std::move(r));
  }
  return true;
}

// Parses drawing and state records in stream order, updating the id sets on the way, so a use is
// judged by what was downloaded or deleted before it.
bool Reader::ParseBand(const uint8_t* p, size_t n, Section& s) {
  if (int(s.band) != lastBand_) {
    lastBand_ = s.band;
    bandEnded_ = false;
  }
  Cursor c{p, n};
  const uint32_t H = limits_.bandHeight, W = limits_.width;
  // Fields are at most 16 bits wide, so these sums cannot wrap. With 16 rows, row 15 and h 2 give
  // 17 and are refused.
  auto placed = [&](uint32_t row, uint32_t x, uint32_t w, uint32_t h) {
    return row < H && row + h <= H && x < W && x + w <= W;
  };
  // Bytes in one unpadded row: 0x40 gives four per pixel, 0x80 one, neither gives one bit per
  // pixel rounded up. Both together contradict each other and give -1.
  auto rowBytes = [](uint32_t flags, uint32_t w) -> int64_t {
    if ((flags & 0xC0) == 0xC0) return -1;
    if (flags & 0x40) return 4 * int64_t(w);
    if (flags & 0x80) return w;
    return (w + 7) / 8;
  };
  while (c.ok && c.at < n) {
    Record r;
    r.op = static_cast<uint8_t>(c.U8());
    // The mark outlives the section: later sections with the same band number may not add records
    // either.
    if (bandEnded_) return Fail("record after the end of the band");
    switch (r.op) {
      case 0x82:
      case 0x83:
      case 0x88: {
        uint32_t row = c.U8(), x = c.U16(), flags = c.U8(), h = c.U8(), w = c.U16();
        r.f = {row, x, flags, h, w};
        // Leaves the switch for the shared check below, so zeros from a short read are not judged
        // as coordinates.
        if (!c.ok) break;
        if (!placed(row, x, w, h)) return Fail("image outside the band");
        if (r.op == 0x83 && flags != 0) return Fail("bitmap flags not 0");
        uint32_t codec = flags & 0x0F;
        if (r.op != 0x82 && codec) return Fail("coded data where none may be");
        if (codec) {
          uint32_t len = c.U32();
          // The length includes itself and is a multiple of 4, so the data needs no padding.
          if (len < 4 || len % 4) return Fail("coded image length not a positive multiple of 4");
          c.Bytes(len - 4, &r.payload);
        } else {
          int64_t rb = rowBytes(r.op == 0x83 ? 0 : flags, w);
          if (rb < 0) return Fail("image flags give two depths");
          size_t k = size_t(rb) * h;
          c.Bytes(k, &r.payload);
          c.Zero(Pad4(k));
          // 0x88 carries a second plane of one bit per pixel, padded separately from the image.
          // Both planes end up in payload back to back, without the padding.
          if (r.op == 0x88) {
            size_t m = size_t((w + 7) / 8) * h;
            c.Bytes(m, &r.payload);
            c.Zero(Pad4(m));
          }
        }
        break;
      }
      case 0x84: {
        c.Zero(1);
        uint32_t count = c.U16();
        if (count < 1 || count > 64) return Fail("span count outside 1..64");
        r.f = {count};
        for (uint32_t i = 0; i < count && c.ok; ++i) {
          uint32_t x = c.U16(), row = c.U8();
          c.Zero(1);
          uint32_t len = c.U16();
          // placed accepts a width of 0, so empty spans need their own test.
          if (c.ok && (!placed(row, x, len, 1) || len == 0)) return Fail("span outside the band");
          r.f.insert(r.f.end(), {x, row, len});
        }
        // A span takes 6 bytes, so an odd count leaves 2 bytes of padding and an even count none.
        c.Zero(Pad4(6 * size_t(count)));
        break;
      }
      case 0x85: {
        uint32_t row = c.U8(), x = c.U16(), w = c.U16(), h = c.U8();
        c.Zero(1);
        r.f = {row, x, w, h};
        if (c.ok && !placed(row, x, w, h)) return Fail("rectangle outside the band");
        break;
      }
      case 0x87:
        c.Zero(3);
        bandEnded_ = true;
        break;
      case 0x92: {
        uint32_t row = c.U8(), x = c.U16(), dw = c.U16(), codec = c.U8(), dh = c.U8();
        uint32_t xs = c.U16(), ys = c.U16(), sh = c.U16(), sw = c.U16();
        r.f = {row, x, dw, codec, dh, xs, ys, sh, sw};
        if (!c.ok) break;
        if (!placed(row, x, dw, dh)) return Fail("scaled image outside the band");
        if (sh > 0xFF) return Fail("scaled image source height past 8 bits");
        if (codec) {
          uint32_t len = c.U32();
          if (len < 4 || len % 4) return Fail("coded image length not a positive multiple of 4");
          c.Bytes(len - 4, &r.payload);
        } else {
          // Four bytes per source pixel keep the size a multiple of 4, so no padding is read.
          size_t k = size_t(sw) * sh * 4;
          c.Bytes(k, &r.payload);
        }
        break;
      }
      case 0xC1: {
        uint32_t row = c.U8(), x = c.U16(), w = c.U8(), h = c.U8(), srow = c.U8();
        c.Zero(1);
        uint32_t sx = c.U16(), id = c.U16();
        r.f = {row, x, w, h, srow, sx, id};
        if (c.ok && !placed(row, x, w, h)) return Fail("cached bitmap outside the band");
        if (c.ok && !cached_.count(id)) return Fail("cached bitmap drawn before its download");
        break;
      }
      case 0xA0:
      case 0xB0:
        r.f = {c.U8()};
        c.Zero(2);
        break;
      case 0xA1:
        c.Zero(1);
        r.f = {c.U16()};
        break;
      case 0xB1:
        c.Zero(1);
        r.f = {c.U16()};
        r.f.push_back(c.U32());
        break;
      case 0xA3: {
        uint32_t phase = c.U8(), id = c.U16();
        r.f = {phase, id};
        if (c.ok && !patterns_.count(id)) return Fail("pattern used before its download");
        break;
      }
      // Forgets every pattern at once; an id must be downloaded again before 0xA3 may name it.
      case 0xA4:
        c.Zero(3);
        patterns_.clear();
        break;
      case 0xAC:
        c.Zero(3);
        palettes_.clear();
        break;
      case 0xA5: {
        uint32_t which = c.U8(), v = c.U16();
        r.f = {which, v};
        if (c.ok && ((which != 0xFF && which != 0x00) || (v != 0 && v != 0xFFFF))) return Fail("bad mode record");
        break;
      }
      case 0xA6:
      case 0xA7:
      case 0xA8:
      case 0xA9:
        // A braced list is evaluated left to right, which keeps the three reads in wire order.
        r.f = {c.U8(), c.U8(), c.U8()};
        break;
      case 0xAB:
      case 0xAD: {
        c.Zero(1);
        uint32_t id = c.U16();
        r.f = {id};
        if (c.ok && !palettes_.count(id)) return Fail("palette used before its download");
        // The id must be known for deletion as well as for use, so deleting it twice in a row is
        // refused.
        if (r.op == 0xAD) palettes_.erase(id);
        break;
      }
      case 0xC2: {
        uint32_t id = c.U16();
        c.Zero(1);
        r.f = {id};
        if (c.ok && !cached_.count(id)) return Fail("cached bitmap deleted before its download");
        cached_.erase(id);
        break;
      }
      default:
        return Fail("unknown band opcode");
    }
    // Shared by all cases that break out of the switch. It also catches non-zero reserved bytes,
    // because Zero clears ok.
    if (!c.ok) return Fail("band record runs past its section");
    s.records.push_back(std::move(r));
  }
  return true;
}

// user must point to the Capture. The bytes are copied into the call, so the record does not
// depend on the caller's buffer afterwards.
uint32_t Capture::Proc(uint32_t code, uint32_t band, const uint8_t* data, uint32_t length, void* user, void*) {
  auto* self = static_cast<Capture*>(user);
  Call c;
  c.code = code;
  c.band = band;
  c.length = length;
  c.nullData = data == nullptr;
  // The length of a 0x101 announces the section's size and does not describe data in this call, so
  // nothing is copied; nullData still shows whether a pointer came.
  if (data && code != 0x101) c.data.assign(data, data + length);
  self->calls.push_back(std::move(c));
  return 0;
}

// Takes the opcodes from the sections r has parsed, not from calls, so r must have read them
// first.
std::vector<uint8_t> Capture::BandOpcodes(const Reader& r) const {
  std::vector<uint8_t> ops;
  for (const Section& s : r.sections())
    if (!s.download)
      for (const Record& rec : s.records) ops.push_back(rec.op);
  return ops;
}

}  // namespace dlread

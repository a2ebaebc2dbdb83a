// The test stream reader: Read and its helpers.
#include "kplread.h"

namespace kplread {

namespace {

// Splits a printer byte stream into items in one forward pass and stops at the first byte that
// breaks the syntax. Read sets up a Reader, whose Run looks at the current byte and mode and hands
// over to KjlLine, Command or CompactCommand; each moves pos past what it took. Finished items go
// through Emit to the visitor or the result list. Modes carry over between items: a code table
// must have been read before compact commands, and the compact switch decides how the following
// bytes are read until the leave byte.
constexpr unsigned char GS = 0x1D;
constexpr unsigned char ESC = 0x1B;
constexpr unsigned char FF = 0x0C;

bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
// Upper-case letters count as parameter characters because values such as A4 or 11X17 hold them,
// so Command needs further rules to tell where a parameter stops and a group letter begins.
bool IsParamChar(unsigned char c) {
  return (c >= '0' && c <= '9') || IsUpper(c) || c == ';' || c == '-' || c == '.';
}

// The state of one pass over the stream. It views the bytes without owning them, while items hold
// copies and may outlive them.
struct Reader {
  std::string_view s;
  size_t pos = 0;
  Result r;
  bool compact = false;

  bool text = false;
  const Visit* visit = nullptr;  // null: items are kept in r.items
  Item textRun{Kind::Text, 0, "", {}, "", 0, ""};
  bool inText = false;

  explicit Reader(std::string_view bytes) : s(bytes) {}

  std::string Sub(size_t at, size_t n = std::string::npos) const { return std::string(s.substr(at, n)); }

  void Deliver(Item&& it) {
    if (visit) (*visit)(it);
    else r.items.push_back(std::move(it));
  }
  void FlushText() {
    if (!inText) return;
    // Cleared before the move, so the emptied textRun is not used again until Run assigns a new
    // one.
    inText = false;
    Deliver(std::move(textRun));
  }
  // Pending text goes out first, which keeps items in stream order.
  void Emit(Item it) {
    FlushText();
    Deliver(std::move(it));
  }

  // Returns false so that a caller can report and stop in one statement. The position is pos as it
  // stands: within Command, until the group letter is passed, that is the byte after GS.
  bool Fail(const std::string& why) {
    r.error = why + " at byte " + std::to_string(pos);
    return false;
  }
  unsigned char At(size_t i) const { return static_cast<unsigned char>(s[i]); }

  bool KjlLine() {
    size_t start = pos;
    size_t lf = s.find('\n', pos);
    if (lf == std::string::npos) return Fail("job-language line without LF");
    std::string line = Sub(pos, lf - pos);
    size_t body = line.rfind("@KJL ", 0) == 0 ? 0 : std::string::npos;
    if (body == std::string::npos && !(line.size() >= 2 && At(pos) == ESC && At(pos + 1) == 0x01 &&
                                       line.compare(2, 5, "@KJL ") == 0))
      return Fail("not a job-language line");
    // A start line's ESC and 0x01 are skipped, as they would fail the printable range. The line
    // cannot be empty here, because one of the two prefixes has matched.
    for (unsigned char c : line.substr(line[0] == '@' ? 0 : 2))
      if (c < 0x20 || c > 0x7E) return Fail("control byte inside a job-language line");
    Item it{Kind::KjlLine, start, line, {}, "", 0, ""};
    Emit(it);
    pos = lf + 1;
    return true;
  }

  // Whether the bytes from `from` are parameters, a lower-case name and a group letter.
  bool NamedCommandFrom(size_t from) const {
    size_t p = from;
    while (p < s.size() && IsParamChar(At(p))) ++p;
    const size_t name = p;
    while (p < s.size() && (IsLower(At(p)) || At(p) == '{')) ++p;
    // At least one lower-case character is required. In "400YCourier, 12" the scan takes 400YC and
    // ourier, then meets a comma instead of a group letter, so Y ends the command.
    return p > name && p < s.size() && std::string("EFGIMOP").find(static_cast<char>(At(p))) != std::string::npos;
  }

  bool Command() {
    size_t start = pos++;
    // Parameters: up to the first lower-case letter or '{', or an upper-case letter
    // that ends the command (no lower-case name, next byte no parameter character).
    size_t p = pos;
    size_t nameStart = std::string::npos;
    while (p < s.size()) {
      unsigned char c = At(p);
      if (IsLower(c) || c == '{') {
        nameStart = p;
        break;
      }
      if (!IsParamChar(c)) return Fail("bad byte in a command");
      // A position letter after a lone number ends its command (characters may
      // follow it directly), unless the bytes read on as a named command whose
      // parameter holds the letter ("11X17psE").
      if (std::string("XYHV").find(static_cast<char>(c)) != std::string::npos && p > pos &&
          s.find_first_not_of("0123456789-", pos) == p && !NamedCommandFrom(pos)) {
        nameStart = p;
        break;
      }
      // Looking one byte ahead separates the two uses of a capital: the A of "A4psE" is followed
      // by a digit and stays a parameter.
      if (IsUpper(c) && (p + 1 >= s.size() || !(IsParamChar(At(p + 1)) || IsLower(At(p + 1)) || At(p + 1) == '{'))) {
        nameStart = p;
        break;
      }
      ++p;
    }
    if (nameStart == std::string::npos) return Fail("command without a name");
    // For a one-letter command nameStart is already on the capital, so this loop does not move and
    // the name stays empty.
    size_t q = nameStart;
    while (q < s.size() && (IsLower(At(q)) || At(q) == '{')) ++q;
    if (q >= s.size() || !IsUpper(At(q))) return Fail("command without its group letter");
    Item it{Kind::Command, start, Sub(pos, q + 1 - pos), {}, Sub(nameStart, q - nameStart), static_cast<char>(At(q)), ""};
    // Named commands belong to one of the seven groups; the one-letter position
    // commands are their own.
    if (!it.name.empty() && std::string("EFGIMOP").find(it.group) == std::string::npos)
      return Fail("unknown command group");
    if (it.name.empty() && std::string("XYHV").find(it.group) == std::string::npos)
      return Fail("unknown one-letter command");
    std::string params = Sub(pos, nameStart - pos);
    if (!params.empty()) {
      size_t a = 0;
      while (true) {
        size_t b = params.find(';', a);
        std::string one = params.substr(a, b == std::string::npos ? std::string::npos : b - a);
        // Catches a leading, doubled or trailing semicolon; a command with no parameters at all
        // skips this loop.
        if (one.empty()) return Fail("empty parameter");
        it.params.push_back(one);
        if (b == std::string::npos) break;
        a = b + 1;
      }
    }
    // Moved past the group letter first, so that the remaining length below counts only bytes that
    // can be data.
    pos = q + 1;
    if (it.name.find('{') != std::string::npos) {
      if (it.name.back() != '{') return Fail("'{' not before the group letter");
      if (it.params.empty()) return Fail("counted command without its count");
      const std::string& n = it.params[0];
      // Nine digits at most keep the value within a 32-bit unsigned long, so stoul cannot throw.
      if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos)
        return Fail("bad count");
      size_t count = std::stoul(n);
      if (count > s.size() - pos) return Fail("counted data past the end");
      // Taken by count alone: "3;1ccr{E" is followed by three bytes of data even if one of them is
      // GS.
      it.data = Sub(pos, count);
      pos += count;
    }
    // The compact switch and the code table.
    if (it.text == "1;1ecE") {
      if (compact) return Fail("compact entered twice");
      // From the next item on, Run gives the bytes to CompactCommand.
      compact = true;
      ++r.compactEnters;
    }
    if (it.name == "ec{" && it.group == 'E') {
      if (!ReadCodeTable(it)) return false;
    }
    Emit(it);
    return true;
  }

  // Cuts the data after each capital, so "lGbGpG" yields lG, bG and pG. Exactly 15 names are
  // needed because a compact name is one nibble and 0 is kept for leaving. A later table replaces
  // the earlier one.
  bool ReadCodeTable(const Item& it) {
    if (it.params.size() != 2 || it.params[1] != "1") return Fail("bad code-table command");
    std::vector<std::string> names;
    std::string cur;
    for (char c : it.data) {
      cur += c;
      if (IsUpper(static_cast<unsigned char>(c))) {
        names.push_back(cur);
        cur.clear();
      } else if (!IsLower(static_cast<unsigned char>(c))) {
        return Fail("bad byte in the code table");
      }
    }
    if (!cur.empty() || names.size() != 15) return Fail("code table without 15 names");
    r.codeTable = names;
    return true;
  }

  // One compact command, or the leave byte.
  bool CompactCommand() {
    size_t start = pos;
    if (r.codeTable.empty()) return Fail("compact command before the code table");
    // A nibble cursor over the bytes from here.
    size_t nib = 0;  // nibbles consumed
    // Reads the high half of a byte before the low half. pos stays at the start of the command
    // until the whole command has been read.
    auto nibble = [&](int* out) {
      size_t byte = pos + nib / 2;
      if (byte >= s.size()) return false;
      *out = (nib % 2 == 0) ? (At(byte) >> 4) : (At(byte) & 0xF);
      ++nib;
      return true;
    };
    Item it{Kind::Compact, start, "", {}, "", 0, ""};
    while (true) {
      int cls;
      if (!nibble(&cls)) return Fail("compact command past the end");
      if (cls == 15) break;
      int digits;
      bool negative = false;
      // Zero has a class of its own without digits. The bytes 51 64 1C 8F 40 read as 5 (zero), 1
      // with 64 (100), 1 with C8 (200), F to end the parameters, name code 4 and a 0 as padding.
      if (cls == 5) {
        it.params.push_back("0");
        continue;
      }
      // Classes 0 to 3 announce one to four hex digits, and 8 to 11 the same for negative values.
      if (cls <= 3) {
        digits = cls + 1;
      } else if (cls >= 8 && cls <= 11) {
        digits = cls - 7;
        negative = true;
      } else {
        return Fail("compact class " + std::to_string(cls));
      }
      long v = 0;
      for (int d = 0; d < digits; ++d) {
        int n;
        if (!nibble(&n)) return Fail("compact number past the end");
        v = v * 16 + n;
      }
      // Each class holds only its own range: a shorter form was possible otherwise.
      long low = digits == 1 ? 1 : (1L << (4 * (digits - 1)));
      // Two digits must give 16 to 255, so 05 is refused in that class; four digits end at 65534,
      // which refuses FFFF.
      long high = digits == 4 ? 65534 : (1L << (4 * digits)) - 1;
      if (v < low || v > high) return Fail("compact number outside its class");
      it.params.push_back(std::to_string(negative ? -v : v));
    }
    int code;
    if (!nibble(&code)) return Fail("compact name past the end");
    // An odd count means the name ended in the high half of a byte. Reading the padding makes the
    // count even, so the division below gives whole bytes.
    if (nib % 2 == 1) {
      int pad;
      if (!nibble(&pad) || pad != 0) return Fail("compact name not padded with 0");
    }
    pos += nib / 2;
    if (code == 0) {
      if (!it.params.empty()) return Fail("compact code 0 after parameters");
      compact = false;
      ++r.compactLeaves;
      return true;  // the leave byte is no command
    }
    // Codes start at 1 and the table at 0. The name keeps its group letter here, and group stays
    // 0, unlike in a text command.
    it.name = r.codeTable[code - 1];
    Emit(it);
    return true;
  }

  std::vector<Span> raw;
  size_t nextRaw = 0;
  // Where the last job-language line ended: a bare "@KJL " line goes on from one; in
  // page-language text the same bytes are text.
  size_t kjlEnd = 0;

  bool Run() {
    while (pos < s.size()) {
      // A run of raw data stands where an item could start, never inside one.
      if (nextRaw < raw.size() && raw[nextRaw].first < pos) return Fail("raw data inside an item");
      if (nextRaw < raw.size() && raw[nextRaw].first == pos) {
        if (compact) return Fail("raw data inside a compact segment");
        const size_t n = raw[nextRaw].second;
        if (n > s.size() - pos) return Fail("raw data past the end");
        Emit(Item{Kind::Raw, pos, "", {}, "", 0, Sub(pos, n)});
        pos += n;
        // Advancing here also lets a run of length 0 finish, since pos does not move for it.
        ++nextRaw;
        continue;
      }
      // Tested before the byte values below, because a packed byte may equal GS, ESC or a form
      // feed.
      if (compact) {
        if (!CompactCommand()) return false;
        continue;
      }
      unsigned char c = At(pos);
      if (c == GS) {
        if (!Command()) return false;
      } else if (c == FF) {
        Emit(Item{Kind::FormFeed, pos, "", {}, "", 0, ""});
        ++pos;
      } else if (c == ESC || (c == '@' && (!text || (pos == kjlEnd && s.compare(pos, 5, "@KJL ") == 0)))) {
        if (!KjlLine()) return false;
        // Since kjlEnd begins at 0, a stream that opens with "@KJL " is read as a job-language
        // line in text mode too.
        kjlEnd = pos;
      } else if (text) {
        if (!inText || textRun.offset + textRun.data.size() != pos) {
          FlushText();
          textRun = Item{Kind::Text, pos, "", {}, "", 0, ""};
          inText = true;
        }
        textRun.data.push_back(static_cast<char>(c));
        ++pos;
      } else {
        return Fail("stray byte");
      }
    }
    if (compact) return Fail("compact segment left open at the end");
    // A run that starts exactly at the end is refused as well, because the loop no longer looks at
    // it.
    if (nextRaw < raw.size()) return Fail("raw data past the end");
    return true;
  }
};

}  // namespace

Result Read(const std::string& bytes, bool text, const std::vector<Span>& raw) {
  // An empty Visit tests false, so the items are kept in the result.
  return Read(std::string_view(bytes), text, raw, Visit());
}

Result Read(std::string_view bytes, bool text, const std::vector<Span>& raw, const Visit& visit) {
  Reader rd(bytes);
  rd.text = text;
  rd.raw = raw;
  if (visit) rd.visit = &visit;
  rd.r.ok = rd.Run();
  // Done even after a failure, so text read before the stopping byte is still delivered.
  rd.FlushText();
  rd.r.consumed = rd.pos;
  return rd.r;
}

std::vector<std::string> KjlLines(const Result& r) {
  std::vector<std::string> out;
  for (const Item& i : r.items)
    if (i.kind == Kind::KjlLine) out.push_back(i.text);
  return out;
}

std::vector<std::string> Commands(const Result& r) {
  std::vector<std::string> out;
  for (const Item& i : r.items)
    if (i.kind == Kind::Command) out.push_back(i.text);
  return out;
}

size_t Count(const Result& r, Kind kind) {
  size_t n = 0;
  for (const Item& i : r.items) n += i.kind == kind;
  return n;
}

// Counts text commands only; the same command sent in compact form is a Compact item and is not
// included.
size_t CountCommand(const Result& r, const std::string& nameAndGroup) {
  size_t n = 0;
  for (const Item& i : r.items)
    if (i.kind == Kind::Command && i.name + i.group == nameAndGroup) ++n;
  return n;
}

}  // namespace kplread

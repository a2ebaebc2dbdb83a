// The parser of the main job's documents: the lines of a text or of a file, words and
// strings of a line, numbers, colours and options with their ranges, shapes as 28.4
// figures, and the images the document names (OpName, ParseDocument, LoadDocument,
// CallReader).
#include "document.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "kl/utf.h"

namespace klp {

namespace {

// The folder bare TrueType file names are looked up in after the document's own.
constexpr const char* kSystemFontDir = "/usr/share/fonts/truetype/dejavu";

// quoted is kept because it changes what a word may be: "a=b" in quotes is text, not an option,
// and a quoted word cannot be a call. An empty string is still a word.
struct Word {
  std::string text;
  bool quoted = false;
};

// Thrown inside the parser only; ParseDocument turns it into its error.
struct ParseError {
  // ReadAll and CallReader::Next catch this and put the file and line number in front of the
  // message.
  std::string message;
};
// The same for what is wrong with the document as a whole (no line is named).
struct FileError {
  std::string message;
};

// The largest document read.
constexpr size_t kMaxDocument = 16u << 20;

// Being noreturn, it lets a function end in Bad without returning a value, as FontFile does. Long
// words are cut here because messages quote the document's own words.
[[noreturn]] void Bad(const std::string& message) { throw ParseError{CutLongWords(message)}; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a line into words and quoted strings; a "#" outside a string ends it.
std::vector<Word> SplitLine(const std::string& line) {
  std::vector<Word> words;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    // A carriage return counts as a blank, so lines that end in "\r\n" read the same as those that
    // end in "\n".
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // Also reached from inside a bare word: in abc#x the word loop below stops at the "#", abc is
    // stored, and the rest of the line is dropped here.
    if (c == '#') break;
    Word w;
    if (c == '"') {
      w.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d != '\\') {
          w.text += d;
          continue;
        }
        // A backslash as the last character leaves closed false, so the line is reported as an
        // unclosed string.
        if (i >= line.size()) break;
        char e = line[i++];
        switch (e) {
          case '"': w.text += '"'; break;
          case '\\': w.text += '\\'; break;
          case 'n': w.text += '\n'; break;
          case 'r': w.text += '\r'; break;
          case 't': w.text += '\t'; break;
          case 'x': {
            // Digits beyond the end of the line count as -1, the same as a wrong character, so
            // both end in one message. \x41 gives 4 * 16 + 1 = 65, the byte "A". The bytes need
            // not form UTF-8 here; Utf16 checks that where text is wanted.
            int hi = i < line.size() ? HexDigit(line[i]) : -1;
            int lo = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
            if (hi < 0 || lo < 0) Bad("\\x needs two hexadecimal digits");
            w.text += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
          }
          default: Bad(std::string("unknown escape \\") + e + " in a string");
        }
      }
      if (!closed) Bad("a string is not closed with \"");
      // Refuses "a"b, which would otherwise split into two words with no blank between them.
      if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#')
        Bad("a blank must follow a closing \"");
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') {
        // Refuses a"b" for the same reason: a quote inside a bare word would be neither plain text
        // nor a string.
        if (line[i] == '"') Bad("a string must begin a word");
        w.text += line[i++];
      }
    }
    words.push_back(std::move(w));
  }
  return words;
}

// A decimal integer in [lo, hi]; what names the value in the message.
long Integer(const std::string& s, const char* what, long lo, long hi) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  // Catches an empty word and a lone sign, which would otherwise pass as 0.
  if (i == s.size()) Bad(std::string(what) + " \"" + s + "\" is not a number");
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') Bad(std::string(what) + " \"" + s + "\" is not a number");
    v = v * 10 + (s[i] - '0');
    // Tested after every digit, so v stays far below the limit of long long however many digits
    // follow. Because of it, lo and hi have to lie within a billion either side of zero.
    if (v > 1000000000LL) Bad(std::string(what) + " " + s + " is out of range (" + std::to_string(lo) + ".." +
                              std::to_string(hi) + ")");
  }
  if (neg) v = -v;
  if (v < lo || v > hi)
    Bad(std::string(what) + " " + s + " is out of range (" + std::to_string(lo) + ".." + std::to_string(hi) + ")");
  return static_cast<long>(v);
}

long Coord(const std::string& s, const char* what) { return Integer(s, what, kMinCoord, kMaxCoord); }

// Hexadecimal digits, exactly `digits` of them.
uint32_t Hex(const std::string& s, const char* what, size_t digits) {
  // The exact length keeps the value within 32 bits, as long as digits is at most 8; the callers
  // ask for 4 or 6. Signs and prefixes such as 0x fail as wrong digits or a wrong length.
  if (s.size() != digits) Bad(std::string(what) + " \"" + s + "\" must be " + std::to_string(digits) +
                              " hexadecimal digits");
  uint32_t v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) Bad(std::string(what) + " \"" + s + "\" must be " + std::to_string(digits) + " hexadecimal digits");
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}
uint32_t Colour(const std::string& s, const char* what) { return Hex(s, what, 6); }

POINTL PointPair(const std::string& s, const char* what) {
  size_t comma = s.find(',');
  // Exactly one comma is accepted. An empty side, as in "5,", passes here and is refused by
  // Integer.
  if (comma == std::string::npos || s.find(',', comma + 1) != std::string::npos)
    Bad(std::string(what) + " \"" + s + "\" must be X,Y");
  return POINTL{Coord(s.substr(0, comma), "x"), Coord(s.substr(comma + 1), "y")};
}

// 28.4 fixed point has 16 units to the pixel: x = 10 becomes 160.
POINTFIX Fix(long x, long y) { return POINTFIX{static_cast<FIX>(x * 16), static_cast<FIX>(y * 16)}; }

// UTF-8 to UTF-16; a malformed sequence is an error.
std::u16string Utf16(const std::string& s) {
  std::u16string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    // The decoder gives the number of bytes it used, and 0 for a malformed sequence. Throwing on 0
    // also guarantees that the loop moves on.
    const size_t n = KLUtf8Decode(bytes + i, s.size() - i, &cp);
    if (n == 0) Bad("the text is not valid UTF-8");
    // One glyph per UTF-16 unit: the string object pairs them up.
    if (cp >= 0x10000) Bad("characters beyond U+FFFF cannot be printed");
    out += static_cast<char16_t>(cp);
    i += n;
  }
  return out;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether two names reach the same file ("a.bmp", "./a.bmp", a link to it).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // Compares device and inode, which are equal for links and other spellings of one file. If
  // either name cannot be looked up the answer is false.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The lines of a document, from a text in memory or from a file read a buffer at a
// time. As in the text split at every '\n', the part after the last one is a line too.
class Lines {
 public:
  // The text or the file is borrowed: it has to outlive this object, and the file is closed by its
  // owner.
  explicit Lines(const std::string* text) : text_(text) {}
  explicit Lines(FILE* file) : file_(file), buf_(65536) {}

  // The next line into *line, without its '\n'; false after the last. A UTF-8
  // byte-order mark before the first line is no part of it.
  bool Next(std::string* line) {
    if (!Read(line)) return false;
    if (first_ && line->compare(0, 3, "\xEF\xBB\xBF") == 0) line->erase(0, 3);
    first_ = false;
    return true;
  }

 private:
  // Returns true for each line, the last one included, and sets done_ so that the call after it
  // returns false. "a\n" therefore gives two lines, "a" and an empty one, from memory and from a
  // file alike.
  bool Read(std::string* line) {
    if (done_) return false;
    line->clear();
    if (text_) {
      size_t end = text_->find('\n', pos_);
      if (end == std::string::npos) {
        end = text_->size();
        done_ = true;
      }
      line->assign(*text_, pos_, end - pos_);
      // Steps over the newline. After the last line this lies one past the end of the text, which
      // does no harm because done_ stops further use.
      pos_ = end + 1;
      return true;
    }
    for (;;) {
      // The buffer is used up, so it is refilled while *line keeps what it has; a line longer than
      // the buffer is put together over several rounds.
      if (pos_ == len_) {
        len_ = std::fread(buf_.data(), 1, buf_.size(), file_);
        pos_ = 0;
        // fread gives 0 both at the end and on an error, so ferror decides. At the end, what has
        // been gathered, perhaps nothing, is returned as the last line.
        if (len_ == 0) {
          if (std::ferror(file_)) throw FileError{"cannot read the document"};
          done_ = true;
          return true;
        }
        read_ += len_;
        // Counts the bytes read so far rather than asking for the file's size, so the limit also
        // holds for input whose size is not known beforehand, such as a pipe. It bounds the length
        // of a single line too.
        if (read_ > kMaxDocument) throw FileError{"the document is larger than 16 MB"};
      }
      const char* from = buf_.data() + pos_;
      const auto* nl = static_cast<const char*>(std::memchr(from, '\n', len_ - pos_));
      const size_t n = nl ? static_cast<size_t>(nl - from) : len_ - pos_;
      line->append(from, n);
      pos_ += n;
      if (nl) {
        ++pos_;
        return true;
      }
    }
  }

  const std::string* text_ = nullptr;
  FILE* file_ = nullptr;
  std::vector<char> buf_;
  // pos_ is an offset into the text or into the buffer, whichever is in use; len_ and read_ belong
  // to the file alone.
  size_t pos_ = 0, len_ = 0, read_ = 0;
  bool done_ = false;
  bool first_ = true;
};

// The state of a parse: the document so far and the line at hand. A parser that
// reads a document again is given what the first reading found (known): it names
// images by that document's table and refuses what the first reading did not see.
class Parser {
 public:
  Parser(Document* doc, std::string baseDir, const Document* known = nullptr)
      : doc_(doc), known_(known), baseDir_(std::move(baseDir)) {}

  // Parses one line; true with *out when the line is a call.
  bool Line(int number, const std::string& text, Call* out) {
    // Names from the line are later passed on as C strings, which would end at a NUL, so one is
    // refused up front. The escape \x00 inside a string is still possible.
    if (text.find('\0') != std::string::npos) Bad("the line holds a NUL byte");
    words_ = SplitLine(text);
    // Blank lines and lines that hold only a comment end here; the caller counts them all the
    // same, so line numbers stay right.
    if (words_.empty()) return false;
    Call call;
    call.line = number;
    const Word& head = words_[0];
    if (head.quoted) Bad("a line must begin with a call, not a string");
    const std::string& w = head.text;
    pos_ = 1;
    // Options belong to one line. Pointers that Option gave out for an earlier line are void from
    // here on.
    options_.clear();
    // document and enhance change the document's header and give no call, so they return false and
    // are not part of callCount.
    if (w == "document") {
      Name();
      return false;
    }
    if (w == "enhance") {
      Enhance();
      return false;
    }
    named_ = true;  // a document line later than any call is refused
    const CallWord* cw = FindWord(w);
    if (!cw) Bad("unknown call \"" + w + "\"");
    call.op = cw->op;
    // Tested before the arguments are parsed, so a drawing call outside a page is reported as that
    // and not as a fault in its arguments.
    if (cw->onPage) NeedPage(w);
    (this->*cw->parse)(w, call);
    // The argument parsers take what they need and leave the rest, so this is where surplus words
    // are refused for calls that do not use Options, such as page or copy.
    if (pos_ < words_.size()) Bad("unexpected \"" + words_[pos_].text + "\" after the arguments of " + w);
    // Counted once the whole line has been accepted. CallReader compares this count between the
    // two readings, so both have to count in the same way.
    ++doc_->callCount;
    *out = std::move(call);
    return true;
  }

  void End() {
    // Checked after the last line, as a page may come anywhere. ReadAll sets the line number to 0
    // for it.
    if (doc_->pages == 0) Bad("the document has no page");
  }

  // The call words of a document line: one entry each, with its operation, whether
  // it draws (and so needs a page), and the parser of its arguments. The first entry
  // of an operation gives its name (OpName).
  struct CallWord {
    const char* word;
    Op op;
    bool onPage;
    void (Parser::*parse)(const std::string& word, Call& call);
  };
  static const CallWord kWords[14];
  // Gives nullptr for an unknown word, which Line turns into an error.
  static const CallWord* FindWord(const std::string& w) {
    for (const CallWord& c : kWords)
      if (w == c.word) return &c;
    return nullptr;
  }

 private:
  void Name() {
    // named_ is set by this call and by every other known or unknown one, so the same flag catches
    // both a late document line and a second one.
    if (named_) Bad("document must be the first call, and come once");
    named_ = true;
    doc_->name = String("document name");
    if (doc_->name.empty()) Bad("the document name is empty");
    doc_->name16 = Utf16(doc_->name);
    if (pos_ < words_.size()) Bad("unexpected \"" + words_[pos_].text + "\" after the document name");
  }

  void Enhance() {
    if (doc_->pages != 0) Bad("enhance must come before the first page");
    if (doc_->enhance) Bad("enhance given twice");
    // A document line after enhance is refused as well, so enhance has to follow it.
    named_ = true;
    Options("enhance", {"kind", "flags"});
    doc_->enhance = true;
    // Options that are absent leave the field at the default of Document. Integer bounds the
    // value, so the cast to 16 bits loses nothing.
    if (const std::string* v = Option("kind")) doc_->enhanceKind = static_cast<uint16_t>(Integer(*v, "kind", 0, 2));
    if (const std::string* v = Option("flags")) doc_->enhanceFlags = static_cast<uint16_t>(Integer(*v, "flags", 0, 7));
  }

  // The next positional argument (no options, no strings).
  std::string Arg(const char* what) {
    // A word with "=" in it counts as the start of the options, so a positional argument that
    // contains one, such as a file name, is reported as missing.
    if (pos_ >= words_.size() || IsOption(words_[pos_])) Bad(std::string("missing ") + what);
    if (words_[pos_].quoted) Bad(std::string(what) + " must not be a string");
    return words_[pos_++].text;
  }
  // A quoted word counts as a further argument here and is then refused by Arg, so the message
  // points at the string.
  bool MoreArgs() const { return pos_ < words_.size() && !IsOption(words_[pos_]); }
  std::string String(const char* what) {
    if (pos_ >= words_.size() || !words_[pos_].quoted) Bad(std::string("missing ") + what + " (a \"string\")");
    return words_[pos_++].text;
  }
  static bool IsOption(const Word& w) { return !w.quoted && w.text.find('=') != std::string::npos; }

  // Takes the options that end the line; only the keys in `allowed` are taken.
  void Options(const std::string& call, std::initializer_list<const char*> allowed) {
    // Runs to the end of the line, so it has to come after all positional arguments have been
    // taken. PenOptions, BrushOption and FillOption read what it stores and have to follow it.
    for (; pos_ < words_.size(); ++pos_) {
      const Word& w = words_[pos_];
      if (!IsOption(w)) Bad("unexpected \"" + w.text + "\" after the arguments of " + call);
      // Splits at the first "=", so a value may contain more of them: brush=pattern:a=b.bmp has
      // the key brush and the value pattern:a=b.bmp.
      size_t eq = w.text.find('=');
      std::string key = w.text.substr(0, eq);
      bool known = false;
      for (const char* a : allowed) known = known || key == a;
      if (!known) Bad("unknown option \"" + key + "\" of " + call);
      if (options_.count(key)) Bad("option \"" + key + "\" given twice");
      options_[key] = w.text.substr(eq + 1);
    }
  }
  // nullptr means the option was not given; an empty value, as in color=, gives a pointer to an
  // empty string, which the value's own parser then judges.
  const std::string* Option(const char* key) const {
    auto it = options_.find(key);
    return it == options_.end() ? nullptr : &it->second;
  }

  void NeedPage(const std::string& call) const {
    if (!inPage_) Bad(call + " outside a page (a page line must come first)");
  }

  // One statement for each side keeps the words in the order left, top, right, bottom. The sides
  // are not compared here, because stretch accepts them in reverse; calls that need a proper
  // rectangle pass the result through Ordered.
  RECTL Rect() {
    RECTL r;
    r.left = Coord(Arg("left"), "left");
    r.top = Coord(Arg("top"), "top");
    r.right = Coord(Arg("right"), "right");
    r.bottom = Coord(Arg("bottom"), "bottom");
    return r;
  }
  // Both sides have to differ, so a rectangle of no width or height is refused along with a
  // reversed one.
  static RECTL Ordered(const RECTL& r, const char* what) {
    if (r.right <= r.left || r.bottom <= r.top)
      Bad(std::string("the ") + what + " rectangle must have right > left and bottom > top");
    return r;
  }

  void PageCall(const std::string&, Call&) {
    // There is no call to end a page: the next page line simply begins another, and pages counts
    // them.
    inPage_ = true;
    ++doc_->pages;
  }

  void ResetCall(const std::string&, Call& call) {
    std::string o = Arg("orientation");
    if (o == "landscape") call.landscape = true;
    else if (o != "portrait") Bad("orientation \"" + o + "\" (portrait or landscape expected)");
    // A reset closes the page, so the next drawing call needs a new page line before it.
    inPage_ = false;
  }

  void PassThroughCall(const std::string&, Call& call) {
    // The string's escapes are already decoded, so any byte can be given as \xNN, and the limit
    // below applies to the decoded bytes: "\x1B" counts as one.
    call.bytes = String("printer data");
    if (call.bytes.empty()) Bad("the printer data is empty");
    if (call.bytes.size() > kMaxPassThrough)
      Bad("the printer data has " + std::to_string(call.bytes.size()) + " bytes (at most " +
          std::to_string(kMaxPassThrough) + ")");
  }

  void ClipCall(const std::string&, Call& call) {
    std::string kind = Arg("clip kind");
    if (kind == "none") {
      call.clip = ClipKind::None;
    } else if (kind == "rect") {
      call.clip = ClipKind::Rect;
      call.rects.push_back(Ordered(Rect(), "clip"));
    } else if (kind == "region") {
      call.clip = ClipKind::Region;
      // The body runs at least once, so a region without a rectangle fails with a missing "left"
      // and does not become an empty region.
      do {
        call.rects.push_back(Ordered(Rect(), "clip"));
      } while (MoreArgs());
      if (call.rects.size() > kMaxPoints / 4) Bad("the clip region has too many rectangles");
      // Regions are numbered from 1 in the order of the lines, so each has its own number within a
      // reading, and a second reading of the same document gives the same numbers.
      call.clipUniq = ++regions_;
    } else {
      Bad("clip kind \"" + kind + "\" (none, rect or region expected)");
    }
  }

  // Sets only what Option finds. A key the call did not allow was refused by Options before this,
  // so line, which allows color alone, keeps the default width, style, join and cap.
  void PenOptions(Pen* pen) {
    if (const std::string* v = Option("color")) pen->color = Colour(*v, "color");
    // Has to come before the style, whose test for an alternate pen looks at the width.
    if (const std::string* v = Option("width")) pen->width = static_cast<uint32_t>(Integer(*v, "width", 0, kMaxPenWidth));
    if (const std::string* v = Option("style")) {
      static const std::pair<const char*, PenStyle> kStyles[] = {{"solid", PenStyle::Solid},
                                                                {"dash", PenStyle::Dash},
                                                                {"dot", PenStyle::Dot},
                                                                {"dashdot", PenStyle::DashDot},
                                                                {"alternate", PenStyle::Alternate}};
      bool found = false;
      for (const auto& [name, style] : kStyles)
        if (*v == name) pen->style = style, found = true;
      if (!found) Bad("style \"" + *v + "\" (solid, dash, dot, dashdot or alternate expected)");
      if (pen->style == PenStyle::Alternate && pen->width > 1) Bad("an alternate pen is cosmetic (width 0 or 1)");
    }
    if (const std::string* v = Option("join")) {
      if (*v == "round") pen->join = JOIN_ROUND;
      else if (*v == "bevel") pen->join = JOIN_BEVEL;
      else if (*v == "miter") pen->join = JOIN_MITER;
      else Bad("join \"" + *v + "\" (round, bevel or miter expected)");
    }
    if (const std::string* v = Option("cap")) {
      if (*v == "round") pen->cap = ENDCAP_ROUND;
      else if (*v == "square") pen->cap = ENDCAP_SQUARE;
      else if (*v == "flat") pen->cap = ENDCAP_BUTT;
      else Bad("cap \"" + *v + "\" (round, square or flat expected)");
    }
  }

  // brush=...; `required` makes its absence an error.
  void BrushOption(Brush* brush, bool required) {
    // The part before the first colon chooses the kind of brush; a value without a colon is a
    // plain colour.
    const std::string* v = Option("brush");
    if (!v) {
      if (required) Bad("missing option brush=");
      return;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    // Running i up to the size itself stores the last part too. "hatch:cross:FF0000" gives hatch,
    // cross and FF0000, and an empty value gives one empty part, so parts[0] exists.
    for (size_t i = 0; i <= v->size(); ++i)
      if (i == v->size() || (*v)[i] == ':') parts.push_back(v->substr(start, i - start)), start = i + 1;
    if (parts[0] == "hatch") {
      if (parts.size() < 3 || parts.size() > 4) Bad("a hatch brush is hatch:STYLE:RRGGBB[:RRGGBB]");
      // The index found is stored as the hatch number, so the names have to stay in the order of
      // the HS_ constants.
      static const char* kHatches[HS_DDI_MAX] = {"horizontal", "vertical", "fdiagonal", "bdiagonal", "cross",
                                                 "diagcross"};
      ULONG i = 0;
      while (i < HS_DDI_MAX && parts[1] != kHatches[i]) ++i;
      if (i == HS_DDI_MAX)
        Bad("hatch style \"" + parts[1] + "\" (horizontal, vertical, fdiagonal, bdiagonal, cross or diagcross)");
      brush->kind = BrushKind::Hatch;
      brush->hatch = i;
      brush->color = Colour(parts[2], "hatch colour");
      // Without a fourth part the brush keeps its default background.
      if (parts.size() == 4) brush->background = Colour(parts[3], "hatch background");
    } else if (parts[0] == "pattern") {
      // The split leaves no way to write a colon in the file name: such a name gives more than two
      // parts and is refused.
      if (parts.size() != 2 || parts[1].empty()) Bad("a pattern brush is pattern:FILE");
      brush->kind = BrushKind::Pattern;
      brush->image = ImageFile(parts[1]);
    } else {
      if (parts.size() != 1) Bad("brush \"" + *v + "\" (RRGGBB, hatch:... or pattern:FILE expected)");
      brush->kind = BrushKind::Solid;
      brush->color = Colour(parts[0], "brush colour");
    }
  }

  void FillOption(Call& call) {
    if (const std::string* v = Option("fill")) {
      if (*v == "alternate") call.fillMode = FP_ALTERNATEMODE;
      else if (*v == "winding") call.fillMode = FP_WINDINGMODE;
      else Bad("fill \"" + *v + "\" (alternate or winding expected)");
    }
  }

  // Takes points until the options begin or the line ends. The upper limit is tested before a
  // point is added, so a list of exactly kMaxPoints is accepted; the lower limit is tested once
  // the list is complete.
  std::vector<POINTL> Points(const char* what, size_t least) {
    std::vector<POINTL> pts;
    while (MoreArgs()) {
      if (pts.size() == kMaxPoints) Bad(std::string("a ") + what + " has at most " + std::to_string(kMaxPoints) +
                                        " points");
      pts.push_back(PointPair(Arg("point"), "point"));
    }
    if (pts.size() < least)
      Bad(std::string("a ") + what + " needs at least " + std::to_string(least) + " points X,Y");
    return pts;
  }

  // Also used for open polylines and, with beziers set afterwards, for curves: it only scales the
  // points to 28.4 and notes whether the figure is closed.
  static Figure Polygon(const std::vector<POINTL>& pts, bool closed) {
    Figure f;
    f.closed = closed;
    for (const POINTL& p : pts) f.points.push_back(Fix(p.x, p.y));
    return f;
  }

  // An ellipse in the rectangle as four Bézier curves, in 28.4: the control points
  // lie 0.5523 of the half axis from the ends (the usual circle approximation).
  static Figure Ellipse(const RECTL& r) {
    // Half of the sum times 16 is the sum times 8, which keeps a centre that falls between two
    // pixels: left 0 and right 5 give 40, that is 2.5 pixels. The half axes are scaled in the same
    // way.
    const double cx = (r.left + r.right) * 8.0, cy = (r.top + r.bottom) * 8.0;
    const double rx = (r.right - r.left) * 8.0, ry = (r.bottom - r.top) * 8.0;
    const double k = 0.5522847498;
    auto p = [](double x, double y) {
      return POINTFIX{static_cast<FIX>(std::lround(x)), static_cast<FIX>(std::lround(y))};
    };
    Figure f;
    f.beziers = true;
    f.closed = true;
    // Thirteen points: the start at the right end and three more for each of the four curves, the
    // last of which comes back to the start. For a half axis of 40 the control points lie 22 units
    // from the centre line after rounding.
    f.points = {p(cx + rx, cy),
                p(cx + rx, cy + k * ry), p(cx + k * rx, cy + ry), p(cx, cy + ry),
                p(cx - k * rx, cy + ry), p(cx - rx, cy + k * ry), p(cx - rx, cy),
                p(cx - rx, cy - k * ry), p(cx - k * rx, cy - ry), p(cx, cy - ry),
                p(cx + k * rx, cy - ry), p(cx + rx, cy - k * ry), p(cx + rx, cy)};
    return f;
  }

  void Shape(Call& call) {
    std::string kind = Arg("shape");
    if (kind == "rect") {
      RECTL r = Ordered(Rect(), "shape");
      call.figures.push_back(Polygon({{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}}, true));
    } else if (kind == "ellipse") {
      call.figures.push_back(Ellipse(Ordered(Rect(), "ellipse")));
    } else if (kind == "polygon") {
      call.figures.push_back(Polygon(Points("polygon", 3), true));
    } else if (kind == "bezier") {
      // Each curve after the first starts at the end of the one before it and adds three points,
      // so 4, 7 and 10 are accepted while 5 and 6 are not.
      std::vector<POINTL> pts = Points("bezier", 4);
      if ((pts.size() - 1) % 3 != 0) Bad("a bezier has 1 + 3k points (4, 7, 10, ...)");
      Figure f = Polygon(pts, false);
      f.beziers = true;
      call.figures.push_back(std::move(f));
    } else {
      Bad("shape \"" + kind + "\" (rect, ellipse, polygon or bezier expected)");
    }
  }

  int ImageFile(const std::string& name) {
    std::string path = Resolve(name);
    // An image is read once however it is spelt, so that naming one file many ways
    // does not multiply the memory it takes.
    const Document* table = known_ ? known_ : doc_;
    // The spelling is compared first, which spares the two stat calls of SameFile when the same
    // name comes again.
    for (size_t i = 0; i < table->imageFiles.size(); ++i)
      if (table->imageFiles[i] == path || SameFile(table->imageFiles[i], path)) return static_cast<int>(i);
    // On a second reading the table belongs to the first and nothing may be added to it, so the
    // indices in the calls still fit the images already loaded.
    if (known_) Bad("the document changed while it was printed: image file " + name + " is new");
    if (!IsFile(path)) Bad("image file " + name + " not found");
    Image img;
    std::string why;
    if (!ReadBmp(path, &img, &why)) Bad("image file " + name + ": " + why);
    // images and imageFiles grow together and share one index, which is the number a call or brush
    // stores. The image is added only after it has been read, so a failure leaves both lists
    // equal.
    doc_->images.push_back(std::move(img));
    doc_->imageFiles.push_back(path);
    return static_cast<int>(doc_->images.size() - 1);
  }

  // Notes a device face the first time it is named (the player looks them all up
  // before the document starts).
  void DeviceFace(const std::string& face, int line) {
    // The first reading checks against the list it is building, a second one against the finished
    // list of the first.
    const Document* table = known_ ? known_ : doc_;
    for (const auto& f : table->deviceFaces)
      if (f.first == face) return;
    if (known_) Bad("the document changed while it was printed: device font \"" + face + "\" is new");
    // The line number kept is that of the first text call that names the face.
    doc_->deviceFaces.emplace_back(face, line);
  }

  // Absolute names, and all names when the document has no folder, are used as they stand.
  std::string Resolve(const std::string& name) const {
    if (name.empty() || name[0] == '/' || baseDir_.empty()) return name;
    return baseDir_ + "/" + name;
  }

  std::string FontFile(const std::string& name) const {
    std::string path = Resolve(name);
    if (IsFile(path)) return path;
    // Only a bare name is tried in the system folder; a name with a slash means one particular
    // place. The document's own folder comes first, so a font there wins over a system font of the
    // same name.
    if (name.find('/') == std::string::npos && IsFile(std::string(kSystemFontDir) + "/" + name))
      return std::string(kSystemFontDir) + "/" + name;
    Bad("font file " + name + " not found (in the document's folder or " + kSystemFontDir + ")");
  }

  void LineCall(const std::string& w, Call& call) {
    // rect holds the two end points here, not a box, so they are not put in order: a line may run
    // in any direction.
    call.rect.left = Coord(Arg("x1"), "x1");
    call.rect.top = Coord(Arg("y1"), "y1");
    call.rect.right = Coord(Arg("x2"), "x2");
    call.rect.bottom = Coord(Arg("y2"), "y2");
    Options(w, {"color"});
    PenOptions(&call.pen);
  }

  void PolylineCall(const std::string& w, Call& call) {
    // The table gives this call the operation of stroke, so it ends up as an open stroked figure,
    // with the same pen options.
    call.figures.push_back(Polygon(Points("polyline", 2), false));
    Options(w, {"color", "width", "style", "join", "cap"});
    PenOptions(&call.pen);
  }

  // stroke, fill and strokefill.
  void PathCall(const std::string& w, Call& call) {
    Shape(call);
    // The keys allowed follow the operation, so an option that would have no effect, such as width
    // on fill, is an error and is not silently ignored.
    if (call.op == Op::StrokePath) Options(w, {"color", "width", "style", "join", "cap"});
    else if (call.op == Op::FillPath) Options(w, {"brush", "fill"});
    else Options(w, {"color", "width", "style", "join", "cap", "brush", "fill"});
    if (call.op != Op::FillPath) PenOptions(&call.pen);
    if (call.op != Op::StrokePath) {
      // A filled path has no default brush: fill and strokefill without brush= are refused.
      BrushOption(&call.brush, true);
      FillOption(call);
    }
  }

  void TextCall(const std::string& w, Call& call) {
    std::string kind = Arg("font kind");
    if (kind == "device") {
      call.deviceFont = true;
      // Read with Arg, so the face is a single bare word; one that contains blanks cannot be
      // given.
      call.face = Arg("device font face");
      DeviceFace(call.face, call.line);
    } else if (kind == "truetype") {
      // The call keeps the path that was found, not the name in the document. The file's existence
      // is checked here, its contents are not.
      call.face = FontFile(Arg("font file"));
    } else {
      Bad("font kind \"" + kind + "\" (device or truetype expected)");
    }
    call.size = static_cast<uint32_t>(Integer(Arg("size"), "size", kMinTextSize, kMaxTextSize));
    call.at.x = Coord(Arg("x"), "x");
    call.at.y = Coord(Arg("y"), "y");
    call.text = Utf16(String("text"));
    if (call.text.empty()) Bad("the text is empty");
    // Counts UTF-16 units, which equal characters because Utf16 refuses those beyond U+FFFF.
    if (call.text.size() > kMaxTextLength)
      Bad("the text has " + std::to_string(call.text.size()) + " characters (at most " +
          std::to_string(kMaxTextLength) + ")");
    Options(w, {"color", "opaque"});
    if (const std::string* v = Option("color")) call.pen.color = Colour(*v, "color");
    // The option gives both facts at once: its presence turns the background on and its value is
    // the colour.
    if (const std::string* v = Option("opaque")) {
      call.opaque = true;
      call.opaqueColor = Colour(*v, "opaque");
    }
  }

  // blt and copy.
  void ImageCall(const std::string& w, Call& call) {
    call.image = ImageFile(Arg("image file"));
    call.at.x = Coord(Arg("x"), "x");
    call.at.y = Coord(Arg("y"), "y");
    // copy takes no options, so for it an rop= is left over and Line refuses it.
    if (call.op == Op::BitBlt) {
      Options(w, {"rop"});
      if (const std::string* v = Option("rop")) call.rop = Hex(*v, "rop", 4);
    }
  }

  void StretchCall(const std::string&, Call& call) {
    call.image = ImageFile(Arg("image file"));
    call.rect = Rect();
    // Only an empty rectangle is refused. One with right < left or bottom < top is let through,
    // unlike in the calls that use Ordered.
    if (call.rect.left == call.rect.right || call.rect.top == call.rect.bottom) Bad("the stretch rectangle is empty");
  }

  void PatBltCall(const std::string& w, Call& call) {
    call.rect = Ordered(Rect(), "patblt");
    // Set before the options are read, so that rop= can replace it.
    call.rop = 0xF0F0;
    Options(w, {"brush", "rop"});
    BrushOption(&call.brush, true);
    if (const std::string* v = Option("rop")) call.rop = Hex(*v, "rop", 4);
  }

  Document* doc_;
  // Null on a first reading. On a second one it is the finished document, which is read but not
  // changed.
  const Document* known_;
  std::string baseDir_;
  std::vector<Word> words_;
  // The next word to take; Line sets it to 1, just past the call word.
  size_t pos_ = 0;
  std::map<std::string, std::string> options_;
  bool named_ = false;
  // Set by page and cleared by reset; NeedPage tests it.
  bool inPage_ = false;
  ULONG regions_ = 0;
};

// stroke has to stay ahead of polyline, as both have the operation StrokePath and OpName takes the
// first match. The array's size is written here and in the class, and both have to change when a
// word is added.
const Parser::CallWord Parser::kWords[14] = {
    {"page", Op::Page, false, &Parser::PageCall},
    {"reset", Op::Reset, false, &Parser::ResetCall},
    {"passthrough", Op::PassThrough, false, &Parser::PassThroughCall},
    {"clip", Op::Clip, false, &Parser::ClipCall},
    {"line", Op::Line, true, &Parser::LineCall},
    {"stroke", Op::StrokePath, true, &Parser::PathCall},
    {"polyline", Op::StrokePath, true, &Parser::PolylineCall},
    {"fill", Op::FillPath, true, &Parser::PathCall},
    {"strokefill", Op::StrokeAndFillPath, true, &Parser::PathCall},
    {"text", Op::Text, true, &Parser::TextCall},
    {"blt", Op::BitBlt, true, &Parser::ImageCall},
    {"copy", Op::CopyBits, true, &Parser::ImageCall},
    {"stretch", Op::StretchBlt, true, &Parser::StretchCall},
    {"patblt", Op::PatBlt, true, &Parser::PatBltCall},
};

// "FILE:LINE: " of a line (the file alone for line 0).
std::string Where(const std::string& file, int number) {
  return file + (number ? ":" + std::to_string(number) : "") + ": ";
}

// Reads every line of a document into doc, handing each call to keep (when given).
bool ReadAll(Lines& lines, const std::string& file, const std::string& baseDir, Document* doc,
             std::vector<Call>* keep, std::string* error) {
  doc->file = file;
  doc->baseDir = baseDir;
  Parser parser(doc, baseDir);
  // Declared outside the try block because the handlers need the line that was being read.
  int number = 0;
  try {
    std::string line;
    Call call;
    while (lines.Next(&line)) {
      ++number;
      // Without keep each call is parsed for its errors, counts, images and faces and then
      // dropped, so memory does not grow with the number of calls.
      if (parser.Line(number, line, &call) && keep) keep->push_back(std::move(call));
    }
    number = 0;  // what the whole document lacks is on no line
    parser.End();
  } catch (const ParseError& e) {
    if (error) *error = Where(file, number) + e.message;
    return false;
  } catch (const FileError& e) {
    if (error) *error = file + ": " + e.message;
    return false;
  }
  // Only when no document line gave a name: "/tmp/a.txt" becomes "a.txt". name keeps the bytes of
  // the file name, and only name16 gets the '?' marks.
  if (doc->name.empty()) {
    size_t slash = file.rfind('/');
    doc->name = slash == std::string::npos ? file : file.substr(slash + 1);
    // A file name need not be UTF-8: what is not ASCII becomes '?'.
    for (unsigned char ch : doc->name) doc->name16 += static_cast<char16_t>(ch < 0x80 ? ch : '?');
  }
  return true;
}

}  // namespace

const char* OpName(Op op) {
  for (const Parser::CallWord& c : Parser::kWords)
    if (c.op == op) return c.word;
  return "?";
}

bool ParseDocument(const std::string& text, const std::string& file, const std::string& baseDir, Document* out,
                   std::string* error) {
  // Built in a local object, so *out is untouched when parsing fails. source stays empty, which
  // tells CallReader to take the calls from memory.
  Document doc;
  Lines lines(&text);
  if (!ReadAll(lines, file, baseDir, &doc, &doc.calls, error)) return false;
  *out = std::move(doc);
  return true;
}

std::string CutLongWords(const std::string& message) {
  // A word of up to 200 bytes is kept whole. One of 250 bytes becomes its first 80 and "... (250
  // bytes)", or slightly fewer when byte 80 falls inside a UTF-8 sequence.
  constexpr size_t kLong = 200, kKept = 80;
  std::string out;
  for (size_t i = 0; i < message.size();) {
    size_t end = message.find(' ', i);
    if (end == std::string::npos) end = message.size();
    if (end - i <= kLong) {
      out.append(message, i, end - i);
    } else {
      size_t keep = kKept;
      // Not inside a UTF-8 sequence: back off over continuation bytes.
      while (keep > 0 && (static_cast<unsigned char>(message[i + keep]) & 0xC0) == 0x80) --keep;
      out.append(message, i, keep);
      out += "... (" + std::to_string(end - i) + " bytes)";
    }
    // Every blank is put back, also several in a row, which appear here as words of length 0; a
    // message without long words comes out unchanged.
    if (end < message.size()) out += ' ';
    i = end + 1;
  }
  return out;
}

const char* SampleDocumentPath() { return KL_PRINT_SAMPLE_DOC; }

namespace {

// The document's folder, "" for the current one.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // A file directly under the root keeps "/" as its folder, since an empty string would mean the
  // current one.
  return slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

}  // namespace

bool LoadDocument(const std::string& path, Document* out, std::string* error) {
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    if (error) *error = path + ": cannot open the document";
    return false;
  }
  Document doc;
  Lines lines(f.get());
  // The calls are checked but not kept, and CallReader parses them again when they are wanted.
  // lines borrows the file, which f holds open until the return.
  if (!ReadAll(lines, path, FolderOf(path), &doc, nullptr, error)) return false;
  // A source that is not empty makes CallReader read the file instead of calls.
  doc.source = path;
  *out = std::move(doc);
  return true;
}

// Reading a document's file again: its lines, a parser that knows the first
// reading, and the header this reading builds to compare with it.
struct CallReader::State {
  // Members are built in the order of their declaration, and this relies on it: file has to come
  // before lines, which takes its pointer, and again before parser, which writes to it.
  State(const Document& doc, FilePtr f) : file(std::move(f)), lines(file.get()), parser(&again, doc.baseDir, &doc) {}
  FilePtr file;
  Lines lines;
  Document again;
  Parser parser;
  // Next returns a pointer to this one object, so a call is valid only until the following Next.
  Call call;
  int number = 0;
};

CallReader::CallReader(const Document& doc) : doc_(doc) {}

// Defined here, where State is complete, because destroying the pointer to it needs the full type.
CallReader::~CallReader() = default;

const Call* CallReader::Next(std::string* error) {
  // A null result has two meanings: with an empty error the calls are at an end, otherwise the
  // reading failed.
  error->clear();
  if (doc_.source.empty()) return next_ < doc_.calls.size() ? &doc_.calls[next_++] : nullptr;
  if (next_ > doc_.callCount) return nullptr;  // ended, or failed
  // The file is opened at the first call of Next, not in the constructor, and stays open in state_
  // between calls.
  if (!state_) {
    FilePtr f(std::fopen(doc_.source.c_str(), "rb"));
    if (!f) {
      next_ = doc_.callCount + 1;
      *error = doc_.file + ": cannot open the document";
      return nullptr;
    }
    state_ = std::make_unique<State>(doc_, std::move(f));
  }
  State& s = *state_;
  try {
    std::string line;
    while (s.lines.Next(&line)) {
      ++s.number;
      if (s.parser.Line(s.number, line, &s.call)) {
        // Stops at the first surplus call, before it is handed out: with 3 calls known, the fourth
        // makes next_ 4 and is refused.
        if (++next_ > doc_.callCount) Bad("the document changed while it was printed: it has more calls");
        return &s.call;
      }
    }
    s.number = 0;
    // Marks the end before the comparison, so a later Next returns null at once whether or not the
    // counts agree.
    next_ = doc_.callCount + 1;
    // Catches a file that has lost calls or whose pages differ in number. Calls changed in place,
    // with the same counts and known images and faces, are not noticed.
    if (s.again.pages != doc_.pages || s.again.callCount != doc_.callCount)
      Bad("the document changed while it was printed: it has other pages or calls");
    return nullptr;
  } catch (const ParseError& e) {
    *error = Where(doc_.file, s.number) + e.message;
  } catch (const FileError& e) {
    *error = doc_.file + ": " + e.message;
  }
  // Ends the reading after an error. A further Next returns null with the error cleared, so the
  // caller has to act on the first one.
  next_ = doc_.callCount + 1;
  return nullptr;
}

}  // namespace klp

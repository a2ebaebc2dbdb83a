// INI files with Windows semantics: the text model (parse, look up, edit in place),
// GetPrivateProfileStringA/IntA/SectionA, WritePrivateProfileStringA, the WIN.INI
// forms and the KLTestParseProfile hook.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "klcore/codepage.h"
#include "klcore/core.h"
#include "klcore/fd.h"
#include "klwin/profile.h"
#include "klsystem/ini.h"

namespace kl {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Names are compared as upper-cased UTF-16, so letters outside ASCII fold too, going by the ANSI
// code page in force. The result serves for comparing only; the name as spelled in the file is
// kept beside it.
std::u16string Fold(const std::string& s) {
  std::u16string w = AnsiToWide(s.data(), static_cast<int>(s.size()));
  for (WCHAR& c : w) c = UpperW(c);
  return w;
}

// Strips spaces and tabs only. An all-blank string ends with b == e and gives an empty one.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Prefix for file names that carry no path of their own.
constexpr const char* kWindowsDir = "C:\\WINNT\\";

}  // namespace

// Splits text_ into lines_ in one pass. Each Line holds offsets into text_, so they go stale as
// soon as the text changes, and Set must parse again after each edit. Text that ends in a line end
// yields no extra empty line, because pos has then reached n.
void IniText::Parse() {
  lines_.clear();
  size_t pos = 0, n = text_.size();
  while (pos < n) {
    Line ln;
    ln.begin = pos;
    size_t e = pos;
    while (e < n && text_[e] != '\n' && text_[e] != '\r') ++e;
    ln.end = e;
    // end stops before the line end and next starts after it. In "a\r\nb" the first line has end 1
    // and next 3; a lone CR or LF moves on by one, and a last line without a line end has next ==
    // end.
    if (e < n && text_[e] == '\r' && e + 1 < n && text_[e + 1] == '\n') ln.next = e + 2;
    else ln.next = e < n ? e + 1 : n;
    size_t p = pos;
    while (p < e && IsBlank(text_[p])) ++p;
    if (p == e) {
      ln.kind = Kind::Blank;
    } else if (text_[p] == ';') {
      ln.kind = Kind::Comment;
    } else if (text_[p] == '[') {
      ln.kind = Kind::Section;
      size_t close = text_.find(']', p + 1);
      // The search may run into later lines, so a ']' beyond this line does not count. An unclosed
      // "[abc" is still a section, named by the rest of its line.
      if (close == std::string::npos || close > e) close = e;
      ln.name = Trim(text_.substr(p + 1, close - p - 1));
    } else {
      ln.kind = Kind::Key;
      size_t eq = text_.find('=', p);
      // As with ']', an '=' on a later line is ignored. A line without '=' is a key whose name is
      // the whole trimmed line and whose hasValue stays false.
      if (eq == std::string::npos || eq > e) eq = e;
      ln.name = Trim(text_.substr(p, eq - p));
      if (eq < e) {
        ln.hasValue = true;
        size_t vb = eq + 1, ve = e;
        while (vb < ve && IsBlank(text_[vb])) ++vb;
        while (ve > vb && IsBlank(text_[ve - 1])) --ve;
        // Blanks outside quotes are trimmed here, while the quotes themselves stay in the range
        // and shield the blanks inside them. For "Empty=" both offsets are equal, which makes an
        // empty value.
        ln.valueBegin = vb;
        ln.valueEnd = ve;
      }
    }
    if (ln.kind == Kind::Section || ln.kind == Kind::Key) ln.folded = Fold(ln.name);
    lines_.push_back(std::move(ln));
    // ln was moved from, so the next position is read from the stored copy. next is greater than
    // pos on each round, which ends the loop.
    pos = lines_.back().next;
  }
}

// Returns an index into lines_, or -1. The first match wins, so of two sections with the same name
// only the first is reachable by lookup, although Sections lists both.
long IniText::FindSection(const char* section) const {
  std::u16string f = Fold(Trim(section));
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Kind::Section && lines_[i].folded == f) return static_cast<long>(i);
  }
  return -1;
}

// One past the last line of the section whose header is at s: the next header, or lines_.size()
// for the last section.
size_t IniText::SectionEnd(size_t s) const {
  size_t i = s + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::Section) ++i;
  return i;
}

// Searches only between header s and the next one. The first of duplicate keys wins, and
// commented-out keys are skipped because their kind is Comment.
long IniText::FindKey(size_t s, const char* key) const {
  std::u16string f = Fold(Trim(key));
  for (size_t i = s + 1, e = SectionEnd(s); i < e; ++i) {
    if (lines_[i].kind == Kind::Key && lines_[i].folded == f) return static_cast<long>(i);
  }
  return -1;
}

// False means the section or key is missing and leaves *value alone. A key that is there but
// empty, or has no '=', gives true and an empty string, so callers can tell "empty" from "use the
// default".
bool IniText::Value(const char* section, const char* key, std::string* value) const {
  long s = FindSection(section);
  if (s < 0) return false;
  long k = FindKey(static_cast<size_t>(s), key);
  if (k < 0) return false;
  const Line& ln = lines_[static_cast<size_t>(k)];
  std::string v = ln.hasValue ? text_.substr(ln.valueBegin, ln.valueEnd - ln.valueBegin) : std::string();
  // Drops one pair of equal quotes. The size check keeps a value that is a single quote character
  // whole, and a mismatched pair such as "x' stays as it is.
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
  *value = v;
  return true;
}

std::vector<std::string> IniText::Sections() const {
  std::vector<std::string> out;
  for (const Line& ln : lines_) {
    if (ln.kind == Kind::Section) out.push_back(ln.name);
  }
  return out;
}

// Appends to *keys without clearing it; a missing section returns false and adds nothing.
bool IniText::Keys(const char* section, std::vector<std::string>* keys) const {
  long s = FindSection(section);
  if (s < 0) return false;
  for (size_t i = static_cast<size_t>(s) + 1, e = SectionEnd(static_cast<size_t>(s)); i < e; ++i) {
    if (lines_[i].kind == Kind::Key) keys->push_back(lines_[i].name);
  }
  return true;
}

// Rebuilds each key line without the blanks around '=' and at the ends, so "ResourceModule =
// klres.dll  " becomes "ResourceModule=klres.dll". Unlike Value it keeps quotes, and a key without
// '=' is listed without one.
bool IniText::SectionLines(const char* section, std::vector<std::string>* out) const {
  long s = FindSection(section);
  if (s < 0) return false;
  for (size_t i = static_cast<size_t>(s) + 1, e = SectionEnd(static_cast<size_t>(s)); i < e; ++i) {
    const Line& ln = lines_[i];
    if (ln.kind != Kind::Key) continue;
    std::string line = ln.name;
    if (ln.hasValue) line += "=" + text_.substr(ln.valueBegin, ln.valueEnd - ln.valueBegin);
    out->push_back(line);
  }
  return true;
}

// Line end for inserted lines: one CRLF anywhere selects CRLF, otherwise an LF selects LF. Empty
// text gets CRLF.
std::string IniText::Eol() const {
  if (text_.find("\r\n") != std::string::npos) return "\r\n";
  if (text_.find('\n') != std::string::npos) return "\n";
  return "\r\n";
}

// A null key deletes the section, whatever value holds; a null value deletes the key; otherwise
// the key is replaced, added to its section, or added with a new section at the end. Deleting
// something absent returns early with the text untouched.
void IniText::Set(const char* section, const char* key, const char* value) {
  long s = FindSection(section);
  if (!key) {
    if (s < 0) return;
    size_t e = SectionEnd(static_cast<size_t>(s));
    // The range runs from the header to the next header, so comments and blank lines in between go
    // too.
    size_t from = lines_[static_cast<size_t>(s)].begin;
    size_t to = e < lines_.size() ? lines_[e].begin : text_.size();
    text_.erase(from, to - from);
    Parse();
    return;
  }
  long k = s < 0 ? -1 : FindKey(static_cast<size_t>(s), key);
  if (!value) {
    if (k < 0) return;
    const Line& ln = lines_[static_cast<size_t>(k)];
    // Erasing up to next takes the line end along, so no blank line is left behind.
    text_.erase(ln.begin, ln.next - ln.begin);
    Parse();
    return;
  }
  std::string eol = Eol();
  if (k >= 0) {
    const Line& ln = lines_[static_cast<size_t>(k)];
    // Stopping at ln.end keeps the line's own line end. The name keeps the file's spelling, not
    // the caller's, while blanks around '=' are lost.
    text_.replace(ln.begin, ln.end - ln.begin, ln.name + "=" + value);
  } else if (s >= 0) {
    // After the last key or comment of the section, so trailing blank lines stay
    // between this section and the next.
    size_t last = static_cast<size_t>(s);
    for (size_t i = last + 1, e = SectionEnd(last); i < e; ++i) {
      if (lines_[i].kind != Kind::Blank) last = i;
    }
    const Line& ln = lines_[last];
    std::string ins = Trim(key) + "=" + value + eol;
    if (ln.next == ln.end) ins = eol + ins;  // the line had no line end (end of file)
    text_.insert(ln.next, ins);
  } else {
    // A last line without a line end must be closed first, or the new header would become part of
    // it.
    if (!text_.empty() && text_.back() != '\n' && text_.back() != '\r') text_ += eol;
    text_ += "[" + Trim(section) + "]" + eol + Trim(key) + "=" + value + eol;
  }
  Parse();
}

// *text is assigned only after the whole file was read, so a failure leaves it as it was.
bool ReadWholeFile(const std::string& hostPath, std::string* text) {
  UniqueFd fd(open(hostPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return false;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t r = read(fd.get(), buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  *text = std::move(out);
  return true;
}

bool ProfileHostPath(const char* fileName, std::string* host) {
  // A null or empty name means win.ini. A name with no slash, backslash or colon is then placed in
  // the Windows directory; others are passed on as given.
  if (!fileName || !*fileName) fileName = "win.ini";
  std::string win = fileName;
  if (win.find_first_of("\\/:") == std::string::npos) win = kWindowsDir + win;
  return HostPath(win.c_str(), host);
}

namespace {

// The text of an INI file as ANSI bytes: a UTF-8 byte-order mark is dropped and a
// UTF-16 file (with its mark) converted.
std::string Decoded(std::string raw) {
  if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) return raw.substr(3);
  if (raw.size() >= 2 && static_cast<BYTE>(raw[0]) == 0xFF && static_cast<BYTE>(raw[1]) == 0xFE) {
    // The two mark bytes are left out and the rest is counted in 16-bit units: 18 bytes give 8
    // units.
    std::u16string w((raw.size() - 2) / 2, u'\0');
    std::memcpy(w.data(), raw.data() + 2, w.size() * 2);
    return WideToAnsi(w.data(), static_cast<int>(w.size()));
  }
  return raw;
}

}  // namespace

// Reads, edits and rewrites the file under one lock, since a change made between read and write
// would otherwise be overwritten. A missing file is created and edited as empty text. On failure
// the last error is set through Fail.
bool EditIniFile(const std::string& hostPath, const char* section, const char* key, const char* value) {
  // Closing the descriptor drops the lock, also when an allocation fails mid-edit.
  UniqueFd owner(open(hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  int fd = owner.get();
  if (fd < 0) {
    int e = errno;
    // With O_CREAT a missing file is no error, so ENOENT points to a missing directory.
    return Fail(e == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(e), false);
  }
  // The lock keeps two writers (in any process) from losing each other's edits.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
  std::string raw;
  char buf[65536];
  bool ok = true;
  for (;;) {
    // The number of bytes read so far is also the next offset, so the descriptor's own position
    // plays no part.
    ssize_t r = pread(fd, buf, sizeof buf, static_cast<off_t>(raw.size()));
    if (r < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (r == 0) break;
    raw.append(buf, static_cast<size_t>(r));
  }
  DWORD err = ok ? 0 : ErrorFromErrno(errno);
  if (ok) {
    IniText ini(Decoded(raw));
    ini.Set(section, key, value);
    // The file keeps its encoding (and byte-order mark).
    std::string out = ini.Text();
    // The test looks at raw because Decoded has already removed the mark from the edited text.
    if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      out.insert(0, "\xEF\xBB\xBF");
    } else if (raw.size() >= 2 && static_cast<BYTE>(raw[0]) == 0xFF && static_cast<BYTE>(raw[1]) == 0xFE) {
      std::u16string w = AnsiToWide(out.data(), static_cast<int>(out.size()));
      out.assign("\xFF\xFE");
      out.append(reinterpret_cast<const char*>(w.data()), w.size() * 2);
    }
    // An edit that changes nothing skips truncation and writing altogether.
    if (out != raw) {
      size_t done = 0;
      if (ftruncate(fd, 0) != 0) ok = false;
      while (ok && done < out.size()) {
        // A short write continues from done; an interrupted one is repeated at the same offset.
        ssize_t w = pwrite(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) { ok = false; break; }
        done += static_cast<size_t>(w);
      }
      // errno is taken before the unlock below, which could change it.
      if (!ok) err = ErrorFromErrno(errno);
    }
  }
  flock(fd, LOCK_UN);
  if (!ok) return Fail(err ? err : ERROR_WRITE_FAULT, false);
  return true;
}

namespace {

bool LoadProfile(const char* fileName, IniText* ini) {
  std::string host, raw;
  if (!ProfileHostPath(fileName, &host) || !ReadWholeFile(host, &raw)) return false;
  *ini = IniText(Decoded(std::move(raw)));
  return true;
}

// Copies a value; a value cut to fit returns nSize - 1.
DWORD CopyValue(const std::string& v, LPSTR out, DWORD nSize) {
  if (!out || nSize == 0) return 0;
  // One byte is reserved for the NUL: 9 characters with nSize 5 copy 4, with nSize 10 all 9.
  size_t n = v.size() < nSize ? v.size() : nSize - 1;
  std::memcpy(out, v.data(), n);
  out[n] = 0;
  return static_cast<DWORD>(n);
}

// Copies a list of NUL-terminated strings ended by a second NUL; a list cut to fit
// returns nSize - 2 and still ends with two NULs.
DWORD CopyList(const std::vector<std::string>& items, LPSTR out, DWORD nSize) {
  if (!out || nSize == 0) return 0;
  std::string all;
  for (const std::string& s : items) {
    all += s;
    all += '\0';
  }
  // The extra byte is the closing NUL, which the returned length leaves out.
  if (all.size() + 1 <= nSize) {
    std::memcpy(out, all.data(), all.size());
    out[all.size()] = 0;
    // An empty list has no item NUL of its own, so the second one is added here when there is
    // room.
    if (all.empty() && nSize > 1) out[1] = 0;
    return static_cast<DWORD>(all.size());
  }
  // Catches nSize 1, for which the unsigned nSize - 2 below would wrap around.
  if (nSize < 2) {
    out[0] = 0;
    return 0;
  }
  std::memcpy(out, all.data(), nSize - 2);
  out[nSize - 2] = 0;
  out[nSize - 1] = 0;
  return nSize - 2;
}

std::string DefaultOf(LPCSTR lpDefault) {
  std::string d = lpDefault ? lpDefault : "";
  while (!d.empty() && IsBlank(d.back())) d.pop_back();
  return d;
}

// A null app lists sections and a null key lists key names; def is not used for either. A null ini
// stands for a file that could not be loaded and gives empty lists or the default.
DWORD GetString(const IniText* ini, LPCSTR app, LPCSTR key, LPCSTR def, LPSTR out, DWORD nSize) {
  if (!app) return CopyList(ini ? ini->Sections() : std::vector<std::string>(), out, nSize);
  if (!key) {
    std::vector<std::string> keys;
    if (ini) ini->Keys(app, &keys);
    return CopyList(keys, out, nSize);
  }
  std::string v;
  if (!ini || !ini->Value(app, key, &v)) v = DefaultOf(def);
  return CopyValue(v, out, nSize);
}

// Reads an optional sign and leading digits and stops at the first other character; no digits give
// 0. Arithmetic is unsigned and wraps: "-42abc" gives 0u - 42 = 4294967254, which is -42 once cast
// to INT.
UINT ParseInt(const std::string& v) {
  size_t i = 0;
  bool neg = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
  UINT n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) n = n * 10 + static_cast<UINT>(v[i] - '0');
  return neg ? 0u - n : n;
}

// Null counts as having no line break, so the optional arguments can be passed unchecked.
bool HasLineBreak(const char* s) { return s && std::strpbrk(s, "\r\n") != nullptr; }

}  // namespace
}  // namespace kl

KLAPI DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                     LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) noexcept try {
  kl::IniText ini;
  bool have = kl::LoadProfile(lpFileName, &ini);
  // Only sets the last error; the call goes on so that the default still reaches the buffer.
  if (!have) kl::Fail(ERROR_FILE_NOT_FOUND);
  return kl::GetString(have ? &ini : nullptr, lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize);
} KL_CATCH(0u)

KLAPI UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) noexcept try {
  kl::IniText ini;
  std::string v;
  // A missing section, key or file and an empty value all give nDefault, whereas text without
  // leading digits gives 0 from ParseInt.
  if (!lpAppName || !lpKeyName || !kl::LoadProfile(lpFileName, &ini) || !ini.Value(lpAppName, lpKeyName, &v) ||
      v.empty()) {
    return static_cast<UINT>(nDefault);
  }
  return kl::ParseInt(v);
} KL_CATCH(static_cast<UINT>(nDefault))

KLAPI DWORD GetPrivateProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize,
                                      LPCSTR lpFileName) noexcept try {
  kl::IniText ini;
  std::vector<std::string> lines;
  if (lpAppName && kl::LoadProfile(lpFileName, &ini)) ini.SectionLines(lpAppName, &lines);
  return kl::CopyList(lines, lpReturnedString, nSize);
} KL_CATCH(0u)

KLAPI BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                      LPCSTR lpFileName) noexcept try {
  if (!lpAppName) {
    // All three NULL only flushes a cache, which this layer does not keep.
    return (!lpKeyName && !lpString) ? TRUE : kl::Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  // A line break would smuggle further lines (keys, sections) into the file.
  if (kl::HasLineBreak(lpAppName) || kl::HasLineBreak(lpKeyName) || kl::HasLineBreak(lpString) ||
      (lpKeyName && std::strchr(lpKeyName, '=')) || std::strchr(lpAppName, ']')) {
    // An '=' inside a key would become the separator when read back, and a ']' would end the
    // section name early.
    return kl::Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  std::string host;
  if (!kl::ProfileHostPath(lpFileName, &host)) return kl::Fail(ERROR_INVALID_NAME, FALSE);
  return kl::EditIniFile(host, lpAppName, lpKeyName, lpString) ? TRUE : FALSE;
} KL_CATCH(FALSE)

KLAPI DWORD GetProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                              DWORD nSize) noexcept {
  return GetPrivateProfileStringA(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize, "win.ini");
}

KLAPI UINT GetProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault) noexcept {
  return GetPrivateProfileIntA(lpAppName, lpKeyName, nDefault, "win.ini");
}

KLAPI BOOL WriteProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString) noexcept {
  return WritePrivateProfileStringA(lpAppName, lpKeyName, lpString, "win.ini");
}

// Returns the number of keys seen, or 0xFFFFFFFF when an edit does not read back as written. Null
// text returns 0.
KLAPI DWORD KLTestParseProfile(const char* text, DWORD len) noexcept try {
  if (!text) return 0;
  kl::IniText ini(kl::Decoded(std::string(text, len)));
  DWORD keys = 0;
  // Eight bytes push longer lists and values through the truncating branches; big runs the same
  // lookups with more room.
  char small[8];
  char big[300];
  kl::CopyList(ini.Sections(), small, sizeof small);
  // Names with a NUL cannot pass through the C interface.
  auto usable = [](const std::string& n) { return n.find('\0') == std::string::npos; };
  for (const std::string& sec : ini.Sections()) {
    if (!usable(sec)) continue;
    std::vector<std::string> names, lines;
    ini.Keys(sec.c_str(), &names);
    ini.SectionLines(sec.c_str(), &lines);
    kl::CopyList(names, small, sizeof small);
    for (const std::string& k : names) {
      // Counted before the NUL check, so keys that cannot be looked up still add to the result.
      ++keys;
      if (!usable(k)) continue;
      kl::GetString(&ini, sec.c_str(), k.c_str(), "Error", small, sizeof small);
      kl::GetString(&ini, sec.c_str(), k.c_str(), "Error", big, sizeof big);
      kl::ParseInt(big);
    }
  }
  // Edits must leave a text in which the edited key reads back as written.
  std::vector<std::string> secs = ini.Sections();
  if (!secs.empty() && usable(secs[0]) && usable(secs.back())) {
    std::vector<std::string> names;
    ini.Keys(secs[0].c_str(), &names);
    std::string key = names.empty() || !usable(names[0]) ? "NewKey" : names[0];
    ini.Set(secs[0].c_str(), key.c_str(), "value");
    std::string v;
    if (!ini.Value(secs[0].c_str(), key.c_str(), &v) || v != "value") return 0xFFFFFFFFu;
    // Deletes the key and then the last section, which may be the same section that was just
    // edited.
    ini.Set(secs[0].c_str(), key.c_str(), nullptr);
    ini.Set(secs.back().c_str(), nullptr, nullptr);
  }
  // Runs for text without sections as well, so appending a new section is exercised even on empty
  // input.
  ini.Set("Fuzz Section", "Added", "1");
  std::string v;
  if (!ini.Value("Fuzz Section", "Added", &v) || v != "1") return 0xFFFFFFFFu;
  return keys;
} KL_CATCH(0u)

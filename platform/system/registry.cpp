// The registry kept in <root>/registry.dat: a checked text file of keys and typed
// values, read again whenever another process changed it and written through
// under a file lock (RegCreateKeyExA/W, RegOpenKeyExA/W, RegOpenKeyA, RegCreateKeyA,
// RegCloseKey, RegQueryValueExA/W, RegSetValueExA/W, RegEnumKeyExA, RegEnumValueA,
// RegDeleteValueA, RegDeleteKeyA).
//
// File format, one record per line, each line ended by '\n':
//   KLREGISTRY 1                                  first line
//   K <path> <last write, 16 hex digits>          a key; path = root name and
//                                                 escaped names joined by '\'
//   V =<escaped name> <type, decimal> =<hex data> a value of the last key
//   END                                           last line
// Names are UTF-8; bytes outside '!'..'~' and the bytes '%', '\', '=' are written as
// %XX. String values are kept as UTF-16LE, the way the A and W forms both read them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <vector>

#include "klcore/codepage.h"
#include "klcore/core.h"
#include "klcore/fd.h"
#include "klwin/process.h"
#include "klwin/registry.h"

namespace kl {
namespace {

// Answers each registry call by locking, re-reading the stored text, acting on a tree of keys and,
// for a change, writing the whole tree back. An entry point runs its work inside Guarded, which
// builds a Session; the Session takes the locks and leaves in RegState a tree that matches the
// text. KeyOf then turns the caller's handle into a root and path and walks the tree to a key,
// which is read or edited. Edits must be followed by Commit while the same Session lives. Handles
// hold paths, not pointers, because the tree may be replaced between two calls.
struct RegValue {
  std::u16string name;
  DWORD type = REG_NONE;
  std::string data;
};

// Maps one UTF-16 unit at a time, so the length stays the same. Names that give the same result
// here are the same name throughout the tree; the spelling first given is kept in the name fields.
std::u16string Upper(const std::u16string& s) {
  std::u16string u = s;
  for (char16_t& c : u) c = UpperW(c);
  return u;
}

// The map owns the subkeys through unique_ptr, so a RegKey stays at its address while siblings
// come and go. Pointers to it end with the tree, which the next Session may replace.
struct RegKey {
  std::u16string name;
  uint64_t lastWrite = 0;
  std::vector<RegValue> values;                              // in the order first set
  std::map<std::u16string, std::unique_ptr<RegKey>> subkeys;  // by upper-case name

  RegKey* Sub(const std::u16string& n) const {
    auto it = subkeys.find(Upper(n));
    return it == subkeys.end() ? nullptr : it->second.get();
  }
  // The result points into the values vector, so adding or erasing a value makes it invalid. The
  // scan is linear because values keep their order, which RegEnumValueA exposes as the index.
  RegValue* Value(const std::u16string& n) {
    std::u16string u = Upper(n);
    for (RegValue& v : values) {
      if (Upper(v.name) == u) return &v;
    }
    return nullptr;
  }
};

// The stored roots; HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
constexpr int kRoots = 4;
// The position in this array is the root number used by Describe, OpenKey and Tree, so the order
// must match Describe's switch. The texts also start every path in the file: after a rename, Parse
// would refuse existing files.
const char* const kRootNames[kRoots] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS",
                                        "HKEY_CURRENT_CONFIG"};

struct Tree {
  RegKey roots[kRoots];
};

// Compared with the whole first line, so a file with another number after the word is refused as
// ERROR_BADDB.
constexpr char kHeader[] = "KLREGISTRY 1";

// A registry tree is at most this many levels deep (below its root key), as on
// Windows. Writing, reading and freeing the tree recurse once per level, so a
// deeper tree (a damaged file) must never be built.
constexpr size_t kMaxDepth = 512;

// Joins the two halves of the time into one number, which is stored as 16 hex digits;
// RegEnumKeyExA splits it again.
uint64_t Now() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// --- the file -----------------------------------------------------------------

std::string Escape(const std::u16string& name) {
  std::string u8 = Utf8FromUtf16(name.data(), static_cast<int>(name.size()));
  std::string out;
  // The bytes are read as unsigned so that those from 0x80 up count as large, not negative. "My
  // Key" becomes "My%20Key", and U+00E9, the UTF-8 bytes C3 A9, becomes "%C3%A9". With spaces,
  // line ends, '\' and '=' gone from names, the file can be split on them without quoting.
  for (unsigned char c : u8) {
    if (c > 0x20 && c < 0x7F && c != '%' && c != '\\' && c != '=') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Gives -1 for a character that is no hex digit; callers test for a negative result. Both cases
// are taken, since Escape writes capitals and Hex writes small letters.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reverse of Escape, and as strict: a raw byte that Escape would have written as %XX is
// refused. *out is set only on success.
bool Unescape(const std::string& s, std::u16string* out) {
  std::string u8;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Both digits must exist before they are read: "%4" fails here, while "%41" passes and gives
      // 4 * 16 + 1 = 65, 'A'.
      if (i + 2 >= s.size()) return false;
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      u8 += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c > 0x20 && c < 0x7F && c != '\\' && c != '=') {
      u8 += static_cast<char>(c);
    } else {
      return false;
    }
  }
  // Malformed UTF-8 does not survive the trip to UTF-16 and back unchanged, so comparing the bytes
  // finds it.
  std::u16string w = Utf16FromUtf8(u8);
  if (Utf8FromUtf16(w.data(), static_cast<int>(w.size())) != u8) return false;  // not UTF-8
  *out = w;
  return true;
}

// Two small hex digits per byte, high half first: the UTF-16LE bytes of "A", 41 00, become "4100".
// Empty data gives an empty string, which is why the file puts '=' in front.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool Unhex(const std::string& s, std::string* out) {
  // An odd length would make the loop read a digit past the last pair.
  if (s.size() % 2) return false;
  out->clear();
  out->reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// Reads digits in base 10 or 16 and fails on an empty text, a foreign character or a value above
// limit. *v is left alone on failure. Twenty characters are enough for the largest 64-bit number
// in decimal.
bool ParseU64(const std::string& s, int base, uint64_t limit, uint64_t* v) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t r = 0;
  for (char c : s) {
    int d = base == 16 ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0 || d >= base) return false;
    // Tests before multiplying, so r cannot overflow. With base 10 and limit 4294967295, r =
    // 429496729 may take a 5, as 4294967290 / 10 = 429496729, but not a 6, as 4294967289 / 10 =
    // 429496728.
    if (r > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    r = r * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  *v = r;
  return true;
}

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> f;
  size_t i = 0;
  // The bound includes line.size(), so an empty line gives one empty field and a trailing space
  // gives an empty last field. Parse can therefore read f[0] unchecked, and stray spaces change
  // the field count and are refused.
  while (i <= line.size()) {
    size_t j = line.find(' ', i);
    if (j == std::string::npos) j = line.size();
    f.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  return f;
}

// Reads the file's text into tree; false for anything that is not exactly the
// format above.
bool Parse(const std::string& text, Tree* tree) {
  if (text.empty()) return true;  // no file yet: an empty registry
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) return false;  // cut short
    lines.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  if (lines.size() < 2 || lines.front() != kHeader || lines.back() != "END") return false;
  // Holds the keys that had their own K line. Parents made on the way to a deeper key are not in
  // it, so a parent's K line may come after its child's, but a second K line for one key is an
  // error.
  std::set<RegKey*> declared;
  RegKey* current = nullptr;
  // Starts after the header and stops before END; both were checked above.
  for (size_t n = 1; n + 1 < lines.size(); ++n) {
    std::vector<std::string> f = SplitFields(lines[n]);
    if (f[0] == "K" && f.size() == 3) {
      std::vector<std::string> parts;
      size_t a = 0;
      // Splits like SplitFields, so a doubled or trailing '\' yields an empty part, which the name
      // check below refuses.
      while (a <= f[1].size()) {
        size_t b = f[1].find('\\', a);
        if (b == std::string::npos) b = f[1].size();
        parts.push_back(f[1].substr(a, b - a));
        a = b + 1;
      }
      int root = -1;
      for (int r = 0; r < kRoots; ++r) {
        if (parts[0] == kRootNames[r]) root = r;
      }
      // parts[0] is the root's name, so the depth below the root is one less than the number of
      // parts.
      if (root < 0 || parts.size() - 1 > kMaxDepth) return false;
      RegKey* k = &tree->roots[root];
      for (size_t p = 1; p < parts.size(); ++p) {
        std::u16string name;
        // An escaped "%5C" decodes to a '\' inside a name. Such a key could never be opened,
        // because SplitPath would cut the name in two, so the file is refused.
        if (parts[p].empty() || !Unescape(parts[p], &name) || name.find(u'\\') != std::u16string::npos) return false;
        RegKey* sub = k->Sub(name);
        if (!sub) {
          auto made = std::make_unique<RegKey>();
          made->name = name;
          sub = made.get();
          k->subkeys[Upper(name)] = std::move(made);
        }
        k = sub;
      }
      // insert reports false when the key is already there, also when the two lines differ only in
      // case.
      if (!declared.insert(k).second) return false;
      uint64_t t;
      if (f[2].size() != 16 || !ParseU64(f[2], 16, ~0ull, &t)) return false;
      k->lastWrite = t;
      current = k;
    } else if (f[0] == "V" && f.size() == 4) {
      // A value needs a K line before it. The '=' marks keep the fields from being empty: an
      // unnamed value without data and of type 1 reads "V = 1 =".
      if (!current || f[1].empty() || f[1][0] != '=' || f[3].empty() || f[3][0] != '=') return false;
      RegValue v;
      uint64_t type;
      if (!Unescape(f[1].substr(1), &v.name) || !ParseU64(f[2], 10, 0xFFFFFFFFull, &type) ||
          !Unhex(f[3].substr(1), &v.data)) {
        return false;
      }
      // Names are compared without case, so "Run" and "RUN" under one key make the file bad. Value
      // would find just the first of them.
      if (current->Value(v.name)) return false;
      v.type = static_cast<DWORD>(type);
      current->values.push_back(std::move(v));
    } else {
      return false;
    }
  }
  return true;
}

// Writes the key, then its values, then its subkeys. The order matters: a V line belongs to the K
// line last read, so values written after a subkey would move to that subkey.
void Write(const RegKey& k, const std::string& path, std::string* out) {
  char t[24];
  std::snprintf(t, sizeof t, "%016llx", static_cast<unsigned long long>(k.lastWrite));
  *out += "K " + path + " " + t + "\n";
  for (const RegValue& v : k.values) {
    *out += "V =" + Escape(v.name) + " " + std::to_string(v.type) + " =" + Hex(v.data) + "\n";
  }
  for (const auto& [upper, sub] : k.subkeys) Write(*sub, path + "\\" + Escape(sub->name), out);
}

// All the roots are written even when empty, so an untouched tree gives the header, four K lines
// and END. Subkeys come out in map order and values in vector order, so equal trees give equal
// text.
std::string Serialize(const Tree& tree) {
  std::string out = std::string(kHeader) + "\n";
  for (int r = 0; r < kRoots; ++r) Write(tree.roots[r], kRootNames[r], &out);
  out += "END\n";
  return out;
}

// --- handles --------------------------------------------------------------------

struct OpenKey {
  int root = 0;
  // The names from the root down to the key. As this is a path, the handle outlives a reload of
  // the tree, and a key deleted meanwhile is noticed when Walk no longer finds it.
  std::vector<std::u16string> path;
  REGSAM access = 0;
};

// One per process. lock guards the other fields, and a Session holds it from its first step to its
// end.
struct RegState {
  std::mutex lock;
  // True while tree is exactly what cacheText parses to. It is cleared before steps that can leave
  // the two different.
  bool cacheValid = false;
  pid_t cachePid = 0;  // a forked child reads the file afresh, as another process would
  std::string cacheText;
  std::unique_ptr<Tree> tree;
  std::map<ULONG_PTR, OpenKey> handles;
  // Handle values rise in steps of 4 and closed ones are not put back. The start lies far below
  // 0x80000000, the bit by which KeyOf tells predefined keys from opened ones.
  ULONG_PTR next = 0x00520000;
  // Test mode (KLTestRegistryInMemory): the tree lives only here, no file is read or
  // written; memoryStatus is what every operation meets (ERROR_BADDB for a text
  // that did not parse).
  bool inMemory = false;
  LONG memoryStatus = ERROR_SUCCESS;
};

RegState& State() {
  // Never freed, so a registry call made from a static destructor at exit still finds its state.
  static RegState* s = new RegState;
  return *s;
}

// The two WOW64 flags are dropped because both views share one tree. MAXIMUM_ALLOWED becomes full
// access, since keys carry no access list that could narrow it.
REGSAM EffectiveAccess(REGSAM sam) {
  sam &= ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
  if (sam & MAXIMUM_ALLOWED) sam |= KEY_ALL_ACCESS;
  return sam;
}

// Splits a subkey path; a leading '\' or an empty name in the middle is a bad
// path, one trailing '\' is allowed.
LONG SplitPath(const std::u16string& sub, std::vector<std::u16string>* parts) {
  parts->clear();
  if (sub.empty()) return ERROR_SUCCESS;
  if (sub[0] == u'\\') return ERROR_BAD_PATHNAME;
  std::u16string s = sub;
  // Removes one '\' at most: "A\B\" gives A and B, while "A\\" still ends in a separator and fails
  // below on its empty last name. The text cannot become empty here, as a lone '\' was refused
  // above.
  if (s.back() == u'\\') s.pop_back();
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find(u'\\', i);
    if (j == std::u16string::npos) j = s.size();
    if (j == i) return ERROR_BAD_PATHNAME;
    parts->push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return ERROR_SUCCESS;
}

// One registry operation: the process's lock, the file's lock, and the tree as the
// file holds it now.
class Session {
 public:
  // Takes the mutex before anything else, as the body reads shared state at once. It reports
  // trouble through status(), which a caller must test before using tree(). Writers pass true for
  // an exclusive file lock; readers share it.
  explicit Session(bool write) : guard_(State().lock) {
    if (State().inMemory) {
      status_ = State().memoryStatus;
      if (!State().tree) State().tree = std::make_unique<Tree>();
      return;
    }
    std::string root = RootDir();
    // The lock sits on a file of its own because Commit replaces registry.dat by a rename. A lock
    // on the data file would stay with the replaced file and not stop a process that opens the new
    // one.
    path_ = root + "/registry.dat";
    // Held by the member, so an allocation failure further on still drops the lock.
    lockFd_.reset(open((root + "/registry.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!lockFd_.ok()) {
      status_ = ERROR_CANTOPEN;
      return;
    }
    // A signal can interrupt the wait, in which case it is taken up again.
    while (flock(lockFd_.get(), write ? LOCK_EX : LOCK_SH) < 0 && errno == EINTR) {
    }
    std::string text;
    UniqueFd fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    // A file that does not exist is no error: text stays empty and parses as an empty registry.
    if (!fd.ok() && errno != ENOENT) {
      status_ = ERROR_CANTREAD;
      return;
    }
    if (fd.ok()) {
      char buf[65536];
      for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          status_ = ERROR_CANTREAD;
          return;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
      }
    }
    RegState& s = State();
    // The whole text is compared, so a change by another process is seen whatever its size or
    // time. When nothing changed, the parsed tree is used again.
    if (!s.cacheValid || s.cachePid != getpid() || s.cacheText != text || !s.tree) {
      // Parsed into a new tree, so a bad file never leaves a half-filled one in the state. The
      // cache stays invalid after a failure and the next operation tries again.
      auto tree = std::make_unique<Tree>();
      s.cacheValid = false;
      if (!Parse(text, tree.get())) {
        status_ = ERROR_BADDB;
        return;
      }
      s.tree = std::move(tree);
      s.cacheText = std::move(text);
      s.cachePid = getpid();
      s.cacheValid = true;
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Must be ERROR_SUCCESS before tree() is called; after a failure the state may hold no tree, or
  // an outdated one.
  LONG status() const { return status_; }
  Tree& tree() { return *State().tree; }

  // Writes the changed tree through; on failure the file keeps its old content and
  // the next operation reads it again.
  LONG Commit() {
    RegState& s = State();
    std::string text = Serialize(*s.tree);
    if (s.inMemory) {
      s.cacheText = std::move(text);
      return ERROR_SUCCESS;
    }
    std::string tmp = path_ + ".tmp";
    // The tree already differs from the file here. Clearing the flag first means that each failure
    // return below, or an exception, makes the next Session drop the edits and parse the file
    // again.
    s.cacheValid = false;
    // One fixed temporary name is enough, because writers hold the exclusive lock. O_TRUNC clears
    // what an interrupted write may have left.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return ERROR_CANTWRITE;
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A write that takes no bytes counts as a failure too; otherwise the loop might never end.
      if (n <= 0) {
        close(fd);
        unlink(tmp.c_str());
        return ERROR_CANTWRITE;
      }
      done += static_cast<size_t>(n);
    }
    // close can report a late write error, so it is checked before the rename. The rename swaps
    // the file in one step, and a reader sees either the old text or the new one.
    if (close(fd) != 0 || rename(tmp.c_str(), path_.c_str()) != 0) {
      unlink(tmp.c_str());
      return ERROR_CANTWRITE;
    }
    // The tree and the file agree again, so the next operation need not parse its own output.
    s.cacheText = std::move(text);
    s.cachePid = getpid();
    s.cacheValid = true;
    return ERROR_SUCCESS;
  }

 private:
  // Declared first and so destroyed last: the file lock is dropped while the mutex is still held.
  std::lock_guard<std::mutex> guard_;
  std::string path_;
  UniqueFd lockFd_;
  LONG status_ = ERROR_SUCCESS;
};

// Where a handle points: its root and path, and the rights it was opened with.
LONG Describe(HKEY h, OpenKey* out) {
  ULONG_PTR v = reinterpret_cast<ULONG_PTR>(h);
  out->path.clear();
  // Predefined keys carry every right; for an opened key this is overwritten by the rights stored
  // with it.
  out->access = KEY_ALL_ACCESS;
  switch (v) {
    // The root numbers are positions in kRootNames, so 0x80000003 gives 2, HKEY_USERS.
    // HKEY_CLASSES_ROOT is the one predefined key with a path of its own.
    case 0x80000000u: out->root = 0; out->path = {u"SOFTWARE", u"Classes"}; return ERROR_SUCCESS;
    case 0x80000001u: out->root = 1; return ERROR_SUCCESS;
    case 0x80000002u: out->root = 0; return ERROR_SUCCESS;
    case 0x80000003u: out->root = 2; return ERROR_SUCCESS;
    case 0x80000005u: out->root = 3; return ERROR_SUCCESS;
    default: break;
  }
  // Reading the handle table needs the state's lock, which callers hold through their Session.
  RegState& s = State();
  auto it = s.handles.find(v);
  if (it == s.handles.end()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return ERROR_SUCCESS;
}

// The key at root/path; with make, missing keys on the way are made (*made tells).
RegKey* Walk(Tree& tree, int root, const std::vector<std::u16string>& path, bool make, bool* made) {
  RegKey* k = &tree.roots[root];
  for (const std::u16string& part : path) {
    RegKey* sub = k->Sub(part);
    if (!sub) {
      // Without make the tree is left untouched, and nullptr means that some name on the way is
      // missing.
      if (!make) return nullptr;
      auto n = std::make_unique<RegKey>();
      n->name = part;
      n->lastWrite = Now();
      sub = n.get();
      // Filed under the upper-case name, while name keeps the caller's spelling. This must stay in
      // step with Sub, which looks up by Upper.
      k->subkeys[Upper(part)] = std::move(n);
      // Set to true but never to false, so the caller must initialise it.
      if (made) *made = true;
    }
    k = sub;
  }
  return k;
}

// The key behind a handle, for an operation that needs the rights given; make
// creates a predefined key's own path (HKEY_CLASSES_ROOT) when it is missing.
LONG KeyOf(Session& s, HKEY h, REGSAM need, RegKey** key, OpenKey* desc, bool make = false) {
  OpenKey d;
  LONG rc = Describe(h, &d);
  if (rc != ERROR_SUCCESS) return rc;
  // Every bit of need must have been granted when the handle was opened; a need of 0 accepts any
  // valid handle.
  if ((d.access & need) != need) return ERROR_ACCESS_DENIED;
  bool predefined = (reinterpret_cast<ULONG_PTR>(h) & 0x80000000u) != 0;
  // Missing keys are made for predefined handles only. An opened key that was deleted is thus
  // reported as ERROR_KEY_DELETED and not brought back by a write.
  RegKey* k = Walk(s.tree(), d.root, d.path, make && predefined, nullptr);
  if (!k) {
    if (!predefined) return ERROR_KEY_DELETED;
    static RegKey empty;  // HKEY_CLASSES_ROOT before anything was put there
    // Cleared on each use, so nothing carries over from an earlier call. It lies outside the tree,
    // and Commit would not save a change to it; an operation that adds data must pass make.
    empty = RegKey();
    k = &empty;
  }
  *key = k;
  if (desc) *desc = d;
  return ERROR_SUCCESS;
}

// Needs the state's lock. The handle gets its own copy of the path and rights, so several handles
// to one key are independent.
HKEY NewKeyHandle(const OpenKey& k) {
  RegState& s = State();
  ULONG_PTR v = s.next;
  s.next += 4;
  s.handles[v] = k;
  return reinterpret_cast<HKEY>(v);
}

// These types are converted between the ANSI code page and UTF-16LE by the A forms; data of other
// types passes through as plain bytes.
bool IsString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The bytes a caller of the A or W form sees for a stored value.
std::string Presented(const RegValue& v, bool ansi) {
  if (!ansi || !IsString(v.type)) return v.data;
  // The division rounds down, so the copy stays inside the data when its length is odd. Copying
  // into a u16string also avoids reading 16-bit units from a byte buffer that may not be aligned.
  std::u16string w(v.data.size() / 2, u'\0');
  std::memcpy(w.data(), v.data.data(), w.size() * 2);
  return WideToAnsi(w.data(), static_cast<int>(w.size()));
}

// The size protocol of the query functions: NULL data asks for the size, a short
// buffer gets ERROR_MORE_DATA and the size needed.
LONG CopyData(const std::string& bytes, LPBYTE data, LPDWORD cb) {
  if (data && !cb) return ERROR_INVALID_PARAMETER;
  // With neither buffer nor size the caller wants just to know that the value exists, or its type.
  if (!cb) return ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(bytes.size());
  if (data) {
    // For 4 stored bytes and *cb = 2, nothing is copied, *cb becomes 4 and the caller can retry
    // with that size.
    if (*cb < need) {
      *cb = need;
      return ERROR_MORE_DATA;
    }
    if (need) std::memcpy(data, bytes.data(), need);
  }
  *cb = need;
  return ERROR_SUCCESS;
}

// Copies a name into a buffer of *cch characters; *cch becomes its length.
LONG CopyName(const std::string& name, LPSTR out, LPDWORD cch) {
  if (!out || !cch) return ERROR_INVALID_PARAMETER;
  // The terminator needs room but is not counted in the result: "Run" needs *cch of at least 4 and
  // sets it to 3. When the buffer is too small *cch stays as it was, so the needed length is not
  // reported.
  if (name.size() + 1 > *cch) return ERROR_MORE_DATA;
  std::memcpy(out, name.c_str(), name.size() + 1);
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

std::u16string FromAnsi(LPCSTR s) { return s ? AnsiToWide(s) : std::u16string(); }
std::u16string FromWide(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// Shared by the open and create calls. An empty sub means the key behind hKey itself, for which a
// new handle is made.
LONG OpenOrCreate(HKEY hKey, const std::u16string& sub, REGSAM sam, bool create, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string> parts;
  LONG rc = SplitPath(sub, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  // A create takes the exclusive lock even if the key turns out to exist, as that is known only
  // after the lookup under the same lock.
  Session s(create);
  if (s.status() != ERROR_SUCCESS) return s.status();
  RegKey* base;
  OpenKey d;
  // Called for its checks and for d: the handle must be valid and its key must still exist. The
  // rights are tested later, where a key really has to be made.
  rc = KeyOf(s, hKey, 0, &base, &d);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::u16string> full = d.path;
  full.insert(full.end(), parts.begin(), parts.end());
  // Looks before making anything, so creating a key that exists needs no KEY_CREATE_SUB_KEY right
  // and does not rewrite the file.
  RegKey* k = Walk(s.tree(), d.root, full, false, nullptr);
  bool made = false;
  if (!k) {
    if (!create) return ERROR_FILE_NOT_FOUND;
    if (!(d.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    // Checked before Walk makes the first key. Parse refuses deeper paths, so writing one would
    // leave a file that cannot be read back.
    if (full.size() > kMaxDepth) return ERROR_INVALID_PARAMETER;
    k = Walk(s.tree(), d.root, full, true, &made);
    rc = s.Commit();
    if (rc != ERROR_SUCCESS) return rc;
  }
  // The handle keeps the names as stored, so that its path reads like the key's.
  OpenKey nk;
  nk.root = d.root;
  nk.access = EffectiveAccess(sam);
  // Each step is known to exist, because the lookup or the create above went through the same
  // names. Opening "software" when the key is stored as "SOFTWARE" records the latter.
  RegKey* walk = &s.tree().roots[d.root];
  for (const std::u16string& part : full) {
    walk = walk->Sub(part);
    nk.path.push_back(walk->name);
  }
  (void)k;
  *result = NewKeyHandle(nk);
  if (disposition) *disposition = made ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG Query(HKEY hKey, const std::u16string& name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cb,
           bool ansi) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  Session s(false);
  if (s.status() != ERROR_SUCCESS) return s.status();
  RegKey* k;
  LONG rc = KeyOf(s, hKey, KEY_QUERY_VALUE, &k, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  RegValue* v = k->Value(name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  // Set before the data is copied, so the caller learns the type even with ERROR_MORE_DATA.
  if (type) *type = v->type;
  return CopyData(Presented(*v, ansi), data, cb);
}

LONG Set(HKEY hKey, const std::u16string& name, DWORD type, const BYTE* data, DWORD cb, bool ansi) {
  // A null pointer is accepted only with a length of 0, which stores an empty value.
  if (!data && cb) return ERROR_NOACCESS;
  std::string bytes(reinterpret_cast<const char*>(data), data ? cb : 0);
  if (ansi && IsString(type)) {
    // Converted by length and not up to the first NUL, so the strings inside a REG_MULTI_SZ are
    // all kept. The 3 bytes of "ab" with its terminator are stored as 6.
    std::u16string w = AnsiToWide(bytes.data(), static_cast<int>(bytes.size()));
    bytes.assign(reinterpret_cast<const char*>(w.data()), w.size() * 2);
  }
  Session s(true);
  if (s.status() != ERROR_SUCCESS) return s.status();
  RegKey* k;
  // The true lets a write through HKEY_CLASSES_ROOT create SOFTWARE\Classes when it is missing.
  LONG rc = KeyOf(s, hKey, KEY_SET_VALUE, &k, nullptr, true);
  if (rc != ERROR_SUCCESS) return rc;
  // An existing value keeps its place and the spelling of its name; a new one goes to the end, so
  // the indexes of earlier values do not move.
  if (RegValue* v = k->Value(name)) {
    v->type = type;
    v->data = std::move(bytes);
  } else {
    k->values.push_back(RegValue{name, type, std::move(bytes)});
  }
  k->lastWrite = Now();
  return s.Commit();
}

// Runs op, turning an exception into the registry's error: ERROR_OUTOFMEMORY for
// an allocation failure. The cached tree may be half edited, so it is read anew.
template <class F>
LONG Guarded(F op) noexcept {
  // An exception unwinds through op and destroys its Session, so the locks are released on this
  // way out too. The entry points are noexcept, and one that got past this point would end the
  // process.
  try {
    return op();
  } catch (...) {
    State().cacheValid = false;
    DWORD e = ErrorFromException();
    if (e == ERROR_NOT_ENOUGH_MEMORY) e = ERROR_OUTOFMEMORY;
    return Fail(e, static_cast<LONG>(e));
  }
}

}  // namespace
}  // namespace kl

using kl::Guarded;

// The parameters without names (reserved, class, options, security) have no effect; a key asked
// for as volatile is stored like the others.
KLAPI LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                              LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) noexcept {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return Guarded([&] {
    return kl::OpenOrCreate(hKey, kl::FromAnsi(lpSubKey), samDesired, true, phkResult, lpdwDisposition);
  });
}

KLAPI LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                              LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) noexcept {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return Guarded([&] {
    return kl::OpenOrCreate(hKey, kl::FromWide(lpSubKey), samDesired, true, phkResult, lpdwDisposition);
  });
}

// A null lpSubKey becomes an empty path and opens hKey's own key again, while RegCreateKeyExA
// refuses null.
KLAPI LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) noexcept {
  return Guarded([&] { return kl::OpenOrCreate(hKey, kl::FromAnsi(lpSubKey), samDesired, false, phkResult, nullptr); });
}

KLAPI LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) noexcept {
  return Guarded([&] { return kl::OpenOrCreate(hKey, kl::FromWide(lpSubKey), samDesired, false, phkResult, nullptr); });
}

KLAPI LSTATUS RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) noexcept {
  return RegOpenKeyExA(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

KLAPI LSTATUS RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) noexcept {
  // This older form accepts a null name, so it is turned into an empty one before the Ex form can
  // refuse it.
  return RegCreateKeyExA(hKey, lpSubKey ? lpSubKey : "", 0, nullptr, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED,
                         nullptr, phkResult, nullptr);
}

KLAPI LSTATUS RegCloseKey(HKEY hKey) noexcept {
  ULONG_PTR v = reinterpret_cast<ULONG_PTR>(hKey);
  // Predefined keys are not in the handle table; closing them succeeds and they stay usable.
  if (v >= 0x80000000u && v <= 0x80000005u) return ERROR_SUCCESS;
  return Guarded([&]() -> LONG {
    kl::RegState& s = kl::State();
    std::lock_guard<std::mutex> g(s.lock);
    // erase returns how many entries went, so closing a handle twice gives ERROR_INVALID_HANDLE
    // the second time. The file is not touched.
    return s.handles.erase(v) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  });
}

KLAPI LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                               LPDWORD lpcbData) noexcept {
  return Guarded([&] { return kl::Query(hKey, kl::FromAnsi(lpValueName), lpReserved, lpType, lpData, lpcbData, true); });
}

// Returns strings as the stored UTF-16LE bytes, and lpcbData counts bytes, not characters.
KLAPI LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                               LPDWORD lpcbData) noexcept {
  return Guarded([&] { return kl::Query(hKey, kl::FromWide(lpValueName), lpReserved, lpType, lpData, lpcbData, false); });
}

KLAPI LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                             DWORD cbData) noexcept {
  return Guarded([&] { return kl::Set(hKey, kl::FromAnsi(lpValueName), dwType, lpData, cbData, true); });
}

KLAPI LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                             DWORD cbData) noexcept {
  return Guarded([&] { return kl::Set(hKey, kl::FromWide(lpValueName), dwType, lpData, cbData, false); });
}

// Subkeys are numbered in the order of their upper-case names. Each call is a Session of its own,
// so a key added or deleted between two calls can shift the numbers.
KLAPI LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                            LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) noexcept {
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LONG {
    kl::Session s(false);
    if (s.status() != ERROR_SUCCESS) return s.status();
    kl::RegKey* k;
    LONG rc = kl::KeyOf(s, hKey, KEY_ENUMERATE_SUB_KEYS, &k, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    if (dwIndex >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = k->subkeys.begin();
    std::advance(it, dwIndex);
    const kl::RegKey& sub = *it->second;
    rc = kl::CopyName(kl::WideToAnsi(sub.name.data(), static_cast<int>(sub.name.size())), lpName, lpcchName);
    if (rc != ERROR_SUCCESS) return rc;
    // Key classes are not stored, so an empty one is reported.
    if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = 0;
    if (lpcchClass) *lpcchClass = 0;
    if (lpftLastWriteTime) {
      // The cast keeps the low 32 bits: 0x01DA000012345678 gives low 0x12345678 and high
      // 0x01DA0000.
      lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(sub.lastWrite);
      lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(sub.lastWrite >> 32);
    }
    return ERROR_SUCCESS;
  });
}

KLAPI LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                            LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) noexcept {
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LONG {
    kl::Session s(false);
    if (s.status() != ERROR_SUCCESS) return s.status();
    kl::RegKey* k;
    LONG rc = kl::KeyOf(s, hKey, KEY_QUERY_VALUE, &k, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    // Values are numbered in the order they were first set, the vector's own order, which the file
    // keeps.
    if (dwIndex >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    const kl::RegValue& v = k->values[dwIndex];
    // The name is copied first; if it does not fit, neither type nor data is written.
    rc = kl::CopyName(kl::WideToAnsi(v.name.data(), static_cast<int>(v.name.size())), lpValueName, lpcchValueName);
    if (rc != ERROR_SUCCESS) return rc;
    if (lpType) *lpType = v.type;
    return kl::CopyData(kl::Presented(v, true), lpData, lpcbData);
  });
}

KLAPI LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) noexcept {
  return Guarded([&]() -> LONG {
    kl::Session s(true);
    if (s.status() != ERROR_SUCCESS) return s.status();
    kl::RegKey* k;
    LONG rc = kl::KeyOf(s, hKey, KEY_SET_VALUE, &k, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    std::u16string u = kl::Upper(kl::FromAnsi(lpValueName));
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
      if (kl::Upper(it->name) == u) {
        // Erasing makes the iterator invalid, so the loop must not go on. Names are unique within
        // a key, so there is no second match, and later values move down one index.
        k->values.erase(it);
        k->lastWrite = kl::Now();
        return s.Commit();
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

KLAPI LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) noexcept {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LONG {
    std::vector<std::u16string> parts;
    LONG rc = kl::SplitPath(kl::FromAnsi(lpSubKey), &parts);
    if (rc != ERROR_SUCCESS) return rc;
    kl::Session s(true);
    if (s.status() != ERROR_SUCCESS) return s.status();
    kl::RegKey* base;
    kl::OpenKey d;
    rc = kl::KeyOf(s, hKey, 0, &base, &d);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::u16string> full = d.path;
    full.insert(full.end(), parts.begin(), parts.end());
    // Reached with an empty path on a handle to a root. The erase below needs a last name and a
    // parent, which a root lacks.
    if (full.empty()) return ERROR_ACCESS_DENIED;  // a root key stays
    kl::RegKey* target = kl::Walk(s.tree(), d.root, full, false, nullptr);
    // An empty lpSubKey names the handle's own key, so its absence means that it was deleted;
    // otherwise the named subkey was not found.
    if (!target) return parts.empty() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    // A key with subkeys must be emptied from the bottom up. Its values do not prevent the
    // deletion and go with it.
    if (!target->subkeys.empty()) return ERROR_ACCESS_DENIED;
    std::vector<std::u16string> parentPath(full.begin(), full.end() - 1);
    // The parent exists because the target was just reached through it, so the result needs no
    // null check.
    kl::RegKey* parent = kl::Walk(s.tree(), d.root, parentPath, false, nullptr);
    // Destroys the key, so target must not be used afterwards. Handles still open on it get
    // ERROR_KEY_DELETED from KeyOf.
    parent->subkeys.erase(kl::Upper(full.back()));
    parent->lastWrite = kl::Now();
    return s.Commit();
  });
}

KLAPI LSTATUS KLTestRegistryInMemory(const char* pText, DWORD cbText) noexcept {
  return Guarded([&]() -> LONG {
    kl::RegState& s = kl::State();
    std::lock_guard<std::mutex> g(s.lock);
    if (!pText) {
      // Back to the file: dropping the tree and the cache mark makes the next Session read and
      // parse it. The handle table is left as it is in both directions.
      s.inMemory = false;
      s.cacheValid = false;
      s.tree.reset();
      s.memoryStatus = ERROR_SUCCESS;
      return ERROR_SUCCESS;
    }
    auto tree = std::make_unique<kl::Tree>();
    const bool parsed = kl::Parse(std::string(pText, cbText), tree.get());
    s.inMemory = true;
    s.cacheValid = false;
    // Parse may have filled part of the tree before it failed, so a bad text gets an empty one.
    // memoryStatus then makes each Session report ERROR_BADDB, which keeps writes out as well.
    s.tree = parsed ? std::move(tree) : std::make_unique<kl::Tree>();
    s.memoryStatus = parsed ? ERROR_SUCCESS : ERROR_BADDB;
    return s.memoryStatus;
  });
}

// lstr* string functions (lengths, copies, concatenation, word-order comparison)
// and wsprintf/wvsprintf with their 1024-character limit.
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "klcore/codepage.h"
#include "klcore/core.h"
#include "klwin/lstr.h"

namespace {

// Copies, compares and formats terminated strings, with shared templates serving the narrow and
// wide entry points. Comparisons turn both strings into sort keys and decide on the first level
// that differs, from base letters down to punctuation; narrow text is widened through the ANSI
// code page first. If making the keys throws, the plain code-unit order answers instead.
// Formatting walks the format once, draws arguments in order, builds the text in a bounded string
// and copies it to the caller's buffer at the end.
template <class Ch>
size_t Len(const Ch* s) {
  return std::char_traits<Ch>::length(s);
}

// The limit max includes the terminator: "abcdef" with max 4 gives "abc", and max 1 gives an empty
// string. With max of zero or less there is no room even for the terminator, so dst stays
// untouched.
template <class Ch>
Ch* CopyN(Ch* dst, const Ch* src, int max) {
  if (!dst || !src) return nullptr;
  if (max <= 0) return dst;
  int i = 0;
  for (; i < max - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

// Sort key of one character: class (0 symbols, 1 digits, 2 Latin letters, 3 other
// letters and characters), primary value, accent, case.
struct Key {
  int cls;
  WCHAR primary;
  WCHAR accent;
  int upper;
};

// Base letters of U+00C0..U+00FF (0: not a letter with a Latin base).
const char kLatin1Base[] =
    "AAAAAAACEEEEIIIIDNOOOOO\0OUUUUYPS"
    "AAAAAAACEEEEIIIIDNOOOOO\0OUUUUYPY";

// Hyphen and apostrophe count only when the strings are otherwise equal, so that
// "coop" and "co-op" sort next to each other.
bool Ignorable(WCHAR c) { return c == u'-' || c == u'\''; }

// Classes rank first, so "_" sorts before "1" and "1" before "a", whatever their code values.
Key KeyOf(WCHAR c) {
  WCHAR up = kl::UpperW(c);
  // Set just for characters that have a different lower-case form; digits and symbols stay 0 and
  // cannot decide the case level.
  int upper = (up == c && kl::LowerW(c) != c) ? 1 : 0;
  if (c >= u'0' && c <= u'9') return {1, c, 0, 0};
  if ((up >= u'A' && up <= u'Z')) return {2, up, 0, upper};
  if (c >= 0xC0 && c <= 0xFF && kLatin1Base[c - 0xC0]) {
    WCHAR base = static_cast<WCHAR>(kLatin1Base[c - 0xC0]);
    if (c == 0xDE || c == 0xFE) return {3, 0xDE, 0, upper};  // thorn has no base letter
    // The lower-case form serves as the accent value, so U+00C9 and U+00E9 share 0xE9 and differ
    // in case alone. A plain letter has accent 0 and therefore comes before its accented forms.
    return {2, base, kl::LowerW(c), upper};
  }
  // This capital lies outside the table's range; the accent 0xFF is what its small form U+00FF
  // gets there, which keeps the two a case pair.
  if (c == 0x178) return {2, u'Y', 0xFF, 1};
  if (c < 0xC0) return {0, c, 0, 0};
  return {3, up, 0, upper};
}

int Sign(long v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The levels run one after another over the whole string, so a base letter near the end outweighs
// an accent or a capital near the start. "Ab" comes before "ac" although its capital would place
// it later.
int Compare(const std::u16string& a, const std::u16string& b, bool ignoreCase) {
  std::vector<Key> ka, kb;
  for (WCHAR c : a) if (!Ignorable(c)) ka.push_back(KeyOf(c));
  for (WCHAR c : b) if (!Ignorable(c)) kb.push_back(KeyOf(c));
  size_t n = std::min(ka.size(), kb.size());
  for (size_t i = 0; i < n; ++i) {
    if (ka[i].cls != kb[i].cls) return Sign(ka[i].cls - kb[i].cls);
    if (ka[i].primary != kb[i].primary) return Sign(long{ka[i].primary} - long{kb[i].primary});
  }
  // Length is settled before accents: a string whose base letters are a prefix of the other's
  // comes first. From here on both key lists have n entries.
  if (ka.size() != kb.size()) return ka.size() < kb.size() ? -1 : 1;
  for (size_t i = 0; i < n; ++i) {
    if (ka[i].accent != kb[i].accent) return Sign(long{ka[i].accent} - long{kb[i].accent});
  }
  if (!ignoreCase) {
    for (size_t i = 0; i < n; ++i) {
      // A small letter has 0 and a capital 1, so "abc" comes before "aBc".
      if (ka[i].upper != kb[i].upper) return Sign(ka[i].upper - kb[i].upper);
    }
  }
  // Only hyphens and apostrophes (and, ignoring case, case) can still differ: the
  // string with fewer of them first, then the code order.
  size_t ia = 0, ib = 0;
  for (WCHAR c : a) ia += Ignorable(c);
  for (WCHAR c : b) ib += Ignorable(c);
  // "coop" and "co-op" have equal keys; with 0 against 1 ignorable characters, "coop" comes first.
  if (ia != ib) return ia < ib ? -1 : 1;
  std::u16string ra = a, rb = b;
  if (ignoreCase) {
    for (WCHAR& c : ra) c = kl::UpperW(c);
    for (WCHAR& c : rb) c = kl::UpperW(c);
  }
  // With equal counts the position decides: "co-op" precedes "coo-p", since at index 2 the hyphen
  // 0x2D is below "o". Equality is returned only if the strings match here, after case folding
  // when ignoreCase is set.
  return ra == rb ? 0 : (ra < rb ? -1 : 1);
}

// The answer of a comparison that cannot get memory for its sort keys: the order
// of the code units, so that different strings never compare equal.
template <class Ch>
int RawCompare(const Ch* a, const Ch* b) noexcept {
  // Null sorts before any string, even an empty one, and two nulls are equal. CompareA and
  // CompareW keep the same rule.
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  using U = std::make_unsigned_t<Ch>;
  for (;; ++a, ++b) {
    // Compared as unsigned because plain char may be signed, which would put bytes from 0x80 up
    // before the ASCII letters.
    if (*a != *b) return static_cast<U>(*a) < static_cast<U>(*b) ? -1 : 1;
    if (!*a) return 0;
  }
}

int CompareA(LPCSTR a, LPCSTR b, bool ignoreCase) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  return Compare(kl::AnsiToWide(a), kl::AnsiToWide(b), ignoreCase);
}

int CompareW(LPCWSTR a, LPCWSTR b, bool ignoreCase) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  return Compare(std::u16string(a), std::u16string(b), ignoreCase);
}

constexpr size_t kMaxOut = 1024;  // characters, the terminator included

// One formatter for both widths. Narrow text inside a wide format (and the other
// way round) is converted through the ANSI code page.
template <class Ch>
class Formatter {
 public:
  // Works on its own copy of the list, leaving the caller's va_list unadvanced. The destructor
  // ends that copy even when formatting throws.
  explicit Formatter(va_list args) { va_copy(args_, args); }
  ~Formatter() { va_end(args_); }

  std::basic_string<Ch> Run(const Ch* fmt) {
    // Stops at 1023 characters, which leaves one for the terminator. Specifications after that
    // point are not parsed and their arguments not fetched.
    while (*fmt && out_.size() < kMaxOut - 1) {
      if (*fmt != '%') {
        Put(*fmt++);
        continue;
      }
      ++fmt;
      fmt = Spec(fmt);
    }
    if (out_.size() > kMaxOut - 1) out_.resize(kMaxOut - 1);
    return out_;
  }

 private:
  // Text, padding and digits all pass through here, so a huge field width cannot push the output
  // over the limit.
  void Put(Ch c) {
    if (out_.size() < kMaxOut - 1) out_ += c;
  }

  // Left alignment overrides zero fill. For -42 in "%05d" the body is "-42" and signLen 1, so two
  // zeros go in after the sign: "-0042".
  void Field(const std::basic_string<Ch>& body, bool left, bool zero, int width, size_t signLen = 0) {
    size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    size_t pad = body.size() < w ? w - body.size() : 0;
    if (left) {
      for (Ch c : body) Put(c);
      for (size_t i = 0; i < pad; ++i) Put(' ');
    } else if (zero) {
      // Zeros go between the sign or prefix and the digits.
      for (size_t i = 0; i < signLen; ++i) Put(body[i]);
      for (size_t i = 0; i < pad; ++i) Put('0');
      for (size_t i = signLen; i < body.size(); ++i) Put(body[i]);
    } else {
      for (size_t i = 0; i < pad; ++i) Put(' ');
      for (Ch c : body) Put(c);
    }
  }

  // Copies byte by byte without a code page, which is right for its callers here: they pass
  // digits, signs, prefixes and "(null)", all ASCII.
  static std::basic_string<Ch> Widen(const std::string& s) {
    return std::basic_string<Ch>(s.begin(), s.end());
  }

  std::basic_string<Ch> NarrowArg(const char* s) {
    if (!s) return Widen("(null)");
    if constexpr (sizeof(Ch) == 1) return s;
    else return kl::AnsiToWide(s);
  }

  std::basic_string<Ch> WideArg(const WCHAR* s) {
    if (!s) return Widen("(null)");
    if constexpr (sizeof(Ch) == 1) return kl::WideToAnsi(s);
    else return s;
  }

  const Ch* Spec(const Ch* f) {
    bool left = false, zero = false, alt = false;
    // Flags may come in any order and repeat. A leading 0 is consumed here, so "%08x" means zero
    // fill with width 8.
    for (;; ++f) {
      if (*f == '-') left = true;
      else if (*f == '0') zero = true;
      else if (*f == '#') alt = true;
      else break;
    }
    int width = 0;
    while (*f >= '0' && *f <= '9') {
      // Growth stops once the value reaches 100000, so it stays below 1000000 and cannot overflow
      // an int, while the remaining digits are still skipped.
      if (width < 100000) width = width * 10 + (*f - '0');  // wider fields are cut at the limit anyway
      ++f;
    }
    // -1 means no precision was given, which differs from 0: "%.0s" and "%.s" print nothing, "%s"
    // the whole string.
    int prec = -1;
    if (*f == '.') {
      ++f;
      prec = 0;
      while (*f >= '0' && *f <= '9') {
        if (prec < 100000) prec = prec * 10 + (*f - '0');
        ++f;
      }
    }
    enum { None, Short, Long, Wide64 } size = None;
    if (*f == 'h') { size = Short; ++f; }
    else if (*f == 'l') { size = Long; ++f; }
    else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') { size = Wide64; f += 3; }
    Ch type = *f;
    // The format ended inside a specification. Returning the terminator itself makes Run stop
    // instead of reading past it.
    if (!type) return f;
    ++f;
    // In a narrow format 's'/'c' are narrow and 'S'/'C' wide; a wide format swaps
    // them; 'h' and 'l' force narrow and wide.
    bool wideFormat = sizeof(Ch) != 1;
    switch (type) {
      case 's': case 'S': {
        bool wide = size == Long || (size != Short && ((type == 's') == wideFormat));
        std::basic_string<Ch> s = wide ? WideArg(va_arg(args_, const WCHAR*)) : NarrowArg(va_arg(args_, const char*));
        // Precision cuts before the width pads: "%5.2s" of "abc" gives three spaces and "ab".
        if (prec >= 0 && s.size() > static_cast<size_t>(prec)) s.resize(static_cast<size_t>(prec));
        Field(s, left, false, width);
        return f;
      }
      case 'c': case 'C': {
        bool wide = size == Long || (size != Short && ((type == 'c') == wideFormat));
        // A character passed through variable arguments arrives promoted to int, so it must be
        // fetched as one and narrowed afterwards.
        int v = va_arg(args_, int);
        std::basic_string<Ch> s;
        if (wide) {
          WCHAR w[2] = {static_cast<WCHAR>(v), 0};
          s = WideArg(w);
        } else {
          char c[2] = {static_cast<char>(v), 0};
          s = NarrowArg(c);
        }
        // The conversions work on terminated strings and see a NUL as empty. The restored
        // character counts in the returned length, though C string functions will stop at it.
        if (s.empty()) s.assign(1, Ch(0));  // a NUL character is written as such
        Field(s, left, false, width);
        return f;
      }
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'p': {
        unsigned long long mag;
        bool neg = false;
        if (type == 'p') {
          mag = reinterpret_cast<ULONG_PTR>(va_arg(args_, void*));
          type = 'X';
          // Pointers print as at least 8 upper-case digits, with no prefix unless # is given. An
          // explicit precision replaces the 8.
          if (prec < 0) prec = 8;
        } else if (size == Wide64) {
          long long v = va_arg(args_, long long);
          neg = (type == 'd' || type == 'i') && v < 0;
          // Negating in unsigned arithmetic also covers the most negative value, whose magnitude
          // does not fit in a signed long long.
          mag = neg ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        } else {
          // The l size reads an int just like no size at all; only I64 fetches eight bytes.
          // Fetching the wrong size would throw off the arguments that follow.
          int v = va_arg(args_, int);
          // Just the low 16 bits count with h: 65535 prints as -1 with "%hd" and as 65535 with
          // "%hu".
          if (size == Short) v = (type == 'd' || type == 'i') ? static_cast<short>(v) : static_cast<unsigned short>(v);
          neg = (type == 'd' || type == 'i') && v < 0;
          mag = (type == 'd' || type == 'i') ? (neg ? 0ull - static_cast<long long>(v) : static_cast<unsigned long long>(v))
                                              : static_cast<unsigned long long>(static_cast<unsigned>(v));
        }
        unsigned base = (type == 'x' || type == 'X') ? 16 : 10;
        const char* digits = type == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        std::string d;
        // The test comes after the digit, so zero still yields "0", even with precision 0.
        do {
          d.insert(d.begin(), digits[mag % base]);
          mag /= base;
        } while (mag);
        if (prec >= 0 && d.size() < static_cast<size_t>(prec)) d.insert(0, static_cast<size_t>(prec) - d.size(), '0');
        std::string prefix = neg ? "-" : "";
        // Zero gets no prefix. The prefix length goes to Field as signLen, so 255 in "%#06x"
        // becomes "0x00ff".
        if (alt && base == 16 && d.find_first_not_of('0') != std::string::npos) prefix += type == 'x' ? "0x" : "0X";
        Field(Widen(prefix + d), left, zero, width, prefix.size());
        return f;
      }
      default:
        Put(type);  // "%%" and unknown types write the character itself
        return f;
    }
  }

  va_list args_;
  std::basic_string<Ch> out_;
};

// The buffer must hold the whole result, up to 1024 characters with the terminator, since its size
// is not known here. It is written only after formatting is complete, so it may also be one of the
// arguments, as in appending to itself with "%s!". The returned count leaves out the terminator.
template <class Ch>
int Format(Ch* out, const Ch* fmt, va_list args) {
  if (!out || !fmt) return kl::Fail(ERROR_INVALID_PARAMETER, 0);
  Formatter<Ch> f(args);
  std::basic_string<Ch> s = f.Run(fmt);
  std::memcpy(out, s.c_str(), (s.size() + 1) * sizeof(Ch));
  return static_cast<int>(s.size());
}

}  // namespace

// A null pointer counts as an empty string.
KLAPI int lstrlenA(LPCSTR lpString) noexcept { return lpString ? static_cast<int>(Len(lpString)) : 0; }
KLAPI int lstrlenW(LPCWSTR lpString) noexcept { return lpString ? static_cast<int>(Len(lpString)) : 0; }

KLAPI LPSTR lstrcpyA(LPSTR lpString1, LPCSTR lpString2) noexcept {
  if (!lpString1 || !lpString2) return nullptr;
  // The length is measured before anything moves and memmove allows overlap, so source and
  // destination may share memory.
  std::memmove(lpString1, lpString2, Len(lpString2) + 1);
  return lpString1;
}

KLAPI LPWSTR lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2) noexcept {
  if (!lpString1 || !lpString2) return nullptr;
  std::memmove(lpString1, lpString2, (Len(lpString2) + 1) * sizeof(WCHAR));
  return lpString1;
}

KLAPI LPSTR lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) noexcept {
  return CopyN(lpString1, lpString2, iMaxLength);
}
KLAPI LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) noexcept {
  return CopyN(lpString1, lpString2, iMaxLength);
}

KLAPI LPSTR lstrcatA(LPSTR lpString1, LPCSTR lpString2) noexcept {
  if (!lpString1 || !lpString2) return nullptr;
  // Both lengths are taken before the move, so appending a string to itself ends properly: "ab"
  // becomes "abab". The destination must already be terminated and have room for both texts.
  std::memmove(lpString1 + Len(lpString1), lpString2, Len(lpString2) + 1);
  return lpString1;
}

KLAPI LPWSTR lstrcatW(LPWSTR lpString1, LPCWSTR lpString2) noexcept {
  if (!lpString1 || !lpString2) return nullptr;
  // The offset counts characters but the size counts bytes, hence the factor on the length alone.
  std::memmove(lpString1 + Len(lpString1), lpString2, (Len(lpString2) + 1) * sizeof(WCHAR));
  return lpString1;
}

KLAPI int lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) noexcept try {
  return CompareA(lpString1, lpString2, false);
} KL_CATCH(RawCompare(lpString1, lpString2))
KLAPI int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) noexcept try {
  return CompareW(lpString1, lpString2, false);
} KL_CATCH(RawCompare(lpString1, lpString2))
KLAPI int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) noexcept try {
  return CompareA(lpString1, lpString2, true);
} KL_CATCH(RawCompare(lpString1, lpString2))
KLAPI int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) noexcept try {
  return CompareW(lpString1, lpString2, true);
} KL_CATCH(RawCompare(lpString1, lpString2))

KLAPI int wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist) noexcept try {
  return Format(lpOut, lpFmt, arglist);
} KL_CATCH(0)
KLAPI int wvsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, va_list arglist) noexcept try {
  return Format(lpOut, lpFmt, arglist);
} KL_CATCH(0)

KLAPI int wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) noexcept try {
  va_list ap;
  va_start(ap, lpFmt);
  int n = Format(lpOut, lpFmt, ap);
  va_end(ap);
  return n;
} KL_CATCH(0)

KLAPI int wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...) noexcept try {
  va_list ap;
  va_start(ap, lpFmt);
  int n = Format(lpOut, lpFmt, ap);
  va_end(ap);
  return n;
} KL_CATCH(0)

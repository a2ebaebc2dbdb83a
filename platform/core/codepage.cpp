// Code pages through iconv: per-code-page tables built on first use (bytes and
// byte pairs to UTF-16, UTF-16 back), MultiByteToWideChar, WideCharToMultiByte,
// lead bytes, GetACP/GetOEMCP, language ids, CharNext/CharPrev, case mapping and the
// engine's conversions.
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "klcore/codepage.h"
#include "klcore/core.h"
#include "klwin/codepage.h"

namespace kl {
namespace {

// This value lies outside the 16-bit codes the tables hold, so it can't collide with a real byte
// or byte pair. It also fails any "code <= 0xFF" test, which lets MapAnsiChar reject it without a
// separate check.
constexpr uint32_t kUnmapped = 0xFFFFFFFFu;

// One code page: what every byte and byte pair decodes to and what every UTF-16
// code unit encodes to. Tables are built once from iconv and never change, so
// readers need no lock.
struct CodePage {
  UINT cp = 0;
  // Set as soon as Build finds one lead byte. Only then are the pair table and the iconv-driven
  // reverse table filled, so pair stays empty for single-byte pages.
  bool dbcs = false;
  // A byte marked here has no entry of its own in single, which keeps its zero. Readers test lead
  // before they use single.
  bool lead[256] = {};
  WCHAR single[256] = {};         // single bytes (never unmapped: see Build)
  std::vector<WCHAR> pair;        // (lead << 8 | trail) -> UTF-16, 0 = unmapped
  std::vector<uint32_t> encode;   // UTF-16 unit -> byte or (lead << 8 | trail)
  WCHAR uniDefault = u'?';        // what an unmapped byte pair decodes to
  BYTE defaultChar = '?';
};

// Process-wide state. The mutex guards the page map and both test overrides, but not the contents
// of a finished CodePage.
struct Settings {
  std::mutex lock;
  std::map<UINT, std::unique_ptr<CodePage>> pages;  // nullptr: iconv does not know it
  // Zero means no override, so AnsiCodePage goes on to the environment. testLang works the same
  // way for LangId.
  UINT testAcp = 0;
  LANGID testLang = 0;
};

// The object is allocated once and never deleted, so table pointers handed out by Table stay valid
// even while other static objects are being destroyed. Initialisation of the local static is
// thread-safe in C++11 and later.
Settings& State() {
  static Settings* s = new Settings;
  return *s;
}

// Decodes bytes with iconv into UTF-16 units; false when iconv rejects them or
// they are incomplete (*incomplete set).
bool Decode(iconv_t cd, const BYTE* in, size_t n, std::u16string* out, bool* incomplete) {
  // Puts the descriptor back in its initial state. Build reuses one descriptor for many probes,
  // and a rejected or partial sequence must not affect the next one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char16_t buf[8];
  char* ip = reinterpret_cast<char*>(const_cast<BYTE*>(in));
  size_t il = n;
  char* op = reinterpret_cast<char*>(buf);
  size_t ol = sizeof buf;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  // EINVAL is how iconv reports input that ends inside a character. For a one-byte probe this is
  // what reveals a lead byte. errno is read straight after the call, before anything else can
  // change it.
  if (incomplete) *incomplete = (r == static_cast<size_t>(-1) && errno == EINVAL);
  if (r == static_cast<size_t>(-1) || il != 0) return false;
  // iconv lowers ol by the bytes it wrote, so the difference halved is the number of UTF-16 units.
  // One unit leaves ol at 14, and (16 - 14) / 2 = 1.
  out->assign(buf, (sizeof buf - ol) / 2);
  return true;
}

// Tries several spellings of the page name and returns the first that iconv accepts, for example
// "CP1252" before "IBM1252". The caller must close the descriptor. UTF-16LE is named with its byte
// order so that no byte order mark is written into the output.
iconv_t OpenConverter(UINT cp, bool toUnicode) {
  const char* prefixes[] = {"CP", "IBM", "WINDOWS-"};
  for (const char* p : prefixes) {
    std::string name = p + std::to_string(cp);
    iconv_t cd = toUnicode ? iconv_open("UTF-16LE", name.c_str()) : iconv_open(name.c_str(), "UTF-16LE");
    if (cd != reinterpret_cast<iconv_t>(-1)) return cd;
  }
  return reinterpret_cast<iconv_t>(-1);
}

// Probes iconv with each single byte, then with each byte pair under a lead byte, and derives the
// reverse table from the results. The order of the encode passes sets priority: iconv's own choice
// first, then pairs it would not write, and finally single bytes, which overwrite both. Returns
// nullptr if no decoder opens.
std::unique_ptr<CodePage> Build(UINT cp) {
  iconv_t dec = OpenConverter(cp, true);
  if (dec == reinterpret_cast<iconv_t>(-1)) return nullptr;
  auto page = std::make_unique<CodePage>();
  page->cp = cp;
  std::u16string u;
  for (int b = 0; b < 256; ++b) {
    BYTE byte = static_cast<BYTE>(b);
    bool incomplete = false;
    // Exactly one unit is required because the tables store one WCHAR per code. A byte that
    // decodes to a surrogate pair or to several characters is not accepted here.
    if (Decode(dec, &byte, 1, &u, &incomplete) && u.size() == 1) {
      page->single[b] = u[0];
    } else if (incomplete && b >= 0x80) {
      page->lead[b] = true;
      page->dbcs = true;
    } else {
      // Bytes the code page leaves undefined decode to the code unit of the same
      // value, as the system's own tables do (0x81 in 1252 is U+0081).
      page->single[b] = static_cast<WCHAR>(b);
    }
  }
  page->encode.assign(0x10000, kUnmapped);
  if (page->dbcs) {
    // Page 932 uses the katakana middle dot for undecodable pairs; the other double-byte pages use
    // a question mark.
    page->uniDefault = cp == 932 ? u'\u30FB' : u'?';
    page->pair.assign(0x10000, 0);
    for (int l = 0x80; l < 256; ++l) {
      if (!page->lead[l]) continue;
      // Trail value 0 is left out so that a lead byte can never pair with a string terminator.
      // DecodeTable relies on the same rule.
      for (int t = 1; t < 256; ++t) {
        BYTE two[2] = {static_cast<BYTE>(l), static_cast<BYTE>(t)};
        // A pair that fails or yields more than one unit keeps the 0 from the assign above, which
        // DecodeTable reads as unmapped.
        if (Decode(dec, two, 2, &u, nullptr) && u.size() == 1) page->pair[(l << 8) | t] = u[0];
      }
    }
    // The reverse direction comes from iconv too: where several byte pairs decode
    // to one character it knows which one the code page writes.
    iconv_t enc = OpenConverter(cp, false);
    // If the encoder can't be opened, the table is still usable: the passes below fill encode from
    // the decoded pairs and single bytes alone.
    if (enc != reinterpret_cast<iconv_t>(-1)) {
      for (uint32_t c = 0; c < 0x10000; ++c) {
        // A surrogate is half a character and can't be encoded alone, so its entry stays
        // kUnmapped.
        if (c >= 0xD800 && c < 0xE000) continue;
        iconv(enc, nullptr, nullptr, nullptr, nullptr);
        char16_t unit = static_cast<char16_t>(c);
        char* ip = reinterpret_cast<char*>(&unit);
        size_t il = 2;
        BYTE outb[4];
        char* op = reinterpret_cast<char*>(outb);
        size_t ol = sizeof outb;
        if (iconv(enc, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) continue;
        size_t n = sizeof outb - ol;
        // The output is stored only if it agrees with the lead bytes found while decoding: one
        // byte that is not a lead, or two bytes starting with one. Longer output, such as shift
        // sequences, is ignored, so what EncodeTable writes can be split again by DecodeTable.
        if (n == 1 && !page->lead[outb[0]]) page->encode[c] = outb[0];
        else if (n == 2 && page->lead[outb[0]]) page->encode[c] = (uint32_t{outb[0]} << 8) | outb[1];
      }
      iconv_close(enc);
    }
    // Anything decodable that iconv would not encode still round-trips.
    for (uint32_t code = 0; code < 0x10000; ++code) {
      WCHAR w = page->pair[code];
      // Only empty entries are filled, so iconv's choice stands. Codes are visited in ascending
      // order, so if several pairs decode to the same character, the lowest pair is kept.
      if (w && page->encode[w] == kUnmapped) page->encode[w] = code;
    }
  }
  // Counting down makes the lowest byte win when two bytes decode to the same unit, since the
  // later write replaces the earlier one. Running after the pair passes also makes a one-byte form
  // win over a two-byte form.
  for (int b = 255; b >= 0; --b) {
    if (!page->lead[b]) page->encode[page->single[b]] = static_cast<uint32_t>(b);
  }
  iconv_close(dec);
  return page;
}

// A 16-bit setting from the environment: the named variable's value from 1 to 65535,
// else the default.
unsigned long FromEnvironment(const char* name, unsigned long fallback) {
  const char* env = std::getenv(name);
  if (env && *env) {
    // Base 0 accepts decimal and 0x-prefixed hexadecimal, so 1033 and 0x0409 give the same
    // language id. Text that isn't a number parses as 0 and takes the fallback, as does 70000,
    // which is over the limit.
    unsigned long v = std::strtoul(env, nullptr, 0);
    if (v > 0 && v < 0x10000) return v;
  }
  return fallback;
}

// The test override wins over KL_ACP, and KL_ACP over 1252. The result isn't cached, so a change
// takes effect on the next call. It takes the State lock, so a caller must not already hold it.
UINT AnsiCodePage() {
  Settings& s = State();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.testAcp) return s.testAcp;
  }
  return static_cast<UINT>(FromEnvironment("KL_ACP", 1252));
}

// Pairs an ANSI page with its OEM counterpart, as in 1252 to 437. A page not listed, including
// UTF-8, serves as its own OEM page.
UINT OemFor(UINT acp) {
  switch (acp) {
    case 1250: return 852;
    case 1251: return 866;
    case 1252: return 437;
    case 1253: return 737;
    case 1254: return 857;
    case 1255: return 862;
    case 1256: return 720;
    case 1257: return 775;
    default: return acp;  // 874, 932, 936, 949, 950, 1258: OEM and ANSI agree
  }
}

// The table of a code page (CP_ACP and friends resolved); nullptr for CP_UTF8 and
// for code pages iconv does not know.
const CodePage* Table(UINT cp) {
  // This must come before the lock below: resolving CP_ACP calls AnsiCodePage, which takes the
  // same non-recursive mutex.
  cp = ResolveCodePage(cp);
  if (cp == CP_UTF8 || cp == CP_UTF7) return nullptr;
  Settings& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.pages.find(cp);
  // Build runs under the lock, so two threads can't build the same page, though lookups of other
  // pages wait meanwhile. A nullptr result is stored too, so an unknown page is not probed again.
  if (it == s.pages.end()) it = s.pages.emplace(cp, Build(cp)).first;
  // The raw pointer outlives the lock because entries are never erased or replaced, and the map
  // owns each page through a unique_ptr that keeps its address stable.
  return it->second.get();
}

// Decoded text or the reason it failed.
enum class Status { Ok, Invalid };

// UTF-8 to UTF-16. Invalid sequences (overlong, surrogates, above U+10FFFF,
// truncated) give U+FFFD per offending byte, or Invalid when strict.
Status DecodeUtf8(const BYTE* s, size_t n, bool strict, std::u16string* out) {
  for (size_t i = 0; i < n;) {
    BYTE b = s[i];
    if (b < 0x80) {
      out->push_back(b);
      ++i;
      continue;
    }
    // Lead byte: how many continuation bytes follow and the range the first of
    // them must lie in (which excludes overlong forms, surrogates and values
    // above U+10FFFF).
    size_t extra = 0;
    BYTE lo = 0x80, hi = 0xBF;
    uint32_t c = 0;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII. They keep
    // extra at 0 and are treated as invalid, as are stray continuation bytes.
    if (b >= 0xC2 && b <= 0xDF) { extra = 1; c = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { extra = 2; c = b & 0x0F; if (b == 0xE0) lo = 0xA0; if (b == 0xED) hi = 0x9F; }
    else if (b >= 0xF0 && b <= 0xF4) { extra = 3; c = b & 0x07; if (b == 0xF0) lo = 0x90; if (b == 0xF4) hi = 0x8F; }
    size_t good = 0;  // continuation bytes that fit so far
    while (extra > 0 && good < extra && i + 1 + good < n) {
      BYTE t = s[i + 1 + good];
      BYTE tlo = good == 0 ? lo : 0x80, thi = good == 0 ? hi : 0xBF;
      if (t < tlo || t > thi) break;
      // Each continuation byte adds six bits. For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC.
      c = (c << 6) | (t & 0x3F);
      ++good;
    }
    if (extra == 0 || good < extra) {
      // One replacement for the lead byte and the part of its sequence that was right.
      if (strict) return Status::Invalid;
      out->push_back(u'\uFFFD');
      // Skips only the bytes that fitted, so the byte that broke the sequence is examined again as
      // a new start. E2 82 41 gives one U+FFFD and then 'A', while ED A0 80 gives three, because
      // A0 is out of range after ED.
      i += 1 + good;
      continue;
    }
    if (c >= 0x10000) {
      // Splits the value into a surrogate pair. U+1F600 leaves 0xF600, whose upper ten bits 0x3D
      // give D83D and whose lower ten bits 0x200 give DE00.
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
    i += extra + 1;
  }
  return Status::Ok;
}

// Walks the bytes with the page's tables and appends one unit per single byte or pair. In strict
// mode it stops at the first bad pair and leaves what it has already appended in out, so callers
// must go by the status.
Status DecodeTable(const CodePage& page, const BYTE* s, size_t n, bool strict, std::u16string* out) {
  for (size_t i = 0; i < n; ++i) {
    BYTE b = s[i];
    if (!page.lead[b]) {
      out->push_back(page.single[b]);
      continue;
    }
    // A lead byte at the end of the input or before a NUL stands alone.
    if (i + 1 >= n || s[i + 1] == 0) {
      if (strict) return Status::Invalid;
      out->push_back(page.uniDefault);
      continue;
    }
    WCHAR w = page.pair[(b << 8) | s[i + 1]];
    // The trail byte is consumed even if the pair turns out to be unmapped, so a bad pair yields
    // one default character, not a default plus a stray trail.
    ++i;
    if (!w) {
      if (strict) return Status::Invalid;
      w = page.uniDefault;
    }
    out->push_back(w);
  }
  return Status::Ok;
}

// Joins valid surrogate pairs and writes one to four bytes per character. A lone surrogate becomes
// U+FFFD, or ends the conversion with Invalid when strict.
Status EncodeUtf8(const WCHAR* s, size_t n, bool strict, std::string* out) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // Reverses the split done in DecodeUtf8: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The extra increment below keeps the low half from being read again as a lone
      // surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      if (strict) return Status::Invalid;
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // The leading byte takes the bits above the low six. U+00E9 gives C0 | 3 = C3, and the next
      // line gives 80 | 29 = A9.
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return Status::Ok;
}

// Encodes through the table; unmapped units become defaultBytes and set *usedDefault.
void EncodeTable(const CodePage& page, const WCHAR* s, size_t n, const std::string& defaultBytes,
                 bool* usedDefault, std::string* out) {
  for (size_t i = 0; i < n; ++i) {
    // Lookup is per UTF-16 unit, so a character outside the BMP counts as two unmapped units and
    // produces the default bytes twice.
    uint32_t code = page.encode[s[i]];
    if (code == kUnmapped) {
      *out += defaultBytes;
      *usedDefault = true;
    } else if (code > 0xFF) {
      // Lead bytes are 0x80 or higher, so a pair code is always above 0xFF and its size alone
      // tells it from a single byte.
      out->push_back(static_cast<char>(code >> 8));
      out->push_back(static_cast<char>(code & 0xFF));
    } else {
      out->push_back(static_cast<char>(code));
    }
  }
}

// Same precedence as AnsiCodePage: test override, then KL_LANGID, then 0x0409. The language is
// independent of the code page, so setting one does not change the other.
LANGID LangId() {
  Settings& s = State();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.testLang) return s.testLang;
  }
  return static_cast<LANGID>(FromEnvironment("KL_LANGID", 0x0409));
}

}  // namespace

// Turns the symbolic values into real page numbers. A real number comes back unchanged, so Table
// can be given a page that was already resolved.
UINT ResolveCodePage(UINT cp) {
  switch (cp) {
    case CP_ACP: case CP_THREAD_ACP: return AnsiCodePage();
    case CP_OEMCP: return OemFor(AnsiCodePage());
    case CP_MACCP: return 10000;
    default: return cp;
  }
}

// False for every byte when the page has no table, which includes UTF-8. Its multi-byte sequences
// are therefore not treated as lead and trail pairs.
bool IsLeadByte(UINT cp, BYTE b) {
  const CodePage* page = Table(cp);
  return page && page->lead[b];
}

// A negative length means up to the terminator, which is not converted, unlike -1 in
// MultiByteToWideChar. Null gives an empty string. If the ANSI page has no table, the bytes are
// read as UTF-8.
std::u16string AnsiToWide(const char* s, int len) {
  std::u16string out;
  if (!s) return out;
  size_t n = len < 0 ? std::strlen(s) : static_cast<size_t>(len);
  const BYTE* b = reinterpret_cast<const BYTE*>(s);
  if (const CodePage* page = Table(CP_ACP)) DecodeTable(*page, b, n, false, &out);
  else DecodeUtf8(b, n, false, &out);
  return out;
}

// Counterpart of AnsiToWide with the same length and null rules. Whether the default character was
// used is not reported to the caller.
std::string WideToAnsi(const WCHAR* s, int len) {
  std::string out;
  if (!s) return out;
  size_t n = len < 0 ? std::char_traits<char16_t>::length(s) : static_cast<size_t>(len);
  bool used = false;
  if (const CodePage* page = Table(CP_ACP)) EncodeTable(*page, s, n, std::string(1, static_cast<char>(page->defaultChar)), &used, &out);
  else EncodeUtf8(s, n, false, &out);
  return out;
}

// Maps one unit to one unit using fixed ranges, without regard to locale. The result always fits
// in place, which CaseW and the buffer functions depend on. Characters outside the ranges are
// returned unchanged.
WCHAR UpperW(WCHAR c) {
  if (c >= u'a' && c <= u'z') return static_cast<WCHAR>(c - 32);
  if (c < 0x80) return c;
  // 0xF7 is the division sign, which sits among the Latin-1 small letters but has no upper case.
  // LowerW leaves out the multiplication sign 0xD7 for the same reason.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<WCHAR>(c - 32);
  if (c == 0xFF) return 0x178;
  if (c == 0xB5) return 0x39C;
  // Latin Extended-A: pairs (even upper, odd lower) except 0x138 and the run
  // 0x139..0x148 and 0x179..0x17E where the upper case is odd.
  if (c >= 0x100 && c <= 0x17F) {
    // In these runs the odd code is the capital: 0x17A is even and becomes 0x179, while 0x179
    // stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<WCHAR>(c - 1);
    if (c == 0x131) return u'I';
    if (c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c & 1) ? static_cast<WCHAR>(c - 1) : c;
  }
  if (c == 0x192) return 0x191;
  // Final sigma 0x3C2 is excluded because subtracting 32 would give 0x3A2, which is unassigned.
  // The next line maps it to the ordinary capital sigma.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<WCHAR>(c - 32);
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return static_cast<WCHAR>(c - 32);
  if (c >= 0x450 && c <= 0x45F) return static_cast<WCHAR>(c - 80);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<WCHAR>(c - 32);
  return c;
}

// Mirrors UpperW but does not undo every mapping: final sigma goes up to 0x3A3 and comes back down
// as 0x3C3.
WCHAR LowerW(WCHAR c) {
  if (c >= u'A' && c <= u'Z') return static_cast<WCHAR>(c + 32);
  if (c < 0x80) return c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<WCHAR>(c + 32);
  // Must precede the Latin Extended-A block, where the even value 0x178 would be taken for the
  // capital of 0x179.
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? static_cast<WCHAR>(c + 1) : c;
    if (c == 0x130) return u'i';
    if (c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c & 1) ? c : static_cast<WCHAR>(c + 1);
  }
  if (c == 0x191) return 0x192;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<WCHAR>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<WCHAR>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<WCHAR>(c + 80);
  if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<WCHAR>(c + 32);
  return c;
}

}  // namespace kl

using kl::Fail;

KLAPI int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                              LPWSTR lpWideCharStr, int cchWideChar) noexcept try {
  // Lengths must be positive or exactly -1. A null output pointer is accepted only with a zero
  // size, which asks for the required length.
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr)) {
    return Fail(ERROR_INVALID_PARAMETER, 0);
  }
  UINT cp = kl::ResolveCodePage(CodePage);
  bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
  // With -1 the terminator is counted and converted, so the output is terminated and the result
  // includes it. With an explicit length nothing is appended.
  size_t n = cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const BYTE* in = reinterpret_cast<const BYTE*>(lpMultiByteStr);
  std::u16string out;
  kl::Status st;
  if (cp == CP_UTF8) {
    // UTF-8 accepts only the strict flag, whereas table pages also allow the composition and glyph
    // flags. Those pass the check but do not alter the conversion.
    if (dwFlags & ~MB_ERR_INVALID_CHARS) return Fail(ERROR_INVALID_FLAGS, 0);
    st = kl::DecodeUtf8(in, n, strict, &out);
  } else {
    if (dwFlags & ~(MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS) ||
        ((dwFlags & MB_PRECOMPOSED) && (dwFlags & MB_COMPOSITE))) {
      return Fail(ERROR_INVALID_FLAGS, 0);
    }
    const kl::CodePage* page = kl::Table(cp);
    if (!page) return Fail(ERROR_INVALID_PARAMETER, 0);
    st = kl::DecodeTable(*page, in, n, strict, &out);
  }
  if (st != kl::Status::Ok) return Fail(ERROR_NO_UNICODE_TRANSLATION, 0);
  if (cchWideChar == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cchWideChar)) {
    // The buffer is filled as far as it goes before the call fails, so on this error the caller
    // holds a truncated result without an added terminator.
    std::memcpy(lpWideCharStr, out.data(), static_cast<size_t>(cchWideChar) * 2);
    return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
  }
  std::memcpy(lpWideCharStr, out.data(), out.size() * 2);
  return static_cast<int>(out.size());
} KL_CATCH(0)

KLAPI int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                              LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                              LPBOOL lpUsedDefaultChar) noexcept try {
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr)) {
    return Fail(ERROR_INVALID_PARAMETER, 0);
  }
  UINT cp = kl::ResolveCodePage(CodePage);
  size_t n = cchWideChar < 0 ? std::char_traits<char16_t>::length(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  std::string out;
  if (cp == CP_UTF8) {
    // Replacement in UTF-8 is fixed at U+FFFD, so a caller-supplied default character or a
    // used-default flag is refused instead of ignored.
    if (lpDefaultChar || lpUsedDefaultChar) return Fail(ERROR_INVALID_PARAMETER, 0);
    if (dwFlags & ~WC_ERR_INVALID_CHARS) return Fail(ERROR_INVALID_FLAGS, 0);
    if (kl::EncodeUtf8(lpWideCharStr, n, (dwFlags & WC_ERR_INVALID_CHARS) != 0, &out) != kl::Status::Ok) {
      return Fail(ERROR_NO_UNICODE_TRANSLATION, 0);
    }
  } else {
    if (dwFlags & ~(WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_COMPOSITECHECK | WC_NO_BEST_FIT_CHARS)) {
      return Fail(ERROR_INVALID_FLAGS, 0);
    }
    const kl::CodePage* page = kl::Table(cp);
    if (!page) return Fail(ERROR_INVALID_PARAMETER, 0);
    std::string def(1, static_cast<char>(page->defaultChar));
    if (lpDefaultChar && *lpDefaultChar) {
      BYTE b0 = static_cast<BYTE>(lpDefaultChar[0]);
      // Takes two bytes only when the first is a lead byte of this page and a second exists. An
      // empty string is skipped above, which leaves the page's own default character.
      def.assign(lpDefaultChar, page->lead[b0] && lpDefaultChar[1] ? 2 : 1);
    }
    bool used = false;
    kl::EncodeTable(*page, lpWideCharStr, n, def, &used, &out);
    if (lpUsedDefaultChar) *lpUsedDefaultChar = used ? TRUE : FALSE;
  }
  // The whole conversion has already run, so a size query returns the exact byte count and has
  // also set the used-default flag.
  if (cbMultiByte == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cbMultiByte)) {
    std::memcpy(lpMultiByteStr, out.data(), static_cast<size_t>(cbMultiByte));
    return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
  }
  std::memcpy(lpMultiByteStr, out.data(), out.size());
  return static_cast<int>(out.size());
} KL_CATCH(0)

KLAPI BOOL IsValidCodePage(UINT CodePage) noexcept try {
  if (CodePage == CP_UTF8) return TRUE;
  if (CodePage <= CP_THREAD_ACP) return FALSE;  // only real code page numbers
  return kl::Table(CodePage) ? TRUE : FALSE;
} KL_CATCH(FALSE)

KLAPI BOOL GetCPInfo(UINT CodePage, LPCPINFO lpCPInfo) noexcept try {
  if (!lpCPInfo) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Cleared before the page is checked, so the structure is zeroed even when the call fails. The
  // zeros also end the LeadByte list after the last range written.
  std::memset(lpCPInfo, 0, sizeof *lpCPInfo);
  UINT cp = kl::ResolveCodePage(CodePage);
  if (cp == CP_UTF8) {
    lpCPInfo->MaxCharSize = 4;
    lpCPInfo->DefaultChar[0] = '?';
    return TRUE;
  }
  const kl::CodePage* page = kl::Table(cp);
  if (!page) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  lpCPInfo->MaxCharSize = page->dbcs ? 2 : 1;
  lpCPInfo->DefaultChar[0] = page->defaultChar;
  int k = 0;
  // Collects runs of lead bytes as first and last pairs. Leads 0x81 to 0x9F and 0xE0 to 0xFC would
  // be stored as 81 9F E0 FC. The bound on k makes sure both bytes of a range fit.
  for (int b = 0; b < 256 && k + 1 < MAX_LEADBYTES;) {
    if (!page->lead[b]) { ++b; continue; }
    int e = b;
    while (e + 1 < 256 && page->lead[e + 1]) ++e;
    lpCPInfo->LeadByte[k++] = static_cast<BYTE>(b);
    lpCPInfo->LeadByte[k++] = static_cast<BYTE>(e);
    b = e + 1;
  }
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL IsDBCSLeadByte(BYTE TestChar) noexcept try {
  return kl::IsLeadByte(CP_ACP, TestChar) ? TRUE : FALSE;
} KL_CATCH(FALSE)

KLAPI BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar) noexcept try {
  return kl::IsLeadByte(CodePage, TestChar) ? TRUE : FALSE;
} KL_CATCH(FALSE)

KLAPI UINT GetACP(void) noexcept try { return kl::AnsiCodePage(); } KL_CATCH(1252u)
KLAPI UINT GetOEMCP(void) noexcept try { return kl::OemFor(kl::AnsiCodePage()); } KL_CATCH(437u)
KLAPI LANGID GetUserDefaultLangID(void) noexcept try { return kl::LangId(); } KL_CATCH(static_cast<LANGID>(0x0409))
KLAPI LANGID GetSystemDefaultLangID(void) noexcept try { return kl::LangId(); } KL_CATCH(static_cast<LANGID>(0x0409))
KLAPI LCID GetUserDefaultLCID(void) noexcept try {
  return MAKELCID(kl::LangId(), SORT_DEFAULT);
} KL_CATCH(MAKELCID(0x0409, SORT_DEFAULT))
KLAPI LCID GetSystemDefaultLCID(void) noexcept try {
  return MAKELCID(kl::LangId(), SORT_DEFAULT);
} KL_CATCH(MAKELCID(0x0409, SORT_DEFAULT))
KLAPI LCID GetThreadLocale(void) noexcept try {
  return MAKELCID(kl::LangId(), SORT_DEFAULT);
} KL_CATCH(MAKELCID(0x0409, SORT_DEFAULT))

KLAPI LPSTR CharNextA(LPCSTR lpsz) noexcept {
  if (!lpsz || !*lpsz) return const_cast<LPSTR>(lpsz);
  // Requires a non-NUL second byte, so a lead byte just before the terminator counts as one
  // character and the pointer can't step past the end.
  if (IsDBCSLeadByte(static_cast<BYTE>(*lpsz)) && lpsz[1]) return const_cast<LPSTR>(lpsz + 2);
  return const_cast<LPSTR>(lpsz + 1);
}

// Walks forward with CharNextA until the next step would reach lpszCurrent. If that points into
// the middle of a pair, the result is the start of that pair. A position at or before the start
// returns the start.
KLAPI LPSTR CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent) noexcept {
  if (!lpszStart || !lpszCurrent || lpszCurrent <= lpszStart) return const_cast<LPSTR>(lpszStart);
  // Only a walk from the start knows where characters begin.
  LPCSTR p = lpszStart;
  for (;;) {
    LPCSTR next = CharNextA(p);
    // CharNextA returns its argument at a NUL, so the second test ends the loop when the string
    // stops before lpszCurrent.
    if (next >= lpszCurrent || next == p) return const_cast<LPSTR>(p);
    p = next;
  }
}

KLAPI LPWSTR CharNextW(LPCWSTR lpsz) noexcept {
  if (!lpsz || !*lpsz) return const_cast<LPWSTR>(lpsz);
  return const_cast<LPWSTR>(lpsz + 1);
}

// Needs no walk from the start because it steps by one UTF-16 unit. The halves of a surrogate pair
// count as separate steps, as they do in CharNextW.
KLAPI LPWSTR CharPrevW(LPCWSTR lpszStart, LPCWSTR lpszCurrent) noexcept {
  if (!lpszStart || !lpszCurrent || lpszCurrent <= lpszStart) return const_cast<LPWSTR>(lpszStart);
  return const_cast<LPWSTR>(lpszCurrent - 1);
}

namespace {

// Maps one ANSI character (single byte) through UTF-16; bytes whose mapped
// character has no single-byte form stay as they are.
BYTE MapAnsiChar(const kl::CodePage* page, BYTE b, bool upper) {
  if (!page) {
    // Without a table only ASCII is changed. Bytes from 0x80 up may belong to UTF-8 sequences, so
    // they are kept, and the length stays the same.
    if (b < 0x80) return static_cast<BYTE>(upper ? kl::UpperW(b) : kl::LowerW(b));
    return b;
  }
  WCHAR w = page->single[b];
  WCHAR m = upper ? kl::UpperW(w) : kl::LowerW(w);
  if (m == w) return b;
  uint32_t code = page->encode[m];
  // The range test comes first because it guards the index into lead. In 1252, 0xFF maps through
  // U+0178 to 0x9F, but 0xB5 maps to U+039C, which has no byte there, so 0xB5 is kept.
  return code <= 0xFF && !page->lead[code] ? static_cast<BYTE>(code) : b;
}

// Changes case in place and returns the number of bytes covered. With stopAtNul it ends at the
// terminator; otherwise it runs through all n bytes, and embedded NULs are passed over.
DWORD MapAnsi(LPSTR s, DWORD n, bool stopAtNul, bool upper) {
  const kl::CodePage* page = kl::Table(CP_ACP);
  DWORD i = 0;
  for (; i < n; ++i) {
    BYTE b = static_cast<BYTE>(s[i]);
    if (stopAtNul && b == 0) break;
    if (page && page->lead[b] && i + 1 < n && s[i + 1]) {
      ++i;  // double-byte characters keep their case
      continue;
    }
    // A lead byte without a usable trail also gets here. Its entry in single is 0, which has no
    // case, so the byte is returned unchanged.
    s[i] = static_cast<char>(MapAnsiChar(page, b, upper));
  }
  return i;
}

LPSTR CaseA(LPSTR lpsz, bool upper) {
  if (!lpsz) return nullptr;
  // The argument may be a character packed into the pointer value instead of an address. It must
  // be recognised before any dereference, and the mapped character is returned in the same packed
  // form.
  if (IS_INTRESOURCE(lpsz)) {
    BYTE b = static_cast<BYTE>(reinterpret_cast<ULONG_PTR>(lpsz) & 0xFF);
    return reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(MapAnsiChar(kl::Table(CP_ACP), b, upper)));
  }
  MapAnsi(lpsz, 0xFFFFFFFFu, true, upper);
  return lpsz;
}

// Same two calling forms as CaseA, but the packed character uses the full low 16 bits. Strings are
// changed in place up to the terminator, and the original pointer is returned.
LPWSTR CaseW(LPWSTR lpsz, bool upper) {
  if (!lpsz) return nullptr;
  if (IS_INTRESOURCE(lpsz)) {
    WCHAR c = static_cast<WCHAR>(reinterpret_cast<ULONG_PTR>(lpsz));
    return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(upper ? kl::UpperW(c) : kl::LowerW(c)));
  }
  for (LPWSTR p = lpsz; *p; ++p) *p = upper ? kl::UpperW(*p) : kl::LowerW(*p);
  return lpsz;
}

}  // namespace

KLAPI LPSTR CharUpperA(LPSTR lpsz) noexcept try { return CaseA(lpsz, true); } KL_CATCH(nullptr)
KLAPI LPSTR CharLowerA(LPSTR lpsz) noexcept try { return CaseA(lpsz, false); } KL_CATCH(nullptr)
KLAPI DWORD CharUpperBuffA(LPSTR lpsz, DWORD cchLength) noexcept try {
  return lpsz ? MapAnsi(lpsz, cchLength, false, true) : 0;
} KL_CATCH(0u)
KLAPI DWORD CharLowerBuffA(LPSTR lpsz, DWORD cchLength) noexcept try {
  return lpsz ? MapAnsi(lpsz, cchLength, false, false) : 0;
} KL_CATCH(0u)
KLAPI LPWSTR CharUpperW(LPWSTR lpsz) noexcept { return CaseW(lpsz, true); }
KLAPI LPWSTR CharLowerW(LPWSTR lpsz) noexcept { return CaseW(lpsz, false); }

// Works on exactly cchLength units and does not stop at NUL, so the whole buffer must be readable
// and writable.
KLAPI DWORD CharUpperBuffW(LPWSTR lpsz, DWORD cchLength) noexcept {
  if (!lpsz) return 0;
  for (DWORD i = 0; i < cchLength; ++i) lpsz[i] = kl::UpperW(lpsz[i]);
  return cchLength;
}

KLAPI DWORD CharLowerBuffW(LPWSTR lpsz, DWORD cchLength) noexcept {
  if (!lpsz) return 0;
  for (DWORD i = 0; i < cchLength; ++i) lpsz[i] = kl::LowerW(lpsz[i]);
  return cchLength;
}

namespace {

// Converts and truncates at a character boundary to fit maxUnits; never fails on
// size. Returns false for a bad code page.
bool EngToWide(UINT cp, const char* in, size_t n, size_t maxUnits, std::u16string* out) {
  const BYTE* b = reinterpret_cast<const BYTE*>(in);
  UINT real = kl::ResolveCodePage(cp);
  if (real == CP_UTF8) kl::DecodeUtf8(b, n, false, out);
  else if (const kl::CodePage* page = kl::Table(real)) kl::DecodeTable(*page, b, n, false, out);
  else return false;
  if (out->size() > maxUnits) out->resize(maxUnits);
  return true;
}

// Encodes everything first and then trims to maxBytes without splitting a multi-byte character, so
// the result may be shorter than the limit. Returns false only when the page has no table.
bool EngToMulti(UINT cp, const WCHAR* in, size_t n, size_t maxBytes, std::string* out) {
  UINT real = kl::ResolveCodePage(cp);
  if (real == CP_UTF8) {
    kl::EncodeUtf8(in, n, false, out);
    // Cut back to the start of a UTF-8 sequence.
    if (out->size() > maxBytes) {
      // Index k is valid because the output is longer than maxBytes. With 61 E2 82 AC and a limit
      // of 3, k moves back from AC over 82 to E2 at index 1, which leaves just the 61.
      size_t k = maxBytes;
      while (k > 0 && (static_cast<BYTE>((*out)[k]) & 0xC0) == 0x80) --k;
      out->resize(k);
    }
    return true;
  }
  const kl::CodePage* page = kl::Table(real);
  if (!page) return false;
  bool used = false;
  kl::EncodeTable(*page, in, n, std::string(1, static_cast<char>(page->defaultChar)), &used, out);
  if (out->size() > maxBytes) {
    // Never leave half a double-byte character at the end.
    size_t k = 0;
    // Walks from the front because a trail byte can have the value of a lead byte. For a single
    // byte followed by a pair and a limit of 2, k reaches 1, the pair would end at 3, and the
    // result is cut to 1.
    while (k < maxBytes) {
      size_t step = page->lead[static_cast<BYTE>((*out)[k])] ? 2 : 1;
      if (k + step > maxBytes) break;
      k += step;
    }
    out->resize(k);
  }
  return true;
}

}  // namespace

KLAPI void EngMultiByteToUnicodeN(LPWSTR UnicodeString, ULONG MaxBytesInUnicodeString,
                                  PULONG BytesInUnicodeString, PCHAR MultiByteString,
                                  ULONG BytesInMultiByteString) noexcept try {
  std::u16string out;
  // Sizes are in bytes, so the limit is halved to units. If the page can't be used, out stays
  // empty and the reported count is 0.
  if (MultiByteString) EngToWide(CP_ACP, MultiByteString, BytesInMultiByteString, MaxBytesInUnicodeString / 2, &out);
  if (UnicodeString) std::memcpy(UnicodeString, out.data(), out.size() * 2);
  if (BytesInUnicodeString) *BytesInUnicodeString = UnicodeString ? static_cast<ULONG>(out.size() * 2) : 0;
} KL_CATCH_VOID

KLAPI void EngUnicodeToMultiByteN(PCHAR MultiByteString, ULONG MaxBytesInMultiByteString,
                                  PULONG BytesInMultiByteString, PWSTR UnicodeString,
                                  ULONG BytesInUnicodeString) noexcept try {
  std::string out;
  // An odd final byte in the UTF-16 input is dropped by the division. No terminator is added, so
  // callers must use the reported count.
  if (UnicodeString) EngToMulti(CP_ACP, UnicodeString, BytesInUnicodeString / 2, MaxBytesInMultiByteString, &out);
  if (MultiByteString) std::memcpy(MultiByteString, out.data(), out.size());
  if (BytesInMultiByteString) *BytesInMultiByteString = MultiByteString ? static_cast<ULONG>(out.size()) : 0;
} KL_CATCH_VOID

KLAPI INT EngMultiByteToWideChar(UINT CodePage, LPWSTR WideCharString, INT BytesInWideCharString,
                                 LPSTR MultiByteString, INT BytesInMultiByteString) noexcept try {
  if (!MultiByteString || BytesInMultiByteString < 0 || BytesInWideCharString < 0) return -1;
  std::u16string out;
  // Without an output buffer the limit is zero, so the text is cut to nothing and the result is 0.
  size_t maxUnits = WideCharString ? static_cast<size_t>(BytesInWideCharString) / 2 : 0;
  if (!EngToWide(CodePage, MultiByteString, static_cast<size_t>(BytesInMultiByteString), maxUnits, &out)) return -1;
  if (WideCharString) std::memcpy(WideCharString, out.data(), out.size() * 2);
  // The result is in bytes, not characters, and covers what was kept after truncation. Failure is
  // -1, which distinguishes it from an empty conversion.
  return static_cast<INT>(out.size() * 2);
} KL_CATCH(-1)

KLAPI INT EngWideCharToMultiByte(UINT CodePage, LPWSTR WideCharString, INT BytesInWideCharString,
                                 LPSTR MultiByteString, INT BytesInMultiByteString) noexcept try {
  if (!WideCharString || BytesInWideCharString < 0 || BytesInMultiByteString < 0) return -1;
  std::string out;
  // The limit counts bytes, whereas the source length passed below is halved to UTF-16 units.
  size_t maxBytes = MultiByteString ? static_cast<size_t>(BytesInMultiByteString) : 0;
  if (!EngToMulti(CodePage, WideCharString, static_cast<size_t>(BytesInWideCharString) / 2, maxBytes, &out)) return -1;
  if (MultiByteString) std::memcpy(MultiByteString, out.data(), out.size());
  return static_cast<INT>(out.size());
} KL_CATCH(-1)

KLAPI void EngGetCurrentCodePage(PUSHORT OemCodePage, PUSHORT AnsiCodePage) noexcept {
  // Each output is optional and is filled independently. Both values derive from the current ANSI
  // page, so a test override affects the two together.
  if (OemCodePage) *OemCodePage = static_cast<USHORT>(GetOEMCP());
  if (AnsiCodePage) *AnsiCodePage = static_cast<USHORT>(GetACP());
}

// Sets the override that AnsiCodePage consults first; 0 removes it. Cached tables need no reset
// because they are keyed by real page number.
KLAPI void KLTestSetACP(UINT CodePage) noexcept try {
  kl::Settings& s = kl::State();
  std::lock_guard<std::mutex> g(s.lock);
  s.testAcp = CodePage;
} KL_CATCH_VOID

KLAPI void KLTestSetLangID(LANGID LangId) noexcept try {
  kl::Settings& s = kl::State();
  std::lock_guard<std::mutex> g(s.lock);
  s.testLang = LangId;
} KL_CATCH_VOID

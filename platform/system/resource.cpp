// Resources of PE32 modules: FindResourceA/W, FindResourceExA/W, LoadResource,
// LockResource, SizeofResource, FreeResource, LoadStringA/W, EnumResourceNamesA,
// EngFindResource and the test hook KLTestParsePEResources (also the fuzz target's
// way into the look-ups).
#include <cstring>
#include <string>
#include <vector>

#include "klcore/core.h"
#include "klwin/module.h"
#include "klwin/resource.h"
#include "module_internal.h"
#include "pe.h"

#include "klwin/codepage.h"

namespace kl {
namespace {

LANGID UserLanguage() { return GetUserDefaultLangID(); }

// A resource name in the ANSI code page as UTF-16 (empty when it does not convert).
std::u16string WideFromAnsi(const char* s) {
  int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  if (n <= 0) return std::u16string();
  std::u16string out(static_cast<size_t>(n), u'\0');
  if (MultiByteToWideChar(CP_ACP, 0, s, -1, out.data(), n) != n) return std::u16string();
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// The ANSI bytes of one character (one UTF-16 unit, or a surrogate pair).
std::string AnsiOfChar(const char16_t* w, int n) {
  char buf[16];
  int len = WideCharToMultiByte(CP_ACP, 0, w, n, buf, sizeof buf, nullptr, nullptr);
  return len > 0 ? std::string(buf, static_cast<size_t>(len)) : std::string("?");
}

std::string AnsiFromWide(const std::u16string& w) {
  std::string out;
  for (size_t i = 0; i < w.size();) {
    int n = (w[i] >= 0xD800 && w[i] < 0xDC00 && i + 1 < w.size()) ? 2 : 1;
    out += AnsiOfChar(w.data() + i, n);
    i += static_cast<size_t>(n);
  }
  return out;
}

// "#123" stands for the integer 123.
pe::ResKey KeyOfName(const std::u16string& s) {
  pe::ResKey k;
  if (s.size() >= 2 && s.size() <= 6 && s[0] == u'#') {
    DWORD v = 0;
    bool digits = true;
    for (size_t i = 1; i < s.size(); ++i) {
      if (s[i] < u'0' || s[i] > u'9') {
        digits = false;
        break;
      }
      v = v * 10 + (s[i] - u'0');
    }
    if (digits && v <= 0xFFFF) {
      k.id = static_cast<WORD>(v);
      return k;
    }
  }
  k.isId = false;
  k.name = s;
  return k;
}

pe::ResKey KeyA(LPCSTR p) {
  if (IS_INTRESOURCE(p)) {
    pe::ResKey k;
    k.id = LOWORD(reinterpret_cast<ULONG_PTR>(p));
    return k;
  }
  return KeyOfName(WideFromAnsi(p));
}

pe::ResKey KeyW(LPCWSTR p) {
  if (IS_INTRESOURCE(p)) {
    pe::ResKey k;
    k.id = LOWORD(reinterpret_cast<ULONG_PTR>(p));
    return k;
  }
  return KeyOfName(p);
}

// The PE image of a module; null with the error set when there is none. Call with
// the loader lock held.
const Module* PeModule(HMODULE h) {
  Module* m = FindModule(h);
  if (!m) return nullptr;
  if (m->kind != Module::Kind::Data || !m->isPe) return Fail<Module*>(ERROR_RESOURCE_DATA_NOT_FOUND, nullptr);
  return m;
}

HRSRC Find(HMODULE h, const pe::ResKey& type, const pe::ResKey& name, WORD lang, bool exact) {
  if ((!type.isId && type.name.empty()) || (!name.isId && name.name.empty())) {
    return Fail<HRSRC>(ERROR_INVALID_PARAMETER, nullptr);
  }
  auto lock = LockLoader();
  const Module* m = PeModule(h);
  if (!m) return nullptr;
  pe::LangChoice choice;
  choice.exact = exact;
  choice.lang = lang;
  choice.user = UserLanguage();
  pe::Found f;
  DWORD err;
  if (!pe::FindResource(m->pe, type, name, choice, &f, &err)) return Fail<HRSRC>(err, nullptr);
  return reinterpret_cast<HRSRC>(const_cast<BYTE*>(m->base + f.entryOffset));
}

// The bytes of a found resource (hModule may be NULL). Call with the loader lock held.
bool ResourceBytes(HMODULE h, HRSRC r, const BYTE** bytes, DWORD* size) {
  if (!r) return Fail<bool>(ERROR_INVALID_HANDLE, false);
  const auto* p = reinterpret_cast<const BYTE*>(r);
  const Module* m = h ? FindModule(h) : ModuleHolding(p, sizeof(pe::ImageResourceDataEntry));
  if (!m || m->kind != Module::Kind::Data || !m->isPe) return Fail<bool>(ERROR_INVALID_HANDLE, false);
  auto addr = reinterpret_cast<uintptr_t>(p), base = reinterpret_cast<uintptr_t>(m->base);
  if (addr < base || addr - base > m->size || m->size - (addr - base) < sizeof(pe::ImageResourceDataEntry)) {
    return Fail<bool>(ERROR_INVALID_HANDLE, false);
  }
  DWORD err;
  if (!pe::DataOfEntry(m->pe, addr - base, bytes, size, &err)) return Fail<bool>(err, false);
  return true;
}

// String index (0..15) of a string bundle of size bytes: its characters and
// length. Each count is checked against what the bundle holds; false when one runs
// past its end.
bool StringOfBundle(const BYTE* bytes, DWORD size, UINT index, const char16_t** chars, DWORD* len) {
  DWORD pos = 0;
  for (UINT i = 0;; ++i) {
    WORD n;
    if (size - pos < 2) return false;
    std::memcpy(&n, bytes + pos, 2);
    pos += 2;
    if ((size - pos) / 2 < n) return false;
    if (i == index) {
      *chars = reinterpret_cast<const char16_t*>(bytes + pos);
      *len = n;
      return true;
    }
    pos += 2u * n;
  }
}

// String uID of the module's table: its characters and length. False with the
// error set when the bundle is missing or damaged; a missing string inside a
// present bundle gives length 0.
bool FindString(HINSTANCE h, UINT uID, const char16_t** chars, DWORD* len) {
  if (uID > 0xFFFF) return Fail<bool>(ERROR_RESOURCE_NAME_NOT_FOUND, false);
  pe::ResKey type, name;
  type.id = 6;  // RT_STRING
  name.id = static_cast<WORD>(uID / 16 + 1);
  auto lock = LockLoader();
  const Module* m = PeModule(h);
  if (!m) return false;
  pe::LangChoice choice;
  choice.user = UserLanguage();
  pe::Found f;
  DWORD err;
  if (!pe::FindResource(m->pe, type, name, choice, &f, &err)) return Fail<bool>(err, false);
  if (!StringOfBundle(f.bytes, f.size, uID % 16, chars, len)) return Fail<bool>(ERROR_BAD_EXE_FORMAT, false);
  return true;
}

// The look-ups a loaded module answers, run on an image that need not have passed
// the tree walk (modules are not walked at load): every name of a few types found
// again by name and language, every string of every bundle read. Returns a sum of
// what was read, so that nothing is optimised away.
DWORD ExerciseLookups(const pe::Image& img) {
  DWORD sum = 0;
  const WORD types[] = {6 /* RT_STRING */, 5 /* RT_DIALOG */, 513, 514, 523};
  for (WORD t : types) {
    pe::ResKey type;
    type.id = t;
    std::vector<pe::ResKey> names;
    DWORD err;
    // A damaged tree may claim any number of names: a few are enough to follow.
    pe::EnumNames(img, type, [&](const pe::ResKey& k) {
      names.push_back(k);
      return names.size() < 64;
    }, &err);
    for (const pe::ResKey& name : names) {
      for (bool exact : {false, true}) {
        pe::LangChoice choice;
        choice.exact = exact;
        choice.lang = 0x0411;
        pe::Found f;
        if (!pe::FindResource(img, type, name, choice, &f, &err)) continue;
        if (f.size) sum += f.bytes[f.size - 1];
        if (t != 6) continue;
        for (UINT i = 0; i < 16; ++i) {
          const char16_t* chars;
          DWORD len;
          if (!StringOfBundle(f.bytes, f.size, i, &chars, &len)) break;
          if (len) sum += chars[len - 1];
        }
      }
    }
  }
  pe::ResKey named;
  named.isId = false;
  named.name = u"TESTRES";
  pe::Found f;
  DWORD err;
  if (pe::FindResource(img, named, named, pe::LangChoice{}, &f, &err)) sum += f.size;
  return sum;
}

}  // namespace
}  // namespace kl

KLAPI HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) noexcept try {
  if (!lpName || !lpType) return kl::Fail<HRSRC>(ERROR_INVALID_PARAMETER, nullptr);
  return kl::Find(hModule, kl::KeyA(lpType), kl::KeyA(lpName), LANG_NEUTRAL, false);
} KL_CATCH(nullptr)

KLAPI HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) noexcept try {
  if (!lpName || !lpType) return kl::Fail<HRSRC>(ERROR_INVALID_PARAMETER, nullptr);
  return kl::Find(hModule, kl::KeyW(lpType), kl::KeyW(lpName), LANG_NEUTRAL, false);
} KL_CATCH(nullptr)

KLAPI HRSRC FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage) noexcept try {
  if (!lpName || !lpType) return kl::Fail<HRSRC>(ERROR_INVALID_PARAMETER, nullptr);
  return kl::Find(hModule, kl::KeyA(lpType), kl::KeyA(lpName), wLanguage, true);
} KL_CATCH(nullptr)

KLAPI HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) noexcept try {
  if (!lpName || !lpType) return kl::Fail<HRSRC>(ERROR_INVALID_PARAMETER, nullptr);
  return kl::Find(hModule, kl::KeyW(lpType), kl::KeyW(lpName), wLanguage, true);
} KL_CATCH(nullptr)

KLAPI HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) noexcept try {
  auto lock = kl::LockLoader();
  const BYTE* bytes;
  DWORD size;
  if (!kl::ResourceBytes(hModule, hResInfo, &bytes, &size)) return nullptr;
  return const_cast<BYTE*>(bytes);
} KL_CATCH(nullptr)

KLAPI LPVOID LockResource(HGLOBAL hResData) noexcept { return hResData; }

KLAPI DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) noexcept try {
  auto lock = kl::LockLoader();
  const BYTE* bytes;
  DWORD size;
  if (!kl::ResourceBytes(hModule, hResInfo, &bytes, &size)) return 0;
  return size;
} KL_CATCH(0u)

KLAPI BOOL FreeResource(HGLOBAL hResData) noexcept { return FALSE; }

KLAPI int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) noexcept try {
  if (!lpBuffer || cchBufferMax < 0) return kl::Fail<int>(ERROR_INVALID_PARAMETER, 0);
  const char16_t* chars = nullptr;
  DWORD len = 0;
  bool ok = kl::FindString(hInstance, uID, &chars, &len);
  if (cchBufferMax == 0) {
    if (!ok) return 0;
    // The pointer goes to the caller as a WCHAR string: a bundle at an odd address
    // (only a damaged image has one) is refused rather than handed out misaligned.
    if (reinterpret_cast<uintptr_t>(chars) % alignof(WCHAR) != 0) return kl::Fail<int>(ERROR_BAD_EXE_FORMAT, 0);
    LPCWSTR p = chars;
    std::memcpy(static_cast<void*>(lpBuffer), &p, sizeof p);
    return static_cast<int>(len);
  }
  DWORD n = ok ? len : 0;
  if (n > static_cast<DWORD>(cchBufferMax) - 1) n = static_cast<DWORD>(cchBufferMax) - 1;
  if (n) std::memcpy(lpBuffer, chars, n * sizeof(WCHAR));
  lpBuffer[n] = 0;
  return static_cast<int>(n);
} KL_CATCH(0)

KLAPI int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) noexcept try {
  if (!lpBuffer || cchBufferMax <= 0) return kl::Fail<int>(ERROR_INVALID_PARAMETER, 0);
  lpBuffer[0] = 0;
  const char16_t* chars = nullptr;
  DWORD len = 0;
  if (!kl::FindString(hInstance, uID, &chars, &len)) return 0;
  std::u16string w(len, u'\0');
  if (len) std::memcpy(w.data(), chars, len * sizeof(WCHAR));
  // Character by character, so a double-byte character is never cut in half.
  std::string out;
  const size_t room = static_cast<size_t>(cchBufferMax) - 1;
  for (size_t i = 0; i < w.size();) {
    int k = (w[i] >= 0xD800 && w[i] < 0xDC00 && i + 1 < w.size()) ? 2 : 1;
    std::string c = kl::AnsiOfChar(w.data() + i, k);
    if (out.size() + c.size() > room) break;
    out += c;
    i += static_cast<size_t>(k);
  }
  std::memcpy(lpBuffer, out.c_str(), out.size() + 1);
  return static_cast<int>(out.size());
} KL_CATCH(0)

KLAPI BOOL EnumResourceNamesA(HMODULE hModule, LPCSTR lpType, ENUMRESNAMEPROCA lpEnumFunc,
                              LONG_PTR lParam) noexcept try {
  if (!lpType || !lpEnumFunc) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  auto lock = kl::LockLoader();
  const kl::Module* m = kl::PeModule(hModule);
  if (!m) return FALSE;
  bool stopped = false;
  DWORD err;
  bool ok = kl::pe::EnumNames(
      m->pe, kl::KeyA(lpType),
      [&](const kl::pe::ResKey& k) {
        BOOL go;
        if (k.isId) {
          go = lpEnumFunc(hModule, lpType, MAKEINTRESOURCEA(k.id), lParam);
        } else {
          std::string name = kl::AnsiFromWide(k.name);
          go = lpEnumFunc(hModule, lpType, name.data(), lParam);
        }
        stopped = !go;
        return go != FALSE;
      },
      &err);
  if (!ok) return kl::Fail<BOOL>(err, FALSE);
  if (stopped) return kl::Fail<BOOL>(ERROR_RESOURCE_ENUM_USER_STOP, FALSE);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI PVOID EngFindResource(HANDLE h, int iName, int iType, PULONG pulSize) noexcept try {
  if (pulSize) *pulSize = 0;
  if (!h || iName <= 0 || iName > 0xFFFF || iType <= 0 || iType > 0xFFFF) {
    return kl::Fail<PVOID>(ERROR_INVALID_PARAMETER, nullptr);
  }
  kl::pe::ResKey type, name;
  type.id = static_cast<WORD>(iType);
  name.id = static_cast<WORD>(iName);
  auto lock = kl::LockLoader();
  const kl::Module* m = kl::PeModule(static_cast<HMODULE>(h));
  if (!m) return nullptr;
  kl::pe::LangChoice choice;
  choice.user = kl::UserLanguage();
  kl::pe::Found f;
  DWORD err;
  if (!kl::pe::FindResource(m->pe, type, name, choice, &f, &err)) return kl::Fail<PVOID>(err, nullptr);
  if (pulSize) *pulSize = f.size;
  return const_cast<BYTE*>(f.bytes);
} KL_CATCH(nullptr)

KLAPI BOOL KLTestParsePEResources(const void* image, DWORD size) noexcept try {
  if (!image) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  kl::pe::Image img;
  DWORD err;
  if (!kl::pe::ParseImage(static_cast<const BYTE*>(image), size, &img, &err)) return kl::Fail<BOOL>(err, FALSE);
  static volatile DWORD sink;
  sink = sink + kl::ExerciseLookups(img);
  if (!kl::pe::ValidateResourceTree(img, &err)) return kl::Fail<BOOL>(err, FALSE);
  return TRUE;
} KL_CATCH(FALSE)

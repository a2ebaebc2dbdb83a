// Memory and string helpers without a run-time library, the code-page conversions
// into new blocks and the unit conversion: KLMemcpy, KLMemset, KLStrlen, KLWStrlen,
// KLStrcpy, KLWStrcpy, KLStrcmp, KLWStrcmp, KLStrcmpn, KLUnicodeToMultiByte,
// KLMultiByteToUnicode, Convertmminch.
#include "klstr.h"

#include "klres.h"

void KLMemcpy(void* dst, const void* src, DWORD cb) {
  BYTE* d = static_cast<BYTE*>(dst);
  const BYTE* s = static_cast<const BYTE*>(src);
  while (cb--) *d++ = *s++;
}

void KLMemset(void* dst, BYTE value, DWORD cb) {
  BYTE* d = static_cast<BYTE*>(dst);
  while (cb--) *d++ = value;
}

DWORD KLStrlen(LPCSTR s) {
  DWORD n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

DWORD KLWStrlen(LPCWSTR s) {
  DWORD n = 0;
  if (s)
    while (s[n]) ++n;
  return n * sizeof(WCHAR);
}

// Copies src with its terminator; the characters copied, the terminator included.
template <class C>
static DWORD Copy(C* dst, const C* src) {
  DWORD n = 0;
  do {
    dst[n] = src[n];
  } while (src[n++]);
  return n;
}

DWORD KLStrcpy(LPSTR dst, LPCSTR src) { return Copy(dst, src); }
DWORD KLWStrcpy(LPWSTR dst, LPCWSTR src) { return Copy(dst, src); }

template <class C>
static INT Compare(const C* a, const C* b) {
  if (!a || !b) return a == b ? 0 : 1;
  for (;; ++a, ++b) {
    if (*a != *b) return 1;
    if (!*a) return 0;
  }
}

INT KLStrcmp(LPCSTR a, LPCSTR b) { return Compare(a, b); }
INT KLWStrcmp(LPCWSTR a, LPCWSTR b) { return Compare(a, b); }

INT KLStrcmpn(LPCSTR a, LPCSTR b, DWORD n) {
  if (!a || !b) return 1;
  for (DWORD i = 0; i < n; ++i) {
    // A string that ends before n characters differs, even from an equal one.
    if (!a[i] || !b[i] || a[i] != b[i]) return 1;
  }
  return 0;
}

#if defined(KL_BUILD_KERNEL)

// The engine converts by its current ANSI code page and reports only the bytes it
// wrote, so each block is sized for the longest result: two bytes per character.
LPSTR KLUnicodeToMultiByte(LPCWSTR s) {
  if (!s) return nullptr;
  const DWORD cch = KLWStrlen(s) / sizeof(WCHAR) + 1;  // with the terminator
  if (cch > 0x3FFFFFFFu) return nullptr;
  LPSTR out = static_cast<LPSTR>(KLAllocBlock(2 * cch + 1));
  if (!out) return nullptr;
  ULONG got = 0;
  EngUnicodeToMultiByteN(out, 2 * cch, &got, const_cast<PWSTR>(s), cch * sizeof(WCHAR));
  if (got == 0) {
    KLFreeResource(out);
    return nullptr;
  }
  return out;
}

LPWSTR KLMultiByteToUnicode(LPCSTR s) {
  if (!s) return nullptr;
  const DWORD cb = KLStrlen(s) + 1;  // with the terminator
  if (cb > 0x3FFFFFFFu) return nullptr;
  LPWSTR out = static_cast<LPWSTR>(KLAllocBlock(cb * sizeof(WCHAR) + 2));
  if (!out) return nullptr;
  ULONG got = 0;
  EngMultiByteToUnicodeN(out, cb * sizeof(WCHAR), &got, const_cast<PCHAR>(s), cb);
  if (got == 0) {
    KLFreeResource(out);
    return nullptr;
  }
  return out;
}

#else

LPSTR KLUnicodeToMultiByte(LPCWSTR s) {
  if (!s) return nullptr;
  int cb = WideCharToMultiByte(CP_ACP, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (cb <= 0) return nullptr;
  // One byte more than the converted string with its terminator, all zero.
  LPSTR out = static_cast<LPSTR>(KLAllocBlock(static_cast<DWORD>(cb) + 1));
  if (!out) return nullptr;
  if (WideCharToMultiByte(CP_ACP, 0, s, -1, out, cb, nullptr, nullptr) != cb) {
    KLFreeResource(out);
    return nullptr;
  }
  return out;
}

LPWSTR KLMultiByteToUnicode(LPCSTR s) {
  if (!s) return nullptr;
  int cch = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  if (cch <= 0) return nullptr;
  LPWSTR out = static_cast<LPWSTR>(KLAllocBlock(static_cast<DWORD>(cch) * sizeof(WCHAR) + 2));
  if (!out) return nullptr;
  if (MultiByteToWideChar(CP_ACP, 0, s, -1, out, cch) != cch) {
    KLFreeResource(out);
    return nullptr;
  }
  return out;
}

#endif

DWORD Convertmminch(WORD value, BOOL toInch) {
  DWORD v = value;
  return toInch ? (v * 100 + 127) / 254 : (v * 254 + 50) / 100;
}

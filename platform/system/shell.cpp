// Sounds and the shell's open verb (recorded, never played or opened), the
// system's version, and the process's security token with its groups.
#include <cstring>
#include <mutex>
#include <string>

#include "klcore/core.h"
#include "klwin/file.h"
#include "klwin/handle.h"
#include "klwin/memory.h"
#include "klwin/shell.h"

namespace {

// Keeps one process-wide record of sound and open requests, which the KLTest functions let tests
// read back, and answers version and token queries with fixed data. A mutex in the record guards
// its counters, names and the administrator switch. That switch decides whether the token's group
// list includes the administrators. Group SIDs are written into the caller's buffer, while SIDs a
// caller builds are heap blocks; both share one byte layout, so they can be compared directly.
struct Record {
  std::mutex lock;
  DWORD plays = 0, stops = 0, soundFlags = 0, opens = 0;
  std::string sound, opened;
  // Until KLTestSetAdministrator changes it, the token lists the administrators group.
  BOOL admin = TRUE;
};

// The local static is built once, on first use, even when several threads arrive together.
Record& Log() {
  static Record r;
  return r;
}

// A directory does not count as a file, and a failed attribute query counts as a missing file.
bool FileExists(LPCSTR name) {
  const DWORD a = GetFileAttributesA(name);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// A SID as the layer keeps it: revision 1, the count, the authority, the sub-authorities.
constexpr DWORD SidSize(BYTE count) { return 8u + 4u * count; }

// Copies s, cut to cch - 1 characters, with its terminator.
void CopyOut(const std::string& s, char* out, DWORD cch) {
  // With cch 0, cch - 1 would wrap to the largest DWORD, so this case must leave first. Otherwise
  // "ding.wav" with cch 5 is cut to "ding".
  if (!out || !cch) return;
  const size_t n = s.size() < cch - 1 ? s.size() : cch - 1;
  std::memcpy(out, s.data(), n);
  out[n] = 0;
}

// Carries no data of its own: the groups are worked out from the record at each query.
struct Token : kl::Object {
  Token() : kl::Object(kl::Kind::Other) {}
};

// The authority is a six-byte big-endian number, so a small value goes into its last byte, at[7].
// At most two sub-authorities fit; with count 1, a1 is ignored and 12 bytes are written in all.
void PutSid(BYTE* at, BYTE authority, BYTE count, DWORD a0, DWORD a1) {
  at[0] = 1;
  at[1] = count;
  std::memset(at + 2, 0, 6);
  at[7] = authority;
  const DWORD subs[2] = {a0, a1};
  std::memcpy(at + 8, subs, 4u * count);
}

}  // namespace

KLAPI BOOL PlaySoundA(LPCSTR pszSound, HMODULE, DWORD fdwSound) noexcept try {
  Record& r = Log();
  // A null name is a request to stop the current sound and counts as a stop, not a play.
  if (!pszSound) {
    std::lock_guard<std::mutex> g(r.lock);
    ++r.stops;
    return TRUE;
  }
  // The file is looked up before the lock is taken, so the lock is not held during file access.
  const bool exists = (fdwSound & SND_FILENAME) && FileExists(pszSound);
  std::lock_guard<std::mutex> g(r.lock);
  if (exists) {
    ++r.plays;
    r.sound = pszSound;
    r.soundFlags = fdwSound;
    return TRUE;
  }
  // Unless SND_NODEFAULT is given, a sound that was not found is recorded as a play with an empty
  // name, standing for the default sound, but the call still returns FALSE.
  if (!(fdwSound & SND_NODEFAULT)) {
    ++r.plays;
    r.sound.clear();
    r.soundFlags = fdwSound;
  }
  return FALSE;
} catch (...) {
  return kl::Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
}

KLAPI BOOL KLTestLastSound(DWORD* plays, DWORD* stops, char* name, DWORD cchName, DWORD* flags) noexcept {
  Record& r = Log();
  // One lock spans all the reads, so the counts, flags and name belong to the same moment.
  std::lock_guard<std::mutex> g(r.lock);
  if (plays) *plays = r.plays;
  if (stops) *stops = r.stops;
  if (flags) *flags = r.soundFlags;
  CopyOut(r.sound, name, cchName);
  return r.plays != 0;
}

KLAPI HINSTANCE ShellExecuteA(HWND, LPCSTR, LPCSTR lpFile, LPCSTR, LPCSTR, INT) noexcept try {
  if (!lpFile || !FileExists(lpFile)) return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(ERROR_FILE_NOT_FOUND));
  Record& r = Log();
  std::lock_guard<std::mutex> g(r.lock);
  ++r.opens;
  r.opened = lpFile;
  // ShellExecute reports success by a value above 32; the error values returned elsewhere in this
  // function lie below that.
  return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(42));
} catch (...) {
  return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(kl::Fail(ERROR_NOT_ENOUGH_MEMORY, 8)));
}

KLAPI BOOL KLTestLastShellExecute(DWORD* count, char* file, DWORD cchFile) noexcept {
  Record& r = Log();
  std::lock_guard<std::mutex> g(r.lock);
  if (count) *count = r.opens;
  CopyOut(r.opened, file, cchFile);
  return r.opens != 0;
}

KLAPI BOOL GetVersionExA(LPOSVERSIONINFOA info) noexcept {
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return kl::Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  // Skips the first four bytes, the size the caller filled in. Clearing the rest also leaves the
  // service pack text empty.
  std::memset(reinterpret_cast<BYTE*>(info) + 4, 0, sizeof(OSVERSIONINFOA) - 4);
  info->dwMajorVersion = 4;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 1381;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  return TRUE;
}

KLAPI BOOL OpenProcessToken(HANDLE, DWORD, PHANDLE TokenHandle) noexcept try {
  if (!TokenHandle) return kl::Fail(ERROR_INVALID_PARAMETER, FALSE);
  *TokenHandle = kl::NewHandle(std::make_shared<Token>());
  return TRUE;
} catch (...) {
  return kl::Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
}

KLAPI BOOL OpenThreadToken(HANDLE, DWORD, BOOL, PHANDLE TokenHandle) noexcept {
  if (TokenHandle) *TokenHandle = nullptr;
  // Reports that the thread has no token of its own, on which callers usually turn to
  // OpenProcessToken.
  return kl::Fail(ERROR_NO_TOKEN, FALSE);
}

KLAPI BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS cls, LPVOID out, DWORD length,
                               PDWORD needed) noexcept {
  if (!kl::GetObject(TokenHandle, kl::Kind::Other)) return FALSE;
  if (cls != TokenGroups) return kl::Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Copied under the lock so that the size and the contents below rest on the same value.
  BOOL admin;
  {
    Record& r = Log();
    std::lock_guard<std::mutex> g(r.lock);
    admin = r.admin;
  }
  const DWORD groups = admin ? 3 : 2;
  const DWORD head = 4 + 8 * groups;
  // Room for both two-part SIDs is counted in either case. Three groups need 4 + 24 + 12 + 32 = 72
  // bytes; two groups ask for 4 + 16 + 12 + 32 = 64, of which the last 16 stay unused.
  const DWORD size = head + SidSize(1) + 2 * SidSize(2);
  // Set before the buffer is checked, so a first call with a null buffer learns the size to
  // allocate.
  if (needed) *needed = size;
  if (!out || length < size) return kl::Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  BYTE* base = static_cast<BYTE*>(out);
  TOKEN_GROUPS* t = static_cast<TOKEN_GROUPS*>(out);
  t->GroupCount = groups;
  // The SIDs follow the entry array in the same buffer and the entries point at them, so the
  // pointers hold only while the caller keeps that buffer in place.
  BYTE* sid = base + head;
  PutSid(sid, 1, 1, 0, 0);  // Everyone
  t->Groups[0] = {sid, SE_GROUP_ENABLED};
  sid += SidSize(1);
  PutSid(sid, 5, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS);
  SID_AND_ATTRIBUTES* g = t->Groups;
  g[1] = {sid, SE_GROUP_ENABLED};
  if (admin) {
    sid += SidSize(2);
    PutSid(sid, 5, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
    g[2] = {sid, SE_GROUP_ENABLED};
  }
  return TRUE;
}

KLAPI BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD s0, DWORD s1, DWORD s2,
                                    DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* pSid) noexcept {
  if (!authority || !pSid || count == 0 || count > 8) return kl::Fail(ERROR_INVALID_PARAMETER, FALSE);
  // GPTR gives zeroed fixed memory whose handle is the pointer itself, so FreeSid can hand the SID
  // straight to GlobalFree.
  BYTE* sid = static_cast<BYTE*>(GlobalAlloc(GPTR, SidSize(count)));
  if (!sid) return kl::Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  sid[0] = 1;
  sid[1] = count;
  std::memcpy(sid + 2, authority->Value, 6);
  const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  std::memcpy(sid + 8, subs, 4u * count);
  *pSid = sid;
  return TRUE;
}

KLAPI BOOL EqualSid(PSID a, PSID b) noexcept {
  if (!a || !b) return FALSE;
  const BYTE* x = static_cast<const BYTE*>(a);
  const BYTE* y = static_cast<const BYTE*>(b);
  // The counts are compared first because they set the length: two sub-authorities mean 16 bytes
  // on both sides.
  return x[1] == y[1] && std::memcmp(x, y, SidSize(x[1])) == 0;
}

KLAPI PVOID FreeSid(PSID pSid) noexcept {
  if (pSid) GlobalFree(pSid);
  return nullptr;
}

KLAPI void KLTestSetAdministrator(BOOL bAdmin) noexcept {
  Record& r = Log();
  std::lock_guard<std::mutex> g(r.lock);
  // Tokens already open are affected too, because they store no groups.
  r.admin = bAdmin;
}

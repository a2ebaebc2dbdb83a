// The handle table, the thread's last error, and the small conversions every area
// of the layer uses (GetLastError, SetLastError).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "klcore/core.h"
#include "klwin/handle.h"
#include "kl/utf.h"

namespace kl {
namespace {

// Maps numeric handle values to shared objects and keeps an error code for each thread. NewHandle
// enters an object, GetObject and HandleKind look it up, and CloseObjectHandle takes it out, all
// under the one lock of the table. Lookups hand out shared ownership, so closing a handle ends the
// name and not necessarily the object. Failures are recorded by FailAt in the thread's lastError,
// which GetLastError reads. The rest translates exceptions and errno values to Windows codes and
// converts between UTF-8 and UTF-16.
struct HandleTable {
  std::mutex lock;
  std::unordered_map<ULONG_PTR, std::shared_ptr<Object>> objects;
  ULONG_PTR next = 0x1000;
};

// The static is initialised once even when several threads make the first call together.
HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // lives until exit: views may outlive main
  return *table;
}

// Being per thread, a failure on one thread cannot overwrite the code another is about to read.
thread_local DWORD lastError = 0;

}  // namespace

// The object must not be null, because lookups read its kind without checking. Values run 0x1000,
// 0x1004, 0x1008 and are not returned to a pool on close, so a stale handle misses instead of
// reaching a newer object.
HANDLE NewHandle(std::shared_ptr<Object> obj) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  ULONG_PTR h = t.next;
  t.next += 4;
  t.objects.emplace(h, std::move(obj));
  return reinterpret_cast<HANDLE>(h);
}

// A handle of another kind fails just like an unknown one. The returned pointer keeps the object
// alive even if another thread closes the handle meanwhile.
std::shared_ptr<Object> GetObject(HANDLE h, Kind k) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(reinterpret_cast<ULONG_PTR>(h));
  if (it == t.objects.end() || it->second->kind != k) {
    return Fail(ERROR_INVALID_HANDLE, nullptr);
  }
  return it->second;
}

// A miss is an ordinary answer here: the last error is left alone and k is not written.
bool HandleKind(HANDLE h, Kind* k) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(reinterpret_cast<ULONG_PTR>(h));
  if (it == t.objects.end()) return false;
  *k = it->second->kind;
  return true;
}

bool CloseObjectHandle(HANDLE h) {
  std::shared_ptr<Object> victim;  // destroyed outside the lock
  HandleTable& t = Table();
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.objects.find(reinterpret_cast<ULONG_PTR>(h));
    if (it == t.objects.end()) return Fail(ERROR_INVALID_HANDLE, false);
    // Erasing in place could run the object's destructor with the lock held, and a destructor that
    // used the table would then deadlock on the non-recursive mutex.
    victim = std::move(it->second);
    t.objects.erase(it);
  }
  return true;
}

void FailAt(DWORD err, const char* file, int line) noexcept {
  lastError = err;
#ifndef NDEBUG
  // Read on every failure, so a test or a debugging session can switch it on late.
  const char* trace = std::getenv("KL_TRACE_ERRORS");
  // Unset, empty and "0" all mean off.
  if (trace && *trace && std::strcmp(trace, "0") != 0)
    std::fprintf(stderr, "klplatform: error %lu at %s:%d\n", static_cast<unsigned long>(err), file, line);
#else
  (void)file;
  (void)line;
#endif
}

// Must be called from inside a catch handler: the rethrow needs a current exception, and without
// one the program terminates.
DWORD ErrorFromException() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::length_error&) {
    // A length_error means a container was asked for more than it can ever hold, so it is reported
    // like exhausted memory.
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::system_error& e) {
    // Only codes of these two categories are read as errno values; a number from another category
    // could mean something else.
    if (e.code().category() == std::generic_category() || e.code().category() == std::system_category())
      return ErrorFromErrno(e.code().value());
    return ERROR_GEN_FAILURE;
  } catch (...) {
    return ERROR_GEN_FAILURE;
  }
}

DWORD ErrorFromErrno(int e) noexcept {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC: return ERROR_DISK_FULL;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_BUSY;
    case EPIPE: return ERROR_BROKEN_PIPE;
    default: return ERROR_GEN_FAILURE;
  }
}

// A negative len means up to the terminator; otherwise exactly len units are read, zeros included.
// A null pointer gives an empty string.
std::string Utf8FromUtf16(const WCHAR* s, int len) {
  std::string out;
  if (!s) return out;
  size_t n = len < 0 ? std::char_traits<char16_t>::length(s) : static_cast<size_t>(len);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step skips the low half already used.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf16FromUtf8(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    uint32_t c;
    const size_t len = KLUtf8Decode(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, &c);
    // A malformed sequence gives one replacement character and resumes at the next byte.
    if (len == 0) { out += u'\uFFFD'; ++i; continue; }
    i += len;
    if (c >= 0x10000) {
      // The reverse of the joining above: 0x1F600 leaves 0xF600, whose upper ten bits 0x3D and
      // lower ten 0x200 give D83D DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// All or nothing: "abc" needs cch of at least 4, and a shorter buffer receives an empty string,
// not a cut one. With a null buffer or a zero size nothing is written.
bool CopyOut(const std::string& s, char* out, DWORD cch) {
  if (!out || cch == 0) return false;
  if (s.size() + 1 > cch) {
    out[0] = 0;
    return false;
  }
  std::memcpy(out, s.c_str(), s.size() + 1);
  return true;
}

}  // namespace kl

KLAPI DWORD GetLastError(void) noexcept { return kl::lastError; }
KLAPI void SetLastError(DWORD dwErrCode) noexcept { kl::lastError = dwErrCode; }

KLAPI BOOL CloseHandle(HANDLE hObject) noexcept try {
  return kl::CloseObjectHandle(hObject) ? TRUE : FALSE;
} KL_CATCH(FALSE)

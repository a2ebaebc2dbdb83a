// What the core offers every area of the layer: the handle table, path mapping,
// name conversions and the error path (klcore/error.h). Nothing here is visible outside
// libklplatform.so.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "klcore/error.h"
#include "klwin/types.h"

namespace kl {

// Every kernel object behind a HANDLE (file, mapping, find, process, heap, registry
// key, printer, ...) derives from Object. A handle holds one reference; the object
// lives while any handle or view still holds it.
enum class Kind { File, Mapping, Find, Process, Thread, Event, Printer, Other };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
};

// Enters obj in the handle table and returns its new handle (never NULL or
// INVALID_HANDLE_VALUE).
[[nodiscard]] HANDLE NewHandle(std::shared_ptr<Object> obj);
// The object behind h if it is of kind k, else nullptr with ERROR_INVALID_HANDLE set.
[[nodiscard]] std::shared_ptr<Object> GetObject(HANDLE h, Kind k);
template <class T>
[[nodiscard]] std::shared_ptr<T> Get(HANDLE h, Kind k) {
  return std::static_pointer_cast<T>(GetObject(h, k));
}
// Removes h from the table; false (ERROR_INVALID_HANDLE set) when h is not a handle.
bool CloseObjectHandle(HANDLE h);
// The kind of the object behind h, if h is a handle.
[[nodiscard]] bool HandleKind(HANDLE h, Kind* k);


// Path mapping. HostPath maps a Windows path (absolute, drive-relative or relative
// to the current directory) to a host path, resolving each existing component
// case-insensitively; missing trailing components keep their spelling. Returns
// false for a name that cannot be mapped.
[[nodiscard]] bool HostPath(const char* winPath, std::string* host);
[[nodiscard]] bool HostPathW(const WCHAR* winPath, std::string* host);
// The Windows spelling of a host path.
std::string WindowsPath(const std::string& host);
// The host root folder (created on first use).
std::string RootDir();
// The current directory as a Windows path with a trailing backslash ("C:\").
std::string CurrentDirectory();
void SetCurrentDirectoryInternal(const std::string& winDir);

// UTF-16 <-> UTF-8 for names (paths, registry and printer names) that the layer
// keeps in host form.
std::string Utf8FromUtf16(const WCHAR* s, int len = -1);
std::u16string Utf16FromUtf8(const std::string& s);

// Copies s with its terminator into out[cch]; false (out[0] = 0 when cch > 0,
// nothing else written) when it does not fit.
[[nodiscard]] bool CopyOut(const std::string& s, char* out, DWORD cch);

}  // namespace kl

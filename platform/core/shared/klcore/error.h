// The layer's one error path. Every failure an entry point reports sets the
// thread's last error through kl::Fail; builds without NDEBUG trace each failure
// with the file and line that made it (to stderr, when KL_TRACE_ERRORS is set to
// anything but "0"). No exception leaves an exported function: each entry point
// that can allocate is a function-try-block closed by one of the KL_CATCH macros,
// which turn the exception into the function's failure result.
#pragma once

#include "klwin/types.h"

namespace kl {

// Sets err as the thread's last error (and traces it in debug builds).
void FailAt(DWORD err, const char* file, int line) noexcept;

// Sets err as the thread's last error and returns result (for "return Fail(...)").
template <class R>
[[nodiscard]] inline R Fail(DWORD err, R result, const char* file = __builtin_FILE(),
                            int line = __builtin_LINE()) noexcept {
  FailAt(err, file, line);
  return result;
}
// Sets err as the thread's last error where the failure result is returned apart.
inline void Fail(DWORD err, const char* file = __builtin_FILE(), int line = __builtin_LINE()) noexcept {
  FailAt(err, file, line);
}

// The error of the exception being handled (call only inside a catch handler):
// ERROR_NOT_ENOUGH_MEMORY for an allocation failure (std::bad_alloc, or a length
// beyond what a string or vector can hold), the errno's error of a
// std::system_error, ERROR_GEN_FAILURE for anything else.
DWORD ErrorFromException() noexcept;

// The Windows error for a host errno.
DWORD ErrorFromErrno(int e) noexcept;

// Keeps the thread's last error across the clean-up calls that follow a failure.
class ErrorKeeper {
 public:
  ErrorKeeper() noexcept : e_(GetLastError()) {}
  ~ErrorKeeper() { SetLastError(e_); }
  ErrorKeeper(const ErrorKeeper&) = delete;
  ErrorKeeper& operator=(const ErrorKeeper&) = delete;

 private:
  DWORD e_;
};

}  // namespace kl

// Closes an entry point's function-try-block:
//   KLAPI BOOL F(...) noexcept try { ... } KL_CATCH(FALSE)
// An exception becomes the last error (see ErrorFromException) and the result given.
#define KL_CATCH(result) \
  catch (...) {          \
    return ::kl::Fail(::kl::ErrorFromException(), result); \
  }
// The same for an entry point whose result is the error itself (printer data).
#define KL_CATCH_STATUS                                 \
  catch (...) {                                         \
    const DWORD klError = ::kl::ErrorFromException();   \
    return ::kl::Fail(klError, klError);                \
  }
// The same for an entry point without a result: the exception leaves only the error.
#define KL_CATCH_VOID \
  catch (...) {       \
    ::kl::Fail(::kl::ErrorFromException()); \
  }

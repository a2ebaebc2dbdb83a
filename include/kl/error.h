// The modules' one error path: KL_FAIL sets the thread's error through the mode's
// own service (EngSetLastError in kernel builds, KL_BUILD_KERNEL; SetLastError in
// user builds), KL_REFUSE does so with ERROR_INVALID_PARAMETER (87) and gives the
// caller's failure result. Every error a module makes goes through KLFailAt, so one
// breakpoint catches them all; builds without NDEBUG also print each one with its
// file and line on stderr when the environment sets KL_TRACE_ERRORS.
#pragma once

#include <windows.h>

#if !defined(NDEBUG)
#include <cstdio>
#include <cstdlib>
#endif

inline void KLFailAt(DWORD code, const char* file, int line) {
#if !defined(NDEBUG)
  if (std::getenv("KL_TRACE_ERRORS")) std::fprintf(stderr, "%s:%d: error %lu\n", file, line, (unsigned long)code);
#else
  (void)file;
  (void)line;
#endif
#if defined(KL_BUILD_KERNEL)
  EngSetLastError(code);
#else
  SetLastError(code);
#endif
}

#define KL_FAIL(code) KLFailAt((code), __FILE__, __LINE__)
// Sets error 87 and yields result: return KL_REFUSE(FALSE);
#define KL_REFUSE(result) (KL_FAIL(ERROR_INVALID_PARAMETER), (result))

// The layer's error path: debug builds trace each failure with the file and line
// that made it, when KL_TRACE_ERRORS asks for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <windows.h>

namespace {

TEST(ErrorPath, DebugBuildsTraceFailuresOnRequest) {
#ifdef NDEBUG
  GTEST_SKIP() << "failures are traced in debug builds only";
#else
  HANDLE notAHandle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7FFF0000u));
  unsetenv("KL_TRACE_ERRORS");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(CloseHandle(notAHandle));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  setenv("KL_TRACE_ERRORS", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(CloseHandle(notAHandle));
  std::string trace = testing::internal::GetCapturedStderr();
  unsetenv("KL_TRACE_ERRORS");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_NE(trace.find("error 6 at "), std::string::npos) << trace;
  EXPECT_NE(trace.find("core.cpp:"), std::string::npos) << trace;
#endif
}

}  // namespace

// A 32-bit thunk library for the thunk tests: a block of two entries (index 0 adds
// its two arguments, index 1 reads the string a 16:16 pointer names), connected by
// its entry point for every reason with the 16-bit block "kltest_ThunkData16" of
// "kltest16.dll".
#include <windows.h>

#include <cstring>

namespace {

DWORD Add(DWORD a, DWORD b) { return a + b; }

DWORD Length(SEGPTR text) {
  auto* p = static_cast<const char*>(MapSLFix(text));
  DWORD n = p ? static_cast<DWORD>(std::strlen(p)) : 0;
  UnMapSLFixArray(1, &text);
  return n;
}

const FARPROC kEntries[] = {reinterpret_cast<FARPROC>(&Add), reinterpret_cast<FARPROC>(&Length)};

}  // namespace

KL_THUNK_DATA32 kltest_ThunkData32 = {KL_THUNK_SIGNATURE, 2, kEntries, nullptr};

namespace {

BOOL DllEntryPoint(HINSTANCE hinst, DWORD reason, LPVOID) {
  return ThunkConnect32(&kltest_ThunkData32, "kltest_ThunkData16", "kltest16.dll", "kltestthunk.dll", hinst, reason);
}

}  // namespace

KL_EXPORT_TABLE_BEGIN
KL_EXPORT(1, kltest_ThunkData32)
KL_EXPORT_TABLE_END
KL_DLL_ENTRY(DllEntryPoint)

// The status window's error reports and the repair of KBAPI's port configuration
// by KBAPI's setup tool, which answers with message 0x4C8.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "regstate.h"
#include "statuswnd.h"
#include "text.h"

namespace monplug {

namespace {

// Shows the error flags stored for the status window and repairs the port list under kRouterKey.
// StartRecovery first asks AllPortKindsRegistered whether a port kind is missing, then checks the
// conditions for a repair, builds the command line and starts the tool. The answer arrives in
// OnRecoveryResult. recoveryState links the two: 1 while an answer is awaited, 2 when the port
// kinds are complete, 3 when the repair was refused or failed.
const char kCommonKey[] = "software\\KOLVA\\PWT3\\PWTCommon";
const char kKbapiInfoKey[] = "software\\KOLVA\\KBAPIInfo";
const char kRouterKey[] = "software\\KOLVA\\KBPrinter\\KBRequestRouter";

}  // namespace

void StatusDialog::ReportCommonErrors() {
  Registry common(HKEY_LOCAL_MACHINE, kCommonKey, FALSE, 0);
  if (!common.IsOpen()) return;
  const struct {
    const char* flag;
    UINT text;
  } flags[] = {{"RST_FREPLACE", 1233}, {"ERR_KBAPIINUSE", 1234}, {"ERR_OTHERS", 1235}};
  DWORD set[3];
  for (int i = 0; i < 3; ++i) set[i] = common.ReadDword(flags[i].flag, 0);
  for (int i = 0; i < 3; ++i)
    if (set[i] == 1) ShowBox(flags[i].text, MB_OK);
}

int StatusDialog::AllPortKindsRegistered() {
  Registry router(HKEY_LOCAL_MACHINE, kRouterKey, FALSE, 0);
  // Without a router key there is no list to judge, and 1 makes StartRecovery end in state 2
  // without starting the tool.
  if (!router.IsOpen()) return 1;
  bool lpt = false, ip = false, ipx = false;
  // KBP00 to KBP99 are all read, since the numbering may have gaps: a missing value comes back as
  // empty text and matches no prefix.
  for (int i = 0; i < 100; ++i) {
    char name[16], value[257] = "";
    std::snprintf(name, sizeof name, "KBP%02d", i);
    router.ReadString(name, "", value, sizeof value);
    const DWORD n = static_cast<DWORD>(std::strlen(value));
    if (StartsWithNoCase(value, n, "LPT")) lpt = true;
    else if (StartsWithNoCase(value, n, "KBPIP")) ip = true;
    else if (StartsWithNoCase(value, n, "IPX")) ipx = true;
  }
  return lpt && ip && ipx ? 1 : 0;
}

int StatusDialog::IsAdministrator() {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    // A thread that does not impersonate has no token of its own, so the process token is used
    // then; other failures count as not an administrator.
    if (GetLastError() != ERROR_NO_TOKEN || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 0;
  }
  int admin = 0;
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenGroups, nullptr, 0, &size) && GetLastError() == ERROR_INSUFFICIENT_BUFFER &&
      size) {
    BYTE* buffer = static_cast<BYTE*>(GlobalAlloc(GPTR, size));
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (buffer && GetTokenInformation(token, TokenGroups, buffer, size, &size) &&
        AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                 &admins)) {
      const TOKEN_GROUPS* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer);
      const SID_AND_ATTRIBUTES* g = groups->Groups;
      for (DWORD i = 0; i < groups->GroupCount && !admin; ++i)
        if (EqualSid(g[i].Sid, admins)) admin = 1;
      FreeSid(admins);
    }
    if (buffer) GlobalFree(buffer);
  }
  CloseHandle(token);
  return admin;
}

// A run of backslashes is held back in slashes until the next character shows whether a quote
// follows. The text a\"b becomes "a\\\"b", because one backslash gives 2 * 1 + 1 = 3 before the
// quote.
void AppendArgument(CString& line, const char* argument, bool forceQuotes) {
  if (!line.IsEmpty()) line += ' ';
  const bool quote = forceQuotes || !*argument || std::strpbrk(argument, " \t\"");
  if (!quote) {
    line += argument;
    return;
  }
  line += '"';
  int slashes = 0;
  for (const char* p = argument; *p; ++p) {
    if (*p == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; others stay.
    for (int i = 0; i < (*p == '"' ? 2 * slashes + 1 : slashes); ++i) line += '\\';
    slashes = 0;
    line += *p;
  }
  for (int i = 0; i < 2 * slashes; ++i) line += '\\';
  line += '"';
}

BOOL RepairCommandLine(const char* program, const char* driverName, HWND window, CString* out) {
  CString line;
  AppendArgument(line, program, true);
  line += " /Act=Ch /AN=";
  // The driver name in quotes, escaped, so that it stays one argument whatever it holds.
  CString quoted;
  // Built in its own empty string, because AppendArgument puts a space before anything added to a
  // non-empty line, and that would part /AN= from its value.
  AppendArgument(quoted, driverName, true);
  line += quoted;
  CString ret;
  // Both numbers are padded to eight hex digits: window 0x1A2B and message 0x4C8 give
  // /Ret=WM:00001A2B;000004C8.
  ret.Format(" /Ret=WM:%08lX;%08lX /KBP=A:On", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(window)),
             static_cast<unsigned long>(kRecoveryMessage));
  line += ret;
  *out = line;
  return !out->IsEmpty();
}

void StatusDialog::StartRecovery() {
  if (AllPortKindsRegistered()) {
    recoveryState = 2;
    return;
  }
  if (compact) {
    ShowBox(1228, MB_OK | MB_ICONEXCLAMATION);
    recoveryState = 3;
    return;
  }
  Registry common(HKEY_LOCAL_MACHINE, kCommonKey, FALSE, 0);
  if (!common.IsOpen() || common.ReadDword("KBAPIRECOVER", 0) == 0) {
    recoveryState = 3;
    return;
  }
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT && !IsAdministrator()) {
    ShowBox(1235, MB_OK | MB_ICONEXCLAMATION);
    recoveryState = 3;
    return;
  }
  Registry info(HKEY_LOCAL_MACHINE, kKbapiInfoKey, FALSE, 0);
  if (!info.IsOpen()) {
    recoveryState = 3;
    return;
  }
  char dir[257] = "";
  info.ReadString("InstallDir", "", dir, sizeof dir);
  char program[520];
  char driver[260];
  if (!JoinText(program, sizeof program, dir, "\\kbapiset.exe") || !DriverNameOf(prnName, driver, sizeof driver)) {
    recoveryState = 3;
    return;
  }
  CString line;
  if (!RepairCommandLine(program, driver, m_hWnd, &line)) {
    recoveryState = 3;
    return;
  }
  // Started with its arguments as a vector, never through a command interpreter.
  char* buffer = static_cast<char*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(line.GetLength()) + 1));
  if (!buffer) {
    recoveryState = 3;
    return;
  }
  std::memcpy(buffer, line.c_str(), static_cast<size_t>(line.GetLength()));
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessA(program, buffer, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    recoveryState = 1;
    repairProcess = pi.hProcess;
    CloseHandle(pi.hThread);
  } else {
    recoveryState = 3;
  }
  GlobalFree(buffer);
}

// The bits are tested in a fixed order and the first match decides, so 0x200001 counts as a
// failure with box 1233 although bit 0x1 is set.
LRESULT StatusDialog::OnRecoveryResult(WPARAM, LPARAM lParam) {
  // Only the answer of the tool this window started, while it is awaited.
  if (recoveryState != 1 || !repairProcess) return 0;
  const DWORD bits = static_cast<DWORD>(lParam);
  if (bits & 0x200000) {
    ShowBox(1233, MB_OK | MB_ICONEXCLAMATION);
    recoveryState = 3;
  } else if (bits & 0x400) {
    ShowBox(1234, MB_OK | MB_ICONEXCLAMATION);
    recoveryState = 3;
  } else if (bits & 0x80000) {
    ShowBox(1235, MB_OK | MB_ICONEXCLAMATION);
    recoveryState = 3;
  } else if (bits & 0x1) {
    // The tool's word alone does not end the repair: state 2 needs all three port kinds in the
    // registry. Otherwise the state stays 1 and a further answer is still taken.
    if (AllPortKindsRegistered()) recoveryState = 2;
    ShowBox(1229, MB_OK | MB_ICONEXCLAMATION);
  }
  return 0;
}

}  // namespace monplug

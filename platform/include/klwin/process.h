// Processes, waiting, sleeping and the clock: WinExec, CreateProcessA, process
// handles, Sleep, GetTickCount and the system-time conversions.
#pragma once

#include "klwin/types.h"

#define STILL_ACTIVE 259u
#define WAIT_OBJECT_0 0u
#define WAIT_ABANDONED 0x80u
#define WAIT_FAILED 0xFFFFFFFFu

// Show values of ShowWindow (a started program's are accepted and ignored: the
// layer has no screen for new programs).
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// STARTUPINFOA.dwFlags
#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESIZE 0x00000002u
#define STARTF_USEPOSITION 0x00000004u
#define STARTF_USESTDHANDLES 0x00000100u

// Creation flags (priority classes and console flags are accepted and ignored).
#define DEBUG_PROCESS 0x00000001u
#define DEBUG_ONLY_THIS_PROCESS 0x00000002u
#define CREATE_SUSPENDED 0x00000004u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define IDLE_PRIORITY_CLASS 0x00000040u
#define HIGH_PRIORITY_CLASS 0x00000080u
#define CREATE_NEW_PROCESS_GROUP 0x00000200u
#define CREATE_NO_WINDOW 0x08000000u

typedef struct _STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

static_assert(sizeof(STARTUPINFOA) == 68 && sizeof(PROCESS_INFORMATION) == 16);
static_assert(offsetof(STARTUPINFOA, dwFlags) == 44 && offsetof(STARTUPINFOA, wShowWindow) == 48);
static_assert(offsetof(STARTUPINFOA, hStdInput) == 56);

// Starts the program named by the command line's first word (".exe" added when the
// word has no extension) and returns at once. Result above 31 on success; otherwise
// 0 (out of resources), ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND or
// ERROR_BAD_FORMAT.
KLAPI UINT WinExec(LPCSTR lpCmdLine, UINT uCmdShow) noexcept;

// Starts a program with an argument vector split from lpCommandLine by the Windows
// rules (never through a shell). The program is lpApplicationName or the command
// line's first word; a bare name is looked for in the calling program's folder, the
// current directory, the system directory and the Windows directory. Program files
// are ELF files without extension: "x.exe" is also found as "x". With
// STARTF_USESTDHANDLES and bInheritHandles, file handles become the child's
// standard streams. The child sees the same root and drive mappings. Fills
// *lpProcessInformation (both handles to be closed by the caller). FALSE with
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND / ERROR_BAD_EXE_FORMAT /
// ERROR_INVALID_PARAMETER / ERROR_NOT_SUPPORTED (CREATE_SUSPENDED).
KLAPI BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                          LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                          BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                          LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                          LPPROCESS_INFORMATION lpProcessInformation) noexcept;

// Waits for a process (or its main thread) handle to end: WAIT_OBJECT_0 when it has
// ended, WAIT_TIMEOUT after dwMilliseconds (INFINITE waits for ever), WAIT_FAILED
// with ERROR_INVALID_HANDLE for a handle that is not a process or thread.
KLAPI DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) noexcept;
// The exit code, or STILL_ACTIVE while the process runs.
KLAPI BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) noexcept;
// Ends the process; its exit code becomes uExitCode. FALSE with ERROR_ACCESS_DENIED
// when it had already ended.
KLAPI BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) noexcept;
// The pseudo handle of the calling process ((HANDLE)-1) and of the calling thread
// ((HANDLE)-2); they need no CloseHandle.
KLAPI HANDLE GetCurrentProcess(void) noexcept;
KLAPI HANDLE GetCurrentThread(void) noexcept;
KLAPI DWORD GetCurrentProcessId(void) noexcept;
KLAPI DWORD GetCurrentThreadId(void) noexcept;
KLAPI void ExitProcess(UINT uExitCode) noexcept;

// Suspends the thread for dwMilliseconds times the sleep scale (1 unless a test
// or KL_SLEEP_SCALE says otherwise; 0 returns at once). Sleep(0) yields.
KLAPI void Sleep(DWORD dwMilliseconds) noexcept;
// Milliseconds since an arbitrary start (wraps after 49.7 days). Time that Sleep
// skipped because of the scale counts as passed, so that waits measured with the
// tick count keep their meaning.
KLAPI DWORD GetTickCount(void) noexcept;
KLAPI void GetLocalTime(LPSYSTEMTIME lpSystemTime) noexcept;
KLAPI void GetSystemTime(LPSYSTEMTIME lpSystemTime) noexcept;
KLAPI void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) noexcept;
// FILETIME (100 ns units since 1601-01-01 UTC) <-> SYSTEMTIME. FALSE with
// ERROR_INVALID_PARAMETER for a time out of range or a field out of its range
// (SystemTimeToFileTime ignores wDayOfWeek).
KLAPI BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) noexcept;
KLAPI BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) noexcept;

// Test hooks.
// While a recorder is set, WinExec finds the program as it would and hands the
// command line to the recorder instead of starting it (result 33): a fuzz target
// keeps the message program in its own process. NULL starts programs again.
typedef void (*KL_EXEC_RECORDER)(LPCSTR lpCmdLine);
KLAPI void KLTestSetExecRecorder(KL_EXEC_RECORDER recorder) noexcept;
// Sets the factor Sleep applies (also passed on to started programs).
KLAPI void KLTestSetSleepScale(double scale) noexcept;
// Runs the clock by hand: while on, GetTickCount (and every timer and wait measured
// on it, such as the window manager's WM_TIMER) reads a virtual clock that starts at
// the real tick count and moves only by KLTestAdvanceClock or by Sleep, which
// advances it instead of waiting. KLTestAdvanceClock does nothing while it is off.
KLAPI void KLTestSetVirtualClock(BOOL bOn) noexcept;
KLAPI void KLTestAdvanceClock(DWORD dwMilliseconds) noexcept;
// Splits cmdLine into at most maxArgs arguments by the rules CreateProcessA uses:
// argvOut[i] point into storage[storageSize]. Returns the number of arguments, or
// -1 when they do not fit (ERROR_INSUFFICIENT_BUFFER).
KLAPI int KLTestSplitCommandLine(LPCSTR cmdLine, char** argvOut, int maxArgs, char* storage,
                                 DWORD storageSize) noexcept;

// klcthunk, the 32-bit side of the 95/98 flat thunk with the 16-bit minidriver's
// partner library: the thunk data block klpthunk_ThunkData32 with its table
// (UnmapPageList, MapPageList, LaunchReplay) and the entry point that connects it.
// LaunchReplay writes the JobHeaderFile, starts the replay program klcrerun from this
// library's own folder and waits for the job's PageList, watching the program.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "kl/jobheader.h"
#include "klwin/exports.h"

namespace {

constexpr DWORD kPolls = 256;
constexpr DWORD kPollMs = 500;
constexpr char kReplayProgram[] = "klcrerun.exe";

HINSTANCE g_instance = nullptr;  // this library, for its folder

HANDLE HandleOf(WORD mapping) { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(mapping)); }

// The string a 16:16 pointer names when it holds at most 259 characters, else NULL.
LPCSTR Field(SEGPTR p) {
  auto* s = static_cast<LPCSTR>(MapSLFix(p));
  return s && KLJhTerminated(s, KLJH_FIELD_CCH) ? s : nullptr;
}

void Copy(CHAR (&field)[KLJH_FIELD_CCH], LPCSTR s) { std::memcpy(field, s, std::strlen(s) + 1); }

// A port that names no printer port but the file the user chooses.
bool FilePort(LPCSTR port) {
  CHAR head[6] = {};
  for (int i = 0; i < 5 && port[i]; ++i) head[i] = port[i] >= 'a' && port[i] <= 'z' ? port[i] - 'a' + 'A' : port[i];
  return std::strcmp(head, "FILE:") == 0 || std::strcmp(head, "FILE") == 0;
}

// The Save As dialog: the chosen path in path[MAX_PATH], false when cancelled.
bool AskOutputFile(CHAR (&path)[MAX_PATH]) {
  static const CHAR kFilter[] = "Printer Files(*.prn)\0*.prn\0All Files(*.*)\0*.*\0";
  path[0] = 0;
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = kFilter;
  ofn.lpstrFile = path;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrDefExt = "prn";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
  return GetSaveFileNameA(&ofn) && path[0];
}

// Writes the header into the file the 16-bit side made, and only that: 1044 bytes.
bool WriteHeader(LPCSTR path, const JobHeaderFile& header) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(h, &header, sizeof header, &written, nullptr) && written == sizeof header && SetEndOfFile(h);
  CloseHandle(h);
  return ok;
}

// Starts the replay program of this library's folder with the header's path as its
// one argument: the process handle, or NULL.
HANDLE StartReplay(LPCSTR headerPath) {
  CHAR program[MAX_PATH];
  DWORD n = GetModuleFileNameA(g_instance, program, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  CHAR* slash = std::strrchr(program, '\\');
  if (!slash || static_cast<size_t>(slash + 1 - program) + sizeof kReplayProgram > MAX_PATH) return nullptr;
  std::memcpy(slash + 1, kReplayProgram, sizeof kReplayProgram);
  // Both are quoted whole; a quote inside a path would end its argument early.
  if (std::strchr(program, '"') || std::strchr(headerPath, '"')) return nullptr;
  CHAR command[2 * MAX_PATH + 8];
  std::snprintf(command, sizeof command, "\"%s\" \"%s\"", program, headerPath);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(program, command, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi))
    return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// Waits for the replay program's PageList: up to 256 polls 500 ms apart, fewer when
// the program ends first. A program that never made it is ended.
HANDLE WaitForPageList(HANDLE process, LPCSTR name) {
  for (DWORD i = 0; i < kPolls; ++i) {
    if (HANDLE m = OpenFileMappingA(FILE_MAP_ALL_ACCESS, TRUE, name)) return m;
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return nullptr;
    Sleep(kPollMs);
  }
  TerminateProcess(process, 1);
  return nullptr;
}

void UnmapPageList(DWORD view, WORD mapping) {
  K32Thk1632Prolog();
  UnmapViewOfFile(reinterpret_cast<LPCVOID>(static_cast<ULONG_PTR>(view)));
  CloseHandle(HandleOf(mapping));
  K32Thk1632Epilog();
}

DWORD MapPageList(WORD mapping) {
  K32Thk1632Prolog();
  void* view = MapViewOfFile(HandleOf(mapping), FILE_MAP_WRITE, 0, 0, 0);
  K32Thk1632Epilog();
  return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(view));
}

WORD Launch(SEGPTR printer16, SEGPTR document16, SEGPTR port16, SEGPTR jobId16, SEGPTR header16, DWORD flags) {
  // Every string is checked before any is read: present, and at most 259 characters.
  LPCSTR printer = Field(printer16), document = Field(document16), port = Field(port16), jobId = Field(jobId16),
         headerPath = Field(header16);
  if (!printer || !document || !port || !jobId || !headerPath || !KLJhPlainToken(jobId)) return 0;
  CHAR chosen[MAX_PATH];
  if (FilePort(port)) {
    if (!AskOutputFile(chosen)) return 0;
    port = chosen;
  }
  JobHeaderFile header = {};
  Copy(header.szPrinter, printer);
  Copy(header.szDocument, document);
  Copy(header.szPort, port);
  Copy(header.szJobId, jobId);
  header.dwFlags = flags;
  if (!WriteHeader(headerPath, header)) return 0;
  HANDLE process = StartReplay(headerPath);
  if (!process) return 0;
  CHAR name[sizeof KL_PAGELIST_PREFIX + KLJH_FIELD_CCH];
  std::snprintf(name, sizeof name, "%s %s", KL_PAGELIST_PREFIX, jobId);
  HANDLE mapping = WaitForPageList(process, name);
  CloseHandle(process);
  // The 16-bit side holds the handle in a word: a handle beyond it cannot be handed over.
  if (mapping && reinterpret_cast<ULONG_PTR>(mapping) > 0xFFFF) {
    CloseHandle(mapping);
    mapping = nullptr;
  }
  return static_cast<WORD>(reinterpret_cast<ULONG_PTR>(mapping));
}

WORD LaunchReplay(SEGPTR printer, SEGPTR document, SEGPTR port, SEGPTR jobId, SEGPTR headerPath, DWORD flags) {
  K32Thk1632Prolog();
  WORD r = Launch(printer, document, port, jobId, headerPath, flags);
  SEGPTR pointers[] = {printer, document, port, jobId, headerPath};
  UnMapSLFixArray(5, pointers);
  K32Thk1632Epilog();
  return r;
}

const FARPROC kEntries[KLTHUNK_ENTRIES] = {
    reinterpret_cast<FARPROC>(&UnmapPageList),
    reinterpret_cast<FARPROC>(&MapPageList),
    reinterpret_cast<FARPROC>(&LaunchReplay),
};

}  // namespace

KL_THUNK_DATA32 klpthunk_ThunkData32 = {KL_THUNK_SIGNATURE, KLTHUNK_ENTRIES, kEntries, nullptr};

namespace {

BOOL DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID) {
  g_instance = instance;
  return ThunkConnect32(&klpthunk_ThunkData32, KLTHUNK_DATA16_NAME, KLTHUNK_DLL16, KLTHUNK_DLL32, instance, reason);
}

}  // namespace

KL_EXPORT_TABLE_BEGIN
KL_EXPORT(1, klpthunk_ThunkData32)
KL_EXPORT_TABLE_END
KL_DLL_ENTRY(DllEntryPoint)

// Stand-in for the outside programs the system starts (the message program, the
// status monitor and its set-up program, the update program, the status-sheet
// program). It shows nothing: it appends its argument vector, one line with the
// arguments separated by a tab, to C:\<program name>.log under the root (the name of
// the program's own file, without a folder or extension: kldspmsg logs to
// C:\kldspmsg.log), so that tests and the main job see what was started and with
// what. Exit code 0, or 1 when the log cannot be written.
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n >= sizeof self) return 1;
  std::string name = self;
  name = name.substr(name.find_last_of("\\/") + 1);
  name = name.substr(0, name.find('.'));
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += '\t';
    line += argv[i];
  }
  line += "\r\n";
  const std::string log = "C:\\" + name + ".log";
  HANDLE h = CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  SetFilePointer(h, 0, nullptr, FILE_END);
  DWORD written = 0;
  BOOL ok = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == line.size() ? 0 : 1;
}

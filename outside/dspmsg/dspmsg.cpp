// kldspmsg: stand-in for the outside message program (role DispMsgModule,
// KLDSPMSG.EXE in the printer data file). It shows nothing: it appends its argument
// vector, one line with the arguments separated by a tab, to C:\kldspmsg.log under
// the root, so that tests and the main job can see which message was asked for.
// Exit code 0, or 1 when the log cannot be written.
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += '\t';
    line += argv[i];
  }
  line += "\r\n";
  HANDLE h = CreateFileA("C:\\kldspmsg.log", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  SetFilePointer(h, 0, nullptr, FILE_END);
  DWORD written = 0;
  BOOL ok = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == line.size() ? 0 : 1;
}

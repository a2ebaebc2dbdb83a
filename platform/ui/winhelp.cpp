// WinHelp without a help viewer: each call is appended to C:\winhelp.log under the
// root, with the topic it would show, so that tests read what a person would have
// been shown.
#include <cstdio>
#include <string>

#include "klcore/codepage.h"
#include "klwin/codepage.h"
#include "klwin/file.h"
#include "klwin/handle.h"
#include "klwin/winhelp.h"
#include "ui.h"

namespace kl::ui {
namespace {

constexpr const char* kLog = "C:\\winhelp.log";
// A help-id table is read at most this far: a table without its (0, 0) end stops here.
constexpr int kMaxPairs = 4096;

std::string Utf8(const std::u16string& s) {
  if (s.empty()) return "";
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool Append(const std::string& line) {
  HANDLE f = CreateFileA(kLog, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = SetFilePointer(f, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
            WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) && written == line.size();
  CloseHandle(f);
  return ok;
}

// The help id a HELP_WM_HELP table gives a control id (0: none).
DWORD Lookup(const DWORD* table, DWORD id) {
  for (int i = 0; table && i < kMaxPairs && (table[2 * i] || table[2 * i + 1]); ++i)
    if (table[2 * i] == id) return table[2 * i + 1];
  return 0;
}

BOOL Record(HWND h, const std::u16string& file, bool haveFile, UINT cmd, ULONG_PTR data) {
  if (!haveFile && cmd != HELP_QUIT) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  char head[48];
  std::snprintf(head, sizeof head, " command=0x%04X", cmd);
  std::string line = "file=" + Utf8(file) + head;
  switch (cmd) {
    case HELP_CONTEXT:
    case HELP_CONTEXTPOPUP:
    case HELP_SETCONTENTS:
      line += " topic=" + std::to_string(data);
      break;
    case HELP_WM_HELP:
    case HELP_CONTEXTMENU: {
      const DWORD id = h ? static_cast<DWORD>(GetDlgCtrlID(h)) : 0;
      line += " control=" + std::to_string(id) + " topic=" + std::to_string(Lookup(reinterpret_cast<const DWORD*>(data), id));
      break;
    }
    default:
      line += " topic=none";
      break;
  }
  return Append(line + "\r\n") ? TRUE : FALSE;
}

}  // namespace
}  // namespace kl::ui

using namespace kl::ui;

KLAPI BOOL WinHelpW(HWND h, LPCWSTR file, UINT cmd, ULONG_PTR data) noexcept try {
  return Record(h, file ? TextOf(file) : u"", file != nullptr, cmd, data);
} KL_CATCH(FALSE)

KLAPI BOOL WinHelpA(HWND h, LPCSTR file, UINT cmd, ULONG_PTR data) noexcept try {
  return Record(h, file ? kl::AnsiToWide(file) : u"", file != nullptr, cmd, data);
} KL_CATCH(FALSE)

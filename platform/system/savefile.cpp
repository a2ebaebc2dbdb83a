// The scripted Save As (GetSaveFileNameA) that stands in for the common dialog until
// the user-interface area shows one: answers come from C:\saveas\answers.txt, and
// every call is logged to C:\saveas\calls.txt.
#include <cstdio>
#include <cstring>
#include <string>

#include "klcore/core.h"
#include "klwin/file.h"
#include "klwin/handle.h"
#include "klwin/savefile.h"

namespace {

// Answers a Save As request from a script file instead of showing a dialog. Each valid call
// appends its parameters to the log, takes the first line of the script and writes the remaining
// lines back, so successive calls get successive answers. The answer is then completed with the
// default extension and copied to the caller with its offsets. A missing or empty script counts as
// a cancel.
constexpr const char* kAnswers = "C:\\saveas\\answers.txt";
constexpr const char* kCalls = "C:\\saveas\\calls.txt";
// ReadScript allocates this many bytes, then shrinks the text to what was read.
constexpr DWORD kScriptMax = 65536;

// The whole script file, or "" when there is none.
std::string ReadScript() {
  HANDLE h = CreateFileA(kAnswers, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  std::string text(kScriptMax, '\0');
  DWORD got = 0;
  // A failed read yields empty text, which the caller treats like a missing script.
  if (!ReadFile(h, text.data(), kScriptMax, &got, nullptr)) got = 0;
  CloseHandle(h);
  text.resize(got);
  return text;
}

void WriteWhole(const char* path, const std::string& text, bool append) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  // OPEN_ALWAYS keeps the old content but starts at offset 0, so without this seek new text would
  // overwrite the first log lines.
  if (append) SetFilePointer(h, 0, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
}

// The filter's pairs as "text|pattern|text|pattern".
std::string Filter(LPCSTR f) {
  std::string out;
  // The filter is a run of terminated strings closed by an empty one: "Text\0*.txt\0\0" becomes
  // "Text|*.txt". A null filter gives "", and at most 64 strings are read.
  for (int i = 0; f && *f && i < 64; ++i) {
    if (!out.empty()) out += '|';
    out += f;
    f += std::strlen(f) + 1;
  }
  return out;
}

}  // namespace

KLAPI BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) noexcept try {
  if (!ofn || ofn->lStructSize < sizeof(OPENFILENAMEA) || !ofn->lpstrFile || ofn->nMaxFile == 0)
    return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  CreateDirectoryA("C:\\saveas", nullptr);
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%X", static_cast<unsigned>(ofn->Flags));
  WriteWhole(kCalls,
             std::string("owner=") + (ofn->hwndOwner ? "1" : "0") + " filter=" + Filter(ofn->lpstrFilter) +
                 " defext=" + (ofn->lpstrDefExt ? ofn->lpstrDefExt : "") + " flags=" + flags +
                 " max=" + std::to_string(ofn->nMaxFile) + "\r\n",
             true);
  std::string script = ReadScript();
  if (script.empty()) return FALSE;
  size_t end = script.find('\n');
  std::string answer = script.substr(0, end);
  // The line is used up before it is examined, so a cancel or a rejected answer also moves the
  // script on.
  WriteWhole(kAnswers, end == std::string::npos ? "" : script.substr(end + 1), false);
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  if (answer.empty() || answer == "CANCEL") return FALSE;
  size_t name = answer.find_last_of("\\/:");
  name = name == std::string::npos ? 0 : name + 1;
  // The search starts at the file name, so a dot in a directory does not count: "C:\v1.0\letter"
  // still gets the default extension.
  if (answer.find('.', name) == std::string::npos && ofn->lpstrDefExt && *ofn->lpstrDefExt)
    answer += std::string(".") + ofn->lpstrDefExt;
  // The terminator needs room too: 8 characters require nMaxFile of at least 9.
  if (answer.size() >= ofn->nMaxFile) return FALSE;
  std::memcpy(ofn->lpstrFile, answer.c_str(), answer.size() + 1);
  // Searched again because an extension may just have been added. For "C:\out\a.txt" the file
  // offset is 7 and the extension offset 9.
  size_t dot = answer.find('.', name);
  ofn->nFileOffset = static_cast<WORD>(name);
  ofn->nFileExtension = static_cast<WORD>(dot == std::string::npos ? 0 : dot + 1);
  return TRUE;
} KL_CATCH(FALSE)

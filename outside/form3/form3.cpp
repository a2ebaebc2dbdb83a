// The form-overlay module stand-in. Its settings file C:\form3\settings.txt holds
// key=value lines: refuse=1 (every call answers 0), layer=<flags> (the search's
// answer), form=<number> (the form-number slot; 65535 the host file), path=<file>
// (the overlay file the search names), register=<file> (the registration file).
// Every call is appended as a line to C:\form3\calls.txt.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kl/frmpinfo.h"
#include "klwin/exports.h"

namespace {

constexpr DWORD kFileMax = 4096;

// The settings file's value of key (empty when missing), without C++ allocation: no
// exception may leave the module.
void Setting(const char* key, char* out, size_t outSize) {
  out[0] = '\0';
  char all[kFileMax + 1];
  DWORD got = 0;
  HANDLE h = CreateFileA("C:\\form3\\settings.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  if (!ReadFile(h, all, kFileMax, &got, nullptr)) got = 0;
  CloseHandle(h);
  all[got] = '\0';
  const size_t k = std::strlen(key);
  for (char* line = all; line && *line;) {
    char* next = std::strchr(line, '\n');
    if (next) *next++ = '\0';
    size_t n = std::strlen(line);
    if (n && line[n - 1] == '\r') line[--n] = '\0';
    if (n > k && std::strncmp(line, key, k) == 0 && line[k] == '=') {
      std::snprintf(out, outSize, "%s", line + k + 1);
      return;
    }
    line = next;
  }
}

DWORD Number(const char* key) {
  char v[32];
  Setting(key, v, sizeof v);
  return static_cast<DWORD>(std::strtoul(v, nullptr, 10));
}

void Log(const char* line) {
  HANDLE h = CreateFileA("C:\\form3\\calls.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  SetFilePointer(h, 0, nullptr, FILE_END);
  DWORD put = 0;
  WriteFile(h, line, static_cast<DWORD>(std::strlen(line)), &put, nullptr);
  WriteFile(h, "\n", 1, &put, nullptr);
  CloseHandle(h);
}

}  // namespace

extern "C" {

DWORD KLSearchForm(const FrmPInfo* info, WORD count, const WORD* models, DWORD formNumber, DWORD* formSlot,
                   char* pathOut) {
  char line[320];
  // The page modules name the papers (the records carry the address of each name).
  const char* document = info && info->Document.dwName ? reinterpret_cast<const char*>(info->Document.dwName) : "";
  const char* output = info && info->Output.dwName ? reinterpret_cast<const char*>(info->Output.dwName) : "";
  std::snprintf(line, sizeof line,
                "search paper=%u zoom=%u res=%u colour=%u count=%u first=%u form=%lu name=%.49s output=%.49s",
                info ? info->Document.wPaperId : 0u, info ? info->wZoom : 0u, info ? info->wXResolution : 0u,
                info ? info->wColourCode : 0u, count, count && models ? models[0] : 0u,
                static_cast<unsigned long>(formNumber), document, output);
  Log(line);
  if (Number("refuse") == 1 || !formSlot || !pathOut) return 0;
  *formSlot = Number("form");
  Setting("path", pathOut, KLFORM_PATH_SIZE);
  return Number("layer");
}

DWORD KLFormRegister(const FrmPInfo* info, const char* documentName, DWORD formNumber, char* pathOut) {
  char line[400];
  std::snprintf(line, sizeof line, "register doc=%s form=%lu zoom=%u", documentName ? documentName : "",
                static_cast<unsigned long>(formNumber), info ? info->wZoom : 0u);
  Log(line);
  if (Number("refuse") == 1 || !pathOut) return 0;
  Setting("register", pathOut, KLFORM_PATH_SIZE);
  return 1;
}

DWORD KLFormCancel(DWORD formNumber, const char* path) {
  char line[400];
  std::snprintf(line, sizeof line, "cancel form=%lu path=%s", static_cast<unsigned long>(formNumber),
                path ? path : "");
  Log(line);
  return 1;
}

BOOL DllEntryPoint(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"

KL_EXPORT_TABLE_BEGIN
KL_EXPORT(KLFORM_ORD_CANCEL, KLFormCancel)
KL_EXPORT(KLFORM_ORD_REGISTER, KLFormRegister)
KL_EXPORT(11, KLSearchForm)
KL_EXPORT(100, DllEntryPoint)
KL_EXPORT_TABLE_END
KL_DLL_ENTRY(DllEntryPoint)

// The form-overlay module stand-in. Its settings file C:\form3\settings.txt holds
// key=value lines: refuse=1 (every call answers 0), layer=<flags> (the search's
// answer), form=<number> (the form-number slot; 65535 the host file), path=<file>
// (the overlay file the search names), register=<file> (the registration file).
// Every call is appended as a line to C:\form3\calls.txt.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kl/frmpinfo.h"
#include "klwin/exports.h"

namespace {

std::string ReadAll(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string out;
  char buf[512];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
  CloseHandle(h);
  return out;
}

std::string Setting(const char* key) {
  const std::string all = ReadAll("C:\\form3\\settings.txt");
  const std::string k = std::string(key) + "=";
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, k.size(), k) == 0) return line.substr(k.size());
    at = end + 1;
  }
  return {};
}

void Log(const std::string& line) {
  HANDLE h = CreateFileA("C:\\form3\\calls.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  SetFilePointer(h, 0, nullptr, FILE_END);
  std::string l = line + "\n";
  DWORD put = 0;
  WriteFile(h, l.data(), static_cast<DWORD>(l.size()), &put, nullptr);
  CloseHandle(h);
}

void CopyPath(char* out, const std::string& path) {
  std::snprintf(out, KLFORM_PATH_SIZE, "%s", path.c_str());
}

}  // namespace

extern "C" {

DWORD KLSearchForm(const FrmPInfo* info, WORD count, const WORD* models, DWORD formNumber, DWORD* formSlot,
                   char* pathOut) {
  char line[160];
  std::snprintf(line, sizeof line, "search paper=%u zoom=%u res=%u colour=%u count=%u first=%u form=%lu",
                info ? info->Document.wPaperId : 0u, info ? info->wZoom : 0u, info ? info->wXResolution : 0u,
                info ? info->wColourCode : 0u, count, count && models ? models[0] : 0u,
                static_cast<unsigned long>(formNumber));
  Log(line);
  if (Setting("refuse") == "1" || !formSlot || !pathOut) return 0;
  *formSlot = static_cast<DWORD>(std::strtoul(Setting("form").c_str(), nullptr, 10));
  CopyPath(pathOut, Setting("path"));
  return static_cast<DWORD>(std::strtoul(Setting("layer").c_str(), nullptr, 10));
}

DWORD KLFormRegister(const FrmPInfo* info, const char* documentName, DWORD formNumber, char* pathOut) {
  char line[400];
  std::snprintf(line, sizeof line, "register doc=%s form=%lu zoom=%u", documentName ? documentName : "",
                static_cast<unsigned long>(formNumber), info ? info->wZoom : 0u);
  Log(line);
  if (Setting("refuse") == "1" || !pathOut) return 0;
  CopyPath(pathOut, Setting("register"));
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

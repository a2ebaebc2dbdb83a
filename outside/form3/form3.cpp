// The form-overlay module stand-in. Its settings file C:\form3\settings.txt holds
// key=value lines: refuse=1 (every call answers 0), layer=<flags> (the search's
// answer), form=<number> (the form-number slot; 65535 the host file), path=<file>
// (the overlay file the search names), register=<file> (the registration file).
// newform=<id> (the id the registration of the settings exports hands back; default
// 7). Every call is appended as a line to C:\form3\calls.txt. The seven entries of
// the property pages answer as a module without stored forms.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kl/frmpinfo.h"
#include "klstandin.h"
#include "klwin/exports.h"

namespace {

// The settings file's value of key (empty when missing).
void Setting(const char* key, char* out, size_t outSize) {
  KLStandInSetting("C:\\form3\\settings.txt", key, out, outSize);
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

DWORD KLFormFind(const FrmPInfo* info, WORD count, const WORD* models, DWORD formNumber, DWORD* formSlot,
                 char* pathOut, WORD* outWord, void* outArea) {
  char line[200];
  std::snprintf(line, sizeof line, "find form=%lu count=%u first=%u paper=%u", static_cast<unsigned long>(formNumber),
                count, count && models ? models[0] : 0u, info ? info->Document.wPaperId : 0u);
  Log(line);
  if (Number("refuse") == 1 || !outWord || !outArea) return 0;
  if (formSlot) *formSlot = formNumber & 0xFFFF;
  if (pathOut) pathOut[0] = '\0';
  *outWord = static_cast<WORD>(formNumber);
  std::snprintf(static_cast<char*>(outArea), KLFORM_AREA_SIZE, "form %lu", static_cast<unsigned long>(formNumber));
  return 1;
}

DWORD KLFormSet(const FrmPInfo* info, const WORD* models, WORD count, WORD request, WORD requestSub, const char* name,
                DWORD value, WORD zero1, WORD zero2, DWORD* formId) {
  char line[400];
  std::snprintf(line, sizeof line, "set request=%u sub=%u name=%s value=%lu count=%u first=%u paper=%u colour=%u",
                request, requestSub, name ? name : "(none)", static_cast<unsigned long>(value), count,
                count && models ? models[0] : 0u, info ? info->Document.wPaperId : 0u, info ? info->wColourCode : 0u);
  Log(line);
  if (Number("refuse") == 1 || !formId || zero1 || zero2) return 0;
  DWORD id = Number("newform");
  *formId = id ? id : 7;
  return 1;
}

DWORD KLFormInfo(DWORD formNumber, void* outArea) {
  char line[64];
  std::snprintf(line, sizeof line, "info form=%lu", static_cast<unsigned long>(formNumber));
  Log(line);
  if (Number("refuse") == 1 || !outArea) return 0;
  std::snprintf(static_cast<char*>(outArea), KLFORM_AREA_SIZE, "form %lu", static_cast<unsigned long>(formNumber));
  return 1;
}

// The property pages' entries: no stored forms, no dialogs.
DWORD KLGetFormListNum() { return 0; }
DWORD KLGetFormList(HWND, DWORD, DWORD, DWORD, DWORD* count, DWORD*, char*) {
  if (count) *count = 0;
  return 0;
}
DWORD KLFormDetailsDlg(HWND, const FrmPInfo*, DWORD, DWORD) { return 0; }
DWORD KLCreateFormDlg(HWND, const FrmPInfo*, DWORD, DWORD) { return 0; }
DWORD KLEntryFormEditDlg(HWND, const FrmPInfo*, DWORD, DWORD) { return 0; }
DWORD KLDriverFormService() { return 0; }
DWORD KLSetFormConfirm(HWND, const FrmPInfo*, const char*, const char*, DWORD, DWORD) { return 0; }

BOOL DllEntryPoint(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"

KL_EXPORT_TABLE_BEGIN
KL_EXPORT(KLFORM_ORD_CANCEL, KLFormCancel)
KL_EXPORT(KLFORM_ORD_REGISTER, KLFormRegister)
KL_EXPORT(KLFORM_ORD_FIND, KLFormFind)
KL_EXPORT(KLFORM_ORD_SET, KLFormSet)
KL_EXPORT(KLFORM_ORD_INFO, KLFormInfo)
KL_EXPORT(11, KLSearchForm)
KL_EXPORT(20, KLGetFormListNum)
KL_EXPORT(21, KLGetFormList)
KL_EXPORT(22, KLFormDetailsDlg)
KL_EXPORT(23, KLCreateFormDlg)
KL_EXPORT(24, KLEntryFormEditDlg)
KL_EXPORT(25, KLDriverFormService)
KL_EXPORT(26, KLSetFormConfirm)
KL_EXPORT(100, DllEntryPoint)
KL_EXPORT_TABLE_END
KL_DLL_ENTRY(DllEntryPoint)

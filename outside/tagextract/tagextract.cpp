// kltagext: writes fresh tag-data index files with the driver's built-in entries.
//   kltagext [-n] [-c <folder>] | --help
// For every printer data file beside the program that names both index files
// (ManualSetData, StampMarkData), it writes those index files and the data files
// of their built-in entries into <folder> (default: the system directory). -n
// replaces index files that exist; without it they are left alone. Each file is
// written under a temporary name and renamed, data files before the index, so a
// reader never sees a half-written index. Exit code 0; 1 with a message on stderr
// when a file failed; 2 on bad arguments.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "devmode.h"
#include "kl/tagstore.h"

namespace {

const char kSection[] = "User Mode Printer Driver Information";

struct BuiltIn {
  BYTE id;
  const char* name;       // the model's own language (Japanese, code page 932)
  const char* nameOther;  // the other languages
};

const BuiltIn kManual[] = {
    {1, "\x95\x57\x8F\x80", "Standard"},
    {2, "\x8E\xCA\x90\x5E", "Photo"},
    {3, "\x83\x82\x83\x6D\x83\x4E\x83\x8D\x89\xBA\x8F\x91\x82\xAB", "Monochrome draft"},
};
const BuiltIn kStamp[] = {
    {1, "\x8E\xD0\x8A\x4F\x94\xE9", "Confidential"},
    {2, "\x89\xBA\x8F\x91\x82\xAB", "Draft"},
    {3, "\x95\xA1\x90\xBB", "Copy"},
};

ManualSetting MakeManual(BYTE id) {
  ManualSetting m{};
  m.wColorMode = 2;
  m.wXResolution = m.wYResolution = 600;
  m.wColor = 2;
  m.wValueA = 2;
  m.wValueB = 3;
  m.wHalftoneMode = 0;
  for (CMInfo& cm : m.CMInfos) {
    cm.sScreen = 2;
    cm.sIntent = 2;
  }
  m.wAdjustKind = 1;
  m.wFlags = KLMS_ALWAYS;
  m.wVariant = 1;
  if (id == 2) {  // photographs: automatic correction for camera pictures
    m.wHalftoneMode = 1;
    for (CMInfo& cm : m.CMInfos) cm.sIntent = 4;
    m.wAdjustKind = 2;
    m.wEnhanceKind = 1;
    m.wEnhanceFlags = 1;
  } else if (id == 3) {  // monochrome draft at 300 dpi with toner saving
    m.wXResolution = m.wYResolution = 300;
    m.wColor = 1;
    m.wVariant = 0;
    m.wFlags |= KLMS_TONER_SAVE;
  }
  return m;
}

StampMark MakeStamp(const BuiltIn& e) {
  StampMark s{};
  s.wKind = 1;  // text
  strcpy(s.szText, e.id == 1 ? "CONFIDENTIAL" : e.id == 2 ? "DRAFT" : "COPY");
  s.wFontId = 11;
  s.dwColor = 0x808080;
  s.wDensity = 50;
  s.sAngle = 45;
  s.wPosition = 0;
  s.wSize = 50;
  return s;
}

bool WriteReplacing(const char* path, const void* bytes, DWORD cb) {
  char temp[MAX_PATH];
  if (snprintf(temp, sizeof temp, "%s.new", path) >= static_cast<int>(sizeof temp)) return false;
  HANDLE h = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  bool ok = WriteFile(h, bytes, cb, &done, nullptr) && done == cb;
  ok = CloseHandle(h) && ok;
  ok = ok && MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
  if (!ok) DeleteFileA(temp);
  return ok;
}

// The file name and extension of a module-directory value.
const char* FileNameOf(const char* value) {
  const char* name = value;
  for (const char* c = value; *c; ++c)
    if (*c == '\\' || *c == '/' || *c == ':') name = c + 1;
  return name;
}

// Writes one index with its built-in entries; data files are named after the index
// ("<index name>.<id>").
bool WriteKind(const char* folder, const char* indexName, WORD kind, bool replace) {
  char index[MAX_PATH];
  if (snprintf(index, sizeof index, "%s\\%s", folder, indexName) >= static_cast<int>(sizeof index)) return false;
  if (!replace && GetFileAttributesA(index) != INVALID_FILE_ATTRIBUTES) return true;
  char base[MAX_PATH];
  strcpy(base, indexName);
  if (char* dot = strrchr(base, '.')) *dot = 0;
  const BuiltIn* table = kind == KLTAG_KIND_STAMP ? kStamp : kManual;
  const size_t count = kind == KLTAG_KIND_STAMP ? std::size(kStamp) : std::size(kManual);
  static BYTE image[KLTAG_INDEX_HEADER + 8 * sizeof(TagIndexRecord)];
  memset(image, 0, sizeof image);
  image[1] = KLTAG_INDEX_FORMAT;
  DWORD size = KLTAG_INDEX_HEADER;
  for (size_t i = 0; i < count; ++i) {
    const BuiltIn& e = table[i];
    TagIndexRecord rec{};
    rec.wFlag = KLTAG_FLAG_BUILTIN;
    rec.bId = e.id;
    if (snprintf(rec.szFile, sizeof rec.szFile, "%.8s.%03u", base, e.id) >= static_cast<int>(sizeof rec.szFile))
      return false;
    strcpy(rec.szName, e.name);
    strcpy(rec.szNameOther, e.nameOther);
    char data[MAX_PATH];
    if (snprintf(data, sizeof data, "%s\\%s", folder, rec.szFile) >= static_cast<int>(sizeof data)) return false;
    bool ok;
    if (kind == KLTAG_KIND_STAMP) {
      StampMark s = MakeStamp(e);
      s.wTagId = e.id;
      ok = WriteReplacing(data, &s, sizeof s);
    } else {
      ManualSetting m = MakeManual(e.id);
      m.wTagId = static_cast<WORD>(e.id | 1 << 8);  // byte 1: entry version 1
      ok = WriteReplacing(data, &m, sizeof m);
    }
    if (!ok) return false;
    memcpy(image + size, &rec, sizeof rec);
    size += sizeof rec;
  }
  return WriteReplacing(index, image, size);
}

constexpr const char kUsage[] =
    "usage: kltagext [-n] [-c FOLDER]\n"
    "Writes the tag-data index files, with the driver's built-in manual settings and stamp\n"
    "marks, of every printer data file beside the program that names them.\n"
    "  -n         replace index files that exist (without it they are left alone)\n"
    "  -c FOLDER  write into FOLDER (default: the system directory)\n"
    "  --help     print this help and exit\n";

// A failure with its message on stderr, exit code 1.
int Failed(const char* what, const char* name = "") {
  fprintf(stderr, "kltagext: %s%s (error %lu)\n", what, name, static_cast<unsigned long>(GetLastError()));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool replace = false;
  char folder[MAX_PATH] = "";
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      fputs(kUsage, stdout);
      return 0;
    }
    if (!strcmp(argv[i], "-n")) {
      replace = true;
    } else if (!strcmp(argv[i], "-c") && i + 1 < argc) {
      if (strlen(argv[++i]) >= sizeof folder) {
        fprintf(stderr, "kltagext: the folder name is longer than %zu bytes\n", sizeof folder - 1);
        return 2;
      }
      strcpy(folder, argv[i]);
    } else {
      fprintf(stderr, "kltagext: %s %s\n%s", strcmp(argv[i], "-c") ? "unknown argument" : "a folder must follow",
              argv[i], kUsage);
      return 2;
    }
  }
  if (!folder[0] && !GetSystemDirectoryA(folder, sizeof folder)) return Failed("cannot find the system directory");
  size_t fl = strlen(folder);
  if (fl && (folder[fl - 1] == '\\' || folder[fl - 1] == '/')) folder[fl - 1] = 0;

  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n >= sizeof self) return Failed("cannot find the program's own folder");
  char* cut = strrchr(self, '\\');
  if (!cut) return Failed("cannot find the program's own folder");
  *cut = 0;
  char pattern[MAX_PATH];
  if (snprintf(pattern, sizeof pattern, "%s\\*.DAT", self) >= static_cast<int>(sizeof pattern))
    return Failed("the program's folder name is too long");
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA(pattern, &fd);
  if (find == INVALID_HANDLE_VALUE) return Failed("no printer data file beside the program in ", self);
  bool ok = true;
  do {
    char dat[MAX_PATH], manual[MAX_PATH], stamp[MAX_PATH];
    if (snprintf(dat, sizeof dat, "%s\\%s", self, fd.cFileName) >= static_cast<int>(sizeof dat)) continue;
    GetPrivateProfileStringA(kSection, "ManualSetData", "", manual, sizeof manual, dat);
    GetPrivateProfileStringA(kSection, "StampMarkData", "", stamp, sizeof stamp, dat);
    if (!manual[0] || !stamp[0]) continue;  // not a printer data file of a model with presets
    ok = WriteKind(folder, FileNameOf(manual), KLTAG_KIND_MANUAL, replace) && ok;
    ok = WriteKind(folder, FileNameOf(stamp), KLTAG_KIND_STAMP, replace) && ok;
  } while (FindNextFileA(find, &fd));
  FindClose(find);
  if (!ok) fprintf(stderr, "kltagext: an index or data file could not be written into %s\n", folder);
  return ok ? 0 : 1;
}

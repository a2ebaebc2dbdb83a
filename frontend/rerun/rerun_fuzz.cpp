// Fuzz target: the replay program's readers of what the 16-bit side hands over. The
// input is a JobHeaderFile (its first 1044 bytes, fewer when the input is shorter),
// a u16 length and that many bytes of PageList, then for each entry of the list in
// turn a u16 length and the bytes of its page file. The program's steps run on it
// with the sample printer and the fake job controller, without waiting: the header
// checks, the entries until one is not written yet, the end of the job, the sweep.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "hooktest.h"
#include "install.h"
#include "rerun.h"

namespace {

std::string g_root;

void RemoveRoot() {
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

bool Setup() {
  g_root = std::filesystem::temp_directory_path().string() + "/klrerun-fuzz-" + std::to_string(getpid());
  std::filesystem::create_directories(g_root);
  std::atexit(RemoveRoot);
  if (!KLPlatformSetRoot(g_root.c_str()) || !klsht::InstallPrinter(g_root + "/drv")) return false;
  KLTestSetSleepScale(0);
  // The modules the program binds stay loaded between inputs: unloading an
  // instrumented library would pull its coverage counters from under the fuzzer.
  for (LPCSTR m : {KL_SAMPLE_DRIVER_DIR "\\klcdirector.so", KL_SAMPLE_DRIVER_DIR "\\klcchan9x.so",
                   KL_SAMPLE_DRIVER_DIR "\\KLRAWHND.DLL"}) {
    if (!LoadLibraryA(m)) return false;
  }
  return true;
}

WORD U16(const uint8_t* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

void Clear(const char* winPath) {
  char host[4096];
  std::error_code ec;
  if (KLMapPathToHost(winPath, host, sizeof host)) std::filesystem::remove_all(host, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  if (!ready) return 0;
  CreateDirectoryA("C:\\job", nullptr);
  auto put = [](const char* path, const uint8_t* p, size_t n) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, p, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(h);
  };
  const size_t head = size < sizeof(JobHeaderFile) ? size : sizeof(JobHeaderFile);
  put("C:\\job\\hdr.tmp", data, head);
  size_t at = head;
  size_t listSize = 0;
  if (size - at >= 2) {
    listSize = U16(data + at);
    at += 2;
    if (listSize > size - at) listSize = size - at;
    if (listSize > KL_PAGELIST_SIZE) listSize = KL_PAGELIST_SIZE;
  }

  ReplayApp app = {};
  app.pJob = static_cast<ReplayJob*>(GlobalAlloc(GPTR, sizeof(ReplayJob)));
  HANDLE list = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, KL_PAGELIST_SIZE, nullptr);
  app.pPageList = list ? static_cast<BYTE*>(MapViewOfFile(list, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
  if (app.pJob && app.pPageList && klrr::OpenHeader(&app, "C:\\job\\hdr.tmp")) {
    std::memcpy(app.pPageList, data + at, listSize);
    at += listSize;
    // The page files of the entries, as the input gives them.
    for (DWORD pos = 0, n = 0; at < size; pos += n + 1) {
      bool unwritten = false;
      if (!klrr::EntryAt(&app, pos, &n, &unwritten)) break;
      size_t len = size - at >= 2 ? U16(data + at) : 0;
      at += size - at >= 2 ? 2 : size - at;
      if (len > size - at) len = size - at;
      CHAR path[MAX_PATH];
      if (klrr::EntryPath(app.pJob, reinterpret_cast<const CHAR*>(app.pPageList + pos), n, path))
        put(path, data + at, len);
      at += len;
    }
    app.dwFlags |= KLRR_APP_TAKEN_OVER | KLRR_APP_MESSAGE_SHOWN;
    while (!(app.dwFlags & KLRR_APP_ERROR) && klrr::GetNextPageFile(&app) > 0) {
    }
    klrr::EndDocProc(&app);
    klrr::EndOutPut(&app);
    klrr::Sweep(&app);
  }
  klrr::CloseHeader(&app);
  if (app.pPageList) UnmapViewOfFile(app.pPageList);
  if (list) CloseHandle(list);
  if (app.pJob) GlobalFree(app.pJob);
  Clear("C:\\job");
  Clear("C:\\fakejc");
  Clear("C:\\fakejc.log");
  Clear("C:\\ports");
  return 0;
}

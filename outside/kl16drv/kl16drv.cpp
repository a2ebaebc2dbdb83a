// kl16drv: stand-in for the outside 16-bit minidriver and its partner library on the
// 95/98 road. It takes an NT spool file (a copy that klprint kept), splits it into
// the page files the 16-bit driver would record (one file per start-document or reset
// record, one per page), connects to the thunk library klcthunk of the printer's
// driver folder, calls LaunchReplay, and announces the files in the PageList as the
// 16-bit side does: only once the replay program has written the job id at offset 0,
// each entry's first byte last, a page's entry while its file is still being
// written, and "END" last. Every wait is bounded.
//
//   kl16drv SPOOLFILE [--printer NAME] [--port PORT] [--folder DIR] [--flags N]
//           [--stop-after N] [--save-as PATH] | --help
//
// SPOOLFILE and DIR are Windows paths or host paths (starting with "/"). The port
// defaults to the printer's, the job folder to the temporary folder's "kl16\".
// --stop-after N announces N entries and leaves without "END". --save-as PATH puts a
// person at the screen who answers a Save As dialog by typing PATH into its file name
// and pressing Enter; without it nobody is there and the dialog is cancelled. Exit status 0 when the
// job was handed over, 1 on failure, 2 on bad arguments.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "install.h"
#include "kl/jobheader.h"
#include "kl/jobsettings.h"

namespace {

constexpr DWORD kWaitMs = 128000;  // for the replay program's job id
constexpr DWORD kPollMs = 100;

constexpr const char* kUsage =
    "usage: kl16drv SPOOLFILE [--printer NAME] [--port PORT] [--folder DIR] [--flags N] [--stop-after N]\n"
    "               [--save-as PATH]\n"
    "Hands the job of an NT spool file to the 95/98 road as the 16-bit minidriver would:\n"
    "page files in the job folder, the thunk library's LaunchReplay, the PageList.\n";

// A Windows path for a host path ("/x/y" is "Z:\x\y"); other paths as they are.
std::string WindowsPath(const char* p) {
  std::string s = p;
  if (s.empty() || s[0] != '/') return s;
  for (char& c : s)
    if (c == '/') c = '\\';
  return "Z:" + s;
}

SEGPTR Seg(const char* s) { return static_cast<SEGPTR>(reinterpret_cast<ULONG_PTR>(s)); }

int Fail(const std::string& what) {
  std::fprintf(stderr, "kl16drv: %s\n", what.c_str());
  return 1;
}

// Writes PageList entries as the 16-bit side does.
class PageListWriter {
 public:
  explicit PageListWriter(BYTE* view) : view_(view) {}
  // Appends an entry, its first byte last, so that the reader never sees half of it.
  bool Add(const std::string& entry) {
    const DWORD n = static_cast<DWORD>(entry.size());
    if (n == 0 || pos_ + n + 1 + sizeof KL_PAGELIST_END > KL_PAGELIST_SIZE) return false;
    volatile BYTE* e = view_ + pos_;
    for (DWORD i = 1; i < n; ++i) e[i] = static_cast<BYTE>(entry[i]);
    e[n] = 0;
    std::atomic_thread_fence(std::memory_order_release);
    e[0] = static_cast<BYTE>(entry[0]);
    pos_ += n + 1;
    return true;
  }
  bool End() { return Add(KL_PAGELIST_END); }

 private:
  BYTE* view_;
  DWORD pos_ = 0;
};

struct Options {
  std::string spool, printer = KL_SAMPLE_PRINTER_NAME, port, folder;
  DWORD flags = 0;
  long stopAfter = -1;
  std::string saveAs;
  bool haveSaveAs = false;
};

// The person who answers the Save As dialog, through the input queue as keys.
struct SaveAsUser {
  std::u16string path;
  bool typed = false;
  static BOOL Idle(void* self, HWND modal) {
    auto* u = static_cast<SaveAsUser*>(self);
    if (u->typed || !modal || !GetDlgItem(modal, edt1)) return FALSE;
    SetFocus(GetDlgItem(modal, edt1));
    for (char16_t c : u->path) KLUiInputChar(c);
    KLUiInputKey(VK_RETURN, TRUE);
    KLUiInputKey(VK_RETURN, FALSE);
    u->typed = true;
    return TRUE;
  }
};

bool WriteAll(HANDLE h, const void* p, DWORD n) {
  DWORD written = 0;
  return n == 0 || (WriteFile(h, p, n, &written, nullptr) && written == n);
}

// The printer's port and driver folder (the folder of its data file).
bool PrinterFacts(const std::string& printer, std::string* port, std::string* driverDir) {
  HANDLE h = nullptr;
  if (!OpenPrinterA(const_cast<LPSTR>(printer.c_str()), &h, nullptr)) return false;
  bool ok = false;
  DWORD needed = 0;
  GetPrinterA(h, 2, nullptr, 0, &needed);
  std::string info(needed, '\0');
  if (needed && GetPrinterA(h, 2, reinterpret_cast<LPBYTE>(info.data()), needed, &needed)) {
    LPCSTR p = reinterpret_cast<PRINTER_INFO_2A*>(info.data())->pPortName;
    *port = p ? p : "";
    needed = 0;
    GetPrinterDriverA(h, nullptr, 2, nullptr, 0, &needed);
    std::string driver(needed, '\0');
    if (needed && GetPrinterDriverA(h, nullptr, 2, reinterpret_cast<LPBYTE>(driver.data()), needed, &needed)) {
      LPCSTR d = reinterpret_cast<DRIVER_INFO_2A*>(driver.data())->pDataFile;
      std::string data = d ? d : "";
      size_t slash = data.rfind('\\');
      if (slash != std::string::npos) {
        *driverDir = data.substr(0, slash + 1);
        ok = true;
      }
    }
  }
  ClosePrinter(h);
  return ok;
}

// The document name of the job's first start-document record ("" without one).
std::string DocumentName(HANDLE spool) {
  KL_SPOOL_CHUNK c;
  std::string name;
  while (KLSpoolFileReadChunk(spool, &c)) {
    if (c.Tag != KL_SPOOL_CHUNK_DATA) continue;
    if (c.cbData >= KLJR_STARTDOC_SIZE && (c.pData[0] | c.pData[1] << 8) == KLJR_STARTDOC) {
      const auto* r = reinterpret_cast<const StartDocRecord*>(c.pData);
      name.assign(r->Settings.szDocName, strnlen(r->Settings.szDocName, KLJS_DOCNAME_CCH));
    }
    break;
  }
  KLSpoolFileRewind(spool);
  return name;
}

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--printer") {
      if (!value(&o->printer)) return false;
    } else if (a == "--port") {
      if (!value(&o->port)) return false;
    } else if (a == "--save-as") {
      if (!value(&o->saveAs)) return false;
      o->haveSaveAs = true;
    } else if (a == "--folder") {
      if (!value(&v)) return false;
      o->folder = WindowsPath(v.c_str());
    } else if (a == "--flags" || a == "--stop-after") {
      if (!value(&v)) return false;
      char* end = nullptr;
      unsigned long n = std::strtoul(v.c_str(), &end, 0);
      if (v.empty() || *end) return false;
      if (a == "--flags") o->flags = static_cast<DWORD>(n);
      else o->stopAfter = static_cast<long>(n);
    } else if (o->spool.empty() && !a.empty() && a[0] != '-') {
      o->spool = WindowsPath(a.c_str());
    } else {
      return false;
    }
  }
  return !o->spool.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options o;
  if (!ParseArgs(argc, argv, &o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  SaveAsUser user;
  if (o.haveSaveAs) {
    user.path = std::u16string(o.saveAs.begin(), o.saveAs.end());
    KLUI_USER u{&SaveAsUser::Idle, &user};
    KLUiSetUser(&u, nullptr);
  }
  DWORD jobId = 0;
  HANDLE spool = KLSpoolFileOpen(o.spool.c_str(), &jobId);
  if (!spool) return Fail("cannot read the spool file " + o.spool);
  std::string port, driverDir;
  if (!PrinterFacts(o.printer, &port, &driverDir)) return Fail("no printer " + o.printer);
  if (!o.port.empty()) port = o.port;
  if (o.folder.empty()) {
    CHAR temp[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, temp);
    if (n == 0 || n >= MAX_PATH) return Fail("no temporary folder");
    o.folder = std::string(temp) + "kl16";
  }
  if (o.folder.back() != '\\') o.folder += '\\';
  CreateDirectoryA(o.folder.c_str(), nullptr);
  const std::string id = std::to_string(jobId), header = o.folder + "~KLH" + id + ".TMP";
  const std::string document = DocumentName(spool);
  HANDLE h = CreateFileA(header.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail("cannot create " + header);
  CloseHandle(h);

  KL_THUNK_DATA16 thunk{};
  const std::string library = driverDir + "klcthunk.so";
  if (!KLThunkConnect16(KLTHUNK_DATA16_NAME, KLTHUNK_DLL16, library.c_str(), &thunk)) {
    DeleteFileA(header.c_str());
    return Fail("cannot connect to " + library);
  }
  auto launch = reinterpret_cast<KLLaunchReplayProc>(
      reinterpret_cast<void*>(KLThunkEntry16(&thunk, KLTHUNK_LAUNCH_REPLAY)));
  auto map = reinterpret_cast<KLMapPageListProc>(reinterpret_cast<void*>(KLThunkEntry16(&thunk, KLTHUNK_MAP_PAGELIST)));
  auto unmap =
      reinterpret_cast<KLUnmapPageListProc>(reinterpret_cast<void*>(KLThunkEntry16(&thunk, KLTHUNK_UNMAP_PAGELIST)));
  WORD mapping = launch(Seg(o.printer.c_str()), Seg(document.c_str()), Seg(port.c_str()), Seg(id.c_str()),
                        Seg(header.c_str()), o.flags);
  BYTE* view = mapping ? reinterpret_cast<BYTE*>(static_cast<ULONG_PTR>(map(mapping))) : nullptr;
  if (!view) {
    if (mapping) unmap(0, mapping);
    KLThunkDisconnect16(&thunk);
    DeleteFileA(header.c_str());
    KLSpoolFileClose(spool);
    return Fail("the replay program did not start");
  }

  // The program is ready once its job id stands at offset 0; then offset 0 is ours.
  const DWORD start = GetTickCount();
  while (std::memcmp(view, id.c_str(), id.size() + 1) != 0) {
    if (GetTickCount() - start >= kWaitMs) {
      unmap(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(view)), mapping);
      KLThunkDisconnect16(&thunk);
      KLSpoolFileClose(spool);
      return Fail("the replay program never became ready");
    }
    Sleep(kPollMs);
  }
  volatile BYTE* head = view;
  head[0] = 0;
  for (size_t i = 1; i <= id.size(); ++i) head[i] = 0;

  PageListWriter list(view);
  bool ok = true;
  long announced = 0;
  unsigned files = 0;
  std::string pending;  // data outside pages: it goes with the next page
  HANDLE page = INVALID_HANDLE_VALUE;
  auto announce = [&](const std::string& name) {
    if (o.stopAfter >= 0 && announced >= o.stopAfter) return true;
    ++announced;
    return list.Add(name);
  };
  auto newFile = [&](std::string* name) {
    *name = "~KLP" + id + "_" + std::to_string(++files);
    return CreateFileA((o.folder + *name + KL_PAGEFILE_SUFFIX).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  auto wholeFile = [&](const BYTE* p, DWORD n) {
    std::string name;
    HANDLE f = newFile(&name);
    if (f == INVALID_HANDLE_VALUE) return false;
    bool written = WriteAll(f, p, n);
    CloseHandle(f);
    return written && announce(name);
  };
  KL_SPOOL_CHUNK c;
  while (ok && KLSpoolFileReadChunk(spool, &c)) {
    if (c.Tag == KL_SPOOL_CHUNK_PAGE_START) {
      if (page != INVALID_HANDLE_VALUE) CloseHandle(page);
      std::string name;
      page = newFile(&name);
      // The entry goes out while the file is being written: the reader waits for it.
      ok = page != INVALID_HANDLE_VALUE && WriteAll(page, pending.data(), static_cast<DWORD>(pending.size())) &&
           announce(name);
      pending.clear();
    } else if (c.Tag == KL_SPOOL_CHUNK_PAGE_END) {
      if (page != INVALID_HANDLE_VALUE) CloseHandle(page);
      page = INVALID_HANDLE_VALUE;
    } else if (c.Tag == KL_SPOOL_CHUNK_DATA) {
      const WORD kind = c.cbData >= 2 ? static_cast<WORD>(c.pData[0] | c.pData[1] << 8) : 0;
      if (page != INVALID_HANDLE_VALUE) ok = WriteAll(page, c.pData, c.cbData);
      else if ((kind == KLJR_STARTDOC || kind == KLJR_RESETPDEV) && c.cbData >= KLJR_STARTDOC_SIZE)
        ok = wholeFile(c.pData, c.cbData);
      else pending.append(reinterpret_cast<const char*>(c.pData), c.cbData);
    }
  }
  if (GetLastError() != ERROR_NO_MORE_ITEMS) ok = false;
  if (page != INVALID_HANDLE_VALUE) CloseHandle(page);
  if (ok && !pending.empty())
    ok = wholeFile(reinterpret_cast<const BYTE*>(pending.data()), static_cast<DWORD>(pending.size()));
  // Even a job that failed here ends its list, so that the program sweeps its files.
  if (o.stopAfter < 0 && !list.End()) ok = false;
  unmap(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(view)), mapping);
  KLThunkDisconnect16(&thunk);
  KLSpoolFileClose(spool);
  return ok ? 0 : Fail("the job could not be handed over whole");
}

// The module loader: LoadLibraryA/W, LoadLibraryExA/W, FreeLibrary, GetProcAddress,
// GetModuleHandleA, GetModuleFileNameA/W and the engine's EngLoadImage,
// EngFindImageProcAddress, EngUnloadImage, EngLoadModule, EngMapModule,
// EngFreeModule. ELF modules are opened with dlopen and bound only through their
// export table; any other file is mapped read-only as data.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "klcore/core.h"
#include "klwin/file.h"
#include "klwin/module.h"
#include "module_internal.h"

namespace kl {
namespace {

struct Loader {
  std::recursive_mutex lock;
  std::set<Module*> modules;
  std::vector<Module*> order;  // load order, for GetModuleHandle
  Module main;
  bool mainReady = false;
};

Loader& L() {
  static Loader* l = new Loader;  // lives until exit: modules may be freed late
  return *l;
}

std::string ExePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "/";
  buf[n] = 0;
  return buf;
}

Module* MainModule(Loader& l) {
  if (!l.mainReady) {
    l.main.kind = Module::Kind::Main;
    l.main.refs = 1;
    l.main.hostPath = ExePath();
    l.main.listed = true;
    struct stat st;
    if (stat(l.main.hostPath.c_str(), &st) == 0) {
      l.main.dev = st.st_dev;
      l.main.ino = st.st_ino;
    }
    l.mainReady = true;
  }
  return &l.main;
}

enum class Mode { User, EngineImage, EngineData };

bool HasSeparator(const std::string& name) {
  return name.find_first_of("\\/:") != std::string::npos;
}

// Windows adds ".dll" to a file name without an extension; a trailing dot says
// "no extension" and is dropped.
std::string WithExtension(const std::string& name) {
  size_t slash = name.find_last_of("\\/:");
  std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  if (!file.empty() && file.back() == '.') return name.substr(0, name.size() - 1);
  if (file.find('.') != std::string::npos) return name;
  return name + ".dll";
}

bool IsRegularFile(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The host path of the file a module name stands for, or false when there is none.
bool FindModuleFile(const std::string& rawName, std::string* host) {
  std::string name = WithExtension(rawName);
  if (HasSeparator(name)) return HostPath(name.c_str(), host) && IsRegularFile(*host);
  std::vector<std::string> dirs;
  std::string exe = ExePath();
  dirs.push_back(WindowsPath(exe.substr(0, exe.find_last_of('/'))));
  dirs.push_back(CurrentDirectory());
  char sys[MAX_PATH];
  UINT n = GetSystemDirectoryA(sys, sizeof sys);
  if (n > 0 && n < sizeof sys) dirs.push_back(sys);
  if (const char* env = std::getenv("KL_MODULE_PATH")) {
    std::string list = env;
    size_t i = 0;
    while (i <= list.size()) {
      size_t j = list.find(':', i);
      if (j == std::string::npos) j = list.size();
      if (j > i) dirs.push_back(WindowsPath(list.substr(i, j - i)));
      i = j + 1;
    }
  }
  for (std::string dir : dirs) {
    if (dir.empty()) continue;
    if (dir.back() != '\\') dir += '\\';
    std::string candidate;
    if (HostPath((dir + name).c_str(), &candidate) && IsRegularFile(candidate)) {
      *host = candidate;
      return true;
    }
  }
  return false;
}

// A 32-bit little-endian x86 shared object, which is all dlopen can take here.
bool IsLoadableElf(int fd) {
  Elf32_Ehdr eh;
  if (pread(fd, &eh, sizeof eh, 0) != static_cast<ssize_t>(sizeof eh)) return false;
  return eh.e_ident[EI_CLASS] == ELFCLASS32 && eh.e_ident[EI_DATA] == ELFDATA2LSB && eh.e_type == ET_DYN &&
         eh.e_machine == EM_386;
}

// A symbol of the module itself (dlsym also searches the module's dependencies).
void* OwnSymbol(void* dl, const char* name) {
  void* sym = dlsym(dl, name);
  if (!sym) return nullptr;
  link_map* lm = nullptr;
  Dl_info info;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &lm) != 0 || !lm || !dladdr(sym, &info) || !info.dli_fname ||
      std::strcmp(info.dli_fname, lm->l_name) != 0) {
    return nullptr;
  }
  return sym;
}

void Unregister(Loader& l, Module* m) {
  l.modules.erase(m);
  for (auto it = l.order.begin(); it != l.order.end(); ++it) {
    if (*it == m) {
      l.order.erase(it);
      break;
    }
  }
}

void Destroy(Module* m) {
  if (m->dl) dlclose(m->dl);
  if (m->base && m->size) munmap(const_cast<BYTE*>(m->base), m->size);
  delete m;
}

// Calls the entry point for process attach; on refusal it gets the detach call at
// once, as the loader of the original system does.
bool Attach(Module* m) {
  if (!m->entry) return true;
  if (m->entry(reinterpret_cast<HINSTANCE>(m), DLL_PROCESS_ATTACH, nullptr)) {
    m->entryDone = true;
    return true;
  }
  m->entry(reinterpret_cast<HINSTANCE>(m), DLL_PROCESS_DETACH, nullptr);
  return false;
}

// Opens an ELF module (fd is closed here) and runs its process attach unless noEntry.
Module* NewImage(Loader& l, Module* m, int fd, bool noEntry) {
  m->kind = Module::Kind::Image;
  bool ok = IsLoadableElf(fd);
  close(fd);
  if (!ok) {
    delete m;
    return Fail<Module*>(ERROR_BAD_EXE_FORMAT, nullptr);
  }
#ifdef KL_KEEP_MODULES_MAPPED
  m->dl = dlopen(m->hostPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
#else
  m->dl = dlopen(m->hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  if (!m->dl) {
    const char* why = dlerror();
    delete m;
    if (!why) why = "";
    // The loader says why only in words: a segment it could not map, or memory it
    // could not allocate, is memory that ran out, not a missing module.
    if (std::strstr(why, "failed to map segment") || std::strstr(why, "allocate memory") ||
        std::strstr(why, "Cannot allocate memory"))
      return Fail<Module*>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    return Fail<Module*>(std::strstr(why, "undefined symbol") ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND, nullptr);
  }
  m->exports = static_cast<const KLExportEntry*>(OwnSymbol(m->dl, "kl_module_exports"));
  if (auto* e = static_cast<const KLDllEntryProc*>(OwnSymbol(m->dl, "kl_module_entry"))) m->entry = *e;
  // Listed before the entry point runs: it may look itself up.
  l.modules.insert(m);
  l.order.push_back(m);
  if (!noEntry && !Attach(m)) {
    Unregister(l, m);
    Destroy(m);
    return Fail<Module*>(ERROR_DLL_INIT_FAILED, nullptr);
  }
  return m;
}

// Maps a file read-only as data (fd is closed here). Only the engine takes files
// that are neither a sound PE32 image nor, as a data file, an ELF module.
Module* NewData(Loader& l, Module* m, int fd, size_t size, bool anyFile, bool elfAsData) {
  m->kind = Module::Kind::Data;
  m->size = size;
  if (m->size) {
    void* p = mmap(nullptr, m->size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      DWORD err = ErrorFromErrno(errno);
      close(fd);
      delete m;
      return Fail<Module*>(err, nullptr);
    }
    m->base = static_cast<const BYTE*>(p);
  } else {
    static const BYTE empty[1] = {0};
    m->base = empty;
  }
  close(fd);
  if (pe::LooksLikePe(m->base, m->size)) {
    DWORD err;
    m->isPe = pe::ParseImage(m->base, m->size, &m->pe, &err);
  }
  if (!anyFile && !m->isPe && !elfAsData) {
    Destroy(m);
    return Fail<Module*>(ERROR_BAD_EXE_FORMAT, nullptr);
  }
  l.modules.insert(m);
  l.order.push_back(m);
  return m;
}

Module* Load(const std::string& name, DWORD flags, Mode mode) {
  const bool asData = mode == Mode::EngineData || (flags & LOAD_LIBRARY_AS_DATAFILE);
  const bool noEntry = (flags & DONT_RESOLVE_DLL_REFERENCES) != 0;
  if (name.empty()) return Fail<Module*>(ERROR_INVALID_PARAMETER, nullptr);
  std::string host;
  if (!FindModuleFile(name, &host)) return Fail<Module*>(ERROR_MOD_NOT_FOUND, nullptr);

  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail<Module*>(errno == ENOENT ? ERROR_MOD_NOT_FOUND : ErrorFromErrno(errno), nullptr);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return Fail<Module*>(ErrorFromErrno(errno), nullptr);
  }
  // A file is opened as what its first bytes say it is, whatever its name.
  BYTE magic[4] = {0, 0, 0, 0};
  const bool isElf = pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
  if (mode == Mode::EngineImage && !isElf) {
    close(fd);
    return Fail<Module*>(ERROR_BAD_EXE_FORMAT, nullptr);
  }

  Loader& l = L();
  std::lock_guard<std::recursive_mutex> g(l.lock);
  // One record per file and kind; a data-file load also takes an opened image.
  const bool wantImage = isElf && !asData;
  for (Module* m : l.order) {
    if (m->dev != st.st_dev || m->ino != st.st_ino) continue;
    bool match = wantImage ? m->kind == Module::Kind::Image
                           : (m->kind == Module::Kind::Data || (mode == Mode::User && m->kind == Module::Kind::Image));
    if (!match) continue;
    close(fd);
    if (m->kind == Module::Kind::Data && mode != Mode::EngineData && !m->isPe && !(asData && isElf)) {
      return Fail<Module*>(ERROR_BAD_EXE_FORMAT, nullptr);  // mapped for the engine, no module
    }
    if (wantImage && !noEntry && !m->entryDone && m->entry && !Attach(m)) {
      return Fail<Module*>(ERROR_DLL_INIT_FAILED, nullptr);  // first opened without its entry point
    }
    ++m->refs;
    if (!asData) m->listed = true;
    return m;
  }

  auto* m = new Module;
  m->dev = st.st_dev;
  m->ino = st.st_ino;
  m->hostPath = host;
  m->refs = 1;
  m->listed = !asData;
  if (wantImage) return NewImage(l, m, fd, noEntry);
  return NewData(l, m, fd, static_cast<size_t>(st.st_size), mode == Mode::EngineData, asData && isElf);
}

BOOL Release(Module* m) {
  Loader& l = L();
  std::lock_guard<std::recursive_mutex> g(l.lock);
  if (m->kind == Module::Kind::Main) return TRUE;
  if (--m->refs > 0) return TRUE;
  if (m->entryDone) m->entry(reinterpret_cast<HINSTANCE>(m), DLL_PROCESS_DETACH, nullptr);
  Unregister(l, m);
  Destroy(m);
  return TRUE;
}

FARPROC FindExport(const Module* m, LPCSTR name) {
  if (m->kind != Module::Kind::Image || !m->exports) return Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
  const bool byOrdinal = IS_INTRESOURCE(name);
  const WORD ordinal = byOrdinal ? LOWORD(reinterpret_cast<ULONG_PTR>(name)) : 0;
  if (byOrdinal && ordinal == 0) return Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
  // The table ends with ordinal 0; ordinals are 16-bit, so a sound table is shorter.
  for (DWORD i = 0; i < 0x10000 && m->exports[i].ordinal != 0; ++i) {
    const KLExportEntry& e = m->exports[i];
    bool hit = byOrdinal ? e.ordinal == ordinal : (e.name && std::strcmp(e.name, name) == 0);
    if (hit) return reinterpret_cast<FARPROC>(e.address);
  }
  return Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
}

std::string FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::unique_lock<std::recursive_mutex> LockLoader() { return std::unique_lock<std::recursive_mutex>(L().lock); }

Module* FindModule(HMODULE h) {
  Loader& l = L();
  if (!h) return MainModule(l);
  auto* m = reinterpret_cast<Module*>(h);
  if (l.modules.count(m)) return m;
  if (l.mainReady && m == &l.main) return m;
  return Fail<Module*>(ERROR_MOD_NOT_FOUND, nullptr);
}

Module* ModuleHolding(const void* p, size_t len) {
  auto addr = reinterpret_cast<uintptr_t>(p);
  for (Module* m : L().order) {
    if (m->kind != Module::Kind::Data || !m->size) continue;
    auto base = reinterpret_cast<uintptr_t>(m->base);
    if (addr >= base && addr - base <= m->size && m->size - (addr - base) >= len) return m;
  }
  return nullptr;
}

}  // namespace kl

KLAPI HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) noexcept try {
  if (!lpLibFileName || hFile) return kl::Fail<HMODULE>(ERROR_INVALID_PARAMETER, nullptr);
  return reinterpret_cast<HMODULE>(kl::Load(lpLibFileName, dwFlags, kl::Mode::User));
} KL_CATCH(nullptr)

KLAPI HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) noexcept try {
  if (!lpLibFileName || hFile) return kl::Fail<HMODULE>(ERROR_INVALID_PARAMETER, nullptr);
  return reinterpret_cast<HMODULE>(kl::Load(kl::Utf8FromUtf16(lpLibFileName), dwFlags, kl::Mode::User));
} KL_CATCH(nullptr)

KLAPI HMODULE LoadLibraryA(LPCSTR lpLibFileName) noexcept { return LoadLibraryExA(lpLibFileName, nullptr, 0); }
KLAPI HMODULE LoadLibraryW(LPCWSTR lpLibFileName) noexcept { return LoadLibraryExW(lpLibFileName, nullptr, 0); }

KLAPI BOOL FreeLibrary(HMODULE hLibModule) noexcept try {
  auto lock = kl::LockLoader();
  kl::Module* m = hLibModule ? kl::FindModule(hLibModule) : nullptr;
  if (!m) return kl::Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  return kl::Release(m);
} KL_CATCH(FALSE)

KLAPI FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) noexcept try {
  auto lock = kl::LockLoader();
  kl::Module* m = kl::FindModule(hModule);
  if (!m) return nullptr;
  if (!lpProcName) return kl::Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
  return kl::FindExport(m, lpProcName);
} KL_CATCH(nullptr)

KLAPI HMODULE GetModuleHandleA(LPCSTR lpModuleName) noexcept try {
  auto lock = kl::LockLoader();
  kl::Module* main = kl::FindModule(nullptr);
  if (!lpModuleName) return reinterpret_cast<HMODULE>(main);
  std::string name = kl::WithExtension(lpModuleName);
  std::vector<kl::Module*> all = kl::L().order;
  all.insert(all.begin(), main);
  if (kl::HasSeparator(name)) {
    std::string host;
    struct stat st;
    if (kl::HostPath(name.c_str(), &host) && stat(host.c_str(), &st) == 0) {
      for (kl::Module* m : all) {
        if (m->listed && m->dev == st.st_dev && m->ino == st.st_ino) return reinterpret_cast<HMODULE>(m);
      }
    }
  } else {
    for (kl::Module* m : all) {
      if (m->listed && strcasecmp(kl::FileNameOf(m->hostPath).c_str(), name.c_str()) == 0) {
        return reinterpret_cast<HMODULE>(m);
      }
    }
  }
  return kl::Fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
} KL_CATCH(nullptr)

namespace {

// Copies a name the Windows way: all of it with a terminator when it fits, else
// nSize - 1 characters and a terminator, nSize returned, ERROR_INSUFFICIENT_BUFFER.
template <class C>
DWORD CopyModuleName(const std::basic_string<C>& s, C* out, DWORD nSize) {
  if (!out || nSize == 0) return kl::Fail<DWORD>(ERROR_INSUFFICIENT_BUFFER, 0);
  if (s.size() < nSize) {
    std::memcpy(out, s.c_str(), (s.size() + 1) * sizeof(C));
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(s.size());
  }
  std::memcpy(out, s.data(), (nSize - 1) * sizeof(C));
  out[nSize - 1] = 0;
  return kl::Fail<DWORD>(ERROR_INSUFFICIENT_BUFFER, nSize);
}

// The engine module of this kind a handle names, or NULL; the loader lock is held.
kl::Module* EngineModule(HANDLE h, kl::Module::Kind kind) {
  kl::Module* m = h ? kl::FindModule(static_cast<HMODULE>(h)) : nullptr;
  return m && m->kind == kind ? m : nullptr;
}

}  // namespace

KLAPI DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) noexcept try {
  std::string host;
  {
    auto lock = kl::LockLoader();
    kl::Module* m = kl::FindModule(hModule);
    if (!m) return 0;
    host = m->hostPath;
  }
  return CopyModuleName(kl::WindowsPath(host), lpFilename, nSize);
} KL_CATCH(0u)

KLAPI DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) noexcept try {
  std::string host;
  {
    auto lock = kl::LockLoader();
    kl::Module* m = kl::FindModule(hModule);
    if (!m) return 0;
    host = m->hostPath;
  }
  return CopyModuleName(kl::Utf16FromUtf8(kl::WindowsPath(host)), lpFilename, nSize);
} KL_CATCH(0u)

KLAPI HANDLE EngLoadImage(LPWSTR pwszDriver) noexcept try {
  if (!pwszDriver) return kl::Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  return kl::Load(kl::Utf8FromUtf16(pwszDriver), 0, kl::Mode::EngineImage);
} KL_CATCH(nullptr)

KLAPI PVOID EngFindImageProcAddress(HANDLE hModule, LPSTR lpProcName) noexcept try {
  auto lock = kl::LockLoader();
  kl::Module* m = EngineModule(hModule, kl::Module::Kind::Image);
  if (!m) return kl::Fail<PVOID>(ERROR_INVALID_HANDLE, nullptr);
  if (!lpProcName || IS_INTRESOURCE(lpProcName)) return kl::Fail<PVOID>(ERROR_PROC_NOT_FOUND, nullptr);
  return reinterpret_cast<PVOID>(kl::FindExport(m, lpProcName));
} KL_CATCH(nullptr)

KLAPI VOID EngUnloadImage(HANDLE hModule) noexcept try {
  auto lock = kl::LockLoader();
  if (kl::Module* m = EngineModule(hModule, kl::Module::Kind::Image)) kl::Release(m);
} KL_CATCH_VOID

KLAPI HANDLE EngLoadModule(LPWSTR pwsz) noexcept try {
  if (!pwsz) return kl::Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  return kl::Load(kl::Utf8FromUtf16(pwsz), 0, kl::Mode::EngineData);
} KL_CATCH(nullptr)

KLAPI PVOID EngMapModule(HANDLE h, PULONG pSize) noexcept try {
  auto lock = kl::LockLoader();
  kl::Module* m = EngineModule(h, kl::Module::Kind::Data);
  if (!m) return kl::Fail<PVOID>(ERROR_INVALID_HANDLE, nullptr);
  if (pSize) *pSize = static_cast<ULONG>(m->size);
  return const_cast<BYTE*>(m->base);
} KL_CATCH(nullptr)

KLAPI VOID EngFreeModule(HANDLE h) noexcept try {
  auto lock = kl::LockLoader();
  if (kl::Module* m = EngineModule(h, kl::Module::Kind::Data)) kl::Release(m);
} KL_CATCH_VOID

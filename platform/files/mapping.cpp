// File mappings and their views: file-backed and paging-file sections, named
// sections shared between processes through POSIX shared memory with a count of
// holders per process (CreateFileMappingA, OpenFileMappingA, MapViewOfFile,
// UnmapViewOfFile, FlushViewOfFile).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "file_internal.h"
#include "klcore/core.h"
#include "klwin/mapping.h"

namespace kl {
namespace {

constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kGenericAll = 0x10000000u;
constexpr DWORD kFileReadData = 0x0001u;
constexpr DWORD kFileWriteData = 0x0002u;

// The largest section the 32-bit address space can usefully take.
constexpr uint64_t kMaxSection = 0x7FFF0000u;

// A named section's shared memory object starts with this header page; the data
// follows at kHeaderSize. Holders are counted per process so that a crashed
// process's share can be recognised (its pid is gone or now has another start time)
// and dropped.
constexpr uint32_t kHeaderSize = 4096;
constexpr uint32_t kMaxHolders = 120;
constexpr uint32_t kMaxName = 1024;
constexpr char kMagic[8] = {'K', 'L', 'S', 'E', 'C', 'T', '1', 0};
constexpr uint32_t kFileBacked = 1;

struct Holder {
  int32_t pid;
  uint32_t count;
  uint64_t startTime;
};

struct SectionHeader {
  char magic[8];
  uint32_t headerSize;
  uint32_t flags;
  uint64_t size;
  uint32_t protect;
  uint32_t nameLen;
  char name[kMaxName];
  char path[kMaxName];
  uint32_t holderCount;
  Holder holders[kMaxHolders];
};
static_assert(sizeof(Holder) == 16 && sizeof(SectionHeader) <= kHeaderSize);

// The start time of a process (clock ticks after boot), 0 when it does not exist.
uint64_t StartTime(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  // Field 22 of the line; the fields after the name start with field 3.
  int field = 2;
  char* save = nullptr;
  for (char* tok = strtok_r(p + 1, " ", &save); tok; tok = strtok_r(nullptr, " ", &save)) {
    if (++field == 22) return std::strtoull(tok, nullptr, 10);
  }
  return 0;
}

uint64_t MyStartTime() { return StartTime(getpid()); }

bool HolderAlive(const Holder& h) {
  if (h.count == 0 || h.pid <= 0) return false;
  uint64_t st = StartTime(h.pid);
  return st != 0 && st == h.startTime;
}

// Drops the holders whose process has ended; returns the number of live holders.
uint32_t PruneHolders(SectionHeader& hdr) {
  uint32_t live = 0;
  uint32_t n = hdr.holderCount > kMaxHolders ? kMaxHolders : hdr.holderCount;
  uint32_t out = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (HolderAlive(hdr.holders[i])) {
      hdr.holders[out++] = hdr.holders[i];
      live += hdr.holders[i].count;
    }
  }
  hdr.holderCount = out;
  return live;
}

// Adds one holder reference of this process; false when the table is full.
bool AddHolder(SectionHeader& hdr) {
  pid_t me = getpid();
  for (uint32_t i = 0; i < hdr.holderCount; ++i) {
    if (hdr.holders[i].pid == me) {
      ++hdr.holders[i].count;
      return true;
    }
  }
  if (hdr.holderCount >= kMaxHolders) return false;
  hdr.holders[hdr.holderCount++] = Holder{me, 1, MyStartTime()};
  return true;
}

void DropHolder(SectionHeader& hdr, pid_t pid) {
  for (uint32_t i = 0; i < hdr.holderCount; ++i) {
    if (hdr.holders[i].pid == pid && hdr.holders[i].count > 0) {
      --hdr.holders[i].count;
      return;
    }
  }
}

bool ReadHeader(int fd, SectionHeader* hdr) {
  std::memset(hdr, 0, sizeof *hdr);
  ssize_t n = pread(fd, hdr, sizeof *hdr, 0);
  if (n != static_cast<ssize_t>(sizeof *hdr)) return false;
  if (std::memcmp(hdr->magic, kMagic, sizeof kMagic) != 0 || hdr->headerSize != kHeaderSize) return false;
  if (hdr->nameLen >= kMaxName || hdr->holderCount > kMaxHolders || hdr->size == 0 || hdr->size > kMaxSection) {
    return false;
  }
  hdr->name[kMaxName - 1] = 0;
  hdr->path[kMaxName - 1] = 0;
  return true;
}

bool WriteHeader(int fd, const SectionHeader& hdr) {
  return pwrite(fd, &hdr, sizeof hdr, 0) == static_cast<ssize_t>(sizeof hdr);
}

// Serialises name look-up, creation and the last release of the named sections of
// one root, across processes.
class NamesLock {
 public:
  explicit NamesLock(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) < 0 && errno == EINTR) {
      }
    }
  }
  ~NamesLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  NamesLock(const NamesLock&) = delete;
  NamesLock& operator=(const NamesLock&) = delete;

 private:
  int fd_ = -1;
};

std::string ObjectsDir() { return RootDir() + "/.klobjects"; }

// The root's namespace token (made once per root), so that two roots never see
// each other's names even when a root folder is made again under the same path.
// Call with the names lock held.
std::string NamespaceToken(const std::string& dir) {
  std::string path = dir + "/namespace";
  char buf[32] = {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = read(fd, buf, 16);
    close(fd);
    if (n == 16) return std::string(buf, 16);
  }
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    r = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(time(nullptr));
  }
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(r));
  fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) {
    if (write(fd, buf, 16) != 16) {
      // An unwritten token only means the next call makes another one.
    }
    close(fd);
  }
  return std::string(buf, 16);
}

// The shared memory name of a section name: kept characters as they are, every
// other byte as %XX; names too long for the host get a hash (the full name in the
// header tells a collision).
std::string ShmName(const std::string& token, const std::string& name) {
  std::string esc;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
      esc += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      esc += hex;
    }
  }
  if (esc.size() > 200) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : name) h = (h ^ c) * 0x100000001B3ull;
    char hex[24];
    std::snprintf(hex, sizeof hex, "#%016llx", static_cast<unsigned long long>(h));
    esc = esc.substr(0, 100) + hex;
  }
  return "/kl" + token + "-" + esc;
}

struct MappingObject : Object {
  MappingObject() : Object(Kind::Mapping) {}
  ~MappingObject() override;
  int fd = -1;              // the data's descriptor (file, memfd or shared memory)
  uint64_t dataOffset = 0;  // where the data starts in fd
  uint64_t size = 0;
  DWORD protect = PAGE_READONLY;
  DWORD rights = FILE_MAP_ALL_ACCESS;  // what this handle may map
  // Named sections only.
  bool named = false;
  int shmFd = -1;
  std::string shmName, lockPath;
  pid_t owner = 0;
  bool released = false;
  void Release();
};

struct LiveNamed {
  std::mutex lock;
  std::set<MappingObject*> objects;
};

LiveNamed& Live() {
  static LiveNamed* l = new LiveNamed;
  return *l;
}

// At a normal exit the process lets go of its named sections, as Windows closes a
// process's handles.
void ReleaseAllAtExit() {
  std::set<MappingObject*> all;
  {
    std::lock_guard<std::mutex> g(Live().lock);
    all = Live().objects;
  }
  for (MappingObject* m : all) m->Release();
}

void TrackNamed(MappingObject* m) {
  static bool registered = [] {
    std::atexit(ReleaseAllAtExit);
    return true;
  }();
  (void)registered;
  std::lock_guard<std::mutex> g(Live().lock);
  Live().objects.insert(m);
}

void MappingObject::Release() {
  if (!named || released) return;
  released = true;
  {
    std::lock_guard<std::mutex> g(Live().lock);
    Live().objects.erase(this);
  }
  // A forked copy of the handle table never registered as a holder.
  if (owner != getpid() || shmFd < 0) return;
  NamesLock lock(lockPath);  // the root may be gone: then we go on unlocked
  SectionHeader hdr;
  if (!ReadHeader(shmFd, &hdr)) return;
  DropHolder(hdr, owner);
  if (PruneHolders(hdr) == 0) {
    shm_unlink(shmName.c_str());
  }
  WriteHeader(shmFd, hdr);
}

MappingObject::~MappingObject() {
  Release();
  if (fd >= 0 && fd != shmFd) close(fd);
  if (shmFd >= 0) close(shmFd);
}

struct ViewEntry {
  std::shared_ptr<MappingObject> mapping;
  size_t length;
};

struct ViewTable {
  std::mutex lock;
  std::map<uintptr_t, ViewEntry> views;  // by base address
};

ViewTable& Views() {
  static ViewTable* t = new ViewTable;
  return *t;
}

// The view that holds address a, or views.end(); the table's lock is held.
std::map<uintptr_t, ViewEntry>::iterator ViewHolding(ViewTable& t, uintptr_t a) {
  auto it = t.views.upper_bound(a);
  if (it == t.views.begin()) return t.views.end();
  --it;
  return a < it->first + it->second.length ? it : t.views.end();
}

bool ValidProtection(DWORD protect) {
  return protect == PAGE_READONLY || protect == PAGE_READWRITE || protect == PAGE_WRITECOPY;
}

// Opens the data of an existing named section for this process.
bool AttachData(MappingObject& m, const SectionHeader& hdr) {
  m.size = hdr.size;
  m.protect = hdr.protect;
  if (hdr.flags & kFileBacked) {
    int mode = m.protect == PAGE_READWRITE ? O_RDWR : O_RDONLY;
    m.fd = open(hdr.path, mode | O_CLOEXEC);
    if (m.fd < 0) return Fail(ErrorFromErrno(errno), false);
    m.dataOffset = 0;
  } else {
    m.fd = m.shmFd;
    m.dataOffset = kHeaderSize;
  }
  return true;
}

enum class NamedResult { Created, Existing, Failed };

// Finds or (when create is set) makes the named section; fills m. With the names
// lock held by the caller. A section whose holders have all ended is removed
// first, so a crashed process leaves no name behind for long.
NamedResult OpenNamed(MappingObject& m, const std::string& dir, const std::string& name, bool create,
                      int fileFd, const std::string& filePath) {
  std::string shm = ShmName(NamespaceToken(dir), name);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && errno != ENOENT) return Fail(ErrorFromErrno(errno), NamedResult::Failed);
    if (fd >= 0) {
      SectionHeader hdr;
      bool valid = ReadHeader(fd, &hdr);
      if (valid && PruneHolders(hdr) > 0) {
        if (hdr.nameLen != name.size() || std::memcmp(hdr.name, name.data(), name.size()) != 0) {
          close(fd);
          return Fail(ERROR_INVALID_HANDLE, NamedResult::Failed);  // another name hashed alike
        }
        if (!AddHolder(hdr)) {
          close(fd);
          return Fail(ERROR_TOO_MANY_OPEN_FILES, NamedResult::Failed);
        }
        m.shmFd = fd;
        if (!AttachData(m, hdr)) {
          DropHolder(hdr, getpid());
          WriteHeader(fd, hdr);
          return NamedResult::Failed;
        }
        WriteHeader(fd, hdr);
        m.shmName = shm;
        return NamedResult::Existing;
      }
      // Left over from processes that ended without closing it.
      close(fd);
      shm_unlink(shm.c_str());
    }
    if (!create) return Fail(ERROR_FILE_NOT_FOUND, NamedResult::Failed);
    fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(ErrorFromErrno(errno), NamedResult::Failed);
    }
    uint64_t total = kHeaderSize + (fileFd >= 0 ? 0 : m.size);
    SectionHeader hdr;
    std::memset(&hdr, 0, sizeof hdr);
    std::memcpy(hdr.magic, kMagic, sizeof kMagic);
    hdr.headerSize = kHeaderSize;
    hdr.flags = fileFd >= 0 ? kFileBacked : 0;
    hdr.size = m.size;
    hdr.protect = m.protect;
    hdr.nameLen = static_cast<uint32_t>(name.size());
    std::memcpy(hdr.name, name.data(), name.size());
    std::snprintf(hdr.path, sizeof hdr.path, "%s", filePath.c_str());
    AddHolder(hdr);
    if (ftruncate64(fd, static_cast<off64_t>(total)) != 0 || !WriteHeader(fd, hdr)) {
      int e = errno;
      close(fd);
      shm_unlink(shm.c_str());
      return Fail(e == ENOSPC || e == 0 ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(e), NamedResult::Failed);
    }
    m.shmFd = fd;
    if (fileFd >= 0) {
      m.fd = fileFd;
      m.dataOffset = 0;
    } else {
      m.fd = fd;
      m.dataOffset = kHeaderSize;
    }
    m.shmName = shm;
    return NamedResult::Created;
  }
  return Fail(ERROR_GEN_FAILURE, NamedResult::Failed);
}

// Grows a section's file to the section's size; only a read-write section may grow
// its file. 0, or the error to report.
DWORD GrowSectionFile(int fd, uint64_t size, DWORD protect) {
  if (protect != PAGE_READWRITE) return ERROR_NOT_ENOUGH_MEMORY;
  if (ftruncate64(fd, static_cast<off64_t>(size)) != 0) return ERROR_DISK_FULL;
  return 0;
}

HANDLE FinishNamed(std::shared_ptr<MappingObject> m, const std::string& lockPath) {
  m->named = true;
  m->owner = getpid();
  m->lockPath = lockPath;
  TrackNamed(m.get());
  return NewHandle(std::move(m));
}

}  // namespace
}  // namespace kl

KLAPI HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                                DWORD dwMaximumSizeLow, LPCSTR lpName) noexcept try {
  using namespace kl;
  DWORD protect = flProtect & 0xFFu;
  DWORD sec = flProtect & ~0xFFu;
  if (!ValidProtection(protect) || (sec & ~(SEC_COMMIT | SEC_NOCACHE)) != 0) {
    return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  }
  uint64_t size = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  std::string name = lpName ? lpName : "";
  if (name.size() >= kMaxName) return Fail<HANDLE>(ERROR_FILENAME_EXCED_RANGE, nullptr);

  auto m = std::make_shared<MappingObject>();
  m->protect = protect;
  int fileFd = -1;
  std::string filePath;
  if (hFile == INVALID_HANDLE_VALUE) {
    if (size == 0) return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    if (size > kMaxSection) return Fail<HANDLE>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  } else {
    int hostFd;
    DWORD access = 0;
    if (!FileInfoForHandle(hFile, &hostFd, &access, &filePath)) return Fail<HANDLE>(ERROR_INVALID_HANDLE, nullptr);
    bool canRead = (access & (kGenericRead | kGenericAll | kFileReadData)) != 0;
    bool canWrite = (access & (kGenericWrite | kGenericAll | kFileWriteData)) != 0;
    if (!canRead || (protect == PAGE_READWRITE && !canWrite)) return Fail<HANDLE>(ERROR_ACCESS_DENIED, nullptr);
    struct stat64 st;
    if (fstat64(hostFd, &st) != 0) return Fail<HANDLE>(ErrorFromErrno(errno), nullptr);
    uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    if (size == 0) {
      if (fileSize == 0) return Fail<HANDLE>(ERROR_FILE_INVALID, nullptr);
      size = fileSize;
    }
    if (size > kMaxSection) return Fail<HANDLE>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    fileFd = fcntl(hostFd, F_DUPFD_CLOEXEC, 3);
    if (fileFd < 0) return Fail<HANDLE>(ErrorFromErrno(errno), nullptr);
    // A named section is grown only after the name check: an existing named
    // object ignores the size.
    if (size > fileSize && name.empty()) {
      if (DWORD e = GrowSectionFile(fileFd, size, protect)) {
        close(fileFd);
        return Fail<HANDLE>(e, nullptr);
      }
    }
  }
  m->size = size;

  if (name.empty()) {
    if (fileFd >= 0) {
      m->fd = fileFd;
    } else {
      m->fd = memfd_create("klsection", MFD_CLOEXEC);
      if (m->fd < 0) return Fail<HANDLE>(ErrorFromErrno(errno), nullptr);
      if (ftruncate64(m->fd, static_cast<off64_t>(size)) != 0) return Fail<HANDLE>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    }
    HANDLE h = NewHandle(std::move(m));
    SetLastError(ERROR_SUCCESS);
    return h;
  }

  std::string dir = ObjectsDir();
  mkdir(dir.c_str(), 0777);
  std::string lockPath = dir + "/lock";
  NamesLock lock(lockPath);
  if (!lock.ok()) {
    if (fileFd >= 0) close(fileFd);
    return Fail<HANDLE>(ERROR_ACCESS_DENIED, nullptr);
  }
  // Sizes of a file-backed section are settled before it becomes visible.
  NamedResult r = OpenNamed(*m, dir, name, false, -1, "");
  if (r == NamedResult::Existing) {
    if (fileFd >= 0) close(fileFd);
    HANDLE h = FinishNamed(std::move(m), lockPath);
    SetLastError(ERROR_ALREADY_EXISTS);
    return h;
  }
  if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    if (fileFd >= 0) close(fileFd);
    return nullptr;
  }
  if (fileFd >= 0) {
    struct stat64 st;
    if (fstat64(fileFd, &st) == 0 && static_cast<uint64_t>(st.st_size) < size) {
      if (DWORD e = GrowSectionFile(fileFd, size, protect)) {
        close(fileFd);
        return Fail<HANDLE>(e, nullptr);
      }
    }
  }
  r = OpenNamed(*m, dir, name, true, fileFd, filePath);
  if (r == NamedResult::Failed) {
    if (fileFd >= 0 && m->fd != fileFd) close(fileFd);
    return nullptr;
  }
  HANDLE h = FinishNamed(std::move(m), lockPath);
  SetLastError(r == NamedResult::Existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
} KL_CATCH(nullptr)

KLAPI HANDLE OpenFileMappingA(DWORD dwDesiredAccess, BOOL, LPCSTR lpName) noexcept try {
  using namespace kl;
  if (!lpName || !*lpName) return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  std::string name = lpName;
  if (name.size() >= kMaxName) return Fail<HANDLE>(ERROR_FILE_NOT_FOUND, nullptr);
  std::string dir = ObjectsDir();
  mkdir(dir.c_str(), 0777);
  std::string lockPath = dir + "/lock";
  auto m = std::make_shared<MappingObject>();
  {
    NamesLock lock(lockPath);
    if (!lock.ok()) return Fail<HANDLE>(ERROR_FILE_NOT_FOUND, nullptr);
    if (OpenNamed(*m, dir, name, false, -1, "") != NamedResult::Existing) return nullptr;
  }
  m->rights = dwDesiredAccess;
  HANDLE h = FinishNamed(std::move(m), lockPath);
  SetLastError(ERROR_SUCCESS);
  return h;
} KL_CATCH(nullptr)

KLAPI LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                           DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) noexcept try {
  using namespace kl;
  auto m = Get<MappingObject>(hFileMappingObject, Kind::Mapping);
  if (!m) return nullptr;
  bool write = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
  bool copy = !write && (dwDesiredAccess & FILE_MAP_COPY) && !(dwDesiredAccess & FILE_MAP_READ);
  bool read = (dwDesiredAccess & FILE_MAP_READ) != 0;
  if (!write && !copy && !read) return Fail<LPVOID>(ERROR_INVALID_PARAMETER, nullptr);
  // What the handle was opened for, then what the section's protection allows.
  if (write && !(m->rights & FILE_MAP_WRITE)) return Fail<LPVOID>(ERROR_ACCESS_DENIED, nullptr);
  if (!write && !(m->rights & (FILE_MAP_READ | FILE_MAP_WRITE))) return Fail<LPVOID>(ERROR_ACCESS_DENIED, nullptr);
  if (write && m->protect != PAGE_READWRITE) return Fail<LPVOID>(ERROR_ACCESS_DENIED, nullptr);
  uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  if (offset % KL_ALLOCATION_GRANULARITY != 0) return Fail<LPVOID>(ERROR_MAPPED_ALIGNMENT, nullptr);
  if (offset >= m->size) return Fail<LPVOID>(ERROR_ACCESS_DENIED, nullptr);
  uint64_t length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : m->size - offset;
  if (length > m->size - offset) return Fail<LPVOID>(ERROR_ACCESS_DENIED, nullptr);
  int prot = (write || copy) ? PROT_READ | PROT_WRITE : PROT_READ;
  void* p = mmap64(nullptr, static_cast<size_t>(length), prot, copy ? MAP_PRIVATE : MAP_SHARED, m->fd,
                   static_cast<off64_t>(m->dataOffset + offset));
  if (p == MAP_FAILED) {
    int e = errno;
    return Fail<LPVOID>(e == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(e), nullptr);
  }
  ViewTable& t = Views();
  std::lock_guard<std::mutex> g(t.lock);
  t.views[reinterpret_cast<uintptr_t>(p)] = ViewEntry{std::move(m), static_cast<size_t>(length)};
  return p;
} KL_CATCH(nullptr)

KLAPI BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) noexcept try {
  using namespace kl;
  std::shared_ptr<MappingObject> keep;  // released outside the table's lock
  ViewTable& t = Views();
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = ViewHolding(t, reinterpret_cast<uintptr_t>(lpBaseAddress));
    if (it == t.views.end()) return Fail<BOOL>(ERROR_INVALID_ADDRESS, FALSE);
    munmap(reinterpret_cast<void*>(it->first), it->second.length);
    keep = std::move(it->second.mapping);
    t.views.erase(it);
  }
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush) noexcept try {
  using namespace kl;
  ViewTable& t = Views();
  std::lock_guard<std::mutex> g(t.lock);
  uintptr_t a = reinterpret_cast<uintptr_t>(lpBaseAddress);
  auto it = ViewHolding(t, a);
  if (it == t.views.end()) return Fail<BOOL>(ERROR_INVALID_ADDRESS, FALSE);
  uintptr_t end = it->first + it->second.length;
  if (dwNumberOfBytesToFlush != 0 && dwNumberOfBytesToFlush < end - a) end = a + dwNumberOfBytesToFlush;
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t start = a & ~(page - 1);
  if (msync(reinterpret_cast<void*>(start), end - start, MS_SYNC) != 0) {
    return Fail<BOOL>(ErrorFromErrno(errno), FALSE);
  }
  return TRUE;
} KL_CATCH(FALSE)

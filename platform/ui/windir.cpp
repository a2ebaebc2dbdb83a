// The top-level windows of other processes: every process of a root publishes its
// top-level windows (class, title, owner) in one named section of that root, so that
// FindWindow finds a window of another program of the same root (and of no other
// root). A window found there gets a handle of its own kind; a message posted (or
// sent) to it travels through its entry's mailbox, which the owning process empties
// into the window's queue at its next get call. Only the message number and its two
// integer parameters travel: a pointer means nothing in another process.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "klcore/codepage.h"
#include "klwin/mapping.h"
#include "klwin/process.h"
#include "ui.h"

namespace kl::ui {
namespace {

constexpr char kSectionName[] = "KLUI.TopLevelWindows";
constexpr uint32_t kMagic = 0x4B4C5744;  // "KLWD"
constexpr int kSlots = 128, kNameBytes = 64, kMailSlots = 8;

struct Mail {
  uint32_t msg, wp, lp;
};
struct Entry {
  int32_t pid;  // 0: free
  uint32_t serial;
  uint32_t local;  // the handle in the owning process
  char cls[kNameBytes];
  char title[kNameBytes];
  uint32_t mailHead, mailTail;
  Mail mail[kMailSlots];
};
struct Directory {
  uint32_t magic;
  uint32_t lock;
  uint32_t serial;
  Entry e[kSlots];
};

// Foreign handles: bit 31, 30 and 0 set, the slot in bits 1..7, the entry's serial
// in bits 8..29. Windows of this process have even handles far below.
constexpr uintptr_t kForeignMark = 0xC0000001u;

std::atomic<bool> gMade{false};  // the section is made by the first process that needs it

Directory* Dir() {
  static Directory* d = [] {
    gMade = true;
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Directory), kSectionName);
    auto* v = m ? static_cast<Directory*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, sizeof(Directory))) : nullptr;
    // The section stays mapped for the life of the process.
    return v;
  }();
  return d;
}

class DirLock {
 public:
  explicit DirLock(Directory* d) : d_(d) {
    while (__atomic_exchange_n(&d_->lock, 1u, __ATOMIC_ACQUIRE) != 0) sched_yield();
    if (d_->magic != kMagic) {
      std::memset(d_->e, 0, sizeof d_->e);
      d_->magic = kMagic;
    }
  }
  ~DirLock() { __atomic_store_n(&d_->lock, 0u, __ATOMIC_RELEASE); }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  Directory* d_;
};

bool Alive(int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

void CopyName(char* to, const std::u16string& from) {
  std::string a = WideToAnsi(from.c_str(), static_cast<int>(from.size()));
  std::strncpy(to, a.c_str(), kNameBytes - 1);
  to[kNameBytes - 1] = '\0';
}

bool NameIs(const char* published, const std::u16string& wanted) {
  return CompareNoCase(AnsiToWide(published), wanted) == 0;
}

HWND ForeignHandle(int slot, uint32_t serial) {
  return reinterpret_cast<HWND>(kForeignMark | static_cast<uintptr_t>(slot) << 1 |
                                (static_cast<uintptr_t>(serial) & 0x3FFFFFu) << 8);
}

// The live entry of a foreign handle, or nullptr (directory locked).
Entry* EntryOf(Directory* d, HWND h) {
  const auto v = reinterpret_cast<uintptr_t>(h);
  const int slot = static_cast<int>((v >> 1) & 0x7F);
  Entry& e = d->e[slot];
  if (!e.pid || ((e.serial & 0x3FFFFFu) != ((v >> 8) & 0x3FFFFFu)) || !Alive(e.pid)) return nullptr;
  return &e;
}

}  // namespace

bool IsForeignWindow(HWND h) { return (reinterpret_cast<uintptr_t>(h) & kForeignMark) == kForeignMark; }

void SyncWindowDirectoryLocked() {
  Window* desk = FindLocked(S().desktop);
  // A process that never had a top-level window and never looked for one has nothing
  // to publish and no mail.
  if (!desk || (desk->children.empty() && !gMade)) return;
  Directory* d = Dir();
  if (!d) return;
  const int32_t me = static_cast<int32_t>(getpid());
  struct Mine {
    HWND h;
    char cls[kNameBytes], title[kNameBytes];
  };
  std::vector<Mine> mine;
  for (HWND t : desk->children) {
    Window* w = FindLocked(t);
    if (!w || w->destroying || !w->cls) continue;
    Mine m{t, {}, {}};
    CopyName(m.cls, w->cls->name);
    CopyName(m.title, w->text);
    mine.push_back(m);
  }
  std::vector<std::pair<HWND, Mail>> arrived;
  {
    DirLock lock(d);
    for (Entry& e : d->e) {
      if (e.pid && e.pid != me && !Alive(e.pid)) e.pid = 0;  // its process has ended
      if (e.pid != me) continue;
      const HWND local = reinterpret_cast<HWND>(static_cast<uintptr_t>(e.local));
      auto it = std::find_if(mine.begin(), mine.end(), [&](const Mine& m) { return m.h == local; });
      if (it == mine.end()) {
        e.pid = 0;  // destroyed
        continue;
      }
      std::memcpy(e.cls, it->cls, kNameBytes);
      std::memcpy(e.title, it->title, kNameBytes);
      while (e.mailHead != e.mailTail) arrived.emplace_back(local, e.mail[e.mailHead++ % kMailSlots]);
      it->h = nullptr;  // published
    }
    for (const Mine& m : mine) {
      if (!m.h) continue;
      for (Entry& e : d->e) {
        if (e.pid) continue;
        e = Entry{};
        e.pid = me;
        e.serial = ++d->serial;
        e.local = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m.h));
        std::memcpy(e.cls, m.cls, kNameBytes);
        std::memcpy(e.title, m.title, kNameBytes);
        break;
      }  // a full directory leaves the window unpublished
    }
  }
  for (const auto& [h, m] : arrived) (void)PostLocked(h, m.msg, m.wp, static_cast<LPARAM>(m.lp));
}

bool PublishesWindowsLocked() {
  Window* desk = FindLocked(S().desktop);
  return desk && !desk->children.empty();
}

HWND FindForeignWindow(LPCWSTR cls, LPCWSTR title) {
  Directory* d = Dir();
  if (!d) return nullptr;
  const std::u16string c = cls ? TextOf(cls) : u"", t = title ? TextOf(title) : u"";
  const int32_t me = static_cast<int32_t>(getpid());
  DirLock lock(d);
  for (int i = 0; i < kSlots; ++i) {
    Entry& e = d->e[i];
    if (!e.pid || e.pid == me || !Alive(e.pid)) continue;
    if ((cls && !NameIs(e.cls, c)) || (title && !NameIs(e.title, t))) continue;
    return ForeignHandle(i, e.serial);
  }
  return nullptr;
}

bool PostForeign(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Directory* d = Dir();
  if (!d) return Fail<bool>(ERROR_INVALID_WINDOW_HANDLE, false);
  DirLock lock(d);
  Entry* e = EntryOf(d, h);
  if (!e) return Fail<bool>(ERROR_INVALID_WINDOW_HANDLE, false);
  if (e->mailTail - e->mailHead >= static_cast<uint32_t>(kMailSlots)) return Fail<bool>(ERROR_NOT_ENOUGH_MEMORY, false);
  e->mail[e->mailTail++ % kMailSlots] = Mail{msg, static_cast<uint32_t>(wp), static_cast<uint32_t>(lp)};
  return true;
}

DWORD ForeignWindowProcess(HWND h) {
  Directory* d = Dir();
  if (!d) return 0;
  DirLock lock(d);
  Entry* e = EntryOf(d, h);
  return e ? static_cast<DWORD>(e->pid) : 0;
}

}  // namespace kl::ui

using namespace kl::ui;

KLAPI HWND FindWindowW(LPCWSTR cls, LPCWSTR title) noexcept try {
  {
    Guard g = Lock();
    const bool atom = cls && IS_INTRESOURCE(cls);
    const std::u16string c = cls && !atom ? TextOf(cls) : u"", t = title ? TextOf(title) : u"";
    Window* desk = FindLocked(S().desktop);
    for (HWND h : desk ? desk->children : std::vector<HWND>{}) {
      Window* w = FindLocked(h);
      if (!w || w->destroying || !w->cls) continue;
      if (atom ? w->cls->atom != static_cast<ATOM>(reinterpret_cast<uintptr_t>(cls))
               : (cls && CompareNoCase(w->cls->name, c) != 0))
        continue;
      if (title && CompareNoCase(w->text, t) != 0) continue;
      return h;
    }
    if (cls && IS_INTRESOURCE(cls)) return nullptr;  // atoms name classes of this process only
  }
  return FindForeignWindow(cls, title);
} KL_CATCH(nullptr)

KLAPI HWND FindWindowA(LPCSTR cls, LPCSTR title) noexcept try {
  const bool atom = cls && IS_INTRESOURCE(cls);
  const std::u16string c = cls && !atom ? kl::AnsiToWide(cls) : u"", t = title ? kl::AnsiToWide(title) : u"";
  return FindWindowW(atom ? reinterpret_cast<LPCWSTR>(cls) : cls ? c.c_str() : nullptr, title ? t.c_str() : nullptr);
} KL_CATCH(nullptr)

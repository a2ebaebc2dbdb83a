// The KBAPI stand-in (KBAPI.DLL): the bidirectional-communication library through
// which the printer interface and the status plug-in reach a printer. Here a
// printer is the simulated printer kbprinter on 127.0.0.1; the port of each printer
// name or network path is the DWORD value of that name under HKLM
// "Software\Kolva\KBAPI\Ports".
//
// No entry keeps its caller waiting on the printer for long: status and receive
// requests go to a socket thread and are answered on a later call (0 = nothing yet),
// with message 0x402 posted to the window given by KBSetOption(4) when the answer
// is in; the device ID and the channel records, which the size protocol needs at
// once, are waited for at most the reply deadline. The deadline is the DWORD
// "ReplyTimeout" (milliseconds, default 500, at most 900: below the shortest poll
// interval of a second) of HKLM "Software\Kolva\KBAPI"; a printer that does not
// answer in time, answers with a broken frame or cannot be reached gives -16.
//
// The posts are also counted for the tests (KBTest* entries).
#include <windows.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "klwin/exports.h"
#include "wire.h"

namespace {

constexpr int kOk = 0;
constexpr int kNoChannel = -3;
constexpr int kMoreData = -4;
constexpr int kBadArgument = -5;
constexpr int kChannelError = -16;
constexpr int kBusy = -17;
constexpr UINT kNewsMessage = 0x402;
constexpr int kMaxChannels = 64;
constexpr DWORD kDefaultTimeoutMs = 500;
constexpr DWORD kMaxTimeoutMs = 900;
const char kKey[] = "Software\\Kolva\\KBAPI";
const char kPortsKey[] = "Software\\Kolva\\KBAPI\\Ports";

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void DeadlineToTimespec(int64_t ms, timespec* ts) {
  ts->tv_sec = static_cast<time_t>(ms / 1000);
  ts->tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
}

// What a channel is waiting for from the printer.
struct Slot {
  enum State { kIdle, kInFlight, kReady } state = kIdle;
  int result = 0;  // kOk with data, or a negative answer
  BYTE* data = nullptr;
  DWORD length = 0;
  unsigned request = 0;  // the request in flight
};

void ClearSlot(Slot* s) {
  std::free(s->data);
  *s = Slot{};
}

struct Channel {
  bool open = false;
  int handle = 0;
  int kind = 0;
  char name[kbwire::kMaxName + 1] = {};
  DWORD type = 0;
  uint16_t port = 0;
  HWND window = nullptr;
  Slot status, receive;
  int posts = 0;
};

struct Request {
  Request* next = nullptr;
  unsigned id = 0;
  uint8_t op = 0;
  int kind = 0;
  char name[kbwire::kMaxName + 1] = {};
  DWORD type = 0;
  uint16_t port = 0;
  BYTE* payload = nullptr;
  DWORD payloadLength = 0;
  int64_t deadline = 0;
  int channel = 0;  // the channel handle the answer goes to; 0: a waiting caller
  int sender = 0;   // the channel bytes were sent on
  bool done = false;
  bool abandoned = false;  // a waiting caller gave up: the thread frees it
  int result = 0;
  BYTE* reply = nullptr;
  DWORD replyLength = 0;
};

void FreeRequest(Request* r) {
  if (!r) return;
  std::free(r->payload);
  std::free(r->reply);
  std::free(r);
}

struct Library {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed;  // requests done, posts made, the queue drained
  pthread_cond_t work;
  bool condsReady = false;
  int initCount = 0;
  bool threadRunning = false;
  bool stop = false;
  bool busyWorking = false;
  pthread_t thread{};
  int wake[2] = {-1, -1};
  Request* head = nullptr;
  Request* tail = nullptr;
  unsigned nextRequest = 1;
  int nextHandle = 1;
  Channel channels[kMaxChannels];
  int posts = 0;
  HWND lastWindow = nullptr;
  UINT lastMessage = 0;
  LPARAM lastParam = 0;
  // The answer of the last device-ID or channel call with a NULL buffer, kept for
  // the call with the buffer that follows.
  struct Kept {
    bool valid = false;
    uint8_t op = 0;
    int kind = 0;
    char name[kbwire::kMaxName + 1] = {};
    BYTE* data = nullptr;
    DWORD length = 0;
  } kept[2];
};

Library& L() {
  static Library lib;
  return lib;
}

void EnsureConds(Library& lib) {
  if (lib.condsReady) return;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&lib.changed, &attr);
  pthread_cond_init(&lib.work, &attr);
  pthread_condattr_destroy(&attr);
  lib.condsReady = true;
}

DWORD ReplyTimeout() {
  HKEY key;
  DWORD value = kDefaultTimeoutMs;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD type = 0, v = 0, cb = sizeof v;
    if (RegQueryValueExA(key, "ReplyTimeout", nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) == ERROR_SUCCESS &&
        type == REG_DWORD && cb == sizeof v && v > 0)
      value = v;
    RegCloseKey(key);
  }
  return value > kMaxTimeoutMs ? kMaxTimeoutMs : value;
}

// The simulated printer's port for a name or path; 0 when none is set.
uint16_t PortOf(const char* name) {
  if (!name || !*name || std::strlen(name) > kbwire::kMaxName) return 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPortsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD type = 0, v = 0, cb = sizeof v;
  LSTATUS rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || cb != sizeof v || v == 0 || v > 65535) return 0;
  return static_cast<uint16_t>(v);
}

Channel* FindChannel(Library& lib, int handle) {
  if (handle <= 0) return nullptr;
  for (Channel& c : lib.channels)
    if (c.open && c.handle == handle) return &c;
  return nullptr;
}

// --- the socket side (the thread, without the lock) ---

// Waits for fd to be ready for ev until the deadline or a wake-up; false otherwise.
bool WaitFd(int fd, short ev, int64_t deadline, int wakeFd) {
  for (;;) {
    int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p[2] = {{fd, ev, 0}, {wakeFd, POLLIN, 0}};
    int n = poll(p, wakeFd >= 0 ? 2 : 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (wakeFd >= 0 && (p[1].revents & POLLIN)) return false;
    return (p[0].revents & (ev | POLLHUP | POLLERR)) != 0;
  }
}

bool SendAll(int fd, const BYTE* p, DWORD n, int64_t deadline, int wakeFd) {
  while (n > 0) {
    if (!WaitFd(fd, POLLOUT, deadline, wakeFd)) return false;
    ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<DWORD>(put);
  }
  return true;
}

bool RecvAll(int fd, BYTE* p, DWORD n, int64_t deadline, int wakeFd) {
  while (n > 0) {
    if (!WaitFd(fd, POLLIN, deadline, wakeFd)) return false;
    ssize_t got = recv(fd, p, n, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return false;  // closed before the reply was whole
    p += got;
    n -= static_cast<DWORD>(got);
  }
  return true;
}

// One request on one connection; fills result, reply and replyLength.
void Execute(Request* r, int wakeFd) {
  r->result = kChannelError;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(r->port);
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  bool ok = rc == 0 || (errno == EINPROGRESS && WaitFd(fd, POLLOUT, r->deadline, wakeFd));
  if (ok) {
    int err = 0;
    socklen_t len = sizeof err;
    ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  kbwire::Header h;
  std::memcpy(h.magic, kbwire::kRequestMagic, 4);
  h.op = r->op;
  h.kind = static_cast<uint8_t>(r->kind);
  h.requestId = r->id;
  h.channelType = r->type;
  h.nameLength = static_cast<uint32_t>(std::strlen(r->name));
  h.payloadLength = r->payloadLength;
  BYTE head[kbwire::kHeaderSize];
  kbwire::Encode(h, head);
  ok = ok && SendAll(fd, head, sizeof head, r->deadline, wakeFd) &&
       SendAll(fd, reinterpret_cast<const BYTE*>(r->name), h.nameLength, r->deadline, wakeFd) &&
       SendAll(fd, r->payload, r->payloadLength, r->deadline, wakeFd);
  kbwire::Header rep;
  ok = ok && RecvAll(fd, head, sizeof head, r->deadline, wakeFd) &&
       kbwire::Decode(head, kbwire::kReplyMagic, &rep) && rep.op == r->op && rep.requestId == r->id &&
       rep.payloadLength <= kbwire::kMaxPayload;
  if (ok && rep.status != kbwire::kStatusOk) {
    r->result = rep.status == kbwire::kStatusBusy ? kBusy : rep.status == kbwire::kStatusNoChannel ? kNoChannel
                                                                                                  : kChannelError;
  } else if (ok) {
    BYTE* body = static_cast<BYTE*>(std::malloc(rep.payloadLength ? rep.payloadLength : 1));
    if (body && RecvAll(fd, body, rep.payloadLength, r->deadline, wakeFd)) {
      r->reply = body;
      r->replyLength = rep.payloadLength;
      r->result = kOk;
    } else {
      std::free(body);
    }
  }
  close(fd);
}

void PostNews(Library& lib, Channel& c) {
  // The window learns that the answer is in; the post is also counted for the tests.
  PostMessageA(c.window, kNewsMessage, 0, static_cast<LPARAM>(c.handle));
  ++c.posts;
  ++lib.posts;
  lib.lastWindow = c.window;
  lib.lastMessage = kNewsMessage;
  lib.lastParam = static_cast<LPARAM>(c.handle);
}

// Hands a finished request to its channel or its waiting caller (lock held).
void Deliver(Library& lib, Request* r) {
  if (r->channel == 0) {
    r->done = true;
    if (r->abandoned) FreeRequest(r);
    return;
  }
  if (r->op == kbwire::kOpSend) {
    // The printer's answer to bytes sent waits in the channel until it is received.
    Channel* c = FindChannel(lib, r->sender);
    if (c && r->result == kOk && r->replyLength && c->receive.state != Slot::kReady) {
      ClearSlot(&c->receive);
      c->receive.state = Slot::kReady;
      c->receive.data = r->reply;
      c->receive.length = r->replyLength;
      r->reply = nullptr;
      if (c->window) PostNews(lib, *c);
    }
    FreeRequest(r);
    return;
  }
  Channel* c = FindChannel(lib, r->channel);
  Slot* s = nullptr;
  if (c && r->op == kbwire::kOpStatus) s = &c->status;
  if (c && r->op == kbwire::kOpReceive) s = &c->receive;
  if (s && s->state == Slot::kInFlight && s->request == r->id) {
    s->state = Slot::kReady;
    s->result = r->result;
    s->data = r->reply;
    s->length = r->replyLength;
    r->reply = nullptr;
    if (c->window) PostNews(lib, *c);
  }
  FreeRequest(r);
}

void* Worker(void*) {
  Library& lib = L();
  pthread_mutex_lock(&lib.lock);
  for (;;) {
    while (!lib.stop && !lib.head) pthread_cond_wait(&lib.work, &lib.lock);
    if (lib.stop) break;
    Request* r = lib.head;
    lib.head = r->next;
    if (!lib.head) lib.tail = nullptr;
    lib.busyWorking = true;
    pthread_mutex_unlock(&lib.lock);
    Execute(r, lib.wake[0]);
    pthread_mutex_lock(&lib.lock);
    lib.busyWorking = false;
    Deliver(lib, r);
    pthread_cond_broadcast(&lib.changed);
  }
  pthread_mutex_unlock(&lib.lock);
  return nullptr;
}

// --- the caller side (lock held unless said) ---

Request* NewRequest(Library& lib, uint8_t op, int kind, const char* name, DWORD type, uint16_t port) {
  void* mem = std::malloc(sizeof(Request));
  if (!mem) return nullptr;
  Request* r = new (mem) Request();
  r->id = lib.nextRequest++;
  if (lib.nextRequest == 0) lib.nextRequest = 1;
  r->op = op;
  r->kind = kind;
  std::strncpy(r->name, name ? name : "", kbwire::kMaxName);
  r->type = type;
  r->port = port;
  r->deadline = NowMs() + ReplyTimeout();
  return r;
}

void Enqueue(Library& lib, Request* r) {
  if (lib.tail) lib.tail->next = r;
  else lib.head = r;
  lib.tail = r;
  pthread_cond_signal(&lib.work);
}

// Asks the printer and waits for the answer at most the deadline (lock held).
// Returns the request (done) or NULL.
Request* AskAndWait(Library& lib, uint8_t op, int kind, const char* name) {
  uint16_t port = PortOf(name);
  if (!port || !lib.threadRunning) return nullptr;
  Request* r = NewRequest(lib, op, kind, name, 0, port);
  if (!r) return nullptr;
  Enqueue(lib, r);
  // The thread may be busy with an earlier request: allow for it once.
  timespec until;
  DeadlineToTimespec(r->deadline + kMaxTimeoutMs, &until);
  while (!r->done) {
    if (pthread_cond_timedwait(&lib.changed, &lib.lock, &until) == ETIMEDOUT && !r->done) {
      r->abandoned = true;
      return nullptr;
    }
  }
  return r;
}

// The size protocol of the device ID and channel calls: the NULL-buffer call asks
// and keeps the answer, the call with the buffer takes it (or asks again).
int SizedAnswer(uint8_t op, int kind, const char* name, BYTE* buffer, int* size, DWORD extra, int* count) {
  if (!size || !name) return kBadArgument;
  if (kind != 0 && kind != 1) return kBadArgument;
  Library& lib = L();
  pthread_mutex_lock(&lib.lock);
  Library::Kept& k = lib.kept[op == kbwire::kOpDeviceId ? 0 : 1];
  if (!(k.valid && k.kind == kind && std::strcmp(k.name, name) == 0)) {
    std::free(k.data);
    k = Library::Kept{};
    Request* r = AskAndWait(lib, op, kind, name);
    int result = r ? r->result : kChannelError;
    if (result == kOk) {
      k.valid = true;
      k.op = op;
      k.kind = kind;
      std::strncpy(k.name, name, kbwire::kMaxName);
      k.data = r->reply;
      k.length = r->replyLength;
      r->reply = nullptr;
    }
    if (r) FreeRequest(r);
    if (result != kOk) {
      pthread_mutex_unlock(&lib.lock);
      return result;
    }
  }
  int result;
  const DWORD need = k.length + extra;
  if (op == kbwire::kOpChannels && k.length / 8 == 0) {
    result = kNoChannel;
  } else if (!buffer || *size < 0 || static_cast<DWORD>(*size) < need) {
    *size = static_cast<int>(need);
    pthread_mutex_unlock(&lib.lock);
    return kMoreData;
  } else {
    std::memcpy(buffer, k.data, k.length);
    if (extra) buffer[k.length] = 0;
    *size = static_cast<int>(need);
    result = kOk;
    if (count) *count = static_cast<int>(k.length / 8);
  }
  std::free(k.data);
  k = Library::Kept{};
  pthread_mutex_unlock(&lib.lock);
  return result;
}

// The asynchronous answer of a channel slot: 0 nothing yet (a request goes out
// when none is in flight), -4 with the size, the length when copied, or the
// printer's negative answer once.
int SlotAnswer(int handle, Slot Channel::*which, uint8_t op, BYTE* buffer, int* size) {
  if (!size) return kBadArgument;
  Library& lib = L();
  pthread_mutex_lock(&lib.lock);
  Channel* c = FindChannel(lib, handle);
  if (!c) {
    pthread_mutex_unlock(&lib.lock);
    return kChannelError;
  }
  Slot& s = c->*which;
  int result = 0;
  if (s.state == Slot::kReady) {
    if (s.result < 0) {
      result = s.result;
      ClearSlot(&s);
    } else if (s.length == 0) {
      ClearSlot(&s);  // the printer had nothing to say
    } else if (!buffer || *size < 0 || static_cast<DWORD>(*size) < s.length) {
      *size = static_cast<int>(s.length);
      result = kMoreData;
    } else {
      std::memcpy(buffer, s.data, s.length);
      *size = static_cast<int>(s.length);
      result = static_cast<int>(s.length);
      ClearSlot(&s);
    }
  } else if (s.state == Slot::kIdle && lib.threadRunning) {
    Request* r = NewRequest(lib, op, c->kind, c->name, c->type, c->port);
    if (r) {
      r->channel = handle;
      s.state = Slot::kInFlight;
      s.request = r->id;
      Enqueue(lib, r);
    }
  }
  pthread_mutex_unlock(&lib.lock);
  return result;
}

void StopThread(Library& lib) {
  // Lock held on entry and on return.
  if (!lib.threadRunning) return;
  lib.stop = true;
  pthread_cond_signal(&lib.work);
  char one = 1;
  if (write(lib.wake[1], &one, 1) < 0) {
  }
  pthread_mutex_unlock(&lib.lock);
  pthread_join(lib.thread, nullptr);
  pthread_mutex_lock(&lib.lock);
  lib.threadRunning = false;
  lib.stop = false;
  close(lib.wake[0]);
  close(lib.wake[1]);
  lib.wake[0] = lib.wake[1] = -1;
  while (Request* r = lib.head) {
    lib.head = r->next;
    r->done = true;
    if (r->channel != 0 || r->abandoned) FreeRequest(r);
  }
  lib.tail = nullptr;
  for (Channel& c : lib.channels) {
    ClearSlot(&c.status);
    ClearSlot(&c.receive);
    c = Channel{};
  }
  for (Library::Kept& k : lib.kept) {
    std::free(k.data);
    k = Library::Kept{};
  }
  pthread_cond_broadcast(&lib.changed);
}

}  // namespace

extern "C" {

int KBInitialize(void) {
  Library& lib = L();
  pthread_mutex_lock(&lib.lock);
  EnsureConds(lib);
  int result = 0;
  if (!lib.threadRunning) {
    if (pipe2(lib.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      result = -1;
    } else if (pthread_create(&lib.thread, nullptr, Worker, nullptr) != 0) {
      close(lib.wake[0]);
      close(lib.wake[1]);
      lib.wake[0] = lib.wake[1] = -1;
      result = -1;
    } else {
      lib.threadRunning = true;
    }
  }
  if (result == 0) ++lib.initCount;
  pthread_mutex_unlock(&lib.lock);
  return result;
}

int KBRelease(void) {
  Library& lib = L();
  pthread_mutex_lock(&lib.lock);
  int result = -1;
  if (lib.initCount > 0) {
    result = 1;
    if (--lib.initCount == 0) StopThread(lib);
  }
  pthread_mutex_unlock(&lib.lock);
  return result;
}

int KBGetDeviceID(int kind, const char* name, char* buffer, int* size) {
  return SizedAnswer(kbwire::kOpDeviceId, kind, name, reinterpret_cast<BYTE*>(buffer), size, 1, nullptr);
}

int KBGetAvailableChannel(int kind, const char* name, void* buffer, int* size) {
  int count = 0;
  int r = SizedAnswer(kbwire::kOpChannels, kind, name, static_cast<BYTE*>(buffer), size, 0, &count);
  return r == kOk ? count : r;
}

int KBOpenChannel(int kind, const char* name, int type) {
  if (kind != 0 && kind != 1) return 0;
  uint16_t port = PortOf(name);
  if (!port) return 0;
  Library& lib = L();
  pthread_mutex_lock(&lib.lock);
  int handle = 0;
  for (Channel& c : lib.channels) {
    if (c.open || !lib.threadRunning) continue;
    c = Channel{};
    c.open = true;
    c.handle = handle = lib.nextHandle++;
    if (lib.nextHandle <= 0) lib.nextHandle = 1;
    c.kind = kind;
    std::strncpy(c.name, name, kbwire::kMaxName);
    c.type = static_cast<DWORD>(type);
    c.port = port;
    break;
  }
  pthread_mutex_unlock(&lib.lock);
  return handle;
}

int KBCloseChannel(int handle) {
  Library& lib = L();
  pthread_mutex_lock(&lib.lock);
  Channel* c = FindChannel(lib, handle);
  int result = -1;
  if (c) {
    ClearSlot(&c->status);
    ClearSlot(&c->receive);
    *c = Channel{};
    result = 1;
  }
  pthread_mutex_unlock(&lib.lock);
  return result;
}

int KBSetOption(int handle, int option, void* value) {
  Library& lib = L();
  pthread_mutex_lock(&lib.lock);
  Channel* c = FindChannel(lib, handle);
  int result = -1;
  if (c && option == 4 && value) {
    c->window = *static_cast<HWND*>(value);
    result = 1;
  }
  pthread_mutex_unlock(&lib.lock);
  return result;
}

int KBReceiveCancel(int handle) {
  Library& lib = L();
  pthread_mutex_lock(&lib.lock);
  Channel* c = FindChannel(lib, handle);
  int result = -1;
  if (c) {
    ClearSlot(&c->receive);  // an answer still in flight is dropped when it comes
    result = 1;
  }
  pthread_mutex_unlock(&lib.lock);
  return result;
}

int KBGetStatus(int handle, void* buffer, int* size) {
  return SlotAnswer(handle, &Channel::status, kbwire::kOpStatus, static_cast<BYTE*>(buffer), size);
}

int KBReceive(int handle, void* buffer, int* size, int reserved) {
  return SlotAnswer(handle, &Channel::receive, kbwire::kOpReceive, static_cast<BYTE*>(buffer), size);
}

int KBSend(int handle, const void* bytes, int length) {
  if (!bytes || length <= 0 || static_cast<DWORD>(length) > kbwire::kMaxPayload) return kBadArgument;
  Library& lib = L();
  pthread_mutex_lock(&lib.lock);
  Channel* c = FindChannel(lib, handle);
  int result = kChannelError;
  if (c && lib.threadRunning) {
    Request* r = NewRequest(lib, kbwire::kOpSend, c->kind, c->name, c->type, c->port);
    BYTE* copy = static_cast<BYTE*>(std::malloc(static_cast<size_t>(length)));
    if (r && copy) {
      std::memcpy(copy, bytes, static_cast<size_t>(length));
      r->payload = copy;
      r->payloadLength = static_cast<DWORD>(length);
      r->channel = -1;  // nobody waits: the answer goes to the channel's receive side
      r->sender = handle;
      Enqueue(lib, r);
      result = length;
    } else {
      std::free(copy);
      FreeRequest(r);
    }
  }
  pthread_mutex_unlock(&lib.lock);
  return result;
}

// Test hooks. The posts of message 0x402 made so far for a channel (0: all).
int KBTestPostCount(int handle) {
  Library& lib = L();
  pthread_mutex_lock(&lib.lock);
  int n = handle == 0 ? lib.posts : 0;
  if (Channel* c = FindChannel(lib, handle)) n = c->posts;
  pthread_mutex_unlock(&lib.lock);
  return n;
}

// Waits until no request is queued or in flight, at most ms milliseconds of real
// time: 1 when idle, 0 when the time ran out.
int KBTestWaitIdle(DWORD ms) {
  Library& lib = L();
  pthread_mutex_lock(&lib.lock);
  EnsureConds(lib);
  timespec until;
  DeadlineToTimespec(NowMs() + ms, &until);
  int rc = 0;
  while ((lib.head || lib.busyWorking) && rc != ETIMEDOUT) rc = pthread_cond_timedwait(&lib.changed, &lib.lock, &until);
  int idle = !lib.head && !lib.busyWorking;
  pthread_mutex_unlock(&lib.lock);
  return idle;
}

// The window, message and lParam of the last post; FALSE when none was made.
BOOL KBTestLastPost(HWND* window, UINT* message, LPARAM* lParam) {
  Library& lib = L();
  pthread_mutex_lock(&lib.lock);
  BOOL any = lib.posts > 0;
  if (window) *window = lib.lastWindow;
  if (message) *message = lib.lastMessage;
  if (lParam) *lParam = lib.lastParam;
  pthread_mutex_unlock(&lib.lock);
  return any;
}

}  // extern "C"

namespace {

BOOL DllEntryPoint(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    // The thread must not outlive the code it runs.
    Library& lib = L();
    pthread_mutex_lock(&lib.lock);
    lib.initCount = 0;
    StopThread(lib);
    pthread_mutex_unlock(&lib.lock);
  }
  return TRUE;
}

}  // namespace

KL_DLL_ENTRY(DllEntryPoint)

KL_EXPORT_TABLE_BEGIN
  KL_EXPORT(1, KBInitialize)
  KL_EXPORT(2, KBRelease)
  KL_EXPORT(3, KBGetDeviceID)
  KL_EXPORT(4, KBGetAvailableChannel)
  KL_EXPORT(5, KBOpenChannel)
  KL_EXPORT(6, KBCloseChannel)
  KL_EXPORT(7, KBSetOption)
  KL_EXPORT(8, KBReceiveCancel)
  KL_EXPORT(9, KBGetStatus)
  KL_EXPORT(10, KBReceive)
  KL_EXPORT(11, KBSend)
  KL_EXPORT(100, KBTestPostCount)
  KL_EXPORT(101, KBTestWaitIdle)
  KL_EXPORT(102, KBTestLastPost)
KL_EXPORT_TABLE_END

// The engine's non-drawing services: last error, semaphores, engine devices and
// what they answer (EngGetDriverName, EngGetPrinterDataFileName), the printer
// services on the driver's printer handle (EngGetPrinterData, EngGetPrinter,
// EngEnumForms), FLOATOBJ arithmetic, the object registry and the enumeration
// batch setting (KLTestSetEnumBatch).
#include <cstring>
#include <map>
#include <thread>
#include <unordered_set>

#include "eng_internal.h"

namespace kl::eng {
namespace {

// Keeps devices under numbered handles, the addresses of registered objects and the batch setting,
// and exports engine services built on them or passed on to Win32. NewDevice makes an entry,
// SetDevice adds the driver's data and hooks, and SurfaceHook finds a hook again through a
// surface's hdev. Devices, objects and the batch setting have a lock apiece; std::mutex is not
// recursive, so code holding one must not call a function that takes it.
std::mutex g_devLock;
std::map<ULONG_PTR, std::shared_ptr<Device>> g_devices;
// Handles rise by 0x10 and an erased one is not issued again, so a stale HDEV cannot find a later
// device.
ULONG_PTR g_nextDevice = 0x7E000010u;

std::mutex g_objLock;
std::unordered_set<const void*> g_objects[7];

std::mutex g_batchLock;
BatchSetting g_batch;

}  // namespace

HDEV NewDevice(const std::u16string& driverPath, const std::u16string& dataFile) {
  auto d = std::make_shared<Device>();
  d->driverPath = driverPath;
  d->dataFile = dataFile;
  std::lock_guard<std::mutex> g(g_devLock);
  ULONG_PTR id = g_nextDevice;
  g_nextDevice += 0x10;
  g_devices[id] = d;
  return reinterpret_cast<HDEV>(id);
}

// A null dhpdev or hooks leaves the stored value alone, so the two can be set in separate calls.
// An unknown handle is ignored.
void SetDevice(HDEV hdev, DHPDEV dhpdev, const PFN* hooks) {
  auto d = FindDevice(hdev);
  if (!d) return;
  std::lock_guard<std::mutex> g(g_devLock);
  if (dhpdev) d->dhpdev = dhpdev;
  if (hooks) std::memcpy(d->hooks, hooks, sizeof d->hooks);
}

// Returns a shared owner, so the caller can go on using the device even if DeleteDevice erases the
// entry meanwhile.
std::shared_ptr<Device> FindDevice(HDEV hdev) {
  std::lock_guard<std::mutex> g(g_devLock);
  auto it = g_devices.find(reinterpret_cast<ULONG_PTR>(hdev));
  return it == g_devices.end() ? nullptr : it->second;
}

void DeleteDevice(HDEV hdev) {
  std::lock_guard<std::mutex> g(g_devLock);
  g_devices.erase(reinterpret_cast<ULONG_PTR>(hdev));
}

PFN SurfaceHook(const SURFOBJ* pso, ULONG index) {
  if (!pso || index >= INDEX_LAST) return nullptr;
  auto d = FindDevice(pso->hdev);
  return d ? d->hooks[index] : nullptr;
}

void Register(ObjKind k, const void* p) {
  std::lock_guard<std::mutex> g(g_objLock);
  g_objects[static_cast<int>(k)].insert(p);
}

void Unregister(ObjKind k, const void* p) {
  std::lock_guard<std::mutex> g(g_objLock);
  g_objects[static_cast<int>(k)].erase(p);
}

bool IsRegistered(ObjKind k, const void* p) {
  if (!p) return false;
  std::lock_guard<std::mutex> g(g_objLock);
  return g_objects[static_cast<int>(k)].count(p) != 0;
}

BatchSetting CurrentBatchSetting() {
  std::lock_guard<std::mutex> g(g_batchLock);
  return g_batch;
}

// Copies the batch setting, so a later KLTestSetEnumBatch does not alter an enumeration already
// under way.
void Batcher::Start(size_t total) {
  total_ = total;
  pos_ = 0;
  set_ = CurrentBatchSetting();
  started_ = true;
  lastEmpty_ = false;
  emptyGiven_ = false;
  done_ = false;
}

// Hands out the next range. The result says whether to call again, not whether there are items:
// without KL_ENUM_EMPTY_LAST the final items come with false and must still be used. Total 5, room
// 3 and no flags give 3 items with true, then 2 items with false.
bool Batcher::Next(size_t room, size_t* first, size_t* count) {
  *first = pos_;
  *count = 0;
  if (!started_) Start(total_);
  if (done_) return false;
  // Under KL_ENUM_EMPTY_LAST the closing empty batch comes from here: total 5 and room 5 give 5
  // items with true, then 0 with false. A total of 0 ends at once, whatever the flags.
  if (pos_ >= total_ && (lastEmpty_ || total_ == 0 || !(set_.flags & KL_ENUM_EMPTY_LAST))) {
    done_ = true;
    return false;
  }
  // emptyGiven_ alternates empty and filled batches: total 5 and room 3 give 0, 3, 0 and 2 items.
  // An empty batch needs no room, so this comes before the room check.
  if ((set_.flags & KL_ENUM_EMPTY_BEFORE) && !emptyGiven_ && pos_ < total_) {
    emptyGiven_ = true;
    return true;
  }
  emptyGiven_ = false;
  if (room == 0) {
    // A caller that gives no room would loop for ever; end the enumeration.
    done_ = true;
    return Fail(ERROR_INSUFFICIENT_BUFFER, false);
  }
  size_t n = total_ - pos_;
  if (n > room) n = room;
  if (set_.maxItems && n > set_.maxItems) n = set_.maxItems;
  pos_ += n;
  *count = n;
  if (pos_ < total_) return true;
  if (set_.flags & KL_ENUM_EMPTY_LAST) {
    lastEmpty_ = true;  // the next call gives the empty last batch
    return true;
  }
  done_ = true;
  return false;
}

}  // namespace kl::eng

using kl::Fail;
using namespace kl::eng;

KLAPI VOID KLTestSetEnumBatch(ULONG maxItems, ULONG flags) noexcept try {
  std::lock_guard<std::mutex> g(g_batchLock);
  g_batch.maxItems = maxItems;
  g_batch.flags = flags;
} KL_CATCH_VOID

// ---------------------------------------------------------------------------
// Errors

KLAPI VOID EngSetLastError(ULONG iError) noexcept { SetLastError(iError); }
KLAPI ULONG EngGetLastError(VOID) noexcept { return GetLastError(); }

// ---------------------------------------------------------------------------
// Semaphores

namespace {
// m does the blocking. owner and depth mirror its state, because a recursive_mutex cannot be asked
// who holds it; stateLock guards them, so a thread that does not hold m can still ask.
struct Semaphore {
  std::recursive_mutex m;
  std::mutex stateLock;
  std::thread::id owner;
  int depth = 0;
};
}  // namespace

KLAPI HSEMAPHORE EngCreateSemaphore(VOID) noexcept {
  PVOID mem = EngAllocMem(0, sizeof(Semaphore), 0x6D65536Bu /* "kSem" */);
  if (!mem) return nullptr;
  return reinterpret_cast<HSEMAPHORE>(new (mem) Semaphore);
}

KLAPI VOID EngAcquireSemaphore(HSEMAPHORE hsem) noexcept try {
  if (!hsem) return;
  auto* s = reinterpret_cast<Semaphore*>(hsem);
  // Wait for m before taking stateLock. The other way round, a waiter would keep the owner from
  // getting stateLock in EngReleaseSemaphore, and both would hang.
  s->m.lock();
  std::lock_guard<std::mutex> g(s->stateLock);
  s->owner = std::this_thread::get_id();
  ++s->depth;
} KL_CATCH_VOID

KLAPI VOID EngReleaseSemaphore(HSEMAPHORE hsem) noexcept try {
  if (!hsem) return;
  auto* s = reinterpret_cast<Semaphore*>(hsem);
  {
    std::lock_guard<std::mutex> g(s->stateLock);
    // Unlocking a recursive_mutex from a thread that does not own it is undefined, so such a call
    // ends before m is touched.
    if (s->depth == 0 || s->owner != std::this_thread::get_id()) return;  // not held here
    if (--s->depth == 0) s->owner = std::thread::id();
  }
  // Must come last: once m is free, a waiter may write owner and depth.
  s->m.unlock();
} KL_CATCH_VOID

KLAPI BOOL EngIsSemaphoreOwnedByCurrentThread(HSEMAPHORE hsem) noexcept try {
  if (!hsem) return FALSE;
  auto* s = reinterpret_cast<Semaphore*>(hsem);
  std::lock_guard<std::mutex> g(s->stateLock);
  return s->depth > 0 && s->owner == std::this_thread::get_id();
} KL_CATCH(FALSE)

KLAPI VOID EngDeleteSemaphore(HSEMAPHORE hsem) noexcept {
  if (!hsem) return;
  auto* s = reinterpret_cast<Semaphore*>(hsem);
  // The semaphore must not be held, as destroying a locked mutex is undefined. It was built by
  // placement new in EngAllocMem memory, so destructor and free are separate steps.
  s->~Semaphore();
  EngFreeMem(s);
}

// ---------------------------------------------------------------------------
// The device and its printer

KLAPI LPWSTR EngGetPrinterDataFileName(HDEV hdev) noexcept try {
  auto d = FindDevice(hdev);
  if (!d) return Fail(ERROR_INVALID_HANDLE, static_cast<LPWSTR>(nullptr));
  // Points into the Device's own string, so it lasts only as long as the device, and the caller
  // must not free or change it.
  return const_cast<LPWSTR>(d->dataFile.c_str());
} KL_CATCH(nullptr)

KLAPI LPWSTR EngGetDriverName(HDEV hdev) noexcept try {
  auto d = FindDevice(hdev);
  if (!d) return Fail(ERROR_INVALID_HANDLE, static_cast<LPWSTR>(nullptr));
  return const_cast<LPWSTR>(d->driverPath.c_str());
} KL_CATCH(nullptr)

KLAPI DWORD EngGetPrinterData(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD cSize,
                              LPDWORD pcbNeeded) noexcept {
  DWORD r = GetPrinterDataW(hPrinter, pValueName, pType, pData, cSize, pcbNeeded);
  // GetPrinterDataW reports its status as the return value, so it is copied to the last error too.
  if (r != ERROR_SUCCESS) Fail(r);
  return r;
}

KLAPI BOOL EngGetPrinter(HANDLE hPrinter, DWORD dwLevel, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) noexcept {
  return GetPrinterW(hPrinter, dwLevel, pPrinter, cbBuf, pcbNeeded);
}

KLAPI BOOL EngEnumForms(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                        LPDWORD pcReturned) noexcept {
  return EnumFormsW(hPrinter, Level, pForm, cbBuf, pcbNeeded, pcReturned);
}

// ---------------------------------------------------------------------------
// FLOATOBJ: an IEEE single in the first word, the second word zero.

namespace {
float Get(const FLOATOBJ* p) {
  float f;
  std::memcpy(&f, &p->ul1, 4);
  return f;
}
void Put(FLOATOBJ* p, float f) {
  std::memcpy(&p->ul1, &f, 4);
  p->ul2 = 0;
}
}  // namespace

KLAPI VOID FLOATOBJ_SetFloat(PFLOATOBJ pf, FLOATL f) noexcept { Put(pf, f); }
// A float has 24 significant bits, so large values round: 16777217 is stored as 16777216.
KLAPI VOID FLOATOBJ_SetLong(PFLOATOBJ pf, LONG l) noexcept { Put(pf, static_cast<float>(l)); }
// Returns the raw bits, not a converted number: 1.0 gives 0x3F800000.
KLAPI LONG FLOATOBJ_GetFloat(PFLOATOBJ pf) noexcept { return static_cast<LONG>(pf->ul1); }
KLAPI LONG FLOATOBJ_GetLong(PFLOATOBJ pf) noexcept {
  float f = Get(pf);
  // Out-of-range values saturate rather than being undefined.
  if (!(f == f)) return 0;
  // 2147483647 has no exact float and rounds up to 2147483648, hence the test with >= against that
  // value.
  if (f >= 2147483648.0f) return 0x7FFFFFFF;
  if (f <= -2147483648.0f) return static_cast<LONG>(0x80000000u);
  return static_cast<LONG>(f);
}
KLAPI VOID FLOATOBJ_AddFloat(PFLOATOBJ pf, FLOATL f) noexcept { Put(pf, Get(pf) + f); }
KLAPI VOID FLOATOBJ_AddLong(PFLOATOBJ pf, LONG l) noexcept { Put(pf, Get(pf) + static_cast<float>(l)); }
KLAPI VOID FLOATOBJ_Add(PFLOATOBJ pf, PFLOATOBJ pf1) noexcept { Put(pf, Get(pf) + Get(pf1)); }
KLAPI VOID FLOATOBJ_SubFloat(PFLOATOBJ pf, FLOATL f) noexcept { Put(pf, Get(pf) - f); }
KLAPI VOID FLOATOBJ_SubLong(PFLOATOBJ pf, LONG l) noexcept { Put(pf, Get(pf) - static_cast<float>(l)); }
KLAPI VOID FLOATOBJ_Sub(PFLOATOBJ pf, PFLOATOBJ pf1) noexcept { Put(pf, Get(pf) - Get(pf1)); }
KLAPI VOID FLOATOBJ_MulFloat(PFLOATOBJ pf, FLOATL f) noexcept { Put(pf, Get(pf) * f); }
KLAPI VOID FLOATOBJ_MulLong(PFLOATOBJ pf, LONG l) noexcept { Put(pf, Get(pf) * static_cast<float>(l)); }
KLAPI VOID FLOATOBJ_Mul(PFLOATOBJ pf, PFLOATOBJ pf1) noexcept { Put(pf, Get(pf) * Get(pf1)); }
// A zero divisor is not refused: 1/0 stores infinity, which FLOATOBJ_GetLong turns into
// 0x7FFFFFFF, and 0/0 stores a NaN, which it turns into 0.
KLAPI VOID FLOATOBJ_DivFloat(PFLOATOBJ pf, FLOATL f) noexcept { Put(pf, Get(pf) / f); }
KLAPI VOID FLOATOBJ_DivLong(PFLOATOBJ pf, LONG l) noexcept { Put(pf, Get(pf) / static_cast<float>(l)); }
KLAPI VOID FLOATOBJ_Div(PFLOATOBJ pf, PFLOATOBJ pf1) noexcept { Put(pf, Get(pf) / Get(pf1)); }
KLAPI VOID FLOATOBJ_Neg(PFLOATOBJ pf) noexcept { Put(pf, -Get(pf)); }
KLAPI BOOL FLOATOBJ_Equal(PFLOATOBJ pf, PFLOATOBJ pf1) noexcept { return Get(pf) == Get(pf1); }
KLAPI BOOL FLOATOBJ_EqualLong(PFLOATOBJ pf, LONG l) noexcept { return Get(pf) == static_cast<float>(l); }
KLAPI BOOL FLOATOBJ_GreaterThan(PFLOATOBJ pf, PFLOATOBJ pf1) noexcept { return Get(pf) > Get(pf1); }
KLAPI BOOL FLOATOBJ_GreaterThanLong(PFLOATOBJ pf, LONG l) noexcept { return Get(pf) > static_cast<float>(l); }
KLAPI BOOL FLOATOBJ_LessThan(PFLOATOBJ pf, PFLOATOBJ pf1) noexcept { return Get(pf) < Get(pf1); }
KLAPI BOOL FLOATOBJ_LessThanLong(PFLOATOBJ pf, LONG l) noexcept { return Get(pf) < static_cast<float>(l); }

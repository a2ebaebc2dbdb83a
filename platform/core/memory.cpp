// Global, local, heap and engine pool memory with a shared failure-injection hook
// and live-block count (GlobalAlloc ... EngFreeMem, KLTest* hooks).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "klcore/core.h"
#include "klwin/memory.h"

namespace {

// Counts allocation attempts, not successes: an injected failure and a size that RawAlloc refuses
// both advance it. Failure numbers refer to this counter.
std::atomic<ULONG> gAllocCount{0};
std::atomic<ULONG> gFailAt{0};  // absolute allocation number to fail, 0 = none
// RawAlloc raises this and RawFree lowers it, so it covers global, heap and engine blocks alike.
// The Heap objects themselves are not in it.
std::atomic<LONG> gLive{0};

// A whole program under test: KL_TEST_FAIL_ALLOCATION=N fails its Nth allocation
// (0: none), and at exit the allocations made and the blocks still live are written
// to stderr as "kl-allocations: made M, live L", so that a sweep over N can run the
// program itself. The setting is the program's own: the programs it starts (the
// message program) run without it, so that their reports never mix with its own.
void ReportAllocations() {
  std::fprintf(stderr, "kl-allocations: made %lu, live %ld\n", static_cast<unsigned long>(gAllocCount.load()),
               static_cast<long>(gLive.load()));
}
// This runs during static initialisation, so the failure is armed before main starts. An unset or
// empty variable leaves the program without a report; "0" arms nothing but still registers the
// report.
const bool gFromEnvironment = [] {
  const char* env = std::getenv("KL_TEST_FAIL_ALLOCATION");
  if (!env || !*env) return false;
  gFailAt.store(static_cast<ULONG>(std::strtoul(env, nullptr, 10)));
  unsetenv("KL_TEST_FAIL_ALLOCATION");
  std::atexit(ReportAllocations);
  return true;
}();

// True when this allocation is the one the test asked to fail.
bool InjectFailure() {
  // The increment returns this call's own number, so two threads cannot both be the nth
  // allocation.
  ULONG n = ++gAllocCount;
  ULONG target = gFailAt.load();
  if (target != 0 && n == target) {
    // Disarming makes the failure happen once; later allocations succeed until a new one is armed.
    gFailAt.store(0);
    return true;
  }
  return false;
}

// Every block carries a header so that sizes and kinds can be checked on free.
constexpr DWORD kGlobalMagic = 0x4B4C474Du;  // fixed or movable global/local block
constexpr DWORD kHeapMagic = 0x4B4C4850u;
constexpr DWORD kEngMagic = 0x4B4C454Eu;
constexpr DWORD kFreedMagic = 0xDEADBEEFu;

// The header sits directly in front of the data that callers see. Four 4-byte fields make it 16
// bytes, so the data keeps the 16-byte alignment of the raw block. The assertion below breaks the
// build where SIZE_T is wider than 32 bits.
struct alignas(16) BlockHeader {
  DWORD magic;
  SIZE_T size;
  DWORD flags;   // global: GMEM_MOVEABLE; engine: pool tag
  DWORD extra;   // movable: handle id; heap: owning heap id
};
static_assert(sizeof(BlockHeader) == 16);

// This is plain pointer arithmetic with no check. The argument must be the start of a block's
// data, never a movable handle or a pointer into the middle.
BlockHeader* HeaderOf(LPCVOID p) {
  return reinterpret_cast<BlockHeader*>(const_cast<BYTE*>(static_cast<const BYTE*>(p)) - sizeof(BlockHeader));
}

// Returns the data address behind a filled-in header, or nullptr without setting an error; the
// callers choose the error code. A request for 0 bytes still gives a distinct non-null block made
// of the header alone.
void* RawAlloc(SIZE_T bytes, bool zero, DWORD magic, DWORD flags, DWORD extra) {
  if (InjectFailure()) return nullptr;
  // The limit keeps the sum with the header from overflowing: at most 0x7FFFFFE0 data bytes are
  // accepted.
  if (bytes > 0x7FFFFFF0u - sizeof(BlockHeader)) return nullptr;
  void* raw = zero ? std::calloc(1, sizeof(BlockHeader) + bytes) : std::malloc(sizeof(BlockHeader) + bytes);
  if (!raw) return nullptr;
  auto* h = static_cast<BlockHeader*>(raw);
  h->magic = magic;
  h->size = bytes;
  h->flags = flags;
  h->extra = extra;
  ++gLive;
  return h + 1;
}

// Takes the data address, not the raw one, and needs a non-null block from RawAlloc. Callers must
// first take it out of their table or set and read what they need from its header.
void RawFree(void* p) {
  BlockHeader* h = HeaderOf(p);
  h->magic = kFreedMagic;
  --gLive;
  std::free(h);
}

// Movable blocks: the handle is a small id (below any heap address) kept in a table.
struct MovableTable {
  std::mutex lock;
  std::unordered_map<ULONG_PTR, void*> blocks;  // handle -> data pointer
  ULONG_PTR next = 0x10;
};
// The table is allocated once and deliberately not destroyed, so code that runs during program
// exit can still free or look up blocks. Heaps and Tags work the same way.
MovableTable& Movables() {
  static MovableTable* t = new MovableTable;
  return *t;
}

// The lock covers the lookup alone, so the address stays good only while no other thread frees or
// reallocates the same handle. When the handle is unknown, *data is left unset.
bool LookupMovable(HGLOBAL h, void** data) {
  MovableTable& t = Movables();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.blocks.find(reinterpret_cast<ULONG_PTR>(h));
  if (it == t.blocks.end()) return false;
  *data = it->second;
  return true;
}

// The data pointer of a global handle or address, or nullptr.
void* ResolveGlobal(HGLOBAL h) {
  if (!h) return nullptr;
  void* data;
  // The table has to be asked first: a movable handle is a small number, and reading a header in
  // front of it would touch unmapped memory. The data address of a movable block also resolves,
  // through its header.
  if (LookupMovable(h, &data)) return data;
  BlockHeader* hdr = HeaderOf(h);
  if (hdr->magic != kGlobalMagic) return nullptr;
  return h;
}

HGLOBAL AllocGlobal(UINT flags, SIZE_T bytes) {
  const bool zero = (flags & GMEM_ZEROINIT) != 0;
  if (flags & GMEM_MOVEABLE) {
    MovableTable& t = Movables();
    ULONG_PTR id;
    {
      std::lock_guard<std::mutex> g(t.lock);
      // The id is reserved before the allocation because the block's header records it for
      // GlobalHandle. Ids run 0x10, 0x18, 0x20 and so on; one reserved for an allocation that
      // fails is not given out again.
      id = t.next;
      t.next += 8;
    }
    void* p = RawAlloc(bytes, zero, kGlobalMagic, GMEM_MOVEABLE, static_cast<DWORD>(id));
    if (!p) return kl::Fail<HGLOBAL>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    std::lock_guard<std::mutex> g(t.lock);
    t.blocks.emplace(id, p);
    return reinterpret_cast<HGLOBAL>(id);
  }
  void* p = RawAlloc(bytes, zero, kGlobalMagic, 0, 0);
  if (!p) return kl::Fail<HGLOBAL>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  return p;
}

HGLOBAL FreeGlobal(HGLOBAL h) {
  if (!h) return nullptr;
  void* data;
  if (LookupMovable(h, &data)) {
    MovableTable& t = Movables();
    {
      std::lock_guard<std::mutex> g(t.lock);
      t.blocks.erase(reinterpret_cast<ULONG_PTR>(h));
    }
    RawFree(data);
    return nullptr;
  }
  BlockHeader* hdr = HeaderOf(h);
  // A movable block must be freed by its handle. Its data address is refused here, since freeing
  // it would leave the table entry pointing at released memory. A failed free returns the handle
  // itself, a successful one nullptr.
  if (hdr->magic != kGlobalMagic || (hdr->flags & GMEM_MOVEABLE)) {
    return kl::Fail<HGLOBAL>(ERROR_INVALID_HANDLE, h);
  }
  RawFree(h);
  return nullptr;
}

// Growing and shrinking both allocate a new block, copy and free the old one, so each call counts
// as one allocation for the failure hook. If that allocation fails, the old block and its handle
// stay valid.
HGLOBAL ReAllocGlobal(HGLOBAL h, SIZE_T bytes, UINT flags) {
  void* data = ResolveGlobal(h);
  if (!data) return kl::Fail<HGLOBAL>(ERROR_INVALID_HANDLE, nullptr);
  BlockHeader* hdr = HeaderOf(data);
  const bool movable = (hdr->flags & GMEM_MOVEABLE) != 0;
  // The old flags and handle id are carried into the new header, so GlobalHandle still finds the
  // handle. No zero fill is asked for, because the copy overwrites the start and the tail is
  // treated separately.
  void* p = RawAlloc(bytes, false, kGlobalMagic, hdr->flags, hdr->extra);
  if (!p) return kl::Fail<HGLOBAL>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  SIZE_T keep = hdr->size < bytes ? hdr->size : bytes;
  std::memcpy(p, data, keep);
  if (bytes > keep) {
    // Only the added tail is cleared: growing 33 bytes to 64 keeps bytes 0 to 32 and zeroes 33 to
    // 63. Without GMEM_ZEROINIT the tail is undefined.
    if (flags & GMEM_ZEROINIT) std::memset(static_cast<BYTE*>(p) + keep, 0, bytes - keep);
  }
  RawFree(data);
  if (movable) {
    MovableTable& t = Movables();
    std::lock_guard<std::mutex> g(t.lock);
    // The handle now leads to the new address, so callers keep the handle but must lock it again
    // to get the data pointer. A fixed block has no such entry, and its caller must take the
    // returned address.
    t.blocks[reinterpret_cast<ULONG_PTR>(h)] = p;
    return h;
  }
  return p;
}

// Private heaps.
struct Heap {
  DWORD flags;
  // Holds the page-rounded limit: a requested 5000 becomes 8192, and 8192 stays as it is.
  SIZE_T maximum;  // 0: growable
  // Sum of the sizes the callers asked for, without headers. For a limited heap it stays at or
  // below maximum, which the subtractions in HeapAlloc and HeapReAlloc rely on.
  SIZE_T used = 0;
  std::mutex lock;
  // Data addresses of the live blocks. Membership is what makes a pointer valid for this heap, so
  // it is tested before the header is read.
  std::unordered_set<void*> blocks;
};

struct HeapTable {
  std::mutex lock;
  std::unordered_map<ULONG_PTR, Heap*> heaps;
  ULONG_PTR next = 0x20000010;
};
HeapTable& Heaps() {
  static HeapTable* t = new HeapTable;
  return *t;
}

// The table lock is released on return, so the caller must make sure that no other thread destroys
// the heap while the pointer is in use.
Heap* FindHeap(HANDLE h) {
  HeapTable& t = Heaps();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.heaps.find(reinterpret_cast<ULONG_PTR>(h));
  return it == t.heaps.end() ? nullptr : it->second;
}

HANDLE ProcessHeap() {
  // Created on first use with no limit. That first call goes through HeapCreate and so takes one
  // number in the allocation count.
  static HANDLE h = HeapCreate(0, 0, 0);
  return h;
}

// Engine blocks per pool tag.
struct EngTags {
  std::mutex lock;
  // EngAllocMem adds to a tag's count and EngFreeMem subtracts from it. An entry stays in the map
  // when its count returns to 0.
  std::unordered_map<ULONG, LONG> live;
};
EngTags& Tags() {
  static EngTags* t = new EngTags;
  return *t;
}

}  // namespace

// The body is a function try block because the table insert can throw, and an exception leaving a
// noexcept function would end the program.
KLAPI HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) noexcept try {
  return AllocGlobal(uFlags, dwBytes);
} KL_CATCH(nullptr)
KLAPI HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) noexcept try {
  return ReAllocGlobal(hMem, dwBytes, uFlags);
} KL_CATCH(nullptr)
KLAPI HGLOBAL GlobalFree(HGLOBAL hMem) noexcept try { return FreeGlobal(hMem); } KL_CATCH(hMem)

KLAPI LPVOID GlobalLock(HGLOBAL hMem) noexcept try {
  void* p = ResolveGlobal(hMem);
  if (!p) return kl::Fail<LPVOID>(ERROR_INVALID_HANDLE, nullptr);
  return p;
} KL_CATCH(nullptr)

KLAPI BOOL GlobalUnlock(HGLOBAL hMem) noexcept try {
  // Lock counts are not kept: a block never moves while the layer owns it.
  if (!ResolveGlobal(hMem)) return kl::Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  // FALSE with NO_ERROR is how Windows reports that a block is no longer locked. Both outcomes
  // return FALSE here, so the last error alone tells success from a bad handle.
  SetLastError(NO_ERROR);
  return FALSE;
} KL_CATCH(FALSE)

KLAPI SIZE_T GlobalSize(HGLOBAL hMem) noexcept try {
  void* p = ResolveGlobal(hMem);
  if (!p) return kl::Fail<SIZE_T>(ERROR_INVALID_HANDLE, 0);
  // The size is the one requested, not rounded. A zero-byte block also gives 0, but leaves the
  // last error alone.
  return HeaderOf(p)->size;
} KL_CATCH(static_cast<SIZE_T>(0))

KLAPI HGLOBAL GlobalHandle(LPCVOID pMem) noexcept {
  if (!pMem) return kl::Fail<HGLOBAL>(ERROR_INVALID_HANDLE, nullptr);
  // The header is read without asking the handle table, so pMem must be a data address and not a
  // movable handle.
  BlockHeader* hdr = HeaderOf(pMem);
  if (hdr->magic != kGlobalMagic) return kl::Fail<HGLOBAL>(ERROR_INVALID_HANDLE, nullptr);
  if (hdr->flags & GMEM_MOVEABLE) return reinterpret_cast<HGLOBAL>(static_cast<ULONG_PTR>(hdr->extra));
  return const_cast<LPVOID>(pMem);
}

// Local blocks are global blocks.
KLAPI HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) noexcept { return GlobalAlloc(uFlags, uBytes); }
KLAPI HLOCAL LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags) noexcept {
  return GlobalReAlloc(hMem, uBytes, uFlags);
}
KLAPI HLOCAL LocalFree(HLOCAL hMem) noexcept { return GlobalFree(hMem); }
KLAPI LPVOID LocalLock(HLOCAL hMem) noexcept { return GlobalLock(hMem); }
KLAPI BOOL LocalUnlock(HLOCAL hMem) noexcept { return GlobalUnlock(hMem); }
KLAPI SIZE_T LocalSize(HLOCAL hMem) noexcept { return GlobalSize(hMem); }

KLAPI HANDLE HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize) noexcept try {
  // The initial size is checked against the limit and otherwise not used; no memory is set aside
  // for it.
  if (dwMaximumSize != 0 && dwInitialSize > dwMaximumSize) return kl::Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  // The Heap object comes from new and not from RawAlloc, so the failure hook has to be asked here
  // for heap creation to be counted and failed like other allocations.
  if (InjectFailure()) return kl::Fail<HANDLE>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  auto* heap = new Heap;
  heap->flags = flOptions;
  // A fixed-size heap can hold its maximum rounded up to whole pages, as Windows does.
  heap->maximum = dwMaximumSize == 0 ? 0 : ((dwMaximumSize + 4095u) & ~4095u);
  HeapTable& t = Heaps();
  std::lock_guard<std::mutex> g(t.lock);
  ULONG_PTR id = t.next;
  t.next += 0x10;
  t.heaps.emplace(id, heap);
  return reinterpret_cast<HANDLE>(id);
} KL_CATCH(nullptr)

KLAPI BOOL HeapDestroy(HANDLE hHeap) noexcept try {
  Heap* heap;
  {
    HeapTable& t = Heaps();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.heaps.find(reinterpret_cast<ULONG_PTR>(hHeap));
    if (it == t.heaps.end()) return kl::Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    heap = it->second;
    // Once the entry is gone, further calls with this handle fail in FindHeap, and a second
    // destroy reports an invalid handle. Calls already at work on the heap must have ended before
    // this point.
    t.heaps.erase(it);
  }
  for (void* p : heap->blocks) RawFree(p);
  delete heap;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) noexcept try {
  Heap* heap = FindHeap(hHeap);
  if (!heap) return kl::Fail<LPVOID>(ERROR_INVALID_HANDLE, nullptr);
  std::lock_guard<std::mutex> g(heap->lock);
  // The first test keeps the subtraction from wrapping. With a maximum of 8192 and 6000 used, a
  // request for 3000 fails since 6000 > 5192, while 2000 fits since 6000 <= 6192. A refusal here
  // does not advance the allocation count.
  if (heap->maximum != 0 && (dwBytes > heap->maximum || heap->used > heap->maximum - dwBytes)) {
    return kl::Fail<LPVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  }
  // Zero filling applies if either this call or the heap's creation flags ask for it.
  void* p = RawAlloc(dwBytes, (dwFlags | heap->flags) & HEAP_ZERO_MEMORY, kHeapMagic, 0,
                     static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(hHeap)));
  if (!p) return kl::Fail<LPVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  heap->blocks.insert(p);
  heap->used += dwBytes;
  return p;
} KL_CATCH(nullptr)

KLAPI LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) noexcept try {
  Heap* heap = FindHeap(hHeap);
  if (!heap) return kl::Fail<LPVOID>(ERROR_INVALID_HANDLE, nullptr);
  std::lock_guard<std::mutex> g(heap->lock);
  if (!lpMem || !heap->blocks.count(lpMem)) return kl::Fail<LPVOID>(ERROR_INVALID_PARAMETER, nullptr);
  BlockHeader* hdr = HeaderOf(lpMem);
  SIZE_T old = hdr->size;
  // Only the growth has to fit in what is left. The old and new blocks exist together for a moment
  // during a move, but the limit does not count that.
  if (dwBytes > old && heap->maximum != 0 && (dwBytes - old > heap->maximum - heap->used)) {
    return kl::Fail<LPVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  }
  if (dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) {
    // An in-place request can keep or reduce the size but not grow it. Shrinking changes the
    // recorded size and the heap's total; the underlying memory is not given back.
    if (dwBytes > old) return kl::Fail<LPVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    heap->used -= old - dwBytes;
    hdr->size = dwBytes;
    return lpMem;
  }
  // Until this succeeds nothing about the old block has changed, so a caller that gets nullptr
  // still owns lpMem.
  void* p = RawAlloc(dwBytes, false, kHeapMagic, 0, hdr->extra);
  if (!p) return kl::Fail<LPVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  SIZE_T keep = old < dwBytes ? old : dwBytes;
  std::memcpy(p, lpMem, keep);
  if (dwBytes > keep && ((dwFlags | heap->flags) & HEAP_ZERO_MEMORY)) {
    std::memset(static_cast<BYTE*>(p) + keep, 0, dwBytes - keep);
  }
  heap->blocks.erase(lpMem);
  RawFree(lpMem);
  heap->blocks.insert(p);
  // Subtracting first keeps the unsigned value in range, because the old size is part of used.
  heap->used = heap->used - old + dwBytes;
  return p;
} KL_CATCH(nullptr)

KLAPI BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) noexcept try {
  // Freeing null succeeds even when the heap handle is bad, since this test comes first.
  if (!lpMem) return TRUE;
  Heap* heap = FindHeap(hHeap);
  if (!heap) return kl::Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  std::lock_guard<std::mutex> g(heap->lock);
  auto it = heap->blocks.find(lpMem);
  // A block of another heap or one already freed is not in the set, so it is refused without its
  // header being read.
  if (it == heap->blocks.end()) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // The size must be read before RawFree releases the header.
  heap->used -= HeaderOf(lpMem)->size;
  heap->blocks.erase(it);
  RawFree(lpMem);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI SIZE_T HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) noexcept try {
  Heap* heap = FindHeap(hHeap);
  // Failure is -1 and not 0, because 0 is a valid size for a block.
  if (!heap) return kl::Fail<SIZE_T>(ERROR_INVALID_HANDLE, static_cast<SIZE_T>(-1));
  std::lock_guard<std::mutex> g(heap->lock);
  if (!heap->blocks.count(const_cast<LPVOID>(lpMem))) return kl::Fail<SIZE_T>(ERROR_INVALID_PARAMETER, static_cast<SIZE_T>(-1));
  return HeaderOf(lpMem)->size;
} KL_CATCH(static_cast<SIZE_T>(-1))

KLAPI HANDLE GetProcessHeap(void) noexcept { return ProcessHeap(); }

KLAPI PVOID EngAllocMem(ULONG Flags, ULONG cjMemSize, ULONG ulTag) noexcept try {
  // The tag goes into the header's flags field, so EngFreeMem can find the right count from the
  // pointer alone. A failed allocation returns before the tag is counted.
  void* p = RawAlloc(cjMemSize, (Flags & FL_ZERO_MEMORY) != 0, kEngMagic, ulTag, 0);
  if (!p) return kl::Fail<PVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  EngTags& t = Tags();
  std::lock_guard<std::mutex> g(t.lock);
  ++t.live[ulTag];
  return p;
} KL_CATCH(nullptr)

KLAPI void EngFreeMem(PVOID Mem) noexcept try {
  if (!Mem) return;
  BlockHeader* hdr = HeaderOf(Mem);
  if (hdr->magic != kEngMagic) {
    // Freeing something that is not an engine block is a driver bug; refuse it.
    kl::Fail(ERROR_INVALID_PARAMETER);
    return;
  }
  {
    EngTags& t = Tags();
    std::lock_guard<std::mutex> g(t.lock);
    // The tag is read from the header, so this must come before RawFree.
    --t.live[hdr->flags];
  }
  RawFree(Mem);
} KL_CATCH_VOID

KLAPI PVOID EngAllocUserMem(SIZE_T cj, ULONG tag) noexcept { return EngAllocMem(FL_ZERO_MEMORY, cj, tag); }
KLAPI void EngFreeUserMem(PVOID pv) noexcept { EngFreeMem(pv); }

// Turns "the nth from now" into an absolute number: after 40 allocations, nth = 2 arms number 42.
// Zero disarms. Allocations by other threads count too.
KLAPI void KLTestFailAllocation(ULONG nth) noexcept { gFailAt.store(nth == 0 ? 0 : gAllocCount.load() + nth); }
KLAPI ULONG KLTestAllocationCount(void) noexcept { return gAllocCount.load(); }
KLAPI LONG KLTestLiveBlocks(void) noexcept { return gLive.load(); }
KLAPI LONG KLTestLiveEngBlocks(ULONG ulTag) noexcept try {
  EngTags& t = Tags();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.live.find(ulTag);
  // A tag that has not been used reads as 0 and gets no entry.
  return it == t.live.end() ? 0 : it->second;
} KL_CATCH(0)

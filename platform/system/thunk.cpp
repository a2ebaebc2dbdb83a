// The flat thunks of 95/98 with both sides in one process: ThunkConnect32 links the
// 32-bit library's block with the 16-bit block that KLThunkConnect16 announces while
// it loads the library; the pointer translations pass pointers unchanged.
#include <mutex>
#include <string>
#include <vector>

#include "klcore/core.h"
#include "klwin/exports.h"
#include "klwin/lstr.h"
#include "klwin/module.h"
#include "klwin/thunk.h"

namespace {

// Pairs two thunk data blocks by having each point at the other. The 16-bit side registers its
// names and block in a shared list, then loads the 32-bit library, whose entry point calls back on
// the same thread to find that entry and link the blocks. After that, entries are fetched by index
// through the link until a disconnect frees the library and clears it. A mutex guards the list and
// must not be held while a library is loaded or freed.
struct Connecting {
  std::string name, dll16;
  KL_THUNK_DATA16* data;
};

struct ThunkState {
  std::mutex lock;
  std::vector<Connecting> connecting;  // 16-bit sides loading their 32-bit library
};

ThunkState& State() {
  static ThunkState* s = new ThunkState;  // outlives the modules that detach at exit
  return *s;
}

}  // namespace

KLAPI BOOL ThunkConnect32(PVOID pThunkData32, LPCSTR pszThunk16Name, LPCSTR pszDll16, LPCSTR, HINSTANCE,
                          DWORD dwReason) noexcept try {
  auto* data32 = static_cast<KL_THUNK_DATA32*>(pThunkData32);
  if (!data32 || data32->dwSignature != KL_THUNK_SIGNATURE) return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  ThunkState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  // Handled before the names are checked, since undoing the link needs only the block. The partner
  // is null when the attach was refused.
  if (dwReason == DLL_PROCESS_DETACH) {
    if (auto* data16 = static_cast<KL_THUNK_DATA16*>(data32->pPartner)) data16->pPartner = nullptr;
    data32->pPartner = nullptr;
    return TRUE;
  }
  // Thread notifications change nothing and must not count as failures.
  if (dwReason != DLL_PROCESS_ATTACH) return TRUE;
  if (!pszThunk16Name || !pszDll16 || !data32->pEntries || data32->cEntries == 0)
    return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  for (const Connecting& c : s.connecting) {
    // Both names must match, without regard to case: "KLTEST16.DLL" finds "kltest16.dll". If no
    // entry matches, the FALSE result lets the library's entry point refuse the load.
    if (lstrcmpiA(c.name.c_str(), pszThunk16Name) != 0 || lstrcmpiA(c.dll16.c_str(), pszDll16) != 0) continue;
    c.data->pPartner = data32;
    data32->pPartner = c.data;
    return TRUE;
  }
  return kl::Fail<BOOL>(ERROR_FILE_NOT_FOUND, FALSE);
} KL_CATCH(FALSE)

KLAPI LPVOID MapSLFix(SEGPTR sp) noexcept { return reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(sp)); }

// MapSLFix sets up no mapping, so there is nothing to release.
KLAPI void UnMapSLFixArray(DWORD, SEGPTR*) noexcept {}

KLAPI void K32Thk1632Prolog(void) noexcept {}

KLAPI void K32Thk1632Epilog(void) noexcept {}

KLAPI BOOL KLThunkConnect16(LPCSTR pszThunk16Name, LPCSTR pszDll16, LPCSTR pszDll32Path,
                            KL_THUNK_DATA16* pThunkData16) noexcept try {
  if (!pszThunk16Name || !pszDll16 || !pszDll32Path || !pThunkData16)
    return kl::Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  *pThunkData16 = KL_THUNK_DATA16{KL_THUNK_SIGNATURE, nullptr, nullptr};
  ThunkState& s = State();
  {
    // The lock ends with this block because LoadLibraryA runs the entry point, and ThunkConnect32
    // takes the same non-recursive mutex; holding it would deadlock.
    std::lock_guard<std::mutex> g(s.lock);
    s.connecting.push_back({pszThunk16Name, pszDll16, pThunkData16});
  }
  HMODULE m = LoadLibraryA(pszDll32Path);
  // Saved at once, before later calls can replace it.
  const DWORD error = GetLastError();
  bool connected;
  {
    std::lock_guard<std::mutex> g(s.lock);
    for (auto it = s.connecting.begin(); it != s.connecting.end(); ++it) {
      // The entry is found by the block's address and removed whether or not the load worked, so
      // the list keeps no pointer to the caller's block.
      if (it->data == pThunkData16) {
        s.connecting.erase(it);
        break;
      }
    }
    // A library can load without ever calling ThunkConnect32; only the link shows that it
    // connected.
    connected = pThunkData16->pPartner != nullptr;
  }
  if (!m) return kl::Fail<BOOL>(error ? error : ERROR_DLL_INIT_FAILED, FALSE);
  if (!connected) {
    FreeLibrary(m);
    return kl::Fail<BOOL>(ERROR_DLL_INIT_FAILED, FALSE);
  }
  // Set only on success, so a disconnect after a failed connect has no library to free.
  pThunkData16->hModule32 = m;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI FARPROC KLThunkEntry16(const KL_THUNK_DATA16* pThunkData16, DWORD i) noexcept try {
  if (!pThunkData16 || pThunkData16->dwSignature != KL_THUNK_SIGNATURE) return kl::Fail(ERROR_INVALID_PARAMETER, nullptr);
  std::lock_guard<std::mutex> g(State().lock);
  const KL_THUNK_DATA32* data32 = pThunkData16->pPartner;
  // With two entries, indexes 0 and 1 are valid and 2 fails. After a disconnect the partner is
  // null, so every index fails.
  if (!data32 || i >= data32->cEntries || !data32->pEntries[i]) return kl::Fail(ERROR_INVALID_PARAMETER, nullptr);
  return data32->pEntries[i];
} KL_CATCH(nullptr)

KLAPI void KLThunkDisconnect16(KL_THUNK_DATA16* pThunkData16) noexcept try {
  if (!pThunkData16 || pThunkData16->dwSignature != KL_THUNK_SIGNATURE) return;
  // Unloading can run the detach path of ThunkConnect32, which takes the lock, so it is not held
  // here. A second call finds a null module and frees nothing.
  if (pThunkData16->hModule32) FreeLibrary(pThunkData16->hModule32);
  pThunkData16->hModule32 = nullptr;
  pThunkData16->pPartner = nullptr;
} KL_CATCH_VOID

// Allocation failure inside the layer: every entry point below is called once per
// allocation it makes, with that one allocation failing, and must return its
// failure result with ERROR_NOT_ENOUGH_MEMORY (the registry: ERROR_OUTOFMEMORY)
// instead of letting std::bad_alloc out; once no allocation fails the same call
// must succeed, so no failure leaves the layer's state broken. The program replaces
// the global operator new, so it is a test program of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include <windows.h>

#include "klroot.h"
#include "klwin/enghost.h"

namespace {

// The armed failure: the nth operator new from now on throws (0: none armed).
long armedNth = 0;
// Tells Sweep whether the armed failure was reached, which the result of the call alone cannot
// show.
bool fired = false;

// Counts down to the failure: with armedNth = 3 two calls succeed and the third throws. The
// counter is then 0, so cleanup and error paths after the failure get memory again.
void* Allocate(std::size_t n) {
  if (armedNth > 0 && --armedNth == 0) {
    fired = true;
    throw std::bad_alloc();
  }
  // Asking for at least one byte matters because malloc(0) may return null, while operator new
  // must return a non-null pointer.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

// These replacements serve the whole program. All forms of new and delete are replaced together,
// so memory taken with malloc is also given back with free.
void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
// The nothrow form counts as an allocation as well, but shows the armed failure as null, as its
// callers expect.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// One call's result: whether it succeeded, and the error it gave otherwise (its
// status, or GetLastError for a call that reports failure by its result).
struct Outcome {
  bool ok;
  DWORD error;
};
// Reads the last error at once, so it must be called before any cleanup such as CloseHandle, which
// could change it.
Outcome Result(bool ok) { return {ok, ok ? 0u : GetLastError()}; }
// For calls that return their error code directly, such as the registry functions.
Outcome Status(DWORD status) { return {status == ERROR_SUCCESS, status}; }

struct Case {
  const char* name;
  // Each run has to leave things as it found them, because Sweep repeats the call many times and
  // expects the same path through it.
  std::function<Outcome()> call;  // undoes its own success (closes what it opened)
  DWORD error = ERROR_NOT_ENOUGH_MEMORY;
};

class NoMemory : public kltest::RootTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, since the directory, files and printer are created inside the
    // root it prepares. No failure is armed yet, so all of this runs with memory available.
    RootTest::SetUp();
    ASSERT_TRUE(CreateDirectoryA("C:\\dir", nullptr));
    WriteFile(HostPath("C:\\dir\\data.txt"), "bytes");
    WriteFile(HostPath("C:\\dir\\setup.ini"), "[Paper]\nSize=A4\n");
    KL_PRINTER_SETUP s = {};
    s.pPrinterName = "KOLVA KL-C100";
    s.pDriverName = "KOLVA KL Driver";
    s.pDriverPath = "C:\\WINNT\\system32\\spool\\DRIVERS\\W32X86\\2\\klcgdi.dll";
    ASSERT_TRUE(KLSpoolInstallPrinter(&s));
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>(s.pPrinterName), &h, nullptr));
    // The GetPrinterDataA case reads this value back and expects 7.
    DWORD v = 7;
    ASSERT_EQ(SetPrinterDataA(h, const_cast<LPSTR>("Copies"), REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), 0u);
    ClosePrinter(h);
  }

  // Fails each allocation of c.call in turn, then lets it run clean.
  void Sweep(const Case& c) {
    SCOPED_TRACE(c.name);
    int failures = 0;
    // A call with three allocations fails at nth = 1, 2 and 3 and runs clean at 4, which ends the
    // loop. The bound stops a call that never gets through without a failure.
    for (long nth = 1; nth < 5000; ++nth) {
      // Clearing the last error keeps the code left by the previous round from passing as this
      // round's result.
      SetLastError(ERROR_SUCCESS);
      fired = false;
      armedNth = nth;
      Outcome r = c.call();
      // Disarmed before any test macro runs, since those allocate memory too and could set off the
      // failure themselves.
      armedNth = 0;
      if (!fired) {
        EXPECT_TRUE(r.ok) << "without a failed allocation, error " << r.error;
        // At least one failure must have surfaced, otherwise the sweep would pass without having
        // tested an error path.
        EXPECT_GT(failures, 0) << "no failed allocation reached the caller";
        return;
      }
      // A call that succeeds despite the failed allocation is accepted; the error code is checked
      // only when it reports failure.
      if (!r.ok) {
        ++failures;
        EXPECT_EQ(r.error, c.error) << "allocation " << nth;
      }
    }
    ADD_FAILURE() << "the call never ran without a failed allocation";
  }
};

TEST_F(NoMemory, EntryPointsReturnTheirFailure) {
  const Case cases[] = {
      {"CreateFileA",
       [] {
         // The path is in upper case while the file was made in lower case, so the lookup that
         // ignores case is part of what gets swept.
         HANDLE h = CreateFileA("C:\\DIR\\DATA.TXT", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr);
         Outcome r = Result(h != INVALID_HANDLE_VALUE);
         if (r.ok) CloseHandle(h);
         return r;
       }},
      {"FindFirstFileA",
       [] {
         WIN32_FIND_DATAA fd;
         HANDLE h = FindFirstFileA("C:\\dir\\*.txt", &fd);
         Outcome r = Result(h != INVALID_HANDLE_VALUE);
         if (r.ok) FindClose(h);
         return r;
       }},
      {"GetFullPathNameA",
       [] {
         char out[MAX_PATH];
         return Result(GetFullPathNameA("dir\\..\\dir\\data.txt", MAX_PATH, out, nullptr) != 0);
       }},
      {"GetPrivateProfileStringA",
       [] {
         char out[16] = "";
         GetPrivateProfileStringA("Paper", "Size", "", out, sizeof out, "C:\\dir\\setup.ini");
         // This function has no failure result of its own, so the text decides: out and the
         // default are both empty, and "A4" can come only from the file.
         return Result(std::string(out) == "A4");
       }},
      {"WritePrivateProfileStringA",
       [] { return Result(WritePrivateProfileStringA("Paper", "Tray", "2", "C:\\dir\\setup.ini")); }},
      {"RegSetValueExA",
       [] {
         HKEY k;
         LSTATUS rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KL\\Test", 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, &k, nullptr);
         // Either registry call may meet the failed allocation. If the first does, there is no key
         // to set or close.
         if (rc != ERROR_SUCCESS) return Status(rc);
         DWORD v = 1;
         rc = RegSetValueExA(k, "Value", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
         RegCloseKey(k);
         return Status(rc);
       },
       ERROR_OUTOFMEMORY},
      {"OpenPrinterA",
       [] {
         HANDLE h = nullptr;
         Outcome r = Result(OpenPrinterA(const_cast<LPSTR>("KOLVA KL-C100"), &h, nullptr));
         if (r.ok) ClosePrinter(h);
         return r;
       }},
      {"GetPrinterDataA",
       [] {
         HANDLE h = nullptr;
         // A failed open counts as this case's failure, with the error that OpenPrinterA left.
         if (!OpenPrinterA(const_cast<LPSTR>("KOLVA KL-C100"), &h, nullptr)) return Result(false);
         DWORD type = 0, v = 0, need = 0;
         DWORD rc = GetPrinterDataA(h, const_cast<LPSTR>("Copies"), &type, reinterpret_cast<BYTE*>(&v), 4, &need);
         ClosePrinter(h);
         // A successful status with a wrong value also counts as a failure.
         return rc == ERROR_SUCCESS ? Result(v == 7) : Status(rc);
       }},
      {"StartDocPrinterA",
       [] {
         HANDLE h = nullptr;
         if (!OpenPrinterA(const_cast<LPSTR>("KOLVA KL-C100"), &h, nullptr)) return Result(false);
         DOC_INFO_1A di = {const_cast<LPSTR>("job"), nullptr, nullptr};
         DWORD job = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&di));
         Outcome r = Result(job != 0);
         DWORD written = 0;
         // All three bytes must be accepted. The outcome is stored before the cleanup below, so
         // AbortPrinter and ClosePrinter cannot change the error it carries.
         if (r.ok) r = Result(WritePrinter(h, const_cast<char*>("KPL"), 3, &written) && written == 3);
         // A job that started but could not be written is dropped, so the next round does not
         // begin with a half-finished one.
         if (job && !r.ok) AbortPrinter(h);
         if (r.ok) r = Result(EndDocPrinter(h));
         ClosePrinter(h);
         return r;
       }},
      {"CreateFileMappingA",
       [] {
         // INVALID_HANDLE_VALUE asks for a mapping backed by the page file, so no file has to be
         // opened first.
         HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Local\\KLTest");
         Outcome r = Result(m != nullptr);
         if (r.ok) CloseHandle(m);
         return r;
       }},
      {"EngCreateBitmap",
       [] {
         HBITMAP b = EngCreateBitmap(SIZEL{16, 8}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);
         Outcome r = Result(b != nullptr);
         if (r.ok) EngDeleteSurface(reinterpret_cast<HSURF>(b));
         return r;
       }},
      {"KLEngCreateClip",
       [] {
         RECTL r[2] = {{0, 0, 4, 4}, {4, 0, 8, 4}};
         CLIPOBJ* c = KLEngCreateClip(DC_COMPLEX, r, 2, 1);
         Outcome o = Result(c != nullptr);
         // Cleanup depends on the pointer and comes after the outcome has been taken.
         if (c) KLEngDeleteClip(c);
         return o;
       }},
      {"KLEngCreateBrush",
       [] {
         BRUSHOBJ* b = KLEngCreateBrush(nullptr, 0xFFFFFFFFu, HS_CROSS, nullptr, nullptr, nullptr);
         Outcome o = Result(b != nullptr);
         if (b) KLEngDeleteBrush(b);
         return o;
       }},
      {"PATHOBJ_bMoveTo",
       [] {
         PATHOBJ* p = EngCreatePath();
         // Creating the path allocates too, so its failure is reported like one from the move
         // itself.
         if (!p) return Result(false);
         Outcome r = Result(PATHOBJ_bMoveTo(p, POINTFIX{16, 16}));
         EngDeletePath(p);
         return r;
       }},
      {"CreateWindowExW",
       [] {
         HWND h = CreateWindowExW(0, u"Button", u"Print", WS_POPUP | WS_VISIBLE | BS_AUTOCHECKBOX, 0, 0, 80, 20,
                                  nullptr, nullptr, nullptr, nullptr);
         Outcome r = Result(h != nullptr);
         if (r.ok) DestroyWindow(h);
         return r;
       }},
      {"SendMessageW LB_ADDSTRING",
       [] {
         static HWND list = nullptr;
         // The list box outlives a single run and is created only when it is missing, so later
         // runs send the message to the same window.
         if (!IsWindow(list))
           list = CreateWindowExW(0, u"ListBox", u"", WS_POPUP, 0, 0, 80, 80, nullptr, nullptr, nullptr, nullptr);
         if (!list) return Result(false);
         LRESULT i = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"a paper name of some length"));
         // List box errors are negative, and a valid index is 0 or more.
         Outcome r = Result(i >= 0);
         // Emptying the list gives each round the same starting state.
         if (r.ok) SendMessageW(list, LB_RESETCONTENT, 0, 0);
         return r;
       }},
      {"CreateDialogIndirectParamW",
       [] {
         // A dialog with a font and one edit control.
         alignas(4) static const WORD t[] = {
             0x00C0, 0x80C0,  // DS_SETFONT | DS_MODALFRAME, WS_POPUP | WS_CAPTION
             0, 0, 1, 0, 0, 100, 50, 0, 0, 'D', 0, 8, 'S', 'a', 'n', 's', 0, 0,  // header, caption, font
             0x0080, 0x5081, 0, 0, 4, 4, 60, 12, 7, 0xFFFF, 0x0081, 'a', 'b', 0, 0};  // the edit
         HWND h = CreateDialogIndirectParamW(nullptr, reinterpret_cast<const DLGTEMPLATE*>(t), nullptr,
                                             [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return TRUE; }, 0);
         // The dialog alone is not enough: the edit control with id 7 must exist too, so a dialog
         // that lost its control counts as a failure.
         Outcome r = Result(h != nullptr && GetDlgItem(h, 7) != nullptr);
         // Tests the handle and not r.ok, so a dialog without its control is destroyed as well.
         if (h) DestroyWindow(h);
         return r;
       }},
  };
  for (const Case& c : cases) Sweep(c);
}

// A comparison that cannot get memory for its sort keys still tells different
// strings apart, and says why it fell back.
TEST_F(NoMemory, CompareFallsBackToCodeOrder) {
  for (int same = 0; same < 2; ++same) {
    SetLastError(ERROR_SUCCESS);
    // Fails the first allocation of the comparison. The string literals and the call itself need
    // no operator new in the test.
    armedNth = 1;
    fired = false;
    int r = lstrcmpiA("Paper", same ? "Paper" : "Paper2");
    armedNth = 0;
    // Without this, a comparison that needs no memory would pass and leave the fallback untested.
    ASSERT_TRUE(fired);
    // Equal strings must still compare equal and different ones must not, so the last error is the
    // only sign that the fallback was used.
    EXPECT_EQ(r == 0, same == 1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  }
}

// The platform's own allocator hook fails a service's block the same way.
TEST_F(NoMemory, InjectedAllocatorFailure) {
  // This hook is separate from armedNth: engine blocks come from malloc directly, so the replaced
  // operator new does not see them.
  KLTestFailAllocation(1);
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(EngAllocMem(FL_ZERO_MEMORY, 64, 'tsTK'), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  KLTestFailAllocation(0);
  // The same request succeeds once nothing is armed, which shows that the failure left the
  // allocator usable.
  void* p = EngAllocMem(FL_ZERO_MEMORY, 64, 'tsTK');
  EXPECT_NE(p, nullptr);
  EngFreeMem(p);
}

}  // namespace

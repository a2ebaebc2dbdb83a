// Tests of the module loader: binding by ordinal and name, entry-point calls and
// reference counts, the search order, file-type detection, module names, and the
// engine's image and module loaders.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <windows.h>

#include "klroot.h"

namespace {

const char* kModule = "T:\\kltestmod.so";
const char* kFailModule = "T:\\kltestmodfail.so";

std::string Log() {
  const char* v = std::getenv("KL_TESTMOD_LOG");
  return v ? v : "";
}

std::string Entry(const char* what, HMODULE h) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s:%p;", what, static_cast<void*>(h));
  return buf;
}

class ModuleTest : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    ASSERT_TRUE(KLPlatformMapDrive('T', KL_TESTDATA_DIR));
    unsetenv("KL_TESTMOD_LOG");
    unsetenv("KL_MODULE_PATH");
  }
  void TearDown() override {
    unsetenv("KL_MODULE_PATH");
    RootTest::TearDown();
  }
  // Copies a test-data file to a Windows path under the root.
  void CopyTo(const char* file, const std::string& winPath) {
    WriteFile(HostPath(winPath), ReadFile(std::string(KL_TESTDATA_DIR) + "/" + file));
  }
};

typedef int (*BinaryFn)(int, int);
typedef int (*UnaryFn)(int);
typedef int (*CountFn)();

// FARPROC to the export's real type (through void*, as the types differ).
template <class F>
F Bind(FARPROC p) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

TEST_F(ModuleTest, BindsExportsByOrdinalAndByNameFromTheTableOnly) {
  HMODULE h = LoadLibraryA(kModule);
  ASSERT_NE(h, nullptr) << GetLastError();
  auto add = Bind<BinaryFn>(GetProcAddress(h, "KLTestAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(h, MAKEINTRESOURCEA(1))), reinterpret_cast<void*>(add));
  auto times = Bind<BinaryFn>(GetProcAddress(h, MAKEINTRESOURCEA(2)));
  ASSERT_NE(times, nullptr);
  EXPECT_EQ(times(4, 5), 20);
  auto neg = Bind<UnaryFn>(GetProcAddress(h, "Negate"));
  ASSERT_NE(neg, nullptr);
  EXPECT_EQ(neg(7), -7);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(h, MAKEINTRESOURCEA(1000))), reinterpret_cast<void*>(neg));

  // Missing: an unknown ordinal or name, the C name of an export listed under
  // another name or by ordinal only, and the table symbol itself.
  const LPCSTR missing[] = {MAKEINTRESOURCEA(3), MAKEINTRESOURCEA(0), MAKEINTRESOURCEA(0xFFFF), "KLTestNegate",
                            "KLTestTimes", "kl_module_exports", "kltestadd", ""};
  for (LPCSTR name : missing) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(h, name), nullptr) << (IS_INTRESOURCE(name) ? "ordinal" : name);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  }
  EXPECT_TRUE(FreeLibrary(h));
}

TEST_F(ModuleTest, CountsReferencesAndCallsTheEntryPointOncePerLoad) {
  HMODULE h1 = LoadLibraryA(kModule);
  ASSERT_NE(h1, nullptr) << GetLastError();
  HMODULE h2 = LoadLibraryA("t:\\KLTESTMOD.SO");
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(Log(), Entry("attach", h1));
  EXPECT_TRUE(FreeLibrary(h2));
  EXPECT_EQ(Log(), Entry("attach", h1)) << "detach before the last reference went";
  auto count = Bind<CountFn>(GetProcAddress(h1, "KLTestAttachCount"));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count(), 1);
  EXPECT_TRUE(FreeLibrary(h1));
  EXPECT_EQ(Log(), Entry("attach", h1) + Entry("detach", h1));
  // The module is gone: its handle is dead and a new load starts from scratch.
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(h1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetModuleHandleA("kltestmod.so"), nullptr);
  HMODULE h3 = LoadLibraryA(kModule);
  ASSERT_NE(h3, nullptr);
  count = Bind<CountFn>(GetProcAddress(h3, "KLTestAttachCount"));
  EXPECT_EQ(count(), 1) << "the module was not unloaded";
  EXPECT_TRUE(FreeLibrary(h3));
}

TEST_F(ModuleTest, RefusedAttachFailsTheLoadAndUnloads) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA(kFailModule), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  std::string log = Log();
  ASSERT_EQ(log.rfind("attach:", 0), 0u) << log;
  EXPECT_NE(log.find(";detach:"), std::string::npos) << log;
  EXPECT_EQ(GetModuleHandleA("kltestmodfail.so"), nullptr);
  // Opened without its entry point, the same module loads.
  HMODULE h = LoadLibraryExA(kFailModule, nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetProcAddress(h, "KLTestAdd"), nullptr);
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_EQ(Log(), log) << "entry point called without a successful attach";
}

TEST_F(ModuleTest, ModuleOpenedWithoutEntryIsAttachedOnItsFirstFullLoad) {
  HMODULE raw = LoadLibraryExA(kModule, nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(Log(), "");
  HMODULE full = LoadLibraryA(kModule);
  EXPECT_EQ(full, raw);
  EXPECT_EQ(Log(), Entry("attach", full));
  EXPECT_TRUE(FreeLibrary(full));
  EXPECT_TRUE(FreeLibrary(raw));
  EXPECT_EQ(Log(), Entry("attach", full) + Entry("detach", full));
}

TEST_F(ModuleTest, DataFileLoadRunsNoCode) {
  HMODULE h = LoadLibraryExA(kModule, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(h, nullptr) << GetLastError();
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(GetProcAddress(h, "KLTestAdd"), nullptr);
  EXPECT_EQ(GetModuleHandleA("kltestmod.so"), nullptr) << "data files are not listed as modules";
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_EQ(Log(), "");
}

TEST_F(ModuleTest, SearchesProgramFolderCurrentSystemThenModulePath) {
  // Only on the module path: found there, by a name in any case.
  setenv("KL_MODULE_PATH", (std::string("/nonexistent:") + KL_TESTDATA_DIR).c_str(), 1);
  HMODULE viaPath = LoadLibraryA("KLTestMod.so");
  ASSERT_NE(viaPath, nullptr) << GetLastError();
  EXPECT_EQ(viaPath, GetModuleHandleA("kltestmod.SO"));
  char name[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(viaPath, name, sizeof name), 0u);
  EXPECT_STREQ(name, "T:\\kltestmod.so");
  EXPECT_TRUE(FreeLibrary(viaPath));

  // A copy in the system directory comes before the module path; a name without
  // an extension gets ".dll".
  CopyTo("kltestmod.so", "C:\\WINNT\\system32\\kltestmod.so");
  CopyTo("kltestmod.so", "C:\\WINNT\\system32\\plainname.dll");
  HMODULE sys = LoadLibraryA("kltestmod.so");
  ASSERT_NE(sys, nullptr);
  ASSERT_GT(GetModuleFileNameA(sys, name, sizeof name), 0u);
  EXPECT_STREQ(name, "C:\\WINNT\\system32\\kltestmod.so");
  HMODULE plain = LoadLibraryA("PLAINNAME");
  ASSERT_NE(plain, nullptr) << GetLastError();
  EXPECT_NE(plain, sys) << "two files, two modules";
  EXPECT_EQ(GetModuleHandleA("plainname"), plain);
  EXPECT_EQ(GetModuleHandleA("C:\\winnt\\SYSTEM32\\plainname.dll"), plain);
  EXPECT_TRUE(FreeLibrary(plain));
  EXPECT_TRUE(FreeLibrary(sys));

  // The current directory comes before the system directory.
  CopyTo("testres.dll", "C:\\work\\kltestmod.so");
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\work"));
  HMODULE cwd = LoadLibraryA("kltestmod.so");
  ASSERT_NE(cwd, nullptr);
  ASSERT_GT(GetModuleFileNameA(cwd, name, sizeof name), 0u);
  EXPECT_STREQ(name, "C:\\work\\kltestmod.so");
  EXPECT_TRUE(FreeLibrary(cwd));
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));

  // The main program's folder comes first of all.
  std::string exeDir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  std::string probe = exeDir + "/kl-p3-probe.dll";
  WriteFile(probe, ReadFile(std::string(KL_TESTDATA_DIR) + "/testres.dll"));
  CopyTo("kltestmod.so", "C:\\WINNT\\system32\\kl-p3-probe.dll");
  HMODULE first = LoadLibraryA("kl-p3-probe.dll");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetProcAddress(first, "KLTestAdd"), nullptr) << "took the system directory's copy";
  EXPECT_NE(FindResourceA(first, MAKEINTRESOURCEA(1025), MAKEINTRESOURCEA(513)), nullptr);
  EXPECT_TRUE(FreeLibrary(first));
  std::filesystem::remove(probe);
}

TEST_F(ModuleTest, TellsMissingFilesFromFilesOfTheWrongKind) {
  WriteFile(HostPath("C:\\garbage.dll"), "this is not a module at all, only text");
  WriteFile(HostPath("C:\\empty.dll"), "");
  std::string elf64(64, '\0');
  elf64.replace(0, 4, "\x7f" "ELF");
  elf64[4] = 2;  // ELFCLASS64
  elf64[5] = 1;
  WriteFile(HostPath("C:\\elf64.so"), elf64);
  std::string mzOnly = "MZ" + std::string(200, '\0');
  WriteFile(HostPath("C:\\mzonly.dll"), mzOnly);
  struct Case {
    const char* path;
    DWORD error;
  } cases[] = {
      {"C:\\missing.dll", ERROR_MOD_NOT_FOUND},   {"missing-everywhere", ERROR_MOD_NOT_FOUND},
      {"C:\\garbage.dll", ERROR_BAD_EXE_FORMAT},  {"C:\\empty.dll", ERROR_BAD_EXE_FORMAT},
      {"C:\\elf64.so", ERROR_BAD_EXE_FORMAT},     {"C:\\mzonly.dll", ERROR_BAD_EXE_FORMAT},
      {"C:\\WINNT", ERROR_MOD_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(c.path), nullptr) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
}

TEST_F(ModuleTest, ModuleFileNameTruncatesTheWindowsWay) {
  HMODULE h = LoadLibraryA(kModule);
  ASSERT_NE(h, nullptr);
  const std::string full = "T:\\kltestmod.so";
  const DWORD len = static_cast<DWORD>(full.size());
  struct Case {
    DWORD size;
    DWORD result;
    DWORD error;  // 0: success
  } cases[] = {{len + 5, len, 0}, {len + 1, len, 0}, {len, len, ERROR_INSUFFICIENT_BUFFER},
               {3, 3, ERROR_INSUFFICIENT_BUFFER}, {1, 1, ERROR_INSUFFICIENT_BUFFER}, {0, 0, ERROR_INSUFFICIENT_BUFFER}};
  for (const Case& c : cases) {
    char buf[64];
    WCHAR wbuf[64];
    std::memset(buf, 0x7F, sizeof buf);
    std::fill(std::begin(wbuf), std::end(wbuf), u'\x7F');
    SetLastError(12345);
    EXPECT_EQ(GetModuleFileNameA(h, buf, c.size), c.result) << c.size;
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error) << c.size;
    }
    SetLastError(12345);
    EXPECT_EQ(GetModuleFileNameW(h, wbuf, c.size), c.result) << c.size;
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error) << c.size;
    }
    std::string want = c.size ? full.substr(0, std::min(len, c.size - 1)) : "";
    if (c.size) {
      EXPECT_EQ(std::string(buf), want);
      EXPECT_EQ(std::u16string(wbuf), std::u16string(want.begin(), want.end()));
    }
    for (DWORD i = c.size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0x7F) << "written past nSize " << c.size;
    for (DWORD i = c.size; i < 64; ++i) ASSERT_EQ(wbuf[i], u'\x7F') << "written past nSize " << c.size;
  }
  EXPECT_TRUE(FreeLibrary(h));
  SetLastError(0);
  char buf[8];
  EXPECT_EQ(GetModuleFileNameA(h, buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModuleTest, MainProgramHasAHandleAndItsWindowsPath) {
  HMODULE main = GetModuleHandleA(nullptr);
  ASSERT_NE(main, nullptr);
  char name[1024], want[1024];
  ASSERT_GT(GetModuleFileNameA(nullptr, name, sizeof name), 0u);
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  ASSERT_TRUE(KLMapPathToWindows(exe.c_str(), want, sizeof want));
  EXPECT_STREQ(name, want);
  EXPECT_EQ(GetModuleFileNameA(main, name, sizeof name), std::strlen(want));
  EXPECT_EQ(GetProcAddress(main, "KLTestAdd"), nullptr);
  // The program file has no extension: a trailing dot keeps ".dll" from being added.
  std::string file = exe.substr(exe.find_last_of('/') + 1);
  ASSERT_EQ(file.find('.'), std::string::npos);
  EXPECT_EQ(GetModuleHandleA((std::string(want) + ".").c_str()), main);
  EXPECT_EQ(GetModuleHandleA((file + ".").c_str()), main);
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleA("nothing-loaded.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModuleTest, PeImageLoadsAsDataWithoutExports) {
  HMODULE h = LoadLibraryA("T:\\testres.dll");
  ASSERT_NE(h, nullptr) << GetLastError();
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(1)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetModuleHandleA("TESTRES"), h);
  HMODULE again = LoadLibraryExA("T:\\testres.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_EQ(again, h);
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_EQ(GetModuleHandleA("TESTRES"), nullptr);
}

TEST_F(ModuleTest, EngineLoadsImagesByNameAndFilesAsData) {
  HANDLE img = EngLoadImage(const_cast<LPWSTR>(u"T:\\kltestmod.so"));
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(Log(), Entry("attach", static_cast<HMODULE>(img)));
  auto add = reinterpret_cast<BinaryFn>(EngFindImageProcAddress(img, const_cast<LPSTR>("KLTestAdd")));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(20, 22), 42);
  EXPECT_EQ(EngFindImageProcAddress(img, const_cast<LPSTR>("Missing")), nullptr);
  EXPECT_EQ(EngFindImageProcAddress(img, MAKEINTRESOURCEA(1)), nullptr) << "the engine binds by name only";
  EngUnloadImage(img);
  EXPECT_EQ(Log(), Entry("attach", static_cast<HMODULE>(img)) + Entry("detach", static_cast<HMODULE>(img)));
  EXPECT_EQ(EngLoadImage(const_cast<LPWSTR>(u"T:\\testres.dll")), nullptr) << "a PE image is no engine image";

  // Any file maps as data: here a text file and the resource DLL.
  WriteFile(HostPath("C:\\drv\\data.ini"), "[Kernel Mode Printer Driver Information]\r\nX=Y\r\n");
  HANDLE text = EngLoadModule(const_cast<LPWSTR>(u"C:\\drv\\DATA.INI"));
  ASSERT_NE(text, nullptr);
  ULONG size = 0;
  auto* bytes = static_cast<const char*>(EngMapModule(text, &size));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes, size), ReadFile(HostPath("C:\\drv\\data.ini")));
  EXPECT_EQ(EngFindResource(text, 1, 1, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EngFreeModule(text);
  EXPECT_EQ(EngMapModule(text, &size), nullptr) << "freed module still mapped";

  HANDLE res = EngLoadModule(const_cast<LPWSTR>(u"T:\\testres.dll"));
  ASSERT_NE(res, nullptr);
  std::string want = ReadFile(std::string(KL_TESTDATA_SRC) + "/record513.bin");
  auto* rec = static_cast<const char*>(EngFindResource(res, 1025, 513, &size));
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(std::string(rec, size), want);
  EXPECT_EQ(EngFindResource(res, 1026, 513, &size), nullptr);
  EngFreeModule(res);
}

}  // namespace

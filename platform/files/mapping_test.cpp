// File mappings: copy-on-write and read-only views over files, offsets and sizes,
// named sections shared with another process and their lifetime across processes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <windows.h>

#include "klroot.h"

namespace {

// These tests call the Win32 mapping functions and check the outcome from a second side: the host
// file read back, another view of the same section, or a forked child. Files are written through
// their host path, then opened and mapped through their Windows path. Error codes are read right
// after the call they belong to, since successful calls set them as well. The fork tests use one
// pipe per direction to fix the order of steps, and the child reports through its exit code
// because its memory is separate from the parent's test state.
class Mapping : public kltest::RootTest {
 protected:
  // The file must already exist. A failed open is recorded without ending the test, and
  // CreateFileMappingA would then take the returned INVALID_HANDLE_VALUE as a request for a
  // section without a file.
  HANDLE Open(const char* win, DWORD access) {
    HANDLE h = CreateFileA(win, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << win;
    return h;
  }
};

// One byte over a pipe: how parent and child take turns.
struct Pipe {
  // fd[0] is the read end and fd[1] the write end. A byte written before the other side waits
  // stays in the pipe, so a signal sent early is not lost.
  int fd[2];
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    close(fd[0]);
    close(fd[1]);
  }
  void Signal() { EXPECT_EQ(write(fd[1], "x", 1), 1); }
  bool Wait() {
    char c;
    return read(fd[0], &c, 1) == 1;
  }
};

// A normal exit gives the child's own code; death by a signal gives 100 plus its number, so a
// SIGSEGV (11) shows as 111 and cannot be mistaken for the small codes the children use.
int WaitChild(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

}  // namespace

TEST_F(Mapping, CopyOnWriteViewLeavesTheFileUnchanged) {
  WriteFile(HostPath("C:\\page.dat"), "original page bytes");
  HANDLE f = Open("C:\\page.dat", GENERIC_READ | GENERIC_WRITE);
  HANDLE m = CreateFileMappingA(f, nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  // FILE_MAP_COPY without the read or write bit selects a private mapping; the view below is a
  // shared one over the same 19 bytes.
  char* copy = static_cast<char*>(MapViewOfFile(m, FILE_MAP_COPY, 0, 0, 0));
  char* shared = static_cast<char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(shared, nullptr);
  std::memcpy(copy, "CHANGED", 7);
  // Seven bytes replace "origina", so the "l" of "original" stays.
  EXPECT_EQ(std::string(copy, 19), "CHANGEDl page bytes");
  EXPECT_EQ(std::string(shared, 19), "original page bytes");
  // Flushing a private view succeeds but carries none of its changes to the file, which the last
  // check of the test confirms.
  EXPECT_TRUE(FlushViewOfFile(copy, 0));
  // A full-access view needs a read-write mapping.
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(UnmapViewOfFile(copy));
  EXPECT_TRUE(UnmapViewOfFile(shared));
  CloseHandle(m);
  CloseHandle(f);
  EXPECT_EQ(ReadFile(HostPath("C:\\page.dat")), "original page bytes");
}

TEST_F(Mapping, ReadWriteViewWritesTheFile) {
  WriteFile(HostPath("C:\\rw.dat"), std::string(100, 'a'));
  HANDLE f = Open("C:\\rw.dat", GENERIC_READ | GENERIC_WRITE);
  HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  char* v = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(v, nullptr);
  CloseHandle(m);  // the view keeps the mapping
  // The mapping works on its own duplicate of the file descriptor, so closing the file handle does
  // not disturb the view.
  CloseHandle(f);
  v[0] = 'Z';
  v[99] = 'Y';
  // The address is not on a page boundary; the flush rounds its start down to the page, as msync
  // requires.
  EXPECT_TRUE(FlushViewOfFile(v + 10, 5));
  EXPECT_TRUE(UnmapViewOfFile(v));
  // The first call erased the view's table entry, so the same address no longer lies in a known
  // view.
  EXPECT_FALSE(UnmapViewOfFile(v));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
  EXPECT_EQ(ReadFile(HostPath("C:\\rw.dat")), "Z" + std::string(98, 'a') + "Y");
}

TEST_F(Mapping, ReadOnlyAccessIsEnforced) {
  WriteFile(HostPath("C:\\ro.dat"), "read only");
  HANDLE f = Open("C:\\ro.dat", GENERIC_READ);
  // A read-only file cannot back a read-write mapping.
  EXPECT_EQ(CreateFileMappingA(f, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Nor grow.
  EXPECT_EQ(CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 4096, nullptr), nullptr);
  // The refused request for 4096 bytes left the file at nine bytes, and size 0 now takes exactly
  // that length.
  HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  char* v = static_cast<char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v, 9), "read only");
  // EXPECT_DEATH runs the write in a child process, so this process survives and can go on using
  // v.
  EXPECT_DEATH(v[0] = 'X', "");  // the pages are really read-only
  // Copy-on-write works on a read-only mapping and changes nothing else.
  char* c = static_cast<char*>(MapViewOfFile(m, FILE_MAP_COPY, 0, 0, 0));
  ASSERT_NE(c, nullptr);
  c[0] = 'X';
  EXPECT_EQ(v[0], 'r');
  UnmapViewOfFile(c);
  UnmapViewOfFile(v);
  CloseHandle(m);
  CloseHandle(f);
  EXPECT_EQ(ReadFile(HostPath("C:\\ro.dat")), "read only");
}

TEST_F(Mapping, OffsetsSizesAndBadArguments) {
  std::string bytes(3 * 65536, '\0');
  // Each 64 KiB block is filled with its own digit, '0' to '2', so a single byte tells which block
  // a view starts or ends in.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i / 65536 + '0');
  WriteFile(HostPath("C:\\big.dat"), bytes);
  HANDLE f = Open("C:\\big.dat", GENERIC_READ | GENERIC_WRITE);
  HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  // Size 0 maps from the offset to the end of the section: 196608 - 65536 = 131072 bytes, blocks
  // '1' and '2'.
  char* v = static_cast<char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 65536, 0));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v[0], '1');
  EXPECT_EQ(v[2 * 65536 - 1], '2');
  EXPECT_TRUE(UnmapViewOfFile(v + 100));  // any address inside the view
  struct Bad {
    DWORD access, offset;
    SIZE_T size;
    DWORD error;
  };
  // In order: an offset off the 64 KiB granularity; an offset equal to the section size, which
  // leaves nothing to map; 65537 bytes where only 65536 remain; and no access bits at all.
  const Bad bad[] = {
      {FILE_MAP_READ, 4096, 0, ERROR_MAPPED_ALIGNMENT},
      {FILE_MAP_READ, 3 * 65536, 0, ERROR_ACCESS_DENIED},
      {FILE_MAP_READ, 2 * 65536, 65537, ERROR_ACCESS_DENIED},
      {0, 0, 0, ERROR_INVALID_PARAMETER},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(MapViewOfFile(m, b.access, 0, b.offset, b.size), nullptr);
    EXPECT_EQ(GetLastError(), b.error) << b.offset;
  }
  CloseHandle(m);
  // A larger read-write mapping grows the file.
  m = CreateFileMappingA(f, nullptr, PAGE_READWRITE, 0, 4 * 65536, nullptr);
  ASSERT_NE(m, nullptr);
  CloseHandle(m);
  CloseHandle(f);
  // Creating the mapping is enough to grow the file from 196608 to 262144 bytes; no view was
  // mapped.
  EXPECT_EQ(std::filesystem::file_size(HostPath("C:\\big.dat")), 4u * 65536);

  WriteFile(HostPath("C:\\empty.dat"), "");
  f = Open("C:\\empty.dat", GENERIC_READ | GENERIC_WRITE);
  // Size 0 means the file's size, and an empty file has none to offer. Without a file, as below,
  // size 0 is an invalid parameter instead.
  EXPECT_EQ(CreateFileMappingA(f, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
  CloseHandle(f);
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE, 0, 16, nullptr), nullptr);
  EXPECT_EQ(MapViewOfFile(reinterpret_cast<HANDLE>(0x4444), FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Mapping, NamedSectionsExistOnceAndGoWithTheLastHolder) {
  // Names may hold any character; distinct names stay distinct.
  const char* name = "K_PWTS_\\\\srv/Prn %41 x";
  HANDLE a = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0xFFFF, name);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  // The smaller size is ignored because the section exists. The handle is valid either way, so
  // only the last error tells a new section from an existing one.
  HANDLE b = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x100, name);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The percent sign is itself escaped, so "%41" in a name becomes "%2541" in the shared memory
  // name and cannot meet a plain "A".
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "K_PWTS_\\\\srv/Prn A x"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "k_pwts_\\\\srv/prn %41 x"), nullptr);  // names keep case

  char* va = static_cast<char*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
  char* vb = static_cast<char*>(MapViewOfFile(b, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(va, nullptr);
  ASSERT_NE(vb, nullptr);
  EXPECT_EQ(vb[0xFFFE], 0);  // the existing object's size, zero-filled
  std::strcpy(va, "1234");
  EXPECT_STREQ(vb, "1234");

  // A handle opened for reading maps only for reading.
  HANDLE r = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
  ASSERT_NE(r, nullptr);
  // The limit belongs to this handle: the section is read-write, and the other handles can still
  // map it for writing.
  EXPECT_EQ(MapViewOfFile(r, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(r);

  CloseHandle(a);
  CloseHandle(b);
  // The views still hold the object.
  HANDLE c = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
  ASSERT_NE(c, nullptr);
  CloseHandle(c);
  UnmapViewOfFile(va);
  UnmapViewOfFile(vb);
  // Each view kept its mapping object, and so its holder reference, after the handles closed.
  // Unmapping va takes the count from 2 to 1, and unmapping vb takes it to 0, which removes the
  // name.
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Mapping, LongNamesStayDistinct) {
  // Longer than a host name may be once escaped: two names that differ only at
  // the end must still be two objects.
  std::string a = "K_PWTS_" + std::string(300, '\\') + "a";
  std::string b = "K_PWTS_" + std::string(300, '\\') + "b";
  // Each backslash escapes to three characters, so the name grows to 7 + 900 + 1 = 908, over the
  // limit of 200. It is cut to its first 100 characters, the same for a and b, and only the hash
  // of the full name tells them apart.
  HANDLE ha = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, a.c_str());
  ASSERT_NE(ha, nullptr);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, b.c_str()), nullptr);
  HANDLE hb = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, b.c_str());
  ASSERT_NE(hb, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE again = OpenFileMappingA(FILE_MAP_READ, FALSE, a.c_str());
  EXPECT_NE(again, nullptr);
  // This handle added a second reference to the first name; both must go before the last open can
  // fail.
  CloseHandle(again);
  CloseHandle(ha);
  CloseHandle(hb);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, a.c_str()), nullptr);
}

TEST_F(Mapping, NamesBelongToTheirRoot) {
  HANDLE a = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "PwtMapFile_03");
  ASSERT_NE(a, nullptr);
  std::string other = root_ + "/other";
  std::filesystem::create_directories(other);
  // The objects directory follows the current root, and each root has its own token in the shared
  // memory names, so the same section name now leads to another object.
  ASSERT_TRUE(KLPlatformSetRoot(other.c_str()));
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "PwtMapFile_03"), nullptr);
  HANDLE b = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "PwtMapFile_03");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(b);
  ASSERT_TRUE(KLPlatformSetRoot(root_.c_str()));
  // Handle a stayed open during the switch, so its section is still there once the first root is
  // back.
  HANDLE c = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "PwtMapFile_03");
  EXPECT_NE(c, nullptr);
  CloseHandle(c);
  CloseHandle(a);
}

TEST_F(Mapping, SharedWithAnotherProcess) {
  const char* name = "KOLVA Rerun 17";
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0xFFFF, name);
  ASSERT_NE(m, nullptr);
  char* v = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(v, nullptr);
  std::strcpy(v, "17");
  Pipe toChild, toParent;
  pid_t pid = fork();
  if (pid == 0) {
    // The child opens the object by its name, reads the parent's text, answers.
    int rc = 0;
    // Opening by name registers the child as a holder under its own pid; the handle copied by fork
    // does not count as one.
    HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, TRUE, name);
    char* cv = h ? static_cast<char*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
    // _exit skips the exit handlers and the rest of the test run, which belong to the parent. Code
    // 1 means no view, 2 the wrong text.
    if (!cv) _exit(1);
    if (std::strcmp(cv, "17") != 0) rc = 2;
    std::strcpy(cv, "page1");
    // Signalled only after the text is written, so the parent cannot read v too early.
    toParent.Signal();
    UnmapViewOfFile(cv);
    CloseHandle(h);
    _exit(rc);
  }
  ASSERT_TRUE(toParent.Wait());
  EXPECT_STREQ(v, "page1");
  // Waiting here ensures the child's reference is gone, which leaves the parent as the last holder
  // for the final check.
  EXPECT_EQ(WaitChild(pid), 0);
  UnmapViewOfFile(v);
  CloseHandle(m);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name), nullptr);
}

TEST_F(Mapping, GoneWhenTheOtherProcessClosesLast) {
  const char* name = "PwtMapFile2_03";
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 534 * 500, name);
  ASSERT_NE(m, nullptr);
  Pipe toChild, toParent;
  pid_t pid = fork();
  if (pid == 0) {
    HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    // Sent even when the open failed, so the parent is not left waiting; the exit code then
    // reports the failure.
    toParent.Signal();
    if (!h || !toChild.Wait()) _exit(1);
    // The parent has closed its handle: the object lives on with ours.
    HANDLE again = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    int rc = again ? 0 : 3;
    CloseHandle(again);
    CloseHandle(h);
    _exit(rc);
  }
  ASSERT_TRUE(toParent.Wait());
  // The child has opened the section by now. Closing earlier could drop the count to 0 and remove
  // the name before the child found it.
  CloseHandle(m);
  toChild.Signal();
  EXPECT_EQ(WaitChild(pid), 0);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Mapping, AProcessThatDiedHoldsNothing) {
  const char* name = "left by a crash";
  pid_t pid = fork();
  if (pid == 0) {
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
    _exit(h ? 0 : 1);  // no CloseHandle, no exit handlers: as if it crashed
  }
  // The child must be reaped first: a zombie still has its /proc entry with the same start time
  // and would pass for a live holder.
  ASSERT_EQ(WaitChild(pid), 0);
  // The look-up drops the dead holder, finds none left, removes the object and reports the name as
  // not found.
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name), nullptr);
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(m);
}

TEST_F(Mapping, NamedFileSectionSeenByName) {
  WriteFile(HostPath("C:\\named.dat"), "file data");
  HANDLE f = Open("C:\\named.dat", GENERIC_READ | GENERIC_WRITE);
  HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READWRITE, 0, 0, "file section");
  ASSERT_NE(m, nullptr);
  CloseHandle(f);
  // The shared memory object of a file-backed section holds only the header. Opening it by name
  // reopens the file through the path stored there, so the write below reaches the file itself.
  HANDLE o = OpenFileMappingA(FILE_MAP_WRITE, FALSE, "file section");
  ASSERT_NE(o, nullptr);
  char* v = static_cast<char*>(MapViewOfFile(o, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(v, nullptr);
  v[0] = 'F';
  UnmapViewOfFile(v);
  CloseHandle(o);
  CloseHandle(m);
  EXPECT_EQ(ReadFile(HostPath("C:\\named.dat")), "File data");
}

// File handles: creation dispositions, reads at end of file, file pointers,
// sizes and information, delete-on-close, case-insensitive names, and the
// operations by name (copy, move, delete, folders, attributes).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include <windows.h>

#include "klroot.h"

namespace {

// Checks the file API through its Windows names and then looks at the host files behind them.
// Unqualified ReadFile and WriteFile are fixture helpers that take a host path and handle whole
// contents, while the forms with a leading :: are the API under test. Open records each handle it
// gets, and TearDown closes whatever a test left open, also after a failed ASSERT. HostPath maps a
// Windows name to the host, and root_ + "/c" is drive C with its exact spelling.
class FileTest : public kltest::RootTest {
 protected:
  // A handle closed by the fixture unless the test closed it.
  HANDLE Open(const char* name, DWORD access, DWORD share, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    HANDLE h = CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
    // A failed open is not recorded. Nothing here may disturb the last error, because tests read
    // it after Open returns.
    if (h != INVALID_HANDLE_VALUE) open_.push_back(h);
    return h;
  }
  void Close(HANDLE h) {
    EXPECT_TRUE(CloseHandle(h));
    // Removed from the list so that TearDown does not close it again; by then the value could
    // belong to another handle.
    std::erase(open_, h);
  }
  void TearDown() override {
    // Runs before the base class finishes, so files are closed, and delete-on-close ones removed,
    // while the fixture's root is still set up.
    for (HANDLE h : open_) CloseHandle(h);
    RootTest::TearDown();
  }
  // Handles still to be closed. A test that opens by another route can add its handle here.
  std::vector<HANDLE> open_;
};

constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// One row: what is on disk before the call, and what the call must return, report and leave
// behind.
struct DispositionCase {
  DWORD disposition;
  bool exists;
  bool opens;
  DWORD error;          // GetLastError after the call
  const char* content;  // the file afterwards; nullptr: no file
};

// Runs the five dispositions, each with the file absent and present. Success can still carry an
// error value: CREATE_ALWAYS and OPEN_ALWAYS report ERROR_ALREADY_EXISTS for a file that was
// there, while TRUNCATE_EXISTING reports ERROR_SUCCESS.
TEST_F(FileTest, CreationDispositionsAndExistenceReporting) {
  const DispositionCase cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  const std::string host = HostPath("C:\\TEMP\\d.bin");
  for (const DispositionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << (c.exists ? " existing" : " absent"));
    // Each row starts from a known state, whatever the row before it left behind.
    std::filesystem::remove(host);
    if (c.exists) WriteFile(host, "old");
    // A marker value: a row expecting ERROR_SUCCESS passes only if the call itself sets the error.
    SetLastError(12345);
    HANDLE h = CreateFileA("C:\\TEMP\\d.bin", kRW, 0, nullptr, c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Saved at once, before the checks and the close can change it.
    DWORD err = GetLastError();
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(err, c.error);
    // Closed within the row, since the handle shares nothing and the next row opens the same name.
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (c.content) {
      // The content separates dispositions that return alike: OPEN_ALWAYS keeps "old",
      // CREATE_ALWAYS leaves an empty file.
      EXPECT_EQ(ReadFile(host), c.content);
    } else {
      EXPECT_FALSE(std::filesystem::exists(host));
    }
  }
}

// Covers errors found before the open and by it. Dispositions 0 and 6 lie just outside the valid 1
// to 5, truncation is asked for without write access, and a folder is opened as if it were a file.
// A missing folder gives ERROR_PATH_NOT_FOUND whether the file is to be read or created.
TEST_F(FileTest, OpenFailuresCarryWindowsErrors) {
  WriteFile(HostPath("C:\\TEMP\\f"), "x");
  struct {
    const char* name;
    DWORD access, disposition, error;
  } cases[] = {
      {"C:\\nofolder\\f", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"C:\\nofolder\\f", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {"C:\\TEMP\\f", GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
      {"C:\\TEMP\\f", GENERIC_READ, 6, ERROR_INVALID_PARAMETER},
      {"C:\\TEMP\\f", GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
      {"C:\\TEMP", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"C:\\TEMP\\f*", GENERIC_READ, OPEN_EXISTING, ERROR_INVALID_NAME},
      {"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Open(c.name, c.access, kShareRW, c.disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(ReadFile(HostPath("C:\\TEMP\\f")), "x");  // the bad truncation left it alone
}

// The attribute must block each way of changing the file: opening it for writing, emptying it, and
// deleting it. Reading stays possible.
TEST_F(FileTest, ReadOnlyAttributeRefusesWriting) {
  WriteFile(HostPath("C:\\TEMP\\ro.txt"), "keep");
  ASSERT_TRUE(SetFileAttributesA("C:\\TEMP\\ro.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA("C:\\TEMP\\ro.txt"), FILE_ATTRIBUTE_READONLY);
  // CREATE_ALWAYS and TRUNCATE_EXISTING would empty the file, so they show that the refusal comes
  // before the truncation; the content check below confirms it.
  for (DWORD disposition : {DWORD{OPEN_EXISTING}, DWORD{CREATE_ALWAYS}, DWORD{TRUNCATE_EXISTING}}) {
    EXPECT_EQ(Open("C:\\TEMP\\ro.txt", GENERIC_WRITE, kShareRW, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_FALSE(DeleteFileA("C:\\TEMP\\ro.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Opening for reading is still allowed, which shows that the attribute concerns changes and not
  // access as such.
  EXPECT_NE(Open("C:\\TEMP\\ro.txt", GENERIC_READ, kShareRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadFile(HostPath("C:\\TEMP\\ro.txt")), "keep");
  // Setting NORMAL has to take the read-only state away again, and the query must then report
  // NORMAL alone.
  ASSERT_TRUE(SetFileAttributesA("C:\\TEMP\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA("C:\\TEMP\\ro.txt"), FILE_ATTRIBUTE_NORMAL);
}

// Reaching the end is no error: a short read returns what is there, and the next one returns TRUE
// with a count of 0, which is how callers find the end.
TEST_F(FileTest, ReadAtEndOfFileGivesZeroBytesAndTrue) {
  HANDLE h = Open("C:\\TEMP\\r.bin", kRW, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(::WriteFile(h, "abc", 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
  // The write left the pointer at 3, so it is taken back to read the same bytes.
  ASSERT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  char buf[10] = {};
  // Ten bytes are asked for and three exist; the call succeeds with a count of 3.
  ASSERT_TRUE(::ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(buf, n), "abc");
  // A value the call must overwrite, so the 0 below cannot be a leftover.
  n = 99;
  EXPECT_TRUE(::ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);
  // An overlapped offset reads there and moves the file pointer after it.
  OVERLAPPED ov = {};
  // One byte is read at offset 1, so the pointer ends at 2 although it stood at 3 before.
  ov.Offset = 1;
  ASSERT_TRUE(::ReadFile(h, buf, 1, &n, &ov));
  EXPECT_EQ(buf[0], 'b');
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 2u);
}

// Three handles to one file, for writing, for reading and with no access, each try what they were
// not opened for.
TEST_F(FileTest, AccessRightsOfTheHandleAreChecked) {
  HANDLE w = Open("C:\\TEMP\\a.bin", GENERIC_WRITE, kShareRW, CREATE_ALWAYS);
  HANDLE r = Open("C:\\TEMP\\a.bin", GENERIC_READ, kShareRW, OPEN_EXISTING);
  // Shares nothing, yet opens beside the other two: without access it neither conflicts nor is
  // registered.
  HANDLE q = Open("C:\\TEMP\\a.bin", 0, 0, OPEN_EXISTING);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  ASSERT_NE(q, INVALID_HANDLE_VALUE);
  char buf[4];
  // Starts nonzero, to show that a refused read sets the count to 0.
  DWORD n = 7;
  EXPECT_FALSE(::ReadFile(w, buf, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(::WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Changing the length needs write access just as writing does.
  EXPECT_FALSE(SetEndOfFile(r));
  EXPECT_FALSE(::WriteFile(q, "x", 1, &n, nullptr));
  EXPECT_FALSE(::ReadFile(q, buf, 1, &n, nullptr));
  DWORD high = 5;
  EXPECT_EQ(GetFileSize(q, &high), 0u);  // an open without access still answers queries
  EXPECT_EQ(high, 0u);
  // A number that stands for no open handle must give ERROR_INVALID_HANDLE and not an access
  // error.
  EXPECT_FALSE(::ReadFile(reinterpret_cast<HANDLE>(0x7777), buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The rows run on one handle and build on each other: each starts where the row before it left the
// pointer. After 10, a move by -5 from the current position gives 5, and -1 from the end of the
// 100 bytes gives 99. The failing rows after that must leave it at 99.
TEST_F(FileTest, SetFilePointerCases) {
  HANDLE h = Open("C:\\TEMP\\p.bin", kRW, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string hundred(100, 'z');
  DWORD n;
  ASSERT_TRUE(::WriteFile(h, hundred.data(), 100, &n, nullptr));
  struct {
    LONG low;
    // Whether a high part is passed. It decides if the low part is a signed distance or the lower
    // half of a 64-bit one.
    bool withHigh;
    LONG high;
    DWORD method;
    DWORD result;
    LONG resultHigh;
    DWORD error;
    int64_t posAfter;  // the position afterwards
  } cases[] = {
      {10, false, 0, FILE_BEGIN, 10, 0, ERROR_SUCCESS, 10},
      {-5, false, 0, FILE_CURRENT, 5, 0, ERROR_SUCCESS, 5},
      {-1, false, 0, FILE_END, 99, 0, ERROR_SUCCESS, 99},
      {-200, false, 0, FILE_END, INVALID_SET_FILE_POINTER, 0, ERROR_NEGATIVE_SEEK, 99},
      {-100, false, 0, FILE_CURRENT, INVALID_SET_FILE_POINTER, 0, ERROR_NEGATIVE_SEEK, 99},
      {0, false, 0, 3, INVALID_SET_FILE_POINTER, 0, ERROR_INVALID_PARAMETER, 99},
      {200, false, 0, FILE_BEGIN, 200, 0, ERROR_SUCCESS, 200},  // past the end is allowed
      // With a high part the distance is 64-bit: 0x1'00000000 and 0xFFFFFFFF.
      {0, true, 1, FILE_BEGIN, 0, 1, ERROR_SUCCESS, 0x100000000LL},
      {-1, true, 0, FILE_BEGIN, 0xFFFFFFFFu, 0, ERROR_SUCCESS, 0xFFFFFFFFu},
      {-1, true, -1, FILE_END, 99, 0, ERROR_SUCCESS, 99},
      {0, true, 0, FILE_CURRENT, 99, 0, ERROR_SUCCESS, 99},
      {-1, true, -1, FILE_BEGIN, INVALID_SET_FILE_POINTER, 0, ERROR_NEGATIVE_SEEK, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << " high " << c.high << " method " << c.method);
    LONG high = c.high;
    // Rows expecting ERROR_SUCCESS need the call to clear this. The result alone is not enough,
    // since 0xFFFFFFFF is both the failure value and a valid low part.
    SetLastError(12345);
    DWORD r = SetFilePointer(h, c.low, c.withHigh ? &high : nullptr, c.method);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(GetLastError(), c.error);
    // The high part is compared after success alone; a failed call makes no promise about it here.
    if (c.withHigh && c.error == ERROR_SUCCESS) {
      EXPECT_EQ(high, c.resultHigh);
    }
    LARGE_INTEGER zero = {}, pos = {};
    // A zero distance from the current position reads the pointer without moving it, in 64 bits,
    // so positions past 4 GiB are seen too.
    ASSERT_TRUE(SetFilePointerEx(h, zero, &pos, FILE_CURRENT));
    EXPECT_EQ(pos.QuadPart, c.posAfter);
  }
  // A position beyond 4 GiB cannot be reported without a high part.
  LONG high = 1;
  // The pointer goes to 0x1'00000000, whose low half is 0.
  ASSERT_EQ(SetFilePointer(h, 0, &high, FILE_BEGIN), 0u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Ten bytes are cut to four at the pointer, then one byte is written two past the new end, at
// offset 6. The size becomes 7, and offsets 4 and 5 must read as zeros and not as the old digits.
TEST_F(FileTest, EndOfFileSizeAndGaps) {
  HANDLE h = Open("C:\\TEMP\\s.bin", kRW, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n;
  ASSERT_TRUE(::WriteFile(h, "0123456789", 10, &n, nullptr));
  ASSERT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  ASSERT_TRUE(SetEndOfFile(h));
  // A nonzero start shows that the high part is written even when it is 0.
  DWORD high = 9;
  EXPECT_EQ(GetFileSize(h, &high), 4u);
  EXPECT_EQ(high, 0u);
  ASSERT_EQ(SetFilePointer(h, 2, nullptr, FILE_END), 6u);
  ASSERT_TRUE(::WriteFile(h, "X", 1, &n, nullptr));
  ASSERT_TRUE(FlushFileBuffers(h));
  // The length is given because the text holds zero bytes, which would otherwise end it after
  // "0123".
  EXPECT_EQ(ReadFile(HostPath("C:\\TEMP\\s.bin")), std::string("0123\0\0X", 7));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 7);
}

// Two handles reach one file under different spellings and a third has another file on the same
// drive. The first two must agree on the index and the third must differ, while the volume number
// is the same.
TEST_F(FileTest, InformationByHandle) {
  HANDLE a = Open("C:\\TEMP\\i.bin", kRW, kShareRW, CREATE_ALWAYS);
  HANDLE b = Open("C:\\temp\\I.BIN", GENERIC_READ, kShareRW, OPEN_EXISTING);
  HANDLE c = Open("C:\\TEMP\\other.bin", kRW, 0, CREATE_ALWAYS);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  DWORD n;
  // Written through one handle; the other must see the new size of 5.
  ASSERT_TRUE(::WriteFile(a, "12345", 5, &n, nullptr));
  BY_HANDLE_FILE_INFORMATION ia, ib, ic;
  ASSERT_TRUE(GetFileInformationByHandle(a, &ia));
  ASSERT_TRUE(GetFileInformationByHandle(b, &ib));
  ASSERT_TRUE(GetFileInformationByHandle(c, &ic));
  EXPECT_EQ(ia.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ib.nFileSizeLow, 5u);
  EXPECT_EQ(ib.nFileSizeHigh, 0u);
  EXPECT_EQ(ia.nNumberOfLinks, 1u);
  EXPECT_EQ(ia.nFileIndexLow, ib.nFileIndexLow);
  EXPECT_EQ(ia.nFileIndexHigh, ib.nFileIndexHigh);
  EXPECT_EQ(ia.dwVolumeSerialNumber, ic.dwVolumeSerialNumber);
  // Both files exist at the same time, so their indexes cannot coincide.
  EXPECT_NE(ia.nFileIndexLow, ic.nFileIndexLow);
  // The write time is now, in 100 ns units since 1601.
  uint64_t now = (static_cast<uint64_t>(std::time(nullptr)) + 11644473600ULL) * 10000000ULL;
  uint64_t written = (static_cast<uint64_t>(ia.ftLastWriteTime.dwHighDateTime) << 32) | ia.ftLastWriteTime.dwLowDateTime;
  // The smaller value is taken from the larger because the numbers are unsigned and a negative
  // difference would wrap. Ten minutes either way are accepted, so a rounded clock does no harm.
  EXPECT_LT(written > now ? written - now : now - written, 600ULL * 10000000ULL);
  FILETIME w;
  // Times the caller does not want may be null; the one asked for must match the other query.
  ASSERT_TRUE(GetFileTime(a, nullptr, nullptr, &w));
  EXPECT_EQ(w.dwLowDateTime, ia.ftLastWriteTime.dwLowDateTime);
}

// A delete-on-close handle holds delete access. An open that does not share deletion is refused,
// one that does is admitted, and closing the first handle removes the name.
TEST_F(FileTest, DeleteOnCloseRemovesTheFile) {
  HANDLE h = Open("C:\\TEMP\\doc.tmp", kRW, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Any other open must share delete access with it.
  EXPECT_EQ(Open("C:\\TEMP\\doc.tmp", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  HANDLE r = Open("C:\\TEMP\\doc.tmp", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  OPEN_EXISTING);
  EXPECT_NE(r, INVALID_HANDLE_VALUE);
  // Closed in mid-test since the removal happens on close. The second handle is still open then,
  // and the name must be gone all the same.
  Close(h);
  EXPECT_FALSE(std::filesystem::exists(HostPath("C:\\TEMP\\doc.tmp")));
}

// The file is laid down with its exact host spelling, then opened under others. Both reading and
// overwriting must find that file.
TEST_F(FileTest, NamesMatchCaseInsensitively) {
  WriteFile(root_ + "/c/TEMP/MixedCase.Txt", "hello");
  HANDLE h = Open("c:\\temp\\MIXEDCASE.TXT", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[8];
  DWORD n;
  ASSERT_TRUE(::ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "hello");
  Close(h);
  // Overwriting under another spelling writes the existing file; no second one appears.
  h = Open("C:\\Temp\\mixedcase.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The existing file was found under the other spelling, so the creating open reports it as
  // already there.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(::WriteFile(h, "new", 3, &n, nullptr));
  Close(h);
  EXPECT_EQ(ReadFile(root_ + "/c/TEMP/MixedCase.Txt"), "new");
  // Counts the entries in the folder: a second file differing in case would make it 2, which the
  // content check alone might miss.
  size_t count = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(root_ + "/c/TEMP")) ++count;
  EXPECT_EQ(count, 1u);
}

// The wide calls take UTF-16 names and must reach the same files, ignoring case as well.
TEST_F(FileTest, WideNamesOpenTheSameFiles) {
  WriteFile(root_ + "/c/TEMP/w.txt", "wide");
  HANDLE h = CreateFileW(u"C:\\TEMP\\W.TXT", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Added by hand, because Open goes through the narrow call.
  open_.push_back(h);
  EXPECT_EQ(GetFileSize(h, nullptr), 4u);
  EXPECT_EQ(GetFileAttributesW(u"C:\\TEMP"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(DeleteFileW(u"C:\\TEMP\\nothing") == FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Copies a file, refuses to overwrite it when told so, and then overwrites it. The target's second
// spelling, DST.bin, must be recognised as the existing dst.bin.
TEST_F(FileTest, CopyFileKeepsContentAndHonoursFailIfExists) {
  // 100003 bytes with a distinct ending, so a copy that stops early or loses its last part is
  // noticed.
  WriteFile(HostPath("C:\\TEMP\\src.bin"), std::string(100000, 'q') + "end");
  ASSERT_TRUE(CopyFileA("C:\\TEMP\\src.bin", "C:\\TEMP\\dst.bin", TRUE));
  EXPECT_EQ(ReadFile(HostPath("C:\\TEMP\\dst.bin")), std::string(100000, 'q') + "end");
  WriteFile(HostPath("C:\\TEMP\\src.bin"), "second");
  EXPECT_FALSE(CopyFileA("C:\\TEMP\\src.bin", "C:\\TEMP\\DST.bin", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  // The new source is much shorter than the target, so bytes left over from the first copy would
  // show in the comparison.
  ASSERT_TRUE(CopyFileA("C:\\TEMP\\src.bin", "C:\\TEMP\\DST.bin", FALSE));
  EXPECT_EQ(ReadFile(HostPath("C:\\TEMP\\dst.bin")), "second");
  EXPECT_FALSE(CopyFileA("C:\\TEMP\\none.bin", "C:\\TEMP\\x.bin", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The source is read with read sharing: a writer holding it blocks the copy.
  HANDLE w = Open("C:\\TEMP\\src.bin", GENERIC_WRITE, kShareRW, OPEN_EXISTING);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CopyFileA("C:\\TEMP\\src.bin", "C:\\TEMP\\y.bin", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

// A plain move must not replace a file, also when the target differs from an existing name in case
// alone. Replacing has to be asked for with MOVEFILE_REPLACE_EXISTING.
TEST_F(FileTest, MoveFileRenamesWithoutReplacing) {
  WriteFile(HostPath("C:\\TEMP\\a.txt"), "A");
  WriteFile(HostPath("C:\\TEMP\\b.txt"), "B");
  EXPECT_FALSE(MoveFileA("C:\\TEMP\\a.txt", "C:\\TEMP\\B.TXT"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The target is in another folder, so the entry has to leave the first and appear in the second.
  ASSERT_TRUE(MoveFileA("C:\\TEMP\\a.txt", "C:\\WINNT\\c.txt"));
  EXPECT_FALSE(std::filesystem::exists(HostPath("C:\\TEMP\\a.txt")));
  EXPECT_EQ(ReadFile(HostPath("C:\\WINNT\\c.txt")), "A");
  // A change of case only renames the file itself.
  ASSERT_TRUE(MoveFileA("C:\\TEMP\\b.txt", "C:\\TEMP\\Bee.TXT"));
  ASSERT_TRUE(MoveFileA("C:\\TEMP\\bee.txt", "C:\\TEMP\\BEE.txt"));
  // Looks under root_ with the exact spelling, because the Windows name would match in either case
  // and prove nothing.
  EXPECT_TRUE(std::filesystem::exists(root_ + "/c/TEMP/BEE.txt"));
  ASSERT_TRUE(MoveFileExA("C:\\WINNT\\c.txt", "C:\\TEMP\\bee.txt", MOVEFILE_REPLACE_EXISTING));
  // The replaced file keeps the spelling it had on disk, although the call wrote it in lower case.
  EXPECT_EQ(ReadFile(root_ + "/c/TEMP/BEE.txt"), "A");
  EXPECT_FALSE(MoveFileA("C:\\TEMP\\gone.txt", "C:\\TEMP\\x.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Folders move too.
  ASSERT_TRUE(CreateDirectoryA("C:\\TEMP\\dir", nullptr));
  ASSERT_TRUE(MoveFileA("C:\\TEMP\\dir", "C:\\TEMP\\dir2"));
  EXPECT_EQ(GetFileAttributesA("C:\\TEMP\\dir2"), FILE_ATTRIBUTE_DIRECTORY);
}

// Goes through the errors of deleting files and of making and removing folders. A missing last
// part gives ERROR_FILE_NOT_FOUND and a missing folder before it ERROR_PATH_NOT_FOUND, for
// deletion and attribute queries alike.
TEST_F(FileTest, DeleteAndFolderErrors) {
  EXPECT_FALSE(DeleteFileA("C:\\TEMP\\none"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileA("C:\\nodir\\none"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A folder is not deleted as a file; the error is access denied and not that it is missing.
  EXPECT_FALSE(DeleteFileA("C:\\TEMP"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  ASSERT_TRUE(CreateDirectoryA("C:\\TEMP\\New", nullptr));
  // The name is taken in another case, so no second folder may appear.
  EXPECT_FALSE(CreateDirectoryA("c:\\temp\\NEW", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryA("C:\\nodir\\sub", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  WriteFile(root_ + "/c/TEMP/New/f", "f");
  EXPECT_FALSE(RemoveDirectoryA("C:\\TEMP\\New"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  // The name exists but is a file, which has its own error, apart from a folder that is missing or
  // not empty.
  EXPECT_FALSE(RemoveDirectoryA("C:\\TEMP\\New\\f"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  // The folder has to be emptied before it can be removed; both names are again given in another
  // case.
  ASSERT_TRUE(DeleteFileA("C:\\TEMP\\NEW\\F"));
  ASSERT_TRUE(RemoveDirectoryA("C:\\TEMP\\new"));
  EXPECT_FALSE(RemoveDirectoryA("C:\\TEMP\\new"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  EXPECT_EQ(GetFileAttributesA("C:\\TEMP\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesA("C:\\nodir\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// OpenFile can test, open or delete depending on its style. It reports errors in the structure as
// well, so the checks read nErrCode.
TEST_F(FileTest, OpenFileExistenceAndOpens) {
  WriteFile(HostPath("C:\\TEMP\\of.txt"), "of");
  OFSTRUCT of;
  EXPECT_NE(OpenFile("c:\\temp\\OF.TXT", &of, OF_EXIST), HFILE_ERROR);
  // The structure returns the path as the caller spelled it, not as it is stored on disk.
  EXPECT_STREQ(of.szPathName, "c:\\temp\\OF.TXT");
  EXPECT_EQ(OpenFile("C:\\TEMP\\none.txt", &of, OF_EXIST), HFILE_ERROR);
  EXPECT_EQ(of.nErrCode, ERROR_FILE_NOT_FOUND);
  HFILE f = OpenFile("C:\\TEMP\\of.txt", &of, OF_READ | OF_SHARE_EXCLUSIVE);
  ASSERT_NE(f, HFILE_ERROR);
  // OpenFile returns an int, which is widened back to serve as a HANDLE for the other calls.
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(f));
  EXPECT_EQ(GetFileSize(h, nullptr), 2u);
  // Reading alone is asked for, but the first handle was opened exclusively and shares nothing.
  EXPECT_EQ(OpenFile("C:\\TEMP\\of.txt", &of, OF_READ), HFILE_ERROR);
  EXPECT_EQ(of.nErrCode, ERROR_SHARING_VIOLATION);
  // Closed here directly, since this handle did not come from Open and the fixture does not know
  // it.
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_NE(OpenFile("C:\\TEMP\\of.txt", &of, OF_DELETE), HFILE_ERROR);
  EXPECT_FALSE(std::filesystem::exists(HostPath("C:\\TEMP\\of.txt")));
}

// A drive's root is accepted with or without the backslash, and null stands for the current drive.
// A letter with no drive and a path below the root both give DRIVE_NO_ROOT_DIR, even though the
// folder in the last line exists.
TEST_F(FileTest, DriveTypes) {
  EXPECT_EQ(GetDriveTypeA("C:\\"), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(GetDriveTypeA("c:"), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(GetDriveTypeA(nullptr), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(GetDriveTypeA("Q:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  EXPECT_EQ(GetDriveTypeA("C:\\TEMP\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
}

}  // namespace

// The replay program's steps on a job of their own: the JobHeaderFile's checks, the
// PageList entries (plain base names only, an entry counts once its first byte is
// written, a page file still being written is retried), records whose length does
// not add up, and the sweep of bitmap side files, which stays inside the job folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "kl/journal.h"
#include "klroot.h"
#include "rerun.h"

namespace {

// Builds a ReplayApp by hand: a job folder of C:\job\, a job block and a PageList, so that each
// test can call a single step directly, without a header file or a 16-bit side.
class ReplaySteps : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    KLTestSetSleepScale(0.001);
    CreateDirectoryA("C:\\job", nullptr);
    // GPTR zeroes the block, so dwNext, dwEntries and dwMode start at 0, which the tests below
    // count on.
    app_.pJob = static_cast<ReplayJob*>(GlobalAlloc(GPTR, sizeof(ReplayJob)));
    ASSERT_NE(app_.pJob, nullptr);
    std::strcpy(app_.pJob->szDir, "C:\\job\\");
    // A mapping without a file behind it starts as zeros, and a zero first byte means that the
    // entry is not written yet.
    list_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, KL_PAGELIST_SIZE, nullptr);
    ASSERT_NE(list_, nullptr);
    app_.pPageList = static_cast<BYTE*>(MapViewOfFile(list_, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(app_.pPageList, nullptr);
    app_.dwFlags = KLRR_APP_TAKEN_OVER;
  }
  void TearDown() override {
    // Goes first, while the job block and the list that app_ points to still exist.
    klrr::CloseHeader(&app_);
    UnmapViewOfFile(app_.pPageList);
    CloseHandle(list_);
    GlobalFree(app_.pJob);
    KLTestSetSleepScale(1);
    RootTest::TearDown();
  }
  // Writes entries (each with its NUL) from offset 0.
  void Entries(const std::string& text) { std::memcpy(app_.pPageList, text.data(), text.size()); }
  bool Exists(const std::string& winPath) { return std::filesystem::exists(HostPath(winPath)); }
  // The count keeps running, so a test compares the values from before and after a step.
  DWORD Boxes() {
    DWORD n = 0;
    KLTestLastMessageBox(&n, nullptr, 0, nullptr, 0, nullptr);
    return n;
  }
  ReplayApp app_ = {};
  HANDLE list_ = nullptr;
};

// One header file to try: a good header, cut or padded to size, with at most one field spoilt, and
// the path that is opened.
struct HeaderCase {
  const char* name;
  size_t size;       // bytes of the file
  const char* what;  // field to spoil: "printer", "jobid:<text>", or ""
  const char* path;
  bool ok;
};

class HeaderChecks : public ReplaySteps, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderChecks, RefuseHeadersThatAreNotWhole) {
  const HeaderCase& c = GetParam();
  JobHeaderFile h = {};
  std::strcpy(h.szPrinter, "P");
  std::strcpy(h.szDocument, "Doc");
  std::strcpy(h.szPort, "LPT1:");
  std::strcpy(h.szJobId, "12");
  h.dwFlags = KLJH_FLAG_DOCINFO_MODE;
  const std::string what = c.what;
  // Fills the field to its last byte, which leaves no room for a NUL.
  if (what == "printer") std::memset(h.szPrinter, 'p', sizeof h.szPrinter);
  // The 6 is the length of "jobid:", so "jobid:1 2" stores "1 2" and a bare "jobid:" stores an
  // empty id.
  if (what.rfind("jobid:", 0) == 0) std::strcpy(h.szJobId, what.c_str() + 6);
  std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
  // A size of 1043 drops the last byte and 1045 appends one 'x'; 1044 leaves the header as built.
  bytes.resize(c.size, 'x');
  WriteFile(HostPath("C:\\job\\hdr.tmp"), bytes);
  const DWORD boxes = Boxes();
  EXPECT_EQ(klrr::OpenHeader(&app_, c.path) != FALSE, c.ok);
  if (c.ok) {
    EXPECT_STREQ(app_.pJob->szDir, "C:\\job\\");
    EXPECT_EQ(app_.dwDocInfoMode, 2u);
    EXPECT_EQ(Boxes(), boxes);
  } else {
    // Before the first record no message program is known: the box stands in.
    EXPECT_EQ(Boxes(), boxes + 1);
    char text[32];
    KLTestLastMessageBox(nullptr, nullptr, 0, text, sizeof text, nullptr);
    EXPECT_STREQ(text, "Fatal error");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeaderChecks,
    ::testing::Values(HeaderCase{"Whole", 1044, "", "C:\\job\\hdr.tmp", true},
                      HeaderCase{"Short", 1043, "", "C:\\job\\hdr.tmp", false},
                      HeaderCase{"Long", 1045, "", "C:\\job\\hdr.tmp", false},
                      HeaderCase{"UnterminatedField", 1044, "printer", "C:\\job\\hdr.tmp", false},
                      HeaderCase{"JobIdWithABlank", 1044, "jobid:1 2", "C:\\job\\hdr.tmp", false},
                      HeaderCase{"JobIdWithAPath", 1044, "jobid:..\\1", "C:\\job\\hdr.tmp", false},
                      HeaderCase{"EmptyJobId", 1044, "jobid:", "C:\\job\\hdr.tmp", false},
                      HeaderCase{"Missing", 1044, "", "C:\\job\\none.tmp", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReplaySteps, EntriesThatNameAnotherFolderAreRefusedAndNothingIsDeleted) {
  WriteFile(HostPath("C:\\x.tmp"), "not the job's");
  for (const char* entry : {"..\\x", "../x", "C:\\x", "..", "a:b"}) {
    SCOPED_TRACE(entry);
    // The list, the flags and the read position all carry over from the round before, so each
    // round resets them.
    std::memset(app_.pPageList, 0, KL_PAGELIST_SIZE);
    app_.dwFlags = KLRR_APP_TAKEN_OVER | KLRR_APP_MESSAGE_SHOWN;
    app_.pJob->dwNext = 0;
    Entries(std::string(entry) + '\0' + "END" + '\0');
    EXPECT_EQ(klrr::GetNextPageFile(&app_), 0);
    // An ordinary END also returns 0; only the error flag tells a refusal from the end of the job.
    EXPECT_TRUE(app_.dwFlags & KLRR_APP_ERROR);
    klrr::Sweep(&app_);
    EXPECT_TRUE(Exists("C:\\x.tmp"));
  }
  // With the folder and ".tmp" a name may make 259 characters, not 260.
  for (DWORD n : {248u, 249u}) {
    SCOPED_TRACE(n);
    // "C:\job\" is 7 characters and ".tmp" is 4: 248 makes 259, which with the NUL fills the 260
    // of MAX_PATH, and 249 is one too many.
    const std::string name(n, 'n');
    // The file exists for both lengths, so the longer name is refused for its length and not for a
    // missing file.
    WriteFile(HostPath("C:\\job\\" + name + ".tmp"), "");
    std::memset(app_.pPageList, 0, KL_PAGELIST_SIZE);
    app_.dwFlags = KLRR_APP_TAKEN_OVER | KLRR_APP_MESSAGE_SHOWN;
    app_.pJob->dwNext = 0;
    Entries(name + '\0');
    EXPECT_EQ(klrr::GetNextPageFile(&app_), n == 248 ? 1 : 0);
    EXPECT_EQ((app_.dwFlags & KLRR_APP_ERROR) != 0, n == 249);
  }
}

TEST_F(ReplaySteps, EntryCountsOnceItsFirstByteIsWritten) {
  // The explicit length is needed because the text starts with a NUL. The rest of the entry is in
  // place, but its first byte is still zero.
  Entries(std::string("\0age\0", 5));
  EXPECT_EQ(klrr::GetNextPageFile(&app_), -1);
  EXPECT_EQ(app_.pJob->dwEntries, 0u);
  WriteFile(HostPath("C:\\job\\page.tmp"), "");
  app_.pPageList[0] = 'p';
  // No part is bound yet: the page is passed over and left to the sweep.
  EXPECT_EQ(klrr::GetNextPageFile(&app_), 1);
  EXPECT_EQ(app_.pJob->dwEntries, 1u);
  // Four characters and the NUL: the next entry starts at offset 5.
  EXPECT_EQ(app_.pJob->dwNext, 5u);
  EXPECT_EQ(klrr::GetNextPageFile(&app_), -1);
  // Writes the same first five bytes again, so END lands at offset 5, where the reader now stands.
  Entries(std::string("page\0END\0", 9));
  EXPECT_EQ(klrr::GetNextPageFile(&app_), 0);
  EXPECT_FALSE(app_.dwFlags & KLRR_APP_ERROR);
  // The sweep deletes the page file although its entry was already taken from the list.
  klrr::Sweep(&app_);
  EXPECT_FALSE(Exists("C:\\job\\page.tmp"));
}

TEST_F(ReplaySteps, ListWithoutATerminatedEntryStopsTheJob) {
  app_.dwFlags |= KLRR_APP_MESSAGE_SHOWN;
  // No NUL anywhere, so the search for the end of the entry has to stop at the end of the list.
  std::memset(app_.pPageList, 'a', KL_PAGELIST_SIZE);
  EXPECT_EQ(klrr::GetNextPageFile(&app_), 0);
  EXPECT_TRUE(app_.dwFlags & KLRR_APP_ERROR);
  klrr::Sweep(&app_);  // returns: no entry ends within the list
}

TEST_F(ReplaySteps, PageFileStillBeingWrittenIsTakenOnceClosed) {
  // Share mode 0 keeps others from opening the file until this handle is closed, as with a page
  // still being written.
  HANDLE writer = CreateFileA("C:\\job\\p.tmp", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  Entries(std::string("p\0", 2));
  EXPECT_EQ(klrr::GetNextPageFile(&app_), -1);
  EXPECT_EQ(app_.pJob->dwEntries, 0u);
  // The position must not move, or the next call would skip this page instead of trying it again.
  EXPECT_EQ(app_.pJob->dwNext, 0u);
  CloseHandle(writer);
  EXPECT_EQ(klrr::GetNextPageFile(&app_), 1);
  EXPECT_EQ(app_.pJob->dwEntries, 1u);
}

TEST_F(ReplaySteps, RecordWhoseExtraBytesDoNotFillItsFileIsRefused) {
  app_.dwFlags |= KLRR_APP_MESSAGE_SHOWN;
  StartDocRecord r = {};
  r.wKind = KLJR_STARTDOC;
  // The record promises 10 bytes after its fixed part; the files below carry 5, too few, and 11,
  // one too many.
  r.dwExtraSize = 10;
  for (size_t extra : {5u, 11u}) {
    // Cleared so that the second size has to raise the error by itself.
    app_.dwFlags &= ~KLRR_APP_ERROR;
    WriteFile(HostPath("C:\\job\\r.tmp"), std::string(reinterpret_cast<const char*>(&r), sizeof r) +
                                              std::string(extra, 'e'));
    HANDLE f = CreateFileA("C:\\job\\r.tmp", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(klrr::InitMode(&app_, f)) << extra;
    EXPECT_TRUE(app_.dwFlags & KLRR_APP_ERROR);
    EXPECT_EQ(app_.pJob->dwMode, 0u);
    CloseHandle(f);
  }
}

// A BitBltRecord's head as the sweep reads it: kind 0x0501 at 0, the bitmap
// ObjectRef at 18, the side file's name from 56.
std::string BitBlt(const std::string& name, LONG ref) {
  std::string r(56, '\0');
  const WORD kind = 0x0501;
  std::memcpy(&r[0], &kind, 2);
  // Offset 18 is not a multiple of four, so the value is copied as bytes and not stored through a
  // LONG pointer.
  std::memcpy(&r[18], &ref, 4);
  return r + name + '\0';
}

TEST_F(ReplaySteps, SweepDeletesTheSideFilesOfTheJobFolderOnly) {
  CreateDirectoryA("C:\\other", nullptr);
  for (const char* f : {"C:\\job\\~KLJ0001.TMP", "C:\\other\\~KLJ0002.TMP", "C:\\job\\~KLJ0003.TMP",
                        "C:\\job\\~KLJ0004.TMP"})
    WriteFile(HostPath(f), "side");
  // The seven bytes of "journal" put the first record at offset 7 and the second at 83 (7 + 56 +
  // 19 + the NUL), so records have to be found at odd offsets too.
  WriteFile(HostPath("C:\\job\\page.tmp"),
            "journal" + BitBlt("C:\\job\\~KLJ0001.TMP", KLJ_REF_SIDEFILE) +
                BitBlt("C:\\other\\~KLJ0002.TMP", KLJ_REF_SIDEFILE) + BitBlt("C:\\job\\~KLJ0003.TMP", 0) +
                BitBlt("C:\\job\\sub\\..\\~KLJ0004.TMP", KLJ_REF_SIDEFILE) + "end");
  klrr::SweepPageFile(app_.pJob, "C:\\job\\page.tmp");
  EXPECT_FALSE(Exists("C:\\job\\page.tmp"));
  EXPECT_FALSE(Exists("C:\\job\\~KLJ0001.TMP"));
  EXPECT_TRUE(Exists("C:\\other\\~KLJ0002.TMP")) << "outside the job folder";
  EXPECT_TRUE(Exists("C:\\job\\~KLJ0003.TMP")) << "not a side-file reference";
  // The path resolves to a file in the job folder, yet it is left alone, because what follows the
  // folder is not a plain base name.
  EXPECT_TRUE(Exists("C:\\job\\~KLJ0004.TMP")) << "a path that leaves the folder and comes back";
}

}  // namespace

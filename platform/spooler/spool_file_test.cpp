// The spool file's page marks and its reader: chunks and marks written by a job
// come back in order through the reader, and damaged files (hand-made bytes) are
// refused at the first bad length.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <windows.h>

#include "klroot.h"

namespace {

// Runs the reader against two sources: spool files that a real print job leaves behind, and files
// built byte by byte with one thing wrong. SetUp installs the printer the job tests open, while
// Make and Chunk build headers and chunks whose fields may contradict the bytes that follow. Chunk
// also builds the expected bytes for the job tests, so writer and reader are held to the same
// layout.
class SpoolFile : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    KL_PRINTER_SETUP s = {};
    s.pPrinterName = "Spool Reader";
    s.pDriverName = "Some Driver";
    ASSERT_TRUE(KLSpoolInstallPrinter(&s));
  }
  // A file of a 16-byte header and the given body, under C:\t.spl.
  std::string Make(const std::string& body, DWORD magic = KL_SPOOL_FILE_MAGIC, WORD version = 1,
                   WORD size = 16) {
    // Magic at 0, version at 4, header size at 6, job id at 8, and the last four bytes stay zero.
    // The header is 16 bytes long whatever size claims, which lets a test state a wrong one.
    std::string f(16, '\0');
    std::memcpy(&f[0], &magic, 4);
    std::memcpy(&f[4], &version, 2);
    std::memcpy(&f[6], &size, 2);
    DWORD job = 77;
    std::memcpy(&f[8], &job, 4);
    WriteFile(HostPath("C:\\t.spl"), f + body);
    return "C:\\t.spl";
  }
  // A given len goes into the header in place of the data's true length, to forge a bad chunk. The
  // default 0xFFFFFFFF stands for "use the true length", so that one value can't be forged.
  static std::string Chunk(DWORD tag, const std::string& data, DWORD len = 0xFFFFFFFFu) {
    std::string c(8, '\0');
    DWORD n = len == 0xFFFFFFFFu ? static_cast<DWORD>(data.size()) : len;
    std::memcpy(&c[0], &tag, 4);
    std::memcpy(&c[4], &n, 4);
    return c + data;
  }
  static std::string U32(DWORD v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
};

TEST_F(SpoolFile, JobChunksAndPageMarksReadBack) {
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("Spool Reader"), &h, nullptr));
  char doc[] = "d";
  DOC_INFO_1A di = {doc, nullptr, nullptr};
  DWORD job = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&di));
  ASSERT_NE(job, 0u);
  DWORD w;
  // Written before any page is started, so it must come out as a data chunk ahead of the first
  // page mark.
  ASSERT_TRUE(EngWritePrinter(h, const_cast<char*>("head"), 4, &w));
  ASSERT_TRUE(StartPagePrinter(h));
  ASSERT_TRUE(EngWritePrinter(h, const_cast<char*>("p1"), 2, &w));
  ASSERT_TRUE(EndPagePrinter(h));
  // A page without data still leaves both of its marks, with page number 2.
  ASSERT_TRUE(StartPagePrinter(h));
  ASSERT_TRUE(EndPagePrinter(h));
  ASSERT_TRUE(EngWritePrinter(h, nullptr, 0, &w));  // an empty write makes no chunk
  ASSERT_TRUE(EndDocPrinter(h));
  EXPECT_FALSE(StartPagePrinter(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
  char path[MAX_PATH];
  // The path is asked for through the printer handle, so this has to come before ClosePrinter.
  ASSERT_TRUE(KLSpoolGetSpoolFile(h, path, sizeof path));
  ClosePrinter(h);
  // The file's bytes as the format describes them.
  std::string want = Chunk(1, "head") + Chunk(2, U32(1)) + Chunk(1, "p1") + Chunk(3, U32(1)) + Chunk(2, U32(2)) +
                     Chunk(3, U32(2)) + Chunk(KL_SPOOL_CHUNK_DOC_END, "");
  std::string bytes = ReadFile(HostPath(path));
  // Each chunk is 8 bytes plus its data: 12 + 12 + 10 + 12 + 12 + 12 + 8 = 78, so the whole file
  // has 94 bytes.
  ASSERT_EQ(bytes.size(), 16 + want.size());
  EXPECT_EQ(bytes.substr(16), want);

  DWORD id = 0;
  HANDLE f = KLSpoolFileOpen(path, &id);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(id, job);
  struct Want {
    DWORD tag;
    DWORD page;
    // Null for page marks, whose data is checked through the page number instead; the end mark
    // expects an empty string.
    const char* data;
  } wants[] = {{1, 0, "head"}, {2, 1, nullptr}, {1, 0, "p1"}, {3, 1, nullptr}, {2, 2, nullptr}, {3, 2, nullptr},
               {KL_SPOOL_CHUNK_DOC_END, 0, ""}};
  // The second pass shows that a rewind after the regular end gives the same chunks at the same
  // offsets.
  for (int pass = 0; pass < 2; ++pass) {
    DWORD offset = 16;
    for (const Want& w : wants) {
      KL_SPOOL_CHUNK c;
      ASSERT_TRUE(KLSpoolFileReadChunk(f, &c));
      EXPECT_EQ(c.Tag, w.tag);
      EXPECT_EQ(c.Page, w.page);
      EXPECT_EQ(c.Offset, offset);
      if (w.data) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.pData), c.cbData), w.data);
      }
      // The first chunk, "head", lies at 16, so the next one is expected at 16 + 8 + 4 = 28.
      offset += 8 + c.cbData;
    }
    KL_SPOOL_CHUNK c;
    EXPECT_FALSE(KLSpoolFileReadChunk(f, &c));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    ASSERT_TRUE(KLSpoolFileRewind(f));
  }
  EXPECT_TRUE(KLSpoolFileClose(f));
  // The first close ended the handle, so a second one must fail.
  EXPECT_FALSE(KLSpoolFileClose(f));
}

// Runs the same job twice, once ended and once aborted. The data chunk stays in the file both
// times, so the end mark alone tells a finished job from one cut short.
TEST_F(SpoolFile, OnlyAJobEndedByEndDocHasItsEndMark) {
  for (bool ended : {true, false}) {
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("Spool Reader"), &h, nullptr));
    char doc[] = "d";
    DOC_INFO_1A di = {doc, nullptr, nullptr};
    ASSERT_NE(StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&di)), 0u);
    DWORD w;
    ASSERT_TRUE(EngWritePrinter(h, const_cast<char*>("data"), 4, &w));
    ASSERT_TRUE(ended ? EndDocPrinter(h) : AbortPrinter(h));
    char path[MAX_PATH];
    ASSERT_TRUE(KLSpoolGetSpoolFile(h, path, sizeof path));
    ClosePrinter(h);
    EXPECT_EQ(ReadFile(HostPath(path)).substr(16), Chunk(1, "data") + (ended ? Chunk(KL_SPOOL_CHUNK_DOC_END, "") : ""));
  }
}

TEST_F(SpoolFile, DamagedHeadersAreRefused) {
  struct Case {
    const char* name;
    DWORD magic;
    // A size of 15 is below the 16-byte minimum, and 40 points past the end of a file that holds
    // nothing but its 16-byte header.
    WORD version, size;
  } cases[] = {{"magic", 0x12345678u, 1, 16}, {"version", KL_SPOOL_FILE_MAGIC, 2, 16},
               {"small header", KL_SPOOL_FILE_MAGIC, 1, 15}, {"header past end", KL_SPOOL_FILE_MAGIC, 1, 40}};
  for (const Case& c : cases) {
    std::string p = Make("", c.magic, c.version, c.size);
    EXPECT_EQ(KLSpoolFileOpen(p.c_str(), nullptr), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << c.name;
  }
  // Four bytes are too few for a header, so the file is refused before any field is looked at.
  WriteFile(HostPath("C:\\short.spl"), "KLSF");
  EXPECT_EQ(KLSpoolFileOpen("C:\\short.spl", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  // A file that doesn't exist has its own error, distinct from that of a damaged one.
  EXPECT_EQ(KLSpoolFileOpen("C:\\none.spl", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(SpoolFile, BadChunksStopTheReaderAfterTheGoodOnes) {
  struct Case {
    const char* name;
    // The bytes placed after one good chunk. The first case claims 4 bytes but has 3, the second
    // stops after 5 of the header's 8, and the last has a length that would wrap to 0 if 8 were
    // added in 32 bits.
    std::string bad;
  } cases[] = {{"length past end", Chunk(1, "abc", 4)},
               {"truncated header", std::string("\x01\x00\x00\x00\x02", 5)},
               {"mark of 2 bytes", Chunk(2, "ab")},
               {"length near 4 GiB", Chunk(1, "", 0xFFFFFFF8u)}};
  for (const Case& c : cases) {
    // Opening succeeds although the body is damaged, because only the header is examined then; the
    // fault shows when the reader reaches the bad chunk.
    HANDLE f = KLSpoolFileOpen(Make(Chunk(1, "ok") + c.bad).c_str(), nullptr);
    ASSERT_NE(f, nullptr) << c.name;
    KL_SPOOL_CHUNK k;
    ASSERT_TRUE(KLSpoolFileReadChunk(f, &k)) << c.name;
    EXPECT_EQ(k.cbData, 2u);
    EXPECT_FALSE(KLSpoolFileReadChunk(f, &k)) << c.name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << c.name;
    EXPECT_FALSE(KLSpoolFileReadChunk(f, &k)) << c.name;  // stays stopped
    KLSpoolFileClose(f);
  }
  // A reserved tag is handed on as it is.
  HANDLE f = KLSpoolFileOpen(Make(Chunk(9, "zz")).c_str(), nullptr);
  KL_SPOOL_CHUNK k;
  // The length rule for marks doesn't apply to tag 9, so its two bytes of data are accepted.
  ASSERT_TRUE(KLSpoolFileReadChunk(f, &k));
  EXPECT_EQ(k.Tag, 9u);
  KLSpoolFileClose(f);
}

}  // namespace

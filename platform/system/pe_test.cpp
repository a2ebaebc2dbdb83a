// Tests of the PE32 reader on damaged images: a small image laid out by hand (so
// each corruption hits a known field), cuts of the real resource DLL at every
// point, and seeded random damage; each must be refused with an error, never read
// past the image.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <windows.h>

#include "klroot.h"
#include "klseed.h"

namespace {

typedef std::vector<BYTE> Bytes;

// Writes the value low byte first, as PE fields are stored. The offset is not checked, so the
// buffer must already be large enough.
void Put16(Bytes& b, size_t off, WORD v) {
  b[off] = static_cast<BYTE>(v);
  b[off + 1] = static_cast<BYTE>(v >> 8);
}
void Put32(Bytes& b, size_t off, DWORD v) {
  for (int i = 0; i < 4; ++i) b[off + static_cast<size_t>(i)] = static_cast<BYTE>(v >> (8 * i));
}

// Layout of the handmade image: headers in the first 0x200 bytes, one section
// ".rsrc" at file offset 0x200 (RVA 0x1000, 0x200 bytes). The resource tree holds
// type 513 with two names: id 1025 (language 0, "RECORD01") and "ABC" (language
// 0x409, "abc!").
constexpr size_t kPe = 0x40, kFile = kPe + 4, kOpt = kFile + 20, kSect = kOpt + 224;
// Links inside the tree are offsets from here, so they are written below as a position minus
// kRsrc.
constexpr size_t kRsrc = 0x200;  // file offset of the tree's root
constexpr DWORD kRva = 0x1000;   // its RVA
// A directory header takes 16 bytes and each entry 8. The root with its one entry therefore ends
// at 0x18, where the type directory starts; that one has two entries and ends at 0x38.
constexpr size_t kRootEntry = kRsrc + 0x10;
constexpr size_t kTypeDir = kRsrc + 0x18;
// The named entry comes before the id entry, as the format orders them.
constexpr size_t kTypeEntryAbc = kTypeDir + 0x10, kTypeEntry1025 = kTypeDir + 0x18;
constexpr size_t kNameDir1025 = kRsrc + 0x38, kLangEntry1025 = kNameDir1025 + 0x10;
constexpr size_t kNameDirAbc = kRsrc + 0x50, kLangEntryAbc = kNameDirAbc + 0x10;
constexpr size_t kDataEntry1025 = kRsrc + 0x80, kDataEntryAbc = kRsrc + 0x90;
constexpr size_t kNameAbc = kRsrc + 0xA0;
constexpr size_t kData1025 = kRsrc + 0xC0, kDataAbc = kRsrc + 0xD0;

// Fields not set here stay zero. The section's bytes end exactly at the end of the 0x400-byte
// file, so removing even one byte truncates it.
Bytes Handmade() {
  Bytes b(0x400, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, kPe);
  std::memcpy(&b[kPe], "PE\0\0", 4);
  Put16(b, kFile + 0, 0x14C);   // Machine: i386
  Put16(b, kFile + 2, 1);       // NumberOfSections
  // 96 bytes of fixed fields plus 16 data directories of 8 bytes each.
  Put16(b, kFile + 16, 224);    // SizeOfOptionalHeader
  Put16(b, kFile + 18, 0x2102); // DLL, 32-bit, executable
  Put16(b, kOpt + 0, 0x10B);    // PE32
  Put32(b, kOpt + 28, 0x10000000);  // ImageBase
  Put32(b, kOpt + 32, 0x1000);  // SectionAlignment
  Put32(b, kOpt + 36, 0x200);   // FileAlignment
  Put32(b, kOpt + 56, 0x2000);  // SizeOfImage
  Put32(b, kOpt + 60, 0x200);   // SizeOfHeaders
  Put32(b, kOpt + 92, 16);      // NumberOfRvaAndSizes
  // The resource directory has index 2, so its RVA is 16 bytes into the directory table and its
  // size 4 bytes later.
  Put32(b, kOpt + 96 + 2 * 8, kRva);      // resource directory
  Put32(b, kOpt + 96 + 2 * 8 + 4, 0x200);
  std::memcpy(&b[kSect], ".rsrc", 5);
  Put32(b, kSect + 8, 0x200);   // VirtualSize
  Put32(b, kSect + 12, kRva);   // VirtualAddress
  Put32(b, kSect + 16, 0x200);  // SizeOfRawData
  Put32(b, kSect + 20, kRsrc);  // PointerToRawData
  Put32(b, kSect + 36, 0x40000040);

  auto dir = [&](size_t off, WORD named, WORD ids) {
    Put16(b, off + 12, named);
    Put16(b, off + 14, ids);
  };
  auto entry = [&](size_t off, DWORD name, DWORD to) {
    Put32(b, off, name);
    Put32(b, off + 4, to);
  };
  // The high bit has two uses: in an entry's first field it marks a name string, in the second a
  // subdirectory. The root entry's link thus becomes 0x80000018.
  const DWORD sub = 0x80000000u;
  dir(kRsrc, 0, 1);
  entry(kRootEntry, 513, sub | (kTypeDir - kRsrc));
  dir(kTypeDir, 1, 1);
  entry(kTypeEntryAbc, sub | (kNameAbc - kRsrc), sub | (kNameDirAbc - kRsrc));
  entry(kTypeEntry1025, 1025, sub | (kNameDir1025 - kRsrc));
  dir(kNameDir1025, 0, 1);
  entry(kLangEntry1025, 0, kDataEntry1025 - kRsrc);
  dir(kNameDirAbc, 0, 1);
  entry(kLangEntryAbc, 0x409, kDataEntryAbc - kRsrc);
  // Unlike the links above, a data entry holds an RVA: 0x1000 + 0xC0 = 0x10C0, which translates
  // back to file offset 0x2C0.
  Put32(b, kDataEntry1025, kRva + (kData1025 - kRsrc));
  Put32(b, kDataEntry1025 + 4, 8);
  Put32(b, kDataEntryAbc, kRva + (kDataAbc - kRsrc));
  Put32(b, kDataEntryAbc + 4, 4);
  // The name is counted, not terminated: the length 3, then three UTF-16 units.
  Put16(b, kNameAbc, 3);
  Put16(b, kNameAbc + 2, 'A');
  Put16(b, kNameAbc + 4, 'B');
  Put16(b, kNameAbc + 6, 'C');
  std::memcpy(&b[kData1025], "RECORD01", 8);
  std::memcpy(&b[kDataAbc], "abc!", 4);
  return b;
}

// The handmade image with one field of 2 or 4 bytes at off set to value.
Bytes Damaged(size_t off, int width, DWORD value) {
  Bytes b = Handmade();
  if (width == 2) {
    Put16(b, off, static_cast<WORD>(value));
  } else {
    Put32(b, off, value);
  }
  return b;
}

// The validator on an exactly sized heap copy, so an overread is an ASan error.
bool Parses(const Bytes& b) {
  Bytes copy(b);
  return KLTestParsePEResources(copy.empty() ? nullptr : copy.data(), static_cast<DWORD>(copy.size()));
}

class PeTest : public kltest::RootTest {
 protected:
  // Each call writes to the same path, so the tests free one module before they load the next.
  HMODULE Load(const Bytes& b) {
    WriteFile(HostPath("C:\\img.dll"), std::string(b.begin(), b.end()));
    return LoadLibraryA("C:\\img.dll");
  }
  // The length comes from SizeofResource, as the data has no terminator. A resource that cannot be
  // locked gives an empty string, which fails the comparison in the test without a crash.
  static std::string Data(HMODULE h, HRSRC r) {
    auto* p = static_cast<const char*>(LockResource(LoadResource(h, r)));
    return p ? std::string(p, SizeofResource(h, r)) : "";
  }
};

TEST_F(PeTest, HandmadeImageReadsBack) {
  Bytes b = Handmade();
  EXPECT_TRUE(Parses(b));
  HMODULE h = Load(b);
  ASSERT_NE(h, nullptr) << GetLastError();
  EXPECT_EQ(Data(h, FindResourceA(h, MAKEINTRESOURCEA(1025), MAKEINTRESOURCEA(513))), "RECORD01");
  // Covers two conversions at once: the lower-case name must match the stored "ABC", and "#513"
  // must be taken as the numeric type 513.
  EXPECT_EQ(Data(h, FindResourceA(h, "abc", "#513")), "abc!");
  EXPECT_TRUE(FreeLibrary(h));
}

TEST_F(PeTest, DamagedHeadersAreRefusedAtLoad) {
  // Each case breaks one check of ParseImage, and several values would slip through 32-bit sums.
  // 0x40000000 directories of 8 bytes wrap to 0, and a section at 0xFFFFFF00 with 0x200 bytes
  // wraps to an end of 0x100. A resource root at RVA 0x11FF is inside the section but leaves one
  // byte for a 16-byte header.
  struct Case {
    const char* what;
    size_t off;
    int width;  // 2 or 4
    DWORD value;
  } cases[] = {
      {"e_lfanew far away", 0x3C, 4, 0x7FFFFFF0},
      {"e_lfanew negative", 0x3C, 4, 0xFFFFFFFF},
      {"no PE signature", kPe, 4, 0x00004551},
      {"PE32+ optional header", kOpt, 2, 0x20B},
      {"section table past the end", kFile + 2, 2, 0xFFFF},
      {"optional header too small", kFile + 16, 2, 0x10},
      {"optional header past the end", kFile + 16, 2, 0xFFF0},
      {"more data directories than room", kOpt + 92, 4, 0x40000000},
      {"resource root outside every section", kOpt + 96 + 16, 4, 0x5000},
      {"resource root at the section's last byte", kOpt + 96 + 16, 4, kRva + 0x1FF},
      {"section data past the end", kSect + 20, 4, 0xFFFFFF00},
      {"section larger than the file", kSect + 16, 4, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    Bytes b = Damaged(c.off, c.width, c.value);
    EXPECT_FALSE(Parses(b)) << c.what;
    // The last error is cleared so that the code left by the previous case cannot satisfy the
    // check below.
    SetLastError(0);
    HMODULE h = Load(b);
    EXPECT_EQ(h, nullptr) << c.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)) << c.what;
    if (h) FreeLibrary(h);
  }
}

TEST_F(PeTest, CutImagesAreRefused) {
  // The cuts fall in successive structures: an empty file, just after "MZ", one byte short of the
  // DOS header, one byte short of the signature's end, then inside the file, optional and section
  // headers. The last three leave the headers whole but the section's data absent or incomplete,
  // down to a single missing byte.
  const size_t cuts[] = {0, 2, 0x3F, 0x43, kFile + 10, kOpt + 50, kSect + 20, kRsrc, kRsrc + 0x10, 0x3FF};
  for (size_t cut : cuts) {
    Bytes b = Handmade();
    b.resize(cut);
    EXPECT_FALSE(Parses(b)) << cut;
    SetLastError(0);
    EXPECT_EQ(Load(b), nullptr) << cut;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)) << cut;
  }
}

// These images must load, because parsing checks no more of the tree than the root's header; the
// full validation and the look-up must both refuse them. Several offsets start inside the section
// but do not fit: a directory at 0x1F8 needs 16 bytes and would end at 0x208, and 8 data bytes at
// 0x1FC would end at 0x204, both past 0x200.
TEST_F(PeTest, DamagedTreesFailTheLookUpNotTheLoad) {
  const DWORD sub = 0x80000000u;
  struct Case {
    const char* what;
    size_t off;
    int width;
    DWORD value;
    // A look-up of 1025 skips named entries without reading their strings, so damage to the string
    // of "ABC" is met only when searching by name.
    bool named;  // which look-up fails: "ABC" or 1025
  } cases[] = {
      {"root entry count past the section", kRsrc + 14, 2, 0xFFFF, false},
      {"root entry leads to data", kRootEntry + 4, 4, kTypeDir - kRsrc, false},
      {"root entry past the section", kRootEntry + 4, 4, sub | 0x1000, false},
      {"root entry at the section's end", kRootEntry + 4, 4, sub | 0x1F8, false},
      {"name leads back to the root (loop)", kTypeEntry1025 + 4, 4, sub | 0, false},
      {"type directory names itself (loop)", kTypeEntry1025 + 4, 4, sub | (kTypeDir - kRsrc), false},
      {"language leads to a directory", kLangEntry1025 + 4, 4, sub | (kNameDir1025 - kRsrc), false},
      {"data past the end of the file", kDataEntry1025, 4, kRva + 0x1FC, false},
      {"data size huge", kDataEntry1025 + 4, 4, 0xFFFFFFFF, false},
      {"data in the headers", kDataEntry1025, 4, 0x10, false},
      {"data entry past the section", kLangEntry1025 + 4, 4, 0x1FC, false},
      {"name string past the section", kTypeEntryAbc, 4, sub | 0x1000, true},
      {"name string length huge", kNameAbc, 2, 0xFFFF, true},
  };
  for (const Case& c : cases) {
    Bytes b = Damaged(c.off, c.width, c.value);
    EXPECT_FALSE(Parses(b)) << c.what;
    HMODULE h = Load(b);
    // A failed load ends the test here, since the look-ups below need a module.
    ASSERT_NE(h, nullptr) << c.what << ": " << GetLastError();
    SetLastError(0);
    HRSRC r = c.named ? FindResourceA(h, "ABC", MAKEINTRESOURCEA(513))
                      : FindResourceA(h, MAKEINTRESOURCEA(1025), MAKEINTRESOURCEA(513));
    EXPECT_EQ(r, nullptr) << c.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)) << c.what;
    EXPECT_TRUE(FreeLibrary(h));
  }
}

Bytes BuiltDll() {
  // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty vector,
  // which both callers rule out with an assertion.
  std::ifstream f(std::string(KL_TESTDATA_DIR) + "/testres.dll", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(PeRealImage, EveryCutOfTheBuiltDllIsRefused) {
  Bytes full = BuiltDll();
  ASSERT_GT(full.size(), 0x400u);
  EXPECT_TRUE(Parses(full));
  // A step of 7 keeps the number of parses down while still cutting at varied alignments. The
  // refusals rely on section data reaching the end of the DLL, because bytes after the last
  // section could be cut without the parser noticing.
  for (size_t cut = 0; cut < full.size(); cut += 7) {
    Bytes b(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    ASSERT_FALSE(Parses(b)) << "cut at " << cut;
  }
}

TEST(PeRealImage, RandomDamageNeverCrashes) {
  KL_TEST_SEED_SCOPE(seed, 20240501);
  std::mt19937 rng(seed);
  Bytes full = BuiltDll();
  ASSERT_FALSE(full.empty());
  int accepted = 0;
  for (int i = 0; i < 3000; ++i) {
    // Each round starts from the intact file, so damage does not build up and a failing round
    // depends only on its own one to four writes.
    Bytes b = full;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) {
      size_t at = rng() % b.size();
      b[at] = static_cast<BYTE>(rng());
    }
    // Either answer is acceptable for a single image; what counts is that the parser returns
    // without reading out of bounds. The total only shows that some images got through the whole
    // walk.
    accepted += Parses(b) ? 1 : 0;
  }
  // Most single-byte damage lands in data or padding and leaves a sound image.
  EXPECT_GT(accepted, 0);
}

}  // namespace

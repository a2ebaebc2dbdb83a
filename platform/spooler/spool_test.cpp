// The spooler stand-in: printers read back through GetPrinter/GetPrinterDriver with
// the exact size protocol, printer data, forms, jobs and their port and spool files
// (read with decoders written here from the documented file layouts), write faults.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include "klroot.h"

namespace {

// Fixture for the spooler tests. Each test starts with one installed printer, KOLVA KL-C100 on
// LPT1:, whose devmode is dm_; a test opens handles with Open, calls the printing functions on
// them and checks the results against dm_ and the strings given in Install. Tests that look behind
// the calls read the stored files through HostPath and compare the bytes.
class Spool : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    // The A calls are checked against converted strings, so the code page is fixed before the
    // printer is installed; TearDown passes 0 once the test is over.
    KLTestSetACP(1252);
    // Zeroes the unset fields and the padding too, because the devmode is later compared as raw
    // bytes and not field by field.
    memset(&dm_, 0, sizeof dm_);
    const char16_t dev[] = u"KOLVA KL-C100";
    // sizeof dev counts the terminating NUL: 13 characters and the NUL make 28 bytes of the 64 in
    // dmDeviceName.
    memcpy(dm_.pub.dmDeviceName, dev, sizeof dev);
    dm_.pub.dmSpecVersion = DM_SPECVERSION;
    dm_.pub.dmDriverVersion = 0x110;
    dm_.pub.dmSize = sizeof(DEVMODEW);
    dm_.pub.dmDriverExtra = sizeof dm_.priv;
    dm_.pub.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_FORMNAME;
    dm_.pub.dmOrientation = DMORIENT_PORTRAIT;
    dm_.pub.dmPaperSize = DMPAPER_A4;
    // Six bytes are 'A', '4' and the NUL at two bytes each.
    memcpy(dm_.pub.dmFormName, u"A4", 6);
    // The pattern starts 1, 8, 15 and repeats only after 256 bytes, since 7 is odd, so private
    // bytes that are shifted, cut or zeroed show up in a memcmp.
    for (size_t i = 0; i < sizeof dm_.priv; ++i) dm_.priv[i] = static_cast<BYTE>(i * 7 + 1);
    // Must come after dm_ is filled, as Install hands over its address. A fatal failure here makes
    // gtest skip the test body.
    ASSERT_TRUE(Install("KOLVA KL-C100", "LPT1:"));
  }
  // Runs after a failed test as well. The write fault is set by printer name and not by handle, so
  // closing the handles is no substitute for clearing it here; otherwise a test that stopped early
  // could pass its fault on to the next one.
  void TearDown() override {
    KLTestSetACP(0);
    KLTestSetPrinterWriteFault("KOLVA KL-C100", KL_WRITEFAULT_NONE, 0);
    RootTest::TearDown();
  }
  // Flags stays 0, without KL_SETUP_REPLACE, so installing a name a second time fails with
  // ERROR_PRINTER_ALREADY_EXISTS. Share name, location and the other strings not set here stay
  // null, and the level-2 test relies on that.
  BOOL Install(const char* name, const char* port) {
    KL_PRINTER_SETUP s = {};
    s.pPrinterName = name;
    s.pDriverName = "KOLVA KL Driver";
    s.pPortName = port;
    s.pDriverPath = "C:\\WINNT\\system32\\spool\\DRIVERS\\W32X86\\2\\klcgdi.dll";
    s.pDataFile = "C:\\WINNT\\system32\\spool\\DRIVERS\\W32X86\\2\\KLC100.INI";
    s.pConfigFile = "C:\\WINNT\\system32\\spool\\DRIVERS\\W32X86\\2\\klcprops.dll";
    // The blanks at both ends must come back unchanged; a store that trims its values would fail
    // the level-2 test.
    s.pComment = "  colour page printer  ";
    s.pDevMode = &dm_.pub;
    return KLSpoolInstallPrinter(&s);
  }
  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. A failed open is
  // therefore only recorded, and the test goes on with whatever h holds. The caller closes the
  // handle.
  HANDLE Open(const char* name = "KOLVA KL-C100") {
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterA(const_cast<LPSTR>(name), &h, nullptr));
    return h;
  }
  // The private bytes have to follow the public part directly, because Install passes only the
  // address of pub and dmDriverExtra tells how much comes after it. BYTE needs no alignment, so
  // there is no gap: 220 + 466 = 686 bytes. The struct may be padded behind them, which is why the
  // tests compare 686 bytes and not sizeof dm_.
  struct {
    DEVMODEW pub;
    BYTE priv[466];
  } dm_;
};

// Every pointer of the result must lie inside the caller's buffer.
template <class T>
bool Inside(const std::vector<BYTE>& buf, const T* p, size_t n = 1) {
  // n counts bytes, not elements of T, and the end of the range may coincide with the end of the
  // buffer. With the default of 1 only the first byte is checked.
  auto* b = reinterpret_cast<const BYTE*>(p);
  return b >= buf.data() && b + n <= buf.data() + buf.size();
}

// Walks through the size protocol: a query without a buffer, a buffer one byte short, then exactly
// the size asked for. The last call shows that the reported size is enough, the one before it that
// it is not too large.
TEST_F(Spool, GetPrinterWInExactlyTheNeededSize) {
  HANDLE h = Open();
  DWORD need = 0;
  SetLastError(0);
  EXPECT_FALSE(GetPrinterW(h, 2, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // 686 is the whole devmode, 220 public and 466 private bytes. The size must be strictly greater,
  // since the strings need room as well.
  ASSERT_GT(need, sizeof(PRINTER_INFO_2W) + 686);

  // The fill of 0xAB shows whether a refused call wrote part of its result before it noticed that
  // the buffer was short.
  std::vector<BYTE> small(need - 1, 0xAB);
  DWORD need2 = 0;
  EXPECT_FALSE(GetPrinterW(h, 2, small.data(), need - 1, &need2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(need2, need);
  EXPECT_EQ(small, std::vector<BYTE>(need - 1, 0xAB));  // untouched

  std::vector<BYTE> buf(need);
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), need, &need2));
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
  EXPECT_EQ(std::u16string(info->pPrinterName), u"KOLVA KL-C100");
  EXPECT_EQ(std::u16string(info->pPortName), u"LPT1:");
  EXPECT_EQ(std::u16string(info->pDriverName), u"KOLVA KL Driver");
  EXPECT_EQ(std::u16string(info->pComment), u"  colour page printer  ");
  EXPECT_EQ(std::u16string(info->pDatatype), u"RAW");
  EXPECT_EQ(std::u16string(info->pPrintProcessor), u"WinPrint");
  EXPECT_EQ(info->pServerName, nullptr);
  EXPECT_EQ(info->pSecurityDescriptor, nullptr);
  ASSERT_NE(info->pDevMode, nullptr);
  EXPECT_TRUE(Inside(buf, info->pDevMode, 686));
  // The devmode holds DWORD fields, so it must start on a multiple of 4 even when strings of odd
  // length in WCHARs are packed into the same buffer.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(info->pDevMode) % 4, 0u);
  EXPECT_EQ(0, memcmp(info->pDevMode, &dm_, 686));
  // Includes strings that Install left null: they too must come back as real strings and not as
  // null pointers. The range covers the terminating NUL, at two bytes a character.
  for (LPWSTR s : {info->pPrinterName, info->pShareName, info->pPortName, info->pDriverName, info->pComment,
                   info->pLocation, info->pSepFile, info->pPrintProcessor, info->pDatatype, info->pParameters}) {
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(Inside(buf, s, (std::char_traits<char16_t>::length(s) + 1) * 2));
  }
  ClosePrinter(h);
}

// The ANSI devmode is 64 bytes shorter than the wide one, because its two names of 32 characters
// take one byte each instead of two: 220 - 64 = 156. The call has to rewrite dmSize and move the
// private bytes up to match, while the other fields keep their values.
TEST_F(Spool, GetPrinterAConvertsStringsAndDevmode) {
  HANDLE h = Open();
  DWORD need = 0;
  EXPECT_FALSE(GetPrinterA(h, 2, nullptr, 0, &need));
  std::vector<BYTE> buf(need);
  ASSERT_TRUE(GetPrinterA(h, 2, buf.data(), need, &need));
  auto* info = reinterpret_cast<PRINTER_INFO_2A*>(buf.data());
  EXPECT_STREQ(info->pPrinterName, "KOLVA KL-C100");
  ASSERT_NE(info->pDevMode, nullptr);
  const DEVMODEA* a = info->pDevMode;
  EXPECT_TRUE(Inside(buf, a, 156 + 466));
  EXPECT_STREQ(reinterpret_cast<const char*>(a->dmDeviceName), "KOLVA KL-C100");
  EXPECT_STREQ(reinterpret_cast<const char*>(a->dmFormName), "A4");
  EXPECT_EQ(a->dmSize, 156);
  EXPECT_EQ(a->dmDriverExtra, 466);
  EXPECT_EQ(a->dmPaperSize, DMPAPER_A4);
  EXPECT_EQ(a->dmFields, dm_.pub.dmFields);
  // The private bytes belong to the driver and must not be converted; they only move from offset
  // 220 to 156.
  EXPECT_EQ(0, memcmp(reinterpret_cast<const BYTE*>(a) + 156, dm_.priv, 466));
  // The buffer is large enough, so this failure can come only from the level.
  EXPECT_FALSE(GetPrinterA(h, 1, buf.data(), need, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  ClosePrinter(h);
}

// A null environment gives the x86 driver. The paths must come back as they were installed, all
// within a buffer of the size asked for.
TEST_F(Spool, DriverInfoLevel2) {
  HANDLE h = Open();
  DWORD need = 0;
  EXPECT_FALSE(GetPrinterDriverA(h, nullptr, 2, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buf(need);
  EXPECT_FALSE(GetPrinterDriverA(h, nullptr, 2, buf.data(), need - 1, &need));
  ASSERT_TRUE(GetPrinterDriverA(h, nullptr, 2, buf.data(), need, &need));
  auto* d = reinterpret_cast<DRIVER_INFO_2A*>(buf.data());
  EXPECT_EQ(d->cVersion, 2u);
  EXPECT_STREQ(d->pName, "KOLVA KL Driver");
  EXPECT_STREQ(d->pEnvironment, "Windows NT x86");
  EXPECT_STREQ(d->pDataFile, "C:\\WINNT\\system32\\spool\\DRIVERS\\W32X86\\2\\KLC100.INI");
  EXPECT_STREQ(d->pDriverPath, "C:\\WINNT\\system32\\spool\\DRIVERS\\W32X86\\2\\klcgdi.dll");
  EXPECT_STREQ(d->pConfigFile, "C:\\WINNT\\system32\\spool\\DRIVERS\\W32X86\\2\\klcprops.dll");
  EXPECT_TRUE(Inside(buf, d->pConfigFile, strlen(d->pConfigFile) + 1));
  // Environment names match without regard to case. The error about the buffer is the proof: the
  // call got past the name check and failed only for want of room, while the unknown environment
  // below fails with a different error.
  WCHAR env[] = u"windows nt x86";
  EXPECT_FALSE(GetPrinterDriverW(h, env, 2, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  WCHAR other[] = u"Windows 4.0";
  EXPECT_FALSE(GetPrinterDriverW(h, other, 2, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PRINTER_DRIVER));
  ClosePrinter(h);
}

// A printer name may hold characters that are awkward in a folder name, here a slash, a dot, a
// number sign and a trailing blank, and must still read back exactly. Only the lookup ignores
// case.
TEST_F(Spool, OpenByNameWithoutCaseAndOddCharacters) {
  HANDLE h = nullptr;
  char unknown[] = "No Such Printer";
  EXPECT_FALSE(OpenPrinterA(unknown, &h, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  HANDLE lower = Open("kolva kl-c100");
  ASSERT_NE(lower, nullptr);
  ClosePrinter(lower);
  ASSERT_TRUE(Install("Odd/Name. #2 ", "FILE:"));
  HANDLE odd = Open("Odd/Name. #2 ");
  ASSERT_NE(odd, nullptr);
  DWORD need = 0;
  GetPrinterW(odd, 2, nullptr, 0, &need);
  std::vector<BYTE> buf(need);
  ASSERT_TRUE(GetPrinterW(odd, 2, buf.data(), need, &need));
  EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pPrinterName), u"Odd/Name. #2 ");
  ClosePrinter(odd);
  EXPECT_FALSE(Install("KOLVA KL-C100", "FILE:"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_ALREADY_EXISTS));
  KL_PRINTER_SETUP bad = {};
  // A backslash is refused, as it separates server and printer in names of the form
  // \\server\printer.
  bad.pPrinterName = "a\\b";
  bad.pDriverName = "d";
  EXPECT_FALSE(KLSpoolInstallPrinter(&bad));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
}

// Reads printerdata.bin by its documented layout.
std::vector<std::pair<std::u16string, std::string>> DecodeValues(const std::string& f) {
  std::vector<std::pair<std::u16string, std::string>> out;
  // Copies instead of casting, because records are not aligned. In the persistence test the first
  // one takes 12 + 34 + 747 bytes, so the second starts at the odd offset 801.
  auto u32 = [&](size_t at) {
    uint32_t v;
    memcpy(&v, f.data() + at, 4);
    return v;
  };
  // The file starts with four bytes of magic and a count. A wrong head gives an empty list, so
  // callers check the number of values before they index it.
  if (f.size() < 8 || f.compare(0, 4, "KLPD") != 0) return out;
  size_t at = 8;
  for (uint32_t i = 0, n = u32(4); i < n; ++i) {
    // A record has a head of 12 bytes, of which the first four are skipped here, then the name and
    // the data without padding. A DWORD named "Value" takes 12 + 12 + 4 = 28 bytes, which makes a
    // file of 36 with the head. The lengths are used as they stand, so this is for well-formed
    // files only.
    uint32_t nameBytes = u32(at + 4), dataBytes = u32(at + 8);
    // nameBytes counts the terminating NUL: 12 bytes for "Value" give 12 / 2 - 1 = 5 characters.
    std::u16string name(nameBytes / 2 - 1, u'\0');
    memcpy(name.data(), f.data() + at + 12, nameBytes - 2);
    out.emplace_back(name, f.substr(at + 12 + nameBytes, dataBytes));
    at += 12 + nameBytes + dataBytes;
  }
  return out;
}

// Values must survive four things: a buffer that is too small, a name in other case, a change
// between the A and W calls, and another process. Only strings are converted between ANSI and
// wide; binary and DWORD values pass through unchanged.
TEST_F(Spool, PrinterDataSizeProtocolAndPersistence) {
  HANDLE h = Open();
  std::vector<BYTE> prop(747);
  for (size_t i = 0; i < prop.size(); ++i) prop[i] = static_cast<BYTE>(i);
  WCHAR name[] = u"KLDeviceProperty";
  ASSERT_EQ(SetPrinterDataW(h, name, REG_BINARY, prop.data(), 747), static_cast<DWORD>(ERROR_SUCCESS));

  // The nines show that a refused read leaves the buffer alone, while need still reports the full
  // size.
  BYTE four[4] = {9, 9, 9, 9};
  DWORD type = 0, need = 0;
  EXPECT_EQ(GetPrinterDataW(h, name, &type, four, 4, &need), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(need, 747u);
  EXPECT_EQ(four[0], 9);
  std::vector<BYTE> back(747);
  WCHAR lower[] = u"kldeviceproperty";
  EXPECT_EQ(GetPrinterDataW(h, lower, &type, back.data(), 747, &need), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(back, prop);

  DWORD small = 0x12345678;
  char dwName[] = "KLNumberTTSTable";
  // A DWORD has the same four bytes through the A calls; a conversion as text would change them.
  ASSERT_EQ(SetPrinterDataA(h, dwName, REG_DWORD, reinterpret_cast<BYTE*>(&small), 4), 0u);
  DWORD got = 0;
  EXPECT_EQ(GetPrinterDataA(h, dwName, &type, reinterpret_cast<BYTE*>(&got), 4, &need), 0u);
  EXPECT_EQ(got, 0x12345678u);

  char sz[] = "SPLUserModePrinterDriver";
  char dll[] = "klcspoolhook.dll";
  ASSERT_EQ(SetPrinterDataA(h, sz, REG_SZ, reinterpret_cast<BYTE*>(dll), sizeof dll), 0u);
  WCHAR wsz[] = u"SPLUserModePrinterDriver";
  WCHAR wide[32];
  EXPECT_EQ(GetPrinterDataW(h, wsz, &type, reinterpret_cast<BYTE*>(wide), sizeof wide, &need), 0u);
  // The size is that of the converted string: 17 bytes with the NUL were stored through the A
  // call, and the W call reports 34.
  EXPECT_EQ(need, sizeof dll * 2);
  EXPECT_EQ(std::u16string(wide), u"klcspoolhook.dll");
  char ansi[32];
  EXPECT_EQ(GetPrinterDataA(h, sz, &type, reinterpret_cast<BYTE*>(ansi), sizeof ansi, &need), 0u);
  EXPECT_EQ(need, sizeof dll);
  EXPECT_STREQ(ansi, "klcspoolhook.dll");

  // Has to be checked before the fork, because the child creates this very value.
  WCHAR missing[] = u"Missing";
  EXPECT_EQ(GetPrinterDataW(h, missing, &type, four, 4, &need), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // Another process sees and changes the values through the files.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child opens a handle of its own and reports through its exit status, since a gtest failure
  // recorded there would not reach the parent. _exit keeps it from running the exit handlers and
  // flushing the buffers it inherited from the parent.
  if (pid == 0) {
    HANDLE c = nullptr;
    char pn[] = "KOLVA KL-C100";
    DWORD v = 77, t, n;
    BYTE b[747];
    bool ok = OpenPrinterA(pn, &c, nullptr) && GetPrinterDataW(c, name, &t, b, 747, &n) == 0 && b[746] == 746 % 256 &&
              SetPrinterDataW(c, missing, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // h was opened before the child wrote, so this passes only if values are read afresh and not
  // kept from the time of opening.
  EXPECT_EQ(GetPrinterDataW(h, missing, &type, reinterpret_cast<BYTE*>(&got), 4, &need), 0u);
  EXPECT_EQ(got, 77u);

  auto values = DecodeValues(ReadFile(HostPath("C:\\WINNT\\system32\\spool\\printers\\KOLVA KL-C100\\printerdata.bin")));
  // The four are the three set above and the child's one. The first one set is still the first in
  // the file, so later writes did not reorder it.
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0].first, u"KLDeviceProperty");
  EXPECT_EQ(values[0].second, std::string(prop.begin(), prop.end()));
  ClosePrinter(h);
}

// Sizes are in thousandths of a millimetre: Letter is 8.5 inches wide, and 8.5 * 25400 = 215900.
struct FormCase {
  DWORD number;  // 1-based position = DMPAPER value
  const char16_t* name;
  LONG cx, cy;
};

// The position of a built-in form is its DMPAPER value less one, which callers may use as an
// index. A4 has the value 9 and sits at forms[8]; Envelope #10 has 20 and sits at [19].
TEST_F(Spool, BuiltInFormsInPaperOrder) {
  HANDLE h = Open();
  DWORD need = 0, count = 0;
  EXPECT_FALSE(EnumFormsW(h, 1, nullptr, 0, &need, &count));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buf(need);
  EXPECT_FALSE(EnumFormsW(h, 1, buf.data(), need - 1, &need, &count));
  ASSERT_TRUE(EnumFormsW(h, 1, buf.data(), need, &need, &count));
  ASSERT_EQ(count, 47u);
  auto* forms = reinterpret_cast<FORM_INFO_1W*>(buf.data());
  const FormCase cases[] = {
      {DMPAPER_LETTER, u"Letter", 215900, 279400},        {DMPAPER_LEGAL, u"Legal", 215900, 355600},
      {DMPAPER_EXECUTIVE, u"Executive", 184150, 266700},  {DMPAPER_A3, u"A3", 297000, 420000},
      {DMPAPER_A4, u"A4", 210000, 297000},                {DMPAPER_A5, u"A5", 148000, 210000},
      {DMPAPER_B4, u"B4 (JIS)", 257000, 364000},          {DMPAPER_B5, u"B5 (JIS)", 182000, 257000},
      {DMPAPER_ENV_10, u"Envelope #10", 104775, 241300},  {DMPAPER_ENV_DL, u"Envelope DL", 110000, 220000},
      {DMPAPER_ENV_C5, u"Envelope C5", 162000, 229000},   {DMPAPER_ENV_MONARCH, u"Envelope Monarch", 98425, 190500},
  };
  for (const FormCase& c : cases) {
    const FORM_INFO_1W& f = forms[c.number - 1];
    SCOPED_TRACE(c.number);
    EXPECT_EQ(std::u16string(f.pName), c.name);
    EXPECT_EQ(f.Flags, FORM_BUILTIN);
    EXPECT_EQ(f.Size.cx, c.cx);
    EXPECT_EQ(f.Size.cy, c.cy);
    // A built-in form is printable over its whole sheet, so right and bottom equal the size.
    EXPECT_EQ(f.ImageableArea.right, c.cx);
    EXPECT_EQ(f.ImageableArea.bottom, c.cy);
    EXPECT_TRUE(Inside(buf, f.pName));
  }
  std::vector<BYTE> bufA(need);
  EXPECT_TRUE(EnumFormsA(h, 1, bufA.data(), need, &need, &count));  // ANSI needs no more room
  EXPECT_STREQ(reinterpret_cast<FORM_INFO_1A*>(bufA.data())[19].pName, "Envelope #10");
  ClosePrinter(h);
}

// Returns copies of the entries, but their pName pointers still point into *buf. The caller must
// keep buf alive, and a second call with the same buf makes the names of an earlier result
// invalid.
std::vector<FORM_INFO_1W> EnumAll(HANDLE h, std::vector<BYTE>* buf) {
  DWORD need = 0, count = 0;
  EnumFormsW(h, 1, nullptr, 0, &need, &count);
  buf->assign(need, 0);
  EXPECT_TRUE(EnumFormsW(h, 1, buf->data(), need, &need, &count));
  auto* f = reinterpret_cast<FORM_INFO_1W*>(buf->data());
  return std::vector<FORM_INFO_1W>(f, f + count);
}

// Forms that were added can be changed and deleted, built-in ones cannot. A new form goes behind
// the 47 built-in ones, at index 47, and keeps the flags it was given.
TEST_F(Spool, AddSetDeleteFormsKeepBuiltInsSafe) {
  HANDLE h = Open();
  HANDLE server = nullptr;
  // A null name opens the server itself instead of a printer.
  ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr));
  WCHAR name[] = u"KL Postcard";
  FORM_INFO_1W f = {FORM_PRINTER, name, {100000, 148000}, {0, 0, 100000, 148000}};
  ASSERT_TRUE(AddFormW(h, 1, reinterpret_cast<BYTE*>(&f)));
  std::vector<BYTE> buf;
  auto all = EnumAll(server, &buf);  // the forms belong to the server
  ASSERT_EQ(all.size(), 48u);
  EXPECT_EQ(std::u16string(all[47].pName), u"KL Postcard");
  EXPECT_EQ(all[47].Flags, FORM_PRINTER);

  EXPECT_FALSE(AddFormW(h, 1, reinterpret_cast<BYTE*>(&f)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  // Differs from the built-in A4 only in case, and still counts as the same name.
  WCHAR a4[] = u"a4";
  FORM_INFO_1W dup = {FORM_USER, a4, {1000, 1000}, {0, 0, 1000, 1000}};
  EXPECT_FALSE(AddFormW(h, 1, reinterpret_cast<BYTE*>(&dup)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  WCHAR other[] = u"Other";
  // The printable area ends at 1001 on a sheet 1000 wide, one unit too far, so the size is refused
  // although the name is free.
  FORM_INFO_1W bad = {FORM_USER, other, {1000, 1000}, {0, 0, 1001, 1000}};
  EXPECT_FALSE(AddFormW(h, 1, reinterpret_cast<BYTE*>(&bad)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FORM_SIZE));

  // The new area leaves 5000 on each side of the larger sheet: 110000 - 5000 = 105000 and 150000 -
  // 5000 = 145000.
  FORM_INFO_1W bigger = {FORM_PRINTER, name, {110000, 150000}, {5000, 5000, 105000, 145000}};
  ASSERT_TRUE(SetFormW(h, name, 1, reinterpret_cast<BYTE*>(&bigger)));
  DWORD need = 0;
  EXPECT_FALSE(GetFormW(h, name, 1, nullptr, 0, &need));
  std::vector<BYTE> one(need);
  ASSERT_TRUE(GetFormW(h, name, 1, one.data(), need, &need));
  EXPECT_EQ(reinterpret_cast<FORM_INFO_1W*>(one.data())->Size.cx, 110000);
  EXPECT_EQ(reinterpret_cast<FORM_INFO_1W*>(one.data())->ImageableArea.left, 5000);

  WCHAR letter[] = u"Letter";
  FORM_INFO_1W l = {FORM_USER, letter, {1000, 1000}, {0, 0, 1000, 1000}};
  EXPECT_FALSE(SetFormW(h, letter, 1, reinterpret_cast<BYTE*>(&l)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Two different errors: a built-in form exists but may not be touched, while "Other" is unknown
  // because its AddFormW failed above.
  EXPECT_FALSE(DeleteFormW(h, letter));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(DeleteFormW(h, other));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FORM_NAME));
  ASSERT_TRUE(DeleteFormW(h, name));
  EXPECT_EQ(EnumAll(h, &buf).size(), 47u);
  ClosePrinter(server);
  ClosePrinter(h);
}

// Sends all 256 byte values, so a text conversion of line ends or a stop at a NUL would show in
// the port file. The calls have a fixed order: a write needs an open job, and a handle has one job
// at a time.
TEST_F(Spool, JobBytesLandInThePortFile) {
  HANDLE h = Open();
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  char doc[] = "doc", raw[] = "RAW";
  DOC_INFO_1A di = {doc, nullptr, raw};
  SetLastError(0);
  DWORD written = 1;
  EXPECT_FALSE(WritePrinter(h, bytes.data(), 4, &written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
  DWORD job = StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&di));
  ASSERT_NE(job, 0u);
  EXPECT_EQ(StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&di)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_STATE));
  ASSERT_TRUE(StartPagePrinter(h));
  // The split into 100 and 156 bytes must leave no trace; the port file simply joins the writes.
  ASSERT_TRUE(WritePrinter(h, bytes.data(), 100, &written));
  EXPECT_EQ(written, 100u);
  ASSERT_TRUE(WritePrinter(h, bytes.data() + 100, 156, &written));
  ASSERT_TRUE(EndPagePrinter(h));
  ASSERT_TRUE(EndDocPrinter(h));
  char port[MAX_PATH];
  ASSERT_TRUE(KLSpoolGetPortFile("LPT1:", port, sizeof port));
  EXPECT_STREQ(port, "C:\\ports\\LPT1.out");
  EXPECT_EQ(ReadFile(HostPath(port)), bytes);

  // A second job follows the first; a job with an output file goes only there.
  ASSERT_GT(StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&di)), job);
  ASSERT_TRUE(WritePrinter(h, const_cast<char*>("tail"), 4, &written));
  // Aborting ends the job, but bytes already sent to the port stay there, as "tail" shows below.
  ASSERT_TRUE(AbortPrinter(h));
  EXPECT_EQ(ReadFile(HostPath(port)), bytes + "tail");
  std::filesystem::create_directories(HostPath("C:\\out"));
  char file[] = "C:\\out\\job.prn";
  DOC_INFO_2A d2 = {doc, file, raw, 0, 0};
  ASSERT_NE(StartDocPrinterA(h, 2, reinterpret_cast<BYTE*>(&d2)), 0u);
  ASSERT_TRUE(WritePrinter(h, const_cast<char*>("only"), 4, &written));
  ASSERT_TRUE(EndDocPrinter(h));
  EXPECT_EQ(ReadFile(HostPath(file)), "only");
  EXPECT_EQ(ReadFile(HostPath(port)), bytes + "tail");

  char emf[] = "NT EMF 1.008", bogus[] = "BOGUS";
  DOC_INFO_1A e = {doc, nullptr, bogus};
  // The refused datatype must not leave a job open, or the next start on the same handle would
  // fail with ERROR_INVALID_PRINTER_STATE.
  EXPECT_EQ(StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&e)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATATYPE));
  e.pDatatype = emf;
  EXPECT_NE(StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&e)), 0u);
  ClosePrinter(h);  // ends the open job
}

// A job's status: 0 until SetJob sets one, kept across handles; only level 1 and
// command 0 are taken, and only for a job the printer knows.
TEST_F(Spool, SetJobKeepsTheStatusGetJobAnswers) {
  HANDLE h = Open();
  char doc[] = "doc", raw[] = "RAW";
  DOC_INFO_1A di = {doc, nullptr, raw};
  const DWORD job = StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&di));
  ASSERT_NE(job, 0u);
  ASSERT_TRUE(EndDocPrinter(h));
  // Takes the handle as a parameter so that the same job can be asked about through either one.
  // The job has already ended here and must still be known.
  auto status = [&](HANDLE on) {
    BYTE buf[512];
    DWORD needed = 0;
    EXPECT_TRUE(GetJobW(on, job, 1, buf, sizeof buf, &needed));
    return reinterpret_cast<JOB_INFO_1W*>(buf)->Status;
  };
  EXPECT_EQ(status(h), 0u);
  JOB_INFO_1W set{};
  set.Status = JOB_STATUS_ERROR;
  ASSERT_TRUE(SetJobW(h, job, 1, reinterpret_cast<BYTE*>(&set), 0));
  HANDLE other = Open();
  EXPECT_EQ(status(other), static_cast<DWORD>(JOB_STATUS_ERROR));
  // set had a null pDocument, so finding "doc" here shows that setting the status did not
  // overwrite the job's other fields.
  BYTE buf[512];
  DWORD needed = 0;
  ASSERT_TRUE(GetJobW(other, job, 1, buf, sizeof buf, &needed));
  EXPECT_EQ(std::u16string(reinterpret_cast<JOB_INFO_1W*>(buf)->pDocument), u"doc");
  EXPECT_FALSE(SetJobW(h, job, 2, reinterpret_cast<BYTE*>(&set), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  EXPECT_FALSE(SetJobW(h, job, 1, reinterpret_cast<BYTE*>(&set), 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SetJobW(h, job + 1, 1, reinterpret_cast<BYTE*>(&set), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Clears the status through the second handle and reads it through the first, the reverse of the
  // way above.
  set.Status = 0;
  ASSERT_TRUE(SetJobW(other, job, 1, reinterpret_cast<BYTE*>(&set), 0));
  EXPECT_EQ(status(h), 0u);
  ClosePrinter(other);
  ClosePrinter(h);
}

// A start that fails after the job's files were made (the spool file's header does
// not fit) leaves neither of them, and no spool file is named for it.
TEST_F(Spool, AFailedStartLeavesNoFileOfTheJob) {
  HANDLE h = Open();
  char doc[] = "doc", raw[] = "RAW";
  DOC_INFO_1A di = {doc, nullptr, raw};
  // Eight bytes are less than the 16 of the spool file's header, so the very first write to it
  // fails.
  KLTestSetSpoolFileLimit(8);
  EXPECT_EQ(StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&di)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  // Lifted here because the last start of this test has to succeed.
  KLTestSetSpoolFileLimit(0);
  char spool[MAX_PATH];
  EXPECT_FALSE(KLSpoolGetSpoolFile(h, spool, sizeof spool));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
  std::error_code ec;
  // Must run before the next start, which makes files of its own. With ec, a folder that cannot be
  // opened gives an empty loop instead of an exception.
  for (const auto& e : std::filesystem::recursive_directory_iterator(HostPath("C:\\WINNT\\system32\\spool"), ec)) {
    const std::string ext = e.path().extension().string();
    EXPECT_TRUE(ext != ".SPL" && ext != ".SHD") << e.path();
  }
  // The next start goes through.
  EXPECT_NE(StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&di)), 0u);
  ClosePrinter(h);
}

// Chunks of a spool file by its documented layout.
std::vector<std::string> DecodeSpool(const std::string& f, uint32_t* jobId) {
  std::vector<std::string> chunks;
  // Byte 6 holds 16, the offset of the first chunk. When the head does not match, the list is
  // empty and *jobId stays as it was, so callers set it beforehand or check the chunks first.
  if (f.size() < 16 || f.compare(0, 4, "KLSF") != 0 || f[4] != 1 || f[6] != 16) return chunks;
  memcpy(jobId, f.data() + 8, 4);
  // A chunk is a tag, a length and the data, without padding: "hello" takes 8 + 5 bytes, so the
  // next chunk starts at 16 + 13 = 29. An unknown tag or a chunk cut short ends the loop, and the
  // chunks before it are still returned.
  for (size_t at = 16; at + 8 <= f.size();) {
    uint32_t tag, len;
    memcpy(&tag, f.data() + at, 4);
    memcpy(&len, f.data() + at + 4, 4);
    if (tag != KL_SPOOL_CHUNK_DATA || at + 8 + len > f.size()) break;
    chunks.push_back(f.substr(at + 8, len));
    at += 8 + len;
  }
  return chunks;
}

// WritePrinter joins its bytes in the port file, whereas each EngWritePrinter call becomes one
// chunk of the spool file and its boundaries must be kept.
TEST_F(Spool, EngWritePrinterKeepsChunkBoundaries) {
  HANDLE h = Open();
  WCHAR doc[] = u"doc";
  DOC_INFO_1W di = {doc, nullptr, nullptr};
  DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<BYTE*>(&di));
  ASSERT_NE(job, 0u);
  // 70000 is more than 65535, so a length kept in 16 bits or a fixed block of 64 KB would split or
  // cut this chunk.
  std::string big(70000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  const std::string parts[] = {"hello", big, "x"};
  DWORD written = 0;
  for (const std::string& p : parts) {
    ASSERT_TRUE(EngWritePrinter(h, const_cast<char*>(p.data()), static_cast<DWORD>(p.size()), &written));
    EXPECT_EQ(written, p.size());
  }
  ASSERT_TRUE(EndDocPrinter(h));
  char spool[MAX_PATH];
  // The handle still names the spool file after the job has ended.
  ASSERT_TRUE(KLSpoolGetSpoolFile(h, spool, sizeof spool));
  uint32_t id = 0;
  auto chunks = DecodeSpool(ReadFile(HostPath(spool)), &id);
  EXPECT_EQ(id, job);
  ASSERT_EQ(chunks.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(chunks[i], parts[i]) << i;
  EXPECT_EQ(ReadFile(HostPath("C:\\ports\\LPT1.out")), "");  // nothing reached the port
  ClosePrinter(h);
}

// Runs the faults through both kinds of write. What was accepted adds up at the end: "abc", "12"
// and "ok" in the port file, and a single chunk "ghi" in the spool file.
TEST_F(Spool, WriteFaultHooks) {
  HANDLE h = Open();
  char doc[] = "doc";
  DOC_INFO_1A di = {doc, nullptr, nullptr};
  ASSERT_NE(StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&di)), 0u);
  DWORD w = 0;
  // A partial write succeeds and takes at most three bytes, so callers have to look at the count
  // and not only at the result. The limit holds for each call, as the two writes below show.
  ASSERT_TRUE(KLTestSetPrinterWriteFault("kolva kl-c100", KL_WRITEFAULT_PARTIAL, 3));
  ASSERT_TRUE(WritePrinter(h, const_cast<char*>("abcdef"), 6, &w));
  EXPECT_EQ(w, 3u);
  ASSERT_TRUE(EngWritePrinter(h, const_cast<char*>("ghijk"), 5, &w));
  EXPECT_EQ(w, 3u);
  // The 1 is the number of writes that still go through: "12" is taken, "34" fails.
  ASSERT_TRUE(KLTestSetPrinterWriteFault("KOLVA KL-C100", KL_WRITEFAULT_FAIL, 1));
  ASSERT_TRUE(WritePrinter(h, const_cast<char*>("12"), 2, &w));
  // A value other than 0 beforehand, so that the 0 below must come from the call.
  w = 9;
  EXPECT_FALSE(WritePrinter(h, const_cast<char*>("34"), 2, &w));
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
  EXPECT_FALSE(EngWritePrinter(h, const_cast<char*>("34"), 2, &w));
  // The handle's own setting comes first.
  ASSERT_TRUE(KLTestSetPrinterHandleWriteFault(h, KL_WRITEFAULT_ZERO, 0));
  w = 9;
  EXPECT_TRUE(WritePrinter(h, const_cast<char*>("zz"), 2, &w));
  EXPECT_EQ(w, 0u);
  // Both settings are cleared, since the one for the printer is still on behind the one for the
  // handle.
  ASSERT_TRUE(KLTestSetPrinterHandleWriteFault(h, KL_WRITEFAULT_NONE, 0));
  ASSERT_TRUE(KLTestSetPrinterWriteFault("KOLVA KL-C100", KL_WRITEFAULT_NONE, 0));
  ASSERT_TRUE(WritePrinter(h, const_cast<char*>("ok"), 2, &w));
  EXPECT_EQ(w, 2u);
  ASSERT_TRUE(EndDocPrinter(h));
  EXPECT_EQ(ReadFile(HostPath("C:\\ports\\LPT1.out")), "abc12ok");
  char spool[MAX_PATH];
  ASSERT_TRUE(KLSpoolGetSpoolFile(h, spool, sizeof spool));
  uint32_t id;
  auto chunks = DecodeSpool(ReadFile(HostPath(spool)), &id);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], "ghi");
  ClosePrinter(h);
}

// The content is a std::string because it holds NUL bytes.
struct DamagedFile {
  const char* file;     // under the printer's folder, or the spool folder for forms
  std::string content;
};

// Damage must give ERROR_INVALID_DATA and not a shortened or empty result. The handle is opened
// before the files are changed, so the calls also have to look at the files anew.
TEST_F(Spool, DamagedFilesGiveInvalidData) {
  const std::string dir = "C:\\WINNT\\system32\\spool\\printers\\KOLVA KL-C100\\";
  HANDLE h = Open();
  WCHAR name[] = u"Value";
  DWORD v = 1, type, need;
  ASSERT_EQ(SetPrinterDataW(h, name, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), 0u);
  std::string good = ReadFile(HostPath(dir + "printerdata.bin"));
  // The good file has 36 bytes, so the first case has 35, with one data byte missing. The second
  // claims five values and ends after its head of 8 bytes; the explicit length 4 is needed because
  // the literal holds NULs.
  const DamagedFile damaged[] = {
      {"printerdata.bin", good.substr(0, good.size() - 1)},                   // value cut short
      {"printerdata.bin", "KLPD" + std::string("\x05\0\0\0", 4)},         // count beyond the file
      {"printerdata.bin", "XXXX" + good.substr(4)},                           // wrong magic
  };
  for (const DamagedFile& d : damaged) {
    WriteFile(HostPath(dir + d.file), d.content);
    EXPECT_EQ(GetPrinterDataW(h, name, &type, reinterpret_cast<BYTE*>(&v), 4, &need), static_cast<DWORD>(ERROR_INVALID_DATA));
    // A damaged set is not overwritten (which would lose the other values).
    EXPECT_EQ(SetPrinterDataW(h, name, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(ReadFile(HostPath(dir + d.file)), d.content);
  }
  std::string dm = ReadFile(HostPath(dir + "devmode.bin"));
  // The devmode needs 686 bytes, so a cut at 300 loses private data. Even the size query has to
  // fail, as there is no sound size to report.
  WriteFile(HostPath(dir + "devmode.bin"), dm.substr(0, 300));  // shorter than dmSize + dmDriverExtra
  EXPECT_FALSE(GetPrinterW(h, 2, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  // The head claims one form, and the five bytes behind it are too few for it. The whole
  // enumeration fails then, rather than giving just the built-in forms.
  WriteFile(HostPath("C:\\WINNT\\system32\\spool\\forms.bin"), "KLFM" + std::string("\x01\0\0\0", 4) + "short");
  DWORD count;
  EXPECT_FALSE(EnumFormsW(h, 1, nullptr, 0, &need, &count));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  ClosePrinter(h);
}

}  // namespace

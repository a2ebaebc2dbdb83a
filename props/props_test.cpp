// The printer interface through the spooler's calls, as an application makes them:
// device capabilities, document properties, devmode conversion, the entries of the
// property sheets this build lacks, and the module's export table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devmode.h"
#include "devprop.h"
#include "propexports.h"
#include "proptest.h"

namespace klprops {
namespace {

using Props = PrinterTest;

std::u16string Slot(const WCHAR* p, size_t cch) {
  std::u16string s(p, cch);
  return s.substr(0, s.find(u'\0'));
}

int Caps(WORD cap, void* out = nullptr, const DEVMODEW* dm = nullptr) {
  return DeviceCapabilitiesW(kPrinterW, nullptr, cap, static_cast<LPWSTR>(out), dm);
}

TEST_F(Props, ModuleExportsEveryEntryAtItsOrdinal) {
  struct Entry {
    WORD ordinal;
    const char* name;
  } const entries[] = {
      {1, "DevQueryPrintEx"},          {2, "DllInitialize"},           {3, "DrvAdvancedDocumentProperties"},
      {4, "DrvConvertDevMode"},        {5, "DrvDeviceCapabilities"},   {6, "DrvDevicePropertySheets"},
      {7, "DrvDocumentEvent"},         {8, "DrvDocumentProperties"},   {9, "DrvDocumentPropertySheets"},
      {10, "DrvPrinterEvent"},         {11, "DrvUpgradePrinter"},      {12, "KLDD_GetCmdLevel"},
      {13, "KLDD_GetData"},            {14, "KLDD_GetDrivInfo"},       {15, "KLDD_GetOrgDevMode"},
      {16, "KLDD_GetRange"},           {17, "KLDD_SetData"},           {18, "KLFormDrvSupportCapabilities"},
      {19, "KLFormFitMagnification"},  {20, "KLFormHelpFile"},         {21, "KLFormPrinterSpec"},
      {22, "KLFormService"},           {23, "PrinterProperties"},
  };
  HMODULE m = LoadLibraryA(KL_SAMPLE_DRIVER_DIR "\\klcprops.so");
  ASSERT_NE(m, nullptr);
  for (const Entry& e : entries) {
    FARPROC byOrdinal = GetProcAddress(m, MAKEINTRESOURCEA(e.ordinal));
    EXPECT_NE(byOrdinal, nullptr) << e.name;
    EXPECT_EQ(byOrdinal, GetProcAddress(m, e.name)) << e.name;
  }
  EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(24)), nullptr);
  FreeLibrary(m);
}

TEST_F(Props, CapabilitiesListWhatTheModelOffers) {
  // Papers: the forms of the printer, the user-defined size last.
  const int n = Caps(DC_PAPERS);
  ASSERT_GT(n, 14);
  std::vector<WORD> forms(n);
  std::vector<WCHAR> names(static_cast<size_t>(n) * CCHPAPERNAME, u'#');
  std::vector<POINT> sizes(n);
  EXPECT_EQ(Caps(DC_PAPERS, forms.data()), n);
  EXPECT_EQ(Caps(DC_PAPERNAMES, names.data()), n);
  EXPECT_EQ(Caps(DC_PAPERSIZE, sizes.data()), n);
  EXPECT_EQ(forms.back(), DMPAPER_USER);
  EXPECT_EQ(Slot(&names[(n - 1) * CCHPAPERNAME], CCHPAPERNAME), u"User-defined size");
  bool a3 = false, a4 = false;
  for (int i = 0; i < n; ++i) {
    if (forms[i] == DMPAPER_A4) {
      a4 = true;
      EXPECT_EQ(Slot(&names[i * CCHPAPERNAME], CCHPAPERNAME), u"A4");
      EXPECT_EQ(sizes[i].x, 2100);
      EXPECT_EQ(sizes[i].y, 2970);
    }
    a3 = a3 || (forms[i] == DMPAPER_A3 && sizes[i].x == 2970 && sizes[i].y == 4200);
  }
  EXPECT_TRUE(a3 && a4);

  // Bins: the model's standard sources (no option unit is installed).
  ASSERT_EQ(Caps(DC_BINS), 4);
  WORD bins[4] = {};
  EXPECT_EQ(Caps(DC_BINS, bins), 4);
  EXPECT_EQ(std::vector<WORD>(bins, bins + 4), (std::vector<WORD>{258, 261, 266, 263}));
  WCHAR binNames[4 * CCHBINNAME];
  EXPECT_EQ(Caps(DC_BINNAMES, binNames), 4);
  EXPECT_EQ(Slot(binNames, CCHBINNAME), u"Cassette 1");
  EXPECT_EQ(Slot(binNames + 3 * CCHBINNAME, CCHBINNAME), u"Auto select");

  // The free size's extent: the model's limits in dots at 600 dpi, in 0.1 mm.
  POINT extent{};
  EXPECT_EQ(static_cast<DWORD>(Caps(DC_MINEXTENT, &extent)), (1479u << 16) | 900u);
  EXPECT_EQ(extent.x, 900);
  EXPECT_EQ(extent.y, 1479);
  EXPECT_EQ(static_cast<DWORD>(Caps(DC_MAXEXTENT, &extent)), (9000u << 16) | 2970u);

  struct Plain {
    WORD cap;
    int answer;
  } const plain[] = {
      {DC_COPIES, 999},        {DC_DUPLEX, 1},          {DC_SIZE, 220},        {DC_EXTRA, 466},
      {DC_VERSION, 0x401},     {DC_DRIVER, 0x110},      {DC_ORIENTATION, 90},  {DC_TRUETYPE, 0},
      {DC_ENUMRESOLUTIONS, -1}, {99, -1},
  };
  for (const Plain& p : plain) EXPECT_EQ(Caps(p.cap), p.answer) << p.cap;
  WCHAR none = u'x';
  EXPECT_EQ(Caps(DC_FILEDEPENDENCIES, &none), 0);
  EXPECT_EQ(none, 0);
  const std::string model = ModelRecord();
  ASSERT_GE(model.size(), 686u);
  EXPECT_EQ(static_cast<DWORD>(Caps(DC_FIELDS)), reinterpret_cast<const DEVMODEW*>(model.data())->dmFields);

  // The ANSI form gives the names in ANSI, in slots of as many bytes.
  std::vector<char> ansi(static_cast<size_t>(n) * CCHPAPERNAME, '#');
  EXPECT_EQ(DeviceCapabilitiesA(KL_SAMPLE_PRINTER_NAME, nullptr, DC_PAPERNAMES, ansi.data(), nullptr), n);
  EXPECT_STREQ(&ansi[(n - 1) * CCHPAPERNAME], "User-defined size");
  char ansiBins[4 * CCHBINNAME];
  EXPECT_EQ(DeviceCapabilitiesA(KL_SAMPLE_PRINTER_NAME, nullptr, DC_BINNAMES, ansiBins, nullptr), 4);
  EXPECT_STREQ(ansiBins + CCHBINNAME, "MP tray");
  EXPECT_EQ(DeviceCapabilitiesA(KL_SAMPLE_PRINTER_NAME, nullptr, DC_COPIES, nullptr, nullptr), 999);
  EXPECT_EQ(DeviceCapabilitiesA("No such printer", nullptr, DC_COPIES, nullptr, nullptr), -1);
}

// The count of bins is what the listing writes: a property block that claims
// optional sources without a unit that brings them gives no more bins, and the
// sources of an installed unit come after the model's.
TEST_F(Props, BinsCountWhatTheListingWrites) {
  struct Case {
    const char* name;
    WORD units;
    WORD unit0;
    WORD optSources;
    std::vector<WORD> bins;
  } const cases[] = {
      {"sources claimed, no unit", 0, 0, 6, {258, 261, 266, 263}},
      {"three-tray feeder", 1, 351, 3, {258, 261, 266, 263, 259, 260, 268}},
      {"a unit count beyond the block's three ids", 40, 352, 2, {258, 261, 266, 263, 259, 260}},
  };
  const std::string model = ModelRecord();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KLDeviceProperty dp;
    std::memcpy(&dp, model.data() + 686, sizeof dp);
    dp.wUnitCount = c.units;
    dp.wUnitIds[0] = c.unit0;
    dp.wOptSourceCount = c.optSources;
    SetPrinterData(KLDP_VALUE_NAME, std::string(reinterpret_cast<const char*>(&dp), sizeof dp));
    const int n = Caps(DC_BINS);
    ASSERT_EQ(n, static_cast<int>(c.bins.size()));
    std::vector<WORD> bins(n + 1, 0xEEEE);
    EXPECT_EQ(Caps(DC_BINS, bins.data()), n);
    EXPECT_EQ(bins.back(), 0xEEEE) << "nothing past the count";
    bins.pop_back();
    EXPECT_EQ(bins, c.bins);
    std::vector<WCHAR> names((n + 1) * CCHBINNAME, u'#');
    EXPECT_EQ(Caps(DC_BINNAMES, names.data()), n);
    EXPECT_EQ(names[n * CCHBINNAME], u'#');
  }
}

TEST_F(Props, DocumentPropertiesGivesTheDefaultsAndMergesTheCallersDevmode) {
  HANDLE h = Printer();
  WCHAR name[] = u"KOLVA KL-C560";
  ASSERT_EQ(DocumentPropertiesW(nullptr, h, name, nullptr, nullptr, 0), 686);
  const std::string model = ModelRecord();
  // The defaults: the printer's devmode, validated against the model.
  PrivateDevmode out;
  std::memset(&out, 0x5A, sizeof out);
  ASSERT_EQ(DocumentPropertiesW(nullptr, h, name, KLPublicPart(&out), nullptr, DM_OUT_BUFFER), IDOK);
  EXPECT_EQ(std::memcmp(&out, model.data(), sizeof out), 0);

  // A devmode of this driver is merged whole (public fields by their bits).
  PrivateDevmode in = out;
  in.dm.dmPaperSize = DMPAPER_A3;
  in.dm.dmFields &= ~DM_FORMNAME;  // the paper by its number: the default's form name must not win
  in.dm.dmCopies = 3;
  in.priv.wDestination = 301;
  in.priv.wLayout |= KLLAYOUT_MERGE;
  PrivateDevmode merged;
  ASSERT_EQ(DocumentPropertiesW(nullptr, h, name, KLPublicPart(&merged), KLPublicPart(&in),
                                DM_IN_BUFFER | DM_OUT_BUFFER),
            IDOK);
  EXPECT_EQ(merged.dm.dmPaperSize, DMPAPER_A3);
  EXPECT_EQ(merged.dm.dmCopies, 3);
  EXPECT_EQ(merged.priv.wDestination, 301);
  EXPECT_TRUE(merged.priv.wLayout & KLLAYOUT_MERGE);
  // The input is not read without DM_IN_BUFFER.
  ASSERT_EQ(DocumentPropertiesW(nullptr, h, name, KLPublicPart(&merged), KLPublicPart(&in), DM_OUT_BUFFER), IDOK);
  EXPECT_EQ(merged.dm.dmPaperSize, DMPAPER_A4);

  // An older devmode gives its public fields only, and comes back in its sizes.
  std::vector<BYTE> old(188 + 16, 0xA5);
  auto* o = reinterpret_cast<DEVMODEW*>(old.data());
  std::memset(o, 0, 188);
  o->dmSpecVersion = 0x320;
  o->dmSize = 188;
  o->dmDriverExtra = 0;
  o->dmFields = DM_COPIES | DM_ORIENTATION;
  o->dmCopies = 5;
  o->dmOrientation = DMORIENT_LANDSCAPE;
  std::vector<BYTE> back(old.size(), 0xA5);
  auto* b = reinterpret_cast<DEVMODEW*>(back.data());
  ASSERT_EQ(DocumentPropertiesW(nullptr, h, name, b, o, DM_IN_BUFFER | DM_OUT_BUFFER), IDOK);
  EXPECT_EQ(b->dmSize, 188);
  EXPECT_EQ(b->dmDriverExtra, 0);
  EXPECT_EQ(b->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(b->dmCopies, 5);
  EXPECT_EQ(back[188], 0xA5) << "nothing written past the caller's devmode";

  // The ANSI form: the ANSI devmode's size, its names in ANSI, the same private bytes.
  char nameA[] = "KOLVA KL-C560";
  const LONG sizeA = DocumentPropertiesA(nullptr, h, nameA, nullptr, nullptr, 0);
  ASSERT_EQ(sizeA, 686 - 64);
  std::vector<BYTE> a(sizeA);
  auto* da = reinterpret_cast<DEVMODEA*>(a.data());
  ASSERT_EQ(DocumentPropertiesA(nullptr, h, nameA, da, nullptr, DM_OUT_BUFFER), IDOK);
  EXPECT_STREQ(reinterpret_cast<const char*>(da->dmDeviceName), "KOLVA KL-C560");
  EXPECT_EQ(da->dmSize, sizeof(DEVMODEA));
  EXPECT_EQ(da->dmDriverExtra, 466);
  EXPECT_EQ(std::memcmp(a.data() + da->dmSize, model.data() + 220, 466), 0);
  da->dmPaperSize = DMPAPER_A5;
  da->dmFields &= ~DM_FORMNAME;
  std::vector<BYTE> a2(sizeA);
  ASSERT_EQ(DocumentPropertiesA(nullptr, h, nameA, reinterpret_cast<DEVMODEA*>(a2.data()), da,
                                DM_IN_BUFFER | DM_OUT_BUFFER),
            IDOK);
  EXPECT_EQ(reinterpret_cast<DEVMODEA*>(a2.data())->dmPaperSize, DMPAPER_A5);
}

// Without the common property-sheet service asking for the sheets fails clearly,
// never reports success with nothing written.
TEST_F(Props, SheetRequestsFailWithoutTheSheetService) {
  HANDLE h = Printer();
  WCHAR name[] = u"KOLVA KL-C560";
  PrivateDevmode out;
  std::memset(&out, 0x5A, sizeof out);
  const PrivateDevmode before = out;
  SetLastError(0);
  EXPECT_EQ(DocumentPropertiesW(nullptr, h, name, KLPublicPart(&out), nullptr, DM_OUT_BUFFER | DM_PROMPT), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);

  HMODULE m = LoadLibraryA(KL_SAMPLE_DRIVER_DIR "\\klcprops.so");
  ASSERT_NE(m, nullptr);
  auto docProps = reinterpret_cast<decltype(&DrvDocumentProperties)>(GetProcAddress(m, "DrvDocumentProperties"));
  auto advanced =
      reinterpret_cast<decltype(&DrvAdvancedDocumentProperties)>(GetProcAddress(m, "DrvAdvancedDocumentProperties"));
  auto printerProps = reinterpret_cast<decltype(&PrinterProperties)>(GetProcAddress(m, "PrinterProperties"));
  auto docSheets = reinterpret_cast<decltype(&DrvDocumentPropertySheets)>(GetProcAddress(m, "DrvDocumentPropertySheets"));
  auto devSheets = reinterpret_cast<decltype(&DrvDevicePropertySheets)>(GetProcAddress(m, "DrvDevicePropertySheets"));
  ASSERT_TRUE(docProps && advanced && printerProps && docSheets && devSheets);
  EXPECT_EQ(docProps(nullptr, h, name, KLPublicPart(&out), nullptr, 0), 686);
  EXPECT_EQ(docProps(nullptr, h, name, KLPublicPart(&out), nullptr, DM_COPY | DM_PROMPT), -1);
  EXPECT_EQ(advanced(nullptr, h, name, KLPublicPart(&out), nullptr), 0);
  EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
  EXPECT_EQ(advanced(nullptr, h, name, nullptr, nullptr), 686);
  EXPECT_FALSE(printerProps(nullptr, h));
  BYTE info[28] = {};  // a sheet record without its header
  EXPECT_EQ(docSheets(info, 0), -1);
  EXPECT_EQ(devSheets(info, 0), -1);
  EXPECT_EQ(docSheets(nullptr, 0), -1) << "a no-UI request without its header";
  // Without a prompt the older entry answers with the devmode.
  EXPECT_EQ(docProps(nullptr, h, name, KLPublicPart(&out), nullptr, DM_COPY), IDOK);
  EXPECT_EQ(std::memcmp(&out, ModelRecord().data(), sizeof out), 0);
  FreeLibrary(m);
}

// The printer's substitution table: its count is kept in 16 bits, so a count
// whose table size wraps, or one whose table has another size, fails the request.
TEST_F(Props, SubstitutionTableCountIsBounded) {
  struct Case {
    const char* name;
    DWORD count;
    size_t tableBytes;
    LONG answer;
  } const cases[] = {
      {"one entry", 1, 128, IDOK},
      {"no count: the model's default", 0, 0, IDOK},
      {"a table of another size", 2, 128, -1},
      {"a count whose table size wraps to 128", 0x02000001u, 128, -1},
      {"a count beyond 16 bits", 0x10000u, 128, -1},
  };
  WCHAR name[] = u"KOLVA KL-C560";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetPrinterData(u"KLNumberTTSTable", std::string(reinterpret_cast<const char*>(&c.count), 4));
    SetPrinterData(u"KLTTSTable", std::string(c.tableBytes, '\0'));
    PrivateDevmode out;
    EXPECT_EQ(DocumentPropertiesW(nullptr, Printer(), name, KLPublicPart(&out), nullptr, DM_OUT_BUFFER), c.answer);
  }
}

TEST_F(Props, ConvertDevModeBetweenTheSizesOfThePart) {
  const std::string model = ModelRecord();
  const auto* def = reinterpret_cast<const PrivateDevmode*>(model.data());
  struct Case {
    const char* name;
    DWORD mode;
    std::vector<BYTE> in;  // empty: none
    LONG size;
    BOOL ok;
    DWORD error;
    LONG sizeAfter;
  };
  PrivateDevmode current = *def;
  current.dm.dmCopies = 7;
  current.dm.dmDriverVersion = 0x105;  // stamped back to the current version
  std::vector<BYTE> cur(reinterpret_cast<BYTE*>(&current), reinterpret_cast<BYTE*>(&current) + sizeof current);
  // An older, smaller devmode: only its 188 public bytes exist.
  std::vector<BYTE> small(188, 0);
  auto* s = reinterpret_cast<DEVMODEW*>(small.data());
  s->dmSpecVersion = 0x320;
  s->dmSize = 188;
  s->dmFields = DM_COPIES;
  s->dmCopies = 4;
  const Case cases[] = {
      {"driver default", CDM_DRIVER_DEFAULT, {}, 686, TRUE, 0, 686},
      {"3.51 conversion as the default", CDM_CONVERT351, {}, 800, TRUE, 0, 800},
      {"driver default into 685 bytes", CDM_DRIVER_DEFAULT, {}, 685, FALSE, ERROR_INSUFFICIENT_BUFFER, 686},
      {"conversion of a current devmode", CDM_CONVERT, cur, 686, TRUE, 0, 686},
      {"conversion into 685 bytes", CDM_CONVERT, cur, 685, FALSE, ERROR_INSUFFICIENT_BUFFER, 686},
      {"conversion of a smaller, older devmode", CDM_CONVERT, small, 686, TRUE, 0, 686},
      {"conversion without an input", CDM_CONVERT, {}, 686, FALSE, ERROR_INVALID_PARAMETER, 686},
      {"an unknown mode", 8, cur, 686, FALSE, ERROR_INVALID_PARAMETER, 686},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> in = c.in;  // exactly the bytes the devmode holds
    PrivateDevmode out;
    std::memset(&out, 0x5A, sizeof out);
    LONG size = c.size;
    SetLastError(0);
    EXPECT_EQ(KLSpoolConvertDevMode(kPrinterW, in.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(in.data()),
                                    KLPublicPart(&out), &size, c.mode),
              c.ok);
    EXPECT_EQ(size, c.sizeAfter);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    EXPECT_EQ(out.dm.dmSize, 220);
    EXPECT_EQ(out.dm.dmDriverExtra, 466);
    EXPECT_EQ(out.dm.dmSpecVersion, 0x401);
    EXPECT_EQ(out.dm.dmDriverVersion, 0x110);
    if (c.mode != CDM_CONVERT) {
      EXPECT_EQ(std::memcmp(&out, def, sizeof out), 0);
    } else if (c.in.size() == 686) {
      PrivateDevmode expect = current;
      expect.dm.dmDriverVersion = 0x110;
      EXPECT_EQ(std::memcmp(&out, &expect, sizeof out), 0);
    } else {
      // What the small devmode holds, over the printer's default.
      EXPECT_EQ(out.dm.dmCopies, 4);
      EXPECT_EQ(out.dm.dmPaperSize, DMPAPER_A4);
      EXPECT_EQ(std::memcmp(&out.priv, &def->priv, sizeof out.priv), 0);
    }
  }
}

}  // namespace
}  // namespace klprops

// The stamp-mark dialog as a person uses it, from the layout page of the real sheet
// and on its own, its preview read back from the PNG the dialog leaves, the text
// measure against hand-computed metrics and the bitmap reader against files whose
// headers lie.
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "kplread.h"
#include "klrun.h"
#include "klscript.h"
#include "klwin/uidisplay.h"
#include "pages.h"
#include "proptest.h"

namespace klprops {
namespace {

using Ctx = kltest::Script::Context;
using Turn = kltest::Script::Turn;

struct Picture {
  LONG cx = 0, cy = 0;
  std::vector<BYTE> px;  // RGBA
  COLORREF At(LONG x, LONG y) const {
    const BYTE* p = &px[4 * (static_cast<size_t>(y) * cx + x)];
    return RGB(p[0], p[1], p[2]);
  }
};

bool ReadPng(const std::string& path, Picture* p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  p->cx = static_cast<LONG>(image.width), p->cy = static_cast<LONG>(image.height);
  p->px.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, p->px.data(), 0, nullptr) != 0;
}

// A bitmap file: 40-byte header, bits bits per pixel, the table and the rows given.
std::string Bmp(LONG w, LONG h, WORD bits, const std::vector<DWORD>& table, const std::string& rows,
                DWORD sizeImage = 0, DWORD clrUsed = 0, DWORD compression = 0) {
  std::string f(54, '\0');
  auto put32 = [&](size_t at, DWORD v) { std::memcpy(&f[at], &v, 4); };
  auto put16 = [&](size_t at, WORD v) { std::memcpy(&f[at], &v, 2); };
  f[0] = 'B', f[1] = 'M';
  put32(10, static_cast<DWORD>(54 + 4 * table.size()));
  put32(14, 40);
  put32(18, static_cast<DWORD>(w));
  put32(22, static_cast<DWORD>(h));
  put16(26, 1);
  put16(28, bits);
  put32(30, compression);
  put32(34, sizeImage);
  put32(46, clrUsed);
  for (DWORD c : table) f.append(reinterpret_cast<const char*>(&c), 4);
  f += rows;
  put32(2, static_cast<DWORD>(f.size()));
  return f;
}

// A 24-bit picture of one colour (b, g, r bytes).
std::string SolidBmp(LONG w, LONG h, BYTE b, BYTE g, BYTE r) {
  std::string rows;
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
  for (LONG y = 0; y < h; ++y) {
    std::string row(stride, '\0');
    for (LONG x = 0; x < w; ++x) row[3 * x] = static_cast<char>(b), row[3 * x + 1] = static_cast<char>(g),
                                 row[3 * x + 2] = static_cast<char>(r);
    rows += row;
  }
  return Bmp(w, h, 24, {}, rows);
}

StampMark Mark(WORD kind, const char* text, WORD position, WORD size) {
  StampMark m{};
  m.wKind = kind;
  std::strcpy(m.szText, text);
  m.wFontId = 11;  // Helvetica of the sample's font list
  m.dwColor = 0x000000;
  m.wDensity = 100;
  m.wPosition = position;
  m.wSize = size;
  return m;
}

class Stamp : public PrinterTest {
 protected:
  void SetUp() override {
    PrinterTest::SetUp();
    KLTestSetVirtualClock(TRUE);
    std::filesystem::create_directories(KL_PAGES_PNG_DIR);
  }
  void TearDown() override {
    if (ui_) FreeUiData(ui_);
    KLTestSetVirtualClock(FALSE);
    PrinterTest::TearDown();
  }
  UiData* Ui() {
    if (!ui_) ui_ = FillUiData(Printer(), nullptr, KLUI_DOCUMENT);
    return ui_;
  }
  // A user entry of the printer's stamp store, as a saved stamp leaves it; its id.
  WORD AddEntry(const StampMark& m, const char* name) {
    UiData* ui = Ui();
    StampMark copy = m;
    return ui->pSubInsert(ui->tagHandle, &copy, name, sizeof copy, KLTAG_KIND_STAMP);
  }
  // The dialog run modally on the UiData with the script.
  void Run(kltest::Script& s) {
    kltest::Script::Play play(s);
    DialogBoxParamW(Ui()->uiResModule, MAKEINTRESOURCEW(KLDLG_STAMP), nullptr, fnStampDlg,
                    reinterpret_cast<LPARAM>(Ui()));
  }
  // A step that keeps the dialog's picture and where its preview lies in it.
  static kltest::Script::StepFn Snapshot(const std::string& file, RECT* preview) {
    return [file, preview](Ctx& c) {
      RECT w, p;
      GetWindowRect(c.modal, &w);
      GetWindowRect(c.Control(IDC_ST_PREVIEW), &p);
      *preview = RECT{p.left - w.left, p.top - w.top, p.right - w.left, p.bottom - w.top};
      return KLUiSnapshot(c.modal, file.c_str()) ? Turn::Done : c.Fail("cannot write " + file);
    };
  }
  UiData* ui_ = nullptr;
};

bool Reddish(COLORREF c) { return GetRValue(c) > 200 && GetGValue(c) < 80 && GetBValue(c) < 80; }
bool Bluish(COLORREF c) { return GetBValue(c) > 200 && GetRValue(c) < 80 && GetGValue(c) < 80; }
// How many pixels of the rectangle pass the test.
template <class F>
int CountIn(const Picture& pic, const RECT& r, F f) {
  int n = 0;
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) n += f(pic.At(x, y));
  return n;
}

// A person opens the layout page of the document sheet, turns the stamp on, opens
// the stamp dialog, picks a stamp of their own and types its text, then OK twice:
// the next job prints that text.
TEST_F(Stamp, TextTypedInTheDialogPrintsInTheNextJob) {
  char sys[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryA(sys, MAX_PATH), 0u);
  std::filesystem::create_directories(HostPath(sys));
  std::filesystem::create_symlink(KL_COMPSTUI_PATH, HostPath(std::string(sys) + "\\compstui.dll"));
  const WORD id = AddEntry(Mark(1, "OLD", 0, 80), "My stamp");
  ASSERT_GE(id, KLTAG_FIRST_USER_ID);
  FreeUiData(ui_), ui_ = nullptr;
  PrivateDevmode out;
  std::memset(&out, 0, sizeof out);
  WCHAR name[16] = u"KOLVA KL-C560";
  RECT preview{};
  kltest::Script s;
  s.Tab(1)
      .ExpectEnabled(IDC_LA_STAMP_SET, false)
      .Check(IDC_LA_STAMP)
      .ExpectEnabled(IDC_LA_STAMP_SET, true)
      .Click(IDC_LA_STAMP_SET)
      .Pick(IDC_ST_NAME, u"My stamp")
      .ExpectText(IDC_ST_TEXT, u"OLD")
      .ExpectEnabled(IDC_ST_SAVE, true)
      .Type(IDC_ST_TEXT, u"WALRUS")
      .Step("picture", Snapshot(std::string(KL_PAGES_PNG_DIR) + "/stamp-dialog.png", &preview))
      .Click(IDOK)
      .Click(IDOK);
  {
    kltest::Script::Play play(s);
    EXPECT_EQ(DocumentPropertiesW(nullptr, Printer(), name, KLPublicPart(&out), nullptr, DM_IN_PROMPT | DM_OUT_BUFFER),
              IDOK);
  }
  ASSERT_TRUE(s.Finished()) << s.StepsTaken() << " steps; " << (s.Failures().empty() ? "" : s.Failures()[0]);
  EXPECT_STREQ(out.priv.Stamp.szText, "WALRUS");
  EXPECT_EQ(out.priv.Stamp.wTagId, id);
  ASSERT_NE(out.priv.wLayout & KLLAYOUT_STAMP, 0);
  // The entry keeps the text for the next opening.
  StampMark stored{};
  ASSERT_TRUE(Ui()->pGetSubstance(Ui()->tagHandle, out.priv.Stamp.wTagId, &stored, sizeof stored, KLTAG_KIND_STAMP));
  EXPECT_STREQ(stored.szText, "WALRUS");

  const std::string dir = root_ + "/job";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string file = dir + "/stamp.dm";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(&out), sizeof out);
  kltest::PrintedJob job = kltest::PrintDocument(dir, "", "", {"--devmode", file});
  ASSERT_EQ(job.run.status, 0) << job.run.err;
  const kplread::Result r = kplread::Read(job.port, true);
  std::string text;
  for (const kplread::Item& it : r.items)
    if (it.kind == kplread::Kind::Text) text += it.data;
  EXPECT_NE(text.find("WALRUS"), std::string::npos) << text.substr(0, 200);
}

// Saving under a name from the stamp dialog: the preset dialog opens over it, the
// user's mark as edited goes into the store under the typed name, and the dialog's
// name list offers it at once.
TEST_F(Stamp, SaveAsPutsTheEditedMarkUnderItsNameInTheStore) {
  char sys[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryA(sys, MAX_PATH), 0u);
  std::filesystem::create_directories(HostPath(sys));
  std::filesystem::create_symlink(KL_COMPSTUI_PATH, HostPath(std::string(sys) + "\\compstui.dll"));
  ASSERT_GE(AddEntry(Mark(1, "OLD", 0, 80), "My stamp"), KLTAG_FIRST_USER_ID);
  FreeUiData(ui_), ui_ = nullptr;
  PrivateDevmode out;
  std::memset(&out, 0, sizeof out);
  WCHAR name[16] = u"KOLVA KL-C560";
  kltest::Script s;
  s.Tab(1)
      .Check(IDC_LA_STAMP)
      .Click(IDC_LA_STAMP_SET)
      .Pick(IDC_ST_NAME, u"My stamp")
      .Type(IDC_ST_TEXT, u"NARWHAL")
      .Click(IDC_ST_SAVE)
      .Type(IDC_PR_NAME, u"Narwhal mark")
      .Click(IDC_PR_SAVE)
      .Pick(IDC_ST_NAME, u"Narwhal mark")
      .ExpectText(IDC_ST_TEXT, u"NARWHAL")
      .Click(IDOK)
      .Click(IDCANCEL);
  {
    kltest::Script::Play play(s);
    EXPECT_EQ(DocumentPropertiesW(nullptr, Printer(), name, KLPublicPart(&out), nullptr, DM_IN_PROMPT | DM_OUT_BUFFER),
              IDCANCEL);
  }
  ASSERT_TRUE(s.Finished()) << s.StepsTaken() << " steps; " << (s.Failures().empty() ? "" : s.Failures()[0]);
  UiData* ui = Ui();
  WORD ids[KLTAG_LAST_ID + 1];
  const WORD count = ui->pGetSubID(ui->tagHandle, ids, KLTAG_KIND_STAMP);
  bool found = false;
  for (WORD i = 0; i < count; ++i) {
    CHAR entry[260] = {};
    if (ui->pGetSubName(ui->tagHandle, ids[i], entry, KLTAG_KIND_STAMP) == KLTAG_NOT_FOUND ||
        std::strcmp(entry, "Narwhal mark") != 0)
      continue;
    StampMark stored{};
    ASSERT_TRUE(ui->pGetSubstance(ui->tagHandle, ids[i], &stored, sizeof stored, KLTAG_KIND_STAMP));
    EXPECT_STREQ(stored.szText, "NARWHAL");
    found = true;
  }
  EXPECT_TRUE(found) << "no entry named Narwhal mark";
}

// The preview of a red text mark at the top left and of a blue bitmap mark in the
// centre, read back from the dialog's picture.
TEST_F(Stamp, PreviewDrawsTheMarkInItsPlaceAndColour) {
  const std::string bmp = "C:\\JOB\\MARK.BMP";
  std::filesystem::create_directories(HostPath("C:\\JOB"));
  std::ofstream(HostPath(bmp), std::ios::binary) << SolidBmp(64, 32, 255, 0, 0);
  ASSERT_GE(AddEntry(Mark(1, "TOP", 0, 50), "Text mark"), KLTAG_FIRST_USER_ID);
  StampMark picture = Mark(0, bmp.c_str(), 0, 50);
  ASSERT_GE(AddEntry(picture, "Picture mark"), KLTAG_FIRST_USER_ID);

  RECT textAt{}, bitmapAt{};
  const std::string textPng = std::string(KL_PAGES_PNG_DIR) + "/stamp-text.png";
  const std::string bitmapPng = std::string(KL_PAGES_PNG_DIR) + "/stamp-bitmap.png";
  kltest::Script s;
  s.Pick(IDC_ST_NAME, u"Text mark")
      .Pick(IDC_ST_COLOUR, u"Red")
      .Pick(IDC_ST_POSITION, u"Top left")
      .ExpectEnabled(IDC_ST_ANGLE, false)
      .Slide(IDC_ST_SIZE, 100)
      .Step("text picture", Snapshot(textPng, &textAt))
      .Pick(IDC_ST_NAME, u"Picture mark")
      .ExpectEnabled(IDC_ST_DENSITY, false)
      .Step("bitmap picture", Snapshot(bitmapPng, &bitmapAt))
      .Click(IDCANCEL);
  Run(s);
  ASSERT_TRUE(s.Finished()) << s.StepsTaken() << " steps; " << (s.Failures().empty() ? "" : s.Failures()[0]);

  Picture pic;
  ASSERT_TRUE(ReadPng(textPng, &pic));
  const RECT& p = textAt;
  const LONG w = p.right - p.left, h = p.bottom - p.top;
  EXPECT_GT(CountIn(pic, RECT{p.left, p.top, p.right, p.top + h / 4}, Reddish), 20);
  EXPECT_EQ(CountIn(pic, RECT{p.left, p.top + h / 2, p.right, p.bottom}, Reddish), 0);
  EXPECT_EQ(CountIn(pic, p, Bluish), 0);

  ASSERT_TRUE(ReadPng(bitmapPng, &pic));
  const RECT& q = bitmapAt;
  const POINT mid{(q.left + q.right) / 2, (q.top + q.bottom) / 2};
  EXPECT_TRUE(Bluish(pic.At(mid.x, mid.y))) << std::hex << pic.At(mid.x, mid.y);
  EXPECT_EQ(CountIn(pic, RECT{q.left + 2, q.top + 2, q.right - 2, q.top + h / 4}, Bluish), 0);
  EXPECT_EQ(CountIn(pic, RECT{mid.x - w / 8, mid.y + h / 8, mid.x + w / 8, mid.y + h / 4},
                    [](COLORREF c) { return c == RGB(255, 255, 255); }),
            (w / 8 * 2) * (h / 4 - h / 8));
}

// What the dialog keeps and refuses: a text longer than the field is cut to what it
// holds with its terminator; OK with no text says so and stays; Cancel puts the
// mark back.
TEST_F(Stamp, TextFitsItsFieldAndOkNeedsOne) {
  const WORD id = AddEntry(Mark(1, "KEEP", 0, 50), "Mine");
  ASSERT_GE(id, KLTAG_FIRST_USER_ID);
  Ui()->devmode->priv.Stamp.wTagId = id;
  const std::u16string longText(300, u'x');
  size_t kept = 0;
  kltest::Script s;
  s.ExpectText(IDC_ST_TEXT, u"KEEP")
      .Type(IDC_ST_TEXT, longText)
      .Do("length", [&] { kept = strnlen(Ui()->devmode->priv.Stamp.szText, sizeof(StampMark{}.szText)); })
      .Type(IDC_ST_TEXT, u"")
      .Key(VK_DELETE)
      .Click(IDOK)
      .Answer(IDOK, u"Type the text of the stamp mark.")
      .Type(IDC_ST_TEXT, u"CHANGED")
      .ContextHelp(IDC_ST_POSITION)
      .Click(IDC_ST_HELP)
      .Click(IDCANCEL);
  Run(s);
  ASSERT_TRUE(s.Finished()) << s.StepsTaken() << " steps; " << (s.Failures().empty() ? "" : s.Failures()[0]);
  EXPECT_EQ(kept, sizeof(StampMark{}.szText) - 1);
  EXPECT_STREQ(Ui()->devmode->priv.Stamp.szText, "KEEP");
  // Help on a control and the dialog's own topic.
  const std::string help = ReadFile(HostPath("C:\\winhelp.log"));
  EXPECT_NE(help.find("control=6320 topic=6320"), std::string::npos) << help;
  EXPECT_NE(help.find("command=0x0001 topic=18017"), std::string::npos) << help;
}

// The dialog's template in both sets, with the classes its procedure sends to.
TEST_F(Stamp, TemplateHoldsTheControlsInBothSets) {
  HMODULE m = LoadLibraryA(KL_SAMPLE_DRIVER_DIR "\\KLC560UI.DLL");
  ASSERT_NE(m, nullptr);
  const struct {
    int id;
    const char16_t* cls;
  } want[] = {{IDC_ST_NAME, u"ComboBox"},  {IDC_ST_TEXT, u"Edit"},   {IDC_ST_FILE, u"Edit"},
              {IDC_ST_FONT, u"ComboBox"},  {IDC_ST_BOLD, u"Button"}, {IDC_ST_ANGLE_SPIN, u"msctls_updown32"},
              {IDC_ST_COLOUR, u"ComboBox"}, {IDC_ST_DENSITY, u"msctls_trackbar32"},
              {IDC_ST_XOFFSET, u"msctls_trackbar32"}, {IDC_ST_YOFFSET, u"msctls_trackbar32"},
              {IDC_ST_SIZE, u"msctls_trackbar32"}, {IDC_ST_PREVIEW, u"Static"}, {IDC_ST_FIRSTPAGE, u"Button"},
              {IDC_ST_SAVE, u"Button"}, {IDC_ST_HELP, u"Button"}};
  auto quiet = [](HWND, UINT msg, WPARAM, LPARAM) -> INT_PTR { return msg == WM_INITDIALOG; };
  for (WORD tmpl : {KLDLG_STAMP, KLDLG_STAMP_OWN}) {
    SCOPED_TRACE(tmpl);
    HWND d = CreateDialogParamW(m, MAKEINTRESOURCEW(tmpl), nullptr, quiet, 0);
    ASSERT_NE(d, nullptr);
    for (const auto& w : want) {
      HWND c = GetDlgItem(d, w.id);
      ASSERT_NE(c, nullptr) << w.id;
      WCHAR cls[32];
      GetClassNameW(c, cls, 32);
      EXPECT_EQ(lstrcmpiW(cls, w.cls), 0) << w.id;
    }
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDC_ST_SAVE)));
    DestroyWindow(d);
  }
  FreeLibrary(m);
}

// The controls keep the mark inside its ranges: a corner position resets an offset
// outside its range and the angle; an angle beyond 180 is undone; a font without a
// bold variant takes the next style it has; reverse order turns the first-page box off.
TEST_F(Stamp, ControlsKeepTheMarkInItsRanges) {
  StampMark m = Mark(1, "RANGE", 0, 50);
  m.sXOffset = 30;
  m.sAngle = 20;
  m.wFontId = 41;  // Garamond of the installed font option: regular 41, bold italic 42
  m.wStyle = 1;
  const WORD id = AddEntry(m, "Ranges");
  ASSERT_GE(id, KLTAG_FIRST_USER_ID);
  UiData* ui = Ui();
  ui->devmode->priv.Stamp.wTagId = id;
  ui->devmode->priv.wLayout |= KLLAYOUT_REVERSE_ORDER;
  ui->deviceProperty->wFontOptionCount = 1;
  ui->deviceProperty->wFontOptionIds[0] = 1202;
  StampMark seen{};
  kltest::Script s;
  s.ExpectText(IDC_ST_ANGLE, u"20")
      .Type(IDC_ST_ANGLE, u"200")
      .ExpectText(IDC_ST_ANGLE, u"20")
      .ExpectText(IDC_ST_FONT, u"Garamond")
      .ExpectEnabled(IDC_ST_BOLD, false)
      .ExpectEnabled(IDC_ST_FIRSTPAGE, false)
      .Pick(IDC_ST_POSITION, u"Top right")
      .ExpectEnabled(IDC_ST_ANGLE, false)
      .Do("mark", [&] { seen = ui->devmode->priv.Stamp; })
      .Click(IDOK);
  Run(s);
  ASSERT_TRUE(s.Finished()) << s.StepsTaken() << " steps; " << (s.Failures().empty() ? "" : s.Failures()[0]);
  EXPECT_EQ(seen.wPosition, 2);
  EXPECT_EQ(seen.sXOffset, 0);
  EXPECT_EQ(seen.sAngle, 0);
  EXPECT_EQ(seen.wStyle, 0);  // bold is missing: regular comes first
  EXPECT_EQ(seen.wFontId, 41);
}

// The text measure against the sample's metrics worked out by hand: Helvetica's
// "A" and "B" are 667 units wide, the em 1000; Mincho's double-byte characters
// 1000 units a pair of bytes. An empty text or a missing font measures 0.
TEST_F(Stamp, TextIsMeasuredFromTheFontMetrics) {
  HMODULE res = Ui()->resModule;
  struct Case {
    WORD font;
    DWORD target;
    const char* text;
    DWORD size;
  } const cases[] = {
      {11, 667, "AB", (500u << 16) | 667},
      {11, 1334, "AB", (1000u << 16) | 1334},
      {30, 1000, "\x82\xA0\x82\xA2", (500u << 16) | 1000},
      {30, 1000, "\x82\xA0\x41", (666u << 16) | 999},  // a pair, then a single byte of 500
      {11, 667, "", 0},
      {999, 667, "AB", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(KLGetStampStringSize(res, c.font, c.target, c.text), c.size) << c.text;
}

// An entry's name may fill the store's 260-byte field: the stamp is still loaded
// whole (the name was read into a smaller buffer before).
TEST_F(Stamp, LongEntryNamesAreRead) {
  const std::string name(259, 'n');
  const WORD id = AddEntry(Mark(1, "LONG", 0, 50), name.c_str());
  ASSERT_GE(id, KLTAG_FIRST_USER_ID);
  EXPECT_EQ(SetStampmark(id, Ui()), 0);
  EXPECT_STREQ(Ui()->devmode->priv.Stamp.szText, "LONG");
}

// Bitmap files whose headers lie are refused as no bitmap, nothing is kept and the
// preview stays empty; a core header reads as its info-header equal.
TEST_F(Stamp, BitmapHeadersThatLieAreRefused) {
  const std::string rows8(8 * 4, '\x01');
  const std::vector<DWORD> two = {0x000000, 0xFFFFFF};
  struct Case {
    const char* what;
    std::string file;
    int want;
  } const cases[] = {
      {"sound", Bmp(8, 4, 8, two, rows8, 0, 2), KLDIB_OK},
      {"rows beyond the file", Bmp(8, 40, 8, two, rows8, 0, 2), KLDIB_NOT_BITMAP},
      {"width x height wraps 32 bits", Bmp(0xFFFF, 0x10001, 8, two, rows8, 32, 2), KLDIB_NOT_BITMAP},
      {"colours used beyond the file", Bmp(8, 4, 8, two, rows8, 0, 0x40000000), KLDIB_NOT_BITMAP},
      {"compressed size beyond the file", Bmp(8, 4, 8, two, rows8, 0x7FFFFFF0, 2, BI_RLE8), KLDIB_NOT_BITMAP},
      {"another header size", [&] { std::string f = Bmp(8, 4, 8, two, rows8, 0, 2); f[14] = 64; return f; }(),
       KLDIB_NOT_BITMAP},
      {"not a bitmap", std::string("GIF89a") + std::string(60, '\0'), KLDIB_NOT_BITMAP},
      {"header cut short", Bmp(8, 4, 8, two, rows8).substr(0, 30), KLDIB_NOT_BITMAP},
  };
  UiData* ui = Ui();
  std::filesystem::create_directories(HostPath("C:\\JOB"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BYTE* block = nullptr;
    DWORD size = 0;
    EXPECT_EQ(KLParseStampDib(reinterpret_cast<const BYTE*>(c.file.data()), static_cast<DWORD>(c.file.size()),
                              ui->heap, &block, &size),
              c.want);
    if (block) HeapFree(ui->heap, 0, block);
    std::ofstream(HostPath("C:\\JOB\\LIE.BMP"), std::ios::binary | std::ios::trunc) << c.file;
    EXPECT_EQ(ReadDib(nullptr, "C:\\JOB\\LIE.BMP", ui), c.want);
    EXPECT_EQ(ui->stampBits != nullptr, c.want == KLDIB_OK);
  }
  // A file over 15 MB is refused by its size; one that is not there cannot be opened.
  {
    std::string big = Bmp(8, 4, 8, two, rows8, 0, 2);
    big.resize(KL_STAMP_FILE_MAX + 1);
    std::ofstream(HostPath("C:\\JOB\\BIG.BMP"), std::ios::binary) << big;
  }
  EXPECT_EQ(ReadDib(nullptr, "C:\\JOB\\BIG.BMP", ui), KLDIB_TOO_LARGE);
  EXPECT_EQ(ReadDib(nullptr, "C:\\JOB\\NONE.BMP", ui), KLDIB_CANNOT_OPEN);
  // A core header with its 3-byte table is the same picture as its 40-byte form.
  std::string core = "BM" + std::string(12, '\0');
  const WORD coreHead[] = {12, 0, 8, 4, 1, 8};
  core.append(reinterpret_cast<const char*>(coreHead), sizeof coreHead);
  core += std::string("\0\0\0\xFF\xFF\xFF", 6);
  core.append(254 * 3, '\0');
  core += rows8;
  BYTE *a = nullptr, *b = nullptr;
  DWORD na = 0, nb = 0;
  std::vector<DWORD> full(256, 0);
  full[1] = 0xFFFFFF;
  const std::string info = Bmp(8, 4, 8, full, rows8);
  ASSERT_EQ(KLParseStampDib(reinterpret_cast<const BYTE*>(core.data()), static_cast<DWORD>(core.size()), ui->heap, &a,
                            &na),
            KLDIB_OK);
  ASSERT_EQ(KLParseStampDib(reinterpret_cast<const BYTE*>(info.data()), static_cast<DWORD>(info.size()), ui->heap, &b,
                            &nb),
            KLDIB_OK);
  ASSERT_EQ(na, nb);
  EXPECT_EQ(DibNumColors(a), 256u);
  EXPECT_EQ(std::memcmp(GetDibBitsAddr(a), GetDibBitsAddr(b), rows8.size()), 0);
  EXPECT_EQ(std::memcmp(a + 40, b + 40, 8), 0);  // black and white, widened to four bytes
  HeapFree(ui->heap, 0, a);
  HeapFree(ui->heap, 0, b);
}

// A 1-bit picture whose first colour is black takes the stamp colour there and white
// for the other; density 50 lightens it halfway to white.
TEST_F(Stamp, OneBitPicturesTakeTheStampColour) {
  UiData* ui = Ui();
  const std::string file = Bmp(8, 2, 1, {0x000000, 0xFFFFFF}, std::string(8, '\x0F'));
  std::filesystem::create_directories(HostPath("C:\\JOB"));
  std::ofstream(HostPath("C:\\JOB\\ONE.BMP"), std::ios::binary) << file;
  ui->stampBitDepth = 1;
  ASSERT_EQ(ReadDib(nullptr, "C:\\JOB\\ONE.BMP", ui), KLDIB_OK);
  StampMark& m = ui->devmode->priv.Stamp;
  m.dwColor = 0x0000FF;  // red
  m.wDensity = 50;
  ASSERT_TRUE(DensityControl(nullptr, ui));
  DWORD t[2];
  std::memcpy(t, ui->stampBits + 40, 8);
  EXPECT_EQ(t[0] & 0xFFFFFF, 0xFF8080u);  // red lightened, in the table's blue-green-red order
  EXPECT_EQ(t[1] & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(ChangeRGB(0x0000FF), 0xFF0000u);
  EXPECT_EQ(ChangeRGB(0x123456), 0u);
}

}  // namespace
}  // namespace klprops

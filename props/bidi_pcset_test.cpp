// The PC settings dialog as a person uses it: the stored folder shown with its path
// and subfolders, a folder chosen by selecting and by double-clicking, a drive
// chosen, OK and Cancel; the process's current folder is left alone throughout, and
// the common property-sheet service is loaded from the system folder only.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "klscript.h"
#include "klwin/uidisplay.h"
#include "pages.h"
#include "proptest.h"

namespace klprops {
namespace {

using Turn = kltest::Script::Turn;
using Context = kltest::Script::Context;

// The fixture builds the folder tree on the simulated drives, opens the device's UI data and notes
// the current folder, which TearDown compares after each test.
class PcSettingsTest : public PrinterTest {
 protected:
  void SetUp() override {
    PrinterTest::SetUp();
    // The folder .cache is there to be left out: the lists expected below for spool name a and b
    // and not it.
    for (const char* d : {"C:\\work\\spool\\a", "C:\\work\\spool\\b", "C:\\work\\spool\\.cache", "D:\\jobs"})
      std::filesystem::create_directories(HostPath(d));
    ui_ = FillUiData(Printer(), nullptr, KLUI_DEVICE);
    ASSERT_TRUE(ui_);
    ASSERT_TRUE(GetCurrentDirectoryA(MAX_PATH, cwd_));
  }
  void TearDown() override {
    CHAR now[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, now);
    EXPECT_STREQ(now, cwd_) << "the current folder is left alone";
    // TearDown also runs when an assertion in SetUp has failed, so ui_ may still be null here.
    if (ui_) FreeUiData(ui_);
    PrinterTest::TearDown();
  }
  // The key is derived from the model in ui_->logPrinter, so this works only once SetUp has filled
  // ui_.
  void Store(const std::string& value) {
    CHAR key[KL_MODEL_KEY_BYTES];
    KLModelRegistryKey(ui_->logPrinter, key);
    HKEY h;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, key, &h), ERROR_SUCCESS);
    // The size counts the terminating zero, which belongs to the data of a REG_SZ value.
    RegSetValueExA(h, "TempFilePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(h);
  }
  // Runs the dialog from the equipment page's handler with the script.
  void Run(kltest::Script& s) {
    {
      // The script must be in play before the handler is called, because the dialog is modal and
      // the call returns only after a step has closed it. The inner block ends the play before the
      // results are read.
      kltest::Script::Play play(s);
      EXPECT_TRUE(OnPushPCSettingBtn(nullptr, ui_));
    }
    EXPECT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
  }

  UiData* ui_ = nullptr;
  CHAR cwd_[MAX_PATH] = {};
};

// The folder list's lines as "text/mark/level".
std::vector<std::string> Lines(HWND dlg) {
  std::vector<std::string> out;
  const int n = static_cast<int>(SendDlgItemMessageA(dlg, IDC_PC_FOLDERS, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    char text[MAX_PATH] = {};
    SendDlgItemMessageA(dlg, IDC_PC_FOLDERS, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
    // The item data packs two numbers, the mark in the high word and the level in the low word:
    // 0x08F90002 gives "spool/2297/2".
    const DWORD data = static_cast<DWORD>(SendDlgItemMessageA(dlg, IDC_PC_FOLDERS, LB_GETITEMDATA, i, 0));
    out.push_back(std::string(text) + "/" + std::to_string(HIWORD(data)) + "/" + std::to_string(LOWORD(data)));
  }
  return out;
}

std::string PathText(HWND dlg) {
  char text[MAX_PATH] = {};
  GetDlgItemTextA(dlg, IDC_PC_PATH, text, MAX_PATH);
  return text;
}

// A click (or double click) on a line of the folder list, as the pointer gives it.
kltest::Script::StepFn OnLine(int index, bool twice) {
  return [index, twice](Context& c) {
    // The click is made on the first turn, and the second turn merely ends the step, so that the
    // dialog can take the click before the next step looks at it.
    if (c.turn > 0) return Turn::Done;
    HWND list = c.Control(IDC_PC_FOLDERS);
    RECT r;
    if (!list || SendMessageA(list, LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r)) == LB_ERR)
      return c.Fail("no line " + std::to_string(index));
    const POINT p = Context::CentreOf(list, r);
    if (twice) Context::DoubleClick(p);
    else Context::Click(p);
    return Turn::Again;
  };
}

kltest::Script::StepFn Expect(std::vector<std::string> lines, std::string path) {
  // The expected values are captured by copy, since the step runs long after this call has
  // returned. A mismatch is recorded but the step still ends as done, so the script goes on to the
  // button that closes the dialog.
  return [lines, path](Context& c) {
    EXPECT_EQ(Lines(c.modal), lines);
    EXPECT_EQ(PathText(c.modal), path);
    return Turn::Done;
  };
}

TEST_F(PcSettingsTest, FoldersAreChosenBySelectingAndByDoubleClicking) {
  // The stored spelling has capitals and a closing backslash; the path expected from it is in
  // lower case and has none.
  Store("C:\\Work\\Spool\\");
  const std::string png = std::string(KL_PAGES_PNG_DIR) + "/pcsettings.png";
  std::filesystem::create_directories(KL_PAGES_PNG_DIR);
  kltest::Script s;
  s.Step("the stored folder", Expect({"c:\\/2296/0", "work/2296/1", "spool/2297/2", "a/2295/3", "b/2295/3"},
                                     "c:\\work\\spool"))
      .Step("picture", [&](Context& c) { return KLUiSnapshot(c.modal, png.c_str()) ? Turn::Done : c.Fail(png); })
      .Step("select a subfolder", OnLine(3, false))
      .Step("it is the folder", Expect({"c:\\/2296/0", "work/2296/1", "spool/2297/2", "a/2295/3", "b/2295/3"},
                                       "c:\\work\\spool\\a"))
      .Step("open an ancestor", OnLine(1, true))
      .Step("the ancestor", Expect({"c:\\/2296/0", "work/2297/1", "spool/2295/2"}, "c:\\work"))
      .Step("into the subfolder", OnLine(2, true))
      .Step("the subfolder", Expect({"c:\\/2296/0", "work/2296/1", "spool/2297/2", "a/2295/3", "b/2295/3"},
                                    "c:\\work\\spool"))
      .Step("the root", OnLine(0, true))
      .Step("the root's path", [](Context& c) {
        // The root may hold folders besides work, so the first line and the presence of work are
        // checked instead of the whole list.
        const std::vector<std::string> lines = Lines(c.modal);
        EXPECT_EQ(lines.front(), "c:\\/2297/0");
        EXPECT_NE(std::find(lines.begin(), lines.end(), "work/2295/1"), lines.end());
        EXPECT_EQ(PathText(c.modal), "c:\\");
        return Turn::Done;
      })
      .Pick(IDC_PC_DRIVES, u"d:  ")
      .Step("another disk", Expect({"d:\\/2297/0", "jobs/2295/1"}, "d:\\"))
      .Step("into it", OnLine(1, true))
      .Click(IDOK);
  Run(s);
  EXPECT_STREQ(ui_->tempFolder, "d:\\jobs");
  EXPECT_FALSE(ui_->driveBitmaps[0] || ui_->folderBitmaps[2]) << "the pictures go with the dialog";
}

TEST_F(PcSettingsTest, CancelStoresNothingAndTheNextOpeningReadsTheRegistryAgain) {
  Store("C:\\work\\spool");
  kltest::Script s;
  s.Step("open a subfolder", OnLine(4, true)).Click(IDCANCEL);
  Run(s);
  EXPECT_STREQ(ui_->tempFolder, "");
  kltest::Script again;
  again.Step("the stored folder again",
             Expect({"c:\\/2296/0", "work/2296/1", "spool/2297/2", "a/2295/3", "b/2295/3"}, "c:\\work\\spool"))
      .Click(IDOK);
  Run(again);
  // OK without any choice stores the folder shown, so the field is filled even though nothing was
  // clicked in the list.
  EXPECT_STREQ(ui_->tempFolder, "c:\\work\\spool");
}

TEST_F(PcSettingsTest, WithoutAUsableStoredFolderTheDialogStartsInTheTemporaryFolder) {
  // Nothing stored, a value under two bytes, one too long for the field, and a
  // folder that is gone (shown, but without drives).
  struct Case {
    const char* what;
    std::string stored;
    const char* path;
    bool drives;
  };
  // The long value has 3 + 300 = 303 characters, more than the 260 of MAX_PATH.
  const Case cases[] = {
      {"nothing", "", "c:\\temp", true},
      {"too short", "", "c:\\temp", true},
      {"too long", "C:\\" + std::string(300, 'x'), "c:\\temp", true},
      {"gone", "C:\\gone\\away", "c:\\gone\\away", false},
  };
  for (const Case& c : cases) {
    // The first case is told by its address and skips Store, so that no value exists at all. It
    // has to stay first, because the later cases leave theirs in the registry.
    if (&c != &cases[0]) Store(c.stored);
    // Several cases expect the same path, so without this reset the last check could pass on what
    // the case before had stored.
    ui_->tempFolder[0] = '\0';
    kltest::Script s;
    s.Step("shown", [&](Context& x) {
       EXPECT_EQ(Lines(x.modal).empty(), false) << c.what;
       EXPECT_EQ(PathText(x.modal), c.path) << c.what;
       const LRESULT n = SendDlgItemMessageA(x.modal, IDC_PC_DRIVES, CB_GETCOUNT, 0, 0);
       EXPECT_EQ(n > 0, c.drives) << c.what;
       return Turn::Done;
     }).Click(IDOK);
    Run(s);
    EXPECT_STREQ(ui_->tempFolder, c.path) << c.what;
  }
}

TEST_F(PcSettingsTest, ThePropertySheetServiceComesFromTheSystemFolderOnly) {
  // The service itself in the current folder, and none in the system folder: it is
  // not taken from there.
  const std::string here = HostPath(std::string(cwd_) + "\\compstui.dll");
  // Loading a library by its bare name can also search the current folder, so a real copy placed
  // there would be found by such a search.
  std::filesystem::copy_file(KL_COMPSTUI_PATH, here);
  DWORD result = 0;
  EXPECT_EQ(CallComPstUI(nullptr, nullptr, 0, &result), -1);
  // The error is read straight after the call, before another system call can replace it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

}  // namespace
}  // namespace klprops

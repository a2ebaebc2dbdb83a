// The extended colour and quality dialog and the option settings dialog as a person
// uses them: opened from their buttons on the document sheet an application's Print
// dialog shows, played by a scripted user; what OK keeps reaches the printer stream
// of the next job, and Cancel leaves the devmode as the dialog found it.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "klrun.h"
#include "klscript.h"
#include "klwin/uidisplay.h"
#include "pages.h"
#include "proptest.h"

namespace klprops {
namespace {

using Ctx = kltest::Script::Context;
using Turn = kltest::Script::Turn;

class DialogsOnTheSheet : public SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    std::filesystem::create_directories(KL_PAGES_PNG_DIR);
  }
  // The job-language option line of each job part when the devmode prints.
  std::vector<std::string> JobLines(const PrivateDevmode& dm, const std::string& name) {
    const std::string dir = root_ + "/" + name;
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string file = dir + "/job.dm";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(&dm), sizeof dm);
    kltest::PrintedJob job = kltest::PrintDocument(dir, "", "", {"--devmode", file});
    EXPECT_EQ(job.run.status, 0) << job.run.err;
    std::vector<std::string> lines;
    for (size_t at = job.port.find("@KJL SET"); at != std::string::npos; at = job.port.find("@KJL SET", at + 1))
      lines.push_back(job.port.substr(at, job.port.find('\n', at) - at));
    return lines;
  }
  // The working devmode of the sheet, read through the page that shows a control.
  static UiData* SheetData(Ctx& c, int control) {
    HWND h = c.Control(control);
    return h ? KLPageData(GetParent(h)) : nullptr;
  }
  static kltest::Script::StepFn Picture(const std::string& name) {
    return [name](Ctx& c) {
      const std::string file = std::string(KL_PAGES_PNG_DIR) + "/" + name + ".png";
      return KLUiSnapshot(c.modal, file.c_str()) ? Turn::Done : c.Fail("cannot write " + file);
    };
  }
  static std::string Failure(const kltest::Script& s) { return s.Failures().empty() ? "" : s.Failures()[0]; }
};

// Every job part's option line holds each option as a word of its own.
void ExpectOptions(const std::vector<std::string>& lines, std::initializer_list<const char*> options) {
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    std::vector<std::string> words;
    std::string w;
    for (char ch : line + " ") {
      if (ch == ' ' || ch == '\r') {
        if (!w.empty()) words.push_back(w);
        w.clear();
      } else {
        w += ch;
      }
    }
    for (const char* o : options) EXPECT_TRUE(std::find(words.begin(), words.end(), o) != words.end()) << o << ": " << line;
  }
}

// A person chooses a manual setting, opens the details, drops the resolution to 300
// dpi, turns edge smoothing and toner saving on, chooses the fixed rendering and
// presses OK twice: the next job asks the printer for the quick resolution, edge
// smoothing, toner saving and the fixed colour rendering. The
// sheet's own default job asks for none of them. The slider's tip says what it does.
TEST_F(DialogsOnTheSheet, ExtendedSettingsKeptWithOkReachTheNextJob) {
  PrivateDevmode before, out;
  std::memset(&before, 0, sizeof before);
  std::memset(&out, 0, sizeof out);
  {
    kltest::Script s;
    s.Click(IDOK);
    ASSERT_EQ(Show(s, &before), IDOK);
  }
  ExpectOptions(JobLines(before, "before"), {"RS=FN", "RI=OFF", "SN=OFF", "GAMMAMODE=NORMAL"});
  std::u16string tip;

  kltest::Script s;
  s.Check(IDC_BA_MANUAL)
      .ExpectEnabled(IDC_BA_EXTENDED, true)
      .Click(IDC_BA_EXTENDED)
      .ExpectText(IDC_EX_DESCRIPTION, u"Colour page commands at 600 dpi: fine lines and small text.")
      .Step("the pointer rests on the resolution", PointerOn(IDC_EX_RESOLUTION))
      .Advance(600)
      .Do("the tip", [&] { tip = ShownTip(); })
      .Slide(IDC_EX_RESOLUTION, 0)
      .ExpectText(IDC_EX_DESCRIPTION, u"Colour page commands at 300 dpi: quick prints.")
      .Check(IDC_EX_RI)
      .Check(IDC_EX_TONER_SAVE)
      .Check(IDC_EX_ADJ_FIXED)
      .Step("picture", Picture("extcolor"))
      .Click(IDOK)
      .ExpectChecked(IDC_BA_COLOR, BST_CHECKED)
      .Click(IDOK);
  EXPECT_EQ(Show(s, &out), IDOK);
  ASSERT_TRUE(s.Finished()) << Failure(s);
  EXPECT_EQ(tip, u"Move right for a finer print, left for a quicker one.");
  EXPECT_EQ(out.priv.wManual, 1);
  EXPECT_EQ(out.priv.Manual.wTagId, 0);
  EXPECT_EQ(out.priv.wXResolution, 300);
  EXPECT_EQ(out.priv.Manual.wYResolution, 300);
  ExpectOptions(JobLines(out, "after"), {"RS=QK", "RI=ON", "SN=ON", "GAMMAMODE=SRGB"});
}

// Whatever the dialog was made to change, Cancel leaves every byte of the working
// devmode as it was when the dialog opened: the resolution words too.
TEST_F(DialogsOnTheSheet, ExtendedCancelLeavesTheDevmodeAsItWas) {
  PrivateDevmode out, opened, cancelled, moved;
  std::memset(&out, 0, sizeof out);
  UiData* ui = nullptr;
  kltest::Script s;
  s.Check(IDC_BA_MANUAL)
      .Step("the devmode before",
            [&](Ctx& c) {
              if (!(ui = SheetData(c, IDC_BA_EXTENDED))) return c.Fail("no base page");
              opened = *ui->devmode;
              return Turn::Done;
            })
      .Click(IDC_BA_EXTENDED)
      .Slide(IDC_EX_RESOLUTION, 0)
      .Check(IDC_EX_TONER_SAVE)
      .Check(IDC_EX_MONO)
      .Slide(IDC_EX_CONTRAST, 4)
      .Do("the devmode moved", [&] { moved = *ui->devmode; })
      .Click(IDCANCEL)
      .Do("the devmode after", [&] { cancelled = *ui->devmode; })
      .Click(IDOK);
  EXPECT_EQ(Show(s, &out), IDOK);
  ASSERT_TRUE(s.Finished()) << Failure(s);
  EXPECT_EQ(moved.priv.wXResolution, 300);
  EXPECT_EQ(moved.priv.Manual.wColor, DMCOLOR_MONOCHROME);
  EXPECT_EQ(moved.priv.Manual.wValueA, 4);
  EXPECT_EQ(cancelled.priv.wXResolution, 600);
  EXPECT_EQ(cancelled.priv.wYResolution, 600);
  EXPECT_EQ(std::memcmp(&cancelled, &opened, sizeof opened), 0);
  EXPECT_EQ(out.priv.wXResolution, 600);
  EXPECT_EQ(out.priv.Manual.wColor, DMCOLOR_COLOR);
}

// The colour adjustments as a person edits them: automatic correction hides every
// adjustment and sets the automatic intent; fixed rendering leaves them shown but
// off; a monochrome brightness typed out of range is stored clamped and shown so;
// a word that is not a number is undone.
TEST_F(DialogsOnTheSheet, ExtendedAdjustmentsFollowTheModeAndTheirRanges) {
  PrivateDevmode out;
  std::memset(&out, 0, sizeof out);
  UiData* ui = nullptr;
  WORD autoIntent = 0, fixedIntent = 0, density = 0;
  bool autoHidden = false, fixedShown = false;
  kltest::Script s;
  s.Check(IDC_BA_MANUAL)
      .Step("the sheet's data",
            [&](Ctx& c) { return (ui = SheetData(c, IDC_BA_EXTENDED)) ? Turn::Done : c.Fail("no base page"); })
      .Click(IDC_BA_EXTENDED)
      .Check(IDC_EX_ADJ_AUTO)
      .Step("automatic correction",
            [&](Ctx& c) {
              autoIntent = ui->devmode->priv.Manual.wHalftoneMode;
              HWND bar = GetDlgItem(c.modal, IDC_EX_SAT);
              autoHidden = bar && !IsWindowVisible(bar) && IsWindowVisible(GetDlgItem(c.modal, IDC_EX_CAMERA));
              return Turn::Done;
            })
      .Step("picture", Picture("extcolor-auto"))
      .Check(IDC_EX_ADJ_FIXED)
      .ExpectEnabled(IDC_EX_SAT, false)
      .Step("fixed rendering",
            [&](Ctx& c) {
              fixedIntent = ui->devmode->priv.Manual.wHalftoneMode;
              fixedShown = IsWindowVisible(GetDlgItem(c.modal, IDC_EX_SAT)) != 0;
              return Turn::Done;
            })
      .Check(IDC_EX_MONO)
      .Type(IDC_EX_BRIGHT_EDIT, u"0")
      .Click(IDC_EX_CONTRAST_EDIT)
      .ExpectText(IDC_EX_BRIGHT_EDIT, u"1")
      .Do("density", [&] { density = ui->devmode->priv.Manual.wValueB; })
      .Type(IDC_EX_CONTRAST_EDIT, u"x")
      .Click(IDC_EX_BRIGHT_EDIT)
      .ExpectText(IDC_EX_CONTRAST_EDIT, u"2")
      .Click(IDOK)
      .ExpectChecked(IDC_BA_MONO, BST_CHECKED)
      .Click(IDOK);
  EXPECT_EQ(Show(s, &out), IDOK);
  ASSERT_TRUE(s.Finished()) << Failure(s);
  EXPECT_EQ(autoIntent, 4);
  EXPECT_TRUE(autoHidden);
  EXPECT_EQ(fixedIntent, 1);
  EXPECT_TRUE(fixedShown);
  EXPECT_EQ(density, 5);
  EXPECT_EQ(out.priv.Manual.wValueB, 5);
  EXPECT_EQ(out.dm.dmColor, DMCOLOR_MONOCHROME);
}

// Giving up colour matching while the mixed screen is chosen asks first: No keeps
// both, Yes drops the matching and the screen becomes smooth.
TEST_F(DialogsOnTheSheet, ExtendedDroppingColourMatchingAsksAboutTheMixedScreen) {
  PrivateDevmode out;
  std::memset(&out, 0, sizeof out);
  UiData* ui = nullptr;
  WORD intentAfterNo = 0, screenAfterNo = 0;
  kltest::Script s;
  s.Check(IDC_BA_MANUAL)
      .Step("the sheet's data",
            [&](Ctx& c) { return (ui = SheetData(c, IDC_BA_EXTENDED)) ? Turn::Done : c.Fail("no base page"); })
      .Click(IDC_BA_EXTENDED)
      .Pick(IDC_EX_HALFTONE, u"Mixed: fine text, smooth pictures")
      .Pick(IDC_EX_INTENT, u"No colour matching")
      .Answer(IDNO)
      .ExpectText(IDC_EX_INTENT, u"Automatic")
      .Do("after No",
          [&] {
            intentAfterNo = ui->devmode->priv.Manual.wHalftoneMode;
            GetScreenMode(&ui->devmode->priv.Manual, &screenAfterNo);
          })
      .Pick(IDC_EX_INTENT, u"No colour matching")
      .Answer(IDYES)
      .ExpectText(IDC_EX_HALFTONE, u"Screen: smooth")
      .ExpectEnabled(IDC_EX_SAT, false)
      .Click(IDOK)
      .Click(IDOK);
  EXPECT_EQ(Show(s, &out), IDOK);
  ASSERT_TRUE(s.Finished()) << Failure(s);
  EXPECT_EQ(intentAfterNo, 4);
  EXPECT_EQ(screenAfterNo, 3);
  WORD screen = 0;
  EXPECT_TRUE(GetScreenMode(&out.priv.Manual, &screen));
  EXPECT_EQ(screen, 2);
  EXPECT_EQ(out.priv.Manual.wHalftoneMode, 0);
}

// On the Options tab a person opens the option settings, moves both offsets, picks
// coated paper, turns blank-page skipping on and presses OK; coated paper leaves the
// printer face up, which the dialog asks about first; the extended dialog then has
// no halftone to offer. The next job carries it all.
// A second visit takes the model's defaults and is cancelled: nothing changes.
TEST_F(DialogsOnTheSheet, OptionSettingsKeptWithOkReachTheNextJob) {
  PrivateDevmode out;
  std::memset(&out, 0, sizeof out);
  UiData* ui = nullptr;
  PrivateDevmode kept{}, cancelled{};
  kltest::Script s;
  s.Tab(3)
      .ExpectEnabled(IDC_OP_SETTINGS, true)
      .Step("the sheet's data",
            [&](Ctx& c) { return (ui = SheetData(c, IDC_OP_SETTINGS)) ? Turn::Done : c.Fail("no option page"); })
      .Click(IDC_OP_SETTINGS)
      .ExpectEnabled(IDC_OS_SUBST, false)
      .ExpectChecked(IDC_OS_NO_SUBST, BST_CHECKED)
      .ExpectText(IDC_OS_TOP_TEXT, u"0.0")
      .Spin(IDC_OS_TOP, 3)
      .ExpectText(IDC_OS_TOP_TEXT, u"1.5")
      .Spin(IDC_OS_LEFT, -2)
      .ExpectText(IDC_OS_LEFT_TEXT, u"-1.0")
      .Pick(IDC_OS_PAPER_TYPE, u"Coated paper")
      .Check(IDC_OS_SKIP_BLANK)
      .Step("picture", Picture("optset"))
      .Click(IDOK)
      .Answer(IDNO)
      .ExpectText(IDC_OS_TOP_TEXT, u"1.5")
      .Click(IDOK)
      .Answer(IDYES)
      .Tab(0)
      .Check(IDC_BA_MANUAL)
      .Click(IDC_BA_EXTENDED)
      .Step("no halftone on coated paper",
            [](Ctx& c) {
              HWND list = GetDlgItem(c.modal, IDC_EX_HALFTONE);
              return list && !IsWindowVisible(list) ? Turn::Done : c.Fail("the halftone list shows");
            })
      .Click(IDCANCEL)
      .Tab(3)
      .Do("kept", [&] { kept = *ui->devmode; })
      .Click(IDC_OP_SETTINGS)
      .Spin(IDC_OS_TOP, 1)
      .Check(IDC_OS_SKIP_BLANK, BST_UNCHECKED)
      .Click(IDC_OS_DEFAULTS)
      .ExpectText(IDC_OS_TOP_TEXT, u"0.0")
      .ExpectText(IDC_OS_LEFT_TEXT, u"0.0")
      .ExpectText(IDC_OS_PAPER_TYPE, u"Plain paper")
      .ExpectChecked(IDC_OS_SKIP_BLANK, BST_UNCHECKED)
      .Click(IDCANCEL)
      .Do("cancelled", [&] { cancelled = *ui->devmode; })
      .Click(IDOK);
  EXPECT_EQ(Show(s, &out), IDOK);
  ASSERT_TRUE(s.Finished()) << Failure(s);
  EXPECT_EQ(std::memcmp(&kept, &cancelled, sizeof kept), 0);
  EXPECT_EQ(out.priv.sPanel1, 15);
  EXPECT_EQ(out.priv.sPanel2, -10);
  EXPECT_EQ(out.priv.wPaperType, 4);
  EXPECT_EQ(out.priv.wDestination, 301);
  WORD screen = 0;
  EXPECT_TRUE(GetScreenMode(&out.priv.Manual, &screen));
  EXPECT_EQ(screen, 2);
  ExpectOptions(JobLines(out, "options"), {"TO=1.5MM", "LO=-1MM", "PK=TR", "SL=YES", "OU=FU"});
}

}  // namespace
}  // namespace klprops

// The document properties as an application's Print dialog opens them: through the
// spooler's DocumentPropertiesW with DM_IN_PROMPT, the driver's sheet function and
// the common property-sheet service (compstui.dll, found by name in the system
// directory), played by a scripted user on the virtual clock.
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "klscript.h"
#include "klwin/uidisplay.h"
#include "pages.h"
#include "proptest.h"

namespace klprops {
namespace {

using Ctx = kltest::Script::Context;
using Turn = kltest::Script::Turn;

class DocumentSheet : public SheetTest {};

// A person rests the pointer on the paper size and reads its tip, picks A3, asks
// for help on it with F1, turns to the Layout tab, checks page merge and presses OK:
// the devmode handed back prints as an A3 2-up job.
TEST_F(DocumentSheet, APersonChoosesA3TwoUpAndTheJobPrintsSo) {
  PrivateDevmode out;
  std::memset(&out, 0, sizeof out);
  std::u16string early, tip;
  kltest::Script s;
  s.Step("the pointer rests on the paper size", PointerOn(IDC_BA_SIZE))
      .Advance(100)
      .Do("no tip yet", [&] { early = ShownTip(); })
      .Advance(600)
      .Do("the tip", [&] { tip = ShownTip(); })
      .Pick(IDC_BA_SIZE, u"A3")
      .ExpectFocus(IDC_BA_SIZE)
      .Key(VK_F1)
      .Tab(1)
      .Check(IDC_LA_MERGE)
      .Click(IDOK);
  EXPECT_EQ(Show(s, &out), IDOK);
  ASSERT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
  EXPECT_EQ(early, u"");
  EXPECT_EQ(tip, u"Choose the size of the document's paper.");
  EXPECT_NE(HelpLog().find("command=0x000C control=6025 "), std::string::npos) << HelpLog();
  EXPECT_EQ(out.dm.dmPaperSize, DMPAPER_A3);
  EXPECT_NE(out.priv.wLayout & KLLAYOUT_MERGE, 0);
  ExpectPrintsA3TwoUp(root_ + "/job", &out, sizeof out);
}

// Cancel hands nothing back, whatever was changed on the pages. On the way every
// tab is opened and its picture kept for a person to look at.
TEST_F(DocumentSheet, CancelLeavesTheCallersDevmode) {
  PrivateDevmode out;
  std::memset(&out, 0x5A, sizeof out);
  const PrivateDevmode before = out;
  std::filesystem::create_directories(KL_PAGES_PNG_DIR);
  kltest::Script s;
  s.Pick(IDC_BA_SIZE, u"A3").Tab(1).Check(IDC_LA_MERGE);
  for (int i = 0; i < 5; ++i)
    s.Tab(i).Step("picture", [i](Ctx& c) {
      const std::string file = std::string(KL_PAGES_PNG_DIR) + "/page" + std::to_string(i) + ".png";
      return KLUiSnapshot(c.modal, file.c_str()) ? Turn::Done : c.Fail("cannot write " + file);
    });
  s.Click(IDCANCEL);
  EXPECT_EQ(Show(s, &out), IDCANCEL);
  EXPECT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
  EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
}

}  // namespace
}  // namespace klprops

// The pictures of the dialogs the document pages open, as a person sees them on the
// real sheet: each picture control of the page merge and extended colour dialogs
// shows its picture of the UI resource module, stretched to the control, and the
// correction-tone picture follows the tone chosen. What shows is compared pixel by
// pixel with the module's BMP files.
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "klscript.h"
#include "pages.h"
#include "pictest.h"
#include "proptest.h"

namespace klprops {
namespace {

using Ctx = kltest::Script::Context;
using Turn = kltest::Script::Turn;

class DialogPictures : public SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    std::filesystem::create_directories(KL_PAGES_PNG_DIR);
  }
  // A step: each control shows its picture (the misses of each are kept, in order),
  // and the dialog is saved as NAME.png.
  void Probe(kltest::Script& s, const std::string& name, std::vector<std::pair<int, int>> shows) {
    s.Step("pictures of " + name, [this, name, shows](Ctx& c) {
      Screen sc;
      if (!sc.Take(c.modal)) return c.Fail("no dialog");
      for (const auto& [control, bitmap] : shows) {
        const Picture pic = ReadBmp(bitmap);
        HWND h = c.Control(control);
        seen_.push_back({name + " " + std::to_string(control), h && IsWindowVisible(h) ? StretchMisses(sc, h, pic) : -2});
      }
      const std::string file = std::string(KL_PAGES_PNG_DIR) + "/" + name + ".png";
      return KLUiSnapshot(c.modal, file.c_str()) ? Turn::Done : c.Fail("cannot write " + file);
    });
  }
  void ExpectAllShown(const kltest::Script& s, size_t probes) {
    ASSERT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
    EXPECT_EQ(seen_.size(), probes);
    for (const auto& [what, misses] : seen_) EXPECT_EQ(misses, 0) << what;  // -1 no picture, -2 hidden
  }
  std::vector<std::pair<std::string, int>> seen_;
};

// Page merge turned on and its settings opened: the three two-page orders show,
// then, with four pages a sheet, the four four-page orders; each picture holds large
// page numbers, so the two orders of a pair differ where their numbers lie.
TEST_F(DialogPictures, ThePageMergeDialogShowsEachOrder) {
  const Picture left = ReadBmp(2182), right = ReadBmp(2183);
  ASSERT_GT(left.w, 0) << "the module's pictures are not at " << KL_SAMPLE_PICS_DIR;
  EXPECT_NE(left.px, right.px);
  kltest::Script s;
  s.Tab(1).Check(IDC_LA_MERGE).Click(IDC_LA_MERGE_SET);
  Probe(s, "merge-two", {{IDC_PM_PIC4, 2182}, {IDC_PM_PIC5, 2183}, {IDC_PM_PIC6, 2184}});
  s.Check(IDC_PM_KIND4);
  Probe(s, "merge-four", {{IDC_PM_PIC0, 2188}, {IDC_PM_PIC1, 2187}, {IDC_PM_PIC2, 2186}, {IDC_PM_PIC3, 2185}});
  s.Click(IDCANCEL).Click(IDCANCEL);
  PrivateDevmode out{};
  EXPECT_EQ(Show(s, &out), IDCANCEL);
  ExpectAllShown(s, 7);
}

// The extended dialog of a manual setting: the printer options' pictures and the
// three colour swatches beside their sliders; with automatic correction the tone
// picture of each tone as it is chosen.
TEST_F(DialogPictures, TheExtendedDialogShowsItsSwatchesAndTones) {
  kltest::Script s;
  s.Check(IDC_BA_MANUAL).Click(IDC_BA_EXTENDED).Check(IDC_EX_ADJ_MANUAL);
  Probe(s, "extcolor-adjust",
        {{IDC_EX_PIC1, KLBMP_OPT_COLOUR}, {IDC_EX_PIC2, KLBMP_OPT_SMOOTHING}, {IDC_EX_PIC3, KLBMP_OPT_TONER},
         {IDC_EX_CYAN_PIC, KLBMP_SWATCH_CYAN}, {IDC_EX_MAGENTA_PIC, KLBMP_SWATCH_MAGENTA},
         {IDC_EX_YELLOW_PIC, KLBMP_SWATCH_YELLOW}});
  s.Check(IDC_EX_ADJ_AUTO).Check(IDC_EX_TONE0);
  Probe(s, "extcolor-natural", {{IDC_EX_TONE_PIC, KLBMP_TONE_FIRST}});
  s.Check(IDC_EX_TONE1);
  Probe(s, "extcolor-vivid", {{IDC_EX_TONE_PIC, KLBMP_TONE_FIRST + 1}});
  s.Check(IDC_EX_TONE2);
  Probe(s, "extcolor-soft", {{IDC_EX_TONE_PIC, KLBMP_TONE_FIRST + 2}});
  s.Click(IDCANCEL).Click(IDCANCEL);
  PrivateDevmode out{};
  EXPECT_EQ(Show(s, &out), IDCANCEL);
  ExpectAllShown(s, 9);
}

// Pictures a person tells apart: the swatches are their colours, the tones differ
// from one another, and no two page merge orders look alike.
TEST(DialogPicturesOfTheModule, SwatchesTonesAndOrdersDiffer) {
  const struct {
    int id;
    DWORD centre;
  } swatches[] = {{KLBMP_SWATCH_CYAN, 0x00AEEF}, {KLBMP_SWATCH_MAGENTA, 0xEC008C}, {KLBMP_SWATCH_YELLOW, 0xFFE800}};
  for (const auto& sw : swatches) {
    const Picture p = ReadBmp(sw.id);
    ASSERT_GT(p.w, 0) << sw.id;
    EXPECT_EQ(p.At(p.w / 2, p.h / 2), sw.centre) << sw.id;
  }
  const std::vector<Picture> orders = ReadBmps(KLBMP_MERGE_FIRST, 7), tones = ReadBmps(KLBMP_TONE_FIRST, 3);
  for (const auto* set : {&orders, &tones})
    for (size_t i = 0; i < set->size(); ++i)
      for (size_t j = i + 1; j < set->size(); ++j) EXPECT_NE((*set)[i].px, (*set)[j].px) << i << " " << j;
}

// The page numbers a four-page picture shows, cell by cell, row by row: inside the
// sheet's black frame each quarter holds one number drawn in black on a 3 x 5 grid;
// it is read by sampling the grid's squares over the number's black extent (0 when
// no number can be read).
std::vector<int> FourPages(const Picture& p) {
  auto box = [&](int x0, int y0, int x1, int y1, RECT* r) {
    *r = RECT{x1, y1, x0 - 1, y0 - 1};
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (p.At(x, y) == 0) {
          r->left = std::min<LONG>(r->left, x), r->top = std::min<LONG>(r->top, y);
          r->right = std::max<LONG>(r->right, x + 1), r->bottom = std::max<LONG>(r->bottom, y + 1);
        }
    return r->right > r->left;
  };
  RECT sheet;
  if (!box(0, 0, p.w, p.h, &sheet)) return {};
  static const char* const kGlyphs[4] = {"010110010010111", "111001111100111", "111001111001111", "101101111001001"};
  const int mx = (sheet.left + sheet.right) / 2, my = (sheet.top + sheet.bottom) / 2;
  std::vector<int> pages;
  for (int cell = 0; cell < 4; ++cell) {
    const int x0 = cell % 2 ? mx : sheet.left + 1, x1 = cell % 2 ? sheet.right - 1 : mx;
    const int y0 = cell / 2 ? my : sheet.top + 1, y1 = cell / 2 ? sheet.bottom - 1 : my;
    RECT d;
    std::string grid;
    if (box(x0, y0, x1, y1, &d))
      for (int r = 0; r < 5; ++r)
        for (int k = 0; k < 3; ++k)
          grid += p.At(d.left + (2 * k + 1) * (d.right - d.left) / 6, d.top + (2 * r + 1) * (d.bottom - d.top) / 10) == 0
                      ? '1'
                      : '0';
    int page = 0;
    for (int g = 0; g < 4; ++g)
      if (grid == kGlyphs[g]) page = g + 1;
    pages.push_back(page);
  }
  return pages;
}

// Each four-page order shows its pages where the job controller prints them, in
// the merge dialog's picture and in the settings picture of either orientation.
TEST(DialogPicturesOfTheModule, FourPageOrdersShowWherePagesPrint) {
  const std::vector<int> printed[4] = {{1, 2, 3, 4}, {2, 1, 4, 3}, {1, 3, 2, 4}, {3, 1, 4, 2}};
  for (WORD order = 0; order < 4; ++order) {
    SCOPED_TRACE(order);
    EXPECT_EQ(FourPages(ReadBmp(KLBMP_MERGE_FIRST + 6 - order)), printed[order]) << "the merge dialog";
    for (short orientation : {DMORIENT_PORTRAIT, DMORIENT_LANDSCAPE}) {
      PrivateDevmode dm{};
      dm.dm.dmOrientation = orientation;
      dm.dm.dmColor = DMCOLOR_COLOR;
      dm.priv.wLayout = KLLAYOUT_MERGE;
      dm.priv.wMergeKind = 3, dm.priv.wMergeOrder = order;
      int badge = 0;
      const int index = KLSettingsPictureIndex(&dm, &badge);
      EXPECT_EQ(FourPages(ReadBmp(KLBMP_SETTINGS_FIRST + index)), printed[order]) << "settings picture " << index;
    }
  }
}

}  // namespace
}  // namespace klprops

// The pages' pictures as a person sees them on the real sheet (DocumentPropertiesW
// with DM_IN_PROMPT through the common property-sheet service): the settings
// picture and the output picture follow what the person chooses, the settings list
// shows its lines, the page picture and the status button's faces are the module's
// pictures. What shows is compared pixel by pixel with the pictures read here from
// the BMP files the module was built from.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "klscript.h"
#include "klwin/commctrl.h"
#include "klwin/uidisplay.h"
#include "klwin/uiinput.h"
#include "klwin/wingdi.h"
#include "pages.h"
#include "pictest.h"
#include "proptest.h"

namespace klprops {
namespace {

using Ctx = kltest::Script::Context;
using Turn = kltest::Script::Turn;

constexpr DWORD kWhite = 0x00FFFFFF;

// The height of a text line in a control's font (its top and external leading and 1).
int LineHeight(HWND ctl) {
  HDC dc = GetDC(ctl);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(ctl, WM_GETFONT, 0, 0)));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(ctl, dc);
  return tm.tmHeight + tm.tmExternalLeading + 1;
}

// Whether the window shows the picture at o: its white part shows the window
// colour behind it; with a badge, the badge's own pixels lie over it.
bool Shows(const Screen& s, POINT o, const Picture& pic, const Picture* badge = nullptr) {
  if (!pic.w) return false;
  const DWORD back = GetSysColor(COLOR_WINDOW);
  for (int y = 0; y < pic.h; ++y)
    for (int x = 0; x < pic.w; ++x) {
      DWORD want = pic.At(x, y) == kWhite ? back : pic.At(x, y);
      if (badge && badge->At(x, y) != kWhite) want = badge->At(x, y);
      if (s.At(o, x, y) != want) return false;
    }
  return true;
}

// The index of the one picture of the list that shows at o: -1 for none, -2 for
// more than one.
int Shown(const Screen& s, POINT o, const std::vector<Picture>& pics, const Picture* badge = nullptr) {
  int found = -1;
  for (size_t i = 0; i < pics.size(); ++i)
    if (Shows(s, o, pics[i], badge)) found = found == -1 ? static_cast<int>(i) : -2;
  return found;
}

// The bands of rows of a control's client area that hold more than the window colour.
std::vector<std::pair<int, int>> InkedBands(const Screen& s, HWND ctl) {
  RECT rc;
  GetClientRect(ctl, &rc);
  const POINT o = s.Origin(ctl);
  const DWORD back = GetSysColor(COLOR_WINDOW);
  std::vector<std::pair<int, int>> bands;
  for (int y = 0; y < rc.bottom; ++y) {
    bool inked = false;
    for (int x = 0; x < rc.right && !inked; ++x) inked = s.At(o, x, y) != back;
    if (!inked) continue;
    if (!bands.empty() && bands.back().second == y) ++bands.back().second;
    else bands.push_back({y, y + 1});
  }
  return bands;
}

class Pictures : public SheetTest {
 protected:
  // What the settings picture list of the shown page holds.
  struct Seen {
    int settings = -3, output = -3, stateLines = -1;
    std::vector<DWORD> nameRow;  // the pixels of the form name's line
    bool zoomLines = false;      // lines 1 and 2 hold text
  };
  Seen Look(Ctx& c, int copiesBadge) {
    Seen seen;
    HWND pic = c.Control(IDC_PIC_SETTINGS), state = c.Control(IDC_PIC_STATE);
    Screen s;
    if (!pic || !state || !s.Take(c.modal)) return seen;
    RECT rc;
    GetClientRect(pic, &rc);
    const int h = LineHeight(pic);
    const POINT o = s.Origin(pic), at{o.x + (rc.right - KLBMP_SETTINGS_SIZE) / 2, o.y + 3 * h};
    seen.settings = Shown(s, at, settings_, copiesBadge >= 0 ? &settings_[static_cast<size_t>(copiesBadge)] : nullptr);
    seen.output = Shown(s, POINT{at.x, at.y + KLBMP_SETTINGS_SIZE}, output_);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < rc.right; ++x) seen.nameRow.push_back(s.At(o, x, y));
    int zoomRows = 0;
    for (const auto& band : InkedBands(s, pic))
      if (band.first >= h && band.second <= 3 * h) ++zoomRows;
    seen.zoomLines = zoomRows == 2;
    seen.stateLines = static_cast<int>(InkedBands(s, state).size());
    return seen;
  }
  std::vector<Picture> settings_ = ReadBmps(KLBMP_SETTINGS_FIRST, KLBMP_SETTINGS_COUNT);
  std::vector<Picture> output_ = ReadBmps(KLBMP_OUTPUT_FIRST, KLBMP_OUTPUT_COUNT);
};

// A person changes orientation, colour, collation, order, copies, paper, page
// merge, reverse orientation and zoom: after each change the picture the pages
// show is the one the settings pick, with the copies badge, the output picture of
// the tray and the lines of the settings list; the image lists are made once for
// the sheet and every object is freed when it closes.
TEST_F(Pictures, TheSettingsPictureFollowsWhatThePersonChooses) {
  ASSERT_EQ(settings_[105].w, KLBMP_SETTINGS_SIZE) << "the module's pictures are not at " << KL_SAMPLE_PICS_DIR;
  struct Want {
    const char* after;
    int settings, badge, output, stateLines;
  };
  std::vector<Want> wants;
  std::vector<Seen> seen;
  int copiesBadge = -1;
  DWORD listsDuring = 0;
  kltest::Script s;
  auto look = [&](const char* after, int settings, int output, int stateLines) {
    const int badge = copiesBadge;
    wants.push_back({after, settings, badge, output, stateLines});
    s.Step(std::string("look after ") + after, [this, &seen, badge](Ctx& c) {
      seen.push_back(Look(c, badge));
      return Turn::Done;
    });
  };
  std::filesystem::create_directories(KL_PAGES_PNG_DIR);
  auto snapshot = [&](const std::string& name) {
    s.Step("picture", [name](Ctx& c) {
      const std::string file = std::string(KL_PAGES_PNG_DIR) + "/" + name + ".png";
      return KLUiSnapshot(c.modal, file.c_str()) ? Turn::Done : c.Fail("cannot write " + file);
    });
  };
  // A4 portrait in colour, one copy to the face-down tray, not collated: the plain
  // stack; the list names the colour mode, resolution, screen, adjustment and the
  // two switches.
  look("opening", 54, 3, 6);
  s.Click(IDC_BA_LANDSCAPE);
  look("landscape", 22, 3, 6);
  s.Click(IDC_BA_MONO);
  look("monochrome", 23, 3, 4);  // no screen or adjustment lines for monochrome
  s.Check(IDC_BA_COLLATE);
  look("collate", 23, 1, 4);
  s.Check(IDC_BA_REVERSE);
  look("reverse order", 23, 2, 4);
  s.Pick(IDC_BA_DEST, u"Face-up tray");
  look("face up", 23, 1, 4);
  s.Pick(IDC_BA_DEST, u"Face-down tray");
  look("face down", 23, 2, 4);
  s.Type(IDC_BA_COPIES, u"3").Key(VK_TAB);
  copiesBadge = 0;  // over a landscape sheet
  look("three copies", 23, 2, 4);
  s.Pick(IDC_BA_SIZE, u"A3");
  look("A3", 23, 2, 4);
  s.Tab(1).Check(IDC_LA_MERGE);
  copiesBadge = 1;  // two landscape pages on a portrait sheet
  look("page merge", 3, 2, 4);
  s.Check(IDC_LA_REVORIENT);
  look("reverse orientation", 5, 2, 4);
  s.Check(IDC_LA_ZOOM);
  look("zoom", 65, 2, 4);
  s.Do("lists", [&] { listsDuring = KLTestImageListCount(); });
  snapshot("pictures-layout");
  s.Tab(0).Click(IDC_BA_PORTRAIT);
  copiesBadge = 0;  // sequence 6 became 4: two portrait pages on a landscape sheet
  look("portrait", 85, 2, 4);
  snapshot("pictures-base");
  for (int tab : {2, 3, 4}) {
    s.Tab(tab);
    look("turning the tab", 85, 2, 4);
  }
  s.Click(IDCANCEL);

  const DWORD lists = KLTestImageListCount(), objects = KLTestGdiLiveObjects();
  PrivateDevmode out{};
  EXPECT_EQ(Show(s, &out), IDCANCEL);
  ASSERT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
  ASSERT_EQ(seen.size(), wants.size());
  for (size_t i = 0; i < wants.size(); ++i) {
    SCOPED_TRACE(wants[i].after);
    EXPECT_EQ(seen[i].settings, wants[i].settings);
    EXPECT_EQ(seen[i].output, wants[i].output);
    EXPECT_EQ(seen[i].stateLines, wants[i].stateLines);
    EXPECT_EQ(seen[i].zoomLines, wants[i].settings >= 62) << "the zoom and its paper under the form name";
  }
  // The form name's line changed with the paper size, and only then.
  EXPECT_EQ(seen[6].nameRow, seen[7].nameRow);
  EXPECT_NE(seen[7].nameRow, seen[8].nameRow);
  EXPECT_EQ(listsDuring, lists + 2) << "both lists, once for the five pages";
  EXPECT_EQ(KLTestImageListCount(), lists);
  EXPECT_EQ(KLTestGdiLiveObjects(), objects);
}

// The face a button shows at its client area's top left, as an index into faces
// (-1 for none).
int Face(Ctx& c, int id, const std::vector<Picture>& faces) {
  HWND b = c.Control(id);
  Screen s;
  if (!b || !s.Take(c.modal)) return -1;
  const POINT o = s.Origin(b);
  for (size_t i = 0; i < faces.size(); ++i) {
    bool same = faces[i].w > 0;
    for (int y = 0; y < faces[i].h && same; ++y)
      for (int x = 0; x < faces[i].w && same; ++x) same = s.At(o, x, y) == faces[i].At(x, y);
    if (same) return static_cast<int>(i);
  }
  return -1;
}

// The status button shows its face of each state: with the focus (the page's first
// control when its tab is clicked), normal once the focus moves on, pressed (the
// pointer held down on it; released elsewhere it keeps the focus) and, without the
// status monitor, disabled. The page picture is the
// module's, stretched to its control pixel for pixel (a neighbour's pixel at most).
TEST_F(Pictures, TheStatusButtonShowsTheFaceOfItsState) {
  const std::vector<Picture> faces = ReadBmps(KLBMP_MONBTN_NORMAL, 4);  // normal, focus, pressed, disabled
  const Picture page = ReadBmp(KLBMP_PAGE);
  ASSERT_EQ(faces[3].w, KLBMP_OUTPUT_WIDTH);
  for (bool monitor : {true, false}) {
    SCOPED_TRACE(monitor ? "with the status monitor" : "without it");
    ASSERT_TRUE(Install(monitor));
    std::vector<int> seen;
    int pageMisses = -1;
    POINT away{};
    auto face = [&](kltest::Script& s) {
      s.Step("face", [&](Ctx& c) {
        seen.push_back(Face(c, IDC_UT_DISPLAY, faces));
        return Turn::Done;
      });
    };
    kltest::Script s;
    s.Tab(4);
    face(s);
    s.Step("the page picture", [&](Ctx& c) {
      HWND pic = c.Control(IDC_PIC_PAGE);
      Screen sc;
      if (!pic || !sc.Take(c.modal)) return c.Fail("no page picture");
      pageMisses = StretchMisses(sc, pic, page);
      return Turn::Done;
    });
    if (monitor) {
      s.Key(VK_TAB);  // the focus leaves it for the next control
      face(s);
      s.Step("pointer down on it", [&](Ctx& c) {
        HWND b = c.Control(IDC_UT_DISPLAY), other = c.Control(IDC_PIC_SETTINGS);
        if (!b || !other) return c.Fail("no button");
        const POINT p = Ctx::Centre(b);
        away = Ctx::Centre(other);
        KLUiInputPointer(p.x, p.y, KLUI_POINTER_MOVE);
        KLUiInputPointer(p.x, p.y, KLUI_POINTER_LDOWN);
        return Turn::Done;
      });
      face(s);
      s.Step("released elsewhere", [&](Ctx&) {
        KLUiInputPointer(away.x, away.y, KLUI_POINTER_MOVE);
        KLUiInputPointer(away.x, away.y, KLUI_POINTER_LUP);
        return Turn::Done;
      });
      face(s);
    }
    s.Click(IDCANCEL);
    PrivateDevmode out{};
    EXPECT_EQ(Show(s, &out), IDCANCEL);
    ASSERT_TRUE(s.Finished()) << (s.Failures().empty() ? "" : s.Failures()[0]);
    const std::vector<int> want = monitor ? std::vector<int>{1, 0, 2, 1} : std::vector<int>{3};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(pageMisses, 0);
  }
}

// Pictures a person can tell apart: in each group of four the first and third are
// in colour, the second and fourth not; the third and fourth are the first two
// turned over.
TEST(PicturesOfTheModule, ColourAndReversalShowWhereTheIndexSays) {
  const std::vector<Picture> pics = ReadBmps(KLBMP_SETTINGS_FIRST, KLBMP_SETTINGS_COUNT);
  auto red = [](const Picture& p) {
    for (DWORD c : p.px)
      if ((c >> 16) > 150 && ((c >> 8) & 0xFF) < 80 && (c & 0xFF) < 80) return true;
    return false;
  };
  for (size_t i = 2; i < pics.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(pics[i].w, KLBMP_SETTINGS_SIZE);
    EXPECT_EQ(red(pics[i]), (i - 2) % 2 == 0);
    if ((i - 2) % 4 >= 2) {
      EXPECT_NE(pics[i].px, pics[i - 2].px);
    }
  }
}

// The settings list with a form overlay names the form of the form-overlay
// module's list whose id the devmode holds; an id the list no longer has gives way
// to the list's first form, and the devmode keeps that id.
DWORD FormCount() { return 2; }
DWORD FormList(HWND, DWORD, DWORD, DWORD, DWORD* count, DWORD* ids, char* names) {
  *count = 2;
  ids[0] = 7, ids[1] = 9;
  std::memcpy(names, "Letterhead", 11);
  std::memcpy(names + 25, "Invoice", 8);
  return 1;
}
TEST_F(Pictures, TheSettingsListNamesTheOverlayForm) {
  UiData* ui = FillUiData(Printer(), nullptr, KLUI_DOCUMENT);
  ASSERT_NE(ui, nullptr);
  ui->formEntries[0] = reinterpret_cast<FARPROC>(FormCount);
  ui->formEntries[1] = reinterpret_cast<FARPROC>(FormList);
  ui->devmode->priv.wFormMode = 1;
  for (const auto& [id, name, kept] : {std::tuple{9L, u"Invoice", 9L}, std::tuple{8L, u"Letterhead", 7L}}) {
    ui->devmode->priv.lOverlayFormId = id;
    WCHAR lines[12][80];
    bool complete = false;
    const int n = KLStateLines(nullptr, ui, lines, 12, &complete);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(complete);
    EXPECT_EQ(std::u16string(lines[n - 1]), name);
    const LONG got = ui->devmode->priv.lOverlayFormId;  // a packed field: read by value
    EXPECT_EQ(got, kept);
  }
  FreeUiData(ui);
}

// The pictures chosen by rule: the output picture by collation, page order and
// tray; a control's own picture, one of them by the devmode's enhancement kind.
TEST(PicturesOfTheModule, OutputAndControlPicturesFollowTheirRules) {
  struct Out {
    short collate;
    WORD layout, dest;
    int index;
  } const outs[] = {
      {0, 0, 301, 0}, {0, KLLAYOUT_REVERSE_ORDER, 300, 0}, {0, 0, 300, 3}, {0, KLLAYOUT_REVERSE_ORDER, 301, 3},
      {1, 0, 301, 2}, {1, KLLAYOUT_REVERSE_ORDER, 300, 2}, {1, 0, 300, 1}, {1, KLLAYOUT_REVERSE_ORDER, 301, 1},
      {1, 0, 302, 3},
  };
  for (const Out& o : outs) {
    PrivateDevmode dm{};
    dm.dm.dmCollate = o.collate;
    dm.priv.wLayout = o.layout;
    dm.priv.wDestination = o.dest;
    EXPECT_EQ(KLOutputPictureIndex(&dm), o.index) << &o - outs;
  }
  PrivateDevmode dm{};
  const struct {
    int control;
    WORD enhance;
    UINT bitmap;
  } pics[] = {{6055, 0, 2175}, {6173, 0, 2188}, {6453, 0, 2228}, {6462, 0, 2310}, {6462, 1, 2311},
              {6462, 2, 2312}, {6462, 3, 2310}, {6036, 0, 0}};
  for (const auto& p : pics) {
    dm.priv.Manual.wEnhanceKind = p.enhance;
    EXPECT_EQ(KLDlgBitmapId(p.control, &dm), p.bitmap) << p.control << " " << p.enhance;
  }
}

}  // namespace
}  // namespace klprops

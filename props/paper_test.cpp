// The free paper size, preset, page merge and auto-fit dialogs as a person uses
// them: opened from their buttons on the real document sheets (DocumentPropertiesW
// with DM_IN_PROMPT through the common sheet service), and the devmode they leave
// printed with klprint and the printer stream read back. Finer cases drive a
// dialog directly on a UiData of the sample printer.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "klrun.h"
#include "klscript.h"
#include "klwin/uidisplay.h"
#include "kplread.h"
#include "pages.h"
#include "proptest.h"

namespace klprops {
namespace {

using Ctx = kltest::Script::Context;
using Turn = kltest::Script::Turn;

class PaperDialogs : public SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    ASSERT_GT(GetSystemDirectoryA(sys_, MAX_PATH), 0u);
  }
  void TearDown() override {
    if (ui_) FreeUiData(ui_);
    SheetTest::TearDown();
  }
  // A dialog of the UI module on the test's UiData, played by the script.
  INT_PTR Run(kltest::Script& s, WORD tmpl, DLGPROC proc) {
    kltest::Script::Play play(s);
    return DialogBoxParamW(Ui()->uiResModule, MAKEINTRESOURCEW(tmpl), nullptr, proc, reinterpret_cast<LPARAM>(Ui()));
  }
  INT_PTR Preset(kltest::Script& s, WORD kind) {
    kltest::Script::Play play(s);
    return KLRunPresetDialog(nullptr, Ui(), kind);
  }
  static void ExpectFinished(const kltest::Script& s) {
    EXPECT_TRUE(s.Finished()) << (s.Failures().empty() ? "steps left" : s.Failures()[0]);
  }
  // A UiData of the document sheets, for the dialogs driven directly.
  UiData* Ui() {
    if (!ui_) ui_ = FillUiData(Printer(), nullptr, KLUI_DOCUMENT);
    return ui_;
  }
  std::string Sys(const std::string& file) const { return HostPath(std::string(sys_) + "\\" + file); }
  // The system directory's files and their bytes (the tag store keeps all its files there).
  std::map<std::string, std::string> SysFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(HostPath(sys_)))
      if (e.is_regular_file()) files[e.path().filename().string()] = ReadFile(e.path().string());
    return files;
  }
  // The data file an index names for an entry (by its name), "" when none does.
  static std::string DataFileOf(const std::string& index, const std::string& name) {
    for (size_t at = 2; at + 538 <= index.size(); at += 538)
      if (std::string(index.c_str() + at + 18) == name) return index.c_str() + at + 4;
    return "";
  }
  // A step that saves a picture of the innermost modal window.
  static kltest::Script::StepFn Snapshot(const std::string& name) {
    return [name](Ctx& c) {
      std::filesystem::create_directories(KL_PAGES_PNG_DIR);
      const std::string file = std::string(KL_PAGES_PNG_DIR) + "/" + name + ".png";
      return KLUiSnapshot(c.modal, file.c_str()) ? Turn::Done : c.Fail("cannot write " + file);
    };
  }
  // Prints a document with the devmode and reads the printer stream.
  kltest::PrintedJob Print(const PrivateDevmode& dm, const std::string& document = "") {
    const std::string dir = root_ + "/job";
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/job.dm";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(&dm), sizeof dm);
    return kltest::PrintDocument(dir, document, "", {"--devmode", file});
  }
  static std::vector<std::string> KjlSets(const std::string& port) {
    std::vector<std::string> lines;
    for (const std::string& l : kplread::KjlLines(kplread::Read(port, true)))
      if (l.find("@KJL SET") != std::string::npos) lines.push_back(l);
    return lines;
  }

  char sys_[MAX_PATH] = {};
  UiData* ui_ = nullptr;
};

// ---------------------------------------------------------------------------
// Presets

// Manual quality, "Save as...", a name typed and saved, OK: the entry is in the
// store's index with a data file that holds the devmode's manual setting, and a
// sheet opened afresh lists it both on the base page and in the preset dialog.
TEST_F(PaperDialogs, APresetSavedOnTheSheetIsInTheTagFilesAndStaysThere) {
  PrivateDevmode out;
  std::memset(&out, 0, sizeof out);
  kltest::Script s;
  s.Check(IDC_BA_MANUAL)
      .Click(IDC_BA_SAVE)
      .Type(IDC_PR_NAME, u"Proofs")
      .Step("preset picture", Snapshot("preset"))
      .Click(IDC_PR_SAVE)
      .Click(IDOK);
  ASSERT_EQ(Show(s, &out), IDOK);
  ExpectFinished(s);
  const std::string index = ReadFile(HostPath(Ui()->tagHandle->szManualIndex));
  const std::string file = DataFileOf(index, "Proofs");
  ASSERT_FALSE(file.empty());
  const std::string data = ReadFile(Sys(file));
  ASSERT_EQ(data.size(), sizeof(ManualSetting));
  // Past its id and version bytes the entry is the devmode's manual setting, whose
  // own id the save left alone.
  EXPECT_EQ(data.substr(2), std::string(reinterpret_cast<const char*>(&out.priv.Manual) + 2, sizeof(ManualSetting) - 2));
  EXPECT_NE(out.priv.Manual.wTagId, static_cast<BYTE>(data[0]));

  kltest::Script again;
  again.Check(IDC_BA_MANUAL)
      .Pick(IDC_BA_MANUALSET, u"Proofs")
      .Click(IDC_BA_SAVE)
      .Pick(IDC_PR_LIST, u"Proofs")
      .ExpectText(IDC_PR_NAME, u"Proofs")
      .Click(IDCANCEL)
      .Click(IDCANCEL);
  EXPECT_EQ(Show(again, &out), IDCANCEL);
  ExpectFinished(again);
}

// A store that cannot write (its index cannot be replaced): the save shows the
// store's refusal and stays open, the store's files are as they were (no data file
// left behind) and the devmode is untouched.
TEST_F(PaperDialogs, ASaveTheStoreRefusesLeavesNothingHalfWritten) {
  UiData* ui = Ui();
  ASSERT_NE(ui, nullptr);
  std::string blocked = HostPath(ui->tagHandle->szManualIndex);
  blocked = blocked.substr(0, blocked.rfind('.')) + ".TMP";
  ASSERT_TRUE(std::filesystem::create_directory(blocked));
  const auto before = SysFiles();
  const PrivateDevmode dm = *ui->devmode;
  std::u16string message;
  kltest::Script s;
  s.Type(IDC_PR_NAME, u"Mine")
      .Click(IDC_PR_SAVE)
      .Step("the refusal",
            [&](Ctx& c) {
              WCHAR text[300] = {};
              if (!c.modal || !GetDlgItem(c.modal, 0xFFFF)) return c.turn < 5 ? Turn::Again : c.Fail("no box");
              GetDlgItemTextW(c.modal, 0xFFFF, text, 300);
              message = text;
              return Turn::Done;
            })
      .Answer(IDOK)
      .ExpectText(IDC_PR_NAME, u"Mine")
      .Click(IDCANCEL);
  EXPECT_EQ(Preset(s, KLTAG_KIND_MANUAL), IDCANCEL);
  ExpectFinished(s);
  EXPECT_EQ(message.rfind(u"The settings store did not take the change (error ", 0), 0u) << std::string(message.begin(), message.end());
  EXPECT_EQ(SysFiles(), before);
  EXPECT_EQ(std::memcmp(ui->devmode, &dm, sizeof dm), 0);
}

// The stamp-mark kind, as the stamp dialog opens it: a long name is cut to the 24
// bytes a stamp name keeps, the new entry keeps the mark's text, and deleting the
// devmode's current mark falls back to mark 1; the dialog's answers are its own.
TEST_F(PaperDialogs, StampMarksAreSavedAndDeletedByName) {
  UiData* ui = Ui();
  ASSERT_NE(ui, nullptr);
  StampMark& mark = ui->devmode->priv.Stamp;
  mark.wKind = 1;
  mark.wFlags |= 0x0002;
  std::strcpy(mark.szText, "DRAFT COPY");
  kltest::Script s;
  s.Type(IDC_PR_NAME, u"A stamp name far too long to keep").ExpectText(IDC_PR_NAME, u"A stamp name far too lon").Click(IDC_PR_SAVE);
  EXPECT_EQ(Preset(s, KLTAG_KIND_STAMP), IDC_PR_SAVE);
  ExpectFinished(s);
  const std::string index = ReadFile(HostPath(ui->tagHandle->szStampIndex));
  const std::string file = DataFileOf(index, "A stamp name far too lon");
  ASSERT_FALSE(file.empty());
  const std::string data = ReadFile(Sys(file));
  ASSERT_EQ(data.size(), sizeof(StampMark));
  StampMark stored;
  std::memcpy(&stored, data.data(), sizeof stored);
  EXPECT_STREQ(stored.szText, "DRAFT COPY");
  EXPECT_EQ(stored.wFlags & 0x0002, 0);
  EXPECT_EQ(mark.wFlags & 0x0002, 0);

  // The new entry made current, then deleted: the devmode falls back to mark 1.
  mark.wTagId = static_cast<BYTE>(data[0]);
  kltest::Script del;
  del.Pick(IDC_PR_LIST, u"A stamp name far too lon").Click(IDC_PR_DELETE).Answer(IDOK);
  EXPECT_EQ(Preset(del, KLTAG_KIND_STAMP), IDC_PR_DELETE);
  ExpectFinished(del);
  EXPECT_EQ(mark.wTagId, 1);
  EXPECT_FALSE(std::filesystem::exists(Sys(file)));
  EXPECT_TRUE(DataFileOf(ReadFile(HostPath(ui->tagHandle->szStampIndex)), "A stamp name far too lon").empty());
}

// The refusals that keep the dialog open, each with its message: no name, the
// name of a built-in entry, a name to delete that is not listed.
TEST_F(PaperDialogs, PresetRefusalsKeepTheDialogOpen) {
  UiData* ui = Ui();
  ASSERT_NE(ui, nullptr);
  CHAR builtIn[260] = {};
  WORD ids[64];
  ASSERT_GT(ui->pGetSubID(ui->tagHandle, ids, KLTAG_KIND_MANUAL), 0);
  ASSERT_EQ(ui->pGetSubName(ui->tagHandle, ids[0], builtIn, KLTAG_KIND_MANUAL), KLTAG_FLAG_BUILTIN);
  const std::u16string builtInW(builtIn, builtIn + std::strlen(builtIn));
  const auto before = SysFiles();
  kltest::Script s;
  s.Click(IDC_PR_SAVE)
      .Answer(IDOK, u"Type a name first.")
      .Type(IDC_PR_NAME, builtInW)
      .Click(IDC_PR_SAVE)
      .Answer(IDOK, u"This name belongs to an entry that came with the printer. Choose another name.")
      .Type(IDC_PR_NAME, u"Nobody")
      .Click(IDC_PR_DELETE)
      .Answer(IDOK, u"There is no entry of this name in the list.")
      .Click(IDCANCEL);
  EXPECT_EQ(Preset(s, KLTAG_KIND_MANUAL), IDCANCEL);
  ExpectFinished(s);
  EXPECT_EQ(SysFiles(), before);
}

// Ten user manual settings are the most: an eleventh is refused with its message,
// while replacing one of the ten is still allowed (after its question); deleting
// the current one leaves the devmode without a manual setting id.
TEST_F(PaperDialogs, TenUserManualSettingsAreTheMostButEachCanBeReplaced) {
  UiData* ui = Ui();
  ASSERT_NE(ui, nullptr);
  WORD third = 0;
  for (int i = 0; i < 10; ++i) {
    ManualSetting ms = ui->devmode->priv.Manual;
    const WORD id = ui->pSubInsert(ui->tagHandle, &ms, ("Mine " + std::to_string(i)).c_str(), sizeof ms, KLTAG_KIND_MANUAL);
    ASSERT_NE(id, 0);
    if (i == 3) third = id;
  }
  kltest::Script s;
  s.Type(IDC_PR_NAME, u"Eleventh")
      .Click(IDC_PR_SAVE)
      .Answer(IDOK, u"There are ten saved settings already. Delete one before saving another.")
      .Pick(IDC_PR_LIST, u"Mine 3")
      .Click(IDC_PR_SAVE)
      .Answer(IDOK, u"An entry of this name exists. Replace it?");
  EXPECT_EQ(Preset(s, KLTAG_KIND_MANUAL), IDOK);
  ExpectFinished(s);
  EXPECT_TRUE(DataFileOf(ReadFile(HostPath(ui->tagHandle->szManualIndex)), "Eleventh").empty());

  // Deleting the devmode's current manual setting leaves it with none.
  ui->devmode->priv.Manual.wTagId = third;
  kltest::Script del;
  del.Pick(IDC_PR_LIST, u"Mine 3").Click(IDC_PR_DELETE).Answer(IDOK, u"Delete the entry of this name?");
  EXPECT_EQ(Preset(del, KLTAG_KIND_MANUAL), IDC_PR_DELETE);
  ExpectFinished(del);
  EXPECT_EQ(ui->devmode->priv.Manual.wTagId, 0);
  EXPECT_TRUE(DataFileOf(ReadFile(HostPath(ui->tagHandle->szManualIndex)), "Mine 3").empty());
}

// ---------------------------------------------------------------------------
// Free paper size

// The user-defined size chosen on the base page opens the free size dialog with
// the model's range in 0.1 mm (2126 x 3496 to 7016 x 21260 dots at 600 dpi: the
// minimum width rounds up to 901 where 900.5 is exact); a width below it is
// refused with the focus on it; 0.01 inch converts the working size (and back,
// 2500 comes to 2499); OK stores it and the job prints on a page of that size.
TEST_F(PaperDialogs, AFreeSizeEnteredOnTheSheetPrintsWithThatSize) {
  PrivateDevmode out;
  std::memset(&out, 0, sizeof out);
  kltest::Script s;
  s.Pick(IDC_BA_SIZE, u"User-defined size...")
      .Check(IDC_FS_MM)
      .ExpectText(IDC_FS_WIDTH_RANGE, u"(  901 ...  2970)")
      .ExpectText(IDC_FS_LENGTH_RANGE, u"( 1480 ...  9000)")
      .Type(IDC_FS_WIDTH, u"800")
      .Type(IDC_FS_LENGTH, u"2500")
      .Click(IDOK)
      .ExpectFocus(IDC_FS_WIDTH)
      .Type(IDC_FS_WIDTH, u"2200")
      .Check(IDC_FS_INCH)
      .ExpectText(IDC_FS_WIDTH, u"866")
      .ExpectText(IDC_FS_LENGTH, u"984")
      .ExpectText(IDC_FS_WIDTH_RANGE, u"(  355 ...  1169)")
      .Step("free size picture", Snapshot("freesize"))
      .Check(IDC_FS_MM)
      .ExpectText(IDC_FS_WIDTH, u"2200")
      .ExpectText(IDC_FS_LENGTH, u"2499")
      .Click(IDOK)
      .Click(IDOK);
  ASSERT_EQ(Show(s, &out), IDOK) << s.StepsTaken() << " " << (s.Failures().empty() ? "" : s.Failures()[0]);
  ExpectFinished(s);
  EXPECT_EQ(out.dm.dmPaperSize, KLFORM_USER);
  EXPECT_EQ(out.priv.wFreeUnit, 1);
  EXPECT_EQ(out.priv.wFreeWidth, 2200);
  EXPECT_EQ(out.priv.wFreeLength, 2499);
  EXPECT_EQ(out.dm.dmPaperWidth, 2200);
  EXPECT_EQ(out.dm.dmPaperLength, 2499);
  const kltest::PrintedJob job = Print(out);
  ASSERT_EQ(job.run.status, 0) << job.run.err;
  // The page language asks for the page by its size in dots at 600 dpi: 220.0 x
  // 249.9 mm are 5196.9 x 5903.1 dots. The job language names no paper for a
  // user-defined size (the paper table's last record is never named).
  const kplread::Result r = kplread::Read(job.port, true);
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<std::string> sizes;
  for (const kplread::Item& it : r.items)
    if (it.kind == kplread::Kind::Command && it.name == "ps" && it.group == 'E') sizes.push_back(it.text);
  EXPECT_EQ(sizes, std::vector<std::string>(2, "-1;5197;5903psE"));
  for (const std::string& line : KjlSets(job.port)) EXPECT_EQ(line.find(" PS="), std::string::npos) << line;
}

// ---------------------------------------------------------------------------
// Page merge

// Page merge turned on, its settings opened, four pages a sheet in columns with a
// frame: a five-page document prints on two sheets (two pages a sheet would take
// three).
TEST_F(PaperDialogs, FourUpChosenInTheMergeDialogPrintsAsFourUp) {
  PrivateDevmode out;
  std::memset(&out, 0, sizeof out);
  kltest::Script s;
  s.Tab(1)
      .ExpectEnabled(IDC_LA_MERGE_SET, false)
      .Check(IDC_LA_MERGE)
      .Click(IDC_LA_MERGE_SET)
      .ExpectChecked(IDC_PM_KIND2, BST_CHECKED)
      .ExpectChecked(IDC_PM_SEQ4, BST_CHECKED)
      .ExpectEnabled(IDC_PM_SEQ6, false)
      .Check(IDC_PM_KIND4)
      .ExpectChecked(IDC_PM_SEQ0, BST_CHECKED)
      .Check(IDC_PM_SEQ2)
      .Check(IDC_PM_FRAME)
      .Step("merge picture", Snapshot("merge"))
      .Click(IDOK)
      .Click(IDOK);
  ASSERT_EQ(Show(s, &out), IDOK);
  ExpectFinished(s);
  EXPECT_NE(out.priv.wLayout & KLLAYOUT_MERGE, 0);
  EXPECT_NE(out.priv.wLayout & KLLAYOUT_MERGE_FRAME, 0);
  EXPECT_EQ(out.priv.wMergeKind, 3);
  EXPECT_EQ(out.priv.wMergeOrder, 2);
  EXPECT_EQ(out.priv.wMergeSubOrder, 0);

  std::string doc = "document \"five pages\"\n";
  for (int i = 0; i < 5; ++i) doc += "page\nline 300 300 4500 " + std::to_string(300 + 100 * i) + "\n";
  const std::string file = root_ + "/five.kld";
  std::ofstream(file) << doc;
  const kltest::PrintedJob job = Print(out, file);
  ASSERT_EQ(job.run.status, 0) << job.run.err;
  const kplread::Result r = kplread::Read(job.port, true);
  ASSERT_TRUE(r.ok) << r.error;
  int sheets = 0;
  for (const kplread::Item& it : r.items) sheets += it.kind == kplread::Kind::FormFeed;
  EXPECT_EQ(sheets, 2);
}

// The dialog's own rules, on a devmode of each kind: from four pages back to two
// in landscape gives the landscape sequence and orientation; a kind that is not
// offered opens with no kind and no sequence, the two-page radio then does
// nothing; Cancel leaves the devmode.
TEST_F(PaperDialogs, MergeKindsFollowTheOrientation) {
  UiData* ui = Ui();
  ASSERT_NE(ui, nullptr);
  DevmodePrivate& p = ui->devmode->priv;
  ui->devmode->dm.dmOrientation = DMORIENT_LANDSCAPE;
  p.wMergeKind = 3, p.wMergeOrder = 1, p.wMergeSubOrder = 0;
  kltest::Script back;
  back.ExpectChecked(IDC_PM_SEQ1, BST_CHECKED)
      .Check(IDC_PM_KIND2)
      .ExpectChecked(IDC_PM_SEQ6, BST_CHECKED)
      .ExpectEnabled(IDC_PM_SEQ4, false)
      .Click(IDOK);
  EXPECT_EQ(Run(back, KLDLG_MERGE, fnPageMergeDlg), IDOK);
  ExpectFinished(back);
  EXPECT_EQ(p.wMergeKind, 1);
  EXPECT_EQ(p.wMergeOrder, 6);
  EXPECT_EQ(p.wMergeSubOrder, 2);

  p.wMergeKind = 2, p.wMergeOrder = 4;
  const PrivateDevmode before = *ui->devmode;
  kltest::Script odd;
  odd.ExpectChecked(IDC_PM_KIND2, BST_UNCHECKED)
      .ExpectChecked(IDC_PM_KIND4, BST_UNCHECKED)
      .ExpectEnabled(IDC_PM_SEQ4, false)
      .ExpectEnabled(IDC_PM_SEQ0, false)
      .Click(IDC_PM_KIND2)
      .ExpectChecked(IDC_PM_KIND2, BST_UNCHECKED)
      .Check(IDC_PM_KIND4)
      .ExpectEnabled(IDC_PM_SEQ0, true)
      .Click(IDCANCEL);
  EXPECT_EQ(Run(odd, KLDLG_MERGE, fnPageMergeDlg), IDCANCEL);
  ExpectFinished(odd);
  EXPECT_EQ(std::memcmp(ui->devmode, &before, sizeof before), 0);
}

// ---------------------------------------------------------------------------
// Auto-fit

// A paper the printer cannot print on (Ledger) chosen on the base page opens the
// auto-fit dialog; A3 chosen there zooms the document to A3 (2970 x 100 / 4318 and
// 4200 x 100 / 2794) and the job asks the printer for A3.
TEST_F(PaperDialogs, AnUnprintablePaperIsFittedToTheOneChosen) {
  PrivateDevmode out;
  std::memset(&out, 0, sizeof out);
  kltest::Script s;
  s.Pick(IDC_BA_SIZE, u"Ledger")
      .Step("auto-fit picture", Snapshot("autofit"))
      .Pick(IDC_AF_PAPER, u"A3")
      .Click(IDOK)
      .Click(IDOK);
  ASSERT_EQ(Show(s, &out), IDOK);
  ExpectFinished(s);
  EXPECT_EQ(out.dm.dmPaperSize, 4);
  EXPECT_EQ(out.priv.wLayout & (KLLAYOUT_ZOOM | KLLAYOUT_FREE_RATIO), KLLAYOUT_ZOOM);
  EXPECT_EQ(out.priv.wZoomTarget, DMPAPER_A3);
  EXPECT_EQ(out.priv.wZoomX, 68);
  EXPECT_EQ(out.priv.wZoomY, 150);
  const kltest::PrintedJob job = Print(out);
  ASSERT_EQ(job.run.status, 0) << job.run.err;
  const std::vector<std::string> sets = KjlSets(job.port);
  ASSERT_FALSE(sets.empty());
  for (const std::string& line : sets) EXPECT_NE(line.find(" PS=A3 "), std::string::npos) << line;
}

// Cancel after the user chose the paper takes the choice back; for a devmode that
// came with the unprintable paper Cancel is refused with a warning until a paper
// is chosen.
TEST_F(PaperDialogs, AutoFitCancelUndoesTheChoiceOrIsRefused) {
  PrivateDevmode out;
  std::memset(&out, 0, sizeof out);
  kltest::Script undo;
  undo.Pick(IDC_BA_SIZE, u"Ledger").Click(IDCANCEL).Click(IDOK);
  ASSERT_EQ(Show(undo, &out), IDOK);
  ExpectFinished(undo);
  EXPECT_EQ(out.dm.dmPaperSize, DMPAPER_A4);
  EXPECT_EQ(out.priv.wLayout & KLLAYOUT_ZOOM, 0);

  // A devmode that comes with the unprintable paper (by its number): the dialog
  // opens with the sheet, Cancel warns and stays, the first printable paper
  // stands chosen and OK fits the document to it (A4 for Ledger: 2100 x 100 / 4318
  // and 2970 x 100 / 2794).
  PrivateDevmode in = out;
  in.dm.dmPaperSize = 4;
  in.dm.dmFields &= ~DM_FORMNAME;
  kltest::Script refused;
  refused.Click(IDCANCEL)
      .Answer(IDOK, u"The printer cannot print on this paper size itself: zoom to another paper stays on.")
      .ExpectText(IDC_AF_PAPER, u"A4")
      .Click(IDOK)
      .Click(IDOK);
  ASSERT_EQ(Show(refused, &out, &in), IDOK);
  ExpectFinished(refused);
  EXPECT_EQ(out.dm.dmPaperSize, 4);
  EXPECT_EQ(out.priv.wZoomTarget, DMPAPER_A4);
  EXPECT_NE(out.priv.wLayout & KLLAYOUT_ZOOM, 0);
  EXPECT_EQ(out.priv.wZoomX, 48);
  EXPECT_EQ(out.priv.wZoomY, 106);
}

}  // namespace
}  // namespace klprops

// The common file dialogs over folders of the root, as a person uses them: the
// lists by the chosen type, going into a folder by its name, the checks of the
// record's flags with their message boxes, and what the caller gets back (path,
// offsets, title, current directory, errors).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include "klroot.h"
#include "klscript.h"

namespace {

using Turn = kltest::Script::Turn;
using Ctx = kltest::Script::Context;

// The first two tests fill an open-file record, queue a person's actions in a Script and make the
// dialog call while a Play object for that script is in scope; afterwards they check the record
// and what the call left behind. SetUp makes the small tree of files that the expected lists name,
// so a file added there changes what the list steps must expect. ExpectItems builds the step that
// compares a list box with the wanted names. The last test plays no script, since its calls must
// fail before a dialog is shown.
class FileDialogTest : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    for (const char* f : {"C:\\docs\\a.txt", "C:\\docs\\b.log", "C:\\docs\\c.TXT", "C:\\docs\\sub\\d.txt",
                          "C:\\out\\old.prn"}) {
      std::filesystem::create_directories(std::filesystem::path(HostPath(f)).parent_path());
      WriteFile(HostPath(f), "x");
    }
  }
  // The items of a list box of the dialog, in their order.
  static kltest::Script::StepFn ExpectItems(int id, std::vector<std::u16string> want) {
    // Both values are captured by copy, because the step runs during the dialog, after ExpectItems
    // has returned.
    return [id, want](Ctx& c) {
      HWND list = c.Control(id);
      if (!list) return c.Fail("no list");
      std::vector<std::u16string> got;
      for (LRESULT i = 0; i < SendMessageW(list, LB_GETCOUNT, 0, 0); ++i) {
        // LB_GETTEXT is told no buffer size, so an item has to fit in MAX_PATH characters with its
        // terminator.
        WCHAR item[MAX_PATH] = {};
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
        got.push_back(item);
      }
      // Order, count and letter case all have to match.
      if (got != want) {
        std::string text;
        for (const auto& g : got) text += std::string(g.begin(), g.end()) + ";";
        return c.Fail("the list holds " + text);
      }
      return Turn::Done;
    };
  }
};

TEST_F(FileDialogTest, OpenListsByTypeGoesIntoAFolderAndChecksTheFileExists) {
  WCHAR file[MAX_PATH] = {}, title[MAX_PATH] = {};
  OPENFILENAMEW o{};
  o.lStructSize = sizeof o;
  // Pairs of a label and a pattern; the literal's own terminator supplies the second null that
  // ends the list. The first pair is in force when the dialog opens, and its pattern must find
  // c.TXT despite the capitals.
  o.lpstrFilter = u"Text files\0*.txt\0All files\0*.*\0";
  o.lpstrFile = file;
  o.nMaxFile = MAX_PATH;
  o.lpstrFileTitle = title;
  o.nMaxFileTitle = MAX_PATH;
  o.lpstrInitialDir = u"C:\\docs";
  o.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  kltest::Script s;
  s.ExpectText(stc1, u"C:\\docs")
      .Step("text files", ExpectItems(lst1, {u"a.txt", u"c.TXT"}))
      .Step("folders", ExpectItems(lst2, {u"..", u"sub"}))
      .Pick(cmb1, u"All files")
      .Step("all files", ExpectItems(lst1, {u"a.txt", u"b.log", u"c.TXT"}))
      .Type(edt1, u"missing.txt")
      .Key(VK_RETURN)
      .Answer(IDOK, u"C:\\docs\\missing.txt\nThe file does not exist.\nCheck the file name and try again.")
      .Type(edt1, u"sub")
      .Key(VK_RETURN)
      .ExpectText(stc1, u"C:\\docs\\sub")
      .Step("in the folder", ExpectItems(lst1, {u"d.txt"}))
      .Type(edt1, u"d.txt")
      .Key(VK_RETURN);
  {
    kltest::Script::Play play(s);
    ASSERT_TRUE(GetOpenFileNameW(&o));
  }
  EXPECT_TRUE(s.Finished());
  EXPECT_EQ(std::u16string(file), u"C:\\docs\\sub\\d.txt");
  // Offsets count characters from 0: in C:\docs\sub\d.txt the name starts at 12 and the extension,
  // past its dot, at 14.
  EXPECT_EQ(o.nFileOffset, 12);
  EXPECT_EQ(o.nFileExtension, 14);
  EXPECT_EQ(std::u16string(title), u"d.txt");
  WCHAR cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  EXPECT_EQ(std::u16string(cwd), u"C:\\docs\\sub") << "the chosen folder is the current one";
}

TEST_F(FileDialogTest, SaveAsAddsTheExtensionAndAsksBeforeReplacing) {
  static const CHAR kFilter[] = "Printer Files(*.prn)\0*.prn\0All Files(*.*)\0*.*\0";
  CHAR path[MAX_PATH] = {};
  OPENFILENAMEA o{};
  o.lStructSize = sizeof o;
  o.lpstrFilter = kFilter;
  o.lpstrFile = path;
  o.nMaxFile = MAX_PATH;
  o.lpstrInitialDir = "C:\\out";
  // Given without a dot. The typed "old" becomes old.prn, which exists and brings up the replace
  // question; "new" becomes new.prn, which does not.
  o.lpstrDefExt = "prn";
  // No flag here asks for an existing path, yet a name in a missing folder must still be refused.
  o.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  kltest::Script s;
  s.Step("types", ExpectItems(lst1, {u"old.prn"}))
      .Type(edt1, u"old")
      .Key(VK_RETURN)
      .Answer(IDNO, u"C:\\out\\old.prn already exists.\nDo you want to replace it?")
      .Type(edt1, u"C:\\nowhere\\new")
      .Key(VK_RETURN)
      .Answer(IDOK, u"C:\\nowhere\nThe folder does not exist.\nCheck the path and try again.")
      .Type(edt1, u"new")
      .Key(VK_RETURN);
  {
    kltest::Script::Play play(s);
    ASSERT_TRUE(GetSaveFileNameA(&o));
  }
  EXPECT_TRUE(s.Finished());
  EXPECT_STREQ(path, "C:\\out\\new.prn");
  EXPECT_EQ(o.nFileOffset, 7);
  EXPECT_EQ(o.nFileExtension, 11);
  WCHAR cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  EXPECT_NE(std::u16string(cwd), u"C:\\out") << "OFN_NOCHANGEDIR";

  // A path longer than the buffer: FNERR_BUFFERTOOSMALL with the size it needs.
  o.nMaxFile = 8;
  // Clears the path left by the first call, so that it is not taken as a starting name.
  path[0] = 0;
  kltest::Script small;
  small.Type(edt1, u"new").Key(VK_RETURN);
  {
    kltest::Script::Play play(small);
    EXPECT_FALSE(GetSaveFileNameA(&o));
  }
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
  WORD need = 0;
  // On this error the first two bytes of the buffer hold a WORD and not text.
  std::memcpy(&need, path, sizeof need);
  // C:\out\new.prn has 14 characters, and the terminator makes 15.
  EXPECT_EQ(need, 15);

  // Cancelled: FALSE and no error.
  o.nMaxFile = MAX_PATH;
  kltest::Script cancel;
  cancel.Click(IDCANCEL);
  {
    kltest::Script::Play play(cancel);
    EXPECT_FALSE(GetSaveFileNameA(&o));
  }
  EXPECT_TRUE(cancel.Finished());
  // The buffer error of the call before must not linger after a plain cancel.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(FileDialogTest, ABadRecordShowsNoDialog) {
  CHAR path[MAX_PATH] = {};
  OPENFILENAMEA o{};
  // Four bytes short, with a usable buffer, so that the size is what gets refused.
  o.lStructSize = sizeof o - 4;
  o.lpstrFile = path;
  o.nMaxFile = MAX_PATH;
  EXPECT_FALSE(GetOpenFileNameA(&o));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_STRUCTSIZE));
  // The size is right again, which leaves the null buffer as the reason for the second failure.
  o.lStructSize = sizeof o;
  o.lpstrFile = nullptr;
  EXPECT_FALSE(GetSaveFileNameA(&o));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_INITIALIZATION));
}

}  // namespace

// Test support of the printer interface (proptest.h).
#include "proptest.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "klrun.h"
#include "klscript.h"
#include "klwin/uidisplay.h"
#include "propexports.h"

namespace klprops {
namespace {

// Links the non-dot entries of one folder into another, leaving out the names in skip. A name
// already present in the target makes its symlink fail, so two folders merged into one must not
// share a name.
bool LinkAll(const std::string& from, const std::string& to, const std::vector<std::string>& skip) {
  DIR* d = opendir(from.c_str());
  if (!d) return false;
  bool ok = true;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name[0] == '.') continue;
    bool skipped = false;
    for (const std::string& s : skip) skipped = skipped || s == name;
    // The symlink call stands before "&& ok" so that one failure does not stop the remaining
    // entries from being linked, though the result stays false.
    if (!skipped) ok = symlink((from + "/" + name).c_str(), (to + "/" + name).c_str()) == 0 && ok;
  }
  closedir(d);
  return ok;
}

}  // namespace

void PrinterTest::SetUp() {
  RootTest::SetUp();
  ASSERT_TRUE(KLSampleInstallPrinter(nullptr)) << GetLastError();
}

void PrinterTest::TearDown() {
  if (printer_) ClosePrinter(printer_);
  printer_ = nullptr;
  RootTest::TearDown();
}

bool PrinterTest::Install(bool monitor, const KLSampleSetup* setup, const std::vector<std::string>& datLines) {
  // The cached handle belongs to the earlier installation; clearing it makes Printer() open the
  // new one on its next use.
  if (printer_) ClosePrinter(printer_);
  printer_ = nullptr;
  // Static, so each call in the process gets a folder name of its own; mkdir fails on one that
  // already exists.
  static int folders = 0;
  const std::string dir = root_ + "/driver" + std::to_string(++folders);
  if (mkdir(dir.c_str(), 0755) != 0) return false;
  // KLC560.DAT must not be linked when it is to be rewritten: opening the link for output would
  // truncate and overwrite the file in the real driver folder.
  const std::vector<std::string> skip = datLines.empty() ? std::vector<std::string>{} : std::vector<std::string>{"KLC560.DAT"};
  if (!LinkAll(kltest::DriverDir(), dir, skip) || (monitor && !LinkAll(KL_MONITOR_DIR, dir, {}))) return false;
  if (!datLines.empty()) {
    // The printer data file with some keys replaced.
    std::ifstream in(kltest::DriverDir() + "/KLC560.DAT", std::ios::binary);
    std::ofstream out(dir + "/KLC560.DAT", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      bool replaced = false;
      for (const std::string& d : datLines)
        replaced = replaced || line.rfind(d.substr(0, d.find('=') + 1), 0) == 0;
      if (!replaced) out << line << "\n";
      // The new lines go directly below each header that starts this way, whether or not the key
      // was there before. In a file without such a header the replaced keys are just dropped.
      if (line.rfind("[User Mode", 0) == 0)
        for (const std::string& d : datLines) out << d << "\n";
    }
  }
  const char* old = std::getenv("KL_DRIVER_DIR");
  // Copied because the setenv below may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  setenv("KL_DRIVER_DIR", dir.c_str(), 1);
  const bool ok = KLSampleInstallPrinter(setup) != FALSE;
  // Restored whether or not the installation succeeded; a variable that was unset is removed again
  // rather than left empty.
  if (old) setenv("KL_DRIVER_DIR", saved.c_str(), 1);
  else unsetenv("KL_DRIVER_DIR");
  return ok;
}

void PrinterTest::PlaceSheetService() {
  char sys[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryA(sys, MAX_PATH), 0u);
  std::filesystem::create_directories(HostPath(sys));
  // Throws if the link is already there, so call this once per root; SheetTest::SetUp has already
  // done it for its tests.
  std::filesystem::create_symlink(KL_COMPSTUI_PATH, HostPath(std::string(sys) + "\\compstui.dll"));
}

BOOL PrinterTest::ShowPrinterProperties(kltest::Script& s) {
  kltest::Script::Play play(s);
  return PrinterProperties(nullptr, Printer());
}

HANDLE PrinterTest::Printer() {
  if (!printer_) OpenPrinterA(const_cast<LPSTR>(KL_SAMPLE_PRINTER_NAME), &printer_, nullptr);
  return printer_;
}

std::string PrinterTest::ModelRecord() {
  std::string bytes;
  HMODULE res = LoadLibraryA(KL_SAMPLE_DRIVER_DIR "\\KLC560RS.DLL");
  HRSRC r = res ? FindResourceA(res, MAKEINTRESOURCEA(560), MAKEINTRESOURCEA(523)) : nullptr;
  HGLOBAL g = r ? LoadResource(res, r) : nullptr;
  // The bytes are copied before FreeLibrary, since the resource memory goes with the module. A
  // failed step above leaves the string empty, which callers catch by its size.
  if (g) bytes.assign(static_cast<const char*>(LockResource(g)), SizeofResource(res, r));
  if (res) FreeLibrary(res);
  return bytes;
}

std::string PrinterTest::PrinterData(const WCHAR* name, DWORD* type) {
  DWORD t = 0, need = 0;
  std::u16string n = name;
  // The first call only asks for the size. A value of zero bytes ends here too, so "" stands for
  // both an absent and an empty value.
  if (GetPrinterDataW(Printer(), n.data(), &t, nullptr, 0, &need) != ERROR_MORE_DATA && need == 0) return "";
  std::string out(need, '\0');
  if (GetPrinterDataW(Printer(), n.data(), &t, reinterpret_cast<LPBYTE>(out.data()), need, &need) != ERROR_SUCCESS)
    return "";
  // Written only on success; on failure the caller's variable keeps what it had.
  if (type) *type = t;
  return out;
}

void PrinterTest::SetPrinterData(const WCHAR* name, const std::string& bytes, DWORD type) {
  std::u16string n = name;
  std::string b = bytes;
  ASSERT_EQ(SetPrinterDataW(Printer(), n.data(), type, reinterpret_cast<LPBYTE>(b.data()), static_cast<DWORD>(b.size())),
            ERROR_SUCCESS);
}

std::vector<std::u16string> Lines(HWND h, int id) {
  std::vector<std::u16string> out;
  const int n = static_cast<int>(SendDlgItemMessageW(h, id, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    WCHAR text[200] = {};
    // LB_GETTEXT takes no buffer length, so an item's text must stay within 199 characters and its
    // terminator.
    SendDlgItemMessageW(h, id, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    out.emplace_back(text);
  }
  return out;
}

std::string PrinterTest::WaitForFile(const std::string& winPath, size_t lines) {
  std::string got;
  for (int i = 0; i < 200; ++i) {
    got = ReadFile(HostPath(winPath));
    size_t n = 0;
    // Counting newlines keeps a half-written last line from ending the wait. After 200 rounds of
    // 25 ms, about five seconds, whatever has been written so far is returned.
    for (char c : got) n += c == '\n';
    if (n >= lines) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return got;
}

std::vector<std::string> PrinterTest::ParameterFiles(const std::string& prefix) {
  std::vector<std::string> names;
  DIR* d = opendir(HostPath("C:\\TEMP").c_str());
  if (!d) return names;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name).rfind(prefix, 0) == 0) names.push_back(e->d_name);
  closedir(d);
  return names;
}

void SheetTest::SetUp() {
  PrinterTest::SetUp();
  KLTestSetVirtualClock(TRUE);
  PlaceSheetService();
}

void SheetTest::TearDown() {
  // Undoes the clock switch of SetUp before the base class takes the printer down, so real time is
  // back for the next test.
  KLTestSetVirtualClock(FALSE);
  PrinterTest::TearDown();
}

LONG SheetTest::Show(kltest::Script& s, PrivateDevmode* out, const PrivateDevmode* in) {
  return Show(s, out, DM_OUT_BUFFER | (in ? DM_IN_BUFFER : 0), in);
}

LONG SheetTest::Show(kltest::Script& s, PrivateDevmode* out, DWORD mode, const PrivateDevmode* in) {
  // Must be alive before the call below, which returns only once the sheet has closed; the script
  // plays while this object exists.
  kltest::Script::Play play(s);
  return DocumentPropertiesW(nullptr, Printer(), name_, KLPublicPart(out),
                             in ? KLPublicPart(const_cast<PrivateDevmode*>(in)) : nullptr, mode | DM_IN_PROMPT);
}

kltest::Script::StepFn SheetTest::PointerOn(int id) {
  // The control is looked up when the step runs, not when the script is built, so the sheet need
  // not exist yet.
  return [id](kltest::Script::Context& c) {
    HWND h = c.Control(id);
    if (!h) return c.Fail("no control " + std::to_string(id));
    const POINT p = kltest::Script::Context::Centre(h);
    KLUiInputPointer(p.x, p.y, KLUI_POINTER_MOVE);
    return kltest::Script::Turn::Done;
  };
}

std::u16string SheetTest::ShownTip() {
  std::u16string text;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND h, LPARAM l) -> BOOL {
        WCHAR cls[32] = {}, buf[200] = {};
        GetClassNameW(h, cls, 32);
        // lstrcmpiW gives nonzero for a different class, so other windows and hidden tips are
        // passed over; the first visible tip ends the enumeration.
        if (lstrcmpiW(cls, u"tooltips_class32") || !IsWindowVisible(h)) return TRUE;
        GetWindowTextW(h, buf, 200);
        *reinterpret_cast<std::u16string*>(l) = buf;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

std::string SheetTest::HelpLog() {
  return std::filesystem::exists(HostPath("C:\\winhelp.log")) ? ReadFile(HostPath("C:\\winhelp.log")) : "";
}

void ExpectPrintsA3TwoUp(const std::string& dir, const void* devmode, size_t size) {
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string file = dir + "/a3-2up.dm";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // klprint reads it.
  std::ofstream(file, std::ios::binary).write(static_cast<const char*>(devmode), static_cast<std::streamsize>(size));
  kltest::PrintedJob job = kltest::PrintDocument(dir, "", "", {"--devmode", file});
  ASSERT_EQ(job.run.status, 0) << job.run.err;
  // The job language of each part asks for A3; klprint's account of the stream
  // (read with its raw runs) counts the sheets.
  size_t parts = 0;
  for (size_t at = job.port.find("@KJL SET"); at != std::string::npos; at = job.port.find("@KJL SET", at + 1)) {
    const std::string line = job.port.substr(at, job.port.find('\n', at) - at);
    ++parts;
    EXPECT_NE(line.find(" PS=A3"), std::string::npos) << line;
  }
  EXPECT_EQ(parts, 2u);
  EXPECT_NE(job.run.out.find(" bytes, 2 job parts (KJL starts), 2 pages (form feeds)\n"), std::string::npos)
      << job.run.out;
}

// An in-memory template of the sheet's frame: a captioned popup with OK and Cancel.
std::vector<WORD> SheetFrameTemplate(const char16_t* title) {
  std::vector<WORD> t;
  // Low word first, the order in which a DWORD lies in memory.
  auto dword = [&](DWORD v) { t.push_back(LOWORD(v)), t.push_back(HIWORD(v)); };
  auto text = [&](const char16_t* s) {
    for (; *s; ++s) t.push_back(*s);
    t.push_back(0);
  };
  dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT | DS_MODALFRAME | DS_CONTEXTHELP);
  dword(0);
  // The item count; it must match the entries of buttons below.
  t.push_back(2);
  for (WORD v : {0, 0, 284, 282}) t.push_back(v);
  t.push_back(0), t.push_back(0);
  text(title);
  // The point size and face name are read only because DS_SETFONT is in the style.
  t.push_back(8);
  text(u"MS Shell Dlg");
  const struct {
    WORD id, x;
    const char16_t* label;
  } buttons[] = {{IDOK, 170, u"OK"}, {IDCANCEL, 226, u"Cancel"}};
  for (const auto& b : buttons) {
    // Each item must start on a DWORD boundary. The header takes 26 words plus the title's length:
    // a five-letter title gives 31, so one word of padding is added.
    if (t.size() % 2) t.push_back(0);
    dword(WS_CHILD | WS_VISIBLE | WS_TABSTOP | (b.id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON));
    dword(0);
    for (WORD v : {b.x, static_cast<WORD>(263), static_cast<WORD>(50), static_cast<WORD>(14)}) t.push_back(v);
    t.push_back(b.id);
    // 0xFFFF announces a class given by atom, and 0x0080 is the button class.
    t.push_back(0xFFFF), t.push_back(0x0080);
    text(b.label);
    t.push_back(0);
  }
  return t;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::string l = line.substr(0, line.find("\r\n"));
  size_t at = 0;
  for (;;) {
    size_t tab = l.find('\t', at);
    // Empty fields are kept: "a\t\tb" gives "a", "" and "b", and an empty line gives one empty
    // field. For the last field tab is npos, and substr cuts the huge length to what remains.
    out.push_back(l.substr(at, tab - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  return out;
}

}  // namespace klprops

// klprops: opens the document properties of the sample printer as an application's
// Print dialog does (DocumentProperties with DM_IN_PROMPT), and on OK writes the
// devmode the sheet hands back into a file that `klprint --devmode FILE` prints
// with; with --printer it opens the printer's properties (the device sheets, as the
// printers folder does) and on OK writes the device property block they stored as
// the printer data "KLDeviceProperty" into a file that `klprint --printer-data
// KLDeviceProperty=FILE` prints with. On an X display (DISPLAY set) a person uses the sheet; without
// one, or with --script, the steps of a script play the person (one step a line):
//
//   pick ID TEXT      the item of that text in a list or combo box
//   check ID          a check box or radio button checked (uncheck ID: cleared)
//   click ID          a button clicked (OK and Cancel may be named)
//   type ID TEXT      the text typed over an edit's
//   key NAME          RETURN, ESCAPE, TAB, SPACE, UP or DOWN pressed
//   answer BUTTON     the message box shown answered (OK, CANCEL, YES, NO)
//   png NAME          a picture of the sheet as it stands, DIR/NAME.png (--png DIR)
//
// In a TEXT, "\t" stands for a tab (the printer page's tray lines hold one). Lines
// that are empty or begin with # are skipped. Exit status 0 when the sheet was
// closed (with OK the file is written; with Cancel nothing is), 1 when it could not
// be shown or a step failed, 2 on bad arguments.
//
//   klprops [--printer | --devmode FILE] [-o FILE] [--script FILE] [--png DIR] [--no-wait] | --help
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <windows.h>

#include "install.h"
#include "klscript.h"
#include "root.h"
#include "klwin/compstui.h"
#include "klwin/uidisplay.h"

namespace {

constexpr const char* kUsage =
    "usage: klprops [--printer | --devmode FILE] [-o FILE] [--script FILE] [--png DIR] [--no-wait]\n"
    "Opens the document properties of the sample printer \"KOLVA KL-C560\" as an\n"
    "application's Print dialog does; on OK writes the devmode into the -o FILE (default\n"
    "klprops.dm), which `klprint --devmode FILE` prints with. The Windows root is KL_ROOT,\n"
    "else build/klroot-props.\n"
    "  --printer       open the printer's properties instead (installed options, paper\n"
    "                  trays); OK writes the printer's device property block into the -o\n"
    "                  FILE (default klprops.dp), which `klprint --printer-data\n"
    "                  KLDeviceProperty=FILE` prints with\n"
    "  --devmode FILE  start from the driver's devmode in FILE (686 bytes)\n"
    "  -o FILE         where OK writes the devmode or the device property block\n"
    "  --script FILE   play the steps in FILE as the person (pick, check, uncheck, click,\n"
    "                  type, key, answer, tab N (0 the first), png; one a line);\n"
    "                  without it and without a display the sheet closes as cancelled\n"
    "  --png DIR       the folder of the pictures the script's png steps take\n"
    "  --no-wait       refuse, rather than wait, when another run holds the root\n"
    "  --help          print this help and exit\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "klprops: %s\n", what.c_str());
  return 1;
}

// The text of a step: its bytes as characters, a backslash and t a tab.
std::u16string Wide(const std::string& s) {
  std::u16string w;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 't') {
      w += u'\t';
      ++i;
      continue;
    }
    w += static_cast<char16_t>(static_cast<unsigned char>(s[i]));
  }
  return w;
}

bool ParseId(const std::string& word, int* id) {
  if (word == "OK" || word == "ok") return *id = IDOK, true;
  if (word == "Cancel" || word == "CANCEL" || word == "cancel") return *id = IDCANCEL, true;
  char* end = nullptr;
  const long v = std::strtol(word.c_str(), &end, 10);
  if (word.empty() || *end || v <= 0 || v > 0xFFFF) return false;
  *id = static_cast<int>(v);
  return true;
}

// The steps of a script file into the script; false with the line that does not parse.
bool LoadScript(const std::string& path, const std::string& pngDir, kltest::Script* s, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the script " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string verb, arg;
    if (!(words >> verb) || verb[0] == '#') continue;
    words >> arg;
    std::string rest;
    std::getline(words >> std::ws, rest);
    int id = 0;
    const std::string where = path + ":" + std::to_string(n) + ": ";
    if (verb == "pick" || verb == "type" || verb == "check" || verb == "uncheck" || verb == "click") {
      if (!ParseId(arg, &id)) return *error = where + "a control id is needed", false;
      if (verb == "pick") s->Pick(id, Wide(rest));
      else if (verb == "type") s->Type(id, Wide(rest));
      else if (verb == "check") s->Check(id);
      else if (verb == "uncheck") s->Check(id, BST_UNCHECKED);
      else s->Click(id);
    } else if (verb == "tab") {
      char* end = nullptr;
      const long i = std::strtol(arg.c_str(), &end, 10);
      if (arg.empty() || *end || i < 0 || i > 99) return *error = where + "a tab number is needed", false;
      s->Tab(static_cast<int>(i));
    } else if (verb == "key") {
      static const struct {
        const char* name;
        UINT vk;
      } keys[] = {{"RETURN", VK_RETURN}, {"ESCAPE", VK_ESCAPE}, {"TAB", VK_TAB},
                  {"SPACE", VK_SPACE},   {"UP", VK_UP},         {"DOWN", VK_DOWN}};
      UINT vk = 0;
      for (const auto& k : keys)
        if (arg == k.name) vk = k.vk;
      if (!vk) return *error = where + "no such key: " + arg, false;
      s->Key(vk);
    } else if (verb == "answer") {
      static const struct {
        const char* name;
        int button;
      } answers[] = {{"OK", IDOK}, {"CANCEL", IDCANCEL}, {"YES", IDYES}, {"NO", IDNO}};
      int button = 0;
      for (const auto& a : answers)
        if (arg == a.name) button = a.button;
      if (!button) return *error = where + "no such button: " + arg, false;
      s->Answer(button);
    } else if (verb == "png") {
      if (pngDir.empty() || arg.empty()) return *error = where + "png needs a name and --png DIR", false;
      const std::string file = pngDir + "/" + arg + ".png";
      s->Step("png " + arg, [file](kltest::Script::Context& c) {
        HWND sheet = c.modal ? c.modal : GetActiveWindow();
        if (!sheet || !KLUiSnapshot(sheet, file.c_str())) return c.Fail("cannot write " + file);
        return kltest::Script::Turn::Done;
      });
    } else {
      return *error = where + "no such step: " + verb, false;
    }
  }
  return true;
}

// The common property-sheet service is a module of the system's own folder, where
// the driver finds it by name: the build's module is linked there.
bool PlaceSheetService(std::string* error) {
  char sys[MAX_PATH], host[4096];
  if (!GetSystemDirectoryA(sys, MAX_PATH) || !KLMapPathToHost((std::string(sys) + "\\compstui.dll").c_str(), host,
                                                               sizeof host))
    return *error = "cannot find the system directory", false;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(fs::path(host).parent_path(), ec);
  fs::remove(host, ec);
  fs::create_symlink(KL_COMPSTUI_PATH, host, ec);
  if (ec) return *error = std::string("cannot place the sheet service in ") + host + ": " + ec.message(), false;
  return true;
}

bool WriteFileBytes(const std::string& path, const void* data, size_t size, std::string* error) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) *error = "cannot write the file " + path;
  return static_cast<bool>(out);
}

// The printer's properties as the printers folder shows them: the printer's own
// interface library's device sheets through the common property-sheet service.
// CPSUI_OK or CPSUI_CANCEL, or -1 with *error.
LONG ShowPrinterProperties(HANDLE printer, LPWSTR name, std::string* error) {
  alignas(4) BYTE info[4096];
  DWORD needed = 0;
  if (!GetPrinterDriverA(printer, nullptr, 2, info, sizeof info, &needed))
    return *error = "cannot read the printer's driver (error " + std::to_string(GetLastError()) + ")", -1;
  const auto* driver = reinterpret_cast<const DRIVER_INFO_2A*>(info);
  HMODULE ui = LoadLibraryA(driver->pConfigFile);
  HMODULE service = LoadLibraryA("compstui.dll");
  auto sheets = ui ? reinterpret_cast<PFNPROPSHEETUI>(GetProcAddress(ui, "DrvDevicePropertySheets")) : nullptr;
  auto show = service ? reinterpret_cast<PFNCOMMONPROPERTYSHEETUIW>(GetProcAddress(service, "CommonPropertySheetUIW"))
                      : nullptr;
  LONG r = -1;
  if (!sheets || !show) {
    *error = "cannot load the printer's interface or the sheet service";
  } else {
    struct {
      WORD cbSize, Flags;
      HANDLE hPrinter;
      LPWSTR pszPrinterName;
    } header = {12, 0, printer, name};
    DWORD result = 0;
    r = show(nullptr, sheets, reinterpret_cast<LPARAM>(&header), &result);
    if (r < 0) *error = "the printer properties could not be shown (error " + std::to_string(GetLastError()) + ")";
  }
  if (service) FreeLibrary(service);
  if (ui) FreeLibrary(ui);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string devmodePath, outPath, scriptPath, pngDir;
  bool wait = true, printerSheets = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* to) {
      if (++i >= argc || !*argv[i]) return false;
      *to = argv[i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--no-wait") {
      wait = false;
    } else if (a == "--printer") {
      printerSheets = true;
    } else if ((a == "--devmode" && !value(&devmodePath)) || (a == "-o" && !value(&outPath)) ||
               (a == "--script" && !value(&scriptPath)) || (a == "--png" && !value(&pngDir))) {
      std::fprintf(stderr, "klprops: %s needs a value\n", a.c_str());
      return Usage();
    } else if (a != "--devmode" && a != "-o" && a != "--script" && a != "--png") {
      std::fprintf(stderr, "klprops: unknown argument %s\n", a.c_str());
      return Usage();
    }
  }
  if (printerSheets && !devmodePath.empty()) {
    std::fprintf(stderr, "klprops: --printer takes no devmode\n");
    return Usage();
  }
  if (outPath.empty()) outPath = printerSheets ? "klprops.dp" : "klprops.dm";
  // Input that does not parse touches no root.
  std::string error, devmode;
  kltest::Script script;
  if ((!devmodePath.empty() && !klp::LoadDevmode(devmodePath, &devmode, &error)) ||
      (!scriptPath.empty() && !LoadScript(scriptPath, pngDir, &script, &error)))
    return Fail(error);
  if (!pngDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(pngDir, ec);
    if (ec) return Fail("cannot make the folder " + pngDir + ": " + ec.message());
  }
  const std::string absOut = std::filesystem::absolute(outPath).string();
  const char* env = std::getenv("KL_ROOT");
  const bool byDefault = !(env && *env);
  std::error_code ec;
  const std::string root = std::filesystem::absolute(byDefault ? "build/klroot-props" : env, ec).string();
  if (!klp::TakeRoot("klprops", root, byDefault, wait, &error)) return Fail(error);
  if (!KLSampleInstallPrinter(nullptr)) return Fail("cannot install the sample printer (error " + std::to_string(GetLastError()) + ")");
  if (!PlaceSheetService(&error)) return Fail(error);

  WCHAR name[] = u"KOLVA KL-C560";
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name, &printer, nullptr)) return Fail("cannot open the sample printer");
  if (printerSheets) {
    const bool display = scriptPath.empty() && KLUiOpenDisplay();
    LONG r;
    {
      std::optional<kltest::Script::Play> play;
      if (!scriptPath.empty()) play.emplace(script);
      r = ShowPrinterProperties(printer, name, &error);
    }
    if (display) KLUiCloseDisplay();
    alignas(4) BYTE block[klp::kDevicePropertyBytes] = {};
    DWORD type = 0, size = 0;
    WCHAR value[] = u"KLDeviceProperty";
    const DWORD read = r == CPSUI_OK ? GetPrinterDataW(printer, value, &type, block, sizeof block, &size) : 0;
    ClosePrinter(printer);
    if (r < 0) return Fail(error);
    if (!scriptPath.empty() && !script.Finished())
      return Fail(script.Failures().empty() ? "the sheet closed before the script's last step" : script.Failures()[0]);
    if (r != CPSUI_OK) {
      std::printf("klprops: cancelled; nothing written\n");
      return 0;
    }
    if (read != ERROR_SUCCESS || size != sizeof block) return Fail("the printer properties stored no device property");
    if (!WriteFileBytes(absOut, block, sizeof block, &error)) return Fail(error);
    std::printf("klprops: the device property is in %s (print with: klprint --printer-data KLDeviceProperty=%s)\n",
                absOut.c_str(), absOut.c_str());
    return 0;
  }
  alignas(4) BYTE out[klp::kDevmodeBytes] = {};
  alignas(4) BYTE in[klp::kDevmodeBytes] = {};
  DWORD mode = DM_IN_PROMPT | DM_OUT_BUFFER;
  if (!devmode.empty()) {
    std::memcpy(in, devmode.data(), sizeof in);
    mode |= DM_IN_BUFFER;
  }
  // A display is the person unless a script plays one.
  const bool display = scriptPath.empty() && KLUiOpenDisplay();
  LONG r;
  {
    std::optional<kltest::Script::Play> play;
    if (!scriptPath.empty()) play.emplace(script);
    r = DocumentPropertiesW(nullptr, printer, name, reinterpret_cast<DEVMODEW*>(out),
                            devmode.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(in), mode);
  }
  if (display) KLUiCloseDisplay();
  const DWORD shownError = GetLastError();
  ClosePrinter(printer);
  if (r < 0) return Fail("the document properties could not be shown (error " + std::to_string(shownError) + ")");
  if (!scriptPath.empty() && !script.Finished())
    return Fail(script.Failures().empty() ? "the sheet closed before the script's last step" : script.Failures()[0]);
  if (r != IDOK) {
    std::printf("klprops: cancelled; nothing written\n");
    return 0;
  }
  if (!WriteFileBytes(absOut, out, sizeof out, &error)) return Fail(error);
  std::printf("klprops: the devmode is in %s (print with: klprint --devmode %s)\n", absOut.c_str(), absOut.c_str());
  return 0;
}

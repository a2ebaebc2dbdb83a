// Test support of the hooks: InstallPrinter, Record, MakeSpoolFile.
#include "hooktest.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "install.h"

namespace klsht {

// Builds what the hook tests run on: a driver folder with its printer, start records as plain byte
// strings, and spool files. InstallPrinter comes first, since MakeSpoolFile opens the sample
// printer by name. Record and FormRecord return bytes that fit into a Data step, which
// MakeSpoolFile writes in order. The folder is passed on through KL_DRIVER_DIR, which stays set
// for the whole process.
bool InstallPrinter(const std::string& hostDir, const std::vector<std::string>& dropKeys,
                    const std::vector<std::string>& addLines) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(hostDir, ec);
  for (const auto& e : fs::directory_iterator(KL_REAL_DRIVER_DIR, ec)) {
    std::string name = e.path().filename().string();
    // Both names are made separately below; a link here would make the later create_symlink fail,
    // or send the edited data file through to the real one.
    if (name == "klcdirector.so" || name == "KLC560.DAT") continue;
    fs::create_symlink(e.path(), fs::path(hostDir) / name, ec);
    if (ec) return false;
  }
  fs::create_symlink(KL_FAKEJC_PATH, fs::path(hostDir) / "klcdirector.so", ec);
  if (ec) return false;
  std::ifstream in(std::string(KL_REAL_DRIVER_DIR) + "/KLC560.DAT", std::ios::binary);
  std::ofstream out(hostDir + "/KLC560.DAT", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    bool drop = false;
    // The "=" is part of the match, so dropping "Form" leaves "Form3=..." in place.
    for (const std::string& k : dropKeys) drop = drop || line.rfind(k + "=", 0) == 0;
    if (!drop) out << line << "\n";
    if (line.rfind("[User Mode", 0) == 0)
      for (const std::string& a : addLines) out << a << "\n";
  }
  // Closing first flushes the buffer, so the test below also sees a late write error.
  out.close();
  if (!out) return false;
  setenv("KL_DRIVER_DIR", hostDir.c_str(), 1);
  return KLSampleInstallPrinter(nullptr) != FALSE;
}

// Fields not set here stay zero.
std::string Record(const Part& p) {
  StartDocRecord r{};
  r.wKind = p.kind;
  r.dwExtraSize = static_cast<DWORD>(p.extra.size());
  JobSettings& s = r.Settings;
  s.dmCopies = p.copies;
  s.dmCollate = p.collate;
  s.Private.wLayout = p.layout;
  s.Private.wMergeKind = p.mergeKind;
  s.Private.wPrintMode = p.printMode;
  std::strcpy(s.szDataFile, KLSHT_FORGED_DATAFILE);
  std::string bytes(reinterpret_cast<const char*>(&r), sizeof r);
  return bytes + p.extra;
}

// The default printMode of 1 makes this a journal part.
std::string FormRecord(SHORT copies, WORD layout) {
  Part part;
  part.copies = copies;
  part.collate = 1;
  part.layout = layout;
  std::string bytes = Record(part);
  StartDocRecord r;
  std::memcpy(&r, bytes.data(), sizeof r);
  JobSettings& s = r.Settings;
  s.wModelId = 560;
  s.dmOrientation = 1;
  s.dmPaperSize = 9;
  s.dmColor = 1;
  s.Private.wZoomTarget = 9;
  s.Private.wZoomX = s.Private.wZoomY = 100;
  s.Private.wXResolution = s.Private.wYResolution = 600;
  // Mode 2 is what sends InitMode into FormRegistration.
  s.Private.wFormMode = 2;
  s.Private.lOverlayFormId = 7;
  std::memcpy(bytes.data(), &r, sizeof r);
  return bytes;
}

std::string MakeSpoolFile(const std::vector<Step>& steps, LPCSTR datatype) {
  HANDLE h = nullptr;
  if (!OpenPrinterA(const_cast<LPSTR>(KL_SAMPLE_PRINTER_NAME), &h, nullptr)) return "";
  char doc[] = "hook test";
  DOC_INFO_1A di = {doc, nullptr, const_cast<LPSTR>(datatype)};
  bool ok = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&di)) != 0;
  for (const Step& s : steps) {
    if (!ok) break;
    if (s.kind == Step::StartPage) ok = StartPagePrinter(h);
    else if (s.kind == Step::EndPage) ok = EndPagePrinter(h);
    else {
      DWORD written = 0;
      // A short write counts as a failure and stops the remaining steps.
      ok = EngWritePrinter(h, const_cast<char*>(s.bytes.data()), static_cast<DWORD>(s.bytes.size()), &written) &&
           written == s.bytes.size();
    }
  }
  char path[MAX_PATH] = {};
  // EndDocPrinter stands first so that it runs even after a failed step; the path is asked for
  // while the handle is still open.
  ok = EndDocPrinter(h) && ok && KLSpoolGetSpoolFile(h, path, sizeof path);
  ClosePrinter(h);
  return ok ? path : "";
}

}  // namespace klsht

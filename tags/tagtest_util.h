// Test fixture of the tag-data store: a fresh root with a printer whose data file
// names the store's files, builders of index files and data files, snapshots of
// the system directory, and a system directory a test may lengthen.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "klroot.h"
#include "tagint.h"

namespace tagtest {

// One index record as the tests write it.
struct Rec {
  WORD flag;
  WORD id;  // the word at offset 2
  std::string file;
  std::string name;   // offset 18
  std::string other;  // offset 278 (new layout only)
};

// The bytes of an index file: header {0, format}, then the records (538 bytes, or
// 278 for format 0).
std::string IndexBytes(const std::vector<Rec>& recs, BYTE format = KLTAG_INDEX_FORMAT);
// A data record of cb bytes: byte 0 the id, byte 1 the version, then fill.
std::string DataBytes(BYTE id, BYTE version, size_t cb, char fill);

// Every regular file of a folder: name -> bytes.
using Files = std::map<std::string, std::string>;

// Makes GetSystemDirectoryA, as the store sees it, answer this text (empty: the
// platform's own).
void SetSystemDirectoryOverride(const std::string& dir);

class TagStoreTest : public kltest::RootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Installs printer "TAGTEST" whose data file (Windows path) holds these values.
  void InstallPrinter(const std::string& dataFileWin = "C:\\drv\\TEST.DAT", const std::string& manualPattern = "TM%03d.MNL",
                      const std::string& stampPattern = "TS%03d.STM", bool withStampPattern = true);
  TagHandle* Open(INT lang = 1);

  std::string SysHost(const std::string& name) const;  // host path of a system-directory file
  void PutSys(const std::string& name, const std::string& bytes) { WriteFile(SysHost(name), bytes); }
  std::string GetSys(const std::string& name) const { return ReadFile(SysHost(name)); }
  bool HasSys(const std::string& name) const;
  Files Snapshot() const;
  void Restore(const Files& files);

  // The printer's standard files: manual index TESTMS.DAT, stamp index TESTSM.DAT.
  static constexpr const char* kManualIndex = "TESTMS.DAT";
  static constexpr const char* kManualBackup = "TESTMS.TOD";
  static constexpr const char* kStampIndex = "TESTSM.DAT";
  static constexpr const char* kStampBackup = "TESTSM.TOD";
};

}  // namespace tagtest

// Test helpers of the journal recorder: a PDEV whose output slots write into a
// recording channel, and a dump of journal records read back at the format's own
// byte offsets (not through the writer's structures), one line per record.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "jnlprivate.h"
#include "kl/bytes.h"
#include "klwin/enghost.h"
#include "reader.h"

namespace jnltest {

// Little-endian reads at the offsets of the stored format.
inline ULONG U16(const BYTE* p) { return KLReadU16(p); }
inline ULONG U32(const BYTE* p) { return KLReadU32(p); }
inline LONG I32(const BYTE* p) { return KLReadI32(p); }

// The channel the PDEV writes through: every flushed buffer, and what waits.
struct Channel {
  std::string pending;
  std::vector<std::string> buffers;
  int writesLeft = -1;  // writes that still succeed (-1: all)
  bool good = true;
  std::string All() const {
    std::string s;
    for (const auto& b : buffers) s += b;
    return s + pending;
  }
};

// Whether the engine draws into its own bitmaps yet (EngBitBlt and EngStretchBlt).
bool EngineDraws();

// An engine colour translation; the caller deletes it with KLEngDeleteXlate. A trivial
// one, or a table of n entries from a source of srcType; withPalette also gives the
// table as the source's palette.
XLATEOBJ* TrivialXlate(USHORT dstType = 0);
XLATEOBJ* TableXlate(const ULONG* table, ULONG n, USHORT srcType = PAL_INDEXED, USHORT dstType = 0,
                     bool withPalette = false);

// One line per record: the kind's short name and its key fields.
std::string DumpRecord(const klj::Record& rec);

// A zero-filled PDEV with JnlPrivate behind it, a device SURFOBJ leading to it and
// the recording channel; colour or monochrome device.
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void MakeDevice(bool color, ULONG recorderFlags = 0);
  PDEV* pdev() { return reinterpret_cast<PDEV*>(block_.data()); }
  JnlPrivate* priv() { return JnlPriv(pdev()); }

  // Walks everything written so far (it must be whole pages) with the journal
  // reader; the records and their dump lines, failing the test on a reader error.
  std::vector<klj::Record> Records();
  std::vector<std::string> Dump();
  // The dump lines between the first StartPage and its EndPage.
  std::vector<std::string> PageDump();

  // An engine bitmap filled by fill(row, y) for each row (top down), locked.
  SURFOBJ* Bitmap(LONG cx, LONG cy, ULONG format, bool topDown = true);
  void Fill(SURFOBJ* so, const std::vector<BYTE>& bytes);

  std::vector<BYTE> block_;
  SURFOBJ dev_ = {};
  Channel ch_;
  std::string walked_;
  std::vector<HSURF> bitmaps_;
};

// A RecorderTest whose PDEV can reach the build's resource module: the module is
// loaded through the engine once per suite, from a fresh platform root.
class ResourceRecorderTest : public RecorderTest {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void TearDown() override;

  // A fresh device in two steps. NewDevice: the last one's barcode control and glyph
  // cache released, the PDEV remade reaching the resource module, with these PDEV
  // flags and resolution. StartDevice, once the caller has set anything else: the
  // barcode control, the glyph cache when the flags ask for one, and the recorder
  // as at a page start.
  void NewDevice(bool color, ULONG recorderFlags, ULONG pdevFlags, ULONG dpi);
  void StartDevice(ULONG pdevFlags);

  // The records of one page around the calls already made, without its StartPage and
  // EndPage; the EndPage's flags are left in pageFlags_. The recorder is left as at a
  // page start.
  std::vector<klj::Record> Page();

  static HANDLE res_;
  ULONG pageFlags_ = 0;

 private:
  static std::string* root_;
};

}  // namespace jnltest

// The journal recorder's test helpers: the recording channel, the PDEV fixture, the
// record dump and EngineDraws (jnlrec_testutil.h).
#include "jnlrec_testutil.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "klroot.h"

namespace jnltest {
namespace {

// Gives the recorder a PDEV whose output lands in memory and turns the recorded bytes back into
// journal records. MakeDevice installs ChWrite and ChFlush in the PDEV's output slots; writes
// gather in pending, and a flush moves them to buffers. Records joins both and walks them with the
// journal reader, and the dump functions work on its result. The slots find their channel through
// gCh, so SetUp must run before anything is written, and just one fixture can be active at a time.
// With the resource fixture the order is NewDevice, StartDevice, the drawing calls, then Page.
Channel* gCh = nullptr;

// Failure sticks: with writesLeft at 2, two writes succeed, the third returns 0 and clears good,
// and later writes and flushes return 0 until the Channel is replaced. A count of -1 passes both
// tests and is not counted down.
DWORD ChWrite(OutputChannel*, const BYTE* bytes, DWORD n) {
  if (!gCh->good || gCh->writesLeft == 0) return gCh->good = false;
  if (gCh->writesLeft > 0) gCh->writesLeft--;
  gCh->pending.append(reinterpret_cast<const char*>(bytes), n);
  return 1;
}
DWORD ChFlush(OutputChannel*) {
  if (!gCh->good) return 0;
  // A flush with nothing pending succeeds but adds no entry, so buffers counts only flushes that
  // carried data.
  if (!gCh->pending.empty()) gCh->buffers.push_back(gCh->pending);
  gCh->pending.clear();
  return 1;
}

std::string Rect(const BYTE* p) {
  return std::to_string(I32(p)) + "," + std::to_string(I32(p + 4)) + "," + std::to_string(I32(p + 8)) + "," +
         std::to_string(I32(p + 12));
}

}  // namespace

// Offsets count from the start of the record, where the 16-bit kind sits, so the first field is at
// 2 and 32-bit fields need not be aligned.
std::string DumpRecord(const klj::Record& rec) {
  const BYTE* p = rec.bytes;
  auto n = [](LONG v) { return std::to_string(v); };
  auto h4 = [](ULONG v) {
    char b[16];
    std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(v));
    return std::string(b);
  };
  auto x = [](ULONG v) {
    char b[16];
    std::snprintf(b, sizeof b, "%X", static_cast<unsigned>(v));
    return std::string(b);
  };
  switch (rec.kind) {
    case 0x0104: return "StartPage";
    case 0x0105: return "EndPage flags=" + n(U16(p + 2));
    case 0x0601: {
      LONG k = I32(p + 2);
      // A clip size of 16 is one rectangle of four 32-bit values, which is printed; other sizes
      // show the number alone.
      return k == 16 ? "Clip 16 " + Rect(p + 6) : "Clip " + n(k);
    }
    case 0x0203:
      return "Path kind=" + n(I32(p + 2)) + " bounds=" + Rect(p + 6) + " fill=" + n(I32(p + 22)) +
             " mix=" + h4(U16(p + 26)) + " pen=" + n(I32(p + 28)) + " brush=" + n(I32(p + 32));
    case 0x0403: return "Data flags=" + x(U32(p + 2)) + " n=" + n(I32(p + 6));
    case 0x0204: return "EndPath";
    case 0x0401:
      return "Shape " + n(U16(p + 2)) + " n=" + n(I32(p + 6)) + " pen=" + n(I32(p + 14)) +
             " brush=" + n(I32(p + 18)) + " mix=" + h4(U16(p + 22));
    case 0x0501:
      return "BitBlt dest=" + Rect(p + 2) + " src=" + n(I32(p + 18)) + " mask=" + n(I32(p + 22)) +
             " brush=" + n(I32(p + 26)) + " srect=" + Rect(p + 30) + " morg=" + n(I32(p + 46)) + "," +
             n(I32(p + 50)) + " rop=" + h4(U16(p + 54));
    default: return "kind " + h4(rec.kind);
  }
}

bool EngineDraws() {
  SIZEL size = {8, 8};
  HSURF h = reinterpret_cast<HSURF>(EngCreateBitmap(size, 0, BMF_24BPP, BMF_TOPDOWN, nullptr));
  SURFOBJ* so = EngLockSurface(h);
  RECTL r = {0, 0, 8, 8};
  SetLastError(0);
  // ROP 0x0000 is blackness, which needs neither source nor brush, so the null arguments suffice.
  // A failure with some other error code still counts as drawing, and clearing the last error
  // first keeps a stale code from deciding.
  BOOL ok = EngBitBlt(so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0x0000);
  DWORD e = GetLastError();
  EngDeleteSurface(h);
  return ok || e != ERROR_CALL_NOT_IMPLEMENTED;
}

XLATEOBJ* TrivialXlate(USHORT dstType) {
  KL_XLATE_SPEC s = {};
  s.flXlate = XO_TRIVIAL;
  s.iSrcType = PAL_INDEXED;
  s.iDstType = dstType;
  return KLEngCreateXlate(&s);
}

XLATEOBJ* TableXlate(const ULONG* table, ULONG n, USHORT srcType, USHORT dstType, bool withPalette) {
  KL_XLATE_SPEC s = {};
  s.flXlate = XO_TABLE;
  s.iSrcType = srcType;
  s.iDstType = dstType;
  s.cEntries = n;
  s.pulXlate = table;
  if (withPalette) {
    s.cSrcPal = n;
    s.pulSrcPal = table;
  }
  return KLEngCreateXlate(&s);
}

void RecorderTest::SetUp() {
  gCh = &ch_;
  KLTestSetEnumBatch(0, 0);
  MakeDevice(true);
}

void RecorderTest::TearDown() {
  KLTestSetEnumBatch(0, 0);
  KLTestFailAllocation(0);
  FreeGlyphCache(&priv()->glyphCache);
  // Handles are deleted here rather than by the tests, so a SURFOBJ from Bitmap must not be used
  // after TearDown.
  for (HSURF h : bitmaps_) EngDeleteSurface(h);
  gCh = nullptr;
}

void RecorderTest::MakeDevice(bool color, ULONG recorderFlags) {
  // Zeroing the block also wipes the pointers kept in JnlPrivate, so a glyph cache or barcode
  // control must be released before this call. Recorded output is dropped as well, by the fresh
  // Channel at the end.
  block_.assign(sizeof(PDEV) + sizeof(JnlPrivate), 0);
  PDEV* p = pdev();
  p->dwMagic = KLPDEV_MAGIC;
  p->dwDriverMode = KLDRVMODE_JOURNAL | (color ? KLDRVMODE_COLOR : 0);
  p->pChannel = reinterpret_cast<OutputChannel*>(&ch_);
  p->output.slots.fn[KLOUT_SLOT_WRITE_BYTE] = reinterpret_cast<PVOID>(ChWrite);
  p->output.slots.fn[KLOUT_SLOT_FLUSH_PRINTER] = reinterpret_cast<PVOID>(ChFlush);
  priv()->dwFlags = recorderFlags | (color ? JNLF_COLOR_DEVICE : 0);
  ResetClipCache(priv());
  dev_ = SURFOBJ{};
  dev_.dhpdev = reinterpret_cast<DHPDEV>(p);
  dev_.iType = STYPE_DEVICE;
  dev_.iBitmapFormat = BMF_24BPP;
  dev_.sizlBitmap = {4800, 6600};
  ch_ = Channel();
}

std::vector<klj::Record> RecorderTest::Records() {
  // The returned records point at bytes and the reader is gone on return, so the walked bytes stay
  // in a member. The next call replaces them, which makes earlier records unusable.
  walked_ = ch_.All();
  std::vector<klj::Record> out;
  klj::Reader reader;
  bool ok = reader.Walk(reinterpret_cast<const BYTE*>(walked_.data()), walked_.size(), [&](const klj::Record& r) {
    out.push_back(r);
    return true;
  });
  EXPECT_TRUE(ok) << reader.error().message;
  return out;
}

std::vector<std::string> RecorderTest::Dump() {
  std::vector<std::string> lines;
  for (const auto& r : Records()) lines.push_back(DumpRecord(r));
  return lines;
}

std::vector<std::string> RecorderTest::PageDump() {
  std::vector<std::string> all = Dump(), page;
  bool in = false;
  for (const auto& l : all) {
    if (l == "StartPage") {
      in = true;
    } else if (l.rfind("EndPage", 0) == 0) {
      break;
    } else if (in) {
      page.push_back(l);
    }
  }
  return page;
}

SURFOBJ* RecorderTest::Bitmap(LONG cx, LONG cy, ULONG format, bool topDown) {
  SIZEL size = {cx, cy};
  HSURF h = reinterpret_cast<HSURF>(EngCreateBitmap(size, 0, format, topDown ? BMF_TOPDOWN : 0, nullptr));
  EXPECT_NE(h, nullptr);
  if (!h) return nullptr;
  // The handle is noted before locking, so TearDown deletes the bitmap even if the lock gives
  // nothing.
  bitmaps_.push_back(h);
  return EngLockSurface(h);
}

void RecorderTest::Fill(SURFOBJ* so, const std::vector<BYTE>& bytes) {
  // bytes are the rows top down, |lDelta| each.
  const size_t row = static_cast<size_t>(so->lDelta < 0 ? -so->lDelta : so->lDelta);
  // Only whole rows are copied: with 4-byte rows and 10 bytes given, two rows are filled and the
  // last 2 bytes ignored. pvScan0 is the top row, so the signed lDelta steps correctly through
  // bottom-up bitmaps too.
  for (LONG y = 0; y < so->sizlBitmap.cy && (y + 1) * row <= bytes.size(); ++y)
    std::memcpy(static_cast<BYTE*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta, bytes.data() + y * row, row);
}

std::string* ResourceRecorderTest::root_ = nullptr;
HANDLE ResourceRecorderTest::res_ = nullptr;

void ResourceRecorderTest::SetUpTestSuite() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "klrecres-XXXXXX").string();
  // mkdtemp writes the unique name into tmpl itself, so root_ is copied from it only afterwards.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  root_ = new std::string(tmpl);
  ASSERT_TRUE(KLPlatformSetRoot(root_->c_str()));
  char host[4096];
  ASSERT_TRUE(KLMapPathToHost("C:\\klres\\KLC560RS.DLL", host, sizeof host));
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  // The link goes where the platform maps the C: path below the new root, so the engine load that
  // follows finds the module under its Windows name.
  std::filesystem::create_symlink(kltest::DriverDir() + "/KLC560RS.DLL", host);
  WCHAR path[] = u"C:\\klres\\KLC560RS.DLL";
  res_ = EngLoadModule(path);
  ASSERT_NE(res_, nullptr);
}

void ResourceRecorderTest::TearDownTestSuite() {
  // The module is released before its directory is removed. The null checks cover a setup that
  // stopped halfway, and the error_code overload keeps a failed removal from throwing.
  if (res_) EngFreeModule(res_);
  res_ = nullptr;
  std::error_code ec;
  if (root_) std::filesystem::remove_all(*root_, ec);
  delete root_;
  root_ = nullptr;
}

void ResourceRecorderTest::TearDown() {
  if (priv()->pBarCode) DestroyBarCodeCtrl(&priv()->pBarCode);
  RecorderTest::TearDown();
}

void ResourceRecorderTest::NewDevice(bool color, ULONG recorderFlags, ULONG pdevFlags, ULONG dpi) {
  // Both releases must come before MakeDevice, which zeroes the pointers they need.
  if (priv()->pBarCode) DestroyBarCodeCtrl(&priv()->pBarCode);
  FreeGlyphCache(&priv()->glyphCache);
  MakeDevice(color, recorderFlags);
  PDEV* p = pdev();
  p->resource.hModule = res_;
  p->dwFlags = pdevFlags;
  p->geo.ulResX = p->geo.ulResY = dpi;
}

void ResourceRecorderTest::StartDevice(ULONG pdevFlags) {
  priv()->pBarCode = CreateBarCodeCtrl();
  // The control is initialised from the PDEV, so PDEV settings meant for it have to be made before
  // StartDevice.
  InitBarCodeCtrl(pdev(), priv()->pBarCode);
  if (pdevFlags & KLPDEVF_GLYPH_CACHE) {
    ASSERT_TRUE(StartGlyphCache(&priv()->glyphCache, 2000));
  }
  priv()->dwFlags |= JNLF_NO_TEXT;
}

std::vector<klj::Record> ResourceRecorderTest::Page() {
  JnlSendPage(&dev_);
  std::string body = ch_.All();
  // The page body is set aside and the channel emptied so that a StartPage can be written first
  // and the body put back behind it, giving the reader a page that begins properly.
  ch_ = Channel();
  JnlWriter w(pdev());
  StartPageRecord sp = {KLJR_STARTPAGE};
  w.Put(sp);
  ch_.pending += body;
  std::vector<klj::Record> recs = Records();
  std::vector<klj::Record> inner;
  for (const auto& r : recs)
    if (r.kind != KLJR_STARTPAGE && r.kind != KLJR_ENDPAGE) inner.push_back(r);
  // The EndPage is expected as the last record, its flags following the 16-bit kind; an empty walk
  // gives 0.
  pageFlags_ = recs.empty() ? 0 : U16(recs.back().bytes + 2);
  ch_ = Channel();
  priv()->dwFlags |= JNLF_NO_TEXT;
  return inner;
}

}  // namespace jnltest

// klcraster loaded from the driver directory: every ordinal and name of its export
// table, the entries that do nothing, and a page drawn through bound entries.
#include <gtest/gtest.h>

#include <string>

#include <windows.h>

#include "dlreader.h"
#include "kl/immd.h"
#include "klroot.h"

namespace {

// Loads the module afresh for each test and unloads it afterwards, so the tests reach the
// rasteriser through its export table rather than by linking to it.
class RasterModule : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    std::string host = kltest::DriverDir() + "/klcraster.so";
    char win[1024];
    // LoadLibraryA wants a Windows path, so the host path is mapped first.
    ASSERT_TRUE(KLMapPathToWindows(host.c_str(), win, sizeof win));
    mod_ = LoadLibraryA(win);
    ASSERT_NE(mod_, nullptr) << GetLastError();
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp has failed, and mod_ is then still null.
    if (mod_) FreeLibrary(mod_);
    RootTest::TearDown();
  }
  // Nothing checks F against the real function: a wrong signature compiles and goes wrong at the
  // call. A missing ordinal gives a null pointer.
  template <typename F>
  F Bind(WORD ordinal) {
    return reinterpret_cast<F>(GetProcAddress(mod_, MAKEINTRESOURCEA(ordinal)));
  }
  HMODULE mod_ = nullptr;
};

// The test walks this list, so an export that is not entered here goes unnoticed. Callers bind by
// these numbers, so an entry must keep its ordinal.
const struct {
  WORD ordinal;
  const char* name;
} kExports[] = {
    {1000, "IMMDInit"},          {1001, "IMMDEnd"},           {1002, "DllEntryPoint"},
    {1100, "IMMDNewPage"},       {1101, "IMMDClosePage"},     {1102, "IMMDDisposePage"},
    {1103, "IMMDNextBand"},      {1200, "IMMDNewPath"},       {1201, "IMMDMoveTo"},
    {1202, "IMMDLinesTo"},       {1203, "IMMDArcTo"},         {1204, "IMMDBezier3To"},
    {1205, "IMMDClosePath"},     {1206, "IMMDRectPath"},      {1207, "IMMDRoundRectPath"},
    {1208, "IMMDEllipsePath"},   {1209, "IMMDFanPath"},       {1210, "IMMDBowPath"},
    {1211, "IMMDScanLines"},     {1212, "IMMDMoveTo16"},      {1213, "IMMDLinesTo16"},
    {1214, "IMMDBezier3To16"},   {1215, "IMMDScanLines16"},   {1300, "IMMDStroke"},
    {1301, "IMMDFill"},          {1302, "IMMDDotPaint"},      {1400, "IMMDSetLineWidth"},
    {1401, "IMMDSetLineDash"},   {1402, "IMMDSetLineCap"},    {1403, "IMMDSetLineJoin"},
    {1404, "IMMDSetMiterLimit"}, {1405, "IMMDSetColor"},      {1406, "IMMDSetScreen"},
    {1407, "IMMDSetBackground"}, {1408, "IMMDSetMatrix"},     {1409, "IMMDSetLogicalFunc"},
    {1410, "IMMDSetLogicalFunc2"}, {1411, "IMMDSetScale"},    {1500, "IMMDClip"},
    {1501, "IMMDClearClip"},     {1600, "IMMDPushGState"},    {1601, "IMMDPopGState"},
    {1602, "IMMDSealedPath"},    {1700, "IMMDSetImageTable"}, {1701, "IMMDPutImage"},
    {1702, "IMMDPutImageMask"},  {1703, "IMMDSetImageCacheInfo"}, {1704, "IMMDSetImageCache"},
    {1705, "IMMDPutImageCache"}, {1706, "IMMDClearImageCache"}, {1707, "IMMDPutImageWithMask"},
    {1708, "IMMDFitImage"},      {1800, "IMMDGetCMInfo"},     {9800, "IMMDStartDoc"},
    {9801, "IMMDEndDoc"},        {9802, "IMMDAbortDoc"},      {9900, "IMMDPassThrough"},
};

TEST_F(RasterModule, EveryEntryIsBoundByOrdinalAndByName) {
  for (const auto& e : kExports) {
    FARPROC byOrdinal = GetProcAddress(mod_, MAKEINTRESOURCEA(e.ordinal));
    EXPECT_NE(byOrdinal, nullptr) << e.ordinal;
    // Comparing addresses also catches a name attached to the wrong ordinal, which two separate
    // null checks would miss.
    EXPECT_EQ(GetProcAddress(mod_, e.name), byOrdinal) << e.name;
  }
  // Ending and aborting a document share one function, so the two ordinals must give the same
  // address.
  EXPECT_EQ(GetProcAddress(mod_, MAKEINTRESOURCEA(9801)), GetProcAddress(mod_, MAKEINTRESOURCEA(9802)));
  // An ordinal outside the table has to fail; otherwise the non-null checks above would prove
  // little.
  EXPECT_EQ(GetProcAddress(mod_, MAKEINTRESOURCEA(1003)), nullptr);
}

TEST_F(RasterModule, DocumentEntriesDoNothing) {
  auto start = Bind<DWORD (*)(DWORD, DWORD, DWORD, DWORD, DWORD)>(9800);
  auto end = Bind<DWORD (*)(DWORD)>(9801);
  auto pass = Bind<DWORD (*)(DWORD, DWORD, DWORD)>(9900);
  auto entry = Bind<BOOL (*)(HINSTANCE, DWORD, LPVOID)>(1002);
  // The arguments are arbitrary, since these entries must return 0 whatever they are given.
  EXPECT_EQ(start(1, 2, 3, 4, 5), 0u);
  EXPECT_EQ(end(0xFFFFFFFF), 0u);
  EXPECT_EQ(pass(7, 8, 9), 0u);
  // Reason 1 is DLL_PROCESS_ATTACH, where Windows takes a return of 0 as a refusal to load.
  EXPECT_EQ(entry(nullptr, 1, nullptr), 1);
}

TEST_F(RasterModule, APageThroughTheBoundEntries) {
  auto init = Bind<IMMDHandle (*)(LONG, LONG, SHORT, WORD, WORD)>(1000);
  auto endInstance = Bind<DWORD (*)(IMMDHandle)>(1001);
  auto newPage = Bind<IMMDResult (*)(SHORT, IMMDHandle)>(1100);
  auto closePage = Bind<IMMDResult (*)(IMMDOutputProc, void*, IMMDHandle)>(1101);
  auto moveTo = Bind<IMMDResult (*)(LONG, LONG, IMMDHandle)>(1201);
  auto linesTo = Bind<IMMDResult (*)(const IMMDPoint*, SHORT, IMMDHandle)>(1202);
  auto setMatrix = Bind<IMMDResult (*)(const LONG*, IMMDHandle)>(1408);
  auto fill = Bind<IMMDResult (*)(WORD, IMMDHandle)>(1301);
  auto pop = Bind<IMMDResult (*)(IMMDHandle)>(1601);

  // Taken before the instance exists, so the comparison at the end covers everything from init to
  // the end of the instance.
  LONG live = KLTestLiveBlocks();
  IMMDHandle h = init(4961, 7016, 64, 600, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->bandCount, 110);
  EXPECT_EQ(newPage(0, h), IMMD_OK);
  // The identity is class 3, so this call also fixes the page's rounding orientation at 0.
  LONG m[6] = {1, 0, 0, 1, 0, 0};
  EXPECT_EQ(setMatrix(m, h), IMMD_OK);
  EXPECT_EQ(moveTo(10, 10, h), IMMD_OK);
  // With the start at (10, 10) these points make a right triangle, which the fill is left to
  // close.
  IMMDPoint p[2] = {{100, 10}, {100, 100}};
  EXPECT_EQ(linesTo(p, 2, h), IMMD_OK);
  EXPECT_EQ(fill(1, h), IMMD_OK);
  EXPECT_EQ(linesTo(p, 1, h), IMMD_ERR_NOPOINT);  // the fill took the path
  // No state was pushed on this page, so there is nothing to pop and the call must report it.
  EXPECT_EQ(pop(h), IMMD_ERR_GSTATE);
  dlread::Capture cap;
  // &cap is the user pointer handed along with the output procedure, so cap must outlive this
  // call.
  EXPECT_EQ(closePage(&dlread::Capture::Proc, &cap, h), IMMD_OK);
  EXPECT_EQ(endInstance(h), 0u);
  EXPECT_EQ(KLTestLiveBlocks(), live);
  // The reader needs the band height and the kept width, 4961 + 1, to interpret the data.
  dlread::Reader r({64, 4962});
  ASSERT_TRUE(r.Read(cap.calls)) << r.error();
  // The triangle's rows 10..99 lie in bands 0 and 1; the last band ends the page.
  std::vector<int> bands;
  // Download sections belong to no band and are left out of the list.
  for (const auto& sec : r.sections())
    if (!sec.download) bands.push_back(sec.band);
  // Row 10 / 64 is band 0 and row 99 / 64 is band 1. Band 109 is the last of 110 counted from 0,
  // and it appears although nothing is drawn there; the empty bands between do not.
  EXPECT_EQ(bands, (std::vector<int>{0, 1, 109}));
}

}  // namespace

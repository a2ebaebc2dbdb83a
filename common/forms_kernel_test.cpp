// Tests of the helper library's kernel build (KL_BUILD_KERNEL): the kernel form
// table and the kernel string helpers on the sample printer: entries against the spooler's own form list, the 255-form limit, single
// forms (model paper, imageable area, range flag, capacity), strings read from the
// mapped module against LoadStringW, and the native-language rule by code page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devmode_test.h"
#include "forms.h"
#include "klres.h"

namespace {

std::u16string W(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

class KernelFormsTest : public kltest::SamplePrinterTest {
 protected:
  void SetUp() override {
    SamplePrinterTest::SetUp();
    if (HasFatalFailure()) return;
    std::string path = kltest::DriverFileWin("KLC560RS.DLL");
    std::u16string wide(path.begin(), path.end());
    res_ = static_cast<HMODULE>(EngLoadModule(const_cast<LPWSTR>(wide.c_str())));
    ASSERT_NE(res_, nullptr);
  }
  void TearDown() override {
    if (kfb_) KLFreeResource(kfb_);
    if (res_) EngFreeModule(res_);
    SamplePrinterTest::TearDown();
  }
  void Build() {
    if (kfb_) KLFreeResource(kfb_);
    kfb_ = KLGetFormBase(res_, printer_, lp_);
    ASSERT_NE(kfb_, nullptr);
  }
  // A table with room for n entries.
  static std::vector<BYTE> Room(WORD n) {
    std::vector<BYTE> b(offsetof(FormBase, Entries) + n * sizeof(FormEntry));
    reinterpret_cast<FormBase*>(b.data())->wCapacity = n;
    return b;
  }
  static FORM_INFO_1W Form(LPCWSTR name, LONG cx, LONG cy, RECTL area) {
    FORM_INFO_1W f = {};
    f.pName = const_cast<LPWSTR>(name);
    f.Size = {cx, cy};
    f.ImageableArea = area;
    return f;
  }

  HMODULE res_ = nullptr;
  FormBase* kfb_ = nullptr;
};

// One entry per spooler form in enumeration order, numbered from 1, then the
// user-defined size.
TEST_F(KernelFormsTest, EntriesFollowTheSpoolersForms) {
  ASSERT_TRUE(AddForm(u"Sample A4", 210000, 297000, {10000, 10000, 200000, 287000}));
  std::vector<BYTE> storage;
  std::vector<FORM_INFO_1W> forms = SpoolerForms(&storage);
  ASSERT_FALSE(forms.empty());
  Build();
  ASSERT_EQ(kfb_->wCount, forms.size() + 1);
  bool sawA4 = false;
  for (size_t i = 0; i < forms.size(); i++) {
    const FormEntry& e = kfb_->Entries[i];
    EXPECT_EQ(e.wFormNumber, i + 1);
    EXPECT_EQ(e.lWidth, forms[i].Size.cx / 100);
    EXPECT_EQ(e.lLength, forms[i].Size.cy / 100);
    if (forms[i].Size.cx == 210000 && forms[i].Size.cy == 297000) {
      sawA4 = true;
      EXPECT_EQ(e.wModelPaper, 9u) << "an A4 form is the model's paper 9";
      EXPECT_EQ(e.wFlags, KLFORM_INSIDE);
    }
  }
  EXPECT_TRUE(sawA4);
  const FormEntry& user = kfb_->Entries[forms.size()];
  EXPECT_EQ(user.wFormNumber, 256u);
  EXPECT_EQ(user.wModelPaper, 256u);
  EXPECT_EQ(user.lWidth, 2100);
  EXPECT_EQ(user.lLength, 2970);
  EXPECT_EQ(user.rcImageArea.left, 50);
  EXPECT_EQ(user.rcImageArea.bottom, 2920);
  WCHAR name[32];
  ASSERT_GT(LoadStringW(module_, 20, name, 32), 0);
  EXPECT_EQ(W(user.szName), W(name));
}

// 300 spooler forms: 255 entries and the user-defined size, in a block of exactly
// that size (an entry beyond it is caught by the address sanitizer).
TEST_F(KernelFormsTest, TakesAtMost255SpoolerForms) {
  std::vector<BYTE> storage;
  size_t have = SpoolerForms(&storage).size();
  for (size_t i = have; i < 300; i++) {
    std::u16string name = u"Form " + std::u16string(1, static_cast<char16_t>(u'A' + i / 26 % 26)) +
                          std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                          std::u16string(1, static_cast<char16_t>(u'0' + i / 676));
    ASSERT_TRUE(AddForm(name.c_str(), 100000 + static_cast<LONG>(i) * 100, 200000, {0, 0, 100000, 200000}));
  }
  ASSERT_GE(SpoolerForms(&storage).size(), 300u);
  Build();
  EXPECT_EQ(kfb_->wCount, 256u);
  EXPECT_EQ(kfb_->Entries[254].wFormNumber, 255u);
  EXPECT_EQ(kfb_->Entries[255].wFormNumber, 256u);
}

TEST_F(KernelFormsTest, FillsOneForm) {
  std::vector<BYTE> room = Room(2);
  auto* fb = reinterpret_cast<FormBase*>(room.data());
  BOOL added = 0;

  // The model's A4: its name string; an area 4 mm from the edge gets 5 mm insets.
  FORM_INFO_1W a4 = Form(u"Spooler A4", 210000, 297000, {4000, 4000, 206000, 293000});
  ASSERT_TRUE(KLFillForm(res_, &a4, fb, lp_, 7, pt_, 0, 0, &added));
  EXPECT_TRUE(added);
  const FormEntry& e = fb->Entries[0];
  EXPECT_EQ(e.wFormNumber, 7u);
  EXPECT_EQ(e.wModelPaper, 9u);
  EXPECT_EQ(e.rcImageArea.left, 50);
  EXPECT_EQ(e.rcImageArea.right, 2050);
  WCHAR name[32];
  ASSERT_GT(LoadStringW(module_, static_cast<UINT>(KLGetPaperInfo(pt_, 9, KLPI_NAMEID)), name, 32), 0);
  EXPECT_EQ(W(e.szName), W(name));

  // A form of no model size keeps its own name and area; 50 x 50 mm is outside the
  // free-size range.
  FORM_INFO_1W small = Form(u"Tiny", 50000, 50000, {6000, 6000, 44000, 44000});
  ASSERT_TRUE(KLFillForm(res_, &small, fb, lp_, 8, pt_, 1, 0, &added));
  const FormEntry& s = fb->Entries[1];
  EXPECT_EQ(s.wModelPaper, 256u);
  EXPECT_EQ(W(s.szName), u"Tiny");
  EXPECT_EQ(s.rcImageArea.left, 60);
  EXPECT_EQ(s.rcImageArea.bottom, 440);
  EXPECT_EQ(s.wFlags, KLFORM_OUTSIDE);

  // No entry beyond the table's room.
  EXPECT_FALSE(KLFillForm(res_, &small, fb, lp_, 9, pt_, 2, 0, &added));
  EXPECT_FALSE(KLFillForm(res_, nullptr, fb, lp_, 9, pt_, 0, 0, &added));

  // A paper count of 0 means no papers, not 65535 of them.
  DWORD cb = KLResourceSize(lp_);
  auto* lp = static_cast<LogPrinter*>(GlobalAlloc(GPTR, cb));
  std::memcpy(lp, lp_, cb);
  lp->paperCountPlusOne = 0;
  ASSERT_TRUE(KLFillForm(res_, &a4, fb, lp, 7, pt_, 0, 0, &added));
  EXPECT_EQ(fb->Entries[0].wModelPaper, 256u);
  EXPECT_EQ(W(fb->Entries[0].szName), u"Spooler A4");
  GlobalFree(lp);
}

TEST_F(KernelFormsTest, FailuresGiveNoTable) {
  // The fixture's own records are blocks of the same tag.
  const auto before = KLTestLiveEngBlocks(KLCOMMON_POOL_TAG);
  // A module without a PaperTable: the printer data file mapped as data.
  std::string dat = kltest::DriverFileWin("KLC560.DAT");
  std::u16string wide(dat.begin(), dat.end());
  HMODULE notRes = static_cast<HMODULE>(EngLoadModule(const_cast<LPWSTR>(wide.c_str())));
  ASSERT_NE(notRes, nullptr);
  EXPECT_EQ(KLGetFormBase(notRes, printer_, lp_), nullptr);
  EngFreeModule(notRes);
  EXPECT_EQ(KLGetFormBase(res_, nullptr, lp_), nullptr) << "no form list";
  EXPECT_EQ(KLGetFormBase(res_, printer_, nullptr), nullptr);
  EXPECT_EQ(KLTestLiveEngBlocks(KLCOMMON_POOL_TAG), before);
}

TEST_F(KernelFormsTest, StringsFromTheMappedModule) {
  WCHAR expect[64], got[64];
  for (UINT id : {0u, 20u, 100u, 113u, 325u}) {
    ASSERT_GT(LoadStringW(module_, id, expect, 64), 0) << id;
    EXPECT_EQ(KLLoadString(res_, id, got, 64, TRUE), LoadStringW(module_, id, expect, 64)) << id;
    EXPECT_EQ(W(got), W(expect)) << id;
    // Flag 0: the mother-language set at id + 10000.
    LoadStringW(module_, id + 10000, expect, 64);
    KLLoadString(res_, id, got, 64, FALSE);
    EXPECT_EQ(W(got), W(expect)) << id;
  }
  EXPECT_EQ(KLLoadString(res_, 20, got, 5, TRUE), 4);
  EXPECT_EQ(W(got), u"User");
  got[0] = u'x';
  EXPECT_EQ(KLLoadString(res_, 9999, got, 64, TRUE), 0);
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(KLLoadString(res_, 20, nullptr, 64, TRUE), 0);
  EXPECT_EQ(KLLoadString(res_, 20, got, 0, TRUE), 0);
}

TEST(KernelStrings, MotherLanguageByCodePage) {
  struct Case {
    UINT acp;
    LANGID lang;
    BOOL native;
  };
  const Case cases[] = {
      {932, 0x0411, 1}, {932, 0x0409, 0}, {936, 0x0804, 1}, {936, 0x0404, 0}, {950, 0x0404, 1},
      {950, 0x0804, 0}, {949, 0x0412, 1}, {949, 0x0411, 0}, {1252, 0x0409, 0}, {1252, 0x0411, 0},
  };
  // The user's language decides nothing in kernel mode: it is the model's own here,
  // yet only the code page counts.
  KLTestSetLangID(0x0409);
  for (const Case& c : cases) {
    KLTestSetACP(c.acp);
    EXPECT_EQ(GETACP(), c.acp);
    EXPECT_EQ(IsMotherLang(c.lang), c.native) << c.acp << " " << c.lang;
  }
  KLTestSetACP(0);
  KLTestSetLangID(0);
}

}  // namespace

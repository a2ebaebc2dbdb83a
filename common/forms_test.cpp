// Tests of the form table: FormBase from the spooler's standard forms and the
// sample model's papers, same-size duplicates, more forms than the table takes,
// model papers missing from the spooler, imageable areas, KLAddForms and the queries.
#include "forms.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "devmode_test.h"
#include "klstr.h"

namespace {

std::u16string Name(const WCHAR* w) { return std::u16string(reinterpret_cast<const char16_t*>(w)); }

class FormsTest : public kltest::SamplePrinterTest {
 protected:
  // Form numbers of the table, checked to be unique and, but the last, below 256.
  std::set<WORD> FormNumbers() {
    std::set<WORD> numbers;
    for (UINT i = 0; i < fb_->wCount; i++) {
      WORD n = fb_->Entries[i].wFormNumber;
      EXPECT_TRUE(numbers.insert(n).second) << "form number " << n << " twice";
      if (i + 1 < fb_->wCount) {
        EXPECT_TRUE(n >= 1 && n <= 255) << n;
      }
    }
    EXPECT_LE(fb_->wCount, fb_->wCapacity);
    return numbers;
  }
  // The model paper of the sample with this id (paper list and PaperTable).
  bool ModelPaperSize(WORD id, WORD* w, WORD* l) {
    ULONG_PTR size = KLGetPaperInfo(pt_, id, KLPI_SIZE);
    *w = static_cast<WORD>(size >> 16);
    *l = static_cast<WORD>(size);
    return size != 0;
  }
};

TEST_F(FormsTest, StandardFormsLinkModelPapersOfTheirSizeAndEndWithTheUserSize) {
  BuildFormBase();
  std::vector<BYTE> storage;
  std::vector<FORM_INFO_1W> forms = SpoolerForms(&storage);
  ASSERT_GE(forms.size(), 47u + 2u);  // the built-in forms and the two the model adds
  FormNumbers();

  // Every model paper of the list that a spooler form has the size of (compared in
  // whole 0.1 mm) has the entry of the first such form, with the model's name for
  // it; a paper without one is linked to no entry.
  KLSpan<KLModelPaper> papers;
  ASSERT_TRUE(KLLpPapers(lp_, KLResourceSize(lp_), &papers));
  ASSERT_EQ(papers.count, 14u);
  UINT linked = 0;
  for (const KLModelPaper& p : papers) {
    WORD w, l;
    ASSERT_TRUE(ModelPaperSize(p.paperId, &w, &l));
    size_t first = forms.size();
    for (size_t i = 0; i < forms.size() && first == forms.size(); i++)
      if (forms[i].Size.cx / 100 == w && forms[i].Size.cy / 100 == l) first = i;
    if (first == forms.size()) {
      for (UINT i = 0; i < fb_->wCount; i++) EXPECT_NE(fb_->Entries[i].wModelPaper, p.paperId);
      std::printf("model paper %u (%u x %u) has no spooler form of its size\n", p.paperId, w, l);
      continue;
    }
    linked++;
    const FormEntry* e = KLFindFormEntry(fb_, static_cast<WORD>(first + 1));
    ASSERT_NE(e, nullptr) << p.paperId;
    EXPECT_EQ(e->wModelPaper, p.paperId);
    EXPECT_EQ(e->lWidth, w);
    EXPECT_EQ(e->lLength, l);
    WCHAR name[32] = {};
    KLLoadString(module_, static_cast<UINT>(KLGetPaperInfo(pt_, p.paperId, KLPI_NAMEID)), name, 32, 1);
    EXPECT_EQ(Name(e->szName), Name(name)) << p.paperId;
  }
  EXPECT_GE(linked, 12u);
  // Standard forms come at their DMPAPER numbers; A4 is the model's paper 9.
  EXPECT_EQ(KLGetPrnFormId(DMPAPER_A4, fb_), 9);
  EXPECT_EQ(KLGetPrnFormId(DMPAPER_A3, fb_), 8);
  // A4 small has A4's size: skipped, as every later form of a taken size.
  EXPECT_EQ(KLFindFormEntry(fb_, DMPAPER_A4SMALL), nullptr);

  // Spooler forms without a model paper keep the spooler's name and size.
  const FormEntry* tabloid = KLFindFormEntry(fb_, DMPAPER_TABLOID);
  ASSERT_NE(tabloid, nullptr);
  EXPECT_EQ(tabloid->wModelPaper, KLFORM_NO_PAPER);
  EXPECT_EQ(Name(tabloid->szName), Name(forms[DMPAPER_TABLOID - 1].pName));
  EXPECT_EQ(tabloid->lWidth, forms[DMPAPER_TABLOID - 1].Size.cx / 100);

  // Range flags: the free size is 90..297 mm wide and 148..900 mm long.
  EXPECT_EQ(KLFindFormEntry(fb_, DMPAPER_A4)->wFlags, KLFORM_INSIDE);
  EXPECT_EQ(KLFindFormEntry(fb_, DMPAPER_A3)->wFlags, KLFORM_INSIDE);
  EXPECT_EQ(KLFindFormEntry(fb_, DMPAPER_CSHEET)->wFlags, KLFORM_OUTSIDE);  // 17 x 22 in

  const FormEntry& user = fb_->Entries[fb_->wCount - 1];
  EXPECT_EQ(user.wFormNumber, KLFORM_USER);
  EXPECT_EQ(user.wModelPaper, KLFORM_NO_PAPER);
  EXPECT_EQ(user.lWidth, 2100);
  EXPECT_EQ(user.lLength, 2970);
  EXPECT_EQ(user.rcImageArea.left, 50);
  EXPECT_EQ(user.rcImageArea.bottom, 2920);
  EXPECT_EQ(Name(user.szName), u"User-defined size");
}

TEST_F(FormsTest, ZoomRatioOfA4AgainstA3) {
  BuildFormBase();
  WORD ratio[2] = {};
  ASSERT_TRUE(KLGetZoomRatio(fb_, DMPAPER_A4, DMPAPER_A3, ratio));
  EXPECT_EQ(ratio[0], 70);
  EXPECT_EQ(ratio[1], 70);
  WORD untouched[2] = {1, 2};
  EXPECT_FALSE(KLGetZoomRatio(fb_, DMPAPER_A4, 999, untouched));
  EXPECT_FALSE(KLGetZoomRatio(nullptr, DMPAPER_A4, DMPAPER_A3, untouched));
  EXPECT_EQ(untouched[0], 1);
}

TEST_F(FormsTest, QueriesAnswerByFormNumberAndNothingForAbsentForms) {
  BuildFormBase();
  WORD w = 0, l = 0;
  EXPECT_TRUE(KLGetFormMMSize(DMPAPER_A3, fb_, &w, &l));
  EXPECT_EQ(w, 2970);
  EXPECT_EQ(l, 4200);
  EXPECT_TRUE(KLGetFormMMSize(DMPAPER_A3, fb_, nullptr, &l));
  WCHAR name[32] = {};
  EXPECT_TRUE(KLGetFormName(DMPAPER_A4, fb_, name));
  EXPECT_EQ(Name(name), u"A4");
  EXPECT_EQ(KLGetFormId(fb_, name), DMPAPER_A4);
  EXPECT_EQ(KLGetFormId(fb_, reinterpret_cast<LPCWSTR>(u"User-defined size")), KLFORM_USER);
  EXPECT_EQ(KLGetFormId(fb_, reinterpret_cast<LPCWSTR>(u"no such form")), 0);
  RECT area = {};
  EXPECT_TRUE(KLGetFormImageArea(DMPAPER_A4, fb_, &area));
  for (WORD absent : {WORD(0), WORD(DMPAPER_A4SMALL), WORD(999)}) {
    EXPECT_FALSE(KLGetFormMMSize(absent, fb_, &w, &l)) << absent;
    EXPECT_FALSE(KLGetFormName(absent, fb_, name)) << absent;
    EXPECT_FALSE(KLGetFormImageArea(absent, fb_, &area)) << absent;
    EXPECT_EQ(KLGetPrnFormId(absent, fb_), 0) << absent;
  }
  EXPECT_EQ(KLGetPrnFormId(DMPAPER_A4, nullptr), 0);
  EXPECT_EQ(KLGetFormId(nullptr, name), 0);
}

TEST_F(FormsTest, ASecondFormOfAModelPaperSizeIsSkipped) {
  ASSERT_TRUE(AddForm(u"My A4", 210000, 297000, {0, 0, 210000, 297000}));
  BuildFormBase();
  std::vector<BYTE> storage;
  std::vector<FORM_INFO_1W> forms = SpoolerForms(&storage);
  size_t mine = 0;
  for (size_t i = 0; i < forms.size(); i++)
    if (Name(forms[i].pName) == u"My A4") mine = i + 1;
  ASSERT_NE(mine, 0u);
  EXPECT_EQ(KLFindFormEntry(fb_, static_cast<WORD>(mine)), nullptr);
  EXPECT_EQ(KLGetPrnFormId(DMPAPER_A4, fb_), 9);
  FormNumbers();
}

TEST_F(FormsTest, ImageableAreaCloserThanFiveMillimetresGetsFiveMillimetreMargins) {
  ASSERT_TRUE(AddForm(u"Edge 4mm", 200000, 250000, {4000, 6000, 194000, 244000}));
  ASSERT_TRUE(AddForm(u"Edge 6mm", 201000, 251000, {6000, 6000, 195000, 245000}));
  BuildFormBase();
  std::vector<BYTE> storage;
  std::vector<FORM_INFO_1W> forms = SpoolerForms(&storage);
  WORD edge4 = 0, edge6 = 0;
  for (size_t i = 0; i < forms.size(); i++) {
    if (Name(forms[i].pName) == u"Edge 4mm") edge4 = static_cast<WORD>(i + 1);
    if (Name(forms[i].pName) == u"Edge 6mm") edge6 = static_cast<WORD>(i + 1);
  }
  RECT a = {};
  ASSERT_TRUE(KLGetFormImageArea(edge4, fb_, &a));
  EXPECT_EQ(a.left, 50);
  EXPECT_EQ(a.top, 50);
  EXPECT_EQ(a.right, 2000 - 50);
  EXPECT_EQ(a.bottom, 2500 - 50);
  ASSERT_TRUE(KLGetFormImageArea(edge6, fb_, &a));
  EXPECT_EQ(a.left, 60);
  EXPECT_EQ(a.top, 60);
  EXPECT_EQ(a.right, 1950);
  EXPECT_EQ(a.bottom, 2450);
}

// 300 spooler forms and more: form numbers stop at 255, also when same-size forms
// before them were skipped, and the user-defined size stays the only 256.
TEST_F(FormsTest, ThreeHundredFormsGiveAtMost255FormNumbers) {
  std::vector<BYTE> storage;
  size_t builtin = SpoolerForms(&storage).size();
  for (int i = 0; builtin + i < 300; i++) {
    std::u16string name = u"Form ";
    for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
    LONG cx = 100000 + i * 1000, cy = 150000 + i * 1000;
    ASSERT_TRUE(AddForm(name.c_str(), cx, cy, {0, 0, cx, cy})) << i;
  }
  BuildFormBase();
  ASSERT_GE(SpoolerForms(&storage).size(), 300u);
  std::set<WORD> numbers = FormNumbers();
  EXPECT_EQ(*numbers.rbegin(), KLFORM_USER);
  EXPECT_LE(fb_->wCount, 256);
  // Every form up to number 255 that is not a second form of a model paper's size is in.
  std::vector<FORM_INFO_1W> forms = SpoolerForms(&storage);
  UINT expected = 0;
  std::set<std::pair<LONG, LONG>> modelSizesTaken;
  for (size_t i = 0; i < 255; i++) {
    WORD w = static_cast<WORD>(forms[i].Size.cx / 100), l = static_cast<WORD>(forms[i].Size.cy / 100);
    bool model = false;
    KLSpan<KLModelPaper> papers;
    KLLpPapers(lp_, KLResourceSize(lp_), &papers);
    for (const KLModelPaper& p : papers) {
      WORD pw, pl;
      if (ModelPaperSize(p.paperId, &pw, &pl) && pw == w && pl == l) model = true;
    }
    if (model && !modelSizesTaken.insert({w, l}).second) continue;
    expected++;
    EXPECT_NE(KLFindFormEntry(fb_, static_cast<WORD>(i + 1)), nullptr) << i + 1;
  }
  EXPECT_EQ(fb_->wCount, expected + 1);
}

// Without KLAddForms the model's own papers (banner, index card) have no spooler
// form: their reserved entries stay empty and must not cost the entries behind them.
TEST_F(FormsTest, ModelPapersMissingFromTheSpoolerLoseNoEntries) {
  BuildFormBase(false);
  std::vector<BYTE> storage;
  std::vector<FORM_INFO_1W> forms = SpoolerForms(&storage);
  std::set<WORD> numbers = FormNumbers();
  EXPECT_EQ(KLGetFormId(fb_, reinterpret_cast<LPCWSTR>(u"Banner")), 0);
  // Every spooler form that is not a same-size duplicate of an earlier one is there,
  // the last spooler form included.
  std::set<std::pair<LONG, LONG>> seen;
  UINT expected = 0;
  for (size_t i = 0; i < forms.size() && i < 255; i++) {
    WORD w = static_cast<WORD>(forms[i].Size.cx / 100), l = static_cast<WORD>(forms[i].Size.cy / 100);
    const FormEntry* e = KLFindFormEntry(fb_, static_cast<WORD>(i + 1));
    if (e && e->wModelPaper != KLFORM_NO_PAPER && !seen.insert({w, l}).second) ADD_FAILURE() << i + 1;
    if (!e) continue;
    expected++;
  }
  EXPECT_NE(KLFindFormEntry(fb_, static_cast<WORD>(forms.size() < 255 ? forms.size() : 255)), nullptr);
  EXPECT_EQ(fb_->wCount, expected + 1);
  EXPECT_EQ(fb_->Entries[fb_->wCount - 1].wFormNumber, KLFORM_USER);
}

TEST_F(FormsTest, AddFormsAddsTheModelsOwnPapersOnce) {
  ASSERT_TRUE(KLAddForms(module_, printer_, lp_, pt_));
  std::vector<BYTE> storage;
  std::vector<FORM_INFO_1W> forms = SpoolerForms(&storage);
  size_t before = forms.size();
  int found = 0;
  for (const FORM_INFO_1W& f : forms) {
    if (Name(f.pName) == u"Banner") {
      found++;
      EXPECT_EQ(f.Flags, FORM_PRINTER);
      EXPECT_EQ(f.Size.cx, 210000);
      EXPECT_EQ(f.Size.cy, 900000);
      EXPECT_EQ(f.ImageableArea.right, 210000);
    }
    if (Name(f.pName) == u"Index card 5x8") found++;
  }
  EXPECT_EQ(found, 2);
  ASSERT_TRUE(KLAddForms(module_, printer_, lp_, pt_));
  EXPECT_EQ(SpoolerForms(&storage).size(), before);
}

}  // namespace

// The message box without a user (answered at once, recorded) and the rectangle
// functions.
#include <gtest/gtest.h>

#include <windows.h>

namespace {

// The first test checks what a message box call returns and what the recorder keeps of it, reading
// each record back through KLTestLastMessageBox. The second runs the rectangle functions over a
// table of pairs and then over single cases, comparing results through Same.
TEST(MessageBox, WithoutAUserIsAnsweredAtOnceAndRecorded) {
  // The count is compared with this starting value, so boxes shown earlier in the same process do
  // not matter.
  DWORD before = 0;
  KLTestLastMessageBox(&before, nullptr, 0, nullptr, 0, nullptr);
  EXPECT_EQ(MessageBoxA(nullptr, "Memory error!", "KOLVA", MB_OK), IDOK);
  DWORD count = 0;
  // Eight bytes hold seven characters and the terminator, so "Memory error!" comes back as "Memory
  // " with its space.
  char caption[16], text[8];
  UINT type = 99;
  ASSERT_TRUE(KLTestLastMessageBox(&count, caption, sizeof caption, text, sizeof text, &type));
  EXPECT_EQ(count, before + 1);
  EXPECT_STREQ(caption, "KOLVA");
  EXPECT_STREQ(text, "Memory ");  // cut to the buffer
  EXPECT_EQ(type, MB_OK);
  // A null caption is recorded as "Error", and the wide text comes back as UTF-8: U+00E4 becomes
  // the two bytes C3 A4.
  EXPECT_EQ(MessageBoxW(nullptr, u"Fehlt \u00e4", nullptr, MB_OKCANCEL | MB_ICONSTOP), IDOK);
  char wide[16];
  ASSERT_TRUE(KLTestLastMessageBox(&count, caption, sizeof caption, wide, sizeof wide, &type));
  EXPECT_EQ(count, before + 2);
  EXPECT_STREQ(caption, "Error");
  EXPECT_STREQ(wide, "Fehlt \xc3\xa4");
  EXPECT_EQ(type, MB_OKCANCEL | MB_ICONSTOP);
}

bool Same(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != 0; }

TEST(Rect, IntersectUnionInflateAndEmpty) {
  struct Case {
    RECT a, b, meet, join;
    BOOL met;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}, {0, 0, 20, 20}, TRUE},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 0, 0, 0}, {0, 0, 20, 10}, FALSE},  // touching edges do not meet
      {{0, 0, 0, 10}, {1, 1, 5, 5}, {0, 0, 0, 0}, {1, 1, 5, 5}, FALSE},        // an empty side is left out
      {{-5, -5, -1, -1}, {0, 0, 1, 1}, {0, 0, 0, 0}, {-5, -5, 1, 1}, FALSE},
  };
  for (const Case& c : cases) {
    // Filled with sevens so that a call which returns FALSE without writing the zeros is caught.
    RECT r{7, 7, 7, 7};
    EXPECT_EQ(IntersectRect(&r, &c.a, &c.b), c.met);
    EXPECT_TRUE(Same(r, c.meet));
    EXPECT_TRUE(UnionRect(&r, &c.a, &c.b));
    EXPECT_TRUE(Same(r, c.join));
  }
  // Two kinds of empty: e1 has no width (3 to 3), e2 has its edges crossed (4 to 2).
  RECT e1{3, 3, 3, 9}, e2{4, 4, 2, 2}, u{1, 1, 1, 1};
  EXPECT_FALSE(UnionRect(&u, &e1, &e2));
  EXPECT_TRUE(Same(u, RECT{0, 0, 0, 0}));
  RECT r{10, 10, 20, 20};
  EXPECT_TRUE(InflateRect(&r, 2, -3));
  // Horizontally 10-2 and 20+2; vertically the negative amount shrinks, 10+3 and 20-3.
  EXPECT_TRUE(Same(r, RECT{8, 13, 22, 17}));
  EXPECT_FALSE(IsRectEmpty(&r));
  EXPECT_TRUE(IsRectEmpty(&e1));
  EXPECT_TRUE(IsRectEmpty(nullptr));
  EXPECT_TRUE(SetRectEmpty(&r));
  EXPECT_TRUE(IsRectEmpty(&r));
  EXPECT_FALSE(EqualRect(&r, nullptr));
  RECT box{0, 0, 10, 5};
  EXPECT_TRUE(PtInRect(&box, POINT{0, 0}));
  EXPECT_FALSE(PtInRect(&box, POINT{10, 2}));  // the right edge is outside
  EXPECT_TRUE(OffsetRect(&box, 3, -1));
  EXPECT_TRUE(Same(box, RECT{3, -1, 13, 4}));
}

}  // namespace

// Tests of the flat thunks: a 16-bit side connects a 32-bit thunk library and calls
// its entries by index with pointers passed unchanged; the library refuses to load
// for a 16-bit side of another name, or with none; disconnecting unloads it.
#include <cstring>

#include <windows.h>

#include "klroot.h"

namespace {

const char* kThunk = "T:\\kltestthunk.so";

typedef DWORD (*AddFn)(DWORD, DWORD);
typedef DWORD (*LengthFn)(SEGPTR);

class ThunkTest : public kltest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    ASSERT_TRUE(KLPlatformMapDrive('T', KL_TESTDATA_DIR));
  }
};

TEST_F(ThunkTest, SixteenBitSideCallsTheEntriesByIndex) {
  KL_THUNK_DATA16 data16{};
  ASSERT_TRUE(KLThunkConnect16("kltest_ThunkData16", "KLTEST16.DLL", kThunk, &data16)) << GetLastError();
  ASSERT_NE(data16.pPartner, nullptr);
  EXPECT_EQ(data16.pPartner->pPartner, &data16);
  auto add = reinterpret_cast<AddFn>(reinterpret_cast<void*>(KLThunkEntry16(&data16, 0)));
  auto length = reinterpret_cast<LengthFn>(reinterpret_cast<void*>(KLThunkEntry16(&data16, 1)));
  ASSERT_TRUE(add && length);
  EXPECT_EQ(add(40, 2), 42u);
  const char text[] = "sixteen";
  EXPECT_EQ(length(static_cast<SEGPTR>(reinterpret_cast<ULONG_PTR>(text))), 7u);
  EXPECT_EQ(MapSLFix(static_cast<SEGPTR>(reinterpret_cast<ULONG_PTR>(text))), text);
  EXPECT_EQ(KLThunkEntry16(&data16, 2), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  KL_THUNK_DATA32* data32 = data16.pPartner;
  KLThunkDisconnect16(&data16);
  EXPECT_EQ(data16.pPartner, nullptr);
  EXPECT_EQ(data16.hModule32, nullptr);
  EXPECT_EQ(KLThunkEntry16(&data16, 0), nullptr);
  EXPECT_EQ(GetModuleHandleA("kltestthunk.so"), nullptr);
  (void)data32;  // unloaded with its library
}

TEST_F(ThunkTest, LibraryLoadsOnlyForItsOwnSixteenBitSide) {
  KL_THUNK_DATA16 data16{};
  EXPECT_FALSE(KLThunkConnect16("other_ThunkData16", "kltest16.dll", kThunk, &data16));
  EXPECT_FALSE(KLThunkConnect16("kltest_ThunkData16", "other16.dll", kThunk, &data16));
  EXPECT_EQ(data16.pPartner, nullptr);
  // Loaded without a 16-bit side, its entry point refuses the attach.
  EXPECT_EQ(LoadLibraryA(kThunk), nullptr);
  EXPECT_EQ(GetModuleHandleA("kltestthunk.so"), nullptr);
  // A library that does not connect is unloaded again.
  EXPECT_FALSE(KLThunkConnect16("kltest_ThunkData16", "kltest16.dll", "T:\\kltestmod.so", &data16));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  EXPECT_EQ(GetModuleHandleA("kltestmod.so"), nullptr);
}

}  // namespace

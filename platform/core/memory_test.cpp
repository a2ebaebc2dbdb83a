// Memory services: zero fill, movable handles, heap limits, failure injection.
#include <gtest/gtest.h>

#include <cstring>

#include <windows.h>

TEST(Memory, GlobalFixedAndMovable) {
  LONG live = KLTestLiveBlocks();
  HGLOBAL fixed = GlobalAlloc(GPTR, 100);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(GlobalSize(fixed), 100u);
  // A fixed block is its own handle, while the movable block below has a handle that differs from
  // its data address.
  EXPECT_EQ(GlobalHandle(fixed), fixed);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(static_cast<BYTE*>(fixed)[i], 0);

  HGLOBAL mov = GlobalAlloc(GHND, 33);
  ASSERT_NE(mov, nullptr);
  auto* p = static_cast<BYTE*>(GlobalLock(mov));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), mov);
  EXPECT_EQ(GlobalHandle(p), mov);
  EXPECT_EQ(GlobalSize(mov), 33u);
  std::memset(p, 0xAB, 33);
  GlobalUnlock(mov);
  HGLOBAL grown = GlobalReAlloc(mov, 64, GMEM_ZEROINIT);
  ASSERT_EQ(grown, mov);
  // The pointer has to be fetched again, because growing moved the data although the handle stayed
  // the same. Byte 32 is the last old one and byte 33 the first added one.
  p = static_cast<BYTE*>(GlobalLock(mov));
  EXPECT_EQ(p[32], 0xAB);
  EXPECT_EQ(p[33], 0);
  // The reallocation freed the block it replaced, so two blocks are live and not three.
  EXPECT_EQ(KLTestLiveBlocks(), live + 2);
  EXPECT_EQ(GlobalFree(mov), nullptr);
  EXPECT_EQ(GlobalFree(fixed), nullptr);
  EXPECT_EQ(KLTestLiveBlocks(), live);
}

TEST(Memory, HeapMaximumIsEnforcedAndDestroyFreesAll) {
  LONG live = KLTestLiveBlocks();
  HANDLE heap = HeapCreate(HEAP_NO_SERIALIZE, 0, 8192);
  ASSERT_NE(heap, nullptr);
  void* a = HeapAlloc(heap, HEAP_ZERO_MEMORY, 6000);
  ASSERT_NE(a, nullptr);
  // 6000 + 3000 exceeds 8192, but 6000 + 2000 = 8000 fits below.
  EXPECT_EQ(HeapAlloc(heap, 0, 3000), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  void* b = HeapAlloc(heap, 0, 2000);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(HeapSize(heap, 0, b), 2000u);
  EXPECT_TRUE(HeapFree(heap, 0, a));
  // Freeing the first block leaves 2000 used, so 3000 now fits. The address is not kept;
  // HeapDestroy has to release this block and b for the live count to return to its start.
  EXPECT_NE(HeapAlloc(heap, 0, 3000), nullptr);
  EXPECT_TRUE(HeapDestroy(heap));
  EXPECT_EQ(KLTestLiveBlocks(), live);
  EXPECT_FALSE(HeapDestroy(heap));
}

TEST(Memory, FailureInjectionHitsTheNthAllocation) {
  // The count runs across the global and engine services together: a is the first, b the second
  // and fails, and c shows that the failure happens once.
  KLTestFailAllocation(2);
  HGLOBAL a = GlobalAlloc(GPTR, 4);
  void* b = EngAllocMem(FL_ZERO_MEMORY, 4, 'mlkD');
  HGLOBAL c = GlobalAlloc(GPTR, 4);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_NE(c, nullptr);
  GlobalFree(a);
  GlobalFree(c);
}

TEST(Memory, EngineBlocksAreCountedPerTag) {
  const ULONG tag = 'mkvD';
  // Differences are tested, not absolute counts, so blocks left by earlier tests under this tag do
  // no harm.
  LONG before = KLTestLiveEngBlocks(tag);
  void* p = EngAllocMem(FL_ZERO_MEMORY, 16, tag);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(KLTestLiveEngBlocks(tag), before + 1);
  EngFreeMem(p);
  EXPECT_EQ(KLTestLiveEngBlocks(tag), before);
}

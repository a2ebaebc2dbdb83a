// Engine services: bitmap layouts (row step, bottom-up and top-down scan 0),
// device surfaces, erasing, palettes, semaphores held across threads, and the
// engine's last error.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <windows.h>

#include "klwin/enghost.h"

namespace {

// Drives the exported engine calls and checks them through SURFOBJ fields, raw bitmap bytes and
// the last error. Surfaces and palettes live in process-wide tables, so a test has to delete what
// it makes or the live counts checked in the bitmap layout and palette tests go wrong. The
// semaphore test uses a second thread and an atomic stage to fix the order of events.
TEST(EngSurface, BitmapLayoutFollowsFormatAndOrientation) {
  // The widths make row padding show where the format allows it: 33 pixels at 1 bit need 5 bytes
  // but step 8, and 5 pixels at 24 bits need 15 bytes but step 16.
  struct Case {
    ULONG format;
    LONG cx;
    LONG step;  // natural row rounded to 4 bytes
  } cases[] = {{BMF_1BPP, 33, 8}, {BMF_4BPP, 9, 8}, {BMF_8BPP, 5, 8}, {BMF_16BPP, 3, 8}, {BMF_24BPP, 5, 16},
               {BMF_32BPP, 2, 8}};
  for (const Case& c : cases) {
    for (FLONG fl : {0u, static_cast<FLONG>(BMF_TOPDOWN)}) {
      HSURF h = reinterpret_cast<HSURF>(EngCreateBitmap({c.cx, 3}, 0, c.format, fl, nullptr));
      ASSERT_NE(h, nullptr) << c.format;
      SURFOBJ* so = EngLockSurface(h);
      ASSERT_NE(so, nullptr);
      EXPECT_EQ(so->iType, STYPE_BITMAP);
      EXPECT_EQ(so->cjBits, static_cast<ULONG>(c.step * 3)) << c.format;
      BYTE* bits = static_cast<BYTE*>(so->pvBits);
      if (fl) {
        EXPECT_EQ(so->pvScan0, so->pvBits);
        EXPECT_EQ(so->lDelta, c.step);
      } else {
        EXPECT_EQ(static_cast<BYTE*>(so->pvScan0), bits + 2 * c.step);  // row 0 is last in memory
        EXPECT_EQ(so->lDelta, -c.step);
      }
      EngUnlockSurface(so);
      EXPECT_TRUE(EngDeleteSurface(h));
    }
  }
  EXPECT_EQ(EngCreateBitmap({0, 3}, 0, BMF_8BPP, 0, nullptr), nullptr);
  EXPECT_EQ(EngCreateBitmap({4, 3}, 0, 99, 0, nullptr), nullptr);
  EXPECT_EQ(EngCreateBitmap({0x7FFFFFFF, 0x7FFFFFFF}, 0, BMF_32BPP, 0, nullptr), nullptr);  // size overflows
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(EngCreateBitmap({16, 1}, 1, BMF_8BPP, 0, nullptr), nullptr);  // step shorter than a row
  EXPECT_EQ(KLTestEngLiveSurfaces(), 0u);
}

TEST(EngSurface, EraseFillsOnlyTheClippedRectangle) {
  HSURF h = reinterpret_cast<HSURF>(EngCreateBitmap({12, 2}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr));
  SURFOBJ* so = EngLockSurface(h);
  RECTL r = {3, 1, 40, 9};  // reaches past the bitmap
  ASSERT_TRUE(EngEraseSurface(so, &r, 1));
  // 12 pixels at 1 bit take 2 bytes, padded to a step of 4, so row 1 starts at b[4]. The leftmost
  // pixel is the high bit of its byte.
  const BYTE* b = static_cast<const BYTE*>(so->pvScan0);
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[4], 0x1F);  // row 1: pixels 3..7
  EXPECT_EQ(b[5], 0xF0);  // pixels 8..11 only
  EXPECT_EQ(b[6], 0x00);
  HSURF h24 = reinterpret_cast<HSURF>(EngCreateBitmap({2, 1}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr));
  SURFOBJ* s24 = EngLockSurface(h24);
  RECTL all = {0, 0, 2, 1};
  ASSERT_TRUE(EngEraseSurface(s24, &all, 0xFFFFFF));
  // The two pixels fill bytes 0 to 5; byte 6 is row padding, which the erase must leave alone.
  EXPECT_EQ(static_cast<const BYTE*>(s24->pvScan0)[5], 0xFF);
  EXPECT_EQ(static_cast<const BYTE*>(s24->pvScan0)[6], 0x00);
  EngDeleteSurface(h);
  EngDeleteSurface(h24);
}

TEST(EngSurface, DeviceSurfaceAndBandingMark) {
  HSURF h = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(0x1234), {100, 50}, BMF_24BPP);
  ASSERT_NE(h, nullptr);
  SURFOBJ* so = EngLockSurface(h);
  EXPECT_EQ(so->iType, STYPE_DEVICE);
  EXPECT_EQ(so->pvBits, nullptr);
  EXPECT_EQ(so->dhsurf, reinterpret_cast<DHSURF>(0x1234));
  EXPECT_EQ(so->hsurf, h);
  EXPECT_TRUE(EngMarkBandingSurface(h));
  RECTL r = {0, 0, 1, 1};
  EXPECT_FALSE(EngEraseSurface(so, &r, 0));  // no bits to erase
  // 0x99 lies below the first handle NewDevice gives out, so the device lookup fails and the
  // surface is left unchanged.
  EXPECT_FALSE(EngAssociateSurface(h, reinterpret_cast<HDEV>(0x99), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(EngDeleteSurface(h));
  // The first delete took the handle out of the table, so a second delete and a lock both fail.
  EXPECT_FALSE(EngDeleteSurface(h));
  EXPECT_EQ(EngLockSurface(h), nullptr);
}

TEST(EngPalette, IndexedAndBitfields) {
  ULONG grey[256];
  for (ULONG i = 0; i < 256; ++i) grey[i] = i * 0x010101u;
  HPALETTE p = EngCreatePalette(PAL_INDEXED, 256, grey, 0, 0, 0);
  ASSERT_NE(p, nullptr);
  ULONG mode = 0, out[300];
  // A null output array asks for the number of entries, whatever cColors says.
  EXPECT_EQ(EngQueryPalette(p, &mode, 0, nullptr), 256u);
  // Room for 300 still gives 256, the palette's own size.
  EXPECT_EQ(EngQueryPalette(p, &mode, 300, out), 256u);
  EXPECT_EQ(mode, PAL_INDEXED);
  EXPECT_EQ(out[200], 200 * 0x010101u);
  HPALETTE m = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0xF800, 0x07E0, 0x001F);
  // The three masks come back as if they were colours, in red, green, blue order.
  EXPECT_EQ(EngQueryPalette(m, &mode, 3, out), 3u);
  EXPECT_EQ(out[1], 0x07E0u);
  HPALETTE bgr = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  EXPECT_NE(bgr, nullptr);
  EXPECT_EQ(EngCreatePalette(PAL_INDEXED, 0, nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(EngCreatePalette(0x40, 0, nullptr, 0, 0, 0), nullptr);
  for (HPALETTE h : {p, m, bgr}) EXPECT_TRUE(EngDeletePalette(h));
  EXPECT_FALSE(EngDeletePalette(p));
  EXPECT_EQ(KLTestEngLivePalettes(), 0u);
}

TEST(EngSemaphore, RecursiveAndExclusiveAcrossThreads) {
  HSEMAPHORE s = EngCreateSemaphore();
  ASSERT_NE(s, nullptr);
  // Taken twice, so the other thread can get in only after two releases.
  EngAcquireSemaphore(s);
  EngAcquireSemaphore(s);
  EXPECT_TRUE(EngIsSemaphoreOwnedByCurrentThread(s));
  std::atomic<int> stage{0};
  std::thread t([&] {
    EXPECT_FALSE(EngIsSemaphoreOwnedByCurrentThread(s));
    EngReleaseSemaphore(s);  // not held by this thread: ignored
    stage = 1;
    EngAcquireSemaphore(s);  // waits for the main thread's two releases
    stage = 2;
    EngReleaseSemaphore(s);
  });
  while (stage.load() < 1) std::this_thread::yield();
  EngReleaseSemaphore(s);
  EXPECT_TRUE(EngIsSemaphoreOwnedByCurrentThread(s));  // one level still held
  // Needs no wait to be reliable: this thread still holds one level, so t cannot have passed its
  // acquire.
  EXPECT_EQ(stage.load(), 1);
  EngReleaseSemaphore(s);
  // The join precedes EngDeleteSemaphore, so t has finished with the semaphore before it is
  // destroyed.
  t.join();
  EXPECT_EQ(stage.load(), 2);
  EXPECT_FALSE(EngIsSemaphoreOwnedByCurrentThread(s));
  EngDeleteSemaphore(s);
}

TEST(EngError, SharedWithTheThreadsLastError) {
  // Checks both directions, since the engine and Win32 calls share one value for the thread.
  EngSetLastError(ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  SetLastError(ERROR_INVALID_PARAMETER);
  EXPECT_EQ(EngGetLastError(), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
}

}  // namespace

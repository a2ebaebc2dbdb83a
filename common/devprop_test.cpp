// Tests of the device property and printer data: the default record of the built
// sample model read back through the resource API, and KLGetPrinterData's bounds.
#include "devprop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devmode_test.h"

namespace {

using kltest::HeapBytes;

class DevpropTest : public kltest::SamplePrinterTest {};

// The type-523 record read with the platform's own resource calls: the default
// devmode and property are exactly its two parts.
TEST_F(DevpropTest, DefaultRecordIsTheDevmodeFollowedByTheProperty) {
  HRSRC r = FindResourceA(module_, MAKEINTRESOURCEA(kltest::kSampleModelId), MAKEINTRESOURCEA(KLRT_DEFDEVMODE));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(SizeofResource(module_, r), 686u + 747u);
  const BYTE* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module_, r)));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::memcmp(bytes, &def_, 686), 0);
  EXPECT_EQ(std::memcmp(bytes + 686, &prop_, 747), 0);
  // Little-endian fields at their offsets, read from the bytes.
  auto u16 = [&](size_t off) { return static_cast<WORD>(bytes[off] | bytes[off + 1] << 8); };
  EXPECT_EQ(u16(64), 0x401);
  EXPECT_EQ(u16(66), 0x110);
  EXPECT_EQ(u16(68), 220);
  EXPECT_EQ(u16(70), 466);
  EXPECT_EQ(u16(220), 466);
  EXPECT_EQ(u16(686 + 59), +prop_.wSourceCount);  // packed fields are compared as copies
  EXPECT_EQ(bytes[686 + 743], +prop_.bFlags);
}

// The default property agrees with the model it belongs to.
TEST_F(DevpropTest, DefaultPropertyFitsTheModel) {
  EXPECT_EQ((prop_.bFlags & KLDPF_DUPLEX) != 0, (lp_->features & KLLPF_DUPLEX_STANDARD) != 0);
  EXPECT_EQ(+prop_.wOptionSlots, +lp_->optionSlots);
  KLSpan<KLDwordEntry> sizes;
  ASSERT_TRUE(KLLpMemorySizes(lp_, KLResourceSize(lp_), &sizes));
  bool memoryKnown = false;
  for (const KLDwordEntry& s : sizes) memoryKnown |= s.value == prop_.dwMemory;
  EXPECT_TRUE(memoryKnown) << +prop_.dwMemory;
  KLSpan<KLSource> sources;
  ASSERT_TRUE(KLLpSources(lp_, KLResourceSize(lp_), &sources));
  EXPECT_EQ(+prop_.wSourceCount, sources.count + prop_.wOptSourceCount);
  ASSERT_LE(+prop_.wTrayCount, KLDP_MAX_TRAYS);
  for (WORD i = 0; i < prop_.wTrayCount; i++)
    EXPECT_TRUE(SupportSource(lp_, static_cast<WORD>(prop_.Trays[i].sSourceId), &prop_)) << i;
}

TEST_F(DevpropTest, DefaultPropertyNeedsTheModelsRecord) {
  KLDeviceProperty out;
  std::memset(&out, 0x5A, sizeof out);
  EXPECT_FALSE(KLGetDefProperty(module_, &out, 561));
  EXPECT_FALSE(KLGetDefProperty(nullptr, &out, kltest::kSampleModelId));
  EXPECT_EQ(reinterpret_cast<const BYTE*>(&out)[0], 0x5A);
}

// The edge-case module holds a type-523 record one byte short of devmode + property
// (id 1) and one of exactly that size (id 2).
TEST_F(DevpropTest, DefaultsNeedTheWholeRecord) {
  char win[MAX_PATH * 2] = {};
  std::string host = kltest::BinaryDir() + "/models/testdata/klmodeledge.dll";
  ASSERT_TRUE(KLMapPathToWindows(host.c_str(), win, sizeof win));
  HMODULE edge = LoadLibraryA(win);
  ASSERT_NE(edge, nullptr) << host;
  PrivateDevmode dm;
  KLDeviceProperty dp;
  EXPECT_FALSE(KLGetDefDevmode(edge, 1, &dm));
  EXPECT_FALSE(KLGetDefProperty(edge, &dp, 1));
  ASSERT_TRUE(KLGetDefDevmode(edge, 2, &dm));
  ASSERT_TRUE(KLGetDefProperty(edge, &dp, 2));
  EXPECT_EQ(reinterpret_cast<const BYTE*>(&dp)[746], 0x22);
  FreeLibrary(edge);
}

TEST_F(DevpropTest, SetThenGetTheDevicePropertyAsAByteBlock) {
  KLDeviceProperty p = prop_;
  p.dwMemory = 262144;
  p.bFlags |= KLDPF_FROM_PRINTER;
  ASSERT_EQ(KLSetPrinterData(printer_, KLDP_VALUE_NAME, &p, sizeof p), 0u);
  DWORD type = 0, needed = 0;
  BYTE probe[4];
  EXPECT_EQ(GetPrinterDataW(printer_, const_cast<LPWSTR>(KLDP_VALUE_NAME), &type, probe, 4, &needed),
            static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(needed, 747u);
  HeapBytes out(747);  // exactly the documented size
  ASSERT_EQ(KLGetPrinterData(printer_, KLDP_VALUE_NAME, out.p), 0u);
  EXPECT_EQ(std::memcmp(out.p, &p, 747), 0);
}

TEST_F(DevpropTest, SmallValuesComeFromTheFirstRead) {
  DWORD count = 3;
  ASSERT_EQ(KLSetPrinterData(printer_, reinterpret_cast<LPCWSTR>(u"KLNumberTTSTable"), &count, 4), 0u);
  BYTE two[2] = {7, 9};
  ASSERT_EQ(KLSetPrinterData(printer_, reinterpret_cast<LPCWSTR>(u"Two"), two, 2), 0u);
  DWORD got = 0;
  EXPECT_EQ(KLGetPrinterData(printer_, reinterpret_cast<LPCWSTR>(u"KLNumberTTSTable"), &got), 0u);
  EXPECT_EQ(got, 3u);
  BYTE buf[4] = {1, 1, 1, 1};
  EXPECT_EQ(KLGetPrinterData(printer_, reinterpret_cast<LPCWSTR>(u"Two"), buf), 0u);
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(buf[1], 9);
  EXPECT_EQ(buf[2], 1);  // the rest of the buffer as it was
}

// A stored value larger than what the caller's buffer is documented to hold is
// refused, never copied past the buffer (the heap blocks are exact, so an overrun
// would fail under ASan).
TEST_F(DevpropTest, OversizedValuesAreRefusedNotCopiedPastTheBuffer) {
  std::vector<BYTE> big(800, 0xAB);
  ASSERT_EQ(KLSetPrinterData(printer_, KLDP_VALUE_NAME, big.data(), 800), 0u);
  HeapBytes out(747);
  std::memset(out.p, 0x11, 747);
  EXPECT_EQ(KLGetPrinterData(printer_, KLDP_VALUE_NAME, out.p), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(out.p[0], 0x11);
  EXPECT_EQ(out.p[746], 0x11);

  // A value the library does not know is read only as far as 4 bytes.
  ASSERT_EQ(KLSetPrinterData(printer_, reinterpret_cast<LPCWSTR>(u"KLTTSTable"), big.data(), 300), 0u);
  HeapBytes four(4);
  EXPECT_EQ(KLGetPrinterData(printer_, reinterpret_cast<LPCWSTR>(u"KLTTSTable"), four.p),
            static_cast<DWORD>(ERROR_MORE_DATA));
  // The sized form reads it into a buffer of its size and reports what it needs.
  DWORD size = 0;
  HeapBytes small(299);
  EXPECT_EQ(KLGetPrinterDataSized(printer_, reinterpret_cast<LPCWSTR>(u"KLTTSTable"), small.p, 299, &size),
            static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 300u);
  HeapBytes exact(300);
  EXPECT_EQ(KLGetPrinterDataSized(printer_, reinterpret_cast<LPCWSTR>(u"KLTTSTable"), exact.p, 300, &size), 0u);
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(exact.p[299], 0xAB);
}

TEST_F(DevpropTest, MissingValuesGiveTheSpoolersError) {
  KLDeviceProperty out = {};
  EXPECT_EQ(KLGetPrinterData(printer_, KLDP_VALUE_NAME, &out), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(DevpropTest, NoMemoryForTheSecondReadGivesMinusOne) {
  ASSERT_EQ(KLSetPrinterData(printer_, KLDP_VALUE_NAME, &prop_, sizeof prop_), 0u);
  KLDeviceProperty out = {};
  // The first read needs no block; the library's own block is the next allocation
  // after the spooler's.
  DWORD rc = 0;
  for (ULONG nth = 1; nth <= 8; nth++) {
    KLTestFailAllocation(nth);
    rc = KLGetPrinterData(printer_, KLDP_VALUE_NAME, &out);
    KLTestFailAllocation(0);
    if (rc == static_cast<DWORD>(-1)) break;
  }
  EXPECT_EQ(rc, static_cast<DWORD>(-1));
}

}  // namespace

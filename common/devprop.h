// The device property block (KLDeviceProperty) and the printer-data access of the
// driver: KLGetDefProperty, KLGetPrinterData, KLGetPrinterDataSized, KLSetPrinterData.
#pragma once

#include <windows.h>

#include <cstddef>

#include "klmodel.h"

#define KLDP_SIZE 747
#define KLDP_MAX_FONT_OPTIONS 5
#define KLDP_MAX_ROMS 5
#define KLDP_MAX_UNITS 3
#define KLDP_MAX_OPT_SOURCES 6
#define KLDP_MAX_TRAYS 10

// KLDeviceProperty.bFlags (offset 743).
#define KLDPF_DUPLEX 0x01u          // a duplex unit is installed
#define KLDPF_FROM_PRINTER 0x02u    // the options were read from the printer
#define KLDPF_HARD_DISK 0x04u       // a hard-disk unit is installed

// The printer-data value that holds the block.
#define KLDP_VALUE_NAME u"KLDeviceProperty"

#pragma pack(push, 1)

// One tray entry: a paper source and the form loaded in it.
struct KLTrayEntry {
  SHORT sSourceId;
  SHORT sFormNumber;
  WCHAR szFormName[32];
};

// A printer's installed options (printer data "KLDeviceProperty", 747 bytes,
// little-endian, packed); its default follows the default devmode in resource 523.
struct KLDeviceProperty {
  WORD wReserved0;                           // 0
  DWORD dwCodePage;                          // 2: ANSI code page of the stored names
  BYTE bReserved6;                           // 6
  WORD wFontOptionCount;                     // 7: at most 5
  WORD wFontOptionIds[KLDP_MAX_FONT_OPTIONS];  // 9: font-list ids (type 516)
  WORD wRomCount;                            // 19: the second kind of option
  WORD wRomIds[KLDP_MAX_ROMS];               // 21
  WORD wOptionSlots;                         // 31: from the model
  DWORD dwMemory;                            // 33: kilobytes, one of the model's sizes
  WORD wUnitCount;                           // 37: installed option units
  WORD wUnitIds[KLDP_MAX_UNITS];             // 39
  WORD wOptSourceCount;                      // 45: sources the units add
  WORD wOptSourceIds[KLDP_MAX_OPT_SOURCES];  // 47
  WORD wSourceCount;                         // 59: model sources plus option sources
  WORD wTrayCount;                           // 61
  KLTrayEntry Trays[KLDP_MAX_TRAYS];         // 63
  BYTE bFlags;                               // 743: KLDPF_*
  BYTE bReserved744[3];                      // 744
};

#pragma pack(pop)

static_assert(sizeof(KLTrayEntry) == 68);
static_assert(sizeof(KLDeviceProperty) == KLDP_SIZE && KLDP_SIZE == KL_DEVICEPROPERTY_SIZE);
static_assert(offsetof(KLDeviceProperty, dwCodePage) == 2);
static_assert(offsetof(KLDeviceProperty, wFontOptionCount) == 7);
static_assert(offsetof(KLDeviceProperty, wFontOptionIds) == 9);
static_assert(offsetof(KLDeviceProperty, wRomCount) == 19);
static_assert(offsetof(KLDeviceProperty, wRomIds) == 21);
static_assert(offsetof(KLDeviceProperty, wOptionSlots) == 31);
static_assert(offsetof(KLDeviceProperty, dwMemory) == 33);
static_assert(offsetof(KLDeviceProperty, wUnitCount) == 37);
static_assert(offsetof(KLDeviceProperty, wUnitIds) == 39);
static_assert(offsetof(KLDeviceProperty, wOptSourceCount) == 45);
static_assert(offsetof(KLDeviceProperty, wOptSourceIds) == 47);
static_assert(offsetof(KLDeviceProperty, wSourceCount) == 59);
static_assert(offsetof(KLDeviceProperty, wTrayCount) == 61);
static_assert(offsetof(KLDeviceProperty, Trays) == 63);
static_assert(offsetof(KLDeviceProperty, bFlags) == 743);

// Copies the model's default device property (the 747 bytes after the default
// devmode in resource type 523, id = model id) into out. 1 on success; 0 when the
// resource is missing or holds fewer than 686 + 747 bytes (the record's size is
// checked here, whichever reader's minimum the resource passed).
[[nodiscard]] BOOL KLGetDefProperty(HMODULE hModule, KLDeviceProperty* out, WORD wModelId);

// The size KLGetPrinterData allows for a value: 747 for "KLDeviceProperty", 4 for
// "KLNumberTTSTable" and for any value it does not know.
DWORD KLPrinterDataLimit(LPCWSTR pValueName);

// Reads the printer-data value into pBuffer, which holds cbBuffer bytes. Returns 0
// with the value copied (pcbValue, may be NULL, gets its size), -1 without memory,
// ERROR_MORE_DATA when the value is larger than cbBuffer (nothing is copied, the
// needed size goes to pcbValue), otherwise the spooler's error. A value shorter than
// the buffer leaves the rest of the buffer as it was.
[[nodiscard]] DWORD KLGetPrinterDataSized(HANDLE hPrinter, LPCWSTR pValueName, void* pBuffer,
                                          DWORD cbBuffer, DWORD* pcbValue);
// KLGetPrinterDataSized with the size of the named value (KLPrinterDataLimit): the
// buffer must hold that many bytes; a stored value larger than that is refused with
// ERROR_MORE_DATA, never copied past the buffer.
[[nodiscard]] DWORD KLGetPrinterData(HANDLE hPrinter, LPCWSTR pValueName, void* pBuffer);
#if !defined(KL_BUILD_KERNEL)
// Writes the value as a byte block (REG_BINARY); the SetPrinterDataW result (0 = success).
DWORD KLSetPrinterData(HANDLE hPrinter, LPCWSTR pValueName, const void* pData, DWORD cbData);
#endif

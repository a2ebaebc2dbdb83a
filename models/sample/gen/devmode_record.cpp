// Writes the sample model's default devmode record (resource type 523): the default
// PrivateDevmode and the default KLDeviceProperty, from readable field values that
// follow the model values of models/sample/README.md. KLSampleDefaultDevmodeRecord.
#include "devmode_record.h"

#include <cstddef>
#include <cstring>

#include "devmode.h"
#include "devprop.h"

namespace {

template <size_t N>
void SetWide(WCHAR (&dst)[N], const char16_t* src) {
  size_t i = 0;
  for (; i + 1 < N && src[i]; i++) dst[i] = src[i];
  dst[i] = 0;
}

// Tray names sit at odd offsets of the packed property: written bytewise.
void SetTrayName(KLTrayEntry& tray, const char16_t* name) {
  WCHAR wide[32] = {};
  SetWide(wide, name);
  std::memcpy(reinterpret_cast<BYTE*>(&tray) + offsetof(KLTrayEntry, szFormName), wide, sizeof wide);
}

// The default devmode is one KLValidateDevMode leaves as it is for the sample model:
// A4 (form and paper 9) from cassette 1 (258) to the face-down tray (300), colour at
// 600 dpi with the automatic colour setting, simplex, no zoom, merge or stamp.
PrivateDevmode DefaultDevmode() {
  PrivateDevmode d = {};
  DEVMODEW& dm = d.dm;
  SetWide(dm.dmDeviceName, u"KOLVA KL-C560");
  dm.dmSpecVersion = KLDM_SPEC_VERSION;
  dm.dmDriverVersion = KLDM_DRIVER_VERSION;
  dm.dmSize = KLDM_PUBLIC_SIZE;
  dm.dmDriverExtra = KLDM_PRIVATE_SIZE;
  dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_SCALE | DM_COPIES |
                DM_DEFAULTSOURCE | DM_PRINTQUALITY | DM_COLOR | DM_DUPLEX | DM_YRESOLUTION | DM_COLLATE |
                DM_FORMNAME;
  dm.dmOrientation = 1;  // portrait
  dm.dmPaperSize = 9;    // A4
  dm.dmPaperLength = 2970;
  dm.dmPaperWidth = 2100;
  dm.dmScale = 100;
  dm.dmCopies = 1;
  dm.dmDefaultSource = 258;  // cassette 1
  dm.dmPrintQuality = 600;
  dm.dmColor = 2;  // colour
  dm.dmDuplex = 1;  // simplex
  dm.dmYResolution = 600;
  dm.dmCollate = 0;
  SetWide(dm.dmFormName, u"A4");

  DevmodePrivate& p = d.priv;
  p.wPrivateSize = KLDM_PRIVATE_SIZE;
  p.wManual = 0;   // automatic colour setting
  p.wQuality = 1;  // 600 dpi
  p.wPrintMode = 2;
  p.wColorVariant = 0;
  p.wColorProcess = 30;
  p.wXResolution = 600;
  p.wYResolution = 600;
  p.wPaperType = 0;  // plain
  p.wLayout = 0;
  p.wDestination = 300;  // face-down tray
  p.wFreeUnit = 1;       // 0.1 mm
  p.wFreeWidth = 2100;
  p.wFreeLength = 2970;
  p.wZoomX = 100;
  p.wZoomY = 100;
  p.wZoomTarget = 9;
  p.wMergeKind = 1;  // two pages
  p.wMergeOrder = 4;
  p.wMergeSubOrder = 0;
  p.wBindEdge = 0;
  p.wBindMargin1 = 0;
  p.wBindMargin2 = 0;
  p.sPanel1 = 0;
  p.sPanel2 = 0;
  p.wFontFlags = KLFONT_SUBSTITUTE | KLFONT_BIT1 | KLFONT_GLYPH_CACHE;
  p.wJobFlags = KLJOB_AUTO_MONO;
  p.lOverlayFormId = 0;
  p.wFormMode = 0;
  p.wFormSubMode = 0;
  p.wOverlayOption = 3;  // the model's form-overlay value for colour jobs

  ManualSetting& m = p.Manual;
  m.wTagId = 0;
  m.wColorMode = 2;
  m.wXResolution = 600;
  m.wYResolution = 600;
  m.wColor = 2;
  m.wValueA = 2;
  m.wValueB = 3;
  m.wHalftoneMode = 4;
  for (CMInfo& c : m.CMInfos) {
    for (SHORT& a : c.sAdjust) a = 0;
    c.sScreen = 1;
  }
  m.CMInfos[0].sIntent = 4;  // halftone mode 4: intents 4, 4, 3
  m.CMInfos[1].sIntent = 4;
  m.CMInfos[2].sIntent = 3;
  m.wAdjustKind = 1;
  m.wFlags = KLMS_ALWAYS;
  m.wVariant = 1;  // colour
  m.wEnhanceKind = 0;
  m.wEnhanceFlags = 0;

  StampMark& s = p.Stamp;
  s.wTagId = 1;  // the tag store's built-in "Confidential", so that the stamp box loads it
  s.wKind = 1;  // text
  s.wFlags = 0;
  std::strcpy(s.szText, "CONFIDENTIAL");
  s.wFontId = 12;  // Times, font list 560
  s.wStyle = 1;    // a style word the controller does not read (bold is flags bit 0)
  s.dwColor = 0x0000FF;  // red
  s.wDensity = 50;
  s.sAngle = 45;
  s.wPosition = 0;  // centre
  s.wSize = 50;
  s.sXOffset = 0;
  s.sYOffset = 0;
  p.wPaperKind = 0;  // plain
  return d;
}

// The default device property: no options installed, the smallest memory size, the
// four standard sources, a tray entry for each but the automatic choice (cassette 1,
// the MP tray and the manual feed, all holding A4: the entries a fitted unit's trays
// follow), and the duplex unit the model has as standard.
KLDeviceProperty DefaultProperty() {
  KLDeviceProperty dp = {};
  dp.dwCodePage = 1252;
  dp.wFontOptionCount = 0;
  dp.wRomCount = 0;
  dp.wOptionSlots = 2;
  dp.dwMemory = 65536;
  dp.wUnitCount = 0;
  dp.wOptSourceCount = 0;
  dp.wSourceCount = 4;
  dp.wTrayCount = 3;
  dp.Trays[0].sSourceId = 258;
  dp.Trays[0].sFormNumber = 9;
  SetTrayName(dp.Trays[0], u"A4");
  dp.Trays[1].sSourceId = 261;
  dp.Trays[1].sFormNumber = 9;
  SetTrayName(dp.Trays[1], u"A4");
  dp.Trays[2].sSourceId = 266;
  dp.Trays[2].sFormNumber = 9;
  SetTrayName(dp.Trays[2], u"A4");
  dp.bFlags = KLDPF_DUPLEX;
  return dp;
}

}  // namespace

std::vector<uint8_t> KLSampleDefaultDevmodeRecord() {
  PrivateDevmode dm = DefaultDevmode();
  KLDeviceProperty dp = DefaultProperty();
  std::vector<uint8_t> out(sizeof dm + sizeof dp);
  std::memcpy(out.data(), &dm, sizeof dm);
  std::memcpy(out.data() + sizeof dm, &dp, sizeof dp);
  return out;
}

// The raster plug-in klcbitmap: KlEnable at ordinal 1 fills the slots the driver
// calls and returns the size of the private state it appends to its PDEV.
#include <windows.h>

#include "imgprivate.h"

extern "C" ULONG KlEnable(PVOID* slotTable) {
  if (!slotTable) return 0;
  auto put = [slotTable](ULONG slot, auto fn) { slotTable[slot] = reinterpret_cast<PVOID>(fn); };
  put(KLPS_ENABLE_PDEV, &ImgEnablePDEV);
  put(KLPS_DISABLE_PDEV, &ImgDisablePDEV);
  put(KLPS_ENABLE_SURFACE, &ImgEnableSurface);
  put(KLPS_DISABLE_SURFACE, &ImgDisableSurface);
  put(KLPS_RESET_PDEV, &ImgResetPDEV);
  put(KLPS_START_PAGE, &ImgStartPage);
  put(KLPS_START_BANDING, &ImgStartBanding);
  put(KLPS_NEXT_BAND, &ImgNextBand);
  put(KLPS_TEXT_OUT, &ImgTextOut);
  put(KLPS_BIT_BLT, &ImgBitBlt);
  put(KLPS_STRETCH_BLT, &ImgStretchBlt);
  put(KLPS_STROKE_PATH, &ImgStrokePath);
  put(KLPS_FILL_PATH, &ImgFillPath);
  put(KLPS_STROKE_AND_FILL_PATH, &ImgStrokeAndFillPath);
  put(KLPS_LINE_TO, &ImgLineTo);
  put(KLPS_COPY_BITS, &ImgCopyBits);
  put(KLPS_REALIZE_BRUSH, &ImgRealizeBrush);
  put(KLPS_SEND_PAGE, &ImgSendPage);
  put(KLPS_DITHER_COLOR, &ImgDitherColor);
  return sizeof(ImgPrivate);
}

KL_EXPORT_TABLE_BEGIN
KL_EXPORT(1, KlEnable)
KL_EXPORT_TABLE_END

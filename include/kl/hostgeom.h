// Where the host-rendered page module puts a page: the rasteriser's page (the
// printable size, turned when the output paper's feed asks for it, with a margin on
// every side) and the matrix from page dots to its dots. Header-only: the module
// uses it, and so do readers that put its bands back into upright pages.
#pragma once

#include "kl/jobsettings.h"

#define KLHOST_LAYOUT_REVERSE 0x0010u  // JobSettings +394 bit 4: reverse orientation

struct KLHostGeometry {
  LONG width, height;  // the printable size as the rasteriser's page is turned (without margins)
  LONG margin;         // dots on every side
  int code;            // 1 upright, 2 half turn, 3 and 4 quarter turns
  LONG matrix[6];      // m11, m12, m21, m22, dx, dy: x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy
};

// rawBands: the page types of raw bands (print mode 3), whose margin is 1 dot; the
// display-list types have 20 at 600 dpi and 10 otherwise.
inline KLHostGeometry KLHostPageGeometry(const JobSettings& js, bool rawBands) {
  KLHostGeometry g{};
  const LONG ow = static_cast<LONG>(js.dwOutputWidth), ol = static_cast<LONG>(js.dwOutputLength);
  const bool portrait = js.dmOrientation == 1;
  g.width = portrait ? ow : ol;
  g.height = portrait ? ol : ow;
  const bool turned = js.wOutputPaperCode != 0;
  if (turned) {
    const LONG t = g.width;
    g.width = g.height;
    g.height = t;
  }
  g.margin = rawBands ? 1 : (js.Private.wXResolution == 600 ? 20 : 10);
  const bool landscape = !portrait, reverse = (js.Private.wLayout & KLHOST_LAYOUT_REVERSE) != 0;
  if (turned == landscape)
    g.code = reverse ? 2 : 1;
  else if (!turned)
    g.code = reverse ? 3 : 4;
  else
    g.code = reverse ? 4 : 3;
  const LONG w = g.width, h = g.height, m = g.margin;
  const LONG rows[4][6] = {{1, 0, 0, 1, m, m},
                           {-1, 0, 0, -1, w + m - 1, h + m - 1},
                           {0, 1, -1, 0, w + m - 1, m},
                           {0, -1, 1, 0, m, h + m - 1}};
  for (int i = 0; i < 6; ++i) g.matrix[i] = rows[g.code - 1][i];
  return g;
}

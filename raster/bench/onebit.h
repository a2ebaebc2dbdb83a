// A 1-bit page of Columns x Rows that the scan converter's span and block
// procedures paint, for the benchmarks that time our conversion against a
// library's; what falls outside the page is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <windows.h>

#include "kl/immd.h"

template <LONG Columns, LONG Rows>
struct OneBitPage {
  int stride = (Columns + 31) / 32;
  std::vector<uint32_t> bits = std::vector<uint32_t>(static_cast<size_t>(stride) * Rows);
  static IMMDResult Span(LONG x0, LONG x1, LONG y, void* user) {
    auto* b = static_cast<OneBitPage*>(user);
    if (y < 0 || y >= Rows || x0 < 0 || x1 >= Columns) return IMMD_OK;
    uint32_t* row = &b->bits[static_cast<size_t>(y) * b->stride];
    LONG w0 = x0 >> 5, w1 = x1 >> 5;
    uint32_t m0 = ~0u << (x0 & 31), m1 = ~0u >> (31 - (x1 & 31));
    if (w0 == w1) {
      row[w0] |= m0 & m1;
      return IMMD_OK;
    }
    row[w0] |= m0;
    for (LONG w = w0 + 1; w < w1; ++w) row[w] = ~0u;
    row[w1] |= m1;
    return IMMD_OK;
  }
  static IMMDResult Block(LONG x0, LONG x1, LONG y0, LONG y1, void* user) {
    for (LONG y = y0; y <= y1; ++y) Span(x0, x1, y, user);
    return IMMD_OK;
  }
};

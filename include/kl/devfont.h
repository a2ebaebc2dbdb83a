// What the kernel driver and its page plug-ins share of the device fonts: the
// checked reader of the prebuilt IFIMETRICS (resource 519) and the font arithmetic.
// (The model's strings, the face names among them, come from the helper library's
// kernel build: KLLoadString of klres.h.) Built once, in kernel/devfont (static library kldevfont), and linked by each.
#pragma once

#include <windows.h>

#include "kl/bytes.h"
#include "klwin/winddi.h"

// ---------------------------------------------------------------------------
// Font resources, read in place and checked against their size

// 1 when the cb bytes at p hold a whole IFIMETRICS the engine may read: cjThis in
// 184..cb, 4-byte aligned, every name a terminated string inside cjThis, the
// simulation block and each FONTDIFF it names inside cjThis.
BOOL KLCheckIFIMetrics(const void* p, ULONG cb);
// The prebuilt IFIMETRICS (519) of metrics id in the resource module (an
// EngLoadModule handle), in place, or NULL when missing or malformed.
const IFIMETRICS* GetIFIMetrics(HANDLE hResModule, WORD wMetricsId);

// ---------------------------------------------------------------------------
// Font arithmetic

// Escapement of a font transform: the direction of (10000, 0) in tenths of a
// degree, counter-clockwise on the page (device y grows downward), 0 to 3599.
// 0 for a NULL transform.
LONG KLGetOrientation(XFORMOBJ* pxo);
// The smallest h with h x h >= x x x + y x y.
ULONG KLHypot(LONG x, LONG y);
// a / b rounded half up; 0 when b is 0.
ULONG KLrdiv(ULONG a, ULONG b);

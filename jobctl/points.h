// Point data of the shape, path-shape and path-data records by object type: its
// size (checked against the bytes held), its bounds, and the move by the placement.
#pragma once

#include <windows.h>

namespace jc {

// The bytes of the point data of `count` points of `type` at `data`, when they lie
// within `avail` bytes; false otherwise (counts and sums are taken in 64 bits).
bool PointDataBytes(DWORD type, bool points32, unsigned long long count, const BYTE* data, unsigned long long avail,
                    unsigned long long* bytes);
// Bounds of checked point data (empty for types without bounds).
RECT PointBounds(DWORD type, bool points32, unsigned long long count, const BYTE* data);
// Moves checked point data by (dx, dy); with `limit` each x beyond limit->right and
// each y beyond limit->bottom is first pulled back to it (for the limited types).
void MovePoints(DWORD type, bool points32, unsigned long long count, BYTE* data, LONG dx, LONG dy, const RECT* limit);

}  // namespace jc

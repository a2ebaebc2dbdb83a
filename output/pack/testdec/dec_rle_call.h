// Test helpers around the compression and expansion calls: the capacity rule every
// method keeps, PNG filter residuals from libpng, BMP files with a grey palette, and
// ImageMagick as a BMP reader and RLE8 writer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dec_mono_call.h"
#include "images.h"

namespace kltest {

// The capacity rule of a compression call (call(capacity) compresses one fixed
// input; call(kRoomy) with an ample capacity): with the smallest capacity that works
// the result stays within it and equals the ample result, one byte less fails, and
// no capacity (0, 1, 2, 5, result - 1, result, ...) is ever written past. Reports
// through GoogleTest.
void ExpectCapacityRule(const std::function<PackRun(size_t)>& call, const std::string& what);

// libpng's filtered rows (the filter byte, then the row's residuals) of an 8-bit grey
// or a 32-bit RGBA picture written with the one PNG filter `filter` (PNG_FILTER_SUB,
// PNG_FILTER_AVG, ...) and no compression; empty when libpng fails.
std::vector<std::vector<uint8_t>> PngFilteredRows(const Image& img, int filter);

// ImageMagick's convert is on the PATH.
bool HaveConvert();
// A BMP file: a 40-byte header with these fields, a grey palette (index i is grey i,
// or i * 17 for 4 bits) and the pixel data (biSizeImage = its size).
std::string BmpFile(int width, int height, int bpp, uint32_t compression, const std::vector<uint8_t>& data);
// ImageMagick's reading of a BMP file as 8-bit grey, top row first; empty on failure
// or when it does not give `pixels` bytes.
std::vector<uint8_t> ConvertToGrey(const std::string& bmp, size_t pixels);
// The BMP file ImageMagick writes for `bmp` with `-compress RLE bmp3:`; empty on failure.
std::string ConvertToRle(const std::string& bmp);

}  // namespace kltest

// The checked BMP reader of the main job: DecodeBmp, ReadBmp.
#include "bmp.h"

#include <cstdio>
#include <cstring>

#include "kl/bitmap.h"
#include "kl/bytes.h"

namespace klp {

namespace {

uint16_t U16(const uint8_t* p) { return KLReadU16(p); }
uint32_t U32(const uint8_t* p) { return KLReadU32(p); }
int32_t I32(const uint8_t* p) { return KLReadI32(p); }

bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

std::string Num(unsigned long long v) { return std::to_string(v); }

constexpr size_t kFileHeader = 14;
constexpr uint32_t kInfoHeader = 40;

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, Image* out, std::string* error) {
  if (size < kFileHeader + 4)
    return Fail(error, "not a BMP file: " + Num(size) + " bytes is shorter than its headers");
  if (data[0] != 'B' || data[1] != 'M') return Fail(error, "not a BMP file: it does not begin with \"BM\"");
  const uint32_t fileSize = U32(data + 2);
  const uint32_t offBits = U32(data + 10);
  const uint32_t infoSize = U32(data + 14);
  // The size field: it may not claim more than the file holds (a cut file) and must
  // cover the headers; the pixel check below makes it cover the image too.
  if (fileSize > size)
    return Fail(error, "the header gives a file size of " + Num(fileSize) + " bytes, the file holds " + Num(size));
  if (infoSize != kInfoHeader && infoSize != 108 && infoSize != 124)
    return Fail(error, "info header size " + Num(infoSize) + " (40, 108 or 124 expected)");
  if (kFileHeader + infoSize > size)
    return Fail(error, "the file ends inside its " + Num(infoSize) + "-byte info header");
  const uint8_t* ih = data + kFileHeader;
  const int32_t width = I32(ih + 4);
  const int32_t height = I32(ih + 8);
  const uint16_t planes = U16(ih + 12);
  const uint16_t bpp = U16(ih + 14);
  const uint32_t compression = U32(ih + 16);
  const uint32_t sizeImage = U32(ih + 20);
  const uint32_t clrUsed = U32(ih + 32);
  const uint32_t clrImportant = U32(ih + 36);

  if (planes != 1) return Fail(error, "plane count " + Num(planes) + " (1 expected)");
  if (bpp != 1 && bpp != 8 && bpp != 24)
    return Fail(error, Num(bpp) + " bits per pixel (1, 8 or 24 expected)");
  if (compression != 0) return Fail(error, "compression " + Num(compression) + " (only uncompressed, 0, is read)");
  if (width < 1 || static_cast<uint32_t>(width) > kMaxImageSide)
    return Fail(error, "width " + std::to_string(width) + " (1.." + Num(kMaxImageSide) + " expected)");
  // Height: negative for a top-down image. Compared as 64-bit so that INT_MIN has a magnitude.
  const long long h64 = height;
  const unsigned long long absHeight = h64 < 0 ? static_cast<unsigned long long>(-h64) : static_cast<unsigned long long>(h64);
  if (absHeight == 0 || absHeight > kMaxImageSide)
    return Fail(error, "height " + std::to_string(height) + " (1.." + Num(kMaxImageSide) +
                           " rows, negative for top-down, expected)");

  const uint32_t maxColours = bpp == 24 ? 0 : 1u << bpp;
  uint32_t colours = clrUsed;
  if (bpp == 24) {
    // A palette of a 24-bit file only helps displays; it is passed over but must fit.
    if (clrUsed > 256) return Fail(error, "palette count " + Num(clrUsed) + " of a 24-bit image (at most 256)");
  } else {
    if (colours == 0) colours = maxColours;
    if (colours > maxColours)
      return Fail(error, "palette count " + Num(clrUsed) + " for " + Num(bpp) + " bits per pixel (at most " +
                             Num(maxColours) + ")");
  }
  if (clrImportant > (bpp == 24 ? clrUsed : colours))
    return Fail(error, "important colour count " + Num(clrImportant) + " exceeds the palette count " +
                           Num(bpp == 24 ? clrUsed : colours));

  const unsigned long long paletteAt = kFileHeader + static_cast<unsigned long long>(infoSize);
  const unsigned long long paletteBytes = 4ull * colours;
  if (paletteAt + paletteBytes > size)
    return Fail(error, "the " + Num(colours) + "-entry palette runs past the end of the file");
  if (offBits < paletteAt + paletteBytes)
    return Fail(error, "pixel data offset " + Num(offBits) + " lies inside the headers and palette (they end at " +
                           Num(paletteAt + paletteBytes) + ")");

  const unsigned long long stride = KLDibRowBytes(static_cast<unsigned long long>(width), bpp);
  const unsigned long long imageBytes = stride * absHeight;
  if (imageBytes > kMaxImageBytes)
    return Fail(error, std::to_string(width) + " x " + Num(absHeight) + " pixels take " + Num(imageBytes) +
                           " bytes (at most " + Num(kMaxImageBytes) + ")");
  if (sizeImage != 0 && sizeImage < imageBytes)
    return Fail(error, "image size field " + Num(sizeImage) + " is smaller than the " + Num(imageBytes) +
                           " bytes of " + std::to_string(width) + " x " + Num(absHeight) + " pixels");
  if (offBits + imageBytes > size)
    return Fail(error, "the pixel data (" + Num(imageBytes) + " bytes from offset " + Num(offBits) +
                           ") runs past the end of the file (" + Num(size) + " bytes)");
  if (fileSize != 0 && fileSize < offBits + imageBytes)
    return Fail(error, "the header gives a file size of " + Num(fileSize) + " bytes, smaller than the image's end at " +
                           Num(offBits + imageBytes));

  Image img;
  img.width = static_cast<uint32_t>(width);
  img.height = static_cast<uint32_t>(absHeight);
  img.bpp = bpp;
  img.stride = static_cast<size_t>(stride);
  if (bpp != 24) {
    img.palette.resize(colours);
    for (uint32_t i = 0; i < colours; ++i) {
      const uint8_t* q = data + paletteAt + 4ull * i;
      img.palette[i] = Rgb{q[2], q[1], q[0]};
    }
  }
  img.bits.resize(static_cast<size_t>(imageBytes));
  const bool topDown = height < 0;
  for (size_t y = 0; y < img.height; ++y) {
    size_t fileRow = topDown ? y : img.height - 1 - y;
    std::memcpy(img.bits.data() + y * img.stride, data + offBits + fileRow * img.stride, img.stride);
  }
  // A palette index past the palette would be read past the colour table downstream.
  if (bpp != 24 && colours < maxColours) {
    for (size_t y = 0; y < img.height; ++y) {
      const uint8_t* row = img.bits.data() + y * img.stride;
      for (size_t x = 0; x < img.width; ++x) {
        uint32_t v = bpp == 8 ? row[x] : (row[x / 8] >> (7 - x % 8)) & 1u;
        if (v >= colours)
          return Fail(error, "pixel (" + Num(x) + ", " + Num(y) + ") uses palette index " + Num(v) +
                                 " of a " + Num(colours) + "-entry palette");
      }
    }
  }
  *out = std::move(img);
  return true;
}

bool ReadBmp(const std::string& path, Image* out, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail(error, "cannot open the image file");
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  size_t n;
  // Files beyond what the largest accepted image can take are refused while reading.
  const size_t limit = size_t{kMaxImageBytes} + (1u << 20);
  bool tooBig = false;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    if (bytes.size() + n > limit) {
      tooBig = true;
      break;
    }
    bytes.insert(bytes.end(), buf, buf + n);
  }
  bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError) return Fail(error, "cannot read the image file");
  if (tooBig) return Fail(error, "the image file is larger than any image this reader takes");
  return DecodeBmp(bytes.data(), bytes.size(), out, error);
}

}  // namespace klp

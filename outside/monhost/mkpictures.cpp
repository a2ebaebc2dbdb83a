// Writes the pictures of the status monitor's language library as BMP files into a
// folder: the state pictures 510-537 (100 x 85, 256 colours: a printer with a lamp in
// the state's colour and, for the frames of one state, a mark that moves on), the
// gauge pictures 584 and 585 (60 x 15, 24 bits, magenta 0xFF00FF where the bar shows
// through) and the help pages' pictures 11011 and 11012 (240 x 216, 256 colours).
//   mkpictures OUTDIR
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

struct Rgb {
  uint8_t r, g, b;
};

// A bottom-up BMP file; pixels[y * width + x] are palette indices (8 bits) or, with
// an empty palette, colours (24 bits).
bool WriteBmp(const std::string& path, int width, int height, const std::vector<Rgb>& palette,
              const std::vector<uint32_t>& pixels) {
  const int bits = palette.empty() ? 24 : 8;
  const int row = ((width * bits / 8) + 3) & ~3;
  const uint32_t table = static_cast<uint32_t>(palette.size()) * 4;
  const uint32_t offset = 14 + 40 + table;
  std::vector<uint8_t> b;
  b.push_back('B');
  b.push_back('M');
  Put32(b, offset + static_cast<uint32_t>(row * height));
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(width));
  Put32(b, static_cast<uint32_t>(height));
  Put16(b, 1);
  Put16(b, static_cast<uint32_t>(bits));
  Put32(b, 0);
  Put32(b, static_cast<uint32_t>(row * height));
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, static_cast<uint32_t>(palette.size()));
  Put32(b, 0);
  for (const Rgb& c : palette) {
    b.push_back(c.b);
    b.push_back(c.g);
    b.push_back(c.r);
    b.push_back(0);
  }
  for (int y = height - 1; y >= 0; --y) {
    size_t start = b.size();
    for (int x = 0; x < width; ++x) {
      const uint32_t p = pixels[static_cast<size_t>(y * width + x)];
      if (bits == 8) {
        b.push_back(static_cast<uint8_t>(p));
      } else {
        b.push_back(static_cast<uint8_t>(p >> 16));  // blue of 0x00BBGGRR
        b.push_back(static_cast<uint8_t>(p >> 8));
        b.push_back(static_cast<uint8_t>(p));
      }
    }
    while (b.size() - start < static_cast<size_t>(row)) b.push_back(0);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

// The 256 colours: the few the pictures use first, then a grey ramp.
std::vector<Rgb> Palette() {
  std::vector<Rgb> p = {{255, 255, 255}, {0, 0, 0},     {160, 160, 160}, {96, 96, 96},  {0, 170, 0},
                        {230, 190, 0},   {220, 0, 0},   {0, 90, 220},    {255, 0, 255}, {0, 200, 200},
                        {230, 230, 0},   {120, 60, 20}};
  for (int i = static_cast<int>(p.size()); i < 256; ++i) p.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
  return p;
}

void Fill(std::vector<uint32_t>& px, int width, int x0, int y0, int x1, int y1, uint32_t v) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) px[static_cast<size_t>(y * width + x)] = v;
}

// The lamp colour (palette index) and the frame number within its state of each picture.
struct State {
  int id, lamp, frame;
};

// An icon file of one 32 x 32 image of 32 bits; pixels[y * 32 + x] are 0x00RRGGBB,
// transparent where 0xFFFFFFFF.
bool WriteIcon(const std::string& path, const std::vector<uint32_t>& pixels) {
  const int n = 32;
  const uint32_t image = 40 + n * n * 4 + n * 4;
  std::vector<uint8_t> b;
  Put16(b, 0);
  Put16(b, 1);  // an icon
  Put16(b, 1);  // one image
  b.push_back(n);
  b.push_back(n);
  b.push_back(0);
  b.push_back(0);
  Put16(b, 1);
  Put16(b, 32);
  Put32(b, image);
  Put32(b, 22);
  Put32(b, 40);
  Put32(b, n);
  Put32(b, 2 * n);  // the colour rows and the mask's
  Put16(b, 1);
  Put16(b, 32);
  Put32(b, 0);
  Put32(b, image - 40);
  for (int i = 0; i < 4; ++i) Put32(b, 0);
  for (int y = n - 1; y >= 0; --y)
    for (int x = 0; x < n; ++x) {
      const uint32_t p = pixels[static_cast<size_t>(y * n + x)];
      const bool clear = p == 0xFFFFFFFF;
      Put32(b, clear ? 0 : (0xFF000000u | p));
    }
  for (int y = n - 1; y >= 0; --y) {
    uint32_t row = 0;
    for (int x = 0; x < n; ++x)
      if (pixels[static_cast<size_t>(y * n + x)] == 0xFFFFFFFF) row |= 0x80000000u >> x;
    b.push_back(static_cast<uint8_t>(row >> 24));
    b.push_back(static_cast<uint8_t>(row >> 16));
    b.push_back(static_cast<uint8_t>(row >> 8));
    b.push_back(static_cast<uint8_t>(row));
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: mkpictures OUTDIR\n", stderr);
    return 2;
  }
  const std::string out = argv[1];
  const std::vector<Rgb> palette = Palette();
  const State states[] = {{510, 4, 0},  {511, 6, 0}, {512, 6, 1},  {513, 6, 2},  {514, 5, 0}, {515, 5, 0},
                          {516, 5, 0},  {517, 5, 0}, {518, 5, 0},  {519, 6, 0},  {520, 6, 1}, {521, 6, 2},
                          {522, 6, 0},  {523, 6, 1}, {524, 6, 2},  {525, 6, 0},  {526, 6, 1}, {527, 6, 2},
                          {528, 5, 0},  {529, 5, 1}, {530, 1, 2},  {531, 10, 2}, {532, 8, 2}, {533, 9, 2},
                          {534, 3, 0},  {535, 3, 1}, {536, 7, 0},  {537, 7, 1}};
  for (const State& s : states) {
    const int w = 100, h = 85;
    std::vector<uint32_t> px(static_cast<size_t>(w * h), 0);
    Fill(px, w, 10, 30, 90, 75, 2);    // the printer's body
    Fill(px, w, 20, 20, 80, 30, 3);    // its paper feed
    Fill(px, w, 25, 60, 75, 64, 1);    // the output slot
    Fill(px, w, 70, 38, 84, 52, s.lamp);
    Fill(px, w, 14 + 22 * s.frame, 78, 30 + 22 * s.frame, 83, s.lamp);  // the moving mark
    if (!WriteBmp(out + "/p" + std::to_string(s.id) + ".bmp", w, h, palette, px)) return 1;
  }
  {
    std::vector<uint32_t> px(32 * 32, 0xFFFFFFFF);
    Fill(px, 32, 8, 3, 24, 12, 0xFFFFFF);   // the paper
    Fill(px, 32, 2, 11, 30, 27, 0x606060);  // the body
    Fill(px, 32, 6, 21, 26, 23, 0x000000);  // the output slot
    Fill(px, 32, 23, 14, 27, 18, 0x00AA00); // the lamp
    if (!WriteIcon(out + "/p621.ico", px)) return 1;
  }
  for (int id : {584, 585}) {
    const int w = 60, h = 15;
    std::vector<uint32_t> px(static_cast<size_t>(w * h), 0x404040);
    Fill(px, w, 6, 5, 59, 10, 0xFF00FF);  // where the bar shows through
    Fill(px, w, 0, 0, 4, 15, id == 584 ? 0x0000C0 : 0xC00000);
    if (!WriteBmp(out + "/p" + std::to_string(id) + ".bmp", w, h, {}, px)) return 1;
  }
  for (int id : {11011, 11012}) {
    const int w = 240, h = 216;
    std::vector<uint32_t> px(static_cast<size_t>(w * h), 0);
    Fill(px, w, 40, 60, 200, 180, 2);
    Fill(px, w, id == 11011 ? 40 : 90, 40, id == 11011 ? 200 : 150, 60, 6);
    if (!WriteBmp(out + "/p" + std::to_string(id) + ".bmp", w, h, palette, px)) return 1;
  }
  return 0;
}

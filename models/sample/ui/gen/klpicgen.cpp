// Writes the pictures of the sample model's UI resource module as 24-bit BMP files,
// and pictures.rc naming them, into the folder given as the only argument:
//   2000-2105  the settings pictures (88 x 88): 0 and 1 the copies badges over a
//              landscape-shaped and a portrait-shaped sheet, then groups of four
//              (colour, monochrome, reversed colour, reversed monochrome) of each
//              orientation, zoom and page-merge order the settings picture shows;
//   2171-2174  the output pictures (85 x 26);
//   2175       the page picture; 2180 the status window's picture; 2230-2233 the
//              status button's faces (normal, focus, pressed, disabled);
//   2290-2294  the drive pictures (16 x 14; removable, fixed, network, CD, RAM disk)
//              and 2295-2297 the folder pictures (subfolder, open, current) of the PC
//              settings dialog, on pure blue, which that dialog leaves out;
//   2182-2188  the page merge dialog's orders: numbered pages where they print on
//              the sheet, two pages (2182-2184: left to right, right to left, top
//              to bottom) and four (2185-2188: columns from the right, columns from
//              the left, rows from the right, rows from the left);
//   2170, 2181, 2228  the cyan, magenta and yellow swatches of the colour balance;
//   2226, 2220, 2227  the printer options: colour, edge smoothing, toner saving;
//   2310-2312  the correction tones: natural, vivid, soft.
// White is the background the image lists make transparent.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0}, kGrey{128, 128, 128}, kLight{210, 210, 210},
    kFace{192, 192, 192}, kBlue{0, 70, 200}, kRed{210, 30, 30}, kGreen{20, 150, 40};

struct Image {
  int w, h;
  std::vector<Rgb> px;
  Image(int width, int height, Rgb fill = kWhite) : w(width), h(height), px(size_t(width) * height, fill) {}
  void Set(int x, int y, Rgb c) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[size_t(y) * w + x] = c;
  }
  void Fill(int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Set(x, y, c);
  }
  void Frame(int x0, int y0, int x1, int y1, Rgb c) {
    for (int x = x0; x < x1; ++x) Set(x, y0, c), Set(x, y1 - 1, c);
    for (int y = y0; y < y1; ++y) Set(x0, y, c), Set(x1 - 1, y, c);
  }
  void Line(int x0, int y0, int x1, int y1, Rgb c) {
    int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= n; ++i) Set(x0 + (x1 - x0) * i / std::max(n, 1), y0 + (y1 - y0) * i / std::max(n, 1), c);
  }
};

// Digits 1-4 in a 3 x 5 grid, drawn at a scale.
const char* const kDigits[5] = {"010110010010111", "111001111100111", "111001111001111", "101101111001001", ""};

void Digit(Image& im, int d, int x, int y, int scale, Rgb c) {
  const char* g = kDigits[d - 1];
  for (int r = 0; r < 5; ++r)
    for (int k = 0; k < 3; ++k)
      if (g[r * 3 + k] == '1') im.Fill(x + k * scale, y + r * scale, x + (k + 1) * scale, y + (r + 1) * scale, c);
}

// One page of the document inside a cell: its number above lines of text, upside
// down when reversed; the lines are coloured for colour printing.
void Page(Image& im, int x0, int y0, int x1, int y1, int number, bool colour, bool reversed, int digitScale = 0) {
  Image cell(x1 - x0, y1 - y0);
  int scale = digitScale ? digitScale : (cell.w >= 20 && cell.h >= 24) ? 2 : 1;
  Digit(cell, number, 2, 2, scale, kBlack);
  const Rgb ink[3] = {colour ? kRed : kGrey, colour ? kBlue : kGrey, colour ? kGreen : kGrey};
  int top = 2 + 5 * scale + 2, i = 0;
  for (int y = top; y + 1 < cell.h - 1; y += 3, ++i) cell.Fill(2, y, cell.w - 2 - (i % 2) * 3, y + 1, ink[i % 3]);
  for (int y = 0; y < cell.h; ++y)
    for (int x = 0; x < cell.w; ++x) {
      Rgb c = reversed ? cell.px[size_t(cell.h - 1 - y) * cell.w + (cell.w - 1 - x)] : cell.px[size_t(y) * cell.w + x];
      if (c.r != 255 || c.g != 255 || c.b != 255) im.Set(x0 + x, y0 + y, c);
    }
}

struct Settings {
  bool landscapeSheet;  // the sheet's shape
  int cols, rows;       // page cells
  int order[4];         // page number of each cell, row by row
  bool zoom;
};

// A w x h sheet at (x0, y0) with its shadow and its page cells.
void Cells(Image& im, int x0, int y0, int w, int h, const Settings& s, bool colour, bool reversed, int digitScale = 0) {
  im.Fill(x0 + 2, y0 + 2, x0 + w + 2, y0 + h + 2, kGrey);  // shadow
  im.Fill(x0, y0, x0 + w, y0 + h, kWhite);
  im.Frame(x0, y0, x0 + w, y0 + h, kBlack);
  int cw = (w - 2) / s.cols, ch = (h - 2) / s.rows;
  for (int r = 0; r < s.rows; ++r)
    for (int c = 0; c < s.cols; ++c) {
      int cx = x0 + 1 + c * cw, cy = y0 + 1 + r * ch;
      if (s.cols * s.rows > 1) im.Frame(cx + 1, cy + 1, cx + cw - 1, cy + ch - 1, kLight);
      Page(im, cx + 2, cy + 2, cx + cw - 2, cy + ch - 2, s.order[r * s.cols + c], colour, reversed, digitScale);
    }
}

// A sheet with its page cells centred in the 88 x 88 picture.
void Sheet(Image& im, const Settings& s, bool colour, bool reversed) {
  int w = s.landscapeSheet ? 70 : 52, h = s.landscapeSheet ? 52 : 70;
  int x0 = (88 - w) / 2, y0 = (88 - h) / 2;
  Cells(im, x0, y0, w, h, s, colour, reversed);
  if (s.zoom) {  // the document's paper, smaller, with an arrow out to the sheet
    int zx = x0 - 6, zy = y0 - 6, zw = w / 2, zh = h / 2;
    for (int x = zx; x < zx + zw; x += 2) im.Set(x, zy, kBlue), im.Set(x, zy + zh - 1, kBlue);
    for (int y = zy; y < zy + zh; y += 2) im.Set(zx, y, kBlue), im.Set(zx + zw - 1, y, kBlue);
    im.Line(zx + zw - 1, zy + zh - 1, x0 + w - 8, y0 + h - 8, kBlue);
    im.Fill(x0 + w - 11, y0 + h - 9, x0 + w - 7, y0 + h - 7, kBlue);
    im.Fill(x0 + w - 9, y0 + h - 11, x0 + w - 7, y0 + h - 7, kBlue);
  }
}

// The copies badge: two more sheets behind the sheet's lower right corner.
void Badge(Image& im, bool landscapeSheet) {
  int w = landscapeSheet ? 70 : 52, h = landscapeSheet ? 52 : 70;
  int x1 = (88 - w) / 2 + w, y1 = (88 - h) / 2 + h;
  for (int k = 2; k >= 1; --k) {
    int d = 3 * k + 2;
    im.Fill(x1 - 14 + d, y1 - 14 + d, x1 + d, y1 + d, kWhite);
    im.Frame(x1 - 14 + d, y1 - 14 + d, x1 + d, y1 + d, kBlack);
  }
  im.Fill(x1 - 8, y1 - 8, x1 + 6, y1 + 6, kWhite);
  im.Frame(x1 - 8, y1 - 8, x1 + 6, y1 + 6, kBlack);
  im.Line(x1 - 4, y1 - 1, x1 + 3, y1 - 1, kBlack);
  im.Line(x1 - 1, y1 - 4, x1 - 1, y1 + 3, kBlack);
}

bool WriteBmp(const std::string& path, const Image& im) {
  int stride = (im.w * 3 + 3) & ~3;
  uint32_t dataSize = uint32_t(stride) * im.h, fileSize = 54 + dataSize;
  std::vector<uint8_t> b(fileSize, 0);
  auto put16 = [&](size_t o, uint32_t v) { b[o] = uint8_t(v), b[o + 1] = uint8_t(v >> 8); };
  auto put32 = [&](size_t o, uint32_t v) { put16(o, v & 0xFFFF), put16(o + 2, v >> 16); };
  b[0] = 'B', b[1] = 'M';
  put32(2, fileSize), put32(10, 54), put32(14, 40), put32(18, uint32_t(im.w)), put32(22, uint32_t(im.h));
  put16(26, 1), put16(28, 24), put32(34, dataSize), put32(38, 2835), put32(42, 2835);
  for (int y = 0; y < im.h; ++y)  // bottom-up rows, blue green red
    for (int x = 0; x < im.w; ++x) {
      const Rgb& c = im.px[size_t(im.h - 1 - y) * im.w + x];
      size_t o = 54 + size_t(y) * stride + size_t(x) * 3;
      b[o] = c.b, b[o + 1] = c.g, b[o + 2] = c.r;
    }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

void Monitor(Image& im, int x, int y, bool grey) {
  Rgb body = grey ? kGrey : kBlack, screen = grey ? kLight : Rgb{40, 160, 220};
  im.Fill(x, y, x + 24, y + 16, body);
  im.Fill(x + 2, y + 2, x + 22, y + 14, screen);
  im.Fill(x + 10, y + 16, x + 14, y + 19, body);
  im.Fill(x + 6, y + 19, x + 18, y + 21, body);
  if (!grey) im.Fill(x + 5, y + 5, x + 8, y + 8, kGreen), im.Fill(x + 10, y + 5, x + 19, y + 7, kWhite);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: klpicgen OUTPUT-FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::string rc = "// Written by klpicgen: the pictures of the UI resource module.\n";
  bool ok = true;
  auto emit = [&](int id, const Image& im) {
    std::string name = "pic" + std::to_string(id) + ".bmp";
    ok = WriteBmp(dir + "/" + name, im) && ok;
    rc += std::to_string(id) + " BITMAP \"" + name + "\"\n";
  };

  // Settings pictures: the first index of each group of four.
  const Settings plainP{false, 1, 1, {1}, false}, plainL{true, 1, 1, {1}, false};
  struct Group {
    int index;
    Settings s;
  };
  std::vector<Group> groups;
  auto both = [&](int plain, int zoomed, Settings s) {
    s.zoom = false, groups.push_back({plain, s});
    s.zoom = true, groups.push_back({zoomed, s});
  };
  both(54, 58, plainP);
  both(22, 26, plainL);
  // Four pages per sheet in the four orders, two pages in the two (portrait) or one
  // (landscape) orders; two portrait pages share a landscape sheet and back.
  // Pages of each order by cell, row by row, as the job controller places them.
  const int four[4][4] = {{1, 2, 3, 4}, {2, 1, 4, 3}, {1, 3, 2, 4}, {3, 1, 4, 2}};
  const int portraitFour[4][2] = {{50, 102}, {46, 98}, {42, 94}, {38, 90}};
  const int landscapeFour[4][2] = {{18, 78}, {14, 74}, {10, 70}, {6, 66}};
  for (int o = 0; o < 4; ++o) {
    Settings p{false, 2, 2, {four[o][0], four[o][1], four[o][2], four[o][3]}, false};
    both(portraitFour[o][0], portraitFour[o][1], p);
    Settings l{true, 2, 2, {four[o][0], four[o][1], four[o][2], four[o][3]}, false};
    both(landscapeFour[o][0], landscapeFour[o][1], l);
  }
  both(30, 82, Settings{true, 2, 1, {1, 2}, false});
  both(34, 86, Settings{true, 2, 1, {2, 1}, false});
  both(2, 62, Settings{false, 1, 2, {1, 2}, false});

  std::vector<Image> settings(106, Image(88, 88));
  Badge(settings[0], true);
  Badge(settings[1], false);
  for (const Group& g : groups)
    for (int v = 0; v < 4; ++v) Sheet(settings[size_t(g.index + v)], g.s, !(v & 1), v & 2);
  for (int i = 0; i < 106; ++i) emit(2000 + i, settings[size_t(i)]);

  // Output pictures: the printer, an arrow and the stack in the tray, page numbers
  // in the order they lie: 0 in order one by one, 1 collated from the back,
  // 2 collated in order, 3 a plain stack.
  const int stacks[4][4] = {{1, 1, 2, 2}, {2, 1, 2, 1}, {1, 2, 1, 2}, {0, 0, 0, 0}};
  for (int k = 0; k < 4; ++k) {
    Image im(85, 26);
    im.Fill(2, 5, 22, 21, kFace), im.Frame(2, 5, 22, 21, kBlack), im.Fill(5, 8, 19, 10, kBlack);
    im.Line(25, 13, 33, 13, kBlack), im.Line(30, 10, 33, 13, kBlack), im.Line(30, 16, 33, 13, kBlack);
    for (int s = 0; s < 4; ++s) {
      int x = 37 + s * 12;
      im.Fill(x, 4, x + 10, 22, kWhite), im.Frame(x, 4, x + 10, 22, kBlack);
      if (stacks[k][s]) Digit(im, stacks[k][s], x + 2, 8, 2, kBlack);
    }
    emit(2171 + k, im);
  }

  Image page(56, 48);  // a printer with a sheet coming out
  page.Fill(4, 16, 52, 40, kFace), page.Frame(4, 16, 52, 40, kBlack);
  page.Fill(12, 4, 44, 18, kWhite), page.Frame(12, 4, 44, 18, kBlack);
  page.Fill(16, 8, 40, 9, kRed), page.Fill(16, 11, 36, 12, kBlue), page.Fill(16, 14, 40, 15, kGreen);
  page.Fill(40, 22, 46, 25, kGreen), page.Fill(10, 30, 46, 33, kBlack);
  emit(2175, page);

  Image monitor(85, 26, kFace);
  Monitor(monitor, 30, 2, false);
  emit(2180, monitor);
  for (int k = 0; k < 4; ++k) {  // normal, focus, pressed, disabled
    Image b(85, 26, kFace);
    b.Frame(0, 0, 85, 26, k == 2 ? kGrey : kWhite);
    b.Line(0, 25, 84, 25, k == 2 ? kWhite : kBlack), b.Line(84, 0, 84, 25, k == 2 ? kWhite : kBlack);
    Monitor(b, 30 + (k == 2), 2 + (k == 2), k == 3);
    if (k == 1 || k == 2)
      for (int x = 3; x < 82; x += 2) b.Set(x, 3, kBlack), b.Set(x, 22, kBlack);
    emit(2230 + k, b);
  }

  const Rgb kKey{0, 0, 255}, kYellow{240, 200, 60}, kDark{150, 110, 20};
  for (int k = 0; k < 5; ++k) {  // a drive box with its light
    Image d(16, 14, kKey);
    d.Fill(1, 4, 15, 11, kFace), d.Frame(1, 4, 15, 11, kBlack);
    d.Fill(3, 8, 5, 9, k == 2 ? kBlue : k == 3 ? kRed : kGreen);
    if (k == 0) d.Fill(6, 6, 13, 7, kBlack);  // a slot
    emit(2290 + k, d);
  }
  for (int k = 0; k < 3; ++k) {  // a folder: closed, open, open and marked
    Image fo(16, 14, kKey);
    fo.Fill(1, 2, 7, 4, kYellow), fo.Fill(1, 3, 15, 12, kYellow), fo.Frame(1, 3, 15, 12, kDark);
    if (k > 0) fo.Fill(3, 6, 15, 12, Rgb{250, 230, 130}), fo.Frame(3, 6, 15, 12, kDark);
    if (k == 2) fo.Fill(7, 8, 11, 10, kBlue);
    emit(2295 + k, fo);
  }

  // The page merge dialog's orders, large numbers on a sheet filling the picture.
  const Settings twoUp[3] = {{true, 2, 1, {1, 2}, false}, {true, 2, 1, {2, 1}, false}, {false, 1, 2, {1, 2}, false}};
  for (int k = 0; k < 3; ++k) {
    Image im(78, 58);
    if (twoUp[k].landscapeSheet) Cells(im, 2, 2, 72, 52, twoUp[k], true, false, 3);
    else Cells(im, 18, 1, 40, 54, twoUp[k], true, false, 3);
    emit(2182 + k, im);
  }
  for (int k = 0; k < 4; ++k) {  // 2185 the fourth order .. 2188 the first
    const int* o = four[3 - k];
    Image im(66, 58);
    Cells(im, 2, 2, 60, 52, Settings{true, 2, 2, {o[0], o[1], o[2], o[3]}, false}, true, false, 3);
    emit(2185 + k, im);
  }

  // Colour swatches, framed.
  const struct {
    int id;
    Rgb c;
  } swatches[] = {{2170, {0, 174, 239}}, {2181, {236, 0, 140}}, {2228, {255, 232, 0}}};
  for (const auto& sw : swatches) {
    Image im(16, 16, sw.c);
    im.Frame(0, 0, 16, 16, kBlack);
    emit(sw.id, im);
  }

  // The printer options: a colour page (cyan, magenta, yellow and black bands), an
  // edge stepped on the left and smoothed on the right, a page printed full and
  // the same page with half the toner.
  {
    Image colourPage(66, 52);
    colourPage.Fill(17, 3, 49, 49, kWhite), colourPage.Frame(17, 3, 49, 49, kBlack);
    const Rgb bands[4] = {{0, 174, 239}, {236, 0, 140}, {255, 232, 0}, kBlack};
    for (int b = 0; b < 4; ++b) colourPage.Fill(21, 7 + b * 10, 45, 14 + b * 10, bands[b]);
    emit(2226, colourPage);

    Image edge(66, 52);
    edge.Line(32, 2, 32, 49, kLight);
    for (int y = 0; y < 44; ++y) {
      const int stepped = 4 + (y / 8) * 4, smooth = 34 + y / 2;
      edge.Fill(4, 4 + y, stepped, 5 + y, kBlack);
      edge.Fill(34, 4 + y, smooth, 5 + y, kBlack);
      edge.Set(smooth, 4 + y, kGrey);
    }
    emit(2220, edge);

    Image toner(66, 52);
    const Rgb full[3] = {kRed, kBlue, kBlack}, pale[3] = {{240, 160, 160}, {150, 180, 240}, {170, 170, 170}};
    for (int half = 0; half < 2; ++half) {
      const int x = 4 + half * 32;
      toner.Frame(x, 4, x + 26, 48, kBlack);
      for (int b = 0; b < 3; ++b) toner.Fill(x + 4, 9 + b * 13, x + 22, 17 + b * 13, half ? pale[b] : full[b]);
    }
    emit(2227, toner);
  }

  // The correction tones: one small landscape (sky, sun, hill, house) in natural,
  // vivid and soft colours.
  {
    const Rgb skies[3] = {{110, 170, 230}, {0, 120, 255}, {185, 210, 235}};
    const Rgb suns[3] = {{250, 200, 40}, {255, 230, 0}, {250, 225, 160}};
    const Rgb hills[3] = {{60, 150, 60}, {0, 190, 20}, {150, 195, 150}};
    const Rgb roofs[3] = {{190, 50, 40}, {255, 0, 0}, {215, 150, 145}};
    for (int k = 0; k < 3; ++k) {
      Image im(81, 72, skies[k]);
      for (int y = 6; y < 22; ++y)
        for (int x = 56; x < 72; ++x)
          if ((x - 64) * (x - 64) + (y - 14) * (y - 14) <= 56) im.Set(x, y, suns[k]);
      for (int x = 0; x < 81; ++x) im.Fill(x, 44 - (x < 40 ? x / 4 : (80 - x) / 4) , x + 1, 72, hills[k]);
      im.Fill(22, 38, 40, 54, kWhite), im.Frame(22, 38, 40, 54, kBlack), im.Fill(28, 44, 34, 54, kBlack);
      for (int r = 0; r < 9; ++r) im.Fill(22 + r, 37 - r, 40 - r, 38 - r, roofs[k]);
      im.Frame(0, 0, 81, 72, kBlack);
      emit(2310 + k, im);
    }
  }

  FILE* f = std::fopen((dir + "/pictures.rc").c_str(), "wb");
  ok = f && std::fwrite(rc.data(), 1, rc.size(), f) == rc.size() && ok;
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "klpicgen: cannot write the pictures into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

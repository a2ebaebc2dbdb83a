// Writes the records of the edge-case resource module the helper library's tests
// read (klmodeledge.rc): short, long, empty and malformed records. Usage: edgegen <dir>.
#include <klmodel.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

static std::string g_dir;
static bool g_ok = true;

static void Write(const char* name, const Bytes& b) {
  FILE* f = std::fopen((g_dir + name).c_str(), "wb");
  g_ok = g_ok && f && (b.empty() || std::fwrite(b.data(), 1, b.size(), f) == b.size());
  if (f) g_ok = std::fclose(f) == 0 && g_ok;
}

template <class T>
static Bytes Of(const T& v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  return Bytes(p, p + sizeof(T));
}

// A LogPrinter with every table empty (counts 0) and the given name and id.
static LogPrinter Model(uint16_t id, const char* name, size_t nameLen) {
  LogPrinter lp{};
  lp.modelId = id;
  std::memcpy(lp.modelName, name, nameLen);
  lp.baseResX = lp.baseResY = 300;
  return lp;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_dir = std::string(argv[1]) + "/";

  // Model range 1..3 with no LogPrinter 2; model 1's name fills all 32 bytes.
  Write("range.bin", Of(KLModelRange{1, 3, 3, 1}));
  Write("lp1.bin", Of(Model(1, "KOLVA EDGE MODEL WITH A LONGNAME", 32)));
  Write("lp3.bin", Of(Model(3, "KOLVA EDGE 3", 12)));
  LogPrinter bad = Model(9, "KOLVA ZERO RESOLUTION", 21);
  bad.baseResX = 0;
  Write("lp9.bin", Of(bad));
  bad = Model(10, "KOLVA PAPERS PAST END", 21);
  bad.paperCountPlusOne = 6;  // five papers of 4 bytes from offset 170: past 178
  bad.offPapers = 170;
  Write("lp10.bin", Of(bad));
  {
    // Resolution shift 16: undefined for a 16-bit shift.
    LogPrinter lp = Model(11, "KOLVA SHIFT 16", 14);
    lp.resolutionCount = 1;
    lp.offResolutions = sizeof(LogPrinter);
    Bytes b = Of(lp);
    b.push_back(16);
    b.push_back(0);
    Write("lp11.bin", b);
  }
  {
    // One option-unit group whose two source ids run past the record.
    LogPrinter lp = Model(12, "KOLVA GROUP PAST END", 20);
    lp.optionUnitCount = 1;
    lp.offOptionUnits = sizeof(LogPrinter);
    Bytes b = Of(lp);
    Bytes g = Of(KLOptionUnitHeader{351, 0, 2, 0});
    b.insert(b.end(), g.begin(), g.end());
    b.push_back(1);
    b.push_back(1);
    Write("lp12.bin", b);
  }

  // Paper tables: one (closing) record only; a count larger than the records held.
  Bytes one = Of(uint32_t{1});
  one.resize(6 + 34);
  one[6] = 9;  // paper id 9 in the closing record
  Write("paper1.bin", one);
  Bytes many = Of(uint32_t{100});
  many.resize(6 + 2 * 34);
  Write("paper100.bin", many);

  // Substitution tables: names of 32 bytes without terminator; a count too large.
  Bytes subst = Of(uint16_t{2});
  KLSubstEntryA e{};
  std::memset(e.ttFace, 'A', 32);
  std::memset(e.printerFont, 'B', 32);
  Bytes eb = Of(e);
  subst.insert(subst.end(), eb.begin(), eb.end());
  KLSubstEntryA e2{};
  std::memcpy(e2.ttFace, "Arial", 5);
  std::memcpy(e2.printerFont, "Helvetica", 9);
  eb = Of(e2);
  subst.insert(subst.end(), eb.begin(), eb.end());
  Write("subst_unterminated.bin", subst);
  Bytes short5 = Of(uint16_t{5});
  short5.insert(short5.end(), eb.begin(), eb.end());
  Write("subst_short.bin", short5);

  // Default devmode records one byte under and at the minimum size.
  Write("devmode1432.bin", Bytes(1432, 0x11));
  Write("devmode1433.bin", Bytes(1433, 0x22));
  // A record of 70000 bytes (beyond 16-bit lengths) and an empty one.
  Bytes big(70000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + i / 65536);
  Write("big.bin", big);
  Write("empty.bin", Bytes());
  // Written last, after every record.
  Write("edge.stamp", Bytes(1, '1'));
  return g_ok ? 0 : 1;
}

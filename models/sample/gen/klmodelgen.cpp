// Writes the sample model's resource records into a folder: every *.bin file the
// resource script names, the font records' script lines (fonts.rc) and the string
// table (strings.rc, last). Usage: klmodelgen <dir>.
#include <cstdio>
#include <string>

#include "devmode_record.h"
#include "font_tables.h"
#include "model_tables.h"

using klsample::Bytes;

static bool Write(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

static bool Write(const std::string& path, const Bytes& b) { return Write(path, b.data(), b.size()); }

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: klmodelgen <output folder>\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  const klsample::Model& m = klsample::SampleModel();
  bool ok = Write(dir + "logprinter.bin", klsample::LogPrinterRecord(m)) &&
            Write(dir + "papertable.bin", klsample::PaperTableRecord(m)) &&
            Write(dir + "modelrange.bin", klsample::ModelRangeRecord(m));
  for (const auto& t : m.substTables)
    ok = ok && Write(dir + "subst" + std::to_string(t.id) + ".bin", klsample::SubstTableRecord(t));
  ok = ok && klsample::WriteFontRecords(dir, m.baseResY);
  std::vector<uint8_t> devmode = KLSampleDefaultDevmodeRecord();
  ok = ok && Write(dir + "devmode.bin", devmode);
  std::string rc = klsample::StringTableRc(m);
  ok = ok && Write(dir + "strings.rc", rc.data(), rc.size());
  if (!ok) {
    std::fprintf(stderr, "klmodelgen: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

// The sample model's readable tables (model_tables.cpp) and the writers that turn
// them into the binary records of the resource module (record_writer.cpp); the
// device fonts have their own tables and writers (font_tables.h).
#pragma once

#include "gen_bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace klsample {

struct Paper {
  uint16_t paperId;
  uint16_t printerCode;  // second word of the LogPrinter's paper list
  uint16_t paperValue;   // PaperTable word at 2
  uint16_t nameStringId;
  uint16_t width, length;  // 0.1 mm
  const char* kjlName;
  const char* kplName;
};
struct Source {
  uint16_t sourceId;
  uint16_t nameStringId;
  const char* kjlName;
};
struct OptionUnit {
  uint16_t unitId;
  uint16_t nameStringId;
  std::vector<Source> sources;
};
struct NamedId {
  uint16_t id;
  uint16_t nameStringId;
  const char* name;  // job-language name, or nullptr
};
struct FontOption {
  uint16_t id;
  uint16_t nameStringId;
  uint8_t code;
};
struct SubstTable {
  uint16_t id;
  std::vector<std::pair<const char*, const char*>> pairs;
};
// One string of the table: base text and the mother-language text (UTF-8).
struct String {
  uint16_t id;
  const char* base;
  const char* mother;
};

struct Model {
  uint16_t modelId;
  const char* modelName;
  uint16_t langId;
  uint16_t baseResX, baseResY;
  uint16_t margins[4];
  uint16_t maxCopies, maxBindingMargin;
  uint16_t defaultSource, defaultDestination, defaultPaper;
  uint16_t modelCode, features, flags, formsWord;
  uint8_t optionSlots;
  const char* statusSheetProgram;
  uint16_t rasterOptions;
  std::vector<int16_t> resolutionShifts;
  std::vector<uint16_t> fontListIds;
  std::vector<FontOption> fontOptions;
  std::vector<Paper> papers;  // the last one closes the table
  uint16_t freeSizeMm10[4];   // min width, min length, max width, max length (0.1 mm)
  std::vector<NamedId> paperTypes;
  std::vector<Source> sources;
  std::vector<OptionUnit> optionUnits;
  std::vector<NamedId> destinations;
  int16_t panelRanges[6];
  std::vector<uint32_t> memorySizes;
  std::vector<FontOption> optionRoms;
  std::vector<uint16_t> formOverlays;
  std::vector<NamedId> paperKinds;
  std::vector<SubstTable> substTables;
  std::vector<String> strings;
};

const Model& SampleModel();

Bytes LogPrinterRecord(const Model& m);
Bytes PaperTableRecord(const Model& m);
Bytes ModelRangeRecord(const Model& m);
Bytes SubstTableRecord(const SubstTable& t);
// The string table as .rc text (STRINGTABLE with base and mother-language sets).
std::string StringTableRc(const Model& m);

}  // namespace klsample

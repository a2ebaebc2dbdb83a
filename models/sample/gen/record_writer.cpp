// Binary records of the per-model resource module from the readable tables, laid
// out with the library's record declarations: LogPrinterRecord, PaperTableRecord,
// ModelRangeRecord, SubstTableRecord, and the string table as .rc text
// (StringTableRc).
#include <klmodel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gen_bytes.h"
#include "kl/utf.h"
#include "model_tables.h"

namespace klsample {

namespace {

void Put16(Bytes& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

uint16_t Offset(size_t at) {
  if (at > 0xFFFF) Fail("LogPrinter larger than its 16-bit offsets reach");
  return static_cast<uint16_t>(at);
}

template <size_t N>
void CopyName(char (&field)[N], const char* s) {
  if (!s) return;
  if (std::strlen(s) >= N) Fail("name longer than its field");
  std::memcpy(field, s, std::strlen(s));
}

uint16_t Dots(uint16_t mm10, uint16_t res) { return static_cast<uint16_t>((uint32_t(mm10) * res + 127) / 254); }

KLSource SourceRecord(const Source& s) {
  KLSource r{};
  r.sourceId = s.sourceId;
  r.nameStringId = s.nameStringId;
  CopyName(r.kjlName, s.kjlName);
  return r;
}

}  // namespace

Bytes LogPrinterRecord(const Model& m) {
  LogPrinter lp{};
  lp.modelId = m.modelId;
  lp.rasterOptions = m.rasterOptions;
  CopyName(lp.modelName, m.modelName);
  lp.langId = m.langId;
  lp.baseResX = m.baseResX;
  lp.baseResY = m.baseResY;
  lp.marginLeft = m.margins[0];
  lp.marginTop = m.margins[1];
  lp.marginRight = m.margins[2];
  lp.marginBottom = m.margins[3];
  lp.maxCopies = m.maxCopies;
  lp.maxBindingMargin = m.maxBindingMargin;
  lp.defaultSource = m.defaultSource;
  lp.defaultDestination = m.defaultDestination;
  lp.defaultPaper = m.defaultPaper;
  lp.modelCode = m.modelCode;
  lp.features = m.features;
  lp.flags = m.flags;
  lp.formsWord = m.formsWord;
  lp.optionSlots = m.optionSlots;
  CopyName(lp.statusSheetProgram, m.statusSheetProgram);
  lp.resolutionCount = static_cast<WORD>(m.resolutionShifts.size());
  lp.fontListCount = static_cast<WORD>(m.fontListIds.size());
  lp.fontOptionCount = static_cast<WORD>(m.fontOptions.size());
  // The paper list carries the closing entry too: its count is papers + 1.
  lp.paperCountPlusOne = static_cast<WORD>(m.papers.size());
  lp.paperTypeCount = static_cast<WORD>(m.paperTypes.size());
  lp.sourceGroupCount = 1;
  lp.optionUnitCount = static_cast<WORD>(m.optionUnits.size());
  lp.destinationCount = static_cast<WORD>(m.destinations.size());
  lp.memorySizeCount = static_cast<WORD>(m.memorySizes.size());
  lp.optionRomCount = static_cast<WORD>(m.optionRoms.size());
  lp.formOverlayCount = static_cast<WORD>(m.formOverlays.size());
  lp.paperKindCount = static_cast<WORD>(m.paperKinds.size());

  Bytes out;
  Append(out, lp);
  auto setOffset = [&](size_t fieldOffset, size_t at) { Put16(out, fieldOffset, Offset(at)); };

  setOffset(offsetof(LogPrinter, offResolutions), out.size());
  for (int16_t s : m.resolutionShifts) Append(out, KLShortEntry{s});
  setOffset(offsetof(LogPrinter, offFontLists), out.size());
  for (uint16_t id : m.fontListIds) Append(out, KLWordEntry{id});

  auto fontOption = [](const FontOption& o) {
    KLFontOption r{};
    r.id = o.id;
    r.nameStringId = o.nameStringId;
    r.code = o.code;
    return r;
  };
  setOffset(offsetof(LogPrinter, offFontOptions), out.size());
  for (const FontOption& o : m.fontOptions) Append(out, fontOption(o));
  setOffset(offsetof(LogPrinter, offOptionRoms), out.size());
  for (const FontOption& o : m.optionRoms) Append(out, fontOption(o));

  setOffset(offsetof(LogPrinter, offPapers), out.size());
  for (const Paper& p : m.papers) Append(out, KLModelPaper{p.paperId, p.printerCode});

  KLFreeSizeLimits limits{Dots(m.freeSizeMm10[0], m.baseResX), Dots(m.freeSizeMm10[1], m.baseResY),
                          Dots(m.freeSizeMm10[2], m.baseResX), Dots(m.freeSizeMm10[3], m.baseResY)};
  setOffset(offsetof(LogPrinter, offFreeSize), Append(out, limits));

  setOffset(offsetof(LogPrinter, offPaperTypes), out.size());
  for (const NamedId& t : m.paperTypes) Append(out, KLPaperType{t.id, t.nameStringId});

  // Standard sources: the header is written as {count, offset, count, offset} and
  // followed by the source ids, so it reads the same as a source header and as a
  // source group (count and offset at +4 and +6).
  size_t header = out.size();
  setOffset(offsetof(LogPrinter, offSources), header);
  for (int i = 0; i < 2; ++i) Append(out, KLSourceHeader{static_cast<WORD>(m.sources.size()), 0});
  for (const Source& s : m.sources) Append(out, KLWordEntry{s.sourceId});
  size_t records = out.size();
  Put16(out, header + 2, Offset(records));
  Put16(out, header + 6, Offset(records));
  for (const Source& s : m.sources) Append(out, SourceRecord(s));

  // Option-unit groups, one after the other, then the source records of each.
  std::vector<size_t> groups;
  setOffset(offsetof(LogPrinter, offOptionUnits), out.size());
  for (const OptionUnit& u : m.optionUnits) {
    groups.push_back(Append(out, KLOptionUnitHeader{u.unitId, u.nameStringId, static_cast<WORD>(u.sources.size()), 0}));
    for (const Source& s : u.sources) Append(out, KLWordEntry{s.sourceId});
  }
  for (size_t g = 0; g < groups.size(); ++g) {
    Put16(out, groups[g] + offsetof(KLOptionUnitHeader, offSourceEntries), Offset(out.size()));
    for (const Source& s : m.optionUnits[g].sources) Append(out, SourceRecord(s));
  }

  setOffset(offsetof(LogPrinter, offDestinations), out.size());
  for (const NamedId& d : m.destinations) {
    KLDestination r{};
    r.destinationId = d.id;
    r.nameStringId = d.nameStringId;
    CopyName(r.kjlName, d.name);
    Append(out, r);
  }
  KLPanelRanges panel{m.panelRanges[0], m.panelRanges[1], m.panelRanges[2],
                      m.panelRanges[3], m.panelRanges[4], m.panelRanges[5]};
  setOffset(offsetof(LogPrinter, offPanelRanges), Append(out, panel));
  setOffset(offsetof(LogPrinter, offMemorySizes), out.size());
  for (uint32_t kb : m.memorySizes) Append(out, KLDwordEntry{kb});
  setOffset(offsetof(LogPrinter, offFormOverlays), out.size());
  for (uint16_t v : m.formOverlays) Append(out, KLWordEntry{v});
  setOffset(offsetof(LogPrinter, offPaperKinds), out.size());
  for (const NamedId& k : m.paperKinds) {
    KLPaperKind r{};
    r.kind = k.id;
    r.nameStringId = k.nameStringId;
    CopyName(r.name, k.name);
    Append(out, r);
  }
  if (!KLCheckLogPrinter(out.data(), static_cast<DWORD>(out.size()))) Fail("LogPrinter fails its own check");
  return out;
}

Bytes PaperTableRecord(const Model& m) {
  Bytes out;
  Append(out, static_cast<uint32_t>(m.papers.size()));
  Append(out, static_cast<uint16_t>(0));
  for (const Paper& p : m.papers) {
    KLPaperRecord r{};
    r.paperId = p.paperId;
    r.paperValue = p.paperValue;
    r.nameStringId = p.nameStringId;
    r.width = p.width;
    r.length = p.length;
    // Printable area: the paper in dots less the margins on both sides.
    r.printableWidth = static_cast<WORD>(Dots(p.width, m.baseResX) - m.margins[0] - m.margins[2]);
    r.printableLength = static_cast<WORD>(Dots(p.length, m.baseResY) - m.margins[1] - m.margins[3]);
    CopyName(r.kjlName, p.kjlName);
    CopyName(r.kplName, p.kplName);
    Append(out, r);
  }
  if (!KLCheckPaperTable(out.data(), static_cast<DWORD>(out.size()))) Fail("PaperTable fails its own check");
  return out;
}

Bytes ModelRangeRecord(const Model& m) {
  Bytes out;
  Append(out, KLModelRange{m.modelId, m.modelId, 1, m.modelId});
  return out;
}

Bytes SubstTableRecord(const SubstTable& t) {
  Bytes out;
  Append(out, static_cast<uint16_t>(t.pairs.size()));
  for (const auto& [face, font] : t.pairs) {
    KLSubstEntryA e{};
    CopyName(e.ttFace, face);
    CopyName(e.printerFont, font);
    Append(out, e);
  }
  return out;
}

namespace {
// One .rc string literal: ASCII as it stands, everything else as \x escapes of
// UTF-16 code units (llvm-rc reads the sources in one code page only).
std::string RcLiteral(const char* utf8) {
  std::string out = "L\"";
  const auto* s = reinterpret_cast<const unsigned char*>(utf8);
  for (size_t left = std::strlen(utf8); left > 0;) {
    uint32_t cp = 0;
    const size_t n = KLUtf8Decode(s, left, &cp);
    if (n == 0) Fail("string that is not valid UTF-8");
    if (cp > 0xFFFF) Fail("string outside the basic multilingual plane");
    s += n;
    left -= n;
    char buf[16];
    if (cp == '"') out += "\"\"";
    else if (cp == '\\') out += "\\\\";
    else if (cp >= 0x20 && cp < 0x7F) out += static_cast<char>(cp);
    else {
      std::snprintf(buf, sizeof buf, "\\x%04X", cp);
      out += buf;
    }
  }
  return out + "\"";
}
}  // namespace

std::string StringTableRc(const Model& m) {
  std::string rc = "// Written by klmodelgen: the string table of the sample model.\nSTRINGTABLE\n{\n";
  for (const String& s : m.strings) {
    rc += "  " + std::to_string(s.id) + ", " + RcLiteral(s.base) + "\n";
    rc += "  " + std::to_string(s.id + KL_MOTHERLANG_STRING_BASE) + ", " + RcLiteral(s.mother) + "\n";
  }
  return rc + "}\n";
}

}  // namespace klsample

// Summary and invariant checks of a printed spool file through the journal reader:
// SummariseSpoolFile, FormatSummary, PrintSummary.
#include "summary.h"

#include <algorithm>
#include <cstdio>

#include "reader.h"
#include "spoolwalk.h"

namespace klp {

namespace {

std::string Hex(size_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%zx", v);
  return buf;
}

// The check of one invariant, failing at its first offence.
struct Invariant {
  Check check;
  size_t seen = 0;
  void Offence(const std::string& what) {
    if (check.ok) check.detail = what;
    check.ok = false;
  }
};

}  // namespace

bool SummariseSpoolFile(const char* winPath, SpoolSummary* out, const PageSink& sink) {
  *out = SpoolSummary();
  // The run of records at hand: the last of out->perPage, or the sink's next.
  PageCounts run;
  bool inRun = false;
  Invariant refs{{"every negative body reference names an earlier body", true, ""}};
  Invariant docs{{"each start-document or reset record is one spooler buffer", true, ""}};
  Invariant blts{{"each BitBlt record ends a spooler buffer", true, ""}};

  // The file is walked a spooler page at a time, so that memory stays flat however
  // long the job: offsets below are the stream's (the piece's base added).
  klj::Reader reader;
  size_t lastEnd = 0, docStart = 0;
  auto visit = [&](const klj::Record& rec, const klj::SpoolPiece& piece) {
    const size_t at = piece.base + rec.offset;
    lastEnd = at + rec.size;
    if (!inRun || run.page != rec.page) {
      if (inRun && sink) sink(run);
      if (inRun && !sink) out->perPage.push_back(std::move(run));
      run = PageCounts();
      run.page = rec.page;
      inRun = true;
    }
    PageCounts& pc = run;
    ++pc.records;
    ++pc.kinds[rec.kind];
    ++out->kinds[rec.kind];
    if (rec.kind == KLJR_STARTDOC || rec.kind == KLJR_RESETPDEV) docStart = at;
    for (const klj::Body& b : rec.bodies) {
      if (b.ref >= 0 || !b.sideFile.empty()) continue;
      ++refs.seen;
      // Each start-document or reset record begins the object tables afresh.
      const bool known = b.definedPiece < piece.pieceBases.size();
      const size_t defined = known ? piece.pieceBases[b.definedPiece] + b.definedAt : 0;
      if (!known || defined >= at || defined < docStart)
        refs.Offence(std::string(klj::KindName(rec.kind)) + " at " + Hex(at) + ": " + b.field +
                     " reference to id " + std::to_string(b.id) + " names no earlier body");
    }
    // The spooler buffer that holds a piece offset: [begin, end) in the piece.
    auto chunkAt = [&](size_t offset, size_t* begin, size_t* end) {
      auto it = std::upper_bound(piece.chunkStarts.begin(), piece.chunkStarts.end(), offset);
      *begin = it == piece.chunkStarts.begin() ? 0 : *(it - 1);
      *end = it == piece.chunkStarts.end() ? piece.size : *it;
    };
    size_t begin, end;
    if (rec.kind == KLJR_STARTDOC || rec.kind == KLJR_RESETPDEV) {
      ++docs.seen;
      chunkAt(rec.offset, &begin, &end);
      if (begin != rec.offset || end != rec.offset + rec.size)
        docs.Offence(std::string(klj::KindName(rec.kind)) + " at " + Hex(at) + " (" + std::to_string(rec.size) +
                     " bytes) lies in the buffer " + Hex(piece.base + begin) + ".." + Hex(piece.base + end));
    }
    if (rec.kind == KLJR_BITBLT) {
      ++blts.seen;
      // A piece ends where a buffer ends.
      const size_t recEnd = rec.offset + rec.size;
      if (recEnd != piece.size && !std::binary_search(piece.chunkStarts.begin(), piece.chunkStarts.end(), recEnd))
        blts.Offence("BitBltRecord at " + Hex(at) + " ends at " + Hex(piece.base + recEnd) + ", inside a buffer");
    }
    return true;
  };
  klj::SpoolFileCounts counts;
  klj::Error error;
  const bool ok = klj::WalkSpoolFile(winPath, reader, visit, &counts, &error);
  if (inRun && sink) sink(run);
  if (inRun && !sink) out->perPage.push_back(std::move(run));
  if (!ok && error.status == klj::Status::BadContainer) {
    out->error = std::string(klj::StatusName(error.status)) + ": " + error.message;
    return false;
  }
  out->jobId = counts.jobId;
  out->fileChunks = counts.chunks;
  out->journalBytes = counts.bytes;
  out->spoolerPages = counts.pages;

  Invariant walk{{"the walk ends exactly at the end of the stream", true, ""}};
  if (!ok) {
    walk.Offence(std::string(klj::StatusName(error.status)) + ": " + error.message);
  } else if (lastEnd != counts.bytes) {
    walk.Offence("the last record ends at " + Hex(lastEnd) + " of " + Hex(counts.bytes) + " bytes");
  } else if (!reader.Finish()) {
    walk.Offence(std::string(klj::StatusName(reader.error().status)) + ": " + reader.error().message);
  } else {
    walk.check.detail = std::to_string(reader.records()) + " records, " + std::to_string(counts.bytes) + " bytes";
  }
  out->records = reader.records();
  out->pages = reader.pages();
  if (refs.check.ok) refs.check.detail = std::to_string(refs.seen) + " references";
  if (docs.check.ok) docs.check.detail = std::to_string(docs.seen) + " records";
  if (blts.check.ok) blts.check.detail = std::to_string(blts.seen) + " records";
  out->checks = {walk.check, refs.check, docs.check, blts.check};
  out->ok = std::all_of(out->checks.begin(), out->checks.end(), [](const Check& c) { return c.ok; });
  return out->ok;
}

namespace {

std::string FormatHead(const SpoolSummary& s) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "job %lu: %zu data buffers, %zu journal bytes, %zu spooler pages\n",
                static_cast<unsigned long>(s.jobId), s.fileChunks, s.journalBytes, s.spoolerPages);
  return buf;
}

std::string FormatRun(const PageCounts& pc) {
  std::string text;
  char buf[256];
  if (pc.page < 0) std::snprintf(buf, sizeof buf, "outside pages: %zu records:", pc.records);
  else std::snprintf(buf, sizeof buf, "page %ld: %zu records:", pc.page + 1, pc.records);
  text += buf;
  for (const auto& [kind, n] : pc.kinds) {
    const char* name = klj::KindName(kind);
    std::snprintf(buf, sizeof buf, " %zu %s", n, name ? name : "?");
    text += buf;
  }
  return text + "\n";
}

std::string FormatTail(const SpoolSummary& s) {
  std::string text;
  char buf[256];
  std::snprintf(buf, sizeof buf, "%zu records, %ld pages, %zu kinds of record\n", s.records, s.pages, s.kinds.size());
  text += buf;
  for (const Check& c : s.checks) text += std::string(c.ok ? "ok: " : "FAILED: ") + c.name + " (" + c.detail + ")\n";
  return text;
}

}  // namespace

std::string FormatSummary(const SpoolSummary& s) {
  if (!s.error.empty()) return "the spool file cannot be read: " + s.error + "\n";
  std::string text = FormatHead(s);
  for (const PageCounts& pc : s.perPage) text += FormatRun(pc);
  return text + FormatTail(s);
}

bool PrintSummary(const char* winPath, FILE* out) {
  SpoolSummary s;
  const bool ok = SummariseSpoolFile(winPath, &s, [](const PageCounts&) {});
  if (!s.error.empty()) {
    std::fputs(FormatSummary(s).c_str(), out);
    return ok;
  }
  std::fputs(FormatHead(s).c_str(), out);
  SpoolSummary again;
  const bool okAgain =
      SummariseSpoolFile(winPath, &again, [&](const PageCounts& pc) { std::fputs(FormatRun(pc).c_str(), out); });
  if (okAgain != ok || again.records != s.records) {
    std::fprintf(out, "the spool file cannot be read again%s%s\n", again.error.empty() ? "" : ": ",
                 again.error.c_str());
    return false;
  }
  std::fputs(FormatTail(s).c_str(), out);
  return ok;
}

}  // namespace klp

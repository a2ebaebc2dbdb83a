// The journal in a spool file: ReadSpoolFile (data chunks joined, buffer boundaries,
// page marks), FileOffset, WalkSpoolStream (the record walk with the framing the
// spooler-side hooks rely on) and WalkSpoolFile (the same walk, page by page).
#include "spoolwalk.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace klj {

namespace {

std::string Say(const char* fmt, size_t a, size_t b = 0) {
  char buf[200];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

bool SetError(Error* error, Status status, size_t offset, std::string message) {
  if (error) {
    error->status = status;
    error->piece = 0;
    error->offset = offset;
    error->message = Say("offset %zu (0x%zx): ", offset, offset) + message;
  }
  return false;
}

// Closes the platform's reader on every path.
struct SpoolHandle {
  HANDLE h;
  ~SpoolHandle() {
    if (h) KLSpoolFileClose(h);
  }
};

// The page marks of a spool file in order: pages numbered from 1, each ended before
// the next starts. Start and End take a mark (false, through error, out of order);
// Finish checks the reader ended cleanly (next: the file offset past the last chunk)
// outside a page.
struct PageMarks {
  bool inPage = false;
  DWORD lastPage = 0;

  bool Start(const KL_SPOOL_CHUNK& chunk, Error* error) {
    if (inPage)
      return SetError(error, Status::BadContainer, chunk.Offset,
                      Say("page %zu starts inside page %zu", chunk.Page, lastPage));
    if (chunk.Page != lastPage + 1)
      return SetError(error, Status::BadContainer, chunk.Offset,
                      Say("page %zu starts after page %zu", chunk.Page, lastPage));
    inPage = true;
    lastPage = chunk.Page;
    return true;
  }
  bool End(const KL_SPOOL_CHUNK& chunk, Error* error) {
    if (!inPage || chunk.Page != lastPage)
      return SetError(error, Status::BadContainer, chunk.Offset,
                      Say("end mark of page %zu, but the open page is %zu", chunk.Page, inPage ? lastPage : 0));
    inPage = false;
    return true;
  }
  bool Finish(size_t next, Error* error) const {
    if (GetLastError() != ERROR_NO_MORE_ITEMS)
      return SetError(error, Status::BadContainer, next ? next : 16,
                      "damaged chunk: its header is cut or its length runs past the end of the file");
    if (inPage)
      return SetError(error, Status::BadContainer, next, Say("the file ends inside page %zu", lastPage));
    return true;
  }
};

// The failure of KLSpoolFileOpen, told apart: a damaged header or another error.
bool OpenFailed(Error* error) {
  DWORD e = GetLastError();
  return SetError(error, Status::BadContainer, 0,
                  e == ERROR_INVALID_DATA ? std::string("not a spool file (its header is damaged)")
                                          : Say("the spool file cannot be read (error %zu)", e));
}

}  // namespace

bool ReadSpoolFile(const char* winPath, SpoolStream* out, Error* error) {
  *out = SpoolStream();
  SpoolHandle file{KLSpoolFileOpen(winPath, &out->jobId)};
  if (!file.h) return OpenFailed(error);
  KL_SPOOL_CHUNK chunk;
  size_t next = 0;      // file offset just past the last chunk read
  PageMarks marks;
  while (KLSpoolFileReadChunk(file.h, &chunk)) {
    next = static_cast<size_t>(chunk.Offset) + 8 + chunk.cbData;
    switch (chunk.Tag) {
      case KL_SPOOL_CHUNK_DATA:
        if (chunk.cbData == 0) break;  // an empty write leaves no buffer to take apart
        out->chunkStarts.push_back(out->data.size());
        out->chunkFileOffsets.push_back(static_cast<size_t>(chunk.Offset) + 8);
        out->data.insert(out->data.end(), chunk.pData, chunk.pData + chunk.cbData);
        break;
      case KL_SPOOL_CHUNK_PAGE_START:
        if (!marks.Start(chunk, error)) return false;
        out->pages.push_back({chunk.Page, out->data.size(), out->data.size()});
        break;
      case KL_SPOOL_CHUNK_PAGE_END:
        if (!marks.End(chunk, error)) return false;
        out->pages.back().end = out->data.size();
        break;
      default:
        ++out->reservedChunks;
        break;
    }
  }
  return marks.Finish(next, error);
}

size_t FileOffset(const SpoolStream& s, size_t streamOffset) {
  if (s.chunkStarts.empty()) return 0;
  auto it = std::upper_bound(s.chunkStarts.begin(), s.chunkStarts.end(), streamOffset);
  size_t i = static_cast<size_t>(it - s.chunkStarts.begin()) - (it == s.chunkStarts.begin() ? 0 : 1);
  return s.chunkFileOffsets[i] + (streamOffset - s.chunkStarts[i]);
}

bool WalkSpoolStream(const SpoolStream& s, Reader& reader, const Visitor& visit, Error* error) {
  // The spooler page holding [begin, end) of the stream: its index, -1 outside every
  // page, -2 when the range crosses a page mark. A page's own range is
  // [start, end); a mark between two chunks lies between their bytes.
  auto pageOf = [&](size_t begin, size_t end) -> long {
    auto it = std::upper_bound(s.pages.begin(), s.pages.end(), begin,
                               [](size_t v, const SpoolStream::Page& p) { return v < p.start; });
    // A record at a page's start offset begins after the start mark.
    if (it == s.pages.begin()) return end <= (s.pages.empty() ? end : s.pages.front().start) ? -1 : -2;
    const SpoolStream::Page& p = *(it - 1);
    long index = static_cast<long>(it - s.pages.begin()) - 1;
    if (begin >= p.end) {  // after this page's end mark: outside, unless it runs into the next page
      return (it == s.pages.end() || end <= it->start) ? -1 : -2;
    }
    return end <= p.end ? index : -2;
  };
  Error framing;
  long journalPage = -1, spoolerPage = -1;
  auto check = [&](const Record& rec) {
    if (rec.kind == 0) return visit(rec);
    long sp = pageOf(rec.offset, rec.offset + rec.size);
    const char* name = KindName(rec.kind);
    if ((rec.kind == KLJR_STARTDOC || rec.kind == KLJR_RESETPDEV) && sp != -1) {
      SetError(&framing, Status::BadFraming, rec.offset, std::string(name) + " inside a spooler page");
      return false;
    }
    if (rec.page >= 0) {
      if (rec.page != journalPage) {
        journalPage = rec.page;
        spoolerPage = sp;
      }
      if (sp < 0 || sp != spoolerPage) {
        SetError(&framing, Status::BadFraming, rec.offset,
                 name + Say(" of journal page %zu does not lie in the spooler page of its start record",
                            static_cast<size_t>(rec.page)));
        return false;
      }
    }
    return visit(rec);
  };
  bool ok = reader.Walk(s.data.data(), s.data.size(), check, &s.chunkStarts);
  if (framing.status != Status::Ok) {
    if (error) *error = framing;
    return false;
  }
  if (!ok && error) *error = reader.error();
  return ok;
}

bool WalkSpoolFile(const char* winPath, Reader& reader, const PieceVisitor& visit, SpoolFileCounts* counts,
                   Error* error) {
  *counts = SpoolFileCounts();
  SpoolHandle file{KLSpoolFileOpen(winPath, &counts->jobId)};
  if (!file.h) return OpenFailed(error);
  SpoolPiece piece;
  std::vector<BYTE> data;
  Error framing;
  long journalPage = -1, spoolerPage = -1;
  bool stopped = false;
  auto check = [&](const Record& rec) {
    if (rec.kind == 0) return visit(rec, piece);
    const size_t at = piece.base + rec.offset;
    const char* name = KindName(rec.kind);
    if ((rec.kind == KLJR_STARTDOC || rec.kind == KLJR_RESETPDEV) && piece.spoolerPage != -1) {
      SetError(&framing, Status::BadFraming, at, std::string(name) + " inside a spooler page");
      return false;
    }
    if (rec.page >= 0) {
      if (rec.page != journalPage) {
        journalPage = rec.page;
        spoolerPage = piece.spoolerPage;
      }
      if (piece.spoolerPage < 0 || piece.spoolerPage != spoolerPage) {
        SetError(&framing, Status::BadFraming, at,
                 name + Say(" of journal page %zu does not lie in the spooler page of its start record",
                            static_cast<size_t>(rec.page)));
        return false;
      }
    }
    if (!visit(rec, piece)) stopped = true;
    return !stopped;
  };
  // Walks the piece gathered so far (atMark: a page mark ends it); the next one
  // begins after it.
  auto walk = [&](bool atMark) {
    if (data.empty()) return true;
    piece.size = data.size();
    piece.pieceBases.push_back(piece.base);
    bool ok = reader.Walk(data.data(), data.size(), check, &piece.chunkStarts);
    if (framing.status != Status::Ok) {
      if (error) *error = framing;
      return false;
    }
    if (!ok) {
      const Error& e = reader.error();
      if (atMark && (e.status == Status::Truncated || e.status == Status::PastEnd))
        return SetError(error, Status::BadFraming, piece.base + e.offset, "a record crosses a page mark");
      if (error) {
        // The reader's offsets are the piece's: give the stream's.
        *error = e;
        const size_t at = piece.base + error->offset;
        const size_t cut = error->message.find(": ");
        error->message = Say("offset %zu (0x%zx): ", at, at) +
                         (cut == std::string::npos ? error->message : error->message.substr(cut + 2));
        error->offset = at;
        error->piece = 0;
      }
      return false;
    }
    piece.base += data.size();
    data.clear();
    piece.chunkStarts.clear();
    return true;
  };

  KL_SPOOL_CHUNK chunk;
  size_t next = 0;
  PageMarks marks;
  while (!stopped && KLSpoolFileReadChunk(file.h, &chunk)) {
    next = static_cast<size_t>(chunk.Offset) + 8 + chunk.cbData;
    switch (chunk.Tag) {
      case KL_SPOOL_CHUNK_DATA:
        if (chunk.cbData == 0) break;
        ++counts->chunks;
        counts->bytes += chunk.cbData;
        piece.chunkStarts.push_back(data.size());
        data.insert(data.end(), chunk.pData, chunk.pData + chunk.cbData);
        break;
      case KL_SPOOL_CHUNK_PAGE_START:
        if (!marks.Start(chunk, error) || !walk(true)) return false;
        piece.spoolerPage = static_cast<long>(counts->pages++);
        break;
      case KL_SPOOL_CHUNK_PAGE_END:
        if (!marks.End(chunk, error) || !walk(true)) return false;
        piece.spoolerPage = -1;
        break;
      default:
        break;
    }
  }
  if (stopped) return true;
  return marks.Finish(next, error) && walk(false);
}

}  // namespace klj

// The spool-file reader: KLSpoolFileOpen, KLSpoolFileReadChunk, KLSpoolFileRewind,
// KLSpoolFileClose. Every length is checked against the bytes the file holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "spool_internal.h"
#include "kl/bytes.h"

namespace kl::spool {
namespace {

// Reads the file chunk by chunk, so that a long job is never held in memory whole:
// only the chunk at hand is.
struct SpoolReader : Object {
  SpoolReader() : Object(Kind::Other) {}
  ~SpoolReader() override {
    // The descriptor starts at -1, so a reader dropped before its file was opened closes nothing,
    // while each later failure in KLSpoolFileOpen gives the descriptor back here.
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  uint64_t size = 0;    // the file's size when opened
  uint64_t first = 0;   // offset of the first chunk
  // Offset of the next chunk's header. It moves on only after a chunk has been read whole.
  uint64_t at = 0;
  // Set by a malformed chunk, since without a sound length the next header can't be found; reads
  // then fail until the reader is set back to the first chunk.
  bool broken = false;
  std::string chunk;    // the data of the last chunk read
};

DWORD U32(const BYTE* p) { return KLReadU32(p); }

// Reads n bytes at the offset; false with the error set.
bool ReadAt(int fd, uint64_t offset, void* out, size_t n) {
  BYTE* p = static_cast<BYTE*>(out);
  while (n > 0) {
    // pread takes its own offset and may return fewer bytes than asked, hence the loop. A return
    // of 0 means the file ended before n bytes, for instance because it shrank after it was
    // opened.
    ssize_t got = pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Fail(got < 0 ? kl::ErrorFromErrno(errno) : ERROR_HANDLE_EOF, false);
    p += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// The reader behind h; readers are Kind::Other objects, told apart by type.
std::shared_ptr<SpoolReader> GetReader(HANDLE h) {
  auto o = GetObject(h, Kind::Other);
  auto r = std::dynamic_pointer_cast<SpoolReader>(o);
  if (!r) return Fail(ERROR_INVALID_HANDLE, std::shared_ptr<SpoolReader>());
  return r;
}

}  // namespace

// Walks the headers alone, skipping the data, and wants the end mark as the very last chunk: one
// followed by anything else doesn't count. It also puts the reader back at the first chunk, so
// reading can start right after it.
bool SpoolFileComplete(HANDLE hSpool) {
  auto r = GetReader(hSpool);
  if (!r) return false;
  r->at = r->first;
  r->broken = false;
  DWORD lastTag = 0;
  for (uint64_t at = r->first; at < r->size;) {
    BYTE head[8];
    const uint64_t left = r->size - at;
    if (left < 8) return Fail(ERROR_INVALID_DATA, false);
    if (!ReadAt(r->fd, at, head, sizeof head)) return false;
    lastTag = U32(head);
    const DWORD len = U32(head + 4);
    const bool isMark = lastTag == KL_SPOOL_CHUNK_PAGE_START || lastTag == KL_SPOOL_CHUNK_PAGE_END;
    // The 8 is taken from left, known to be at least 8, and not added to len: 0xFFFFFFF8 + 8 would
    // wrap to 0 in 32 bits and pass. The offset limit exists because KL_SPOOL_CHUNK reports
    // offsets as a DWORD.
    if (len > left - 8 || (isMark && len != 4) || at > 0xFFFFFFFFu) return Fail(ERROR_INVALID_DATA, false);
    at += 8 + static_cast<uint64_t>(len);
  }
  return lastTag == KL_SPOOL_CHUNK_DOC_END ? true : Fail(ERROR_INVALID_DATA, false);
}

}  // namespace kl::spool

using kl::Fail;
using namespace kl::spool;

KLAPI HANDLE KLSpoolFileOpen(LPCSTR pSpoolFile, LPDWORD pJobId) noexcept try {
  if (!pSpoolFile) return Fail(ERROR_INVALID_PARAMETER, static_cast<HANDLE>(nullptr));
  std::string host;
  if (!kl::HostPath(pSpoolFile, &host)) return Fail(ERROR_INVALID_NAME, static_cast<HANDLE>(nullptr));
  auto r = std::make_shared<SpoolReader>();
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return Fail(ERROR_FILE_NOT_FOUND, static_cast<HANDLE>(nullptr));
  r->fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  // The size and type are taken again from the open descriptor, so they belong to the file being
  // read even if the path was replaced after stat.
  if (r->fd < 0 || fstat(r->fd, &st) != 0) return Fail(kl::ErrorFromErrno(errno), static_cast<HANDLE>(nullptr));
  if (!S_ISREG(st.st_mode)) return Fail(ERROR_INVALID_DATA, static_cast<HANDLE>(nullptr));
  r->size = static_cast<uint64_t>(st.st_size);
  BYTE head[16];
  if (r->size < 16) return Fail(ERROR_INVALID_DATA, static_cast<HANDLE>(nullptr));
  if (!ReadAt(r->fd, 0, head, sizeof head)) return nullptr;
  if (U32(head) != KL_SPOOL_FILE_MAGIC) return Fail(ERROR_INVALID_DATA, static_cast<HANDLE>(nullptr));
  const WORD version = KLReadU16(head + 4), size = KLReadU16(head + 6);
  // The header states its own length, and chunks start there, so a longer header is accepted and
  // its extra bytes skipped. A length equal to the file size gives a spool file without chunks.
  if (version != 1 || size < 16 || size > r->size) return Fail(ERROR_INVALID_DATA, static_cast<HANDLE>(nullptr));
  if (pJobId) *pJobId = U32(head + 8);
  r->first = r->at = size;
  return kl::NewHandle(r);
} KL_CATCH(nullptr)

KLAPI BOOL KLSpoolFileReadChunk(HANDLE hSpool, KL_SPOOL_CHUNK* pChunk) noexcept try {
  auto r = GetReader(hSpool);
  if (!r) return FALSE;
  if (!pChunk) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (r->broken) return Fail(ERROR_INVALID_DATA, FALSE);
  // Only an exact hit on the file's size is a regular end; 1 to 7 bytes left over are a cut header
  // and count as damage below.
  if (r->at == r->size) return Fail(ERROR_NO_MORE_ITEMS, FALSE);
  const uint64_t left = r->size - r->at;
  BYTE head[12] = {};
  if (left >= 8 && !ReadAt(r->fd, r->at, head, 8)) return FALSE;
  DWORD tag = left >= 8 ? U32(head) : 0, len = left >= 8 ? U32(head + 4) : 0;
  bool isMark = tag == KL_SPOOL_CHUNK_PAGE_START || tag == KL_SPOOL_CHUNK_PAGE_END;
  if (left < 8 || len > left - 8 || (isMark && len != 4) || r->at > 0xFFFFFFFFu) {
    r->broken = true;
    return Fail(ERROR_INVALID_DATA, FALSE);
  }
  r->chunk.resize(len);  // out of memory: the entry's one catch below
  // A failed read leaves the position and the broken flag as they were, so the same chunk can be
  // asked for again.
  if (len && !ReadAt(r->fd, r->at + 8, r->chunk.data(), len)) return FALSE;
  pChunk->Tag = tag;
  pChunk->cbData = len;
  // Points into the reader's own buffer: the bytes last until the next read replaces them or the
  // reader is destroyed.
  pChunk->pData = reinterpret_cast<const BYTE*>(r->chunk.data());
  pChunk->Offset = static_cast<DWORD>(r->at);
  // A mark's data is its page number; the length check above made sure that exactly 4 bytes are
  // there.
  pChunk->Page = isMark ? U32(reinterpret_cast<const BYTE*>(r->chunk.data())) : 0;
  r->at += 8 + static_cast<uint64_t>(len);
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL KLSpoolFileRewind(HANDLE hSpool) noexcept try {
  auto r = GetReader(hSpool);
  if (!r) return FALSE;
  r->at = r->first;
  r->broken = false;
  return TRUE;
} KL_CATCH(FALSE)

KLAPI BOOL KLSpoolFileClose(HANDLE hSpool) noexcept try {
  // The type is checked first, so a handle to some other kind of object is refused and not closed.
  if (!GetReader(hSpool)) return FALSE;
  return kl::CloseObjectHandle(hSpool) ? TRUE : FALSE;
} KL_CATCH(FALSE)

// The spool-file reader: KLSpoolFileOpen, KLSpoolFileReadChunk, KLSpoolFileRewind,
// KLSpoolFileClose. Every length is checked against the bytes the file holds.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "spool_internal.h"
#include "kl/bytes.h"

namespace kl::spool {
namespace {

struct SpoolReader : Object {
  SpoolReader() : Object(Kind::Other) {}
  std::string bytes;
  size_t first = 0;  // offset of the first chunk
  size_t at = 0;
  bool broken = false;
};

DWORD U32(const std::string& b, size_t at) { return KLReadU32(b.data() + at); }

// The reader behind h; readers are Kind::Other objects, told apart by type.
std::shared_ptr<SpoolReader> GetReader(HANDLE h) {
  auto o = GetObject(h, Kind::Other);
  auto r = std::dynamic_pointer_cast<SpoolReader>(o);
  if (!r) return Fail(ERROR_INVALID_HANDLE, std::shared_ptr<SpoolReader>());
  return r;
}

}  // namespace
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
  if (!ReadAll(host, &r->bytes)) return Fail(kl::ErrorFromErrno(errno), static_cast<HANDLE>(nullptr));
  const std::string& b = r->bytes;
  if (b.size() < 16 || U32(b, 0) != KL_SPOOL_FILE_MAGIC) return Fail(ERROR_INVALID_DATA, static_cast<HANDLE>(nullptr));
  WORD version, size;
  std::memcpy(&version, b.data() + 4, 2);
  std::memcpy(&size, b.data() + 6, 2);
  if (version != 1 || size < 16 || size > b.size()) return Fail(ERROR_INVALID_DATA, static_cast<HANDLE>(nullptr));
  if (pJobId) *pJobId = U32(b, 8);
  r->first = r->at = size;
  return kl::NewHandle(r);
} KL_CATCH(nullptr)

KLAPI BOOL KLSpoolFileReadChunk(HANDLE hSpool, KL_SPOOL_CHUNK* pChunk) noexcept try {
  auto r = GetReader(hSpool);
  if (!r) return FALSE;
  if (!pChunk) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const std::string& b = r->bytes;
  if (r->broken) return Fail(ERROR_INVALID_DATA, FALSE);
  if (r->at == b.size()) return Fail(ERROR_NO_MORE_ITEMS, FALSE);
  size_t left = b.size() - r->at;
  DWORD tag = left >= 8 ? U32(b, r->at) : 0, len = left >= 8 ? U32(b, r->at + 4) : 0;
  bool isMark = tag == KL_SPOOL_CHUNK_PAGE_START || tag == KL_SPOOL_CHUNK_PAGE_END;
  if (left < 8 || len > left - 8 || (isMark && len != 4)) {
    r->broken = true;
    return Fail(ERROR_INVALID_DATA, FALSE);
  }
  pChunk->Tag = tag;
  pChunk->cbData = len;
  pChunk->pData = reinterpret_cast<const BYTE*>(b.data()) + r->at + 8;
  pChunk->Offset = static_cast<DWORD>(r->at);
  pChunk->Page = isMark ? U32(b, r->at + 8) : 0;
  r->at += 8 + static_cast<size_t>(len);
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
  if (!GetReader(hSpool)) return FALSE;
  return kl::CloseObjectHandle(hSpool) ? TRUE : FALSE;
} KL_CATCH(FALSE)

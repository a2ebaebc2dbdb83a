// What the spooler's files share: the printer handle object, the printer's stored
// description, file helpers and the buffer packer of the size-query protocol.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "klcore/core.h"
#include "klwin/spool.h"

namespace kl::spool {

// Write-fault setting of a printer or a handle (KLTestSetPrinterWriteFault).
struct Fault {
  DWORD mode = KL_WRITEFAULT_NONE;
  DWORD n = 0;
  DWORD calls = 0;  // writes let through since the setting
};

// An open job: its output target and its spool file (both host descriptors).
struct Job {
  ~Job();
  DWORD id = 0;
  int outFd = -1;
  int spoolFd = -1;
  std::string spoolWin;
  DWORD pages = 0;
  unsigned long long spoolBytes = 0;  // the spool file's size so far
};

struct PrinterObject : Object {
  PrinterObject() : Object(Kind::Printer) {}
  bool server = false;
  std::u16string name;
  std::string dirWin;                 // the printer's folder, Windows path, no trailing '\'
  std::u16string datatype;            // default of the handle's jobs (may be empty)
  std::mutex lock;                    // guards everything below
  std::unique_ptr<Job> job;
  std::string lastSpoolWin;
  bool hasFault = false;
  Fault fault;
};

// The printer behind a handle; the server handle only when allowServer. nullptr
// with ERROR_INVALID_HANDLE otherwise.
[[nodiscard]] std::shared_ptr<PrinterObject> GetPrinter(HANDLE h, bool allowServer);

// The stored description of a printer (printer.ini).
struct PrinterConfig {
  std::u16string name, share, port, driver, comment, location, sepFile, printProcessor, datatype, parameters;
  DWORD attributes = 0, priority = 1;
  std::u16string driverName, environment, driverPath, dataFile, configFile;
  DWORD version = 2;
};
[[nodiscard]] bool LoadConfig(const std::string& dirWin, PrinterConfig* cfg);

constexpr const char* kSpoolDir = "C:\\WINNT\\system32\\spool";

// Host path of a Windows path, folders created on the way when makeParents.
[[nodiscard]] bool HostOf(const std::string& win, std::string* host, bool makeParents = false);
[[nodiscard]] bool ReadAll(const std::string& host, std::string* data);
// Writes a file anew through a temporary file and a rename, so readers in other
// processes see the old or the new whole file. false with the error set.
[[nodiscard]] bool WriteAllAtomic(const std::string& host, const std::string& data);
// Writes every byte (EINTR and short writes handled).
[[nodiscard]] bool WriteFd(int fd, const void* data, size_t n);

// Holds a lock on the lock file at hostPath (created when missing) across
// processes while alive: shared for readers, exclusive for writers. The spooler's
// stored files are read and rewritten whole under it.
class FileLock {
 public:
  FileLock(const std::string& hostPath, bool exclusive);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// The little-endian u32 at byte at of a stored file; false when the file ends first.
[[nodiscard]] bool ReadU32(const std::string& file, size_t at, DWORD* v);

// Case-insensitive key of a name (printer, value, form).
std::u16string FoldName(const std::u16string& s);

// Lays out a structure and its strings in a caller's buffer in two passes: the
// first (no buffer) measures, the second writes. Offsets are aligned so every
// field lands on its natural boundary.
class Packer {
 public:
  Packer(BYTE* base, DWORD cap) : base_(base), cap_(cap) {}
  // Room for n bytes at the given alignment; nullptr while measuring.
  void* Take(size_t n, size_t align) {
    pos_ = (pos_ + align - 1) / align * align;
    void* p = nullptr;
    if (base_) {
      // The writing pass repeats the measured one, so this never fires; it stays
      // as the last guard of the caller's buffer.
      if (pos_ + n > cap_) std::abort();
      p = base_ + pos_;
    }
    pos_ += n;
    return p;
  }
  LPWSTR Str(const std::u16string& s) {
    auto* p = static_cast<LPWSTR>(Take((s.size() + 1) * 2, 2));
    if (p) {
      std::copy(s.begin(), s.end(), p);
      p[s.size()] = 0;
    }
    return p;
  }
  LPSTR StrA(const std::u16string& s);
  // The string as the structure being packed holds it: wide or ANSI.
  template <bool Wide>
  auto StrAs(const std::u16string& s) {
    if constexpr (Wide) return Str(s);
    else return StrA(s);
  }
  size_t Size() const { return pos_; }

 private:
  BYTE* base_;
  DWORD cap_;
  size_t pos_ = 0;
};

// Runs fill(packer) once to measure; when cbBuf is large enough runs it again into
// the buffer. Implements the exact size protocol (*pcbNeeded, then
// ERROR_INSUFFICIENT_BUFFER).
template <class F>
[[nodiscard]] BOOL PackOut(BYTE* buf, DWORD cbBuf, LPDWORD pcbNeeded, F fill) {
  Packer measure(nullptr, 0);
  fill(measure);
  size_t need = measure.Size();
  if (pcbNeeded) *pcbNeeded = static_cast<DWORD>(need);
  if (need > cbBuf || !buf) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  Packer out(buf, cbBuf);
  fill(out);
  return TRUE;
}

// DEVMODEA of a DEVMODEW (dmSize + dmDriverExtra bytes): the two names through
// the ANSI code page, the other public fields as they are, then the private bytes.
std::string DevmodeToAnsi(const std::string& w);
// DEVMODEW of a DEVMODEA (dmSize + dmDriverExtra bytes), the inverse.
std::string DevmodeToWide(const std::string& a);

// Tells the printer's interface library of an event (DrvPrinterEvent): 1 when it
// answered TRUE, 0 when it answered FALSE, -1 when the printer, its configuration
// file or the entry is missing (the error set in both failures).
int PrinterEvent(const std::u16string& name, int event, DWORD flags);

// Starts the despooler's output job on a printer handle: datatype RAW, written to
// the printer's port, no spool or shadow file. The job id, 0 on failure.
DWORD StartDespoolJob(HANDLE h, const std::u16string& doc);

// Walks the chunk headers of an open spool file (KLSpoolFileOpen) and rewinds it:
// true when every chunk is whole and the last is the document end. FALSE with
// ERROR_INVALID_DATA for a damaged or cut-short file, or with the read error.
[[nodiscard]] bool SpoolFileComplete(HANDLE hSpool);

// The write-fault decision for one write of cb bytes: false = the write fails;
// otherwise *take is what the write accepts.
[[nodiscard]] bool ApplyFault(PrinterObject& p, DWORD cb, DWORD* take);

}  // namespace kl::spool

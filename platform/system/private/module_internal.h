// What the loader shares with the resource functions: the module record behind an
// HMODULE and the loader lock that keeps it alive while it is read.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>

#include "klwin/exports.h"
#include "klwin/types.h"
#include "pe.h"

namespace kl {

// One loaded file. An HMODULE (and an engine image or module handle) is the
// address of its record.
struct Module {
  enum class Kind {
    Main,   // the program itself
    Image,  // an ELF module opened with dlopen
    Data,   // a file mapped read-only as data (PE resource DLLs and any engine module)
  };
  Kind kind = Kind::Data;
  int refs = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string hostPath;
  std::string winPath;
  bool listed = false;   // found by GetModuleHandle (loaded other than as a data file)
  bool entryDone = false;  // process attach succeeded: detach is due on unload

  // Image
  void* dl = nullptr;
  const KLExportEntry* exports = nullptr;
  KLDllEntryProc entry = nullptr;

  // Data
  const BYTE* base = nullptr;
  size_t size = 0;
  bool isPe = false;
  pe::Image pe;
};

// Held while a record is looked up and read; DllEntryPoint runs under it too, so
// it is recursive (an entry point may load other modules).
std::unique_lock<std::recursive_mutex> LockLoader();

// The record of h (NULL: the main program) if h is a loaded module; nullptr with
// ERROR_MOD_NOT_FOUND otherwise. Call with the loader lock held.
[[nodiscard]] Module* FindModule(HMODULE h);
// The loaded data module whose mapping holds the bytes [p, p + len); nullptr when
// none does. Call with the loader lock held.
[[nodiscard]] Module* ModuleHolding(const void* p, size_t len);

}  // namespace kl

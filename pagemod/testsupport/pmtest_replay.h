// The page-file replay of the fuzz targets that drive page modules through the job
// controller (no test framework here): the page file written, sent twice through the
// controller's page entry, the job ended, and every page file checked gone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

#include "entries.h"

namespace pmtest {

// Writes bytes as the page file C:\F.PG; aborts when it cannot.
inline void WritePageFile(const uint8_t* data, size_t size) {
  HANDLE page = CreateFileA("C:\\F.PG", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (page == INVALID_HANDLE_VALUE) std::abort();
  DWORD written = 0;
  if (size > 0 && !WriteFile(page, data, static_cast<DWORD>(size), &written, nullptr)) std::abort();
  CloseHandle(page);
}

// Sends two copies of C:\F.PG to the job (each deleted by the controller), ends the
// job and aborts when a page file is left behind.
inline void ReplayTwiceAndEnd(JobContext* job) {
  for (int k = 0; k < 2; ++k) {
    const std::string name = "C:\\F" + std::to_string(k) + ".PG";
    if (!CopyFileA("C:\\F.PG", name.c_str(), FALSE)) std::abort();
    (void)jc::SendPage(job, name.c_str(), 1);
  }
  (void)jc::EndDoc(job);
  DeleteFileA("C:\\F.PG");
  for (int k = 0; k < 2; ++k) {
    const std::string name = "C:\\F" + std::to_string(k) + ".PG";
    if (GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES) {
      std::fprintf(stderr, "page file %s left behind\n", name.c_str());
      std::abort();
    }
  }
}

}  // namespace pmtest

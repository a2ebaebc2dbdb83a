// The job-language generator's interface, included by the generator (klcpreamble)
// and by every module that brackets a job with job-language lines: the parameter
// block KjlDocParams, the two entries' prototypes and pointer types, and the export
// ordinals.
#pragma once

#include <cstddef>

#include "kl/klout.h"
#include "klwin/types.h"

struct JobSettings;
struct LogPrinter;
struct PaperTable;

// The only argument of both entries. Every byte goes through the two routines, each
// called with `user` first; callers pass their OutputChannel and its own Printf and
// WriteStr. The LogPrinter and the PaperTable are KLGetResource blocks (their sizes
// are read from the allocator); the end entry reads neither.
struct KjlDocParams {
  OutputChannel* user;
  JobSettings* job;  // the JobSettings (a JobContext starts with its copy)
  KLOUTPrintfProc printf;
  KLOUTWriteStrProc writeStr;
  const LogPrinter* logPrinter;  // NULL allowed for the end entry
  const PaperTable* paperTable;  // NULL allowed for the end entry
  WORD formNumber;               // printer-resident form overlay, KJL_NO_FORM = none
};
static_assert(sizeof(KjlDocParams) == 28);
static_assert(offsetof(KjlDocParams, user) == 0 && offsetof(KjlDocParams, job) == 4);
static_assert(offsetof(KjlDocParams, printf) == 8 && offsetof(KjlDocParams, writeStr) == 12);
static_assert(offsetof(KjlDocParams, logPrinter) == 16 && offsetof(KjlDocParams, paperTable) == 20);
static_assert(offsetof(KjlDocParams, formNumber) == 24);

#define KJL_NO_FORM 0xFFFFu

extern "C" {
// Writes the start of the job: the start, job, language and option lines and the
// end-of-setup line. Nothing in form mode 2. 1, or 0 for a block without its job
// record or routines (nothing is written then).
typedef DWORD (*SendKJLInitDocCommandsProc)(KjlDocParams* params);
// Writes the end of the job (reads only user, job and writeStr); as above.
typedef DWORD (*SendKJLEndDocCommandsProc)(KjlDocParams* params);
}

// Export ordinals of klcpreamble; the names are the entries' own.
#define KJL_ORD_SEND_INIT_DOC 1
#define KJL_ORD_SEND_END_DOC 2
#define KJL_ORD_DLL_ENTRY 100
#define KJL_NAME_SEND_INIT_DOC "SendKJLInitDocCommands"
#define KJL_NAME_SEND_END_DOC "SendKJLEndDocCommands"

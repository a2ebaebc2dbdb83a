// The job controller's entries as the exports call them.
#pragma once

#include "kl/jobctx.h"

namespace jc {

JobContext* StartDoc(const JobSettings* settings, const BYTE* extra, OutputChannel* channel);
BOOL SendPage(JobContext* job, const char* path, DWORD del);
BOOL EndDoc(JobContext* job);
BOOL AbortDoc(JobContext* job);

}  // namespace jc

// What the band output module's files share: the job object and the entries.
#pragma once

#include <windows.h>

#include "kl/bands.h"
#include "kl/jobsettings.h"
#include "kl/klout.h"

// The GS byte that opens every page command; templates are GS "text".
#define GS "\x1D"

struct OutputJob {
  OutputChannel* channel;
  OutputChannel* ops;  // the same channel, through which its operations are reached
  WORD unitSelector;   // always 0
  HMODULE kjlModule;
  HMODULE compressModule;  // held for the job; none of its entries is called
  BYTE settings[sizeof(JobSettings)];
  DWORD pages;
};

extern "C" {
DWORD CopyModuleName(WORD key, WORD type, char* buffer, DWORD size, const char* dataFile);
DWORD GetModuleData();
WORD GetModuleStr(DWORD a, DWORD b);
LONG InitJob(OutputJob** out, const void* settings, OutputChannel* channel);
LONG InitPage(OutputJob* job, void* ignored);
LONG BandOut(OutputJob* job, const RECT* drawn, const BandBuffer* buffer, DWORD ignored, const RECT* window,
             const BandHeader* header);
LONG NextPage(OutputJob* job);
LONG DestroyJob(OutputJob* job);
LONG ResetJob(DWORD a, DWORD b, DWORD c);
UINT_PTR CreateStruct(DWORD kind, void* job, const char* dataFile, DWORD a, DWORD b, OutputChannel* channel);
DWORD DestroyStruct(DWORD kind, void* structure);
BOOL DllEntryPoint(HINSTANCE hinst, DWORD reason, LPVOID reserved);
}

namespace bands {
// The KPL job setup of InitJob (paper, orientation, units, colour mode).
void JobSetup(OutputJob* job, const LogPrinter* lp, const PaperTable* pt);
}  // namespace bands

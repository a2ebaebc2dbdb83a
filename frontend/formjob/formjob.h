// Form-overlay jobs: the FrmPInfo block a job's settings give, its paper records, the
// zoom rule, and the cancel call of a failed registration.
#pragma once

#include <windows.h>

#include "kl/frmpinfo.h"
#include "kl/jobsettings.h"
#include "klmodel.h"

namespace formjob {

// The zoom of a job in percent: with the zoom bit the combined zoom of x and y,
// clamped to 50..200; without it the x zoom as it is.
WORD FormZoom(const JobSettings& js);

// The record of a paper from the model's records; 0 when a paper record is missing.
// Margins are dots at the model's base resolution; a printable size below 0 is 0.
BOOL FillPaperRecord(WORD paperId, const JobSettings& js, const LogPrinter& lp, const PaperTable* pt,
                     FrmPaperRecord* rec);

// The record of a paper, reading the model's resource module named by the job's data
// file; 0 with *message 505 when the module or a record is missing.
BOOL SetPaperInfo(WORD paperId, const JobSettings& js, FrmPaperRecord* rec, DWORD* message);

// Every field of the block from the settings and the model's records (records
// already read); 0 when a paper record fails.
BOOL FillFrmPInfo(const JobSettings& js, const LogPrinter& lp, const PaperTable* pt, FrmPInfo* info);

// As FillFrmPInfo, reading the records through SetPaperInfo; 0 with *message set.
BOOL SetFrmPInfo(const JobSettings& js, FrmPInfo* info, DWORD* message);

// Cancels a failed registration: the form module's cancel entry with the form
// number and path; a module that cannot be loaded is skipped.
void FormErrorHandler(const JobSettings& js, DWORD formNumber, const char* path);

}  // namespace formjob

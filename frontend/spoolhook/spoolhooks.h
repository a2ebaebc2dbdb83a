// The seven driver hooks of the spooler as plain functions on a checked SpoolJob
// (hooks.cpp); exports.cpp wraps them into the library's exports, which check the
// job's magic and catch everything.
#pragma once

#include <windows.h>

struct SpoolJob;

// A new SpoolJob for the spooler's printer handle and job id, or NULL (no memory).
SpoolJob* KlSplStartDoc(HANDLE hPrinter, DWORD jobId);
// One spooler buffer: 1/0, *taken the bytes consumed.
BOOL KlSplWritePrinter(SpoolJob* job, const BYTE* buffer, DWORD n, LPDWORD taken);
BOOL KlSplStartPage(SpoolJob* job);
BOOL KlSplEndPage(SpoolJob* job);
void KlSplEndDoc(SpoolJob* job);
void KlSplAbort(SpoolJob* job);
// Runs the abort clean-up when the job was neither ended nor aborted, then frees it.
void KlSplClose(SpoolJob* job);

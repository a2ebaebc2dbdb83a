// The job controller's entry points as its callers bind them (the spooler-side
// hooks, the 95/98 replay program): JCStartDoc, JCEndDoc, JCAbortDoc, JCSendPage by
// ordinal from the module of role JobConModule. The JobContext is opaque to them.
#pragma once

#include <windows.h>

struct JobContext;
struct JobSettings;
struct OutputChannel;

// Starts a job: settings (842 bytes), the start-document extra bytes or NULL (kept
// by pointer for the job's life), the channel the page modules write through, a
// word that is not read. NULL on failure.
typedef JobContext* (*JCStartDocProc)(const JobSettings* settings, const void* extra, OutputChannel* channel,
                                      DWORD unused);
// Ends (finishes the last group, ends the page modules) or abandons the job and
// frees the context: 1/0; a NULL context gives 1.
typedef DWORD (*JCEndDocProc)(JobContext* job, DWORD unused);
typedef DWORD (*JCAbortDocProc)(JobContext* job, DWORD unused);
// Takes one page file (NULL or "" for a blank page); deleteFile 1 hands the file to
// the controller, which deletes it once used. 1/0; a NULL context gives 1.
typedef DWORD (*JCSendPageProc)(JobContext* job, LPCSTR pageFile, DWORD deleteFile, DWORD unused);

#define KLJC_ORD_JC_START_DOC 1
#define KLJC_ORD_JC_END_DOC 2
#define KLJC_ORD_JC_ABORT_DOC 3
#define KLJC_ORD_JC_SEND_PAGE 4

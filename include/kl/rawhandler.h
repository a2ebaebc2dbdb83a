// The raw-data handler's entry points (an outside module of role RAWHandlerModule),
// bound by ordinal by the job front ends for job parts of raw printer data. Between
// a page's start and end the front end writes the page's bytes through the channel.
#pragma once

#include <windows.h>

struct JobSettings;
struct OutputChannel;

// Ordinal 1: a context for one job part (the front ends do not test it).
typedef void* (*KLRawStartDocProc)(const JobSettings* settings, OutputChannel* channel);
// Ordinals 2 and 3: end or abort of the part; they also receive a NULL context.
typedef DWORD (*KLRawEndDocProc)(void* context);
typedef DWORD (*KLRawAbortDocProc)(void* context);
// Ordinals 4 and 5: start (non-zero = ready) and end (non-zero = done) of a page;
// blank 1 for a page without data.
typedef DWORD (*KLRawStartPageProc)(void* context, DWORD blank);
typedef DWORD (*KLRawEndPageProc)(void* context, DWORD blank);

#define KLRAW_ORD_START_DOC 1
#define KLRAW_ORD_END_DOC 2
#define KLRAW_ORD_ABORT_DOC 3
#define KLRAW_ORD_START_PAGE 4
#define KLRAW_ORD_END_PAGE 5

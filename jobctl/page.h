// The controller's page: one per PageFile, in the page heap. The record classes read
// its placement, rectangles and flags; the page loop fills them.
#pragma once

#include "kl/jobctx.h"

struct RecordList;
struct ImageMerger;

#define KLJP_PLACED 0x0001u
#define KLJP_DELETE 0x0002u         // delete the PageFile (and its side files once read)
#define KLJP_OUTSIDE_BAND 0x0004u   // the page clip missed the current band
#define KLJP_RAW_SENT 0x0008u       // its raw printer data has been looked for and sent (first band)

struct JobPage {
  JobContext* pJob;
  CHAR szPath[MAX_PATH];
  HANDLE hFile;
  HANDLE hMapping;
  BYTE* pView;
  DWORD dwFileSize;
  POINTL ptOffset;       // placement offset added to every coordinate
  RecordList* pRecords;  // made by the decode pass; NULL while streamed
  DWORD dwFlags;         // KLJP_*
  RECT rcBand;
  POINTL ptMargin;
  RECT rcPage;           // in page coordinates
  RECT rcArea;           // the part of the sheet cell the page may use
  ImageMerger* pMerger;
  // Folder whose bitmap side files this page may name; NULL refuses every side file
  // (the NT road writes none).
  const char* pszSideFileFolder;
};

// The image merger: a page's blits of 16 or more bits per pixel are listed while the
// page is decoded; touching blits of one format are grouped, each group's pixels
// give one correction, a clean row or column of blits becomes one picture (enlarged
// when the printer's resolution asks for it), and each blit then plays its own part
// of the corrected picture instead of its recorded bitmap.
#pragma once

#include "kl/jobctx.h"

struct ImageMerger;

namespace jc {

class BitmapRecord;
struct MergedImage;

// What a listed blit carries for the merger (all zero while it is not listed).
struct MergeFields {
  long long left, top, right, bottom;  // destination, right and bottom exclusive
  LONG group;                          // 0 ungrouped, n open group n, -n handed to group n
  MergedImage* image;                  // set when its pixels went into the group's statistics
  RECT rendered;                       // the rectangle of the picture last rendered
  // Taken from the record and its source bitmap when it is listed.
  const BodyObject* body;
  const BYTE* pixels;                  // the first pixel of the source rectangle
  LONG rowBytes;
  LONG sx, sy, sw, sh, dw, dh;
  DWORD ratioX, ratioY;                // destination x 10000 / source, rounded
  WORD bpp, compression;
  DWORD word16;                        // the bitmap header's word at offset 16
  BYTE rop;
};

// A merger for a page of the job (NULL without memory: the page plays unmerged).
ImageMerger* ImageMergerCreate(JobContext* job);
// Lists a blit that has a source bitmap: 1 when listed, 0 when it plays as recorded
// (fewer than 16 bits per pixel, a source rectangle outside its bitmap, a size of 0).
DWORD ImageMergerAdd(ImageMerger* merger, BitmapRecord* record);
// Groups the listed blits and prepares their pictures; once, after the decode pass.
DWORD ImageMergerMerge(ImageMerger* merger);
void ImageMergerDestroy(ImageMerger* merger);
// The record's part of its group's corrected picture: a BitmapObj of 24 bits per
// pixel (free it with MergedImageFreePicture), or NULL to play the record as recorded.
BYTE* MergedImageRender(MergedImage* image, BitmapRecord* record);
void MergedImageFreePicture(BYTE* picture);

}  // namespace jc

// The compression library's interface, included by the library and by the modules
// that bind it: CompressMethod numbers, the exported calls' prototypes and pointer
// types, and the export ordinals of the user build (klcpack) and the kernel build
// (klcpackk, bound by the names of KLGetCompressBufferSize and KLCompressImage).
#pragma once

#include "klwin/gdi.h"
#include "klwin/types.h"

// The first argument of every compression call: method in the high 16 bits, the
// variant (methods 11 and 22) in the low 16 bits.
#define KLPACK_METHOD(method, variant) ((((DWORD)(method)) << 16) | (WORD)(variant))
#define KLPACK_METHOD_OF(arg) ((WORD)((DWORD)(arg) >> 16))
#define KLPACK_VARIANT_OF(arg) ((WORD)((DWORD)(arg) & 0xFFFFu))

enum CompressMethod {
  KLPACK_RUN_BYTES = 3,       // 1 bit: doubled-byte run coding
  KLPACK_ROW_DIFF = 4,        // 1 bit: row-difference commands
  KLPACK_CONTEXT = 5,         // 1, 4, 8 bits: context bit codes, recent-value cache
  KLPACK_LEFT_HUFFMAN = 10,   // 8 bits: left-difference Huffman codes
  KLPACK_HADAMARD = 11,       // 8 bits: 4x4 Hadamard blocks (variant 1: coarser)
  KLPACK_PLANES = 20,         // 24/32 bits: plane records, difference Huffman codes
  KLPACK_COLOUR_4X4 = 21,     // 24/32 bits: colour-difference 4x4 Hadamard strips
  KLPACK_COLOUR_8X8 = 22,     // 24/32 bits: 8x8 macroblock strips, variant 0-2
  KLPACK_REPEAT_RGB = 30,     // 24 bits: repeat and Huffman coding per channel
  KLPACK_DIB_RLE = 240,       // 4/8 bits: DIB RLE4/RLE8
  KLPACK_REPEAT_INDEX = 241,  // 8-bit indices: repeat, prediction and Huffman coding
  KLPACK_PREDICT_32 = 242,    // 32 bits: predicted three-channel coding
};

// Types of KLExpandBitsRLE.
#define KLPACK_RLE8 1u
#define KLPACK_RLE4 2u

// The parameter block at the start of every work area (the rest is scratch).
#define KLPACK_PARAM_SIZE 48u

extern "C" {
// Work-area size for compressing a w-pixel-wide rectangle of the DIB `bih` with
// `method` (uses the method, w and the header's bit count); 0: not available.
DWORD KLGetCompressBufferSize(DWORD method, LONG x, LONG y, LONG w, LONG h, const BITMAPINFOHEADER* bih);
// Compresses the rectangle (x, y, w, h) of the DIB `bih`/`bits` (rows of the DIB's
// 4-byte-aligned size; height > 0 bottom-up, <= 0 top-down) into out. rgbOrder 1: a
// pixel's bytes are red, green, blue in memory. work: a block of
// KLGetCompressBufferSize bytes. Returns the bytes written, 0 for bad arguments, an
// unsupported method or bit depth, or an output that is too small.
DWORD KLCompressImage(DWORD method, LONG x, LONG y, LONG w, LONG h, const BITMAPINFOHEADER* bih,
                      DWORD rgbOrder, const void* bits, BYTE* out, DWORD capacity, void* work);
// Work-area size for KLCompressBitsImage (uses the method, w and bpp); 0: the method
// is not available through that call.
DWORD KLGetCompressBitsBufferSize(DWORD method, LONG x, LONG y, LONG w, LONG h, LONG bitmapWidth,
                                  LONG bitmapHeight, DWORD bpp);
// As KLCompressImage for a bitmap described by its arguments: a negative bitmapWidth
// mirrors each row; bitmapHeight > 0 is top-down, <= 0 bottom-up; rowStep is the
// distance between memory rows. Methods 3, 4, 5, 10, 11, 20, 21 and 22 only.
DWORD KLCompressBitsImage(DWORD method, LONG x, LONG y, LONG w, LONG h, LONG bitmapWidth,
                          LONG bitmapHeight, DWORD bpp, DWORD rgbOrder, const void* bits, LONG rowStep,
                          BYTE* out, DWORD capacity, void* work);
// Doubled-byte run coding of rows x ((widthBits + 7) / 8) glyph bytes: the bytes
// written, 0 when the output runs out.
DWORD KLCompressGlyph(DWORD widthBits, DWORD rows, const BYTE* bits, BYTE* out, DWORD capacity);
// Expands DIB RLE8/RLE4 data for the whole image of `bih` into 4-byte-aligned rows:
// 1 when the bitmap ended, 0 for unsupported headers or truncated data.
DWORD KLExpandRLE(const BITMAPINFOHEADER* bih, const BYTE* data, BYTE* outBits);
// Expands the rectangle (x, y, w, h) of a width x height RLE image (type KLPACK_RLE8
// or KLPACK_RLE4; length 0 = unlimited) into out, rectangle top row first, rows
// outStep bytes apart: 1 or 0.
DWORD KLExpandBitsRLE(LONG x, LONG y, LONG w, LONG h, LONG width, LONG height, DWORD type, const BYTE* data,
                      DWORD length, BYTE* out, LONG outStep);
// User build only: decodes method-20 data of 24-bit pixels into rows rowStep apart;
// the rows decoded, 0 on failure.
DWORD KLDecompressImage(DWORD method, DWORD width, DWORD rows, DWORD bpp, LONG rowStep, BYTE* out,
                        const BYTE* in, DWORD inLength);
}

typedef DWORD (*KLGetCompressBufferSizeProc)(DWORD, LONG, LONG, LONG, LONG, const BITMAPINFOHEADER*);
typedef DWORD (*KLCompressImageProc)(DWORD, LONG, LONG, LONG, LONG, const BITMAPINFOHEADER*, DWORD, const void*,
                                     BYTE*, DWORD, void*);
typedef DWORD (*KLGetCompressBitsBufferSizeProc)(DWORD, LONG, LONG, LONG, LONG, LONG, LONG, DWORD);
typedef DWORD (*KLCompressBitsImageProc)(DWORD, LONG, LONG, LONG, LONG, LONG, LONG, DWORD, DWORD, const void*, LONG,
                                         BYTE*, DWORD, void*);
typedef DWORD (*KLCompressGlyphProc)(DWORD, DWORD, const BYTE*, BYTE*, DWORD);
typedef DWORD (*KLExpandRLEProc)(const BITMAPINFOHEADER*, const BYTE*, BYTE*);
typedef DWORD (*KLExpandBitsRLEProc)(LONG, LONG, LONG, LONG, LONG, LONG, DWORD, const BYTE*, DWORD, BYTE*, LONG);
typedef DWORD (*KLDecompressImageProc)(DWORD, DWORD, DWORD, DWORD, LONG, BYTE*, const BYTE*, DWORD);

// Export ordinals of klcpack (user build).
#define KLPACK_ORD_GET_COMPRESS_BUFFER_SIZE 1
#define KLPACK_ORD_COMPRESS_IMAGE 2
#define KLPACK_ORD_EXPAND_RLE 5
#define KLPACK_ORD_COMPRESS_BITS_IMAGE 6
#define KLPACK_ORD_COMPRESS_GLYPH 7
#define KLPACK_ORD_EXPAND_BITS_RLE 8
#define KLPACK_ORD_GET_COMPRESS_BITS_BUFFER_SIZE 9
#define KLPACK_ORD_DECOMPRESS_IMAGE 10

// Export ordinals of klcpackk (kernel build; the driver binds by name).
#define KLPACKK_ORD_COMPRESS_BITS_IMAGE 1
#define KLPACKK_ORD_COMPRESS_GLYPH 2
#define KLPACKK_ORD_COMPRESS_IMAGE 3
#define KLPACKK_ORD_EXPAND_BITS_RLE 4
#define KLPACKK_ORD_EXPAND_RLE 5
#define KLPACKK_ORD_GET_COMPRESS_BITS_BUFFER_SIZE 6
#define KLPACKK_ORD_GET_COMPRESS_BUFFER_SIZE 7

// Pool tag of the kernel build's allocations ("Dklm" in memory).
#define KLPACK_POOL_TAG 0x6D6C6B44u

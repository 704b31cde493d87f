// Packing, unpacking, copying and scaling of SDI symbols for the USB frame
// channels. Packed 10-bit symbols lie least significant bit first in
// little-endian 32-bit words; bit offsets count from the buffer's start.
// 8-bit symbols are the upper eight bits of the 10-bit value, 16-bit symbols
// one little-endian word each.
#ifndef NURVO_MATRIX_HDUSBCONVERT_H
#define NURVO_MATRIX_HDUSBCONVERT_H

#include <cstdint>

class KySdiSymbolPtr;

// count 10-bit symbols from the packed source as 16-bit words.
void Convert10BTo16B(uint8_t* dst, const uint8_t* src, int count, int64_t srcBitOffset);
// count 10-bit symbols from the packed source as their upper 8 bits.
void Convert10BTo8B(uint8_t* dst, const uint8_t* src, int count, int64_t srcBitOffset);
// Convert10BTo8B per line: the destination advances by the symbols of a line,
// the source by the bit stride.
void Convert10BTo8BPerLine(uint8_t* dst, const uint8_t* src, int lines, int symbolsPerLine,
                           int64_t srcBitOffset, int64_t srcBitStride);
// count symbols bit for bit; destination bits below its offset are kept, the
// destination is expected to be zero beyond it.
void Copy10BTo10B(uint8_t* dst, int64_t dstBitOffset, const uint8_t* src, int count, int64_t srcBitOffset);
// Packs count 16-bit symbols (their low 10 bits) from bit 0 of the destination.
void Convert16BTo10B(uint8_t* dst, const uint8_t* src, int count);
// 8-bit 4:2:2 (Cb Y Cr Y) scaled down by scale (2 or 4) in both directions:
// each output group covers scale lines and scale source groups; chroma from
// the block's first group on its last line, each luma the truncated mean of
// scale x scale source lumas.
void Convert10BTo8BScaled(uint8_t* dst, const uint8_t* src, int scale, int lines, int symbolsPerLine,
                          int64_t srcBitOffset, int64_t srcBitStride);
void Scale8BFrame(uint8_t* dst, const uint8_t* src, int scale, int lines, int symbolsPerLine, int srcStride);
// count symbols, then up to total symbols of blanking: 0x200 at even and
// 0x040 at odd positions.
void InsertAncDataSd(KySdiSymbolPtr& out, const uint16_t* symbols, int count, int total);
// total symbols as (C, Y) pairs: data while a stream has some, then 0x200 for
// missing chroma and 0x040 for missing luma words.
void InsertAncDataHd(KySdiSymbolPtr& out, const uint16_t* y, int yCount, const uint16_t* c, int cCount,
                     int total);

// Bytes a transfer of n symbols of a data format (32, 64, 128 and 256) needs:
// whole 32-byte units; INT_MAX for more than an int counts.
int HdUsbTransferBytes(int64_t symbols, int dataFormat);

#endif // NURVO_MATRIX_HDUSBCONVERT_H

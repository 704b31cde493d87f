// Line kernels that the data transforms share with the pixel conversions:
// one packed 10-bit line (from bit 0 of its first byte) to or from another
// form, through the best kernel of the processor. Every function converts
// exactly numSymbols symbols and touches no byte outside the lines; the bits
// above the last symbol in the last byte of a packed output become 0.
#ifndef NURVO_PIXELCONVERSION_PXLINEKERNELS_H
#define NURVO_PIXELCONVERSION_PXLINEKERNELS_H

#include <cstdint>

namespace PxLine {

// 10-bit packed to little-endian 16-bit words (the value in the low 10
// bits, any byte alignment) and back; words are masked to 10 bits on the
// way back.
void Cnv10_16(const uint8_t* in10, uint8_t* out16, int numSymbols);
void Cnv16_10(const uint8_t* in16, uint8_t* out10, int numSymbols);
// 10-bit packed to the upper 8 bits of each symbol (truncated).
void Cnv10_8(const uint8_t* in10, uint8_t* out8, int numSymbols);
// UYVY to YUYV order and back: the two symbols of every pair exchanged (an
// odd last symbol is left alone).
void SwapPairs10(const uint8_t* in10, uint8_t* out10, int numSymbols);
// UYVY 10-bit packed to V210 words (three symbols a word, the last word
// partly filled, no padding) and back, for a line that starts on a word.
void Uyvy10_V210(const uint8_t* in10, uint8_t* outV210, int numSymbols);
void V210_Uyvy10(const uint8_t* inV210, uint8_t* out10, int numSymbols);
// Blanking pairs (0x200, 0x040) over numSymbols symbols of a packed line
// from symbol `fromSymbol`, both even: the bits before the first symbol in
// its byte are kept.
void Blank10(uint8_t* line10, int fromSymbol, int numSymbols);

} // namespace PxLine

#endif

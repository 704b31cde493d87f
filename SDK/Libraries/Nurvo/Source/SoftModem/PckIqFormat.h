// Packed I/Q frame formats of devices that take host-modulated samples.
//
// The kit delivers pairs of signed 16-bit components (I, then Q). Devices
// take them either unpacked (code 0) or in frames of 8 to 16 bits per
// component, most-significant bit first in little-endian words, behind a
// 16-byte header (marker, pair count / flags / width, time stamp, 0) or a
// short marker (codes 4 and 6). Codes 0 to 12 exist.
#ifndef NURVO_SOFTMODEM_PCKIQFORMAT_H
#define NURVO_SOFTMODEM_PCKIQFORMAT_H

#include "Nurvo.h"

#include <cstdint>

// The marker that starts every frame with a header (codes 1-5, 7-12).
constexpr uint32_t PCK_IQ_MARKER = 0x789A8765u;
// The 16-bit marker of code 6 frames.
constexpr uint16_t PCK_IQ_MARKER16 = 0x789Bu;
// Header bit: the time-stamp word is valid.
constexpr uint32_t PCK_IQ_TIMESTAMP_VALID = 0x100u;

// How the pair count of one frame must be divisible.
enum class PckPairRule
{
    None,       // any count
    Even,       // multiple of 2
    Multiple4,  // multiple of 4
    Multiple8,  // multiple of 8
};

// What the header of a frame holds.
enum class PckHeader
{
    None,       // code 0: the kit's pairs as delivered
    Full16,     // 16 bytes: marker, count/flags/width, time stamp, 0
    Marker32,   // 32-bit marker only (code 4)
    Marker16,   // 16-bit marker only, 16-bit data words (code 6)
};

struct PckIqFormat
{
    int m_Code;
    int m_Bits;             // bits per component
    bool m_IFirst;          // I before Q in the stream
    PckHeader m_Header;
    int m_FrameBytes;
    int m_PairsPerFrame;
    PckPairRule m_Rule;

    // The format of a code, or null for a code outside 0-12.
    static const PckIqFormat* Get(int code);

    // Unpacked kit bytes per byte sent to the device, reduced.
    KyFraction PackingRatio() const;
    // True when a frame of that many pairs meets the code's rule and fits.
    bool PairCountValid(int pairs) const;
    // Header bytes in front of the first component.
    int HeaderBytes() const;

    // Device-write geometry: the largest multiple of the frame size not above
    // 16,384 bytes; the largest multiple of that not above 524,288; the
    // largest multiple of that not above 4,194,304 (output FIFO size).
    int ChunkSize() const;
    int TransferSize() const;
    int OutputFifoSize() const;
};

// The component x reduced to bits (1-16) bits: rounded to nearest with ties
// to even, saturated, returned as two's complement in the low bits. Widths
// of 16 and more return x unchanged (as its 16-bit pattern); below 1, 0.
unsigned short PackAndRoundEven(short x, int bits);

#endif // NURVO_SOFTMODEM_PCKIQFORMAT_H

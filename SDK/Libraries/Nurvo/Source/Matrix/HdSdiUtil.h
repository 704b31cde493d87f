// SDI helpers of the frame channels, the ancillary-data builders and the
// matrix engines: frame alignment of a buffer of SDI symbols, the ST 352
// payload identifier and the SDI rate class of a standard.
#ifndef NURVO_MATRIX_HDSDIUTIL_H
#define NURVO_MATRIX_HDSDIUTIL_H

#include "Nurvo.h"

class HdSdiUtil
{
public:
    // Symbol forms of a buffer (the data-format bits of the frame-buffer
    // transfers): 8-bit bytes, 10-bit packed least significant bit first,
    // 16-bit little-endian words, 10-bit packed most significant bit first.
    static constexpr int FMT_8B = 0x20;
    static constexpr int FMT_10B = 0x40;
    static constexpr int FMT_16B = 0x80;
    static constexpr int FMT_10B_MSB = 0x100;

    // NURVO_OK when the buffer begins with one whole frame of the standard,
    // from the EAV of line 1 to the EAV of its last line; NURVO_E_BUF_TOO_SMALL
    // for fewer bytes than a frame, NURVO_E_OUT_OF_SYNC otherwise.
    // NURVO_E_INVALID_VIDSTD for a 4K standard or an unknown code. Reads no
    // byte past the frame.
    static NURVO_RESULT CheckFrameSync(const unsigned char* frame, int size,
                                       const KyVideoStandard& vidStd, int flags);
    // The ST 352 payload identifier of a link: byte 1 in bits 7-0 up to
    // byte 4 in bits 31-24.
    static int ComputeVpid(const KyVideoStandard& vidStd, int linkStd, int link, bool secondStream);
    // 0 SD, 1 HD, 2 3G, 3 6G, 4 12G; -1 for a standard and link standard
    // that do not fit.
    static int SdiRateFromVidStd(const KyVideoStandard& vidStd, int linkStd);
    // Index of a single channel bit 1, 2, 4 or 8; -1 otherwise.
    static int AudioChannel2Idx(int channelBit);
    // Set bits of a 4-bit channel mask.
    static int CountNumAudioChannel(int mask);

    // Symbol i of a buffer in one of the forms (flags as above) as a
    // 10-bit value; 8-bit symbols are shifted left by 2 and 16-bit words
    // read whole. Reads only the bytes of the symbol.
    static unsigned Symbol(const unsigned char* data, long long i, int flags);
    // The same with the data-format value 32, 64 or 128 and the bit order.
    static unsigned Symbol(const unsigned char* data, long long i, int format, bool msbFirst)
    {
        return Symbol(data, i, format == FMT_10B && msbFirst ? FMT_10B_MSB : format);
    }
    // Bits of one symbol in the form.
    static int SymbolBits(int flags);
};

#endif // NURVO_MATRIX_HDSDIUTIL_H

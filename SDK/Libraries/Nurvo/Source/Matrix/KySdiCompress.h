// Lossless compression of SD-SDI frames.
//
// Each sample is coded as its difference from the previous sample of the same
// component (Cb, Y, Cr) of the same line part, with one fixed variable-length
// code of 2 to 16 bits. The stream is a run of 32-bit little-endian words
// filled from bit 0 up; it starts with 18 one bits. A full frame codes, line
// by line, each line's HANC and active video; an active-video frame only the
// active video of its active lines. The timing references are not coded.
#ifndef NURVO_MATRIX_KYSDICOMPRESS_H
#define NURVO_MATRIX_KYSDICOMPRESS_H

#include "Nurvo.h"
#include "Matrix/SdSdiFormat.h"

#include <cstdint>

class KySdiCompress
{
public:
    // Largest magnitude of a coded difference.
    static constexpr int MaxDiff = 1023;

    KySdiCompress();
    virtual ~KySdiCompress() {}

    // Codes a frame of 16-bit symbols (10-bit values; higher bits are
    // ignored) or of 8-bit symbols. size: the input's bytes; outSize: the
    // output's capacity in bytes in, the stream's bytes out. The input must
    // hold one frame of inFlags (full or active video); outFlags choose a full
    // or an active-video stream. NURVO_E_OUTBUF_TOO_SMALL when the stream
    // does not fit, NURVO_E_INCOMP_FRAME when the input is short.
    NURVO_RESULT SdiCompress10bFrame(const uint16_t* frame, int size, int inFlags, uint32_t* out, int& outSize,
                                     int outFlags) const;
    NURVO_RESULT SdiCompress8bFrame(const uint8_t* frame, int size, int inFlags, uint32_t* out, int& outSize,
                                    int outFlags) const;

    // The low n bits of value in reversed order.
    static uint32_t ReverseBits(uint32_t value, int n);

    // The code word of a difference: its length and its bits in stream order
    // (the first bit in bit 0).
    struct Code
    {
        uint16_t m_Bits;
        uint8_t m_Length;
    };
    const Code& CodeOf(int diff) const { return m_Codes[diff + MaxDiff]; }

private:
    void GenerateLookupTable();
    // Codes d from a to b (either way round): prefix, then, unless noOffset,
    // |d - a| in the bits up to totalLength.
    void GenerateElements(int a, int b, int prefixLength, uint32_t prefix, int totalLength, bool noOffset);
    template <class Sample>
    NURVO_RESULT Compress(const Sample* frame, int64_t symbols, int inFlags, uint32_t* out, int& outSize,
                          int outFlags, unsigned mask, const uint16_t* predictors) const;

    Code m_Codes[2 * MaxDiff + 1];
};

class KySdiDecompress
{
public:
    KySdiDecompress();
    virtual ~KySdiDecompress() {}

    // Decodes a stream into a frame of outFlags (full, or active video when
    // the stream is an active-video one). inSize: the stream's bytes in,
    // the bytes of the words read out; outSize: the output's capacity in
    // bytes in, the bytes written out. False for an empty stream, a missing
    // start marker, a stream that ends before the frame, or an output that
    // cannot hold the frame. Only whole words inside inSize are read.
    // 16-bit symbols (10-bit values; an 8-bit stream's samples shifted up).
    bool SdiDecompress10bFrameInt(const uint32_t* in, int& inSize, int inFlags, uint16_t* out, int& outSize,
                                  int outFlags) const;
    // 10-bit packed symbols; a 525-line frame padded to whole words.
    bool SdiDecompress10bFrame(const uint32_t* in, int& inSize, int inFlags, uint32_t* out, int& outSize,
                               int outFlags) const;
    // 8-bit symbols (a 10-bit stream's samples keep their upper 8 bits).
    bool SdiDecompress8bFrame(const uint32_t* in, int& inSize, int inFlags, uint8_t* out, int& outSize,
                              int outFlags) const;

    // Bits of the run table's index.
    static constexpr int RunBits = 12;
    // Most code words of a run.
    static constexpr int MaxRun = 6;
    // Run table: the next RunBits stream bits give the code words that lie
    // whole in them (up to MaxRun, each difference within -127 to 127). No
    // words when the first is longer or its difference larger: that word is
    // taken alone.
    struct Run
    {
        int8_t m_Diff[MaxRun];
        uint8_t m_Count;
        uint8_t m_Length;   // bits of the words together
    };
    // One code word: the next 8 stream bits give a word of up to 8 bits, or
    // an escape to the second table of its sign.
    struct First
    {
        int8_t m_Diff;      // within -25 to 25
        uint8_t m_Length;
        uint8_t m_Escape;   // 0 none, 1 positive, 2 negative
    };
    // Second table: the 12 bits after the escape prefix give the magnitude.
    struct Second
    {
        uint16_t m_Magnitude;
        uint8_t m_Length;   // bits after the escape prefix; 0 for no code word
    };

private:
    struct BitReader;
    int DecodeWord(uint64_t acc, int16_t* to, bool& valid) const;
    template <bool Guarded>
    bool DecodeDiffs(BitReader& reader, int16_t* diffs, int count) const;
    // The frame in symbols of outBits (16, 10 or 8).
    bool Decompress(const uint32_t* in, int& inSize, int inFlags, uint8_t* out, int& outSize, int outFlags,
                    int outBits) const;

    Run m_Runs[1 << RunBits];
    First m_First[256];
    Second m_Second[4096];
    // Regenerated XYZ of EAV and SAV per line (10-bit form; index 0 unused).
    uint16_t m_Eav525[526], m_Sav525[526], m_Eav625[626], m_Sav625[626];
};

#endif // NURVO_MATRIX_KYSDICOMPRESS_H

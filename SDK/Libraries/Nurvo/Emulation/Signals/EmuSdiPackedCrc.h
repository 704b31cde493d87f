// The HD line CRCs (EmuSdiFrame.h) and the receive checks of HD lines
// read straight from coded lines (10-bit symbols packed least significant
// bit first, EmuSdiCodedFile.h), without unpacking the active words.
// The active words come as groups of four symbols (stream 0, 1, 0, 1) of
// five bytes each, one group every `stride` bytes: 5 for one link's active
// part, 10 for a link's half of a 4K video line (its groups and the other
// link's alternate).
#ifndef NURVO_EMULATION_EMUSDIPACKEDCRC_H
#define NURVO_EMULATION_EMUSDIPACKEDCRC_H

#include "Signals/EmuSdiFrame.h"

#include <cstdint>
#include <vector>

class EmuSdiPackedCrc
{
public:
    // The two streams' CRC registers (EmuSdiFrame's CRC-18) carried on over
    // `groups` groups from bytes on. The group after the last one need not
    // be readable.
    static void Groups(const uint8_t* bytes, int groups, int stride, uint32_t crc[2]);
    // Whether Groups is faster here than a CRC of the words unpacked (it
    // takes eight or four groups a step with wide carry-less products where
    // the processor has them, else one word at a time).
    static bool Fast();
    // Tests: the widest path Groups may take (512, 256 or 0 bits, whatever
    // the processor has); gives the cap before.
    static int CapWide(int bits);
    // One word of a stream more.
    static uint32_t Word(uint32_t crc, uint32_t word);
    // A line's CRC words (CRC0 and CRC1 of streams 0 and 1: crcs[0], [1]
    // low, [2], [3] high) from its active groups and the first twelve words
    // of its EAV (EAV and line numbers, the two streams interleaved).
    static void LineCrcs(const uint8_t* active, int groups, int stride, const uint16_t eav[12], uint16_t crcs[4]);
};

// What a receiver finds wrong in the HD lines of a link frame (as
// EmuSdiFrame::CheckLine counts it), from a line's packed HANC section (EAV,
// line numbers, CRCs, HANC, SAV) and its active groups.
class EmuSdiPackedLineCheck
{
public:
    explicit EmuSdiPackedLineCheck(const MxFramePropsSdi& link);
    // Whether the link frame is an HD one whose active words make whole
    // groups and the packed CRC is the faster (others are checked
    // unpacked).
    bool Handles() const { return m_Handles; }
    const MxFramePropsSdi& Link() const { return m_Link; }
    EmuSdiFrame::LineErrors Check(int line, const uint8_t* hanc, const uint8_t* active, int stride) const;

private:
    MxFramePropsSdi m_Link;
    bool m_Handles = false;
    // Per line the words a receiver expects: EAV with line numbers (12),
    // then SAV (8).
    std::vector<uint16_t> m_Refs;
};

#endif // NURVO_EMULATION_EMUSDIPACKEDCRC_H

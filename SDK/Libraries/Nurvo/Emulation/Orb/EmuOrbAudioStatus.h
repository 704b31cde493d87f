// The channel status of the embedded audio an SDI input receives, as the
// driver reports it: per channel of the four audio groups, the last whole
// block of 192 channel-status bits (24 bytes) found in a frame's audio
// packets, from the block start flag (Z) on, bit 0 of each byte its most
// significant bit.
#ifndef NURVO_EMULATION_EMUORBAUDIOSTATUS_H
#define NURVO_EMULATION_EMUORBAUDIOSTATUS_H

#include "Hal/OrbIoctl.h"
#include "Signals/EmuSdiFrame.h"

#include <cstdint>

class EmuOrbAudioStatus
{
public:
    // One entry per channel that carries audio (validity flag clear), in
    // channel order (group 1 channels 0-3, group 2 channels 4-7 ...); an
    // entry is valid with its 24 bytes once a whole block was seen, kind 1
    // for audio and 2 for data (the block's non-audio bit), else invalid
    // with kind -1 and no bytes.
    static void Collect(const EmuSdiFrame& frame, _OrbIoctlAudChanStatusOutput& out);

private:
    struct Channel
    {
        bool m_Present = false;
        bool m_Valid = false;
        int m_Pos = -1;                 // next bit of the block being read; -1 before a start
        uint8_t m_Bits[ORB_AUDIO_CHAN_DATA_SIZE] = {};
        uint8_t m_Block[ORB_AUDIO_CHAN_DATA_SIZE] = {};
    };
    // One sample's flags: block start, validity (set: no audio) and status bit.
    static void Sample(Channel& channel, bool start, bool invalid, bool status);
    static void Packet(const uint16_t* words, int step, int count, bool hd, Channel* group);
};

#endif // NURVO_EMULATION_EMUORBAUDIOSTATUS_H

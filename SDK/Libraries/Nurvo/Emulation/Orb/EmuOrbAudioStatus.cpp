/*
 * Recovers channel-status blocks from the audio packets in a frame's horizontal blanking. Collect
 * walks the lines and finds packets by their three-word header, Packet splits each one into
 * channel samples, and Sample gathers one status bit per sample. The per-channel state lives for
 * one Collect call, so a block has to start and end within the same frame to be reported.
 */
#include "Orb/EmuOrbAudioStatus.h"

#include <cstring>

namespace {

// The audio data packets of groups 1-4.
constexpr int HdAudioDid[4] = {0xE7, 0xE6, 0xE5, 0xE4};
constexpr int SdAudioDid[4] = {0xFF, 0xFD, 0xFB, 0xF9};

// Returns the group as 0 to 3, or -1 for a packet that is not audio data; the same identifier is
// looked up in a different table for HD and SD.
int GroupOf(int did, bool hd)
{
    for (int g = 0; g < 4; ++g)
        if (did == (hd ? HdAudioDid[g] : SdAudioDid[g]))
            return g;
    return -1;
}

} // namespace

void EmuOrbAudioStatus::Sample(Channel& channel, bool start, bool invalid, bool status)
{
    if (!invalid)
        channel.m_Present = true;
    if (start)
    {
        channel.m_Pos = 0;
        std::memset(channel.m_Bits, 0, sizeof(channel.m_Bits));
    }
    // Bits before the first start flag belong to a block whose beginning was not seen, so they are
    // dropped.
    if (channel.m_Pos < 0)
        return;
    // Bit 10 of a block goes to byte 1 as 0x80 >> 2 = 0x20.
    if (status)
        channel.m_Bits[channel.m_Pos / 8] |= static_cast<uint8_t>(0x80 >> (channel.m_Pos % 8));
    // The finished block is copied out, so a later partial block cannot disturb it. Position -1
    // then waits for the next start flag.
    if (++channel.m_Pos == 8 * ORB_AUDIO_CHAN_DATA_SIZE)
    {
        std::memcpy(channel.m_Block, channel.m_Bits, sizeof(channel.m_Block));
        channel.m_Valid = true;
        channel.m_Pos = -1;
    }
}

// The words from the data identifier on; the pair's start flag rides on its
// first channel (0 or 2).
void EmuOrbAudioStatus::Packet(const uint16_t* words, int step, int count, bool hd, Channel* group)
{
    auto word = [&](int i) { return words[i * step]; };
    bool pairStart = false;
    if (hd)
    {
        // Clock (2 words), then four channels of 4 words.
        if (count < 3 + 2 + 16)
            return;
        for (int c = 0; c < 4; ++c)
        {
            const int at = 3 + 2 + 4 * c;
            const bool start = (c % 2 == 0) ? (word(at) & 0x08) != 0 : pairStart;
            if (c % 2 == 0)
                pairStart = start;
            Sample(group[c], start, (word(at + 3) & 0x10) != 0, (word(at + 3) & 0x40) != 0);
        }
        return;
    }
    // Three words a sample, the channel in bits 1-2 of the first.
    for (int i = 3; i + 2 < count; i += 3)
    {
        const int c = (word(i) >> 1) & 3;
        const bool start = (c % 2 == 0) ? (word(i) & 1) != 0 : pairStart;
        if (c % 2 == 0)
            pairStart = start;
        Sample(group[c], start, (word(i + 2) & 0x20) != 0, (word(i + 2) & 0x80) != 0);
    }
}

void EmuOrbAudioStatus::Collect(const EmuSdiFrame& frame, _OrbIoctlAudChanStatusOutput& out)
{
    Channel channels[16];
    const MxFramePropsSdi& props = frame.Props();
    frame.Settle(1, props.NumLines(), false, false);     // HANC only
    const bool hd = frame.IsHd();
    // Audio rides in the chroma stream of HD.
    const int step = hd ? 2 : 1;
    const int count = props.m_NumSymbolsHanc / step;
    for (int line = 1; line <= props.NumLines(); ++line)
    {
        const uint16_t* area = frame.Line(line, frame.HancStart(), frame.SavStart()) + frame.HancStart();
        for (int i = 0; i + 6 < count; ++i)
        {
            if (area[i * step] != 0 || area[(i + 1) * step] != 0x3FF || area[(i + 2) * step] != 0x3FF)
                continue;
            // Three header words, identifier, block number, data count and checksum make 7; a data
            // count of 24 gives 31 words.
            const int total = 7 + (area[(i + 5) * step] & 0xFF);
            if (i + total > count)
                break;
            const int group = GroupOf(area[(i + 3) * step] & 0xFF, hd);
            // Packet starts at the identifier and leaves out the checksum, hence four words fewer
            // than the total.
            if (group >= 0)
                Packet(area + (i + 3) * step, step, total - 4, hd, &channels[4 * group]);
            // The loop's own increment adds the last word, so the search resumes right behind this
            // packet.
            i += total - 1;
        }
    }
    out.m_Count = 0;
    for (int c = 0; c < 16; ++c)
    {
        const Channel& channel = channels[c];
        if (!channel.m_Present)
            continue;
        _OrbIoctlAudChanStatusEntry& entry = out.m_Entries[out.m_Count++];
        entry.m_Channel = c;
        entry.m_Valid = channel.m_Valid ? 1 : 0;
        entry.m_Word3 = 0;
        entry.m_Kind = !channel.m_Valid ? -1 : (channel.m_Block[0] & 0x40) != 0 ? 2 : 1;
        entry.m_DataLength = channel.m_Valid ? ORB_AUDIO_CHAN_DATA_SIZE : 0;
        std::memcpy(entry.m_Data, channel.m_Block, sizeof(entry.m_Data));
    }
}
